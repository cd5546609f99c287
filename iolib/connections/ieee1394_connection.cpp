/*
 * Runs haptic device boards over an isochronous IEEE 1394 link, with one command block for a
 * single board and two for the pair. Two handles share the work: the listener reads registers and
 * receives packets, and the talker writes registers and sends commands. After AllocateConnection
 * has opened and tested the board, EnableServoLoopTimer starts the talker, then the listener, then
 * the board's loop. From then on ReadWriteVELGRINData decodes the newest packet into m_RawInput
 * and m_Input, or sends m_Output. The bits of m_SetUp record how far a start got, so a stop undoes
 * just those steps. m_CommunicationFailed is shared by reads, writes and the register test, and
 * decides the result of each exchange while the link runs.
 */
#include "connections/ieee1394_connection.h"

#include <cmath>
#include <cstring>
#include <new>

#include <VelgrinIoLib42/velgrin_log.h>

#include "base/diagnostic_log.h"
#include "base/status_codes.h"
#include "platform/clock.h"

using platform::LockGuard;

namespace
{

// Register numbers are offsets: RegisterRequest adds 0x1000, so kRegFrameBeaconRate is addressed
// as 0x1087.
constexpr uint8_t kRegHostChannel = 0x00;
constexpr uint8_t kRegDeviceChannel = 0x01;
constexpr uint8_t kRegStartStopHapticsLoop = 0x02;
constexpr uint8_t kRegBoardStatus = 0x04;
constexpr uint8_t kRegRevisionHigh = 0x82;
constexpr uint8_t kRegRevisionLow = 0x83;
constexpr uint8_t kRegFrameBeaconRate = 0x87;
constexpr uint8_t kHapticsLoopStart = 10;
// Written to both channel registers on stop, so that the board holds no channel number the host
// has given up.
constexpr uint8_t kNoChannel = 63;

// Applies to each attempt, so a register that times out three times blocks its caller for about
// 750 ms.
constexpr uint32_t kRegisterTimeoutMs = 250;
constexpr int kRegisterAttempts = 3;
constexpr int kBusyRetryMs = 10;
constexpr uint32_t kKitSpeed = 1024;
constexpr uint32_t kBoardFlagsOnOpen = 0x40 | 0x80;

constexpr int kModelTabrel = 3;
constexpr int kModel6Dof = 4;
constexpr int kModelKestal = 5;
constexpr int kModelBrantel = 8;

// Selects both the packet layout and the status light patterns. Models outside this pair are
// decoded as layout F.
bool UsesLayoutFW(int model)
{
    return model == kModelKestal || model == kModelBrantel;
}

// The two halves are given by index because layout F leaves a byte between them, while layout FW
// packs them side by side.
uint16_t Word(const uint8_t* p, int low, int high)
{
    return static_cast<uint16_t>(p[low] | (p[high] << 8));
}

// Layout F: a board's 12 data bytes on the even bytes from `first`, in the block's order.
void DecodeBoard(const uint8_t* packet, int first, ConnectionInputBlock& block)
{
    // With first = 4, EncoderY comes from bytes 4 and 6, EncoderZ from 8 and 10, and GimbalWord3
    // from 24 and 26. The second board starts at 36, so its words end at byte 58.
    uint16_t* words[6] = {&block.EncoderY,    &block.EncoderZ,    &block.EncoderX,
                          &block.GimbalWord1, &block.GimbalWord2, &block.GimbalWord3};
    for (int w = 0; w < 6; ++w)
    {
        *words[w] = Word(packet, first + 4 * w, first + 4 * w + 2);
    }
}

// The register takes a divisor of 8000, not a rate: 1000 Hz gives 8 and 2000 Hz gives 4. The
// result 0 is the value StopListener writes to stop the loop.
uint8_t BeaconFor(int32_t rate)
{
    if (rate <= 0)
    {
        return 0;
    }
    return static_cast<uint8_t>(std::lround(8000.0 / rate));
}

// Changes only the block in memory. The board learns of it with the next command packet.
void ZeroForces(ConnectionOutputBlock& block)
{
    for (uint16_t& word : block.DACWord)
    {
        // The middle of the 12-bit range. SetGimbalDACValues reaches the same word from the 16-bit
        // midpoint 32768.
        word = 2047;
    }
    block.ControlFlags &= static_cast<uint8_t>(~kControlAmplifiers);
}

// The two-board status rule: the first board that shows a fault decides, by fault kind.
int TwoBoardStatus(const ConnectionInputBlock& a, const ConnectionInputBlock& b, bool failed)
{
    // Tested first because after a lost link the blocks still hold the last packet, whose bits say
    // nothing about the present.
    if (failed)
    {
        WriteToLogFile("Can't communicate!\n");
        return kConnCommFailed;
    }
    // This bit is set when all is well, so a zeroed block counts as a fault. CDouble1394Connection
    // therefore reports the watchdog until a two-board packet has filled m_Input2, unless
    // communication has already failed.
    if ((a.StatusBits & kStatusWatchdogOk) == 0 || (b.StatusBits & kStatusWatchdogOk) == 0)
    {
        WriteToLogFile("Watchdog is not OK!\n");
        return kConnWatchdog;
    }
    if ((a.StatusBits & kStatusOverCurrent) != 0 || (b.StatusBits & kStatusOverCurrent) != 0)
    {
        WriteToLogFile("OverCurrent Error\n");
        return kConnOverCurrent;
    }
    if ((a.SpeedErrorsRevision & kSpeedErrorMask) != 0 ||
        (b.SpeedErrorsRevision & kSpeedErrorMask) != 0)
    {
        WriteToLogFile("Velocity Error\n");
        return kConnOverSpeed;
    }
    return kConnOk;
}

} // namespace

