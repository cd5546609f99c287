/*
 * Runs a device on one or two EPP boards through a driver. An exchange packs the output blocks
 * into one buffer, sends it in one request and unpacks the reply into the input blocks, so the
 * status and switch readers see the last good reply. The driver's timer sets the servo event and
 * each exchange resets it. Methods that hold m_TransferLock call others that take it again, so the
 * lock must stay recursive. The double connection adds a second pair of blocks for the gimbal
 * board and moves both pairs together.
 */
#include "connections/epp_connection.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "base/diagnostic_log.h"
#include "base/library_clock.h"
#include "base/status_codes.h"
#include "platform/event_handles.h"
#include "platform/named_event.h"

// The blocks go into the transfer buffer as they lie in memory; the boards read their words
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace
{

// The middle of the 12-bit range. SetGimbalDACValues reaches the same word from its middle input:
// 32768 gives 4095 - 2048 = 2047.
constexpr uint16_t kDACZeroWord = 2047;
constexpr int kEncoderResetPulseMs = 125;
constexpr unsigned long kDefaultRate = 1000;
constexpr uint8_t kTimerBitsOn = kControlTimerBit2 | kControlTimerBit3;
constexpr uint16_t kPinchFloor = 26;
constexpr uint16_t kPinchSwitchBelow = 25;
constexpr int kPinchTypeSwitchBits = 3;

void ZeroDACWords(ConnectionOutputBlock& block)
{
    for (uint16_t& word : block.DACWord)
        word = kDACZeroWord;
}

} // namespace

CEPPConnection::CEPPConnection(ConnectionConfig* config)
    : CIOConnection(config), m_ServoRate(static_cast<int32_t>(kDefaultRate)),
      m_TimerEventActive(false), m_CommunicationFailed(false), m_ServoEventHandle(0)
{
}

CEPPConnection::~CEPPConnection()
{
    // The device model closes its connection first; this only covers one that was not.
    if (m_TimerEventActive)
        EnableServoLoopTimer(nullptr, 0);
    // Closed only after the timer is stopped, because the disable request itself goes through the
    // open driver.
    m_Driver.Close();
    ReleaseServoEvent();
}

int CEPPConnection::AllocateConnection()
{
    int result = CIOConnection::AllocateConnection();
    if (result != kConnOk)
    {
        m_CommunicationFailed = true;
        return result;
    }
    const int32_t port = m_Config->Port;
    // The unsigned comparison also refuses negative ports: -1 turns into 4294967295, far above the
    // port count.
    if (static_cast<uint32_t>(port) >= static_cast<uint32_t>(platform::kEppPortCount))
        return kConnBadIndex;
    // Each opening goes back to 1000 Hz, so a caller that wants another rate sets it after this
    // call.
    SetServoLoopRate(kDefaultRate);
    // A timer from an earlier opening is stopped while m_Driver still refers to the device it was
    // started on.
    if (m_TimerEventActive)
        EnableServoLoopTimer(nullptr, 0);
    const std::string path = platform::EppDevicePath(port);
    uint32_t error = m_Driver.Open(path, platform::kEppAccessRead | platform::kEppAccessWrite,
                                   platform::kEppAccessRead);
    if (error != platform::kEppErrorNone)
    {
        WriteToLogFile("TID(%X, %d) CEPPConnection can't open %s (error %u)\n", LogThreadId(), 0,
                       path.c_str(), error);
        m_CommunicationFailed = true;
        return kConnCannotOpen;
    }
    // When the port test fails the driver stays open; DeleteConnection or the destructor closes
    // it.
    return PortTalkTest() ? kConnOk : kConnPortTest;
}

void CEPPConnection::DeleteConnection()
{
    WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", LogThreadId(), 0);
    // A driver timer left running would set the servo event of a closed device.
    if (m_TimerEventActive)
        EnableServoLoopTimer(nullptr, 0);
    // Waits for an exchange in progress on another thread, so the driver is not closed in the
    // middle of a transfer.
    platform::LockGuard guard(m_TransferLock);
    m_Driver.Close();
}

// Changes one bit of a byte that also holds the amplifier and timer bits. The lock keeps this
// read-modify-write apart from SetHardwareTimerFlags and from an Exchange that is copying the
// block.
void CEPPConnection::SetResetFlag(ConnectionOutputBlock& block, bool on)
{
    platform::LockGuard guard(m_TransferLock);
    if (on)
        block.ControlFlags |= kControlEncoderReset;
    else
        block.ControlFlags &= static_cast<uint8_t>(~kControlEncoderReset);
}

