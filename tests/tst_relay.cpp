// The tests' TCP relay itself, between two plain sockets of the test: its slow link and its count
// of round trips, which the benchmarks and the round-trip tests rely on.
#include "tests/support/tcprelay.h"

#include <QElapsedTimer>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

Q_DECLARE_METATYPE(TcpRelay::Mode)

namespace {

// A socket that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The far end: a listening socket on loopback that the relay connects to.
struct Target {
    Fd listener{::socket(AF_INET, SOCK_STREAM, 0)};
    quint16 port = 0;
    Target()
    {
        sockaddr_in a = loopback(0);
        if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.fd, 4) != 0)
            qFatal("cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    Fd accept() { return Fd(::accept(listener.fd, nullptr, nullptr)); }
};

Fd connectTo(quint16 port)
{
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in a = loopback(port);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        qFatal("cannot connect");
    return s;
}

void put(const Fd& s, const QByteArray& bytes)
{
    if (::send(s.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
        qFatal("cannot send");
}

// Reads until size bytes came or the peer closed (then fewer), giving up after 10 s.
QByteArray take(const Fd& s, qsizetype size)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (got.size() < size && clock.elapsed() < 10000) {
        pollfd p{s.fd, POLLIN, 100};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(s.fd, buffer, size_t(qMin<qsizetype>(sizeof buffer, size - got.size())), 0);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

bool closedByPeer(const Fd& s)
{
    char c;
    pollfd p{s.fd, POLLIN, 0};
    return ::poll(&p, 1, 10000) > 0 && ::recv(s.fd, &c, 1, 0) == 0;
}

// A connection through the relay: the client's end and the far end.
struct Link {
    Fd client, server;
    Link(TcpRelay& relay, Target& target) : client(connectTo(relay.port())), server(target.accept()) {}
    // One step of a conversation: 'c' the client sends, 's' the server; the other end reads it
    // all before the next step.
    void step(char who, const QByteArray& bytes)
    {
        put(who == 'c' ? client : server, bytes);
        QCOMPARE(take(who == 'c' ? server : client, bytes.size()), bytes);
    }
    void run(const QByteArray& script)
    {
        for (qsizetype i = 0; i < script.size(); ++i)
            step(script[i], QByteArray(16, script[i]) + QByteArray::number(i));
    }
};

} // namespace

class TestRelay : public QObject {
    Q_OBJECT
private slots:
    void roundTrips_data();
    void roundTrips();
    void loginShare();
    void closeAfterTheBytesOnTheirWay_data();
    void closeAfterTheBytesOnTheirWay();
    void delayEachWay();
    void heldRepliesOverTheSlowLink_data();
    void heldRepliesOverTheSlowLink();
};

void TestRelay::roundTrips_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("expected");
    for (const int delay : {0, 5}) {
        const QByteArray at = " at " + QByteArray::number(delay) + " ms";
        QTest::newRow("a request and its reply" + at) << QByteArray("cs") << delay << 1;
        QTest::newRow("a request in two writes" + at) << QByteArray("ccs") << delay << 1;
        QTest::newRow("two exchanges" + at) << QByteArray("cscs") << delay << 2;
        QTest::newRow("the server first" + at) << QByteArray("scs") << delay << 1;
        QTest::newRow("a reply in two writes, then a request" + at) << QByteArray("cssc") << delay << 2;
    }
}

void TestRelay::roundTrips()
{
    QFETCH(QByteArray, script);
    QFETCH(int, delay);
    QFETCH(int, expected);
    Target target;
    TcpRelay relay(target.port);
    relay.setDelay(delay);
    {
        Link link(relay, target);
        link.run(script);
    }
    QCOMPARE(relay.roundTrips(), expected);
    // Each connection counts on its own: a second one adds as many.
    Link again(relay, target);
    again.run(script);
    QCOMPARE(relay.roundTrips(), 2 * expected);
    relay.resetRoundTrips();
    QCOMPARE(relay.roundTrips(), 0);
}

void TestRelay::loginShare()
{
    Target target;
    TcpRelay relay(target.port);
    relay.setDelay(2);
    Link first(relay, target);
    first.run("cscs");
    relay.endLogins();
    QCOMPARE(relay.loginRoundTrips(), 0); // added when the connection next sends
    first.run("cs");
    QCOMPARE(relay.loginRoundTrips(), 2);
    QCOMPARE(relay.roundTrips(), 3);

    // A connection taken after the mark logs in until the next one.
    Link second(relay, target);
    second.run("cscscs");
    first.run("cs");
    QCOMPARE(relay.loginRoundTrips(), 2);
    relay.endLogins();
    second.run("c");
    first.run("c");
    QCOMPARE(relay.loginRoundTrips(), 5);
    QCOMPARE(relay.roundTrips(), 9);
}

void TestRelay::closeAfterTheBytesOnTheirWay_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<bool>("serverCloses");
    QTest::newRow("server's close, no delay") << 0 << true;
    QTest::newRow("server's close, slow link") << 20 << true;
    QTest::newRow("client's close, no delay") << 0 << false;
    QTest::newRow("client's close, slow link") << 20 << false;
}

// The last words before a close (an error message, a goodbye) reach the other end, in order.
void TestRelay::closeAfterTheBytesOnTheirWay()
{
    QFETCH(int, delay);
    QFETCH(bool, serverCloses);
    Target target;
    TcpRelay relay(target.port);
    relay.setDelay(delay);
    Link link(relay, target);
    Fd& closing = serverCloses ? link.server : link.client;
    const Fd& other = serverCloses ? link.client : link.server;
    QByteArray said;
    for (int i = 0; i < 50; ++i) {
        const QByteArray words = QByteArray::number(i) + ";";
        put(closing, words);
        said += words;
    }
    closing = Fd();
    QCOMPARE(take(other, said.size()), said);
    QVERIFY(closedByPeer(other));
}

void TestRelay::delayEachWay()
{
    constexpr int oneWay = 100;
    Target target;
    TcpRelay relay(target.port);
    relay.setDelay(oneWay);
    QCOMPARE(relay.delay(), oneWay);
    Link link(relay, target);
    QElapsedTimer clock;
    clock.start();
    link.step('c', "request");
    QVERIFY2(clock.elapsed() >= oneWay, qPrintable(QString::number(clock.elapsed())));
    link.step('s', "reply");
    QVERIFY2(clock.elapsed() >= 2 * oneWay, qPrintable(QString::number(clock.elapsed())));
}

void TestRelay::heldRepliesOverTheSlowLink_data()
{
    QTest::addColumn<int>("delay");
    QTest::newRow("no delay") << 0;
    QTest::newRow("slow link") << 20;
}

void TestRelay::heldRepliesOverTheSlowLink()
{
    QFETCH(int, delay);
    Target target;
    TcpRelay relay(target.port);
    relay.setDelay(delay);
    Link link(relay, target);
    link.run("cs");
    relay.setMode(TcpRelay::Mode::HoldReplies);
    link.step('c', "request");
    put(link.server, "reply");
    QTRY_COMPARE(relay.bytesHeld(), qint64(5));
    pollfd p{link.client.fd, POLLIN, 0};
    QCOMPARE(::poll(&p, 1, 3 * delay + 50), 0);
    relay.setMode(TcpRelay::Mode::Forward);
    QCOMPARE(take(link.client, 5), QByteArray("reply"));
    QCOMPARE(relay.roundTrips(), 2);
}

QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