// No device is opened here. m_CommandPacketSize is for one block; CDouble1394Connection doubles it
// in its own constructor, before StartTalker passes it to the talker's Setup.
C1394Connection::C1394Connection(ConnectionConfig* config)
    : CIOConnection(config), m_CommunicationFailed(0), m_ServoRate(1000), m_IsochronousRunning(0),
      m_CommandPacketSize(sizeof(ConnectionOutputBlock)), m_RawInput{}, m_ParseErrors(0),
      m_MissCount(0), m_SetUp(0)
{
    m_Talker.SetBufferPool(&m_BufferPool);
    WriteToLogFile("TID(%X, %d) C1394Connection constructor\n", LogThreadId(), 0);
    WriteToLogFile("TID(%X, %d) C1394Connection constructor done\n", LogThreadId(), 0);
}

C1394Connection::~C1394Connection()
{
    WriteToLogFile("TID(%X, %d) C1394Connection destructor\n", LogThreadId(), 0);
    // The listener's worker and the talker's buffers use the handles, the lock and the pool.
    StopIsochronous();
    m_Listener.ReleaseResources();
    m_Talker.ReleaseResources();
}

namespace
{

// Up to three attempts: a busy board is given 10 ms, a time-out is retried at once, any
// other answer ends the attempts.
template <typename Request> uint32_t WithRetries(Request request, const char* failure)
{
    // A placeholder only: the first attempt always replaces it. The caller gets the status of the
    // last attempt, and `failure` must be a format taking the thread id, an integer and that
    // status.
    uint32_t status = platform::kVhpdInvalidHandle;
    for (int attempt = 0; attempt < kRegisterAttempts; ++attempt)
    {
        status = request();
        if (status == platform::kVhpdSuccess)
        {
            return status;
        }
        if (status == platform::kVhpdDeviceBusy)
        {
            platform::SleepMilliseconds(kBusyRetryMs);
        }
        else if (status != platform::kVhpdTimeout)
        {
            break;
        }
    }
    WriteToLogFile(failure, LogThreadId(), 0, status);
    return status;
}

// Describes a one-byte register, which is why both register methods pass a length of 1.
platform::VhpdAsyncRequest RegisterRequest(uint8_t reg)
{
    return platform::VhpdAsyncRequest{0x1000u + reg, 1, 1, 0};
}

} // namespace

uint32_t C1394Connection::AsyncReadRegister(uint8_t reg, uint8_t& value)
{
    return WithRetries(
        [&] { return m_Listener.AsyncRead(RegisterRequest(reg), &value, 1, kRegisterTimeoutMs); },
        "TID(%X, %d) C1394Connection::AsyncReadRegister failed: (0x%08X)\n");
}

uint32_t C1394Connection::AsyncWriteRegister(uint8_t reg, uint8_t value)
{
    return WithRetries(
        [&] { return m_Talker.AsyncWrite(RegisterRequest(reg), &value, 1, kRegisterTimeoutMs); },
        "TID(%X, %d) C1394Connection::AsyncWriteRegister failed: (0x%08X)\n");
}

// Leaves the isochronous link stopped: no packets flow until EnableServoLoopTimer. Counters are
// cleared so that errors from an earlier session do not use up the tolerance of this one.
int C1394Connection::AllocateConnection()
{
    WriteToLogFile("TID(%X, %d) C1394Connection AllocateConnection\n", LogThreadId(), 0);
    int result = CIOConnection::AllocateConnection();
    if (result != kConnOk)
    {
        return result;
    }
    // Checked before DeviceOpen uses the port as the index into the device list.
    if (m_Config->Port < 0 || m_Config->Port >= 64)
    {
        return kConnBadIndex;
    }
    // Set in the output block ahead of opening, so the first command sent already carries both
    // bits.
    m_Output.ControlFlags |= kBoardFlagsOnOpen;
    if (!DeviceOpen())
    {
        m_CommunicationFailed = 1;
        return kConnCannotOpen;
    }
    if (!PortTalkTest())
    {
        m_CommunicationFailed = 1;
        return kConnPortTest;
    }
    m_CommunicationFailed = 0;
    m_IsochronousRunning = 0;
    m_ParseErrors = 0;
    m_MissCount = 0;
    WriteToLogFile("TID(%X, %d) C1394Connection AllocateConnection returning OK\n", LogThreadId(),
                   0);
    return kConnOk;
}

