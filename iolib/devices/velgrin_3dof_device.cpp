/*
 * Runs a three-joint device whose optional gimbal adds channels 3 to 5, and supplies shared
 * helpers for calibrated exchange and amplifier restart. An exchange moves data over the link;
 * UpdateJointAngles then turns the counts into angles, velocity and trig terms in m_Data, from
 * which the transform and Jacobian are built. The Jacobian serves both directions, giving endpoint
 * velocity from joint velocity and joint torques from force, so it has to be refreshed after the
 * angles. Motor words leave through SendDACValues. The restart helper and GetDeviceStatus share
 * m_AmplifierRestartFault, which keeps the device reported as faulty while its amplifiers are held
 * off.
 */
#include "devices/velgrin_3dof_device.h"

#include <VelgrinIoLib42/velgrin_calibration.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "base/library_clock.h"
#include "base/status_codes.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"
#include "platform/cnumber.h"
#include "platform/env.h"

namespace
{

// Bounds the polling in WaitUntilReadyRestarting when the caller asks to wait.
constexpr int kReadyTimeoutMs = 3000;
constexpr uint16_t kDACZero = 32768;

// ZQV_MOTOR_VOLTAGE_SCALE as a fraction of the full DAC scale per volt, held to 0..1.
double VoltageScaleFromEnvironment(double fallback)
{
    std::optional<std::string> text = platform::GetEnv("ZQV_MOTOR_VOLTAGE_SCALE");
    if (!text)
    {
        // The fallback applies only when the variable is unset; a value that is set but unusable
        // gives 0 instead.
        return fallback;
    }
    double value = platform::ParseLeadingDouble(text->c_str());
    // NaN needs its own test because every ordered comparison with it is false, so it would
    // otherwise be returned as the scale. For the rest, "0.25" gives 0.25, "-1" gives 0 and "3"
    // gives 1.
    if (std::isnan(value) || value <= 0.0)
    {
        return 0.0;
    }
    return value >= 1.0 ? 1.0 : value;
}

// Guards the six-element arrays against a map entry outside 0 to 5, which is read as channel 0.
int32_t AxisIndex(int32_t mapped)
{
    return mapped >= 0 && mapped < 6 ? mapped : 0;
}

// The Kestal wait loop numbers its fault lines with one process-wide counter.
std::atomic<int> g_KestalErrorCount{0};

} // namespace

