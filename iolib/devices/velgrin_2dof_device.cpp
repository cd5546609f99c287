/*
 * Drives the two-joint controller by converting between the raw counts and 16-bit DAC words its
 * connection exchanges and the joint, stylus and torque values kept in m_Data. Readings flow in
 * through GetEncoders to UpdateJointAngles, which leaves angles, velocity and trig terms in
 * m_Data. The transform, Jacobian and joint torques use those stored terms, so that update has to
 * come first, and the endpoint velocity in turn reads the stored Jacobian. Commands flow out
 * through SendDACValues. Without a connection the encoder, DAC and status calls return 0 and do
 * nothing, so 0 alone does not prove that hardware answered.
 */
#include "devices/velgrin_2dof_device.h"

#include <VelgrinIoLib42/velgrin_connection.h>

#include <cstring>

#include "base/status_codes.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"

namespace
{

// DAC words are unsigned, so zero output sits at half of 65536; a word of 0 is one end of the
// range, not rest.
constexpr uint16_t kDACZero = 32768;

// Keeps an out-of-range axis map entry from reading past the three raw channels: 2 stays 2, while
// -1 or 3 falls back to channel 0.
int32_t RawIndex(int32_t mapped)
{
    return mapped >= 0 && mapped < 3 ? mapped : 0;
}
int32_t WordIndex(int32_t mapped)
{
    return mapped >= 0 && mapped < 6 ? mapped : 0;
}

} // namespace