bool C1394Connection::DeviceOpen()
{
    WriteToLogFile("TID(%X, %d) In C1394Connection::DeviceOpen\n", LogThreadId(), 0);
    platform::VhpdDeviceList* list =
        platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
    if (list == nullptr)
    {
        WriteToLogFile("TID(%X, %d) CreateDeviceList Failed\n", LogThreadId(), 0);
        return false;
    }
    // Both handles open the same entry of the list, so they address one board.
    const int n = m_Config->Port;
    uint32_t status = m_Listener.Open(n, list, platform::kVhpdVelgrinInterfaceClass);
    if (status != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) Failed to open device %d (0x%08X)\n", LogThreadId(), 0, n,
                       status);
    }
    status = m_Talker.Open(n, list, platform::kVhpdVelgrinInterfaceClass);
    if (status != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) Failed to open device %d (0x%08X)\n", LogThreadId(), 0, n,
                       status);
    }
    // Both Open calls take the list, so it can be destroyed only after the second one.
    platform::CVhpd::DestroyDeviceList(list);
    return status == platform::kVhpdSuccess;
}

// Stops by what was set up, not by m_IsochronousRunning, so it also clears a partial start. The
// stop methods clear their bits, so a second call writes no registers. The listener goes first,
// the reverse of the start.
void C1394Connection::StopIsochronous()
{
    if (m_SetUp & (kListenResources | kListening | kDeviceChannelWritten | kLoopStarted))
    {
        StopListener();
    }
    if (m_SetUp & (kTalkerSetUp | kHostChannelWritten))
    {
        StopTalker();
    }
    m_IsochronousRunning = 0;
}

void C1394Connection::DeleteConnection()
{
    WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", LogThreadId(), 0);
    WriteToLogFile("TID(%X, %d) In C1394Connection::DeviceClose\n", LogThreadId(), 0);
    // Must come before the handles are closed, because stopping writes the channel and loop
    // registers through them.
    StopIsochronous();
    m_Listener.ReleaseResources();
    m_Talker.ReleaseResources();
    m_Listener.Close();
    m_Talker.Close();
}

// Uses a register read, so it works whether or not packets are flowing. It also rewrites
// m_CommunicationFailed, and ReadWriteVELGRINData relies on that to recover a failed link.
int C1394Connection::PortTalkTest()
{
    uint8_t status = 0;
    bool ok = false;
    if (AsyncReadRegister(kRegBoardStatus, status) != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) Failed to read board status.\n", LogThreadId(), 0);
    }
    else if (status == 0)
    {
        WriteToLogFile("TID(%X, %d) The Kestal board is hung. Bus reset required.\n", LogThreadId(),
                       0);
    }
    else
    {
        ok = true;
    }
    m_CommunicationFailed = ok ? 0 : 1;
    WriteToLogFile(ok ? "TID(%X, %d) C1394Connection PortTalkTest: SUCCESS\n"
                      : "TID(%X, %d) C1394Connection PortTalkTest: FAILED\n",
                   LogThreadId(), 0);
    return ok ? 1 : 0;
}

int C1394Connection::HasCommunicationFailed()
{
    return m_CommunicationFailed != 0 ? 1 : 0;
}

int C1394Connection::GetHardwareRevNum()
{
    uint8_t low = 0;
    uint8_t high = 0;
    if (AsyncReadRegister(kRegRevisionLow, low) != platform::kVhpdSuccess ||
        AsyncReadRegister(kRegRevisionHigh, high) != platform::kVhpdSuccess)
    {
        // A failed read looks like revision 0, which is below any positive kBeaconRevision.
        // Callers then fall back to the start/stop register and accept no rate but 1000.
        return 0;
    }
    return (high << 8) | low;
}

bool C1394Connection::IsServoRateSupported(unsigned long rate)
{
    // The one rate that needs no beacon register, so it is accepted without a register read.
    if (rate == 1000)
    {
        return true;
    }
    if (rate == 0 || GetHardwareRevNum() < kBeaconRevision)
    {
        return false;
    }
    // The rate must divide 8000 almost evenly, since only a whole divisor can be written. 1600
    // gives 5 and passes; 533 gives about 15.009 and passes; 3000 gives about 2.667 and is
    // refused.
    const double q = 8000.0 / static_cast<double>(rate);
    return std::fabs(q - std::round(q)) < 0.015;
}

int C1394Connection::SetServoLoopRate(unsigned long rate)
{
    // The upper bound is needed as well as the divisor test: 1000000 would give 0.008, which is
    // within 0.015 of the whole number 0. The rate is only stored here; StartListener sends it to
    // the board, so a change takes effect at the next start.
    if (rate <= kMaxServoRate && IsServoRateSupported(rate))
    {
        m_ServoRate = static_cast<int32_t>(rate);
        return kConnOk;
    }
    WriteToLogFile("TID(%X, %d) C1394Connection SetVelgrinUpdateRate update rate out of range\n",
                   LogThreadId(), 0);
    return kConnRateRefused;
}

unsigned long C1394Connection::GetServoLoopRate()
{
    return static_cast<unsigned long>(m_ServoRate);
}

int C1394Connection::GetDeviceStatus()
{
    return BoardStatus(m_Input, m_CommunicationFailed != 0);
}

int C1394Connection::ReadSwitch(int button)
{
    // Both bits are active low: a clear bit reads as 1. Button 1 is answered from the presence
    // bit.
    switch (button)
    {
    case 0:
        return (m_Input.StatusBits & kStatusSwitchLow) == 0 ? 1 : 0;
    case 1:
        return (m_Input.StatusBits & kStatusPresenceLow) == 0 ? 1 : 0;
    default:
        return 0;
    }
}

int C1394Connection::ReadInkwell()
{
    return ReadSwitchBit(0);
}

