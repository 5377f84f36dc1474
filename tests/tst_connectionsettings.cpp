/*
 * Tests how connection settings are read, checked and used, from the INI file through the per-user
 * overrides to the connection attempt. Most tests are table driven: a _data method lists rows, and
 * the method of the same name writes a file into the shared temporary folder, loads it and
 * compares either the result or the text of the db::Error. The rows of hostRows() serve two tests,
 * so the file's host and a host set directly meet the same cases. The last test starts the whole
 * program and uses SocketListener to show that a refused host was never contacted.
 */
#include "platform/db/connection.h"
#include "platform/db/error.h"
#include "platform/db/session.h"
#include "shell/startup.h"
#include "tests/support/recordingreporter.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// A local socket where libpq looks for a server when the host is a folder: it counts the
// connections made to it.
class SocketListener {
public:
    // Builds the name libpq derives from folder and port, such as .s.PGSQL.12005. A failure ends
    // the whole run through qFatal, because without a listener a count of zero would prove
    // nothing.
    SocketListener(const QString& dir, int port)
        : path_(QFile::encodeName(dir + QStringLiteral("/.s.PGSQL.%1").arg(port)))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Non-blocking, so that accept() in connections() returns at once when no connection is
        // waiting instead of stopping the test.
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The comparison is >= to leave room for the closing zero byte, which the zeroed addr
        // supplies: on Linux, where sun_path has 108 bytes, a path may have 107.
        if (fd_ < 0 || size_t(path_.size()) >= sizeof addr.sun_path)
            qFatal("cannot make a socket at %s", path_.constData());
        std::memcpy(addr.sun_path, path_.constData(), size_t(path_.size()));
        // Once listen() succeeds the kernel queues connections without an accept(), so the client
        // can run to its end first and be counted afterwards.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            qFatal("cannot listen at %s", path_.constData());
    }
    // Closing a local socket leaves its file in the folder, so the file is removed separately.
    ~SocketListener()
    {
        ::close(fd_);
        ::unlink(path_.constData());
    }
    // The object owns the descriptor and the socket file; a copy would close and remove them a
    // second time.
    SocketListener(const SocketListener&) = delete;
    SocketListener& operator=(const SocketListener&) = delete;

    // Takes every waiting connection off the queue and closes it, so a second call counts only
    // those made since the first.
    int connections()
    {
        int n = 0;
        for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n)
            ::close(c);
        return n;
    }

private:
    QByteArray path_;
    int fd_ = -1;
};

// Returned by value although QSettings cannot be copied: the object is built directly in the
// caller's variable. Both names select the store and must match those the program reads, or the
// settings written here have no effect.
QSettings userStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velmorin", "ORVEK WEB");
}

} // namespace

// One object runs all the rows, so files written for one row are still in dir for the next; tests
// that need a fresh file remove the old one or number the names.
class TestConnectionSettings : public QObject {
    Q_OBJECT
private slots:
    void readsFileWithDefaults();
    void refusesIncomplete_data();
    void refusesIncomplete();
    void passwordFile_data();
    void passwordFile();
    void hostInFile_data();
    void hostInFile();
    void hostAndPortLists_data();
    void hostAndPortLists();
    void overridesReplaceTheList_data();
    void overridesReplaceTheList();
    void hostRefusedBeforeConnecting_data();
    void hostRefusedBeforeConnecting();
    void socketPathNeverReached_data();
    void socketPathNeverReached();

private:
    QString write(const QString& name, const QByteArray& content);
    QTemporaryDir dir;
};

// Replaces any earlier file of that name and returns its full path. The file is closed on return,
// so the caller can load it at once. A name with a folder in it needs that folder to exist
// already.
QString TestConnectionSettings::write(const QString& name, const QByteArray& content)
{
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(f.fileName()));
    f.write(content);
    return f.fileName();
}

