// Logging in to the test server: which failures let the user type another pair at the "Remote
// Login" dialog and which do not, the password file, and Cancel at start-up. The dialog is
// answered by keys to the focused widget.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "platform/widgets/logindialog.h"
#include "platform/widgets/yearspinbox.h"
#include "shell/startup.h"
#include "tests/support/recordingreporter.h"
#include "tests/support/servercommand.h"
#include "tests/support/testserver.h"
#include "ui/frmVnos.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

namespace {

const QString cannotConnect = QStringLiteral("A connection to the database server at 'localhost' cannot be established");
const QString invalidLogin = cannotConnect + QStringLiteral(", the login information provided is invalid");

// Roles of this test's own: one outside the client group, one in it that may open no session.
const QString outsider = QStringLiteral("login_test_outsider");
const QString limited = QStringLiteral("login_test_limited");

QString newPassword()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(24);
}

// Answers each "Remote Login" dialog in turn as the user does: the user name, Tab, the password,
// Return; "cancel" presses Escape. Keeps what each dialog showed when it came up.
struct Typist {
    explicit Typist(QStringList answers) : answers(std::move(answers)) {}

    QStringList answers; // "user/password" or "cancel"
    int asked = 0;
    QStringList titles;  // of the dialogs
    int boxesBefore = -1; // error boxes shown before the first dialog
    const RecordingReporter* box = nullptr;

    db::LoginPrompt prompt()
    {
        return [this](db::LoginCredentials& typed) {
            if (asked == 0 && box)
                boxesBefore = box->shown.size();
            const QString answer = answers.value(asked++, QStringLiteral("cancel"));
            QTimer::singleShot(0, [this, answer] { answer_(answer); });
            return widgets::LoginDialog::ask(typed);
        };
    }

private:
    void answer_(const QString& answer)
    {
        QWidget* focused = nullptr;
        const bool ready = QTest::qWaitFor([&] {
            focused = QApplication::focusWidget();
            return focused && focused->objectName() == QLatin1String("edUser");
        });
        QWidget* dialog = QApplication::activeModalWidget();
        titles << (dialog ? dialog->windowTitle() : QStringLiteral("<none>"));
        if (!ready) { // never leave a dialog up: the test would wait for ever
            titles.last() += QStringLiteral(" <user name not focused>");
            if (auto* d = qobject_cast<QDialog*>(dialog))
                d->reject();
            return;
        }
        if (answer == QLatin1String("cancel")) {
            QTest::keyClick(focused, Qt::Key_Escape);
            return;
        }
        QTest::keyClicks(focused, answer.section(u'/', 0, 0));
        QTest::keyClick(focused, Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), answer.section(u'/', 1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
};

} // namespace

class TestLogin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void serverAnswersEveryName_data();
    void serverAnswersEveryName();
    void typedAtThePrompt_data();
    void typedAtThePrompt();
    void failureAfterTheLogin_data();
    void failureAfterTheLogin();
    void threeRefusalsThenNextOperation();
    void passwordFileUnusable_data();
    void passwordFileUnusable();
    void cancelAtStart();
    void passwordOnlyIntoScram_data();
    void passwordOnlyIntoScram();

private:
    // A settings file in its own folder whose password file gives user this password, for any
    // host, port and database.
    QString storedSettings(const QString& user, const QString& password,
                           const QList<std::pair<QString, QString>>& keys = {});

    QTemporaryDir dir;
    QString outsiderPassword = newPassword();
    QString limitedPassword = newPassword();
    QString client, clientPassword;
    int folders = 0;
    QTemporaryDir serverTmp;
    QString ownServer; // made by the test that needs it
    int ownPort = 0;
};