// Sends the reset flag at once, holds it for 125 ms and then clears it in the block only; the next
// exchange tells the board. The transfer lock is free during the pause so that servo exchanges go
// on. The result is that of the first exchange alone.
int CEPPConnection::ResetEncoders()
{
    SetResetFlag(m_Output, true);
    int written = ExchangeData(1, 2);
    // The servo exchanges of the pulse carry the flag too; the board holds its counts at 0.
    GetLibraryClock().SleepMilliseconds(kEncoderResetPulseMs);
    SetResetFlag(m_Output, false);
    return written == kConnOk ? kConnOk : kConnCommFailed;
}

int CEPPConnection::GetDeviceStatus()
{
    return BoardStatus(m_Input, m_CommunicationFailed);
}

int CEPPConnection::ReadInkwell()
{
    return ReadSwitchBit(m_SwitchVariant ? 3 : 0);
}

// Only stores the rate; EnableServoLoopTimer reads it, so a running timer keeps its old period
// until it is enabled again. 2000 Hz is refused with the software interrupt because that timer's
// period is in whole milliseconds and cannot be 0.5 ms. A refused rate leaves the stored one as it
// was.
int CEPPConnection::SetServoLoopRate(unsigned long rate)
{
    const bool software = m_Config != nullptr && m_Config->SoftwareInterrupt != 0;
    if (rate == 500 || rate == 1000 || (rate == 2000 && !software))
    {
        m_ServoRate = static_cast<int32_t>(rate);
        return kConnOk;
    }
    WriteToLogFile("TID(%X, %d) CEPPConnection SetServoLoopRate invalid update rate\n",
                   LogThreadId(), 0);
    return kConnRateRefused;
}

unsigned long CEPPConnection::GetServoLoopRate()
{
    return static_cast<unsigned long>(m_ServoRate);
}

// Clearing the handle after closing it keeps a later call from closing the same handle twice. Call
// it only when the driver's timer can no longer set the event.
void CEPPConnection::ReleaseServoEvent()
{
    platform::CloseEventHandle(m_ServoEventHandle);
    m_ServoEventHandle = 0;
    m_ServoEvent.reset();
}

// Starts or stops the driver's timer that sets the servo event. Enabling shares the caller's
// event, opens a handle for the driver, passes it on and then, unless the software timer is used,
// sets the board's timer flags. Disabling sends the two requests in the same order. Enabling
// without an event and stopping an inactive timer both succeed without touching the driver.
int CEPPConnection::EnableServoLoopTimer(void* event, int on)
{
    platform::LockGuard guard(m_TransferLock);
    if (on && event == nullptr)
        return kConnOk;
    if (!on && !m_TimerEventActive)
        return kConnOk;

    // The board's own timer serves only 1000 and 2000 Hz, so 500 Hz runs on the software timer
    // even when the configuration does not ask for it.
    const bool software = (m_Config != nullptr && m_Config->SoftwareInterrupt != 0) ||
                          (m_ServoRate != 1000 && m_ServoRate != 2000);
    bool failed = false;
    uint32_t systemError = platform::kEppErrorNone;
    // Whether the driver's timer ends up stopped, so that its event can be let go.
    bool driverTimerStopped = !on;
    if (on)
    {
        std::shared_ptr<platform::Event> shared =
            platform::ShareNamedEvent(static_cast<platform::Event*>(event));
        platform::EppTimerEventRequest request{};
        request.eventHandle = platform::OpenEventHandle(shared);
        request.softwareTimer = software ? 1 : 0;
        // Whole milliseconds: 500 Hz gives 2 and 1000 Hz gives 1. At 2000 Hz, 0.5 is rounded up to
        // 1, and the rate is told to the board by a flag bit instead.
        request.periodMs = static_cast<uint32_t>(std::lround(1000.0 / m_ServoRate));
        if (request.eventHandle == 0 || !m_Driver.Control(platform::kEppControlEnableTimer,
                                                          &request, sizeof request, nullptr, 0))
        {
            WriteToLogFile("TID(%X, %d) IOCTL_ENABLE_TIMER_EVENT failed\n", LogThreadId(), 0);
            systemError =
                request.eventHandle == 0 ? platform::kEppErrorInvalidHandle : m_Driver.LastError();
            platform::CloseEventHandle(request.eventHandle);
            failed = true;
            // A timer enabled earlier is taken to be still running after a refused request, so its
            // event stays held and m_TimerEventActive stays true.
            driverTimerStopped = !m_TimerEventActive;
        }
        else
        {
            // The previous event is let go only now that the driver has accepted the new handle;
            // releasing it earlier would leave a running timer with a closed one.
            ReleaseServoEvent();
            m_ServoEvent = std::move(shared);
            m_ServoEventHandle = request.eventHandle;
        }
    }
    else if (!m_Driver.Control(platform::kEppControlDisableTimer, nullptr, 0, nullptr, 0))
    {
        WriteToLogFile("TID(%X, %d) IOCTL_DISABLE_TIMER_EVENT failed\n", LogThreadId(), 0);
        systemError = m_Driver.LastError();
        failed = true;
        driverTimerStopped = false;
    }

    // After a failed enable there is no timer for the board's interrupt to clock.
    if (!software && !(on && failed) && !SetHardwareTimerFlags(on != 0))
    {
        WriteToLogFile("TID(%X, %d) Failed to set hardware timer flags\n", LogThreadId(), 0);
        systemError = m_Driver.LastError();
        failed = true;
        if (on)
        {
            // Enabled a moment ago: stop it again rather than leave it set to no purpose.
            driverTimerStopped =
                m_Driver.Control(platform::kEppControlDisableTimer, nullptr, 0, nullptr, 0);
            if (!driverTimerStopped)
                WriteToLogFile("TID(%X, %d) IOCTL_DISABLE_TIMER_EVENT failed\n", LogThreadId(), 0);
        }
        else
            driverTimerStopped = true;
    }

    // Active while the driver's timer may still set the event: exchanges keep consuming it
    // and closing the connection stops it.
    m_TimerEventActive = !driverTimerStopped;
    if (driverTimerStopped)
        ReleaseServoEvent();
    if (failed)
    {
        WriteToLogFile("TID(%X, %d) Error cleanup: GetLastError = %d\n", LogThreadId(), 0,
                       static_cast<int>(systemError));
        return kConnNoServoClock;
    }
    return kConnOk;
}

