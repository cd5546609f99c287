// The servo tick and the force safety layer: every force, torque and voltage that reaches a
// motor passes the checks here.
#include "api/CIOLibAPI.h"
#include "api/device_lease.h"
#include "api/float_range.h"

#include <cmath>
#include <cstdint>

#include "base/diagnostic_log.h"
#include "base/library_clock.h"
#include "base/status_codes.h"
#include "config/device_config.h"
#include "devices/haptic_device.h"
#include "devices/motor_temperature.h"

namespace
{

// At one tick per millisecond, an input must differ for 10 ms before its new state counts.
constexpr int kDebounceTicks = 10;
constexpr int kFaultsBeforeReport = 15;
constexpr int64_t kEnableWaitMilliseconds = 3000;

bool AllFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

void Clear(double* values, int count)
{
    for (int i = 0; i < count; ++i)
        values[i] = 0;
}

double Length3(const double* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Takes over a new reading at the tenth reading in a row that differs from the state; one that
// agrees sets the count back to zero, so nine differing readings followed by a matching one change
// nothing. State and count belong together, so each input needs its own pair. Where an input has
// more than two values, the differing readings need not agree with each other: the tenth one wins.
template <typename State> void Debounce(int reading, State& state, int32_t& count)
{
    if (reading == static_cast<int>(state))
    {
        count = 0;
        return;
    }
    if (++count >= kDebounceTicks)
    {
        state = static_cast<State>(reading);
        count = 0;
    }
}

} // namespace

// One servo tick: read the link, derive the pose, check it, then debounce the inputs. UpdateCount
// advances only when the whole tick succeeds, and the force ramp in SendVelgrinForce6DOF grows
// with it, so failed ticks do not raise the ramp limit.
int CIOLibAPI::UpdateVelgrin()
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    m_UpdateTimer.Update();
    // Counting from zero, the first two ticks use the nominal rate and the third is the first to
    // use a measured one.
    if (d.UpdateCount > 1)
    {
        d.ServoRate = m_UpdateTimer.GetUpdateRate();
        d.InstRate = m_UpdateTimer.GetUpdateRateInst();
    }
    else
    {
        d.ServoRate = d.NominalRate;
        d.InstRate = d.NominalRate;
    }
    if (m_Device == nullptr)
        return kVelgrinNotSupported;

    // Each step runs only if the one before it succeeded, so the caller gets the first error and
    // nothing is computed from data that was not refreshed.
    int r = m_Device->ExchangeData(0, 0);
    if (r == kVelgrinOk)
        r = m_Device->UpdateJointAngles();
    if (r == kVelgrinOk)
        r = m_Device->UpdateEndpointTransform();
    if (r == kVelgrinOk)
        r = m_Device->UpdateJacobian();
    if (r != kVelgrinOk)
        return r;
    // Lengths or offsets that overflow the kinematics give no pose at all; forces computed
    // from it would be anything. A pose beyond the floats the C interface hands out is no
    // pose to its callers either.
    if (!AllFitFloat(d.EndpointTransform, 16))
    {
        DisableVelgrinForces();
        return kVelgrinConfigUnusable;
    }

