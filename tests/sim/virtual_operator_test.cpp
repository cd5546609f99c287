/*
 * Drives a simulated arm with scripted hands and direct torques, and checks the counts, switches
 * and faults that come out. Script turns text into steps, a VirtualOperator plays them, and its
 * Step call also advances the ArmModel it is given. The friction and slip test steps the model
 * itself. Simulated time moves only through these Step calls, so no test waits for a real clock.
 * The tests for script errors and bench descriptions run no arm and compare parsed values and
 * exact messages instead.
 */
#include "sim/arm_presets.h"
#include "sim/bench_setup.h"
#include "sim/virtual_operator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace sim;

namespace
{

// A parse error is recorded as a failure, but the test continues with whatever script there is.
// The name "test" is what error messages begin with.
OperatorScript Script(const std::string& text)
{
    OperatorScript script;
    std::string error;
    EXPECT_TRUE(ParseOperatorScript(text, "test", script, error)) << error;
    return script;
}

// The 12-bit word of a DAC value `counts` above zero, as the links send it (inverted).
uint16_t Word(int counts)
{
    // A higher DAC value gives a lower word: Word(600) lies 600 below kDacZeroWord. Counts beyond
    // kDacZeroWord would wrap in the cast.
    return static_cast<uint16_t>(kDacZeroWord - counts);
}

} // namespace

TEST(VirtualOperator, TheHoldGivesWayOnlyToAMotorStrongerThanTheHand)
{
    // The Kestal's X motor at full scale makes about 0.48 N m at the drum.
    const ArmParameters p = ArmParametersFor(kArmModelKestal, 1);
    const double fullTorque = 2047 * p.joints[0].torquePerCount;
    // With about 0.48 N m at full scale, half the motor makes 0.24 N m: less than a hand of 0.3,
    // more than one of 0.1. The full motor exceeds 0.3 as well.
    struct Case
    {
        const char* name;
        double hand;  // N m
        double share; // of the motor's full torque
        bool moves;
    } cases[] = {
        {"a firm hand holds against half the motor", 0.3, 0.5, false},
        {"a light hand gives way to the same torque", 0.1, 0.5, true},
        {"a firm hand gives way to the full motor", 0.3, 1.0, true},
    };
    for (const Case& c : cases)
    {
        ArmModel arm(p);
        VirtualOperator hand(Script("0 move x=1000 over=0.2 hand=" + std::to_string(c.hand)));
        // The move takes 0.2 s, which leaves 0.3 s to settle at 1000 counts. The amplifiers are
        // still off, so the hand alone sets the starting position.
        hand.Step(arm, 0.5);
        const int32_t held = arm.FrameCount(0);
        EXPECT_NEAR(held, 1000, 3) << c.name;
        // The share is rounded to whole counts before it is inverted: half of 2047 is 1023.5,
        // which becomes 1024.
        arm.SetAmplifiersEnabled(true);
        // A positive torque turns the drum up, which the Kestal's X encoder counts down.
        arm.SetDacWord(0, Word(static_cast<int>(std::lround(2047 * c.share))));
        hand.Step(arm, 0.5);
        const int32_t moved = std::abs(arm.FrameCount(0) - held);
        // Without a motor torque the case that must hold would pass for the wrong reason.
        ASSERT_GT(c.share * fullTorque, 0.0);
        if (c.moves)
            EXPECT_GT(moved, 500) << c.name;
        else
            EXPECT_LT(moved, 30) << c.name;
    }
}

TEST(VirtualOperator, ScriptedSwitchesFaultsAndTheInkwellShowAtTheirTimes)
{
    ArmModel arm(ArmParametersFor(kArmModelKestal, 1));
    VirtualOperator hand(Script("# a short bench\n"
                                "0.1 inkwell lift over=0.05\n"
                                "0.2 press 1\n"
                                "0.3 release 1\n"
                                "0.4 fault overcurrent on for=0.1\n"
                                "0.6 fault link lost\n"
                                "0.7 fault link back\n"
                                "0.8 fault overspeed xz\n"
                                "0.9 fault overspeed off\n"
                                "1.0 inkwell rest over=0.2\n"
                                "1.5 pinch 880\n"));
    // Each sample lies between two script steps, after a timed one has run out. The overcurrent
    // fault starts at 0.4 and lasts 0.1 s, so it shows at 0.45 and is gone at 0.55 without a step
    // that ends it.
    struct Sample
    {
        double at;
        bool inkwell, button, overcurrent, linkLost;
        uint8_t overspeed;
        uint16_t pinch; // 2000: the attachment at rest
    } expected[] = {
        {0.05, true, false, false, false, 0, 2000},
        {0.17, false, false, false, false, 0, 2000},
        {0.25, false, true, false, false, 0, 2000},
        {0.35, false, false, false, false, 0, 2000},
        {0.45, false, false, true, false, 0, 2000},
        {0.55, false, false, false, false, 0, 2000},
        {0.65, false, false, false, true, 0, 2000},
        {0.75, false, false, false, false, 0, 2000},
        {0.85, false, false, false, false, kOverspeedX | kOverspeedZ, 2000},
        {0.95, false, false, false, false, 0, 2000},
        {1.45, true, false, false, false, 0, 2000},
        {1.55, true, false, false, false, 0, 880},
    };
    for (const Sample& s : expected)
    {
        // Steps by the distance from the operator's own time, so the samples must be in rising
        // order: from 0.05 to 0.17 it is 0.12 s.
        hand.Step(arm, s.at - hand.Time());
        SCOPED_TRACE(s.at);
        EXPECT_EQ(arm.InkwellSwitch(), s.inkwell);
        EXPECT_EQ(arm.StylusButton(1), s.button);
        EXPECT_EQ(arm.Overcurrent(), s.overcurrent);
        EXPECT_EQ(arm.Faults().linkLost, s.linkLost);
        EXPECT_EQ(arm.SpeedErrorBits(), s.overspeed);
        EXPECT_EQ(arm.PinchWord(), s.pinch);
    }
    EXPECT_TRUE(hand.Finished());
    EXPECT_FALSE(hand.Holding()) << "the hand lets go of a stylus seated in its inkwell";
}