// Updates the timer bits in m_Output and sends them in a request of their own. Because they stay
// in the block, later exchanges repeat the same bits rather than undoing the setting.
bool CEPPConnection::SetHardwareTimerFlags(bool on)
{
    WriteToLogFile("TID(%X, %d) CEPPConnection SetHardwareTimerFlags\n", LogThreadId(), 0);
    platform::LockGuard guard(m_TransferLock);
    uint8_t& flags = m_Output.ControlFlags;
    if (on)
        flags |= kTimerBitsOn;
    else
        flags &= static_cast<uint8_t>(~kTimerBitsOn);
    // Bit 1 selects the rate: clear for 1000 Hz, set for 2000 Hz. Any other rate leaves it
    // unchanged.
    if (m_ServoRate == 1000)
        flags &= static_cast<uint8_t>(~kControlTimerBit1);
    else if (m_ServoRate == 2000)
        flags |= kControlTimerBit1;
    const uint8_t input[platform::kEppTimerFlagsSize] = {
        platform::kEppTimerFlagsCommand, static_cast<uint8_t>(flags & platform::kEppTimerFlagMask)};
    return m_Driver.Control(platform::kEppControlTimerFlags, input, sizeof input, nullptr, 0);
}

int CEPPConnection::OverrideStatusLight(int pattern)
{
    return OverrideStatusLightCommon(pattern);
}

int CEPPConnection::RestoreStatusLight()
{
    return RestoreStatusLightCommon();
}

int CEPPConnection::IsStatusLightEnabled()
{
    return m_StatusLightOverridden;
}

int CEPPConnection::ReadStatusLight()
{
    return m_StatusLightPatternStored;
}

void CEPPConnection::SetStatusLightMode(int mode)
{
    ApplyStatusLightMode(mode, DefaultStatusLightPattern(mode));
}

int CEPPConnection::HasCommunicationFailed()
{
    return m_CommunicationFailed ? 1 : 0;
}

// Asks the driver whether the port answers and records the outcome in m_CommunicationFailed, so a
// success here also ends an earlier failure. Returns 1 or 0, not a connection result.
int CEPPConnection::PortTalkTest()
{
    platform::LockGuard guard(m_TransferLock);
    bool answered = m_Driver.Control(platform::kEppControlPortTest, nullptr, 0, nullptr, 0);
    m_CommunicationFailed = !answered;
    return answered ? 1 : 0;
}

