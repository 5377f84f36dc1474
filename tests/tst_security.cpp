// Attacks and bad input: TLS that must not be accepted, passwords that must not show, register
// and user text that must reach the server only as parameter values, and a card box that lets
// nothing else through. Some tests stop the server or add register rows of their own.
#include "tests/support/samplereport.h"
#include "tests/support/servercommand.h"
#include "tests/support/tcprelay.h"
#include "tests/support/windowrun.h"

#include "data/dtmVnos.h"
#include "platform/db/error.h"
#include "shell/startup.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A listening socket on a loopback address whose connections a thread of its own serves, one
// after the other.
class LoopbackServer {
public:
    using Serve = std::function<void(int client, const std::atomic<bool>& stop)>;

    // The port is left zero, so the kernel picks a free one and getsockname reads it back for
    // port(). The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns. A failure ends the test program.
    LoopbackServer(const char* address, Serve serve)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        socklen_t length = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            qFatal("cannot listen on %s", address);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serve = std::move(serve)] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The wait is cut into 50 ms steps so that stop_ is noticed soon after it is set.
                // A plain blocking accept would leave the destructor waiting in join().
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                // The handler runs on this thread, so a second client waits in the listen queue
                // until the first is done. It gets stop_ to give up early, and must not close the
                // socket, which happens here.
                serve(client, stop_);
                ::close(client);
            }
        });
    }
    // The order matters: the flag ends the loop, join waits for the handler, and the descriptor is
    // closed last. Closed earlier, its number could be given to another file while the thread
    // still polls it.
    ~LoopbackServer()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads n bytes unless the peer closes, ten seconds pass or the server stops; what came is kept.
bool readBytes(int fd, qsizetype n, QByteArray& into, const std::atomic<bool>& stop)
{
    // Silent polls alone are counted: 200 of 50 ms make the ten seconds. The count does not start
    // again when data comes, so a peer that sends in drips cannot stretch the silence beyond that.
    for (int waits = 0; n > 0 && waits < 200 && !stop;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            ++waits;
            continue;
        }
        char buffer[4096];
        // Reading no more than n leaves the bytes of the next packet in the socket for the next
        // call.
        const ssize_t got = ::read(fd, buffer, size_t(qMin<qsizetype>(n, sizeof buffer)));
        // Zero is the peer's close and a negative count an error. Both end the read, with the
        // bytes that came before already in the caller's array.
        if (got <= 0)
            return false;
        into.append(buffer, got);
        n -= got;
    }
    return n == 0;
}

void writeBytes(int fd, const QByteArray& bytes)
{
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        qWarning("the fake server could not answer");
}

// Both requests come as a packet of eight bytes, big-endian: the length 8, then one of these codes
// in the place where a startup packet has its protocol version.
constexpr quint32 SslRequest = 80877103;
constexpr quint32 GssEncRequest = 80877104;

// Plays a server that has no TLS: it answers the client's request for TLS as told and keeps
// every byte each connection sent.
class PlaintextServer {
public:
    // No is the protocol's one-byte refusal, Error a full error message, and Close ends the
    // connection without a word.
    enum Answer { No, Error, Close };

    // The thread starts while server_ is being built. Since that is the last member, the mutex and
    // the list it writes to exist by then.
    explicit PlaintextServer(Answer answer)
        : server_("127.0.0.1", [this, answer](int c, const std::atomic<bool>& stop) { serve(c, stop, answer); })
    {
    }
    int port() const { return server_.port(); }
    // Returns a copy made under the lock, since the serving thread may add to the list while the
    // test looks at it.
    QList<QByteArray> connections() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve(int c, const std::atomic<bool>& stop, Answer answer)
    {
        {
            // The entry is made before anything is read, so a connection that sends nothing still
            // shows up, as an empty array.
            std::lock_guard lock(mutex_);
            received_.append(QByteArray());
        }
        // A packet is a four-byte length that counts itself, then the rest: a length of 8 means 4
        // more bytes. The bounds keep a length below 4 from going negative and a huge one from
        // asking for more than 65536 bytes. If the length does not arrive whole, it is not
        // evaluated.
        for (;;) {
            QByteArray packet;
            const bool whole = readBytes(c, 4, packet, stop) &&
                               readBytes(c, qBound(qsizetype(0), qsizetype(qFromBigEndian<quint32>(packet.constData())) - 4, qsizetype(65536)),
                                         packet, stop);
            {
                // Stored before the packet is judged, so a cut-off or unexpected packet is kept
                // for the test as well.
                std::lock_guard lock(mutex_);
                received_.last() += packet;
            }
            // The two requests are eight bytes long. Anything else, such as a startup packet with
            // a user name, is recorded and ends the connection.
            if (!whole || packet.size() != 8)
                return;
            const quint32 code = qFromBigEndian<quint32>(packet.constData() + 4);
            // Refused in the same way whatever the chosen answer is, so that the client can go on
            // to ask for TLS, which is the request under test.
            if (code == GssEncRequest) {
                writeBytes(c, "N");
            } else if (code != SslRequest || answer == Close) {
                return;
            } else if (answer == No) {
                writeBytes(c, "N");
            } else {
                // The size is given because the text holds zero bytes, which end its fields.
                // Without it QByteArray would stop at the first one.
                const QByteArray fields("SFATAL\0C08P01\0Mno TLS here\0\0", 29);
                QByteArray e("E");
                e += QByteArray(4, '\0');
                // The length counts itself and the fields but not the leading type letter, so it
                // is 4 + 29 = 33 and is written at offset 1.
                qToBigEndian<quint32>(quint32(4 + fields.size()), e.data() + 1);
                writeBytes(c, e + fields);
            }
        }
    }

