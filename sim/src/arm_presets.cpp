#include "sim/arm_presets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sim
{

namespace
{

// Motor constants per motor type of the library's motor table: DAC counts (16-bit) per N mm
// at the motor and amperes per 16-bit count. A 12-bit board word is 16 such counts.
struct Motor
{
    double dacPerTorque;
    double ampsPerCount;
    double windingResistance;
    double thermalResistance; // winding to housing plus housing to ambient
};

constexpr Motor kMotor7 = {340.0, 0.0001318359375, 4.99, 3.2 + 13.2};
constexpr Motor kMotor8 = {513.708, 0.000048828125, 9.99, 2.8402 + 17.6488};
constexpr Motor kMotor15 = {3193.7621832358677, 0.0000274658203125, 19.8, 4.5 + 31};
constexpr Motor kMotor20 = {114.2936867806069, 0.000372314453125, 2.34, 3.1 + 14};
// The two-joint controller drives type-7 motors through a table of its own.
constexpr Motor kBrantelMotor = {918.3856502242153, kMotor7.ampsPerCount, kMotor7.windingResistance,
                                 kMotor7.thermalResistance};

struct CountRange
{
    int32_t low;
    int32_t high;
};

// Stops this far beyond the range a sweep must reach: a test that asks for the range end
// strictly, or pushes to a target a few counts past it, still finds room.
constexpr int32_t kStopMargin = 100;

void SetMotor(ArmJointParameters& j, const Motor& m)
{
    j.torquePerCount = 16.0 / (m.dacPerTorque * 1000.0 * j.reduction);
    j.ampsPerCount = 16.0 * m.ampsPerCount;
    j.windingResistance = m.windingResistance;
    j.thermalResistance = m.thermalResistance;
}

// The encoder test's controller may run up to 150 counts past its setpoint before it stops
// the test, and does when a loop tick comes late; a stop that near one of its stage targets
// would hold the arm there until the controller's output runs out of range.
constexpr int32_t kControllerMargin = 150 + kStopMargin;

// `alsoReach` is a count the arm must reach besides the range (a rest pose), `targets` the
// lowest and highest stage targets of the encoder test's controller on the joint.
void SetStops(ArmJointParameters& j, CountRange range, int32_t alsoReach,
              CountRange targets = {0, 0})
{
    const int32_t low = std::min(
        {range.low - kStopMargin, alsoReach - kStopMargin, targets.low - kControllerMargin});
    const int32_t high = std::max(
        {range.high + kStopMargin, alsoReach + kStopMargin, targets.high + kControllerMargin});
    const double a = AngleOfCount(j, low);
    const double b = AngleOfCount(j, high);
    j.lowerStop = std::min(a, b);
    j.upperStop = std::max(a, b);
}

// The stylus speed a base joint would reach under a full-scale DAC word with nothing in its
// way, at the arm's full reach. Two things of the test pages bound it. From above, the
// library turns forces off above 1200 mm/s, and the capstan test's settle drives all three
// joints at once with 0.2, 0.35 and 0.3 of full scale: at this figure a Kestal's stylus
// stays near 700 mm/s there, while a push of the hand (2 N m) or a full word still throws it
// past the limit. From below, the settle takes the arm for resting once no count moves more
// than 5 in a 1 ms step: a Kestal's X drum at 0.2 of full scale must turn faster than that
// (2 rad/s at 2048 counts per motor turn and a reduction of 0.134), or the test records a
// rest short of the stops. 4 m/s puts it at 7 counts per step.
constexpr double kFullScaleStylusSpeed = 4.0; // m/s

// The viscous damping of a driven base joint, N m s/rad at the drum. Its lower bound is the
// motor's back-EMF through a voltage drive, k_t^2 / R reflected through the reduction, with
// k_t the torque per ampere of the motor table (torque per DAC count over amperes per DAC
// count) and R its winding: about 0.009 on a Kestal, 0.02 to 0.04 on a Tabrel. That alone
// lets a drum run at tens of rad/s; the capstan, the bearings and the drive's current loop
// add the rest, taken here as what makes a full-scale word (32768 counts over the table's
// DAC counts per N mm, through the reduction: 0.48 N m on a Kestal's drums, 1.3 to 1.8 N m
// on a Tabrel's) move the stylus at kFullScaleStylusSpeed at a reach of the model's two link
// lengths: 0.033 N m s/rad on a Kestal, 0.09 to 0.12 on a Tabrel.
double DrivenJointDamping(const Motor& m, double reduction, double reachMetres)
{
    const double torquePerAmp = (1.0 / (m.dacPerTorque * 1000.0)) / m.ampsPerCount;
    const double backEmf =
        torquePerAmp * torquePerAmp / m.windingResistance / (reduction * reduction);
    const double fullScaleTorque = 32768.0 / (m.dacPerTorque * 1000.0 * reduction);
    const double fullScaleJointSpeed = kFullScaleStylusSpeed / reachMetres;
    return std::max(backEmf, fullScaleTorque / fullScaleJointSpeed);
}

// A base joint: driven, encoder on the motor, reading 0 where the arm rests at power-up.
// `reach` is the model's two link lengths in metres (those of the library's default
// records: 2 x 139.7 mm, the Tabrel's 2 x 133.35 mm).
ArmJointParameters BaseJoint(int countsPerTurn, double reduction, int encoderSign,
                             const Motor& motor, double reach)
{
    ArmJointParameters j;
    j.countsPerTurn = countsPerTurn;
    j.reduction = reduction;
    j.encoderSign = encoderSign;
    j.zeroAtPowerUp = true;
    j.markCount = 0;
    j.damping = DrivenJointDamping(motor, reduction, reach);
    // A drum moves about a tenth of a radian per 1000 counts; the stops of the default arm
    // are stiff enough for that. Critically damped against the joint's inertia, the arm
    // comes to rest on a stop instead of rebounding from it.
    j.stopStiffness = 40.0;
    j.stopDamping = 2.0 * std::sqrt(j.stopStiffness * j.inertia);
    SetMotor(j, motor);
    return j;
}

// Link lengths L1 + L2 of the models' records, m.
constexpr double kReach139 = 2 * 0.1397;
constexpr double kReachTabrel = 2 * 0.13335;

// A sensed gimbal joint, absolute: it reads countAtZero at angle 0.
ArmJointParameters GimbalJoint(int countsPerTurn, int32_t countAtZero)
{
    ArmJointParameters g;
    g.inertia = 2e-5;
    g.damping = 2e-4;
    g.coulombFriction = 2e-4;
    g.stopStiffness = 1.0;
    g.stopDamping = 0.005;
    g.torquePerCount = 0.0;
    g.ampsPerCount = 0.0;
    g.countsPerTurn = countsPerTurn;
    g.countAtZero = countAtZero;
    g.markCount = 0;
    return g;
}

void SetMark(ArmJointParameters& j, int index, int32_t centre, int32_t width)
{
    j.marks[index] = IndexMark{centre - width / 2, centre - width / 2 + width - 1};
    j.markCount = std::max(j.markCount, index + 1);
}

// Where the arm rests: its start pose, and for models with an inkwell also the inkwell pose
// (the base joints) in counts of the joints' frames.
void SetRest(ArmParameters& p, const int32_t counts[], int n, bool inkwell)
{
    for (int j = 0; j < n; ++j)
        p.startPose[j] = AngleOfCount(p.joints[j], counts[j]);
    if (inkwell)
        for (int j = 0; j < 3; ++j)
            p.inkwellPose[j] = p.startPose[j];
    else
        for (int j = 0; j < 3; ++j)
            p.inkwellPose[j] = 1e9; // no inkwell: the switch never closes
}

// The Tabrel's index marks: three flags and two gaps on X and Y below revision 9, one flag
// per axis from 9 on. The widths sit inside the library's windows and the test limits, and
// the gaps between the flags come out inside theirs.
void SetTabrelMarks(ArmParameters& p, int revision)
{
    if (revision < 9)
    {
        SetMark(p.joints[0], 0, -5439, 1150);
        SetMark(p.joints[0], 1, 0, 1584);
        SetMark(p.joints[0], 2, 5439, 2018);
        SetMark(p.joints[1], 0, -10334, 1100);
        SetMark(p.joints[1], 1, -6268, 1436);
        SetMark(p.joints[1], 2, -2202, 1776);
        SetMark(p.joints[2], 0, 1295, 1100);
    }
    else
    {
        SetMark(p.joints[0], 0, 0, 1340);
        SetMark(p.joints[1], 0, -6268, 1280);
        SetMark(p.joints[2], 0, 1295, 770);
    }
    p.markBitSet = true;
}

ArmParameters Tabrel(int revision)
{
    ArmParameters p;
    p.jointCount = 6;
    const double reduction[3] = {0.052297, 0.0671641, 0.07399};
    const CountRange base[3] = {{-11300, 11200}, {-16500, -100}, {-10000, 6300}};
    // The encoder test drives Y to 0 before its stages, and X a few counts past its range.
    const int32_t reach[3] = {-11305, 0, -10005};
    // The encoder test's stage targets.
    const CountRange targets[3] = {{-11305, 11100}, {-16505, 0}, {-10005, 6000}};
    for (int j = 0; j < 3; ++j)
    {
        p.joints[j] = BaseJoint(4096, reduction[j], -1, kMotor7, kReachTabrel);
        SetStops(p.joints[j], base[j], reach[j], targets[j]);
    }
    const CountRange gimbal[3] = {{400, 3600}, {1500, 3000}, {400, 3900}};
    for (int k = 0; k < 3; ++k)
    {
        const int32_t middle = (gimbal[k].low + gimbal[k].high) / 2;
        p.joints[3 + k] = GimbalJoint(4468, middle);
        SetStops(p.joints[3 + k], gimbal[k], middle);
    }
    SetTabrelMarks(p, revision);
    // Parked away from every mark, so that the calibration finds them only when swept.
    const int32_t rest[6] = {-8500, -14000, -6000, 2000, 2250, 2150};
    SetRest(p, rest, 6, false);
    return p;
}

ArmParameters Kestal()
{
    ArmParameters p;
    p.jointCount = 6;
    const double reduction[3] = {0.13403, 0.132996, 0.13282};
    const CountRange base[3] = {{-2350, 2238}, {-3750, -100}, {-450, 2200}};
    // The encoder test's stages reach a few counts past the ranges, and Z up to 2500.
    const int32_t reach[3] = {-2355, -3755, 2500};
    const CountRange targets[3] = {{-2355, 2243}, {-3755, -95}, {-455, 2500}};
    // The inkwell pose is the calibration's reference (X, Y, Z and gimbal words 1, 2).
    const int32_t inkwell[6] = {0, -659, -910, 2048, 2654, 2048};
    for (int j = 0; j < 3; ++j)
    {
        p.joints[j] = BaseJoint(2048, reduction[j], -1, kMotor8, kReach139);
        SetStops(p.joints[j],
                 {std::min(base[j].low, inkwell[j]), std::max(base[j].high, inkwell[j])}, reach[j],
                 targets[j]);
    }
    const CountRange gimbal[3] = {{250, 3800}, {2895, 3800}, {600, 3500}};
    for (int k = 0; k < 3; ++k)
    {
        p.joints[3 + k] = GimbalJoint(4915, inkwell[3 + k]);
        SetStops(p.joints[3 + k], gimbal[k], inkwell[3 + k]);
    }
    SetRest(p, inkwell, 6, true);
    p.inkwellTolerance = 40 * p.joints[0].reduction * 2.0 * std::numbers::pi / 2048;
    p.buttonCount = 2;
    p.inkwellOnHomeBits = true;
    return p;
}

ArmParameters Zylith()
{
    ArmParameters p;
    p.jointCount = 6;
    const double reduction[3] = {0.052297, 0.0671641, 0.0834805};
    const CountRange base[3] = {{-11300, 11200}, {-16500, -100}, {-10000, 6300}};
    const int32_t inkwell[6] = {0, -1781, 3132, 0, 500, 2048};
    for (int j = 0; j < 3; ++j)
    {
        p.joints[j] = BaseJoint(4096, reduction[j], -1, kMotor7, kReach139);
        SetStops(p.joints[j], base[j], inkwell[j]);
    }
    const int counts[3] = {2000, 2000, 5174};
    for (int k = 0; k < 3; ++k)
    {
        p.joints[3 + k] = GimbalJoint(counts[k], inkwell[3 + k]);
        SetStops(p.joints[3 + k], {inkwell[3 + k] - 500, inkwell[3 + k] + 500}, inkwell[3 + k]);
    }
    SetRest(p, inkwell, 6, true);
    p.inkwellOnGimbalBit12 = true;
    return p;
}

// The Vantor arms: reset calibration (no index marks), gimbal encoders, and on the 6-DOF
// model gimbal motors and a thumb pad on the second board.
ArmParameters Vantor(bool sixDof)
{
    ArmParameters p;
    p.jointCount = 6;
    const double reduction[3] = {0.076912, 0.090066, 0.090066};
    // The channels cross over (axis map 0, 2, 1): the second channel's encoder counts the
    // way the library's third axis undoes, and the other way round.
    const int sign[3] = {1, -1, -1};
    for (int j = 0; j < 3; ++j)
    {
        p.joints[j] = BaseJoint(4000, reduction[j], sign[j], kMotor20, kReach139);
        SetStops(p.joints[j], {-8000, 8000}, 0);
    }
    for (int k = 0; k < 3; ++k)
    {
        p.joints[3 + k] = GimbalJoint(sixDof ? 2048 : 2000, 0);
        SetStops(p.joints[3 + k], {-700, 700}, 0);
    }
    if (sixDof)
    {
        const double gimbalReduction[3] = {0.0131766, 0.0131766, 0.0453854};
        for (int k = 0; k < 3; ++k)
        {
            ArmJointParameters& g = p.joints[3 + k];
            g.reduction = gimbalReduction[k];
            SetMotor(g, kMotor15);
            SetStops(g, {-700, 700}, 0);
        }
        p.pinchType = 1;
    }
    const int32_t rest[6] = {0, 0, 0, 0, 0, 0};
    SetRest(p, rest, 6, false);
    return p;
}

ArmParameters Brantel()
{
    ArmParameters p;
    p.jointCount = 2;
    const int sign[2] = {-1, 1};
    for (int j = 0; j < 2; ++j)
    {
        p.joints[j] = BaseJoint(2000, 1.0 / 57, sign[j], kBrantelMotor, kReach139);
        SetStops(p.joints[j], {-8000, 8000}, 0);
    }
    p.inkwellPose[0] = 1e9;
    return p;
}

} // namespace

double AngleOfCount(const ArmJointParameters& joint, double count)
{
    const double reduction = joint.reduction > 0.0 ? joint.reduction : 1.0;
    const double perCount = 2.0 * std::numbers::pi * reduction / std::max(joint.countsPerTurn, 1);
    const int sign = joint.encoderSign < 0 ? -1 : 1;
    return sign * (count - joint.countAtZero + 0.5) * perCount;
}

ArmParameters ArmParametersFor(int model, int revision)
{
    const int reported = revision & 0x0F;
    ArmParameters p;
    switch (model)
    {
    case kArmModelVantor:
        p = Vantor(false);
        break;
    case kArmModelTabrel:
        p = Tabrel(reported);
        break;
    case kArmModelVantor6Dof:
        p = Vantor(true);
        break;
    case kArmModelKestal:
        p = Kestal();
        break;
    case kArmModelZylith:
        p = Zylith();
        break;
    case kArmModelBrantel:
        p = Brantel();
        break;
    default:
        p = DefaultArmParameters();
        break;
    }
    p.revision = static_cast<uint8_t>(reported);
    return p;
}

uint16_t KestalLanGimbalValue(uint16_t analog)
{
    const double raw = 4125.0 - std::min<double>(analog, 4125.0) / 6.6;
    return static_cast<uint16_t>(std::clamp(std::lround(raw), 3500L, 4125L));
}

} // namespace sim
