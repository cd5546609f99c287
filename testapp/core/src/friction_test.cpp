/*
 * Checks the limits of the friction and capstan tests and runs both as state machines that a
 * caller advances with fresh encoder counts. The returned Step carries a voltage command, which
 * counts when commandChanged is set, and an event at the end of a run. FrictionTest lets the arm
 * settle, then ramps one axis at a time until its encoder moves far enough. CapstanTest finds a
 * rest position, pushes at maximum voltage, and later finds the rest position again to compare the
 * two. The reference run has to finish before the verify run can pass, and reinit carries its
 * result across.
 */
#include "testapp/friction_test.h"

#include <cmath>
#include <cstdio>

#include "testapp/test_limits.h"
#include "testapp/test_results.h"

namespace
{
const char* const kAxis[3] = {"X", "Y", "Z"};

// One rest check: true while no count moved more than 5 since the last step.
void restCheck(const EncoderCounts3& counts, EncoderCounts3& previous, int32_t& stable)
{
    bool moved = false;
    for (int i = 0; i < 3; ++i)
        moved = moved || std::labs(counts[i] - previous[i]) > kRestMotion;
    // Motion on one axis restarts the count for all three. Comparing with the last step rather
    // than a fixed origin means a slow drift within the limit still counts as rest.
    stable = moved ? 0 : stable + 1;
    previous = counts;
}

bool atRest(int32_t stable)
{
    return stable > kRestSteps - 1;
}

void checkVoltage(std::vector<std::string>& problems, const char* test, int axis, float v,
                  const char* what)
{
    // The range excludes 0 and includes 1. NaN and infinity fail the first test and are reported
    // too.
    if (std::isfinite(v) && v > 0.0f && v <= 1.0f)
        return;
    char line[160];
    std::snprintf(line, sizeof line, "%s: %s axis %s %g is not above 0 and at most 1", test,
                  kAxis[axis], what, static_cast<double>(v));
    problems.emplace_back(line);
}
} // namespace

Voltages clampCommandVoltages(const std::array<float, 3>& volts, const std::array<float, 3>& limits)
{
    Voltages command{};
    for (int i = 0; i < 3; ++i)
    {
        const float v = volts[i];
        const float l = limits[i];
        // A value or limit that is not finite commands zero on that axis. Otherwise the voltage is
        // held within the limit on both sides: 0.5 with a limit of 0.3 becomes 0.3.
        if (!std::isfinite(v) || !std::isfinite(l))
            command[i] = 0.0f;
        else
            command[i] = v > l ? l : v < -l ? -l : v;
    }
    return command;
}

std::vector<std::string> frictionLimitProblems(const TestLimits& limits)
{
    std::vector<std::string> problems;
    for (int i = 0; i < 3; ++i)
    {
        checkVoltage(problems, "Friction tests", i, limits.frictionMaxVoltage[i],
                     "maximum voltage");
        checkVoltage(problems, "Friction tests", i, limits.friction[i].voltageChange,
                     "voltage change");
        // A threshold of 0 would be met before the axis had moved, ending its ramp at once.
        if (limits.friction[i].encoderChange <= 0)
        {
            char line[128];
            std::snprintf(line, sizeof line,
                          "Friction tests: %s axis encoder change %d is not above 0", kAxis[i],
                          static_cast<int>(limits.friction[i].encoderChange));
            problems.emplace_back(line);
        }
    }
    return problems;
}

std::vector<std::string> capstanLimitProblems(const TestLimits& limits)
{
    std::vector<std::string> problems;
    for (int i = 0; i < 3; ++i)
    {
        checkVoltage(problems, "Capstan tests", i, limits.capstanMaxVoltage[i], "maximum voltage");
        // Zero is allowed here, unlike for friction: it asks for both rest positions to match
        // exactly.
        if (limits.capstan[i].encoderChange < 0)
        {
            char line[128];
            std::snprintf(line, sizeof line, "Capstan tests: %s axis encoder change %d is below 0",
                          kAxis[i], static_cast<int>(limits.capstan[i].encoderChange));
            problems.emplace_back(line);
        }
    }
    // At most ten minutes of 1 ms steps pushing at the stops.
    if (limits.timeAtMaxVolts < 1 || limits.timeAtMaxVolts > 600000)
    {
        char line[128];
        std::snprintf(line, sizeof line,
                      "Capstan tests: Time at max volts %d is not between 1 and 600000",
                      static_cast<int>(limits.timeAtMaxVolts));
        problems.emplace_back(line);
    }
    return problems;
}

