/*
 * Runs the simulated arm and compares its motion, encoder counts, status bits and motor heat with
 * figures worked out by hand. Many tests take a single joint with round numbers from OneJoint; the
 * others use the default arm. A test sets the pose, the amplifiers and a DAC word through Word,
 * then lets Advance step simulated time before it looks. No clock is read, so the results depend
 * on the steps alone.
 */
#include "sim/arm_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace sim;

namespace
{

constexpr double kPi = std::numbers::pi;

// One joint far from its stops, without gravity, friction or damping unless a case adds them.
ArmParameters OneJoint(const std::function<void(ArmJointParameters&)>& adjust)
{
    // Fields not set here keep their defaults, gravityDown and countsPerTurn among them. With
    // inertia 0.002 a torque of 0.1 N m gives 0.1 / 0.002 = 50 rad/s², the figure behind several
    // rows below.
    ArmParameters p;
    p.jointCount = 1;
    ArmJointParameters& j = p.joints[0];
    j.inertia = 0.002;
    j.damping = 0.0;
    j.coulombFriction = 0.0;
    j.gravityTorque = 0.0;
    j.lowerStop = -1000.0;
    j.upperStop = 1000.0;
    j.torquePerCount = 0.0002; // 500 counts = 0.1 N m
    if (adjust)
        adjust(j);
    return p;
}

// The 12-bit word of a DAC value `counts` above zero, as the links send it (inverted).
uint16_t Word(int counts)
{
    // A higher value gives a lower word, so -500 lands 500 above kDacZeroWord. Nothing is clamped
    // here: counts have to keep the result within 12 bits.
    return static_cast<uint16_t>(kDacZeroWord - counts);
}

void Advance(ArmModel& arm, double seconds, double dt = 0.001)
{
    // Rounded, because a quotient such as 0.39 / 0.001 can land just under the whole number and
    // truncation would lose a step.
    const int steps = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < steps; ++i)
        arm.Step(dt);
}

} // namespace

