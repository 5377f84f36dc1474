/*
 * Runs two Windows functions of the database layer against the real system. One set of rows puts a
 * file, a folder or nothing at a path and checks whether checkPasswordFile() returns or throws.
 * The other connects two loopback sockets, puts the peer in a given state and times
 * waitForSocket(). Qt Test calls each _data method for its rows, then runs the method of the same
 * name once per row. Winsock has to be up before a row opens a socket, so initTestCase() starts it
 * and cleanupTestCase() ends it.
 */
#include "platform/db/error.h"
#include "platform/db/passwordfile.h"
#include "platform/db/socketwait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// A connected pair of loopback sockets; closed with the pair.
struct SocketPair {
    SOCKET listener = INVALID_SOCKET;
    SOCKET ours = INVALID_SOCKET;
    SOCKET theirs = INVALID_SOCKET;

    // Skips the handles still at INVALID_SOCKET, so a pair whose open() stopped halfway can be
    // destroyed too.
    ~SocketPair()
    {
        for (const SOCKET s : {listener, ours, theirs})
            if (s != INVALID_SOCKET)
                closesocket(s);
    }

    // Connects both ends from one thread: the listener's backlog completes the connection, so
    // connect() returns before accept() is called. Gives false at the first failure and leaves the
    // closing to the destructor.
    bool open()
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A port of the range this test run may use.
        bool bound = false;
        // Tries 35400 to 35419 until a bind succeeds. The loop ends before sin_port is written
        // again, so address still holds the bound port when connect() uses it below.
        for (u_short port = 35400; port < 35420 && !bound; ++port) {
            address.sin_port = htons(port);
            bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (!bound || listen(listener, 1) != 0)
            return false;
        ours = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        theirs = accept(listener, nullptr, nullptr);
        return theirs != INVALID_SOCKET;
    }
};

} // namespace

// The database layer's Windows halves: the password file's check and the wait on the socket.
class TestWinDbWait : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void passwordFile_data();
    void passwordFile();
    void socketWait_data();
    void socketWait();
};

void TestWinDbWait::initTestCase()
{
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError does not apply to it.
    QCOMPARE(WSAStartup(MAKEWORD(2, 2), &data), 0);
}

void TestWinDbWait::cleanupTestCase()
{
    WSACleanup();
}

void TestWinDbWait::passwordFile_data()
{
    QTest::addColumn<QString>("kind"); // what lies at the path: "file", "folder" or "nothing"
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a regular file") << QStringLiteral("file") << true;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
    QTest::newRow("nothing") << QStringLiteral("nothing") << false;
}

void TestWinDbWait::passwordFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // As the settings give it: in Qt's form, beside connection.ini.
    const QString path = dir.filePath(QStringLiteral("client.pgpass"));
    if (kind == QLatin1String("file")) {
        // The file is closed at the end of this block, so its line is on disk before the check
        // runs.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("localhost:12005:Archery:tarmelo:secret\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    }

    // A normal return is right only in an accepted row, a db::Error only in a refused one. A
    // folder at the path gets the same message as nothing at all.
    try {
        db::checkPasswordFile(path);
        QVERIFY2(accepted, "refused nothing");
    } catch (const db::Error& e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        QCOMPARE(e.code(), int(db::Error::Settings));
        QCOMPARE(e.message(), QStringLiteral("The password file '%1' does not exist").arg(QDir::toNativeSeparators(path)));
    }
}

void TestWinDbWait::socketWait_data()
{
    QTest::addColumn<QString>("peer"); // what the other end did: "nothing", "sent" or "closed"
    QTest::addColumn<int>("event");    // db::SocketEvent
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("ready");

    const int readable = int(db::SocketEvent::Readable);
    // 300 and 1200 ms differ in kind: a wait that lost the whole second of 1200 would end at about
    // 200 ms and miss the bound of 1180 set in socketWait().
    QTest::newRow("never readable: the deadline") << QStringLiteral("nothing") << readable << 300 << 0;
    QTest::newRow("never readable: a deadline over a second") << QStringLiteral("nothing") << readable << 1200 << 0;
    QTest::newRow("only looks") << QStringLiteral("nothing") << readable << 0 << 0;
    QTest::newRow("a reply waiting") << QStringLiteral("sent") << readable << 10000 << 1;
    QTest::newRow("the peer closed") << QStringLiteral("closed") << readable << 10000 << 1;
    // A fresh connection has an empty send buffer, so it is writable without the peer doing
    // anything.
    QTest::newRow("room to send") << QStringLiteral("nothing") << int(db::SocketEvent::Writable) << 10000 << 1;
}

void TestWinDbWait::socketWait()
{
    QFETCH(QString, peer);
    QFETCH(int, event);
    QFETCH(int, timeoutMs);
    QFETCH(int, ready);

    SocketPair pair;
    QVERIFY(pair.open());
    // "nothing" takes neither branch and leaves the peer connected and silent. After SD_SEND our
    // end sees the end of the stream, which counts as readable.
    if (peer == QLatin1String("sent"))
        QCOMPARE(send(pair.theirs, "R", 1, 0), 1);
    else if (peer == QLatin1String("closed"))
        QCOMPARE(shutdown(pair.theirs, SD_SEND), 0);

    // Started after the peer has acted, so that only the wait itself is timed.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(db::waitForSocket(int(pair.ours), db::SocketEvent(event), timeoutMs), ready);
    const qint64 waited = clock.elapsed();
    // In the ready rows, 10000 ms allowed means an answer in under 5000. In the others, 300 means
    // at least 280, and a timeout of 0 gives a bound of -20 that holds for whatever time passed.
    if (ready) {
        // At once, not at the deadline.
        QVERIFY2(waited < timeoutMs / 2, qPrintable(QString::number(waited)));
    } else {
        // Not before the deadline (the system clock's tick aside).
        QVERIFY2(waited >= timeoutMs - 20, qPrintable(QString::number(waited)));
    }
}

QTEST_GUILESS_MAIN(TestWinDbWait)
#include "tst_win_dbwait.moc"
