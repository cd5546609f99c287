/*
 * Checks the pass rules and display rules behind an encoder and switch reading page, using made-up
 * readings and no device. Encoder rows are fed one by one into running extremes, which are then
 * judged against per-axis limits and written to a results record. Switch readings go through
 * monitors that count transitions, and those counts decide the pass flags in the same kind of
 * record. Both kinds of state build up over calls, so most cases start from fresh objects, and a
 * few reuse them on purpose to show what carries over. The rest covers help texts, control
 * visibility and labels, chosen by model.
 */
#include "testapp/calibration_rules.h"
#include "testapp/read_encoder_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TestLimits Ranges(std::array<std::array<int32_t, 2>, 6> ranges)
{
    // Value-initialised, so the limits these tests don't set hold no leftover memory.
    TestLimits limits{};
    limits.encoderRange = ranges;
    return limits;
}

// The extremes after a sweep through `counts` (one row per refresh).
EncoderExtremes Sweep(const std::vector<std::array<long, 6>>& counts)
{
    // Tracking needs no seed row: an empty sweep returns the starting extremes unchanged.
    EncoderExtremes e;
    for (const auto& c : counts)
        e.track(c);
    return e;
}

TEST(EncoderExtremes, StartEmptyAndTakeTheFirstCount)
{
    // The minimum starts at the largest 32-bit value and the maximum at the smallest, so the first
    // count replaces both, whatever its sign. The smallest is written as a subtraction because
    // 2147483648 does not fit a 32-bit int.
    EncoderExtremes e;
    EXPECT_EQ(e.minimum[0], 2147483647);
    EXPECT_EQ(e.maximum[0], -2147483647 - 1);
    e.track({5, -3, 0, 7, 7, 7});
    EXPECT_EQ(e.minimum, (std::array<int32_t, 6>{5, -3, 0, 7, 7, 7}));
    // One row leaves both extremes equal, which is a span of 0.
    EXPECT_EQ(e.maximum, e.minimum);
}

