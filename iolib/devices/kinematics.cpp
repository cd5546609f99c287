/*
 * Turns motor angles into joint angles, a stylus transform and a Jacobian, and bounds motor
 * torques before they become DAC counts. Angles pass through EncodersToJointAngles, then
 * ComputeJointTrig, whose array feeds the transform and Jacobian functions, so it must be refilled
 * whenever the angles change. Velocities take a parallel path: a filter works on motor angles, and
 * ScaleJointVelocities applies the same reductions and elbow coupling as the angle conversion.
 * State lives in the caller's VelocityFilter and previous-angle array, which each filter step
 * reads and then advances. The two torque functions report refusal through their result, so that
 * must be looked at before the torques are used.
 */
#include "devices/kinematics.h"

#include <Eigen/Core>

#include <cmath>
#include <limits>
#include <numbers>

namespace
{

constexpr double kPi = std::numbers::pi;

// Index of Reduction4, which doubles as the coupling coefficient of the third joint.
constexpr int kCouplingReduction = 3;

// Below this the filtered velocity is taken as standing still, so that the filter's
// exponential tail does not leave denormal noise behind.
constexpr double kVelocityFloor = 1e-10;

// a / b for the inverse conversions; an axis whose reduction is zero has no defined motor
// angle, and a value that is not a number must not travel on towards an integer.
double SafeQuotient(double a, double b)
{
    // The test is for exact zero. A tiny divisor still divides and may give an infinity, which
    // passes through here; only NaN is replaced. RoundEncoderCounts relies on SaturatingTrunc to
    // hold such an infinity at the end of the int range.
    if (b == 0.0)
    {
        return 0.0;
    }
    const double q = a / b;
    return std::isnan(q) ? 0.0 : q;
}

// Truncation toward zero into the int range; a value that is not a number gives 0 and one
// beyond the range is held at its end. A plain cast of either would be undefined.
int32_t SaturatingTrunc(double v)
{
    // NaN has to be caught first, since it fails both range comparisons below and would reach the
    // cast.
    if (std::isnan(v))
    {
        return 0;
    }
    // Both ends of the int32 range are exact in a double, so the comparisons are not blurred by
    // rounding: 2147483647.5 is held at 2147483647, while 2147483646.9 goes on to the cast and
    // loses its fraction.
    constexpr double kMax = static_cast<double>(std::numeric_limits<int32_t>::max());
    constexpr double kMin = static_cast<double>(std::numeric_limits<int32_t>::min());
    if (v >= kMax)
    {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= kMin)
    {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

// The number of axes that have an angle to differentiate. It depends on the gimbal encoders,
// whereas LimitJointTorques counts by the gimbal motors.
int CountJoints(const _VELGRIN_DEVICE_DATA& data)
{
    return data.HasGimbalEncoders ? 6 : 3;
}

// The share of the second joint's angle contained in the third motor's reading. Both angle
// conversions and the velocity scaling must take it from here, or they stop matching each other.
// Uncoupled arms get 1.0, not 0: the whole shoulder angle is still subtracted.
double Coupling(const _VELGRIN_DEVICE_DATA& data, const double reductions[6])
{
    return data.CoupledThirdJoint ? reductions[kCouplingReduction] : 1.0;
}

// The torque functions need this before their limits, because a NaN is neither above nor below a
// limit and would pass each comparison.
bool AllFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
        {
            return false;
        }
    }
    return true;
}

void Zero(double* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        values[i] = 0.0;
    }
}

// One filter update of one axis from its new raw velocity.
void FilterAxis(VelocityFilter& filter, int axis, double raw)
{
    // Reads the previous raw and filtered values but does not advance them; the caller copies the
    // new ones into the Prev fields afterwards. With GainB1 = GainB0 = 0.1, GainA1 = 0.8, a steady
    // raw 10 and a previous filtered 5, the result is 1 + 1 + 4 = 6.
    const double filtered = filter.GainB1 * filter.PrevRawVelocity[axis] + filter.GainB0 * raw +
                            filter.GainA1 * filter.PrevFilteredVelocity[axis];
    filter.RawVelocity[axis] = raw;
    filter.FilteredVelocity[axis] = filtered;
}

