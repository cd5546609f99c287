// The performance pages' rules without a window: the page switch's steps, the passivity
// walls and their re-enable through the tick, the friction ramp's ends and plot, the command
// fields, the recorder's line, the temperature plot and the load tools.
#include "testapp/performance_pages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{

using testapp::PageStep;
using testapp::PageTimers;

// ---------------------------------------------------------------- page switch

TEST(PerformancePageSwitch, StepsOfEachPageInTheirOrder)
{
    using S = PageStep;
    // Leaving any page but its own clears the passivity and workspace paths and disables
    // forces; each timer that runs is stopped by the first page that is not its own.
    const std::vector<S> leavePassivity = {S::ClearPassivityActive, S::DisableForces,
                                           S::ZeroGainSlider};
    const std::vector<S> leaveMotorTemp = {S::ClearMotorTempPage, S::ClearTemperatureScene};
    const std::vector<S> leaveFilters = {S::ClearWorkspaceActive, S::DisableForces};
    auto join = [](std::initializer_list<std::vector<S>> parts)
    {
        std::vector<S> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case
    {
        const char* title;
        PageTimers running;
        std::vector<S> steps;
    };
    PageTimers fromForce;
    fromForce.forceDisplay = true;
    fromForce.resolution = true;
    PageTimers fromPassivity;
    fromPassivity.passivityView = true;
    fromPassivity.motorTemp = true;
    PageTimers fromFilters;
    fromFilters.workspaceView = true;
    PageTimers fromServoLoop;
    fromServoLoop.rateSampling = true;
    PageTimers fromMotorTempCommand;
    fromMotorTempCommand.directCommandPage = "Motor Temp. Test";
    PageTimers fromForceCommand;
    fromForceCommand.forceDisplay = true;
    fromForceCommand.directCommandPage = "Force Test";
    const Case cases[] = {
        {"Passivity Test",
         {},
         join({{S::StartPassivityView, S::SetPassivityActive}, leaveMotorTemp, leaveFilters})},
        // Entering "Force Test" starts the display timer, which clears the direct commands.
        {"Force Test",
         {},
         join({leavePassivity,
               {S::StartForceDisplay},
               leaveMotorTemp,
               {S::ClearDacValue, S::ClearForces},
               leaveFilters})},
        {"Motor Temp. Test", fromForce,
         join({leavePassivity,
               {S::StopForceDisplay, S::StartMotorTempTest, S::StopResolutionTest},
               leaveFilters})},
        {"Filters Test", fromPassivity,
         join({leavePassivity,
               {S::ResetPassivityWalls, S::StopMotorTempTimer},
               leaveMotorTemp,
               {S::StartWorkspaceView, S::SetWorkspaceActive, S::StartForceProgress}})},
        {"Resolution Test", fromFilters,
         join({leavePassivity,
               leaveMotorTemp,
               leaveFilters,
               {S::ResetWorkspaceWalls, S::StopForceProgress}})},
        // The rate sampling of "Servo Loop Test" ends with its page.
        {"Friction Test", fromServoLoop,
         join({leavePassivity, {S::StopServoLoopTest}, leaveMotorTemp, leaveFilters})},
        {"Servo Loop Test", fromServoLoop, join({leavePassivity, leaveMotorTemp, leaveFilters})},
        // A direct command ends when its page is left, and only then.
        {"Resolution Test", fromMotorTempCommand,
         join({leavePassivity, leaveMotorTemp, {S::ClearDacValue}, leaveFilters})},
        {"Motor Temp. Test", fromMotorTempCommand,
         join({leavePassivity, {S::StartMotorTempTest}, leaveFilters})},
        {"Motor Temp. Test", fromForceCommand,
         join({leavePassivity,
               {S::StopForceDisplay, S::StartMotorTempTest, S::ClearDacValue, S::ClearForces},
               leaveFilters})},
        // The texts are compared literally.
        {"passivity test", {}, join({leavePassivity, leaveMotorTemp, leaveFilters})},
        {"Filters Test ", {}, join({leavePassivity, leaveMotorTemp, leaveFilters})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(testapp::PerformancePageSteps(c.title, c.running), c.steps);
    }
}

// The page timers a step of the page switch starts or stops.
void FollowTimers(PageStep s, PageTimers& running)
{
    switch (s)
    {
    case PageStep::StartForceDisplay:
    case PageStep::StopForceDisplay:
        running.forceDisplay = s == PageStep::StartForceDisplay;
        break;
    case PageStep::StartPassivityView:
    case PageStep::ResetPassivityWalls:
        running.passivityView = s == PageStep::StartPassivityView;
        break;
    case PageStep::StartWorkspaceView:
    case PageStep::ResetWorkspaceWalls:
        running.workspaceView = s == PageStep::StartWorkspaceView;
        break;
    default:
        break;
    }
}

// Walking the list: after each page, which of the page switch's servo flags stand.
TEST(PerformancePageSwitch, OnlyTheShownPageKeepsItsServoPath)
{
    testapp::ServoModeFlags flags;
    flags.motorCommandActive = true; // a direct command left running on "Force Test"
    PageTimers running;
    struct Expect
    {
        const char* title;
        bool passivity, workspace, motorCommand;
    };
    const Expect walk[] = {
        {"Force Test", false, false, false},  {"Passivity Test", true, false, false},
        {"Filters Test", false, true, false}, {"Workspace Test", false, false, false},
        {"Filters Test", false, true, false}, {"Servo Loop Test", false, false, false},
    };
    for (const Expect& e : walk)
    {
        SCOPED_TRACE(e.title);
        for (PageStep s : testapp::PerformancePageSteps(e.title, running))
        {
            FollowTimers(s, running);
            switch (s)
            {
            case PageStep::SetPassivityActive:
                flags.passivityTestActive = true;
                break;
            case PageStep::ClearPassivityActive:
                flags.passivityTestActive = false;
                break;
            case PageStep::SetWorkspaceActive:
                flags.workspaceTrackActive = true;
                break;
            case PageStep::ClearWorkspaceActive:
                flags.workspaceTrackActive = false;
                break;
            case PageStep::ClearDacValue:
            case PageStep::ClearForces:
                flags.motorCommandActive = false;
                break;
            default:
                break;
            }
        }
        EXPECT_EQ(flags.passivityTestActive.load(), e.passivity);
        EXPECT_EQ(flags.workspaceTrackActive.load(), e.workspace);
        EXPECT_EQ(flags.motorCommandActive.load(), e.motorCommand);
    }
}

// ---------------------------------------------------------------- passivity

TEST(PassivityWalls, GainRuleAndWallForces)
{
    const std::pair<int, float> gains[] = {{0, 0.0f},    {50, 5.0f}, {55, 5.5f},
                                           {100, 10.0f}, {-5, 0.0f}, {150, 10.0f}};
    for (auto [slider, gain] : gains)
        EXPECT_FLOAT_EQ(testapp::PassivityGain(slider), gain) << slider;

    struct Case
    {
        float pos[3];
        float gain;
        float force[3];
        float view[3];
        bool beyond;
    };
    const Case cases[] = {
        // Slider 50: 2 mm beyond the +x wall gives -10 N; the view holds the stylus on it.
        {{42, 0, 0}, 5.0f, {-10, 0, 0}, {40, 0, 0}, true},
        // Exactly on the wall: no force and no call for forces.
        {{40, -40, 40}, 5.0f, {0, 0, 0}, {40, -40, 40}, false},
        // Gain 0: beyond the walls, still no force anywhere (forces are still wanted).
        {{50, -50, 45}, 0.0f, {0, 0, 0}, {40, -40, 40}, true},
        // Several walls at once, each axis on its own.
        {{-43, 41, 0}, 2.0f, {6, -2, 0}, {-40, 40, 0}, true},
        {{1, 2, 3}, 10.0f, {0, 0, 0}, {1, 2, 3}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pos[0]);
        const auto r = testapp::PassivityWalls(c.pos, c.gain);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_FLOAT_EQ(r.force[i], c.force[i]) << i;
            EXPECT_FLOAT_EQ(r.viewPosition[i], c.view[i]) << i;
        }
        EXPECT_EQ(r.beyondWall, c.beyond);
    }
}

// A face with forces off whose enable always fails, as at a gain that trips the force
// limit: counts what the tick asks of it.
class TrippingFace : public testapp::ServoDeviceFace
{
public:
    std::map<std::string, int> calls;
    float position[3] = {60, 0, 0};
    float velocity = 0.5f;
    std::vector<long> dacWords; // motor 3's word of each DAC command

    int Count(const char* name, int result = 0)
    {
        ++calls[name];
        return result;
    }
    int Update(int) override { return Count("update"); }
    double PinchValue(int) override { return Count("pinch"); }
    int Position(int, float pos[3]) override
    {
        std::copy(position, position + 3, pos);
        return Count("position");
    }
    int SendForce(int, const float*) override { return Count("sendForce"); }
    int SendForce6(int, const float*) override { return Count("sendForce6", -2); }
    int ForcesEnabled(int) override { return Count("forcesEnabled", 0); }
    int EnableForces(int) override { return Count("enable", -2); }
    int EnableForcesNoWait(int) override { return Count("enableNoWait"); }
    int DisableForces(int) override { return Count("disable"); }
    int CommandVoltages(int, const float*, float*) override { return Count("voltages"); }
    int CommandDac(int, long dac[6]) override
    {
        dacWords.push_back(dac[2]);
        return Count("dac");
    }
    float InstRate(int) override { return static_cast<float>(Count("rate")); }
    int Encoders(int, long*) override { return Count("encoders"); }
    int JointAngles(int, float*) override { return Count("angles"); }
    int JointVelocities(int, float v[6]) override
    {
        v[2] = velocity;
        return Count("velocities");
    }
    int UpdateCalibration(int) override { return Count("updateCalibration"); }
    int Reset(int) override { return Count("reset"); }
    int SetPinchLimits(int, int, int) override { return Count("pinchLimits"); }
    int ResetCalibration(int) override { return Count("resetCalibration"); }
};

class StepClock : public testapp::ServoClock
{
public:
    int64_t now = 1'000;
    int64_t MonotonicMilliseconds() override { return now; }
    int64_t WallMilliseconds() override { return 1'700'000'000'000 + now; }
};

class CountingLaws : public testapp::ServoPageLaws
{
public:
    int box = 0, rate = 0, encoder = 0;
    void computeBoxForce(int, const float*, float force[3]) override
    {
        ++box;
        force[0] = 1.0f;
    }
    void sampleServoRate(float) override { ++rate; }
    void runEncoderTest(int, const long*, long dac[6]) override
    {
        ++encoder;
        dac[0] = 7;
    }
};

struct PerformanceTick : ::testing::Test
{
    TrippingFace face;
    StepClock clock;
    testapp::ServoDispatcher tick{face, nullptr, &clock};
    CountingLaws others;
    testapp::PerformancePageLaws laws{tick.DataLock(), &others};

    void SetUp() override
    {
        tick.SetPageLaws(&laws);
        tick.deviceHandle = 0;
    }
};

TEST_F(PerformanceTick, PassivityAtHighGainReenablesThroughTheBackOffNotEveryTick)
{
    laws.setPassivityGain(testapp::PassivityGain(100));
    tick.flags.passivityTestActive = true;
    for (int i = 0; i < 2000; ++i, ++clock.now)
        tick.Tick();
    // Two seconds of a stylus 20 mm beyond the wall, forces never coming on: one enable
    // every 500 ms, one report of its failure.
    EXPECT_EQ(face.calls["sendForce6"], 2000);
    EXPECT_EQ(face.calls["enable"], 4);
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        EXPECT_FLOAT_EQ(tick.Exchange().passivityForces[0], -200.0f);
    }
    const auto scene = laws.passivityScene();
    EXPECT_FLOAT_EQ(scene.stylusPosition[0], 40.0f);
    EXPECT_FLOAT_EQ(scene.stiffnessFactor, 1.0f);

    // Inside the box nothing asks for forces, however long.
    face.position[0] = 10.0f;
    face.calls.clear();
    for (int i = 0; i < 2000; ++i, ++clock.now)
        tick.Tick();
    EXPECT_EQ(face.calls["forcesEnabled"], 0);
    // The -2 of every send still comes back through the same back-off.
    EXPECT_EQ(face.calls["enable"], 4);
}