// Port and Database are left out of the file, so 12005 and "Archery" are the defaults. A relative
// path is resolved against the settings file's folder and an absolute one is kept as written.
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

    // The keys the rows share, so that a row built with it has one fault only and the message can
    // be tied to that fault.
    const QByteArray rest = "User=u\nPasswordFile=p\nCACertificate=c\n";
    QTest::newRow("no host") << QByteArray("[Server]\n" + rest) << "gives no Host";
    QTest::newRow("port not a number") << QByteArray("[Server]\nHost=h\nPort=x\n" + rest) << "no valid Port";
    QTest::newRow("port out of range") << QByteArray("[Server]\nHost=h\nPort=70000\n" + rest) << "no valid Port";
    QTest::newRow("no password file") << QByteArray("[Server]\nHost=h\nUser=u\nCACertificate=c\n")
                                      << "gives no PasswordFile";
    QTest::newRow("no CA") << QByteArray("[Server]\nHost=h\nUser=u\nPasswordFile=p\n") << "gives no CACertificate";
    // All the keys are present but under another section, which shows that only [Server] is read.
    QTest::newRow("other section") << QByteArray("[Client]\nHost=h\n" + rest) << "gives no Host";
}

void TestConnectionSettings::refusesIncomplete()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    const QString ini = write("bad.ini", content);
    // QFAIL returns from the method, so it does not end up in the catch below. The message has to
    // name the file as well as the fault.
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

    // An empty text means the file must be accepted. The modes are octal: 0640 adds reading by the
    // group and 0644 by everyone.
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
    // The file of the row before may be 0400, which its owner cannot open for writing, and the
    // "missing" row needs it gone.
    QFile::remove(path);
    if (mode >= 0) {
        write("pw", "localhost:12005:Archery:tarmelo:x\n");
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        // Set with chmod after the file exists, so the mode is exactly the row's; a mode given at
        // creation would be cut down by the umask.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    }
    // Both outcomes are checked against the same column: no error needs an empty text, and an
    // error needs a text that its message contains.
    try {
        db::checkPasswordFile(path);
        QVERIFY2(says.isEmpty(), "accepted a password file it should refuse");
    } catch (const db::Error& e) {
        QVERIFY2(!says.isEmpty(), qPrintable(e.message()));
        QVERIFY2(e.message().contains(says), qPrintable(e.message()));
    }
}

namespace {

// Hosts and whether the client may connect to them: DNS names or IP addresses, nothing else;
// named: the item a refusal names.
void hostRows(bool refusedOnly)
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("named");

    // With refusedOnly the accepted rows are dropped, for a test in which an accepted host would
    // lead to a real connection attempt. Without a named item the refusal is expected to quote the
    // whole host.
    const auto row = [&](const char* name, const QString& host, bool accepted, const QString& named = {}) {
        if (!refusedOnly || !accepted)
            QTest::newRow(name) << host << accepted << (named.isEmpty() ? host : named);
    };
    row("name", "db.example.org", true);
    row("one label", "localhost", true);
    row("capitals, digits, hyphens", "DB-1.Example2.ORG", true);
    // The longest name accepted: 63 + 63 + 63 + 61 letters and three dots make 253. The row "254
    // in all" has one letter more in its last label, which at 62 is still allowed, so only the
    // total refuses it.
    row("labels of 63, 253 in all", QString(63, u'a') + '.' + QString(63, u'b') + '.' + QString(63, u'c') + '.' +
                                        QString(61, u'd'), true);
    row("IPv4", "127.0.0.1", true);
    row("IPv6", "::1", true);
    row("IPv6 in full", "2001:db8:0:0:0:0:0:5", true);
    row("IPv6 with IPv4", "::ffff:192.0.2.1", true);

