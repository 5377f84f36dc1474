// The server's upkeep through server/archery-server: a backup restored into a fresh server holds
// every row of the one backed up, a restore that cannot be whole restores nothing, and a server of
// the first release (init with the first of the schema's steps alone) is refused by start and is
// upgraded with its reports kept, to the schema a fresh init makes from the steps, on which the
// data module works; a released step stays as it was released.
#include "data/dtmVnos.h"
#include "tests/support/customdump.h"
#include "tests/support/samplereport.h"
#include "tests/support/servercommand.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <functional>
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

// The restore command's own login on the server in a folder, over its local socket.
db::ConnectionHandle connectRestorer(const QString& serverDir)
{
    const QByteArray socket = QFile::encodeName(serverDir + "/socket");
    const QByteArray port = QByteArray::number(db::ConnectionSettings::load(serverDir + "/connection.ini").port);
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {socket.constData(), port.constData(), "Archery", "archery_restore", nullptr};
    return db::ConnectionHandle(PQconnectdbParams(keys, values, 0), &PQfinish);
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
    void restoreLoginStopsCraftedBackup();
    void restoreLoginRights_data();
    void restoreLoginRights();
    void backupRestoresEveryRow();

    void releasedStepsUnchanged_data();
    void releasedStepsUnchanged();
    void startRefusesOldSchema();
    void upgradeKeepsEveryReport();

    void cleanupTestCase();

private:
    // A backup of the test run's server, its table of contents edited by change, in a file.
    QString craftedBackup(const QString& name, const std::function<bool(customdump::Dump&)>& change);
    QString marker() const { return target + "/socket/ran"; } // what the crafted code would make
    QByteArray code() const
    {
        return "COPY (SELECT 1) TO PROGRAM 'touch " + QFile::encodeName(marker()) + "'; ALTER ROLE tarmelo SUPERUSER;\n";
    }
    void verifyNothingRan();

    QString makeServer(const QString& name, const QStringList& initArgs, const QProcessEnvironment& env = {});

    QTemporaryDir tmp;
    QString target;  // empty, for the restores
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

    // A copy of the run's empty server: its logins are not the test run's server's, whose backup
    // it takes.
    target = tmp.filePath("target");
    const Command copied = copyPrepared(target, true);
    QVERIFY2(copied.exitCode == 0, qPrintable(copied.err));
    made << target;
    const Command started = archeryServer({"start", target, "--port", QString::number(freePort())});
    QVERIFY2(started.exitCode == 0, qPrintable(started.err));

    auto env = QProcessEnvironment::systemEnvironment();
    // The first release's server: the first step alone, which stores no version, as it did not.
    const QString firstStep = tmp.filePath("first-step");
    QVERIFY(QDir().mkpath(firstStep));
    QVERIFY(QFile::copy(TARMELO_SOURCE_DIR "/server/schema/001-first-schema.sql", firstStep + "/001-first-schema.sql"));
    env.insert("ARCHERY_SCHEMA_DIR", firstStep);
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

QString TestMaintenance::craftedBackup(const QString& name, const std::function<bool(customdump::Dump&)>& change)
{
    const QString whole = tmp.filePath(name + ".whole");
    const Command backup = archeryServer({"backup", testserver::serverDir(), whole});
    if (backup.exitCode != 0)
        qFatal("backup: %s", qPrintable(backup.err));
    QFile in(whole);
    if (!in.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(whole));
    customdump::Dump dump(in.readAll());
    if (!dump.valid() || !change(dump))
        qFatal("the backup could not be edited for %s", qPrintable(name));
    QFile out(tmp.filePath(name + ".dump"));
    if (!out.open(QIODevice::WriteOnly) || out.write(dump.bytes()) != dump.bytes().size())
        qFatal("cannot write %s", qPrintable(out.fileName()));
    return out.fileName();
}

void TestMaintenance::verifyNothingRan()
{
    auto admin = testserver::connectAdmin(target + "/connection.ini");
    QCOMPARE(dataRows(admin.get()), 0);
    QCOMPARE(value(admin.get(), "SELECT rolsuper FROM pg_roles WHERE rolname = 'tarmelo'"), "f");
    QVERIFY(!QFile::exists(marker()));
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

    // Backups whose table of contents someone edited: each text pg_restore would send.
    using customdump::Dump;
    using customdump::Field;
    const QByteArray code = this->code();
    const auto entry = [](Dump& d, const char* desc, const char* tag) { return d.find(desc, tag).value_or(customdump::Entry{}); };
    const QString notData = "is not restored, as it is not only data: ";
    QTest::newRow("code before a table's COPY")
        << craftedBackup("copy", [&](Dump& d) {
               const auto e = entry(d, "TABLE DATA", "webresults");
               return d.replace(e.id, Field::CopyStatement, code + d.text(e, Field::CopyStatement));
           })
        << notData + "it holds statements of its own in the entry";
    QTest::newRow("a statement of its own in a table's data")
        << craftedBackup("defn", [&](Dump& d) { return d.replace(entry(d, "TABLE DATA", "la05lok").id, Field::Definition, code); })
        << "statements of its own";
    QTest::newRow("a table's data without its COPY, run as statements")
        << craftedBackup("nocopy", [&](Dump& d) {
               return d.replace(entry(d, "TABLE DATA", "la05lok").id, Field::CopyStatement, QByteArray());
           })
        << "is not the COPY of that table";
    QTest::newRow("code after a sequence's value")
        << craftedBackup("setval", [&](Dump& d) {
               const auto e = entry(d, "SEQUENCE SET", "webresults_webid_seq");
               return d.replace(e.id, Field::Definition, d.text(e, Field::Definition) + code);
           })
        << "does not only set the sequence's value";
    QTest::newRow("code in the search path run at connecting")
        << craftedBackup("searchpath", [&](Dump& d) {
               const auto e = entry(d, "SEARCHPATH", "");
               return d.replace(e.id, Field::Definition, code + d.text(e, Field::Definition));
           })
        << "statements of its own";
    QTest::newRow("data of a table the schema lacks")
        << craftedBackup("othertable", [&](Dump& d) { return d.replaceTag(entry(d, "TABLE DATA", "la05lok").id, "pg_catalog", "pg_authid"); })
        << "which is not the data of a table of this server";
}

void TestMaintenance::restoreRefused()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    const Command c = archeryServer({"restore", target, file});
    QCOMPARE(c.exitCode, 1);
    QVERIFY2(c.err.contains(message), qPrintable(c.err));
    verifyNothingRan();
}

