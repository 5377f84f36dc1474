#include "platform/db/connection.h"
#include "platform/db/error.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class TestConnectionSettings : public QObject {
    Q_OBJECT
private slots:
    void readsFileWithDefaults();
    void refusesIncomplete_data();
    void refusesIncomplete();
    void passwordFile_data();
    void passwordFile();

private:
    QString write(const QString& name, const QByteArray& content);
    QTemporaryDir dir;
};

QString TestConnectionSettings::write(const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(f.fileName()));
    f.write(content);
    return f.fileName();
}

void TestConnectionSettings::readsFileWithDefaults()
{
    const QString ini = write("connection.ini",
                              "[Server]\nHost=db.example.org\nUser=tarmelo\nPasswordFile=secret/pgpass\n"
                              "CACertificate=/etc/archery/ca.crt\n");
    const auto s = db::ConnectionSettings::load(ini);
    QCOMPARE(s.host, "db.example.org");
    QCOMPARE(s.port, 12005);
    QCOMPARE(s.database, "Archery");
    QCOMPARE(s.user, "tarmelo");
    QCOMPARE(s.passwordFile, dir.filePath("secret/pgpass")); // relative to the settings file
    QCOMPARE(s.caCertificate, "/etc/archery/ca.crt");
}

void TestConnectionSettings::refusesIncomplete_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("says");

    const QByteArray rest = "User=u\nPasswordFile=p\nCACertificate=c\n";
    QTest::newRow("no host") << QByteArray("[Server]\n" + rest) << "gives no Host";
    QTest::newRow("port not a number") << QByteArray("[Server]\nHost=h\nPort=x\n" + rest) << "no valid Port";
    QTest::newRow("port out of range") << QByteArray("[Server]\nHost=h\nPort=70000\n" + rest) << "no valid Port";
    QTest::newRow("no password file") << QByteArray("[Server]\nHost=h\nUser=u\nCACertificate=c\n")
                                      << "gives no PasswordFile";
    QTest::newRow("no CA") << QByteArray("[Server]\nHost=h\nUser=u\nPasswordFile=p\n") << "gives no CACertificate";
    QTest::newRow("other section") << QByteArray("[Client]\nHost=h\n" + rest) << "gives no Host";
}

void TestConnectionSettings::refusesIncomplete()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    const QString ini = write("bad.ini", content);
    try {
        db::ConnectionSettings::load(ini);
        QFAIL("loaded incomplete settings");
    } catch (const db::Error& e) {
        QCOMPARE(e.code(), int(db::Error::Settings));
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
        QVERIFY(e.message().contains(ini));
    }
}

void TestConnectionSettings::passwordFile_data()
{
    QTest::addColumn<int>("mode"); // -1: no file
    QTest::addColumn<QString>("says");

    QTest::newRow("owner only") << 0600 << QString();
    QTest::newRow("owner read only") << 0400 << QString();
    QTest::newRow("group may read") << 0640 << "may be read by other users";
    QTest::newRow("anyone may read") << 0644 << "may be read by other users";
    QTest::newRow("missing") << -1 << "does not exist";
}

void TestConnectionSettings::passwordFile()
{
    QFETCH(int, mode);
    QFETCH(QString, says);
    const QString path = dir.filePath("pw");
    QFile::remove(path);
    if (mode >= 0) {
        write("pw", "localhost:12005:Archery:tarmelo:x\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    }
    try {
        db::checkPasswordFile(path);
        QVERIFY2(says.isEmpty(), "accepted a password file it should refuse");
    } catch (const db::Error& e) {
        QVERIFY2(!says.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
}

QTEST_APPLESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