// Common step of both public filters for the axes from first up to the measured count. One of four
// cases sets the current velocities: zero, keep, filter, or fall back to the previous ones.
// Whichever it is, the tail of the loop then records angle and velocities for the next tick.
void FilterMeasuredAxes(const _VELGRIN_DEVICE_DATA& data, const double motorAngles[6],
                        VelocityFilter& filter, double prevMotorAngle[6], int first, bool wrapAxis3)
{
    const int count = CountJoints(data);
    // Counts 1 and 2 keep the values: the first angle differences after a run-state reset
    // span an unknown time. A count that wrapped below zero is a long run, not a new one.
    const bool holdStart = data.UpdateCount == 1 || data.UpdateCount == 2;
    // Both bounds are exclusive, and a NaN rate fails the test too, so it leads to the hold branch
    // instead of into the filter.
    const bool rateInWindow = data.RateLower < data.InstRate && data.InstRate < data.RateUpper;
    for (int i = first; i < count; ++i)
    {
        // The tail of the loop also copies these zeros into the Prev fields, so count 0 clears the
        // filter's whole memory for the axis.
        if (data.UpdateCount == 0)
        {
            filter.RawVelocity[i] = 0.0;
            filter.FilteredVelocity[i] = 0.0;
        }
        else if (holdStart)
        {
            // keep raw and filtered as they are
        }
        else if (rateInWindow)
        {
            double d = motorAngles[i] - prevMotorAngle[i];
            if (wrapAxis3 && i == 3)
            {
                // Going from 3.1 to -3.1 gives d = -6.2, which reads as nearly a full turn back;
                // adding 2 pi makes it about 0.083 forward. Just one turn is corrected, which is
                // enough for a difference of up to three half turns either way.
                if (d > kPi)
                {
                    d -= 2.0 * kPi;
                }
                else if (d < -kPi)
                {
                    d += 2.0 * kPi;
                }
            }
            // Angle step times tick rate is the velocity: a step of 0.002 rad at a rate of 1000
            // gives 2 rad/s.
            FilterAxis(filter, i, data.InstRate * d);
            if (std::fabs(filter.FilteredVelocity[i]) < kVelocityFloor)
            {
                filter.FilteredVelocity[i] = 0.0;
            }
        }
        else
        {
            // A tick far off the nominal rate gives no usable difference: hold.
            filter.RawVelocity[i] = filter.PrevRawVelocity[i];
            filter.FilteredVelocity[i] = filter.PrevFilteredVelocity[i];
        }
        // Recorded in the holding cases too. Otherwise the first usable tick after a hold would
        // multiply the movement of several ticks by the rate of one and show a velocity spike.
        prevMotorAngle[i] = motorAngles[i];
        filter.PrevRawVelocity[i] = filter.RawVelocity[i];
        filter.PrevFilteredVelocity[i] = filter.FilteredVelocity[i];
    }
}

using Matrix3 = Eigen::Matrix3d;

// The rotation helpers take cosine and sine instead of an angle, so the trig array is reused and a
// negative angle needs just a negated sine. Eigen's comma initialiser fills row by row, whatever
// the storage order.
Matrix3 RotX(double c, double s)
{
    Matrix3 r;
    r << 1, 0, 0, 0, c, -s, 0, s, c;
    return r;
}

// The minus sign sits below the diagonal here, unlike in RotX and RotZ. With c = 0 and s = 1 this
// takes the z axis to x, the right-handed quarter turn about y.
Matrix3 RotY(double c, double s)
{
    Matrix3 r;
    r << c, 0, s, 0, 1, 0, -s, 0, c;
    return r;
}

Matrix3 RotZ(double c, double s)
{
    Matrix3 r;
    r << c, -s, 0, s, c, 0, 0, 0, 1;
    return r;
}

// Ry(-q0) Rx(-(q1 + q2)) Ry(q3) Rx(-q4): the gimbal up to its last joint.
Matrix3 GimbalRotation(const double t[kJointTrigSize])
{
    // Offsetting to the sines lets s[i] pair with t[i]. Shoulder and elbow turn about parallel
    // axes, so a single rotation by their sum stands for both.
    const double* s = t + kTrigSin0;
    return RotY(t[0], -s[0]) * RotX(t[kTrigCos12], -t[kTrigSin12]) * RotY(t[3], s[3]) *
           RotX(t[4], -s[4]);
}

