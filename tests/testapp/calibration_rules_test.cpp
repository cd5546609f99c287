/*
 * Checks the calibration pages' rules with plain values and no device. The tests feed switch
 * readings, flag and gap counts, or button presses straight into the rule functions and compare
 * the verdicts, the status text and the report lines. The small builders below make the inputs:
 * counts alone for the home search, full records and a regular ladder of width limits for the text
 * and the report. Several expected strings are computed from that ladder, so a change to a builder
 * changes them too.
 */
#include "testapp/calibration_rules.h"

#include "platform/cnumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Only zero readings count towards the fifty, and a break pauses the count without clearing it: 30
// resting ticks, 100 lifted and 20 resting complete at tick 30 + 100 + 20 = 150.
TEST(InkwellCalibration, FiftyTicksInTheInkwellEvenWhenLiftedBetween)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> runs; // {switch reading, ticks}
        int doneAtTick;                        // 1-based, 0 = never
    };
    const Case cases[] = {
        {"resting throughout", {{0, 60}}, 50},
        {"lifted after 30, back for 20 more", {{0, 30}, {1, 100}, {0, 20}}, 150},
        {"never in the inkwell", {{1, 200}}, 0},
        // any non-zero answer, a bad handle's -11 included, is "not in the inkwell"
        {"closed handle", {{-11, 200}}, 0},
        {"one short", {{0, 49}, {1, 1}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        InkwellCalibration ink;
        int tick = 0, doneAt = 0, updates = 0;
        for (auto [reading, count] : c.runs)
            for (int i = 0; i < count; ++i)
            {
                ++tick;
                const auto step = ink.tick(reading);
                updates += step.updateCalibration;
                // An update is asked for on each resting tick, not just on the one that completes
                // the count, and on no tick with another reading.
                EXPECT_EQ(step.updateCalibration, reading == 0);
                // Keeps the first completion only, because the count starts over and a longer run
                // could complete again.
                if (step.done && doneAt == 0)
                    doneAt = tick;
            }
        EXPECT_EQ(doneAt, c.doneAtTick);
    }
}

// The fiftieth resting tick sets the count back to 0, so the next one is the first of a new fifty
// and must not report done again.
TEST(InkwellCalibration, CountStartsAgainAfterCompletion)
{
    InkwellCalibration ink;
    for (int i = 0; i < 50; ++i)
        ink.tick(0);
    EXPECT_EQ(ink.ticks, 0);
    EXPECT_FALSE(ink.tick(0).done);
}

// Sets the counts and leaves the records at their defaults, which is enough for the home search
// because it is judged here on counts alone.
AxisCandidates Axis(int flags, int gaps)
{
    AxisCandidates a;
    a.flagCount = flags;
    a.gapCount = gaps;
    return a;
}

// The order is X, Y, Z, the same as in the expected arrays of found axes.
CalibrationDetails Found(AxisCandidates x, AxisCandidates y, AxisCandidates z)
{
    CalibrationDetails d;
    d.axes = {x, y, z};
    return d;
}

TEST(HomeSearch, FlagsAndGapsByRevision)
{
    struct Case
    {
        const char* what;
        int revision;
        CalibrationDetails details;
        std::array<bool, 3> axes;
    };
    // Revisions 2, 5 and 7 want three flags and two gaps on X and Y and exactly one flag on Z. For
    // revisions 1, 8 and 9 a flag on the axis is enough: revision 1 accepts Z with two flags,
    // which revision 7 refuses.
    const Case cases[] = {
        {"rev 5 complete", 5, Found(Axis(3, 2), Axis(3, 2), Axis(1, 0)), {true, true, true}},
        {"rev 5 two X flags", 5, Found(Axis(2, 2), Axis(3, 2), Axis(1, 0)), {false, true, true}},
        {"rev 2 missing Y gap", 2, Found(Axis(3, 2), Axis(3, 1), Axis(1, 0)), {true, false, true}},
        {"rev 7 Z needs exactly one",
         7,
         Found(Axis(3, 2), Axis(3, 2), Axis(2, 0)),
         {true, true, false}},
        {"rev 9 one flag each", 9, Found(Axis(1, 0), Axis(1, 0), Axis(1, 0)), {true, true, true}},
        {"rev 1 is not the detailed table",
         1,
         Found(Axis(1, 0), Axis(0, 0), Axis(2, 0)),
         {true, false, true}},
        {"rev 8 nothing", 8, Found(Axis(0, 0), Axis(0, 0), Axis(0, 0)), {false, false, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(homeAxesFound(c.revision, c.details), c.axes);
    }
}

// 0x1F differs from 0x0F only by the bit 0x10, and that bit alone turns a found home into one not
// found, though every axis has its flag.
TEST(HomeSearch, FoundNeedsTheStatusAndNoPendingChange)
{
    const CalibrationDetails all = Found(Axis(1, 0), Axis(1, 0), Axis(1, 0));
    EXPECT_TRUE(homeFound(9, all, true, 0x0F));
    EXPECT_FALSE(homeFound(9, all, true, 0x1F)); // a changed offset not yet applied
    EXPECT_FALSE(homeFound(9, all, false, 0));   // status unreadable
    EXPECT_FALSE(homeFound(5, all, true, 0));    // rev 5 wants three flags and two gaps
    EXPECT_TRUE(autoCalibrationReady(true, 255));
    EXPECT_FALSE(autoCalibrationReady(true, 254));
    EXPECT_FALSE(autoCalibrationReady(false, 255));
}

// The model has to be checked before the pointer is used: an int stands behind it here, so reading
// it as a Tabrel's object would run past its end. A null object gives no details even for the
// right model.
TEST(CalibrationDetails, ReadOnlyATabrelsObject)
{
    EXPECT_FALSE(readCalibrationDetails(nullptr, kModelTabrel));
    int notACalibration = 0;
    // A Kestal's object is the inkwell calibration, which has no candidates to read.
    EXPECT_FALSE(readCalibrationDetails(&notACalibration, kModelKestal));
    EXPECT_FALSE(readCalibrationDetails(&notACalibration, 7));
}

// The fields are start, stop, width, middle and velocity. The middle uses integer division, so
// Record(2000, 351) stops at 2351 and has its middle at 2000 + 175 = 2175.
FlagGapRecord Record(int start, int width)
{
    return {start, start + width, width, start + width / 2, 12};
}

// Slot i allows 100 * (i + 1) up to 50 more, so each slot has its own range and a mixed-up index
// shows. Slots 0 to 2 are the X flags, 3 and 4 the X gaps, 5 to 7 the Y flags, 8 and 9 the Y gaps,
// and 10 the Z flag.
TestLimits WidthLimits()
{
    TestLimits limits{};
    for (int i = 0; i < 11; ++i)
        limits.CalibrationWidthLimits[i] = {100 * (i + 1), 100 * (i + 1) + 50};
    return limits;
}

TEST(CalibrationDetails, StatusTextLineForLine)
{
    CalibrationDetails d;
    d.currentOffset = {10, -20, 30};
    d.calculatedOffset = {11, -21, 31};
    // Only a 1 prints as Yes; the 2 for Z is expected to read No.
    d.changed = {1, 0, 2};
    // The two flags sit in slots 0 and 2. The text numbers them by slot, as Flag 1 and Flag 3, and
    // passes over the empty slot between them.
    d.axes[0].flagCount = 2;
    d.axes[0].flags[0] = Record(1000, 100); // at its lower limit: valid
    d.axes[0].flags[2] = Record(2000, 351); // X flag 3 limits 300..350: invalid
    d.axes[0].gapCount = 1;
    d.axes[0].gaps[1] = Record(3000, 500); // X gap 2 limits 500..550
    d.axes[2].flagCount = 1;
    d.axes[2].flags[0] = Record(-500, 1150); // Z flag 1 limits 1100..1150: upper, inclusive
    // The counter is given in ticks and shown in seconds at fifty ticks each: 75 / 50 = 1.50.
    const std::string text = formatCalibrationStatus(75.0f, d, true, 0x9B, WidthLimits());
    const std::string expected = "Counter:\t\t1.50 seconds\r\n"
                                 "Known calibration:\t10\t-20\t30\t\r\n"
                                 "New calibration:\t\t11\t-21\t31\t\r\n"
                                 "Incorrect offsets:\tYes\tNo\tNo\t\r\n"
                                 "Calibration status:\t0x9B\r\n\r\n"
                                 "X axis\r\nFound 2 flag(s)\r\n"
                                 "    Flag 1: start 1000, stop 1100, width 100, mid. 1050, vel. "
                                 "12 (valid)\r\n"
                                 "    Flag 3: start 2000, stop 2351, width 351, mid. 2175, vel. "
                                 "12 (invalid)\r\n"
                                 "Found 1 gap(s)\r\n"
                                 "    Gap 2: start 3000, stop 3500, width 500, mid. 3250, vel. "
                                 "12 (valid)\r\n\r\n"
                                 "Y axis\r\nFound 0 flag(s)\r\nFound 0 gap(s)\r\n\r\n"
                                 "Z axis\r\nFound 1 flag(s)\r\n"
                                 "    Flag 1: start -500, stop 650, width 1150, mid. 75, vel. "
                                 "12 (valid)\r\n\r\n";
    EXPECT_EQ(text, expected);
    // When the status could not be read, the text shows 0x00 and ignores the 0x9B passed along
    // with it.
    EXPECT_NE(formatCalibrationStatus(0, d, false, 0x9B, WidthLimits())
                  .find("Calibration status:\t0x00\r\n"),
              std::string::npos);
}

// The space after the escaped bytes matters: a hex escape takes in every hex digit that follows
// it, so a digit or a letter from a to f there would change the character.
std::string Dot(const char* rest)
{
    return std::string("    \xC2\xB7     ") + rest;
}

TEST(CalibrationDetails, ReportLinesOfTheDetailedTable)
{
    CalibrationDetails d;
    // X flag 1 is one below its lower limit of 200 by far, at 99, and fails; the empty third slot
    // becomes a "not detected" line, which also fails.
    d.axes[0].flags = {Record(0, 100), Record(0, 99), std::nullopt};
    d.axes[0].gaps = {Record(0, 450), std::nullopt};
    d.axes[1].flags = {Record(0, 600), Record(0, 700), Record(0, 800)};
    d.axes[1].gaps = {Record(0, 900), Record(0, 1050)};
    d.axes[2].flags[0] = Record(0, 1200);
    TestReportDevice device;
    fillFlagGapSummary(4, d, WidthLimits(), device);

    struct Expect
    {
        std::string text;
        bool pass;
    };
    // Each measured line gives lower limit, width and upper limit, and is padded so that flag and
    // gap lines end up equally long: 24 + 22 and 23 + 23 characters. A "not detected" line gets 15
    // spaces whatever its length.
    const Expect expected[11] = {
        {Dot("Flag 0   100   100   150") + std::string(22, ' '), true},
        {Dot("Flag 1   200    99   250") + std::string(22, ' '), false},
        {Dot("Flag 2 not detected") + std::string(15, ' '), false},
        {Dot("Gap 0   400   450   450") + std::string(23, ' '), true},
        {Dot("Gap 1 not detected") + std::string(15, ' '), false},
        {Dot("Flag 0   600   600   650") + std::string(22, ' '), true},
        {Dot("Flag 1   700   700   750") + std::string(22, ' '), true},
        {Dot("Flag 2   800   800   850") + std::string(22, ' '), true},
        {Dot("Gap 0   900   900   950") + std::string(23, ' '), true},
        {Dot("Gap 1  1000  1050  1050") + std::string(23, ' '), true},
        {Dot("Flag 0  1100  1200  1150") + std::string(22, ' '), false},
    };
    for (int i = 0; i < 11; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(device.flagGapLines[i].text, expected[i].text);
        EXPECT_EQ(device.flagGapLines[i].pass, expected[i].pass);
    }
}

// Revision 9 fills one line per axis, from slot 1 on X and Y and slot 0 on Z. The limits follow
// the slot: Y takes 700 to 750 and Z 1100 to 1150.
TEST(CalibrationDetails, ReportLinesOfLaterRevisionsUseTheirSlots)
{
    CalibrationDetails d;
    d.axes[0].flags[0] = Record(0, 200); // the first X slot is not the one a rev 9 fills
    d.axes[1].flags[1] = Record(0, 720);
    d.axes[2].flags[0] = Record(0, 1120);
    TestReportDevice device;
    fillFlagGapSummary(9, d, WidthLimits(), device);
    EXPECT_EQ(device.axisFlagLines[0].text, Dot("Flag 1 not detected") + std::string(15, ' '));
    EXPECT_FALSE(device.axisFlagLines[0].pass);
    EXPECT_EQ(device.axisFlagLines[1].text,
              Dot("Flag 1   700   720   750") + std::string(22, ' ')); // Y flag 2 limits
    EXPECT_TRUE(device.axisFlagLines[1].pass);
    EXPECT_EQ(device.axisFlagLines[2].text, Dot("Flag 0  1100  1120  1150") + std::string(22, ' '));
    EXPECT_TRUE(device.axisFlagLines[2].pass);
}

// The attachment decides which press is the maximum: the thumb pad reads higher when closed, the
// scissors when open. Fractions are cut off, not rounded, so 880.9 gives 880 and -10.9 gives -10.
TEST(PinchCalibration, ClosedThenOpenByAttachment)
{
    struct Case
    {
        const char* what;
        int whichPinch;
        double closed, open;
        int minimum, maximum;
    };
    const Case cases[] = {
        {"thumb pad", 1, 880.0, 120.0, 120, 880},
        {"scissors", 2, 120.7, 880.9, 120, 880},
        {"unknown attachment takes the scissors' order", 0, 300.0, 500.0, 300, 500},
        {"negative readings truncate toward zero", 1, -10.9, -200.5, -200, -10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        PinchCalibration pinch;
        EXPECT_EQ(pinch.press(c.closed, c.whichPinch).kind, PinchCalibration::Press::Closed);
        const auto done = pinch.press(c.open, c.whichPinch);
        // An assertion that stops the test, since the minimum and maximum mean something only once
        // the second press is accepted.
        ASSERT_EQ(done.kind, PinchCalibration::Press::Done);
        EXPECT_EQ(done.minimum, c.minimum);
        EXPECT_EQ(done.maximum, c.maximum);
        EXPECT_EQ(pinch.presses, 0);
    }
}

// A refused second press also discards the first, so the good reading of 400 afterwards counts as
// a new closed press and not as the open one. 1e12 is finite but does not fit a 32-bit int.
TEST(PinchCalibration, ReadingsThatAreNoNumberStartOver)
{
    for (double bad : {std::nan(""), double(INFINITY), 1e12, -1e12})
    {
        PinchCalibration pinch;
        pinch.press(500.0, 1);
        EXPECT_EQ(pinch.press(bad, 1).kind, PinchCalibration::Press::Refused) << bad;
        EXPECT_EQ(pinch.presses, 0);
        EXPECT_EQ(pinch.press(bad, 1).kind, PinchCalibration::Press::Refused);
        EXPECT_EQ(pinch.press(400.0, 1).kind, PinchCalibration::Press::Closed);
    }
}

TEST(CalibrationPages, ModelRules)
{
    EXPECT_TRUE(isAutoCalibrationModel(3));
    for (int model : {1, 4, 5, 6, 7, 8})
        EXPECT_FALSE(isAutoCalibrationModel(model)) << model;
    for (int model : {1, 4, 6, 7, 8})
        EXPECT_TRUE(spaceKeyResets(model)) << model;
    EXPECT_FALSE(spaceKeyResets(3));
    EXPECT_FALSE(spaceKeyResets(5));
}

TEST(CalibrationPages, CalibrationFileOfTheDevice)
{
    // The environment belongs to the whole process, so the variable is removed again at the end to
    // keep it from reaching later tests.
    setenv("VELGRIN_CONFIG_DIRECTORY", "/tmp", 1);
    EXPECT_EQ(calibrationFilePath("Bench Arm"), "/tmp/VELGRIN Calibration (Bench Arm)");
    // A name that would leave the directory names no file.
    EXPECT_EQ(calibrationFilePath("../x"), "");
    unsetenv("VELGRIN_CONFIG_DIRECTORY");
}

} // namespace
