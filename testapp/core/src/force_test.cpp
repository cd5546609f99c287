/*
 * Turns motor DAC words into the force shown for an arm pose, and judges whether each motor
 * reached its force range. Slider positions become DAC words, jointTorques divides them by the
 * constants forceConversionFor picks for the model, and forceFromJacobian solves for the force
 * that forceLabelText prints. ForcePassTracker works apart from that chain: it gathers the
 * extremes of the displayed values between reset and store. The last two functions scale and print
 * a box force for a progress bar.
 */
#include "testapp/force_test.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "testapp/test_results.h"

int sliderScale(int modelType)
{
    return modelType == 5 ? 10 : 2;
}

DacWords sliderDacWords(const std::array<int, 6>& sliders, int modelType)
{
    // One slider unit is 200 DAC counts on model type 5 (20 * 10) and 40 on the others (20 * 2).
    const long step = 20L * sliderScale(modelType);
    DacWords dac{};
    for (int i = 0; i < 6; ++i)
        dac[i] = step * sliders[i];
    // The first motor runs with the opposite sign: slider 3 on model type 5 gives -600 here and
    // +600 on another axis.
    dac[0] = -dac[0];
    return dac;
}

std::optional<std::string> vantorSizeFigure(const char* modelText)
{
    static constexpr char kPrefix[] = "VELGRIN Vantor ";
    constexpr size_t prefixLength = sizeof kPrefix - 1;
    if (!modelText)
        return std::nullopt;
    const char* at = std::strstr(modelText, kPrefix);
    // Three characters must follow the prefix, or the copy below would come up short: "VELGRIN
    // Vantor 1.5" yields "1.5", "VELGRIN Vantor 3" yields nothing.
    if (!at || std::strlen(at) < prefixLength + 3)
        return std::nullopt;
    return std::string(at + prefixLength, 3);
}

ForceConversion forceConversionFor(int modelType, const char* modelText,
                                   const std::array<double, 4>& reductions)
{
    ForceConversion c;
    const auto r = [&](int i) { return static_cast<float>(reductions[i]); };
    if (modelType == 5)
    {
        c.k = 513.7080078125;
        c.reductions = {r(0), r(1), r(2), 0.0f};
    }
    else if (modelType == 3)
    {
        c.k = 340.0;
        c.reductions = {r(0), r(1), r(2), r(3)};
    }
    else if (const auto size = vantorSizeFigure(modelText))
    {
        if (*size == "1.0" || *size == "1.5")
            c.k = 114.35649871826172;
        else if (*size == "3.0")
            c.k = 41.61015701293945;
        if (c.k != 0.0)
            c.reductions = {r(0), r(1), r(2), 0.0f};
    }
    return c;
}

std::array<float, 6> jointTorques(const DacWords& dac, const ForceConversion& conversion)
{
    std::array<float, 6> tau{};
    // Without a constant for the model there is nothing to divide by, so the torques stay zero.
    if (conversion.k == 0.0)
        return tau;
    // Joints 4 and 5 have no reduction entry and keep zero torque.
    for (int i = 0; i < 4; ++i)
    {
        const float t = static_cast<float>(static_cast<double>(dac[i]) / conversion.k);
        const float reduction = conversion.reductions[i];
        // A zero reduction marks a joint that carries no torque here, such as the fourth on model
        // type 5.
        tau[i] = reduction != 0.0f ? t / reduction : 0.0f;
    }
    return tau;
}

ForceSolution forceFromJacobian(const double jacobian[6][6], const std::array<float, 6>& tau)
{
    ForceSolution s;
    Eigen::Matrix<double, 6, 1> t;
    bool anyTorque = false;
    for (int i = 0; i < 6; ++i)
    {
        t(i) = tau[i];
        anyTorque = anyTorque || tau[i] != 0.0f;
    }
    if (!t.allFinite())
        return s;
    // No torque balances no force, whatever the pose (the two-joint model's Jacobian is
    // never of full rank).
    if (!anyTorque)
    {
        s.solved = true;
        return s;
    }
    Eigen::Matrix<double, 6, 6> jt;
    // Joint torques equal the transposed Jacobian times the force, so rows and columns are swapped
    // while copying.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            jt(c, r) = jacobian[r][c];
    if (!jt.allFinite())
        return s;
    const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(jt);
    // Below full rank there is no unique force for these torques, so the pose is reported as
    // unsolved.
    if (lu.rank() < 6)
        return s;
    const Eigen::Matrix<double, 6, 1> f = lu.solve(t);
    if (!f.allFinite())
        return s;
    for (int i = 0; i < 6; ++i)
        s.force[i] = static_cast<float>(f(i));
    s.solved = true;
    return s;
}

std::string forceLabelText(const ForceSolution& solution)
{
    if (!solution.solved)
        return "Force (N):\tnot available at this arm pose";
    char text[128];
    std::snprintf(text, sizeof text, "Force (N):\t%2.2f \t%2.2f \t%2.2f ",
                  static_cast<double>(solution.force[0]), static_cast<double>(solution.force[1]),
                  static_cast<double>(solution.force[2]));
    return text;
}

void ForcePassTracker::reset()
{
    min_.fill(kMinimumStart);
    max_.fill(kMaximumStart);
}

void ForcePassTracker::update(const std::array<float, 6>& displayed)
{
    // A NaN reading fails both comparisons and leaves the extremes as they were.
    for (int i = 0; i < 6; ++i)
    {
        if (displayed[i] > max_[i])
            max_[i] = displayed[i];
        if (displayed[i] < min_[i])
            min_[i] = displayed[i];
    }
}

bool ForcePassTracker::pass(int motor) const
{
    static constexpr float kThreshold[6] = {1.98f, 1.98f, 1.98f, 199.0f, 199.0f, 99.0f};
    // The motor must have gone past the threshold in both directions; motor 0 needs a reading
    // below -1.98 and one above 1.98.
    return min_[motor] < -kThreshold[motor] && max_[motor] > kThreshold[motor];
}

int ForcePassTracker::motorCount(int modelType)
{
    return modelType == 4 ? 6 : 3;
}

void ForcePassTracker::store(TestResults& results, int modelType) const
{
    for (int i = 0; i < motorCount(modelType); ++i)
    {
        results.forceMin[i] = min_[i];
        results.forceMax[i] = max_[i];
        results.forcePass[i] = pass(i);
    }
}

int boxForceBarValue(float force, float nominalMaxForce)
{
    // The negated comparison also rejects a NaN maximum, which a plain "<= 0" would let through.
    if (!(nominalMaxForce > 0.0f) || !std::isfinite(nominalMaxForce) || !std::isfinite(force))
        return 0;
    const float percent = std::fabs(100.0f * force / nominalMaxForce);
    // Capping before the cast keeps huge ratios out of the int conversion. A force of -1.5 against
    // a maximum of 2 shows 75.
    return percent >= 100.0f ? 100 : static_cast<int>(percent);
}

std::string boxForceText(float force)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2g", static_cast<double>(force));
    return text;
}
