// State queries, settings, conversions, the servo rate and clock of the device's link, the
// pinch calibration file and the direct motor commands.
#include "api/CIOLibAPI.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/diagnostic_log.h"
#include "base/status_codes.h"
#include "config/device_config.h"
#include "devices/haptic_device.h"
#include "devices/motor_temperature.h"
#include "platform/cnumber.h"
#include "platform/files.h"
#include <VelgrinIoLib42/velgrin_connection.h>

namespace
{

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr const char kPinchFilePattern[] = "Pinch Calibration (%s)";

int32_t ClampToInt32(long value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool AllFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

// One "word number" pair of the pinch file: any word of at most 255 characters, then a
// signed decimal integer. False when either is missing.
bool ScanPinchPair(const char*& p, int32_t& value)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    const char* word = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' &&
           *p != '\f' && p - word < 255)
        ++p;
    if (p == word)
        return false;
    const char* end = nullptr;
    const int64_t number = platform::ParseLeadingInt64(p, &end);
    if (end == p)
        return false;
    p = end;
    value = number > INT32_MAX   ? INT32_MAX
            : number < INT32_MIN ? INT32_MIN
                                 : static_cast<int32_t>(number);
    return true;
}

} // namespace

int CIOLibAPI::CheckForGimbal()
{
    return m_Data.HasGimbalEncoders ? 1 : 0;
}

int CIOLibAPI::CheckForPinch()
{
    return (m_Data.PinchType == 1 || m_Data.PinchType == 2) ? 1 : 0;
}

int CIOLibAPI::WhichPinch()
{
    return static_cast<int>(m_Data.PinchType);
}

int CIOLibAPI::GetVelgrinPos(double pos[3])
{
    if (!AllFinite(&m_Data.EndpointTransform[12], 3))
        return kVelgrinConfigUnusable;
    for (int i = 0; i < 3; ++i)
        pos[i] = m_Data.EndpointTransform[12 + i];
    return kVelgrinOk;
}

int CIOLibAPI::GetVelgrinVel(double vel[3])
{
    for (int i = 0; i < 3; ++i)
        vel[i] = m_Data.EndpointVelocity[i];
    return kVelgrinOk;
}

int CIOLibAPI::GetVelgrinInstVel(double vel[3])
{
    return GetVelgrinVel(vel);
}

int CIOLibAPI::GetVelgrinVel6DOF(double vel[6])
{
    const bool sixDof = m_Data.ModelType == kModelVantor6DOF;
    for (int i = 0; i < 6; ++i)
        vel[i] = (i < 3 || sixDof) ? m_Data.EndpointVelocity[i] : 0;
    return kVelgrinOk;
}

double CIOLibAPI::GetVelgrinInstRate()
{
    return m_Data.InstRate;
}

double CIOLibAPI::GetVelgrinRate()
{
    return m_Data.ServoRate;
}

int CIOLibAPI::GetStylusSwitch(int button)
{
    return (button >= 0 && button < 3) ? m_Data.SwitchState[button] : 0;
}

int CIOLibAPI::GetStylusPresence()
{
    return m_Data.PresenceState;
}

int CIOLibAPI::GetInkwellSwitch()
{
    return m_Data.InkwellState;
}

// The temperature getters and the parameter access are the temperature model's own.
int CIOLibAPI::GetVelgrinTemp(double temps[3])
{
    return ::GetVelgrinTemp(m_Data, temps);
}
int CIOLibAPI::GetVelgrinTempNormalized(double temps[3])
{
    return ::GetVelgrinTempNormalized(m_Data, temps);
}
int CIOLibAPI::GetVelgrinTemp6DOF(double temps[6])
{
    return ::GetVelgrinTemp6DOF(m_Data, temps);
}
int CIOLibAPI::GetVelgrinTempNormalized6DOF(double temps[6])
{
    return ::GetVelgrinTempNormalized6DOF(m_Data, temps);
}
int CIOLibAPI::GetVelgrinTempAdvance(int kind, double values[6])
{
    return ::GetVelgrinTempAdvance(m_Data, kind, values);
}
int CIOLibAPI::SetVelgrinTempAdvance(int kind, const double values[6])
{
    return ::SetVelgrinTempAdvance(m_Data, kind, values);
}

int CIOLibAPI::GetEndpointTransform(double matrix[4][4])
{
    if (!AllFinite(m_Data.EndpointTransform, 16))
        return kVelgrinConfigUnusable;
    for (int i = 0; i < 16; ++i)
        matrix[i / 4][i % 4] = m_Data.EndpointTransform[i];
    return kVelgrinOk;
}

int CIOLibAPI::GetJointAngles(double angles[6])
{
    for (int i = 0; i < 6; ++i)
        angles[i] = m_Data.JointAngle[i];
    return kVelgrinOk;
}

int CIOLibAPI::GetJointVelocity(double velocities[6])
{
    for (int i = 0; i < 6; ++i)
        velocities[i] = m_Data.JointVelocity[i];
    return kVelgrinOk;
}

