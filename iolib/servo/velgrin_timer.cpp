/*
 * Drives the servo clock through whichever devices are open. Starting, stopping and the rate calls
 * each take a fresh list of devices; starting picks one of them as timing device and hands its
 * link the event that ticks arrive on, while the others run without one. Waits then block on that
 * event until stopTimer drops it. One lock guards the state that these calls share, and a wait
 * holds it only long enough to copy what it needs.
 */
#include "servo/velgrin_timer.h"

#include "base/servo_log.h"
#include "platform/named_event.h"

#include <algorithm>
#include <cstdint>

namespace
{

constexpr int kCardEpp = 1;
constexpr int kCardDoubleEpp = 2;
constexpr int kCard1394 = 3;

constexpr int kNoTimingDevice = -7;
constexpr int kNoEvent = -4;
// Stands for a wait that timed out, and in startTimer also for an event that could not be created.
constexpr int kNoTick = -5;
constexpr int kTimerRunning = -8;
constexpr int kFirstTickMilliseconds = 100;

// The open devices as one operation of the timer sees them.
struct OpenDevices
{
    OpenDevices() : table(GetServoDevices())
    {
        // With no table, count keeps its initial 0, so callers must check it or loop over it
        // before they touch the table.
        if (table == nullptr)
            return;
        count = table->ListServoDevices(entries, CServoDevices::kMaxDevices);
        // A negative count is an error and becomes an empty list; the upper limit keeps loops
        // inside entries.
        count = count < 0 ? 0 : std::min(count, CServoDevices::kMaxDevices);
    }

    CServoDevices* const table;
    ServoDeviceEntry entries[CServoDevices::kMaxDevices];
    int count = 0;
};

// Fills `timing` with the timing device (0), or answers -7.
int GetVelgrinTimingDevice(const OpenDevices& open, ServoDeviceEntry& timing, bool log)
{
    if (open.count == 0)
    {
        if (log)
            ServoLog("GetVelgrinTimingDevice: No devices have been initialized\n");
        return kNoTimingDevice;
    }
    int index = ChooseTimingDevice(open.entries, open.count);
    if (index < 0)
    {
        if (log)
            ServoLog("GetVelgrinTimingDevice: Error finding Velgrin timing device\n");
        return kNoTimingDevice;
    }
    timing = open.entries[index];
    if (log)
        ServoLog("TID(%X, %d) Timing device found\n", ServoThreadId(), 0);
    return 0;
}

} // namespace

int ChooseTimingDevice(const ServoDeviceEntry* devices, int count)
{
    int chosen = -1;
    for (int i = 0; i < count; ++i)
    {
        if (devices[i].cardType == kCard1394)
            return i;
        // The first device is only a fallback that a later EPP device on channel 0 replaces. With
        // EPP channels 1, 0, 0 the choice moves through 0, 1 and 2, and 2 is returned; a 1394
        // device at index 3 would win at once.
        if ((devices[i].cardType == kCardEpp && devices[i].channel == 0) || chosen < 0)
            chosen = i;
    }
    return chosen;
}

int VelgrinTimer::startTimer()
{
    platform::LockGuard guard(m_Lock);
    if (m_Running)
    {
        ServoLog("VelgrinTimer::startTimer: Timer already started\n");
        return 0;
    }
    OpenDevices open;
    ServoDeviceEntry timing{};
    int result = GetVelgrinTimingDevice(open, timing, true);
    if (result != 0)
        return result;
    m_hSignalEvent = platform::CreateNamedEvent(kServoSignalEventName, true, false);
    if (!m_hSignalEvent)
    {
        ServoLog("TID(%X, %d) Error creating timing event", ServoThreadId(), 0);
        return kNoTick;
    }
    // A set left over from an earlier run would pass for a first tick.
    m_hSignalEvent->Reset();
    m_TimingCardType = timing.cardType;

    // Slots whose clock this call started, so that a failure stops exactly those again.
    int started[CServoDevices::kMaxDevices];
    int startedCount = 0;
    // The other clocks start first, without an event, and the first negative result ends the loop.
    // If the second of three such devices fails, started holds only the first, and the timing
    // device is not enabled.
    for (int i = 0; i < open.count && result >= 0; ++i)
    {
        if (open.entries[i].slot == timing.slot)
            continue;
        result = open.table->EnableServoLoopTimer(open.entries[i].slot, nullptr, true);
        if (result >= 0)
            started[startedCount++] = open.entries[i].slot;
    }
    if (result >= 0)
    {
        result = open.table->EnableServoLoopTimer(timing.slot, m_hSignalEvent.get(), true);
        if (result >= 0)
            started[startedCount++] = timing.slot;
    }
    // Only a 1394 timing device must also deliver a tick within 100 ms. The lock stays held during
    // that wait, so other calls that need it block as long.
    if (result < 0)
    {
        ServoLog("TID(%X, %d) Failed to enable servo loop timer\n", ServoThreadId(), 0);
    }
    else if (timing.cardType == kCard1394 && !m_hSignalEvent->WaitAndReset(kFirstTickMilliseconds))
    {
        ServoLog("TID(%X, %d) Error waiting for event\n", ServoThreadId(), 0);
        result = kNoTick;
    }
    else
    {
        ServoLog("TID(%X, %d) Worked\n", ServoThreadId(), 0);
        m_TimingSlot = timing.slot;
        m_Running = true;
        return 0;
    }

    ServoLog("TID(%X, %d) Error cleanup: GetLastError = %d\n", ServoThreadId(), 0, 0);
    ServoLog("TID(%X, %d) Error cleanup: m_hSignalEvent = %X\n", ServoThreadId(), 0,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_hSignalEvent.get())));
    // The clocks stop before the event is released, because the timing link was given a plain
    // pointer that does not keep it alive.
    for (int i = 0; i < startedCount; ++i)
        open.table->EnableServoLoopTimer(started[i], nullptr, false);
    m_hSignalEvent->Reset();
    m_hSignalEvent.reset();
    m_TimingCardType = 0;
    ServoLog("TID(%X, %d) Error cleanup: done cleaning up\n", ServoThreadId(), 0);
    return result;
}

