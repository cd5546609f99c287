#include "connections/udp_connection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/diagnostic_log.h"
#include "base/status_codes.h"
#include "config/device_config.h"
#include "platform/cnumber.h"

namespace
{

constexpr uint16_t kDACZeroWord = 2047;
// Diagnostic-level bits that switch the trace file on: 0x8 timing, 0x10 temperatures.
constexpr int kTraceTiming = 0x8;
constexpr int kTraceTemperatures = 0x10;
// Bits the link sets in the speed-error byte of every status.
constexpr uint8_t kLanRevisionBits = 0x0D;
// The device's watchdog fault, in the watchdog byte.
constexpr uint8_t kLanWatchdogFault = 0x20;
// Status temperatures 1, 2, 3, 5, 6, 7 are those of motors 0..5.
constexpr int kMotorTemperatureIndex[6] = {1, 2, 3, 5, 6, 7};

// The Kestal's gimbal reaches this link as raw values of 3500..4125; its model expects the
// 4125..0 range that the filtered analog channels of its other link give.
uint16_t KestalGimbalValue(uint16_t raw)
{
    int v = std::clamp<int>(raw, 3500, 4125);
    return static_cast<uint16_t>(std::trunc(6.6 * (4125 - v)));
}

// The counts shown when the connection closes: at up to three hand-overs a tick they would
// pass the top of an int32 in well under a month of servo loop, so they stop there.
void CountUp(int32_t& count)
{
    if (count < INT32_MAX)
    {
        ++count;
    }
}

void ZeroForces(ConnectionOutputBlock& block)
{
    for (uint16_t& word : block.DACWord)
    {
        word = kDACZeroWord;
    }
    block.ControlFlags &= static_cast<uint8_t>(~kControlAmplifiers);
}

} // namespace

CUDPConnection3::CUDPConnection3(ConnectionConfig* config, _VELGRIN_DEVICE_DATA* data)
    : CUDPConnection3(config, data, std::make_unique<CommUDPThread>())
{
}

CUDPConnection3::CUDPConnection3(ConnectionConfig* config, _VELGRIN_DEVICE_DATA* data,
                                 std::unique_ptr<CommUDPThread> worker)
    : CIOConnection(config), m_ServoRate(1000), m_ClockRunning(false), m_CommunicationFailed(false),
      m_LastHandOverResult(0), m_MissCount(0), m_Key{}, m_HostName{}, m_DeviceAddress{},
      m_ReceivedCount(0), m_QueuedCount(0), m_TraceFile(nullptr),
      m_TraceBits(0), m_LastGoodInput{}, m_KeptTemperatures{}, m_KeptMotorValues{},
      m_HaveKeptTemperatures(false), m_HaveKeptMotorValues(false), m_Data(data),
      m_Worker(std::move(worker)), m_KeyContext{}
{
    if (config != nullptr)
    {
        std::memcpy(m_Key, config->SafetyKey, sizeof m_Key);
        std::memcpy(m_HostName, config->HostName,
                    std::min(sizeof m_HostName - 1, sizeof config->HostName));
        m_HostName[sizeof m_HostName - 1] = '\0';
        m_DeviceAddress = config->DeviceAddress;
    }
    OpenTraceFile();
    WriteToLogFile("TID(%X, %d) CUDPConnection constructor done\n", LogThreadId(), 0);
}

CUDPConnection3::~CUDPConnection3()
{
    // The worker goes first: its thread uses the key context and the trace file.
    m_Worker.reset();
    if (m_TraceFile != nullptr)
    {
        std::fflush(m_TraceFile);
        std::fclose(m_TraceFile);
        m_TraceFile = nullptr;
    }
    WriteToLogFile("TID(%X, %d) CUDPConnection destructor, recv OK package %d, send OK package "
                   "%d\n",
                   LogThreadId(), 0, m_ReceivedCount, m_QueuedCount);
}

