#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// Storage for a process-wide object that detached engine threads reach: built in place on first use and
// never destroyed. Engine threads are never joined, so one may still be ending while the process exits;
// a function-local static of this type has no destructor to run at exit, and such a thread never meets
// a destroyed mutex or list. What the object holds stays reachable from static storage, so the leak
// checker does not count it.
template <typename T> class TvImmortal
{
public:
    template <typename... Args> explicit TvImmortal(Args &&...args)
    {
        std::construct_at(object(), std::forward<Args>(args)...);
    }
    TvImmortal(const TvImmortal &) = delete;
    TvImmortal &operator=(const TvImmortal &) = delete;

    T &operator*() { return *object(); }
    T *operator->() { return object(); }

private:
    T *object() { return std::launder(reinterpret_cast<T *>(m_storage)); }

    alignas(T) std::byte m_storage[sizeof(T)];
};