int VelgrinTimer::stopTimer()
{
    platform::LockGuard guard(m_Lock);
    if (!m_Running)
    {
        ServoLog("VelgrinTimer::stopTimer: Timer isn't running\n");
        return 0;
    }
    int result = 0;
    OpenDevices open;
    // Goes through the devices open now, not those open at the start. A failure does not end the
    // loop, so the rest are still stopped, and the first error is returned: 0, -3, -5 gives -3.
    for (int i = 0; i < open.count; ++i)
    {
        int r = open.table->EnableServoLoopTimer(open.entries[i].slot, nullptr, false);
        if (r < 0 && result == 0)
        {
            ServoLog("TID(%X, %d) Failed to disable servo loop timer\n", ServoThreadId(), 0);
            result = r;
        }
    }
    if (result == 0)
        ServoLog("TID(%X, %d) Worked\n", ServoThreadId(), 0);
    // Cleared even after a failure, so the timer counts as stopped and can be started again. A
    // wait already under way keeps the event alive through its own reference; stopping does not
    // wake it.
    m_hSignalEvent.reset();
    m_TimingCardType = 0;
    m_TimingSlot = -1;
    m_Running = false;
    return result;
}

bool VelgrinTimer::isTimerRunning()
{
    platform::LockGuard guard(m_Lock);
    return m_Running;
}

int VelgrinTimer::waitForTick(int milliseconds)
{
    // The wait runs on a reference of its own, without the lock: held across a wait that
    // ends only to begin again, the lock would starve a rate query from another thread.
    std::shared_ptr<platform::Event> event;
    int cardType;
    {
        platform::LockGuard guard(m_Lock);
        event = m_hSignalEvent;
        // Copied under the same lock as the event, so both belong to the same run.
        cardType = m_TimingCardType;
    }
    if (!event)
        return kNoEvent;
    // After a plain Wait the event stays set, so another call returns 0 at once until a transfer
    // or resetSignal clears it.
    bool ticked = (cardType == kCardEpp || cardType == kCardDoubleEpp)
                      ? event->Wait(milliseconds)
                      : event->WaitAndReset(milliseconds);
    return ticked ? 0 : kNoTick;
}

int VelgrinTimer::resetSignal()
{
    platform::LockGuard guard(m_Lock);
    if (m_hSignalEvent)
        m_hSignalEvent->Reset();
    return 0;
}

int VelgrinTimer::setTimerRate(int rate)
{
    platform::LockGuard guard(m_Lock);
    if (m_Running)
    {
        ServoLog("VelgrinTimer::setTimerRate: Can't change rate while timer running\n");
        return kTimerRunning;
    }
    OpenDevices open;
    ServoDeviceEntry timing{};
    int result = GetVelgrinTimingDevice(open, timing, true);
    if (result != 0)
        return result;
    // Only the timing device gets the rate. It is chosen from the list as it stands now, so
    // opening or closing devices before startTimer can move the clock to one that was not given
    // this rate.
    result = open.table->SetServoLoopRate(timing.slot, rate);
    if (result != 0)
    {
        ServoLog("TID(%X, %d) CIOLibAPI::SetVelgrinUpdateRate failed\n", ServoThreadId(), 0);
        return result;
    }
    ServoLog("TID(%X, %d) VELGRIN_IOCTL_LIB_SETVELGRINUPDATERATE worked\n", ServoThreadId(), 0);
    return 0;
}

int VelgrinTimer::getTimerRate()
{
    platform::LockGuard guard(m_Lock);
    OpenDevices open;
    // A running timer answers for the slot it started on: if a 1394 device opens after a start on
    // an EPP device, the EPP rate is still reported. If that slot is gone, or the timer is
    // stopped, the device that would be chosen now answers, and 0 means there is none.
    if (m_Running)
        for (int i = 0; i < open.count; ++i)
            if (open.entries[i].slot == m_TimingSlot)
                return open.table->GetServoLoopRate(m_TimingSlot);
    ServoDeviceEntry timing{};
    if (GetVelgrinTimingDevice(open, timing, false) != 0)
        return 0;
    return open.table->GetServoLoopRate(timing.slot);
}
