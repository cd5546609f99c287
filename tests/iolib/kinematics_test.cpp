/*
 * Checks the arm kinematics, the joint velocity filter and the torque limits against numerical
 * derivatives, independently built rotations, round trips and values worked out by hand. The
 * kinematics tests go through Transform and Jacobian, which first compute the joint sines and
 * cosines, then call the variant the arm needs and hide the array layouts. The filter tests share
 * one device record, which carries the history from one Step to the next and is rebuilt by SetUp
 * whenever a test needs a fresh start. The random samples come from fixed seeds, so a failure can
 * be repeated.
 */
#include "devices/kinematics.h"

#include "devices/device_data.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace
{

constexpr double kPi = std::numbers::pi;

using Pose = std::array<double, 6>;
using Matrix3 = Eigen::Matrix3d;
using Vector3 = Eigen::Vector3d;

// Geometry of one arm under test. The zylith flag picks the function variant, and L3 is passed on
// only when that flag is set, which is why the other rows of the table leave it at 0.
struct Arm
{
    const char* name;
    bool zylith;
    double L1, L2, L3;
    double offset[3];
};

// Several rows have L1 equal to L2, where swapping the two lengths in a formula would go
// unnoticed; the rows with 133.35 and 180, and with 120 and 150, expose such a swap. Nonzero
// offsets of both signs do the same for the translation.
const Arm kArms[] = {
    {"Vantor 1.0", false, 139.7, 139.7, 0.0, {0.0, 0.0, 0.0}},
    {"Vantor 1.5", false, 209.55, 209.55, 0.0, {5.0, -110.0, 88.0}},
    {"Vantor 3.0", false, 457.2, 457.2, 0.0, {0.0, -200.0, 300.0}},
    {"unequal links", false, 133.35, 180.0, 0.0, {-3.0, 4.0, 12.0}},
    {"Zylith", true, 139.7, 139.7, 47.5, {0.0, -35.0, 110.0}},
    {"Zylith long stylus", true, 120.0, 150.0, 90.0, {2.0, 3.0, -4.0}},
};

struct Frame
{
    Matrix3 rotation;
    Vector3 position;
};

// Returns the pose as a rotation and a position. The trig table has to be filled first, because
// the transform functions take their angles from it and not from q.
Frame Transform(const Arm& arm, const Pose& q)
{
    double trig[kJointTrigSize];
    double t[16];
    ComputeJointTrig(q.data(), trig);
    if (arm.zylith)
    {
        ComputeEndpointTransformZylith(t, arm.offset, trig, arm.L1, arm.L2, arm.L3);
    }
    else
    {
        ComputeEndpointTransform(t, arm.offset, trig, arm.L1, arm.L2);
    }
    // With column-major storage these four elements are the bottom row of the homogeneous matrix,
    // which must be exactly 0 0 0 1. EXPECT is used because the fatal ASSERT macros cannot appear
    // in a function that returns a value.
    EXPECT_EQ(t[3], 0.0);
    EXPECT_EQ(t[7], 0.0);
    EXPECT_EQ(t[11], 0.0);
    EXPECT_EQ(t[15], 1.0);
    Frame f;
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
        {
            // Column-major: row 2 of column 1 is t[6], and the translation fills t[12] to t[14].
            f.rotation(row, col) = t[4 * col + row];
        }
        f.position(row) = t[12 + row];
    }
    return f;
}

// Fills j in row-major order, six entries per row, unlike the column-major transform. Rows 0 to 2
// are linear and rows 3 to 5 angular; the Zylith variant writes only the first three, so the
// caller has to preset the rest if it reads them.
void Jacobian(const Arm& arm, const Pose& q, double j[36])
{
    double trig[kJointTrigSize];
    ComputeJointTrig(q.data(), trig);
    if (arm.zylith)
    {
        ComputeJacobianZylith(arm.L1, arm.L2, arm.L3, j, trig);
    }
    else
    {
        ComputeJacobian(arm.L1, arm.L2, j, trig);
    }
}

Pose RandomPose(std::mt19937& rng)
{
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    Pose q;
    for (double& a : q)
    {
        a = angle(rng);
    }
    return q;
}

// Reads the vector w out of a matrix that stands for the cross product with w. Only one of each
// pair of opposite elements is used, so the argument must already be skew-symmetric, at least to
// within the tolerance of the caller.
Vector3 Vee(const Matrix3& skew)
{
    return {skew(2, 1), skew(0, 2), skew(1, 0)};
}

// Starts each record from the library defaults, so a test sets only the fields it is about.
_VELGRIN_DEVICE_DATA MakeData()
{
    _VELGRIN_DEVICE_DATA data;
    SetDeviceDataDefaults(data);
    return data;
}

} // namespace

