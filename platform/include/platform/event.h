#pragma once
// Manual-reset and auto-reset events on one futex word: the state flag and the count of
// sleeping waiters. Setting an event nobody waits for is one atomic operation; waking a
// waiter is one futex call more, and the woken thread takes no lock on its way out, so a
// clock that sets the servo event each period hands no lock to the thread it wakes.
#include <atomic>
#include <cstdint>

namespace platform
{

class Event
{
public:
    // Waits given this many milliseconds never time out.
    static constexpr int64_t kInfinite = -1;

    // A manual-reset event stays set until Reset; an auto-reset event is cleared by the one
    // wait that it releases.
    explicit Event(bool manualReset = true, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    // True when the event was (or became) set within the time; an auto-reset event is
    // cleared by a successful wait.
    bool Wait(int64_t milliseconds = kInfinite);

    // Waits like Wait and clears the event in the same step, whatever its kind, so that a
    // Set arriving after the wait returned is never swallowed by a separate Reset.
    bool WaitAndReset(int64_t milliseconds = kInfinite);

private:
    bool WaitFor(int64_t milliseconds, bool clear);

    // Bit 0: set. The bits above: waiters registered for a sleep (each counts 2).
    std::atomic<uint32_t> m_Word;
    const bool m_ManualReset;
};

} // namespace platform
