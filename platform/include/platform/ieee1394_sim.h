#pragma once
// The simulated controller board behind a node of the simulated IEEE 1394 bus, and the
// bus that the simulated-hardware file describes.
//
// Address map of the board (48-bit node addresses, single bytes or runs of bytes):
//   0x0001_0000_1000 + r     board register r (0x00-0xFF): 0x00/0x01 isochronous channels
//                            (63 = none), 0x04 board status (0 = hung), 0x80 flags,
//                            0x82/0x83 revision high/low, 0x85 status flag
//   0x0001_1uuu_002E/002F    version of unit u (uuu = 0x000-0x00F), high byte, low byte
//   0xFFFF_F000_0400-0413    bus information block of the configuration ROM: header,
//                            "1394", capabilities, vendor id and chip_id_hi, chip_id_lo
//                            (the board's serial number, most significant byte first)
// Anything else answers kVhpdAddressError; the ROM and the unit versions are read-only.
//
// Keys of a [1394] section of the simulated-hardware file:
//   serial    chip_id_lo, decimal or 0x hexadecimal (required)
//   model     model code of the arm on the board (default 1)
//   revision  board revision in registers 0x82/0x83 (default 200)
//   flags     register 0x80 (default 0)
//   text      the node's text descriptor (default none)
#include "platform/ieee1394.h"
#include "platform/simulated_hardware.h"

#include <array>
#include <map>

namespace platform
{

constexpr uint64_t kBoardRegisterBase = 0x0001'0000'1000;
constexpr uint64_t kUnitVersionBase = 0x0001'1000'002E;
constexpr uint64_t kBusInfoBlockBase = 0xFFFF'F000'0400;
constexpr uint64_t kChipIdLowAddress = 0xFFFF'F000'0410;

// The address of the high version byte of unit u; the low byte follows it.
constexpr uint64_t UnitVersionAddress(unsigned unit)
{
    return kUnitVersionBase + (static_cast<uint64_t>(unit & 0xF) << 16);
}

struct Simulated1394BoardSettings
{
    uint32_t serial = 0;          // chip_id_lo
    uint32_t vendorId = 0x00A0B5; // 24 bits
    uint8_t chipIdHigh = 0;
    int32_t model = 1;
    uint16_t revision = 200;
    uint8_t flags = 0;      // register 0x80
    uint8_t statusFlag = 0; // register 0x85
    std::array<uint16_t, 16> unitVersions{};
    std::string text;
};

class Simulated1394Board : public Ieee1394Node
{
public:
    enum class Fault
    {
        None,
        Busy,    // answers kVhpdDeviceBusy
        Timeout, // answers kVhpdTimeout
        Fail     // answers kVhpdRequestFailed
    };

    explicit Simulated1394Board(const Simulated1394BoardSettings& settings);

    uint32_t Open() override;
    uint32_t ReadBytes(uint64_t address, uint8_t* data, uint32_t size) override;
    uint32_t WriteBytes(uint64_t address, const uint8_t* data, uint32_t size) override;
    std::string TextDescriptor() const override;

    const Simulated1394BoardSettings& Settings() const { return m_Settings; }
    uint8_t Register(uint8_t reg) const;
    void SetRegister(uint8_t reg, uint8_t value);

    // The next `count` requests touching `address` (a negative count: every request)
    // answer the fault instead of the data. Setting Fault::None clears the knob.
    void SetFault(uint64_t address, Fault fault, int count = -1);
    // What opening a handle on the node answers (kVhpdSuccess by default).
    void SetOpenStatus(uint32_t status);
    // Requests (reads and writes, faulted or not) that touched `address`.
    int RequestCount(uint64_t address) const;

private:
    struct FaultKnob
    {
        Fault fault;
        int remaining;
    };

    uint32_t Access(uint64_t address, uint8_t* out, const uint8_t* in, uint32_t size);
    uint32_t TakeFault(uint64_t address, uint32_t size);
    bool ReadByte(uint64_t address, uint8_t& value) const;

    const Simulated1394BoardSettings m_Settings;
    mutable std::mutex m_Mutex;
    std::array<uint8_t, 256> m_Registers{};
    std::array<uint8_t, 20> m_BusInfoBlock{};
    std::map<uint64_t, FaultKnob> m_Faults;
    std::map<uint64_t, int> m_Requests;
    uint32_t m_OpenStatus = kVhpdSuccess;
};

// Board settings from the [1394] sections; false with "<file>:<line>: ..." on a bad key.
bool Simulated1394BoardsFromDevices(const std::vector<SimulatedDevice>& devices,
                                    const std::string& source,
                                    std::vector<Simulated1394BoardSettings>& boards,
                                    std::string& error);

// A bus with one simulated board per [1394] section of the file that
// VELGRIN_SIMULATED_HARDWARE names; an empty bus without it or when the file is bad
// (then `error` says why).
std::shared_ptr<Ieee1394Bus> LoadSimulated1394BusFromEnvironment(std::string& error);

} // namespace platform