    // Guards received_, which the serving thread writes and the test's thread reads.
    mutable std::mutex mutex_;
    QList<QByteArray> received_;
    LoopbackServer server_; // last: its thread stops before what it writes to goes
};

// Every qDebug/qWarning/... of the code under test, kept while it is installed.
class CapturedMessages {
public:
    // The handler is a static function, as Qt takes a plain function pointer, and it finds its
    // object through current. That is a single pointer, so one capture can be in place at a time.
    CapturedMessages()
    {
        current = this;
        previous_ = qInstallMessageHandler(&CapturedMessages::handle);
    }
    ~CapturedMessages()
    {
        // The earlier handler goes back first, so that new messages no longer come here when
        // current is cleared.
        qInstallMessageHandler(previous_);
        current = nullptr;
    }
    QStringList messages;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (current) {
            current->messages << text;
            // Passed on as well, so the messages still appear in the test's own output.
            current->previous_(type, context, text);
        }
    }
    static inline CapturedMessages* current = nullptr;
    QtMessageHandler previous_ = nullptr;
};

// The server's log from here on.
class ServerLog {
public:
    // Notes the log's size at construction, and text() reads from there on. Create it before the
    // action whose entries matter; what the server wrote earlier is left out.
    ServerLog() : start_(QFileInfo(path()).size()) {}
    static QString path() { return testserver::serverDir() + QStringLiteral("/data/server.log"); }
    QString text() const
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly) || !f.seek(start_))
            qFatal("cannot read the server's log");
        return QString::fromUtf8(f.readAll());
    }
    // The log's entries, each with its continuation lines.
    QStringList entries() const
    {
        // Splits at a line break that a date follows. The look-ahead leaves the date in its entry,
        // and a line without one stays with the entry before it.
        static const QRegularExpression head(QStringLiteral("\n(?=\\d{4}-\\d\\d-\\d\\d )"));
        return text().split(head, Qt::SkipEmptyParts);
    }

private:
    qint64 start_;
};

// The tests compare it with the start of a message, since the details follow it.
QString cannotConnect(const QString& host)
{
    return "A connection to the database server at '" + host + "' cannot be established";
}

// Opens a session through the program's own class and gives the text of its error. A connection
// that succeeds gives a text that matches none of the expected messages, so the test fails.
QString sessionError(const QString& ini)
{
    db::Session session;
    session.setSettingsFile(ini);
    try {
        session.open();
    } catch (const db::Error& e) {
        return e.message();
    }
    return QStringLiteral("<connected>");
}

// libpq's own account of why the connection failed.
QString libpqReason(const QString& ini)
{
    // Goes round db::Session to get libpq's wording, which tells the kinds of refusal apart. The
    // text is copied into a QString before the handle closes the connection that owns it.
    const auto conn = db::connectTo(db::ConnectionSettings::load(ini));
    if (PQstatus(conn.get()) == CONNECTION_OK)
        return QStringLiteral("<connected>");
    return QString::fromUtf8(PQerrorMessage(conn.get())).trimmed();
}

// A card of this test's own: a club with no row in the sample register and one member.
const QString club = QStringLiteral("097");
const QString member = QStringLiteral("00042");
// Gives "09700042", the eight digits that the card box takes. It must stay below club and member,
// which are initialised in the order they are written.
const QString card = club + member;
const QString year = QStringLiteral("2099");

// The register's texts that reach a report.
struct RegisterTexts {
    // The sex code does double duty: it is stored with the member and is also the first half of
    // the category's key, so a special character in it reaches both.
    QString sex, surname, firstName, clubName, category, place, competition;
};

// The rows hang together: the member belongs to the club, the category has the member's sex with
// 'Q', and the competition lies in the test's own year. The texts go as parameters, so quotes and
// backslashes arrive unchanged.
void arrangeRegister(const RegisterTexts& t)
{
    testserver::adminValue("INSERT INTO lz03klu VALUES ('SVN', $1, $2)", {club, t.clubName});
    testserver::adminValue("INSERT INTO lz04cla VALUES ('SVN', $1, $2, $3, $4, $5)",
                           {club, member, t.surname, t.firstName, t.sex});
    testserver::adminValue("INSERT INTO la03kat VALUES ($1, 'Q', $2)", {t.sex, t.category});
    testserver::adminValue("INSERT INTO lb01kolSel VALUES ($1, 'T', '001', '2099-05-01', '2099-05-02', 'OT', $2, $3)",
                           {year, t.place, t.competition});
}

void clearRegister()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = $1", {club});
    testserver::adminValue("DELETE FROM lz03klu WHERE KluSif = $1", {club});
    testserver::adminValue("DELETE FROM lz04cla WHERE ClaKlu = $1", {club});
    // Found by 'Q' alone, because the sex half of the key differs from one test row to the next.
    testserver::adminValue("DELETE FROM la03kat WHERE KatSif = 'Q'");
    testserver::adminValue("DELETE FROM lb01kolSel WHERE KolLet = $1", {year});
    // Undoes the logging that registerTextStoredExactly turns on for the client's role, even if
    // that test stopped halfway.
    testserver::adminValue("ALTER ROLE tarmelo RESET log_statement");
}