void TestLogin::initTestCase()
{
    QVERIFY(dir.isValid());
    client = testserver::settings().user;
    clientPassword = testserver::clientPassword();
    for (const QString& role : {outsider, limited})
        testserver::adminValue(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    // Role names are ours; the passwords go as values, never into the text.
    testserver::adminValue(QStringLiteral("CREATE ROLE %1 LOGIN").arg(outsider));
    testserver::adminValue(QStringLiteral("CREATE ROLE %1 LOGIN CONNECTION LIMIT 0 IN ROLE archery_client").arg(limited));
    for (const auto& [role, password] : {std::pair{outsider, outsiderPassword}, std::pair{limited, limitedPassword}}) {
        const QString alter = testserver::adminValue(
            QStringLiteral("SELECT format('ALTER ROLE %I PASSWORD %L', $1::text, $2::text)"), {role, password});
        testserver::adminValue(alter);
    }
}

void TestLogin::cleanupTestCase()
{
    if (!ownServer.isEmpty())
        servercommand::archeryServer({"stop", ownServer});
    for (const QString& role : {outsider, limited})
        testserver::adminValue(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
}

QString TestLogin::storedSettings(const QString& user, const QString& password,
                                  const QList<std::pair<QString, QString>>& keys)
{
    const QString folder = dir.filePath(QString::number(++folders));
    QDir().mkpath(folder);
    const QString passwordFile = QDir(folder).filePath(QStringLiteral("stored.pgpass"));
    QFile f(passwordFile);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(passwordFile));
    f.write(QStringLiteral("*:*:*:%1:%2\n").arg(user, password).toUtf8());
    f.close();
    ::chmod(QFile::encodeName(passwordFile).constData(), 0600);
    QList<std::pair<QString, QString>> all = {{QStringLiteral("User"), user},
                                              {QStringLiteral("PasswordFile"), passwordFile}};
    all += keys;
    return testserver::writeSettings(folder, all);
}

void TestLogin::serverAnswersEveryName_data()
{
    QTest::addColumn<QString>("user"); // "client", "outsider" or a name as it is
    QTest::addColumn<QString>("password"); // "right" or a password as it is
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("code"); // the server's SQLSTATE

    // An unknown name meets the same password challenge as a known one and fails alike.
    QTest::newRow("unknown name") << "no_such_member" << "whatever" << "Archery" << "28P01";
    QTest::newRow("wrong password") << "client" << "wrong-password" << "Archery" << "28P01";
    QTest::newRow("administrator over TCP") << "archery_admin" << "whatever" << "Archery" << "28000";
    // Past the password, the database's CONNECT right is the client group's alone.
    QTest::newRow("outside the client group") << "outsider" << "right" << "Archery" << "42501";
    QTest::newRow("the server's own database") << "client" << "right" << "postgres" << "42501";
    QTest::newRow("its template") << "client" << "right" << "template1" << "42501";
    QTest::newRow("a database it does not have") << "client" << "right" << "NoSuchDatabase" << "3D000";
}

void TestLogin::serverAnswersEveryName()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(QString, code);
    if (password == "right")
        password = user == "client" ? clientPassword : outsiderPassword;
    if (user == "client")
        user = client;
    else if (user == "outsider")
        user = outsider;
    db::ConnectionSettings s = testserver::settings();
    s.database = database;
    const db::LoginCredentials typed{user, password};
    const auto conn = db::connectTo(s, &typed);
    QVERIFY(conn);
    QVERIFY(PQstatus(conn.get()) != CONNECTION_OK);
    const QString message = QString::fromUtf8(PQerrorMessage(conn.get())).trimmed();
    QVERIFY2(message.contains("FATAL:  " + code + ": "), qPrintable(message));
    QCOMPARE(db::loginRefused(conn.get()), code.startsWith("28"));
}

void TestLogin::typedAtThePrompt_data()
{
    QTest::addColumn<QStringList>("answers"); // "user/password" typed at each prompt ("client" for the real pair)
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("outcome"); // the login's name or the error message

    // The stored pair is refused, so each run starts at the prompt.
    QTest::newRow("unknown user name, then the right pair")
        << QStringList{"no_such_member/whatever", "client"} << 2 << "client";
    QTest::newRow("wrong password, then the right one")
        << QStringList{"client/wrong-password", "client"} << 2 << "client";
    QTest::newRow("the administrator's name") << QStringList{"archery_admin/whatever", "client"} << 2 << "client";
    QTest::newRow("unknown name, wrong password: no more than three tries")
        << QStringList{"no_such_member/x", "client/wrong-password", "client"} << 2 << invalidLogin;
    // Its password is accepted; the database is the client group's alone.
    QTest::newRow("a role outside the client group") << QStringList{"outsider"} << 1 << cannotConnect;
}

void TestLogin::typedAtThePrompt()
{
    QFETCH(QStringList, answers);
    QFETCH(int, prompts);
    QFETCH(QString, outcome);
    for (QString& a : answers) {
        if (a == "client")
            a = client + "/" + clientPassword;
        else if (a == "outsider")
            a = outsider + "/" + outsiderPassword;
    }
    if (outcome == "client")
        outcome = client;

    TdmVnos dm(storedSettings(client, QStringLiteral("not-the-password")));
    Typist typist(answers);
    dm.DBISAMSession.setLoginPrompt(typist.prompt());
    QString got;
    try {
        dm.DataModuleCreate();
        const auto res = dm.DBISAMSession.execute("SELECT session_user", {}, db::Session::Kind::Read);
        got = QString::fromUtf8(PQgetvalue(res.get(), 0, 0));
    } catch (const db::Error& e) {
        got = e.message();
    } catch (const db::Aborted&) {
        got = "<cancelled>";
    }
    QCOMPARE(got, outcome);
    QCOMPARE(typist.asked, prompts);
    QCOMPARE(typist.titles, QStringList(prompts, "Remote Login"));
    QCOMPARE(dm.tblKat.isOpen(), outcome == client);
}

