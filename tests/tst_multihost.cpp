// A settings file that lists two hosts, as for a server and its standby: the client connects to
// the one that takes writes, moves to the other when a connection is lost, and names the host it
// used. Two relays in front of the test server play the two hosts (its certificate is made for
// localhost and 127.0.0.1); a read-only host and a starting one are servers of the test's own.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "tests/support/servercommand.h"
#include "tests/support/tcprelay.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(TcpRelay::Mode)

namespace {

using Mode = TcpRelay::Mode;

const QString first = QStringLiteral("localhost");
const QString second = QStringLiteral("127.0.0.1");
const QString both = first + u',' + second;

QString cannotConnect(const QString& host)
{
    return QStringLiteral("A connection to the database server at '%1' cannot be established").arg(host);
}

QString lost(const QString& host)
{
    return QStringLiteral("The connection to the database server at '%1' has been lost").arg(host);
}

// A libpq password file with exactly these lines, readable by its owner alone.
QString writePasswordFile(const QString& dir, const QStringList& lines)
{
    const QString path = QDir(dir).filePath(QStringLiteral("client.pgpass"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write((lines.join(u'\n') + u'\n').toUtf8());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

QString passwordLine(const QString& host, int port, const QString& password)
{
    return QStringLiteral("%1:%2:Archery:%3:%4").arg(host).arg(port).arg(testserver::settings().user, password);
}


// archery-server, which must succeed.
void archeryServerOk(const QStringList& arguments)
{
    const servercommand::Command c = servercommand::archeryServer(arguments);
    if (c.exitCode != 0)
        qFatal("archery-server %s failed: %s", qPrintable(arguments.join(u' ')), qPrintable(c.err));
}

// A copy of the run's empty server, whose CA, passwords and system are not those of the test run's
// server (servercommand::copyPrepared).
void copyEmptyServer(const QString& dir)
{
    const servercommand::Command c = servercommand::copyPrepared(dir, true);
    if (c.exitCode != 0)
        qFatal("no server of the test's own in %s: %s", qPrintable(dir), qPrintable(c.err));
}

// A server of the test's own in a temporary folder, stopped however the test ends.
class OwnServer {
public:
    OwnServer()
    {
        if (!dir_.isValid())
            qFatal("no temporary folder");
        copyEmptyServer(dir_.path());
        archeryServerOk({"start", dir_.path(), "--port", QString::number(servercommand::freePort())});
    }
    ~OwnServer() { archeryServerOk({"stop", dir_.path()}); }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;

    QString settingsFile() const { return QDir(dir_.path()).filePath("connection.ini"); }

private:
    QTemporaryDir dir_;
};

// A server of the test's own left in standby recovery with hot standby off: it takes the TLS
// handshake and then turns every session away with SQLSTATE 57P03, as a standby does while it
// starts. Stopped however the test ends.
class StartingServer {
public:
    StartingServer()
    {
        if (!dir_.isValid())
            qFatal("no temporary folder");
        port_ = servercommand::freePort();
        copyEmptyServer(dir_.path());
        const QString data = QDir(dir_.path()).filePath("data");
        QFile standby(QDir(data).filePath("standby.signal"));
        if (!standby.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(standby.fileName()));
        standby.close();
        // Not through archery-server start, which waits for a server that takes sessions.
        const QString pgCtl = servercommand::pgBin("pg_ctl");
        const QStringList arguments{"-D", data, "-l", QDir(data).filePath("server.log"), "-W", "-o",
                                    QStringLiteral("-c hot_standby=off -c port=%1").arg(port_), "start"};
        // As archery-server runs the server: as "postgres" when run as root.
        const servercommand::Command started =
            ::geteuid() == 0 ? servercommand::run("runuser", QStringList{"-u", "postgres", "--", pgCtl} + arguments)
                             : servercommand::run(pgCtl, arguments);
        if (started.exitCode != 0) {
            archeryServerOk({"stop", dir_.path()});
            qFatal("the starting server did not start: %s", qPrintable(started.err));
        }
        // PQPING_REJECT is libpq's word for a server that answered 57P03.
        const QByteArray ping = "host=127.0.0.1 port=" + QByteArray::number(port_) + " dbname=Archery connect_timeout=2";
        QElapsedTimer clock;
        clock.start();
        while (PQping(ping.constData()) != PQPING_REJECT) {
            if (clock.elapsed() > 60000) {
                archeryServerOk({"stop", dir_.path()});
                qFatal("the starting server does not turn sessions away");
            }
            QThread::msleep(50);
        }
    }
    ~StartingServer() { archeryServerOk({"stop", dir_.path()}); }
    StartingServer(const StartingServer&) = delete;
    StartingServer& operator=(const StartingServer&) = delete;

    int port() const { return port_; }
    QString caCertificate() const { return QDir(dir_.path()).filePath("ca.crt"); }

private:
    QTemporaryDir dir_;
    int port_ = 0;
};

// One CA file of the certificates in paths, to verify servers of several CAs.
QString writeCaFile(const QString& dir, const QStringList& paths)
{
    const QString path = QDir(dir).filePath("several-ca.crt");
    QFile ca(path);
    if (!ca.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    for (const QString& p : paths) {
        QFile part(p);
        if (!part.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(p));
        ca.write(part.readAll());
    }
    return path;
}

// A read through a session of the settings file, whose login prompt is counted and cancelled.
struct Reached {
    QString outcome;  // the host connected to, or the message
    QString value;    // the read's first value when connected
    int code = 0;     // the error's code
    int prompts = 0;
};

Reached readThrough(const QString& settingsFile, const QString& sql)
{
    Reached r;
    db::Session session;
    session.setSettingsFile(settingsFile);
    session.setLoginPrompt([&](db::LoginCredentials&) {
        ++r.prompts;
        return false;
    });
    try {
        const auto res = session.execute(sql, {}, db::Session::Kind::Read);
        r.value = QString::fromUtf8(PQgetvalue(res.get(), 0, 0));
        r.outcome = session.currentHost();
    } catch (const db::Error& e) {
        r.outcome = e.message();
        r.code = e.code();
    } catch (const db::Aborted&) {
        r.outcome = "<cancelled>";
    }
    return r;
}

QString storedScores()
{
    return testserver::adminValue(
        "SELECT string_agg(SKUZAD::text, ',' ORDER BY SKUZAD) FROM WebResults WHERE CLAKLU = '040'");
}

} // namespace

class TestMultiHost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void connectsToTheFirstThatAnswers_data();
    void connectsToTheFirstThatAnswers();
    void readAfterLostConnectionMovesOn_data();
    void readAfterLostConnectionMovesOn();
    void lostWriteNamesTheHostUsed_data();
    void lostWriteNamesTheHostUsed();
    void typedLoginOverTheList_data();
    void typedLoginOverTheList();
    void readOnlyHostPassedOver_data();
    void readOnlyHostPassedOver();
    void startingHostPassedOver_data();
    void startingHostPassedOver();

private:
    // Settings naming the two relays, with one password-file line for each host and port.
    QString relaySettings(const QString& password, const QList<std::pair<QString, QString>>& keys = {},
                          const QString& firstHost = first);
    QString folder();

    QTemporaryDir dir;
    int folders = 0;
    QString password;
    std::unique_ptr<TcpRelay> relay1, relay2;
    // The read-only server, made once for the test that needs it.
    std::optional<OwnServer> readOnlyServer;
    std::optional<StartingServer> startingServer;
};

void TestMultiHost::initTestCase()
{
    QVERIFY(dir.isValid());
    password = testserver::clientPassword();
}

void TestMultiHost::init()
{
    // Fresh relays for every case: no mode or connection left over from the one before.
    relay1 = std::make_unique<TcpRelay>(quint16(testserver::settings().port));
    relay2 = std::make_unique<TcpRelay>(quint16(testserver::settings().port));
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '040' RETURNING 1");
}

void TestMultiHost::cleanupTestCase()
{
    readOnlyServer.reset();
    startingServer.reset();
    relay1.reset();
    relay2.reset();
}

QString TestMultiHost::folder()
{
    const QString path = dir.filePath(QString::number(++folders));
    QDir().mkpath(path);
    return path;
}

QString TestMultiHost::relaySettings(const QString& pass, const QList<std::pair<QString, QString>>& keys,
                                     const QString& firstHost)
{
    const QString here = folder();
    const QString passwordFile = writePasswordFile(
        here, {passwordLine(firstHost, relay1->port(), pass), passwordLine(second, relay2->port(), pass)});
    QList<std::pair<QString, QString>> all = {
        {"Host", firstHost + u',' + second},
        {"Port", QStringLiteral("%1,%2").arg(relay1->port()).arg(relay2->port())},
        {"PasswordFile", passwordFile},
        {"ConnectTimeout", "2"}};
    all += keys;
    return testserver::writeSettings(here, all);
}

void TestMultiHost::connectsToTheFirstThatAnswers_data()
{
    QTest::addColumn<QString>("firstHost");
    QTest::addColumn<Mode>("mode1");
    QTest::addColumn<Mode>("mode2");
    QTest::addColumn<QString>("outcome"); // the host connected to, or the message
    QTest::addColumn<int>("secondConnections");

    QTest::newRow("both there: the first") << first << Mode::Forward << Mode::Forward << first << 0;
    QTest::newRow("the first refuses connections: the second") << first << Mode::Refuse << Mode::Forward << second << 1;
    QTest::newRow("the second refuses connections: the first") << first << Mode::Forward << Mode::Refuse << first << 0;
    // Its own connect time-out for each host: one that hangs leaves the next its time.
    QTest::newRow("the first hangs: the second") << first << Mode::Stall << Mode::Forward << second << 1;
    QTest::newRow("neither there: both named") << first << Mode::Refuse << Mode::Refuse << cannotConnect(both) << 1;
    QTest::newRow("one refuses, one hangs: both named")
        << first << Mode::Refuse << Mode::Stall << cannotConnect(both) << 1;
    // The server's certificate is made for localhost and 127.0.0.1 only: the first host answers,
    // and is named when it is the only one that did.
    const QString other = QStringLiteral("127.0.0.2");
    QTest::newRow("the first's certificate not made for it: the second")
        << other << Mode::Forward << Mode::Forward << second << 1;
    QTest::newRow("the first's certificate not made for it, the second away: the first named")
        << other << Mode::Forward << Mode::Refuse
        << cannotConnect(other) + QStringLiteral(": the server's certificate is not made for '%1'").arg(other) << 1;
}

void TestMultiHost::connectsToTheFirstThatAnswers()
{
    QFETCH(QString, firstHost);
    QFETCH(Mode, mode1);
    QFETCH(Mode, mode2);
    QFETCH(QString, outcome);
    QFETCH(int, secondConnections);
    if (firstHost != first)
        relay1 = std::make_unique<TcpRelay>(quint16(testserver::settings().port), qPrintable(firstHost));
    relay1->setMode(mode1);
    relay2->setMode(mode2);
    db::Session session;
    session.setSettingsFile(relaySettings(password, {}, firstHost));
    int asked = 0;
    session.setLoginPrompt([&](db::LoginCredentials&) {
        ++asked;
        return false;
    });
    QCOMPARE(session.currentHost(), QString());
    QString got;
    try {
        const auto res = session.execute("SELECT session_user", {}, db::Session::Kind::Read);
        QCOMPARE(QString::fromUtf8(PQgetvalue(res.get(), 0, 0)), testserver::settings().user);
        got = session.currentHost();
    } catch (const db::Error& e) {
        got = e.message();
        QCOMPARE(e.code(), int(db::Error::ConnectFailed));
        QVERIFY2(outcome.startsWith(session.cannotConnectMessage()), qPrintable(session.cannotConnectMessage()));
        QCOMPARE(session.currentHost(), QString());
    } catch (const db::Aborted&) {
        got = "<cancelled>";
    }
    QCOMPARE(got, outcome);
    QCOMPARE(asked, 0); // no host's absence counts as a refused login
    // In the order listed, each host once, the second only when the first failed.
    QCOMPARE(relay1->connectionsAccepted(), 1);
    QCOMPARE(relay2->connectionsAccepted(), secondConnections);
}

void TestMultiHost::readAfterLostConnectionMovesOn_data()
{
    QTest::addColumn<Mode>("then"); // the first relay's mode once its connection is gone

    QTest::newRow("the first host gone") << Mode::Refuse;
    QTest::newRow("the first host back at once: the other first") << Mode::Forward;
}

void TestMultiHost::readAfterLostConnectionMovesOn()
{
    QFETCH(Mode, then);
    db::Session session;
    session.setSettingsFile(relaySettings(password));
    const auto read = [&] {
        return errorOf([&] { session.execute("SELECT 1", {}, db::Session::Kind::Read); });
    };
    QCOMPARE(read(), "<none>");
    QCOMPARE(session.currentHost(), first);
    const quint64 connections = session.connectionsMade();

    relay1->closeAll(then);
    QCOMPARE(read(), "<none>"); // mended without a message
    QCOMPARE(session.currentHost(), second);
    QCOMPARE(session.connectionsMade(), connections + 1);

    // Lost again: back to the first, which answers again by now.
    relay1->setMode(Mode::Forward);
    relay2->closeAll(Mode::Forward);
    QCOMPARE(read(), "<none>");
    QCOMPARE(session.currentHost(), first);
    QCOMPARE(session.connectionsMade(), connections + 2);
}

void TestMultiHost::lostWriteNamesTheHostUsed_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("throughSecond"); // the first refused connections at the start
    QTest::addColumn<QString>("stored");     // the scores the server then holds

    QTest::newRow("live edit through the second host") << "edit" << true << "600,700";
    QTest::newRow("live delete through the second host") << "delete" << true << "600";
    QTest::newRow("live edit through the first host") << "edit" << false << "600,700";
}

void TestMultiHost::lostWriteNamesTheHostUsed()
{
    QFETCH(QString, operation);
    QFETCH(bool, throughSecond);
    QFETCH(QString, stored);
    for (const int score : {500, 600})
        testserver::adminValue(
            "INSERT INTO WebResults VALUES ('2014', 'T', '999', '999', '040', '00015', 'OT', 'MC', 'A', "
            "'2014-06-01', 'Kraj', 'Tekma', 'Klub', 'Ime', 'Člani', 'Ukrivljeni lok', $1, 3, false, false)",
            {QString::number(score)});
    TcpRelay& used = throughSecond ? *relay2 : *relay1;
    const QString usedHost = throughSecond ? second : first;
    const QString otherHost = throughSecond ? first : second;
    if (throughSecond)
        relay1->setMode(Mode::Refuse);
    TdmVnos dm(relaySettings(password));
    dm.DataModuleCreate();
    QCOMPARE(dm.DBISAMSession.currentHost(), usedHost);
    auto& q = dm.qrySelWebData;
    for (const auto& [name, value] : {std::pair{"Let", "2014"}, {"Dis", "T"}, {"Klu", "040"}, {"Cla", "00015"}})
        q.setParamText(name, value);
    q.execute();
    for (q.first(); !q.eof() && q.fieldText("SKUZAD") != "500"; q.next()) {
    }
    QCOMPARE(q.fieldText("SKUZAD"), "500");

    // Both hosts answer again; the write reaches the server and its reply is lost.
    relay1->setMode(Mode::Forward);
    used.setMode(Mode::DropReplies);
    const QString message = errorOf([&] {
        if (operation == "edit") {
            q.setFieldValue("SKUZAD", 700);
            q.post();
        } else {
            q.deleteCurrent();
        }
    });
    QCOMPARE(used.repliesDropped(), 1);
    QCOMPARE(message, lost(usedHost));
    // Not sent again, and the session has already moved to the other host.
    QCOMPARE(storedScores(), stored);
    QCOMPARE(dm.DBISAMSession.currentHost(), otherHost);
    QCOMPARE(dm.DBISAMSession.lostMessage(), lost(usedHost));
}

void TestMultiHost::typedLoginOverTheList_data()
{
    QTest::addColumn<Mode>("mode1");
    QTest::addColumn<QStringList>("typed"); // passwords typed at each prompt; "right" for the real one
    QTest::addColumn<QString>("outcome");   // the host connected to, or the message
    QTest::addColumn<int>("prompts");
    QTest::addColumn<int>("secondConnections");

    // The stored password is wrong for both hosts: the host that answers refuses it.
    QTest::newRow("the first away: the second refuses, then takes the typed pair")
        << Mode::Refuse << QStringList{"right"} << second << 1 << 2;
    // A refusal ends the attempt: the other host is not asked the same pair.
    QTest::newRow("the first refuses, the second is not asked")
        << Mode::Forward << QStringList{"right"} << first << 1 << 0;
    QTest::newRow("three refusals name the host that refused")
        << Mode::Refuse << QStringList{"wrong-1", "wrong-2", "right"}
        << cannotConnect(second) + ", the login information provided is invalid" << 2 << 3;
}

void TestMultiHost::typedLoginOverTheList()
{
    QFETCH(Mode, mode1);
    QFETCH(QStringList, typed);
    QFETCH(QString, outcome);
    QFETCH(int, prompts);
    QFETCH(int, secondConnections);
    relay1->setMode(mode1);
    db::Session session;
    session.setSettingsFile(relaySettings(QStringLiteral("not-the-password")));
    int asked = 0;
    session.setLoginPrompt([&](db::LoginCredentials& c) {
        const QString answer = typed.value(asked++);
        c.user = testserver::settings().user;
        c.password = answer == "right" ? password : answer;
        return true;
    });
    QString got;
    int code = 0;
    try {
        session.open();
        got = session.currentHost();
    } catch (const db::Error& e) {
        got = e.message();
        code = e.code();
    } catch (const db::Aborted&) {
        got = "<cancelled>";
    }
    QCOMPARE(got, outcome);
    QCOMPARE(asked, prompts);
    if (code)
        QCOMPARE(code, int(db::Error::LoginFailed));
    QCOMPARE(relay2->connectionsAccepted(), secondConnections);
}

void TestMultiHost::readOnlyHostPassedOver_data()
{
    QTest::addColumn<bool>("alone"); // listed without the test server
    QTest::addColumn<QString>("outcome");

    QTest::newRow("listed first: passed over for the second") << false << second;
    QTest::newRow("alone: cannot connect, no refusal") << true << cannotConnect(first);
}

void TestMultiHost::readOnlyHostPassedOver()
{
    QFETCH(bool, alone);
    QFETCH(QString, outcome);
    const db::ConnectionSettings fixture = testserver::settings();
    if (!readOnlyServer) {
        // A server of the test's own, every session read-only as on a standby; the user name is the
        // same (its password its own), its certificate from a CA of its own.
        readOnlyServer.emplace();
        const QString ini = readOnlyServer->settingsFile();
        QCOMPARE(db::ConnectionSettings::load(ini).user, fixture.user);
        const auto admin = testserver::connectAdmin(ini);
        QVERIFY_SQL(testserver::exec(admin.get(), "ALTER SYSTEM SET default_transaction_read_only = on").get());
        QVERIFY_SQL(testserver::exec(admin.get(), "SELECT pg_reload_conf()").get());
        const auto newSessions = [&] {
            const auto res = testserver::exec(testserver::connectAdmin(ini).get(), "SHOW default_transaction_read_only");
            return QString::fromUtf8(PQgetvalue(res.get(), 0, 0));
        };
        QTRY_COMPARE(newSessions(), "on");
    }
    const db::ConnectionSettings readOnly = db::ConnectionSettings::load(readOnlyServer->settingsFile());
    QFile ownPasswordFile(readOnly.passwordFile);
    QVERIFY(ownPasswordFile.open(QIODevice::ReadOnly));
    const QString readOnlyPassword = QString::fromUtf8(ownPasswordFile.readLine().trimmed()).section(u':', 4);
    // Each host's own password and CA, or a client that took one host's for the other's would pass.
    QVERIFY(readOnlyPassword != password);
    const auto certificate = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY(!certificate(readOnly.caCertificate).isEmpty());
    QVERIFY(certificate(readOnly.caCertificate) != certificate(fixture.caCertificate));

    // One CA file that verifies both servers.
    const QString here = folder();
    const QString caFile = writeCaFile(here, {fixture.caCertificate, readOnly.caCertificate});
    QStringList lines{passwordLine(first, readOnly.port, readOnlyPassword)};
    if (!alone)
        lines << passwordLine(second, fixture.port, password);
    const QString passwordFile = writePasswordFile(here, lines);
    const QString ini = testserver::writeSettings(
        here, {{"Host", alone ? first : both},
               {"Port", alone ? QString::number(readOnly.port) : QStringLiteral("%1,%2").arg(readOnly.port).arg(fixture.port)},
               {"PasswordFile", passwordFile},
               {"CACertificate", caFile}});

    const Reached r = readThrough(ini, "SELECT current_setting('transaction_read_only')");
    QCOMPARE(r.outcome, outcome);
    if (r.code)
        QCOMPARE(r.code, int(db::Error::ConnectFailed));
    else
        QCOMPARE(r.value, "off");
    QCOMPARE(r.prompts, 0);
}

void TestMultiHost::startingHostPassedOver_data()
{
    QTest::addColumn<bool>("startingFirst");
    QTest::addColumn<QString>("otherHost"); // a relay to the test server; empty: the starting host alone
    QTest::addColumn<Mode>("otherMode");
    QTest::addColumn<QString>("outcome");   // the host connected to, or the message

    // A server that cannot take sessions yet has not answered: it is named only as one of the list.
    QTest::newRow("listed first: passed over for the second") << true << second << Mode::Forward << second;
    QTest::newRow("listed first, the second away: both named") << true << second << Mode::Refuse << cannotConnect(both);
    QTest::newRow("listed second, the first away: both named") << false << first << Mode::Refuse << cannotConnect(both);
    // The one that did answer says why.
    const QString other = QStringLiteral("127.0.0.2");
    QTest::newRow("listed first, the second's certificate not made for it: the second named")
        << true << other << Mode::Forward
        << cannotConnect(other) + QStringLiteral(": the server's certificate is not made for '%1'").arg(other);
    QTest::newRow("alone: cannot connect, no refusal") << true << QString() << Mode::Forward << cannotConnect(first);
}

void TestMultiHost::startingHostPassedOver()
{
    QFETCH(bool, startingFirst);
    QFETCH(QString, otherHost);
    QFETCH(Mode, otherMode);
    QFETCH(QString, outcome);
    if (!startingServer)
        startingServer.emplace();
    const QString startingHost = startingFirst ? first : second;
    if (otherHost == QStringLiteral("127.0.0.2"))
        relay1 = std::make_unique<TcpRelay>(quint16(testserver::settings().port), qPrintable(otherHost));
    relay1->setMode(otherMode);

    const QString here = folder();
    QStringList hosts{startingHost};
    QStringList ports{QString::number(startingServer->port())};
    if (!otherHost.isEmpty()) {
        hosts.insert(startingFirst ? 1 : 0, otherHost);
        ports.insert(startingFirst ? 1 : 0, QString::number(relay1->port()));
    }
    const QString ini = testserver::writeSettings(
        here, {{"Host", hosts.join(u',')},
               {"Port", ports.join(u',')},
               {"PasswordFile", writePasswordFile(here, otherHost.isEmpty() ? QStringList{}
                                                                            : QStringList{passwordLine(
                                                                                  otherHost, relay1->port(), password)})},
               {"CACertificate",
                writeCaFile(here, {testserver::settings().caCertificate, startingServer->caCertificate()})},
               {"ConnectTimeout", "2"}});

    const Reached r = readThrough(ini, "SELECT 1");
    QCOMPARE(r.outcome, outcome);
    if (r.code)
        QCOMPARE(r.code, int(db::Error::ConnectFailed));
    QCOMPARE(r.prompts, 0); // 57P03 is no refused login
    QCOMPARE(relay1->connectionsAccepted(), otherHost.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestMultiHost)
#include "tst_multihost.moc"