// Element 4 * col + row holds r(row, col), so the position fills the fourth column at 12..14 and
// the bottom row becomes 0, 0, 0, 1.
void StoreTransform(double transform[16], const Matrix3& r, double x, double y, double z)
{
    for (int col = 0; col < 3; ++col)
    {
        for (int row = 0; row < 3; ++row)
        {
            transform[4 * col + row] = r(row, col);
        }
        transform[4 * col + 3] = 0.0;
    }
    transform[12] = x;
    transform[13] = y;
    transform[14] = z;
    transform[15] = 1.0;
}

} // namespace

void EncodersToJointAngles(double angles[6], const double resetAngle[6],
                           const double motorAngles[6], const double reductions[6],
                           const _VELGRIN_DEVICE_DATA& data)
{
    for (int i = 0; i < 3; ++i)
    {
        angles[i] = motorAngles[i] * reductions[i] + resetAngle[i];
    }
    // Gimbal motors are tested first: when both flags are set, the reductions apply.
    // ScaleJointVelocities and the inverse branch in the same order and must stay so.
    if (data.HasGimbalMotors)
    {
        for (int i = 3; i < 6; ++i)
        {
            angles[i] = motorAngles[i] * reductions[i] + resetAngle[i];
        }
    }
    else if (data.HasGimbalEncoders)
    {
        for (int i = 3; i < 6; ++i)
        {
            angles[i] = motorAngles[i] + resetAngle[i];
        }
    }
    // Has to follow the loop, because it needs the second joint's finished angle, reduction and
    // reset included.
    angles[2] -= angles[1] * Coupling(data, reductions);
}

void JointAnglesToEncoderValues(double motorAngles[6], const double resetAngle[6],
                                const double angles[6], const double reductions[6],
                                const _VELGRIN_DEVICE_DATA& data)
{
    motorAngles[0] = SafeQuotient(angles[0] - resetAngle[0], reductions[0]);
    motorAngles[1] = SafeQuotient(angles[1] - resetAngle[1], reductions[1]);
    // The coupling is undone before the reset angle comes off, the reverse of the forward order.
    // With reductions 0.1, zero resets and no coupled joint, motor angles 5 and 7 give joints 0.5
    // and 0.2; here 0.2 + 0.5 = 0.7 leads back to 7.
    const double elbow = angles[2] + angles[1] * Coupling(data, reductions);
    motorAngles[2] = SafeQuotient(elbow - resetAngle[2], reductions[2]);
    if (data.HasGimbalMotors)
    {
        for (int i = 3; i < 6; ++i)
        {
            motorAngles[i] = SafeQuotient(angles[i] - resetAngle[i], reductions[i]);
        }
    }
    else if (data.HasGimbalEncoders)
    {
        for (int i = 3; i < 6; ++i)
        {
            motorAngles[i] = angles[i] - resetAngle[i];
        }
    }
}

void RoundEncoderCounts(const double motorAngles[6], const double radiansPerCount[6],
                        int32_t counts[6])
{
    for (int i = 0; i < 6; ++i)
    {
        const double c = SafeQuotient(motorAngles[i], radiansPerCount[i]);
        // Half a count is added away from zero and the truncation does the rest: 2.5 becomes 3,
        // -2.5 becomes -3 and -2.4 becomes -2.
        counts[i] = SaturatingTrunc(c >= 0.0 ? c + 0.5 : c - 0.5);
    }
}

void FilterJointVelocities(const _VELGRIN_DEVICE_DATA& data, const double motorAngles[6],
                           VelocityFilter& filter, double prevMotorAngle[6])
{
    int first = 0;
    // Supplied velocities are not subject to the update count or the rate window, which matter
    // just for angle differences. Setting first to 3 then leaves the gimbal to the measured path,
    // and without gimbal encoders that loop has nothing to do.
    if (filter.Flags & kVelocityFromLink)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The velocities arrive as floats from the network; one that is not a number
            // would stay in the filter's memory for good, so it counts as no new value.
            double raw = filter.SuppliedVelocity[i];
            if (!std::isfinite(raw))
            {
                raw = filter.PrevRawVelocity[i];
            }
            if (filter.Flags & kFilterLinkVelocity)
            {
                FilterAxis(filter, i, raw);
            }
            else
            {
                filter.RawVelocity[i] = raw;
                filter.FilteredVelocity[i] = raw;
            }
            // Not needed for a supplied velocity, but kept current so that a later tick without
            // kVelocityFromLink starts from a one-tick difference.
            prevMotorAngle[i] = motorAngles[i];
            filter.PrevRawVelocity[i] = filter.RawVelocity[i];
            filter.PrevFilteredVelocity[i] = filter.FilteredVelocity[i];
        }
        first = 3;
    }
    FilterMeasuredAxes(data, motorAngles, filter, prevMotorAngle, first, false);
}