// The first twenty columns of the test card's reports, one list per row.
QList<QStringList> storedReports()
{
    auto admin = testserver::connectAdmin();
    // Read over an administrator's connection, so the result is what the table holds and not what
    // the program believes it stored.
    const auto res = testserver::exec(admin.get(), "SELECT * FROM WebResults WHERE CLAKLU = $1 ORDER BY WEBID", {club});
    QList<QStringList> rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        QStringList cells;
        // A null is written out as a word, so it cannot pass for an empty text in the comparison.
        for (int c = 0; c < 20; ++c)
            cells << (PQgetisnull(res.get(), r, c) ? "<null>" : QString::fromUtf8(PQgetvalue(res.get(), r, c)));
        rows << cells;
    }
    return rows;
}

// Sends real key events, so the box's own input checks take part, which setText would pass by. The
// selection and Backspace first remove what was there.
void typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

// A text as the window shows it: a label that takes markup would show other text.
QString shownText(const QLabel* label)
{
    // An AutoText label draws text that looks like markup as markup: "<b>Ana</b>" would appear as
    // a bold Ana. Such a text gets a prefix here, so the comparison with the register's text
    // fails.
    if (label->textFormat() == Qt::PlainText || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    return "<as markup> " + label->text();
}

// A member's second login, of the test's own (add-login), as someone with psql would use it;
// removed again however the test ends.
class OwnLogin {
public:
    // A constructor cannot use QVERIFY to fail a test, so the outcome is kept in made_ and each
    // test must ask made() before it connects.
    explicit OwnLogin(QString name) : name_(std::move(name))
    {
        drop(); // what a run that crashed may have left
        made_ = servercommand::archeryServer({"add-login", testserver::serverDir(), name_}).exitCode == 0;
    }
    ~OwnLogin() { drop(); }
    bool made() const { return made_; }
    db::ConnectionHandle connect() const
    {
        return db::connectTo(db::ConnectionSettings::load(folder() + "/connection.ini"));
    }

private:
    QString folder() const { return testserver::serverDir() + "/logins/" + name_; }
    void drop() const
    {
        // The result is ignored because the constructor also calls this when there is usually no
        // such login. The folder is removed separately, in case the command left it.
        servercommand::archeryServer({"remove-login", testserver::serverDir(), name_});
        QDir(folder()).removeRecursively();
    }
    QString name_;
    bool made_ = false;
};

// Whether the test server takes connections, asked in-process: an archery-server start after
// every test, to bring back a server one of them stopped, costs a second each.
bool serverUp()
{
    // The byte arrays have names so that they outlive the ping: the parameter list holds bare
    // pointers into them. Both lists run in parallel and end with a null pointer.
    const QByteArray socket = QFile::encodeName(testserver::serverDir() + "/socket");
    const QByteArray port = QByteArray::number(testserver::settings().port);
    const char* keys[] = {"host", "port", "dbname", "connect_timeout", nullptr};
    const char* values[] = {socket.constData(), port.constData(), "Archery", "10", nullptr};
    // The ping reports whether the server accepts connections and needs no valid login for that.
    return PQpingParams(keys, values, 0) == PQPING_OK;
}

void dropSampleReports()
{
    testserver::adminValue("DELETE FROM WebResults WHERE CLAKLU = '040' AND CLASIF = '00015'");
}

} // namespace

// Lets the struct travel through addColumn and QFETCH as a table column. The macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(RegisterTexts)

class TestSecurity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void certificateRefused_data();
    void certificateRefused();
    void noUnencryptedFallback_data();
    void noUnencryptedFallback();

    void noPasswordShown_data();
    void noPasswordShown();

    void registerTextStoredExactly_data();
    void registerTextStoredExactly();
    void cardBoxRefusesOtherCharacters_data();
    void cardBoxRefusesOtherCharacters();

    void memberCannotLockOthersOut_data();
    void memberCannotLockOthersOut();
    void memberLocksBlockNoOne();
    void memberTransactionEndedByServer();
    void memberMakesNoLargeObject_data();
    void memberMakesNoLargeObject();

    void cleanupTestCase();

private:
    // The member's second login for the tests that change nothing of its own, made at the first
    // that needs it: making and dropping one takes seconds, for every row of a table.
    const OwnLogin& sharedLogin()
    {
        // Made once and kept until cleanupTestCase. If making it failed, later calls return the
        // same object and do not try again, so the callers check made().
        if (!psqlMember)
            psqlMember.emplace("psql_member");
        return *psqlMember;
    }

    // Holds the settings files, certificates and other files that the tests write.
    QTemporaryDir dir;
    std::optional<OwnLogin> psqlMember;
};

void TestSecurity::initTestCase()
{
    // Fixes the default locale, so that the results do not depend on the settings of the machine.
    QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    QVERIFY(dir.isValid());
}

void TestSecurity::init()
{
    clearRegister(); // also what a run that crashed may have left
    // Preferences left by an earlier test, such as the remembered sex code, would change what the
    // next window shows at its start.
    QDir(QFileInfo(prefsPath()).absolutePath()).removeRecursively();
}

void TestSecurity::cleanup()
{
    // This must come before clearRegister, whose statements need a running server.
    if (!serverUp())
        testserver::startServer(); // whatever a test did, the next one finds the server up
    clearRegister();
}

void TestSecurity::cleanupTestCase()
{
    // Drops the shared login at a set point instead of leaving it to the end of the test object.
    // If no test asked for it, nothing happens.
    psqlMember.reset();
}