CVELGRIN2DOFDevice::CVELGRIN2DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CHapticDevice(data, deviceName), m_Origin0(0.0), m_Origin1(0.0), m_OriginTaken(0)
{
    // Only axis 0 is reversed: with the identity map, a raw count of 120 leaves GetEncoders as
    // -120.
    static constexpr int32_t kEncoderSign[6] = {-1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
    {
        // Only axes 0 and 1 exist; the others keep harmless settings.
        m_Data->AxisMap[i] = i;
        m_Data->EncoderSign[i] = kEncoderSign[i];
        m_Data->MotorSign[i] = 1;
    }
    m_Data->VoltageScale = 1.0;
}

CVELGRIN2DOFDevice::~CVELGRIN2DOFDevice()
{
    // During destruction this virtual call resolves to this class's own DeleteConnection, so an
    // override further down would not run from here.
    DeleteConnection();
}

int CVELGRIN2DOFDevice::CreateConnection()
{
    // The device is tied to one card type; any other configured type is refused before a
    // connection is attempted.
    if (m_Data->ConnectionConfig.CardType != 3)
    {
        return kVelgrinNoDeviceModel;
    }
    return CreateConnectionFor(3);
}

void CVELGRIN2DOFDevice::DeleteConnection()
{
    DeleteOwnedConnection();
}

int CVELGRIN2DOFDevice::ExchangeData(int arg, int type)
{
    return ExchangeThroughConnection(arg, type, Translate(kConnCommFailed));
}

CIOConnection* CVELGRIN2DOFDevice::GetConnection()
{
    return m_Connection;
}

CIOConnection* CVELGRIN2DOFDevice::GetHapticConnection()
{
    return m_Connection;
}

CIOConnection* CVELGRIN2DOFDevice::GetIOConnection()
{
    return m_Connection ? m_Connection->GetIOConnection() : nullptr;
}

CVELGRINCalibration* CVELGRIN2DOFDevice::GetCalibration()
{
    return nullptr;
}

// Returns 1 without writing the reference, so the caller's status variable keeps its earlier
// value.
int CVELGRIN2DOFDevice::GetCalibrationStatus(int&)
{
    return 1;
}

int CVELGRIN2DOFDevice::UpdateCalibration()
{
    return 1;
}

void CVELGRIN2DOFDevice::ResetCalibration() {}

int CVELGRIN2DOFDevice::EnableAmplifiers(bool on)
{
    return m_Connection ? Translate(m_Connection->EnableAmplifiers(on)) : 0;
}

int CVELGRIN2DOFDevice::ResetEncoders()
{
    if (m_Connection == nullptr)
    {
        return 0;
    }
    int result = Translate(m_Connection->ResetEncoders());
    // The exchange runs only once the reset has been accepted, and its result is passed on, so
    // with a connection 0 means that both steps succeeded.
    return result != 0 ? result : ExchangeData(1, 2);
}

int CVELGRIN2DOFDevice::GetEncoders(int16_t counts[6])
{
    // The caller's array stays untouched here and on a failed read, so callers that use it
    // regardless must fill it first, as UpdateJointAngles does with zeros.
    if (m_Connection == nullptr)
    {
        return 0;
    }
    int16_t raw[3] = {};
    int result = Translate(m_Connection->GetEncoders(raw));
    if (result != 0)
    {
        return result;
    }
    // The map chooses the raw channel, but the sign belongs to the axis. With a map starting {1,
    // 0}, raw counts {10, 20} and signs {-1, 1} give {-20, 10}.
    counts[0] = static_cast<int16_t>(raw[RawIndex(m_Data->AxisMap[0])] * m_Data->EncoderSign[0]);
    counts[1] = static_cast<int16_t>(raw[RawIndex(m_Data->AxisMap[1])] * m_Data->EncoderSign[1]);
    for (int i = 2; i < 6; ++i)
    {
        counts[i] = 0;
    }
    return 0;
}

int CVELGRIN2DOFDevice::GetPinchValue(double&)
{
    return 1;
}

int CVELGRIN2DOFDevice::WaitForDeviceReady(bool wait)
{
    return WaitUntilReady(wait);
}

int CVELGRIN2DOFDevice::GetDeviceStatus()
{
    return m_Connection ? Translate(m_Connection->GetDeviceStatus()) : 0;
}

int CVELGRIN2DOFDevice::ReadSwitch(int button)
{
    // Buttons other than 0 and 1 read as 0 without reaching the connection.
    if (m_Connection == nullptr || (button != 0 && button != 1))
    {
        return 0;
    }
    return PassSwitchRead(m_Connection->ReadSwitch(button));
}

int CVELGRIN2DOFDevice::ReservedOperation()
{
    return 0;
}

int CVELGRIN2DOFDevice::ReadPresence()
{
    return 0;
}

int CVELGRIN2DOFDevice::ReadInkwell()
{
    if (m_Connection == nullptr)
    {
        return 0;
    }
    int result = m_Connection->ReadInkwell();
    // A negative result means the read gave no answer, so it is turned into 1 rather than into 0,
    // the value for a resting stylus.
    return result < 0 ? 1 : result;
}

int CVELGRIN2DOFDevice::SendZeroDACValues()
{
    if (m_Connection == nullptr)
    {
        return 0;
    }
    static constexpr uint16_t kZero[3] = {kDACZero, kDACZero, kDACZero};
    int result = Translate(m_Connection->SetDACValues(kZero));
    return result != 0 ? result : ExchangeData(1, 2);
}

// Maps and signs the first two axes, then hands three words to the connection. Unlike
// SendZeroDACValues it starts no exchange of its own; the caller has to run one.
int CVELGRIN2DOFDevice::SendDACValues(const uint16_t words[6])
{
    if (m_Connection == nullptr)
    {
        return 0;
    }
    uint16_t out[3];
    for (int i = 0; i < 2; ++i)
    {
        uint16_t word = words[WordIndex(m_Data->AxisMap[i])];
        out[i] = m_Data->MotorSign[i] < 0 ? NegateDACWord(word) : word;
    }
    // The board's third channel drives no motor here; it is held at zero output.
    out[2] = kDACZero;
    return Translate(m_Connection->SetDACValues(out));
}

int CVELGRIN2DOFDevice::GetHardwareRevNum()
{
    return m_Connection ? m_Connection->GetHardwareRevNum() : 0;
}

int CVELGRIN2DOFDevice::OverrideStatusLight(int mode)
{
    return m_Connection ? Translate(m_Connection->OverrideStatusLight(mode)) : 0;
}

int CVELGRIN2DOFDevice::RestoreStatusLight()
{
    return m_Connection ? Translate(m_Connection->RestoreStatusLight()) : 0;
}

int CVELGRIN2DOFDevice::IsStatusLightEnabled()
{
    return m_Connection ? m_Connection->IsStatusLightEnabled() : 0;
}

int CVELGRIN2DOFDevice::ReadStatusLight()
{
    return m_Connection ? m_Connection->ReadStatusLight() : 0;
}

int CVELGRIN2DOFDevice::GetNumMotors()
{
    return 2;
}

// Refreshes the joint state in a fixed order: counts, unwrapped totals, angles, origin, velocity,
// trig terms. A failed encoder read returns before anything in m_Data is changed by this method,
// so the previous pose remains.
int CVELGRIN2DOFDevice::UpdateJointAngles()
{
    int16_t counts[6] = {};
    int result = GetEncoders(counts);
    if (result != 0)
    {
        return result;
    }
    UnwrapEncoderCounts(counts, 2);
    CalculateJointAngles(m_Data->EncoderTotal, m_Data->JointAngle, true);
    for (int i = 2; i < 6; ++i)
    {
        m_Data->JointAngle[i] = 0.0;
    }
    // Without calibration the angles count from the pose of the first update.
    if (!m_OriginTaken)
    {
        // The first update stores its angles and then subtracts them, so it reports 0 for both
        // joints. If joint 0 starts at 0.30 and later computes as 0.45, the later update reports
        // 0.15.
        m_Origin0 = m_Data->JointAngle[0];
        m_Origin1 = m_Data->JointAngle[1];
        m_OriginTaken = 1;
    }
    m_Data->JointAngle[0] -= m_Origin0;
    m_Data->JointAngle[1] -= m_Origin1;
    // Velocity follows the origin subtraction, so both it and the trig terms see the final angles.
    // If it fails, the trig terms still describe the previous update.
    result = UpdateJointVelocity();
    if (result != 0)
    {
        return result;
    }
    ComputeJointTrig(m_Data->JointAngle, m_Data->JointTrig);
    return 0;
}

int CVELGRIN2DOFDevice::UpdateEndpointTransform()
{
    return CalculateEndpointTransform(m_Data->JointAngle, m_Data->EndpointTransform,
                                      m_Data->JointTrig);
}

int CVELGRIN2DOFDevice::UpdateJacobian()
{
    const double* t = m_Data->JointTrig;
    // a, b and c are the stylus position, the same three products CalculateEndpointTransform
    // writes to elements 12 to 14. Only the upper-left 3x3 block of the six-wide, row-major array
    // is written; the other entries keep what they held.
    const double a = m_Data->L1 * t[kTrigSin0];
    const double b = m_Data->L1 * t[kTrigSin0 + 1];
    const double c = m_Data->L1 * t[0] * t[1];
    double* j = m_Data->Jacobian;
    j[0] = 0.0;
    j[1] = -c;
    j[2] = b;
    j[6] = c;
    j[7] = 0.0;
    j[8] = -a;
    j[12] = -b;
    j[13] = a;
    j[14] = 0.0;
    return 0;
}

int CVELGRIN2DOFDevice::SetAngleOffsets(const double*)
{
    return 0;
}

int CVELGRIN2DOFDevice::CalculateJointAngles(const int32_t counts[6], double angles[6], bool store)
{
    return CalculateJointAnglesCommon(counts, angles, store);
}

int CVELGRIN2DOFDevice::CalculateEncoders(const double angles[6], int32_t counts[6])
{
    return CalculateEncodersCommon(angles, counts);
}

// The copy lets in and out be the same array: with a swapped map, writing out[0] would otherwise
// destroy the value out[1] still needs. Elements 2 to 5 of out are not written.
void CVELGRIN2DOFDevice::ApplyEncoderSigns(const int32_t in[6], int32_t out[6])
{
    int32_t copy[6];
    std::memcpy(copy, in, sizeof(copy));
    for (int i = 0; i < 2; ++i)
    {
        out[i] = static_cast<int32_t>(static_cast<int64_t>(copy[WordIndex(m_Data->AxisMap[i])]) *
                                      m_Data->EncoderSign[i]);
    }
}

int CVELGRIN2DOFDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
                                                   const double* trig)
{
    // Declared outside the branch because trig may point to it until the end of the method.
    double local[kJointTrigSize];
    if (trig == nullptr)
    {
        ComputeJointTrig(angles, local);
        trig = local;
    }
    const double l1 = m_Data->L1;
    for (int i = 0; i < 16; ++i)
    {
        // Indices 0, 5, 10 and 15 form the diagonal, so this starts from an identity matrix; the
        // position then goes into elements 12 to 14, leaving the rotation part as identity.
        transform[i] = (i % 5 == 0) ? 1.0 : 0.0;
    }
    transform[12] = l1 * trig[kTrigSin0];
    transform[13] = l1 * trig[kTrigSin0 + 1];
    transform[14] = l1 * trig[0] * trig[1];
    return 0;
}