void TestLogin::failureAfterTheLogin_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("database");

    QTest::newRow("a database the server does not have") << "client" << "NoSuchDatabase";
    QTest::newRow("a login outside the client group") << "outsider" << "Archery";
    QTest::newRow("too many sessions for the login") << "limited" << "Archery";
}

void TestLogin::failureAfterTheLogin()
{
    QFETCH(QString, user);
    QFETCH(QString, database);
    // The stored pair is right each time: the server takes the password and fails afterwards.
    const QString password = user == "client" ? clientPassword : user == "outsider" ? outsiderPassword : limitedPassword;
    const QString login = user == "client" ? client : user == "outsider" ? outsider : limited;
    TdmVnos dm(storedSettings(login, password, {{"Database", database}}));
    Typist typist({client + "/" + clientPassword});
    dm.DBISAMSession.setLoginPrompt(typist.prompt());
    QString message = "<connected>";
    int code = 0;
    try {
        dm.DataModuleCreate();
    } catch (const db::Error& e) {
        message = e.message();
        code = e.code();
    } catch (const db::Aborted&) {
        message = "<cancelled>";
    }
    QCOMPARE(message, cannotConnect);
    QCOMPARE(code, int(db::Error::ConnectFailed));
    QCOMPARE(typist.asked, 0);
    QVERIFY(!dm.tblKat.isOpen());
}

void TestLogin::threeRefusalsThenNextOperation()
{
    TdmVnos dm(storedSettings(client, QStringLiteral("not-the-password")));
    Typist typist({client + "/wrong-1", client + "/wrong-2", client + "/" + clientPassword});
    dm.DBISAMSession.setLoginPrompt(typist.prompt());
    QString message;
    try {
        dm.DataModuleCreate();
    } catch (const db::Error& e) {
        message = e.message();
    }
    QCOMPARE(message, invalidLogin);
    QCOMPARE(typist.asked, 2); // the stored pair was the first attempt
    QVERIFY(!dm.tblKat.isOpen());

    // The next operation starts again at the prompt; the right pair gets in.
    dm.qryPanoge.execute();
    QCOMPARE(typist.asked, 3);
    QCOMPARE(typist.titles, QStringList(3, "Remote Login"));
    QCOMPARE(dm.qryPanoge.recordCount(), 4);
    QVERIFY(dm.tblKat.isOpen());
    const auto res = dm.DBISAMSession.execute("SELECT session_user", {}, db::Session::Kind::Read);
    QCOMPARE(QString::fromUtf8(PQgetvalue(res.get(), 0, 0)), client);
}

void TestLogin::passwordFileUnusable_data()
{
    QTest::addColumn<int>("mode"); // -1: no file
    QTest::addColumn<QString>("says");

    QTest::newRow("missing") << -1 << "does not exist";
    // It holds the right password: read, it would let the program in without a prompt.
    QTest::newRow("others may read it") << 0644 << "may be read by other users";
    QTest::newRow("the group may read it") << 0640 << "may be read by other users";
}

void TestLogin::passwordFileUnusable()
{
    QFETCH(int, mode);
    QFETCH(QString, says);
    const QString ini = storedSettings(client, clientPassword);
    const QString passwordFile = QFileInfo(ini).dir().filePath("stored.pgpass");
    if (mode < 0)
        QVERIFY(QFile::remove(passwordFile));
    else
        QVERIFY(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(mode)) == 0);

    // The whole program: the box says once what is wrong, then the dialog lets the user in.
    RecordingReporter box;
    Typist typist({client + "/" + clientPassword});
    typist.box = &box;
    Tarmelo app({ini, &box, typist.prompt()});
    app.start();
    QCOMPARE(typist.boxesBefore, 1);
    QCOMPARE(box.shown.size(), 1);
    QVERIFY2(box.shown.value(0).contains(says), qPrintable(box.shown.value(0)));
    QVERIFY2(box.shown.value(0).contains(passwordFile), qPrintable(box.shown.value(0)));
    QCOMPARE(typist.asked, 1);
    QCOMPARE(typist.titles, QStringList{"Remote Login"});
    QVERIFY(app.fmVnos()->isVisible());
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    QCOMPARE(app.dmVnos()->qryPanoge.recordCount(), 4);

    // Later connections use the typed pair: neither the box nor the dialog again.
    app.dmVnos()->DBISAMSession.close();
    app.dmVnos()->qryPanoge.close();
    app.dmVnos()->qryPanoge.execute();
    QCOMPARE(typist.asked, 1);
    QCOMPARE(box.shown.size(), 1);
    app.shutdown();
}