    // Elements 12 to 14 of the transform are its translation, used below as x, y and z.
    const double* position = &d.EndpointTransform[12];
    r = m_Device->UpdateEndpointVelocity();
    if (r != kVelgrinOk)
    {
        // With forces already off nothing restarts the run, so an arm that stays too fast
        // fails every tick: log the first failure of the run and count the rest.
        if (m_VelocityErrorTicks == 0)
            WriteToLogFile("Velocity Error: rate = %.3f, vel(x,y,z) = %.3f, %.3f, %.3f, Jvel = "
                           "%.3f, %.3f, %.3f, Evel = %.3f, %.3f, %.3f\n",
                           d.InstRate, d.EndpointVelocity[0], d.EndpointVelocity[1],
                           d.EndpointVelocity[2], d.JointVelocity[0], d.JointVelocity[1],
                           d.JointVelocity[2], d.InstRate * (position[0] - d.PrevStylusPosition[0]),
                           d.InstRate * (position[1] - d.PrevStylusPosition[1]),
                           d.InstRate * (position[2] - d.PrevStylusPosition[2]));
        if (m_VelocityErrorTicks < INT32_MAX)
            ++m_VelocityErrorTicks;
        DisableVelgrinForces();
        return r;
    }
    // The first failure was already logged in full, so a run of 5 is reported here as 4 more, and
    // a single failure adds no line.
    if (m_VelocityErrorTicks > 1)
        WriteToLogFile("Velocity Error repeated on %d more updates\n", m_VelocityErrorTicks - 1);
    m_VelocityErrorTicks = 0;
    // Stored only on ticks that pass the velocity check, so the Evel figures in the error line
    // above are measured from the last accepted position.
    for (int i = 0; i < 3; ++i)
        d.PrevStylusPosition[i] = position[i];

    ReadVelgrinSwitch();
    ReadVelgrinPresence();
    ReadVelgrinInkwell();
    // Held at its top after about 25 days at 1 kHz instead of overflowing.
    if (d.UpdateCount < INT32_MAX)
        ++d.UpdateCount;
    return kVelgrinOk;
}

int CIOLibAPI::ReadVelgrinSwitch()
{
    // A switch has its own state and counter, so bounce on one cannot delay or trigger another.
    for (int i = 0; i < 3; ++i)
        Debounce(m_Device->ReadSwitch(i), m_Data.SwitchState[i], m_Data.SwitchCount[i]);
    return kVelgrinOk;
}

int CIOLibAPI::ReadVelgrinPresence()
{
    Debounce(m_Device->ReadPresence(), m_Data.PresenceState, m_Data.PresenceCount);
    return kVelgrinOk;
}

int CIOLibAPI::ReadVelgrinInkwell()
{
    Debounce(m_Device->ReadInkwell(), m_Data.InkwellState, m_Data.InkwellCount);
    return kVelgrinOk;
}

// Filters the device status for the send methods. With a limit of 15, the first 15 faults in a row
// come back as kVelgrinOk and the 16th returns its own code; one good status in between starts the
// count again.
int CIOLibAPI::VelgrinStatus()
{
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    const int r = m_Device->GetDeviceStatus();
    switch (r)
    {
    case kVelgrinOk:
        m_Data.FaultCount = 0;
        return kVelgrinOk;
    case kVelgrinCommFailed:
    case kVelgrinCommFailed1394:
    case kVelgrinVelocityLimit:
    case kVelgrinDeviceFault:
    case kVelgrinForceLimit:
        // Link faults come and go; only a lasting one reaches the caller. The count stops at
        // its top: wrapping round to a negative count would report a lasting fault as success.
        if (m_Data.FaultCount < INT32_MAX)
            ++m_Data.FaultCount;
        // The run state is reset on the first device fault too, while the caller is still being
        // told kVelgrinOk.
        if (r == kVelgrinDeviceFault)
        {
            ResetRunState();
            WriteToLogFile("Device Fault detected. Resetting run state.\n");
        }
        return m_Data.FaultCount <= kFaultsBeforeReport ? kVelgrinOk : r;
    default:
        // Anything else is not a passing link fault and is never reported as success.
        return r;
    }
}

// How many leading motors the temperature check covers; a model not named here counts as having
// three.
int CIOLibAPI::NumThermalMotors() const
{
    switch (m_Data.ModelType)
    {
    case kModelVantor6DOF:
        return 6;
    case kModelZylith:
        return 4;
    case kModelBrantel2DOF:
        return 2;
    default:
        return 3;
    }
}

bool CIOLibAPI::CheckMotorsTooWarm() const
{
    return AreMotorsStillTooWarm(m_Data, NumThermalMotors());
}

