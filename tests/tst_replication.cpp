// A primary and its synchronous standby, made by server/archery-server on this machine: what the
// standby command refuses, what the standby refuses, what a commit waits for, an upgrade that
// reaches the standby, a failover that neither loses nor doubles a report, and after it an old
// primary that is not started again and a CA key that never left the first primary's folder.
#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "tests/support/meanwhile.h"
#include "tests/support/samplereport.h"
#include "tests/support/servercommand.h"
#include "tests/support/tcprelay.h"
#include "tests/support/windowrun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace servercommand;

namespace {

const QString mine = "CLAKLU = '038' AND CLASIF = '00007'";

QString valueIn(const QString& dir, int port, const QString& sql)
{
    const auto admin = testserver::connectAdminIn(dir, port);
    return value(admin.get(), sql);
}

// The member's password, from the primary's password file.
QString memberPassword(const QString& primary)
{
    QFile f(primary + "/client.pgpass");
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(f.fileName()));
    return QString::fromUtf8(f.readLine().trimmed()).section(u':', 4);
}


QString scoreCount(const QString& dir, int port, int score)
{
    return valueIn(dir, port, QStringLiteral("SELECT count(*) FROM WebResults WHERE SKUZAD = %1").arg(score));
}


} // namespace

class TestReplication : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void standbyCommandRefuses_data();
    void standbyCommandRefuses();
    void statusTellsWhichItIs();
    void standbyRefusesWrites();
    void commitWaitsForTheStandby();
    void upgradeReachesTheStandby();
    // It leaves the standby as the primary, and the tests after it look at that.
    void failoverStoresEachReportOnce();
    void caKeyOnlyInTheFirstPrimarysFolder();
    void oldPrimaryIsNotStartedAgain();
    void cleanupTestCase();

private:
    // A connection.ini listing hosts and ports in this order, with a password-file line for each.
    QString clientSettings(const QString& name, const QList<std::pair<QString, int>>& hosts, double replyTimeout = 10);

    QTemporaryDir tmp;
    QString primary, standby, other;
    int primaryPort = 0, standbyPort = 0;
    QStringList made;
};

QString TestReplication::clientSettings(const QString& name, const QList<std::pair<QString, int>>& hosts,
                                        double replyTimeout)
{
    const QString dir = tmp.filePath(name);
    QDir().mkpath(dir);
    QStringList names, ports, lines;
    for (const auto& [host, port] : hosts) {
        names << host;
        ports << QString::number(port);
        lines << QStringLiteral("%1:%2:Archery:tarmelo:%3").arg(host).arg(port).arg(memberPassword(primary));
    }
    QFile pass(dir + "/client.pgpass");
    if (!pass.open(QIODevice::WriteOnly) || pass.write((lines.join('\n') + '\n').toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(pass.fileName()));
    pass.close();
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile ini(dir + "/connection.ini");
    if (!ini.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(ini.fileName()));
    ini.write(QStringLiteral("[Server]\nHost=%1\nPort=%2\nDatabase=Archery\nUser=tarmelo\nPasswordFile=client.pgpass\n"
                             "CACertificate=%3/ca.crt\nReplyTimeout=%4\nConnectTimeout=3\n")
                  .arg(names.join(','), ports.join(','), primary)
                  .arg(replyTimeout)
                  .toUtf8());
    return ini.fileName();
}

void TestReplication::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The server's user must reach the servers' folders.
    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));

    primary = tmp.filePath("primary");
    standby = tmp.filePath("standby");
    primaryPort = freePort();
    standbyPort = freePort();
    // A copy of the run's server, the sample register in it.
    Command c = copyPrepared(primary, false);
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    made << primary;
    c = archeryServer({"start", primary, "--port", QString::number(primaryPort)});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    // The primary found on this machine by its port.
    made << standby;
    c = archeryServer({"standby", standby, "--primary", QStringLiteral("localhost:%1").arg(primaryPort), "--port",
                       QString::number(standbyPort)});
    QVERIFY2(c.exitCode == 0, qPrintable(c.out + c.err));
    QVERIFY(!c.out.contains(memberPassword(primary)));
}

