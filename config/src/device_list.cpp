/*
 * Builds device records from the names of the files in the configuration directory.
 * ListConfigFiles collects the names, and LoadDeviceConfigList turns each usable one into a record
 * that holds its name, its index and the constructor's defaults; the files' contents are not read
 * here. CDeviceConfigList keeps the number of records in `count`, which creating and deleting rely
 * on, so a load should come first. LoadedDeviceList wraps one such load and deletes the records
 * when it goes away.
 */
#include "config/device_config.h"
#include "config/mdns.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

constexpr std::string_view kConfigExtension = ".config";
constexpr const char* kDefaultDeviceName = "Default VELGRIN";

// The caller owns the result, which is null when memory runs out. A name too long for DeviceName
// is cut to fit.
CVELGRINDevice* NewRecord(const char* name, int32_t index)
{
    auto* d = new (std::nothrow) CVELGRINDevice();
    if (d == nullptr)
        return nullptr;
    const size_t n = strnlen(name, sizeof d->DeviceName - 1);
    std::memcpy(d->DeviceName, name, n);
    d->DeviceName[n] = '\0';
    d->DeviceIndex = index;
    return d;
}

// A configuration directory is listed on every open and every device list; an entry that
// cannot be examined is reported the first time it is met, not each time.
void ReportUnreadableEntries(const std::vector<std::string>& names)
{
    // Both statics last as long as the process, so a name is reported once however many lists are
    // made. The mutex covers lists loaded on several threads at once.
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& name : names)
        if (reported.insert(name).second)
            std::printf("Skipped configuration entry that cannot be read: %s\n", name.c_str());
}

} // namespace

// Returns the number of names stored, 0 if there is no configuration directory, and -1 if the
// search fails or finds nothing usable. Names beyond `capacity` are dropped without a message.
int ListConfigFiles(char names[][kMaxConfigPath], int capacity)
{
    char dir[kMaxConfigPath];
    if (!GetConfigDirectory(dir))
        return 0;
    if (names == nullptr || capacity <= 0)
        return -1;

    std::vector<std::string> found;
    std::vector<std::string> unreadable;
    int error = 0;
    const platform::FindResult result =
        platform::FindFiles(dir, "*.config", found, &error, &unreadable);
    ReportUnreadableEntries(unreadable);
    switch (result)
    {
    case platform::FindResult::Ok:
        break;
    case platform::FindResult::NoMatch:
        return -1;
    case platform::FindResult::Failed:
        std::printf("FindNextFile error. Error is %u\n", static_cast<unsigned>(error));
        return -1;
    }

    int n = 0;
    for (const std::string& name : found)
    {
        if (n == capacity)
            break;
        // The search ignores case; the reader opens "<stem>.config" exactly.
        const std::string_view v(name);
        if (v.size() < kConfigExtension.size() ||
            v.substr(v.size() - kConfigExtension.size()) != kConfigExtension ||
            v.size() >= static_cast<size_t>(kMaxConfigPath))
            continue;
        std::memcpy(names[n], name.c_str(), name.size() + 1);
        ++n;
    }
    return n > 0 ? n : -1;
}

// The allocation may fail and leave m_Query null; the discovery methods test for that.
CDeviceConfigList::CDeviceConfigList() : count(0), m_Query(new (std::nothrow) MdnsQuery()) {}

CDeviceConfigList::~CDeviceConfigList()
{
    delete m_Query;
}