// Assigning a new object first clears states, ramps and results together, so nothing of an earlier
// run survives; the limits are then copied in and stay fixed for the run.
void FrictionTest::reset(const TestLimits& limits)
{
    *this = FrictionTest{};
    for (int i = 0; i < 3; ++i)
    {
        maxVoltage_[i] = limits.frictionMaxVoltage[i];
        encoderChange_[i] = limits.friction[i].encoderChange;
        voltageChange_[i] = limits.friction[i].voltageChange;
    }
}

void FrictionTest::nextAxis(const EncoderCounts3& counts)
{
    ++axis_;
    if (axis_ < 3)
    {
        // The next axis settles from the present counts, so movement made while measuring the last
        // axis is not taken for new motion.
        previous_ = counts;
        stable_ = 0;
        waited_ = 0;
        state_ = 1;
    }
    else
    {
        // Past the last axis, the following step reports the finish.
        state_ = 3;
    }
}

// The states run 0 start, 1 settle, 2 ramp, then 3 finish; nextAxis goes back to 1 until three
// axes are done. Each call makes at most one transition.
FrictionTest::Step FrictionTest::step(const EncoderCounts3& counts)
{
    Step out;
    switch (state_)
    {
    case 0:
        axis_ = 0;
        stable_ = 0;
        waited_ = 0;
        state_ = 1;
        break;
    case 1:
        restCheck(counts, previous_, stable_);
        if (atRest(stable_))
        {
            state_ = 2;
        }
        else if (++waited_ > kRestTimeoutSteps)
        {
            // An axis that never settles is marked and skipped without being ramped, and the test
            // goes on with the next one.
            timedOut_[axis_] = true;
            nextAxis(counts);
        }
        break;
    case 2:
    {
        const int a = axis_;
        out.command = clampCommandVoltages(ramp_, maxVoltage_);
        out.commandChanged = true;
        // The rest check does not run in this state, so previous_ still holds the counts at which
        // the arm came to rest.
        const long d = previous_[a] - counts[a];
        // The ramp goes on while the axis has moved too little and voltage is left. An axis that
        // reaches its maximum unmoved ends here too, and axisPasses then fails it on its small
        // displacement.
        if (std::labs(d) < encoderChange_[a] && ramp_[a] < maxVoltage_[a])
        {
            ramp_[a] += kFrictionRampStep;
            break;
        }
        displacement_[a] = static_cast<int32_t>(d);
        breakaway_[a] = ramp_[a];
        ramp_[a] = 0.0f;
        // The axis just measured must not keep pushing while the next one settles.
        out.command = clampCommandVoltages(ramp_, maxVoltage_);
        nextAxis(counts);
        break;
    }
    default:
        out.event = Event::kFinished;
        out.command = Voltages{};
        out.commandChanged = true;
        // Back in state 0, a further call would begin the sequence again, so the caller should
        // stop on kFinished.
        state_ = 0;
        break;
    }
    return out;
}

bool FrictionTest::axisPasses(int axis, int modelType) const
{
    if (modelType != 5 || timedOut_[axis])
        return false;
    const bool brokeAway = std::labs(displacement_[axis]) >= encoderChange_[axis];
    // Passing takes enough movement at a voltage that is above zero and no higher than the limit.
    // Movement at zero voltage was not caused by the ramp.
    return brokeAway && breakaway_[axis] != 0.0f && breakaway_[axis] <= voltageChange_[axis];
}

void FrictionTest::store(TestResults& results, int modelType) const
{
    // For other model types the results are left untouched, including the measured flag.
    if (modelType != 5)
        return;
    for (int i = 0; i < 3; ++i)
    {
        results.frictionEncoderChange[i] = displacement_[i];
        results.frictionVoltageChange[i] = breakaway_[i];
        results.frictionPass[i] = axisPasses(i, modelType);
    }
    results.frictionMeasured = true;
}

float frictionTorque(float breakawayVoltage)
{
    // A breakaway at 0.1 gives 3276.7 / 513.708, about 6.38.
    return breakawayVoltage * 32767.0f / 513.708f;
}

std::array<float, 3> capstanMoveVoltages(const std::array<float, 3>& v)
{
    // At zero velocity the axes get 0.2, 0.35 and 0.3. A velocity of 100 on each gives 0.21, 0.30
    // and 0.25, so the first axis reacts with the opposite sign to the other two.
    return {0.2f + 0.0001f * v[0], 0.35f - 0.0005f * v[1], 0.3f - 0.0005f * v[2]};
}