void TestReplication::standbyCommandRefuses_data()
{
    QTest::addColumn<QString>("primaryAt"); // HOST:PORT, with PORT the name of a server
    QTest::addColumn<QString>("from");      // the --from folder's server, or none
    QTest::addColumn<QString>("refusal");

    QTest::newRow("a primary that has its standby") << "localhost:primary" << "" << "has a standby already";
    QTest::newRow("a standby for the primary") << "localhost:standby" << "standby" << "is a standby, not a primary";
    QTest::newRow("nothing found at that port") << "localhost:free" << "" << "name the primary's folder with --from";
    QTest::newRow("nothing listens at that port") << "localhost:free" << "other" << "no Archery server answers";
    QTest::newRow("another server's CA") << "localhost:primary" << "other" << "does not show a certificate of the CA";
}

void TestReplication::standbyCommandRefuses()
{
    QFETCH(QString, primaryAt);
    QFETCH(QString, from);
    QFETCH(QString, refusal);
    if (other.isEmpty() && from == "other") {
        other = tmp.filePath("other");
        const int port = freePort();
        // A copy of the run's empty server, whose CA is not the primary's (a copy of the other).
        Command c = copyPrepared(other, true);
        QVERIFY2(c.exitCode == 0, qPrintable(c.err));
        made << other;
        c = archeryServer({"start", other, "--port", QString::number(port)});
        QVERIFY2(c.exitCode == 0, qPrintable(c.err));
        QFile primaryCa(primary + "/ca.crt"), otherCa(other + "/ca.crt");
        QVERIFY(primaryCa.open(QIODevice::ReadOnly) && otherCa.open(QIODevice::ReadOnly));
        QVERIFY(primaryCa.readAll() != otherCa.readAll());
    }
    const auto portOf = [&](const QString& name) {
        if (name == "primary")
            return primaryPort;
        if (name == "standby")
            return standbyPort;
        if (name == "other")
            return QSettings(other + "/connection.ini", QSettings::IniFormat).value("Server/Port").toInt();
        return freePort();
    };
    const QString at = primaryAt.section(':', 0, 0) + ':' + QString::number(portOf(primaryAt.section(':', 1)));
    const QString dir = tmp.filePath("refused");
    QStringList args = {"standby", dir, "--primary", at, "--port", QString::number(freePort())};
    if (!from.isEmpty())
        args << "--from" << tmp.filePath(from);
    const Command c = archeryServer(args);
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(refusal), qPrintable(c.err));
    // Nothing half made: no server in the folder, and the primary still without a second slot.
    QVERIFY(!QFileInfo::exists(dir + "/data/PG_VERSION"));
    QCOMPARE(valueIn(primary, primaryPort, "SELECT count(*) FROM pg_replication_slots"), "1");
    QDir(dir).removeRecursively();
}