int CVELGRIN2DOFDevice::UpdateJointVelocity()
{
    return UpdateJointVelocityCommon();
}

int CVELGRIN2DOFDevice::UpdateEndpointVelocity()
{
    // The stored Jacobian is used as it stands, so UpdateJacobian must have run for the current
    // pose.
    const double* j = m_Data->Jacobian;
    const double* qd = m_Data->JointVelocity;
    for (int r = 0; r < 3; ++r)
    {
        m_Data->EndpointVelocity[r] = j[6 * r] * qd[0] + j[6 * r + 1] * qd[1];
    }
    return m_Data->VelocityCheckEnabled ? CheckVelocityLimit() : 0;
}

int CVELGRIN2DOFDevice::CheckVelocityLimit()
{
    return CheckVelocityLimitCommon();
}

int CVELGRIN2DOFDevice::CalculateJointTorques(const double force[6], double torques[6])
{
    // The stored Jacobian is the cross-product form of the stylus position, whose columns
    // are the joints' motions taken in the other order; the torques pair each force axis
    // with the joint that moves the stylus along it, as the transform says.
    const double* t = m_Data->JointTrig;
    const double a = m_Data->L1 * t[kTrigSin0];
    const double b = m_Data->L1 * t[kTrigSin0 + 1];
    const double c = m_Data->L1 * t[0] * t[1];
    // With a = b = 0, c = 0.2 and a force of {1, 0, 0}, the torques are {-0.2, 0, 0}.
    torques[0] = a * force[2] - c * force[0];
    torques[1] = c * force[1] - b * force[2];
    torques[2] = b * force[0] - a * force[1];
    for (int i = 3; i < 6; ++i)
    {
        torques[i] = 0.0;
    }
    return 0;
}

int CVELGRIN2DOFDevice::CalculateMotorTorques(const double joint[6], double motor[6])
{
    return CalculateMotorTorquesCommon(joint, motor);
}

int CVELGRIN2DOFDevice::CommandMotorVoltages(const double volts[6], double applied[6])
{
    return CommandMotorVoltagesCommon(volts, applied);
}

int CVELGRIN2DOFDevice::CommandMotorDACValues(bool saturate)
{
    return CommandMotorDACValuesCommon(saturate);
}

int CVELGRIN2DOFDevice::WriteMotorDACValues()
{
    return WriteMotorDACValuesCommon();
}

int CVELGRIN2DOFDevice::ApplyMotorSaturation()
{
    return ApplyMotorSaturationCommon();
}

int CVELGRIN2DOFDevice::UpdateMotorTemperature()
{
    return UpdateTemperatureModel2DOF(m_Data->MotorDAC, m_Data->ServoRate,
                                      m_Data->MotorThermalState);
}

bool CVELGRIN2DOFDevice::IsForceRampResetNeeded()
{
    return false;
}