void TestSecurity::certificateRefused_data()
{
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("reason"); // in libpq's message

    // The other CA is made with the subject /CN=Archery CA, so the name gives nothing away and the
    // signature has to decide.
    QTest::newRow("another CA of the same name") << "other CA" << "certificate verify failed";
    QTest::newRow("right CA, address not in the certificate") << "other address" << "does not match host name";
    QTest::newRow("CA file missing") << "no CA file" << "root certificate file";
    QTest::newRow("CA file not a certificate") << "garbage CA file" << "could not read root certificate file";
}

void TestSecurity::certificateRefused()
{
    QFETCH(QString, attack);
    QFETCH(QString, reason);
    const auto base = testserver::settings();
    QString host = base.host;
    QList<std::pair<QString, QString>> keys;
    // Declared out here so that the relay lives through both connection attempts below.
    std::optional<TcpRelay> relay;
    if (attack == "other CA") {
        // No private key is kept: the other CA only has to exist.
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-days", "2", "-subj", "/CN=Archery CA", "-keyout",
                                  dir.filePath("other.key"), "-out", dir.filePath("other.crt")});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile::remove(dir.filePath("other.key"));
        // The server keeps its certificate and the client's trusted CA is swapped, which gives the
        // same mismatch without touching the server.
        keys = {{"CACertificate", dir.filePath("other.crt")}};
    } else if (attack == "other address") {
        // The certificate names localhost and 127.0.0.1; Linux routes all of 127/8 to loopback.
        relay.emplace(quint16(base.port), "127.0.0.2");
        // The connection goes through the relay, with the CA setting left as it is. What does not
        // fit is the host name, so the row fails if the client checks the signature and not the
        // name.
        host = "127.0.0.2";
        keys = {{"Host", host}, {"Port", QString::number(relay->port())}};
    } else if (attack == "no CA file") {
        keys = {{"CACertificate", dir.filePath("none.crt")}};
    } else {
        QFile garbage(dir.filePath("garbage.crt"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // The file exists and has the frame of a PEM certificate, so it is the reading of its
        // content that has to fail.
        garbage.write("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
        garbage.close();
        keys = {{"CACertificate", garbage.fileName()}};
    }
    const QString ini = testserver::writeSettings(dir.path(), keys);

    // Two attempts with the same settings: libpq's text proves that the connection failed for the
    // expected reason, and the session's text proves that the program names the host and the
    // certificate.
    const QString why = libpqReason(ini);
    QVERIFY2(why.contains(reason), qPrintable(why));
    const QString message = sessionError(ini);
    QVERIFY2(message.startsWith(cannotConnect(host)), qPrintable(message));
    QVERIFY2(message.contains("certificate"), qPrintable(message));
}

void TestSecurity::noUnencryptedFallback_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("server says it has no TLS") << int(PlaintextServer::No);
    QTest::newRow("server answers with an error") << int(PlaintextServer::Error);
    QTest::newRow("server hangs up") << int(PlaintextServer::Close);
}

void TestSecurity::noUnencryptedFallback()
{
    QFETCH(int, answer);
    PlaintextServer fake{PlaintextServer::Answer(answer)};
    const QString ini = testserver::writeSettings(dir.path(), {{"Host", "127.0.0.1"}, {"Port", QString::number(fake.port())}});
    const QString message = sessionError(ini);
    QVERIFY2(message.startsWith(cannotConnect("127.0.0.1")), qPrintable(message));

    // The client asked for TLS and, refused, sent nothing else: no startup packet with the
    // user and database, no password.
    const QList<QByteArray> connections = fake.connections();
    // Without this an empty list would skip the loop below and the test would pass with nothing
    // checked.
    QVERIFY(!connections.isEmpty());
    for (const QByteArray& bytes : connections) {
        // The bytes must be whole requests of eight. A connection that asked for GSS encryption
        // and then for TLS gives 16 bytes; a startup packet would break the size, the length or
        // the code check.
        QVERIFY2(bytes.size() % 8 == 0 && !bytes.isEmpty(), bytes.toHex().constData());
        for (qsizetype at = 0; at < bytes.size(); at += 8) {
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + at), 8u);
            const quint32 code = qFromBigEndian<quint32>(bytes.constData() + at + 4);
            QVERIFY2(code == SslRequest || code == GssEncRequest, bytes.toHex().constData());
        }
        // The user name would travel in the startup packet, so its absence confirms that none was
        // sent.
        QVERIFY(!bytes.contains("tarmelo"));
    }
    // In the other two cases the client meets an error or a closed connection and not a plain
    // refusal of TLS, so its message need not speak of encryption.
    if (answer == PlaintextServer::No) {
        QVERIFY2(message.contains("encrypt"), qPrintable(message));
    }
}

void TestSecurity::noPasswordShown_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("says"); // the start of the first message shown

    QTest::newRow("typed password refused") << "typed wrong" << cannotConnect("localhost") + ", the login";
    // An empty text means that no message may appear at all: cancelling the login is the user's
    // choice and not an error to report.
    QTest::newRow("stored password refused, login cancelled") << "cancel" << "";
    QTest::newRow("server unreachable") << "unreachable" << cannotConnect("localhost");
    QTest::newRow("server stopped mid-session") << "stopped" << cannotConnect("localhost");
}