void TestReplication::statusTellsWhichItIs()
{
    const Command p = archeryServer({"status", primary});
    QCOMPARE(p.exitCode, 0);
    QVERIFY2(p.out.contains("it is the primary; its standby is streaming (sync)"), qPrintable(p.out));
    const Command s = archeryServer({"status", standby});
    QCOMPARE(s.exitCode, 0);
    QVERIFY2(s.out.contains(QStringLiteral("it is a standby of localhost:%1 (streaming)").arg(primaryPort)),
             qPrintable(s.out));
    // After a commit on the primary, the time of the last commit the standby applied, whole. A
    // commit that wrote nothing but its xid does not wait for the standby: it is applied soon.
    QVERIFY(!valueIn(primary, primaryPort, "SELECT pg_current_xact_id()").isEmpty());
    const QRegularExpression whole("last commit applied at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    Command applied;
    QTRY_VERIFY2_WITH_TIMEOUT((applied = archeryServer({"status", standby}), whole.match(applied.out).hasMatch()),
                              qPrintable(applied.out), 30000);
}

void TestReplication::standbyRefusesWrites()
{
    // The member's own login on the standby, as psql would use it: reads, never writes.
    {
        const QString ini = clientSettings("on-standby", {{"localhost", standbyPort}});
        const auto settings = db::ConnectionSettings::load(ini);
        const QByteArray port = QByteArray::number(standbyPort), pass = QFile::encodeName(settings.passwordFile),
                         ca = QFile::encodeName(settings.caCertificate);
        const char* keys[] = {"host", "port", "dbname", "user", "passfile", "sslmode", "sslrootcert", nullptr};
        const char* values[] = {"localhost", port.constData(), "Archery", "tarmelo", pass.constData(), "verify-full",
                                ca.constData(), nullptr};
        db::ConnectionHandle conn(PQconnectdbParams(keys, values, 0), &PQfinish);
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        QCOMPARE(value(conn.get(), "SELECT count(*) > 0 FROM lz04cla"), "t");
        const auto res = testserver::exec(conn.get(), "DELETE FROM WebResults WHERE SKUZAD = 1");
        QCOMPARE(testserver::sqlState(res.get()), "25006"); // read-only transaction
    }

    // Listed first, the standby is passed over: the report goes to the primary.
    TdmVnos dm(clientSettings("standby-first", {{"127.0.0.1", standbyPort}, {"localhost", primaryPort}}));
    dm.DataModuleCreate();
    QVERIFY(dm.tblKat.isOpen());
    setReport(dm.qryAppWebData, 1101);
    dm.qryAppWebData.execute();
    QCOMPARE(scoreCount(primary, primaryPort, 1101), "1");
    QCOMPARE(scoreCount(standby, standbyPort, 1101), "1");
}

void TestReplication::commitWaitsForTheStandby()
{
    // The save below waits it out.
    constexpr double replyTimeout = 1.5; // s
    const QString ini = clientSettings("primary-only", {{"localhost", primaryPort}}, replyTimeout);
    {
        // Stored on the standby before the save returns.
        TdmVnos dm(ini);
        dm.DataModuleCreate();
        setReport(dm.qryAppWebData, 1102);
        dm.qryAppWebData.execute();
        QCOMPARE(scoreCount(standby, standbyPort, 1102), "1");
    }

    // The standby away: the save waits, and the reply time-out tells the user the connection is lost.
    QCOMPARE(archeryServer({"stop", standby}).exitCode, 0);
    struct Restart {
        QString dir;
        ~Restart()
        {
            if (!dir.isEmpty()) // the test failed while the standby was away
                archeryServer({"start", dir});
        }
    } restart{standby};
    {
        TdmVnos dm(ini);
        dm.DataModuleCreate();
        const Command away = archeryServer({"status", primary});
        QVERIFY2(away.out.contains("its standby is away: saves wait for it"), qPrintable(away.out));
        setReport(dm.qryAppWebData, 1103);
        QElapsedTimer clock;
        clock.start();
        try {
            dm.qryAppWebData.execute();
            QFAIL("a save returned while the standby was away");
        } catch (const db::Error& e) {
            QCOMPARE(e.message(), dm.DBISAMSession.lostMessage());
        }
        QVERIFY2(clock.elapsed() >= replyTimeout * 1000 - 100, qPrintable(QString::number(clock.elapsed())));
    }
    // Back, the standby takes the commit that waited for it; the save it ended is settled by its
    // request id as any save whose reply was lost.
    QCOMPARE(archeryServer({"start", standby}).exitCode, 0);
    restart.dir.clear();
    QTRY_COMPARE_WITH_TIMEOUT(scoreCount(standby, standbyPort, 1103), "1", 30000);
    QCOMPARE(scoreCount(primary, primaryPort, 1103), "1");
}

void TestReplication::upgradeReachesTheStandby()
{
    // The program's steps and one more of the test's own, which the standby must get through the
    // WAL while it stays attached and commits on the primary wait for it.
    const QString steps = tmp.filePath("upgrade-steps");
    QVERIFY(QDir().mkpath(steps));
    int last = 1;
    for (const QFileInfo& f : QDir(TARMELO_SOURCE_DIR "/server/schema").entryInfoList({"[0-9][0-9][0-9]-*.sql"})) {
        QVERIFY(QFile::copy(f.filePath(), steps + '/' + f.fileName()));
        last = qMax(last, f.fileName().left(3).toInt());
    }
    const int next = last + 1;
    QFile step(steps + QStringLiteral("/%1-test-mark.sql").arg(next, 3, 10, QChar(u'0')));
    QVERIFY(step.open(QIODevice::WriteOnly));
    step.write("CREATE TABLE UpgradeMark (Mark integer);\nINSERT INTO UpgradeMark VALUES (1);\n");
    step.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ARCHERY_SCHEMA_DIR", steps);

    QCOMPARE(archeryServer({"stop", primary}).exitCode, 0);
    struct Restart {
        QString dir;
        ~Restart()
        {
            if (!dir.isEmpty()) { // the test failed with the primary stopped or left local-only
                archeryServer({"stop", dir});
                archeryServer({"start", dir});
            }
        }
    } restart{primary};
    // Its own time-out, well short of the command's: an upgrade that waits for the standby fails.
    const Command upgrade = archeryServer({"upgrade", primary}, env, 60000);
    QVERIFY2(upgrade.exitCode == 0, qPrintable(QStringLiteral("exit %1: %2%3").arg(upgrade.exitCode).arg(upgrade.out, upgrade.err)));
    QVERIFY2(upgrade.out.contains(QStringLiteral("to %1").arg(next)), qPrintable(upgrade.out));

    // Its standby running and not promoted, the primary starts again.
    const Command started = archeryServer({"start", primary});
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));
    restart.dir.clear();
    QTRY_COMPARE_WITH_TIMEOUT(valueIn(standby, standbyPort, "SELECT count(*) FROM UpgradeMark"), "1", 30000);
    QCOMPARE(valueIn(standby, standbyPort, "SELECT Version FROM ArcheryVersion"), QString::number(next));
    QTRY_VERIFY_WITH_TIMEOUT(archeryServer({"status", primary}).out.contains("its standby is streaming (sync)"), 30000);
}

