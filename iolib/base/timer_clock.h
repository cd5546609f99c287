#pragma once
// The clock behind the library's timers, and the poll timer of its wait loops.
#include <cstdint>

// The performance counter the timers read; tests put a fake clock here. Passing null
// restores the platform counter and its frequency.
using TimerCounterFunction = int64_t (*)();
void SetTimerCounter(TimerCounterFunction counter, int64_t frequency);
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

// The clock the poll timer reads, in microseconds. Tests put a simulated clock here, so that
// a window of 20 ms holds as many polls on a loaded machine as on an idle one; null restores
// the monotonic clock.
using PollClockFunction = int64_t (*)();
void SetPollTimerClock(PollClockFunction clock);

PollTimer InitPollTimer(int32_t milliseconds, int32_t pollSleepMs);
// Updates `now`; true once more than the duration has passed since the start.
bool PollTimerExpired(PollTimer& timer);