void TestSecurity::noPasswordShown()
{
    QFETCH(QString, failure);
    QFETCH(QString, says);
    // Passwords nobody would write in a message by chance; no ':' or '\', which the password
    // file's form escapes.
    const QString stored = QString::fromUtf8("St0red'pw;--/*Ž*/");
    const QString typed = QString::fromUtf8("Typ3d\"pw'; --Łq");
    const QString real = testserver::clientPassword();
    // Where the server is to be the cause, the settings hold the right password, so that the login
    // cannot fail first. The other rows store a wrong one to bring up the prompt.
    const bool storedRight = failure == "unreachable" || failure == "stopped";
    const QString ini = testserver::writeSettings(dir.path(), {}, storedRight ? real : stored);

    const ServerLog log;
    RecordingReporter box;
    int prompts = 0;
    {
        CapturedMessages captured;
        if (failure == "unreachable")
            testserver::stopServer();
        // The callback stands in for the login dialog: it returns false to cancel, or fills in the
        // credentials and returns true. The prompts are counted to show whether it was asked.
        Tarmelo app({ini, &box, [&](db::LoginCredentials& c) {
                         ++prompts;
                         if (failure == "cancel")
                             return false;
                         c.user = "tarmelo";
                         c.password = typed;
                         return true;
                     }});
        app.start();
        QVERIFY(app.fmVnos()->isVisible());
        if (failure == "stopped") {
            // No message so far shows that the start went well, so the one checked later comes
            // from the stopped server.
            QCOMPARE(box.shown, QStringList{});
            testserver::stopServer();
            auto* year = app.fmVnos()->findChild<widgets::YearSpinBox*>("seLeto");
            // Stepping the year makes the program turn to the server again, which by now is gone.
            year->setFocus();
            QTest::keyClick(year, Qt::Key_Up);
        }
        app.shutdown();
        testserver::startServer();

        // The prompt must appear exactly in the two rows with a wrong stored password. With the
        // right one, a missing server must not lead to a question about the login.
        QCOMPARE(prompts > 0, failure == "typed wrong" || failure == "cancel");
        if (says.isEmpty())
            QCOMPARE(box.shown, QStringList{});
        else
            QVERIFY2(!box.shown.isEmpty() && box.shown[0].startsWith(says), qPrintable(box.shown.join('\n')));
        // Gathers the places where a password could turn up: the message boxes, Qt's debug output
        // and the server's log since the test began.
        const QStringList everything = box.shown + captured.messages + QStringList{log.text()};
        for (const QString& secret : {stored, typed, real})
            for (const QString& text : everything)
                QVERIFY2(!text.contains(secret), qPrintable(text));
    }
    // Nor is the typed one kept in any file of the user's.
    for (QDirIterator it(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        // A file that cannot be opened fails the test, because its content would go unchecked.
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(!f.readAll().contains(typed.toUtf8()), qPrintable(f.fileName()));
    }
}

void TestSecurity::registerTextStoredExactly_data()
{
    QTest::addColumn<RegisterTexts>("t");

    // The lengths fit the register's columns.
    QTest::newRow("quotes, semicolons, comment markers")
        << RegisterTexts{"'", "O'Brien'; DROP TABLE lz04cla--", "/* Ž */ Ana''", "LK \"Strela\" d'o.o.; DELETE FROM WebResults; --",
                         "Člani ''kat'' /*", "Kraj'); --", "Tekma */ ; UPDATE WebResults SET --"};
    QTest::newRow("backslashes, dollars, parameter markers")
        << RegisterTexts{"\\", "Back\\slash \\' \\\\", "E'\\x41' $1", "LK \\ 'x' $1 $$ :KLUB ?",
                         "Kat \\n :KAT $$", ":TEKKRA $2 \\", "E'\\'' || chr(39) || ':CLAIME"};
    QTest::newRow("double quote, Unicode beyond Latin")
        << RegisterTexts{"\"", QString::fromUtf8("Güneş \"Ž\" 𝔄𝔫𝔞"), QString::fromUtf8("اسم עברית 名前"),
                         QString::fromUtf8("Klub 🏹 «Lok» — ‘x’ \u00a0ß"), QString::fromUtf8("Kadeti ⟨\"⟩ ǅ"),
                         QString::fromUtf8("Škofja Loka ✓"), QString::fromUtf8("Pokal \u200b👩‍👩‍👧 ẞ")};
    QTest::newRow("markup-like text") << RegisterTexts{"<", "Kos <Jr>", "<b>Ana</b>", "LK <i>Lok</i> &amp;", "<Kat>",
                                                       "Kraj <br>", "Tekma <img src=x>"};
}

void TestSecurity::registerTextStoredExactly()
{
    QFETCH(RegisterTexts, t);
    arrangeRegister(t);
    // Every statement the client role sends from now on goes into the server's log.
    testserver::adminValue("ALTER ROLE tarmelo SET log_statement = 'all'");
    // Written before the window opens, so that it starts on the test's year and discipline, where
    // the arranged competition is the one row expected.
    writePrefs({{"Leto", year}, {"Panoga", "T"}});
    const QString name = t.surname + ' ' + t.firstName;
    const ServerLog log;
    {
        Run run;
        QCOMPARE(run.dm->qryKoledar.recordCount(), 1);
        run.enterCard(card);
        auto* category = run.find<widgets::LookupComboBox>("lcbKategorija");
        // The card look-up ends by moving the focus to the category, so this waits for it before
        // the labels are read.
        QTRY_VERIFY(category->hasFocus());
        QCOMPARE(run.label("lblDBPriimekIme"), name);
        QCOMPARE(run.label("lblDBKlub"), t.clubName);
        QCOMPARE(run.dm->tblKat.recordCount(), 1); // the categories of the archer's sex
        QCOMPARE(run.dm->tblKat.fieldText("KatNaz"), t.category); // what the save stores
        typeInto(run.find<QLineEdit>("meRezultat"), "1234");
        typeInto(run.find<QLineEdit>("meUvrstitev"), "7");
        QTest::mouseClick(run.find<QPushButton>("btnZapisi"), Qt::LeftButton);
        QCOMPARE(run.box.shown, QStringList{});
        // The values in column order. The category key is the sex code with Q behind it, so a sex
        // of ' gives 'Q. The last two are PostgreSQL's text form of false.
        const QStringList expected = {year, "T", "999", "999", club, member, "OT", t.sex + "Q", "A", "2099-05-01",
                                      t.place, t.competition, t.clubName, name, t.category, "Ukrivljeni lok",
                                      "1234", "7", "f", "f"};
        QCOMPARE(storedReports(), QList<QStringList>{expected});
        QCOMPARE(run.dm->qrySelWebData.recordCount(), 1);
        QCOMPARE(run.dm->qrySelWebData.fieldText("RTENAZ"), t.competition);
        QCOMPARE(run.dm->qrySelWebData.fieldText("KATNAZ"), t.category);
        QCOMPARE(pref("Spol"), t.sex);

        // The window shows the register's text as it is.
        QCOMPARE(shownText(run.find<QLabel>("lblDBPriimekIme")) + '|' + shownText(run.find<QLabel>("lblDBKlub")),
                 name + '|' + t.clubName);
        QCOMPARE(shownText(run.find<QLabel>("lblDBTekmovanje")) + '|' + shownText(run.find<QLabel>("lblDBKraj")),
                 t.competition + '|' + t.place);
    }
    // The next start finds the category again under the remembered sex code.
    {
        // The first window was closed at the end of its block, so this one starts from the saved
        // preferences. No card is entered here: the name, category and report list must come back
        // by themselves.
        Run again;
        QCOMPARE(again.box.shown, QStringList{});
        QCOMPARE(again.label("lblDBPriimekIme"), name);
        QCOMPARE(again.find<widgets::LookupComboBox>("lcbKategorija")->shownText(), t.category);
        QCOMPARE(again.dm->qrySelWebData.recordCount(), 1);
    }

    // No register text was ever part of a statement's text; it went as parameter values.
    int statements = 0, withTexts = 0;
    for (const QString& entry : log.entries()) {
        // The server logs a statement with parameters as "execute" and a plain one as
        // "statement:". The parameter values follow in a DETAIL entry, where the register's texts
        // are allowed.
        if (entry.contains("LOG:  execute") || entry.contains("LOG:  statement:")) {
            ++statements;
            // The sex code is left out, since a single character such as a quote also occurs in
            // ordinary SQL.
            for (const QString& text : {t.surname, t.firstName, t.clubName, t.category, t.place, t.competition})
                QVERIFY2(!entry.contains(text), qPrintable(entry));
        } else if (entry.contains("DETAIL:  parameters:", Qt::CaseInsensitive) && entry.contains(QString(name).replace("'", "''"))) {
            // The log writes a quote inside a value twice, so the name is searched for in that
            // form: O'Brien appears as O''Brien.
            ++withTexts;
        }
    }
    // Guards against an empty log, in which no text would be found either.
    QVERIFY(statements > 0);
    QVERIFY(withTexts > 0); // the insert
}

void TestSecurity::cardBoxRefusesOtherCharacters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("paste"); // else typed key by key
    QTest::addColumn<QString>("kept");

    // A paste goes in as typed: only the characters that can continue a code stay.
    QTest::newRow("letter at the end") << "09700042x" << true << card;
    // Without the letter seven digits remain, one short of a card, so the test expects no name for
    // it.
    QTest::newRow("letter inside") << "0970o042" << true << "0970042";
    QTest::newRow("SQL after the code") << "09700042'; DELETE FROM WebResults; --" << true << card;
    // The digits left are 097, 0 and 00042, nine in all. The box holds eight, so the last is cut
    // off and 09700004 remains, a card that is not in the register.
    QTest::newRow("comment marker") << "097/*0*/00042" << true << "09700004";
    QTest::newRow("blank inside") << "0970 0042" << true << card;
    QTest::newRow("sign") << "-0970004" << true << "0970004";
    // Unicode counts these as digits too, yet the card code takes 0 to 9 alone, so nothing stays.
    QTest::newRow("full-width digits") << QString::fromUtf8("０９７０００４２") << true << "";
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("٠٩٧٠٠٠٤٢") << true << "";
    QTest::newRow("letters typed between digits") << "0a9'7;0-0*0/4z2" << false << card;
}