// Brings the motors up in a fixed order: zero words first, amplifiers second, then the wait for
// the device, and last the stored temperatures and cleared commands. Each failure after the
// amplifiers are switched on zeroes the motors and switches them off again before returning.
int CIOLibAPI::EnableVelgrinForces(unsigned char wait)
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    // Repeating the call while forces are on is a success that leaves the run state and the last
    // command alone.
    if (d.ForcesEnabled)
        return kVelgrinOk;
    if (!d.ResetDone && d.Reduction[0] >= 32767)
        return kVelgrinResetNeeded;
    if (m_Device == nullptr)
        return kVelgrinNotSupported;

    // The zero words go out before the amplifiers come on; otherwise a motor could start with
    // whatever word was sent last.
    ResetRunState();
    int r = m_Device->SendZeroDACValues();
    if (r != kVelgrinOk)
        return r;
    // This call answers too warm whatever the fresh check finds. If the motors have cooled, the
    // flag is cleared here and the next call gets past this point.
    if (d.MotorsTooWarm)
    {
        ReadTemperatureFile(d.MotorThermalState, m_DeviceName);
        d.MotorsTooWarm = CheckMotorsTooWarm() ? 1 : 0;
        return kVelgrinMotorsTooWarm;
    }
    r = m_Device->EnableAmplifiers(true);
    if (r != kVelgrinOk)
    {
        // The amplifiers may have come on part-way: leave the motors at zero and switch off.
        m_Device->SendZeroDACValues();
        m_Device->EnableAmplifiers(false);
        return r;
    }

    // Set before the wait because the loop below serves only devices whose forces are on, and this
    // one must be among them.
    d.ForcesEnabled = 1;
    const DeviceWaitTimeout timeout(kEnableWaitMilliseconds);
    for (;;)
    {
        for (int i = 0; i < m_MaxVelgrins; ++i)
        {
            // Held, so that a close of that device from another thread waits for us.
            const DeviceLease other(i);
            if (other && other->m_Device != nullptr && other->m_Data.ForcesEnabled)
                other->m_Device->WaitForDeviceReady(false);
        }
        // Without wait the loop makes exactly one pass over the devices and does not ask for the
        // status.
        if (!wait || m_Device->GetDeviceStatus() == kVelgrinOk)
            break;
        // Tested after a full pass, so the devices are served at least once however short the
        // timeout.
        if (timeout.Expired())
        {
            d.ForcesEnabled = 0;
            m_Device->SendZeroDACValues();
            m_Device->EnableAmplifiers(false);
            return kVelgrinDeviceFault;
        }
    }

    // DisableVelgrinForces writes this file, so heat from the previous session is carried over
    // instead of the motors being taken as cold.
    ReadTemperatureFile(d.MotorThermalState, m_DeviceName);
    // With LastForce at zero, the kick check measures the first force of the session from zero.
    d.FaultCount = 0;
    Clear(d.JointTorque, 6);
    Clear(d.MotorTorque, 6);
    Clear(d.LastForce, 6);
    for (int32_t& dac : d.MotorDAC)
        dac = 0;
    return kVelgrinOk;
}

// Safe to repeat: once forces are off it returns at once, so the error paths of the servo tick can
// call it every time. The state is cleared and the flag dropped even if the link fails, and the
// first error is returned.
int CIOLibAPI::DisableVelgrinForces()
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    if (!d.ForcesEnabled)
        return kVelgrinOk;
    ResetRunState();
    int r = kVelgrinOk;
    if (m_Device != nullptr)
    {
        // The amplifiers go off even when the zero words could not be written.
        r = m_Device->SendZeroDACValues();
        const int off = m_Device->EnableAmplifiers(false);
        if (r == kVelgrinOk)
            r = off;
    }
    d.FaultCount = 0;
    Clear(d.JointTorque, 6);
    Clear(d.MotorTorque, 6);
    // A later kick check compares against what was sent after the next enable.
    Clear(d.LastForce, 6);
    for (int32_t& dac : d.MotorDAC)
        dac = 0;
    // Saved while the thermal state still describes this session; EnableVelgrinForces reads it
    // back.
    WriteTemperatureFile(d.MotorThermalState, m_DeviceName);
    d.ForcesEnabled = 0;
    return r;
}

