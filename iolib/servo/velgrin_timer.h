#pragma once
// The library's servo clock: the timing device's link sets the named event
// "VelgrinSignalEvent" once per tick.
#include "VelgrinIoLib42/servo_loop.h"
#include "platform/event.h"
#include "platform/lock_guard.h"
#include "servo/servo_devices.h"

#include <memory>

constexpr const char* kServoSignalEventName = "VelgrinSignalEvent";

// Index into `devices` of the timing device: the first IEEE 1394 device; otherwise the last
// EPP device on channel 0; otherwise the first device. -1 for an empty list.
int ChooseTimingDevice(const ServoDeviceEntry* devices, int count);

class VelgrinTimer final : public ServoLoopTimer
{
public:
    VelgrinTimer() = default;
    ~VelgrinTimer() = default;
    VelgrinTimer(const VelgrinTimer&) = delete;
    VelgrinTimer& operator=(const VelgrinTimer&) = delete;

    int startTimer() override;
    int stopTimer() override;
    bool isTimerRunning() override;
    int waitForTick(int milliseconds) override;
    int setTimerRate(int rate) override;
    int getTimerRate() override;
    int resetSignal() override;

private:
    platform::CriticalSection m_Lock;
    bool m_Running = false;
    // Card type of the timing device while the timer runs: an EPP transfer clears the event
    // itself, every other link leaves that to the wait.
    int m_TimingCardType = 0;
    // Slot of the timing device while the timer runs, -1 otherwise: a device opened later
    // does not take its place.
    int m_TimingSlot = -1;
    std::shared_ptr<platform::Event> m_hSignalEvent;
};