// Transfers one or both boards in a single driver request. A null output block leaves that board
// out of the mask, and a null input block drops its reply. The buffer serves both directions, so
// the output must be packed completely before the call and the reply read after it.
bool CEPPConnection::Exchange(const ConnectionOutputBlock* board0,
                              const ConnectionOutputBlock* board1, ConnectionInputBlock* input0,
                              ConnectionInputBlock* input1)
{
    platform::LockGuard guard(m_TransferLock);
    uint8_t buffer[platform::kEppTransferSize] = {};
    const ConnectionOutputBlock* blocks[2] = {board0, board1};
    ConnectionInputBlock* inputs[2] = {input0, input1};
    uint8_t mask = 0;
    bool amplifiers = false;
    for (int b = 0; b < 2; ++b)
    {
        if (blocks[b] == nullptr)
            continue;
        // Board 0 is bit 0 and board 1 is bit 1. Board 1 alone gives mask 2, fills header bytes 2
        // and 4 and uses the second slot; both boards give mask 3.
        mask |= static_cast<uint8_t>(1 << b);
        buffer[1 + b] = platform::kEppHeaderSelect;
        buffer[3 + b] = platform::kEppHeaderData;
        std::memcpy(buffer + platform::kEppSlotOffset + platform::kEppSlotSize * b, blocks[b],
                    sizeof(ConnectionOutputBlock));
        // One amplifier byte serves the whole transfer, so it is on as soon as either board's
        // block asks for amplifiers.
        amplifiers = amplifiers || (blocks[b]->ControlFlags & kControlAmplifiers) != 0;
    }
    buffer[0] = mask;
    buffer[platform::kEppAmplifierByte] = amplifiers ? 1 : 0;

    bool ok = m_Driver.Control(platform::kEppControlTransfer, buffer, sizeof buffer, buffer,
                               sizeof buffer);
    // On failure the input blocks keep their last good values, so readers must consult
    // m_CommunicationFailed to know that these are old.
    if (ok)
        for (int b = 0; b < 2; ++b)
            if (inputs[b] != nullptr)
                std::memcpy(inputs[b],
                            buffer + platform::kEppSlotOffset + platform::kEppSlotSize * b,
                            sizeof(ConnectionInputBlock));
    m_CommunicationFailed = !ok;
    // Only the event of this connection's own timer: with another link as the clock, a reset
    // here would swallow that link's tick.
    if (m_TimerEventActive && m_ServoEvent)
        m_ServoEvent->Reset();
    return ok;
}

// After a failure the port is tested before more data is sent. If it answers, the exchange goes
// ahead in the same call, so the link recovers without being reopened. The two parameters are
// ignored: every call both writes and reads.
bool CEPPConnection::ReadWriteVELGRINData(int, int)
{
    platform::LockGuard guard(m_TransferLock);
    if (m_CommunicationFailed && !PortTalkTest())
    {
        // Still clocked by the driver's timer while the port is down, not spinning.
        if (m_TimerEventActive && m_ServoEvent)
            m_ServoEvent->Reset();
        return false;
    }
    // Channel 1 addresses the second board position, and both blocks move with it; any other
    // channel, or no configuration, uses the first.
    if (m_Config != nullptr && m_Config->Channel == 1)
        return Exchange(nullptr, &m_Output, nullptr, &m_Input);
    return Exchange(&m_Output, nullptr, &m_Input, nullptr);
}

CDoubleEPPConnection::CDoubleEPPConnection(ConnectionConfig* config)
    : CEPPConnection(config), m_Input2{}, m_Output2{}
{
    ZeroDACWords(m_Output2);
    WriteToLogFile("TID(%X, %d) CDoubleEPPConnection constructor\n", LogThreadId(), 0);
}

CDoubleEPPConnection::~CDoubleEPPConnection()
{
    WriteToLogFile("TID(%X, %d) CDoubleEPPConnection destructor\n", LogThreadId(), 0);
}

int CDoubleEPPConnection::AllocateConnection()
{
    int result = CEPPConnection::AllocateConnection();
    // Done on every opening, even a failed one, so that gimbal words from an earlier session are
    // not sent again.
    ZeroDACWords(m_Output2);
    return result;
}

// There is no port test here as in the base class. After a failure the next exchange is itself the
// retry, and it clears m_CommunicationFailed when it succeeds.
bool CDoubleEPPConnection::ReadWriteVELGRINData(int, int)
{
    return Exchange(&m_Output, &m_Output2, &m_Input, &m_Input2);
}

int CDoubleEPPConnection::ResetGimbalEncoders()
{
    // One exchange carries the pulse; the lock keeps servo exchanges out of it.
    platform::LockGuard guard(m_TransferLock);
    SetResetFlag(m_Output2, true);
    bool written = ReadWriteVELGRINData(1, 2);
    // Cleared whether or not the exchange worked, so a failed reset does not leave the flag set
    // for later exchanges.
    SetResetFlag(m_Output2, false);
    return written ? kConnOk : kConnCommFailed;
}

