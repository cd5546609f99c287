/*
 * Runs the friction and capstan tests step by step against a small simulated arm, with no device
 * and no clock. Each runner applies the latest command to the arm, passes the resulting counts
 * (for the capstan also the velocities) to the next step, and takes a new command only when the
 * step reports a change. A run ends on an event or at a cap on the steps. The verdicts are then
 * read per axis and through the stored results. A capstan test needs its calls in order: reset,
 * reference run, reinit, verify run. Command clamping and limit checks are tested without an arm.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testapp/friction_test.h"
#include "testapp/test_limits.h"
#include "testapp/test_results.h"

namespace
{
// The Kestal defaults of the limit file.
TestLimits kestalLimits()
{
    // Value-initialised, so a limit not set below is zero and not left undefined.
    TestLimits l{};
    for (int i = 0; i < 3; ++i)
    {
        l.frictionMaxVoltage[i] = 0.5f;
        // An axis counts as moved after 150 counts, its voltage climbs by 0.0001 V a step, and it
        // passes up to 0.25 V.
        l.friction[i] = {150, 0.0001f, 0.25f};
        l.capstanMaxVoltage[i] = 0.5f;
        l.capstan[i] = {100, 0.2f, 0.0001f};
    }
    l.timeAtMaxVolts = 1000;
    return l;
}

// Three base axes that stand until their voltage passes a breakaway voltage and then move
// 2 counts per step per 0.01 V beyond it, up to a stop; pushing at the stop beyond
// `slipVoltage` slips the capstan, shifting the reading by one count per step until `slip`.
struct Arm
{
    std::array<float, 3> breakaway{0.2f, 0.2f, 0.2f};
    std::array<long, 3> drift{}; // counts per step whatever the command
    // The lower stop is the negative of this value and stays where it is; only the upper one
    // shifts with the slip.
    std::array<long, 3> stop{3000, 3000, 3000};
    std::array<long, 3> slip{};
    float slipVoltage = 0.45f;
    EncoderCounts3 counts{};
    std::array<float, 3> velocity{};
    // Kept for the arm's lifetime, so a capstan that slipped stays shifted when the same arm goes
    // into the next run.
    std::array<long, 3> slipped{};

    void apply(const Voltages& v)
    {
        for (int a = 0; a < 3; ++a)
        {
            const long before = counts[a];
            // The cast below truncates: 0.052 V beyond the breakaway gives 10.4, so 10 counts,
            // while 0.004 V gives 0.8 and the axis still stands.
            const float over = std::fabs(v[a]) - breakaway[a];
            long move = over > 0 ? static_cast<long>(over * 200.0f) * (v[a] > 0 ? 1 : -1) : 0;
            long next = counts[a] + move + drift[a];
            const long top = stop[a] + slipped[a];
            if (next > top)
            {
                next = top;
                // Slip happens only while the axis is pushed against the upper stop, one count per
                // step, until the axis has used up its `slip`. The reading then follows the
                // shifted stop.
                if (v[a] > slipVoltage && slipped[a] < slip[a])
                {
                    ++slipped[a];
                    next = stop[a] + slipped[a];
                }
            }
            if (next < -stop[a])
                next = -stop[a];
            counts[a] = next;
            // Taken after the stops have been applied, so an axis held at a stop reports velocity
            // 0 however hard it is pushed.
            velocity[a] = static_cast<float>(counts[a] - before);
        }
    }
};

TEST(VoltageCommand, ClampedPerAxisAndNeverNotANumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(clampCommandVoltages({0.7f, -0.7f, 0.1f}, {0.5f, 0.5f, 0.5f}),
              (Voltages{0.5f, -0.5f, 0.1f, 0, 0, 0}));
    // An infinite command becomes 0 rather than the maximum, and a maximum that is not a number
    // makes its axis 0 as well.
    EXPECT_EQ(clampCommandVoltages({nan, 0.2f, INFINITY}, {0.5f, nan, 0.5f}), (Voltages{}));
    // A large velocity on Y or Z drives the damping term to minus the maximum.
    const auto m = capstanMoveVoltages({0.0f, 5000.0f, 5000.0f});
    EXPECT_EQ(clampCommandVoltages(m, {0.5f, 0.5f, 0.5f}), (Voltages{0.2f, -0.5f, -0.5f, 0, 0, 0}));
    // At velocity 0 the X command is 0.2 V, as in the case above; a velocity of 1000 adds 0.1 V to
    // it. Y and Z stand still here and show their undamped 0.35 and 0.3 V.
    const auto x = capstanMoveVoltages({1000.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(x[0], 0.3f); // the X damping term adds
    EXPECT_FLOAT_EQ(x[1], 0.35f);
    EXPECT_FLOAT_EQ(x[2], 0.3f);
}

TEST(FrictionLimits, UnsafeValuesFromTheFileAreRefused)
{
    // The unedited limits raise no problem, so the one problem counted for each case below comes
    // from its edit.
    EXPECT_TRUE(frictionLimitProblems(kestalLimits()).empty());
    EXPECT_TRUE(capstanLimitProblems(kestalLimits()).empty());

    struct Case
    {
        const char* name;
        void (*edit)(TestLimits&);
        bool friction;
    };
    const Case cases[] = {
        {"max voltage 0", [](TestLimits& l) { l.frictionMaxVoltage[1] = 0.0f; }, true},
        {"max voltage beyond full scale", [](TestLimits& l) { l.frictionMaxVoltage[0] = 1.5f; },
         true},
        {"voltage change not a number",
         [](TestLimits& l) { l.friction[2].voltageChange = std::nanf(""); }, true},
        {"encoder change 0", [](TestLimits& l) { l.friction[0].encoderChange = 0; }, true},
        {"capstan max voltage negative", [](TestLimits& l) { l.capstanMaxVoltage[2] = -0.5f; },
         false},
        {"capstan encoder change negative", [](TestLimits& l) { l.capstan[1].encoderChange = -1; },
         false},
        {"no push", [](TestLimits& l) { l.timeAtMaxVolts = 0; }, false},
        {"an endless push", [](TestLimits& l) { l.timeAtMaxVolts = 700000; }, false},
    };
    for (const auto& c : cases)
    {
        auto l = kestalLimits();
        c.edit(l);
        const auto problems = c.friction ? frictionLimitProblems(l) : capstanLimitProblems(l);
        // Exactly one: a bad value must be found, and must not be reported a second time under
        // another axis or field.
        EXPECT_EQ(problems.size(), 1u) << c.name;
    }
}

struct FrictionRun
{
    FrictionTest test;
    long steps = 0;
    bool finished = false;
};

FrictionRun runFriction(Arm& arm, const TestLimits& limits)
{
    FrictionRun run;
    run.test.reset(limits);
    Voltages command{};
    // The cap turns a test that never finishes into a failed `finished` instead of a hang.
    while (!run.finished && run.steps < 500000)
    {
        // The tick applies the latest command between two timer steps.
        arm.apply(command);
        const auto s = run.test.step(arm.counts);
        // A step without a change leaves the earlier command in force, so the arm keeps being
        // driven by it.
        if (s.commandChanged)
            command = s.command;
        run.finished = s.event == FrictionTest::Event::kFinished;
        ++run.steps;
    }
    EXPECT_EQ(command, Voltages{}); // forces end at zero
    return run;
}

TEST(FrictionTest, BreakawayVoltagesAndThePassRule)
{
    Arm arm;
    arm.breakaway = {0.2f, 0.3f, 0.6f}; // free, stiff, stuck beyond the maximum voltage
    auto run = runFriction(arm, kestalLimits());
    ASSERT_TRUE(run.finished);
    const auto& v = run.test.breakawayVoltage();
    // The arm has moved 150 counts some 150 steps of the ramp after its breakaway.
    EXPECT_NEAR(v[0], 0.215f, 0.001f);
    EXPECT_NEAR(v[1], 0.315f, 0.001f);
    // The ramp ends at the maximum voltage without a move, and that maximum is what is reported.
    EXPECT_NEAR(v[2], 0.5f, 0.0002f);
    EXPECT_GE(std::labs(run.test.displacement()[0]), 150);
    EXPECT_EQ(run.test.displacement()[2], 0);
    EXPECT_TRUE(run.test.axisPasses(0, 5));
    EXPECT_FALSE(run.test.axisPasses(1, 5)); // above 0.25
    EXPECT_FALSE(run.test.axisPasses(2, 5)); // never moved
    EXPECT_FALSE(run.test.axisPasses(0, 3)); // only the Kestal is judged

    TestResults results;
    run.test.store(results, 5);
    EXPECT_TRUE(results.frictionMeasured);
    EXPECT_EQ(results.frictionPass, (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(results.frictionVoltageChange[2], v[2]);
    TestResults other;
    // Storing for a model that is not judged leaves the results marked as not measured.
    run.test.store(other, 3);
    EXPECT_FALSE(other.frictionMeasured);

    EXPECT_NEAR(frictionTorque(0.2f), 0.2f * 32767.0f / 513.708f, 1e-4);
}

TEST(FrictionTest, AnAxisThatNeverMovesFailsEvenWithAGenerousLimit)
{
    auto limits = kestalLimits();
    // By voltage alone the axis would pass, since 0.5 V is below 0.9 V. The failure must come from
    // its missing movement.
    limits.friction[1].voltageChange = 0.9f; // above the axis's maximum voltage
    Arm arm;
    arm.breakaway = {0.2f, 0.9f, 0.2f};
    auto run = runFriction(arm, limits);
    EXPECT_NEAR(run.test.breakawayVoltage()[1], 0.5f, 0.0002f);
    EXPECT_FALSE(run.test.axisPasses(1, 5));
    EXPECT_TRUE(run.test.axisPasses(2, 5));
}

// Five counts between steps is still rest; six restarts the wait, which then times out for
// every axis (the rest check watches all three) and fails them.
TEST(FrictionTest, RestNeedsFiveHundredQuietStepsAndTimesOut)
{
    for (long drift : {5L, 6L})
    {
        SCOPED_TRACE(drift);
        Arm arm;
        arm.drift = {drift, 0, 0};
        // Far enough that the drift never ends at a stop: 6 counts for 500000 steps are 3000000.
        arm.stop = {100000000, 3000, 3000};
        auto run = runFriction(arm, kestalLimits());
        ASSERT_TRUE(run.finished);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_EQ(run.test.timedOut(a), drift == 6) << a;
            if (drift == 6)
            {
                EXPECT_FALSE(run.test.axisPasses(a, 5)) << a;
            }
        }
        // A ramp to 0.5 V in steps of 0.0001 V takes 5000 steps, so a rest and a full ramp for
        // each of three axes bound the quiet run. With a drift of 6 each axis waits out its whole
        // timeout instead.
        if (drift == 5)
            EXPECT_LT(run.steps, 3 * (kRestSteps + 5000));
        else
            EXPECT_GT(run.steps, 3 * kRestTimeoutSteps);
    }
}

// One CapstanTest serves both runs, because the verify run is compared with the rest positions the
// reference run left in it.
struct CapstanRun
{
    CapstanTest test;
    CapstanTest::Event end = CapstanTest::Event::kNone;
    Voltages last{};
};

void runCapstan(Arm& arm, CapstanRun& run, bool verify)
{
    Voltages command{};
    // If the cap is reached, `end` keeps its earlier value, which is never the event the caller
    // expects next.
    for (long steps = 0; steps < 200000; ++steps)
    {
        arm.apply(command);
        const auto s = verify ? run.test.stepVerify(arm.counts, arm.velocity)
                              : run.test.stepReference(arm.counts, arm.velocity);
        if (s.commandChanged)
            command = s.command;
        if (s.event != CapstanTest::Event::kNone)
        {
            run.end = s.event;
            break;
        }
    }
    run.last = command;
}

TEST(CapstanTest, RestPositionsBeforeAndAfterThePushAgree)
{
    // Slip of exactly the limit passes; one count more fails.
    for (long slip : {0L, 100L, 101L})
    {
        SCOPED_TRACE(slip);
        Arm arm;
        // Below 0.2 V, the smallest of the three undamped move voltages, so no axis is too stiff
        // to travel.
        arm.breakaway = {0.1f, 0.1f, 0.1f};
        arm.slip = {slip, 0, 0};
        CapstanRun run;
        const auto limits = kestalLimits();
        run.test.reset(limits);
        runCapstan(arm, run, false);
        ASSERT_EQ(run.end, CapstanTest::Event::kReferenceDone);
        EXPECT_EQ(run.last, Voltages{});
        // The reference is the unshifted stop. With a slip of 101 the later rest is 3101, so the
        // difference is 101 and the axis fails.
        EXPECT_EQ(run.test.referenceRest()[0], 3000);
        EXPECT_FALSE(run.test.axisPasses(0, 5)); // not before the verify run

        // Takes the limits again but keeps the reference rest, which the next line checks.
        run.test.reinit(limits);
        EXPECT_EQ(run.test.referenceRest()[0], 3000);
        // The same arm goes on from where it stands, with whatever slip it has gathered.
        runCapstan(arm, run, true);
        ASSERT_EQ(run.end, CapstanTest::Event::kVerifyDone);
        EXPECT_EQ(run.test.difference(0), slip);
        EXPECT_EQ(run.test.axisPasses(0, 5), slip <= 100);
        EXPECT_TRUE(run.test.axisPasses(1, 5));
        EXPECT_FALSE(run.test.axisPasses(1, 6));

        TestResults results;
        run.test.store(results, 5);
        EXPECT_TRUE(results.capstanMeasured);
        EXPECT_EQ(results.capstanEncoderChange[0], slip);
        EXPECT_EQ(results.capstanPass[0], slip <= 100);
    }
}

TEST(CapstanTest, AnArmThatNeverRestsTimesOut)
{
    Arm arm;
    arm.breakaway = {0.1f, 0.1f, 0.1f};
    arm.drift = {0, 0, 9};
    arm.stop = {3000, 3000, 100000000};
    CapstanRun run;
    run.test.reset(kestalLimits());
    runCapstan(arm, run, false);
    // The time-out must come before the runner's own cap, which would leave kNone here. The forces
    // still end at zero, and no reference is kept for a verify run.
    EXPECT_EQ(run.end, CapstanTest::Event::kTimedOut);
    EXPECT_EQ(run.last, Voltages{});
    EXPECT_FALSE(run.test.referenceDone());
}
} // namespace