TEST(EncoderRanges, TabrelJudgesTheSpanOfTheReadings)
{
    // Base X -16500..-100 asks for 16600 counts; gimbal X 0..4000 for 4000.
    const TestLimits limits = Ranges(
        {{{-16500, -100}, {-11300, 11300}, {-11300, 11300}, {0, 4000}, {0, 4000}, {0, 4000}}});
    struct Case
    {
        const char* what;
        int axis;
        std::vector<long> counts;
        bool pass;
    };
    // Reaching the total exactly is enough, and where the span lies does not matter: -16650 to -50
    // spans 16600 and passes, while -16550 to -50 spans 16500 and fails. The gimbal row -100 to
    // 3900 passes with 4000 counts though it never reaches the limit's end. With no reading at all
    // the minimum is still above the maximum, and that must fail too.
    const Case cases[] = {
        {"base swept across zero", 1, {-11300, 0, 11300}, true},
        {"base one count short", 1, {-11300, 11299}, false},
        {"base span reaching the total", 0, {-16650, -50}, true},
        {"base span short of the total", 0, {-16550, -50}, false},
        // A dead encoder stuck far out has a large |min| + |max| but no span.
        {"dead base encoder", 0, {-16600, -16600, -16600}, false},
        {"dead encoder at the other end", 1, {-11300}, false},
        {"gimbal span", 3, {-100, 3900}, true},
        {"gimbal short", 3, {0, 3999}, false},
        {"never read", 2, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EncoderExtremes e;
        for (long count : c.counts)
        {
            // The other five axes read 0 in each row, so only the axis under test is asserted
            // below.
            std::array<long, 6> row{};
            row[c.axis] = count;
            e.track(row);
        }
        // Needs to be fresh for each case, since a Tabrel pass once set is kept and would hide a
        // later failure.
        TestResults results;
        // The return value says that the model has an encoder rule, not that the axis passed: it
        // is true for the failing rows as well.
        ASSERT_TRUE(checkEncoderRanges(kModelTabrel, e, limits, results));
        EXPECT_EQ(results.encoderRangePass[c.axis], c.pass);
        // The extremes are copied to the results whether the axis passes or fails.
        EXPECT_EQ(results.encoderMin, e.minimum);
        EXPECT_EQ(results.encoderMax, e.maximum);
    }
}

TEST(EncoderRanges, TabrelPassStaysKestalIsJudgedAfresh)
{
    const TestLimits limits =
        Ranges({{{-100, 100}, {-100, 100}, {-100, 100}, {-10, 10}, {-10, 10}, {-10, 10}}});
    TestResults results;
    results.encoderRangePass[0] = true; // passed earlier in this run
    // A span of 0 against the 200 counts asked for, so neither model could pass axis 0 on this
    // sweep alone.
    EncoderExtremes narrow = Sweep({{0, 0, 0, 0, 0, 0}});
    checkEncoderRanges(kModelTabrel, narrow, limits, results);
    EXPECT_TRUE(results.encoderRangePass[0]);
    // Has to come after the Tabrel call, because this one overwrites the earlier pass with a
    // failure.
    checkEncoderRanges(kModelKestal, narrow, limits, results);
    EXPECT_FALSE(results.encoderRangePass[0]);
}

TEST(EncoderRanges, KestalIsStrictOnBothEnds)
{
    const TestLimits limits =
        Ranges({{{-2350, 2238}, {-100, 100}, {-100, 100}, {-10, 10}, {-10, 10}, {-10, 10}}});
    struct Case
    {
        long low, high;
        bool pass;
    };
    // The minimum must lie below -2350 and the maximum above 2238. The last row covers 5000
    // counts, more than the 4588 between the limits, yet fails because 0 does not get past the
    // upper end.
    const Case cases[] = {
        {-2351, 2239, true},
        {-2350, 2239, false}, // equal to the start is not beyond it
        {-2351, 2238, false},
        {-5000, 0, false},
    };
    for (const Case& c : cases)
    {
        TestResults results;
        const EncoderExtremes e = Sweep({{c.low, 0, 0, 0, 0, 0}, {c.high, 0, 0, 0, 0, 0}});
        ASSERT_TRUE(checkEncoderRanges(kModelKestal, e, limits, results));
        EXPECT_EQ(results.encoderRangePass[0], c.pass) << c.low << ".." << c.high;
    }
}

TEST(EncoderRanges, OtherModelsTouchNothing)
{
    TestResults results;
    results.encoderRangePass[2] = true;
    const EncoderExtremes e = Sweep({{1, 2, 3, 4, 5, 6}});
    for (int model : {1, 4, 6, 7, 8})
    {
        // A model without a rule returns false before anything is written: the old pass stays and
        // the minimum keeps its unset marker.
        EXPECT_FALSE(checkEncoderRanges(model, e, Ranges({}), results));
        EXPECT_TRUE(results.encoderRangePass[2]);
        EXPECT_EQ(results.encoderMin[0], TestResults::kNoMin);
    }
}

TEST(EncoderRanges, HelpTextPerModel)
{
    // Each axis has its own numbers, so swapped lines would show. Tabrel's text prints end minus
    // start, for example 8000 - -9000 = 17000 for base Z and 4000 - -50 = 4050 for gimbal X.
    const TestLimits tabrel = Ranges(
        {{{-16500, -100}, {-11300, 11300}, {-9000, 8000}, {-50, 4000}, {0, 3000}, {10, 20}}});
    const TestLimits mollik =
        Ranges({{{-2350, 2238}, {-1, 2}, {-3, 4}, {-5, 6}, {-7, 8}, {-9, 10}}});
    EXPECT_EQ(*encoderRangeHelpText(kModelTabrel, tabrel, mollik),
              "This Velgrin Tabrel device should have the following minimum encoder range:\r\n"
              "\r\n"
              "Base X axis total counts: 16600 \r\n"
              "Base Y axis total counts: 22600 \r\n"
              "Base Z axis total counts: 17000 \r\n"
              "\r\n"
              "Gimbal X axis total counts: 4050 \r\n"
              "Gimbal Y axis total counts: 3000 \r\n"
              "Gimbal Z axis total counts: 10 \r\n");
    // Kestal's text takes its numbers from the second set of limits and prints both ends instead
    // of a total.
    EXPECT_EQ(*encoderRangeHelpText(kModelKestal, tabrel, mollik),
              "This Velgrin Kestal device should have the following encoder range:\r\n"
              "\r\n"
              "Base X axis range: -2350 to 2238\r\n"
              "Base Y axis range: -1 to 2\r\n"
              "Base Z axis range: -3 to 4\r\n"
              "\r\n"
              "Gimbal X axis range: -5 to 6\r\n"
              "Gimbal Y axis range: -7 to 8\r\n"
              "Gimbal Z axis range: -9 to 10\r\n");
    // A model without a rule gets no text, so callers must test the result before dereferencing
    // it.
    EXPECT_FALSE(encoderRangeHelpText(4, tabrel, mollik));
}

// Presses and releases of every switch, `times` each, as the page's refreshes see them.
void Cycle(int32_t model, int times, SwitchMonitors& m, TestResults& r)
{
    for (int i = 0; i < times; ++i)
    {
        // Press before release: from a released start, each round then adds one transition each
        // way.
        checkSwitches(model, {1, 1, 1, 1}, m, r);
        checkSwitches(model, {0, 0, 0, 0}, m, r);
    }
}

TEST(SwitchChecks, FourTransitionsEachWayOnTheModelsSwitches)
{
    struct Case
    {
        int32_t model;
        int cycles;
        std::array<bool, 4> pass; // stylus, presence, inkwell, extra
    };
    // All four switches are cycled for every model, so a false in a row with enough cycles means
    // that the model does not pass that switch. Three cycles leave even Tabrel's own switches one
    // short of the four needed.
    const Case cases[] = {
        {kModelTabrel, 4, {true, true, false, false}},
        {kModelTabrel, 3, {false, false, false, false}},
        {kModelKestal, 4, {true, false, true, true}},
        {1, 5, {true, false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.model << ", " << c.cycles << " cycles");
        SwitchMonitors m{};
        TestResults r;
        Cycle(c.model, c.cycles, m, r);
        EXPECT_EQ(r.switchPass, c.pass);
    }
}

TEST(SwitchChecks, HeldSwitchCountsOnce)
{
    SwitchMonitor m;
    // The leading 0 is no release and repeats add nothing. The stretch 5, -11, 0 adds just one
    // press and one release, so an error-like negative reading in the middle of a press does not
    // count twice.
    for (int reading : {0, 1, 1, 1, 0, 0, 5, -11, 0})
        m.observe(reading);
    EXPECT_EQ(m.pressed, 2);
    EXPECT_EQ(m.released, 2);
    EXPECT_EQ(m.state, 0);
}

TEST(SwitchChecks, InkwellCountsTheRawSwitch)
{
    // Resting in the inkwell reads 0 and shows ON; four lifts and four rests pass it.
    EXPECT_TRUE(inkwellIndicatorOn(0));
    EXPECT_FALSE(inkwellIndicatorOn(1));
    SwitchMonitors m{};
    TestResults r;
    for (int i = 0; i < 4; ++i)
    {
        // Lifting reads 1 and so counts as a press, although the indicator shows OFF at that
        // moment.
        checkSwitches(kModelKestal, {0, 0, 1, 0}, m, r);
        checkSwitches(kModelKestal, {0, 0, 0, 0}, m, r);
    }
    EXPECT_EQ(m[kSwitchInkwell].pressed, 4);
    EXPECT_TRUE(r.switchPass[kSwitchInkwell]);
    // The stylus read 0 throughout, and a switch that never changes must not pass.
    EXPECT_FALSE(r.switchPass[kSwitchStylus]);
}

TEST(ReadEncoderPage, VisibilityByModel)
{
    struct Case
    {
        const char* what;
        int32_t model;
        bool gimbal, pinch, manufacturing;
        // stylus, extra, inkwell, safety, pinch, help
        std::array<bool, 6> shown;
        // stylusMark, safetyMark, extraMark, inkwellMark
        std::array<bool, 4> marks;
        // An empty optional differs from false: it means the rule leaves that group undecided, as
        // expected for the Kestal and Tabrel rows.
        std::optional<bool> gimbalGroups, encoderGroup, gimbalGroup, switchGroup;
    };
    // The Tabrel row has pinch set and still hides the pinch control, so the model outweighs that
    // input. Turning manufacturing off clears Tabrel's marks but leaves its controls shown.
    const Case cases[] = {
        {"Kestal",
         5,
         true,
         false,
         true,
         {true, true, true, false, false, true},
         {true, false, true, true},
         {},
         {},
         {},
         {}},
        {"Tabrel",
         3,
         true,
         true,
         true,
         {true, false, false, true, false, true},
         {true, true, false, false},
         {},
         {},
         {},
         {}},
        {"Tabrel, user mode",
         3,
         true,
         false,
         false,
         {true, false, false, true, false, true},
         {false, false, false, false},
         {},
         {},
         {},
         {}},
        {"6-DOF with pinch",
         4,
         true,
         true,
         true,
         {true, false, false, false, true, false},
         {true, false, false, false},
         true,
         true,
         true,
         true},
        {"no gimbal",
         8,
         false,
         false,
         true,
         {false, false, false, false, false, false},
         {false, false, false, false},
         false,
         true,
         false,
         false},
        {"no gimbal, user mode",
         1,
         false,
         false,
         false,
         {false, false, false, false, false, false},
         {false, false, false, false},
         false,
         false,
         false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ReadEncoderVisibility v =
            readEncoderVisibility(c.model, c.gimbal, c.pinch, c.manufacturing);
        // The order of the members here must match the order given beside the case fields, as the
        // arrays are compared by position.
        EXPECT_EQ(
            (std::array<bool, 6>{v.stylus, v.extra, v.inkwell, v.safety, v.pinch, v.helpText}),
            c.shown);
        EXPECT_EQ((std::array<bool, 4>{v.stylusMark, v.safetyMark, v.extraMark, v.inkwellMark}),
                  c.marks);
        EXPECT_EQ(v.gimbalGroups, c.gimbalGroups);
        EXPECT_EQ(v.encoderGroup, c.encoderGroup);
        EXPECT_EQ(v.gimbalGroup, c.gimbalGroup);
        EXPECT_EQ(v.switchGroup, c.switchGroup);
    }
    EXPECT_STREQ(pinchLabelText(1), "Thumbpad:");
    EXPECT_STREQ(pinchLabelText(2), "Scissor:");
    // A reading with no known label gives a null pointer, so it must be checked before use as a
    // string.
    EXPECT_EQ(pinchLabelText(-11), nullptr);
}

} // namespace