int CIOLibAPI::IsVelgrinForcesEnabled() const
{
    return m_Data.ForcesEnabled;
}

int CIOLibAPI::SendVelgrinForce(const double force[3])
{
    const double f[6] = {force[0], force[1], force[2], 0, 0, 0};
    return SendVelgrinForce6DOF(f);
}

// Takes a force through the checks in order: finite, device status, model, ramp, kick, then the
// conversion to joint and motor torques. The order matters: the kick check and the log see the
// force after the ramp has cut it down, which is what would be sent.
int CIOLibAPI::SendVelgrinForce6DOF(const double force[6])
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    if (!d.ForcesEnabled)
        return kVelgrinForcesNotEnabled;
    // A NaN compares false in the ramp and kick tests below and would slip through both, so it is
    // refused first.
    if (!AllFinite(force, 6))
        return kVelgrinForceLimit;
    // This also answers for a null device, which is why m_Device is used below without a test of
    // its own.
    int r = VelgrinStatus();
    if (r != kVelgrinOk)
        return r;

    double f[6] = {force[0], force[1], force[2], force[3], force[4], force[5]};
    if (d.ModelType != kModelVantor6DOF)
        f[3] = f[4] = f[5] = 0;
    if (m_Device->IsForceRampResetNeeded())
        ResetRunState();

    if (d.RampForcesEnabled && d.RampActive)
    {
        // The limit rises with good servo ticks: at a RampRate of 500 and an UpdateCount of 200 it
        // is 100. Force and torque are held to it separately, and the ramp ends only once both
        // lengths are below it.
        const double limit = d.UpdateCount * d.RampRate / 1000.0;
        const double fl = Length3(f);
        const double tl = Length3(f + 3);
        if (fl < limit && tl < limit)
            d.RampActive = 0;
        else
        {
            // Scaling all three components by one factor keeps the direction: (30, 40, 0) has
            // length 50 and under a limit of 10 becomes (6, 8, 0).
            if (fl > limit)
                for (int i = 0; i < 3; ++i)
                    f[i] *= limit / fl;
            if (tl > limit)
                for (int i = 3; i < 6; ++i)
                    f[i] *= limit / tl;
        }
    }

    if (d.KickSafetyEnabled)
    {
        const double* last = d.LastForce;
        const double step[3] = {f[0] - last[0], f[1] - last[1], f[2] - last[2]};
        // Only a force at least as long as the last one can be a kick, so letting go is not
        // blocked. With a threshold of 2, going from zero to (3, 0, 0) is a step of 3 and counts,
        // while dropping from 5 to zero does not.
        if (Length3(last) <= Length3(f) && Length3(step) > d.KickSafetyThreshold)
        {
            // With the ramp off the force is refused and LastForce stays as it was, so sending the
            // same jump again is refused again.
            if (!d.RampForcesEnabled)
                return kVelgrinKickSafety;
            ResetRunState();
        }
    }

    WriteForceLogRow(d, f);

    r = m_Device->CalculateJointTorques(f, d.JointTorque);
    if (r == kVelgrinOk)
        r = m_Device->CalculateMotorTorques(d.JointTorque, d.MotorTorque);
    if (r != kVelgrinOk)
        return r;
    r = ForceCommandTail(d.ForceCheckEnabled != 0);
    // Recorded only after the send succeeded, so the next kick check compares with a force that
    // really went out.
    if (r == kVelgrinOk)
        for (int i = 0; i < 6; ++i)
            d.LastForce[i] = f[i];
    return r;
}

// Motor torques to DAC words and out to the link.
int CIOLibAPI::ForceCommandTail(bool saturate)
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    // A torque that overflowed on the way must never become a DAC word.
    if (!AllFinite(d.MotorTorque, 6))
        return kVelgrinForceLimit;
    int r = m_Device->CommandMotorDACValues(saturate);
    if (r != kVelgrinOk)
    {
        // Motors that are too warm switch the forces off altogether; other errors drop this
        // command but leave the forces enabled.
        if (r == kVelgrinMotorsTooWarm)
            DisableVelgrinForces();
        return r;
    }
    return m_Device->ExchangeData(1, 2);
}

