/*
 * Integrates a jointed arm in time and presents it as a controller board would see it: DAC words
 * go in, encoder counts, gimbal words and status bits come out. Step splits the elapsed time into
 * substeps, and each turns the held DAC words, external torques, gravity, stops and friction into
 * new velocities, angles and winding temperatures. The readout methods derive their values from
 * that state on demand, so they show the arm as of the last step. Two counts exist for a joint:
 * the encoder's, which includes cable slip and a resettable zero, and the joint's own frame, which
 * the index marks use.
 */
#include "sim/arm_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace sim
{

namespace
{

// Amperes. An injected overcurrent fault makes ReportedCurrent show at least this much, even with
// the motors idle.
constexpr double kFaultCurrent = 4.0;

double Sign(double x)
{
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

} // namespace

ArmParameters DefaultArmParameters()
{
    ArmParameters p;
    p.jointCount = 6;

    // Base yaw: no gravity about a vertical axis.
    p.joints[0].lowerStop = -1.2;
    p.joints[0].upperStop = 1.2;
    // Shoulder and elbow: the arm sinks onto its lower stops when the motors are off, which
    // is where the inkwell rest is.
    p.joints[1].gravityTorque = 0.15;
    // Gravity pulls towards this angle. With it at -pi/2 the torque is -0.15 * cos(angle): -0.15 N
    // m at angle 0 and still about -0.12 at the lower stop of -0.6, so an unpowered shoulder sinks
    // all the way.
    p.joints[1].gravityDown = -std::numbers::pi / 2;
    p.joints[1].lowerStop = -0.6;
    p.joints[1].upperStop = 1.2;
    p.joints[2].gravityTorque = 0.08;
    p.joints[2].gravityDown = -std::numbers::pi / 2;
    p.joints[2].lowerStop = -0.8;
    p.joints[2].upperStop = 0.8;
    p.inkwellPose[0] = 0.0;
    // Taken from the stops so that the rest pose follows when a stop is changed. The yaw joint has
    // no gravity to bring it back, so its pose is simply 0.
    p.inkwellPose[1] = p.joints[1].lowerStop;
    p.inkwellPose[2] = p.joints[2].lowerStop;

    // Gimbal: light, sensed, not driven.
    for (int j = 3; j < 6; ++j)
    {
        ArmJointParameters& g = p.joints[j];
        g.inertia = 2e-5;
        g.damping = 2e-4;
        g.coulombFriction = 2e-4;
        g.lowerStop = -2.5;
        g.upperStop = 2.5;
        g.stopStiffness = 1.0;
        g.stopDamping = 0.005;
        g.torquePerCount = 0.0;
        g.ampsPerCount = 0.0;
        g.countsPerTurn = 2000;
    }
    return p;
}

ArmModel::ArmModel(const ArmParameters& parameters)
    : m_Parameters(parameters), m_PinchWord(parameters.pinchAtRest)
{
    m_Parameters.jointCount = std::clamp(m_Parameters.jointCount, 0, kArmMaxJoints);
    for (int j = 0; j < kArmMaxJoints; ++j)
    {
        ArmJointParameters& p = m_Parameters.joints[j];
        if (p.countsPerTurn < 1)
            p.countsPerTurn = 1;
        // Written as a negated comparison so that NaN is replaced too. These repairs must come
        // before RawCount below, which divides by an angle per count made from the reduction and
        // countsPerTurn.
        if (!(p.reduction > 0.0) || !std::isfinite(p.reduction))
            p.reduction = 1.0;
        p.encoderSign = p.encoderSign < 0 ? -1 : 1;
        p.markCount = std::clamp(p.markCount, 0, kArmMaxMarks);
        Joint& s = m_Joints[j];
        s.temperature = m_Parameters.ambientTemperature;
        if (std::isfinite(m_Parameters.startPose[j]))
            s.angle = m_Parameters.startPose[j];
        // Needs the start angle already set: the encoder then reads 0 at the start pose, whatever
        // that pose is.
        if (p.zeroAtPowerUp)
            s.encoderZero = RawCount(j);
    }
}

void ArmModel::SetStylusButton(int button, bool pressed)
{
    if (button == 0 || button == 1)
        m_StylusPressed[button] = pressed;
}

bool ArmModel::StylusButton(int button) const
{
    return (button == 0 || button == 1) && m_StylusPressed[button];
}

void ArmModel::SetDacWord(int joint, uint16_t word)
{
    if (Valid(joint))
        m_Joints[joint].dacWord = std::min<uint16_t>(word, 4095);
}

uint16_t ArmModel::DacWord(int joint) const
{
    return Valid(joint) ? m_Joints[joint].dacWord : kDacZeroWord;
}

void ArmModel::SetExternalTorque(int joint, double torque)
{
    if (Valid(joint) && std::isfinite(torque))
        m_Joints[joint].externalTorque = torque;
}

double ArmModel::MotorCurrent(int joint) const
{
    if (!Valid(joint) || !m_AmplifiersOn)
        return 0.0;
    // The scale is inverted: a word 100 below the zero word is +100 counts and drives the joint
    // towards larger angles, given a positive torquePerCount. MotorTorque uses the same sign.
    const double counts = double(kDacZeroWord) - double(m_Joints[joint].dacWord);
    return counts * m_Parameters.joints[joint].ampsPerCount;
}

double ArmModel::MotorTorque(int joint) const
{
    if (!Valid(joint) || !m_AmplifiersOn)
        return 0.0;
    const double counts = double(kDacZeroWord) - double(m_Joints[joint].dacWord);
    return counts * m_Parameters.joints[joint].torquePerCount;
}

void ArmModel::Step(double dt)
{
    if (!(dt > 0.0) || !std::isfinite(dt))
        return;
    const double maxSubstep = m_Parameters.maxSubstep > 0.0 ? m_Parameters.maxSubstep : dt;
    // Equal substeps: stepping 10 ms once and 1 ms ten times run the same arithmetic.
    const double n = std::ceil(dt / maxSubstep - 1e-9);
    const int count = n < 1.0 ? 1 : static_cast<int>(n);
    const double h = dt / count;
    for (int i = 0; i < count; ++i)
        Substep(h);
    m_Time += dt;
}

void ArmModel::Substep(double h)
{
    for (int j = 0; j < m_Parameters.jointCount; ++j)
    {
        const ArmJointParameters& p = m_Parameters.joints[j];
        Joint& s = m_Joints[j];

        double torque = MotorTorque(j) + s.externalTorque;
        // A pendulum torque: zero at gravityDown, largest a quarter turn away, and directed back
        // towards it.
        torque += -p.gravityTorque * std::sin(s.angle - p.gravityDown);
        const double damping = p.damping;
        // A stop is a damped contact both ways, so the joint comes to rest against it rather
        // than rebound; it only ever pushes the joint out, never holds it in.
        if (s.angle > p.upperStop)
            torque += std::min(0.0, -p.stopStiffness * (s.angle - p.upperStop) -
                                        p.stopDamping * s.velocity);
        else if (s.angle < p.lowerStop)
            torque += std::max(0.0, p.stopStiffness * (p.lowerStop - s.angle) -
                                        p.stopDamping * s.velocity);

        // A motor pushing into a stop harder than the capstan holds turns its drum no further,
        // so the cable slips and the encoder runs on.
        const double motor = MotorTorque(j);
        // Slip is kept in encoder counts. With slipRate 1000, encoderSign -1 and a positive motor
        // torque, a 1 ms substep adds -1 count while the angle is left alone. A slipTorque of 0
        // turns slipping off.
        if (p.slipTorque > 0.0 && std::fabs(motor) > p.slipTorque &&
            ((s.angle >= p.upperStop && motor > 0.0) || (s.angle <= p.lowerStop && motor < 0.0)))
            s.slip += Sign(motor) * p.encoderSign * p.slipRate * h;

        // Coulomb friction: a joint at rest stays there until the torque breaks it loose; a
        // moving one is braked against its motion and stops rather than reverse within a
        // substep. Damping is taken implicitly so that no stiffness of it can blow up.
        double velocity;
        // The exact comparison with 0.0 works because the branches below store exactly zero when a
        // joint stops. Breakaway torque matters only here; once moving, the joint feels Coulomb
        // friction alone.
        if (s.velocity == 0.0 &&
            std::fabs(torque) <= std::max(p.coulombFriction, p.breakawayTorque))
            velocity = 0.0;
        else
        {
            // A joint just breaking loose has no direction of motion yet, so friction opposes the
            // torque instead.
            const double direction = s.velocity != 0.0 ? Sign(s.velocity) : Sign(torque);
            const double net = torque - p.coulombFriction * direction;
            // This is inertia * (v' - v) = h * (net - damping * v') solved for the new velocity
            // v'.
            velocity = (p.inertia * s.velocity + h * net) / (p.inertia + damping * h);
            if (s.velocity != 0.0 && velocity * s.velocity < 0.0)
                velocity = 0.0;
        }
        s.velocity = velocity;
        // The angle advances with the new velocity, not the old one; using the old one would feed
        // energy into the stiff spring of a stop.
        s.angle += h * velocity;

        const double current = MotorCurrent(j);
        // Resistive heating against loss to ambient. At a steady 1 A, a 4.99 ohm winding with 16.4
        // K/W settles about 82 degrees above ambient. With the amplifiers off the current is 0 and
        // the winding only relaxes towards ambient.
        const double heat = current * current * p.windingResistance;
        const double loss = (s.temperature - m_Parameters.ambientTemperature) /
                            (p.thermalResistance > 0.0 ? p.thermalResistance : 1.0);
        if (p.heatCapacity > 0.0)
            s.temperature += h * (heat - loss) / p.heatCapacity;
    }
}

void ArmModel::SetJointState(int joint, double angle, double velocity)
{
    if (!Valid(joint) || !std::isfinite(angle) || !std::isfinite(velocity))
        return;
    m_Joints[joint].angle = angle;
    m_Joints[joint].velocity = velocity;
}

double ArmModel::JointAngle(int joint) const
{
    return Valid(joint) ? m_Joints[joint].angle : 0.0;
}

double ArmModel::JointVelocity(int joint) const
{
    return Valid(joint) ? m_Joints[joint].velocity : 0.0;
}

double ArmModel::RadiansPerCount(int joint) const
{
    if (!Valid(joint))
        return 0.0;
    const ArmJointParameters& p = m_Parameters.joints[joint];
    // The encoder sits on the motor side of the reduction: 2048 counts per turn with a reduction
    // of 0.134 gives about 0.00041 rad of joint angle per count.
    return 2.0 * std::numbers::pi * p.reduction / p.countsPerTurn;
}

// Well inside int64_t, and far beyond any count a joint's travel gives.
constexpr double kCountLimit = 1e15;

// The encoder's count before its zero is subtracted, slip included. It does not check the joint
// index, so callers must. Rounding is downward: -0.2 counts reads as -1, which keeps every count
// equally wide across zero.
int64_t ArmModel::RawCount(int joint) const
{
    const ArmJointParameters& p = m_Parameters.joints[joint];
    const double counts = p.encoderSign * m_Joints[joint].angle / RadiansPerCount(joint);
    // A script can throw the arm to any finite angle; the counter saturates far beyond any
    // encoder's travel instead of overflowing.
    const double raw =
        std::clamp(std::floor(counts + m_Joints[joint].slip), -kCountLimit, kCountLimit);
    return static_cast<int64_t>(raw) + p.countAtZero;
}

// The count without slip or encoder zero. Index marks are fixed to the joint, so after a slip they
// stay put here while EncoderCount has drifted from them.
int32_t ArmModel::FrameCount(int joint) const
{
    if (!Valid(joint))
        return 0;
    const ArmJointParameters& p = m_Parameters.joints[joint];
    const double counts = p.encoderSign * m_Joints[joint].angle / RadiansPerCount(joint);
    const int64_t frame =
        static_cast<int64_t>(std::clamp(std::floor(counts), -kCountLimit, kCountLimit)) +
        p.countAtZero;
    return static_cast<int32_t>(std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX));
}

uint16_t ArmModel::GimbalWord(int k) const
{
    if (k < 0 || k > 2)
        return 0;
    uint16_t word = EncoderCount(3 + k);
    // On these models bit 12 of the third word carries the inkwell switch, inverted: a count of
    // 0x0800 reads 0x1800 with the switch open and 0x0800 with it closed. Count bits above the low
    // 12 are dropped.
    if (k == 2 && m_Parameters.inkwellOnGimbalBit12)
        word = static_cast<uint16_t>((word & 0x0FFF) | (InkwellSwitch() ? 0 : 0x1000));
    return word;
}

uint16_t ArmModel::EncoderCount(int joint) const
{
    if (!Valid(joint))
        return 0;
    // The subtraction is reduced modulo 65536 like a 16-bit counter, so one count below the zero
    // reads 65535.
    return static_cast<uint16_t>(
        static_cast<uint64_t>(RawCount(joint) - m_Joints[joint].encoderZero) & 0xFFFFu);
}

void ArmModel::ResetEncoders()
{
    for (int j = 0; j < m_Parameters.jointCount; ++j)
        m_Joints[j].encoderZero = RawCount(j);
}

void ArmModel::ResetEncoder(int joint)
{
    if (Valid(joint))
        m_Joints[joint].encoderZero = RawCount(joint);
}

double ArmModel::MotorTemperature(int joint) const
{
    return Valid(joint) ? m_Joints[joint].temperature : m_Parameters.ambientTemperature;
}

void ArmModel::SetMotorTemperature(int joint, double celsius)
{
    if (Valid(joint) && std::isfinite(celsius))
        m_Joints[joint].temperature = celsius;
}

bool ArmModel::HomeSensor(int joint) const
{
    if (!Valid(joint))
        return false;
    const ArmJointParameters& p = m_Parameters.joints[joint];
    const int32_t count = FrameCount(joint);
    // Both ends of a mark are inclusive: a mark from -670 to 669 is 1340 counts wide.
    for (int i = 0; i < p.markCount; ++i)
        if (count >= p.marks[i].first && count <= p.marks[i].last)
            return true;
    return false;
}

bool ArmModel::InkwellSwitch() const
{
    if (m_Parameters.jointCount < 3)
        return false;
    // All three base joints must be within the tolerance at once. A pose of 1e9, as the presets
    // use for arms with no inkwell, keeps the switch open at ordinary angles.
    for (int j = 0; j < 3; ++j)
        if (std::fabs(m_Joints[j].angle - m_Parameters.inkwellPose[j]) >
            m_Parameters.inkwellTolerance)
            return false;
    return true;
}

double ArmModel::ReportedCurrent() const
{
    // The largest single motor current by magnitude, not the sum over the motors.
    double largest = 0.0;
    for (int j = 0; j < m_Parameters.jointCount; ++j)
        largest = std::max(largest, std::fabs(MotorCurrent(j)));
    return m_Faults.overcurrent ? std::max(largest, kFaultCurrent) : largest;
}

bool ArmModel::Overcurrent() const
{
    return m_Faults.overcurrent || ReportedCurrent() > m_Parameters.overcurrentLimit;
}

uint8_t ArmModel::StatusBits() const
{
    uint8_t bits = kStatusWatchdogJumper;
    // One line serves two purposes: with two buttons it follows the second button, otherwise the
    // stylus's presence. Its bit is set when the line is open, so a released second button reads
    // as an absent stylus.
    const bool lowLineOpen = m_Parameters.buttonCount >= 2 ? !m_StylusPressed[1] : !m_StylusPresent;
    if (lowLineOpen)
        bits |= kStatusStylusAbsent;
    if (!m_StylusPressed[0])
        bits |= kStatusSwitchReleased;
    if (m_Parameters.inkwellOnHomeBits)
    {
        if (InkwellSwitch())
            bits |= kStatusHomeX | kStatusHomeY | kStatusHomeZ;
    }
    else
    {
        // This picks the polarity: when true a home bit is set on a mark, when false it is set off
        // the marks.
        const bool set = m_Parameters.markBitSet;
        if (HomeSensor(1) == set)
            bits |= kStatusHomeY;
        if (HomeSensor(2) == set)
            bits |= kStatusHomeZ;
        if (HomeSensor(0) == set)
            bits |= kStatusHomeX;
    }
    if (Overcurrent())
        bits |= kStatusOvercurrent;
    if (!m_Faults.watchdog)
        bits |= kStatusWatchdogOk;
    return bits;
}

uint8_t ArmModel::SpeedErrorBits() const
{
    static constexpr uint8_t kBits[3] = {kOverspeedX, kOverspeedY, kOverspeedZ};
    // Injected bits are masked to the three base axes, then joined by those measured below; an
    // injected bit stays set however slowly the joint moves.
    uint8_t bits = m_Faults.overspeedBits & (kOverspeedX | kOverspeedY | kOverspeedZ);
    for (int j = 0; j < 3 && j < m_Parameters.jointCount; ++j)
        if (std::fabs(m_Joints[j].velocity) > m_Parameters.joints[j].overspeed)
            bits |= kBits[j];
    return bits;
}

} // namespace sim
