/*
 * Adapts the base three-joint device to the single arm models and builds the one that a numeric
 * model code asks for. Construction runs from base to derived: the base class takes the data
 * record, then the model's constructor overwrites the axis map and signs in it and, for the
 * calibrated models, allocates a calibration object. The overrides then share that record, the
 * connection and the calibration object; the last two can be null, so code that uses them directly
 * tests them first. Calibrated models pass exchange, amplifier switching and the ready poll to
 * common base helpers and differ only in the arguments. The six-motor model instead extends the
 * command path, adding assist torques before the common command step.
 */
#include "devices/velgrin_device_models.h"

#include <VelgrinIoLib42/velgrin_calibration.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "base/status_codes.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"
#include "devices/velgrin_2dof_device.h"
#include "platform/env.h"

namespace
{

// One entry per axis in each table; the signs are 1 or -1. The tables are copied whole, so a new
// model has to fill in all six entries, including those of gimbal axes it does not drive.
struct AxisSettings
{
    int32_t AxisMap[6];
    int32_t EncoderSign[6];
    int32_t MotorSign[6];
};

// The only map here that is not the identity: entries 1 and 2 are exchanged. The 6-DOF model uses
// the same table, so a change here affects both models.
constexpr AxisSettings kVantorAxes = {
    {0, 2, 1, 3, 4, 5}, {1, -1, -1, -1, 1, -1}, {1, 1, 1, -1, 1, -1}};
constexpr AxisSettings kTabrelAxes = {
    {0, 1, 2, 3, 4, 5}, {-1, -1, -1, 1, -1, 1}, {1, 1, 1, 1, -1, 1}};
constexpr AxisSettings kKestalAxes = {
    {0, 1, 2, 3, 4, 5}, {-1, -1, 1, 1, -1, 1}, {1, 1, -1, -1, 1, -1}};

// Has to run after the base constructor, because it writes through the data record and replaces
// whatever the three tables held before.
void ApplyAxisSettings(_VELGRIN_DEVICE_DATA& data, const AxisSettings& settings)
{
    std::copy(std::begin(settings.AxisMap), std::end(settings.AxisMap), data.AxisMap);
    std::copy(std::begin(settings.EncoderSign), std::end(settings.EncoderSign), data.EncoderSign);
    std::copy(std::begin(settings.MotorSign), std::end(settings.MotorSign), data.MotorSign);
}

// Gimbal power assist of the 6-DOF model, motors 3, 4, 5.
constexpr double kAssistVelocityGain[3] = {0.00008, 0.000055, 0.000025};
// Both clamps apply to the boost one after the other, so the smaller one decides: 0.1 for motor 3,
// 0.001 for motor 4 and 0.4 for motor 5.
constexpr double kAssistFirstClamp[3] = {0.4, 0.001, 0.8};
constexpr double kAssistSecondClamp[3] = {0.1, 0.05, 0.4};
constexpr double kAssistBoostGain = 0.55;

// Around a pitch of -90 degrees the roll and yaw motors line up; there their assist fades
// out, and it is off within 10 degrees of the singular pose.
constexpr double kFadeOuterLow = -1.9198621771937625;  // -110 degrees
constexpr double kFadeOuterHigh = -1.2217304763960306; // -70 degrees
constexpr double kFadeInnerLow = -1.7453292519943295;  // -100 degrees
constexpr double kFadeInnerHigh = -1.3962634015954636; // -80 degrees
constexpr double kRightAngle = 1.5707963267948966;
constexpr double kTenDegrees = 0.17453292519943295;

} // namespace

// --- Vantor A ---------------------------------------------------------------------------

CVELGRINVantorADevice::CVELGRINVantorADevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRIN3DOFDevice(data, deviceName)
{
    ApplyAxisSettings(*m_Data, kVantorAxes);
}

// --- Tabrel -----------------------------------------------------------------------------

CVELGRINTabrelDevice::CVELGRINTabrelDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRINTabrelDevice(data, deviceName, NoCalibration{})
{
    // A failed allocation leaves a null pointer here and the device is still constructed, which is
    // why later uses test m_Calibration.
    m_Calibration = new (std::nothrow) CVELGRINAutoCalibration(this);
}

// Sets the axes but allocates no calibration, so a derived model can install its own object
// without first having to free an automatic one.
CVELGRINTabrelDevice::CVELGRINTabrelDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName,
                                           NoCalibration)
    : CVELGRIN3DOFDevice(data, deviceName)
{
    ApplyAxisSettings(*m_Data, kTabrelAxes);
}

CVELGRINTabrelDevice::~CVELGRINTabrelDevice()
{
    // For a Zylith device this runs a second time, after the derived destructor has already called
    // the same helper. The helper therefore has to leave the pointers in a state that a repeated
    // call accepts.
    DeleteCalibrationAndConnection();
}

