// The simulated bench from an application's view: this program links only
// libVelgrinIoLib42.so. scripts/demo-bench's Kestal and Tabrel on IEEE 1394, and a Tabrel on
// the parallel port, each played by its operator script: through the library the arm sweeps
// its ranges, crosses its index marks, presses its buttons, rests in its inkwell, and a fault
// the script adds shows at its time.
//
// Time is the boards' own: each reading carries the board's timer counter, one count per
// period of its clock, so the trace knows the arm time of every reading however late the
// servo thread ran. The wall clock only bounds how long the test waits.
#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int RunScript(const std::string& script, const std::string& argument)
{
    const char* argv[] = {"/bin/bash", script.c_str(), argument.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Puts `step` into the script at `path` before the first step that comes later.
void InsertStep(const std::filesystem::path& path, double at, const std::string& step)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    bool inserted = false;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        double time = 0.0;
        if (!inserted && line.rfind('#', 0) != 0 && (words >> time) && time > at)
        {
            lines.push_back(std::to_string(at) + " " + step);
            inserted = true;
        }
        lines.push_back(line);
    }
    if (!inserted)
        lines.push_back(std::to_string(at) + " " + step);
    in.close();
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines)
        out << line << "\n";
}

// A few readings late at most: the servo thread takes the newest reading of each tick.
constexpr double kLate = 0.02;

// What one device reported, tick by tick, in the arm time of its board. Written on the servo
// thread only; read once the loop has stopped (ticks also while it runs).
struct Trace
{
    int handle = -1;
    double period = 0.001; // s per count of the board's timer counter
    std::atomic<uint64_t> ticks{0};

    bool started = false;
    uint8_t lastCounter = 0;
    long low[6], high[6];
    int switchPresses[2] = {};
    int lastSwitch[2] = {};
    std::vector<double> pressTimes;
    int presenceChanges = 0;
    int lastPresence = 0;
    int firstInkwell = -1;
    int lastInkwell = -1;
    int inkwellChanges = 0;
    int markEdges[3] = {};
    uint8_t lastHome = 0;
    double faultOn = -1.0;
    double faultOff = -1.0;
    int lastFault = 0;
    // Readings more than a few periods apart: a lost link, or a servo thread held up.
    struct Gap
    {
        double length; // s of arm time
        double end;
    };
    std::vector<Gap> gaps;

    double Time() const { return static_cast<double>(ticks.load()) * period; }

    void Record()
    {
        update_velgrin(handle);
        const auto* link = static_cast<const CIOConnection*>(get_connection_data(handle));
        if (link == nullptr)
            return;
        const ConnectionInputBlock& in = link->m_Input;
        long counts[6];
        get_encoder_values(handle, counts);
        const long gimbal[3] = {in.GimbalWord1, in.GimbalWord2, in.GimbalWord3};
        std::copy(gimbal, gimbal + 3, counts + 3);
        if (!started)
        {
            started = true;
            lastCounter = in.TimerCounter;
            std::copy(counts, counts + 6, low);
            std::copy(counts, counts + 6, high);
            for (int b = 0; b < 2; ++b)
                lastSwitch[b] = get_stylus_switch(handle, b);
            lastPresence = get_stylus_presence(handle);
            firstInkwell = lastInkwell = get_inkwell_switch(handle);
            lastHome = in.StatusBits;
            return;
        }
        const auto step = static_cast<uint8_t>(in.TimerCounter - lastCounter);
        lastCounter = in.TimerCounter;
        const uint64_t now = ticks.load() + step;
        ticks = now;
        const double t = static_cast<double>(now) * period;
        if (step > 5)
            gaps.push_back(Gap{static_cast<double>(step) * period, t});
        for (int j = 0; j < 6; ++j)
        {
            low[j] = std::min(low[j], counts[j]);
            high[j] = std::max(high[j], counts[j]);
        }
        for (int b = 0; b < 2; ++b)
        {
            const int pressed = get_stylus_switch(handle, b);
            if (pressed && !lastSwitch[b])
            {
                ++switchPresses[b];
                if (b == 0)
                    pressTimes.push_back(t);
            }
            lastSwitch[b] = pressed;
        }
        const int presence = get_stylus_presence(handle);
        presenceChanges += presence != lastPresence ? 1 : 0;
        lastPresence = presence;
        const int inkwell = get_inkwell_switch(handle);
        inkwellChanges += inkwell != lastInkwell ? 1 : 0;
        lastInkwell = inkwell;
        const uint8_t homeBits[3] = {0x10, 0x04, 0x08}; // X, Y, Z
        for (int j = 0; j < 3; ++j)
            markEdges[j] += ((in.StatusBits ^ lastHome) & homeBits[j]) != 0 ? 1 : 0;
        lastHome = in.StatusBits;
        const int fault = unfiltered_device_fault(handle);
        if (fault != 0 && lastFault == 0 && faultOn < 0)
            faultOn = t;
        if (fault == 0 && lastFault != 0 && faultOff < 0)
            faultOff = t;
        lastFault = fault;
    }

