// The server's upkeep through server/archery-server: a backup restored into a fresh server holds
// every row of the one backed up, a restore that cannot be whole restores nothing, and a server of
// the first schema (tests/fixtures/server-b5510ac, that commit's schema.sql and roles.sql, loaded
// by init through ARCHERY_SQL_DIR) is refused by start and upgraded with its reports kept, to the
// schema a fresh init makes, on which the data module works.
#include "data/dtmVnos.h"
#include "tests/support/samplereport.h"
#include "tests/support/servercommand.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

namespace {

using namespace servercommand;

// Each table of the schema: its row count and a checksum of its rows (the request id, which the
// first schema lacks, left out).
QMap<QString, QString> tableDigests(PGconn* conn)
{
    QMap<QString, QString> digests;
    const QStringList tables = column(conn, "SELECT format('%I', c.relname) FROM pg_class c "
                                            "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                            "WHERE n.nspname = 'public' AND c.relkind = 'r' ORDER BY 1");
    for (const QString& t : tables)
        digests[t] = value(conn, QStringLiteral("SELECT count(*) || ' ' || md5(coalesce(string_agg(r, E'\\n' ORDER BY r), '')) "
                                                "FROM (SELECT (to_jsonb(t) - 'webreq')::text AS r FROM public.%1 t) s")
                                     .arg(t));
    return digests;
}

// The rows that are not the schema version, in all tables.
qlonglong dataRows(PGconn* conn)
{
    qlonglong rows = 0;
    const QMap<QString, QString> digests = tableDigests(conn);
    for (auto it = digests.begin(); it != digests.end(); ++it)
        if (it.key() != "archeryversion")
            rows += it.value().section(u' ', 0, 0).toLongLong();
    return rows;
}

// The schema as pg_dump writes it, without its comments and its per-run restrict key.
QString schemaOf(const QString& serverDir)
{
    const auto settings = db::ConnectionSettings::load(serverDir + "/connection.ini");
    const Command c = run(pgBin("pg_dump"), {"--schema-only", "-h", serverDir + "/socket", "-p",
                                             QString::number(settings.port), "-U", "archery_admin", "-d", "Archery"});
    if (c.exitCode != 0)
        return QStringLiteral("<pg_dump failed> ") + c.err;
    QStringList lines;
    for (const QString& line : c.out.split(u'\n'))
        if (!line.isEmpty() && !line.startsWith("--") && !line.startsWith("\\restrict") &&
            !line.startsWith("\\unrestrict"))
            lines << line;
    return lines.join(u'\n');
}

// The first schema's server cannot be started by archery-server any more: the test starts it
// itself, on its local socket only, as the user archery-server runs it as.
Command pgCtl(const QString& serverDir, const QStringList& args)
{
    QStringList all = {"-D", serverDir + "/data", "-w", "-t", "60"};
    all += args;
    if (::geteuid() == 0)
        return run("runuser", QStringList{"-u", "postgres", "--", pgBin("pg_ctl")} + all);
    return run(pgBin("pg_ctl"), all);
}


// Saves a report through the data module on the server the settings name and gives the scores
// its list then shows for the archer.
QStringList saveAndList(const QString& settingsFile, int score)
{
    TdmVnos dm(settingsFile);
    dm.DataModuleCreate();
    setReport(dm.qryAppWebData, score);
    dm.qryAppWebData.execute();
    auto& q = dm.qrySelWebData;
    setReportList(q);
    q.execute();
    QStringList scores;
    for (q.first(); !q.eof(); q.next())
        scores << q.fieldText("SKUZAD");
    return scores;
}

void dropOwnReports(PGconn* conn)
{
    testserver::exec(conn, "DELETE FROM WebResults WHERE CLAKLU = '040' AND CLASIF = '00015'");
}

} // namespace

class TestMaintenance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void restoreRefused_data();
    void restoreRefused();
    void backupRestoresEveryRow();

    void startRefusesOldSchema();
    void upgradeKeepsEveryReport();

    void cleanupTestCase();

private:
    QString makeServer(const QString& name, const QStringList& initArgs, const QProcessEnvironment& env = {});

    QTemporaryDir tmp;
    QString target;  // init --empty, for the restores
    QString old;     // the first schema with reports, stopped
    QString oldDump; // its backup
    QMap<QString, QString> oldDigests;
    QStringList made;
};

