/*
 * Emulates 1394 boards in memory and builds a bus of them from a description named in the
 * environment. ReadBytes and WriteBytes both go through Access, which first counts the request and
 * applies any fault set for its addresses, then serves registers, the bus information block or
 * unit versions. m_Mutex guards the registers, faults, counters and open status. Loading runs from
 * parsed devices to checked settings to nodes, and adds no node unless every 1394 device is valid.
 */
#include "platform/ieee1394_sim.h"

#include "platform/env.h"

namespace platform
{

namespace
{

// Stores the most significant byte first, so 0x31333934 becomes 31 33 39 34, the ASCII text
// "1394".
void PutQuadlet(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

Simulated1394Board::Simulated1394Board(const Simulated1394BoardSettings& settings)
    : m_Settings(settings)
{
    m_Registers[0x00] = 63;
    m_Registers[0x01] = 63;
    m_Registers[0x04] = 1;
    m_Registers[0x80] = settings.flags;
    // The revision is split high byte first: 0x0123 puts 0x01 in register 0x82 and 0x23 in 0x83.
    m_Registers[0x82] = static_cast<uint8_t>(settings.revision >> 8);
    m_Registers[0x83] = static_cast<uint8_t>(settings.revision);
    m_Registers[0x85] = settings.statusFlag;

    // Bus information block: info length 4, CRC length 4 (the CRC is not checked by
    // anyone here), bus name "1394", capabilities, node vendor id with chip_id_hi, chip_id_lo.
    PutQuadlet(&m_BusInfoBlock[0], 0x04040000);
    PutQuadlet(&m_BusInfoBlock[4], 0x31333934);
    PutQuadlet(&m_BusInfoBlock[8], 0x0000A002);
    // The vendor id fills the upper 24 bits: vendor 0x123456 with chip high byte 0x78 gives
    // 0x12345678.
    PutQuadlet(&m_BusInfoBlock[12], (settings.vendorId << 8) | settings.chipIdHigh);
    PutQuadlet(&m_BusInfoBlock[16], settings.serial);
}

uint32_t Simulated1394Board::Open()
{
    std::lock_guard lock(m_Mutex);
    return m_OpenStatus;
}

// Takes no lock, as Access already holds m_Mutex. False means that the address belongs to none of
// the three areas.
bool Simulated1394Board::ReadByte(uint64_t address, uint8_t& value) const
{
    if (address >= kBoardRegisterBase && address < kBoardRegisterBase + m_Registers.size())
    {
        value = m_Registers[address - kBoardRegisterBase];
        return true;
    }
    if (address >= kBusInfoBlockBase && address < kBusInfoBlockBase + m_BusInfoBlock.size())
    {
        value = m_BusInfoBlock[address - kBusInfoBlockBase];
        return true;
    }
    // Each unit version occupies two addresses, high byte first, so 0x0102 reads as 0x01 and then
    // 0x02.
    for (unsigned u = 0; u < 16; ++u)
    {
        if (address == UnitVersionAddress(u))
        {
            value = static_cast<uint8_t>(m_Settings.unitVersions[u] >> 8);
            return true;
        }
        if (address == UnitVersionAddress(u) + 1)
        {
            value = static_cast<uint8_t>(m_Settings.unitVersions[u]);
            return true;
        }
    }
    return false;
}

// Runs under the caller's lock and stops at the first faulty byte. A 4-byte request with a fault
// on its second byte therefore counts two addresses, not four.
uint32_t Simulated1394Board::TakeFault(uint64_t address, uint32_t size)
{
    for (uint64_t a = address; a < address + size; ++a)
    {
        ++m_Requests[a];
        auto it = m_Faults.find(a);
        if (it == m_Faults.end())
            continue;
        // Copied out first because the erase below invalidates the iterator. A positive count of 2
        // fails two requests and then disappears; -1 is not counted down and stays.
        Fault f = it->second.fault;
        if (it->second.remaining > 0 && --it->second.remaining == 0)
            m_Faults.erase(it);
        switch (f)
        {
        case Fault::Busy:
            return kVhpdDeviceBusy;
        case Fault::Timeout:
            return kVhpdTimeout;
        case Fault::Fail:
            return kVhpdRequestFailed;
        case Fault::None:
            break;
        }
    }
    return kVhpdSuccess;
}

// A non-null in makes this a write, otherwise it is a read into out. Faults come before the
// address check, so a fault can be set on an unmapped address as well.
uint32_t Simulated1394Board::Access(uint64_t address, uint8_t* out, const uint8_t* in,
                                    uint32_t size)
{
    std::lock_guard lock(m_Mutex);
    if (uint32_t fault = TakeFault(address, size); fault != kVhpdSuccess)
        return fault;
    // A write must lie wholly within the registers, and this is settled before the first byte is
    // stored, so a refused write changes nothing. A read is checked byte by byte and may have
    // filled part of out when it fails.
    const bool registers =
        address >= kBoardRegisterBase && address + size <= kBoardRegisterBase + m_Registers.size();
    if (in != nullptr)
    {
        if (!registers)
            return kVhpdAddressError;
        for (uint32_t i = 0; i < size; ++i)
            m_Registers[address - kBoardRegisterBase + i] = in[i];
        return kVhpdSuccess;
    }
    for (uint32_t i = 0; i < size; ++i)
        if (!ReadByte(address + i, out[i]))
            return kVhpdAddressError;
    return kVhpdSuccess;
}

uint32_t Simulated1394Board::ReadBytes(uint64_t address, uint8_t* data, uint32_t size)
{
    return Access(address, data, nullptr, size);
}

uint32_t Simulated1394Board::WriteBytes(uint64_t address, const uint8_t* data, uint32_t size)
{
    return Access(address, nullptr, data, size);
}

std::string Simulated1394Board::TextDescriptor() const
{
    return m_Settings.text;
}

// Bypasses TakeFault, so looking at a register neither uses up a fault nor raises a request count.
uint8_t Simulated1394Board::Register(uint8_t reg) const
{
    std::lock_guard lock(m_Mutex);
    return m_Registers[reg];
}

void Simulated1394Board::SetRegister(uint8_t reg, uint8_t value)
{
    std::lock_guard lock(m_Mutex);
    m_Registers[reg] = value;
}

// Fault::None or a count of 0 clears the address, a positive count fails that many requests, and a
// negative one lasts until cleared.
void Simulated1394Board::SetFault(uint64_t address, Fault fault, int count)
{
    std::lock_guard lock(m_Mutex);
    if (fault == Fault::None || count == 0)
        m_Faults.erase(address);
    else
        m_Faults[address] = FaultKnob{fault, count < 0 ? -1 : count};
}

void Simulated1394Board::SetOpenStatus(uint32_t status)
{
    // Only the result of Open changes; reads and writes do not consult this status.
    std::lock_guard lock(m_Mutex);
    m_OpenStatus = status;
}

int Simulated1394Board::RequestCount(uint64_t address) const
{
    std::lock_guard lock(m_Mutex);
    // Failed requests are included. Looking up with find avoids creating entries for addresses
    // that were not requested.
    auto it = m_Requests.find(address);
    return it == m_Requests.end() ? 0 : it->second;
}

// Devices on other links are skipped. On failure, boards may still hold the devices converted
// before the bad one, so the result must be checked before using it.
bool Simulated1394BoardsFromDevices(const std::vector<SimulatedDevice>& devices,
                                    const std::string& source,
                                    std::vector<Simulated1394BoardSettings>& boards,
                                    std::string& error)
{
    boards.clear();
    for (const auto& device : devices)
    {
        if (device.link != "1394")
            continue;
        Simulated1394BoardSettings s;
        bool haveSerial = false;
        // A key that is neither handled here nor a known bench key is an error, so a misspelt key
        // is reported instead of being ignored.
        for (const auto& k : device.keys)
        {
            // Returns false itself, so a caller can set the message and leave in one statement.
            // The message reads source:line: reason.
            auto bad = [&](const char* what)
            {
                error = source + ":" + std::to_string(k.line) + ": " + what;
                return false;
            };
            uint64_t n = 0;
            if (k.key == "serial")
            {
                if (!ParseSimulatedNumber(k.value, 0xFFFFFFFF, n))
                    return bad("serial must be a 32-bit number");
                s.serial = static_cast<uint32_t>(n);
                haveSerial = true;
            }
            else if (k.key == "model")
            {
                // The limit is the largest int32_t, so the cast below cannot turn negative.
                if (!ParseSimulatedNumber(k.value, 0x7FFFFFFF, n))
                    return bad("model must be a model code");
                s.model = static_cast<int32_t>(n);
            }
            else if (k.key == "revision")
            {
                if (!ParseSimulatedNumber(k.value, 0xFFFF, n))
                    return bad("revision must be a 16-bit number");
                s.revision = static_cast<uint16_t>(n);
            }
            else if (k.key == "flags")
            {
                if (!ParseSimulatedNumber(k.value, 0xFF, n))
                    return bad("flags must be a byte");
                s.flags = static_cast<uint8_t>(n);
            }
            else if (k.key == "text")
                s.text = k.value;
            else if (!IsSimulatedBenchKey(k.key))
                return bad(("unknown key \"" + k.key + "\" of a [1394] device").c_str());
        }
        // Presence is tracked by a flag because 0 is within the accepted serial range.
        if (!haveSerial)
        {
            error = source + ":" + std::to_string(device.line) + ": a [1394] device needs a serial";
            return false;
        }
        boards.push_back(s);
    }
    return true;
}

// The bus returned is never null. Failure shows only in error, and the bus then has no nodes from
// this function.
std::shared_ptr<Ieee1394Bus> LoadSimulated1394BusFromEnvironment(std::string& error)
{
    auto bus = std::make_shared<Ieee1394Bus>();
    std::vector<SimulatedDevice> devices = SimulatedHardwareFromEnvironment(error);
    if (!error.empty())
        return bus;
    std::vector<Simulated1394BoardSettings> boards;
    const std::string source = GetEnv(kSimulatedHardwareVariable).value_or("");
    if (!Simulated1394BoardsFromDevices(devices, source, boards, error))
    {
        error = std::string(kSimulatedHardwareVariable) + ": " + error;
        return bus;
    }
    for (const auto& b : boards)
        bus->AddNode(std::make_shared<Simulated1394Board>(b));
    return bus;
}

} // namespace platform