// The Jacobian is transcribed by hand from long products; the numerical derivative of the
// forward kinematics is the check that catches a wrong sign or a swapped factor.
TEST(Kinematics, JacobianMatchesNumericalDerivativesOfTheTransform)
{
    std::mt19937 rng(20240611);
    // The error of a central difference falls with h squared, while rounding error grows as h
    // shrinks. With lengths of some hundreds both stay far below the 1e-5 allowed for positions;
    // rotation entries are at most 1, which permits the tighter 1e-7 for the angular rows.
    const double h = 1e-5;
    for (const Arm& arm : kArms)
    {
        SCOPED_TRACE(arm.name);
        for (int sample = 0; sample < 300; ++sample)
        {
            const Pose q = RandomPose(rng);
            double j[36];
            for (double& e : j)
            {
                e = 1234.5; // rows the Zylith function must leave alone
            }
            Jacobian(arm, q, j);
            const Frame f = Transform(arm, q);
            for (int col = 0; col < 6; ++col)
            {
                Pose plus = q, minus = q;
                plus[col] += h;
                minus[col] -= h;
                const Frame fp = Transform(arm, plus);
                const Frame fm = Transform(arm, minus);
                const Vector3 linear = (fp.position - fm.position) / (2 * h);
                // The derivative of R times R transposed is the cross-product matrix of the
                // angular velocity in base axes. Multiplying by the transpose on the left instead
                // would give the velocity in stylus axes and would not match the Jacobian.
                const Vector3 angular =
                    Vee((fp.rotation - fm.rotation) / (2 * h) * f.rotation.transpose());
                for (int row = 0; row < 3; ++row)
                {
                    ASSERT_NEAR(j[6 * row + col], linear(row), 1e-5)
                        << "linear row " << row << " column " << col << " sample " << sample;
                    if (arm.zylith)
                    {
                        // Exact comparison is right here: the preset value must survive bit for
                        // bit, since any write to these rows counts as an error.
                        ASSERT_EQ(j[6 * (row + 3) + col], 1234.5);
                    }
                    else
                    {
                        ASSERT_NEAR(j[6 * (row + 3) + col], angular(row), 1e-7)
                            << "angular row " << row + 3 << " column " << col << " sample "
                            << sample;
                    }
                }
            }
        }
    }
}

// The rotation built from elementary rotations against Eigen's own axis-angle rotations:
// catches a rotation of the wrong hand or a product in the wrong order.
TEST(Kinematics, StylusRotationIsTheGimbalChainAboutTheBaseAxes)
{
    std::mt19937 rng(7);
    using Eigen::AngleAxisd;
    const Vector3 x = Vector3::UnitX(), y = Vector3::UnitY(), z = Vector3::UnitZ();
    for (const Arm& arm : kArms)
    {
        SCOPED_TRACE(arm.name);
        for (int sample = 0; sample < 50; ++sample)
        {
            const Pose q = RandomPose(rng);
            // In this product the leftmost factor is the turn nearest the base. Joints 1 and 2
            // turn about the same axis, so they enter as a sum, and q[3] is the only angle taken
            // with a positive sign.
            Matrix3 expected = (AngleAxisd(-q[0], y) * AngleAxisd(-(q[1] + q[2]), x) *
                                AngleAxisd(q[3], y) * AngleAxisd(-q[4], x))
                                   .toRotationMatrix();
            if (!arm.zylith)
            {
                // The last turn, about z, belongs only to the arms without the zylith flag; for
                // the others the rotation must not depend on q[5].
                expected = expected * AngleAxisd(-q[5], z).toRotationMatrix();
            }
            const Frame f = Transform(arm, q);
            ASSERT_TRUE(f.rotation.isApprox(expected, 1e-12)) << f.rotation << "\n" << expected;
        }
    }
}

