#pragma once
// The hardware page's list of IEEE 1394 devices: one entry per device whose serial number
// could be read, rebuilt only when a scan differs from the last one (the page refreshes it
// every second) or when the interface was changed.
#include "config/fw1394.h"

#include <cstdint>
#include <string>
#include <vector>

namespace configapp
{

struct Ieee1394Entry
{
    std::string text; // the 11-digit serial text
    uint32_t serial;
};

class Ieee1394Selector
{
public:
    enum class Outcome
    {
        ScanFailed, // no device list: the selector is emptied
        Unchanged,  // the same devices as the last scan: leave the selector alone
        Rebuilt,    // `Entries()` is the new list
    };

    // Scans the bus. A changed interface forces a rebuild; `interfaceChanged` is cleared
    // by a rebuild.
    Outcome Refresh(bool& interfaceChanged);
    const std::vector<Ieee1394Entry>& Entries() const { return m_Entries; }

    // The row whose text is the serial text of `serial`, else 0; -1 without entries.
    int RowOf(int32_t serial) const;

private:
    int32_t m_Serials[k1394MaxDevices] = {};
    int32_t m_Statuses[k1394MaxDevices] = {};
    bool m_HaveSnapshot = false;
    std::vector<Ieee1394Entry> m_Entries;
};

} // namespace configapp