    long Span(int axis) const { return high[axis] - low[axis]; }
    // The length of the gap that ended nearest to `t` (0 without one).
    double GapEndingAt(double t) const
    {
        const Gap* nearest = nullptr;
        for (const Gap& g : gaps)
            if (!nearest || std::abs(g.end - t) < std::abs(nearest->end - t))
                nearest = &g;
        return nearest && std::abs(nearest->end - t) < kLate ? nearest->length : 0.0;
    }
};

struct Bench
{
    std::vector<Trace*> traces;
};

int ServoTick(void* user)
{
    for (Trace* t : static_cast<Bench*>(user)->traces)
        t->Record();
    return 0;
}

class BenchEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-bench-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        // The "ServoLoop" lock file goes here, away from tests running in parallel.
        setenv("XDG_RUNTIME_DIR", m_Dir.c_str(), 1);
    }
    void TearDown() override
    {
        stopServoLoop();
        destroyServoLoop();
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    // Runs the servo loop over `traces` until each board's arm time reaches its `until`.
    void Run(Bench& bench, const std::vector<double>& until)
    {
        ASSERT_EQ(createServoLoop(), 0);
        ASSERT_EQ(startServoLoop(ServoTick, &bench), 0);
        // Real time at 1 kHz on a loaded machine: the bound is generous, the checks use
        // arm time only.
        const bool reached = WaitUntil(
            [&]
            {
                for (size_t i = 0; i < bench.traces.size(); ++i)
                    if (bench.traces[i]->Time() < until[i])
                        return false;
                return true;
            },
            240'000);
        stopServoLoop();
        EXPECT_EQ(destroyServoLoop(), 0);
        for (size_t i = 0; i < bench.traces.size(); ++i)
            EXPECT_TRUE(reached) << "device " << i << " reached " << bench.traces[i]->Time()
                                 << " s of arm time, not " << until[i];
    }

    std::filesystem::path m_Dir;
};

TEST_F(BenchEndToEnd, TheDemoBenchsKestalAndTabrelPlayTheirScriptsThroughTheLibrary)
{
    ASSERT_EQ(RunScript(VELGRIN_SOURCE_DIR "/scripts/demo-bench", m_Dir.string()), 0);
    // Faults on cue: an overcurrent on the Kestal a second before its first press, a lost
    // link on the Tabrel 0.9 s before its first.
    InsertStep(m_Dir / "kestal.script", 22.0, "fault overcurrent on for=0.3");
    InsertStep(m_Dir / "tabrel.script", 29.0, "fault link lost for=0.1");
    setenv("VELGRIN_CONFIG_DIRECTORY", (m_Dir / "config").c_str(), 1);
    setenv("VELGRIN_SIMULATED_HARDWARE", (m_Dir / "hardware.ini").c_str(), 1);

    Trace kestal, tabrel;
    kestal.handle = init_velgrin("Bench Kestal");
    ASSERT_GE(kestal.handle, 0);
    tabrel.handle = init_velgrin("Bench Tabrel");
    ASSERT_GE(tabrel.handle, 0);
    Bench bench{{&kestal, &tabrel}};
    // Both scripts end with their last step (28 s and 35 s); a second more for the inkwell
    // to seat and the readings to settle.
    Run(bench, {31.0, 36.0});

    // The Kestal: every base and gimbal range swept end to end.
    const long kestalSpans[6] = {2238 + 2350, 3750 - 100,  2200 + 450,
                                 3800 - 250,  3800 - 2895, 3500 - 600};
    for (int j = 0; j < 6; ++j)
        EXPECT_GT(kestal.Span(j), kestalSpans[j]) << "Kestal axis " << j;
    EXPECT_GE(kestal.switchPresses[0], 4);
    EXPECT_GE(kestal.switchPresses[1], 4) << "the second button";
    // Lifted out of its inkwell at the start and put back at the end.
    EXPECT_GE(kestal.inkwellChanges, 2);
    EXPECT_EQ(kestal.lastInkwell, kestal.firstInkwell);
    ASSERT_GE(kestal.faultOn, 0.0) << "the overcurrent never showed";
    EXPECT_NEAR(kestal.faultOff - kestal.faultOn, 0.3, kLate);
    ASSERT_FALSE(kestal.pressTimes.empty());
    EXPECT_NEAR(kestal.pressTimes.front() - kestal.faultOn, 1.0, kLate);

    // The Tabrel of revision 5: three flags on X and Y, one on Z, each entered and left.
    const long tabrelSpans[6] = {11300 + 11200, 16500 - 100, 10000 + 6300,
                                 3600 - 400,    3000 - 1500, 3900 - 400};
    for (int j = 0; j < 6; ++j)
        EXPECT_GE(tabrel.Span(j), tabrelSpans[j]) << "Tabrel axis " << j;
    EXPECT_GE(tabrel.markEdges[0], 6);
    EXPECT_GE(tabrel.markEdges[1], 6);
    EXPECT_GE(tabrel.markEdges[2], 2);
    EXPECT_GE(tabrel.switchPresses[0], 4);
    EXPECT_GE(tabrel.presenceChanges, 8);
    // The lost link: 0.1 s without a reading, ending 0.9 s before the first press.
    ASSERT_FALSE(tabrel.pressTimes.empty());
    EXPECT_NEAR(tabrel.GapEndingAt(tabrel.pressTimes.front() - 0.9), 0.1, kLate);
}

TEST_F(BenchEndToEnd, ATabrelOnTheParallelPortPlaysItsScriptThroughTheLibrary)
{
    std::ofstream(m_Dir / "hardware.ini") << "[epp]\nport = 1\nmodel = 3\nscript = epp.script\n";
    std::ofstream(m_Dir / "epp.script") << "# X across its three flags, a press, a lost link.\n"
                                           "0.5 move x=-11360 over=1\n"
                                           "2.0 move x=11260 over=3\n"
                                           "5.5 press 0\n"
                                           "5.8 release 0\n"
                                           "6.0 fault link lost for=0.2\n"
                                           "7.0 letgo\n";
    std::ofstream(m_Dir / "Bench EPP Tabrel.config")
        << "ModelType=P\nCardType=EPP\nEPPDevice=1\nChannel=0\nL1=133.35\nL2=133.35\n"
           "Reduction1=0.052297\nReduction2=0.0671641\nReduction3=0.07399\n";
    setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
    setenv("VELGRIN_SIMULATED_HARDWARE", (m_Dir / "hardware.ini").c_str(), 1);

    Trace tabrel;
    tabrel.handle = init_velgrin("Bench EPP Tabrel");
    ASSERT_GE(tabrel.handle, 0);
    Bench bench{{&tabrel}};
    Run(bench, {7.5});

    EXPECT_GE(tabrel.Span(0), 11300 + 11200);
    EXPECT_GE(tabrel.markEdges[0], 6) << "three X flags of the board's revision";
    EXPECT_EQ(tabrel.switchPresses[0], 1);
    // The boards stop answering: the link fails 0.5 s after the press, for 0.2 s.
    ASSERT_GE(tabrel.faultOn, 0.0) << "the lost link never showed";
    ASSERT_FALSE(tabrel.pressTimes.empty());
    EXPECT_NEAR(tabrel.faultOn - tabrel.pressTimes.front(), 0.5, kLate);
    ASSERT_GT(tabrel.faultOff, tabrel.faultOn);
    EXPECT_NEAR(tabrel.GapEndingAt(tabrel.faultOff), 0.2, kLate);
}

} // namespace