// The history must start as zeros, because SmoothGimbalEncoders counts nonzero entries to learn
// how many samples it holds.
CVELGRIN3DOFDevice::CVELGRIN3DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CHapticDevice(data, deviceName), EncoderHistory{}
{
    static constexpr int32_t kMotorSign[6] = {-1, -1, -1, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
    {
        m_Data->AxisMap[i] = i;
        m_Data->EncoderSign[i] = 1;
        // The first three motors start with a negative sign, so SendDACValues passes their words
        // through NegateDACWord.
        m_Data->MotorSign[i] = kMotorSign[i];
    }
    m_Data->VoltageScale = VoltageScaleFromEnvironment(0.1);
}

CVELGRIN3DOFDevice::~CVELGRIN3DOFDevice()
{
    DeleteConnection();
}

int CVELGRIN3DOFDevice::CreateConnection()
{
    // A null model has no hardware to open, so it reports success with no connection made.
    if (IsNullModel())
    {
        return 0;
    }
    return CreateConnectionFor(m_Data->ConnectionConfig.CardType);
}

void CVELGRIN3DOFDevice::DeleteConnection()
{
    DeleteOwnedConnection();
}

int CVELGRIN3DOFDevice::ExchangeData(int arg, int type)
{
    if (IsNullModel())
    {
        return 0;
    }
    return ExchangeThroughConnection(arg, type, kVelgrinExchangeFailed);
}

CIOConnection* CVELGRIN3DOFDevice::GetConnection()
{
    return m_Connection;
}

CIOConnection* CVELGRIN3DOFDevice::GetHapticConnection()
{
    return m_Connection;
}

CIOConnection* CVELGRIN3DOFDevice::GetIOConnection()
{
    // The link test comes first because the next step dereferences m_Connection.
    if (!HasLink())
    {
        return nullptr;
    }
    return m_Connection->GetIOConnection();
}

CVELGRINCalibration* CVELGRIN3DOFDevice::GetCalibration()
{
    return m_Calibration;
}

int CVELGRIN3DOFDevice::GetCalibrationStatus(int& status)
{
    // Without a calibration the result is 1 and status is left as the caller set it.
    return m_Calibration ? m_Calibration->GetCalibrationStatus(status) : 1;
}

int CVELGRIN3DOFDevice::UpdateCalibration()
{
    return m_Calibration ? m_Calibration->UpdateOffsets() : 1;
}

void CVELGRIN3DOFDevice::ResetCalibration()
{
    if (m_Calibration)
    {
        m_Calibration->ResetCalibration();
    }
}

int CVELGRIN3DOFDevice::EnableAmplifiers(bool on)
{
    if (!HasLink())
    {
        return 0;
    }
    return Translate(m_Connection->EnableAmplifiers(on));
}

int CVELGRIN3DOFDevice::ResetEncoders()
{
    if (!HasLink())
    {
        return 0;
    }
    int result = Translate(m_Connection->ResetEncoders());
    if (result != 0)
    {
        return result;
    }
    // The gimbal has its own reset, tried only after the base encoders accepted theirs. A failure
    // in either returns at once and skips the exchange.
    if (m_Data->HasGimbalEncoders)
    {
        result = Translate(m_Connection->ResetGimbalEncoders());
        if (result != 0)
        {
            return result;
        }
    }
    return ExchangeData(1, 2);
}

int CVELGRIN3DOFDevice::GetEncoders(int16_t counts[6])
{
    if (!HasLink())
    {
        return 0;
    }
    // Zero-filled so that channels 3 to 5 read 0 on a device without gimbal encoders.
    int16_t raw[6] = {};
    int result = Translate(m_Connection->GetEncoders(raw));
    if (result != 0)
    {
        return result;
    }
    if (m_Data->HasGimbalEncoders)
    {
        result = Translate(m_Connection->GetGimbalEncoders(raw + 3));
        if (result != 0)
        {
            return result;
        }
        // Smoothing works on raw channels, before the map and signs are applied. A window below 2
        // has no older samples to average with.
        if (m_Data->GimbalFilterSize >= 2 && (m_Data->ModelType == 3 || m_Data->ModelType == 5))
        {
            SmoothGimbalEncoders(raw);
        }
    }
    for (int i = 0; i < 6; ++i)
    {
        counts[i] =
            static_cast<int16_t>(raw[AxisIndex(m_Data->AxisMap[i])] * m_Data->EncoderSign[i]);
    }
    return 0;
}

// Blends each new gimbal reading with the mean of the older ones. For a window of n, slots 0 to
// n-2 hold older samples, slot n-1 the newest and slot n the sum of the older ones. Every call
// shifts the history, so each GetEncoders call that reaches this point advances the filter by one
// sample.
void CVELGRIN3DOFDevice::SmoothGimbalEncoders(int16_t raw[6])
{
    // The minimum is taken while the size is still unsigned, so a huge setting cannot turn
    // negative in the conversion to int.
    const int n = static_cast<int>(
        std::min<uint32_t>(m_Data->GimbalFilterSize, static_cast<uint32_t>(kMaxGimbalFilterSize)));
    for (auto& history : EncoderHistory)
    {
        double sum = 0.0;
        for (int j = 1; j < n; ++j)
        {
            // Moves the samples down one slot, dropping the oldest, and sums those that remain in
            // the same pass.
            history[j - 1] = history[j];
            sum += history[j - 1];
        }
        history[n] = sum;
    }
    // The third gimbal axis decides whether the history holds samples yet.
    int samples = 0;
    for (int j = 0; j < n - 1; ++j)
    {
        samples += EncoderHistory[2][j] != 0.0 ? 1 : 0;
    }
    for (int k = 0; k < 3; ++k)
    {
        int16_t value = raw[3 + k];
        // The unsmoothed reading is stored, so the filter averages real samples and does not feed
        // on its own output.
        EncoderHistory[k][n - 1] = value;
        // With no older samples the reading passes through unchanged, which also avoids dividing
        // by zero.
        if (samples != 0)
        {
            double mean = EncoderHistory[k][n] / samples;
            // The newest sample weighs 1/n and the older mean the rest. With n = 4, three older
            // samples of 100 and a new 104, this is 75 + 26 + 0.5 = 101.5, cut to 101.
            double smoothed =
                std::trunc((1.0 - 1.0 / n) * mean + value / static_cast<double>(n) + 0.5);
            raw[3 + k] = static_cast<int16_t>(static_cast<int32_t>(smoothed));
        }
    }
}

// Scales a raw pinch reading to 0..1, or returns it unscaled when no usable calibration exists.
double CVELGRIN3DOFDevice::PinchValueOf(const _VELGRIN_DEVICE_DATA& data, int16_t raw)
{
    // A range of zero width cannot be scaled; such a calibration counts as none.
    if (!data.PinchCalibrated || data.PinchMax == data.PinchMin)
    {
        return raw;
    }
    // With PinchMin 100 and PinchMax 300, a raw 150 gives v = 0.25; type 1 returns 0.25 and the
    // other type the reversed 0.75.
    double v = (static_cast<double>(raw) - data.PinchMin) /
               (static_cast<double>(data.PinchMax) - data.PinchMin);
    if (data.PinchType == 1)
    {
        // The outer one percent at each end snaps to the limit, which also clamps readings beyond
        // the calibrated range.
        return v > 0.99 ? 1.0 : v < 0.01 ? 0.0 : v;
    }
    return v > 0.99 ? 0.0 : v < 0.01 ? 1.0 : 1.0 - v;
}

int CVELGRIN3DOFDevice::GetPinchValue(double& value)
{
    // In this case value is not written although the result is 0, so the caller should give it a
    // value beforehand.
    if (!HasLink() || (m_Data->PinchType != 1 && m_Data->PinchType != 2))
    {
        return 0;
    }
    int16_t raw = 0;
    int result = Translate(m_Connection->GetPinchRaw(raw));
    if (result != 0)
    {
        return result;
    }
    value = PinchValueOf(*m_Data, raw);
    return 0;
}

int CVELGRIN3DOFDevice::WaitForDeviceReady(bool wait)
{
    return WaitUntilReady(wait);
}

int CVELGRIN3DOFDevice::GetDeviceStatus()
{
    if (!HasLink())
    {
        return 0;
    }
    if (m_AmplifierRestartFault != 0)
    {
        // The amplifiers are held off for a fault; a board that reads clean with its
        // amplifiers off is not ready to drive the motors.
        return m_AmplifierRestartFault;
    }
    return Translate(m_Connection->GetDeviceStatus());
}

int CVELGRIN3DOFDevice::ReadSwitch(int button)
{
    if (!HasLink())
    {
        return 0;
    }
    // The value comes from the accumulated total, not from a new read, so it is only as recent as
    // the last update of EncoderTotal.
    if (m_Data->ThreeButtonStylus)
    {
        // The sixth channel carries the buttons of the three-button stylus as one value.
        return PassSwitchRead(m_Connection->IsSwitchValueInRange(button, m_Data->EncoderTotal[5]));
    }
    // A plain stylus has one button; other numbers read as 0.
    return button == 0 ? PassSwitchRead(m_Connection->ReadSwitch(0)) : 0;
}

int CVELGRIN3DOFDevice::ReservedOperation()
{
    return 0;
}

int CVELGRIN3DOFDevice::ReadPresence()
{
    if (!HasLink())
    {
        return 0;
    }
    return PassSwitchRead(m_Connection->ReadPresence());
}

int CVELGRIN3DOFDevice::ReadInkwell()
{
    if (!HasLink())
    {
        return 0;
    }
    // 0 means the stylus rests in the inkwell; a link that cannot tell says it does not.
    int result = m_Connection->ReadInkwell();
    return result < 0 ? 1 : result;
}

int CVELGRIN3DOFDevice::SendZeroDACValues()
{
    if (!HasLink())
    {
        return 0;
    }
    static constexpr uint16_t kZero[3] = {kDACZero, kDACZero, kDACZero};
    int result = Translate(m_Connection->SetDACValues(kZero));
    if (result != 0)
    {
        return result;
    }
    // Base channels are zeroed before the gimbal ones. If the base write fails, the gimbal write
    // and the exchange are both skipped.
    if (m_Data->HasGimbalMotors)
    {
        result = Translate(m_Connection->SetGimbalDACValues(kZero));
        if (result != 0)
        {
            return result;
        }
    }
    return ExchangeData(1, 2);
}

int CVELGRIN3DOFDevice::SendDACValues(const uint16_t words[6])
{
    if (!HasLink())
    {
        return 0;
    }
    // GetNumMotors is virtual, so an override that reports more motors lets the caller's words
    // through to more channels.
    int motors = std::clamp(GetNumMotors(), 0, 6);
    uint16_t out[6];
    for (int i = 0; i < 6; ++i)
    {
        if (i < motors)
        {
            // The map selects the source word, while the sign is that of the output channel being
            // filled.
            uint16_t word = words[AxisIndex(m_Data->AxisMap[i])];
            out[i] = m_Data->MotorSign[i] < 0 ? NegateDACWord(word) : word;
        }
        else
        {
            // Channels without a motor of this model are held at zero output.
            out[i] = kDACZero;
        }
    }
    int result = Translate(m_Connection->SetDACValues(out));
    if (result != 0)
    {
        return result;
    }
    if (m_Data->HasGimbalMotors)
    {
        // The gimbal call takes the upper half of the same array, which is why out is always
        // filled to six words even with three motors.
        result = Translate(m_Connection->SetGimbalDACValues(out + 3));
    }
    return result;
}

int CVELGRIN3DOFDevice::GetHardwareRevNum()
{
    if (!HasLink())
    {
        return 0;
    }
    return m_Connection->GetHardwareRevNum();
}

int CVELGRIN3DOFDevice::OverrideStatusLight(int mode)
{
    if (!HasLink())
    {
        return 0;
    }
    return Translate(m_Connection->OverrideStatusLight(mode));
}

int CVELGRIN3DOFDevice::RestoreStatusLight()
{
    if (!HasLink())
    {
        return 0;
    }
    return Translate(m_Connection->RestoreStatusLight());
}

int CVELGRIN3DOFDevice::IsStatusLightEnabled()
{
    if (!HasLink())
    {
        return 0;
    }
    return m_Connection->IsStatusLightEnabled();
}

int CVELGRIN3DOFDevice::ReadStatusLight()
{
    if (!HasLink())
    {
        return 0;
    }
    return m_Connection->ReadStatusLight();
}

int CVELGRIN3DOFDevice::GetNumMotors()
{
    return 3;
}

// Brings the whole joint state up to date from one set of readings. Each step that fails returns
// at once, leaving the later values from the previous update, so callers should not use the state
// after a nonzero result.
int CVELGRIN3DOFDevice::UpdateJointAngles()
{
    if (IsNullModel())
    {
        return 0;
    }
    int16_t counts[6] = {};
    int result = GetEncoders(counts);
    if (result != 0)
    {
        return result;
    }
    if (m_Data->PinchType == 1 || m_Data->PinchType == 2)
    {
        int16_t raw = 0;
        // GetEncoders returns 0 when there is no link, so this point can be reached without a
        // connection; raw then stays 0.
        result = m_Connection ? Translate(m_Connection->GetPinchRaw(raw)) : 0;
        if (result != 0)
        {
            return result;
        }
        m_Data->PinchValue = PinchValueOf(*m_Data, raw);
    }
    else
    {
        m_Data->PinchValue = 0.0;
    }
    UnwrapEncoderCounts(counts, 6);
    result = CalculateJointAngles(m_Data->EncoderTotal, m_Data->JointAngle, true);
    if (result != 0)
    {
        return result;
    }
    // Velocity comes after the new angles are stored and before the trig terms, so a failure here
    // leaves JointTrig belonging to the older pose.
    result = UpdateJointVelocity();
    if (result != 0)
    {
        return result;
    }
    ComputeJointTrig(m_Data->JointAngle, m_Data->JointTrig);
    return 0;
}

int CVELGRIN3DOFDevice::UpdateEndpointTransform()
{
    return CalculateEndpointTransform(m_Data->JointAngle, m_Data->EndpointTransform,
                                      m_Data->JointTrig);
}

int CVELGRIN3DOFDevice::UpdateJacobian()
{
    // Built from the stored trig terms, so UpdateJointAngles has to run first for the result to
    // fit the current pose.
    ComputeJacobian(m_Data->L1, m_Data->L2, m_Data->Jacobian, m_Data->JointTrig);
    return 0;
}

int CVELGRIN3DOFDevice::SetAngleOffsets(const double*)
{
    return 0;
}

int CVELGRIN3DOFDevice::CalculateJointAngles(const int32_t counts[6], double angles[6], bool store)
{
    return CalculateJointAnglesCommon(counts, angles, store);
}

int CVELGRIN3DOFDevice::CalculateEncoders(const double angles[6], int32_t counts[6])
{
    return CalculateEncodersCommon(angles, counts);
}

void CVELGRIN3DOFDevice::ApplyEncoderSigns(const int32_t in[6], int32_t out[6])
{
    int32_t copy[6];
    // Working from a copy allows in and out to be the same array even when the map reorders axes.
    std::memcpy(copy, in, sizeof(copy));
    for (int i = 0; i < 6; ++i)
    {
        // The product is formed in 64 bits so that negating the most negative 32-bit count does
        // not overflow during the multiplication.
        out[i] = static_cast<int32_t>(static_cast<int64_t>(copy[AxisIndex(m_Data->AxisMap[i])]) *
                                      m_Data->EncoderSign[i]);
    }
}

int CVELGRIN3DOFDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
                                                   const double* trig)
{
    double local[kJointTrigSize];
    // Callers with terms already computed pass them in; for a null pointer they are derived from
    // angles into local, which has to outlive this branch.
    if (trig == nullptr)
    {
        ComputeJointTrig(angles, local);
        trig = local;
    }
    ComputeEndpointTransform(transform, m_Data->WorkspaceOffset, trig, m_Data->L1, m_Data->L2);
    return 0;
}