// The second net: the crafted backup handed to pg_restore as restore does, but unchecked, runs
// as the restore login, which cannot do what the code asks.
void TestMaintenance::restoreLoginStopsCraftedBackup()
{
    const QString file = craftedBackup("unchecked", [&](customdump::Dump& d) {
        const auto e = d.find("TABLE DATA", "webresults").value();
        return d.replace(e.id, customdump::Field::CopyStatement, code() + d.text(e, customdump::Field::CopyStatement));
    });
    // Every entry but the schema version, which the target has, as restore lists them.
    const Command toc = run(pgBin("pg_restore"), {"-l", file});
    QCOMPARE(toc.exitCode, 0);
    QFile list(tmp.filePath("unchecked.list"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const QString& line : toc.out.split(u'\n'))
        if (!line.contains("TABLE DATA public archeryversion"))
            list.write(line.toUtf8() + '\n');
    list.close();
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("PGOPTIONS", "-c session_replication_role=replica");
    const auto settings = db::ConnectionSettings::load(target + "/connection.ini");
    const Command c = run(pgBin("pg_restore"), {"-h", target + "/socket", "-p", QString::number(settings.port), "-U",
                                                "archery_restore", "-d", "Archery", "-L", list.fileName(), "--data-only",
                                                "--no-owner", "--no-privileges", "--single-transaction",
                                                "--exit-on-error", file},
                          env);
    QVERIFY2(c.exitCode != 0, qPrintable(c.err));
    QVERIFY2(c.err.contains("must be superuser or have privileges of the pg_execute_server_program role"),
             qPrintable(c.err));
    verifyNothingRan();
}

void TestMaintenance::restoreLoginRights_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("make a member superuser") << "ALTER ROLE tarmelo SUPERUSER";
    QTest::newRow("run a program") << "COPY (SELECT 1) TO PROGRAM 'touch " + marker() + "'";
    QTest::newRow("read a server's file") << "COPY la05lok FROM '/etc/hostname'";
    QTest::newRow("become the administrator") << "SET ROLE archery_admin";
    QTest::newRow("take a member's rights") << "GRANT archery_client TO archery_restore";
    QTest::newRow("define a function") << "CREATE FUNCTION public.f() RETURNS int LANGUAGE sql AS 'SELECT 1'";
    QTest::newRow("switch a table's triggers off") << "ALTER TABLE WebResults DISABLE TRIGGER ALL";
    QTest::newRow("delete reports") << "DELETE FROM WebResults";
    QTest::newRow("read the audit trail") << "SELECT count(*) FROM WebResultsAudit";
    QTest::newRow("change the schema version") << "INSERT INTO ArcheryVersion VALUES (9, true)";
    QTest::newRow("make a large object") << "SELECT lo_from_bytea(0, 'x')";
}

