/*
 * Relays TCP connections to a server on the loopback address and can disturb them on the way:
 * stall, refuse, delay, hold or drop. One thread, run(), accepts the clients and moves the bytes,
 * working in rounds around a poll. Calls from other threads leave a mode, a delay or a flag, and
 * those that change the traffic return only when run() has taken it up. Bytes pass through pass(),
 * which sends them at once or queues them with a due time for flushDue(). The mutex guards the
 * mode, the delay and the held ports; run() alone works on the pairs until the destructor has
 * joined it.
 */
#include "tests/support/tcprelay.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sends every byte or returns false; a partial send goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed peer into an error return, where SIGPIPE would end the whole process.
bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The relay's clock runs in nanoseconds: counted in whole milliseconds, a byte that came late in
// one could be passed on almost a millisecond before its delay was over.
constexpr qint64 msNs = 1000000;

// Asks without waiting. A peer's close counts as readable too, and a descriptor of -1 gives false,
// since poll passes over negative ones.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

} // namespace

TcpRelay::TcpRelay(quint16 targetPort, const char* listenAddress) : target_(targetPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Port 0 lets the system choose a free port; getsockname reads below which one it was.
    sockaddr_in a = loopback(0);
    ::inet_pton(AF_INET, listenAddress, &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
        qFatal("relay: cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        qFatal("relay: no pipe");
    // Started last: run() uses the listener and the wake pipe from its first round.
    thread_ = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    // The flag goes up before the byte that ends the poll, and the sockets are closed only after
    // the join, as run() uses them until then.
    stop_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    thread_.join();
    for (Pair& p : pairs_)
        closePair(p);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Returns once run() has begun a round with the new mode, so bytes read after the call are treated
// by it. A later change by another thread also ends the wait, as its generation is higher. The
// mode in after replaces DropReplies once that has cut a connection.
void TcpRelay::setMode(Mode mode, Mode after)
{
    int generation;
    {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        after_ = after;
        generation = ++generation_;
    }
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    while (seen_ < generation)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// May differ from the mode last set: run() changes it itself after a dropped reply and after
// closeAll with a mode.
TcpRelay::Mode TcpRelay::mode() const
{
    std::lock_guard lock(mutex_);
    return mode_;
}

// Counts for bytes read from now on; chunks queued already keep their due time. A negative delay
// becomes 0.
void TcpRelay::setDelay(int oneWayMs)
{
    int generation;
    {
        std::lock_guard lock(mutex_);
        delay_ = qMax(0, oneWayMs);
        generation = ++generation_;
    }
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    while (seen_ < generation)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int TcpRelay::delay() const
{
    std::lock_guard lock(mutex_);
    return delay_;
}

// Clears the totals only. Each pair keeps its own trips, which are added to the login total when
// its login is noticed.
void TcpRelay::resetRoundTrips()
{
    trips_ = 0;
    loginTrips_ = 0;
}

// The mode is stored before the flag goes up, and run() applies it in the same step as the
// closing, before it accepts again: a client that reconnects at once meets the new mode.
void TcpRelay::closeAll(Mode then)
{
    {
        std::lock_guard lock(mutex_);
        modeAfterClose_ = true;
        then_ = then;
    }
    closeAll();
}

// Writes no wake byte: run() sees the flag when its poll ends, which has a timeout of 20 ms at
// most.
void TcpRelay::closeAll()
{
    closeAll_ = true;
    // Wait for the relay thread to do it, so the test knows the connections are gone.
    while (closeAll_)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

namespace {

void waitFor(const std::atomic<bool>& flag)
{
    while (flag)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

// Holds the pairs in the list at that moment; a connection accepted later is not marked by this
// call. On return the held ports are recorded.
void TcpRelay::holdRequests()
{
    holdAll_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    waitFor(holdAll_);
}

// On return the held requests have been sent or queued behind earlier bytes; the server need not
// have dealt with them yet.
void TcpRelay::releaseRequests()
{
    releaseAll_ = true;
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
    waitFor(releaseAll_);
}

// The relay's own ports on its connections to the server, which the server sees as its clients'
// ports. They stay after a release, until the next holdRequests.
std::vector<quint16> TcpRelay::heldServerPorts() const
{
    std::lock_guard lock(mutex_);
    return heldPorts_;
}

// Leaves the pair in the list with both descriptors at -1; run() removes it at the start of a
// later step, so closing never shifts the pairs during a loop.
void TcpRelay::closePair(Pair& p)
{
    if (p.client >= 0)
        ::close(p.client);
    if (p.server >= 0)
        ::close(p.server);
    p.client = p.server = -1;
    p.laterToServer.clear();
    p.laterToClient.clear();
}

// Sends at once when nothing is queued in that direction and due is 0; otherwise queues a copy.
// The due times in a queue never fall: with a chunk due at 80 ms waiting, one passed with due 0
// also gets 80 ms and stays behind it. False means that the caller must close the pair.
bool TcpRelay::pass(Pair& p, bool toClient, const char* data, size_t size, qint64 due)
{
    std::deque<Chunk>& later = toClient ? p.laterToClient : p.laterToServer;
    // Towards a server that has closed: lost behind its close on the way, else as at delay 0.
    if (!toClient && p.server < 0)
        return !p.laterToClient.empty() && p.laterToClient.back().bytes.empty();
    if (later.empty() && due <= 0) {
        if (!sendAll(toClient ? p.client : p.server, data, size))
            return false;
        if (toClient)
            p.answered = true;
        return true;
    }
    // Behind what is queued already, so that each direction keeps its order.
    later.push_back({qMax(due, later.empty() ? due : later.back().due), std::vector<char>(data, data + size)});
    return true;
}

// Sends what is due, first to the server, then to the client. False means that the pair was closed
// here, and the caller must leave it alone.
bool TcpRelay::flushDue(Pair& p, qint64 now)
{
    for (const bool toClient : {false, true}) {
        std::deque<Chunk>& later = toClient ? p.laterToClient : p.laterToServer;
        while (!later.empty() && later.front().due <= now) {
            if (later.front().bytes.empty()) { // the sender closed after these bytes
                closePair(p);
                return false;
            }
            const int fd = toClient ? p.client : p.server;
            // Bytes for a side that has gone are taken off the queue unsent.
            if (fd >= 0) {
                if (!sendAll(fd, later.front().bytes.data(), later.front().bytes.size())) {
                    closePair(p);
                    return false;
                }
                if (toClient)
                    p.answered = true;
            }
            later.pop_front();
        }
    }
    return true;
}

// The earliest due time of both directions, or -1 when nothing is queued. The front chunks are
// enough, as pass() keeps each queue in order of time.
qint64 TcpRelay::nextDue(const Pair& p)
{
    qint64 due = -1;
    for (const auto* later : {&p.laterToServer, &p.laterToClient})
        if (!later->empty() && (due < 0 || later->front().due < due))
            due = later->front().due;
    return due;
}


// Each round takes the flags, copies mode and delay, flushes what is due, polls, accepts at most
// one client and then serves the pairs. A flag is lowered only after its work is done, because the
// caller waits for exactly that.
void TcpRelay::run()
{
    QElapsedTimer clock;
    clock.start();
    char buffer[65536];
    while (!stop_) {
        if (closeAll_) {
            for (Pair& p : pairs_)
                closePair(p);
            held_ = 0;
            {
                std::lock_guard lock(mutex_);
                if (modeAfterClose_)
                    mode_ = then_;
                modeAfterClose_ = false;
            }
            closeAll_ = false;
        }
        if (holdAll_) {
            std::lock_guard lock(mutex_);
            heldPorts_.clear();
            for (Pair& p : pairs_) {
                p.holding = true;
                heldPorts_.push_back(p.serverPort);
            }
            holdAll_ = false;
        }
        if (releaseAll_) {
            for (Pair& p : pairs_) {
                if (!p.holding)
                    continue;
                p.holding = false;
                if (p.server >= 0 && !pass(p, false, p.toServer.data(), p.toServer.size(), 0))
                    closePair(p);
                p.toServer.clear();
            }
            releaseAll_ = false;
        }
        // The only place where pairs are removed. It comes before the poll list is built, so a
        // pair's index matches its slots for the rest of the round.
        std::erase_if(pairs_, [](const Pair& p) { return p.client < 0 && p.server < 0; });
        open_ = int(pairs_.size());

        Mode mode;
        int delay;
        {
            std::lock_guard lock(mutex_);
            mode = mode_;
            delay = delay_;
            // Read under the lock that the setters hold while they raise it: a generation seen
            // here means that its mode and delay have been copied too.
            seen_ = generation_.load();
        }
        const bool moving = mode != Mode::Stall;
        // What the slow link has delivered by now; poll no longer than until the next is due.
        int timeout = 20;
        // The timeout shrinks to the earliest due time of the pairs: bytes due in 3.2 ms give
        // (3200000 + 999999) / 1000000 = 4 ms.
        if (moving) {
            const qint64 now = clock.nsecsElapsed();
            for (Pair& p : pairs_) {
                if (!flushDue(p, now))
                    continue;
                // Rounded up: poll's milliseconds must not wake it before the bytes are due.
                if (const qint64 due = nextDue(p); due >= 0)
                    timeout = int(qBound<qint64>(0, (due - now + msNs - 1) / msNs, qint64(timeout)));
            }
        }
        // Slot 0 is the wake pipe, 1 the listener, then two for each pair, client first. A closed
        // side keeps its slot with -1, which poll ignores.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (moving)
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
        if (::poll(fds.data(), nfds_t(fds.size()), timeout) < 0 && errno != EINTR)
            qFatal("relay: poll failed");
        if (fds[0].revents)
            (void)!::read(wake_[0], buffer, sizeof buffer);

        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Counts refused clients too, and those for whom the server could not be reached.
                ++accepted_;
                // The system has completed the connection by now, so the client sees it open and
                // then close.
                if (mode == Mode::Refuse) {
                    ::close(client);
                } else {
                    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    const sockaddr_in a = loopback(target_);
                    if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                        ::close(server);
                        ::close(client);
                    } else {
                        // Without this the system could keep small messages back to join them,
                        // adding waits of its own to the delay set.
                        const int on = 1;
                        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                        sockaddr_in local{};
                        socklen_t size = sizeof local;
                        ::getsockname(server, reinterpret_cast<sockaddr*>(&local), &size);
                        Pair pair;
                        pair.client = client;
                        pair.server = server;
                        pair.serverPort = ntohs(local.sin_port);
                        pair.epoch = loginEpoch_;
                        pairs_.push_back(std::move(pair));
                    }
                }
            }
        }

        // In Stall the pairs are neither polled nor read: their bytes wait in the system's
        // buffers, and only the clients with something waiting are counted.
        if (!moving) {
            int waiting = 0;
            for (const Pair& p : pairs_)
                waiting += readable(p.client) ? 1 : 0;
            stalled_ = waiting;
            continue;
        }
        stalled_ = 0;

        const qint64 now = clock.nsecsElapsed();
        // With a delay of 50 and now at 2000000 ns the bytes are due at 52000000; 0 stands for at
        // once.
        const qint64 due = delay > 0 ? now + delay * msNs : 0;
        qint64 held = 0;
        for (size_t i = 0; i < pairs_.size(); ++i) {
            Pair& p = pairs_[i];
            const size_t at = 2 + 2 * i;
            if (at + 1 >= fds.size())
                break; // taken after the poll: served next round
            // Replies held earlier go out before this round's new ones are read, which keeps their
            // order.
            if (mode == Mode::Forward && !p.toClient.empty() && p.client >= 0) {
                if (!pass(p, true, p.toClient.data(), p.toClient.size(), 0)) {
                    closePair(p);
                    continue;
                }
                p.toClient.clear();
            }
            if (fds[at].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
                if (n > 0) {
                    // The login is noticed at the client's first bytes after the epoch has moved
                    // past the pair's own. Its trips are added before the next count, so the trip
                    // counted for these bytes is not part of the login.
                    if (!p.loggedIn && loginEpoch_ > p.epoch) {
                        p.loggedIn = true;
                        loginTrips_ += p.trips;
                    }
                    // A trip counts when the client sends after an answer. A request that arrives
                    // in two pieces adds one, since the first piece clears the mark.
                    if (p.answered) {
                        ++p.trips;
                        ++trips_;
                        p.answered = false;
                    }
                }
                if (n <= 0 && p.holding) {
                    // The client gave up; what it sent may still reach the server.
                    ::close(p.client);
                    p.client = -1;
                } else if (n > 0 && p.holding) {
                    p.toServer.insert(p.toServer.end(), buffer, buffer + n);
                } else if (n <= 0 && !p.laterToServer.empty()) {
                    // The server gets the close after the bytes still on their way.
                    ::close(p.client);
                    p.client = -1;
                    p.laterToClient.clear();
                    p.laterToServer.push_back({p.laterToServer.back().due, {}});
                } else if (n <= 0 || !pass(p, false, buffer, size_t(n), due)) {
                    closePair(p);
                    continue;
                }
            }
            if (fds[at + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
                // Read and thrown away, so that the server is not blocked on a full buffer and its
                // own close is still noticed.
                if (n > 0 && p.client < 0)
                    continue; // a reply to a client that has gone
                if (n <= 0) {
                    // In HoldReplies the client keeps waiting, as behind a stalled network.
                    if (mode == Mode::HoldReplies) {
                        ::close(p.server);
                        p.server = -1; // poll passes over it
                    } else if (!p.laterToClient.empty()) {
                        // The client sees the close after the bytes still on their way.
                        ::close(p.server);
                        p.server = -1;
                        p.laterToServer.clear();
                        p.laterToClient.push_back({p.laterToClient.back().due, {}});
                    } else {
                        closePair(p);
                    }
                    continue;
                }
                if (mode == Mode::HoldReplies) {
                    p.toClient.insert(p.toClient.end(), buffer, buffer + n);
                } else if (mode == Mode::DropReplies) {
                    // The first lost reply sets the closing time, 200 ms ahead; further ones are
                    // dropped without moving it, and the pair is counted once.
                    if (p.closeAt == 0) {
                        p.closeAt = clock.nsecsElapsed() + 200 * msNs;
                        ++dropped_;
                    }
                } else if (!pass(p, true, buffer, size_t(n), due)) {
                    closePair(p);
                    continue;
                }
            }
            if (p.closeAt != 0 && clock.nsecsElapsed() >= p.closeAt) {
                closePair(p);
                // The mode changes only if it is still DropReplies, so one set in the meantime
                // stays.
                std::lock_guard lock(mutex_);
                if (mode_ == Mode::DropReplies)
                    mode_ = after_;
                continue;
            }
            held += qint64(p.toClient.size());
        }
        held_ = held;
    }
}
