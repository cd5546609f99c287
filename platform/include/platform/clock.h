#pragma once
// The monotonic performance counter and the wall clock.
#include <cstdint>

namespace platform
{

// Counts of the monotonic clock at a fixed 10 MHz, so that 32-bit differences stay
// meaningful for several minutes, as the callers' arithmetic expects.
constexpr int64_t kPerformanceFrequency = 10'000'000;
int64_t PerformanceCounter();
inline int64_t PerformanceFrequency()
{
    return kPerformanceFrequency;
}

// Monotonic time in nanoseconds and seconds.
int64_t MonotonicNanoseconds();
double MonotonicSeconds();

// Seconds since 1970 of the wall clock (64-bit: good past 2038).
int64_t WallClockSeconds();

struct LocalTime
{
    int year;        // e.g. 2026
    int month;       // 1..12
    int day;         // 1..31
    int hour;        // 0..23
    int minute;      // 0..59
    int second;      // 0..60
    int millisecond; // 0..999
    int dayOfWeek;   // 0 = Sunday
};

// Local time now; SystemTime is the same in UTC.
LocalTime GetLocalTime();
LocalTime GetSystemTime();

// Sleeps for the given time on the monotonic clock, resuming after signals.
void SleepMilliseconds(int64_t ms);
void SleepNanoseconds(int64_t ns);

} // namespace platform
