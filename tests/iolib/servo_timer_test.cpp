// VelgrinTimer against a fake device table: which device clocks the loop, what it is
// handed, and that every clock it started is stopped again.
#include "servo_fakes.h"

#include "platform/named_event.h"
#include "servo/velgrin_timer.h"

using namespace servotest;
using Device = FakeDevices::Device;

namespace
{
constexpr int kEpp = 1, kDoubleEpp = 2, k1394 = 3, kNull = 4, kLan = 5;
}

TEST(ServoTimingDevice, ChoiceFollowsTheSlotOrder)
{
    struct Case
    {
        const char* name;
        std::vector<ServoDeviceEntry> devices; // slot, card type, channel
        int expected;                          // index, -1 none
    } cases[] = {
        {"none", {}, -1},
        {"one LAN", {{0, kLan, 0}}, 0},
        {"first IEEE 1394 at once", {{0, kLan, 0}, {1, k1394, 0}, {2, k1394, 0}, {3, kEpp, 0}}, 1},
        {"IEEE 1394 before EPP", {{0, k1394, 0}, {1, kEpp, 0}}, 0},
        {"IEEE 1394 after EPP", {{0, kEpp, 0}, {1, k1394, 0}}, 1},
        {"EPP on channel 0 replaces", {{0, kLan, 0}, {1, kEpp, 0}}, 1},
        {"the last EPP on channel 0", {{0, kEpp, 0}, {4, kLan, 0}, {7, kEpp, 0}}, 2},
        {"EPP on channel 0 kept over later LAN", {{0, kEpp, 0}, {1, kLan, 0}}, 0},
        {"EPP on channel 1 is just the first", {{2, kEpp, 1}, {3, kLan, 0}}, 0},
        {"double EPP is not the EPP rule", {{0, kLan, 0}, {1, kDoubleEpp, 0}}, 0},
        {"null device first", {{0, kNull, 0}, {1, kLan, 0}}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseTimingDevice(c.devices.data(), static_cast<int>(c.devices.size())),
                  c.expected)
            << c.name;
}

class ServoTimer : public ServoFixture
{
protected:
    VelgrinTimer vt;
};

// Only the timing device is handed the event; every open device's clock runs while the
// timer does.
TEST_F(ServoTimer, TheEventGoesToTheTimingDeviceOnly)
{
    FakeDevices devices({{0, kLan, 0}, {3, k1394, 0}, {5, kEpp, 0}});
    ASSERT_EQ(vt.startTimer(), 0);
    EXPECT_TRUE(vt.isTimerRunning());
    EXPECT_EQ(devices.ClocksOn(), 3);
    EXPECT_EQ(devices.Get(0).event, nullptr);
    EXPECT_EQ(devices.Get(5).event, nullptr);
    ASSERT_NE(devices.Get(3).event, nullptr);
    EXPECT_EQ(devices.Get(3).event, platform::OpenNamedEvent("VelgrinSignalEvent").get());
    EXPECT_EQ(vt.startTimer(), 0); // already running

    ASSERT_EQ(vt.stopTimer(), 0);
    EXPECT_FALSE(vt.isTimerRunning());
    EXPECT_EQ(devices.ClocksOn(), 0);
    EXPECT_EQ(vt.waitForTick(0), -4);
    EXPECT_EQ(vt.stopTimer(), 0); // not running
}

TEST_F(ServoTimer, RateAndResultCodes)
{
    {
        FakeDevices none;
        EXPECT_EQ(vt.startTimer(), -7);
        EXPECT_EQ(vt.setTimerRate(1000), -7);
        EXPECT_EQ(vt.getTimerRate(), 0);
        EXPECT_EQ(vt.waitForTick(0), -4);
        EXPECT_EQ(LogCount("No devices have been initialized"), 2);
    }
    FakeDevices devices({{0, kLan, 0}, {1, kEpp, 0}});
    EXPECT_EQ(vt.setTimerRate(2000), 0);
    EXPECT_EQ(devices.Get(1).rate, 2000) << "the rate belongs to the timing device";
    EXPECT_EQ(devices.Get(0).rate, 1000);
    EXPECT_EQ(vt.getTimerRate(), 2000);
    devices.devices[1].rateResult = -14;
    EXPECT_EQ(vt.setTimerRate(450), -14);
    devices.devices[1].rateResult = 0;

    ASSERT_EQ(vt.startTimer(), 0);
    EXPECT_EQ(vt.setTimerRate(500), -8);
    EXPECT_EQ(devices.Get(1).rate, 2000);
    {
        // Opened while the timer runs: it would be chosen now, but the clock is still slot 1.
        std::lock_guard<std::mutex> l(devices.m);
        devices.devices.push_back({4, k1394, 0});
        devices.devices.back().rate = 1600;
    }
    EXPECT_EQ(vt.getTimerRate(), 2000);
    EXPECT_EQ(vt.stopTimer(), 0);
    EXPECT_EQ(vt.getTimerRate(), 1600);
}

// A failed start leaves no device clocked and no event behind.
TEST_F(ServoTimer, FailedStartRollsBackEveryClock)
{
    struct Case
    {
        const char* name;
        std::vector<Device> devices;
        int expected;
    } cases[] = {
        {"timing device refuses", {{0, kLan, 0}, {1, kLan, 0}, {2, kEpp, 0, -13}}, -13},
        {"a later device refuses", {{0, kEpp, 0}, {1, kLan, 0}, {2, kLan, 0, -18}}, -18},
        {"no first IEEE 1394 tick", {{0, kLan, 0}, {1, k1394, 0, 1, 0, false}, {2, kEpp, 0}}, -5},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDevices devices(c.devices);
        EXPECT_EQ(vt.startTimer(), c.expected);
        EXPECT_FALSE(vt.isTimerRunning());
        EXPECT_EQ(devices.ClocksOn(), 0);
        EXPECT_EQ(vt.waitForTick(0), -4);
    }
}

// A tick is one setting of the event. Every link but EPP has its tick consumed by the wait;
// an EPP transfer clears the event itself, through resetSignal.
TEST_F(ServoTimer, TicksAreConsumedByTheWaitExceptOnEpp)
{
    for (int card : {kLan, kEpp})
    {
        SCOPED_TRACE(card);
        FakeDevices devices({{0, card, 0}});
        ASSERT_EQ(vt.startTimer(), 0);
        platform::Event* tick = devices.TickEvent();
        ASSERT_NE(tick, nullptr);
        EXPECT_EQ(vt.waitForTick(0), -5);
        tick->Set();
        tick->Set(); // two sets before a wait are one tick
        EXPECT_EQ(vt.waitForTick(0), 0);
        EXPECT_EQ(vt.waitForTick(0), card == kEpp ? 0 : -5);
        EXPECT_EQ(vt.resetSignal(), 0);
        EXPECT_EQ(vt.waitForTick(0), -5);
        ASSERT_EQ(vt.stopTimer(), 0);
    }
}

// The library's own timer clocks the loop from a link's event: the way a device does it.
TEST_F(ServoTimer, ALinkClocksTheLoopThroughItsEvent)
{
    ASSERT_EQ(setServoLoopTimer(&getVelgrinTimer()), 0);
    ASSERT_EQ(createServoLoop(), 0);
    {
        FakeDevices none;
        EXPECT_EQ(setServoLoopRate(1000), -7);
        EXPECT_EQ(StartBounded(Recorder::Servo, &rec), -7);
        EXPECT_FALSE(isServoLoopRunning());
        EXPECT_TRUE(ServoLoopLockFree());
    }

    FakeDevices devices({{0, kLan, 0}, {1, kLan, 0}});
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_EQ(setServoLoopRate(1000), -8);
    EXPECT_EQ(devices.ClocksOn(), 2);
    platform::Event* tick = devices.TickEvent();
    ASSERT_NE(tick, nullptr);
    for (int i = 1; i <= 3; ++i)
    {
        tick->Set();
        ASSERT_TRUE(rec.WaitForCount("servo", i));
    }
    StopBounded();
    EXPECT_EQ(devices.ClocksOn(), 0);
    EXPECT_EQ(rec.Count("post"), 1);
    EXPECT_EQ(setServoLoopRate(1500), 0);
    EXPECT_EQ(devices.Get(0).rate, 1500);

    // Unload with the loop running: every clock is stopped and the thread ended.
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_EQ(devices.ClocksOn(), 2);
    RunBounded([] { ShutdownServoLoop(); }, "ShutdownServoLoop");
    EXPECT_EQ(devices.ClocksOn(), 0);
    EXPECT_FALSE(getVelgrinTimer().isTimerRunning());
    EXPECT_EQ(startServoLoop(Recorder::Servo, &rec), -4);
}

// The null device never sets the event: its loop runs on the 100 ms wait, each tick after
// a -5, and the log hears of it once.
TEST_F(ServoTimer, NullDeviceTicksOnTheWaitTimeout)
{
    FakeDevices devices({{0, kNull, 0}});
    ASSERT_EQ(setServoLoopTimer(&getVelgrinTimer()), 0);
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    ASSERT_TRUE(rec.WaitForCount("servo", 3));
    StopBounded();
    auto events = rec.Events();
    ASSERT_GE(events.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 7),
              (std::vector<std::string>{"pre", "error -5", "servo", "error -5", "servo", "error -5",
                                        "servo"}));
    EXPECT_EQ(events.back(), "post");
    EXPECT_EQ(LogCount("Error waiting for event\n"), 1);
}