int CVELGRIN3DOFDevice::UpdateJointVelocity()
{
    return UpdateJointVelocityCommon();
}

int CVELGRIN3DOFDevice::UpdateEndpointVelocity()
{
    // The velocity is stored before the limit check, so it is current even when the check returns
    // an error.
    MultiplyMatrixVector6(m_Data->EndpointVelocity, m_Data->Jacobian, m_Data->JointVelocity);
    return m_Data->VelocityCheckEnabled ? CheckVelocityLimit() : 0;
}

int CVELGRIN3DOFDevice::CheckVelocityLimit()
{
    return CheckVelocityLimitCommon();
}

int CVELGRIN3DOFDevice::CalculateJointTorques(const double force[6], double torques[6])
{
    // The transpose of the matrix that maps joint velocity to endpoint velocity maps endpoint
    // force to joint torque, so power is the same on both sides.
    MultiplyTransposedMatrixVector6(torques, m_Data->Jacobian, force);
    return 0;
}

int CVELGRIN3DOFDevice::CalculateMotorTorques(const double joint[6], double motor[6])
{
    return CalculateMotorTorquesCommon(joint, motor);
}

int CVELGRIN3DOFDevice::CommandMotorVoltages(const double volts[6], double applied[6])
{
    return CommandMotorVoltagesCommon(volts, applied);
}