TEST(ArmModel, PhysicalBehaviours)
{
    struct Behaviour
    {
        const char* name;
        std::function<void(ArmJointParameters&)> joint;
        double angle;
        double velocity;
        // One count is 0.0002 N m. In the friction rows 200 counts = 0.04 N m stay below the
        // friction of 0.05, while 300 counts = 0.06 leave 0.01 N m, which accelerates at 0.01 /
        // 0.002 = 5 rad/s² to 0.5 rad/s in 0.1 s.
        int counts; // DAC value above zero
        bool amplifiers;
        double seconds;
        std::function<void(const ArmModel&)> check;
    };
    // Damping rows: 0.1 N m against 0.05 settles at 0.1 / 0.05 = 2 rad/s, with a time constant of
    // 0.002 / 0.05 = 0.04 s, so 2 s is ample. With 0.01 the free joint's constant is 0.002 / 0.01
    // = 0.2 s, and after that time 5 rad/s has dropped to 5 / e, about 1.84.
    const Behaviour behaviours[] = {
        {"gravity pulls a raised joint down", [](ArmJointParameters& j) { j.gravityTorque = 0.1; },
         0.5, 0.0, 0, true, 0.05,
         [](const ArmModel& a)
         {
             EXPECT_LT(a.JointAngle(0), 0.5);
             EXPECT_LT(a.JointVelocity(0), 0.0);
         }},
        {"gravity pulls from the other side back down as well",
         [](ArmJointParameters& j) { j.gravityTorque = 0.1; }, -0.5, 0.0, 0, true, 0.05,
         [](const ArmModel& a) { EXPECT_GT(a.JointVelocity(0), 0.0); }},
        {"gravity at the horizontal accelerates by G / J",
         [](ArmJointParameters& j)
         {
             j.gravityTorque = 0.1;
             // Hanging a quarter turn below angle 0 makes 0 the horizontal, where gravity has its
             // full arm: -0.1 / 0.002 = -50 rad/s², so -0.5 rad/s after 0.01 s.
             j.gravityDown = -kPi / 2;
         },
         0.0, 0.0, 0, true, 0.01,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), -0.5, 0.01); }},
        {"a motor torque equal to gravity holds the joint at the horizontal",
         [](ArmJointParameters& j)
         {
             j.gravityTorque = 0.1;
             j.gravityDown = -kPi / 2;
         },
         0.0, 0.0, 500, true, 0.5,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointAngle(0), 0.0, 1e-6); }},
        {"a motor torque accelerates by torque / inertia", nullptr, 0.0, 0.0, 500, true, 0.1,
         [](const ArmModel& a)
         {
             EXPECT_NEAR(a.JointVelocity(0), 5.0, 1e-9);
             EXPECT_NEAR(a.JointAngle(0), 0.25, 1e-3);
         }},
        {"a DAC value below zero turns the other way", nullptr, 0.0, 0.0, -500, true, 0.1,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), -5.0, 1e-9); }},
        {"with the amplifiers off the DAC words do nothing", nullptr, 0.0, 0.0, 1000, false, 0.5,
         [](const ArmModel& a) { EXPECT_EQ(a.JointAngle(0), 0.0); }},
        {"damping limits the speed to torque / damping",
         [](ArmJointParameters& j) { j.damping = 0.05; }, 0.0, 0.0, 500, true, 2.0,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), 2.0, 0.01); }},
        {"damping slows a free joint with time constant J / b",
         [](ArmJointParameters& j) { j.damping = 0.01; }, 0.0, 5.0, 0, true, 0.2,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), 5.0 * std::exp(-1.0), 0.02); }},
        {"Coulomb friction is still braking just before J v / F",
         [](ArmJointParameters& j) { j.coulombFriction = 0.01; }, 0.0, 2.0, 0, true, 0.39,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), 0.05, 0.002); }},
        {"Coulomb friction has stopped the joint just after and keeps it stopped",
         [](ArmJointParameters& j) { j.coulombFriction = 0.01; }, 0.0, 2.0, 0, true, 0.6,
         [](const ArmModel& a)
         {
             // Friction of 0.01 brakes at 0.01 / 0.002 = 5 rad/s², so 2 rad/s is gone after 0.4 s
             // and 2² / (2 × 5) = 0.4 rad; at 0.39 s 0.05 rad/s is left. The speed must be exactly
             // 0: friction may stop a joint but not push it back the other way.
             EXPECT_EQ(a.JointVelocity(0), 0.0);
             EXPECT_NEAR(a.JointAngle(0), 0.4, 0.002);
         }},
        {"friction holds against a torque below it",
         [](ArmJointParameters& j) { j.coulombFriction = 0.05; }, 0.0, 0.0, 200, true, 1.0,
         [](const ArmModel& a) { EXPECT_EQ(a.JointAngle(0), 0.0); }},
        {"a torque above the friction breaks the joint loose",
         [](ArmJointParameters& j) { j.coulombFriction = 0.05; }, 0.0, 0.0, 300, true, 0.1,
         [](const ArmModel& a) { EXPECT_NEAR(a.JointVelocity(0), 0.01 / 0.002 * 0.1, 1e-6); }},
        {"the upper end stop holds a joint driven into it",
         [](ArmJointParameters& j)
         {
             j.lowerStop = -0.5;
             j.upperStop = 0.5;
         },
         0.0, 0.0, 1000, true, 2.0,
         [](const ArmModel& a)
         {
             EXPECT_GE(a.JointAngle(0), 0.5);
             // 1000 counts are 0.2 N m; against a stiffness of 40 N m/rad they press the stop in
             // by 0.005 rad, and 1.1 leaves a tenth of margin.
             EXPECT_LT(a.JointAngle(0), 0.5 + 0.2 / 40.0 * 1.1);
             EXPECT_NEAR(a.JointVelocity(0), 0.0, 1e-3);
         }},
        {"the lower end stop holds a joint driven into it",
         [](ArmJointParameters& j)
         {
             j.lowerStop = -0.5;
             j.upperStop = 0.5;
         },
         0.0, 0.0, -1000, true, 2.0,
         [](const ArmModel& a)
         {
             EXPECT_LE(a.JointAngle(0), -0.5);
             EXPECT_GT(a.JointAngle(0), -0.5 - 0.2 / 40.0 * 1.1);
         }},
        {"an end stop catches a joint thrown at it",
         [](ArmJointParameters& j)
         {
             j.lowerStop = -0.5;
             j.upperStop = 0.5;
             j.damping = 0.001;
         },
         0.0, 8.0, 0, true, 1.0,
         [](const ArmModel& a)
         {
             // At 8 rad/s the joint carries ½ × 0.002 × 64 = 0.064 J, enough to press a spring of
             // 40 N m/rad in by about 0.057 rad, so 0.6 is out of reach. It may bounce toward the
             // other stop, hence the second bound.
             EXPECT_LT(a.JointAngle(0), 0.6);
             EXPECT_GT(a.JointAngle(0), -0.6);
         }},
    };

    for (const Behaviour& b : behaviours)
    {
        SCOPED_TRACE(b.name);
        ArmModel arm(OneJoint(b.joint));
        arm.SetJointState(0, b.angle, b.velocity);
        arm.SetAmplifiersEnabled(b.amplifiers);
        arm.SetDacWord(0, Word(b.counts));
        Advance(arm, b.seconds);
        b.check(arm);
    }
}

