#pragma once
// Finding an IEEE 1394 device by the serial number of its controller board, and the
// 11-digit serial text the applications show.
#include <cstdint>

namespace platform
{
class CVhpd;
}

constexpr int k1394MaxDevices = 64;      // slots of a scan; indexes 0-62 are opened
constexpr int k1394TextBufferSize = 255; // Read1394DeviceText: 254 characters and the end
constexpr int k1394SerialTextSize = 12;  // FormatSerialNumber: 11 digits and the end

// Read from one device; only serialNumber is used by the callers.
struct Device1394Info
{
    int32_t flags;      // register 0x80, 0 when unreadable or any of bits 3-7 is set
    int32_t statusFlag; // 1 when register 0x85 is unreadable or reads 1
    int32_t unitCount;  // always 15
    int32_t versionUnit15;
    int32_t versionUnitA;
    int32_t unitA;
    int32_t versionUnitB;
    int32_t unitB;
    int32_t versionUnitC;
    int32_t unitC;
    int32_t versionUnitD;
    int32_t unitD;
    int32_t versionUnit3;
    int32_t serialNumber; // chip_id_lo of the configuration ROM; -1 when unreadable
};

// One byte at a 48-bit address, with up to 3 attempts: a busy node is given 10 ms, a
// time-out is retried at once, any other failure ends the attempts. 0 on success; -1 on
// failure (logged on the standard error stream) or without an open device.
int fw_read(uint32_t addressLow, uint32_t addressHigh, platform::CVhpd* device, uint8_t* value);

Device1394Info Read1394DeviceInfo(platform::CVhpd* device);

// serials[i]: the serial number of device i or -1; statuses[i]: -1 when device i was never
// tried, 0 when it opened, else the driver's code. 0, or -1 without a device list.
int Scan1394Devices(int32_t serials[k1394MaxDevices], int32_t statuses[k1394MaxDevices]);

// The index of the device with `*serial`. Failing that, when `*serial` is -1 or
// `allowFirst` is set, the first device with a readable serial, whose serial is then
// written back. False when there is none (nothing written).
bool Find1394DeviceBySerial(int32_t* serial, int* index, bool allowFirst);

// Opens device n: false when it cannot be opened. With a buffer (k1394TextBufferSize
// bytes) reads the text descriptor and answers whether there was any; without one, true.
bool Read1394DeviceText(int n, char* buffer);

// The 11-character serial text into `buffer` (k1394SerialTextSize bytes).
bool FormatSerialNumber(int32_t serial, char* buffer);