int C1394Connection::OverrideStatusLight(int pattern)
{
    return OverrideStatusLightCommon(pattern);
}

int C1394Connection::RestoreStatusLight()
{
    return RestoreStatusLightCommon();
}

int C1394Connection::IsStatusLightEnabled()
{
    return m_StatusLightOverridden;
}

int C1394Connection::ReadStatusLight()
{
    return m_StatusLightPatternStored;
}

void C1394Connection::SetStatusLightMode(int mode)
{
    int pattern;
    if (UsesLayoutFW(m_ModelType))
    {
        // Modes 0, 1 and 2 map to patterns 3, 0 and 1 on these models. A mode outside that range
        // gives -1.
        static constexpr int kPatterns[] = {3, 0, 1};
        pattern = mode >= 0 && mode <= 2 ? kPatterns[mode] : -1;
    }
    else
    {
        pattern = DefaultStatusLightPattern(mode);
    }
    // Compared before ApplyStatusLightMode is handed the new mode, so that the flush below happens
    // only on a real change.
    const bool changed = mode != m_StatusLightMode;
    ApplyStatusLightMode(mode, pattern);
    if (changed && (m_ModelType == kModelKestal || m_ModelType == kModelTabrel))
    {
        // Kind 2 is the write kind, so these two models are sent the new pattern at once instead
        // of with the next regular command.
        ExchangeData(0, 2);
        WriteToLogFile("TID(%X, %d) Flushed Data::LED Status Change Occured\n", LogThreadId(), 0);
    }
}

bool C1394Connection::StartTalker()
{
    WriteToLogFile("TID(%X, %d) C1394Connection::StartTalker\n", LogThreadId(), 0);
    uint32_t status =
        m_Talker.Setup(static_cast<uint32_t>(m_CommandPacketSize), kTalkBuffers, kKitSpeed);
    bool ok = status == platform::kVhpdSuccess;
    if (!ok)
    {
        WriteToLogFile("TID(%X, %d) SetupListenSharedBuffer() failed (0x%08X)\n", LogThreadId(), 0,
                       status);
    }
    else
    {
        m_SetUp |= kTalkerSetUp;
        // The channel is asked for after Setup has succeeded, and the board must be told it before
        // it can receive commands.
        const int channel = m_Talker.Channel();
        WriteToLogFile("TID(%X, %d) Informing device to listen on channel %d\n", LogThreadId(), 0,
                       channel);
        if (AsyncWriteRegister(kRegHostChannel, static_cast<uint8_t>(channel)) !=
            platform::kVhpdSuccess)
        {
            WriteToLogFile("TID(%X, %d) Failed to inform computer channel\n", LogThreadId(), 0);
            ok = false;
        }
        else
        {
            m_SetUp |= kHostChannelWritten;
        }
    }
    if (!ok)
    {
        // Undoes a Setup whose channel could not be announced. If Setup itself failed, no bit is
        // set and this does nothing.
        StopTalker();
    }
    return ok;
}

// Register failures are only logged and the bits are cleared regardless, so a board that no longer
// answers cannot block a stop or a later start.
bool C1394Connection::StopTalker()
{
    if (m_SetUp & kTalkerSetUp)
    {
        m_Talker.CancelBuffer();
        m_Talker.ReleaseResources();
    }
    // The board may hold a channel from a start that failed before it was told.
    if (m_SetUp & (kTalkerSetUp | kHostChannelWritten))
    {
        if (AsyncWriteRegister(kRegHostChannel, kNoChannel) != platform::kVhpdSuccess)
        {
            WriteToLogFile("TID(%X, %d) Failed to invalidate computer channel\n", LogThreadId(), 0);
        }
    }
    m_SetUp &= ~(kTalkerSetUp | kHostChannelWritten);
    return true;
}

