// Proves Qt Test of the kit: typing into a line edit with simulated keys.
#include <QLineEdit>
#include <QTest>

class SmokeTest : public QObject
{
    Q_OBJECT
private slots:
    void typing()
    {
        QLineEdit edit;
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QTest::keyClicks(&edit, QStringLiteral("597"));
        QCOMPARE(edit.text(), QStringLiteral("597"));
    }
};

QTEST_MAIN(SmokeTest)
#include "smoke_test.moc"
