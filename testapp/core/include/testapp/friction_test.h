#pragma once
// The friction and capstan tests of the Kestal: state machines stepped by the page's 1 ms
// timers in the GUI thread. Each step takes the encoder counts (and, for the capstan, the
// velocity) and gives the voltage command that the servo tick applies while the test's
// servo flag is set. Every wait for the arm to rest has a time-out.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TestLimits;
struct TestResults;

using Voltages = std::array<float, 6>;
using EncoderCounts3 = std::array<long, 3>;

// Steps at rest (no count moving more than 5 between steps) that end a settle.
inline constexpr int32_t kRestSteps = 500;
inline constexpr long kRestMotion = 5;
// Steps a settle may take before the test gives up on an arm that never comes to rest.
inline constexpr int32_t kRestTimeoutSteps = 30000;
inline constexpr float kFrictionRampStep = 0.0001f;

// Each voltage limited to +-its axis limit; entries 3 to 5 are 0; a value that is not a
// number becomes 0.
Voltages clampCommandVoltages(const std::array<float, 3>& volts,
                              const std::array<float, 3>& limits);

// The limits the tests take from the Kestal's limit file, checked before a run: one line
// per value that cannot drive a safe test (empty: all usable).
std::vector<std::string> frictionLimitProblems(const TestLimits& limits);
std::vector<std::string> capstanLimitProblems(const TestLimits& limits);

class FrictionTest
{
public:
    enum class Event
    {
        kNone,
        kFinished // disable forces, clear the flag, stop the timer, show the result
    };
    struct Step
    {
        Voltages command{};
        bool commandChanged = false;
        Event event = Event::kNone;
    };

    // Tab entry: everything 0, then the limits of the run.
    void reset(const TestLimits& limits);
    Step step(const EncoderCounts3& counts);

    // An axis passes when it moved its encoder change (it broke away at all), at a voltage
    // above 0 (not already moving) and no more than its voltage change limit. Only the
    // Kestal is judged; other models fail.
    bool axisPasses(int axis, int modelType) const;
    // frictionEncoderChange, frictionVoltageChange, frictionPass, frictionMeasured.
    void store(TestResults& results, int modelType) const;

    int32_t state() const { return state_; }
    int32_t axis() const { return axis_; }
    bool timedOut(int axis) const { return timedOut_[axis]; }
    const std::array<int32_t, 3>& displacement() const { return displacement_; }
    const std::array<float, 3>& breakawayVoltage() const { return breakaway_; }
    const std::array<float, 3>& rampVoltage() const { return ramp_; }

private:
    void nextAxis(const EncoderCounts3& counts);

    int32_t state_ = 0;
    int32_t axis_ = 0;
    EncoderCounts3 previous_{};
    int32_t stable_ = 0;
    int32_t waited_ = 0;
    std::array<float, 3> maxVoltage_{};
    std::array<int32_t, 3> encoderChange_{};
    std::array<float, 3> voltageChange_{};
    std::array<float, 3> ramp_{};
    std::array<int32_t, 3> displacement_{};
    std::array<float, 3> breakaway_{};
    std::array<bool, 3> timedOut_{};
};

// Breakaway voltage as motor torque in mNm for the page's labels.
float frictionTorque(float breakawayVoltage);

class CapstanTest
{
public:
    enum class Event
    {
        kNone,
        kReferenceDone, // forces off, reference flag cleared, RUN VERIFY enabled
        kVerifyDone,    // result, forces off, both flags cleared
        kTimedOut       // the arm never came to rest: forces off, flags cleared
    };
    struct Step
    {
        Voltages command{};
        bool commandChanged = false;
        Event event = Event::kNone;
    };

    // Tab entry: everything 0 including both rest positions.
    void reset(const TestLimits& limits);
    // Before a verify run: as reset, but the reference rest position stays.
    void reinit(const TestLimits& limits);

    // Settle (constant voltage plus velocity damping), then push against the stops.
    Step stepReference(const EncoderCounts3& counts, const std::array<float, 3>& velocity);
    // Settle again and compare.
    Step stepVerify(const EncoderCounts3& counts, const std::array<float, 3>& velocity);

    // |verify - reference| within the axis's encoder change; Kestal only; both runs done.
    bool axisPasses(int axis, int modelType) const;
    long difference(int axis) const;
    void store(TestResults& results, int modelType) const;

    bool referenceDone() const { return referenceDone_; }
    bool verifyDone() const { return verifyDone_; }
    int32_t state() const { return state_; }
    const EncoderCounts3& referenceRest() const { return referenceRest_; }
    const EncoderCounts3& verifyRest() const { return verifyRest_; }

private:
    void load(const TestLimits& limits);
    void begin(EncoderCounts3& rest, bool& done);
    // The settle step shared by both runs: true once the arm is at rest (its counts then in
    // `rest`); gives up with kTimedOut.
    bool settle(const EncoderCounts3& counts, const std::array<float, 3>& velocity,
                EncoderCounts3& rest, Step& step);

    int32_t state_ = 0;
    EncoderCounts3 previous_{};
    int32_t stable_ = 0;
    int32_t waited_ = 0;
    int32_t pushSteps_ = 0;
    std::array<float, 3> maxVoltage_{};
    std::array<int32_t, 3> encoderChange_{};
    int32_t timeAtMaxVolts_ = 0;
    EncoderCounts3 referenceRest_{};
    EncoderCounts3 verifyRest_{};
    bool referenceDone_ = false;
    bool verifyDone_ = false;
};

// The fixed settle law: move voltage plus damping x velocity, per axis.
std::array<float, 3> capstanMoveVoltages(const std::array<float, 3>& velocity);