TEST(VirtualOperator, TwoRunsOfOneScriptGiveTheSameEncoderTrace)
{
    const OperatorScript script = Script("0 move x=11000 y=-16000 z=6000 gx=3500 over=1.5\n"
                                         "1.6 push x=-11000 z=-9000 over=1\n"
                                         "2.7 letgo\n");
    // Builds a new arm and a new operator on each call, so the second run can inherit nothing from
    // the first. 3000 ticks of 1 ms last 3 s, past the letgo at 2.7 s.
    auto trace = [&]
    {
        ArmModel arm(ArmParametersFor(kArmModelTabrel, 5));
        VirtualOperator hand(script);
        std::vector<uint16_t> counts;
        for (int tick = 0; tick < 3000; ++tick)
        {
            hand.Step(arm, 0.001);
            for (int j = 0; j < 6; ++j)
                counts.push_back(arm.EncoderCount(j));
        }
        return counts;
    };
    const std::vector<uint16_t> first = trace();
    EXPECT_EQ(first, trace());
    // The trace holds six counts per tick, so tick * 6 + joint finds one of them. This compares
    // joint 0 near the start with joint 0 at tick 1500, since two traces of an arm at rest would
    // be equal too.
    EXPECT_NE(first[3 * 6 + 0], first[1500 * 6 + 0]) << "the arm moved";
}

