/*
 * Simulates a board on an IEEE 1394 bus that answers register reads and writes, takes command
 * packets that drive an arm model, and sends packets with the arm's state. The registers choose
 * the channels and the packet rate; changing them wakes the stream thread, which for each period
 * steps the operator's script, builds a packet in one of two layouts and hands it to the bus. In
 * manual mode there is no thread and EmitPacket does the same for one packet. m_Mutex guards the
 * board's state and is released before the bus is called, whose pointer has a mutex of its own.
 * The last functions read [1394] device descriptions and put a board for each on a bus.
 */
#include "sim/ieee1394_board.h"

#include "platform/thread_priority.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace sim
{

using namespace platform;

namespace
{

// High byte first, as the bus sends quadlets: 0x31333934 is stored as 0x31, 0x33, 0x39, 0x34, the
// characters "1394". The packet words further down go low byte first instead.
void PutQuadlet(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

Simulated1394Board::Simulated1394Board(const Simulated1394BoardSettings& settings)
    : m_Settings(settings), m_Arm(settings.arm), m_Operator(settings.script), m_Hung(settings.hung)
{
    // Both channel registers start without a channel: 0x00 is the one commands are received on,
    // 0x01 the one packets are sent on.
    m_Registers[0x00] = platform::kVhpdNoChannel;
    m_Registers[0x01] = platform::kVhpdNoChannel;
    // Reads 1 on a working board and 0 on a hung one; Access and SetHung keep it that way.
    m_Registers[0x04] = settings.hung ? 0 : 1;
    m_Registers[0x80] = settings.flags;
    // The revision is split high byte first: 0x1234 puts 0x12 in 0x82 and 0x34 in 0x83.
    m_Registers[0x82] = static_cast<uint8_t>(settings.revision >> 8);
    m_Registers[0x83] = static_cast<uint8_t>(settings.revision);
    m_Registers[0x85] = settings.statusFlag;

    // Bus information block: info length 4, CRC length 4 (the CRC is not checked by
    // anyone here), bus name "1394", capabilities, node vendor id with chip_id_hi, chip_id_lo.
    PutQuadlet(&m_BusInfoBlock[0], 0x04040000);
    PutQuadlet(&m_BusInfoBlock[4], 0x31333934);
    PutQuadlet(&m_BusInfoBlock[8], 0x0000A002);
    // The vendor id takes the upper 24 bits of the quadlet and chip_id_hi the lowest byte.
    PutQuadlet(&m_BusInfoBlock[12], (settings.vendorId << 8) | settings.chipIdHigh);
    PutQuadlet(&m_BusInfoBlock[16], settings.serial);

    // A remaining count of -1 never runs down, so these faults last until SetFault clears them. A
    // register in both lists ends up with the timeout, which is written second.
    for (uint8_t r : settings.busyRegisters)
        m_Faults[kBoardRegisterBase + r] = FaultKnob{Fault::Busy, -1};
    for (uint8_t r : settings.timeoutRegisters)
        m_Faults[kBoardRegisterBase + r] = FaultKnob{Fault::Timeout, -1};
    m_ParseErrors = settings.parseErrors;
    m_ShortPackets = settings.shortPackets;
    m_ShortBytes = settings.shortBytes;
    m_PacketsUntilStop = settings.stopAfter;
    m_HoldCommands = settings.holdCommands;
    m_Board2Faults = settings.board2Faults;
    // Started last, because the thread reads the state set above as soon as it runs. Later
    // additions to the constructor belong before it.
    if (!settings.manual)
        m_Thread = std::thread([this] { StreamThread(); });
}

// A thread waiting for the stream to start is woken at once. One sleeping until its next packet
// sees m_Quit only when that sleep ends, so the join can take about a period.
Simulated1394Board::~Simulated1394Board()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Quit = true;
        m_StreamChanged.notify_all();
    }
    if (m_Thread.joinable())
        m_Thread.join();
}

uint32_t Simulated1394Board::Open()
{
    std::lock_guard lock(m_Mutex);
    return m_OpenStatus;
}

// Needs m_Mutex held. Looks in the registers, then the bus information block, then the 16 unit
// versions, which read high byte first: 0x0102 gives 1 at its address and 2 at the next. Returns
// false where nothing answers.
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

// Counts a request for each byte address and uses up one count of a knob it meets. It returns at
// the first fault, so with a fault on the second of four bytes the last two are neither counted
// nor have their knobs used.
uint32_t Simulated1394Board::TakeFault(uint64_t address, uint32_t size)
{
    for (uint64_t a = address; a < address + size; ++a)
    {
        ++m_Requests[a];
        auto it = m_Faults.find(a);
        if (it == m_Faults.end())
            continue;
        // Copied before the erase, which would leave the iterator invalid.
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

// A null `in` means a read into `out`, otherwise it is a write. Faults are taken first, so a
// faulted write changes no register and is not logged.
uint32_t Simulated1394Board::Access(uint64_t address, uint8_t* out, const uint8_t* in,
                                    uint32_t size)
{
    std::lock_guard lock(m_Mutex);
    if (uint32_t fault = TakeFault(address, size); fault != kVhpdSuccess)
        return fault;
    // The whole range has to lie in the register block. A write that runs past its end is refused
    // before the first byte is stored.
    const bool registers =
        address >= kBoardRegisterBase && address + size <= kBoardRegisterBase + m_Registers.size();
    if (in != nullptr)
    {
        if (!registers)
            return kVhpdAddressError;
        for (uint32_t i = 0; i < size; ++i)
        {
            const auto reg = static_cast<uint8_t>(address - kBoardRegisterBase + i);
            m_Registers[reg] = in[i];
            m_RegisterWrites.emplace_back(reg, in[i]);
        }
        // A hung board keeps register 0x04 at 0 whatever has just been written to it.
        if (m_Hung)
            m_Registers[0x04] = 0;
        // The write may have started, stopped or re-timed the stream, and the thread may be
        // waiting for that.
        WakeStreamLocked();
        return kVhpdSuccess;
    }
    // Stops at the first address that does not answer; bytes before it have already been copied to
    // the caller.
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

uint8_t Simulated1394Board::Register(uint8_t reg) const
{
    std::lock_guard lock(m_Mutex);
    return m_Registers[reg];
}

// Sets a register from the board's side: no fault applies, no request is counted and
// RegisterWrites does not show it, but the stream reacts as to a bus write.
void Simulated1394Board::SetRegister(uint8_t reg, uint8_t value)
{
    std::lock_guard lock(m_Mutex);
    m_Registers[reg] = value;
    WakeStreamLocked();
}

// A negative count lasts until cleared, a positive one is used up access by access, and
// Fault::None or a count of 0 removes the knob.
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
    std::lock_guard lock(m_Mutex);
    m_OpenStatus = status;
}

// Counted per byte address: a four-byte read adds one to each of its four addresses. Requests
// answered with a fault are included.
int Simulated1394Board::RequestCount(uint64_t address) const
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Requests.find(address);
    return it == m_Requests.end() ? 0 : it->second;
}

std::vector<std::pair<uint8_t, uint8_t>> Simulated1394Board::RegisterWrites() const
{
    std::lock_guard lock(m_Mutex);
    return m_RegisterWrites;
}

// Hanging stops the stream and makes the board ignore commands; the other registers keep their
// values, so a stream that was set up resumes when the board recovers.
void Simulated1394Board::SetHung(bool hung)
{
    std::lock_guard lock(m_Mutex);
    m_Hung = hung;
    m_Registers[0x04] = hung ? 0 : 1;
    WakeStreamLocked();
}

// A negative count is taken as none. The count falls only with packets that are really sent.
void Simulated1394Board::InjectParseErrors(int count)
{
    std::lock_guard lock(m_Mutex);
    m_ParseErrors = std::max(count, 0);
}

void Simulated1394Board::InjectShortPackets(int count, uint32_t bytes)
{
    std::lock_guard lock(m_Mutex);
    m_ShortPackets = std::max(count, 0);
    // Capped at the packet's real size, since the size is later passed on with a buffer of just
    // that length.
    m_ShortBytes = std::min(bytes, kIsochPacketSize);
}

// 0 stops the stream at once and a negative number lifts the limit. The wake-up matters for the
// latter, as the thread may be waiting on a limit already used up.
void Simulated1394Board::StopStreamAfter(int packets)
{
    std::lock_guard lock(m_Mutex);
    m_PacketsUntilStop = packets < 0 ? -1 : packets;
    WakeStreamLocked();
}

void Simulated1394Board::HoldCommands(bool hold)
{
    std::lock_guard lock(m_Mutex);
    m_HoldCommands = hold;
}

void Simulated1394Board::SetBoard2Faults(const BoardFaults& faults)
{
    std::lock_guard lock(m_Mutex);
    m_Board2Faults = faults;
}

BoardFaults Simulated1394Board::Board2Faults() const
{
    std::lock_guard lock(m_Mutex);
    return m_Board2Faults;
}

// Needs m_Mutex held. A valid send channel is required in every case. Below revision 190 the
// stream is on while register 0x02 holds 10; from 190 on, while register 0x87 is not zero.
bool Simulated1394Board::StreamingLocked() const
{
    if (m_Hung || m_Registers[0x01] >= kVhpdChannelCount)
        return false;
    if (m_Settings.revision < 190)
        return m_Registers[0x02] == 10;
    return m_Registers[0x87] != 0;
}

bool Simulated1394Board::Streaming() const
{
    std::lock_guard lock(m_Mutex);
    return StreamingLocked();
}

// Needs m_Mutex held. The older boards have a fixed rate. The newer ones send on every n-th of the
// bus's 8000 cycles a second: register 0x87 at 8 gives 1000 packets a second, at 1 gives 8000.
double Simulated1394Board::PacketRateLocked() const
{
    if (!StreamingLocked())
        return 0.0;
    if (m_Settings.revision < 190)
        return 1000.0;
    return 8000.0 / m_Registers[0x87];
}

double Simulated1394Board::PacketRate() const
{
    std::lock_guard lock(m_Mutex);
    return PacketRateLocked();
}

uint64_t Simulated1394Board::PacketsSent() const
{
    std::lock_guard lock(m_Mutex);
    return m_PacketsSent;
}

// Counts commands that were applied, so those held, too short, on another channel or sent to a
// hung board are left out.
uint64_t Simulated1394Board::CommandsReceived() const
{
    std::lock_guard lock(m_Mutex);
    return m_CommandsReceived;
}

std::vector<uint8_t> Simulated1394Board::LastCommand() const
{
    std::lock_guard lock(m_Mutex);
    return m_LastCommand;
}

namespace
{

// Low byte first, unlike the quadlets of the bus information block.
void PutWord(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Layout F: a board's 12 data bytes spread over the even bytes from `first`.
void PutBoardData(uint8_t* packet, int first, const uint16_t words[6])
{
    // Each word takes two bytes with a gap after each. From first = 4, word 0 lands in bytes 4 and
    // 6 and word 5 in bytes 24 and 26; the bytes between stay as they were.
    for (int w = 0; w < 6; ++w)
    {
        packet[first + 4 * w] = static_cast<uint8_t>(words[w]);
        packet[first + 4 * w + 2] = static_cast<uint8_t>(words[w] >> 8);
    }
}

} // namespace

// Shows the packet the board would build now without moving the script, the counters or the
// injected errors.
std::array<uint8_t, kIsochPacketSize> Simulated1394Board::BuildPacket() const
{
    std::lock_guard lock(m_Mutex);
    return BuildPacketLocked();
}

// Needs m_Mutex held. The packet starts zeroed, so a byte the layout does not set goes out as 0.
// Models 5 and 8 use layout FW, all others F.
std::array<uint8_t, kIsochPacketSize> Simulated1394Board::BuildPacketLocked() const
{
    std::array<uint8_t, kIsochPacketSize> p{};
    if (m_Settings.model == 5 || m_Settings.model == 8)
        PutLayoutFW(p);
    else
        PutLayoutF(p);
    return p;
}

void Simulated1394Board::PutLayoutFW(std::array<uint8_t, kIsochPacketSize>& p) const
{
    const ArmModel& arm = m_Arm;
    const uint8_t status = arm.StatusBits();
    PutWord(&p[4], arm.EncoderCount(0));
    PutWord(&p[6], arm.EncoderCount(1));
    PutWord(&p[8], arm.EncoderCount(2));
    p[18] = m_TimerCounter;
    uint8_t flags = 0;
    if (status & kStatusSwitchReleased)
        flags |= 0x01;
    if (status & kStatusStylusAbsent)
        flags |= 0x02;
    // Turned round compared with its neighbours: the flag is set while the home bit is clear.
    if ((status & kStatusHomeY) == 0)
        flags |= 0x04;
    if (m_Settings.ratioMode)
        flags |= 0x10;
    if (status & kStatusWatchdogJumper)
        flags |= 0x20;
    p[19] = flags;
    // Gathers into one byte what the arm reports in three ways: a status bit, the watchdog fault
    // and the overspeed bits.
    uint8_t faults = 0;
    if (status & kStatusOvercurrent)
        faults |= 0x08;
    if (arm.WatchdogFault())
        faults |= 0x10;
    const uint8_t over = arm.SpeedErrorBits();
    if (over & kOverspeedY)
        faults |= 0x20;
    if (over & kOverspeedZ)
        faults |= 0x40;
    if (over & kOverspeedX)
        faults |= 0x80;
    p[21] = faults;
    // The gimbal's potentiometers: the preset's gimbal words are their readings.
    for (int c = 0; c < 3; ++c)
    {
        const uint16_t reading = arm.GimbalWord(c);
        if (!m_Settings.ratioMode)
        {
            PutWord(&p[22 + 2 * c], reading);
            continue;
        }
        // The partner rounded up: w * 4095 / sum lies within a quarter count above the
        // reading, so the library's rounded filter output is the reading itself.
        const uint32_t r = std::min<uint32_t>(reading, 4095);
        const uint32_t w = (r * kRatioPairSum + 4094) / 4095;
        PutWord(&p[10 + 2 * c], static_cast<uint16_t>(w));
        PutWord(&p[22 + 2 * c], static_cast<uint16_t>(kRatioPairSum - w));
    }
    // The mark of this layout. EmitLocked blanks it to produce a packet that cannot be parsed.
    p[30] = 'F';
    p[31] = 'W';
}

namespace
{

// A board's overcurrent bit: its fault knob, or a motor of its three joints drawing more than
// the arm's limit.
bool BoardOvercurrent(const ArmModel& arm, int firstJoint, bool fault)
{
    // The joint count ends the loop early: asked for joints 3 to 5 of a three-joint arm, it tests
    // nothing and only the knob decides. The sign of a current does not matter.
    for (int j = firstJoint; j < firstJoint + 3 && j < arm.JointCount(); ++j)
        if (std::fabs(arm.MotorCurrent(j)) > arm.Parameters().overcurrentLimit)
            return true;
    return fault;
}

} // namespace

void Simulated1394Board::PutLayoutF(std::array<uint8_t, kIsochPacketSize>& p) const
{
    const ArmModel& arm = m_Arm;
    // Cut to four bits because it shares a byte with the overspeed bits.
    const uint8_t revision = static_cast<uint8_t>(m_Settings.revision & 0x0F);
    uint8_t status = arm.StatusBits();
    // Encoders go in the order Y, Z, X, followed by the three gimbal words.
    const uint16_t board1[6] = {arm.EncoderCount(1), arm.EncoderCount(2), arm.EncoderCount(0),
                                arm.GimbalWord(0),   arm.GimbalWord(1),   arm.GimbalWord(2)};
    PutBoardData(p.data(), 4, board1);
    // A lone board keeps the arm's own overcurrent bit. With two boards it is worked out afresh
    // from joints 0 to 2.
    if (m_Settings.boards == 2)
    {
        // Each board senses its own motors: the gimbal's currents show on board 2 only.
        status = static_cast<uint8_t>(status & ~kStatusOvercurrent);
        if (BoardOvercurrent(arm, 0, arm.Faults().overcurrent))
            status |= kStatusOvercurrent;
    }
    p[30] = status;
    p[34] = static_cast<uint8_t>(arm.SpeedErrorBits() | revision);
    if (m_Settings.boards == 2)
    {
        // The gimbal board: its encoders X, Y, Z are the gimbal joints 3, 4, 5; its first
        // analog word is the pinch attachment, which also carries the stylus switch.
        const uint16_t board2[6] = {arm.EncoderCount(4),
                                    arm.EncoderCount(5),
                                    arm.EncoderCount(3),
                                    arm.PinchChannel(),
                                    0,
                                    0};
        PutBoardData(p.data(), 36, board2);
        const BoardFaults& f = m_Board2Faults;
        // The stylus lines and the watchdog jumper are wired to both boards.
        uint8_t status2 = static_cast<uint8_t>(
            status & (kStatusStylusAbsent | kStatusSwitchReleased | kStatusWatchdogJumper));
        // The home bit is set when the sensor's state equals this, so the parameter decides
        // whether the mark reads as 1 or as 0.
        const bool set = arm.Parameters().markBitSet;
        static constexpr uint8_t kHome[3] = {kStatusHomeX, kStatusHomeY, kStatusHomeZ};
        static constexpr uint8_t kOverspeed[3] = {kOverspeedX, kOverspeedY, kOverspeedZ};
        // Only the three overspeed bits of the knob pass, leaving the low four bits free for the
        // revision: 0x7F becomes 0x70.
        uint8_t speed2 = static_cast<uint8_t>(f.overspeedBits & 0x70);
        for (int k = 0; k < 3 && 3 + k < arm.JointCount(); ++k)
        {
            if (arm.HomeSensor(3 + k) == set)
                status2 |= kHome[k];
            // Found here from the joint's speed and limit, in either direction, since the arm's
            // own overspeed bits go into board 1's byte.
            if (std::fabs(arm.JointVelocity(3 + k)) > arm.Parameters().joints[3 + k].overspeed)
                speed2 |= kOverspeed[k];
        }
        if (BoardOvercurrent(arm, 3, f.overcurrent))
            status2 |= kStatusOvercurrent;
        // The bit means that the watchdog is well, so the fault knob leaves it out.
        if (!f.watchdog)
            status2 |= kStatusWatchdogOk;
        p[62] = status2;
        p[66] = static_cast<uint8_t>(speed2 | revision);
    }
    // The mark and the number of boards. EmitLocked puts a '3' over the digit to make a packet
    // that cannot be parsed.
    p[68] = 'F';
    p[69] = m_Settings.boards == 2 ? '2' : '1';
    // Both counters step once a period, sent or not, so a reader can tell lost packets from a gap.
    p[71] = m_WatchdogCounter;
    p[72] = m_TimerCounter;
}

// Needs m_Mutex held. A command has eight bytes for each board: three DAC words, low byte first,
// then a flag byte; the eighth byte is not read.
void Simulated1394Board::ApplyCommandLocked(const uint8_t* data, uint32_t size)
{
    ++m_CommandsReceived;
    m_LastCommand.assign(data, data + size);
    // A short command reaches only the boards it has whole blocks for: 12 bytes to a two-board
    // device give 12 / 8 = 1, and the second board keeps its earlier words.
    const int boards = std::min<int>(m_Settings.boards, static_cast<int>(size / 8));
    bool amplifiers = false;
    for (int b = 0; b < boards; ++b)
    {
        const uint8_t* block = data + 8 * b;
        const uint8_t flags = block[6];
        const bool on = (flags & 0x08) != 0;
        // Board 2's state is a member because a command may leave that board out, and the enable
        // at the end still has to take it into account.
        if (b == 0)
            amplifiers = on;
        else
            m_GimbalAmplifiers = on;
        for (int j = 0; j < 3; ++j)
        {
            const uint16_t word = static_cast<uint16_t>(block[2 * j] | (block[2 * j + 1] << 8));
            // A board whose amplifiers are off drives nothing, whatever the other board does.
            m_Arm.SetDacWord(3 * b + j, on ? word : kDacZeroWord);
        }
        // The reset acts on the rising edge of the flag. Held over many commands it resets once,
        // and it must be seen clear before it works again, for each board separately.
        if ((flags & 0x10) && !(m_LastFlags[b] & 0x10))
        {
            // A lone board resets every encoder of the arm; of two, each resets its own three, so
            // block 1 reaches joints 3 to 5.
            if (m_Settings.boards == 1)
                m_Arm.ResetEncoders();
            else
                for (int j = 0; j < 3; ++j)
                    m_Arm.ResetEncoder(3 * b + j);
        }
        m_LastFlags[b] = flags;
    }
    // The arm is enabled if either board is on. The zero words written above keep the other
    // board's motors idle.
    m_Arm.SetAmplifiersEnabled(amplifiers || (m_Settings.boards == 2 && m_GimbalAmplifiers));
}

// False is returned only for a command held back by HoldCommands. Packets for another channel,
// packets to a hung board and packets under eight bytes are dropped, and the result is still true.
bool Simulated1394Board::ReceiveIsochronous(int channel, const uint8_t* data, uint32_t size)
{
    std::lock_guard lock(m_Mutex);
    if (channel != m_Registers[0x00] || m_Hung)
        return true;
    if (m_HoldCommands)
        return false;
    if (size >= 8)
        ApplyCommandLocked(data, size);
    return true;
}

void Simulated1394Board::AttachBus(Ieee1394Bus* bus)
{
    // Send keeps this mutex throughout Transmit, so once AttachBus returns, no packet is still on
    // its way through the earlier bus. For the same reason it must not be called from within
    // Transmit on the sending thread.
    std::lock_guard lock(m_BusMutex);
    m_Bus = bus;
}

// One period of the board, with m_Mutex held. Returns false if nothing is to be sent; packet, size
// and channel are then not to be used.
bool Simulated1394Board::EmitLocked(std::array<uint8_t, kIsochPacketSize>& packet, uint32_t& size,
                                    int& channel)
{
    const double rate = PacketRateLocked();
    // A stream that is off or has used up its limit does not advance the arm or the counters
    // either.
    if (rate <= 0.0 || m_PacketsUntilStop == 0)
        return false;
    // The script moves by the length of one period in seconds: 0.001 at 1000 packets a second.
    m_Operator.Step(m_Arm, 1.0 / rate);
    // The board's counters count its periods: a packet that never left shows as a step of
    // two or more in the next one.
    ++m_TimerCounter;
    ++m_WatchdogCounter;
    // Dropped has to stay on the left of the ||, or the tick number would stand still while the
    // link is lost. A packet lost here uses up neither the stop limit nor an injected error.
    if (m_Settings.clock.Dropped(m_Ticks++) || m_Arm.Faults().linkLost)
        return false;
    if (m_PacketsUntilStop > 0)
        --m_PacketsUntilStop;
    packet = BuildPacketLocked();
    size = kIsochPacketSize;
    // Spoils only the layout's mark; the data stay as built. Parse errors and short packets may
    // fall on the same packet, and each count goes down.
    if (m_ParseErrors > 0)
    {
        --m_ParseErrors;
        if (m_Settings.model == 5 || m_Settings.model == 8)
            packet[30] = packet[31] = 0;
        else
            packet[69] = '3';
    }
    if (m_ShortPackets > 0)
    {
        --m_ShortPackets;
        // The packet itself is complete; just the announced size is smaller.
        size = m_ShortBytes;
    }
    // Read under the same lock as the packet, so the two belong together even if the register
    // changes before Send.
    channel = m_Registers[0x01];
    ++m_PacketsSent;
    return true;
}

// Call without m_Mutex. The bus may deliver packets to boards while it transmits, and
// ReceiveIsochronous takes that mutex.
void Simulated1394Board::Send(const uint8_t* packet, uint32_t size, int channel)
{
    std::lock_guard lock(m_BusMutex);
    if (m_Bus)
        m_Bus->Transmit(channel, packet, size);
}

// Does the work of one period without waiting, for boards run in manual mode. False means that the
// period passed with no packet, or that there is no stream.
bool Simulated1394Board::EmitPacket()
{
    std::array<uint8_t, kIsochPacketSize> packet;
    uint32_t size = 0;
    int channel = 0;
    {
        std::lock_guard lock(m_Mutex);
        if (!EmitLocked(packet, size, channel))
            return false;
    }
    Send(packet.data(), size, channel);
    return true;
}

void Simulated1394Board::WakeStreamLocked()
{
    m_StreamChanged.notify_all();
}

// Holds m_Mutex except while asleep and while sending. Each round works out the rate again, so a
// register change takes effect from the next period.
void Simulated1394Board::StreamThread()
{
    // The board is hardware: its clock does not wait for the PC's threads.
    platform::SetTimeCriticalPriority(pthread_self());
    std::unique_lock lock(m_Mutex);
    timespec next{};
    bool running = false;
    while (!m_Quit)
    {
        const double rate = PacketRateLocked();
        if (rate <= 0.0 || m_PacketsUntilStop == 0)
        {
            // Forgets the time base, so that after a pause the clock starts from the present
            // instead of sending the missed packets in a burst. The wait needs no condition of its
            // own because the loop tests everything again on waking.
            running = false;
            m_StreamChanged.wait(lock);
            continue;
        }
        // 1000 packets a second give 1,000,000 ns, 8000 give 125,000 ns.
        const auto period = static_cast<int64_t>(1e9 / rate);
        if (!running)
        {
            ::clock_gettime(CLOCK_MONOTONIC, &next);
            running = true;
        }
        // Carries whole seconds over: 999,500,000 + 1,000,000 ns becomes one second more and
        // 500,000 ns, as clock_nanosleep refuses a nanosecond part of a full second.
        int64_t ns = next.tv_nsec + period;
        next.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        next.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        // A late tick is late against its own deadline only; the next one keeps the period.
        const int64_t late = m_Settings.clock.JitterNanoseconds(m_Ticks) + next.tv_nsec;
        timespec wake{next.tv_sec + static_cast<time_t>(late / 1'000'000'000),
                      static_cast<long>(late % 1'000'000'000)};
        // Commands and register accesses must get through while the thread sleeps. A wake-up from
        // them does not shorten this sleep.
        lock.unlock();
        // The time is absolute, so a sleep broken off by a signal is simply started again with the
        // same target and no drift.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0)
        {
        }
        std::array<uint8_t, kIsochPacketSize> packet;
        uint32_t size = 0;
        int channel = 0;
        lock.lock();
        // The stream may have been stopped during the sleep, so EmitLocked decides afresh. Going
        // round the loop from here is right with the lock held, which the loop expects.
        if (m_Quit || !EmitLocked(packet, size, channel))
            continue;
        lock.unlock();
        Send(packet.data(), size, channel);
        lock.lock();
    }
}

namespace
{

// Takes numbers from 0 to 0xFF separated by commas, spaces or both. A list without a number is
// refused, as is one with a bad entry; `out` may then hold the entries before it.
bool ParseRegisterList(const std::string& value, std::vector<uint8_t>& out)
{
    out.clear();
    size_t pos = 0;
    while (pos <= value.size())
    {
        size_t end = value.find_first_of(", ", pos);
        if (end == std::string::npos)
            end = value.size();
        // Two separators in a row leave an empty piece, which is skipped. In "1, 2" the piece
        // between the comma and the space has no length, and the result is 1 and 2.
        if (end > pos)
        {
            uint64_t n = 0;
            if (!ParseSimulatedNumber(value.substr(pos, end - pos), 0xFF, n))
                return false;
            out.push_back(static_cast<uint8_t>(n));
        }
        pos = end + 1;
    }
    return !out.empty();
}

} // namespace

// Stops at the first mistake with a "source:line: " message and returns false. Boards read before
// it stay in the list, so callers must go by the result.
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
        bool haveBoards = false;
        int ratioLine = 0; // the lines of keys that only some boards take
        int board2Line = 0;
        for (const auto& k : device.keys)
        {
            // Always returns false, so a branch can set the message and leave the function in one
            // statement.
            auto bad = [&](const std::string& what)
            {
                error = source + ":" + std::to_string(k.line) + ": " + what;
                return false;
            };
            // Like count below, leaves its target unchanged if the value does not parse.
            auto flag = [&](bool& out)
            {
                uint64_t n = 0;
                if (!ParseSimulatedNumber(k.value, 1, n))
                    return false;
                out = n != 0;
                return true;
            };
            auto count = [&](int& out)
            {
                uint64_t n = 0;
                // The limit is the largest 32-bit int, so the cast below keeps the value.
                if (!ParseSimulatedNumber(k.value, 0x7FFFFFFF, n))
                    return false;
                out = static_cast<int>(n);
                return true;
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
            else if (k.key == "boards")
            {
                // The parser's limit refuses 3 and above; zero has to be refused separately.
                if (!ParseSimulatedNumber(k.value, 2, n) || n == 0)
                    return bad("boards must be 1 or 2");
                s.boards = static_cast<int>(n);
                haveBoards = true;
            }
            else if (k.key == "manual")
            {
                if (!flag(s.manual))
                    return bad("manual must be 0 or 1");
            }
            else if (k.key == "hung")
            {
                if (!flag(s.hung))
                    return bad("hung must be 0 or 1");
            }
            else if (k.key == "hold_commands")
            {
                if (!flag(s.holdCommands))
                    return bad("hold_commands must be 0 or 1");
            }
            else if (k.key == "busy")
            {
                if (!ParseRegisterList(k.value, s.busyRegisters))
                    return bad("busy must list register numbers");
            }
            else if (k.key == "timeout")
            {
                if (!ParseRegisterList(k.value, s.timeoutRegisters))
                    return bad("timeout must list register numbers");
            }
            else if (k.key == "parse_errors")
            {
                if (!count(s.parseErrors))
                    return bad("parse_errors must be a count");
            }
            else if (k.key == "short_packets")
            {
                if (!count(s.shortPackets))
                    return bad("short_packets must be a count");
            }
            else if (k.key == "stop_after")
            {
                if (!count(s.stopAfter))
                    return bad("stop_after must be a count");
            }
            else if (k.key == "ratio_mode")
            {
                if (!flag(s.ratioMode))
                    return bad("ratio_mode must be 0 or 1");
                ratioLine = k.line;
            }
            else if (k.key == "board2_overcurrent")
            {
                if (!flag(s.board2Faults.overcurrent))
                    return bad("board2_overcurrent must be 0 or 1");
                board2Line = k.line;
            }
            else if (k.key == "board2_watchdog")
            {
                if (!flag(s.board2Faults.watchdog))
                    return bad("board2_watchdog must be 0 or 1");
                board2Line = k.line;
            }
            else if (k.key == "board2_overspeed")
            {
                // Other bits are refused rather than masked off: 0x30 is accepted, 0x81 is not.
                if (!ParseSimulatedNumber(k.value, 0xFF, n) || (n & ~uint64_t{0x70}) != 0)
                    return bad("board2_overspeed must be bits of 0x70");
                s.board2Faults.overspeedBits = static_cast<uint8_t>(n);
                board2Line = k.line;
            }
            else if (!IsSimulatedBenchKey(k.key))
                return bad("unknown key \"" + k.key + "\" of a [1394] device");
        }
        if (!haveSerial)
        {
            error = source + ":" + std::to_string(device.line) + ": a [1394] device needs a serial";
            return false;
        }
        // Decided after the loop because the model key may come after the others. Only model 4 has
        // two boards unless the description says otherwise.
        if (!haveBoards)
            s.boards = s.model == 4 ? 2 : 1;
        auto misplaced = [&](int line, const std::string& what)
        {
            error = source + ":" + std::to_string(line) + ": " + what;
            return false;
        };
        // Keys may come in any order, so whether one fits the model or the number of boards is
        // known only now. The remembered line lets the message point at the key itself.
        if (ratioLine != 0 && s.model != 5 && s.model != 8)
            return misplaced(ratioLine, "ratio_mode needs a model of layout FW (5 or 8)");
        if (board2Line != 0 && s.boards != 2)
            return misplaced(board2Line, "board2_ keys need boards = 2");
        // The one place where a simulated board's arm, operator and clock are chosen.
        BenchSetup bench;
        if (!BenchSetupForDevice(s.model, s.revision, device, source, bench, error))
            return false;
        s.arm = bench.arm;
        s.script = std::move(bench.script);
        s.clock = bench.clock;
        boards.push_back(std::move(s));
    }
    return true;
}

// Never returns null. On an error the bus is empty and the caller has to look at the error text,
// because no board is added until the whole file has been read without a mistake.
std::shared_ptr<Ieee1394Bus> LoadSimulated1394Bus(const std::string& path, std::string& error)
{
    auto bus = std::make_shared<Ieee1394Bus>();
    std::vector<SimulatedDevice> devices;
    std::vector<Simulated1394BoardSettings> boards;
    if (!ReadSimulatedHardwareFile(path, devices, error) ||
        !Simulated1394BoardsFromDevices(devices, path, boards, error))
        return bus;
    for (const auto& b : boards)
        bus->AddNode(std::make_shared<Simulated1394Board>(b));
    return bus;
}

} // namespace sim