    row("socket folder", "/tmp", false);
    row("socket folder with a name", "/var/run/postgresql", false);
    row("abstract socket", "@archery", false);
    row("list of names", "a.example.org,b.example.org", true);
    row("list of names and addresses", "a.example.org,127.0.0.1,::1", true);
    // One bad item refuses the whole list, and the message quotes that item, here "/tmp", not the
    // list.
    row("list with a socket", "db.example.org,/tmp", false, "/tmp");
    row("list with a port", "a.example.org,b.example.org:12005", false, "b.example.org:12005");
    row("list with an address in brackets", "127.0.0.1,[::1]", false, "[::1]");
    row("relative path", "tmp/socket", false);
    row("Windows path", "C:/sockets", false);
    row("with a port", "db.example.org:12005", false);
    row("with a user", "user@db.example.org", false);
    row("IPv6 in brackets", "[::1]", false);
    row("IPv6 with a zone", "fe80::1%eth0", false);
    row("IPv4 out of range", "256.1.1.1", false);
    // Some address parsers, inet_aton among them, read this and the next row as 127.0.0.1. Here an
    // address needs four decimal parts, and a name may not end in a number, so neither reading
    // applies.
    row("IPv4 in short form", "127.1", false);
    row("IPv4 in hexadecimal", "0x7f.0.0.1", false);
    row("number as the last label", "db.12005", false);
    row("hyphen first", "-db.example.org", false);
    row("hyphen last", "db-.example.org", false);
    row("empty label", "db..example.org", false);
    row("dot first", ".example.org", false);
    row("dot last", "db.example.org.", false);
    row("underscore", "db_1.example.org", false);
    row("letters beyond ASCII", "strežnik.example.org", false);
    row("blank inside", "db example.org", false);
    row("tab inside", "db\texample.org", false);
    // The text after the blank would be a second setting if the host were pasted unquoted into a
    // libpq connection string.
    row("conninfo text", "db host=/tmp", false);
    row("label of 64", QString(64, u'a') + ".org", false);
    row("254 in all", QString(63, u'a') + '.' + QString(63, u'b') + '.' + QString(63, u'c') + '.' + QString(62, u'd'),
        false);
}

} // namespace

void TestConnectionSettings::hostInFile_data()
{
    hostRows(false);
}

void TestConnectionSettings::hostInFile()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QFETCH(QString, named);
    // A file of its own for each row: QSettings may keep what it read of a file of the same size.
    static int row = 0;
    const QString ini = write(QStringLiteral("host-%1.ini").arg(++row),
                              "[Server]\nHost=" + host.toUtf8() + "\nUser=u\nPasswordFile=p\nCACertificate=c\n");
    // An accepted host must come back unchanged, and a refused one must give this exact message
    // with the file and the offending item.
    try {
        const auto s = db::ConnectionSettings::load(ini);
        QVERIFY2(accepted, "the settings file's host was taken");
        QCOMPARE(s.host, host);
    } catch (const db::Error& e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        QCOMPARE(e.code(), int(db::Error::Settings));
        QCOMPARE(e.message(), QStringLiteral("The connection settings file '%1' gives no valid Host: '%2' is neither a "
                                             "host name nor an IP address")
                                  .arg(ini, named));
    }
}

