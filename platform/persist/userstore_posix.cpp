/*
 * Keeps the settings in an INI file that is read and replaced only under checks of its owner and
 * type. Reading goes through fullAccess and then a settings object on the file. Both kinds of
 * change go through write, which reads the old bytes, lets a settings object edit a private copy
 * of them, and renames the finished result over the store. Nothing is cached between calls: the
 * path is built anew from the two names each time.
 */
#include "platform/persist/userstore.h"

#include "platform/persist/inifile.h"
#include "platform/persist/knownfolders.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace persist {

namespace {

// Far beyond what the store holds (one value of a few lines); a larger file is no store of ours.
constexpr qint64 MaxStoreSize = 1 << 20;

// Closes its descriptor when the scope ends, so the exceptions thrown in write leak none. Copying
// is barred because two owners would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool isOwnRegularFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

QString storeFolder(const QString& organization)
{
    return QDir::cleanPath(userConfigFolder() + QLatin1Char('/') + organization);
}

QString storeName(const QString& application)
{
    return application + QStringLiteral(".conf");
}

bool writeAll(int fd, const QByteArray& bytes)
{
    // One call may take fewer bytes than it was given: of 10 bytes with 4 taken first, done
    // becomes 4 and the next call offers the other 6.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

UserStore::UserStore(QString organization, QString application)
    : organization_(std::move(organization)), application_(std::move(application))
{
}

QString UserStore::location() const
{
    return storeFolder(organization_) + QLatin1Char('/') + storeName(application_);
}

bool UserStore::exists() const
{
    struct stat st {};
    // lstat does not follow a link, so a link under this name counts as existing even when its
    // target is gone.
    return ::lstat(QFile::encodeName(location()).constData(), &st) == 0;
}

bool UserStore::fullAccess() const
{
    // As a write would find it: the folder and the file the user's own, neither a link.
    const QByteArray path = QFile::encodeName(location());
    struct stat folder {}, file {};
    // The checks stop at the first that fails, so neither structure is looked at unless its lstat
    // filled it.
    return ::lstat(QFile::encodeName(storeFolder(organization_)).constData(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           folder.st_uid == ::geteuid() && ::lstat(path.constData(), &file) == 0 && isOwnRegularFile(file) &&
           ::access(path.constData(), R_OK | W_OK) == 0;
}

QVariant UserStore::value(const QString& key) const
{
    // A store that fails the check reads just like one without the key, so a caller that must tell
    // the two apart has to ask fullAccess itself.
    if (!fullAccess())
        return {};
    // A settings object on the file itself has none of the fallbacks.
    QSettings store(location(), QSettings::IniFormat);
    store.setFallbacksEnabled(false);
    return store.value(key);
}

void UserStore::setValue(const QString& key, const QString& text)
{
    write(key, text);
}

void UserStore::remove(const QString& key)
{
    write(key, std::nullopt);
}

void UserStore::write(const QString& key, const std::optional<QString>& text)
{
    const QString path = location();
    // Every call throws, and the code after each one relies on not being reached.
    const auto fail = [&path](const QString& why) {
        throw Error(QStringLiteral("Unable to write to %1: %2").arg(path, why));
    };
    const QString folder = storeFolder(organization_);
    const QByteArray name = QFile::encodeName(storeName(application_));

    // The folder is the user's own and no link: the file is then opened and replaced within it.
    if (!QDir().mkpath(userConfigFolder()))
        fail(QStringLiteral("its folder cannot be made"));
    // An existing name is accepted for now; the open and the owner check below decide whether it
    // is a folder of the user's own.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        fail(QStringLiteral("its folder cannot be made"));
    // Later steps name the file relative to this descriptor, so swapping the folder's path
    // meanwhile cannot lead them to another folder.
    const Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.fd < 0 || ::fstat(dir.fd, &st) != 0 || st.st_uid != ::geteuid())
        fail(QStringLiteral("its folder is not a folder of this user's own"));

    QByteArray old;
    // A new store is for its owner alone; an existing one hands its own permission bits on to its
    // replacement.
    mode_t mode = 0600;
    {
        // O_NONBLOCK keeps the open from waiting on a FIFO of that name, which the type check then
        // refuses.
        const Fd file(::openat(dir.fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A missing file is no failure: old stays empty and the store is made from nothing.
        if (file.fd < 0 && errno != ENOENT)
            fail(errno == ELOOP ? QStringLiteral("it is a symbolic link") : QString::fromLocal8Bit(strerror(errno)));
        if (file.fd >= 0) {
            if (::fstat(file.fd, &st) != 0 || !isOwnRegularFile(st))
                fail(QStringLiteral("it is not a regular file of this user's own"));
            if (st.st_size > MaxStoreSize)
                fail(QStringLiteral("it is too large to be a settings store"));
            mode = st.st_mode & 0777;
            old.resize(qsizetype(st.st_size));
            qsizetype got = 0;
            while (got < old.size()) {
                const ssize_t n = ::read(file.fd, old.data() + got, size_t(old.size() - got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    fail(QString::fromLocal8Bit(strerror(errno)));
                // The file has shrunk since its size was taken; the truncate below drops the part
                // of the buffer that was never filled.
                if (n == 0)
                    break;
                got += n;
            }
            old.truncate(got);
        }
    }

    // The settings object writes its format into a private copy; the result replaces the store.
    QByteArray content;
    {
        QTemporaryDir scratch;
        if (!scratch.isValid())
            fail(QStringLiteral("no temporary folder"));
        const QString copy = scratch.filePath(QStringLiteral("store.conf"));
        QFile seed(copy);
        // Starting from the old bytes keeps the keys that this call does not touch.
        if (!seed.open(QIODevice::WriteOnly) || seed.write(old) != old.size())
            fail(QStringLiteral("no temporary copy"));
        seed.close();
        {
            QSettings settings(copy, QSettings::IniFormat);
            if (text)
                settings.setValue(key, *text);
            else
                settings.remove(key);
            // The change reaches the copy here, and the status tells of parse and write errors, so
            // both come before the copy is read back.
            settings.sync();
            if (settings.status() != QSettings::NoError)
                fail(QStringLiteral("its content cannot be read"));
        }
        QFile result(copy);
        if (!result.open(QIODevice::ReadOnly))
            fail(QStringLiteral("no temporary copy"));
        content = result.readAll();
    }

    // Renaming over the name replaces whatever is there, a link planted meanwhile too, and
    // never follows it.
    QByteArray temporary;
    int out = -1;
    // Only a name already taken earns another try, up to 100 in all. Any other error ends the loop
    // with errno intact for the message.
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        // For app.conf and the random number 255 the name is .app.conf.ff, in the store's own
        // folder, since a rename cannot cross file systems.
        temporary = '.' + name + '.' + QByteArray::number(QRandomGenerator::system()->generate(), 16);
        out = ::openat(dir.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0)
        fail(QString::fromLocal8Bit(strerror(errno)));
    const Fd written(out);
    // The order matters: mode and content are complete and flushed before the rename makes them
    // the store, so an interruption leaves the old file or the whole new one under the name.
    const bool ok = ::fchmod(out, mode) == 0 && writeAll(out, content) && ::fsync(out) == 0 &&
                    ::renameat(dir.fd, temporary.constData(), dir.fd, name.constData()) == 0;
    if (!ok) {
        // Saved first, because unlinkat may overwrite errno and hide the real cause.
        const int error = errno;
        ::unlinkat(dir.fd, temporary.constData(), 0);
        fail(QString::fromLocal8Bit(strerror(error)));
    }
    ::fsync(dir.fd);
}

} // namespace persist