void FilterJointVelocitiesWrapped(const _VELGRIN_DEVICE_DATA& data, const double motorAngles[6],
                                  VelocityFilter& filter, double prevMotorAngle[6])
{
    FilterMeasuredAxes(data, motorAngles, filter, prevMotorAngle, 0, true);
}

// The time derivative of the angle mapping: the reset angles are constant and drop out, while
// reductions and coupling remain. Without gimbal encoders or motors, elements 3..5 are not
// written.
void ScaleJointVelocities(double jointVelocity[6], const double motorVelocity[6],
                          const double reductions[6], const _VELGRIN_DEVICE_DATA& data)
{
    for (int i = 0; i < 3; ++i)
    {
        jointVelocity[i] = reductions[i] * motorVelocity[i];
    }
    if (data.HasGimbalMotors)
    {
        for (int i = 3; i < 6; ++i)
        {
            jointVelocity[i] = reductions[i] * motorVelocity[i];
        }
    }
    else if (data.HasGimbalEncoders)
    {
        for (int i = 3; i < 6; ++i)
        {
            jointVelocity[i] = motorVelocity[i];
        }
    }
    // Uses the second joint's velocity after its reduction, so it must come last.
    jointVelocity[2] -= jointVelocity[1] * Coupling(data, reductions);
}

// All six angles are read, so elements 3..5 must hold values even on an arm without a gimbal. The
// sum q1 + q2 is the forearm's own direction, since the elbow angle is kept relative to the
// shoulder.
void ComputeJointTrig(const double angles[6], double trig[kJointTrigSize])
{
    for (int i = 0; i < 6; ++i)
    {
        trig[i] = std::cos(angles[i]);
        trig[kTrigSin0 + i] = std::sin(angles[i]);
    }
    trig[kTrigCos12] = std::cos(angles[1] + angles[2]);
    trig[kTrigSin12] = std::sin(angles[1] + angles[2]);
}

void ComputeEndpointTransform(double transform[16], const double workspaceOffset[3],
                              const double trig[kJointTrigSize], double L1, double L2)
{
    const double c0 = trig[0], c1 = trig[1], c5 = trig[5], c12 = trig[kTrigCos12];
    const double s0 = trig[kTrigSin0], s1 = trig[kTrigSin0 + 1], s5 = trig[kTrigSin0 + 5];
    const double s12 = trig[kTrigSin12];
    // Horizontal reach from the base axis. At zero angles it equals L1, which the - L1 in z
    // cancels, as + L2 cancels -L2 * c12 in y; that puts the rest pose on the workspace offset.
    // With q0 a quarter turn and L1 = 139.7, x and z both move by -139.7.
    const double rho = L1 * c1 + L2 * s12;
    const Matrix3 r = GimbalRotation(trig) * RotZ(c5, -s5);
    StoreTransform(transform, r, workspaceOffset[0] - s0 * rho,
                   workspaceOffset[1] + L1 * s1 - L2 * c12 + L2,
                   workspaceOffset[2] + c0 * rho - L1);
}

void ComputeEndpointTransformZylith(double transform[16], const double workspaceOffset[3],
                                    const double trig[kJointTrigSize], double L1, double L2,
                                    double L3)
{
    const double c0 = trig[0], c1 = trig[1], c12 = trig[kTrigCos12];
    const double s0 = trig[kTrigSin0], s1 = trig[kTrigSin0 + 1], s12 = trig[kTrigSin12];
    const double rho = L1 * c1 + L2 * s12;
    // Ends before the roll, so q5 is not read. The first column of r is the stylus x axis in base
    // coordinates; at the identity it is 1, 0, 0 and the L3 terms vanish.
    const Matrix3 r = GimbalRotation(trig);
    // The stylus point lies L3 along the stylus frame's -x from the gimbal centre.
    StoreTransform(transform, r, workspaceOffset[0] - s0 * rho + L3 * (1.0 - r(0, 0)),
                   workspaceOffset[1] + L1 * s1 - L2 * c12 + L2 - L3 * r(1, 0),
                   workspaceOffset[2] + c0 * rho - L1 - L3 * r(2, 0));
}