void TestConnectionSettings::hostAndPortLists_data()
{
    // The host column decides the outcome: if it is empty the file must be refused, and servers
    // then holds a part of the message instead of the host and port pairs.
    QTest::addColumn<QByteArray>("lines"); // Host and Port as the file gives them
    QTest::addColumn<QString>("host");      // the settings' host text
    QTest::addColumn<QString>("servers");   // each host with its port, or what the refusal says

    QTest::newRow("two hosts, the default port") << QByteArray("Host=db1.example.org,db2.example.org\n")
                                                 << "db1.example.org,db2.example.org"
                                                 << "db1.example.org:12005 db2.example.org:12005";
    QTest::newRow("blanks around the items") << QByteArray("Host =  db1.example.org , 127.0.0.1 ,::1 \n")
                                             << "db1.example.org,127.0.0.1,::1"
                                             << "db1.example.org:12005 127.0.0.1:12005 ::1:12005";
    // QSettings splits an unquoted value at its commas into several strings but returns a quoted
    // one whole; both forms have to give the same list.
    QTest::newRow("the list quoted") << QByteArray("Host=\"db1.example.org, db2.example.org\"\n")
                                     << "db1.example.org,db2.example.org"
                                     << "db1.example.org:12005 db2.example.org:12005";
    QTest::newRow("one port for every host") << QByteArray("Host=db1.example.org,db2.example.org\nPort=12006\n")
                                             << "db1.example.org,db2.example.org"
                                             << "db1.example.org:12006 db2.example.org:12006";
    // Ports are paired with hosts by position: the first host gets 12005, the second 12006.
    QTest::newRow("a port for each host")
        << QByteArray("Host=db1.example.org,db2.example.org\nPort=12005,12006\n") << "db1.example.org,db2.example.org"
        << "db1.example.org:12005 db2.example.org:12006";
    QTest::newRow("blanks in the port list")
        << QByteArray("Host=db1.example.org, db2.example.org, db3.example.org\nPort= 1 , 2,3 \n")
        << "db1.example.org,db2.example.org,db3.example.org" << "db1.example.org:1 db2.example.org:2 db3.example.org:3";
    QTest::newRow("one host, one port") << QByteArray("Host=db1.example.org\nPort=12006\n") << "db1.example.org"
                                        << "db1.example.org:12006";

    QTest::newRow("more ports than hosts") << QByteArray("Host=a.example.org,b.example.org\nPort=1,2,3\n") << QString()
                                           << "gives no valid Port: 3 ports for 2 hosts";
    QTest::newRow("fewer ports than hosts") << QByteArray("Host=a.example.org,b.example.org,c.example.org\nPort=1,2\n")
                                            << QString() << "gives no valid Port: 2 ports for 3 hosts";
    // The semicolon belongs to the expected text: it pins the singular, since "1 hosts;" would not
    // match.
    QTest::newRow("ports for one host") << QByteArray("Host=a.example.org\nPort=1,2\n") << QString()
                                        << "gives no valid Port: 2 ports for 1 host;";
    QTest::newRow("an empty host in the list") << QByteArray("Host=a.example.org,,b.example.org\n") << QString()
                                               << "gives no valid Host: the list 'a.example.org,,b.example.org' has an "
                                                  "empty item";
    // Blanks around an item are dropped before the check, so an item of blanks alone counts as
    // empty.
    QTest::newRow("a blank host in the list") << QByteArray("Host=a.example.org, ,b.example.org\n") << QString()
                                              << "has an empty item";
    // A comma at the end is not ignored: it starts one more item, which is empty.
    QTest::newRow("an empty host at the end") << QByteArray("Host=a.example.org,\n") << QString()
                                              << "gives no valid Host: the list 'a.example.org,' has an empty item";
    QTest::newRow("only a comma") << QByteArray("Host=,\n") << QString() << "gives no valid Host: the list ',' has an "
                                                                          "empty item";
    QTest::newRow("an empty port in the list") << QByteArray("Host=a.example.org,b.example.org\nPort=1,\n")
                                               << QString() << "gives no valid Port: the list '1,' has an empty item";
    QTest::newRow("a port that is no number")
        << QByteArray("Host=a.example.org,b.example.org\nPort=12005,x\n") << QString()
        << "gives no valid Port: 'x' is not a whole number";
    // 0 is a whole number, so it passes the check of the row above and is refused for its range.
    QTest::newRow("a port out of range") << QByteArray("Host=a.example.org,b.example.org\nPort=12005,0\n") << QString()
                                         << "gives no valid Port: 0 is not a port number";
}