// `records` must have room for kMaxDeviceRecords pointers, and the caller has to delete the
// records put there. Slots behind the returned count are not touched.
int CDeviceConfigList::LoadDeviceConfigList(CVELGRINDevice** records)
{
    count = 0;
    if (records == nullptr)
        return 0;

    // If this allocation fails, the directory counts as empty and the default record is made.
    std::unique_ptr<char[][kMaxConfigPath]> names(
        new (std::nothrow) char[kMaxConfigListing][kMaxConfigPath]);
    const int listed = names ? ListConfigFiles(names.get(), kMaxConfigListing) : -1;

    for (int i = 0; i < listed && count < kMaxDeviceRecords; ++i)
    {
        // The device name is the file name up to its first period.
        const char* name = names[i];
        // "arm.left.config" gives the device "arm". Two files that share this first part give two
        // records with the same name.
        const size_t stem = std::strcspn(name, ".");
        if (stem == 0 || stem >= static_cast<size_t>(kMaxDeviceName))
            continue; // no name, or one that DeviceName cannot hold
        char deviceName[kMaxDeviceName];
        std::memcpy(deviceName, name, stem);
        deviceName[stem] = '\0';
        CVELGRINDevice* d = NewRecord(deviceName, count);
        if (d == nullptr)
            return count;
        records[count++] = d;
    }
    if (count > 0)
        return count;

    // No file gave a record, so the list gets a single default one; no file is written for it.
    CVELGRINDevice* d = NewRecord(kDefaultDeviceName, 0);
    if (d == nullptr)
        return 0;
    records[0] = d;
    count = 1;
    return count;
}

// The caller owns the record and has to put it into its array itself. The name is checked for
// length only, not for the characters IsSafeDeviceName refuses.
CVELGRINDevice* CDeviceConfigList::CreateDeviceConfig(const char* name)
{
    // The new record takes slot `count` of the caller's array.
    if (name == nullptr || strnlen(name, kMaxDeviceName) >= static_cast<size_t>(kMaxDeviceName) ||
        count >= kMaxDeviceRecords)
        return nullptr;
    CVELGRINDevice* d = NewRecord(name, std::max(count, 0));
    if (d != nullptr)
        count = std::max(count, 0) + 1;
    return d;
}

bool CDeviceConfigList::DeleteDeviceConfigFile(const char* name)
{
    char dir[kMaxConfigPath];
    if (!GetConfigDirectory(dir))
        return false;
    // With fewer than two records no file is removed, though the count still goes down, to 0 at
    // the least.
    if (count >= 2)
    {
        char path[kMaxConfigPath];
        if (!GetDeviceFilePath(name, "%s.config", path) || !platform::RemoveFile(path))
            return false;
    }
    count = std::max(count - 1, 0);
    return true;
}

void CDeviceConfigList::SetStoredZylith3Button(unsigned index, int value)
{
    CVELGRINDevice* records[kMaxDeviceRecords] = {};
    const int loaded = LoadDeviceConfigList(records);
    if (loaded > 0 && index <= 4 && index < static_cast<unsigned>(loaded))
        records[index]->Zylith3Button = static_cast<uint8_t>(value);
    for (CVELGRINDevice* d : records)
        delete d;
}

LoadedDeviceList::LoadedDeviceList()
{
    const int count = m_List.LoadDeviceConfigList(m_Records);
    // Clamped to the size of m_Records, so that At and Find stay within the array.
    m_Count = count < 0 ? 0 : (count > kMaxDeviceRecords ? kMaxDeviceRecords : count);
}

LoadedDeviceList::~LoadedDeviceList()
{
    for (CVELGRINDevice*& r : m_Records)
    {
        delete r;
        r = nullptr;
    }
}

// The list keeps ownership, so the pointer is good only while the list exists.
CVELGRINDevice* LoadedDeviceList::At(int index) const
{
    return index >= 0 && index < m_Count ? m_Records[index] : nullptr;
}

// An empty name matches the first record; otherwise the first exact match is returned.
CVELGRINDevice* LoadedDeviceList::Find(const char* name) const
{
    if (name == nullptr)
        return nullptr;
    for (int i = 0; i < m_Count; ++i)
    {
        CVELGRINDevice* r = m_Records[i];
        if (r != nullptr && (name[0] == '\0' || std::strcmp(r->DeviceName, name) == 0))
            return r;
    }
    return nullptr;
}