bool C1394Connection::StartListener(platform::Event* event)
{
    WriteToLogFile("TID(%X, %d) C1394Connection::StartListener\n", LogThreadId(), 0);
    bool ok = true;
    // Set before the first allocation, so that bandwidth obtained without a channel is still
    // released by StopListener.
    m_SetUp |= kListenResources;
    uint32_t status = m_Listener.AllocateBandwidth(k1394PacketSize, kKitSpeed);
    if (status != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) Failed to allocate bandwidth\n", LogThreadId(), 0);
        ok = false;
    }
    if (ok && m_Listener.AllocateChannel() != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) Failed to allocate channel\n", LogThreadId(), 0);
        ok = false;
    }
    if (ok)
    {
        status = m_Listener.SetupListenEx(m_Listener.Channel(), kListenBuffers, k1394PacketSize);
        if (status != platform::kVhpdSuccess)
        {
            WriteToLogFile("TID(%X, %d) SetupListenEx() failed (0x%08X)\n", LogThreadId(), 0,
                           status);
            ok = false;
        }
    }
    if (ok)
    {
        // Given to the listener before its worker starts, so the worker has the event from its
        // first packet on.
        m_Listener.SetServoEvent(event);
        m_SetUp |= kListening;
        // The worker must be receiving before the board is told its channel and its loop is
        // started, or the first packets would find no reader.
        ok = m_Listener.StartWorker() == platform::kVhpdSuccess;
    }
    if (ok)
    {
        const int channel = m_Listener.Channel();
        WriteToLogFile("TID(%X, %d) Informing device to talk on channel %d\n", LogThreadId(), 0,
                       channel);
        // Marked before the write, because a write that reports failure may still have reached the
        // board. The rollback then withdraws the channel anyway; kLoopStarted below follows the
        // same rule.
        m_SetUp |= kDeviceChannelWritten;
        if (AsyncWriteRegister(kRegDeviceChannel, static_cast<uint8_t>(channel)) !=
            platform::kVhpdSuccess)
        {
            WriteToLogFile("TID(%X, %d) Failed to inform device channel\n", LogThreadId(), 0);
            ok = false;
        }
    }
    if (ok)
    {
        m_SetUp |= kLoopStarted;
        // Boards below kBeaconRevision have a plain start and stop command. Newer ones start when
        // given a nonzero beacon divisor, for example 8 at 1000 Hz.
        if (GetHardwareRevNum() < kBeaconRevision)
        {
            WriteToLogFile(
                "TID(%X, %d) Writing ASYNC_REG_START_STOP_HAPTICS_LOOP to request start\n",
                LogThreadId(), 0);
            if (AsyncWriteRegister(kRegStartStopHapticsLoop, kHapticsLoopStart) !=
                platform::kVhpdSuccess)
            {
                WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_START_STOP_HAPTICS_LOOP\n",
                               LogThreadId(), 0);
                ok = false;
            }
        }
        else
        {
            WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_FRAME_BEACON_RATE to request start\n",
                           LogThreadId(), 0);
            if (AsyncWriteRegister(kRegFrameBeaconRate, BeaconFor(m_ServoRate)) !=
                platform::kVhpdSuccess)
            {
                WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_FRAME_BEACON_RATE\n",
                               LogThreadId(), 0);
                ok = false;
            }
        }
    }
    if (!ok)
    {
        StopListener();
    }
    return ok;
}

// Serves both a normal stop and the rollback of a failed start, so each step depends on its own
// bit. Host reception ends first, then the board's loop, then its channel, and the listener's
// resources are released last.
bool C1394Connection::StopListener()
{
    if (m_SetUp & kListening)
    {
        if (uint32_t status = m_Listener.StopChannel(); status != platform::kVhpdSuccess)
        {
            WriteToLogFile("Failed to stop isochronous reception (0x%08X)", status);
        }
        if (m_Listener.StopWorker() != platform::kVhpdSuccess)
        {
            WriteToLogFile("Failed to stop worker thread\n");
        }
    }
    if (m_SetUp & kLoopStarted)
    {
        // The revision is read again to choose the same register that StartListener used for the
        // start.
        if (GetHardwareRevNum() < kBeaconRevision)
        {
            WriteToLogFile(
                "TID(%X, %d) Writing ASYNC_REG_START_STOP_HAPTICS_LOOP to request stop\n",
                LogThreadId(), 0);
            if (AsyncWriteRegister(kRegStartStopHapticsLoop, 0) != platform::kVhpdSuccess)
            {
                WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_START_STOP_HAPTICS_LOOP\n",
                               LogThreadId(), 0);
            }
        }
        else
        {
            WriteToLogFile("TID(%X, %d) Writing ASYNC_REG_FRAME_BEACON_RATE to request stop\n",
                           LogThreadId(), 0);
            if (AsyncWriteRegister(kRegFrameBeaconRate, 0) != platform::kVhpdSuccess)
            {
                WriteToLogFile("TID(%X, %d) Failed to write ASYNC_REG_FRAME_BEACON_RATE\n",
                               LogThreadId(), 0);
            }
        }
    }
    if (m_SetUp & kDeviceChannelWritten)
    {
        if (AsyncWriteRegister(kRegDeviceChannel, kNoChannel) != platform::kVhpdSuccess)
        {
            WriteToLogFile("TID(%X, %d) Failed to invalidate device channel\n", LogThreadId(), 0);
        }
    }
    // Cleared after the worker has been told to stop, since the worker is what uses the event.
    m_Listener.SetServoEvent(nullptr);
    if (m_SetUp & (kListenResources | kListening))
    {
        m_Listener.ReleaseResources();
    }
    m_SetUp &= ~(kListenResources | kListening | kDeviceChannelWritten | kLoopStarted);
    return true;
}

void C1394Connection::ZeroAllForces()
{
    ZeroForces(m_Output);
}

int C1394Connection::EnableServoLoopTimer(void* event, int on)
{
    const bool start = on != 0;
    // A repeated start or stop succeeds without doing anything. An event passed to a repeated
    // start is therefore not taken over.
    if (start == (m_IsochronousRunning != 0))
    {
        return kConnOk;
    }
    if (start)
    {
        // The talker comes first so that the board already knows its command channel when
        // StartListener starts its loop.
        if (!StartTalker())
        {
            WriteToLogFile("Failed to start isochronous talker\n");
            return kConnNoServoClock;
        }
        if (!StartListener(static_cast<platform::Event*>(event)))
        {
            WriteToLogFile("Failed to start isochronous listener\n");
            StopTalker();
            return kConnNoServoClock;
        }
        // Set only once both directions run. Until then ReadWriteVELGRINData returns true without
        // touching the link.
        m_IsochronousRunning = 1;
        m_MissCount = 0;
        return kConnOk;
    }
    // The board keeps its last command: it is told to let go before its loop is stopped.
    SetStatusLightMode(1);
    ZeroAllForces();
    // Kind 2 sends the neutral block. This must happen while m_IsochronousRunning is still 1, or
    // the exchange would return before writing.
    ReadWriteVELGRINData(1, 2);
    StopListener();
    StopTalker();
    m_IsochronousRunning = 0;
    return kConnOk;
}