// Pins absolute positions, which the derivative test cannot do: a constant error in the position
// would vanish from every difference taken there.
TEST(Kinematics, TransformAtKnownPoses)
{
    struct Case
    {
        const char* what;
        Arm arm;
        Pose q;
        Vector3 position;
    };
    const double o[3] = {10.0, 20.0, 30.0};
    const double rho = 139.7; // L1 c1 + L2 s12 at q1 = q2 = 0
    // At zero angles the position must equal the offset. With the base at 90 degrees the reach of
    // 139.7 moves from z to -x, and z is left with 30 - 139.7. With the elbow at 90 degrees the
    // reach is 139.7 + 100, so z is 239.7 - 139.7 = 100. In the last case the displacement (50, 0,
    // 50) is that of a lever of length 50 turning from (-50, 0, 0) to (0, 0, 50).
    const Case cases[] = {
        {"zero angles sit at the offset",
         {"", false, 139.7, 139.7, 0, {o[0], o[1], o[2]}},
         {0, 0, 0, 0, 0, 0},
         {10.0, 20.0, 30.0}},
        {"base turned 90 degrees moves to -x",
         {"", false, 139.7, 139.7, 0, {o[0], o[1], o[2]}},
         {kPi / 2, 0, 0, 0, 0, 0},
         {10.0 - rho, 20.0, 30.0 - 139.7}},
        {"elbow at 90 degrees reaches forward",
         {"", false, 139.7, 100.0, 0, {0, 0, 0}},
         {0, 0, kPi / 2, 0, 0, 0},
         {0.0, 100.0, 139.7 + 100.0 - 139.7}},
        {"Zylith at zero angles sits at the offset",
         {"", true, 139.7, 139.7, 47.5, {o[0], o[1], o[2]}},
         {0, 0, 0, 0, 0, 0},
         {10.0, 20.0, 30.0}},
        {"Zylith stylus swings with the gimbal yaw",
         {"", true, 139.7, 139.7, 50.0, {0, 0, 0}},
         {0, 0, 0, kPi / 2, 0, 0},
         {50.0, 0.0, 50.0}},
    };
    for (const Case& c : cases)
    {
        const Frame f = Transform(c.arm, c.q);
        // A small tolerance is needed because the cosine of kPi / 2 is not exactly zero in
        // floating point.
        EXPECT_LT((f.position - c.position).norm(), 1e-9)
            << c.what << ": " << f.position.transpose();
        if (c.q == Pose{0, 0, 0, 0, 0, 0})
        {
            // Zero tolerance is possible because at zero angles each sine is exactly 0 and each
            // cosine exactly 1, so no rounding enters the products.
            EXPECT_TRUE(f.rotation.isIdentity(0.0)) << c.what;
        }
    }
}

// Fixes the table layout that the transform and Jacobian functions read: six cosines, six sines
// from kTrigSin0, then the cosine and sine of q[1] + q[2], here -0.2 + 0.7 = 0.5.
TEST(Kinematics, JointTrigLayout)
{
    const Pose q = {0.1, -0.2, 0.7, 1.1, -2.5, 3.0};
    double t[kJointTrigSize];
    ComputeJointTrig(q.data(), t);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ(t[i], std::cos(q[i]));
        EXPECT_DOUBLE_EQ(t[kTrigSin0 + i], std::sin(q[i]));
    }
    EXPECT_DOUBLE_EQ(t[kTrigCos12], std::cos(0.5));
    EXPECT_DOUBLE_EQ(t[kTrigSin12], std::sin(0.5));
}

// Counts to angles and back must give the same counts, for every way the axes are mapped;
// a coupling term with the wrong sign on one side breaks the round trip.
TEST(Kinematics, CountsAnglesRoundTrip)
{
    struct Config
    {
        const char* what;
        bool gimbalMotors, gimbalEncoders, coupled;
        // The fourth entry has two uses: it is the reduction of the first gimbal axis when there
        // are gimbal motors, and the coupling factor between joints 1 and 2 when the third joint
        // is coupled.
        double reductions[6];
        double resetAngle[6];
        double radiansPerCount[6];
    };
    const double r4000 = 2 * kPi / 4000, r2000 = 2 * kPi / 2000, r4096 = 2 * kPi / 4096;
    const Config configs[] = {
        {"three joints",
         false,
         false,
         false,
         {0.1, 0.12, 0.12, 1, 1, 1},
         {0.0, -0.3, 0.5, 0, 0, 0},
         {r4000, r4000, r4000, 0, 0, 0}},
        {"coupled third joint, gimbal encoders",
         false,
         true,
         true,
         {0.08, 0.09, 0.11, 0.65, 1, 1},
         {0.1, 0.2, -0.4, 1.0, -0.5, 0.25},
         {r4096, r4096, r4096, 2 * kPi / 4468, 2 * kPi / 4468, 2 * kPi / 4468}},
        {"gimbal motors",
         true,
         true,
         false,
         {0.1, 0.1, 0.1, 0.2, 0.3, 0.4},
         {0.0, 0.0, 0.0, -0.1, 0.2, -0.3},
         {r4000, r4000, r4000, r2000, r2000, r2000}},
    };
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> count(-30000, 30000);
    for (const Config& c : configs)
    {
        SCOPED_TRACE(c.what);
        _VELGRIN_DEVICE_DATA data = MakeData();
        data.HasGimbalMotors = c.gimbalMotors;
        data.HasGimbalEncoders = c.gimbalEncoders;
        data.CoupledThirdJoint = c.coupled;
        // Without gimbal encoders only the first three axes carry counts. The others stay zero and
        // are not compared, and their radians per count may then be 0.
        const int axes = c.gimbalEncoders ? 6 : 3;
        for (int sample = 0; sample < 200; ++sample)
        {
            int32_t counts[6] = {0, 0, 0, 0, 0, 0};
            double motor[6] = {0, 0, 0, 0, 0, 0};
            for (int i = 0; i < axes; ++i)
            {
                counts[i] = count(rng);
                motor[i] = counts[i] * c.radiansPerCount[i];
            }
            double angles[6] = {0, 0, 0, 0, 0, 0};
            EncodersToJointAngles(angles, c.resetAngle, motor, c.reductions, data);
            double back[6] = {0, 0, 0, 0, 0, 0};
            JointAnglesToEncoderValues(back, c.resetAngle, angles, c.reductions, data);
            int32_t again[6];
            // The inverse conversion yields motor angles in radians, so this step divides by the
            // radians per count. Rounding to whole counts absorbs the floating-point error of both
            // conversions, which is why the result can be compared exactly.
            RoundEncoderCounts(back, c.radiansPerCount, again);
            for (int i = 0; i < axes; ++i)
            {
                ASSERT_EQ(again[i], counts[i]) << "axis " << i;
            }
        }
    }
}