TEST(ArmModel, APositiveDacValueDrivesTheJointTheWayItsEncoderCountsUp)
{
    for (int counts : {300, -300})
    {
        ArmModel arm(OneJoint(nullptr));
        arm.SetAmplifiersEnabled(true);
        arm.SetDacWord(0, Word(counts));
        Advance(arm, 0.05);
        // Read as signed, a count that wrapped below 0 shows its direction: 65500 becomes -36.
        const auto delta = static_cast<int16_t>(arm.EncoderCount(0));
        // Without this a joint that stood still would pass for the negative value, as 0 > 0 is
        // false too.
        EXPECT_NE(delta, 0);
        EXPECT_EQ(delta > 0, counts > 0) << counts;
        EXPECT_EQ(arm.MotorTorque(0) > 0, counts > 0);
        EXPECT_EQ(arm.MotorCurrent(0) > 0, counts > 0);
    }
}

TEST(ArmModel, EncodersCountWholeStepsAndWrapAt16Bits)
{
    ArmModel arm(OneJoint([](ArmJointParameters& j) { j.countsPerTurn = 4000; }));
    const double perCount = 2 * kPi / 4000;
    ASSERT_DOUBLE_EQ(arm.RadiansPerCount(0), perCount);

    struct Case
    {
        // Whole steps are taken by rounding down, not toward zero: -2.5 becomes -3 and wraps to
        // 65533, and 70000.5 becomes 70000 - 65536 = 4464. Apart from 0 the angles stay off the
        // exact edges, where floating-point rounding could tip the count.
        double steps; // angle in counts
        uint16_t count;
    } cases[] = {
        {0.0, 0},         {0.4, 0},       {0.999, 0},      {1.001, 1},
        {1234.5, 1234},   {4000.2, 4000}, {-0.001, 65535}, {-2.5, 65533},
        {65535.5, 65535}, {65536.5, 0},   {70000.5, 4464},
    };
    for (const Case& c : cases)
    {
        arm.SetJointState(0, c.steps * perCount);
        EXPECT_EQ(arm.EncoderCount(0), c.count) << c.steps << " counts";
    }

    // The reset pulse makes the present pose read 0; counting goes on at the same edges.
    arm.SetJointState(0, 190.5 * perCount);
    arm.ResetEncoders();
    EXPECT_EQ(arm.EncoderCount(0), 0);
    arm.SetJointState(0, 191.6 * perCount);
    // The pulse came at whole count 190, so 191.6 reads 191 - 190 = 1 and 189.9 reads 189 - 190 =
    // -1, wrapped to 65535.
    EXPECT_EQ(arm.EncoderCount(0), 1);
    arm.SetJointState(0, 189.9 * perCount);
    EXPECT_EQ(arm.EncoderCount(0), 65535);

    // A script may throw the arm to any finite angle: the frame count saturates instead of
    // overflowing (the sanitizer builds trap the overflow).
    for (const double angle : {1e300, -1e300})
    {
        arm.SetJointState(0, angle);
        EXPECT_EQ(arm.FrameCount(0), angle > 0 ? INT32_MAX : INT32_MIN) << angle;
        (void)arm.EncoderCount(0);
    }
}

