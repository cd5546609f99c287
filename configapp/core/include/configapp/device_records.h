#pragma once
// The device records the utility edits: up to 20 slots, slot i holding the record whose
// DeviceIndex is i, filled from the configuration directory's device list.
#include "config/device_config.h"

#include <string>
#include <vector>

namespace configapp
{

class DeviceRecords
{
public:
    DeviceRecords();
    ~DeviceRecords();
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    // Fills the slots from the device list and reads each record's .config file; without
    // any file one default record "Default VELGRIN". The record of slot 0, or null when
    // none could be made.
    CVELGRINDevice* Load();

    // Writes every record to its .config file in slot order; the names that could not be
    // written are returned (empty: all written). A record whose file stopped at the null
    // model (not enabled) holds only that file's first values: it is never written back.
    std::vector<std::string> WriteAll();

    // True when slot `i` holds a record that was read whole (or is new).
    bool Complete(int i) const
    {
        return i >= 0 && i < kMaxDeviceRecords && records[i] && !partial[i];
    }
    // The slot of the record named `name` (case counts), or -1.
    int SlotOf(const char* name) const;

    enum class AddResult
    {
        Added,
        Full,      // 20 records already
        BadName,   // empty, too long, or not a file name inside the configuration folder
        Duplicate, // a record or a .config file of that name exists
        NoMemory,
    };
    // A new record with defaults in the next slot; nothing is written.
    AddResult Add(const std::string& name, CVELGRINDevice** added);
    // Removes the record of `slot` and its file (a new record has none yet), moves the later
    // records down and renumbers them. False (nothing changed) when the file stays.
    bool Remove(int slot);

    int UsedInterfaceKinds() const;

    CDeviceConfigList deviceList;
    CVELGRINDevice* records[kMaxDeviceRecords] = {};
    int recordCount = 0;
    bool partial[kMaxDeviceRecords] = {};

private:
    void Clear();
};

} // namespace configapp