// The direction of the coupling, which a round trip alone cannot see.
TEST(Kinematics, ThirdJointIsMeasuredAgainstTheSecond)
{
    // With zero reset angles and unit reductions on the first three axes, the expected values
    // follow directly: uncoupled 1 - 1 = 0, coupled 1 - 1 x 0.5 = 0.5, and a motorised gimbal axis
    // 0.3 x 0.5 = 0.15.
    const double reset[6] = {0, 0, 0, 0, 0, 0};
    const double motor[6] = {0, 1.0, 1.0, 0.3, 0.3, 0.3};
    const double reductions[6] = {1, 1, 1, 0.5, 2, 2};
    struct Case
    {
        bool coupled, gimbalMotors, gimbalEncoders;
        double q2, q3;
    } cases[] = {
        {false, false, false, 0.0, 9.0}, // q2 - q1; the gimbal left alone
        {true, false, true, 0.5, 0.3},   // q2 - q1 x Reduction4; gimbal read directly
        {false, true, true, 0.0, 0.15},  // gimbal through its reductions
    };
    for (const Case& c : cases)
    {
        _VELGRIN_DEVICE_DATA data = MakeData();
        data.CoupledThirdJoint = c.coupled;
        data.HasGimbalMotors = c.gimbalMotors;
        data.HasGimbalEncoders = c.gimbalEncoders;
        // The value 9 marks entries that the call must leave alone, as the first case expects for
        // the gimbal.
        double q[6] = {9, 9, 9, 9, 9, 9};
        EncodersToJointAngles(q, reset, motor, reductions, data);
        EXPECT_DOUBLE_EQ(q[1], 1.0);
        EXPECT_DOUBLE_EQ(q[2], c.q2) << c.coupled;
        EXPECT_DOUBLE_EQ(q[3], c.q3);

        // Velocities go through the same coupling and reductions as angles. Motors 1 and 2 run at
        // twice their earlier values, so joint 2 must come out doubled, while the gimbal inputs
        // and results are unchanged.
        const double motorVelocity[6] = {0, 2.0, 2.0, 0.3, 0.3, 0.3};
        double qd[6] = {9, 9, 9, 9, 9, 9};
        ScaleJointVelocities(qd, motorVelocity, reductions, data);
        EXPECT_DOUBLE_EQ(qd[2], 2 * c.q2);
        EXPECT_DOUBLE_EQ(qd[3], c.q3);
    }
}

// Converting a double outside the int32_t range, or one that is not a number, is undefined in C++,
// so the function has to settle these cases before the cast: too large or infinite values go to
// the nearest limit, and not-a-number or a zero divisor gives 0.
TEST(Kinematics, RoundingOfCountsIsHalfAwayFromZeroAndNeverUndefined)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double motor, radiansPerCount;
        int32_t count;
    } cases[] = {
        {2.5, 1.0, 3},
        {-2.5, 1.0, -3},
        {2.4999, 1.0, 2},
        {-0.4, 1.0, 0},
        {0.75, 0.5, 2},
        {1.0, 0.0, 0}, // an axis without an encoder
        {nan, 1.0, 0},
        {1e300, 1.0, std::numeric_limits<int32_t>::max()},
        {-inf, 1.0, std::numeric_limits<int32_t>::min()},
        {3e9, 1.0, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases)
    {
        double m[6] = {c.motor, 0, 0, 0, 0, 0};
        double rpc[6] = {c.radiansPerCount, 1, 1, 1, 1, 1};
        int32_t counts[6];
        RoundEncoderCounts(m, rpc, counts);
        EXPECT_EQ(counts[0], c.count) << c.motor << " / " << c.radiansPerCount;
    }
}

