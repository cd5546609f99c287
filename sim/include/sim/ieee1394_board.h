#pragma once
// The simulated controller board behind a node of the simulated IEEE 1394 bus, and the bus
// that the simulated-hardware file describes.
//
// Address map of the board (48-bit node addresses, single bytes or runs of bytes):
//   0x0001_0000_1000 + r     board register r (0x00-0xFF): 0x00 channel the board listens
//                            on, 0x01 channel it talks on (63 = none), 0x02 start (10) or
//                            stop (0) of its loop below revision 190, 0x04 board status
//                            (0 = hung), 0x80 flags, 0x82/0x83 revision high/low, 0x85
//                            status flag, 0x87 frame beacon rate from revision 190: 8000 /
//                            packet rate, 0 stops the loop
//   0x0001_1uuu_002E/002F    version of unit u (uuu = 0x000-0x00F), high byte, low byte
//   0xFFFF_F000_0400-0413    bus information block of the configuration ROM: header,
//                            "1394", capabilities, vendor id and chip_id_hi, chip_id_lo
//                            (the board's serial number, most significant byte first)
// Anything else answers kVhpdAddressError; the ROM and the unit versions are read-only.
//
// While its loop runs and its talk channel is set, the board sends one 84-byte packet per
// period from its arm (sim::ArmModel), stepping the arm, with the operator's hand on it, by
// that period; a tick that the clock knobs drop, or a link the operator cut, sends nothing
// (the board's timer counter still counts it). Layout "FW" for model codes 5 and 8 (the
// analog channels are the arm's gimbal words, sent as ratio pairs in ratio mode), else layout
// "F" with one or two boards. The second board is the gimbal's: its encoders are joints 3-5,
// its first analog word is the pinch attachment's, and its status and speed bytes are its
// own (the gimbal motors' currents and speeds, its own fault knobs). Command packets on its
// listen channel (8 bytes, 16 with two boards: DAC words low byte first, control flags,
// sequence) drive the arm: the DAC words, 0x08 amplifiers, 0x10 encoder reset pulse.
// The packets go out on a thread of the board at the packet rate, or, in manual mode, one
// per EmitPacket call on the caller's thread.
#include "platform/ieee1394.h"
#include "sim/arm_model.h"
#include "sim/bench_setup.h"
#include "sim/simulated_hardware.h"
#include "sim/virtual_operator.h"

#include <array>
#include <condition_variable>
#include <map>
#include <thread>

namespace sim
{

constexpr uint64_t kBoardRegisterBase = 0x0001'0000'1000;
constexpr uint64_t kUnitVersionBase = 0x0001'1000'002E;
constexpr uint64_t kBusInfoBlockBase = 0xFFFF'F000'0400;
constexpr uint64_t kChipIdLowAddress = 0xFFFF'F000'0410;
constexpr uint32_t kIsochPacketSize = 84;

// The address of the high version byte of unit u; the low byte follows it.
constexpr uint64_t UnitVersionAddress(unsigned unit)
{
    return kUnitVersionBase + (static_cast<uint64_t>(unit & 0xF) << 16);
}

// Faults one controller board reports; they hold until switched off.
struct BoardFaults
{
    bool overcurrent = false;  // status bit 0x20
    bool watchdog = false;     // status bit 0x40 (watchdog OK) clear
    uint8_t overspeedBits = 0; // forced into the speed-error byte (0x40 X, 0x10 Y, 0x20 Z)
};

// Ratio mode carries each analog channel c as a pair {partner w, value v} with
// w * 4095 / (w + v) the reading: w + v is this sum, whatever the reading.
constexpr uint32_t kRatioPairSum = 0x4000;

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
    int boards = 1;      // 2: a gimbal board with its own blocks (the six-joint model)
    bool manual = false; // packets only on EmitPacket
    bool hung = false;   // board status 0, and no stream
    // Layout FW: flag 0x10, and the analog channels go out as ratio pairs (partner words in
    // bytes 10-15, values in 22-27).
    bool ratioMode = false;
    // Two boards: the gimbal board's faults from the start (see SetBoard2Faults).
    BoardFaults board2Faults;
    // Knobs that hold from the start (see the methods of the same names).
    std::vector<uint8_t> busyRegisters;    // every request answers busy
    std::vector<uint8_t> timeoutRegisters; // every request times out
    int parseErrors = 0;
    int shortPackets = 0;
    uint32_t shortBytes = 40;
    int stopAfter = -1;
    bool holdCommands = false;
    // The arm, the operator's script and the board clock's knobs (sim/bench_setup.h).
    ArmParameters arm = DefaultArmParameters();
    OperatorScript script;
    BoardClockKnobs clock;
};

