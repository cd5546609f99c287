// What the simulated IEEE 1394 boards show an application through the library (this program
// links only libVelgrinIoLib42.so): a Tabrel described without a revision calibrates from its
// index marks, a Kestal in ratio mode reads the same gimbal as one without, and each fault
// rule of a two-board node answers for a fault on either board.
//
// The process has one bus, made from the description file on the first open, so each test
// writes the one file that holds every board it opens.
#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_calibration.h>
#include <VelgrinIoLib42/velgrin_connection.h>
#include <VelgrinIoLib42/velgrin_status.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The raw gimbal words of the device's last packet. The library exports its connection class
// without its type information, which the undefined-behaviour sanitizer's member check needs.
__attribute__((no_sanitize("vptr"))) bool ReadGimbalWords(int handle, uint16_t words[3])
{
    const auto* link = static_cast<const CIOConnection*>(get_connection_data(handle));
    if (link == nullptr)
        return false;
    words[0] = link->m_Input.GimbalWord1;
    words[1] = link->m_Input.GimbalWord2;
    words[2] = link->m_Input.GimbalWord3;
    return true;
}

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

// One servo tick for each open device: the update, then whatever the test asked for, all on
// the servo thread.
struct Loop
{
    std::vector<int> handles;
    std::atomic<uint64_t> ticks{0};
    std::mutex lock;
    std::function<void()> onTick; // under `lock`
};

int ServoTick(void* user)
{
    Loop& loop = *static_cast<Loop*>(user);
    for (int h : loop.handles)
        update_velgrin(h);
    {
        std::lock_guard<std::mutex> guard(loop.lock);
        if (loop.onTick)
            loop.onTick();
    }
    ++loop.ticks;
    return 0;
}

class Ieee1394Boards : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-boards-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        setenv("XDG_RUNTIME_DIR", m_Dir.c_str(), 1);
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        setenv("VELGRIN_SIMULATED_HARDWARE", (m_Dir / "hardware.ini").c_str(), 1);
    }
    void TearDown() override
    {
        Stop();
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_Dir / name) << text;
    }

    // Runs the loop over `handles` until `done` holds (checked on the servo thread after
    // each tick) or `timeoutMs` passes; false on the time-out.
    bool RunUntil(const std::vector<int>& handles, std::function<bool()> done, int timeoutMs)
    {
        m_Loop.handles = handles;
        std::atomic<bool> finished{false};
        {
            std::lock_guard<std::mutex> guard(m_Loop.lock);
            m_Loop.onTick = [&]
            {
                if (!finished && done())
                    finished = true;
            };
        }
        if (createServoLoop() != 0 || startServoLoop(ServoTick, &m_Loop) != 0)
            return false;
        const bool reached = WaitUntil([&] { return finished.load(); }, timeoutMs);
        Stop();
        return reached;
    }
    void Stop()
    {
        stopServoLoop();
        destroyServoLoop();
        std::lock_guard<std::mutex> guard(m_Loop.lock);
        m_Loop.onTick = nullptr;
    }

    std::filesystem::path m_Dir;
    Loop m_Loop;
};