// The inverse conversion divides by the reductions, so a zero would otherwise send an infinity on
// to the count rounding. Axes 0, 2 and 4 have a zero reduction and must give exactly 0, while axis
// 1 still gives 1 / 1 = 1. Setting HasGimbalMotors brings the gimbal reductions into the check.
TEST(Kinematics, ZeroReductionGivesMotorAngleZero)
{
    _VELGRIN_DEVICE_DATA data = MakeData();
    data.HasGimbalMotors = 1;
    const double reset[6] = {0, 0, 0, 0, 0, 0};
    const double angles[6] = {1, 1, 1, 1, 1, 1};
    const double reductions[6] = {0, 1, 0, 1, 0, 1};
    double m[6];
    JointAnglesToEncoderValues(m, reset, angles, reductions, data);
    for (int i : {0, 2, 4})
    {
        EXPECT_EQ(m[i], 0.0) << i;
    }
    EXPECT_EQ(m[1], 1.0);
    int32_t counts[6];
    const double rpc[6] = {1, 1, 1, 1, 1, 1};
    RoundEncoderCounts(m, rpc, counts);
    EXPECT_EQ(counts[0], 0);
}

// Prepares a record in which the filter really computes: the rate lies inside its window and the
// update count is past the start-up ticks. Tests then change just the one condition they examine.
class VelocityFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = MakeData();
        // The tangent of pi x cutoff / rate, here 50 Hz at 1000 Hz, gives k = 0.158384. From it
        // follow GainB0 = GainB1 = 0.136728 and GainA1 = 0.726543. The three gains add up to 1, so
        // a constant velocity passes through unchanged.
        const double k = std::tan(50.0 * kPi / 1000.0);
        VelocityFilter& f = data.VelocityFilter;
        f.PrewarpTangent = k;
        f.GainB0 = f.GainB1 = k / (k + 1);
        f.GainA1 = (1 - k) / (k + 1);
        f.CutoffFrequency = 50;
        data.InstRate = 1000;
        data.RateLower = 900;
        data.RateUpper = 1100;
        data.UpdateCount = 10;
    }

    // Runs one filter tick. The filter state and the previous angles passed along are members of
    // the same record, so the results and the history for the next call are both found in data.
    void Step(const double angles[6], bool wrapped = false)
    {
        if (wrapped)
        {
            FilterJointVelocitiesWrapped(data, angles, data.VelocityFilter, data.PrevMotorAngle);
        }
        else
        {
            FilterJointVelocities(data, angles, data.VelocityFilter, data.PrevMotorAngle);
        }
    }

    _VELGRIN_DEVICE_DATA data;
};

TEST_F(VelocityFilterTest, OneStepIsTheFirstOrderSection)
{
    VelocityFilter& f = data.VelocityFilter;
    f.PrevRawVelocity[0] = 2.0;
    f.PrevFilteredVelocity[0] = 1.0;
    data.PrevMotorAngle[0] = 0.5;
    const double angles[6] = {0.503, 0, 0, 0, 0, 0};
    Step(angles);
    // The raw velocity is rate times angle change, 1000 x 0.003 = 3. The filtered one is 0.136728
    // x (2 + 3) + 0.726543 x 1, about 1.4102.
    const double raw = 1000 * 0.003;
    EXPECT_NEAR(f.RawVelocity[0], raw, 1e-9);
    EXPECT_NEAR(f.FilteredVelocity[0], f.GainB1 * 2.0 + f.GainB0 * raw + f.GainA1 * 1.0, 1e-12);
    EXPECT_NEAR(f.FilteredVelocity[0], 0.136728 * 5 + 0.726543, 1e-5);
    // After a computed step the new values must become the history; otherwise the next tick would
    // difference against an old angle and filter with old velocities.
    EXPECT_EQ(data.PrevMotorAngle[0], 0.503);
    EXPECT_EQ(f.PrevRawVelocity[0], f.RawVelocity[0]);
    EXPECT_EQ(f.PrevFilteredVelocity[0], f.FilteredVelocity[0]);
}

TEST_F(VelocityFilterTest, SteadyMotionSettlesOnItsVelocity)
{
    data.HasGimbalEncoders = 1;
    double angles[6] = {};
    // The start-up error shrinks by the factor 0.7265 each tick, so after 400 ticks it is far
    // below the tolerance and only the steady value is left.
    for (int tick = 0; tick < 400; ++tick)
    {
        for (int i = 0; i < 6; ++i)
        {
            angles[i] += 0.001 * (i + 1); // (i + 1) rad/s at 1 kHz
        }
        Step(angles);
    }
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(data.VelocityFilter.FilteredVelocity[i], i + 1.0, 1e-9) << i;
    }
}

