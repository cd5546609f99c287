#pragma once
// The "Test Forces" page: six sliders give six DAC words that the servo tick commands, the
// Cartesian force those words produce at the stylus, the per-motor PASS rule of the
// manufacturing run, and the force bars of the Box Test tab. GUI thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct TestResults;

using DacWords = std::array<long, 6>;

// DAC counts per slider step: 20 x (10 for a Kestal, else 2).
int sliderScale(int modelType);
// Motor 1 runs opposite to its slider.
DacWords sliderDacWords(const std::array<int, 6>& sliders, int modelType);

// DAC counts per unit of motor torque and the reductions that turn motor into joint
// torques, by device. `k` 0: the device has no conversion and shows zero forces.
struct ForceConversion
{
    double k = 0.0;
    std::array<float, 4> reductions{};
};

// The three characters after "VELGRIN Vantor " in a model text; nothing without them.
std::optional<std::string> vantorSizeFigure(const char* modelText);
// `reductions`: Reduction1..Reduction4 of the selected record.
ForceConversion forceConversionFor(int modelType, const char* modelText,
                                   const std::array<double, 4>& reductions);
// Joint torques (N mm) of the six DAC words; joints 4 and 5 carry none.
std::array<float, 6> jointTorques(const DacWords& dac, const ForceConversion& conversion);

// The stylus force and torque F that balances joint torques tau: J^T F = tau, with J the
// device Jacobian as the library returns it (rows 0..2 linear, 3..5 angular). `solved` is
// false when J is singular at this pose (or holds values that are not numbers); F is then 0.
struct ForceSolution
{
    std::array<float, 6> force{};
    bool solved = false;
};
ForceSolution forceFromJacobian(const double jacobian[6][6], const std::array<float, 6>& tau);

// "Force (N):\t" and the three forces in "%2.2f \t", "%2.2f \t", "%2.2f ".
std::string forceLabelText(const ForceSolution& solution);

// The extremes of the displayed DAC words and the per-motor PASS: driven both ways beyond
// 1.98 counts (motors 1 to 3), and on the 6-DOF model beyond 199 (motors 4, 5) and 99
// (motor 6).
class ForcePassTracker
{
public:
    static constexpr float kMinimumStart = 200.0f;
    static constexpr float kMaximumStart = -200.0f;

    void reset();
    void update(const std::array<float, 6>& displayed);
    bool pass(int motor) const;
    // The motors a model is judged on: 3, or 6 for the 6-DOF model.
    static int motorCount(int modelType);
    // forceMin, forceMax and forcePass of the judged motors.
    void store(TestResults& results, int modelType) const;

    const std::array<float, 6>& minimum() const { return min_; }
    const std::array<float, 6>& maximum() const { return max_; }

private:
    std::array<float, 6> min_{kMinimumStart, kMinimumStart, kMinimumStart,
                              kMinimumStart, kMinimumStart, kMinimumStart};
    std::array<float, 6> max_{kMaximumStart, kMaximumStart, kMaximumStart,
                              kMaximumStart, kMaximumStart, kMaximumStart};
};

// A box force as a percentage of the device's nominal maximum force, for a bar of 0..100:
// 0 when the maximum is not a positive number or the force is not a number.
int boxForceBarValue(float force, float nominalMaxForce);
// The force in the general format with 2 significant digits ("-1.5", "12", "0").
std::string boxForceText(float force);
