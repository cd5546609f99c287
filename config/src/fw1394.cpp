/*
 * Finds devices on the IEEE 1394 bus and reads their identity and versions one byte at a time. The
 * register reads go through fw_read, which does the retrying, and Read1394DeviceInfo combines them
 * into one record. Scan1394Devices opens each index in turn and keeps the serial numbers, and
 * Find1394DeviceBySerial picks an index from that scan. Throughout, a serial of -1 means that none
 * could be read.
 */
#include "config/fw1394.h"

#include "platform/clock.h"
#include "platform/cnumber.h"
#include "platform/ieee1394.h"

#include <cstdio>
#include <cstring>

namespace
{

using platform::CVhpd;

constexpr uint32_t kRegisterSpaceHigh = 0x0001;
constexpr uint32_t kBoardRegisterLow = 0x00001000; // + register
constexpr uint32_t kUnitVersionLow = 0x1000002E;   // + (unit << 16); low byte at +1
constexpr uint32_t kConfigRomHigh = 0xFFFF;
constexpr uint32_t kChipIdLowLow = 0xF0000410; // four bytes, most significant first
constexpr uint32_t kAsyncRequestFlags = 64;
constexpr uint32_t kAsyncTimeoutMs = 250;
constexpr int kAttempts = 3;
constexpr int kBusyWaitMs = 10;
constexpr int kLastScannedIndex = 62;

bool ReadRegister(CVhpd* device, uint32_t reg, uint8_t* value)
{
    return fw_read(kBoardRegisterLow + reg, kRegisterSpaceHigh, device, value) == 0;
}

// Two single-byte reads, high byte first: 0x02 and 0x10 give 0x0210. A failed read gives 0, which
// a caller can't tell from a version of 0.
int32_t ReadUnitVersion(CVhpd* device, unsigned unit)
{
    // Each unit has its own 64 KB range, so unit 3 is read at 0x1003002E.
    const uint32_t low = kUnitVersionLow + (unit << 16);
    uint8_t hi = 0, lo = 0;
    if (fw_read(low, kRegisterSpaceHigh, device, &hi) != 0)
        return 0;
    if (fw_read(low + 1, kRegisterSpaceHigh, device, &lo) != 0)
        return 0;
    return (static_cast<int32_t>(hi) << 8) | lo;
}

// Closes what it opened, on every path.
class DeviceList
{
public:
    DeviceList() : m_List(CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass)) {}
    ~DeviceList() { CVhpd::DestroyDeviceList(m_List); }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    platform::VhpdDeviceList* get() const { return m_List; }

private:
    platform::VhpdDeviceList* m_List;
};

} // namespace

// Makes up to three attempts and returns 0 on success, -1 otherwise. `value` is written only on
// success, so callers can preset it with a default.
int fw_read(uint32_t addressLow, uint32_t addressHigh, CVhpd* device, uint8_t* value)
{
    if (device == nullptr || value == nullptr)
        return -1;
    const platform::VhpdAsyncRequest request{addressLow, addressHigh, kAsyncRequestFlags, 0};
    uint32_t status = platform::kVhpdSuccess;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        uint8_t byte = 0;
        status = device->AsyncRead(request, &byte, 1, kAsyncTimeoutMs);
        if (status == platform::kVhpdSuccess)
        {
            *value = byte;
            return 0;
        }
        // A busy device gets a pause before the next attempt, but none after the last. A timeout
        // is retried at once, having already waited, and any other status ends the loop.
        if (status == platform::kVhpdDeviceBusy)
        {
            if (attempt + 1 < kAttempts)
                platform::SleepMilliseconds(kBusyWaitMs);
        }
        else if (status != platform::kVhpdTimeout)
            break;
    }
    std::fprintf(stderr, "fw_read failed: (0x%08X)\n", status);
    return -1;
}