void TestReplication::failoverStoresEachReportOnce()
{
    // The primary behind a relay that can hold its replies; the standby second. The reply
    // time-out is well past what the promotion takes, so that the closed connection, not the
    // time-out, ends the save.
    TcpRelay relay{quint16(primaryPort)};
    const QString ini = clientSettings("failover", {{"localhost", int(relay.port())}, {"127.0.0.1", standbyPort}}, 60);
    writeArcherPrefs();
    Run run(ini);
    QCOMPARE(run.label("lblDBPriimekIme"), "Žnidaršič Špela");
    QCOMPARE(run.box.shown, QStringList{});

    // The insert commits on both machines; its reply is held, and the primary dies hard before it
    // gets out; the standby is promoted and the dead primary's connection ends.
    relay.setMode(TcpRelay::Mode::HoldReplies);
    {
        const QString s = standby;
        const int sp = standbyPort;
        Meanwhile meanwhile([&relay] { return relay.bytesHeld() > 0; },
                            [&relay, this, s, sp] {
                                const QString stored = "SELECT count(*) FROM WebResults WHERE " + mine;
                                for (int i = 0; i < 500 && valueIn(s, sp, stored) != "1"; ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                QStringList args = {"-D", primary + "/data", "-m", "immediate", "-w", "stop"};
                                const QString pgCtl = pgBin("pg_ctl");
                                if (::geteuid() == 0)
                                    servercommand::run("runuser", QStringList{"-u", "postgres", "--", pgCtl} + args);
                                else
                                    servercommand::run(pgCtl, args);
                                archeryServer({"promote", s});
                                relay.closeAll(TcpRelay::Mode::Refuse);
                            });
        run.save("1234", "2");
    }
    // Found by its request id on the new primary: no message, one row, the list shows it, the
    // entry done.
    QVERIFY2(run.box.shown.isEmpty(), qPrintable(run.box.shown.join('|')));
    QCOMPARE(valueIn(standby, standbyPort, "SELECT count(*) FROM WebResults WHERE " + mine), "1");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
    QCOMPARE(run.dm->qrySelWebData.fieldText("SKUZAD"), "1234");
    QCOMPARE(run.find<QLineEdit>("meRezultat")->text(), QString());
    QVERIFY(run.dm->qryAppWebData.pendingRequest().isEmpty());

    // Pressed again, the same button stores a new report there, as the next action does.
    run.save("1250", "1");
    QVERIFY2(run.box.shown.isEmpty(), qPrintable(run.box.shown.join('|')));
    QCOMPARE(valueIn(standby, standbyPort, "SELECT count(*) FROM WebResults WHERE " + mine), "2");
    QCOMPARE(run.dm->qrySelWebData.recordCount(), 2);
}

void TestReplication::caKeyOnlyInTheFirstPrimarysFolder()
{
    // Whoever holds the CA key can make a server the members' programs take for theirs.
    QCOMPARE(QFile::permissions(primary + "/ca.key") & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                         QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::Permissions{});
    QVERIFY(!QFileInfo::exists(standby + "/ca.key"));

    // Promoted, the standby still has none, and a standby of it wants the key moved there first.
    const QString dir = tmp.filePath("next-standby");
    const Command c = archeryServer({"standby", dir, "--primary", QStringLiteral("localhost:%1").arg(standbyPort),
                                     "--from", standby, "--port", QString::number(freePort())});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains("keeps no CA key (ca.key)") && c.err.contains("from the old primary's"), qPrintable(c.err));
    QVERIFY(!QFileInfo::exists(dir + "/data/PG_VERSION"));
    QDir(dir).removeRecursively();
}