int CVELGRIN3DOFDevice::CommandMotorDACValues(bool saturate)
{
    return CommandMotorDACValuesCommon(saturate);
}

int CVELGRIN3DOFDevice::WriteMotorDACValues()
{
    return WriteMotorDACValuesCommon();
}

int CVELGRIN3DOFDevice::ApplyMotorSaturation()
{
    return ApplyMotorSaturationCommon();
}

int CVELGRIN3DOFDevice::UpdateMotorTemperature()
{
    return UpdateTemperatureModel(m_Data->MotorDAC, m_Data->ServoRate, m_Data->MotorThermalState);
}

bool CVELGRIN3DOFDevice::IsForceRampResetNeeded()
{
    return false;
}

void CVELGRIN3DOFDevice::DeleteCalibrationAndConnection()
{
    // The calibration saves itself through the device, so it goes while the device stands.
    delete m_Calibration;
    // Cleared so that GetCalibration and the null checks elsewhere do not see the deleted object.
    m_Calibration = nullptr;
    DeleteConnection();
}

// Runs one exchange and, if it succeeds, updates the status light and removes the calibration
// offsets from the counts. With resetOnRequest set, a failed exchange or a pending reset request
// drops the calibration instead and returns a communication failure.
int CVELGRIN3DOFDevice::ExchangeCalibrated(int arg, int type, bool resetOnRequest)
{
    // Unlike the plain calls, which return 0 without a link, a calibrated exchange reports that
    // nothing could be opened.
    CIOConnection* io = m_Connection ? m_Connection->GetIOConnection() : nullptr;
    if (io == nullptr)
    {
        return Translate(kConnCannotOpen);
    }
    bool exchanged = io->ReadWriteVELGRINData(arg, type);
    bool resetRequested = resetOnRequest && io->m_ResetCalibrationRequest != 0;
    if (exchanged && !resetRequested)
    {
        if (arg == 0)
        {
            // Only the read at the start of each servo tick samples the calibration.
            int mode;
            // A needed calibration takes priority over the amplifier state: mode 2 for that,
            // otherwise 0 with amplifiers on and 1 with them off.
            if (m_Calibration && m_Calibration->IsCalibrationNeeded(true))
            {
                mode = 2;
            }
            else
            {
                mode = io->AreAmplifiersEnabled() ? 0 : 1;
            }
            io->SetStatusLightMode(mode);
        }
        if (m_Calibration)
        {
            // Applied after every successful exchange, not only when arg is 0, so later encoder
            // reads see corrected counts whichever exchange came last.
            io->SubtractEncoderOffsets(m_Calibration->CurrentOffset);
        }
        return 0;
    }
    if (resetOnRequest)
    {
        if (m_Calibration)
        {
            m_Calibration->ResetCalibration();
            m_Calibration->ResetDetection();
        }
        // Clearing the request lets the next exchange proceed normally; left set, every call would
        // reset the calibration again and fail.
        io->m_ResetCalibrationRequest = 0;
    }
    return Translate(kConnCommFailed);
}