int CVELGRINTabrelDevice::ExchangeData(int arg, int type)
{
    return ExchangeCalibrated(arg, type, true);
}

int CVELGRINTabrelDevice::EnableAmplifiers(bool on)
{
    return EnableAmplifiersCalibrated(on);
}

int CVELGRINTabrelDevice::ResetEncoders()
{
    // The encoders of calibrated models are never reset: the offsets are relative to them.
    return 0;
}

int CVELGRINTabrelDevice::WaitForDeviceReady(bool wait)
{
    // Only card type 3 gets a 1 ms pause between polls; the other card types are polled with a
    // pause of 0.
    int pauseMs = m_Data->ConnectionConfig.CardType == 3 ? 1 : 0;
    return WaitUntilReadyRestarting(wait, pauseMs, false);
}

int CVELGRINTabrelDevice::SetAngleOffsets(const double degrees[3])
{
    // Without a calibration object the offsets are dropped and the answer is still 0.
    if (m_Calibration)
    {
        m_Calibration->SetAngleOffsets(degrees);
    }
    return 0;
}

// --- Zylith -----------------------------------------------------------------------------

CVELGRINZylithDevice::CVELGRINZylithDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRINTabrelDevice(data, deviceName, NoCalibration{})
{
    m_Calibration = new (std::nothrow) CVELGRINInkwellCalibration(kInkwellReferences, this);
}

CVELGRINZylithDevice::~CVELGRINZylithDevice()
{
    DeleteCalibrationAndConnection();
}

int CVELGRINZylithDevice::CreateConnection()
{
    int result = CVELGRINTabrelDevice::CreateConnection();
    // Tests the connection object and not the result, so the variant is set whenever an object
    // exists, even if the base call reported an error. That result is passed on unchanged.
    if (m_Connection)
    {
        m_Connection->m_SwitchVariant = 1;
    }
    return result;
}

int CVELGRINZylithDevice::GetEncoders(int16_t counts[6])
{
    // Without a connection the answer is 0 and the caller's counts stay as they were.
    if (m_Connection == nullptr)
    {
        return 0;
    }
    counts[0] = 0;
    counts[1] = 0;
    int result = Translate(m_Connection->GetEncoders(counts));
    if (result != 0)
    {
        return result;
    }
    // The gimbal counts go to entries 3 to 5 and are read only after the arm read succeeded. If
    // this second read fails, entries 0 to 2 may already hold new values, so the array is not to
    // be used on an error.
    result = Translate(m_Connection->GetGimbalEncoders(counts + 3));
    if (result != 0)
    {
        return result;
    }
    // The sixth channel is a 12-bit value; the bits above it carry a switch.
    counts[5] = static_cast<int16_t>(counts[5] & 0xFFF);
    return 0;
}

int CVELGRINZylithDevice::UpdateJacobian()
{
    // Uses the stored joint trigonometry as it stands, so that has to be brought up to date with
    // the current angles before this call.
    ComputeJacobianZylith(m_Data->L1, m_Data->L2, m_Data->L3, m_Data->Jacobian, m_Data->JointTrig);
    return 0;
}

int CVELGRINZylithDevice::CalculateEndpointTransform(const double angles[6], double transform[16],
                                                     const double* trig)
{
    double local[kJointTrigSize];
    // The angles are read only when no trigonometry is passed in; otherwise the caller's table
    // alone decides the pose. The local table lives just long enough for the call below.
    if (trig == nullptr)
    {
        ComputeJointTrig(angles, local);
        trig = local;
    }
    ComputeEndpointTransformZylith(transform, m_Data->WorkspaceOffset, trig, m_Data->L1, m_Data->L2,
                                   m_Data->L3);
    return 0;
}

int CVELGRINZylithDevice::UpdateJointVelocity()
{
    // Filtering comes first because the scaling step reads the FilteredVelocity that it leaves
    // behind.
    FilterJointVelocitiesWrapped(*m_Data, m_Data->MotorAngle, m_Data->VelocityFilter,
                                 m_Data->PrevMotorAngle);
    ScaleJointVelocities(m_Data->JointVelocity, m_Data->VelocityFilter.FilteredVelocity,
                         m_Data->Reduction, *m_Data);
    return 0;
}

bool CVELGRINZylithDevice::IsForceRampResetNeeded()
{
    // Switch bit 3 reads 0 while the stylus rests in its inkwell.
    return m_Connection != nullptr && m_Connection->ReadSwitchBit(3) == 0;
}

// --- 6DOF -------------------------------------------------------------------------------