TEST_F(PerformanceTick, TheOtherPagesLawsStillReachTheTick)
{
    for (auto flag :
         {&testapp::ServoModeFlags::boxTestActive, &testapp::ServoModeFlags::rateSamplingActive,
          &testapp::ServoModeFlags::encoderTestActive})
    {
        tick.flags.ClearAll();
        (tick.flags.*flag) = true;
        tick.Tick();
    }
    EXPECT_EQ(others.box, 1);
    EXPECT_EQ(others.rate, 1);
    EXPECT_EQ(others.encoder, 1);
}

// ---------------------------------------------------------------- pages through the tick

// The page list walked as an engineer would, each page switch made by its steps, with the
// tick running after each action: what goes out to the device.
struct PageWalk : PerformanceTick
{
    testapp::DirectCommand command{tick};
    PageTimers running;

    void show(const char* title)
    {
        running.directCommandPage = command.page();
        running.rateSampling = tick.flags.rateSamplingActive;
        for (PageStep s : testapp::PerformancePageSteps(title, running))
        {
            FollowTimers(s, running);
            if (s == PageStep::ClearDacValue || s == PageStep::ClearForces)
                command.clear();
            if (s == PageStep::StopServoLoopTest)
                tick.flags.rateSamplingActive = false;
        }
    }
    // The calls of `ticks` ticks.
    std::map<std::string, int> run(int ticks = 3)
    {
        face.calls.clear();
        face.dacWords.clear();
        for (int i = 0; i < ticks; ++i, ++clock.now)
            tick.Tick();
        return face.calls;
    }
};

