/*
 * Drives the three motors through a table of encoder positions and stops if an axis misbehaves.
 * start aims at the current stage; each step then moves the setpoints, runs one filter per axis on
 * the error and returns the motor commands, while settle_ decides when the next stage begins. An
 * abort zeroes the outputs and stops the run, and its kind, axis and value go to encoderAbortText.
 * initEncoderTestPars must succeed first, because start refuses an unsupported model.
 */
#include "testapp/encoder_test.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
struct ModelGains
{
    std::array<std::array<float, 3>, 3> b; // per axis b0, b1, b2
    std::array<float, 3> direction;
    std::array<float, 3> bias;
    int32_t rate;
    int32_t outputLimit;
    // Encoder targets in counts, one X, Y, Z row per stage.
    std::array<std::array<int32_t, 3>, EncoderTestController::kStageCount> stages;
};

// With the a coefficients from setupPIDGains, each b row is a PID controller: b2 is the derivative
// gain, the sum of the row the integral gain, and -b1 - 2 * b2 the proportional gain. Here that
// makes 90, 0.08 and 7.
constexpr ModelGains kTabrelGains{
    {{{97.08f, -187.0f, 90.0f}, {97.08f, -187.0f, 90.0f}, {97.08f, -187.0f, 90.0f}}},
    {1.0f, 1.0f, 1.0f},
    {0.0f, 0.0f, 0.0f},
    1,
    9000,
    {{{0, 0, 0},
      {0, 0, 0},
      {11100, 0, 0},
      {-11305, 0, 0},
      {0, -16505, -6000},
      {0, 0, -6000},
      {0, 0, -10005},
      {0, 0, 6000},
      {0, 0, 0}}},
};

constexpr ModelGains kKestalGains{
    {{{515.2f, -1015.0f, 500.0f}, {1532.4f, -3032.0f, 1500.0f}, {1015.85f, -2015.5f, 1000.0f}}},
    {1.0f, 1.0f, -1.0f},
    {150.0f, 255.0f, 120.0f},
    2,
    15000,
    {{{0, 0, 0},
      {0, -500, 0},
      {2243, -500, 0},
      {-2355, -500, 0},
      {0, -500, 0},
      {0, -3755, 2500},
      {0, -95, 500},
      {0, -200, 2205},
      {0, -200, -455}}},
};

const ModelGains* gainsFor(int modelType)
{
    // A model without an entry gets null, which encoderTestSupported and setupPIDGains both turn
    // into false.
    switch (modelType)
    {
    case 3:
        return &kTabrelGains;
    case 5:
        return &kKestalGains;
    default:
        return nullptr;
    }
}

const char* axisName(int axis)
{
    static const char* const names[] = {"X", "Y", "Z"};
    return axis >= 0 && axis < 3 ? names[axis] : "?";
}
} // namespace

bool encoderTestSupported(int modelType)
{
    return gainsFor(modelType) != nullptr;
}

std::string encoderAbortText(const EncoderAbort& abort)
{
    char line[160];
    switch (abort.kind)
    {
    case EncoderAbort::kNone:
        return {};
    case EncoderAbort::kErrorTooLarge:
        std::snprintf(line, sizeof line,
                      "Encoder test stopped: the %s axis was %.0f counts from its setpoint.",
                      axisName(abort.axis), static_cast<double>(abort.value));
        break;
    case EncoderAbort::kOutOfWindow:
        std::snprintf(line, sizeof line,
                      "Encoder test stopped: the %s axis stayed more than 150 counts from its "
                      "setpoint for too long (%.0f counts).",
                      axisName(abort.axis), static_cast<double>(abort.value));
        break;
    case EncoderAbort::kMotorHot:
        // A NaN reading also ends the test as a hot motor, so it needs wording without a number.
        if (std::isfinite(abort.value))
            std::snprintf(line, sizeof line,
                          "Encoder test stopped: the %s motor is at %.1f degrees C.",
                          axisName(abort.axis), static_cast<double>(abort.value));
        else
            std::snprintf(line, sizeof line,
                          "Encoder test stopped: the %s motor temperature could not be read.",
                          axisName(abort.axis));
        break;
    case EncoderAbort::kOutputOutOfRange:
        if (std::isfinite(abort.value))
            std::snprintf(line, sizeof line,
                          "Encoder test stopped: the %s motor command %.0f is beyond its limit.",
                          axisName(abort.axis), static_cast<double>(abort.value));
        else
            std::snprintf(line, sizeof line,
                          "Encoder test stopped: the %s motor command is not a number.",
                          axisName(abort.axis));
        break;
    }
    return line;
}

bool EncoderTestController::initEncoderTestPars(int modelType)
{
    // Must come before setupPIDGains, which writes the coefficients into these filters; clearing
    // them afterwards would erase the gains.
    for (auto& f : filter_)
        f = EncoderFilter{};
    const bool ok = setupPIDGains(modelType);
    running_ = false;
    stage_ = 0;
    tolerance_ = kTolerance;
    errorCountdown_ = kErrorCountdown;
    return ok;
}

bool EncoderTestController::setupPIDGains(int modelType)
{
    output_ = {};
    settle_ = {kSettleTicks, kSettleTicks, kSettleTicks};
    moving_ = false;
    running_ = false;
    stages_[0] = {0, 0, 0};
    errorCountdown_ = kErrorCountdown;

    const ModelGains* gains = gainsFor(modelType);
    supported_ = gains != nullptr;
    // The remaining gains are left as they were, and supported_ keeps start from using them.
    if (!gains)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        EncoderFilter& f = filter_[i];
        f.order = 2;
        f.b[0] = gains->b[i][0];
        f.b[1] = gains->b[i][1];
        f.b[2] = gains->b[i][2];
        // These values make the filter accumulate: each new state is the error plus the previous
        // state, which gives the integral part.
        f.a[0] = 1.0f;
        f.a[1] = -1.0f;
        f.a[2] = 0.0f;
        direction_[i] = gains->direction[i];
        bias_[i] = gains->bias[i];
    }
    rate_ = gains->rate;
    outputMax_ = gains->outputLimit;
    outputMin_ = -gains->outputLimit;
    stages_ = gains->stages;
    return true;
}