// Two results are kept apart: a false return is a receive error, which callers treat as failed
// communication, while `fresh` false only means that there is no new packet yet.
bool C1394Connection::TakePacket(uint8_t packet[k1394PacketSize], bool& fresh)
{
    return m_Listener.CopyLatestPacket(packet, fresh);
}

// Neutral forces are stored with the failure, so the first command sent after a recovery does not
// repeat the old ones.
void C1394Connection::SetCommunicationFailed()
{
    m_CommunicationFailed = 1;
    ZeroAllForces();
}

bool C1394Connection::MissedRead()
{
    // The first kMaxMissedReads empty reads in a row count as success and the previous reading
    // stays in use. The next one fails. A fresh packet or a new start resets the count.
    if (++m_MissCount <= kMaxMissedReads)
    {
        return true;
    }
    // Logs on the change to failed. PortTalkTest can clear the flag while packets are still
    // missing; the count is not reset by that, so the next empty read fails and logs again.
    if (m_CommunicationFailed == 0)
    {
        WriteToLogFile("TID(%X, %d) C1394Connection no packet for %d servo reads, communication "
                       "failed\n",
                       LogThreadId(), 0, m_MissCount);
    }
    SetCommunicationFailed();
    return false;
}

bool C1394Connection::ParseError(const uint8_t* packet)
{
    // Logs the signature bytes of both layouts, 30 and 31 for FW and 68 and 69 for F, so a packet
    // in the wrong layout can be recognised.
    WriteToLogFile("TID(%X, %d) C1394Connection ReadVELGRINData: Parse error [%d %u %u %u %u]\n",
                   LogThreadId(), 0, m_ParseErrors, packet[30], packet[31], packet[68], packet[69]);
    const int before = m_ParseErrors;
    // Saturates at the largest int, so a long run of bad packets cannot overflow the counter and
    // become tolerable again.
    if (m_ParseErrors < 0x7FFFFFFF)
    {
        ++m_ParseErrors;
    }
    // The count before this packet decides, so exactly kTolerableParseErrors bad packets in a row
    // are accepted. One good packet resets the run.
    if (before < kTolerableParseErrors)
    {
        return true;
    }
    m_CommunicationFailed = 1;
    return false;
}

bool C1394Connection::ReadVELGRINData()
{
    uint8_t packet[k1394PacketSize];
    bool fresh = false;
    if (!TakePacket(packet, fresh))
    {
        m_CommunicationFailed = 1;
        return false;
    }
    if (!fresh)
    {
        return MissedRead();
    }
    m_MissCount = 0;
    int decoded;
    if (UsesLayoutFW(m_ModelType))
    {
        decoded = DecodeIsochPacketFW(packet, m_RawInput, m_AnalogFilters);
    }
    else
    {
        // The 'F' is tested here because DecodeIsochPacket checks only byte 69, the number of
        // boards.
        decoded = packet[68] == 'F' ? DecodeIsochPacket(packet, m_RawInput, nullptr) : -1;
    }
    if (decoded != 0)
    {
        return ParseError(packet);
    }
    m_ParseErrors = 0;
    // Reached only after a good decode, so a rejected packet leaves the last good reading in
    // m_Input.
    m_Input = m_RawInput;
    return true;
}

bool C1394Connection::WriteVELGRINData()
{
    // Advances for each packet, even when the rest of the block is unchanged. The block is sent as
    // raw bytes, so its member order and sizes are the wire format.
    ++m_Output.Sequence;
    return m_Talker.SendPacket(sizeof m_Output, reinterpret_cast<const uint8_t*>(&m_Output));
}

// Kinds 0 and 1 read, kind 2 writes, and any other kind transfers nothing. The first argument is
// unused.
bool C1394Connection::ReadWriteVELGRINData(int, int kind)
{
    // Calibration offsets are taken off the board's own reading by the caller after every
    // successful exchange; a reading that is not new must not lose them twice.
    m_Input = m_RawInput;
    // A stopped link is not an error: callers get true and the last raw reading.
    if (m_IsochronousRunning == 0)
    {
        return true;
    }
    // After a failure each exchange first tests the register again, and goes on only if the board
    // answers. With time-outs this can hold up the calling thread for about 750 ms.
    if (m_CommunicationFailed != 0 && !PortTalkTest())
    {
        return false;
    }
    if (kind == 0 || kind == 1)
    {
        if (!ReadVELGRINData())
        {
            WriteToLogFile("TID(%X, %d) C1394Connection::ReadVELGRINData Failed\n", LogThreadId(),
                           0);
        }
        m_Input = m_RawInput;
    }
    else if (kind == 2)
    {
        if (!WriteVELGRINData())
        {
            m_CommunicationFailed = 1;
            WriteToLogFile("TID(%X, %d) C1394Connection::WriteVELGRINData Failed\n", LogThreadId(),
                           0);
        }
    }
    // The flag decides, not the read's own result, so tolerated misses and parse errors still
    // count as success.
    return m_CommunicationFailed == 0;
}