// Enters the path after the Cartesian stage: the ramp and kick limits work on forces and do not
// apply here, and LastForce is not changed. Saturation is always requested, whatever the force
// check flag says.
int CIOLibAPI::SendVelgrinJointTorques(const double torque[6])
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    if (!d.ForcesEnabled)
        return kVelgrinForcesNotEnabled;
    if (!AllFinite(torque, 6))
        return kVelgrinForceLimit;
    int r = VelgrinStatus();
    if (r != kVelgrinOk)
        return r;
    if (m_Device->IsForceRampResetNeeded())
        ResetRunState();
    // The caller may pass the device's own JointTorque array, which then needs no copy.
    if (torque != d.JointTorque)
        for (int i = 0; i < 6; ++i)
            d.JointTorque[i] = torque[i];
    r = m_Device->CalculateMotorTorques(d.JointTorque, d.MotorTorque);
    if (r != kVelgrinOk)
        return r;
    return ForceCommandTail(true);
}

int CIOLibAPI::SetVelgrinMaxVelocity(double velocity)
{
    // An infinite or undefined limit would switch the check off.
    if (!(velocity >= 0) || !std::isfinite(velocity))
        return kVelgrinNegativeVelocityLimit;
    // Kept squared, so the getter takes the root: 500 is stored as 250000.
    m_Data.MaxVelocitySquared = velocity * velocity;
    return kVelgrinOk;
}

double CIOLibAPI::GetVelgrinMaxVelocity() const
{
    return std::sqrt(m_Data.MaxVelocitySquared);
}

int CIOLibAPI::EnableVelgrinVelocityCheck(unsigned char on)
{
    m_Data.VelocityCheckEnabled = on;
    return kVelgrinOk;
}
int CIOLibAPI::IsVelgrinVelocityCheckEnabled() const
{
    return m_Data.VelocityCheckEnabled;
}

int CIOLibAPI::EnableVelgrinForceCheck(unsigned char on)
{
    m_Data.ForceCheckEnabled = on;
    return kVelgrinOk;
}
int CIOLibAPI::IsVelgrinForceCheckEnabled() const
{
    return m_Data.ForceCheckEnabled;
}

int CIOLibAPI::EnableVelgrinRampForces(unsigned char on)
{
    m_Data.RampForcesEnabled = on;
    return kVelgrinOk;
}
int CIOLibAPI::IsVelgrinRampForcesEnabled() const
{
    return m_Data.RampForcesEnabled;
}

int CIOLibAPI::EnableVelgrinForceKickSafety(unsigned char on)
{
    m_Data.KickSafetyEnabled = on;
    return kVelgrinOk;
}
int CIOLibAPI::IsVelgrinForceKickSafetyEnabled() const
{
    return m_Data.KickSafetyEnabled;
}

int CIOLibAPI::SetVelgrinRampForcesRate(double rate)
{
    // Written as a negated comparison so that NaN is refused too. Zero is accepted and holds each
    // force at zero for as long as the ramp is active.
    if (!(rate >= 0) || !std::isfinite(rate))
        return kVelgrinNegativeRampOrKick;
    m_Data.RampRate = rate;
    return kVelgrinOk;
}
double CIOLibAPI::GetVelgrinRampForcesRate() const
{
    return m_Data.RampRate;
}

int CIOLibAPI::SetVelgrinForceKickSafety(double threshold)
{
    // Zero is accepted and makes any change to an equally long or longer force count as a kick.
    if (!(threshold >= 0) || !std::isfinite(threshold))
        return kVelgrinNegativeRampOrKick;
    m_Data.KickSafetyThreshold = threshold;
    return kVelgrinOk;
}
double CIOLibAPI::GetVelgrinForceKickSafety() const
{
    return m_Data.KickSafetyThreshold;
}