void TestReplication::oldPrimaryIsNotStartedAgain()
{
    // The old primary after the failover: start refuses it and leaves it stopped, and says how
    // to make it a standby of the new one; status says the same.
    const QString promoted = QStringLiteral("its standby at localhost:%1 has been promoted").arg(standbyPort);
    Command c = archeryServer({"start", primary});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(promoted), qPrintable(c.err));
    QVERIFY2(c.err.contains(QStringLiteral("archery-server standby %1 --primary localhost:%2").arg(primary).arg(standbyPort)),
             qPrintable(c.err));
    c = archeryServer({"status", primary});
    QCOMPARE(c.exitCode, 3);
    QVERIFY2(c.out.contains("is not running") && c.out.contains("start refuses it: " + promoted), qPrintable(c.out));
    // Nor is it forgotten while the new primary answers.
    c = archeryServer({"detach", primary});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(promoted), qPrintable(c.err));
    QCOMPARE(archeryServer({"status", primary}).exitCode, 3);

    // A standby that cannot be asked is no better: refused, with the way out for one gone for good.
    QCOMPARE(archeryServer({"stop", standby}).exitCode, 0);
    c = archeryServer({"start", primary});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(QStringLiteral("its standby at localhost:%1 cannot be asked").arg(standbyPort)) &&
                 c.err.contains("archery-server detach " + primary),
             qPrintable(c.err));
    QCOMPARE(archeryServer({"status", primary}).exitCode, 3);

    // Detached while stopped, it starts, and commits no longer wait for a standby.
    c = archeryServer({"detach", primary});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    c = archeryServer({"start", primary});
    QVERIFY2(c.exitCode == 0, qPrintable(c.err));
    c = archeryServer({"status", primary});
    QVERIFY2(c.out.contains("it has no standby"), qPrintable(c.out));
}

void TestReplication::cleanupTestCase()
{
    for (const QString& dir : made)
        archeryServer({"stop", dir});
}

QTEST_MAIN(TestReplication)
#include "tst_replication.moc"