int C1394Connection::DecodeIsochPacket(const uint8_t* packet, ConnectionInputBlock& board1,
                                       ConnectionInputBlock* board2)
{
    const uint8_t boards = packet[69];
    if (boards != '1' && boards != '2')
    {
        return -1;
    }
    DecodeBoard(packet, 4, board1);
    board1.TimerCounter = packet[72];
    board1.StatusBits = packet[30];
    board1.WatchdogCounter = packet[71];
    board1.SpeedErrorsRevision = packet[34];
    // A two-board packet is also accepted with a null board2; the second half is then ignored.
    if (boards == '2' && board2 != nullptr)
    {
        DecodeBoard(packet, 36, *board2);
        board2->StatusBits = packet[62];
        board2->SpeedErrorsRevision = packet[66];
        // The packet carries one timer and one watchdog byte, so both blocks get the same values.
        // The status bytes are separate, 32 bytes apart.
        board2->TimerCounter = packet[72];
        board2->WatchdogCounter = packet[71];
    }
    return 0;
}

// Smooths one analog channel, keeping its state between packets. In ratio mode the sample is the
// partner's share of the sum scaled to 4095: 3000 against 1000 gives 3071.25.
void C1394Connection::FilterAnalogInput(uint8_t low, uint8_t high, uint8_t partnerLow,
                                        uint8_t partnerHigh, bool ratioMode,
                                        AnalogFilterState& state)
{
    const double v = high * 256.0 + low;
    double a = v;
    if (ratioMode)
    {
        const double w = partnerHigh * 256.0 + partnerLow;
        // Readings at either end of the range are dropped and the previous output stays. This also
        // keeps the sum below from being zero.
        if (v == 0 || v == 0xFFFF || w == 0 || w == 0xFFFF)
        {
            return;
        }
        a = w * 4095.0 / (w + v);
    }
    // The first sample seeds the filter, so the output starts at that value instead of climbing
    // from zero.
    if (!state.initialised)
    {
        state.filtered = a;
        state.initialised = 1;
    }
    // Each sample moves the value by a tenth of the difference: 1000 followed by 1100 gives 1010.
    // Adding 0.5 before the cast rounds to the nearest integer, as the values are never negative.
    state.filtered = 0.9 * state.filtered + 0.1 * a;
    state.output = static_cast<int32_t>(state.filtered + 0.5);
}

int C1394Connection::DecodeIsochPacketFW(const uint8_t* packet, ConnectionInputBlock& block,
                                         AnalogFilterState filters[3])
{
    // Checked before the filters are touched, so a foreign packet disturbs neither their state nor
    // the block.
    if (packet[30] != 'F' || packet[31] != 'W')
    {
        return -1;
    }
    const uint8_t flags = packet[19];
    const uint8_t faults = packet[21];
    // Channel 2, for instance, takes its sample from bytes 26 and 27 and its partner from 14 and
    // 15. Flag 0x10 switches all three to ratio mode.
    for (int c = 0; c < 3; ++c)
    {
        FilterAnalogInput(packet[22 + 2 * c], packet[23 + 2 * c], packet[10 + 2 * c],
                          packet[11 + 2 * c], (flags & 0x10) != 0, filters[c]);
    }
    // Translates this layout's flags into the status bits of layout F, so status and switch code
    // needs no case for the model. The watchdog and home flags are inverted, and one home flag
    // stands for all three axes.
    uint8_t status = 0;
    if (flags & 0x20)
        status |= kStatusWatchdogJumper;
    if ((faults & 0x10) == 0)
        status |= kStatusWatchdogOk;
    if (faults & 0x08)
        status |= kStatusOverCurrent;
    if ((flags & 0x04) == 0)
        status |= kStatusHomeY | kStatusHomeZ | kStatusHomeX;
    if (flags & 0x01)
        status |= kStatusSwitchLow;
    if (flags & 0x02)
        status |= kStatusPresenceLow;
    // The three speed faults move down one bit: faults of 0xA0 become 0x50.
    uint8_t speed = 0;
    if (faults & 0x20)
        speed |= 0x10;
    if (faults & 0x40)
        speed |= 0x20;
    if (faults & 0x80)
        speed |= 0x40;
    block.EncoderY = Word(packet, 6, 7);
    block.EncoderZ = Word(packet, 8, 9);
    block.EncoderX = Word(packet, 4, 5);
    block.GimbalWord1 = static_cast<uint16_t>(filters[0].output);
    block.GimbalWord2 = static_cast<uint16_t>(filters[1].output);
    block.GimbalWord3 = static_cast<uint16_t>(filters[2].output);
    block.TimerCounter = packet[18];
    block.StatusBits = status;
    block.WatchdogCounter = 0;
    block.SpeedErrorsRevision = speed;
    return 0;
}

CDouble1394Connection::CDouble1394Connection(ConnectionConfig* config)
    : C1394Connection(config), m_Input2{}, m_Output2{}
{
    // The block is zeroed by the initialiser, but zero is one end of the DAC range, so the words
    // are set to the midpoint.
    for (uint16_t& word : m_Output2.DACWord)
    {
        word = 2047;
    }
    m_CommandPacketSize = 2 * sizeof(ConnectionOutputBlock);
    WriteToLogFile("TID(%X, %d) CDouble1394Connection constructor\n", LogThreadId(), 0);
}