// Reading goes on after most failures, each leaving its own default, so a record with gaps is
// still returned. `device` has to be open.
Device1394Info Read1394DeviceInfo(CVhpd* device)
{
    Device1394Info info{};
    info.unitCount = 15;

    uint8_t flags = 0;
    // The byte counts only if its upper five bits are clear; otherwise flags stays 0 and the units
    // below are chosen as for 0. A value of 0x02 gives units A to D the numbers 1, 0, 4 and 5.
    if (ReadRegister(device, 0x80, &flags) && (flags & 0xF8) == 0)
        info.flags = flags;
    const bool bit1 = (info.flags & 0x02) != 0;
    const bool bit2 = (info.flags & 0x04) != 0;
    info.unitA = bit1 ? 1 : 0;
    info.unitB = bit1 ? 0 : 1;
    info.unitC = bit2 ? 5 : 4;
    info.unitD = bit2 ? 4 : 5;

    info.versionUnit15 = ReadUnitVersion(device, 15);
    info.versionUnitA = ReadUnitVersion(device, static_cast<unsigned>(info.unitA));
    info.versionUnitB = ReadUnitVersion(device, static_cast<unsigned>(info.unitB));
    info.versionUnitC = ReadUnitVersion(device, static_cast<unsigned>(info.unitC));
    info.versionUnitD = ReadUnitVersion(device, static_cast<unsigned>(info.unitD));
    info.versionUnit3 = ReadUnitVersion(device, 3);

    uint8_t status = 0;
    // A register that can't be read sets the flag just as a value of 1 does.
    info.statusFlag = (!ReadRegister(device, 0x85, &status) || status == 1) ? 1 : 0;

    uint32_t serial = 0;
    info.serialNumber = -1;
    for (uint32_t i = 0; i < 4; ++i)
    {
        uint8_t b = 0;
        if (fw_read(kChipIdLowLow + i, kConfigRomHigh, device, &b) != 0)
            return info;
        // The most significant byte comes first: 00 01 02 03 gives 0x00010203. If one of the four
        // is missing, the function returns with -1 as the serial rather than a partial number.
        serial = (serial << 8) | b;
    }
    info.serialNumber = static_cast<int32_t>(serial);
    return info;
}

// Returns -1 only if there is no device list; a device that fails to open is recorded in
// `statuses` and the scan goes on. An index that was not reached keeps -1 in both arrays.
int Scan1394Devices(int32_t serials[k1394MaxDevices], int32_t statuses[k1394MaxDevices])
{
    for (int i = 0; i < k1394MaxDevices; ++i)
    {
        serials[i] = -1;
        statuses[i] = -1;
    }
    DeviceList list;
    if (list.get() == nullptr)
        return -1;
    for (int i = 0; i <= kLastScannedIndex; ++i)
    {
        CVhpd device;
        uint32_t status = device.Open(i, list.get(), platform::kVhpdVelgrinInterfaceClass);
        if (status == platform::kVhpdNoMoreItems)
            break;
        statuses[i] = static_cast<int32_t>(status);
        if (status != platform::kVhpdSuccess)
            continue;
        serials[i] = Read1394DeviceInfo(&device).serialNumber;
        device.Close();
    }
    return 0;
}

// Looks for the exact serial first. Failing that, it takes the first device with a readable
// serial, but only if *serial is -1 or allowFirst is set, and writes the serial found back to
// *serial.
bool Find1394DeviceBySerial(int32_t* serial, int* index, bool allowFirst)
{
    if (serial == nullptr || index == nullptr)
        return false;
    int32_t serials[k1394MaxDevices];
    int32_t statuses[k1394MaxDevices];
    if (Scan1394Devices(serials, statuses) != 0)
        return false;
    for (int i = 0; i < k1394MaxDevices; ++i)
    {
        if (serials[i] != -1 && serials[i] == *serial)
        {
            *index = i;
            return true;
        }
    }
    if (*serial != -1 && !allowFirst)
        return false;
    for (int i = 0; i < k1394MaxDevices; ++i)
    {
        if (serials[i] != -1)
        {
            *index = i;
            *serial = serials[i];
            return true;
        }
    }
    return false;
}

// With a null buffer this only tests whether device n can be opened. Otherwise `buffer` needs
// k1394TextBufferSize characters, and an empty descriptor counts as failure.
bool Read1394DeviceText(int n, char* buffer)
{
    DeviceList list;
    if (list.get() == nullptr)
        return false;
    CVhpd device;
    if (device.Open(n, list.get(), platform::kVhpdVelgrinInterfaceClass) != platform::kVhpdSuccess)
        return false;
    bool result = true;
    if (buffer != nullptr)
        result = device.ReadTextDescriptor(buffer, k1394TextBufferSize) > 0;
    device.Close();
    return result;
}

bool FormatSerialNumber(int32_t serial, char* buffer)
{
    if (buffer == nullptr)
        return false;
    const uint32_t s = static_cast<uint32_t>(serial);
    // With the top bit set, the number is a group of bit fields printed side by side: 0x829A900E
    // holds 5, 3, 10, 2 and 7 and gives "50310200007". Otherwise it is printed as one number
    // padded with zeros, so 1234 gives "00000001234". Both forms have 11 digits.
    if (s & 0x80000000u)
        platform::FormatC(buffer, k1394SerialTextSize, "%1u%02u%02u%1u%05u", (s >> 23) & 0x7,
                          (s >> 19) & 0xF, (s >> 14) & 0x1F, (s >> 11) & 0x7, (s >> 1) & 0x3FF);
    else
        platform::FormatC(buffer, k1394SerialTextSize, "%0*u", 11, s);
    return std::strlen(buffer) == 11;
}
