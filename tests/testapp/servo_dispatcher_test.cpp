// The servo tick's dispatch over a scripted library face: which calls one tick makes for each
// combination of mode flags, the re-enable back-off, the error records and the mailbox.
#include "testapp/servo_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{

using testapp::DeviceRequest;
using testapp::DeviceRequestKind;
using testapp::ServoDispatcher;

// Records each call by name; results come from `results` (0 when not scripted).
class ScriptedFace : public testapp::ServoDeviceFace
{
public:
    std::vector<std::string> calls;
    std::map<std::string, int> results;
    long lastDac[6] = {};
    float lastVolts[6] = {};
    float position[3] = {1.0f, 2.0f, 3.0f};
    float velocities[6] = {0, 0, 0.25f, 0, 0, 0};
    float rate = 998.0f;
    int forcesEnabled = 1;

    int Call(const char* name)
    {
        calls.push_back(name);
        auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
    }
    int Update(int) override { return Call("update"); }
    double PinchValue(int) override
    {
        Call("pinch");
        return 0.5;
    }
    int Position(int, float pos[3]) override
    {
        for (int i = 0; i < 3; ++i)
            pos[i] = position[i];
        return Call("position");
    }
    int SendForce(int, const float*) override { return Call("sendForce"); }
    int SendForce6(int, const float*) override { return Call("sendForce6"); }
    int ForcesEnabled(int) override
    {
        Call("forcesEnabled");
        return forcesEnabled;
    }
    int EnableForces(int) override { return Call("enable"); }
    int EnableForcesNoWait(int) override { return Call("enableNoWait"); }
    int DisableForces(int) override { return Call("disable"); }
    int CommandVoltages(int, const float volts[6], float applied[6]) override
    {
        for (int i = 0; i < 6; ++i)
            applied[i] = lastVolts[i] = volts[i];
        return Call("voltages");
    }
    int CommandDac(int, long dac[6]) override
    {
        for (int i = 0; i < 6; ++i)
            lastDac[i] = dac[i];
        return Call("dac");
    }
    float InstRate(int) override
    {
        Call("rate");
        return rate;
    }
    int Encoders(int, long counts[6]) override
    {
        for (int i = 0; i < 6; ++i)
            counts[i] = 100 + i;
        return Call("encoders");
    }
    int JointAngles(int, float*) override { return Call("angles"); }
    int JointVelocities(int, float v[6]) override
    {
        for (int i = 0; i < 6; ++i)
            v[i] = velocities[i];
        return Call("velocities");
    }
    int UpdateCalibration(int) override { return Call("updateCalibration"); }
    int Reset(int) override { return Call("reset"); }
    int SetPinchLimits(int, int, int) override { return Call("pinchLimits"); }
    int ResetCalibration(int) override { return Call("resetCalibration"); }
};

class StepClock : public testapp::ServoClock
{
public:
    int64_t now = 10'000;
    int64_t MonotonicMilliseconds() override { return now; }
    int64_t WallMilliseconds() override { return 1'700'000'000'000 + now; }
};

class RecordingLaws : public testapp::ServoPageLaws
{
public:
    int rateSamples = 0;
    void computeBoxForce(int, const float pos[3], float force[3]) override
    {
        for (int i = 0; i < 3; ++i)
            force[i] = -pos[i];
    }
    void sampleServoRate(float) override { ++rateSamples; }
    void runEncoderTest(int, const long counts[6], long dac[6]) override
    {
        for (int i = 0; i < 6; ++i)
            dac[i] = -counts[i];
    }
};

class Dispatch : public ::testing::Test
{
protected:
    Dispatch() : tick(face, &laws, &clock) { tick.deviceHandle = 3; }

    ScriptedFace face;
    RecordingLaws laws;
    StepClock clock;
    ServoDispatcher tick;
};

using Flag = std::atomic<bool> testapp::ServoModeFlags::*;