// Tells apart the three ways an output can arise without a computation: zero at count 0, the
// current outputs kept at counts 1 and 2, and the previous values 5 and 6 repeated when the rate
// is on or outside an edge of the window. The four starting values differ so that each source can
// be recognised.
TEST_F(VelocityFilterTest, UpdateCountAndRateWindow)
{
    struct Case
    {
        const char* what;
        int32_t updateCount;
        double instRate;
        // A negative filtered value is a marker: the expected result is then computed from the
        // filter equation with the starting history 5 and 6.
        double raw, filtered; // expected on axis 0
    } cases[] = {
        {"a new run starts from rest", 0, 1000, 0, 0},
        {"first update keeps", 1, 1000, 4, 3},
        {"second update keeps", 2, 1000, 4, 3},
        {"rate at the upper edge holds", 10, 1100, 5, 6},
        {"rate at the lower edge holds", 10, 900, 5, 6},
        {"rate off the window holds", 10, 2000, 5, 6},
        {"rate just inside computes", 10, 1099.5, 1099.5 * 0.01, -1},
        {"an update count that wrapped still computes", -5, 1000, 10, -1},
    };
    for (const Case& c : cases)
    {
        SetUp();
        VelocityFilter& f = data.VelocityFilter;
        f.RawVelocity[0] = 4;
        f.FilteredVelocity[0] = 3;
        f.PrevRawVelocity[0] = 5;
        f.PrevFilteredVelocity[0] = 6;
        data.UpdateCount = c.updateCount;
        data.InstRate = c.instRate;
        const double angles[6] = {0.01, 0, 0, 0, 0, 0};
        Step(angles);
        EXPECT_NEAR(f.RawVelocity[0], c.raw, 1e-9) << c.what;
        if (c.filtered >= 0)
        {
            EXPECT_NEAR(f.FilteredVelocity[0], c.filtered, 1e-12) << c.what;
        }
        else
        {
            EXPECT_NEAR(f.FilteredVelocity[0], f.GainB1 * 5 + f.GainB0 * c.raw + f.GainA1 * 6,
                        1e-12)
                << c.what;
        }
        // The angle history moves on even when no velocity is computed, so that the next
        // difference spans one tick and does not jump after a pause.
        EXPECT_EQ(data.PrevMotorAngle[0], 0.01) << c.what;
    }
}

// Without gimbal encoders the last three axes are skipped entirely, their angle history included;
// turning the flag on makes the same input reach them.
TEST_F(VelocityFilterTest, GimbalAxesOnlyWithGimbalEncoders)
{
    const double angles[6] = {0, 0, 0, 0.01, 0.01, 0.01};
    Step(angles);
    EXPECT_EQ(data.VelocityFilter.RawVelocity[3], 0.0);
    EXPECT_EQ(data.PrevMotorAngle[3], 0.0);
    data.HasGimbalEncoders = 1;
    Step(angles);
    EXPECT_EQ(data.PrevMotorAngle[3], 0.01);
    EXPECT_EQ(data.PrevMotorAngle[5], 0.01);
}

TEST_F(VelocityFilterTest, WrappedAxisTakesTheShortWayRound)
{
    data.HasGimbalEncoders = 1;
    data.PrevMotorAngle[3] = 3.1;
    data.PrevMotorAngle[4] = 3.1;
    const double angles[6] = {0, 0, 0, -3.1, -3.1, 0};
    Step(angles, true);
    // The plain difference is -3.1 - 3.1 = -6.2. Adding a full turn leaves 0.083185 rad, which at
    // 1000 Hz is 83.19 rad/s in the positive direction.
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[3], 1000 * (2 * kPi - 6.2), 1e-9);
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[3], 83.19, 0.01);
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[4], -6200, 1e-9); // only axis 3 wraps

    // Clears the history left by the previous step before the crossing is tried in the opposite
    // direction.
    SetUp();
    data.HasGimbalEncoders = 1;
    data.PrevMotorAngle[3] = -3.1;
    const double back[6] = {0, 0, 0, 3.1, 0, 0};
    Step(back, true);
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[3], -1000 * (2 * kPi - 6.2), 1e-9);

    SetUp();
    data.HasGimbalEncoders = 1;
    data.PrevMotorAngle[3] = 3.1;
    Step(angles, false); // the plain filter does not wrap
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[3], -6200, 1e-9);
}

