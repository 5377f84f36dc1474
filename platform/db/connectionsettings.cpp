/*
 * Reads the [Server] group of an INI file into ConnectionSettings and checks it before anything
 * connects. Hosts and ports are lists, checked item by item with hostProblem and portProblem,
 * which return an empty string when all is well. load stores the hosts joined by commas, and
 * endpoints() later splits them again and pairs each with its port. Every problem load finds is
 * thrown as an Error of kind Settings that names the file.
 */
#include "platform/db/connectionsettings.h"

#include "platform/db/error.h"
#include "platform/db/ipaddress.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace db {

namespace {

// Letters, digits and inner hyphens, 1 to 63 to a label, 253 in all.
bool isDnsName(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Empty parts are kept, so "a..b" and a name with a trailing dot each give an empty label and
    // are refused below.
    const QStringList labels = host.split(u'.');
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label)
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-'))
                return false;
    }
    // A name whose last label is a number would be read as an IPv4 address in another form.
    const QString& last = labels.back();
    return !std::all_of(last.begin(), last.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QString hostProblem(const QString& host)
{
    // Keeps out spaces, control characters and non-ASCII letters before either form is tried. A
    // socket path such as "/tmp" fails as a host name because of its slash.
    const bool ascii = std::all_of(host.begin(), host.end(), [](QChar c) { return c.unicode() > 32 && c.unicode() < 127; });
    if (ascii && (isDnsName(host) || isIpAddress(host)))
        return {};
    return QStringLiteral("'%1' is neither a host name nor an IP address").arg(host);
}

QString portProblem(qint64 port)
{
    // The check is made on 64 bits, before load narrows the number to int. Narrowed first,
    // 4294972728 would pass as 5432.
    if (port >= 1 && port <= 65535)
        return {};
    return QStringLiteral("%1 is not a port number (1 to 65535)").arg(port);
}

ConnectionSettings ConnectionSettings::load(const QString& iniPath)
{
    const QFileInfo file(iniPath);
    if (!file.isFile())
        throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' does not exist").arg(iniPath));

    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' cannot be read").arg(iniPath));
    ini.beginGroup(QStringLiteral("Server"));

    // Gives an empty string for a missing key, so callers treat missing and blank alike.
    const auto text = [&](const char* key) {
        // QSettings splits a value at its commas; the text is what the file says.
        const QVariant read = ini.value(QLatin1String(key));
        return (read.typeId() == QMetaType::QStringList ? read.toStringList().join(u',') : read.toString()).trimmed();
    };
    const auto required = [&](const char* key) {
        const QString value = text(key);
        if (value.isEmpty())
            throw Error(Error::Settings,
                        QStringLiteral("The connection settings file '%1' gives no %2").arg(iniPath, QLatin1String(key)));
        return value;
    };
    // Relative paths count from the settings file's folder, not the working directory: "../ca.pem"
    // in /etc/app/x.ini means /etc/ca.pem.
    const QDir base = file.absoluteDir();
    const auto path = [&](const char* key) { return QDir::cleanPath(base.absoluteFilePath(required(key))); };

    // A list's items, trimmed; none when the key is missing or empty.
    const auto items = [&](const char* key) {
        // The raw text goes back with the items, so that an error about an empty item can quote
        // the whole list.
        const QString value = text(key);
        QStringList list;
        if (!value.isEmpty())
            for (const QString& item : value.split(u','))
                list << item.trimmed();
        return std::pair{list, value};
    };
    // Builds the error without throwing it; the throw stays visible at each place of use.
    const auto invalid = [&](const char* key, const QString& problem) {
        return Error(Error::Settings, QStringLiteral("The connection settings file '%1' gives no valid %2: %3")
                                          .arg(iniPath, QLatin1String(key), problem));
    };
    const auto emptyItem = [](const QString& text) {
        return QStringLiteral("the list '%1' has an empty item").arg(text);
    };

    ConnectionSettings s;
    const auto [hosts, hostText] = items("Host");
    if (hosts.isEmpty())
        throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' gives no Host").arg(iniPath));
    for (const QString& host : hosts) {
        if (host.isEmpty())
            throw invalid("Host", emptyItem(hostText));
        if (const QString problem = hostProblem(host); !problem.isEmpty())
            throw invalid("Host", problem);
    }
    // Joined from the trimmed items, so "a , b" is stored as "a,b".
    s.host = hosts.join(u',');
    const auto [ports, portText] = items("Port");
    QList<int> numbers;
    for (const QString& port : ports) {
        if (port.isEmpty())
            throw invalid("Port", emptyItem(portText));
        bool ok = false;
        const qint64 number = port.toLongLong(&ok);
        const QString problem = ok ? portProblem(number) : QStringLiteral("'%1' is not a whole number").arg(port);
        if (!problem.isEmpty())
            throw invalid("Port", problem);
        numbers << int(number);
    }
    // One port serves all hosts, and no port leaves the default. Otherwise the counts must match:
    // two ports for three hosts is an error, and so are two ports for one host.
    if (numbers.size() > 1 && numbers.size() != hosts.size())
        throw invalid("Port", QStringLiteral("%1 ports for %2; give one port for every host, or one for each host")
                                  .arg(numbers.size())
                                  .arg(hosts.size() == 1 ? QStringLiteral("1 host")
                                                         : QStringLiteral("%1 hosts").arg(hosts.size())));
    // With a single port, ports stays empty and endpoints() falls back to port for each host.
    // connectTo relies on this, since it refuses a non-empty ports whose size differs from the
    // number of hosts.
    if (!numbers.isEmpty())
        s.port = numbers.front();
    if (numbers.size() > 1)
        s.ports = numbers;
    const QString database = ini.value(QStringLiteral("Database")).toString().trimmed();
    if (!database.isEmpty())
        s.database = database;
    // A blank or missing key gives the fallback. Zero, negative numbers and more than 86400
    // seconds, one day, are refused.
    const auto seconds = [&](const char* key, double fallback) {
        const QString text = ini.value(QLatin1String(key)).toString().trimmed();
        if (text.isEmpty())
            return fallback;
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || value <= 0 || value > 86400)
            throw Error(Error::Settings, QStringLiteral("The connection settings file '%1' gives no valid %2")
                                             .arg(iniPath, QLatin1String(key)));
        return value;
    };
    // Fractions of a second count here: 0.5 becomes 500 ms.
    s.replyTimeout = std::chrono::milliseconds(qRound64(seconds("ReplyTimeout", 300) * 1000));
    // Whole seconds only, and at least 1: 0.3 would round to 0, and connectOne's deadline would
    // have passed before its first poll.
    s.connectTimeoutSeconds = qMax(1, qRound(seconds("ConnectTimeout", 15)));
    s.user = required("User");
    s.passwordFile = path("PasswordFile");
    s.caCertificate = path("CACertificate");
    return s;
}

QList<Endpoint> ConnectionSettings::endpoints() const
{
    QList<Endpoint> list;
    const QStringList hosts = host.split(u',');
    // ports.value falls back to port when the list has no item i. Host "a,b" with port 5432 and no
    // ports gives a:5432 and b:5432; with ports 5432 and 5433, b gets 5433.
    for (qsizetype i = 0; i < hosts.size(); ++i)
        list.append({hosts[i].trimmed(), int(ports.value(i, port))});
    return list;
}

} // namespace db
