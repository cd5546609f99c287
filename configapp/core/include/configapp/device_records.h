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
    // written are returned (empty: all written).
    std::vector<std::string> WriteAll();

    int UsedInterfaceKinds() const;

    CDeviceConfigList deviceList;
    CVELGRINDevice* records[kMaxDeviceRecords] = {};
    int recordCount = 0;

private:
    void Clear();
};

} // namespace configapp
