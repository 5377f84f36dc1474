#include "platform/persist/codepage.h"
#include "platform/persist/componentstream.h"

#include <QTest>

#include <windows.h>

// An object with one text property, read as the settings object is.
class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Text MEMBER text)
public:
    QString text;
};

// Run once per code page: the test's environment sets the locale Wine takes its ANSI code page
// from, and TARMELO_TEST_ACP the code page that must follow.
class TestWinCodePage : public QObject {
    Q_OBJECT
private slots:
    void theRunsCodePage();
    void characterCodes_data();
    void characterCodes();
};

void TestWinCodePage::theRunsCodePage()
{
    QCOMPARE(GetACP(), qEnvironmentVariable("TARMELO_TEST_ACP").toUInt());
}

void TestWinCodePage::characterCodes_data()
{
    QTest::addColumn<uint>("codePage"); // the row holds for this code page only
    QTest::addColumn<QString>("value"); // as written in the component text
    QTest::addColumn<QString>("expected");

    // 138 is Š in both; 154 š in both; 232 is è in 1252 and č in 1250; 200 È and Č.
    for (const uint cp : {1252u, 1250u}) {
        const QByteArray tag = "cp" + QByteArray::number(cp) + ": ";
        QTest::newRow(tag + "ASCII code") << cp << QStringLiteral("#65'b'") << QStringLiteral("Ab");
        QTest::newRow(tag + "code the same in both") << cp << QStringLiteral("'Ko'#154'ljak'") << QStringLiteral("Košljak");
        QTest::newRow(tag + "capital") << cp << QStringLiteral("#138'ola'") << QStringLiteral("Šola");
        QTest::newRow(tag + "codes past 255 stay Unicode") << cp << QStringLiteral("#269#8364") << QStringLiteral("č€");
        QTest::newRow(tag + "quoted text is taken as it is") << cp << QStringLiteral("'è'") << QStringLiteral("è");
    }
    QTest::newRow("cp1252: 232") << 1252u << QStringLiteral("'Tr'#232'ne'") << QStringLiteral("Trène");
    QTest::newRow("cp1250: 232") << 1250u << QStringLiteral("'Tr'#232'ne'") << QStringLiteral("Trčne");
    QTest::newRow("cp1252: 200 and 128") << 1252u << QStringLiteral("#200 + #128") << QStringLiteral("È€");
    QTest::newRow("cp1250: 200 and 128") << 1250u << QStringLiteral("#200 + #128") << QStringLiteral("Č€");
    QTest::newRow("cp1250: a run of codes") << 1250u << QStringLiteral("#232#154#158") << QStringLiteral("čšž");
    // A double-byte code page: a character of two codes, the second one below 128 too.
    QTest::newRow("cp932: two codes, one character") << 932u << QStringLiteral("#130#160") << QStringLiteral("あ");
    QTest::newRow("cp932: second code below 128") << 932u << QStringLiteral("'x'#131#64'y'") << QStringLiteral("xァy");
}

void TestWinCodePage::characterCodes()
{
    QFETCH(uint, codePage);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    if (GetACP() != codePage)
        QSKIP("a row of the other code page's run");

    // Through the stream and back, as the settings object loads it.
    Holder target;
    const QString text = QStringLiteral("object Nastavitve: THolder\n  Text = ") + value + QStringLiteral("\nend");
    persist::readComponent(persist::componentTextToBinary(text), target);
    QCOMPARE(target.text, expected);
}

QTEST_GUILESS_MAIN(TestWinCodePage)
#include "tst_win_codepage.moc"