void TestSecurity::cardBoxRefusesOtherCharacters()
{
    QFETCH(QString, input);
    QFETCH(bool, paste);
    QFETCH(QString, kept);
    arrangeRegister({"M", "Kos", "Jure", "LK Test", "Testni", "Kraj", "Tekma"});
    Run run;
    auto* box = run.card();
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    // Taken before the input, so that the comparison below can show whether it caused any traffic
    // to the server.
    const quint64 before = run.dm->DBISAMSession.roundTrips();
    if (paste) {
        QApplication::clipboard()->setText(input);
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(box, input);
    }
    QCOMPARE(box->text(), kept);
    // Leaving the box is what sets off the look-up of the code in it.
    QTest::keyClick(box, Qt::Key_Tab);
    QCOMPARE(run.box.shown, QStringList{});
    if (kept.isEmpty()) {
        QCOMPARE(run.dm->DBISAMSession.roundTrips(), before); // nothing was looked up
        QCOMPARE(run.label("lblDBPriimekIme"), QString());
    } else {
        // Only the complete code of the arranged member brings up a name. An incomplete or unknown
        // one leaves the label empty and, as checked above, shows no message.
        QCOMPARE(run.label("lblDBPriimekIme"), kept == card ? "Kos Jure" : "");
    }
}

