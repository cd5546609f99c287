// The device table as the servo timer sees it: the open devices in slot order and their
// links' servo clocks.
#include "api/CIOLibAPI.h"
#include "api/device_lease.h"

#include "base/status_codes.h"
#include "servo/servo_devices.h"

namespace
{

class TableServoDevices final : public CServoDevices
{
public:
    TableServoDevices() { SetServoDevices(this); }
    ~TableServoDevices() { SetServoDevices(nullptr); }
    TableServoDevices(const TableServoDevices&) = delete;
    TableServoDevices& operator=(const TableServoDevices&) = delete;

    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        int n = 0;
        for (int i = 0; i < CIOLibAPI::m_MaxVelgrins && n < max; ++i)
            if (const DeviceLease api{i})
            {
                const ConnectionConfig& c = api->GetMemberData()->ConnectionConfig;
                out[n++] = ServoDeviceEntry{i, c.CardType, c.Channel};
            }
        return n;
    }

    int EnableServoLoopTimer(int slot, platform::Event* event, bool on) override
    {
        const DeviceLease api(slot);
        return api ? api->EnableServoLoopTimer(event, on ? 1 : 0) : kVelgrinBadHandle;
    }

    int SetServoLoopRate(int slot, int rate) override
    {
        const DeviceLease api(slot);
        if (!api)
            return kVelgrinBadHandle;
        // A negative rate must not wrap into a huge one that passes the lower bound.
        return api->SetServoLoopRate(rate < 0 ? 0ul : static_cast<unsigned long>(rate));
    }

    int GetServoLoopRate(int slot) override
    {
        const DeviceLease api(slot);
        return api ? static_cast<int>(api->GetServoLoopRate()) : 0;
    }
};

} // namespace

// Made on the first call, from the code that fills the table, so that a static link of the
// library keeps it (a global object alone would be dropped with its unreferenced file).
void RegisterTableWithServoTimer()
{
    static TableServoDevices table;
    SetServoDevices(&table);
}
