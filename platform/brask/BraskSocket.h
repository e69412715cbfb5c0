/*
 * Wraps a POSIX file descriptor so it is closed only once. A move hands the descriptor over and
 * leaves -1 behind, reset closes the old descriptor before taking a new one, and release gives it
 * up without closing it.
 */
#pragma once

#include <unistd.h>

#include <utility>

// An owned file descriptor, closed when its owner goes away.
class BraskFd
{
public:
    BraskFd() = default;
    explicit BraskFd(int fd) : m_fd(fd) { }
    ~BraskFd() { reset(); }
    BraskFd(BraskFd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
    // The self-check keeps a self-move from closing the descriptor it still holds.
    BraskFd &operator=(BraskFd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    BraskFd(const BraskFd &) = delete;
    BraskFd &operator=(const BraskFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};