// After this, IsVelgrinSaturationEnabled answers 0 until positive limits are set again.
int CIOLibAPI::ZeroForceSaturation()
{
    Clear(m_Data.MotorTable.TorqueSaturation, 6);
    return kVelgrinOk;
}

// Sets the limit from the motor type alone, replacing what the table held; types not listed keep
// their value.
int CIOLibAPI::TruncateForceSaturation()
{
    MotorTable& m = m_Data.MotorTable;
    for (int i = 0; i < 6; ++i)
        switch (m.MotorType[i])
        {
        case 7:
            m.TorqueSaturation[i] = 66.9;
            break;
        case 8:
            m.TorqueSaturation[i] = 63.0;
            break;
        case 15:
            m.TorqueSaturation[i] = 6.75;
            break;
        case 20:
            m.TorqueSaturation[i] = 241.0;
            break;
        case 90:
            m.TorqueSaturation[i] = 1070.0;
            break;
        default:
            break;
        }
    return kVelgrinOk;
}

int CIOLibAPI::IsVelgrinSaturationEnabled() const
{
    // One motor without a positive limit is enough to answer 0. Gimbal motors are looked at only
    // on devices that have them.
    const int motors = m_Info.GimbalMotors ? 6 : 3;
    for (int i = 0; i < motors; ++i)
        if (!(m_Data.MotorTable.TorqueSaturation[i] > 0))
            return 0;
    return 1;
}

int CIOLibAPI::IsCalibrationSupported() const
{
    const int m = m_Data.ModelType;
    return (m == kModelTabrel || m == kModelKestal || m == kModelZylith || m == kModelBrantel2DOF)
               ? 1
               : 0;
}

int CIOLibAPI::GetCalibrationStatus(int& status)
{
    return m_Device != nullptr ? m_Device->GetCalibrationStatus(status) : kVelgrinNotSupported;
}

// The run and motion state are cleared before the device is asked, so they are gone even when the
// update fails or there is no device.
int CIOLibAPI::UpdateCalibration()
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    ResetRunState();
    ClearMotionState();
    d.PinchValue = 0;
    d.PinchMin = 0;
    d.PinchMax = 1;
    d.PinchCalibrated = ReadPinchParameters(m_DeviceName) ? 1 : 0;
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    // The calibrated models answer 1 for a successful update; callers take 1 or more as
    // success.
    int r = m_Device->UpdateCalibration();
    // An answer of 1 also returns here, so the zero words and the fresh tick below follow only an
    // answer of 0.
    if (r != 0)
        return r;
    r = m_Device->SendZeroDACValues();
    if (r != kVelgrinOk)
        return r;
    UpdateVelgrin();
    return kVelgrinOk;
}

// Derives a first-order low-pass filter with a 50 Hz cutoff from the servo rate. The rate must be
// above 100, twice the cutoff, for the tangent to be meaningful.
int CIOLibAPI::SetVelgrinVelocityFilter(unsigned long rate)
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    const double r = static_cast<double>(rate);
    // At 1000 Hz k is about 0.158, which gives B0 and B1 of about 0.137 and A1 of about 0.727. The
    // gain for a steady input, (B0 + B1) / (1 - A1), is then 1, so a constant velocity passes
    // unchanged.
    const double k = std::tan(50.0 * M_PI / r);
    d.VelocityFilter.CutoffFrequency = 50;
    d.VelocityFilter.PrewarpTangent = k;
    d.VelocityFilter.GainB0 = k / (k + 1);
    d.VelocityFilter.GainB1 = k / (k + 1);
    d.VelocityFilter.GainA1 = (1 - k) / (k + 1);
    d.NominalRate = d.ServoRate = d.InstRate = r;
    // The accepted band is 100 either side of nominal: 900 to 1100 for a rate of 1000.
    d.RateLower = r - 100;
    d.RateUpper = r + 100;
    return kVelgrinOk;
}