void TestLogin::cancelAtStart()
{
    RecordingReporter box;
    Typist typist({"cancel", "cancel"});
    Tarmelo app({storedSettings(client, QStringLiteral("not-the-password")), &box, typist.prompt()});
    app.start();
    // Creating the data module asks, and so does the show handling's first read: both cancelled.
    QCOMPARE(typist.asked, 2);
    QCOMPARE(typist.titles, QStringList(2, "Remote Login"));
    QCOMPARE(box.shown, QStringList{});
    QVERIFY(app.fmVnos()->isVisible());
    QVERIFY(!app.dmVnos()->tblKat.isOpen());
    QVERIFY(!app.dmVnos()->tblSlg.isOpen());

    // The next operation asks again; the right pair opens the code tables too.
    typist.answers << client + "/" + clientPassword;
    auto* year = app.fmVnos()->findChild<widgets::YearSpinBox*>("seLeto");
    QVERIFY(year);
    year->setFocus();
    QTRY_VERIFY(year->hasFocus());
    QTest::keyClick(year, Qt::Key_Up);
    QCOMPARE(typist.asked, 3);
    QCOMPARE(box.shown, QStringList{});
    QVERIFY(app.dmVnos()->tblKat.isOpen());
    QVERIFY(app.dmVnos()->tblSlg.isOpen());
    QVERIFY(app.dmVnos()->DBISAMSession.isOpen());
    app.shutdown();
}

void TestLogin::passwordOnlyIntoScram_data()
{
    QTest::addColumn<QString>("method"); // of the server's pg_hba.conf for the members

    // A server with a certificate of the members' CA (its key stolen, say) that asks for the
    // password in clear text would get the one the member has; one that lets anyone in would
    // take the reports without having proved it knows the password.
    QTest::newRow("clear-text password") << "password";
    QTest::newRow("no password asked") << "trust";
}

void TestLogin::passwordOnlyIntoScram()
{
    QFETCH(QString, method);
    using namespace servercommand;
    if (ownServer.isEmpty()) {
        QVERIFY(serverTmp.isValid());
        // The server's user must reach its folder.
        QFile::setPermissions(serverTmp.path(), QFile::permissions(serverTmp.path()) | QFileDevice::ExeOther |
                                                    QFileDevice::ReadOther);
        const QString made = serverTmp.filePath("own");
        const Command c = copyPrepared(made, true);
        QVERIFY2(c.exitCode == 0, qPrintable(c.err));
        ownServer = made;
        ownPort = freePort();
    }
    archeryServer({"stop", ownServer});
    // The administrator's line as the server has it; the members' with the method of the row.
    QFile hba(ownServer + "/data/pg_hba.conf");
    QVERIFY(hba.open(QIODevice::ReadOnly));
    QByteArray rules = hba.readLine(); // local ... peer map=admin
    hba.close();
    QVERIFY2(rules.startsWith("local"), rules.constData());
    rules += QStringLiteral("hostssl all all 127.0.0.1/32 %1\nhostssl all all ::1/128 %1\n").arg(method).toUtf8();
    QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hba.write(rules);
    hba.close();
    const Command started = archeryServer({"start", ownServer, "--port", QString::number(ownPort)});
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));

    TdmVnos dm(ownServer + "/connection.ini");
    Typist typist({client + "/" + clientPassword});
    dm.DBISAMSession.setLoginPrompt(typist.prompt());
    QString message = "<connected>";
    try {
        dm.DataModuleCreate();
    } catch (const db::Error& e) {
        message = e.message();
    }
    QCOMPARE(message, cannotConnect + QStringLiteral(": the server did not ask for the password by scram-sha-256 "
                                                     "bound to the encrypted connection; the password was not sent"));
    // Not a refusal of the pair: nothing typed would be sent either.
    QCOMPARE(typist.asked, 0);
    QVERIFY(!dm.tblKat.isOpen());
}

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