QString TestMaintenance::makeServer(const QString& name, const QStringList& initArgs, const QProcessEnvironment& env)
{
    const QString dir = tmp.filePath(name);
    const Command c =
        archeryServer(QStringList{"init", dir, "--port", QString::number(freePort())} + initArgs, env);
    if (c.exitCode != 0)
        qFatal("init %s: %s", qPrintable(name), qPrintable(c.err));
    made << dir;
    return dir;
}

void TestMaintenance::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The server's user must reach the servers' folders.
    QFile::setPermissions(tmp.path(), QFile::permissions(tmp.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther);

    target = makeServer("target", {"--empty"});
    const Command started = archeryServer({"start", target});
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ARCHERY_SQL_DIR", TARMELO_SOURCE_DIR "/tests/fixtures/server-b5510ac");
    old = makeServer("old", {}, env);

    // Reports the sample lacks: every column the first schema let be empty, and a confirmed one.
    const Command up = pgCtl(old, {"-l", old + "/data/server.log", "-o", "-c listen_addresses=''", "start"});
    QVERIFY2(up.exitCode == 0, qPrintable(up.err));
    {
        auto admin = testserver::connectAdmin(old + "/connection.ini");
        QVERIFY_SQL(testserver::exec(admin.get(),
                                     "INSERT INTO WebResults (KOLLET, KOLLPA, KOLZAP, RTEZAP, CLAKLU, CLASIF, KOLTIP, "
                                     "KATKLJ, LSLSIF, KOLDOD, KOLKRA, RTENAZ, KLUNAZ, CLAIME, KATNAZ, LSLNAZ, SKUZAD, "
                                     "REZUVR, REZPOT, TMPPOT) VALUES "
                                     "('2013', 'D', NULL, NULL, '001', '00001', NULL, 'MC', 'C', NULL, NULL, "
                                     "'Dvoranski turnir', NULL, NULL, NULL, NULL, 2160, 1, false, false), "
                                     "('2012', 'T', '004', '001', '001', '00001', 'XX', 'MC', 'C', '2012-06-02', "
                                     "'Šmarna gora', 'Srečanje veteranov', 'LK Šmarna gora', 'Žužek Čedo', "
                                     "'Člani', 'Sestavljeni lok', 1, 999, true, true)")
                        .get());
        QVERIFY(value(admin.get(), "SELECT count(*) FROM WebResults").toInt() >= 4);
        oldDigests = tableDigests(admin.get());
    }
    oldDump = tmp.filePath("old.dump");
    const Command backup = archeryServer({"backup", old, oldDump});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    QVERIFY(pgCtl(old, {"-m", "fast", "stop"}).exitCode == 0);
}

void TestMaintenance::restoreRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");

    // A dump of the test run's server to cut short.
    const QString whole = tmp.filePath("whole.dump");
    const Command backup = archeryServer({"backup", testserver::serverDir(), whole});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    QFile in(whole);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile out(tmp.filePath(name));
        out.open(QIODevice::WriteOnly);
        out.write(content);
        return out.fileName();
    };

    // Its table of contents whole, its last rows missing: the rows before them must not stay.
    QTest::newRow("cut short in its rows") << write("rows.dump", bytes.chopped(200)) << "was not restored";
    QTest::newRow("cut short in its table of contents") << write("toc.dump", bytes.left(2000)) << "is not a dump";
    QTest::newRow("not a dump") << write("text.sql", "SELECT 1;\n") << "is not a dump";
    QTest::newRow("another schema version") << oldDump << "schema version 1";
}

void TestMaintenance::restoreRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    const Command c = archeryServer({"restore", target, file});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(message), qPrintable(c.err));
    auto admin = testserver::connectAdmin(target + "/connection.ini");
    QCOMPARE(dataRows(admin.get()), 0);
}

