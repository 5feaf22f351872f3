// A descriptor with one owner: closed when its owner goes, handed on by moving, never copied.
// For every binary outside the launcher executable (the launcher library, the runtimes, the
// check tools); the launcher keeps its own slots reset by closePipeEnd.
#pragma once

#include <cerrno>
#include <unistd.h>

class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Gives the descriptor up without closing it; the slot is then empty.
    [[nodiscard]] int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (never retried: a close that fails has still released it)
    // and takes `fd`. errno stays as it was, so a failure can be reported after the clean-up.
    void reset(int fd = -1) {
        if (fd_ >= 0 && fd_ != fd) {
            const int saved = errno;
            (void)close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A pipe whose two ends are owned; false with errno set by pipe2, the ends then empty.
inline bool openPipe(OwnedFd* readEnd, OwnedFd* writeEnd, int flags) {
    int fds[2];
    if (pipe2(fds, flags) != 0)
        return false;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    return true;
}
