#pragma once
// What the servo timer needs of the open devices. The device table implements it and
// installs itself; the timer refers to a device only by its slot and asks again each time,
// so a device that is closed meanwhile is simply no longer listed.
#include "platform/event.h"

// One open device as the timer sees it.
struct ServoDeviceEntry
{
    int slot;     // the device handle
    int cardType; // 1 EPP, 2 double EPP, 3 IEEE 1394, 4 null, 5 LAN
    int channel;  // the record's Channel (EPP port)
};

class CServoDevices
{
public:
    static constexpr int kMaxDevices = 20;

    // The open devices in slot order: writes at most `max` entries, answers how many.
    virtual int ListServoDevices(ServoDeviceEntry* out, int max) = 0;

    // The device's EnableServoLoopTimer: starts (on) or stops its link's servo clock; only
    // the timing device is given the event, which it sets once per tick and may use until
    // its clock is stopped. 0 or 1 on success, negative on failure or for an empty slot.
    virtual int EnableServoLoopTimer(int slot, platform::Event* event, bool on) = 0;

    // The device's SetServoLoopRate: 0 or a status code.
    virtual int SetServoLoopRate(int slot, int rate) = 0;
    // The device's GetServoLoopRate in Hz.
    virtual int GetServoLoopRate(int slot) = 0;

protected:
    ~CServoDevices() = default;
};

// The device table installs itself at load and removes itself (null) before it deletes its
// devices; without one the timer sees no open device.
void SetServoDevices(CServoDevices* devices);
CServoDevices* GetServoDevices();