// The default revision 200 reads as 8 in the speed-error byte: the library looks for three
// flags and two gaps on X and Y and one flag on Z, and the arm has them.
TEST_F(Ieee1394Boards, ATabrelAtTheDefaultRevisionFindsEveryMarkAndCalibrates)
{
    Write("hardware.ini", "[1394]\nserial = 0x00ABCDEF\nmodel = 3\nscript = tabrel.script\n");
    // Each base axis across all its marks, then the arm held at a pose of known counts.
    Write("tabrel.script", "0.2  move x=-11360 over=0.6\n"
                           "1.0  move x=11260 over=3\n"
                           "4.2  move x=0 y=-16560 over=1\n"
                           "5.4  move y=-40 over=2.5\n"
                           "8.1  move y=-8000 z=-10060 over=1\n"
                           "9.3  move z=6360 over=2.5\n"
                           "12.0 move z=0 over=1\n");
    Write("Bench Tabrel.config",
          "ModelType=P\nCardType=1394\n1394SerialNumber=11259375\nL1=133.35\nL2=133.35\n"
          "Reduction1=0.052297\nReduction2=0.0671641\nReduction3=0.07399\n"
          "Reduction4=0.878699\nReduction5=0\nReduction6=0\n");
    const int h = init_velgrin("Bench Tabrel");
    ASSERT_GE(h, 0);
    EXPECT_EQ(get_hardware_rev(h), 200);
    auto* calibration = static_cast<CVELGRINAutoCalibration*>(get_calibration_data(h));
    ASSERT_NE(calibration, nullptr);

    // Found: every mark of the three-flag pattern, then the update applied from the servo
    // thread, where the detection runs.
    int status = 0;
    int update = 0;
    auto counts = [&](int axis)
    {
        const AxisCandidateRecord& a = calibration->AxisCandidates[axis];
        return std::to_string(a.FlagCount) + " flags, " + std::to_string(a.GapCount) + " gaps";
    };
    const bool found = RunUntil(
        {h},
        [&]
        {
            get_calibration_status(h, &status);
            const AxisCandidateRecord* a = calibration->AxisCandidates;
            return (status & 0x08) != 0 && a[0].FlagCount == 3 && a[0].GapCount == 2 &&
                   a[1].FlagCount == 3 && a[1].GapCount == 2 && a[2].FlagCount == 1;
        },
        60'000);
    ASSERT_TRUE(found) << "status 0x" << std::hex << status << std::dec << "; X " << counts(0)
                       << ", Y " << counts(1) << ", Z " << counts(2);

    // Applied once the arm rests at its last pose (the script ends at 13 s of arm time).
    long encoders[6] = {};
    uint64_t appliedAt = 0;
    const bool calibrated = RunUntil(
        {h},
        [&]
        {
            if (update == 0 && m_Loop.ticks > 13'500)
            {
                update = update_calibration(h);
                appliedAt = m_Loop.ticks;
                return false;
            }
            if (update == 0 || m_Loop.ticks < appliedAt + 1'500)
                return false;
            get_calibration_status(h, &status);
            get_encoder_values(h, encoders);
            return true;
        },
        60'000);
    ASSERT_TRUE(calibrated) << "update " << update;
    EXPECT_GE(update, 1);
    // Detected on every axis, and the offsets in force agree with what is found.
    EXPECT_EQ(status & 0x0F, 0x0F) << std::hex << status;
    EXPECT_EQ(status & 0x70, 0) << std::hex << status;
    EXPECT_EQ(calibration->NotCalibrated, 0);
    // The calibrated counts are those of the arm's own frame: where the script holds it.
    const long pose[3] = {0, -8000, 0};
    for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(encoders[j], pose[j], 60) << "axis " << j;
}

// In ratio mode the board sends each gimbal channel as a pair, neither of which is the
// reading; the library divides them back into the same words as a plain board's.
TEST_F(Ieee1394Boards, RatioModeOnAKestalReadsTheSameGimbalAsAPlainOne)
{
    Write("hardware.ini", "[1394]\nserial = 501\nmodel = 5\n\n"
                          "[1394]\nserial = 502\nmodel = 5\nratio_mode = 1\n");
    Write("Plain.config", "ModelType=KESTAL\nCardType=1394\n1394SerialNumber=501\n");
    Write("Ratio.config", "ModelType=KESTAL\nCardType=1394\n1394SerialNumber=502\n");
    const int plain = init_velgrin("Plain");
    ASSERT_GE(plain, 0);
    const int ratio = init_velgrin("Ratio");
    ASSERT_GE(ratio, 0);
    uint16_t words[2][3] = {};
    const bool read = RunUntil(
        {plain, ratio},
        [&]
        {
            if (m_Loop.ticks < 300)
                return false;
            const int handles[2] = {plain, ratio};
            for (int d = 0; d < 2; ++d)
                if (!ReadGimbalWords(handles[d], words[d]))
                    return false;
            return true;
        },
        20'000);
    ASSERT_TRUE(read);
    // Both Kestals rest in their inkwells, where the gimbal reads its calibration references.
    const uint16_t inkwell[3] = {2048, 2654, 2048};
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(words[0][c], inkwell[c]) << "plain channel " << c;
        EXPECT_EQ(words[1][c], inkwell[c]) << "ratio channel " << c;
    }
}

// The two-board rules: the watchdog before overcurrent before overspeed, each taken from
// either board. Board 2's faults are its keys, board 1's the arm's from the script.
TEST_F(Ieee1394Boards, EachTwoBoardFaultRuleAnswersForEitherBoard)
{
    const struct
    {
        const char* name;
        const char* board2; // keys of the node
        const char* arm;    // the script's fault step at 0 s, or none
        int fault;          // unfiltered_device_fault
    } cases[] = {
        {"healthy", "", nullptr, kVelgrinOk},
        {"board 2 watchdog", "board2_watchdog = 1\n", nullptr, kVelgrinDeviceFault},
        {"board 2 overcurrent", "board2_overcurrent = 1\n", nullptr, kVelgrinForceLimit},
        {"board 2 overspeed", "board2_overspeed = 0x40\n", nullptr, kVelgrinVelocityLimit},
        {"board 1 watchdog", "", "fault watchdog on", kVelgrinDeviceFault},
        {"board 1 overcurrent", "", "fault overcurrent on", kVelgrinForceLimit},
        {"board 1 overspeed", "", "fault overspeed y", kVelgrinVelocityLimit},
        {"board 2 overcurrent before board 1 overspeed", "board2_overcurrent = 1\n",
         "fault overspeed x", kVelgrinForceLimit},
        {"board 1 watchdog before board 2 overcurrent", "board2_overcurrent = 1\n",
         "fault watchdog on", kVelgrinDeviceFault},
        {"board 2 watchdog before board 1 overcurrent", "board2_watchdog = 1\n",
         "fault overcurrent on", kVelgrinDeviceFault},
        {"board 2 overcurrent before its own overspeed",
         "board2_overcurrent = 1\nboard2_overspeed = 0x30\n", nullptr, kVelgrinForceLimit},
    };
    std::string hardware;
    int index = 0;
    for (const auto& c : cases)
    {
        const std::string serial = std::to_string(700 + index);
        hardware += "[1394]\nserial = " + serial + "\nmodel = 4\n" + c.board2;
        if (c.arm)
        {
            const std::string script = "case" + std::to_string(index) + ".script";
            Write(script, std::string("0.0 ") + c.arm + "\n");
            hardware += "script = " + script + "\n";
        }
        hardware += "\n";
        Write("Case " + std::to_string(index) + ".config",
              "ModelType=P6\nL1=209.55\nL2=209.55\nCardType=1394\n1394SerialNumber=" + serial +
                  "\n");
        ++index;
    }
    Write("hardware.ini", hardware);

    index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int h = init_velgrin(("Case " + std::to_string(index++)).c_str());
        ASSERT_GE(h, 0);
        // The status of the newest packets: a few hundred ticks after the loop starts.
        int fault = 1;
        const uint64_t start = m_Loop.ticks;
        const bool read = RunUntil(
            {h},
            [&]
            {
                if (m_Loop.ticks < start + 200)
                    return false;
                fault = unfiltered_device_fault(h);
                return true;
            },
            20'000);
        ASSERT_TRUE(read);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(disable_velgrin(h), 0);
    }
}

} // namespace
