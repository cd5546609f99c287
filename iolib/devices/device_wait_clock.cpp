/*
 * Routes the time reads and pauses of wait loops through two replaceable function pointers, which
 * start on the platform clock. DeviceWaitTimeout reads the same clock, so an installed clock also
 * governs its expiry.
 */
#include "devices/device_wait_clock.h"

#include <atomic>

#include "platform/clock.h"

namespace
{

int64_t PlatformNowMicroseconds()
{
    return platform::MonotonicNanoseconds() / 1000;
}
void PlatformSleepMilliseconds(int64_t ms)
{
    platform::SleepMilliseconds(ms);
}

std::atomic<int64_t (*)()> g_Now{&PlatformNowMicroseconds};
std::atomic<void (*)(int64_t)> g_Sleep{&PlatformSleepMilliseconds};

} // namespace

void SetDeviceWaitClock(const DeviceWaitClock* clock)
{
    // Each function falls back separately, so a clock may replace just one.
    g_Now = clock && clock->NowMicroseconds ? clock->NowMicroseconds : &PlatformNowMicroseconds;
    g_Sleep =
        clock && clock->SleepMilliseconds ? clock->SleepMilliseconds : &PlatformSleepMilliseconds;
}

int64_t DeviceWaitNowMicroseconds()
{
    return g_Now.load()();
}

void DeviceWaitSleepMilliseconds(int64_t ms)
{
    g_Sleep.load()(ms);
}

DeviceWaitTimeout::DeviceWaitTimeout(int64_t milliseconds)
    : m_StartUs(DeviceWaitNowMicroseconds()), m_DurationUs(milliseconds * 1000)
{
}

bool DeviceWaitTimeout::Expired() const
{
    // Strictly greater: a 3000 ms time-out is still running at exactly 3,000,000 microseconds.
    return DeviceWaitNowMicroseconds() - m_StartUs > m_DurationUs;
}
