#pragma once
// The one clock the library reads outside the servo loop: the timers' performance counter,
// the monotonic time and pauses of its polling loops, and the wall clock the temperature
// file is stamped with. Tests install a simulated clock (tests/iolib/support/
// simulated_clock.h) so that a 3 s time-out passes without real waiting and a file is read
// back at the second it was written.
#include <cstdint>

class LibraryClock
{
public:
    virtual ~LibraryClock() = default;
    virtual int64_t PerformanceCounter() = 0;
    virtual int64_t PerformanceFrequency() = 0; // counts per second
    virtual int64_t MonotonicMicroseconds() = 0;
    virtual int64_t WallClockSeconds() = 0; // since 1970
    virtual void SleepMilliseconds(int64_t ms) = 0;
};

// The clock in use: the platform's unless a test installed another. Null restores the
// platform's. Install it before the library's threads run and remove it after they end.
LibraryClock& GetLibraryClock();
void SetLibraryClock(LibraryClock* clock);

// The performance counter of the timers and its frequency, from the library clock.
int64_t TimerCounter();
int64_t TimerFrequency();

// A time-out for a polling loop: `duration` and `start`/`now` in microseconds of the
// monotonic clock (never the wall clock, which may be set back while a loop waits).
struct PollTimer
{
    int32_t durationUs;
    int32_t sleepMs;
    int64_t startUs;
    int64_t nowUs;
};

PollTimer InitPollTimer(int32_t milliseconds, int32_t pollSleepMs);
// Updates `now`; true once more than the duration has passed since the start.
bool PollTimerExpired(PollTimer& timer);

// A time-out measured on the library clock from its construction.
class DeviceWaitTimeout
{
public:
    explicit DeviceWaitTimeout(int64_t milliseconds);
    // True once more than the time-out has passed since construction.
    bool Expired() const;

private:
    int64_t m_StartUs;
    int64_t m_DurationUs;
};
