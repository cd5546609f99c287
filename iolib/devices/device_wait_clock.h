#pragma once
// The clock of the device models' wait loops (the up to 3 s ready poll and its 1 ms pauses).
// Tests put a simulated clock here so that a time-out does not cost wall time.
#include <cstdint>

struct DeviceWaitClock
{
    int64_t (*NowMicroseconds)();          // monotonic
    void (*SleepMilliseconds)(int64_t ms); // pause between polls
};

// Installs `clock` (copied); null restores the platform clock.
void SetDeviceWaitClock(const DeviceWaitClock* clock);

int64_t DeviceWaitNowMicroseconds();
void DeviceWaitSleepMilliseconds(int64_t ms);

// A time-out measured on the wait clock.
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