TEST_F(Dispatch, TheFirstSetFlagChoosesTheOnlyPath)
{
    using F = testapp::ServoModeFlags;
    struct Case
    {
        const char* name;
        std::vector<Flag> set;
        std::vector<std::string> calls; // after update
    };
    const Case cases[] = {
        {"no flag: slider DACs", {}, {"dac"}},
        {"box over rate",
         {&F::boxTestActive, &F::rateSamplingActive},
         {"position", "sendForce", "forcesEnabled"}},
        {"pinch adds a reading",
         {&F::pinchReadActive, &F::boxTestActive},
         {"pinch", "position", "sendForce", "forcesEnabled"}},
        {"pinch alone then default", {&F::pinchReadActive}, {"pinch", "dac"}},
        {"passivity over workspace",
         {&F::passivityTestActive, &F::workspaceTrackActive},
         {"position", "sendForce6"}},
        {"workspace", {&F::workspaceTrackActive, &F::frictionTestActive}, {"position"}},
        {"friction", {&F::frictionTestActive}, {"voltages"}},
        {"capstan reference", {&F::capstanRefActive, &F::rateSamplingActive}, {"voltages"}},
        {"capstan verify", {&F::capstanVerifyActive}, {"voltages"}},
        {"rate over encoder test", {&F::rateSamplingActive, &F::encoderTestActive}, {"rate"}},
        {"encoder test over motor command",
         {&F::encoderTestActive, &F::motorCommandActive},
         {"encoders", "dac"}},
        {"motor command over ramp",
         {&F::motorCommandActive, &F::frictionRampActive},
         {"enableNoWait", "dac"}},
        {"ramp", {&F::frictionRampActive}, {"encoders", "angles", "velocities", "dac"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        tick.flags.ClearAll();
        for (Flag f : c.set)
            (tick.flags.*f).store(true);
        face.calls.clear();
        EXPECT_EQ(tick.Tick(), 0);
        std::vector<std::string> expected{"update"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(face.calls, expected);
    }
}

TEST_F(Dispatch, PathsHandOverTheirValuesWhole)
{
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        const long sliders[6] = {1, -2, 3, -4, 5, -6};
        std::copy(sliders, sliders + 6, tick.Exchange().sliderDacValues);
    }
    tick.Tick();
    EXPECT_EQ(face.lastDac[1], -2);
    EXPECT_EQ(face.lastDac[5], -6);

    tick.flags.boxTestActive = true;
    tick.Tick();
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        EXPECT_EQ(tick.Exchange().boxForce[2], -3.0f); // the law's force for the position
    }

    tick.flags.boxTestActive = false;
    tick.flags.encoderTestActive = true;
    tick.Tick();
    EXPECT_EQ(face.lastDac[4], -104); // the controller's words for this tick's counts
    {
        std::lock_guard<std::mutex> guard(tick.DataLock());
        EXPECT_EQ(tick.Exchange().encoderTestCounts[4], 104);
    }

    tick.flags.encoderTestActive = false;
    tick.flags.rateSamplingActive = true;
    tick.Tick();
    EXPECT_EQ(laws.rateSamples, 1);
    std::lock_guard<std::mutex> guard(tick.DataLock());
    EXPECT_EQ(tick.Exchange().instServoRate, 998.0f);
}

TEST_F(Dispatch, MotorCommandFollowsTheSendForceMirror)
{
    tick.flags.motorCommandActive = true;
    tick.sendForceChecked = true;
    tick.Tick();
    EXPECT_EQ(face.calls.back(), "sendForce6");
    tick.sendForceChecked = false;
    tick.Tick();
    EXPECT_EQ(face.calls.back(), "dac");
}

TEST_F(Dispatch, ReenablesBackOffAndReportAFailureOnce)
{
    // The default path's -2 re-enables in the same tick, then not again for 500 ms.
    face.results["dac"] = -2;
    face.results["enable"] = -16;
    auto enables = [&] { return std::count(face.calls.begin(), face.calls.end(), "enable"); };
    tick.Tick();
    EXPECT_EQ(enables(), 1);
    for (int i = 0; i < 400; ++i)
    {
        clock.now += 1;
        tick.Tick();
    }
    EXPECT_EQ(enables(), 1);
    clock.now += 100;
    tick.Tick();
    EXPECT_EQ(enables(), 2);
    // -16 has no message of its own: one generic, counted line for the repeated failure.
    EXPECT_EQ(tick.Errors().Read().count, 1);
    EXPECT_EQ(tick.Errors().Read().code, -16);

    // Once an enable works, a new failure is reported again.
    face.results["enable"] = 0;
    clock.now += 500;
    tick.Tick();
    face.results["enable"] = -4;
    clock.now += 500;
    tick.Tick();
    EXPECT_EQ(tick.Errors().Read().count, 2);
    EXPECT_EQ(tick.Errors().Read().code, -4);
}

TEST_F(Dispatch, BoxPathEnablesForcesFoundOff)
{
    tick.flags.boxTestActive = true;
    face.forcesEnabled = 0;
    tick.Tick();
    EXPECT_EQ(face.calls.back(), "enable");
    face.forcesEnabled = 1;
    clock.now += 1000;
    tick.Tick();
    EXPECT_NE(face.calls.back(), "enable");
}

TEST_F(Dispatch, DeviceErrorsOfOneTick)
{
    struct Case
    {
        int update;
        int command;
        int countAfter;
        int codeAfter;
    };
    // The passivity path reports both the update and the command.
    tick.flags.passivityTestActive = true;
    const Case cases[] = {
        {-3, -12, 0, 0},   // silent codes change nothing
        {-11, 0, 0, 0},    // no device
        {-1, -13, 2, -13}, // two counted codes: the second line, two counts
        {-28, 0, 2, -28},  // shown, not counted
        {-5, -31, 4, -31}, // the same communication line, counted
        {0, -7, 5, -7},    // a code without a message of its own
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.update);
        face.results["update"] = c.update;
        face.results["sendForce6"] = c.command;
        tick.Tick();
        const auto last = tick.Errors().Read();
        EXPECT_EQ(last.count, c.countAfter);
        EXPECT_EQ(last.code, c.codeAfter);
    }
}

