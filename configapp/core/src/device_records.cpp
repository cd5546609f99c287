/*
 * Owns the device records of the configuration in a fixed array of slots and keeps it in step with
 * the files on disk. Load fills the slots and reads each record's file, Add and Remove change
 * single slots, and WriteAll saves the records. Filled slots are expected to lie together from
 * slot 0, since recordCount is both the number of records and the slot of the next new one. The
 * device list has a count of its own, which is set from recordCount before the list creates or
 * deletes anything.
 */
#include "configapp/device_records.h"

#include "configapp/shutdown.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace configapp
{

// Returns the first problem found as text for the user, or an empty string for a usable name. The
// empty case has to come first, because front() and back() need at least one character.
std::string NewDeviceNameProblem(std::string_view name)
{
    if (name.empty())
        return "a name is needed";
    // The limit includes the terminating zero, so a name of exactly kMaxDeviceName characters is
    // already too long.
    if (name.size() >= static_cast<size_t>(kMaxDeviceName))
        return "a name has at most " + std::to_string(kMaxDeviceName - 1) + " characters";
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (blank(static_cast<unsigned char>(name.front())) ||
        blank(static_cast<unsigned char>(name.back())))
        return kNameBlankAtEnds;
    for (const char ch : name)
    {
        // Where plain char is signed, a byte above 0x7F would be negative and be refused as a
        // control character.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return kNameControlCharacter;
        if (c == '.')
            return "a name may not hold a dot (the device would come back as the part before "
                   "it)";
        if (c == '/' || c == '\\')
            return "a name may not hold a slash or a backslash";
    }
    return {};
}

DeviceRecords::DeviceRecords() = default;

DeviceRecords::~DeviceRecords()
{
    Clear();
}

void DeviceRecords::Clear()
{
    for (auto*& r : records)
    {
        delete r;
        r = nullptr;
    }
    std::fill(std::begin(partial), std::end(partial), false);
    unreadableFiles.clear();
    recordCount = 0;
}

// Frees the earlier records first, so pointers from a previous Load or Add are invalid afterwards.
// When the list gives no record, a single default one takes slot 0, and the result is therefore
// never null.
CVELGRINDevice* DeviceRecords::Load()
{
    Clear();
    recordCount = deviceList.LoadDeviceConfigList(records);
    if (recordCount <= 0 || records[0] == nullptr)
    {
        Clear();
        records[0] = new CVELGRINDevice();
        std::strcpy(records[0]->DeviceName, "Default VELGRIN");
        records[0]->DeviceIndex = 0;
        recordCount = 1;
    }
    // A record whose file is missing keeps its defaults; the null model without its
    // variable reads as such and is left to the pages to hide. A file that is there but
    // could not be read (another user's, say) is no missing one: its record is partial.
    for (int i = 0; i < kMaxDeviceRecords; ++i)
    {
        if (records[i] == nullptr)
            continue;
        // Set anew for each record, so that one unreadable file does not mark the records after
        // it.
        ConfigFileState state = ConfigFileState::Missing;
        partial[i] = records[i]->ReadDeviceConfigFile(&state) == 0;
        if (state == ConfigFileState::Unreadable)
        {
            partial[i] = true;
            char path[kMaxConfigPath];
            GetDeviceFilePath(records[i]->DeviceName, "%s.config", path);
            unreadableFiles.emplace_back(path);
        }
    }
    return records[0];
}

std::vector<std::string> DeviceRecords::WriteAll()
{
    std::vector<std::string> failed;
    for (int i = 0; i < kMaxDeviceRecords; ++i)
        if (Complete(i) && !records[i]->WriteDeviceConfigFile())
            failed.emplace_back(records[i]->DeviceName);
    return failed;
}

int DeviceRecords::SlotOf(const char* name) const
{
    for (int i = 0; i < kMaxDeviceRecords; ++i)
        if (records[i] != nullptr && std::strcmp(records[i]->DeviceName, name) == 0)
            return i;
    return -1;
}

// Checks run from cheap to costly, and nothing is changed until all have passed. Both `why` and
// `added` may be null; `why` is filled for BadName only.
DeviceRecords::AddResult DeviceRecords::Add(const std::string& name, CVELGRINDevice** added,
                                            std::string* why)
{
    if (recordCount >= kMaxDeviceRecords)
        return AddResult::Full;
    std::string problem = NewDeviceNameProblem(name);
    if (problem.empty() && !IsSafeDeviceName(name.c_str()))
        problem = "it cannot name a file in the configuration folder";
    if (!problem.empty())
    {
        if (why)
            *why = std::move(problem);
        return AddResult::BadName;
    }
    char path[kMaxConfigPath];
    // A file without a loaded record counts as a duplicate too, otherwise the new record would
    // share the file of an older device.
    if (SlotOf(name.c_str()) >= 0 ||
        (GetDeviceFilePath(name.c_str(), "%s.config", path) && platform::FileExists(path)))
        return AddResult::Duplicate;
    // The list numbers the new record by its own count, which a reload may have moved.
    deviceList.count = recordCount;
    CVELGRINDevice* d = deviceList.CreateDeviceConfig(name.c_str());
    if (d == nullptr)
        return AddResult::NoMemory;
    d->DeviceIndex = recordCount;
    records[recordCount] = d;
    partial[recordCount] = false;
    ++recordCount;
    if (added)
        *added = d;
    return AddResult::Added;
}

// The file goes before the record: if it cannot be deleted, the record stays in its slot and the
// result is false. After success, pointers to the removed record are invalid.
bool DeviceRecords::Remove(int slot)
{
    if (slot < 0 || slot >= recordCount || records[slot] == nullptr)
        return false;
    char path[kMaxConfigPath];
    const bool hasFile = GetDeviceFilePath(records[slot]->DeviceName, "%s.config", path) &&
                         platform::FileExists(path);
    deviceList.count = recordCount;
    if (hasFile)
    {
        if (!deviceList.DeleteDeviceConfigFile(records[slot]->DeviceName))
            return false;
    }
    else
        deviceList.count = recordCount - 1;
    delete records[slot];
    // Closes the gap and renumbers. With four records, removing slot 1 moves slots 2 and 3 to 1
    // and 2, with DeviceIndex and the partial flag following.
    for (int i = slot; i + 1 < kMaxDeviceRecords; ++i)
    {
        records[i] = records[i + 1];
        partial[i] = partial[i + 1];
        if (records[i] != nullptr)
            records[i]->DeviceIndex = i;
    }
    records[kMaxDeviceRecords - 1] = nullptr;
    partial[kMaxDeviceRecords - 1] = false;
    --recordCount;
    return true;
}

int DeviceRecords::UsedInterfaceKinds() const
{
    return configapp::UsedInterfaceKinds(records, kMaxDeviceRecords);
}

} // namespace configapp
