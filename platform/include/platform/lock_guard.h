#pragma once
// Critical sections and the counted lock guard that the library takes them through.
#include <atomic>
#include <mutex>

namespace platform
{

// A recursive lock: the thread that holds it may enter again (callbacks that run under a
// lock call back into functions that take the same lock).
class CriticalSection
{
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() { m_Mutex.lock(); }
    bool TryEnter() { return m_Mutex.try_lock(); }
    void Leave() { m_Mutex.unlock(); }

private:
    std::recursive_mutex m_Mutex;
};

// A scoped guard with its own entry count: the section is entered when the count goes from
// 0 to 1 and left when it returns to 0, so Lock and Unlock may be nested and an early
// Unlock (to wait for another thread) is undone by Lock. The destructor leaves the section
// if the guard still holds it. A guard belongs to one thread.
class LockGuard
{
public:
    explicit LockGuard(CriticalSection& section, bool lockNow = true);
    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void Lock();
    void Unlock();
    int Count() const { return m_Count.load(std::memory_order_relaxed); }

private:
    CriticalSection& m_Section;
    std::atomic<int> m_Count{0};
};

} // namespace platform