TEST_F(VelocityFilterTest, VelocitiesSuppliedByTheLink)
{
    VelocityFilter& f = data.VelocityFilter;
    const double angles[6] = {0.5, 0.5, 0.5, 0, 0, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();

    f.Flags = kVelocityFromLink;
    f.SuppliedVelocity[0] = 7;
    f.SuppliedVelocity[1] = -2;
    f.SuppliedVelocity[2] = 0.25;
    Step(angles);
    EXPECT_EQ(f.RawVelocity[0], 7.0);
    EXPECT_EQ(f.FilteredVelocity[0], 7.0);
    EXPECT_EQ(f.FilteredVelocity[1], -2.0);
    // The angle history follows the encoders although the velocity comes from the link.
    EXPECT_EQ(data.PrevMotorAngle[2], 0.5);

    f.Flags = kVelocityFromLink | kFilterLinkVelocity;
    f.SuppliedVelocity[0] = 9;
    Step(angles);
    // Both histories hold 7 from the unfiltered step before, so that step must have stored them.
    // The result is 7 x 0.863271 + 9 x 0.136728, about 7.27.
    EXPECT_NEAR(f.FilteredVelocity[0], f.GainB1 * 7 + f.GainB0 * 9 + f.GainA1 * 7, 1e-12);

    // A value that is not a number does not enter the filter's memory.
    f.SuppliedVelocity[0] = nan;
    Step(angles);
    EXPECT_EQ(f.RawVelocity[0], 9.0);
    EXPECT_TRUE(std::isfinite(f.FilteredVelocity[0]));

    // The wrapped filter ignores the link's values.
    SetUp();
    data.VelocityFilter.Flags = kVelocityFromLink;
    data.VelocityFilter.SuppliedVelocity[0] = 7;
    Step(angles, true);
    EXPECT_NEAR(data.VelocityFilter.RawVelocity[0], 500, 1e-9);
}

// The equation alone would give 0.726543 x 1e-10, a decaying tail that goes on long after the
// motion has ended. Such a value must become exactly 0.
TEST_F(VelocityFilterTest, TinyFilteredVelocityIsRest)
{
    VelocityFilter& f = data.VelocityFilter;
    f.PrevFilteredVelocity[0] = 1e-10;
    const double angles[6] = {0, 0, 0, 0, 0, 0};
    Step(angles);
    EXPECT_EQ(f.FilteredVelocity[0], 0.0);
}

TEST(Kinematics, MatrixVectorProducts)
{
    double m[36];
    for (int i = 0; i < 36; ++i)
    {
        // The matrix is deliberately not symmetric, so a product that mixes up rows and columns
        // gives a different result.
        m[i] = i * 0.5 - 3.0;
    }
    const double x[6] = {1, -2, 3, 0.5, 0, 4};
    double v[6], vt[6];
    MultiplyMatrixVector6(v, m, x);
    MultiplyTransposedMatrixVector6(vt, m, x);
    for (int i = 0; i < 6; ++i)
    {
        double a = 0, b = 0;
        for (int j = 0; j < 6; ++j)
        {
            a += m[6 * i + j] * x[j];
            b += m[6 * j + i] * x[j];
        }
        EXPECT_DOUBLE_EQ(v[i], a);
        EXPECT_DOUBLE_EQ(vt[i], b);
    }
    // Input and output are the same array here, so the transposed product must finish reading x
    // before it overwrites any element of it.
    double inPlace[6] = {1, -2, 3, 0.5, 0, 4};
    MultiplyTransposedMatrixVector6(inPlace, m, inPlace);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ(inPlace[i], vt[i]);
    }
}

