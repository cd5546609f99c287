/*
 * Gives the timers and wait loops one replaceable source of time. An installed clock in g_Clock
 * wins; null means the platform object, and each reading looks the pointer up again.
 */
#include "base/library_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace
{

class PlatformClock final : public LibraryClock
{
public:
    int64_t PerformanceCounter() override { return platform::PerformanceCounter(); }
    int64_t PerformanceFrequency() override { return platform::PerformanceFrequency(); }
    int64_t MonotonicMicroseconds() override { return platform::MonotonicNanoseconds() / 1000; }
    int64_t WallClockSeconds() override { return platform::WallClockSeconds(); }
    void SleepMilliseconds(int64_t ms) override { platform::SleepMilliseconds(ms); }
};

PlatformClock g_Platform;
std::atomic<LibraryClock*> g_Clock{nullptr};

} // namespace

LibraryClock& GetLibraryClock()
{
    LibraryClock* clock = g_Clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : g_Platform;
}

void SetLibraryClock(LibraryClock* clock)
{
    // The release store pairs with the acquire load in GetLibraryClock, so a thread that sees the
    // new pointer also sees the clock object fully built.
    g_Clock.store(clock, std::memory_order_release);
}

int64_t TimerCounter()
{
    return GetLibraryClock().PerformanceCounter();
}

int64_t TimerFrequency()
{
    // The timers divide by this value, so a clock that reports zero or less gets the platform's
    // frequency instead.
    const int64_t frequency = GetLibraryClock().PerformanceFrequency();
    return frequency > 0 ? frequency : platform::kPerformanceFrequency;
}

PollTimer InitPollTimer(int32_t milliseconds, int32_t pollSleepMs)
{
    const int64_t now = GetLibraryClock().MonotonicMicroseconds();
    return PollTimer{milliseconds * 1000, pollSleepMs, now, now};
}

bool PollTimerExpired(PollTimer& timer)
{
    timer.nowUs = GetLibraryClock().MonotonicMicroseconds();
    // The limit itself still counts as waiting: for 20 ms, 20000 us is not expired and 20001 us
    // is.
    return timer.nowUs - timer.startUs > timer.durationUs;
}

DeviceWaitTimeout::DeviceWaitTimeout(int64_t milliseconds)
    : m_StartUs(GetLibraryClock().MonotonicMicroseconds()), m_DurationUs(milliseconds * 1000)
{
}

bool DeviceWaitTimeout::Expired() const
{
    return GetLibraryClock().MonotonicMicroseconds() - m_StartUs > m_DurationUs;
}
