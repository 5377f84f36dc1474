#include "platform/db/connector.h"

namespace db {

namespace {

// Marks the time the user is asked or told something.
class Asking {
public:
    explicit Asking(const std::function<void(bool)>& hook) : hook_(hook)
    {
        if (hook_)
            hook_(true);
    }
    ~Asking()
    {
        if (hook_)
            hook_(false);
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

private:
    const std::function<void(bool)>& hook_;
};

Problem problemOf(TlsProblem tls)
{
    switch (tls) {
    case TlsProblem::Unverified:
        return Problem::CertificateUnverified;
    case TlsProblem::WrongHost:
        return Problem::CertificateForOtherHost;
    case TlsProblem::NoTls:
        return Problem::NoEncryption;
    case TlsProblem::NoChannelBinding:
        return Problem::NoChannelBinding;
    case TlsProblem::None:
        break;
    }
    return Problem::CannotConnect;
}

} // namespace

void Connector::setSettings(const ConnectionSettings& settings)
{
    close();
    settings_ = settings;
    settingsLoaded_ = true;
}

void Connector::setOverrides(const QString& host, int port)
{
    close();
    hostOverride_ = host;
    portOverride_ = port;
    if (settingsLoaded_)
        applyOverrides();
}

void Connector::applyOverrides()
{
    // One host for the whole list: the per-user settings name a single server.
    if (!hostOverride_.isEmpty()) {
        settings_.host = hostOverride_;
        settings_.ports.clear();
    }
    if (portOverride_ != 0) {
        settings_.port = portOverride_;
        settings_.ports.clear();
    }
}

void Connector::setSettingsFile(const QString& path)
{
    close();
    settingsFile_ = path;
    settingsLoaded_ = false;
}

bool Connector::isOpen() const
{
    return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

void Connector::close()
{
    conn_.reset();
    current_ = {};
    lost_ = {};
}

void Connector::drop()
{
    if (conn_)
        lost_ = current_;
    conn_.reset();
    current_ = {};
}

QString Connector::currentHost() const
{
    return isOpen() ? current_.host : QString();
}

QString Connector::lostHost() const
{
    return !lost_.host.isEmpty() ? lost_.host : !current_.host.isEmpty() ? current_.host : settings_.host;
}

QString Connector::failedHost() const
{
    return failed_.host.isEmpty() ? settings_.host : failed_.host;
}

Error Connector::connectError(const QString& libpqMessage) const
{
    // TLS refusing the server is told apart because the user can do nothing about it but call
    // the administrator; other failures (the server away) keep the plain message.
    return problemError(problemOf(tlsProblem(libpqMessage)), failedHost(), settings_.caCertificate);
}

ConnectionHandle Connector::tryConnect(const LoginCredentials* entered, bool& loginRefused, QString& why)
{
    Endpoint answered;
    ConnectionHandle conn = connectTo(settings_, entered, &answered, lost_, connectWait_);
    loginRefused = false;
    if (conn && PQstatus(conn.get()) == CONNECTION_OK) {
        current_ = answered;
        failed_ = {};
        return conn;
    }
    failed_ = answered;
    // Only the server's refusal of the login (or a password it asked for and none at hand) lets
    // the user type another pair; a failure once logged in is not the pair's fault.
    loginRefused = db::loginRefused(conn.get());
    if (conn)
        why = QString::fromUtf8(PQerrorMessage(conn.get()));
    return ConnectionHandle(nullptr, &PQfinish);
}

bool Connector::open()
{
    if (isOpen())
        return false;
    if (conn_)
        drop(); // found broken
    if (!settingsLoaded_) {
        settings_ = ConnectionSettings::load(settingsFile_);
        settingsLoaded_ = true;
        applyOverrides();
    }

    LoginCredentials typed;
    bool haveTyped = storedPairDiscarded_ && !entered_.user.isEmpty();
    if (haveTyped)
        typed = entered_;
    int attempt = 1;
    if (!storedPairDiscarded_ && prompt_) {
        // An unusable password file counts as the stored pair refused: said once, then typed.
        try {
            checkPasswordFile(settings_.passwordFile);
        } catch (const Error& problem) {
            storedPairDiscarded_ = true;
            entered_ = {};
            attempt = 2;
            if (noticeHook_) {
                const Asking telling(askingHook_);
                noticeHook_(problem.message());
            }
        }
    } else if (!storedPairDiscarded_) {
        checkPasswordFile(settings_.passwordFile);
    }
    for (;; ++attempt) {
        if (storedPairDiscarded_ && !haveTyped) {
            typed = {};
            const Asking asking(askingHook_);
            if (!prompt_ || !prompt_(typed))
                throw Aborted{};
            haveTyped = true;
        }
        bool refused = false;
        QString why;
        ConnectionHandle conn = tryConnect(storedPairDiscarded_ ? &typed : nullptr, refused, why);
        if (conn) {
            conn_ = std::move(conn);
            if (storedPairDiscarded_)
                entered_ = typed;
            return true;
        }
        if (!refused)
            throw connectError(why);
        if (attempt >= 3)
            throw problemError(Problem::LoginInvalid, failedHost());
        storedPairDiscarded_ = true;
        entered_ = {};
        haveTyped = false;
    }
}

} // namespace db