void TestSecurity::memberCannotLockOthersOut_data()
{
    QTest::addColumn<QString>("sql");
    // ACCESS SHARE is not in the list: a plain SELECT takes it, so a member who may read can have
    // it. memberLocksBlockNoOne tests what holding it does.
    for (const char* mode : {"ACCESS EXCLUSIVE", "EXCLUSIVE", "SHARE ROW EXCLUSIVE", "SHARE", "SHARE UPDATE EXCLUSIVE",
                             "ROW SHARE"})
        QTest::addRow("reports, %s", mode) << QStringLiteral("LOCK TABLE WebResults IN %1 MODE").arg(mode);
    QTest::newRow("members") << "LOCK TABLE lz04cla IN ACCESS EXCLUSIVE MODE";
    QTest::newRow("calendar") << "LOCK TABLE lb01kolSel IN SHARE MODE";
    QTest::newRow("request ledger") << "LOCK TABLE WebRequests IN ACCESS EXCLUSIVE MODE";
    // Row locks taken by a SELECT need more than the right to read, so the server has to refuse
    // them to a member who may not update the table.
    QTest::newRow("reports' rows for update") << "SELECT WEBID FROM WebResults FOR UPDATE";
    QTest::newRow("reports' rows for share") << "SELECT WEBID FROM WebResults FOR SHARE";
    QTest::newRow("reports' rows for key share") << "SELECT WEBID FROM WebResults FOR KEY SHARE";
    QTest::newRow("members' rows for share") << "SELECT ClaSif FROM lz04cla FOR SHARE";
    // The condition matches no row, so nothing would change even if the server let it through. The
    // right to update is checked all the same.
    QTest::newRow("a report changed directly") << "UPDATE WebResults SET SKUZAD = SKUZAD WHERE false";
    QTest::newRow("a report deleted directly") << "DELETE FROM WebResults WHERE false";
}

void TestSecurity::memberCannotLockOthersOut()
{
    QFETCH(QString, sql);
    const OwnLogin& login = sharedLogin();
    QVERIFY(login.made());
    const auto conn = login.connect();
    QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
    // LOCK TABLE works only inside a transaction block.
    QVERIFY_SQL(testserver::exec(conn.get(), "BEGIN").get());
    const auto res = testserver::exec(conn.get(), sql);
    QVERIFY2(!testserver::succeeded(res.get()), "the server let the member do it");
    // This is the SQLSTATE for insufficient privilege. It keeps a misspelt table or a syntax error
    // from passing as a refusal.
    QCOMPARE(testserver::sqlState(res.get()), "42501");
}

// What a member may still take, held in an open transaction, stops none of the program's work.
void TestSecurity::memberLocksBlockNoOne()
{
    // Cleared before and after: a report left from an earlier run would spoil the count of one
    // below, and this one must not disturb later tests.
    dropSampleReports();
    const auto tidy = qScopeGuard([] { dropSampleReports(); });
    const OwnLogin& login = sharedLogin();
    QVERIFY(login.made());
    const auto conn = login.connect();
    QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
    // The time limits are switched off so that the member's session keeps its transaction, and
    // with it the locks, during the program's work below.
    for (const char* sql : {"SET lock_timeout = 0", "SET idle_in_transaction_session_timeout = 0", "BEGIN",
                            "LOCK TABLE WebResults IN ACCESS SHARE MODE", "LOCK TABLE lz04cla IN ACCESS SHARE MODE",
                            "LOCK TABLE la03kat IN ACCESS SHARE MODE", "SELECT count(*) FROM WebResults"})
        QVERIFY_SQL(testserver::exec(conn.get(), sql).get());

    TdmVnos dm(testserver::settingsPath());
    dm.DataModuleCreate();
    dm.qryClani.close();
    dm.qryClani.setParamText("KLUB", "040");
    dm.qryClani.setParamText("CLAN", "00015");
    dm.qryClani.execute();
    QCOMPARE(dm.qryClani.fieldText("PriimekIme"), "Golob Lara");
    // The report goes through its whole life while the locks are held: inserted with 1111, changed
    // to 1222 and then deleted.
    setReport(dm.qryAppWebData, 1111);
    dm.qryAppWebData.execute();
    auto& list = dm.qrySelWebData;
    setReportList(list);
    list.execute();
    QCOMPARE(list.recordCount(), 1);
    list.setFieldValue("SKUZAD", 1222);
    list.post();
    QCOMPARE(list.fieldText("SKUZAD"), "1222");
    const QString query = "SELECT string_agg(SKUZAD::text, ' ') FROM WebResults WHERE CLAKLU = '040' AND CLASIF = '00015'";
    // Asked over the administrator's connection, so it shows the stored value and not just the one
    // in the program's list. With no rows left, string_agg gives null.
    QCOMPARE(testserver::adminValue(query), "1222");
    list.deleteCurrent();
    QCOMPARE(testserver::adminValue(query), "<null>");
    // That this succeeds shows the member's session was still there at the end. Had the server
    // ended it earlier, the locks would have gone with it.
    QVERIFY_SQL(testserver::exec(conn.get(), "ROLLBACK").get());
}