TEST(ArmModel, SwitchAndFaultBits)
{
    ArmModel arm; // the default arm: three driven joints at 0, the home position
    EXPECT_EQ(arm.StatusBits(), kStatusWatchdogJumper | kStatusWatchdogOk | kStatusSwitchReleased);

    struct Case
    {
        const char* name;
        std::function<void(ArmModel&)> act;
        uint8_t set;
        uint8_t cleared;
    } cases[] = {
        {"stylus taken off", [](ArmModel& a) { a.SetStylusPresent(false); }, kStatusStylusAbsent,
         0},
        {"switch pressed", [](ArmModel& a) { a.SetStylusSwitch(true); }, 0, kStatusSwitchReleased},
        {"joint 0 off its mark", [](ArmModel& a) { a.SetJointState(0, 0.1); }, kStatusHomeX, 0},
        {"joint 1 off its mark", [](ArmModel& a) { a.SetJointState(1, 0.1); }, kStatusHomeY, 0},
        {"joint 2 off its mark", [](ArmModel& a) { a.SetJointState(2, -0.1); }, kStatusHomeZ, 0},
        {"overcurrent fault",
         [](ArmModel& a)
         {
             ArmFaults f;
             f.overcurrent = true;
             a.SetFaults(f);
         },
         kStatusOvercurrent, 0},
        {"watchdog fault",
         [](ArmModel& a)
         {
             ArmFaults f;
             f.watchdog = true;
             a.SetFaults(f);
         },
         0, kStatusWatchdogOk},
    };
    for (const Case& c : cases)
    {
        ArmModel a;
        c.act(a);
        // Starting from the untouched arm's bits shows that an event moves its own bit and no
        // other.
        const uint8_t expected = static_cast<uint8_t>((arm.StatusBits() | c.set) & ~c.cleared);
        EXPECT_EQ(a.StatusBits(), expected) << c.name;
    }

    // A real overcurrent: a motor current beyond the limit.
    ArmParameters p = DefaultArmParameters();
    p.overcurrentLimit = 1.0;
    ArmModel driven(p);
    driven.SetAmplifiersEnabled(true);
    driven.SetDacWord(0, Word(1000));
    // No step is taken: the current follows the DAC word at once. 1000 × 3.0 / 2048 is about 1.46,
    // above the limit of 1.0.
    EXPECT_NEAR(driven.ReportedCurrent(), 1000 * 3.0 / 2048, 1e-12);
    EXPECT_TRUE(driven.StatusBits() & kStatusOvercurrent);
    EXPECT_EQ(arm.ReportedCurrent(), 0.0);

    // Overspeed of each base joint has its own bit.
    const uint8_t overspeed[3] = {kOverspeedX, kOverspeedY, kOverspeedZ};
    for (int j = 0; j < 3; ++j)
    {
        ArmModel a;
        a.SetJointState(j, 0.0, 25.0);
        EXPECT_EQ(a.SpeedErrorBits(), overspeed[j]) << "joint " << j;
        // The limit lies between 19 and 25 rad/s for these joints. The same arm is used again, so
        // the bit must follow the speed and not stay set.
        a.SetJointState(j, 0.0, -19.0);
        EXPECT_EQ(a.SpeedErrorBits(), 0) << "joint " << j;
    }
}