void CUDPConnection3::OpenTraceFile()
{
    int level = GetDebugLevel();
    if (!IsLoggingOn() || (level & (kTraceTiming | kTraceTemperatures)) == 0)
    {
        return;
    }
    char directory[kMaxConfigPath];
    if (!GetConfigDirectory(directory))
    {
        return;
    }
    char path[kMaxConfigPath + 16];
    size_t length = std::strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    std::snprintf(path, sizeof path, "%s%sTraceLog.txt", directory, separator);
    m_TraceFile = std::fopen(path, "we");
    if (m_TraceFile == nullptr)
    {
        return;
    }
    m_TraceBits = level;
    std::fputs((level & kTraceTiming) != 0 ? "T1, t2, t3, T4\n"
                                           : "TempX, TempY, TempZ, Temp4, Temp5, Temp6\n",
               m_TraceFile);
}

int CUDPConnection3::AllocateConnection()
{
    WriteToLogFile("TID(%X, %d) CUDPConnection AllocateConnection\n", LogThreadId(), 0);
    int result = CIOConnection::AllocateConnection();
    if (result != kConnOk)
    {
        m_CommunicationFailed = true;
        return result;
    }
    SetServoLoopRate(static_cast<unsigned long>(m_ServoRate));
    if (!m_Worker->DeviceOpen(&m_KeyContext, m_DeviceAddress, m_Key, m_TraceFile, m_TraceBits))
    {
        m_CommunicationFailed = true;
        return kConnCannotOpen;
    }
    PortTalkTest();
    m_CommunicationFailed = false;
    m_ClockRunning = false;
    m_MissCount = 0;
    WriteToLogFile("TID(%X, %d) CUDPConnection AllocateConnection returning OK\n", LogThreadId(),
                   0);
    return kConnOk;
}

void CUDPConnection3::DeleteConnection()
{
    WriteToLogFile("TID(%X, %d) CIOConnection DeleteConnection returning OK\n", LogThreadId(), 0);
    // Closing stops the worker first, so a device closed with its clock running is safe.
    if (m_Worker->DeviceClose())
    {
        m_ClockRunning = false;
        m_Worker->SetClock(0, nullptr);
    }
}

int CUDPConnection3::GetDeviceStatus()
{
    if (m_CommunicationFailed)
    {
        WriteToLogFile("CUDPConnection can't communicate!\n");
        return kConnCommFailed;
    }
    uint8_t watchdog = m_Input.WatchdogCounter;
    if ((watchdog & kLanWatchdogFault) != 0)
    {
        WriteToLogFile("Watchdog is not OK (security IC) in CUDPConnection, 0x%x\n", watchdog);
        return kConnWatchdog;
    }
    uint8_t status = m_Input.StatusBits;
    if ((status & kStatusOverCurrent) != 0)
    {
        WriteToLogFile("OverCurrent Error in CUDPConnection, 0x%x\n", status);
        return kConnOverCurrent;
    }
    uint8_t speed = m_Input.SpeedErrorsRevision;
    if ((speed & kSpeedErrorMask) != 0)
    {
        WriteToLogFile("Velocity Error in CUDPConnection, 0x%x\n", speed);
        return kConnOverSpeed;
    }
    return kConnOk;
}

int CUDPConnection3::ReadInkwell()
{
    return ReadSwitchBit(m_SwitchVariant ? 3 : 4);
}

int CUDPConnection3::SetServoLoopRate(unsigned long rate)
{
    if (rate < kMinServoRate || rate > kMaxServoRate)
    {
        WriteToLogFile("TID(%X, %d) CUDPConnection SetServoLoopRate %lu is out of range\n",
                       LogThreadId(), 0, rate);
        return kConnRateRefused;
    }
    m_ServoRate = static_cast<int32_t>(rate);
    return kConnOk;
}

unsigned long CUDPConnection3::GetServoLoopRate()
{
    return static_cast<unsigned long>(m_ServoRate);
}