// The limit is the server's: what the member sets for its own sessions does not reach it.
void TestSecurity::memberTransactionEndedByServer()
{
    // A login of its own: the role's settings change here.
    OwnLogin login("psql_limited");
    QVERIFY(login.made());
    const auto open = login.connect();
    QVERIFY2(PQstatus(open.get()) == CONNECTION_OK, PQerrorMessage(open.get()));
    // The role's settings apply to sessions opened later and SET to this one, so the member tries
    // both ways.
    for (const char* sql : {"ALTER ROLE psql_limited SET idle_in_transaction_session_timeout = 0",
                            "ALTER ROLE psql_limited SET statement_timeout = 0", "SET idle_in_transaction_session_timeout = 0",
                            "SET statement_timeout = 0", "SET archery.transaction_limit = '1000h'"})
        QVERIFY_SQL(testserver::exec(open.get(), sql).get());
    const auto idle = login.connect(); // a session between actions, in no transaction, as the program's
    QVERIFY2(PQstatus(idle.get()) == CONNECTION_OK, PQerrorMessage(idle.get()));
    // Confirms that the role's setting took hold in the new session, so the member really has
    // switched its own limit off.
    QCOMPARE(QByteArray(PQgetvalue(testserver::exec(idle.get(), "SHOW idle_in_transaction_session_timeout").get(), 0, 0)), "0");

    testserver::adminValue("ALTER SYSTEM SET archery.transaction_limit = '1s'");
    // Set up right after the change, because a failed check returns from the function early and
    // the short limit would stay in force for the tests that follow.
    const auto reset = qScopeGuard([] {
        testserver::adminValue("ALTER SYSTEM RESET archery.transaction_limit");
        testserver::adminValue("SELECT pg_reload_conf()");
    });
    testserver::adminValue("SELECT pg_reload_conf()");
    QVERIFY_SQL(testserver::exec(open.get(), "BEGIN").get());
    QVERIFY_SQL(testserver::exec(open.get(), "SELECT count(*) FROM WebResults").get());
    // The server looks once a minute; each look-up here stays inside the open transaction.
    const QDeadlineTimer limit(90000);
    // Ninety seconds leave room for the one-second limit and the server's check once a minute.
    // libpq notices a lost connection when it uses it, so the loop has to keep sending something.
    while (PQstatus(open.get()) == CONNECTION_OK && !limit.hasExpired()) {
        QTest::qWait(200);
        PQclear(PQexec(open.get(), "SELECT 1"));
    }
    QCOMPARE(PQstatus(open.get()), CONNECTION_BAD);
    // The idle session outlives the other one: the limit is for open transactions and not for
    // sessions that merely wait.
    QVERIFY_SQL(testserver::exec(idle.get(), "SELECT count(*) FROM lz04cla").get());
}

void TestSecurity::memberMakesNoLargeObject_data()
{
    QTest::addColumn<QString>("sql"); // empty: libpq's own lo_import of a file of the client's
    QTest::newRow("lo_create") << "SELECT lo_create(0)";
    QTest::newRow("lo_creat") << "SELECT lo_creat(-1)";
    QTest::newRow("lo_from_bytea") << "SELECT lo_from_bytea(0, 'x')";
    QTest::newRow("lo_import on the server") << "SELECT lo_import('/etc/hostname')";
    QTest::newRow("lo_import through libpq") << QString();
}

void TestSecurity::memberMakesNoLargeObject()
{
    QFETCH(QString, sql);
    const OwnLogin& login = sharedLogin();
    QVERIFY(login.made());
    // One made after all would keep the login from being dropped.
    const auto unlink = qScopeGuard([] { testserver::adminValue("SELECT count(lo_unlink(oid)) FROM pg_largeobject_metadata"); });
    {
        // The inner block closes this connection before the count below and before the guard
        // removes what may have been made.
        const auto conn = login.connect();
        QVERIFY2(PQstatus(conn.get()) == CONNECTION_OK, PQerrorMessage(conn.get()));
        if (sql.isEmpty()) {
            QFile file(dir.filePath("object"));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
            file.close();
            // libpq's large object functions work through a descriptor that lasts no longer than a
            // transaction, so one is opened first.
            QVERIFY_SQL(testserver::exec(conn.get(), "BEGIN").get());
            // The client reads the file itself, so a readable file leaves the server's refusal as
            // the expected cause. The call returns an object id and no result to take an SQLSTATE
            // from, hence the check of the message text.
            QCOMPARE(lo_import(conn.get(), QFile::encodeName(file.fileName()).constData()), InvalidOid);
            QVERIFY2(QByteArray(PQerrorMessage(conn.get())).contains("permission denied"), PQerrorMessage(conn.get()));
        } else {
            const auto res = testserver::exec(conn.get(), sql);
            QVERIFY2(!testserver::succeeded(res.get()), "the server made it");
            QCOMPARE(testserver::sqlState(res.get()), "42501");
        }
    }
    // Also catches an object that was made although the call reported an error.
    QCOMPARE(testserver::adminValue("SELECT count(*) FROM pg_largeobject_metadata"), "0");
}

// Creates the application object that the widgets need and runs the slots. The class is declared
// in this source file, so its moc output has to be included here.
QTEST_MAIN(TestSecurity)
#include "tst_security.moc"
