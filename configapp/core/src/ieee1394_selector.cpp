/*
 * Keeps the selectable serial numbers of the IEEE 1394 devices. Refresh scans and rebuilds the
 * entries only when something changed, and RowOf finds the row of a serial among them.
 */
#include "configapp/ieee1394_selector.h"

#include <algorithm>

namespace configapp
{

Ieee1394Selector::Outcome Ieee1394Selector::Refresh(bool& interfaceChanged)
{
    int32_t serials[k1394MaxDevices];
    int32_t statuses[k1394MaxDevices];
    if (Scan1394Devices(serials, statuses) != 0)
    {
        m_Entries.clear();
        m_HaveSnapshot = false;
        return Outcome::ScanFailed;
    }
    // All slots are compared, statuses too. A failed scan drops the snapshot, so the next good one
    // always rebuilds.
    if (m_HaveSnapshot && !interfaceChanged &&
        std::equal(serials, serials + k1394MaxDevices, m_Serials) &&
        std::equal(statuses, statuses + k1394MaxDevices, m_Statuses))
        return Outcome::Unchanged;

    m_Entries.clear();
    for (int i = 0; i < k1394MaxDevices; ++i)
    {
        char text[k1394SerialTextSize];
        // Each entry carries its own device's serial, whatever devices lie between.
        if (serials[i] != -1 && FormatSerialNumber(serials[i], text))
            m_Entries.push_back({text, static_cast<uint32_t>(serials[i])});
    }
    std::copy(serials, serials + k1394MaxDevices, m_Serials);
    std::copy(statuses, statuses + k1394MaxDevices, m_Statuses);
    m_HaveSnapshot = true;
    // Cleared only here: after a failed scan the request stays set for the next Refresh.
    interfaceChanged = false;
    return Outcome::Rebuilt;
}

// Compares the formatted texts; a serial not found gives row 0, and only an empty list gives -1.
int Ieee1394Selector::RowOf(int32_t serial) const
{
    if (m_Entries.empty())
        return -1;
    char text[k1394SerialTextSize];
    if (FormatSerialNumber(serial, text))
        for (size_t i = 0; i < m_Entries.size(); ++i)
            if (m_Entries[i].text == text)
                return static_cast<int>(i);
    return 0;
}

} // namespace configapp