TEST_F(Dispatch, FrictionRampStepsAndStopsStoringAtItsEnd)
{
    tick.flags.frictionRampActive = true;
    std::vector<long> words;
    for (int i = 0; i < 12; ++i)
    {
        tick.Tick();
        words.push_back(face.lastDac[2]);
    }
    // 0.1, 0.2, ... truncated: nothing for nine ticks, then one per tick.
    EXPECT_EQ(words, (std::vector<long>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    for (int i = 12; i < testapp::kFrictionRampSampleCount + 5; ++i)
        tick.Tick();
    // The ramp ended on its own, at its cap, and stored its samples up to there.
    EXPECT_FALSE(tick.flags.frictionRampActive);
    std::lock_guard<std::mutex> guard(tick.DataLock());
    const int32_t stored = tick.Exchange().frictionRampIndex;
    EXPECT_GT(stored, 12);
    EXPECT_LT(stored, testapp::kFrictionRampSampleCount);
    EXPECT_EQ(tick.FrictionRampSamples()[stored - 1], 0.25f);
}

DeviceRequest Req(DeviceRequestKind kind, int handle, int first = 0)
{
    DeviceRequest r;
    r.kind = kind;
    r.handle = handle;
    r.first = first;
    return r;
}

TEST_F(Dispatch, MailboxRunsEachRequestOncePerTickInOrder)
{
    auto& box = tick.Mailbox();
    const auto enable = box.Post(Req(DeviceRequestKind::EnableForces, 3), true);
    box.Post(Req(DeviceRequestKind::UpdateCalibration, 3));
    box.Post(Req(DeviceRequestKind::UpdateCalibration, 3)); // still waiting: made once
    const auto stale = box.Post(Req(DeviceRequestKind::Reset, 7), true);
    face.results["enable"] = -4;

    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i)
    {
        face.calls.clear();
        tick.Tick();
        for (const std::string& c : face.calls)
            if (c == "enable" || c == "updateCalibration" || c == "reset")
                made.push_back(c);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"enable", "updateCalibration"}));
    int result = 0;
    ASSERT_TRUE(box.TakeResult(enable, &result));
    EXPECT_EQ(result, -4);
    EXPECT_FALSE(box.TakeResult(enable, &result)); // a taken result is forgotten
    ASSERT_TRUE(box.TakeResult(stale, &result));
    EXPECT_EQ(result, -11); // meant for a device that is no longer the one
    EXPECT_EQ(box.Pending(), 0);
}

