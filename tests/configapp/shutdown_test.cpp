/*
 * Exercises, with real files and a scripted service, the helpers that delete the devices' state
 * files, sum up the link kinds in use as a bit mask, and stop, start or restart the driver
 * service. The file test gets a fresh temporary directory from its fixture. The restart cases run
 * from a table against a new fake service each, and compare the error codes returned, the order of
 * calls the fake recorded and the state it was left in.
 */
#include "configapp/shutdown.h"
#include "support/fake_service_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace configapp;

namespace
{

class StateFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated suffix over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/velgrin-shutdown-XXXXXX";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs with an empty
        // directory name.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> Left()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        // directory_iterator gives no particular order; sorting lets the result be compared with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir;
};

} // namespace

TEST_F(StateFiles, EveryDevicesStateFilesGoAndNothingElse)
{
    // Only Arm has a .config here, yet the files of "Old v1.5" and "Gone" must go too: the name
    // pattern decides, whatever its case, not the list of configured devices. "VELGRIN
    // Temperatures.txt" shares a prefix with the pattern but lacks the bracketed device name, so
    // it stays.
    for (const char* name :
         {"Arm.config", "VELGRIN Temperature (Arm)", "VELGRIN Calibration (Arm)",
          "Pinch Calibration (Arm)", "VELGRIN Temperature (Old v1.5)", "velgrin calibration (Gone)",
          "VELGRIN Log (Arm) 2026-01-02", "VELGRIN Temperatures.txt", "Forces (Arm).txt"})
        std::ofstream(dir + "/" + name) << "x";
    // A directory whose name fits the pattern must survive; only files are deleted.
    fs::create_directory(dir + "/VELGRIN Calibration (folder)");

    const auto deleted = DeleteStateFiles(dir);
    // The comparison depends on order: temperature files come first, then calibration, then pinch
    // calibration, each group sorted by name.
    EXPECT_EQ(deleted, (std::vector<std::string>{
                           "VELGRIN Temperature (Arm)", "VELGRIN Temperature (Old v1.5)",
                           "VELGRIN Calibration (Arm)", "velgrin calibration (Gone)",
                           "Pinch Calibration (Arm)"}));
    EXPECT_EQ(Left(), (std::vector<std::string>{
                          "Arm.config", "Forces (Arm).txt", "VELGRIN Calibration (folder)",
                          "VELGRIN Log (Arm) 2026-01-02", "VELGRIN Temperatures.txt"}));
    // A directory that does not exist yields an empty list; an exception would fail the test.
    EXPECT_TRUE(DeleteStateFiles(dir + "/missing").empty());
}

// Both EPP cards share bit 1, 1394 has bit 2 and LAN bit 4, while kCardNull adds nothing although
// its device is present. The last case mixes empty slots with three links: 4 + 2 + 1 = 7.
TEST(UsedInterfaceKinds, OneBitPerKindOfLink)
{
    struct Case
    {
        std::vector<int> cards; // 0: an empty slot
        int kinds;
    } cases[] = {
        {{}, 0},
        {{kCardEPP}, 1},
        {{kCardDoubleEPP}, 1},
        {{kCard1394}, 2},
        {{kCardLAN}, 4},
        {{kCardNull, 0, 0}, 0},
        {{0, kCardLAN, kCard1394, 0, kCardDoubleEPP}, 7},
    };
    for (const Case& c : cases)
    {
        // Sized once and never grown, so the addresses put into slots stay valid.
        std::vector<CVELGRINDevice> devices(c.cards.size());
        std::vector<const CVELGRINDevice*> slots;
        for (size_t i = 0; i < c.cards.size(); ++i)
        {
            devices[i].CardType = c.cards[i];
            slots.push_back(c.cards[i] ? &devices[i] : nullptr);
        }
        EXPECT_EQ(UsedInterfaceKinds(slots.data(), static_cast<int>(slots.size())), c.kinds)
            << c.cards.size();
    }
}

