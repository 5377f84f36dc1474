/*
 * Locks a single byte of the file through a handle that stays open while the lock is held, and
 * passes calls through the file's size. A second start fails to get the byte, then appends to the
 * file through a handle of its own. The holder sees a size above zero, cuts the file to nothing
 * and reports one call, however many bytes had gathered.
 */
#include "platform/persist/instancelock.h"

#include <windows.h>

namespace persist {

namespace {

// The lock covers a byte far past the file's end, so that a second start can still write the
// call into the file.
constexpr DWORD LockedOffsetHigh = 0x7FFFFFFF;

HANDLE handleOf(qintptr h)
{
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

InstanceLock::InstanceLock(QString path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock()
{
    if (handle_ >= 0)
        CloseHandle(handleOf(handle_)); // frees the lock
}

bool InstanceLock::tryLock()
{
    if (handle_ >= 0)
        return true;
    problem_.clear();
    // Every sharing is granted, so a second start can open the file too; the range lock below, not
    // the open, decides who holds it.
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path_.utf16()), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem_ = QStringLiteral("error %1").arg(GetLastError());
        return false;
    }
    OVERLAPPED at{};
    at.OffsetHigh = LockedOffsetHigh;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // A lock violation only means that another handle has the byte, so problem_ stays empty;
        // other errors are reported there.
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            problem_ = QStringLiteral("error %1").arg(GetLastError());
        CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<qintptr>(h);
    return true;
}

bool InstanceLock::isLocked() const
{
    return handle_ >= 0;
}

void InstanceLock::callHolder() const
{
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path_.utf16()), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, "\n", 1, &written, nullptr);
    CloseHandle(h);
}

bool InstanceLock::takeCalls()
{
    LARGE_INTEGER size{};
    if (handle_ < 0 || !GetFileSizeEx(handleOf(handle_), &size) || size.QuadPart == 0)
        return false;
    LARGE_INTEGER start{};
    // SetEndOfFile cuts at the file pointer, so the pointer has to be at the start first.
    SetFilePointerEx(handleOf(handle_), start, nullptr, FILE_BEGIN);
    SetEndOfFile(handleOf(handle_));
    return true;
}

} // namespace persist
