/*
 * Supplies the default behaviour that the concrete links build on: neutral answers in
 * CHapticConnection, and in CIOConnection the logic around an input and an output block. Force and
 * light calls only edit the output block, and the getters decode the input block, so both take
 * effect or stay current through ExchangeData, which hands the transfer to the link's own
 * ReadWriteVELGRINData. Encoder resets and amplifier switching run exchanges themselves and sleep
 * between steps, so they block their caller.
 */
#include <VelgrinIoLib42/velgrin_connection.h>

#include <atomic>

#include "base/diagnostic_log.h"
#include "base/library_clock.h"
#include "base/status_codes.h"

namespace
{

// The word for no force: SetDACValues turns the mid-scale input 32768 into 4095 - 2048 = 2047.
constexpr uint16_t kDACZeroWord = 2047;
constexpr int kEncoderResetPulseMs = 125;
constexpr int kAmplifierWindowMs = 20;
constexpr int kAmplifierPollSleepMs = 1;

// Only number the log lines of the amplifier loop; shared by every connection.
std::atomic<int> g_EnableMessageCount{0};
std::atomic<int> g_DisableMessageCount{0};

struct SwitchWindow
{
    int low, high;
};

// One analog value carries all three buttons, with inclusive bounds. A window listed for two
// buttons means both are down: 800 answers for buttons 0 and 1, 1600 for 1 and 2. A value between
// windows, such as 400, answers for none.
constexpr SwitchWindow kButton0[] = {{191, 390}, {715, 907}};
constexpr SwitchWindow kButton1[] = {{453, 605}, {715, 907}, {1501, 1690}};
constexpr SwitchWindow kButton2[] = {{977, 1129}, {1501, 1690}};

template <size_t N> bool InWindows(const SwitchWindow (&windows)[N], int value)
{
    for (const SwitchWindow& w : windows)
    {
        if (value >= w.low && value <= w.high)
        {
            return true;
        }
    }
    return false;
}

} // namespace

CHapticConnection::~CHapticConnection() = default;
int CHapticConnection::ExchangeData(int, int)
{
    return kConnOk;
}
// Null tells the caller that there is no block-based link behind this connection; CIOConnection
// returns itself.
CIOConnection* CHapticConnection::GetIOConnection()
{
    return nullptr;
}
int CHapticConnection::ReservedOperation1(int)
{
    return kConnOk;
}
int CHapticConnection::ReservedOperation2()
{
    return kConnOk;
}
int CHapticConnection::ReadPresence()
{
    return 1;
}
int CHapticConnection::ReadInkwell()
{
    return 0;
}
int CHapticConnection::ReadSwitchBit(int)
{
    return 0;
}
int CHapticConnection::SetGimbalDACValues(const uint16_t*)
{
    return kConnOk;
}
int CHapticConnection::EnableGimbalAmplifiers(bool)
{
    return kConnOk;
}
// Refuses instead of answering success like the other defaults, so a caller cannot take this
// connection for the servo clock.
int CHapticConnection::SetServoLoopRate(unsigned long)
{
    return kConnNoServoClock;
}
int CHapticConnection::EnableServoLoopTimer(void*, int)
{
    return kConnNoServoClock;
}
int CHapticConnection::GetHardwareRevNum()
{
    return 0;
}

CIOConnection::CIOConnection(ConnectionConfig* config)
    : m_Config(config), m_ModelType(0), m_SwitchVariant(0), m_PinchType(0), m_Input{}, m_Output{},
      m_ResetCalibrationRequest(0), m_StatusLightMode(3), m_StatusLightPatternStored(3),
      m_StatusLightOverridden(0)
{
    // The zeroed block is not at rest: word 0 is what SetDACValues yields for 65535, one end of
    // the range.
    for (uint16_t& word : m_Output.DACWord)
    {
        word = kDACZeroWord;
    }
}

CIOConnection::~CIOConnection()
{
    WriteToLogFile("TID(%X, %d) CIOConnection destructor\n", LogThreadId(), 0);
}

int CIOConnection::AllocateConnection()
{
    WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection\n", LogThreadId(), 0);
    if (m_Config == nullptr)
    {
        return kConnCannotOpen;
    }
    // The unsigned cast lets one comparison reject negative channels too: -1 becomes 4294967295.
    // Only 0 and 1 pass.
    if (static_cast<uint32_t>(m_Config->Channel) > 1)
    {
        WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection returning error\n",
                       LogThreadId(), 0);
        return kConnBoardIndex;
    }
    // Repeated here so that a connection opened again does not start with the forces of its last
    // use.
    for (uint16_t& word : m_Output.DACWord)
    {
        word = kDACZeroWord;
    }
    WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection returning OK\n", LogThreadId(), 0);
    return kConnOk;
}

int CIOConnection::ExchangeData(int arg, int kind)
{
    return ReadWriteVELGRINData(arg, kind) ? kConnOk : kConnCommFailed;
}