void TestMaintenance::backupRestoresEveryRow()
{
    // The source holds a save of the program's, with its request id and audit rows.
    auto source = testserver::connectAdmin();
    dropOwnReports(source.get());
    QCOMPARE(saveAndList(testserver::settingsPath(), 1111), QStringList{"1111"});
    const QString file = tmp.filePath("archery.dump");
    const Command backup = archeryServer({"backup", testserver::serverDir(), file});
    QVERIFY2(backup.exitCode == 0, qPrintable(backup.err));
    QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    const auto sourceDigests = tableDigests(source.get());
    const QString requests = "SELECT string_agg(WEBREQ::text, ',' ORDER BY WEBID) FROM WebResults";
    const QString sourceRequests = value(source.get(), requests);
    dropOwnReports(source.get());

    const Command restore = archeryServer({"restore", target, file});
    QVERIFY2(restore.exitCode == 0, qPrintable(restore.err));
    auto admin = testserver::connectAdmin(target + "/connection.ini");
    QCOMPARE(tableDigests(admin.get()), sourceDigests);
    // The request ids came along, though the digests leave them out.
    QVERIFY(!sourceRequests.isEmpty());
    QCOMPARE(value(admin.get(), requests), sourceRequests);

    // The target's own login works on the restored rows, and a new report gets a new key.
    const QString maxId = value(admin.get(), "SELECT max(WEBID) FROM WebResults");
    const QString maxAudit = value(admin.get(), "SELECT max(AUDID) FROM WebResultsAudit");
    QCOMPARE(saveAndList(target + "/connection.ini", 1222), (QStringList{"1111", "1222"}));
    QVERIFY(value(admin.get(), "SELECT WEBID FROM WebResults WHERE SKUZAD = 1222").toLongLong() > maxId.toLongLong());
    QCOMPARE(value(admin.get(), QStringLiteral("SELECT count(*) FROM WebResultsAudit WHERE AUDID > %1").arg(maxAudit)),
             "1");

    // Now it holds reports: a second restore is refused and changes nothing.
    const auto before = tableDigests(admin.get());
    const Command again = archeryServer({"restore", target, file});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("already holds reports"), qPrintable(again.err));
    QCOMPARE(tableDigests(admin.get()), before);
}

void TestMaintenance::startRefusesOldSchema()
{
    const Command c = archeryServer({"start", old});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains("archery-server upgrade " + old), qPrintable(c.err));
    QCOMPARE(archeryServer({"status", old}).exitCode, 3);
}

void TestMaintenance::upgradeKeepsEveryReport()
{
    const Command upgrade = archeryServer({"upgrade", old});
    QVERIFY2(upgrade.exitCode == 0, qPrintable(upgrade.err));
    QVERIFY2(upgrade.out.contains("from schema version 1 to 2"), qPrintable(upgrade.out));
    const Command started = archeryServer({"start", old});
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));

    auto admin = testserver::connectAdmin(old + "/connection.ini");
    // Every table of before with the same rows; the new ones empty but for the version.
    auto after = tableDigests(admin.get());
    for (auto it = oldDigests.begin(); it != oldDigests.end(); ++it)
        QCOMPARE(after.take(it.key()), it.value());
    QCOMPARE(after.take("archeryversion").section(u' ', 0, 0), "1");
    QCOMPARE(after.keys(), (QStringList{"webrequests", "webresultsaudit"}));
    for (const QString& d : after)
        QCOMPARE(d.section(u' ', 0, 0), "0");
    QCOMPARE(value(admin.get(), "SELECT count(*) FROM WebResults WHERE WEBREQ IS NOT NULL"), "0");

    QCOMPARE(schemaOf(old), schemaOf(testserver::serverDir()));

    // The program's data layer on it: the calendar, a save with its request id and audit row, the list.
    const QString maxId = value(admin.get(), "SELECT max(WEBID) FROM WebResults");
    QCOMPARE(saveAndList(old + "/connection.ini", 1234), QStringList{"1234"});
    QCOMPARE(value(admin.get(), "SELECT count(*) FROM WebResults WHERE SKUZAD = 1234 AND WEBREQ IS NOT NULL AND WEBID > " +
                                    maxId),
             "1");
    QCOMPARE(value(admin.get(), "SELECT count(*) FROM WebResultsAudit a JOIN WebResults r USING (WEBID) "
                                "WHERE r.SKUZAD = 1234 AND a.AUDLOGIN = 'tarmelo'"),
             "1");
    TdmVnos dm(old + "/connection.ini");
    dm.DataModuleCreate();
    dm.qryKoledar.close();
    dm.qryKoledar.setParamText("LET", "2014");
    dm.qryKoledar.setParamText("DIS", "T");
    dm.qryKoledar.execute();
    QCOMPARE(dm.qryKoledar.recordCount(), 10);

    // Once upgraded, upgrade has nothing to do.
    QCOMPARE(archeryServer({"stop", old}).exitCode, 0);
    const Command again = archeryServer({"upgrade", old});
    QVERIFY2(again.exitCode == 0 && again.out.contains("already has schema version 2"), qPrintable(again.out + again.err));
}

void TestMaintenance::cleanupTestCase()
{
    dropOwnReports(testserver::connectAdmin().get());
    for (const QString& dir : made)
        archeryServer({"stop", dir});
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