int CVELGRIN3DOFDevice::EnableAmplifiersCalibrated(bool on)
{
    // An explicit switch overrides whatever the ready poll's restart left pending.
    m_AmplifierRestartFault = 0;
    if (on && m_Calibration)
    {
        m_Calibration->ResetDetection();
    }
    // The qualified name bypasses virtual dispatch, so an override of EnableAmplifiers can call
    // this helper without recursing into itself.
    return CVELGRIN3DOFDevice::EnableAmplifiers(on);
}

// Polls until the board reads clean with no restart pending, returning 0, or returns 1 when it
// gives up. pauseMs is the sleep between polls, with 0 or less meaning none, and logFaults turns
// on the numbered log lines.
int CVELGRIN3DOFDevice::WaitUntilReadyRestarting(bool wait, int pauseMs, bool logFaults)
{
    if (m_Connection == nullptr)
    {
        return 1;
    }
    DeviceWaitTimeout timeout(kReadyTimeoutMs);
    for (;;)
    {
        if (ExchangeData(1, 0) == 0)
        {
            // Asks the connection directly, because GetDeviceStatus of this class would return a
            // held restart fault and hide that the board has recovered.
            int status = m_Connection->GetDeviceStatus();
            if (logFaults)
            {
                if (status == kConnOk)
                {
                    // A clean status restarts the numbering, so the next fault is logged as 1 and
                    // the one after it as 2.
                    g_KestalErrorCount = 1;
                }
                else if (status == kConnOverSpeed)
                {
                    WriteToLogFile("!@#  Overspeed error (%d)\n", g_KestalErrorCount++);
                }
                else if (status == kConnOverCurrent)
                {
                    WriteToLogFile("!@#  Overcurrent error (%d)\n", g_KestalErrorCount++);
                }
                else if (status == kConnWatchdog)
                {
                    WriteToLogFile("!@#  Watchdog error (%d)\n", g_KestalErrorCount++);
                }
            }
            if (status == kConnOverSpeed || status == kConnOverCurrent)
            {
                // The amplifiers latch these faults; switching them off and on clears them.
                // A fault that persists makes the switch-on fail and leaves them off.
                EnableAmplifiers(false);
                // The result is kept, not returned: nonzero means the amplifiers are still off.
                // Even on success the loop goes round again, since only a fresh clean status
                // counts as ready.
                m_AmplifierRestartFault = EnableAmplifiers(true);
            }
            else if (status == kConnOk && m_AmplifierRestartFault != 0)
            {
                // The fault has gone while the amplifiers were held off: finish the restart.
                m_AmplifierRestartFault = EnableAmplifiers(true);
            }
            // Both conditions are needed, because the board may read clean while the restart just
            // attempted has failed.
            if (status == kConnOk && m_AmplifierRestartFault == 0)
            {
                return 0;
            }
        }
        // Tested after the poll, so the board is asked at least once; with wait false that single
        // attempt decides the result.
        if (!wait || timeout.Expired())
        {
            return 1;
        }
        if (pauseMs > 0)
        {
            GetLibraryClock().SleepMilliseconds(pauseMs);
        }
    }
}
