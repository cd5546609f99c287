/*
 * Hands one shared device-table pointer between threads atomically.
 */
#include "servo/servo_devices.h"

#include <atomic>

namespace
{
// Not owned: replacing it deletes nothing.
std::atomic<CServoDevices*> g_Devices{nullptr};
}

void SetServoDevices(CServoDevices* devices)
{
    g_Devices.store(devices);
}

CServoDevices* GetServoDevices()
{
    return g_Devices.load();
}
