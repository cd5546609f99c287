/*
 * Reads the kernel clocks for intervals, calendar time and sleeping. Interval values come from one
 * monotonic nanosecond reading that is then scaled, so setting the date does not disturb them;
 * calendar values come from the realtime clock.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform
{

int64_t MonotonicNanoseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t PerformanceCounter()
{
    // Counts in units of 100 ns and drops the remainder, so 1,234 ns gives 12.
    return MonotonicNanoseconds() / 100;
}

double MonotonicSeconds()
{
    return static_cast<double>(MonotonicNanoseconds()) * 1e-9;
}

int64_t WallClockSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

namespace
{

LocalTime Convert(bool local)
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t t = ts.tv_sec;
    if (local)
        ::localtime_r(&t, &tm);
    else
        ::gmtime_r(&t, &tm);
    // std::tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1.
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1'000'000),
                     tm.tm_wday};
}

} // namespace

LocalTime GetLocalTime()
{
    return Convert(true);
}
LocalTime GetSystemTime()
{
    return Convert(false);
}

void SleepNanoseconds(int64_t ns)
{
    if (ns <= 0)
        return;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Whole seconds are carried over because tv_nsec must stay below one second: 900,000,000 +
    // 200,000,000 adds 1 s and leaves 100,000,000 ns.
    int64_t total = deadline.tv_nsec + ns;
    deadline.tv_sec += static_cast<time_t>(total / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(total % 1'000'000'000);
    // The deadline is absolute, so a sleep interrupted by a signal resumes without growing longer.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

void SleepMilliseconds(int64_t ms)
{
    SleepNanoseconds(ms * 1'000'000);
}

} // namespace platform