void EncoderTestController::resetEncoderController()
{
    // Coefficients and stage_ are kept, so a later start resumes at the same stage with an empty
    // filter history.
    output_ = {};
    moving_ = false;
    running_ = false;
    settle_ = {kSettleTicks, kSettleTicks, kSettleTicks};
    for (auto& f : filter_)
        f.s = {};
}

void EncoderTestController::setEncoderTargets(const Counts& counts)
{
    for (int i = 0; i < 3; ++i)
    {
        target_[i] = stages_[stage_][i];
        // The setpoint starts where the axis is now, so the motion begins without an error and
        // ramps towards the target by rate_ counts per step.
        setpoint_[i] = static_cast<int32_t>(counts[i]);
        step_[i] = target_[i] < counts[i] ? -rate_ : rate_;
    }
    moving_ = true;
}

bool EncoderTestController::start(const Counts& counts)
{
    if (!supported_)
        return false;
    // A start during a run acts as a toggle: it stops the motion, keeps the stage and still
    // returns true.
    if (running_)
    {
        resetEncoderController();
        return true;
    }
    setEncoderTargets(counts);
    running_ = true;
    return true;
}

void EncoderTestController::stop()
{
    resetEncoderController();
    // Unlike a second start, this sends the next run back to the first stage.
    stage_ = 0;
}

EncoderTestController::StepResult EncoderTestController::step(const Counts& counts,
                                                              const std::array<float, 3>& temps)
{
    StepResult result;
    auto abort = [&](EncoderAbort::Kind kind, int axis, float value)
    {
        // Clears output_ before it is copied, so commands already computed for earlier axes in
        // this step are dropped as well.
        resetEncoderController();
        result.output = output_;
        result.abort = {kind, axis, value};
        return result;
    };

    if (running_)
    {
        for (int i = 0; i < 3; ++i)
        {
            // The last move lands exactly on the target: at a rate of 2, a remaining distance of 1
            // must not overshoot and swing back.
            if (std::abs(setpoint_[i] - target_[i]) > std::abs(step_[i]))
                setpoint_[i] += step_[i];
            else
                setpoint_[i] = target_[i];

            const float e = static_cast<float>(counts[i] - setpoint_[i]);
            if (e > -kWindow && e < kWindow)
            {
                errorCountdown_ = kErrorCountdown;
            }
            else
            {
                --errorCountdown_;
                if (e >= kAbortError || e <= -kAbortError)
                    return abort(EncoderAbort::kErrorTooLarge, i, e);
                if (errorCountdown_ <= 0)
                    return abort(EncoderAbort::kOutOfWindow, i, e);
            }

            // A reading that is not a number is as unsafe as a hot motor.
            if (!(temps[i] < kHotTemperature))
                return abort(EncoderAbort::kMotorHot, i, temps[i]);

            EncoderFilter& f = filter_[i];
            const float a0 = f.a[0];
            // For Tabrel gains and an empty history, an error of 10 gives v = 10 and u = 970.8. A
            // second error of 10 gives v = 20 and u = 1941.6 - 1870 = 71.6, as the derivative kick
            // has gone.
            const float v = e / a0 - (f.a[1] * f.s[1] + f.a[2] * f.s[2]) / a0;
            const float u = f.b[0] * v + f.b[1] * f.s[1] + f.b[2] * f.s[2];
            f.s[2] = f.s[1];
            f.s[1] = v;

            // The direction flips the bias along with the filter output: on the Kestal Z axis, u =
            // 80 gives (120 + 80) * -1 = -200.
            const float word = (bias_[i] + u) * direction_[i];
            // The finite test must precede the conversion below, since converting NaN or infinity
            // to long is undefined.
            if (!std::isfinite(word) || word < static_cast<float>(outputMin_) ||
                word > static_cast<float>(outputMax_))
                return abort(EncoderAbort::kOutputOutOfRange, i, word);
            output_[i] = static_cast<long>(std::trunc(word));
        }
    }

    if (moving_)
    {
        // settle_ is not refilled on a stage change; the loop below refills it for axes away from
        // the new target. Tabrel stages 0 and 1 have equal targets, so stage 1 passes on the next
        // step if the axes hold still.
        if (settle_[0] <= 0 && settle_[1] <= 0 && settle_[2] <= 0)
        {
            ++stage_;
            if (stage_ >= kStageCount)
            {
                // Later rounds skip stage 0. The calibration reset is requested at the end of the
                // first round only, and neither stop nor initEncoderTestPars clears that flag.
                stage_ = 1;
                if (!calibrationResetRequested_)
                {
                    calibrationResetRequested_ = true;
                    result.requestCalibrationReset = true;
                }
            }
            moving_ = false;
            setEncoderTargets(counts);
        }
        for (int i = 0; i < 3; ++i)
        {
            // Measured against the final target, not the moving setpoint, so settling cannot
            // complete before the axis arrives. One step outside the tolerance restarts the count
            // for that axis.
            if (std::labs(counts[i] - target_[i]) <= tolerance_)
            {
                if (settle_[i] > 0)
                    --settle_[i];
            }
            else
            {
                settle_[i] = kSettleTicks;
            }
        }
    }

    result.output = output_;
    return result;
}