CIOConnection* CIOConnection::GetIOConnection()
{
    return this;
}

// Sends the flag raised, holds it for the pulse time, then lowers it in the block only; the
// lowered flag travels with the next exchange. The result is that of the exchange that raised it,
// and the flag is lowered even if that one failed.
int CIOConnection::PulseControlFlag(ConnectionOutputBlock& block, uint8_t flag)
{
    block.ControlFlags |= flag;
    int written = ExchangeData(1, 2);
    GetLibraryClock().SleepMilliseconds(kEncoderResetPulseMs);
    block.ControlFlags &= static_cast<uint8_t>(~flag);
    return written == kConnOk ? kConnOk : kConnCommFailed;
}

int CIOConnection::ResetEncoders()
{
    return PulseControlFlag(m_Output, kControlEncoderReset);
}

int CIOConnection::ResetGimbalEncoders()
{
    return PulseControlFlag(m_Output, kControlEncoderReset);
}

int CIOConnection::GetEncoders(int16_t values[3])
{
    // The words are unsigned in the block but hold signed counts: 0xFFFF reads as -1.
    values[0] = static_cast<int16_t>(m_Input.EncoderX);
    values[1] = static_cast<int16_t>(m_Input.EncoderY);
    values[2] = static_cast<int16_t>(m_Input.EncoderZ);
    return kConnOk;
}

int CIOConnection::GetPinchRaw(int16_t& value)
{
    value = static_cast<int16_t>(m_Input.GimbalWord1);
    return kConnOk;
}

int CIOConnection::GetGimbalEncoders(int16_t values[3])
{
    values[0] = static_cast<int16_t>(m_Input.GimbalWord1);
    values[1] = static_cast<int16_t>(m_Input.GimbalWord2);
    values[2] = static_cast<int16_t>(m_Input.GimbalWord3);
    return kConnOk;
}

int CIOConnection::ReadSwitch(int button)
{
    if (button != 0)
    {
        return 0;
    }
    return (m_Input.StatusBits & kStatusSwitchLow) == 0 ? 1 : 0;
}

int CIOConnection::IsSwitchValueInRange(int button, int value)
{
    switch (button)
    {
    case 0:
        return InWindows(kButton0, value) ? 1 : 0;
    case 1:
        return InWindows(kButton1, value) ? 1 : 0;
    case 2:
        return InWindows(kButton2, value) ? 1 : 0;
    default:
        return 0;
    }
}

int CIOConnection::ReadPresence()
{
    return (m_Input.StatusBits & kStatusPresenceLow) == 0 ? 1 : 0;
}

// Positions 0 to 2 are active low and run Y, Z, X; positions 3 and 4 are active high and come from
// other words of the input block.
int CIOConnection::ReadSwitchBit(int position)
{
    switch (position)
    {
    case 0:
        return (m_Input.StatusBits & kStatusHomeY) == 0 ? 1 : 0;
    case 1:
        return (m_Input.StatusBits & kStatusHomeZ) == 0 ? 1 : 0;
    case 2:
        return (m_Input.StatusBits & kStatusHomeX) == 0 ? 1 : 0;
    case 3:
        return (m_Input.GimbalWord3 >> 12) & 1;
    case 4:
        return m_Input.WatchdogCounter & 1;
    default:
        return 0;
    }
}

int CIOConnection::SetDACValues(const uint16_t values[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // Drops 16 bits to 12 and inverts the direction: 0 gives 4095, 40000 gives 4095 - 2500 =
        // 1595, 65535 gives 0. No input can leave the 12-bit range, so no clamp is needed.
        m_Output.DACWord[i] = static_cast<uint16_t>(4095 - (values[i] >> 4));
    }
    return kConnOk;
}

int CIOConnection::EnableAmplifiers(bool on)
{
    return SwitchAmplifiers(m_Output, on);
}

int CIOConnection::GetHardwareRevNum()
{
    return m_Input.SpeedErrorsRevision & kRevisionMask;
}

// Reports what was last commanded in the output block, not what the board confirms.
int CIOConnection::AreAmplifiersEnabled()
{
    return (m_Output.ControlFlags & kControlAmplifiers) != 0 ? 1 : 0;
}

// Works modulo 65536, so a word of 10 less an offset of 20 becomes 65526, which the getters read
// as -10. It changes the input in place, so a second call on the same reading would take the
// offsets off twice.
void CIOConnection::SubtractEncoderOffsets(const int32_t offsets[6])
{
    uint16_t* words[6] = {&m_Input.EncoderX,    &m_Input.EncoderY,    &m_Input.EncoderZ,
                          &m_Input.GimbalWord1, &m_Input.GimbalWord2, &m_Input.GimbalWord3};
    for (int i = 0; i < 6; ++i)
    {
        *words[i] = static_cast<uint16_t>(*words[i] - static_cast<uint16_t>(offsets[i]));
    }
}