// A level above zero clamps and reports success. A level of zero turns clamping off, and a torque
// beyond the hard limit is then reported with -2 but left as it is; exactly 66.9 still passes. A
// value that is not finite is refused even with clamping on.
TEST(Saturation, LimitJointTorques)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        bool gimbalMotors;
        double saturation;
        double torque;
        int motor;
        int result;
        double after;
    } cases[] = {
        {"clamped to the level", false, 66.9, 80, 0, 0, 66.9},
        {"clamped from below", false, 66.9, -80, 1, 0, -66.9},
        {"inside passes", false, 66.9, 12.5, 2, 0, 12.5},
        {"saturation off, beyond the hard limit", false, 0, 80, 0, -2, 80},
        {"saturation off, below the hard limit", false, 0, -80, 2, -2, -80},
        {"saturation off, at the hard limit", false, 0, 66.9, 1, 0, 66.9},
        {"gimbal motor ignored on three motors", false, 0, 80, 4, 0, 80},
        {"gimbal motor checked on six motors", true, 0, 80, 4, -2, 80},
        {"gimbal motor clamped on six motors", true, 66.9, -80, 5, 0, -66.9},
        {"not a number", false, 66.9, nan, 1, -2, 0},
        {"infinite with saturation on", false, 66.9, inf, 0, -2, 0},
    };
    for (const Case& c : cases)
    {
        _VELGRIN_DEVICE_DATA data = MakeData();
        data.HasGimbalMotors = c.gimbalMotors;
        // The other torques lie well below 66.9, so the single motor of the case decides the
        // result.
        double torques[6] = {1, 2, 3, 4, 5, 6};
        torques[c.motor] = c.torque;
        const double saturation[6] = {c.saturation, c.saturation, c.saturation,
                                      c.saturation, c.saturation, c.saturation};
        const double hard[6] = {66.9, 66.9, 66.9, 66.9, 66.9, 66.9};
        EXPECT_EQ(LimitJointTorques(data, torques, saturation, hard), c.result) << c.what;
        EXPECT_EQ(torques[c.motor], c.after) << c.what;
        // One bad value must zero all three main motors, not just its own, so no partial force is
        // left in the array.
        if (std::isnan(c.torque) || std::isinf(c.torque))
        {
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(torques[i], 0.0) << c.what;
            }
        }
    }
}

// All torques are multiplied by one factor, taken from the motor furthest above its level. In the
// first case motor 0 exceeds by 30 and motor 2 by 15, so the factor is 30 / 60 = 0.5. The result
// needs 340 x (30 + 7.5 + 22.5) = 20400 counts; a budget of 10200 therefore halves it again.
// Inside the levels, 1.001 is 340.34 counts, becomes 340 and comes back as 1.0.
TEST(Saturation, SaturateForceVectorKeepsTheDirection)
{
    const double hard[3] = {66.9, 66.9, 66.9};
    const double k[3] = {340, 340, 340};
    struct Case
    {
        const char* what;
        double levels[3];
        double torques[3];
        int32_t budget;
        double expected[3];
    } cases[] = {
        {"largest excess sets the factor", {30, 30, 30}, {60, 15, -45}, 30340, {30, 7.5, -22.5}},
        {"counts scaled into the budget", {30, 30, 30}, {60, 15, -45}, 10200, {15, 3.75, -11.25}},
        // motor 0 (factor 0.75) and motor 1 (factor 2/3) are both 10 over their levels
        {"equal excess: the first decides", {30, 20, 30}, {-40, 30, 10}, 30340, {-30, 22.5, 7.5}},
        {"inside the levels only whole counts",
         {30, 30, 30},
         {1.001, -2.0, 0.5},
         30340,
         {340.0 / 340, -680.0 / 340, 170.0 / 340}},
        {"negative budget leaves nothing", {30, 30, 30}, {10, 10, 10}, -5, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        double t[3] = {c.torques[0], c.torques[1], c.torques[2]};
        EXPECT_EQ(SaturateForceVector(hard, c.levels, t, k, c.budget), 0) << c.what;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(t[i], c.expected[i], 1e-12) << c.what << " motor " << i;
        }
    }
}

// A single zero level turns saturation off for all three motors: in the first case -45 passes
// although its own level is 30. Torques are then only checked and never scaled. The sum of 135
// needs 45900 counts and exceeds 45056, while 132.5 needs exactly 45050 and is accepted.
TEST(Saturation, SaturateForceVectorWithSaturationOff)
{
    const double hard[3] = {66.9, 66.9, 66.9};
    const double k[3] = {340, 340, 340};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* what;
        double levels[3];
        double torques[3];
        int32_t budget;
        int result;
    } cases[] = {
        {"within limits and budget", {0, 30, 30}, {60, 15, -45}, 45056, 0},
        {"beyond a hard limit", {30, 0, 30}, {10, -67, 0}, 45056, -2},
        {"over the budget", {0, 0, 0}, {60, 30, -45}, 45056, -2},
        {"exactly the budget", {0, 0, 0}, {50, 50, 32.5}, 45050, 0},
        {"not a number", {30, 30, 30}, {1, nan, 1}, 45056, -2},
    };
    for (const Case& c : cases)
    {
        double t[3] = {c.torques[0], c.torques[1], c.torques[2]};
        EXPECT_EQ(SaturateForceVector(hard, c.levels, t, k, c.budget), c.result) << c.what;
        if (c.result == 0)
        {
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_EQ(t[i], c.torques[i]) << c.what; // untouched
            }
        }
        // This case has all levels set, so it shows that the refusal of a value that is not a
        // number does not depend on saturation being off.
        if (std::isnan(c.torques[1]))
        {
            EXPECT_EQ(t[1], 0.0);
        }
    }
}