// The linear rows are the partial derivatives of the position in ComputeEndpointTransform, and
// each angular column is the signed axis its joint turns about. A changed sign or length there
// must be followed here. Columns 1 and 2 share their angular part because those two axes are
// parallel.
void ComputeJacobian(double L1, double L2, double jacobian[36], const double trig[kJointTrigSize])
{
    const double c0 = trig[0], c1 = trig[1], c3 = trig[3], c4 = trig[4], c12 = trig[kTrigCos12];
    const double s0 = trig[kTrigSin0], s1 = trig[kTrigSin0 + 1], s3 = trig[kTrigSin0 + 3];
    const double s4 = trig[kTrigSin0 + 4], s12 = trig[kTrigSin12];
    const double rho = L1 * c1 + L2 * s12;
    // clang-format off
    const double rows[36] = {
        // linear velocity; the gimbal joints do not move the point
        -c0 * rho, s0 * (L1 * s1 - L2 * c12), -s0 * L2 * c12, 0, 0, 0,
        0,         rho,                       L2 * s12,       0, 0, 0,
        -s0 * rho, c0 * (L2 * c12 - L1 * s1), c0 * L2 * c12,  0, 0, 0,
        // angular velocity
        0,  -c0, -c0, s0 * s12,  -c0 * c3 - s0 * c12 * s3,
            -(c0 * s3 - s0 * c3 * c12) * c4 - s0 * s12 * s4,
        -1, 0,   0,   c12,       s12 * s3,
            -s12 * c3 * c4 - c12 * s4,
        0,  -s0, -s0, -c0 * s12, s3 * c0 * c12 - s0 * c3,
            -s3 * s0 * c4 - c0 * (c4 * c12 * c3 - s12 * s4)};
    // clang-format on
    for (int i = 0; i < 36; ++i)
    {
        jacobian[i] = rows[i];
    }
}

// Derivatives of the Zylith stylus point. Column 3 is not zero as in ComputeJacobian, since
// turning that axis swings the L3 offset; column 4 stays zero because it turns about the offset
// itself. With L3 = 0 these rows equal the linear rows of ComputeJacobian.
void ComputeJacobianZylith(double L1, double L2, double L3, double jacobian[36],
                           const double trig[kJointTrigSize])
{
    const double c0 = trig[0], c1 = trig[1], c2 = trig[2], c3 = trig[3], c12 = trig[kTrigCos12];
    const double s0 = trig[kTrigSin0], s1 = trig[kTrigSin0 + 1], s2 = trig[kTrigSin0 + 2];
    const double s3 = trig[kTrigSin0 + 3], s12 = trig[kTrigSin12];
    const double k = L3;
    const double c = L2 * s12 + L1 * c1 + k * s3 * c12;
    // clang-format off
    const double rows[18] = {
        k * s0 * c3 - c0 * c,
            s0 * (c1 * (k * s3 * s2 - L2 * c2) + s1 * (L1 + L2 * s2 + k * s3 * c2)),
            s0 * (k * s3 * s12 - L2 * c12),
            k * (c0 * s3 - s0 * c3 * c12), 0, 0,
        0,
            c,
            k * s3 * c12 + L2 * s12,
            k * c3 * s12, 0, 0,
        -k * c0 * c3 - s0 * c,
            c0 * (L2 * c12 - k * s3 * s2 * c1 - s1 * (L1 + k * s3 * c2)),
            c0 * (L2 * c12 - k * s3 * s12),
            k * (c0 * c3 * c12 + s0 * s3), 0, 0};
    // clang-format on
    for (int i = 0; i < 18; ++i)
    {
        jacobian[i] = rows[i];
    }
}

// RowMajor must match how the Jacobian functions write; Eigen's default order would silently
// multiply by the transpose. All 36 elements are read, so after ComputeJacobianZylith the caller
// must have filled rows 3..5.
void MultiplyMatrixVector6(double v[6], const double matrix[36], const double x[6])
{
    using Matrix6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
    using Vector6 = Eigen::Matrix<double, 6, 1>;
    // Evaluated into a temporary first, so that v may be x.
    const Vector6 r = Eigen::Map<const Matrix6>(matrix) * Eigen::Map<const Vector6>(x);
    Eigen::Map<Vector6> out(v);
    out = r;
}

