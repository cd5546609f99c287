#pragma once
// The device records the utility edits: up to 20 slots, slot i holding the record whose
// DeviceIndex is i, filled from the configuration directory's device list.
#include "config/device_config.h"

#include <string>
#include <string_view>
#include <vector>

namespace configapp
{

// Why `name` (8-bit text) cannot name a new device, or empty when it can. The device list
// names a device by its file name up to the first dot, so a dot would bring the device back
// under another name, its paired key and angles left in a file no record reads; the test
// application trims the names it opens, so blanks at either end would hide the device, and
// control characters cannot be shown or typed back. Also refused: an empty name, one that
// does not fit DeviceName, and one with a path separator.
std::string NewDeviceNameProblem(std::string_view name);
constexpr const char* kNameBlankAtEnds = "a name may not begin or end with a blank";
constexpr const char* kNameControlCharacter = "a name may not hold control characters";

class DeviceRecords
{
public:
    DeviceRecords();
    ~DeviceRecords();
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    // Fills the slots from the device list and reads each record's .config file; without
    // any file one default record "Default VELGRIN". The record of slot 0, or null when
    // none could be made. A file that exists but could not be read whole leaves its record
    // partial (never written back) and its path in `unreadableFiles`.
    CVELGRINDevice* Load();

    // Writes every record to its .config file in slot order; the names that could not be
    // written are returned (empty: all written). A record whose file stopped at the null
    // model (not enabled) holds only that file's first values: it is never written back.
    std::vector<std::string> WriteAll();

    // True when slot `i` holds a record that was read whole, has no file yet, or is new.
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
        BadName,   // see NewDeviceNameProblem
        Duplicate, // a record or a .config file of that name exists
        NoMemory,
    };
    // A new record with defaults in the next slot; nothing is written. For BadName, `why`
    // gets the reason (NewDeviceNameProblem).
    AddResult Add(const std::string& name, CVELGRINDevice** added, std::string* why = nullptr);
    // Removes the record of `slot` and its file (a new record has none yet), moves the later
    // records down and renumbers them. False (nothing changed) when the file stays.
    bool Remove(int slot);

    int UsedInterfaceKinds() const;

    CDeviceConfigList deviceList;
    CVELGRINDevice* records[kMaxDeviceRecords] = {};
    int recordCount = 0;
    bool partial[kMaxDeviceRecords] = {};
    std::vector<std::string> unreadableFiles; // paths, from the last Load

private:
    void Clear();
};

} // namespace configapp