TEST(ArmModel, TheDefaultArmSinksOntoItsInkwellRest)
{
    ArmModel arm;
    EXPECT_FALSE(arm.InkwellSwitch());
    Advance(arm, 3.0);
    EXPECT_TRUE(arm.InkwellSwitch());
    EXPECT_NEAR(arm.JointAngle(1), arm.Parameters().joints[1].lowerStop, 0.01);
    EXPECT_NEAR(arm.JointAngle(2), arm.Parameters().joints[2].lowerStop, 0.01);
    // Lifting it off the rest opens the switch.
    arm.SetJointState(1, 0.0);
    // No step in between: the switch follows the pose, and raising joint 1 alone is enough.
    EXPECT_FALSE(arm.InkwellSwitch());
}

TEST(ArmModel, MotorsWarmUnderCurrentAndCoolWithout)
{
    ArmModel arm(OneJoint([](ArmJointParameters& j) { j.damping = 0.05; }));
    const ArmJointParameters& j = arm.Parameters().joints[0];
    const double ambient = arm.Parameters().ambientTemperature;
    EXPECT_EQ(arm.MotorTemperature(0), ambient);

    arm.SetAmplifiersEnabled(true);
    arm.SetDacWord(0, Word(1000));
    const double current = 1000 * j.ampsPerCount;
    Advance(arm, 1.0);
    // Over a second, far below the thermal time constant: I² R t / C.
    const double rise = current * current * j.windingResistance / j.heatCapacity;
    // The 2 percent covers the little heat given off to the surroundings within the second.
    EXPECT_NEAR(arm.MotorTemperature(0) - ambient, rise, rise * 0.02);

    const double warm = arm.MotorTemperature(0);
    arm.SetAmplifiersEnabled(false);
    Advance(arm, 60.0, 0.01);
    EXPECT_LT(arm.MotorTemperature(0), warm);
    EXPECT_GT(arm.MotorTemperature(0), ambient);
}

TEST(ArmModel, MotionDependsOnSimulatedTimeOnly)
{
    ArmModel once;
    ArmModel tenfold;
    for (ArmModel* a : {&once, &tenfold})
    {
        a->SetAmplifiersEnabled(true);
        a->SetDacWord(0, Word(400));
        a->SetDacWord(1, Word(-200));
    }
    // Both arms cover 20 × 0.01 = 200 × 0.001 = 0.2 s. Agreement to 1e-12 needs Step to cut a long
    // step into the same small inner steps; one 10 ms integration step would end elsewhere than
    // ten of 1 ms.
    for (int i = 0; i < 20; ++i)
    {
        once.Step(0.01);
        for (int k = 0; k < 10; ++k)
            tenfold.Step(0.001);
    }
    EXPECT_NEAR(once.Time(), 0.2, 1e-12);
    EXPECT_NEAR(tenfold.Time(), 0.2, 1e-12);
    for (int j = 0; j < once.JointCount(); ++j)
    {
        EXPECT_NEAR(once.JointAngle(j), tenfold.JointAngle(j), 1e-12) << j;
        EXPECT_NEAR(once.JointVelocity(j), tenfold.JointVelocity(j), 1e-9) << j;
    }
    // Two arms that stood still would agree as well, so this shows they moved.
    EXPECT_NE(once.JointAngle(0), 0.0);

    // Steps that are not a time do nothing.
    const double angle = once.JointAngle(0);
    once.Step(0.0);
    once.Step(-1.0);
    // Every ordered comparison with NaN is false, so a guard that tests for dt <= 0 would let it
    // through and spoil the state.
    once.Step(std::nan(""));
    EXPECT_EQ(once.JointAngle(0), angle);
}