TEST_F(PageWalk, ADirectCommandGoesOutFromItsOwnPageOnly)
{
    const double force[3] = {5, 0, 0};
    const double words[3] = {0, 0, 300};
    show("Force Test");
    command.sendForceBoxChanged("Force Test", true); // no command yet: nothing changes
    EXPECT_FALSE(tick.sendForceChecked);
    command.set("Force Test", true, force);
    EXPECT_EQ(run()["sendForce6"], 3);

    // The force left on "Force Test" ends with its page; its box stays ticked.
    show("Motor Temp. Test");
    auto calls = run();
    EXPECT_EQ(calls["sendForce6"], 0);
    EXPECT_EQ(calls["enableNoWait"], 0);
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        EXPECT_EQ(tick.Exchange().performanceForceCommand[0], 0.0f);
    }

    // This page's DAC words go out, whatever the other page's box says.
    command.set("Motor Temp. Test", false, words);
    command.sendForceBoxChanged("Force Test", true);
    calls = run();
    EXPECT_EQ(calls["sendForce6"], 0);
    EXPECT_EQ(calls["enableNoWait"], 3);
    EXPECT_EQ(face.dacWords, (std::vector<long>{300, 300, 300}));
    // Its own box switches its own command to forces.
    command.sendForceBoxChanged("Motor Temp. Test", true);
    EXPECT_EQ(run()["sendForce6"], 3);

    show("Resolution Test");
    calls = run();
    EXPECT_EQ(calls["enableNoWait"], 0);
    EXPECT_EQ(calls["sendForce6"], 0);
    EXPECT_TRUE(command.page().empty());
}

