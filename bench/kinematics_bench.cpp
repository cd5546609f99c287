// Per-tick cost of the arm arithmetic: joint angles from counts, the stylus transform, the
// Jacobian, force to torques with saturation, the velocity filter and one thermal step.
#include "devices/device_data.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{

// Each benchmark steps through this many poses and wraps round, so the input changes on every pass
// while the whole set is built before timing starts.
constexpr int kPoses = 1024;

// A device record and its random inputs, built anew by each benchmark before its timed loop, so
// that what one leaves in the record does not reach the next.
struct Fixture
{
    Fixture()
    {
        // The defaults come first because the assignments below override some of them.
        SetDeviceDataDefaults(data);
        data.HasGimbalEncoders = 1;
        data.CoupledThirdJoint = 1;
        data.L1 = data.L2 = 139.7;
        data.L3 = 47.5;
        for (int i = 0; i < 6; ++i)
        {
            // One turn is 4096 counts, so the largest count drawn below, 2000, is a motor angle of
            // about 3.07 rad.
            data.RadiansPerCount[i] = 2 * std::numbers::pi / 4096;
            data.Reduction[i] = i < 3 ? 0.1 : 1.0;
            data.MotorTable.TorqueSaturation[i] = 66.9;
            data.MotorTable.TorqueHardLimit[i] = 66.9;
            data.MotorTable.DACPerTorque[i] = 340.0;
        }
        // One axis at its torque limit asks for 66.9 * 340 = 22746 counts, under this budget; two
        // together ask for 45492, over it.
        data.MotorTable.DACBudget = 30340;
        // First-order low-pass coefficients for a 50 Hz corner at 1000 Hz, by the bilinear
        // transform: k = tan(0.157) = 0.158, so B0 = B1 = 0.137 and A1 = 0.727. B0 + B1 equals 1 -
        // A1, which gives a constant input a gain of one when A1 weighs the previous output.
        const double k = std::tan(50 * std::numbers::pi / 1000);
        data.VelocityFilter.GainB0 = data.VelocityFilter.GainB1 = k / (k + 1);
        data.VelocityFilter.GainA1 = (1 - k) / (k + 1);
        data.InstRate = 1000;
        data.RateLower = 900;
        data.RateUpper = 1100;
        data.UpdateCount = 10;
        MotorThermalState& st = data.MotorThermalState;
        for (int i = 0; i < 6; ++i)
        {
            st.WindingMass[i] = 0.01;
            st.HousingMass[i] = 0.1;
            st.WindingResistance[i] = 5;
            st.ResWindingHousing[i] = 3;
            st.ResHousingAmbient[i] = 12;
            st.AmpsPerCount[i] = 1e-4;
            st.TempLimit[i] = 90;
        }

        // The fixed seed gives every benchmark the same poses and forces, so their times can be
        // compared. Counts and forces share this one generator, so changing the order of the draws
        // changes the whole set.
        std::mt19937 rng(1);
        std::uniform_int_distribution<int32_t> count(-2000, 2000);
        std::uniform_real_distribution<double> force(-5, 5);
        counts.resize(kPoses);
        forces.resize(kPoses);
        trig.resize(kPoses);
        for (int p = 0; p < kPoses; ++p)
        {
            for (int i = 0; i < 6; ++i)
            {
                counts[p][i] = count(rng);
                // Only the first three components carry a load; the other three stay zero.
                forces[p][i] = i < 3 ? force(rng) : 0.0;
            }
            // Needs counts[p] filled. The result lands in data.JointTrig, which the next pose
            // overwrites, hence the copy into trig.
            JointAngles(p);
            for (int i = 0; i < kJointTrigSize; ++i)
            {
                trig[p][i] = data.JointTrig[i];
            }
        }
    }

    // Takes pose p from raw counts to motor angles, joint angles and their trigonometric terms.
    // Each stage reads what the one before left in data, so the order is fixed, and callers pick
    // the results up from there.
    void JointAngles(int p)
    {
        for (int i = 0; i < 6; ++i)
        {
            data.MotorAngle[i] = counts[p][i] * data.RadiansPerCount[i];
        }
        EncodersToJointAngles(data.JointAngle, data.ResetAngle, data.MotorAngle, data.Reduction,
                              data);
        ComputeJointTrig(data.JointAngle, data.JointTrig);
    }

    _VELGRIN_DEVICE_DATA data;
    std::vector<std::array<int32_t, 6>> counts;
    std::vector<std::array<double, 6>> forces;
    // Terms worked out ahead for each pose, so that the transform, Jacobian and torque benchmarks
    // leave the encoder arithmetic out of their time.
    std::vector<std::array<double, kJointTrigSize>> trig;
};