CVELGRIN6DOFDevice::CVELGRIN6DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRIN3DOFDevice(data, deviceName), m_PowerAssist(0)
{
    ApplyAxisSettings(*m_Data, kVantorAxes);
    // The constants are indexed 0 to 2, the record by motor number, hence the shift by 3.
    for (int k = 0; k < 3; ++k)
    {
        m_Data->PowerAssistVelocityGain[3 + k] = kAssistVelocityGain[k];
        m_Data->PowerAssistFirstClamp[3 + k] = kAssistFirstClamp[k];
        m_Data->PowerAssistSecondClamp[3 + k] = kAssistSecondClamp[k];
    }
    // Read once at construction; changing the environment variable later has no effect on an
    // existing device.
    m_PowerAssist = platform::IsEnvSet("ZQV_USE_POWER_ASSIST") ? 1 : 0;
}

int CVELGRIN6DOFDevice::EnableAmplifiers(bool on)
{
    if (m_Connection == nullptr)
    {
        return 0;
    }
    // The gimbal amplifiers are asked only after the arm amplifiers have answered with success;
    // otherwise the arm's error is returned.
    int result = Translate(m_Connection->EnableAmplifiers(on));
    if (result != 0)
    {
        return result;
    }
    return Translate(m_Connection->EnableGimbalAmplifiers(on));
}

int CVELGRIN6DOFDevice::WaitForDeviceReady(bool wait)
{
    return WaitUntilReady(wait);
}

int CVELGRIN6DOFDevice::GetNumMotors()
{
    return 6;
}

int CVELGRIN6DOFDevice::CheckVelocityLimit()
{
    // The common check goes first, so its error wins when a gimbal joint is too fast as well.
    int result = CheckVelocityLimitCommon();
    if (result != 0)
    {
        return result;
    }
    for (int k = 3; k < 6; ++k)
    {
        // The limit itself is still allowed: 50.0 or -50.0 rad/s passes, 50.1 does not.
        double v = m_Data->JointVelocity[k];
        if (v > kGimbalVelocityLimit || v < -kGimbalVelocityLimit)
        {
            return kVelgrinVelocityLimit;
        }
    }
    return 0;
}

int CVELGRIN6DOFDevice::CommandMotorDACValues(bool saturate)
{
    // The assist is added to the motor torques in the record, so it has to come before the common
    // command step.
    if (m_PowerAssist)
    {
        int result = ApplyPowerAssist();
        if (result != 0)
        {
            return result;
        }
    }
    return CommandMotorDACValuesCommon(saturate);
}

int CVELGRIN6DOFDevice::ApplyMotorSaturation()
{
    MotorTable& table = m_Data->MotorTable;
    // A budget of -1 switches off the scaling of the torques as a vector. The limit per joint
    // below runs in either case, but not after the vector step has failed.
    if (table.DACBudget != -1)
    {
        int result = SaturateForceVector(table.TorqueHardLimit, table.TorqueSaturation,
                                         m_Data->MotorTorque, table.DACPerTorque, table.DACBudget);
        if (result != 0)
        {
            return result;
        }
    }
    return LimitJointTorques(*m_Data, m_Data->MotorTorque, table.TorqueSaturation,
                             table.TorqueHardLimit);
}

int CVELGRIN6DOFDevice::UpdateMotorTemperature()
{
    return UpdateTemperatureModel6DOF(m_Data->MotorDAC, m_Data->ServoRate,
                                      m_Data->MotorThermalState);
}

// Adds to MotorTorque instead of setting it, so it must run exactly once per newly computed set of
// torques; a second call would add the assist again.
int CVELGRIN6DOFDevice::ApplyPowerAssist()
{
    const double pitch = m_Data->JointAngle[4];
    for (int k = 3; k < 6; ++k)
    {
        double v = m_Data->VelocityFilter.FilteredVelocity[k];
        double first = m_Data->PowerAssistFirstClamp[k];
        double second = m_Data->PowerAssistSecondClamp[k];
        // Worked example for motor 3 at a filtered velocity of 1: 0.55 is clamped to 0.4, then to
        // 0.1, and the velocity gain adds 0.00008, giving 0.10008. The gain term is outside both
        // clamps and keeps growing with velocity.
        double boost = std::clamp(kAssistBoostGain * v, -first, first);
        boost = std::clamp(boost, -second, second);
        double assist = boost + m_Data->PowerAssistVelocityGain[k] * v;
        // Motor 4 is left out, so its assist keeps full strength at any pitch.
        if ((k == 3 || k == 5) && pitch >= kFadeOuterLow && pitch <= kFadeOuterHigh)
        {
            if (pitch >= kFadeInnerLow && pitch <= kFadeInnerHigh)
            {
                assist = 0.0;
            }
            else
            {
                // Runs from 1 at the outer limits to 0 at the inner ones, so the torque does not
                // jump at either edge. At -75 degrees the distance from -90 is 15, the fade (15 -
                // 10) / 10 = 0.5, and a quarter of the assist remains.
                double fade = (std::fabs(pitch + kRightAngle) - kTenDegrees) / kTenDegrees;
                assist *= fade * fade;
            }
        }
        m_Data->MotorTorque[k] += assist;
    }
    return 0;
}