int CIOConnection::SwitchAmplifiers(ConnectionOutputBlock& block, bool on)
{
    auto setBit = [&block](bool set)
    {
        if (set)
        {
            block.ControlFlags |= kControlAmplifiers;
        }
        else
        {
            block.ControlFlags &= static_cast<uint8_t>(~kControlAmplifiers);
        }
    };
    std::atomic<int>& messageCount = on ? g_EnableMessageCount : g_DisableMessageCount;

    SetStatusLightMode(on ? 0 : 1);
    PollTimer window = InitPollTimer(kAmplifierWindowMs, kAmplifierPollSleepMs);
    int status;
    do
    {
        // Set again on each pass, because the fault branch below leaves the opposite state in the
        // block.
        setBit(on);
        ExchangeData(1, 2);
        status = GetDeviceStatus();
        if (status == kConnOk && on)
        {
            messageCount = 1;
        }
        if (status == kConnOverSpeed || status == kConnOverCurrent)
        {
            if (status == kConnOverSpeed)
            {
                WriteToLogFile(">>>  Overspeed (%d)\n", messageCount.fetch_add(1));
            }
            else
            {
                WriteToLogFile(">>>  Overcurrent (%d)\n", messageCount.fetch_add(1));
            }
            GetLibraryClock().SleepMilliseconds(1);
            // Sends the opposite state, so that the next pass makes a real change of the bit
            // instead of repeating it.
            setBit(!on);
            ExchangeData(1, 2);
        }
        else if (status == kConnWatchdog)
        {
            WriteToLogFile(">>>  Watchdog (%d)\n", messageCount.fetch_add(1));
        }
        GetLibraryClock().SleepMilliseconds(window.sleepMs);
    } while (status != kConnOk && !PollTimerExpired(window));

    // A fault that outlasts the window must not leave the amplifiers on behind a success.
    bool persistentFault =
        status == kConnCommFailed || status == kConnOverCurrent || status == kConnOverSpeed;
    // A watchdog status is not counted as persistent: an enable that still sees it when the window
    // ends goes on to the final exchange and can succeed. Switching off ignores lasting faults as
    // well.
    if (on && persistentFault)
    {
        setBit(false);
        ExchangeData(1, 2);
        return status;
    }
    setBit(on);
    if (ExchangeData(1, 2) != kConnOk)
    {
        if (on)
        {
            // Without this, a later exchange would carry the enable bit although the caller was
            // told of a failure.
            setBit(false);
        }
        return kConnCommFailed;
    }
    return kConnOk;
}

// The first match wins. Communication failure comes first because the input block is then out of
// date. The watchdog bit is set when all is well, while the other bits are set on a fault.
int CIOConnection::BoardStatus(const ConnectionInputBlock& input, bool communicationFailed)
{
    if (communicationFailed)
    {
        WriteToLogFile("Can't communicate!\n");
        return kConnCommFailed;
    }
    if ((input.StatusBits & kStatusWatchdogOk) == 0)
    {
        WriteToLogFile("Watchdog is not OK!\n");
        return kConnWatchdog;
    }
    if ((input.StatusBits & kStatusOverCurrent) != 0)
    {
        WriteToLogFile("OverCurrent Error\n");
        return kConnOverCurrent;
    }
    if ((input.SpeedErrorsRevision & kSpeedErrorMask) != 0)
    {
        WriteToLogFile("Velocity Error\n");
        return kConnOverSpeed;
    }
    return kConnOk;
}

int CIOConnection::OverrideStatusLightCommon(int pattern)
{
    m_StatusLightPatternStored = pattern;
    m_StatusLightOverridden = 1;
    m_Output.ControlFlags = static_cast<uint8_t>(
        (m_Output.ControlFlags & ~kControlStatusLightMask) | (pattern & kControlStatusLightMask));
    return kConnOk;
}

int CIOConnection::RestoreStatusLightCommon()
{
    // Must be cleared first, or ApplyStatusLightMode would return before touching the light bits.
    // The UDP link calls this with its lock held and its SetStatusLightMode locks again, so that
    // lock has to be re-entrant.
    m_StatusLightOverridden = 0;
    SetStatusLightMode(m_StatusLightMode);
    return kConnOk;
}

void CIOConnection::ApplyStatusLightMode(int mode, int pattern)
{
    // Recorded even during an override, so that a restore shows the newest mode rather than the
    // one from before it.
    m_StatusLightMode = mode;
    if (m_StatusLightOverridden)
    {
        return;
    }
    m_Output.ControlFlags &= static_cast<uint8_t>(~kControlStatusLightMask);
    if (pattern >= 0)
    {
        m_Output.ControlFlags |= static_cast<uint8_t>(pattern & kControlStatusLightMask);
    }
}

int CIOConnection::DefaultStatusLightPattern(int mode)
{
    switch (mode)
    {
    case 0:
        return 6;
    case 1:
        return 5;
    case 2:
        return 2;
    default:
        // No pattern: ApplyStatusLightMode then leaves the light bits cleared. The constructor's
        // initial mode 3 ends up here.
        return -1;
    }
}