TEST_F(PageWalk, LeavingTheServoLoopTestLetsAFrictionRampRun)
{
    show("Servo Loop Test");
    tick.flags.rateSamplingActive = true; // its Start
    EXPECT_EQ(run()["rate"], 3);
    show("Friction Test");
    EXPECT_FALSE(tick.flags.rateSamplingActive);
    tick.flags.frictionRampActive = true; // its Start
    auto calls = run(12);
    EXPECT_EQ(calls["rate"], 0);
    EXPECT_EQ(calls["velocities"], 12);
    // The ramp's word grows from the tenth tick.
    ASSERT_EQ(face.dacWords.size(), 12u);
    EXPECT_EQ(face.dacWords[8], 0);
    EXPECT_EQ(face.dacWords[11], 3);
}

// ---------------------------------------------------------------- friction ramp

TEST_F(PerformanceTick, FrictionRampEndsAtItsCapWithForcesOff)
{
    tick.flags.frictionRampActive = true;
    int ticks = 0;
    while (tick.flags.frictionRampActive && ticks < 20000)
    {
        tick.Tick();
        ++ticks;
    }
    ASSERT_FALSE(tick.flags.frictionRampActive);
    // The words grow by the truncated accumulator (0 for nine ticks, then 1, 2, ...) and
    // never pass the DAC range; the tick that would have passed it sends nothing.
    ASSERT_GE(face.dacWords.size(), 12u);
    EXPECT_EQ(std::vector<long>(face.dacWords.begin(), face.dacWords.begin() + 12),
              (std::vector<long>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_LE(face.dacWords.back(), testapp::kDacWordLimit);
    EXPECT_GT(face.dacWords.back() + static_cast<long>(0.1 * ticks), testapp::kDacWordLimit);
    EXPECT_EQ(face.dacWords.size(), static_cast<size_t>(ticks - 1));
    EXPECT_EQ(face.calls["disable"], 1);
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        EXPECT_EQ(tick.Exchange().frictionRampIndex, ticks);
        EXPECT_EQ(tick.FrictionRampSamples()[ticks - 1], 0.5f);
    }
    // Over: further ticks take the default path.
    tick.Tick();
    EXPECT_EQ(face.calls["disable"], 1);
}

TEST(FrictionRamp, EndsWhenItsStoreIsFull)
{
    testapp::ServoExchange x;
    std::vector<float> samples(testapp::kFrictionRampSampleCount, 0.0f);
    x.frictionRampIndex = testapp::kFrictionRampSampleCount - 1;
    long dac[6] = {};
    EXPECT_TRUE(testapp::AdvanceFrictionRamp(x, samples.data(), 0.75f, dac));
    EXPECT_EQ(samples.back(), 0.75f);
    EXPECT_FALSE(testapp::AdvanceFrictionRamp(x, samples.data(), 0.25f, dac));
    EXPECT_EQ(x.frictionRampIndex, testapp::kFrictionRampSampleCount);
    EXPECT_EQ(samples.back(), 0.75f);
    // An index out of the store (never set by the page) stores nothing either.
    x.frictionRampIndex = -1;
    EXPECT_FALSE(testapp::AdvanceFrictionRamp(x, samples.data(), 0.25f, dac));
}

TEST(FrictionRamp, PlotShowsEveryThirdSampleOfTheRunOnly)
{
    std::vector<float> samples(testapp::kFrictionRampSampleCount, 0.1f);
    samples[0] = 0.0f;
    samples[3] = -0.2f;
    struct Case
    {
        int32_t stored;
        size_t points;
        double lastX;
    };
    const Case cases[] = {{0, 0, 0},
                          {1, 1, 0},
                          {7, 3, 6},
                          {9, 3, 6},
                          {testapp::kFrictionRampSampleCount, 5000, 14997},
                          {testapp::kFrictionRampSampleCount + 10, 5000, 14997}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        const auto points = testapp::FrictionRampPlot(samples.data(), c.stored);
        ASSERT_EQ(points.size(), c.points);
        if (!points.empty())
        {
            EXPECT_EQ(points.back().x, c.lastX);
        }
    }
    const auto points = testapp::FrictionRampPlot(samples.data(), 4);
    EXPECT_DOUBLE_EQ(points[0].y, 300.0);
    EXPECT_NEAR(points[1].y, 500.0, 1e-4);
}

// ---------------------------------------------------------------- direct commands

TEST(CommandFields, DacWordsAndForcesInRangeOnly)
{
    const std::pair<const char*, std::optional<long>> words[] = {
        {"100", 100},
        {" -50 ", -50},
        {"0", 0},
        {"", 0},
        {"  ", 0},
        {"+7", 7},
        {"32767", 32767},
        {"-32767", -32767},
        {"32768", {}},
        {"-32768", {}},
        {"99999999999999999999", {}},
        {"12abc", {}},
        {"1.5", {}},
        {"0x10", {}},
        {"- 5", {}},
    };
    for (const auto& [text, value] : words)
        EXPECT_EQ(testapp::ParseDacWord(text), value) << '"' << text << '"';

    const std::pair<const char*, std::optional<float>> forces[] = {
        {"1.25", 1.25f}, {"-100", -100.0f}, {"", 0.0f},  {"2e1", 20.0f},
        {"100.5", {}},   {"1e3", {}},       {"nan", {}}, {"inf", {}},
        {"-inf", {}},    {"1,5", {}},       {"abc", {}},
    };
    for (const auto& [text, value] : forces)
        EXPECT_EQ(testapp::ParseCommandForce(text), value) << '"' << text << '"';

    // A page's three fields: the first bad one is named and nothing is taken.
    double values[3] = {9, 9, 9};
    const std::string dacTexts[3] = {"100", "-50", "0"};
    EXPECT_EQ(testapp::ParseCommandFields(dacTexts, false, values), -1);
    EXPECT_EQ(values[0], 100.0);
    EXPECT_EQ(values[1], -50.0);
    EXPECT_EQ(values[2], 0.0);
    const std::string badTexts[3] = {"1", "2", "40000"};
    double untouched[3] = {9, 9, 9};
    EXPECT_EQ(testapp::ParseCommandFields(badTexts, false, untouched), 2);
    EXPECT_EQ(untouched[0], 9.0);
    EXPECT_EQ(testapp::ParseCommandFields(badTexts, true, untouched), 2);
    EXPECT_EQ(testapp::CommandFieldError(2, false),
              "DAC 3 must be a whole number from -32767 to 32767; nothing was commanded.");
}

// ---------------------------------------------------------------- recorder and plots

TEST(WorkspaceRecorder, LineFormat)
{
    const float pos[3] = {1.0f, 2.5f, -3.0f};
    EXPECT_EQ(testapp::WorkspaceLine(pos), "1.000000 \t2.500000 \t-3.000000");
}

TEST(TemperaturePlot, DrawsFromThePreviousSecondAndStaysOnItsGrid)
{
    testapp::TemperaturePlot plot;
    const float start[3] = {20.0f, 30.0f, 40.0f};
    plot.start(start);
    testapp::PlotSegment s[3];
    const float next[3] = {21.0f, 30.0f, 39.0f};
    EXPECT_FALSE(plot.step(next, s));
    // The first step after "Start plot" goes from x = 0 to x = 1, from the temperatures of
    // the start; three pixels a degree.
    EXPECT_EQ(s[0].x1, 0.0);
    EXPECT_EQ(s[0].x2, 1.0);
    EXPECT_DOUBLE_EQ(s[0].y1, 240.0);
    EXPECT_DOUBLE_EQ(s[0].y2, 237.0);
    EXPECT_DOUBLE_EQ(s[2].y2, 183.0);
    const float later[3] = {22.0f, 30.0f, 39.0f};
    plot.step(later, s);
    EXPECT_EQ(s[0].x1, 1.0);
    EXPECT_DOUBLE_EQ(s[0].y1, 237.0);
    EXPECT_DOUBLE_EQ(s[0].y2, 234.0);

    // "Stop Plot" then "Start plot": again from x = 1 over the old lines.
    plot.stop();
    EXPECT_EQ(plot.time(), 0);
    plot.start(later);
    plot.step(later, s);
    EXPECT_EQ(s[1].x2, 1.0);

    // Past the grid's two hours the plot starts over at x = 1, and says so.
    int wraps = 0;
    for (int t = 2; t <= testapp::kTemperaturePlotSeconds + 1; ++t)
        wraps += plot.step(later, s) ? 1 : 0;
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(s[0].x2, 1.0);
    EXPECT_EQ(plot.time(), 1);
}

TEST(TemperaturePlot, GridAndTextLine)
{
    const auto grid = testapp::TemperatureGrid();
    int horizontal = 0;
    for (const auto& g : grid)
        horizontal += g.horizontal ? 1 : 0;
    EXPECT_EQ(horizontal, 10);
    EXPECT_EQ(grid.size(), 10u + 240u);
    EXPECT_EQ(grid.front().label, "100");
    EXPECT_EQ(grid.front().labelX, 5.0);
    EXPECT_EQ(grid[9].label, "10");
    EXPECT_EQ(grid[9].line.y1, 270.0);
    EXPECT_EQ(grid[9].line.x2, 7200.0);
    EXPECT_EQ(grid.back().label, "7170");
    EXPECT_EQ(grid.back().labelY, 280.0);
    EXPECT_EQ(grid.back().line.y2, 300.0);

    const float kind0[6] = {25.04f, 101.0f, 3.0f, 9, 9, 9};
    const float kind1[6] = {1.0f, 2.0f, -3.25f, 9, 9, 9};
    EXPECT_EQ(testapp::TemperatureLine(kind0, kind1), "25.0  101.0  3.0  1.0  2.0  -3.2  ");
}

// ---------------------------------------------------------------- load tools

uint64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            uint64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

TEST(MemoryLoad, TakesWhatItIsAskedForInTheProcessesOwnPages)
{
    const std::pair<const char*, std::optional<uint64_t>> texts[] = {
        {"1000000", 1000000}, {" 80 ", 80}, {"79", {}},  {"-5", {}},
        {"1e6", {}},          {"", {}},     {"abc", {}}, {"99999999999999999999999", {}}};
    for (const auto& [text, value] : texts)
        EXPECT_EQ(testapp::ParseMemoryLoadBytes(text), value) << '"' << text << '"';
    EXPECT_GT(testapp::AvailableMemoryBytes(), 0u);

    testapp::MemoryLoad load;
    std::string error;
    constexpr uint64_t kAsked = 64u << 20;
    const uint64_t before = ResidentBytes();
    ASSERT_TRUE(load.load(kAsked, uint64_t{1} << 40, error)) << error;
    EXPECT_EQ(load.heldBytes(), kAsked / 80 * 80);
    // Allocated and written: resident, not merely promised.
    EXPECT_GE(ResidentBytes(), before + kAsked * 9 / 10);
    load.release();
    EXPECT_EQ(load.heldBytes(), 0u);

    struct Refused
    {
        uint64_t bytes, available;
        const char* error;
    };
    const Refused refused[] = {
        {79, 1u << 30, "Load Memory needs at least 80 bytes."},
        {testapp::kMemoryLoadLimit + 80, uint64_t{1} << 40,
         "Load Memory takes at most 4294967296 bytes."},
        {600, 1000, "Load Memory takes at most half of the memory available (500 bytes now)."},
        {80, 0, "Load Memory takes at most half of the memory available (0 bytes now)."},
    };
    for (const Refused& r : refused)
    {
        SCOPED_TRACE(r.bytes);
        EXPECT_FALSE(load.load(r.bytes, r.available, error));
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(load.heldBytes(), 0u);
    }
}

} // namespace
