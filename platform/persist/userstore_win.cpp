#include "platform/persist/userstore.h"

#include "platform/persist/inifile.h"

#include <QStringList>

#include <windows.h>

namespace persist {

namespace {

// Far beyond what the store holds (one value of a few lines); a larger value is no value of ours.
constexpr DWORD MaxValueSize = 1 << 20;

struct Key {
    HKEY h = nullptr;
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
};

const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

QString subkey(const QString& organization, const QString& application)
{
    return QStringLiteral("Software\\%1\\%2").arg(organization, application);
}

// Opens the existing key only: reading never creates it.
LONG open(const QString& organization, const QString& application, REGSAM access, Key& key)
{
    return RegOpenKeyExW(HKEY_CURRENT_USER, wide(subkey(organization, application)), 0, access, &key.h);
}

QString systemMessage(LONG code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString out = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("error %1").arg(code);
    if (text)
        LocalFree(text);
    return out;
}

// Registry text as a C string: it ends at the first NUL, stored or not.
QString textOf(const QByteArray& data)
{
    const auto* chars = reinterpret_cast<const char16_t*>(data.constData());
    const qsizetype n = data.size() / 2;
    qsizetype end = 0;
    while (end < n && chars[end] != 0)
        ++end;
    return QString(reinterpret_cast<const QChar*>(chars), end);
}

QStringList textsOf(const QByteArray& data)
{
    const auto* chars = reinterpret_cast<const char16_t*>(data.constData());
    const qsizetype n = data.size() / 2;
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (chars[i] != 0)
            continue;
        if (i == start)
            break;
        out.append(QString(reinterpret_cast<const QChar*>(chars + start), i - start));
        start = i + 1;
    }
    return out;
}

quint64 littleEndian(const QByteArray& data, int bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes && i < data.size(); ++i)
        v |= quint64(quint8(data[i])) << (8 * i);
    return v;
}

} // namespace

UserStore::UserStore(QString organization, QString application)
    : organization_(std::move(organization)), application_(std::move(application))
{
}

QString UserStore::location() const
{
    return QStringLiteral("HKEY_CURRENT_USER\\") + subkey(organization_, application_);
}

bool UserStore::exists() const
{
    Key key;
    return open(organization_, application_, KEY_QUERY_VALUE, key) == ERROR_SUCCESS;
}

bool UserStore::fullAccess() const
{
    // What the key's access rights give this user; a key it may only read is refused here.
    Key key;
    return open(organization_, application_, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

QVariant UserStore::value(const QString& name) const
{
    Key key;
    if (open(organization_, application_, KEY_QUERY_VALUE, key) != ERROR_SUCCESS)
        return {};
    // The value may change between asking its size and reading it: ask again while it grew.
    QByteArray data;
    DWORD type = REG_NONE;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        if (RegQueryValueExW(key.h, wide(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size > MaxValueSize)
            return {};
        data.resize(qsizetype(size));
        const LONG result = RegQueryValueExW(key.h, wide(name), nullptr, &type,
                                             reinterpret_cast<BYTE*>(data.data()), &size);
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS)
            return {};
        data.truncate(qsizetype(size));
        switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: // as stored: the settings name no environment variables
            return textOf(data);
        case REG_MULTI_SZ:
            return textsOf(data);
        case REG_DWORD:
            return quint32(littleEndian(data, 4));
        case REG_QWORD:
            return quint64(littleEndian(data, 8));
        default:
            return data;
        }
    }
    return {};
}

void UserStore::setValue(const QString& name, const QString& text)
{
    write(name, text);
}

void UserStore::remove(const QString& name)
{
    write(name, std::nullopt);
}

void UserStore::write(const QString& name, const std::optional<QString>& text)
{
    const auto fail = [this](LONG code) {
        throw Error(QStringLiteral("Unable to write to %1: %2").arg(location(), systemMessage(code)));
    };
    Key key;
    LONG result = ERROR_SUCCESS;
    if (text) {
        result = RegCreateKeyExW(HKEY_CURRENT_USER, wide(subkey(organization_, application_)), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key.h, nullptr);
        if (result != ERROR_SUCCESS)
            fail(result);
        // The stored size counts the closing NUL.
        result = RegSetValueExW(key.h, wide(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text->utf16()),
                                DWORD((text->size() + 1) * sizeof(char16_t)));
    } else {
        result = open(organization_, application_, KEY_SET_VALUE, key);
        if (result == ERROR_FILE_NOT_FOUND)
            return; // no key, no value
        if (result == ERROR_SUCCESS)
            result = RegDeleteValueW(key.h, wide(name));
        if (result == ERROR_FILE_NOT_FOUND)
            result = ERROR_SUCCESS;
    }
    if (result != ERROR_SUCCESS)
        fail(result);
    RegFlushKey(key.h);
}

} // namespace persist