// Only a repeat of the newest waiting request is folded: a change asked for between two equal
// ones keeps all three, so the device ends in the state asked for last.
TEST_F(Dispatch, MailboxFoldsOnlyARepeatOfTheNewestRequest)
{
    struct Case
    {
        std::vector<DeviceRequestKind> posted;
        std::vector<std::string> made;
    };
    using K = DeviceRequestKind;
    const Case cases[] = {
        {{K::EnableForces, K::EnableForces}, {"enable"}},
        {{K::EnableForces, K::DisableForces, K::EnableForces}, {"enable", "disable", "enable"}},
        {{K::EnableForces, K::DisableForces, K::DisableForces}, {"enable", "disable"}},
    };
    for (const Case& c : cases)
    {
        for (K kind : c.posted)
            tick.Mailbox().Post(Req(kind, 3));
        std::vector<std::string> made;
        for (int i = 0; i < 4; ++i)
        {
            face.calls.clear();
            tick.Tick();
            for (const std::string& call : face.calls)
                if (call == "enable" || call == "disable")
                    made.push_back(call);
        }
        EXPECT_EQ(made, c.made);
    }
}

TEST_F(Dispatch, AFullMailboxRefusesInsteadOfLosingSilently)
{
    auto& box = tick.Mailbox();
    for (int i = 0; i < testapp::DeviceMailbox::kCapacity; ++i)
        ASSERT_NE(box.Post(Req(DeviceRequestKind::SetPinchLimits, 3, i)), 0u);
    EXPECT_EQ(box.Post(Req(DeviceRequestKind::SetPinchLimits, 3, 99)), 0u);
    // With the loop stopped the window runs what is left itself.
    box.Drain(face, 3);
    EXPECT_EQ(std::count(face.calls.begin(), face.calls.end(), "pinchLimits"),
              testapp::DeviceMailbox::kCapacity);
    EXPECT_NE(box.Post(Req(DeviceRequestKind::SetPinchLimits, 3, 99)), 0u);
}

// Closing the window while a page drives the arm: once the modes are stopped nothing switches
// the forces on again, neither a path (the motor command path enables on every tick, the box
// and passivity paths and the default path's -2 re-enable) nor an enable still queued, and
// the disable queued after the stop goes out.
TEST_F(Dispatch, StoppedModesNeverSwitchForcesOnAgain)
{
    using F = testapp::ServoModeFlags;
    struct Case
    {
        const char* name;
        Flag flag; // null: the default path
        const char* drives;
    };
    const Case cases[] = {
        {"motor command", &F::motorCommandActive, "enableNoWait"},
        {"box with forces found off", &F::boxTestActive, "enable"},
        {"passivity tripping", &F::passivityTestActive, "enable"},
        {"default path tripping", nullptr, "enable"},
        {"encoder test", &F::encoderTestActive, "dac"},
        {"friction ramp", &F::frictionRampActive, "dac"},
    };
    const std::vector<std::string> driving = {"enable",    "enableNoWait", "dac",
                                              "sendForce", "sendForce6",   "voltages"};
    face.forcesEnabled = 0;
    face.results["sendForce6"] = -2;
    face.results["dac"] = -2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServoDispatcher closing(face, &laws, &clock);
        closing.deviceHandle = 3;
        if (c.flag != nullptr)
            (closing.flags.*c.flag).store(true);
        clock.now += 1000; // past any re-enable back-off
        face.calls.clear();
        closing.Tick();
        ASSERT_NE(std::find(face.calls.begin(), face.calls.end(), c.drives), face.calls.end());

        // A page asked for forces just before the window closed.
        const auto lateEnable =
            closing.Mailbox().Post(Req(DeviceRequestKind::EnableForces, 3), true);
        closing.StopDriving();
        EXPECT_FALSE(closing.flags.motorCommandActive || closing.flags.boxTestActive ||
                     closing.flags.passivityTestActive || closing.flags.encoderTestActive ||
                     closing.flags.frictionRampActive);
        closing.Mailbox().Post(Req(DeviceRequestKind::DisableForces, 3));
        face.calls.clear();
        for (int i = 0; i < 5; ++i, clock.now += 1000)
        {
            // A page timer that still fires sets its mode again: it stays without effect.
            if (c.flag != nullptr)
                (closing.flags.*c.flag).store(true);
            closing.Tick();
        }
        for (const std::string& call : driving)
            EXPECT_EQ(std::count(face.calls.begin(), face.calls.end(), call), 0) << call;
        EXPECT_EQ(std::count(face.calls.begin(), face.calls.end(), "disable"), 1);
        int answer = 0;
        ASSERT_TRUE(closing.Mailbox().TakeResult(lateEnable, &answer));
        EXPECT_EQ(answer, -11);
    }
}