// --- Kestal -----------------------------------------------------------------------------

CVELGRINKestalDevice::CVELGRINKestalDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRIN3DOFDevice(data, deviceName)
{
    ApplyAxisSettings(*m_Data, kKestalAxes);
    m_Data->VoltageScale = 1.0;
    m_Calibration = new (std::nothrow) CVELGRINInkwellCalibration(kInkwellReferences, this);
}

CVELGRINKestalDevice::~CVELGRINKestalDevice()
{
    DeleteCalibrationAndConnection();
}

int CVELGRINKestalDevice::ExchangeData(int arg, int type)
{
    // Unlike the Tabrel model, a failed exchange or a reset request does not discard the
    // calibration here.
    return ExchangeCalibrated(arg, type, false);
}

int CVELGRINKestalDevice::EnableAmplifiers(bool on)
{
    return EnableAmplifiersCalibrated(on);
}

int CVELGRINKestalDevice::ResetEncoders()
{
    // Success without touching the hardware, as for the Tabrel model: the calibration offsets are
    // relative to the running counts.
    return 0;
}

int CVELGRINKestalDevice::WaitForDeviceReady(bool wait)
{
    // Pauses 1 ms between polls whatever the card type, and turns on the Kestal fault lines in the
    // log.
    return WaitUntilReadyRestarting(wait, 1, true);
}

int CVELGRINKestalDevice::ReadSwitch(int button)
{
    // Buttons other than 0 and 1 read as 0 and never reach the connection.
    if (m_Connection == nullptr || (button != 0 && button != 1))
    {
        return 0;
    }
    return PassSwitchRead(m_Connection->ReadSwitch(button));
}

int CVELGRINKestalDevice::SetAngleOffsets(const double degrees[3])
{
    if (m_Calibration)
    {
        m_Calibration->SetAngleOffsets(degrees);
    }
    return 0;
}

int CVELGRINKestalDevice::UpdateMotorTemperature()
{
    return UpdateTemperatureModelKestal(m_Data->MotorDAC, m_Data->ServoRate,
                                        m_Data->MotorThermalState);
}

bool CVELGRINKestalDevice::IsForceRampResetNeeded()
{
    // With card type 5 the switch bit is not consulted and no ramp reset is ever requested.
    // Otherwise bit 0 decides, where the Zylith model uses bit 3.
    if (m_Data->ConnectionConfig.CardType == 5 || m_Connection == nullptr)
    {
        return false;
    }
    return m_Connection->ReadSwitchBit(0) == 0;
}

// --- Null -------------------------------------------------------------------------------

CVELGRINNullDevice::CVELGRINNullDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName)
    : CVELGRIN3DOFDevice(data, deviceName)
{
}

// Needs no calibration clean-up of its own, since its constructor allocates nothing.
CVELGRINNullDevice::~CVELGRINNullDevice() = default;

int CVELGRINNullDevice::ExchangeData(int, int)
{
    return 0;
}

int CVELGRINNullDevice::ResetEncoders()
{
    return 0;
}

// Ready at once, even when asked to wait, so a caller cannot block on a device without hardware.
int CVELGRINNullDevice::WaitForDeviceReady(bool)
{
    return 0;
}

int CVELGRINNullDevice::ReadSwitch(int)
{
    return 0;
}

int CVELGRINNullDevice::UpdateMotorTemperature()
{
    return 0;
}

// --- By model code ----------------------------------------------------------------------

CHapticDevice* CreateDeviceModel(int32_t modelType, _VELGRIN_DEVICE_DATA* data,
                                 const char* deviceName)
{
    // The nothrow form covers the device object itself. A device can still be returned whose
    // calibration object could not be allocated.
    switch (modelType)
    {
    case 1:
        return new (std::nothrow) CVELGRINVantorADevice(data, deviceName);
    case 3:
        return new (std::nothrow) CVELGRINTabrelDevice(data, deviceName);
    case 4:
        return new (std::nothrow) CVELGRIN6DOFDevice(data, deviceName);
    case 5:
        return new (std::nothrow) CVELGRINKestalDevice(data, deviceName);
    case 6:
        return new (std::nothrow) CVELGRINZylithDevice(data, deviceName);
    case 7:
        return new (std::nothrow) CVELGRINNullDevice(data, deviceName);
    case 8:
        return new (std::nothrow) CVELGRIN2DOFDevice(data, deviceName);
    default:
        // Code 2 ends up here too; the data record is left untouched.
        return nullptr;
    }
}