void BM_JointAngles(benchmark::State& state)
{
    Fixture f;
    int p = 0;
    for (auto _ : state)
    {
        f.JointAngles(p);
        // Makes the compiler treat the result as used; otherwise it could drop work whose output
        // nobody reads.
        benchmark::DoNotOptimize(f.data.JointTrig);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_JointAngles);

void BM_VelocityFilter(benchmark::State& state)
{
    Fixture f;
    int p = 0;
    for (auto _ : state)
    {
        // The filter needs new motor angles on each pass, so this benchmark's time includes that
        // of BM_JointAngles; subtract it to get the filter and scaling alone.
        f.JointAngles(p);
        FilterJointVelocities(f.data, f.data.MotorAngle, f.data.VelocityFilter,
                              f.data.PrevMotorAngle);
        ScaleJointVelocities(f.data.JointVelocity, f.data.VelocityFilter.FilteredVelocity,
                             f.data.Reduction, f.data);
        benchmark::DoNotOptimize(f.data.JointVelocity);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_VelocityFilter);

void BM_EndpointTransform(benchmark::State& state)
{
    Fixture f;
    // Chosen by the registered argument and constant through the run; only the zylith form takes
    // L3.
    const bool zylith = state.range(0) != 0;
    int p = 0;
    for (auto _ : state)
    {
        if (zylith)
        {
            ComputeEndpointTransformZylith(f.data.EndpointTransform, f.data.WorkspaceOffset,
                                           f.trig[p].data(), f.data.L1, f.data.L2, f.data.L3);
        }
        else
        {
            ComputeEndpointTransform(f.data.EndpointTransform, f.data.WorkspaceOffset,
                                     f.trig[p].data(), f.data.L1, f.data.L2);
        }
        benchmark::DoNotOptimize(f.data.EndpointTransform);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_EndpointTransform)->ArgName("zylith")->Arg(0)->Arg(1);

void BM_Jacobian(benchmark::State& state)
{
    Fixture f;
    const bool zylith = state.range(0) != 0;
    int p = 0;
    for (auto _ : state)
    {
        if (zylith)
        {
            ComputeJacobianZylith(f.data.L1, f.data.L2, f.data.L3, f.data.Jacobian,
                                  f.trig[p].data());
        }
        else
        {
            ComputeJacobian(f.data.L1, f.data.L2, f.data.Jacobian, f.trig[p].data());
        }
        benchmark::DoNotOptimize(f.data.Jacobian);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_Jacobian)->ArgName("zylith")->Arg(0)->Arg(1);

// Force to joint torques through the transposed Jacobian, then the saturation of the
// motor torques: the per-axis clamp (budget -1) or the direction-keeping form.
void BM_TorqueConversion(benchmark::State& state)
{
    Fixture f;
    const bool budget = state.range(0) != 0;
    // Worked out once, at pose 0, and outside the timing: only the force changes from pass to
    // pass.
    ComputeJacobian(f.data.L1, f.data.L2, f.data.Jacobian, f.trig[0].data());
    int p = 0;
    for (auto _ : state)
    {
        MultiplyTransposedMatrixVector6(f.data.JointTorque, f.data.Jacobian, f.forces[p].data());
        for (int i = 0; i < 6; ++i)
        {
            // Ten is the inverse of the 0.1 reduction of the first three axes. Rewriting the
            // torques on each pass also gives the saturation fresh input instead of values an
            // earlier pass had limited.
            f.data.MotorTorque[i] = f.data.JointTorque[i] * 10.0;
        }
        int r;
        if (budget)
        {
            r = SaturateForceVector(f.data.MotorTable.TorqueHardLimit,
                                    f.data.MotorTable.TorqueSaturation, f.data.MotorTorque,
                                    f.data.MotorTable.DACPerTorque, f.data.MotorTable.DACBudget);
        }
        else
        {
            r = LimitJointTorques(f.data, f.data.MotorTorque, f.data.MotorTable.TorqueSaturation,
                                  f.data.MotorTable.TorqueHardLimit);
        }
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(f.data.MotorTorque);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_TorqueConversion)->ArgName("budget")->Arg(0)->Arg(1);

void BM_ThermalStep(benchmark::State& state)
{
    Fixture f;
    int32_t dac[6] = {12000, -8000, 3000, 0, 0, 0};
    for (auto _ : state)
    {
        // Flips the lowest bit, so the command alternates between 12000 and 12001: the input
        // varies, yet the load stays practically the same.
        dac[0] ^= 1;
        int r = UpdateTemperatureModel(dac, 1000, f.data.MotorThermalState);
        benchmark::DoNotOptimize(r);
        // Stay near room temperature however long the run is.
        f.data.MotorThermalState.WindingTemp[0] = 40;
    }
}
BENCHMARK(BM_ThermalStep);

// Everything above as one servo tick does it.
void BM_WholeTick(benchmark::State& state)
{
    Fixture f;
    int32_t dac[6] = {12000, -8000, 3000, 0, 0, 0};
    int p = 0;
    for (auto _ : state)
    {
        // Unlike the separate benchmarks, the steps here feed each other through data: this tick's
        // JointTrig serves the transform and the Jacobian, and the Jacobian then serves both
        // velocity and torque.
        f.JointAngles(p);
        FilterJointVelocities(f.data, f.data.MotorAngle, f.data.VelocityFilter,
                              f.data.PrevMotorAngle);
        ScaleJointVelocities(f.data.JointVelocity, f.data.VelocityFilter.FilteredVelocity,
                             f.data.Reduction, f.data);
        ComputeEndpointTransform(f.data.EndpointTransform, f.data.WorkspaceOffset, f.data.JointTrig,
                                 f.data.L1, f.data.L2);
        ComputeJacobian(f.data.L1, f.data.L2, f.data.Jacobian, f.data.JointTrig);
        MultiplyMatrixVector6(f.data.EndpointVelocity, f.data.Jacobian, f.data.JointVelocity);
        MultiplyTransposedMatrixVector6(f.data.JointTorque, f.data.Jacobian, f.forces[p].data());
        for (int i = 0; i < 6; ++i)
        {
            f.data.MotorTorque[i] = f.data.JointTorque[i] * 10.0;
        }
        int r = LimitJointTorques(f.data, f.data.MotorTorque, f.data.MotorTable.TorqueSaturation,
                                  f.data.MotorTable.TorqueHardLimit);
        // The thermal step runs on the fixed dac values, not on the torques just limited. Adding
        // its result to r keeps both return values in use; the sum itself means nothing.
        r += UpdateTemperatureModel(dac, 1000, f.data.MotorThermalState);
        f.data.MotorThermalState.WindingTemp[0] = 40;
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(f.data.MotorTorque);
        p = (p + 1) % kPoses;
    }
}
BENCHMARK(BM_WholeTick);

} // namespace

BENCHMARK_MAIN();
