/*
 * Runs the amplifier page's logic with no real timers or device: a queue of timed events drives an
 * AmplifierTest against a fake whose enable can fail or be ignored. The run calls enter() first,
 * asks wantsSwitchOff() or wantsSwitchOn() before each switch, and reports the result back through
 * the matching record call. The tests compare the collected times with expected ones. The
 * remaining tests feed fixed values straight to the temperature and device status functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "testapp/amplifier_test.h"

namespace
{
// The page's timeline on a simulated clock: a step every 2 s after the tab is entered, and
// the two single-shot switches each step schedules. The device answers as `device` says.
struct FakeAmplifiers
{
    // The enable call's return value, kept apart from the reported state so that a case can make
    // the two disagree.
    int enableResult = 0;
    bool followsEnable = true;
    bool enabled = false;
    // Maps a step's time in milliseconds to the fault code the device reports then; 0 means no
    // fault.
    std::function<int(int)> faultAt = [](int) { return 0; };
};

struct Timeline
{
    std::vector<std::string> status;  // the status button's texts as they change
    // Only steps that ask for the pass to be shown get an entry, so a missing key means nothing
    // new was shown.
    std::map<int, int> passShownAtMs; // step time -> pass shown
    std::vector<int> faultsAtMs;
};

// Replays the page in time order and returns what it showed. The device is changed in place, so
// its last enabled state outlives the run.
Timeline runAmplifierPage(FakeAmplifiers& device, int untilMs)
{
    AmplifierTest test;
    test.enter();
    Timeline t;
    std::multimap<int, int> events; // time -> 0 step, 1 off, 2 on
    // Only steps are bounded by untilMs. The switches a step schedules still run after it: with
    // 14000, the last step leads to OFF at 14500 and ON at 15000.
    for (int ms = AmplifierTest::kStepMs; ms <= untilMs; ms += AmplifierTest::kStepMs)
        events.emplace(ms, 0);
    while (!events.empty())
    {
        // The pair is copied, not referenced, because the next line erases its node.
        const auto [ms, kind] = *events.begin();
        events.erase(events.begin());
        if (kind == 0)
        {
            // A step schedules both switches whatever its outcome; whether each one acts is
            // decided when its time comes. The off queued by the first step, at 2500, finds
            // nothing switched on and does nothing.
            events.emplace(ms + AmplifierTest::kSwitchOffDelayMs, 1);
            events.emplace(ms + AmplifierTest::kSwitchOnDelayMs, 2);
            const auto outcome = test.step(device.faultAt(ms));
            if (outcome.fault)
                t.faultsAtMs.push_back(ms);
            if (outcome.showPass)
                t.passShownAtMs[ms] = 1;
        }
        else if (kind == 1 && test.wantsSwitchOff())
        {
            // The fake obeys every disable; only enabling can go wrong here.
            device.enabled = false;
            if (test.recordSwitchOff(0, device.enabled) == AmplifierTest::Switch::kSwitched)
                t.status.push_back("OFF@" + std::to_string(ms));
        }
        else if (kind == 2 && test.wantsSwitchOn())
        {
            device.enabled = device.followsEnable;
            // Text is recorded only for a confirmed switch, so status lists counted switches
            // rather than attempts.
            if (test.recordSwitchOn(device.enableResult, device.enabled) ==
                AmplifierTest::Switch::kSwitched)
                t.status.push_back("ON@" + std::to_string(ms));
        }
    }
    return t;
}

TEST(AmplifierTest, HealthyDevicePassesTwelveSecondsAfterEntry)
{
    FakeAmplifiers device;
    const auto t = runAmplifierPage(device, 14000);
    // The first step, at 2000, leads to ON at 3000. By the step at 12000 there have been five ONs
    // (3000 to 11000) and four OFFs (4500 to 10500), which is enough to pass.
    EXPECT_EQ(t.status,
              (std::vector<std::string>{"ON@3000", "OFF@4500", "ON@5000", "OFF@6500", "ON@7000",
                                        "OFF@8500", "ON@9000", "OFF@10500", "ON@11000", "OFF@12500",
                                        "ON@13000", "OFF@14500", "ON@15000"}));
    // The step at 14000 is also fault-free but adds no entry: the pass is announced once, not at
    // each step.
    EXPECT_EQ(t.passShownAtMs, (std::map<int, int>{{12000, 1}}));
    EXPECT_TRUE(t.faultsAtMs.empty());
}

TEST(AmplifierTest, FaultClearsThePassAndAFaultFreeStepShowsItAgain)
{
    FakeAmplifiers device;
    // A single faulty step after the pass at 12000. The pass returns at 16000, after just one more
    // switch each way, so the fault did not restart the counting.
    device.faultAt = [](int ms) { return ms == 14000 ? -4 : 0; };
    const auto t = runAmplifierPage(device, 18000);
    EXPECT_EQ(t.faultsAtMs, (std::vector<int>{14000}));
    EXPECT_EQ(t.passShownAtMs, (std::map<int, int>{{12000, 1}, {16000, 1}}));
}

// Only switches the device confirms count: a refused or ignored enable never passes.
TEST(AmplifierTest, SwitchesTheDeviceDoesNotFollowAreNotCounted)
{
    struct Case
    {
        const char* name;
        int enableResult;
        bool followsEnable;
    };
    // The last case shows that a device that comes on is still not counted if the call returned an
    // error: a switch needs both a 0 result and the reported state.
    for (const Case c : {Case{"library refuses", -4, false}, Case{"answers 0, stays off", 0, false},
                         Case{"answers an error, comes on", -2, true}})
    {
        SCOPED_TRACE(c.name);
        FakeAmplifiers device;
        device.enableResult = c.enableResult;
        device.followsEnable = c.followsEnable;
        const auto t = runAmplifierPage(device, 30000);
        EXPECT_TRUE(t.passShownAtMs.empty());
        EXPECT_TRUE(t.status.empty());
    }

    AmplifierTest test;
    test.enter();
    ASSERT_EQ(test.recordSwitchOn(0, 1), AmplifierTest::Switch::kSwitched);
    // A second enable while already on is skipped, so it can't raise the count twice.
    EXPECT_EQ(test.recordSwitchOn(0, 1), AmplifierTest::Switch::kSkipped);
    // Forces still reported on after a disable: the amplifiers count as on.
    EXPECT_EQ(test.recordSwitchOff(0, 1), AmplifierTest::Switch::kFailed);
    // A failed switch-off leaves the state on, so the next scheduled off tries again.
    EXPECT_TRUE(test.wantsSwitchOff());
    EXPECT_EQ(test.amplifierOffCount, 0);
}

TEST(MotorTemperature, TextsAndWarnings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Three significant digits with trailing zeros dropped: 80.46 rounds to 80.5, and 1234 needs
    // an exponent.
    const std::pair<float, const char*> texts[] = {
        {25.0f, "25"}, {80.46f, "80.5"}, {0.0f, "0"}, {1234.0f, "1.23e+03"}, {-3.14159f, "-3.14"}};
    for (const auto& [value, text] : texts)
        EXPECT_EQ(temperatureText(value), text) << value;

    // Only a reading above zero is shown. Comparisons with NaN are false, so NaN stays hidden too.
    EXPECT_FALSE(temperatureShown(0.0f));
    EXPECT_FALSE(temperatureShown(-0.5f));
    EXPECT_FALSE(temperatureShown(nan));
    EXPECT_TRUE(temperatureShown(0.01f));

    // The limit of 1.0 is inclusive: the two 1.0 readings count, while 0.99 and NaN do not.
    EXPECT_EQ(hotMotorCount({1.0f, 0.99f, 1.0f, nan, 0.0f, 0.5f}), 2);
    EXPECT_EQ(hotMotorCount({nan, nan, nan, nan, nan, nan}), 0);
}

TEST(DeviceStatusText, AllBitsClearAndAllBitsSet)
{
    // Value-initialised, so each field is zero. The watchdog line reads ERR here because its OK
    // needs a set bit.
    ConnectionInputBlock clear{};
    EXPECT_EQ(deviceStatusText(clear), "X axis home sensor: OFF 0\r\n"
                                       "Y axis home sensor: OFF 0\r\n"
                                       "Z axis home sensor: OFF 0\r\n"
                                       "\r\n"
                                       "Timer counter: 0x00 (0)\r\n"
                                       "Watchdog counter: 0x00 (0)\r\n"
                                       "Misc. in byte: 0x00\r\n"
                                       "Speed errors: 0x00\r\n"
                                       "      X axis overspeed: OK\r\n"
                                       "      Y axis overspeed: OK\r\n"
                                       "      Z axis overspeed: OK\r\n"
                                       "      Overcurrent: OK\r\n"
                                       "Watchdog jumper: Not in place\r\n"
                                       "Watchdog: ERR\r\n"
                                       "\r\n"
                                       "Hardware revision: 0x00\r\n");

    ConnectionInputBlock set{};
    // Three different encoder values, so that a swapped axis changes the text.
    set.EncoderX = 65535;
    set.EncoderY = 1234;
    set.EncoderZ = 40000;
    set.TimerCounter = 0xAB;
    set.StatusBits = 0xFF;
    set.WatchdogCounter = 0x07;
    // The byte is split by nibble: 0x5C prints as speed errors 0x50 and revision 0x0C.
    set.SpeedErrorsRevision = 0x5C; // Y overspeed and X overspeed (0x40, 0x10), revision 12
    EXPECT_EQ(deviceStatusText(set), "X axis home sensor: ON 65535\r\n"
                                     "Y axis home sensor: ON 1234\r\n"
                                     "Z axis home sensor: ON 40000\r\n"
                                     "\r\n"
                                     "Timer counter: 0xAB (171)\r\n"
                                     "Watchdog counter: 0x07 (7)\r\n"
                                     "Misc. in byte: 0xFF\r\n"
                                     "Speed errors: 0x50\r\n"
                                     "      X axis overspeed: ERR\r\n"
                                     "      Y axis overspeed: ERR\r\n"
                                     "      Z axis overspeed: OK\r\n"
                                     "      Overcurrent: ERR\r\n"
                                     "Watchdog jumper: In place\r\n"
                                     "Watchdog: OK\r\n"
                                     "\r\n"
                                     "Hardware revision: 0x0C\r\n");

    // Each home bit maps to its own axis.
    ConnectionInputBlock y{};
    // With all bits equal, as in the blocks above, swapped home bits would go unnoticed. One bit
    // alone must turn Y on and leave X and Z off.
    y.StatusBits = 0x04;
    const std::string text = deviceStatusText(y);
    EXPECT_NE(text.find("Y axis home sensor: ON"), std::string::npos);
    EXPECT_NE(text.find("X axis home sensor: OFF"), std::string::npos);
    EXPECT_NE(text.find("Z axis home sensor: OFF"), std::string::npos);
}
} // namespace