void CapstanTest::load(const TestLimits& limits)
{
    for (int i = 0; i < 3; ++i)
    {
        maxVoltage_[i] = limits.capstanMaxVoltage[i];
        encoderChange_[i] = limits.capstan[i].encoderChange;
    }
    timeAtMaxVolts_ = limits.timeAtMaxVolts;
}

void CapstanTest::reset(const TestLimits& limits)
{
    *this = CapstanTest{};
    load(limits);
}

void CapstanTest::reinit(const TestLimits& limits)
{
    // The assignment below wipes the whole object, so the reference result is saved first and put
    // back afterwards; without it the verify run would have nothing to compare with.
    const EncoderCounts3 reference = referenceRest_;
    const bool referenceDone = referenceDone_;
    *this = CapstanTest{};
    load(limits);
    referenceRest_ = reference;
    referenceDone_ = referenceDone;
}

// The caller passes the rest position and done flag of its own run, so starting a verify run
// leaves the reference result alone.
void CapstanTest::begin(EncoderCounts3& rest, bool& done)
{
    state_ = 1;
    previous_ = {};
    stable_ = 0;
    waited_ = 0;
    rest = {};
    done = false;
}

bool CapstanTest::settle(const EncoderCounts3& counts, const std::array<float, 3>& velocity,
                         EncoderCounts3& rest, Step& step)
{
    restCheck(counts, previous_, stable_);
    // The arm is driven while it settles, so rest means no motion under this drive, not with the
    // motors off.
    step.command = clampCommandVoltages(capstanMoveVoltages(velocity), maxVoltage_);
    step.commandChanged = true;
    if (atRest(stable_))
    {
        rest = counts;
        return true;
    }
    if (++waited_ > kRestTimeoutSteps)
    {
        // The zero command replaces the drive set above, and state 0 makes the next call start
        // over. The done flag stays false from begin, so a timed-out run cannot pass.
        step.event = Event::kTimedOut;
        step.command = Voltages{};
        state_ = 0;
    }
    return false;
}

CapstanTest::Step CapstanTest::stepReference(const EncoderCounts3& counts,
                                             const std::array<float, 3>& velocity)
{
    Step out;
    switch (state_)
    {
    case 0:
        begin(referenceRest_, referenceDone_);
        break;
    case 1:
        if (settle(counts, velocity, referenceRest_, out))
        {
            pushSteps_ = 0;
            state_ = 2;
        }
        break;
    case 2:
        // With a time of 2, two steps push at full voltage and the third moves on. That third step
        // sends no new command; the one after it zeroes the output.
        if (++pushSteps_ > timeAtMaxVolts_)
        {
            state_ = 3;
        }
        else
        {
            // Using the limits as both request and bound gives the full voltage, and zero where a
            // limit is not finite.
            out.command = clampCommandVoltages(maxVoltage_, maxVoltage_);
            out.commandChanged = true;
        }
        break;
    default:
        out.event = Event::kReferenceDone;
        out.command = Voltages{};
        out.commandChanged = true;
        referenceDone_ = true;
        state_ = 0;
        break;
    }
    return out;
}

CapstanTest::Step CapstanTest::stepVerify(const EncoderCounts3& counts,
                                          const std::array<float, 3>& velocity)
{
    Step out;
    switch (state_)
    {
    case 0:
        begin(verifyRest_, verifyDone_);
        break;
    case 1:
        // Verification needs no push of its own, so settling leads straight to the final state.
        if (settle(counts, velocity, verifyRest_, out))
            state_ = 2;
        break;
    default:
        // The state stays here until the next verify run re-initialises the test.
        if (!verifyDone_)
        {
            out.event = Event::kVerifyDone;
            out.command = Voltages{};
            out.commandChanged = true;
            verifyDone_ = true;
        }
        break;
    }
    return out;
}

long CapstanTest::difference(int axis) const
{
    return std::labs(verifyRest_[axis] - referenceRest_[axis]);
}

bool CapstanTest::axisPasses(int axis, int modelType) const
{
    // Both runs must be complete, as the difference means nothing while one rest position is
    // missing.
    return modelType == 5 && referenceDone_ && verifyDone_ &&
           difference(axis) <= encoderChange_[axis];
}

void CapstanTest::store(TestResults& results, int modelType) const
{
    for (int i = 0; i < 3; ++i)
    {
        results.capstanEncoderChange[i] = static_cast<int32_t>(difference(i));
        results.capstanPass[i] = axisPasses(i, modelType);
    }
    // The differences above are written even before verification is done; this flag tells whether
    // they count.
    results.capstanMeasured = verifyDone_;
}