// Readings below the floor count as no pinch: 25 gives 0, while 26 is passed on as 26.
int CDoubleEPPConnection::GetPinchRaw(int16_t& value)
{
    uint16_t raw = m_Input2.GimbalWord1;
    value = static_cast<int16_t>(raw < kPinchFloor ? 0 : raw);
    return kConnOk;
}

int CDoubleEPPConnection::GetGimbalEncoders(int16_t values[3])
{
    values[0] = static_cast<int16_t>(m_Input2.EncoderX);
    values[1] = static_cast<int16_t>(m_Input2.EncoderY);
    values[2] = static_cast<int16_t>(m_Input2.EncoderZ);
    return kConnOk;
}

// Judges both boards as one device and reports the first condition found, in the order of the
// tests. A communication failure comes first because the status bytes are then old.
int CDoubleEPPConnection::GetDeviceStatus()
{
    if (m_CommunicationFailed)
    {
        WriteToLogFile("Can't communicate!\n");
        return kConnCommFailed;
    }
    const uint8_t status[2] = {m_Input.StatusBits, m_Input2.StatusBits};
    const uint8_t speed[2] = {m_Input.SpeedErrorsRevision, m_Input2.SpeedErrorsRevision};
    // The watchdog bit means good when set, so both boards must show it. The fault bits below are
    // combined with OR, since one board is enough.
    if ((status[0] & status[1] & kStatusWatchdogOk) == 0)
    {
        WriteToLogFile("Watchdog is not OK!\n");
        return kConnWatchdog;
    }
    if (((status[0] | status[1]) & kStatusOverCurrent) != 0)
    {
        WriteToLogFile("OverCurrent Error\n");
        return kConnOverCurrent;
    }
    if (((speed[0] | speed[1]) & kSpeedErrorMask) != 0)
    {
        WriteToLogFile("Velocity Error\n");
        return kConnOverSpeed;
    }
    return kConnOk;
}

// Only button 0 exists. Pinch type 3 reads a status bit that is low while pressed; other types
// compare the raw pinch word, where 24 counts as pressed and 25 does not.
int CDoubleEPPConnection::ReadSwitch(int button)
{
    if (button != 0)
        return 0;
    if (m_PinchType == kPinchTypeSwitchBits)
        return (m_Input2.StatusBits & kStatusSwitchLow) == 0 ? 1 : 0;
    return m_Input2.GimbalWord1 < kPinchSwitchBelow ? 1 : 0;
}

int CDoubleEPPConnection::ReadPresence()
{
    return (m_Input2.StatusBits & kStatusPresenceLow) == 0 ? 1 : 0;
}

// As with the other unavailable calls here, the answer is -7 and not 0, so callers must compare it
// and not merely test for nonzero.
int CDoubleEPPConnection::ReadInkwell()
{
    return kConnNotAvailable;
}

int CDoubleEPPConnection::ReadSwitchBit(int)
{
    return kConnNotAvailable;
}

// Turns 16-bit values into inverted 12-bit words: 0 gives 4095 and 65535 gives 0. They are only
// stored, and the next exchange sends them.
int CDoubleEPPConnection::SetGimbalDACValues(const uint16_t values[3])
{
    for (int i = 0; i < 3; ++i)
        m_Output2.DACWord[i] = static_cast<uint16_t>(4095 - (values[i] >> 4));
    return kConnOk;
}

int CDoubleEPPConnection::EnableGimbalAmplifiers(bool on)
{
    return SwitchAmplifiers(m_Output2, on);
}

int CDoubleEPPConnection::OverrideStatusLight(int)
{
    return kConnNotAvailable;
}

int CDoubleEPPConnection::RestoreStatusLight()
{
    return kConnNotAvailable;
}

int CDoubleEPPConnection::IsStatusLightEnabled()
{
    return kConnNotAvailable;
}

int CDoubleEPPConnection::ReadStatusLight()
{
    return kConnNotAvailable;
}

// Does nothing, because the status light is not available on this link and there is no result to
// say so.
void CDoubleEPPConnection::SetStatusLightMode(int) {}

// The nothrow form turns a failed allocation into null, which the maker contract allows. The
// connection points into `data`, so the record must outlive it.
CIOConnection* MakeEPPConnection(_VELGRIN_DEVICE_DATA& data)
{
    return new (std::nothrow) CEPPConnection(&data.ConnectionConfig);
}

CIOConnection* MakeDoubleEPPConnection(_VELGRIN_DEVICE_DATA& data)
{
    return new (std::nothrow) CDoubleEPPConnection(&data.ConnectionConfig);
}