int CIOLibAPI::GetVelgrinJacobian(double jacobian[6][6])
{
    for (int i = 0; i < 36; ++i)
        jacobian[i / 6][i % 6] = m_Data.Jacobian[i];
    return kVelgrinOk;
}

double CIOLibAPI::GetVelgrinNominalMaxStiffness()
{
    return m_Data.NominalMaxStiffness;
}
double CIOLibAPI::GetVelgrinNominalMaxDamping()
{
    return m_Data.NominalMaxDamping;
}
double CIOLibAPI::GetVelgrinNominalMaxForce()
{
    return m_Data.NominalMaxForce;
}
double CIOLibAPI::GetVelgrinNominalMaxContinuousForce()
{
    return m_Data.NominalMaxContinuousForce;
}
double CIOLibAPI::GetVelgrinNominalMaxTorqueStiffness()
{
    return m_Data.NominalMaxTorqueStiffness;
}
double CIOLibAPI::GetVelgrinNominalMaxTorqueDamping()
{
    return m_Data.NominalMaxTorqueDamping;
}
double CIOLibAPI::GetVelgrinNominalMaxTorqueForce()
{
    return m_Data.NominalMaxTorqueForce;
}
double CIOLibAPI::GetVelgrinNominalMaxTorqueContinuousForce()
{
    return m_Data.NominalMaxTorqueContinuousForce;
}

namespace
{

bool HasStatusLight(int model)
{
    return model == kModelTabrel || model == kModelZylith;
}

} // namespace

int CIOLibAPI::OverrideStatusLight(int pattern)
{
    if (!HasStatusLight(m_Data.ModelType) || m_Device == nullptr)
        return kVelgrinNotSupported;
    return m_Device->OverrideStatusLight(pattern);
}

int CIOLibAPI::RestoreStatusLight()
{
    if (!HasStatusLight(m_Data.ModelType) || m_Device == nullptr)
        return kVelgrinNotSupported;
    return m_Device->RestoreStatusLight();
}

int CIOLibAPI::IsStatusLightEnabled()
{
    if (!HasStatusLight(m_Data.ModelType) || m_Device == nullptr)
        return kVelgrinNotSupported;
    return m_Device->IsStatusLightEnabled();
}

int CIOLibAPI::ReadStatusLight()
{
    if (!HasStatusLight(m_Data.ModelType) || m_Device == nullptr)
        return kVelgrinNotSupported;
    return m_Device->ReadStatusLight();
}

int CIOLibAPI::SetAngleOffsets(float* degrees)
{
    if (degrees == nullptr || m_Device == nullptr)
        return kVelgrinNotSupported;
    UpdateVelgrin();
    double q[6] = {};
    GetJointAngles(q);
    const double offset[3] = {degrees[0] - q[0] * kDegreesPerRadian,
                              degrees[1] - q[1] * kDegreesPerRadian,
                              degrees[2] - q[2] * kDegreesPerRadian};
    m_Device->SetAngleOffsets(offset);
    return UpdateVelgrin();
}

int CIOLibAPI::CalculateJointAngles(const long* counts, double angles[6])
{
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    int32_t c[6];
    for (int i = 0; i < 6; ++i)
        c[i] = ClampToInt32(counts[i]);
    return m_Device->CalculateJointAngles(c, angles, false);
}

int CIOLibAPI::CalculateEncoders(const double angles[6], long* counts)
{
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    int32_t c[6] = {};
    const int r = m_Device->CalculateEncoders(angles, c);
    for (int i = 0; i < 6; ++i)
        counts[i] = c[i];
    return r;
}

int CIOLibAPI::CalculateEndpointTransform(const double angles[6], double matrix[4][4])
{
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    double m[16];
    const int r = m_Device->CalculateEndpointTransform(angles, m, nullptr);
    if (r == kVelgrinOk && !AllFinite(m, 16))
        return kVelgrinConfigUnusable;
    for (int i = 0; i < 16; ++i)
        matrix[i / 4][i % 4] = m[i];
    return r;
}

int CIOLibAPI::ApplyEncoderSigns(long* in, long* out)
{
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    int32_t a[6];
    int32_t b[6] = {};
    for (int i = 0; i < 6; ++i)
        a[i] = ClampToInt32(in[i]);
    m_Device->ApplyEncoderSigns(a, b);
    for (int i = 0; i < 6; ++i)
        out[i] = b[i];
    return kVelgrinOk;
}

int CIOLibAPI::EnableServoLoopTimer(void* event, int on)
{
    if (m_Data.ModelType == kModelNull)
        return kVelgrinOk;
    if (m_Connection == nullptr)
        return kVelgrinNotSupported;
    return m_Connection->EnableServoLoopTimer(event, on);
}

int CIOLibAPI::SetServoLoopRate(unsigned long rate)
{
    if (m_Data.ModelType == kModelNull)
        return kVelgrinOk;
    if (rate < 500)
        return kVelgrinServoRateRefused;
    if (m_Connection == nullptr)
        return kVelgrinNotSupported;
    const int r = m_Connection->SetServoLoopRate(rate);
    const int status =
        (r < -20 || r > 1) ? kVelgrinNotSupported : TranslateConnectionError(m_Connection, r);
    if (status != kVelgrinOk)
    {
        WriteToLogFile("Failed to set Velgrin update rate\n");
        return status;
    }
    SetVelgrinVelocityFilter(rate);
    return kVelgrinOk;
}