class Simulated1394Board : public platform::Ieee1394Node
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
    ~Simulated1394Board() override;

    uint32_t Open() override;
    uint32_t ReadBytes(uint64_t address, uint8_t* data, uint32_t size) override;
    uint32_t WriteBytes(uint64_t address, const uint8_t* data, uint32_t size) override;
    std::string TextDescriptor() const override;
    bool ReceiveIsochronous(int channel, const uint8_t* data, uint32_t size) override;
    void AttachBus(platform::Ieee1394Bus* bus) override;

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
    // The register writes that the board took, in order: register, value.
    std::vector<std::pair<uint8_t, uint8_t>> RegisterWrites() const;

    // Stream knobs. A hung board reads status 0 and sends nothing.
    void SetHung(bool hung);
    // The next `count` packets carry no valid layout mark.
    void InjectParseErrors(int count);
    // The next `count` packets are cut to `bytes`.
    void InjectShortPackets(int count, uint32_t bytes);
    // After `packets` more packets the stream stops (a negative count: never); the loop
    // registers still say it runs.
    void StopStreamAfter(int packets);
    // While held, command packets are not taken: the PC's talk buffers stay pending.
    void HoldCommands(bool hold);
    // The faults of the second (gimbal) board of a two-board node; board 1's are the arm's
    // (WithArm, ArmModel::SetFaults). Nothing on a one-board node.
    void SetBoard2Faults(const BoardFaults& faults);
    BoardFaults Board2Faults() const;

    // The loop runs and a talk channel is set.
    bool Streaming() const;
    // Packets per second of the running loop (0 when stopped).
    double PacketRate() const;
    // Manual mode: sends one packet now when streaming; false otherwise.
    bool EmitPacket();
    uint64_t PacketsSent() const;
    uint64_t CommandsReceived() const;
    // The last command packet received (empty before the first).
    std::vector<uint8_t> LastCommand() const;

    // Runs `f` on the arm under the board's lock: read its state, place it, press its
    // switches, inject arm faults.
    template <typename F> auto WithArm(F&& f)
    {
        std::lock_guard lock(m_Mutex);
        return f(m_Arm);
    }

    // The packet the board would send now, without stepping the arm (layouts as above).
    std::array<uint8_t, kIsochPacketSize> BuildPacket() const;

private:
    struct FaultKnob
    {
        Fault fault;
        int remaining;
    };

    uint32_t Access(uint64_t address, uint8_t* out, const uint8_t* in, uint32_t size);
    uint32_t TakeFault(uint64_t address, uint32_t size);
    bool ReadByte(uint64_t address, uint8_t& value) const;
    bool StreamingLocked() const;
    double PacketRateLocked() const;
    std::array<uint8_t, kIsochPacketSize> BuildPacketLocked() const;
    void PutLayoutFW(std::array<uint8_t, kIsochPacketSize>& p) const;
    void PutLayoutF(std::array<uint8_t, kIsochPacketSize>& p) const;
    void ApplyCommandLocked(const uint8_t* data, uint32_t size);
    bool EmitLocked(std::array<uint8_t, kIsochPacketSize>& packet, uint32_t& size, int& channel);
    void Send(const uint8_t* packet, uint32_t size, int channel);
    void StreamThread();
    void WakeStreamLocked();

    const Simulated1394BoardSettings m_Settings;
    mutable std::mutex m_Mutex;
    std::array<uint8_t, 256> m_Registers{};
    std::array<uint8_t, 20> m_BusInfoBlock{};
    std::map<uint64_t, FaultKnob> m_Faults;
    std::map<uint64_t, int> m_Requests;
    std::vector<std::pair<uint8_t, uint8_t>> m_RegisterWrites;
    uint32_t m_OpenStatus = platform::kVhpdSuccess;

    ArmModel m_Arm;
    VirtualOperator m_Operator;
    uint64_t m_Ticks = 0;
    bool m_Hung;
    int m_ParseErrors = 0;
    int m_ShortPackets = 0;
    uint32_t m_ShortBytes = 0;
    int m_PacketsUntilStop = -1;
    bool m_HoldCommands = false;
    BoardFaults m_Board2Faults;
    uint8_t m_TimerCounter = 0;
    uint8_t m_WatchdogCounter = 0;
    uint8_t m_LastFlags[2] = {};
    bool m_GimbalAmplifiers = false;
    uint64_t m_PacketsSent = 0;
    uint64_t m_CommandsReceived = 0;
    std::vector<uint8_t> m_LastCommand;

    // The bus that packets go out on; held while one is sent.
    std::mutex m_BusMutex;
    platform::Ieee1394Bus* m_Bus = nullptr;

    std::condition_variable m_StreamChanged;
    bool m_Quit = false;
    std::thread m_Thread;
};

// Board settings from the [1394] sections; false with "<file>:<line>: ..." on a bad key.
bool Simulated1394BoardsFromDevices(const std::vector<SimulatedDevice>& devices,
                                    const std::string& source,
                                    std::vector<Simulated1394BoardSettings>& boards,
                                    std::string& error);

// A bus with one simulated board per [1394] section of the description file at `path`;
// an empty bus when the file is bad (then `error` says why).
std::shared_ptr<platform::Ieee1394Bus> LoadSimulated1394Bus(const std::string& path,
                                                            std::string& error);

} // namespace sim