int CUDPConnection3::EnableServoLoopTimer(void* event, int on)
{
    bool start = on != 0;
    if (start == m_ClockRunning.load())
    {
        return kConnOk;
    }
    if (start)
    {
        if (m_Worker->SocketStatus() != 0 || !m_Worker->IsSocketOpen())
        {
            WriteToLogFile("Failed to start CUDPConnection ServoLoopTimer, invalid socket\n");
            return kConnNoServoClock;
        }
        if (!m_Worker->SetClock(1.0 / m_ServoRate, static_cast<platform::Event*>(event)))
        {
            WriteToLogFile("Failed to start CUDPConnection CommTimerThread %d\n", kCommWaitTimeout);
            return kConnNoServoClock;
        }
        int result = m_Worker->StartCommRunThread();
        if (result != 0)
        {
            WriteToLogFile("Failed to start CUDPConnection CommTimerThread %d\n", result);
            m_Worker->SetClock(0, nullptr);
            return kConnNoServoClock;
        }
        m_ClockRunning = true;
        platform::LockGuard guard(m_Lock);
        QueueOutputBlock(false);
        return kConnOk;
    }

    SetStatusLightMode(1);
    {
        // The clock's last command: the stop light, and no force left on the motors while
        // nothing commands them. The output block itself keeps its state for a restart.
        platform::LockGuard guard(m_Lock);
        TakeOverNewestStatus(false);
        QueueOutputBlock(true);
    }
    int result = m_Worker->StopCommRunThread();
    m_Worker->SetClock(0, nullptr);
    m_ClockRunning = false;
    if (result != 0)
    {
        WriteToLogFile("Failed to stop CUDPConnection CommTimerThread %d\n", result);
        return kConnNoServoClock;
    }
    return kConnOk;
}

int CUDPConnection3::GetHardwareRevNum()
{
    return 1;
}

int CUDPConnection3::OverrideStatusLight(int pattern)
{
    platform::LockGuard guard(m_Lock);
    return OverrideStatusLightCommon(pattern);
}

int CUDPConnection3::RestoreStatusLight()
{
    platform::LockGuard guard(m_Lock);
    return RestoreStatusLightCommon();
}

int CUDPConnection3::IsStatusLightEnabled()
{
    return m_StatusLightOverridden;
}

int CUDPConnection3::ReadStatusLight()
{
    return m_StatusLightPatternStored;
}

void CUDPConnection3::SetStatusLightMode(int mode)
{
    platform::LockGuard guard(m_Lock);
    ApplyStatusLightMode(mode, DefaultStatusLightPattern(mode));
}

int CUDPConnection3::HasCommunicationFailed()
{
    return m_CommunicationFailed ? 1 : 0;
}

int CUDPConnection3::PortTalkTest()
{
    return 1;
}

bool CUDPConnection3::ReadWriteVELGRINData(int, int kind)
{
    if (!m_ClockRunning)
    {
        // The caller corrects the words it is handed: hand it the reading, not last tick's
        // corrected words.
        m_Input = m_LastGoodInput;
        return true;
    }
    if (kind >= 0 && kind <= 2)
    {
        platform::LockGuard guard(m_Lock);
        TakeOverNewestStatus(kind <= 1);
        QueueOutputBlock(false);
    }
    return !m_CommunicationFailed;
}

void CUDPConnection3::TakeOverNewestStatus(bool servoRead)
{
    LanStatusRecord status;
    LanTimingEntry timing;
    int32_t statusResult = 0;
    CommUDPThread::Take taken = m_Worker->TakeNewestStatus(status, timing, statusResult);
    m_LastHandOverResult = taken == CommUDPThread::Take::WaitFailed ? kCommWaitTimeout : 0;
    if (taken == CommUDPThread::Take::New)
    {
        CountUp(m_ReceivedCount);
        DecodeStatus(status);
        m_MissCount = 0;
        ApplyThermalInputs(&status);
        return;
    }

    m_Input = m_LastGoodInput;
    // Only the reads of the servo update count: a tick also writes, and a write that finds
    // nothing new is no sign of a lost device.
    if (taken == CommUDPThread::Take::None && servoRead && !m_CommunicationFailed &&
        ++m_MissCount > kMaxMissedReads)
    {
        SetCommunicationFailed();
    }
    ApplyThermalInputs(nullptr);
}

void CUDPConnection3::SetCommunicationFailed()
{
    m_CommunicationFailed = true;
    WriteToLogFile("TID(%X, %d) CUDPConnection no status for %d servo reads, communication "
                   "failed\n",
                   LogThreadId(), 0, m_MissCount);
    ZeroForces(m_Output);
}

void CUDPConnection3::QueueOutputBlock(bool lastCommand)
{
    ConnectionOutputBlock copy = m_Output;
    // A lost device gets no force: should it still hear us, it is told to let go.
    if (lastCommand || m_CommunicationFailed)
    {
        ZeroForces(copy);
    }
    bool queued = m_Worker->QueueCommand(copy);
    m_LastHandOverResult = queued ? 0 : kCommWaitTimeout;
    if (queued)
    {
        CountUp(m_QueuedCount);
    }
}