CDouble1394Connection::~CDouble1394Connection()
{
    WriteToLogFile("TID(%X, %d) CDouble1394Connection destructor\n", LogThreadId(), 0);
}

int CDouble1394Connection::AllocateConnection()
{
    WriteToLogFile("TID(%X, %d) CDouble1394Connection AllocateConnection\n", LogThreadId(), 0);
    const int result = C1394Connection::AllocateConnection();
    // Repeated on each open, so gimbal forces left from an earlier session are not sent in the
    // first command.
    for (uint16_t& word : m_Output2.DACWord)
    {
        word = 2047;
    }
    WriteToLogFile("TID(%X, %d) CDouble1394Connection AllocateConnection returning OK\n",
                   LogThreadId(), 0);
    return result;
}

int CDouble1394Connection::ResetGimbalEncoders()
{
    return PulseControlFlag(m_Output2, kControlEncoderReset);
}

int CDouble1394Connection::GetPinchRaw(int16_t& value)
{
    const uint16_t raw = m_Input2.GimbalWord1;
    // Small readings are flattened to zero: 25 gives 0, while 26 is passed on as 26.
    value = static_cast<int16_t>(raw < 26 ? 0 : raw);
    return kConnOk;
}

int CDouble1394Connection::GetGimbalEncoders(int16_t values[3])
{
    values[0] = static_cast<int16_t>(m_Input2.EncoderX);
    values[1] = static_cast<int16_t>(m_Input2.EncoderY);
    values[2] = static_cast<int16_t>(m_Input2.EncoderZ);
    return kConnOk;
}

int CDouble1394Connection::GetDeviceStatus()
{
    return TwoBoardStatus(m_Input, m_Input2, m_CommunicationFailed != 0);
}

int CDouble1394Connection::ReadSwitch(int button)
{
    if (button != 0)
    {
        return 0;
    }
    if (m_PinchType == 3)
    {
        return (m_Input2.StatusBits & kStatusSwitchLow) == 0 ? 1 : 0;
    }
    // Without a switch of its own, the button is derived from the pinch reading: 24 counts as
    // pressed and 25 does not.
    return m_Input2.GimbalWord1 < 25 ? 1 : 0;
}

int CDouble1394Connection::SetGimbalDACValues(const uint16_t values[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // Reduces 16 bits to 12 and reverses the direction: 0 becomes 4095, 65535 becomes 0 and
        // 32768 becomes 2047. The words go out with the next command packet.
        m_Output2.DACWord[i] = static_cast<uint16_t>(4095 - (values[i] >> 4));
    }
    return kConnOk;
}

int CDouble1394Connection::EnableGimbalAmplifiers(bool on)
{
    return SwitchAmplifiers(m_Output2, on);
}

void CDouble1394Connection::ZeroAllForces()
{
    ZeroForces(m_Output);
    ZeroForces(m_Output2);
}

bool CDouble1394Connection::ReadVELGRINData()
{
    // Other models use the one-board path, which leaves m_Input2 unchanged.
    if (m_ModelType != kModel6Dof)
    {
        return C1394Connection::ReadVELGRINData();
    }
    uint8_t packet[k1394PacketSize];
    bool fresh = false;
    if (!TakePacket(packet, fresh))
    {
        m_CommunicationFailed = 1;
        return false;
    }
    if (!fresh)
    {
        return MissedRead();
    }
    m_MissCount = 0;
    // A one-board packet has no gimbal board in it: its blocks would go stale unseen.
    if (packet[68] != 'F' || packet[69] != '2')
    {
        // Called for its log entry and count only. Its tolerance is not used here: a single
        // unsuitable packet fails the read.
        ParseError(packet);
        m_CommunicationFailed = 1;
        return false;
    }
    // The second board is decoded straight into m_Input2; unlike the first, it has no raw copy to
    // restore from.
    DecodeIsochPacket(packet, m_RawInput, &m_Input2);
    m_ParseErrors = 0;
    m_Input = m_RawInput;
    return true;
}

bool CDouble1394Connection::WriteVELGRINData()
{
    // Both blocks travel in one packet, so their sequence numbers advance together.
    ++m_Output.Sequence;
    ++m_Output2.Sequence;
    uint8_t packet[2 * sizeof(ConnectionOutputBlock)];
    std::memcpy(packet, &m_Output, sizeof m_Output);
    // The gimbal block follows directly after the first. The total equals the m_CommandPacketSize
    // set in the constructor, the size the talker was set up for.
    std::memcpy(packet + sizeof m_Output, &m_Output2, sizeof m_Output2);
    return m_Talker.SendPacket(sizeof packet, packet);
}

CIOConnection* Make1394Connection(_VELGRIN_DEVICE_DATA& data)
{
    // Returns null instead of throwing when memory runs out. The caller owns the object and must
    // still call AllocateConnection to open the device.
    return new (std::nothrow) C1394Connection(&data.ConnectionConfig);
}

CIOConnection* MakeDouble1394Connection(_VELGRIN_DEVICE_DATA& data)
{
    return new (std::nothrow) CDouble1394Connection(&data.ConnectionConfig);
}