void TestConnectionSettings::hostAndPortLists()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, host);
    QFETCH(QString, servers);
    static int row = 0;
    const QString ini = write(QStringLiteral("list-%1.ini").arg(++row),
                              "[Server]\n" + lines + "User=u\nPasswordFile=p\nCACertificate=c\n");
    try {
        const auto s = db::ConnectionSettings::load(ini);
        QVERIFY2(!host.isEmpty(), "loaded settings it should refuse");
        QCOMPARE(s.host, host);
        QStringList listed;
        // Each endpoint is written as host:port and joined with blanks, so the comparison covers
        // the pairing, the order and the number of servers.
        for (const db::Endpoint& e : s.endpoints())
            listed << QStringLiteral("%1:%2").arg(e.host).arg(e.port);
        QCOMPARE(listed.join(u' '), servers);
    } catch (const db::Error& e) {
        QVERIFY2(host.isEmpty(), qPrintable(e.message()));
        QCOMPARE(e.code(), int(db::Error::Settings));
        // The start shows which file is at fault; the row's own text needs only to occur somewhere
        // after it.
        QVERIFY2(e.message().startsWith(QStringLiteral("The connection settings file '%1' ").arg(ini)),
                 qPrintable(e.message()));
        QVERIFY2(e.message().contains(servers), qPrintable(e.message()));
    }
}

void TestConnectionSettings::overridesReplaceTheList_data()
{
    QTest::addColumn<QString>("host"); // the per-user settings'
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("servers");

    QTest::newRow("neither: the list stays") << QString() << 0 << "127.0.0.1:1 localhost:2";
    // One host takes the place of both, and with no port given it keeps the first of the file's
    // ports: 1 out of "1,2".
    QTest::newRow("a host: with the first port") << "127.0.0.2" << 0 << "127.0.0.2:1";
    QTest::newRow("a port: for every host") << QString() << 3 << "127.0.0.1:3 localhost:3";
    QTest::newRow("both") << "127.0.0.2" << 3 << "127.0.0.2:3";
}

