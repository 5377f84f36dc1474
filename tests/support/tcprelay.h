#pragma once

#include <QtGlobal>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on a loopback address in front of the test server, for network faults: it forwards bytes
// as they come (TLS stays end to end), and on request stalls, holds or drops the server's
// replies, or refuses new connections. It runs on a thread of its own, so a test can change
// its mode while the program under test waits for a reply. It can also play a slow link (a
// delay each way) and counts the round trips its connections make.
class TcpRelay {
public:
    enum class Mode {
        Forward,
        Stall,       // nothing moves either way; new connections are taken and held
        HoldReplies, // requests go through, the server's replies are kept back
        DropReplies, // the next reply is swallowed, its connection closed both ways, then `after`
        Refuse,      // new connections are closed at once
    };

    explicit TcpRelay(quint16 targetPort, const char* listenAddress = "127.0.0.1");
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    quint16 port() const { return port_; }
    // Returns once the relay works in the new mode: bytes that arrive later are handled by it.
    void setMode(Mode mode, Mode after = Mode::Forward);
    Mode mode() const;
    // Closes every connection on both sides, dropping whatever is held; then the mode becomes
    // `then`, before any new connection is taken.
    void closeAll();
    void closeAll(Mode then);

    // The requests of the connections open now are kept back, whatever the mode, also after
    // their client has gone; connections taken later are not. releaseRequests sends them on;
    // the server's replies to a client that has gone are read and dropped. Both return once
    // done; heldServerPorts gives the relay's own ports towards the server of those connections
    // (the server's client_port), to watch them there.
    void holdRequests();
    void releaseRequests();
    std::vector<quint16> heldServerPorts() const;

    // A slow link: every byte is passed on oneWayMs after the relay got it, in either direction,
    // so a request and its reply take 2 × oneWayMs more. The modes act when the bytes arrive,
    // as at 0; what is on its way then still gets there, except in Stall, which moves nothing,
    // and closeAll, which drops it. A close follows the bytes sent before it. Returns once
    // bytes that arrive later are delayed so.
    void setDelay(int oneWayMs);
    int delay() const;

    // Round trips over all connections: one each time a client sends after the relay last passed
    // server bytes on to it (a connection's first client bytes count too), so a pipeline written
    // at once counts once, and so does a request split over several writes. The TCP handshake
    // carries no bytes and is not counted (nor delayed: the relay takes the connection at once).
    int roundTrips() const { return trips_; }
    void resetRoundTrips();
    // The login's share: endLogins() says that every connection open now has logged in (call it
    // before the client sends its first statement, as from the session's statement observer);
    // the round trips each counted before then are its login's. A connection's share is added
    // when it next sends, so read loginRoundTrips() after its first statement.
    void endLogins() { ++loginEpoch_; }
    int loginRoundTrips() const { return loginTrips_; }

    int connectionsAccepted() const { return accepted_; }
    int connectionsOpen() const { return open_; } // as of the relay's last round
    int repliesDropped() const { return dropped_; }
    qint64 bytesHeld() const { return held_; }        // server bytes kept back in HoldReplies
    int requestsStalled() const { return stalled_; }  // connections with client bytes waiting in Stall

private:
    // Bytes on their way through the slow link; an empty chunk stands for the sender's close.
    struct Chunk {
        qint64 due = 0; // ns on the relay's clock
        std::vector<char> bytes;
    };
    struct Pair {
        int client = -1;
        int server = -1;
        std::vector<char> toClient; // held replies
        qint64 closeAt = 0;         // ns on the relay's clock; 0 = not closing
        bool holding = false;       // client bytes go to toServer until released
        std::vector<char> toServer;
        quint16 serverPort = 0;     // the relay's end towards the server
        std::deque<Chunk> laterToServer, laterToClient;
        bool answered = true;       // server bytes passed on since the client last sent
        int trips = 0;
        int epoch = 0;              // loginEpoch_ when the connection was taken
        bool loggedIn = false;
    };
    void run();
    void closePair(Pair& p);
    // Passes bytes towards one side now (delay 0, nothing queued) or later; false when the
    // connection broke.
    bool pass(Pair& p, bool toClient, const char* data, size_t size, qint64 due);
    // Sends what is due; false when the connection is gone.
    bool flushDue(Pair& p, qint64 now);
    static qint64 nextDue(const Pair& p);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    quint16 target_;
    std::atomic<bool> stop_{false};
    std::atomic<int> generation_{0}; // of the mode, counted by setMode
    std::atomic<int> seen_{0};       // the generation the relay thread works with
    std::atomic<bool> closeAll_{false};
    std::atomic<bool> holdAll_{false};
    std::atomic<bool> releaseAll_{false};
    std::vector<quint16> heldPorts_; // under mutex_
    bool modeAfterClose_ = false; // under mutex_
    Mode then_ = Mode::Forward;
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Forward;
    Mode after_ = Mode::Forward;
    int delay_ = 0; // under mutex_
    std::atomic<int> trips_{0};
    std::atomic<int> loginTrips_{0};
    std::atomic<int> loginEpoch_{0};
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<int> dropped_{0};
    std::atomic<qint64> held_{0};
    std::atomic<int> stalled_{0};
    std::vector<Pair> pairs_; // the relay thread's own
    std::thread thread_;
};
