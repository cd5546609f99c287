#pragma once
// The encoder test's position controller: it walks the three base joints of a Tabrel or a
// Kestal through a fixed cycle of stage targets near the ends of their encoder ranges, one
// controller step per servo tick. The GUI thread prepares it (setupPIDGains, start) while
// the page's servo flag is clear; from the moment the flag is set the servo thread owns it
// and calls step() once per tick. Fixed-size state, no allocation, single precision.
#include <array>
#include <cstdint>
#include <string>

// One direct-form-II filter per axis; only indices up to `order` are used.
struct EncoderFilter
{
    int32_t order = 2;
    std::array<float, 11> b{}; // numerator b[0..10]
    std::array<float, 11> a{}; // denominator a[0..10]
    std::array<float, 11> s{}; // state s[1..10]; s[0] is unused
};

// Why a controller step stopped the test. The step sends zeros from that tick on.
struct EncoderAbort
{
    enum Kind : int
    {
        kNone = 0,
        kErrorTooLarge,   // |encoder - setpoint| reached 400 counts
        kOutOfWindow,     // 1000 axis evaluations in a row outside +-150 counts
        kMotorHot,        // a motor at 80 degrees C or more, or no valid reading
        kOutputOutOfRange // a DAC word beyond the model's limits, or not a number
    };
    Kind kind = kNone;
    int axis = -1;      // 0 X, 1 Y, 2 Z
    float value = 0.0f; // the error, temperature or output word that tripped it
};

// "Encoder test stopped: ..." for the page's debug text; empty for kNone.
std::string encoderAbortText(const EncoderAbort& abort);

// True for the models the controller has gains and stages for (3 and 5).
bool encoderTestSupported(int modelType);

class EncoderTestController
{
public:
    static constexpr int32_t kSettleTicks = 500;
    static constexpr int32_t kErrorCountdown = 1000;
    static constexpr int32_t kTolerance = 2;
    static constexpr float kWindow = 150.0f;
    static constexpr float kAbortError = 400.0f;
    static constexpr float kHotTemperature = 80.0f;
    static constexpr int kStageCount = 9;

    using Counts = std::array<long, 3>;
    using Output = std::array<long, 6>;

    struct StepResult
    {
        Output output{};
        EncoderAbort abort;
        // Set on the one tick that wrapped the cycle for the first time in this controller's
        // life: the caller raises the connection's reset-calibration request byte.
        bool requestCalibrationReset = false;
    };

    // The page's entry: filters cleared to order 2, setupPIDGains, stopped at stage 0.
    // False when the model has no parameters (the controller then refuses to start).
    bool initEncoderTestPars(int modelType);
    // Zero outputs, settle counters full, stage-0 targets 0, then the model's parameters.
    bool setupPIDGains(int modelType);
    // Outputs zero, not moving or running, settle counters full, filter states zero.
    void resetEncoderController();
    // Start the current stage from `counts`: setpoints at the counts, steps of +-rate.
    void setEncoderTargets(const Counts& counts);
    // START when stopped: the stage from the current counts, running. False when the model
    // is not supported (nothing changes).
    bool start(const Counts& counts);
    // STOP: stopped, stage 0, outputs zero.
    void stop();

    // One servo tick: `temperatures` are the three motor temperatures of this tick (pass NaN
    // when they could not be read).
    StepResult step(const Counts& counts, const std::array<float, 3>& temperatures);

    bool running() const { return running_; }
    bool moving() const { return moving_; }
    bool supported() const { return supported_; }
    int32_t stage() const { return stage_; }
    int32_t rate() const { return rate_; }
    const std::array<int32_t, 3>& target() const { return target_; }
    const std::array<int32_t, 3>& setpoint() const { return setpoint_; }
    const std::array<int32_t, 3>& settleCounters() const { return settle_; }
    int32_t errorCountdown() const { return errorCountdown_; }
    const EncoderFilter& filter(int axis) const { return filter_[axis]; }
    const std::array<std::array<int32_t, 3>, kStageCount>& stageTable() const { return stages_; }
    const Output& output() const { return output_; }
    bool calibrationResetRequested() const { return calibrationResetRequested_; }

private:
    std::array<int32_t, 3> target_{};
    std::array<int32_t, 3> setpoint_{};
    std::array<int32_t, 3> step_{};
    int32_t rate_ = 0;
    std::array<std::array<int32_t, 3>, kStageCount> stages_{};
    int32_t stage_ = 0;
    int32_t tolerance_ = kTolerance;
    int32_t errorCountdown_ = kErrorCountdown;
    std::array<int32_t, 3> settle_{kSettleTicks, kSettleTicks, kSettleTicks};
    bool moving_ = false;
    bool running_ = false;
    bool supported_ = false;
    Output output_{};
    int32_t outputMax_ = 0;
    int32_t outputMin_ = 0;
    std::array<EncoderFilter, 3> filter_{};
    std::array<float, 3> direction_{};
    std::array<float, 3> bias_{};
    // Once per controller (the window keeps one for the program's run), across STOP/START.
    bool calibrationResetRequested_ = false;
};
