/*
 * Checks how an exception becomes the text a user sees. The steps are tested one by one: the
 * closing period, the choice of message from a nested chain, and the wrapper that runs a handler,
 * catches what it throws and hands the text to a reporter. A RecordingReporter takes the place of
 * the message box, and its list of shown texts is compared.
 */
#include "platform/db/error.h"
#include "platform/db/session.h"
#include "platform/widgets/errorbox.h"
#include "tests/support/recordingreporter.h"

#include <QTest>

#include <stdexcept>

class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    void periodRule_data();
    void periodRule();
    void innermostNonEmptyMessage();
    void guardedShowsOnceAndGoesOn();
};

// The rows fix the rule by the last character's code: above '.' (0x2E) a period is added,
// otherwise the text stays. So '/' (0x2F) gets one and ',' (0x2C) does not.
void TestErrorBox::periodRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "Unable to write" << "Unable to write.";
    QTest::newRow("letter beyond ASCII") << "Napačen rezultat" << "Napačen rezultat.";
    QTest::newRow("digit") << "Error 12005" << "Error 12005.";
    QTest::newRow("colon") << "Reason:" << "Reason:.";
    QTest::newRow("question mark") << "Why?" << "Why?.";
    QTest::newRow("quote") << "at 'localhost'" << "at 'localhost'";
    QTest::newRow("period") << "Done." << "Done.";
    QTest::newRow("parenthesis") << "(1 .. 1440)" << "(1 .. 1440)";
    QTest::newRow("exclamation") << "Stop!" << "Stop!";
    QTest::newRow("blank") << "Trailing " << "Trailing ";
    QTest::newRow("slash, above the period") << "a/b/" << "a/b/.";
    QTest::newRow("comma, below the period") << "one," << "one,";
    QTest::newRow("empty") << "" << "";
}

void TestErrorBox::periodRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(widgets::errorBoxText(message), shown);
}

void TestErrorBox::innermostNonEmptyMessage()
{
    std::exception_ptr error;
    try {
        try {
            try {
                throw db::Error(db::Error::Statement, "inner");
            } catch (...) {
                // throw_with_nested keeps the exception being handled, so it must run inside the
                // catch. From the outside in, the chain becomes "outer", "", "inner".
                std::throw_with_nested(db::Error(db::Error::Statement, ""));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    QCOMPARE(widgets::innermostMessage(error), "inner");
}

void TestErrorBox::guardedShowsOnceAndGoesOn()
{
    RecordingReporter box;
    bool after = false;
    QVERIFY(!widgets::guarded(box, [&] {
        throw db::Error(db::Error::ConnectFailed, "A connection to the database server at 'x' cannot be established");
        after = true;
    }));
    QVERIFY(!after);
    QCOMPARE(box.shown, QStringList{"A connection to the database server at 'x' cannot be established."});

    // A cancelled login ends the handler without a message.
    QVERIFY(!widgets::guarded(box, [] { throw db::Aborted{}; }));
    // Still the one text from the first call: Aborted makes guarded return false but adds nothing.
    QCOMPARE(box.shown.size(), 1);
    QVERIFY(widgets::guarded(box, [] {}));
}

QTEST_GUILESS_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
