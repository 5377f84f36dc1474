#pragma once

#include <QString>

namespace persist {

// One running program per user: a lock of the kernel's on a file, which the kernel frees when
// the holder ends in any way, a crash too, so that no stale lock is ever left behind. A second
// start calls the holder by writing to the file, which the holder watches.
class InstanceLock {
public:
    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    QString path() const { return path_; }
    // False when another process holds it (or another lock object of this process), and when
    // the file cannot be made at all (then problem() says why).
    bool tryLock();
    bool isLocked() const;
    QString problem() const { return problem_; }

    // From a second start: asks the holder to come forward.
    void callHolder() const;
    // For the holder: whether a call came since the last time; the calls are then forgotten.
    bool takeCalls();

private:
    QString path_;
    QString problem_;
    qintptr handle_ = -1;
};

} // namespace persist