// With the loop already stopped the window drains the mailbox itself, under the same rule.
TEST_F(Dispatch, AStoppedDispatcherDrainsWithoutSwitchingForcesOn)
{
    tick.Mailbox().Post(Req(DeviceRequestKind::EnableForces, 3));
    tick.Mailbox().Post(Req(DeviceRequestKind::UpdateCalibration, 3));
    tick.StopDriving();
    tick.Mailbox().Post(Req(DeviceRequestKind::DisableForces, 3));
    tick.DrainRequests(3);
    EXPECT_EQ(face.calls, (std::vector<std::string>{"updateCalibration", "disable"}));
    EXPECT_EQ(tick.Mailbox().Pending(), 0);
}

// The GUI thread posts requests and flips flags and values while a servo thread ticks: every
// request is made exactly once and every hand-over is whole. ThreadSanitizer checks the
// hand-overs; the counts check the mailbox.
class CountingFace : public ScriptedFace
{
public:
    std::atomic<int> disables{0};
    int DisableForces(int) override
    {
        disables.fetch_add(1);
        return 0;
    }
    int CommandDac(int, long dac[6]) override
    {
        // Whole copies: all six words come from one write of the GUI.
        for (int i = 1; i < 6; ++i)
            if (dac[i] != dac[0])
                torn.store(true);
        return 0;
    }
    std::atomic<bool> torn{false};
    int Update(int) override { return 0; }
    int Position(int, float pos[3]) override
    {
        pos[0] = pos[1] = pos[2] = 0;
        return 0;
    }
    int SendForce(int, const float*) override { return 0; }
    int ForcesEnabled(int) override { return 1; }
};

TEST(DispatchThreads, GuiAndServoThreadMeetOnlyThroughTheHandOvers)
{
    CountingFace face;
    ServoDispatcher tick(face);
    tick.deviceHandle = 1;
    std::atomic<bool> stop{false};
    std::thread servo(
        [&]
        {
            while (!stop.load())
                tick.Tick();
        });

    int posted = 0;
    for (int round = 0; round < 2000; ++round)
    {
        // Distinct requests, so none is folded into another still waiting.
        if (tick.Mailbox().Post(Req(DeviceRequestKind::DisableForces, 1, round)) != 0)
            ++posted;
        {
            std::lock_guard<std::mutex> guard(tick.DataLock());
            for (long& w : tick.Exchange().sliderDacValues)
                w = round;
        }
        tick.flags.boxTestActive.store(round % 3 == 0);
        tick.sendForceChecked.store(round % 2 == 0);
    }
    // Wait until the tick has made them all.
    while (tick.Mailbox().Pending() > 0)
        std::this_thread::yield();
    stop = true;
    servo.join();
    EXPECT_EQ(face.disables.load(), posted);
    EXPECT_FALSE(face.torn.load());
}

} // namespace
