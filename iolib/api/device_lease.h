#pragma once
// How a call keeps its device alive while another thread closes the handle.
//
// Each slot of the device table has a count of the calls that hold its instance. A call
// counts itself in, then reads the slot; a close clears the slot, then waits for the count
// to fall to zero before it deletes anything. Both sides use sequentially consistent
// operations, so either the call sees the cleared slot (and answers a bad handle) or the
// close sees the call (and waits for it). A call therefore costs two atomic increments of
// one counter and never blocks; only the closing thread waits.
//
// The table lock serialises every change of the table: opening (find or create, configure,
// add), closing and removing. Calls on a handle never take it. It is recursive because an
// open adds its instance from inside InitVelgrin and a close removes it from inside
// DisableVelgrin.
#include <atomic>
#include <mutex>

#include "api/CIOLibAPI.h"

namespace device_table
{

extern std::atomic<int> g_Calls[kVelgrinTableSize];

std::recursive_mutex& Lock();

// Waits until no call holds slot `slot`. The caller has already cleared the slot.
void WaitForCalls(int slot);

} // namespace device_table

class DeviceLease
{
public:
    explicit DeviceLease(int handle) noexcept
    {
        if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kVelgrinTableSize))
            return;
        device_table::g_Calls[handle].fetch_add(1);
        m_Instance = CIOLibAPI::m_VelgrinArray[handle].load();
        if (m_Instance == nullptr)
        {
            device_table::g_Calls[handle].fetch_sub(1);
            return;
        }
        m_Slot = handle;
    }
    ~DeviceLease()
    {
        if (m_Instance != nullptr)
            device_table::g_Calls[m_Slot].fetch_sub(1);
    }
    DeviceLease(const DeviceLease&) = delete;
    DeviceLease& operator=(const DeviceLease&) = delete;

    explicit operator bool() const { return m_Instance != nullptr; }
    CIOLibAPI* get() const { return m_Instance; }
    CIOLibAPI& operator*() const { return *m_Instance; }
    CIOLibAPI* operator->() const { return m_Instance; }

private:
    int m_Slot = -1;
    CIOLibAPI* m_Instance = nullptr;
};