void TestMaintenance::restoreLoginRights()
{
    QFETCH(QString, sql);
    auto restorer = connectRestorer(target);
    QVERIFY2(PQstatus(restorer.get()) == CONNECTION_OK, PQerrorMessage(restorer.get()));
    const auto res = testserver::exec(restorer.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), qPrintable(sql));
    QCOMPARE(testserver::sqlState(res.get()), "42501");
    verifyNothingRan();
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

// A released step is never edited: servers out there have taken it, and upgrade would never
// take it again. A change is a new step. What a step runs, its comments left out, has the digest
// it was released with.
void TestMaintenance::releasedStepsUnchanged_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("001") << "001-first-schema.sql"
                         << QByteArray("fe0df1d361fa1a06e51605cbc93c5ddc790f7c25d826ee1807401cded614a965");
    QTest::newRow("002") << "002-requests-audit-checks.sql"
                         << QByteArray("0a8c384dc5995330885ec4e5c7d746772696fb03ee2bb1875f655e15e4bc13bb");
    QTest::newRow("003") << "003-restore-role-member-rights.sql"
                         << QByteArray("ca5a249ff88de66e70fe7a0835c03fbbfa05a9de56419ab10dfef2d77674b5ac");
}

void TestMaintenance::releasedStepsUnchanged()
{
    QFETCH(QString, step);
    QFETCH(QByteArray, digest);
    QFile file(TARMELO_SOURCE_DIR "/server/schema/" + step);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A comment runs from "--" outside a quoted text to the line's end.
        QByteArray statement = line;
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == '\'')
                quoted = !quoted;
            else if (!quoted && line.mid(i, 2) == "--") {
                statement = line.left(i);
                break;
            }
        }
        statement = statement.trimmed();
        if (!statement.isEmpty())
            hash.addData(statement + '\n');
    }
    QCOMPARE(hash.result().toHex(), digest);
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
    QVERIFY2(upgrade.out.contains("from schema version 1 to 3"), qPrintable(upgrade.out));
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
    QVERIFY2(again.exitCode == 0 && again.out.contains("already has schema version 3"), qPrintable(again.out + again.err));
}

void TestMaintenance::cleanupTestCase()
{
    dropOwnReports(testserver::connectAdmin().get());
    for (const QString& dir : made)
        archeryServer({"stop", dir});
}

QTEST_GUILESS_MAIN(TestMaintenance)
#include "tst_maintenance.moc"