void CUDPConnection3::DecodeStatus(const LanStatusRecord& status)
{
    m_Input.EncoderY = status.encoders[0];
    m_Input.EncoderZ = status.encoders[1];
    m_Input.EncoderX = status.encoders[2];
    uint16_t gimbal[3] = {status.gimbal[0], status.gimbal[1], status.gimbal[2]};
    if (m_ModelType == kModelKestal)
    {
        for (uint16_t& value : gimbal)
        {
            value = KestalGimbalValue(value);
        }
    }
    m_Input.GimbalWord1 = gimbal[0];
    m_Input.GimbalWord2 = gimbal[1];
    m_Input.GimbalWord3 = gimbal[2];
    ++m_Input.TimerCounter;
    uint8_t bits = status.statusBits;
    if (status.motorCurrent >= kOverCurrentAmps)
    {
        bits |= kStatusOverCurrent;
    }
    m_Input.StatusBits = bits;
    m_Input.WatchdogCounter = status.watchdog;
    m_Input.SpeedErrorsRevision = static_cast<uint8_t>(status.speedErrors | kLanRevisionBits);
    if (m_TraceFile != nullptr && (m_TraceBits & kTraceTemperatures) != 0)
    {
        const float* t = status.temperatures;
        platform::PrintC(m_TraceFile, "%f, %f, %f, %f, %f, %f, %d, %d\n", t[1], t[2], t[3], t[5],
                         t[6], t[7], status.watchdog, status.statusBits);
    }
    m_LastGoodInput = m_Input;
}

void CUDPConnection3::ApplyThermalInputs(const LanStatusRecord* status)
{
    if (m_Data == nullptr)
    {
        return;
    }
    MotorThermalState& thermal = m_Data->MotorThermalState;
    if (thermal.UpdateType == 1)
    {
        if (status != nullptr)
        {
            // A value that is no number would silence the temperature gate (no comparison
            // with it is ever true); the motor keeps its last reading instead.
            for (int i = 0; i < 6; ++i)
            {
                double t = status->temperatures[kMotorTemperatureIndex[i]];
                if (std::isfinite(t))
                {
                    m_KeptTemperatures[i] = t;
                }
                else if (!m_HaveKeptTemperatures)
                {
                    m_KeptTemperatures[i] = thermal.HousingTemp[i];
                }
            }
            m_HaveKeptTemperatures = true;
        }
        if (m_HaveKeptTemperatures)
        {
            // The model step, the temperature file and the gate read the measured arrays
            // while the device measures; the model arrays show the same values.
            for (int i = 0; i < 6; ++i)
            {
                double housing = m_KeptTemperatures[i];
                double winding = housing + thermal.MeasuredWindingOffset[i];
                thermal.MeasuredHousingTemp[i] = housing;
                thermal.MeasuredWindingTemp[i] = winding;
                thermal.HousingTemp[i] = housing;
                thermal.WindingTemp[i] = winding;
            }
        }
    }

    VelocityFilter& filter = m_Data->VelocityFilter;
    if ((filter.Flags & kVelocityFromLink) != 0)
    {
        if (status != nullptr)
        {
            // Measured values arrive Y, Z, X; the record keeps X, Y, Z.
            const double perCount[3] = {m_Data->RadiansPerCount[0], m_Data->RadiansPerCount[1],
                                        m_Data->RadiansPerCount[2]};
            const double measured[3] = {status->measured[2], status->measured[0],
                                        status->measured[1]};
            for (int i = 0; i < 3; ++i)
            {
                double value = -measured[i] * perCount[i];
                if (std::isfinite(value))
                {
                    m_KeptMotorValues[i] = value;
                }
            }
            m_HaveKeptMotorValues = true;
        }
        if (m_HaveKeptMotorValues)
        {
            for (int i = 0; i < 3; ++i)
            {
                filter.SuppliedVelocity[i] = m_KeptMotorValues[i];
            }
        }
    }
}

CIOConnection* MakeUDPConnection(_VELGRIN_DEVICE_DATA& data)
{
    try
    {
        return new CUDPConnection3(&data.ConnectionConfig, &data);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