unsigned long CIOLibAPI::GetServoLoopRate() const
{
    if (m_Data.ModelType == kModelNull)
        return 0;
    if (m_Connection == nullptr)
        return static_cast<unsigned long>(static_cast<long>(kVelgrinNotSupported));
    return m_Connection->GetServoLoopRate();
}

int CIOLibAPI::GetEncoderValues(long counts[6])
{
    for (int i = 0; i < 3; ++i)
        counts[i] = m_Data.EncoderTotal[i];
    if (m_Data.HasGimbalEncoders)
        for (int i = 3; i < 6; ++i)
            counts[i] = m_Data.EncoderTotal[i];
    return kVelgrinOk;
}

double CIOLibAPI::GetPinchValue()
{
    return m_Data.PinchType != 0 ? m_Data.PinchValue : 0;
}

void CIOLibAPI::SetPinchLimits(int min, int max)
{
    if (m_Data.PinchType == 1 || m_Data.PinchType == 2)
    {
        m_Data.PinchMin = min;
        m_Data.PinchMax = max;
        if (WritePinchParameters(m_DeviceName))
            m_Data.PinchCalibrated = 1;
        return;
    }
    m_Data.PinchMin = 0;
    m_Data.PinchMax = 1;
}

int CIOLibAPI::IsPinchCalibrated()
{
    return m_Data.PinchCalibrated;
}

bool CIOLibAPI::ReadPinchParameters(char* name)
{
    if (name == nullptr || std::strlen(name) <= 1)
        return false;
    if (name != m_DeviceName)
    {
        if (std::strlen(name) < sizeof m_DeviceName)
            std::snprintf(m_DeviceName, sizeof m_DeviceName, "%s", name);
        else
            std::memset(m_DeviceName, 0, sizeof m_DeviceName);
    }
    char path[kMaxConfigPath];
    if (!GetDeviceFilePath(name, kPinchFilePattern, path) || path[0] == '\0')
        return false;
    FILE* f = std::fopen(path, "re");
    if (f == nullptr)
    {
        m_Data.PinchMin = 0;
        m_Data.PinchMax = 1;
        return false;
    }
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[length] = '\0';
    const char* p = text;
    if (!ScanPinchPair(p, m_Data.PinchMin))
        return false;
    return ScanPinchPair(p, m_Data.PinchMax);
}

bool CIOLibAPI::WritePinchParameters(char* name)
{
    char path[kMaxConfigPath];
    if (name == nullptr || !GetDeviceFilePath(name, kPinchFilePattern, path) || path[0] == '\0')
        return false;
    const std::string contents = platform::FormatCString(
        "%s %ld \n%s %ld \n", "PinchMin", static_cast<long>(m_Data.PinchMin), "PinchMax",
        static_cast<long>(m_Data.PinchMax));
    // A crash part-way must not leave a half-written calibration behind.
    return platform::ReplaceFileAtomically(path, contents);
}

int CIOLibAPI::CommandMotorDACValues(long dac[6])
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    if (!d.ForcesEnabled)
        return kVelgrinForcesNotEnabled;
    int r = VelgrinStatus();
    if (r != kVelgrinOk)
        return r;
    const int motors = d.ModelType == kModelVantor6DOF ? 6 : 3;
    for (int i = 0; i < motors; ++i)
        d.MotorDAC[i] = static_cast<int32_t>(std::clamp<long>(dac[i], kDACCountMin, kDACCountMax));
    r = m_Device->WriteMotorDACValues();
    if (r != kVelgrinOk)
    {
        if (r == kVelgrinMotorsTooWarm)
            DisableVelgrinForces();
        return r;
    }
    return m_Device->ExchangeData(1, 2);
}

int CIOLibAPI::GetLastMotorDACValues(long dac[6])
{
    for (int i = 0; i < 6; ++i)
        dac[i] = m_Data.MotorDAC[i];
    return kVelgrinOk;
}

int CIOLibAPI::CommandMotorVoltages(double volts[6], double applied[6])
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    if (!d.ForcesEnabled)
        return kVelgrinForcesNotEnabled;
    int r = VelgrinStatus();
    if (r != kVelgrinOk)
        return r;
    if (d.ModelType != kModelVantor6DOF)
        volts[3] = volts[4] = volts[5] = 0;
    if (!AllFinite(volts, 6))
        return kVelgrinForceLimit;
    r = m_Device->CommandMotorVoltages(volts, applied);
    if (r != kVelgrinOk)
    {
        if (r == kVelgrinMotorsTooWarm)
            DisableVelgrinForces();
        return r;
    }
    return m_Device->ExchangeData(1, 2);
}

int CIOLibAPI::GetUnfilteredDeviceFault()
{
    return m_Device != nullptr ? m_Device->GetDeviceStatus() : kVelgrinNotSupported;
}
