#pragma once
// Requests of the GUI thread that change the device's state. The library's C interface takes
// no lock, and its enable, disable, calibration and reset calls wait for the device and write
// files, so while the servo loop runs these calls are made by the tick, one request per
// tick, each exactly once; with the loop stopped the window runs them itself (RunNow).
//
// Threads: Post, TakeResult and Drain come from the GUI thread; TakeNext and Complete from
// the servo tick. Everything is under one short lock that no library call is made under.
#include <cstdint>
#include <mutex>

namespace testapp
{

class ServoDeviceFace;

enum class DeviceRequestKind : uint8_t
{
    EnableForces,
    DisableForces,
    UpdateCalibration,
    Reset,
    SetPinchLimits,   // first = minimum, second = maximum
    ResetCalibration, // the calibration object's ResetCalibration
};

struct DeviceRequest
{
    DeviceRequestKind kind = DeviceRequestKind::DisableForces;
    int handle = -1; // the device the request was meant for
    int first = 0;
    int second = 0;
};

// Runs one request on the face. A request for a handle that is no longer the current one
// answers -11 without touching the device.
int RunDeviceRequest(ServoDeviceFace& face, const DeviceRequest& request, int currentHandle);

class DeviceMailbox
{
public:
    static constexpr int kCapacity = 16;
    using Ticket = uint32_t; // 0 is no ticket

    // Queues a request; 0 when the mailbox is full. Without `keepResult` the slot is freed
    // as soon as the request has run, and a request equal to one still waiting is not queued
    // twice (the waiting one's ticket is returned).
    Ticket Post(const DeviceRequest& request, bool keepResult = false);
    // True once the tick has run the ticket's request; its result goes to `result`. A taken
    // result is forgotten.
    bool TakeResult(Ticket ticket, int* result);

    // Tick side: the oldest pending request, and its result afterwards.
    bool TakeNext(DeviceRequest* request, Ticket* ticket);
    void Complete(Ticket ticket, int result);

    // GUI side, with the loop stopped: runs every pending request here and now.
    void Drain(ServoDeviceFace& face, int currentHandle);
    int Pending() const;

private:
    struct Slot
    {
        Ticket ticket = 0;
        DeviceRequest request;
        bool keepResult = false;
        bool done = false;
        bool taken = false; // handed to the tick, not yet completed
        int result = 0;
    };

    Slot* FindLocked(Ticket ticket);

    mutable std::mutex m_Lock;
    Slot m_Slots[kCapacity];
    Ticket m_NextTicket = 1;
};

} // namespace testapp