TEST(RestartDriverService, WaitsForTheStopBeforeItStarts)
{
    // Returns at once, so the timeout case takes no real time; the wait has to end by counting its
    // polls, not by a clock.
    const auto noSleep = [](int64_t) {};
    struct Case
    {
        const char* what;
        bool exists;
        int state;
        // Queries that still see the stop pending. With 2, the third query finds the service
        // stopped, hence three "query" entries before "start".
        int pending;
        bool neverStops;
        bool start;
        // In order: stop, wait and start errors, then whether a start was tried. A stop refused
        // because the service is not active still leads to a start, whereas a timed-out wait or a
        // failed open does not. The failed open is reported as the start error as well.
        RestartResult expected;
        std::vector<std::string> calls;
        int finalState;
    } cases[] = {
        {"no parallel-port record: stopped and left so",
         true,
         platform::kServiceRunning,
         0,
         false,
         false,
         {0, 0, 0, false},
         {"stop"},
         platform::kServiceStopPending},
        {"restart after a slow stop",
         true,
         platform::kServiceRunning,
         2,
         false,
         true,
         {0, 0, 0, true},
         {"stop", "query", "query", "query", "start"},
         platform::kServiceRunning},
        {"a service that never stops is not taken as restarted",
         true,
         platform::kServiceRunning,
         0,
         true,
         true,
         {0, platform::kErrorServiceRequestTimeout, 0, false},
         std::vector<std::string>(1, "stop"),
         platform::kServiceStopPending},
        {"already stopped: started",
         true,
         platform::kServiceStopped,
         0,
         false,
         true,
         {platform::kErrorServiceNotActive, 0, 0, true},
         {"stop", "query", "start"},
         platform::kServiceRunning},
        {"no such service",
         false,
         platform::kServiceRunning,
         0,
         false,
         true,
         {platform::kErrorOpenFailed, 0, platform::kErrorOpenFailed, false},
         {"stop"},
         platform::kServiceRunning},
    };
    // Not const, because the never-stopping case appends its expected queries to calls.
    for (Case& c : cases)
    {
        FakeServiceControl service;
        service.exists = c.exists;
        service.state = c.state;
        service.stopPendingQueries = c.pending;
        service.neverStops = c.neverStops;
        const RestartResult r =
            RestartDriverService(&service, kDriverServiceName, c.start, 1000, noSleep);
        EXPECT_EQ(r.stop, c.expected.stop) << c.what;
        EXPECT_EQ(r.wait, c.expected.wait) << c.what;
        EXPECT_EQ(r.start, c.expected.start) << c.what;
        EXPECT_EQ(r.startTried, c.expected.startTried) << c.what;
        if (c.neverStops)
        {
            // 1000 ms in 100 ms polls: the first look and ten more.
            c.calls.insert(c.calls.end(), 11, "query");
        }
        EXPECT_EQ(service.calls, c.calls) << c.what;
        EXPECT_EQ(service.state, c.finalState) << c.what;
    }
}

TEST(DriverService, WithoutAManagerAndWhenAlreadyRunning)
{
    EXPECT_EQ(StopDriverService(nullptr, kDriverServiceName), platform::kErrorInvalidHandle);
    EXPECT_EQ(StartDriverService(nullptr, kDriverServiceName), platform::kErrorInvalidHandle);
    EXPECT_EQ(RestartDriverService(nullptr, kDriverServiceName, true).start,
              platform::kErrorInvalidHandle);

    FakeServiceControl running;
    EXPECT_EQ(StartDriverService(&running, kDriverServiceName), 0) << "1056 counts as started";
    // Stopped first, so that the answer for a running service cannot hide the start error, which
    // must come back unchanged.
    running.state = platform::kServiceStopped;
    running.startError = 1058; // disabled
    EXPECT_EQ(StartDriverService(&running, kDriverServiceName), 1058);
}