void MultiplyTransposedMatrixVector6(double v[6], const double matrix[36], const double x[6])
{
    using Matrix6 = Eigen::Matrix<double, 6, 6, Eigen::RowMajor>;
    using Vector6 = Eigen::Matrix<double, 6, 1>;
    // With a Jacobian as the matrix this turns a force and moment at the stylus into joint
    // torques. The named result is complete before v is written, so the two may share memory.
    const Vector6 r = Eigen::Map<const Matrix6>(matrix).transpose() * Eigen::Map<const Vector6>(x);
    Eigen::Map<Vector6> out(v);
    out = r;
}

int LimitJointTorques(const _VELGRIN_DEVICE_DATA& data, double torques[6],
                      const double saturation[6], const double hardLimits[6])
{
    const int motors = data.HasGimbalMotors ? 6 : 3;
    if (!AllFinite(torques, motors))
    {
        Zero(torques, motors);
        return -2;
    }
    for (int i = 0; i < motors; ++i)
    {
        const double s = saturation[i];
        const double h = hardLimits[i];
        double& t = torques[i];
        if (t > s)
        {
            // A level of zero or below means no clamping for this motor, and the torque is
            // compared with the hard limit instead. With level 2 a torque of 5 becomes 2; with
            // level 0 and limit 4 it ends the call with -2.
            if (s > 0.0)
            {
                t = s;
            }
            else if (t > h)
            {
                // Motors before this one may already be clamped and the rest are unchecked; the
                // torques are not zeroed here as they are for a non-finite value.
                return -2;
            }
        }
        if (t < -s)
        {
            if (s > 0.0)
            {
                t = -s;
            }
            else if (t < -h)
            {
                return -2;
            }
        }
    }
    return 0;
}

int SaturateForceVector(const double hardLimits[3], const double saturation[3], double torques[3],
                        const double dacPerTorque[3], int32_t dacBudget)
{
    if (!AllFinite(torques, 3))
    {
        Zero(torques, 3);
        return -2;
    }
    // One common factor needs a level on each of the three motors. If one is missing, the torques
    // are merely checked further down.
    if (saturation[0] > 0.0 && saturation[1] > 0.0 && saturation[2] > 0.0)
    {
        int worst = -1;
        double worstExcess = 0.0;
        for (int i = 0; i < 3; ++i)
        {
            const double excess = std::fabs(torques[i]) - saturation[i];
            if (excess > worstExcess)
            {
                worst = i;
                worstExcess = excess;
            }
        }
        if (worst >= 0)
        {
            // The divisor is above a positive level, so it cannot be zero. With levels of 200 and
            // torques 250, 100, -50 the factor is 0.8 and the result 200, 80, -40.
            const double factor = saturation[worst] / std::fabs(torques[worst]);
            for (int i = 0; i < 3; ++i)
            {
                torques[i] *= factor;
            }
        }

        int32_t counts[3];
        // Three counts held at the int32 ends would overflow 32 bits, and the lowest int32 has no
        // positive counterpart, hence the widening before the negation.
        int64_t sum = 0;
        for (int i = 0; i < 3; ++i)
        {
            counts[i] = SaturatingTrunc(torques[i] * dacPerTorque[i]);
            sum += counts[i] < 0 ? -static_cast<int64_t>(counts[i]) : counts[i];
        }
        // A budget below zero leaves no counts to spend; scaling by it would reverse the
        // torques.
        const int64_t budget = dacBudget < 0 ? 0 : dacBudget;
        if (sum > budget)
        {
            for (int i = 0; i < 3; ++i)
            {
                // Counts 400, 200, 200 with a budget of 400 become 200, 100, 100. Truncation
                // toward zero drops fractions instead of rounding past the budget. The divisor is
                // positive because sum exceeds a budget that is at least 0.
                counts[i] = SaturatingTrunc(static_cast<double>(counts[i]) /
                                            static_cast<double>(sum) * static_cast<double>(budget));
            }
        }
        for (int i = 0; i < 3; ++i)
        {
            // Reports what the whole counts really produce: 0.1 at 114.29 counts per unit
            // truncates to 11 counts, which is about 0.0962.
            torques[i] = SafeQuotient(counts[i], dacPerTorque[i]);
        }
        return 0;
    }

    for (int i = 0; i < 3; ++i)
    {
        // A torque exactly at its hard limit is accepted, and so is a count sum equal to the
        // budget below.
        if (torques[i] > hardLimits[i] || torques[i] < -hardLimits[i])
        {
            return -2;
        }
    }
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i)
    {
        sum += SaturatingTrunc(std::fabs(torques[i] * dacPerTorque[i]));
    }
    return sum > dacBudget ? -2 : 0;
}
