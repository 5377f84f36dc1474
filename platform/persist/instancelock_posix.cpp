/*
 * Takes an exclusive flock on the file and keeps the descriptor open, as closing it ends the lock.
 * The same file carries the calls: a second start appends a byte without taking the lock, which
 * flock, being advisory, does not hinder. The holder finds a size above zero and empties the file.
 */
#include "platform/persist/instancelock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace persist {

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock()
{
    if (handle_ >= 0)
        ::close(int(handle_)); // frees the lock
}

bool InstanceLock::tryLock()
{
    if (handle_ >= 0)
        return true;
    problem_.clear();
    // O_CLOEXEC keeps the descriptor out of programs the holder executes; an inherited copy would
    // keep the lock after the holder ends.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // flock belongs to the open file: a second open, in this process too, is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            problem_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

bool InstanceLock::isLocked() const
{
    return handle_ >= 0;
}

void InstanceLock::callHolder() const
{
    const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t n = ::write(fd, "\n", 1);
    ::close(fd);
}

bool InstanceLock::takeCalls()
{
    struct stat st {};
    if (handle_ < 0 || ::fstat(int(handle_), &st) != 0 || st.st_size == 0)
        return false;
    // Three calls since the last time leave three bytes and give one true.
    [[maybe_unused]] const int truncated = ::ftruncate(int(handle_), 0);
    return true;
}

} // namespace persist
