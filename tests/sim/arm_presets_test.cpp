#include "sim/arm_presets.h"
#include "sim/virtual_operator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

using namespace sim;

namespace
{

struct Window
{
    int32_t min;
    int32_t max;
};

struct Range
{
    int32_t start;
    int32_t end;
};

// What the manufacturing tests ask of a model: the encoder ranges of its test-limit file
// (base X, Y, Z, then the stylus axes) and the flag and gap width limits of its revision.
struct Expectation
{
    const char* name;
    int model;
    int revision;
    Range ranges[6];
    std::vector<Window> flags[3];
    std::vector<Window> gaps[2];
};

const Expectation kExpectations[] = {
    {"Kestal",
     5,
     1,
     {{-2350, 2238}, {-3750, -100}, {-450, 2200}, {250, 3800}, {2895, 3800}, {600, 3500}},
     {},
     {}},
    {"Tabrel revision 5",
     3,
     5,
     {{-11300, 11200}, {-16500, -100}, {-10000, 6300}, {400, 3600}, {1500, 3000}, {400, 3900}},
     {{{980, 1320}, {1455, 1720}, {1880, 2220}},
      {{980, 1220}, {1355, 1570}, {1705, 1970}},
      {{830, 1370}}},
     {{{3955, 4245}, {3480, 3820}}, {{2655, 2920}, {2280, 2550}}}},
    {"Tabrel revision 9",
     3,
     9,
     {{-11300, 11200}, {-16500, -100}, {-10000, 6300}, {400, 3600}, {1500, 3000}, {400, 3900}},
     {{{1230, 1447}}, {{1179, 1382}}, {{654, 892}}},
     {}},
};

constexpr uint8_t kMarkBit[3] = {kStatusHomeX, kStatusHomeY, kStatusHomeZ};

// A script that sweeps each axis in turn from below its range to above it and back to the
// middle, slowly enough for the marks to be measured to a count or two.
OperatorScript Sweep(const Expectation& e)
{
    const char* axes[6] = {"x", "y", "z", "gx", "gy", "gz"};
    std::string text;
    double t = 0.0;
    for (int j = 0; j < 6; ++j)
    {
        const Range r = e.ranges[j];
        const int32_t low = r.start - 60, high = r.end + 60;
        const double span = high - low;
        auto step = [&](int32_t target, double seconds)
        {
            text += std::to_string(t) + " move " + axes[j] + "=" + std::to_string(target) +
                    " over=" + std::to_string(seconds) + "\n";
            t += seconds + 0.2;
        };
        step(low, 1.0);
        step(high, span / 4000.0);
        step((r.start + r.end) / 2, 0.5);
    }
    OperatorScript script;
    std::string error;
    EXPECT_TRUE(ParseOperatorScript(text, "sweep", script, error)) << error;
    return script;
}

struct Seen
{
    int32_t min[6];
    int32_t max[6];
    std::vector<int32_t> flags[3]; // widths of the stretches the mark bit is set in, upward
    std::vector<int32_t> gaps[3];  // widths between two of them
};

Seen Play(const ArmParameters& parameters, const OperatorScript& script)
{
    ArmModel arm(parameters);
    VirtualOperator hand(script);
    Seen seen;
    std::fill(std::begin(seen.min), std::end(seen.min), INT32_MAX);
    std::fill(std::begin(seen.max), std::end(seen.max), INT32_MIN);
    bool was[3];
    int32_t edge[3] = {};
    int32_t lastFall[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (int j = 0; j < 3; ++j)
        was[j] = (arm.StatusBits() & kMarkBit[j]) != 0;
    while (!hand.Finished() || hand.Holding())
    {
        hand.Step(arm, 1e-4);
        if (hand.Time() > 200.0)
            break;
        const uint8_t bits = arm.StatusBits();
        for (int j = 0; j < 6; ++j)
        {
            seen.min[j] = std::min(seen.min[j], arm.FrameCount(j));
            seen.max[j] = std::max(seen.max[j], arm.FrameCount(j));
        }
        for (int j = 0; j < 3; ++j)
        {
            const bool on = (bits & kMarkBit[j]) != 0;
            const bool upward = arm.JointVelocity(j) * parameters.joints[j].encoderSign > 0;
            if (on != was[j] && upward)
            {
                const int32_t count = arm.FrameCount(j);
                if (on && lastFall[j] != INT32_MIN)
                    seen.gaps[j].push_back(count - lastFall[j]);
                if (on)
                    edge[j] = count;
                else
                {
                    seen.flags[j].push_back(count - edge[j]);
                    lastFall[j] = count;
                }
            }
            was[j] = on;
        }
        if (hand.Finished() && hand.Time() > 1.0 && !hand.Holding())
            break;
    }
    return seen;
}

} // namespace

// The encoder test's ranges and the calibration check's flags and gaps, reached by an
// operator who sweeps each axis through its travel.
TEST(ArmPresets, ASweepReachesTheLimitFileRangesAndTheIndexMarks)
{
    for (const Expectation& e : kExpectations)
    {
        SCOPED_TRACE(e.name);
        const ArmParameters p = ArmParametersFor(e.model, e.revision);
        const Seen seen = Play(p, Sweep(e));
        for (int j = 0; j < 6; ++j)
        {
            // Strictly beyond both ends, which also passes the Tabrel's span rule.
            EXPECT_LT(seen.min[j], e.ranges[j].start) << "axis " << j;
            EXPECT_GT(seen.max[j], e.ranges[j].end) << "axis " << j;
        }
        for (int j = 0; j < 3 && p.markBitSet; ++j)
        {
            ASSERT_EQ(seen.flags[j].size(), e.flags[j].size()) << "flags of axis " << j;
            for (size_t i = 0; i < e.flags[j].size(); ++i)
            {
                EXPECT_GE(seen.flags[j][i], e.flags[j][i].min) << "axis " << j << " flag " << i;
                EXPECT_LE(seen.flags[j][i], e.flags[j][i].max) << "axis " << j << " flag " << i;
            }
            const size_t gaps = j < 2 ? e.gaps[j].size() : 0;
            ASSERT_EQ(seen.gaps[j].size(), gaps) << "gaps of axis " << j;
            for (size_t i = 0; i < gaps; ++i)
            {
                EXPECT_GE(seen.gaps[j][i], e.gaps[j][i].min) << "axis " << j << " gap " << i;
                EXPECT_LE(seen.gaps[j][i], e.gaps[j][i].max) << "axis " << j << " gap " << i;
            }
        }
    }
}

// A board shows the low nibble of its revision, and the library picks its mark table by that
// nibble: the Tabrel's marks follow it, not the full revision.
TEST(ArmPresets, TheTabrelsIndexMarksFollowTheRevisionNibbleTheBoardReports)
{
    const struct
    {
        int revision;
        int xMarks;
    } cases[] = {{5, 3}, {8, 3}, {9, 1}, {15, 1}, {200, 3}, {201, 1}, {0x10, 3}, {0x1F, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.revision);
        const ArmParameters p = ArmParametersFor(kArmModelTabrel, c.revision);
        EXPECT_EQ(p.revision, c.revision & 0x0F);
        EXPECT_EQ(p.joints[0].markCount, c.xMarks);
        EXPECT_EQ(p.joints[1].markCount, c.xMarks);
        EXPECT_EQ(p.joints[2].markCount, 1);
    }
}

TEST(ArmPresets, TheKestalStartsInItsInkwellWithTheCalibrationReferencesAndTwoButtons)
{
    ArmModel arm(ArmParametersFor(kArmModelKestal, 1));
    // At power-up the base encoders read 0; the calibrated frame is the inkwell references.
    const int32_t references[5] = {0, -659, -910, 2048, 2654};
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(arm.FrameCount(j), references[j]) << "axis " << j;
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(arm.EncoderCount(j), 0) << "axis " << j;
    EXPECT_TRUE(arm.InkwellSwitch());
    const uint8_t homes = kStatusHomeX | kStatusHomeY | kStatusHomeZ;
    EXPECT_EQ(arm.StatusBits() & homes, homes) << "the home bits carry the inkwell switch";

    // The second button is the active-low bit 0x01.
    EXPECT_TRUE(arm.StatusBits() & kStatusStylusAbsent);
    arm.SetStylusButton(1, true);
    EXPECT_FALSE(arm.StatusBits() & kStatusStylusAbsent);

    arm.SetJointState(1, arm.JointAngle(1) + 200 * arm.RadiansPerCount(1));
    EXPECT_FALSE(arm.InkwellSwitch());
    EXPECT_EQ(arm.StatusBits() & homes, 0);
}

TEST(ArmPresets, KestalGimbalValuesOnTheLanComeBackThroughTheLibrarysScale)
{
    for (int analog : {0, 250, 2048, 2654, 3800, 4125})
    {
        const uint16_t raw = KestalLanGimbalValue(static_cast<uint16_t>(analog));
        EXPECT_GE(raw, 3500);
        EXPECT_LE(raw, 4125);
        const double back = 6.6 * (4125 - raw); // the library's rescaling
        EXPECT_NEAR(back, analog, 3.3) << analog;
    }
}

// A free base joint under a page's drive runs at a bounded speed, yet fast enough that the
// pages' rest check (5 counts in a 1 ms step) sees it move, and comes to rest on its stop
// instead of rebounding from it; a hand's push still throws it past the library's limit.
TEST(ArmPresets, ABaseJointDrivenIntoItsStopIsBoundedInSpeedAndStaysThere)
{
    struct Case
    {
        int model;
        double reach; // m, the records' L1 + L2
    };
    for (const Case c : {Case{kArmModelKestal, 0.2794}, Case{kArmModelTabrel, 0.2667},
                         Case{kArmModelVantor, 0.2794}})
        for (int j = 0; j < 3; ++j)
        {
            const std::string what =
                "model " + std::to_string(c.model) + " joint " + std::to_string(j);
            ArmModel arm(ArmParametersFor(c.model, 5));
            arm.SetAmplifiersEnabled(true);
            // A fifth of full scale, the capstan settle's smallest voltage.
            arm.SetDacWord(j, static_cast<uint16_t>(kDacZeroWord - 2048 / 5));
            // From one stop across the whole travel to the other.
            const double stop = arm.Parameters().joints[j].upperStop;
            arm.SetJointState(j, arm.Parameters().joints[j].lowerStop + 0.01);
            double fastest = 0.0;
            bool reached = false;
            bool left = false;
            for (int step = 0; step < 4000; ++step)
            {
                arm.Step(0.001);
                fastest = std::max(fastest, std::fabs(arm.JointVelocity(j)));
                reached = reached || arm.JointAngle(j) >= stop;
                left = left || (reached && arm.JointAngle(j) < stop);
            }
            // A full-scale word would move the stylus at 4 m/s at full reach.
            EXPECT_NEAR(fastest * c.reach, 4.0 / 5, 0.04) << what;
            EXPECT_GT(fastest / arm.RadiansPerCount(j) * 0.001, 5.0) << what;
            EXPECT_TRUE(reached) << what;
            EXPECT_FALSE(left) << what << ": rebounds from its stop";
            EXPECT_LT(std::fabs(arm.JointVelocity(j)), 1e-3) << what;

            arm.SetDacWord(j, kDacZeroWord);
            arm.SetJointState(j, stop - 0.01);
            arm.SetExternalTorque(j, -kPushHandTorque);
            double pushed = 0.0;
            for (int step = 0; step < 300; ++step)
            {
                arm.Step(0.001);
                pushed = std::max(pushed, std::fabs(arm.JointVelocity(j)));
            }
            EXPECT_GT(pushed * c.reach, 1.2) << what << ": a push";
        }
}
