// The demo bench that scripts/demo-bench writes: its description file parses for the IEEE
// 1394 boards and for their arms, and each arm, played through its script, does what the
// test pages check.
#include "sim/bench_setup.h"
#include "sim/ieee1394_board.h"
#include "sim/simulated_hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the demo-bench shell script into a temporary directory, then takes what it wrote through
// the same steps a simulated bench needs: the hardware file becomes devices, the devices become
// board settings, and each board's model, revision and keys become an arm with an operator script.
// Play steps that arm under its script and boils the run down to extremes and edge counts, which
// the test compares with the ranges for the Kestal and the Tabrel. The order matters, since each
// stage reads the result of the one before, and the directory has to outlive both playthroughs.
extern char** environ;

namespace
{

// Runs the script through bash, so it needs no execute permission, and blocks until it ends. The
// result is its exit status, or -1 if it could not be spawned or was ended by a signal.
int RunScript(const std::string& script, const std::string& argument)
{
    const char* argv[] = {"/bin/bash", script.c_str(), argument.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    // A signal that arrives during the wait makes waitpid fail with EINTR although the child still
    // runs, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Played
{
    int32_t min[6], max[6];
    int buttonPresses[2] = {};
    int presenceChanges = 0;
    // Both directions count: passing over one flag adds two, its entry and its exit.
    int markEdges[3] = {};
    bool endsInInkwell = false;
};

// Steps the arm by 1 ms at a time and samples it after each step, so a press or a flag that came
// and went within one step would not be counted.
Played Play(const sim::BenchSetup& setup)
{
    sim::ArmModel arm(setup.arm);
    sim::VirtualOperator hand(setup.script);
    Played p;
    std::fill(std::begin(p.min), std::end(p.min), INT32_MAX);
    std::fill(std::begin(p.max), std::end(p.max), INT32_MIN);
    // The stylus is taken as present and the buttons as up before the first step; a script that
    // starts otherwise gains one change or press.
    bool button[2] = {}, present = true;
    uint8_t last = arm.StatusBits();
    while (!hand.Finished() || hand.Holding())
    {
        hand.Step(arm, 0.001);
        for (int j = 0; j < 6; ++j)
        {
            p.min[j] = std::min(p.min[j], arm.FrameCount(j));
            p.max[j] = std::max(p.max[j], arm.FrameCount(j));
        }
        for (int b = 0; b < 2; ++b)
        {
            if (arm.StylusButton(b) && !button[b])
                ++p.buttonPresses[b];
            button[b] = arm.StylusButton(b);
        }
        if (arm.StylusPresent() != present)
            ++p.presenceChanges;
        present = arm.StylusPresent();
        const uint8_t bits = arm.StatusBits();
        const uint8_t marks[3] = {sim::kStatusHomeX, sim::kStatusHomeY, sim::kStatusHomeZ};
        // The XOR leaves just the bits that differ from the previous sample.
        for (int j = 0; j < 3; ++j)
            if ((bits ^ last) & marks[j])
                ++p.markEdges[j];
        last = bits;
        // Ends a script that keeps holding or runs on, after 120 s of the operator's time, so that
        // the test cannot hang.
        if (hand.Time() > 120.0)
            break;
    }
    p.endsInInkwell = arm.InkwellSwitch();
    return p;
}

} // namespace

TEST(DemoBench, TheBenchDescriptionParsesAndEachArmDoesWhatTheTestPagesCheck)
{
    // The process id keeps test runs at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velgrin-demo-bench-" + std::to_string(getpid()));
    ASSERT_EQ(RunScript(VELGRIN_TEST_DATA_DIR "/../../scripts/demo-bench", dir.string()), 0);
    std::vector<sim::SimulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(sim::ReadSimulatedHardwareFile((dir / "hardware.ini").string(), devices, error))
        << error;
    ASSERT_EQ(devices.size(), 2u);
    std::vector<sim::Simulated1394BoardSettings> boards;
    ASSERT_TRUE(sim::Simulated1394BoardsFromDevices(devices, (dir / "hardware.ini").string(),
                                                    boards, error))
        << error;
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(dir / "config" / "Bench Kestal.config"));
    EXPECT_TRUE(std::filesystem::exists(dir / "config" / "Bench Tabrel.config"));

    // The Kestal: past both ends of every range, both buttons four times, back in its inkwell.
    sim::BenchSetup kestal;
    ASSERT_TRUE(sim::BenchSetupFor(boards[0].model, boards[0].revision, devices[0].keys,
                                   dir.string(), kestal, error))
        << error;
    const Played k = Play(kestal);
    const int32_t kestalRanges[6][2] = {{-2350, 2238}, {-3750, -100}, {-450, 2200},
                                        {250, 3800},   {2895, 3800},  {600, 3500}};
    for (int j = 0; j < 6; ++j)
    {
        EXPECT_LT(k.min[j], kestalRanges[j][0]) << "Kestal axis " << j;
        EXPECT_GT(k.max[j], kestalRanges[j][1]) << "Kestal axis " << j;
    }
    EXPECT_GT(k.buttonPresses[0], 3);
    EXPECT_GT(k.buttonPresses[1], 3);
    EXPECT_TRUE(k.endsInInkwell);

    // The Tabrel: the span rule of every axis, each flag entered and left, the switch and the
    // presence sensor four times each way.
    sim::BenchSetup tabrel;
    ASSERT_TRUE(sim::BenchSetupFor(boards[1].model, boards[1].revision, devices[1].keys,
                                   dir.string(), tabrel, error))
        << error;
    const Played t = Play(tabrel);
    const int32_t tabrelRanges[6][2] = {{-11300, 11200}, {-16500, -100}, {-10000, 6300},
                                        {400, 3600},     {1500, 3000},   {400, 3900}};
    // The base axes add magnitudes instead of subtracting. For Y the sum to reach is 16500 + 100 =
    // 16600, so a sweep from -16500 to -50 gives 16550 and fails, although it covers the range.
    for (int j = 0; j < 3; ++j)
        EXPECT_GE(std::abs(t.min[j]) + std::abs(t.max[j]),
                  std::abs(tabrelRanges[j][0]) + std::abs(tabrelRanges[j][1]))
            << "Tabrel axis " << j;
    // The stylus axes use the plain span, for example 3600 - 400 = 3200 counts for the first of
    // them, wherever in the scale it lies.
    for (int j = 3; j < 6; ++j)
        EXPECT_GE(t.max[j] - t.min[j], tabrelRanges[j][1] - tabrelRanges[j][0])
            << "Tabrel axis " << j;
    EXPECT_GE(t.markEdges[0], 6) << "three X flags, each entered and left";
    EXPECT_GE(t.markEdges[1], 6) << "three Y flags";
    EXPECT_GE(t.markEdges[2], 2) << "one Z flag";
    EXPECT_GT(t.buttonPresses[0], 3);
    EXPECT_GE(t.presenceChanges, 8);
    std::filesystem::remove_all(dir);
}