void TestConnectionSettings::overridesReplaceTheList()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, servers);
    // Ports where nothing listens: each attempt fails at once.
    const QString pgpass = write("override.pgpass", "*:*:*:u:x\n");
    // Reading is limited to the owner because checkPasswordFile() refuses a file that others may
    // read, and the test is about the connection, not that refusal.
    QVERIFY(QFile::setPermissions(pgpass, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString ini = write("override.ini", "[Server]\nHost=127.0.0.1,localhost\nPort=1,2\nUser=u\nPasswordFile=" +
                                                  pgpass.toUtf8() + "\nCACertificate=c\nConnectTimeout=1\n");
    // Set before the file is read and after it, as the program and a settings change do.
    for (const bool loadedFirst : {false, true}) {
        db::Session session;
        if (loadedFirst)
            session.setSettings(db::ConnectionSettings::load(ini));
        else
            session.setSettingsFile(ini);
        session.setOverrides(host, port);
        try {
            session.open();
            QFAIL("connected where nothing listens");
        } catch (const db::Error& e) {
            QCOMPARE(e.code(), int(db::Error::ConnectFailed)); // the hosts and ports go together
            // The message quotes the host text as a whole: the file's list when only a port is
            // overridden, or the single host that replaces it.
            QCOMPARE(e.message(), QStringLiteral("A connection to the database server at '%1' cannot be established")
                                      .arg(host.isEmpty() ? QStringLiteral("127.0.0.1,localhost") : host));
        }
        // Looked at only after the attempt, because with setSettingsFile() the file is read after
        // the overrides are set.
        QStringList listed;
        for (const db::Endpoint& e : session.settings().endpoints())
            listed << QStringLiteral("%1:%2").arg(e.host).arg(e.port);
        QCOMPARE(listed.join(u' '), servers);
    }
}

void TestConnectionSettings::hostRefusedBeforeConnecting_data()
{
    // Only the refused rows, since an accepted host would make connectTo() try the network.
    hostRows(true);
}

void TestConnectionSettings::hostRefusedBeforeConnecting()
{
    // Settings not read from a file (as when the per-user settings replace the host) meet the
    // same rule where the connection starts.
    QFETCH(QString, host);
    QFETCH(QString, named);
    db::ConnectionSettings s;
    s.host = host;
    s.user = "tarmelo";
    // This file is never created. The exact message expected below is about the host, so the host
    // must be judged before the password file is missed.
    s.passwordFile = dir.filePath("none.pgpass");
    s.caCertificate = dir.filePath("ca.crt");
    s.connectTimeoutSeconds = 1;
    try {
        // Reaching the next line is already the failure; the connection is kept only to print what
        // libpq says about it.
        const auto conn = db::connectTo(s);
        QFAIL(qPrintable("connected or tried to: " + QString::fromUtf8(PQerrorMessage(conn.get()))));
    } catch (const db::Error& e) {
        QCOMPARE(e.code(), int(db::Error::Settings));
        QCOMPARE(e.message(), QStringLiteral("A connection to the database server at '%1' cannot be established: '%2' "
                                             "is neither a host name nor an IP address")
                                  .arg(host, named));
    }
}

void TestConnectionSettings::socketPathNeverReached_data()
{
    QTest::addColumn<bool>("fromUserSettings"); // else from the settings file
    QTest::addColumn<QString>("says");

    // The start of the message tells where the host was refused: on loading the file, or when the
    // connection starts with the per-user host in place.
    QTest::newRow("settings file") << false << "The connection settings file '";
    QTest::newRow("per-user settings") << true << "A connection to the database server at '";
}

void TestConnectionSettings::socketPathNeverReached()
{
    // The program starts with a host that names a folder holding a listening local socket: it
    // says why it does not connect, asks for no login, and nothing reaches the socket.
    QFETCH(bool, fromUserSettings);
    QFETCH(QString, says);
    QTemporaryDir socketDir;
    // The listener and the settings file must share this port, because it is part of the socket's
    // file name; with different ports the count would be zero even if the host were used.
    const int port = 12005;
    // Declared after socketDir and so destroyed before it, while the folder with the socket file
    // still exists.
    SocketListener listener(socketDir.path(), port);
    const QString pgpass = write("start.pgpass", "*:*:*:tarmelo:x\n");
    QVERIFY(QFile::setPermissions(pgpass, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // Only one source names the socket folder in each row. In the per-user row the file gives an
    // ordinary address, so the refusal can come only from RemoteHost.
    const QString host = fromUserSettings ? QStringLiteral("127.0.0.1") : socketDir.path();
    const QString ini = write("start.ini", QStringLiteral("[Server]\nHost=%1\nPort=%2\nUser=tarmelo\nPasswordFile=%3\n"
                                                          "CACertificate=ca.crt\nConnectTimeout=1\n")
                                               .arg(host)
                                               .arg(port)
                                               .arg(pgpass)
                                               .toUtf8());
    auto store = userStore();
    store.clear();
    if (fromUserSettings)
        store.setValue("Nastavitve", QStringLiteral("object Nastavitve: TNastavitve\n  RemoteHost = '%1'\nend")
                                         .arg(socketDir.path()));
    // Writes the value out before the program starts, so that it is there when the program reads
    // the store.
    store.sync();

    RecordingReporter box;
    int asked = 0;
    {
        // The program lives in a block of its own, so it is destroyed before the store is cleared
        // and the connections are counted. The login callback counts its calls and returns false.
        Tarmelo app({ini, &box, [&](db::LoginCredentials&) {
                         ++asked;
                         return false;
                     }});
        app.start();
        app.shutdown();
    }
    store.clear();
    // A connection made and dropped earlier would still be waiting in the listener's queue, so
    // counting at the end misses none.
    QCOMPARE(listener.connections(), 0);
    QCOMPARE(asked, 0);
    QVERIFY(!box.shown.isEmpty());
    QVERIFY2(box.shown[0].startsWith(says), qPrintable(box.shown[0]));
    // Each message shown must give the reason with the folder's name, so a later, vaguer error
    // after the first one also fails the test.
    for (const QString& shown : box.shown)
        QVERIFY2(shown.contains(QStringLiteral("'%1' is neither a host name nor an IP address").arg(socketDir.path())),
                 qPrintable(shown));
}

QTEST_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
