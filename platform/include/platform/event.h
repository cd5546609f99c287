#pragma once
// Manual-reset and auto-reset events: a flag behind a mutex and a condition variable.
#include <condition_variable>
#include <cstdint>
#include <mutex>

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
    bool WaitLocked(std::unique_lock<std::mutex>& lock, int64_t milliseconds);

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    const bool m_ManualReset;
    bool m_Set;
};

} // namespace platform
