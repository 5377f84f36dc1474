/*
 * Checks the login dialog in two ways: built directly, for its texts, limits and starting focus,
 * and run through ask, where a queued callback types into it and clicks the button the data row
 * names.
 */
#include "platform/widgets/logindialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestLoginDialog : public QObject {
    Q_OBJECT
private slots:
    void layout();
    void answers_data();
    void answers();
};

void TestLoginDialog::layout()
{
    widgets::LoginDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), "Remote Login");
    auto* user = dialog.findChild<QLineEdit*>("edUser");
    auto* password = dialog.findChild<QLineEdit*>("edPassword");
    // QVERIFY leaves the test on failure, so the lines below never dereference a null field.
    QVERIFY(user && password);
    QVERIFY(user->text().isEmpty());
    // Focus arrives through window events, so this polls instead of checking once.
    QTRY_VERIFY(user->hasFocus());
    QCOMPARE(user->maxLength(), 31);
    QCOMPARE(password->maxLength(), 31);
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QStringList labels;
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        labels << l->text();
    // Compares order and count too, so an extra label fails it.
    QCOMPARE(labels, (QStringList{"&User Name:", "&Password:"}));
    QCOMPARE(dialog.findChild<QPushButton*>("btnOK")->text(), "&OK");
    QCOMPARE(dialog.findChild<QPushButton*>("btnCancel")->text(), "Cancel");
}

void TestLoginDialog::answers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("accepted");

    // The first column is the button's object name, for findChild, not its caption.
    QTest::newRow("OK") << "btnOK" << true;
    QTest::newRow("Cancel") << "btnCancel" << false;
}

void TestLoginDialog::answers()
{
    QFETCH(QString, button);
    QFETCH(bool, accepted);
    // Answer the modal dialog once it is up.
    QTimer::singleShot(0, [button] {
        // Runs inside ask's event loop, so the timer has to be set before ask blocks.
        auto* dialog = qobject_cast<widgets::LoginDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QTest::keyClicks(dialog->findChild<QLineEdit*>("edUser"), "tarmelo");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("edPassword"), QString(40, u'p')); // longer than allowed
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    });
    db::LoginCredentials typed;
    QCOMPARE(widgets::LoginDialog::ask(typed), accepted);
    if (accepted) {
        QCOMPARE(typed.user, "tarmelo");
        // Of the 40 characters typed, maxLength keeps the first 31.
        QCOMPARE(typed.password, QString(31, u'p'));
    } else {
        // The name was typed before Cancel too, but must not reach the caller.
        QVERIFY(typed.user.isEmpty());
    }
}

QTEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