TEST(VirtualOperator, AScriptThatIsNotOneSaysWhere)
{
    struct Case
    {
        const char* text;
        const char* error;
    } cases[] = {
        {"move x=1", "test:1: a step begins with its time in seconds and an action"},
        {"1 move\n0.5 letgo", "test:2: the time goes back"},
        {"0 move q=1", "test:1: unknown option \"q\""},
        {"0 move x=ten", "test:1: \"x\" needs a number"},
        {"0 move x=1 over=-1", "test:1: \"over\" cannot be negative"},
        {"0 press 3", "test:1: a switch is 0, 1 or presence"},
        {"0 inkwell dip", "test:1: inkwell rest or inkwell lift"},
        {"0 fault smoke on", "test:1: unknown fault \"smoke\""},
        {"0 fault overspeed w", "test:1: overspeed names axes x, y, z, or off"},
        {"0 fault link gone", "test:1: a link is lost or back"},
        {"0 pinch 70000", "test:1: pinch needs a whole number 0..65535"},
        {"0 wave", "test:1: unknown step \"wave\""},
    };
    for (const Case& c : cases)
    {
        OperatorScript script;
        std::string error;
        EXPECT_FALSE(ParseOperatorScript(c.text, "test", script, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A failed parse leaves no steps behind, even where an earlier line was good, as in the
        // case whose second line goes back in time.
        EXPECT_TRUE(script.empty());
    }
}

TEST(BenchSetup, DescriptionKeysSetTheKnobsAndLoadTheScript)
{
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-setup-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the script is fully written
    // before BenchSetupFor reads it.
    std::ofstream(dir / "arm.script") << "0 press 0\n1 release 0\n";
    // The number in each entry is the one that error messages begin with, as in "4: breakaway"
    // below. The script name is relative to the directory passed in.
    const std::vector<sim::SimulatedHardwareKey> keys = {
        {"serial", "0x80000002", 2}, {"script", "arm.script", 3}, {"breakaway", "0.02", 4},
        {"slip_torque", "0.3", 5},   {"slip_rate", "2000", 6},    {"clock_jitter_us", "50", 7},
        {"drop_every", "100", 8},    {"clock_seed", "7", 9},
    };
    BenchSetup setup;
    std::string error;
    ASSERT_TRUE(BenchSetupFor(kArmModelTabrel, 5, keys, dir.string(), setup, error)) << error;
    EXPECT_EQ(setup.script.size(), 2u);
    // A single value applies to the joints alike, so each of the three keys is checked on a
    // different one.
    EXPECT_EQ(setup.arm.joints[2].breakawayTorque, 0.02);
    EXPECT_EQ(setup.arm.joints[0].slipTorque, 0.3);
    EXPECT_EQ(setup.arm.joints[1].slipRate, 2000.0);
    // Ticks count from zero, so with drop_every at 100 the hundredth tick is number 99.
    EXPECT_TRUE(setup.clock.Dropped(99));
    EXPECT_FALSE(setup.clock.Dropped(100));
    for (uint64_t tick = 0; tick < 100; ++tick)
    {
        EXPECT_LE(setup.clock.JitterNanoseconds(tick), 50'000);
        // Asking twice for the same tick must give the same jitter, so the value may not depend on
        // how often it was asked for.
        EXPECT_EQ(setup.clock.JitterNanoseconds(tick), setup.clock.JitterNanoseconds(tick));
    }
    EXPECT_TRUE(sim::IsSimulatedBenchKey("script"));
    EXPECT_FALSE(sim::IsSimulatedBenchKey("serial"));

    // One joint alone: a value for each of X, Y and Z.
    ASSERT_TRUE(BenchSetupFor(kArmModelTabrel, 5, {{"slip_torque", "0, 0.4 ,0", 4}}, dir.string(),
                              setup, error))
        << error;
    // The values go to X, Y and Z in that order, and the spaces around the commas do no harm.
    EXPECT_EQ(setup.arm.joints[0].slipTorque, 0.0);
    EXPECT_EQ(setup.arm.joints[1].slipTorque, 0.4);
    EXPECT_EQ(setup.arm.joints[2].slipTorque, 0.0);
    // These are a negative number, two values, four values, an empty place and a word among
    // numbers. All must give the same message.
    for (const char* bad : {"-1", "0.1, 0.2", "1, 2, 3, 4", "0.1,,0.2", "0.1, x, 0"})
    {
        EXPECT_FALSE(
            BenchSetupFor(kArmModelTabrel, 5, {{"breakaway", bad, 4}}, dir.string(), setup, error))
            << bad;
        EXPECT_EQ(error,
                  "4: breakaway must be a number, 0 or more, or three of them for X, Y and Z");
    }
    EXPECT_FALSE(BenchSetupFor(kArmModelTabrel, 5, {{"script", "missing.script", 3}}, dir.string(),
                               setup, error));
    EXPECT_EQ(error, "3: " + (dir / "missing.script").string() + ": cannot be read");
    std::filesystem::remove_all(dir);
}

TEST(ArmKnobs, BreakawayFrictionAndCapstanSlip)
{
    ArmParameters p = ArmParametersFor(kArmModelKestal, 1);
    const double torque = 0.05; // N m, above the Coulomb friction
    ArmModel loose(p);
    loose.SetExternalTorque(0, torque);
    loose.Step(0.05);
    EXPECT_NE(loose.JointVelocity(0), 0.0);
    // The push of 0.05 N m, which moved the first arm, is now below the breakaway torque of 0.06.
    p.joints[0].breakawayTorque = 0.06;
    ArmModel stuck(p);
    stuck.SetExternalTorque(0, torque);
    stuck.Step(0.05);
    EXPECT_EQ(stuck.JointVelocity(0), 0.0) << "below the breakaway torque it stays";

    // Pushed into its upper stop at full torque, a slipping capstan's encoder runs on while
    // the drum stays at the stop.
    for (const double slipTorque : {0.0, 0.2})
    {
        ArmParameters q = ArmParametersFor(kArmModelKestal, 1);
        q.joints[0].slipTorque = slipTorque;
        q.joints[0].slipRate = 1000.0;
        ArmModel arm(q);
        arm.SetJointState(0, q.joints[0].upperStop);
        arm.SetAmplifiersEnabled(true);
        arm.SetDacWord(0, Word(2047));
        // Lets the drum settle against its stop before the starting counts are taken.
        arm.Step(0.2);
        const int32_t frame = arm.FrameCount(0);
        const int16_t before = static_cast<int16_t>(arm.EncoderCount(0));
        // FrameCount follows the drum and EncoderCount the slipping encoder. At 1000 counts per
        // second, 0.5 s makes 500 counts, and a slip torque of 0 means that nothing slips.
        arm.Step(0.5);
        EXPECT_NEAR(arm.FrameCount(0), frame, 2) << "the drum rests on its stop";
        const int moved = std::abs(static_cast<int16_t>(arm.EncoderCount(0)) - before);
        if (slipTorque > 0.0)
            EXPECT_NEAR(moved, 500, 2) << "the encoder runs on at its slip rate";
        else
            EXPECT_LE(moved, 2);
    }
}
