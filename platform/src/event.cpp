#include "platform/event.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform
{

namespace
{

constexpr uint32_t kSetBit = 1;
constexpr uint32_t kOneWaiter = 2;

// Sleeps while the word still holds `expected`, at most until `deadline` (the monotonic
// clock; null for no limit). Any return is a cue to look at the word again.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline)
{
    // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock, so a wait woken early
    // and resumed does not stretch its limit.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
              deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>& word, int count)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr,
              nullptr, 0);
}

timespec DeadlineAfter(int64_t milliseconds)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = int64_t{now.tv_nsec} + (milliseconds % 1000) * 1'000'000;
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / 1000 + ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return deadline;
}

bool Passed(const timespec& deadline)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "the futex word is the atomic itself");

Event::Event(bool manualReset, bool initiallySet)
    : m_Word(initiallySet ? kSetBit : 0), m_ManualReset(manualReset)
{
}

void Event::Set()
{
    // Read first: a waiter released by the set below may destroy the event at once. The
    // wake then only names a freed address, which the kernel hashes and never touches.
    const int wake = m_ManualReset ? INT_MAX : 1;
    const uint32_t before = m_Word.fetch_or(kSetBit);
    // Waiters sleep only on a clear word; one registered before this set is counted here,
    // one registering after it finds the word changed and does not sleep.
    if ((before & kSetBit) == 0 && before >= kOneWaiter)
        FutexWake(m_Word, wake);
}

void Event::Reset()
{
    m_Word.fetch_and(~kSetBit);
}

bool Event::IsSet() const
{
    return (m_Word.load() & kSetBit) != 0;
}

bool Event::WaitFor(int64_t milliseconds, bool clear)
{
    const bool limited = milliseconds >= 0;
    const timespec deadline = limited ? DeadlineAfter(milliseconds) : timespec{};
    uint32_t word = m_Word.load();
    for (;;)
    {
        if ((word & kSetBit) != 0)
        {
            if (!clear)
                return true;
            // Only one of several waiters takes an auto-reset set; the others look again.
            if (m_Word.compare_exchange_weak(word, word & ~kSetBit))
                return true;
            continue;
        }
        // Looked at after the flag, so that a set that came in time is taken even when the
        // sleep that waited for it ran out.
        if (limited && (milliseconds == 0 || Passed(deadline)))
            return false;
        if (!m_Word.compare_exchange_weak(word, word + kOneWaiter))
            continue;
        FutexWait(m_Word, word + kOneWaiter, limited ? &deadline : nullptr);
        word = m_Word.fetch_sub(kOneWaiter) - kOneWaiter;
    }
}

bool Event::Wait(int64_t milliseconds)
{
    return WaitFor(milliseconds, !m_ManualReset);
}

bool Event::WaitAndReset(int64_t milliseconds)
{
    return WaitFor(milliseconds, true);
}

} // namespace platform
