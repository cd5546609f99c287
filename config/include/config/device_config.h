#pragma once
// The device configuration record, its .config file, the configuration directory and the
// device list. Compiled into every deliverable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class MdnsQuery;
struct DiscoveredDevice;

constexpr int kMaxConfigPath = 260;    // path buffers, terminator included
constexpr int kMaxDeviceName = 128;    // DeviceName, terminator included
constexpr int kMaxHostName = 256;      // HostName, terminator included
constexpr int kMaxDeviceRecords = 20;  // records of one device list
constexpr int kMaxConfigListing = 256; // names of one directory listing

// Model codes (ModelType).
enum : int32_t
{
    kModelVantor = 1,
    kModelTabrel = 3,
    kModelVantor6DOF = 4,
    kModelKestal = 5,
    kModelZylith = 6,
    kModelNull = 7,
    kModelBrantel2DOF = 8,
};

// Interface codes (CardType).
enum : int32_t
{
    kCardEPP = 1,
    kCardDoubleEPP = 2,
    kCard1394 = 3,
    kCardNull = 4,
    kCardLAN = 5,
};

// What ReadDeviceConfigFile found of a record's file.
enum class ConfigFileState
{
    Read,       // read to its end, or to the null model's stop
    Missing,    // no such file (or no configuration directory): the record keeps its values
    Unreadable, // it exists but could not be opened or read to its end: the record holds
                // only what was read, and writing it back would replace the file's values
};

class CVELGRINDevice
{
public:
    CVELGRINDevice();

    // 1 when the file was read or could not be opened (the record keeps what it held);
    // 0 when the file names the null model and ZQV_ALLOW_NULL_VELGRIN is not set. `state`,
    // when given, tells a missing file from one that exists but could not be read.
    int ReadDeviceConfigFile(ConfigFileState* state = nullptr);
    // The same for the text of such a file, as it was read.
    int ReadDeviceConfigText(std::string_view text);
    // Replaces the record's file (atomically, mode 0600: it holds the key); false when it
    // cannot be written.
    bool WriteDeviceConfigFile();
    // The text that WriteDeviceConfigFile writes.
    std::string DeviceConfigText() const;

    char DeviceName[kMaxDeviceName];
    int32_t DeviceIndex;
    int32_t ModelType;
    int32_t Zylith3Button;
    double L1;
    double L2;
    double L3;
    int32_t CardType;
    int32_t Channel;
    int32_t Extra6DOFOption;
    int32_t SoftwareInterrupt;
    double Reduction1;
    double Reduction2;
    double Reduction3;
    double Reduction4;
    double Reduction5;
    double Reduction6;
    int32_t HighForce;
    int32_t Gimbal;
    int32_t ReverseHandle;
    double NominalMaxStiffness;
    double NominalMaxDamping;
    double NominalMaxForce;
    double NominalMaxContinuousForce;
    double NominalMaxTorqueStiffness;
    double NominalMaxTorqueDamping;
    double NominalMaxTorqueForce;
    double NominalMaxTorqueContinuousForce;
    double ResetAngle0;
    double ResetAngle1;
    double ResetAngle2;
    double ResetAngle3;
    double ResetAngle4;
    double ResetAngle5;
    double WorkspaceOffset0;
    double WorkspaceOffset1;
    double WorkspaceOffset2;
    int32_t EPPDevice;
    int32_t SerialNumber1394; // the file's "1394SerialNumber"; -1 = the first device found
    uint8_t SafetyKey[16];
    char HostName[kMaxHostName];
    uint32_t ConfigOption;
    uint32_t FilterGimbalSize;
};

// Writes the configuration directory into `path` (kMaxConfigPath bytes); 1 on success,
// 0 (and `path` empty) when there is none. VELGRIN_CONFIG_DIRECTORY when it names a
// directory this process may read and write, else "Bravik" in the documents folder, created
// (one level) when missing.
int GetConfigDirectory(char* path);

// True when `name` can name a per-device file: not empty, shorter than kMaxDeviceName, no
// '/' or '\\', not "." or "..", not beginning with '.'.
bool IsSafeDeviceName(const char* name);

// The one place per-device paths are made: <configuration directory>/<pattern>, where the
// single "%s" of `pattern` is replaced by the device name. Any other '%' of the pattern is an
// ordinary character: neither the pattern nor the name is a format. False (and `path` empty)
// when the directory is unknown, the name is unsafe, the pattern holds no "%s", more than
// one or a '/', or the path would not fit kMaxConfigPath.
bool GetDeviceFilePath(const char* deviceName, const char* pattern, char* path);

// 32 hexadecimal characters to the 16 SafetyKey bytes.
void ParseSafetyKey(CVELGRINDevice* device, const char* text);

// Names of the *.config files of the configuration directory, sorted by name. The number
// of names; 0 without a configuration directory; -1 when none matches or the search fails.
// At most `capacity` names are stored (and counted). The extension must be ".config" in
// that case: the reader opens <name>.config, and on Linux "X.CONFIG" is another file.
int ListConfigFiles(char names[][kMaxConfigPath], int capacity = kMaxConfigListing);

class CDeviceConfigList
{
public:
    CDeviceConfigList();
    ~CDeviceConfigList();
    CDeviceConfigList(const CDeviceConfigList&) = delete;
    CDeviceConfigList& operator=(const CDeviceConfigList&) = delete;

    // Fills the caller's kMaxDeviceRecords-slot array with one default record per .config
    // file (no file is read) and returns the new `count`; the caller deletes the records.
    // Files past the 20th, and files whose stem cannot be a device name (empty, or longer
    // than 127 characters), are left out. Without any: one record "Default VELGRIN".
    int LoadDeviceConfigList(CVELGRINDevice** records);
    // A default record named `name` with DeviceIndex `count`; `count` grows by one. Null when
    // it cannot be allocated, the name does not fit DeviceName or the list is full.
    CVELGRINDevice* CreateDeviceConfig(const char* name);
    // Removes <name>.config while the list counts two devices or more; the last device's
    // file stays. `count` drops by one (not below 0) unless the removal fails.
    bool DeleteDeviceConfigFile(const char* name);
    // Reloads `count` from the directory; stores nothing.
    void SetStoredZylith3Button(unsigned index, int value);

    // Discovery of network-attached devices on the list's query (see config/mdns.h).
    DiscoveredDevice* DiscoverLanDevices(double timeoutSeconds);
    int DiscoveryError(int which) const;
    int DiscoverySocket() const;

    int32_t count;

private:
    MdnsQuery* m_Query;
};

// The records of the configuration directory's device list, loaded at construction and
// released with the owner. Each record is the default record of its file until the caller
// reads it (ReadDeviceConfigFile).
class LoadedDeviceList
{
public:
    LoadedDeviceList();
    ~LoadedDeviceList();
    LoadedDeviceList(const LoadedDeviceList&) = delete;
    LoadedDeviceList& operator=(const LoadedDeviceList&) = delete;

    int Count() const { return m_Count; }
    // The record at `index`; null outside 0..Count()-1.
    CVELGRINDevice* At(int index) const;
    // The record named `name`; an empty name takes the first record. Null when none matches.
    CVELGRINDevice* Find(const char* name) const;
    CDeviceConfigList& List() { return m_List; }

private:
    CDeviceConfigList m_List;
    CVELGRINDevice* m_Records[kMaxDeviceRecords] = {};
    int m_Count = 0;
};
