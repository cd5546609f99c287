// An application's view of IEEE 1394: this program links only libVelgrinIoLib42.so. A
// description file puts a Kestal and a two-board six-joint arm on the simulated bus; the
// program opens each by its configuration name, runs the servo loop on the board's stream,
// reads the arm and drives its motors.
#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace
{

// Tests the condition before the clock, so one that already holds succeeds even with a zero
// timeout. The condition runs on the calling thread, and false means it was still unmet after the
// deadline.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the servo callback saw at its last tick.
struct ServoState
{
    // The handle and sixJoints are plain fields because they are written before startServoLoop and
    // only read by the callback after it.
    int handle = -1;
    bool sixJoints = false;
    std::atomic<int> ticks{0};
    std::atomic<int> tickWaitErrors{0};
    std::atomic<bool> enableForces{false};
    std::atomic<bool> disableForces{false};
    std::atomic<bool> sendForce{false};
    // 1 stands for "not called yet" here and in disableResult: the test waits until the value is
    // no longer 1, then compares it with 0.
    std::atomic<int> enableResult{1};
    std::atomic<int> disableResult{1};

    // Guards the plain fields below, so the test thread sees values from one and the same tick.
    std::mutex lock;
    float position[3] = {};
    float angles[6] = {};
    long dac[6] = {};
    int updateResult = 0;
    int forceResult = 0;
};

// Runs on the servo loop. The test thread asks for work through the atomic flags and reads the
// outcome from the result fields and the snapshot.
int ServoTick(void* user)
{
    ServoState& s = *static_cast<ServoState*>(user);
    ++s.ticks;
    const int update = update_velgrin(s.handle);
    // The exchange takes and clears the request in one step, so one request makes one call.
    if (s.enableForces.exchange(false))
        s.enableResult = enable_velgrin_forces_no_wait(s.handle);
    if (s.disableForces.exchange(false))
        s.disableResult = disable_velgrin_forces(s.handle);
    int forceResult = 0;
    // Unlike the two requests above, this flag stays set: a force goes out in each tick until the
    // test clears it. A tick without a force records 0.
    if (s.sendForce)
    {
        const float force[6] = {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
        forceResult = s.sixJoints ? send_velgrin_force_6dof(s.handle, force)
                                  : send_velgrin_force(s.handle, force);
    }
    float position[3];
    float angles[6];
    long dac[6];
    get_velgrin_pos(s.handle, position);
    get_velgrin_joint_angles(s.handle, angles);
    get_last_motor_dac_values(s.handle, dac);
    // Taken only after the library calls, so the lock is held just for the copies.
    std::lock_guard<std::mutex> guard(s.lock);
    std::copy(std::begin(position), std::end(position), s.position);
    std::copy(std::begin(angles), std::end(angles), s.angles);
    std::copy(std::begin(dac), std::end(dac), s.dac);
    s.updateResult = update;
    s.forceResult = forceResult;
    return 0;
}

void CountTickWaitErrors(int code, void* user)
{
    if (code == -5)
        ++static_cast<ServoState*>(user)->tickWaitErrors;
}

class Ieee1394EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-1394-XXXXXX";
        // mkdtemp replaces the X's in place, which is why the pattern is a writable array and
        // m_Dir is assigned afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a device is opened. Each serial number here must match the 1394SerialNumber of its
        // record below.
        std::ofstream(m_Dir / "hardware.ini")
            << "# The bench: a Kestal and a six-joint arm with its gimbal board.\n"
               "[1394]\nserial = 4242\nmodel = 5\nrevision = 200\ntext = Kestal_Basic\n"
               "script = kestal.script\n\n"
               "[1394]\nserial = 4343\nmodel = 4\nrevision = 200\n";
        // The Kestal starts in its inkwell, where it gets no force: the operator lifts it out.
        std::ofstream(m_Dir / "kestal.script") << "0.0 inkwell lift\n0.6 letgo\n";
        std::ofstream(m_Dir / "Bench Kestal.config")
            << "DeviceName=Bench Kestal\nModelType=KESTAL\nCardType=1394\n"
               "1394SerialNumber=4242\n";
        std::ofstream(m_Dir / "Bench Six.config")
            << "DeviceName=Bench Six\nModelType=P6\nL1=209.55\nL2=209.55\nCardType=1394\n"
               "1394SerialNumber=4343\n";
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        setenv("VELGRIN_SIMULATED_HARDWARE", (m_Dir / "hardware.ini").c_str(), 1);
    }
    void TearDown() override
    {
        // The loop stops first because its callback uses m_State and the open handle. This also
        // cleans up when an ASSERT has left OpenRunAndDrive early.
        stopServoLoop();
        destroyServoLoop();
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    // Opens `name`, runs the loop at `rate` on its stream and pushes the arm with a force.
    void OpenRunAndDrive(const char* name, bool sixJoints, int rate)
    {
        m_State.handle = init_velgrin(name);
        ASSERT_GE(m_State.handle, 0) << "open " << name;
        m_State.sixJoints = sixJoints;
        ASSERT_EQ(createServoLoop(), 0);
        // Installed before the start, so that time-outs from the first tick on are counted.
        setServoErrorCallback(CountTickWaitErrors, &m_State);
        ASSERT_EQ(setServoLoopRate(rate), 0);
        ASSERT_EQ(startServoLoop(ServoTick, &m_State), 0);

        // The board's packets are the clock: the ticks come at its rate, not from the 100 ms
        // time-outs of the tick wait (a loaded machine may still cost one now and then).
        ASSERT_TRUE(WaitUntil([&] { return m_State.ticks >= rate; }));
        EXPECT_EQ(getVelgrinTimer().getTimerRate(), rate);
        // Fewer than one tick in 50 may time out: at 1000 ticks, 19 pass (950 < 1000) and 20 fail.
        EXPECT_LT(m_State.tickWaitErrors * 50, m_State.ticks.load());
        {
            std::lock_guard<std::mutex> guard(m_State.lock);
            EXPECT_EQ(m_State.updateResult, 0);
        }
        // The resting angles, copied before forces are enabled, are the baseline for the movement
        // check.
        float start[6];
        {
            std::lock_guard<std::mutex> guard(m_State.lock);
            std::copy(std::begin(m_State.angles), std::end(m_State.angles), start);
        }

        m_State.enableForces = true;
        ASSERT_TRUE(WaitUntil([&] { return m_State.enableResult != 1; }));
        ASSERT_EQ(m_State.enableResult, 0);
        // Raised only once enabling has returned 0, so no force is sent before that.
        m_State.sendForce = true;
        // The motors turn the base: some joint angle moves well beyond an encoder count.
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                // Locked anew for each poll, so the servo thread can store fresh angles in
                // between.
                std::lock_guard<std::mutex> guard(m_State.lock);
                for (int j = 0; j < 3; ++j)
                    if (std::fabs(m_State.angles[j] - start[j]) > 0.05f)
                        return true;
                return false;
            }))
            << "the arm does not move under the force: " << Describe();
        {
            std::lock_guard<std::mutex> guard(m_State.lock);
            EXPECT_EQ(m_State.forceResult, 0);
            EXPECT_TRUE(std::any_of(std::begin(m_State.dac), std::begin(m_State.dac) + 3,
                                    [](long v) { return v != 32768 && v != 0; }))
                << "DAC words went out";
        }
        // Cleared before the disable request: the tick handles that request first and then reads
        // sendForce, so it cannot send a force after disabling.
        m_State.sendForce = false;
        m_State.disableForces = true;
        ASSERT_TRUE(WaitUntil([&] { return m_State.disableResult != 1; }));
        EXPECT_EQ(m_State.disableResult, 0);
        EXPECT_LT(m_State.tickWaitErrors * 50, m_State.ticks.load());
        stopServoLoop();
        EXPECT_EQ(disable_velgrin(m_State.handle), 0);
    }

    // Takes the lock itself, so a caller must not hold it: std::mutex is not recursive.
    std::string Describe()
    {
        std::lock_guard<std::mutex> guard(m_State.lock);
        std::string text = "force " + std::to_string(m_State.forceResult) + ", update " +
                           std::to_string(m_State.updateResult) + ", DAC";
        for (long v : m_State.dac)
            text += " " + std::to_string(v);
        text += ", angles";
        for (float a : m_State.angles)
            text += " " + std::to_string(a);
        return text;
    }

    std::filesystem::path m_Dir;
    // GoogleTest builds a new fixture for each test, so the flags, counters and "not called yet"
    // results start afresh.
    ServoState m_State;
};

TEST_F(Ieee1394EndToEnd, AKestalFoundBySerialClocksTheLoopAndMoves)
{
    OpenRunAndDrive("Bench Kestal", false, 1000);
}

TEST_F(Ieee1394EndToEnd, TheKestalRunsAtTheFastRatesOfItsRevision)
{
    // The rate is also the number of ticks to wait for, so this run needs 1600 ticks, about a
    // second.
    OpenRunAndDrive("Bench Kestal", false, 1600);
}

TEST_F(Ieee1394EndToEnd, ASixJointArmOnTwoBoardsClocksTheLoopAndMoves)
{
    // True selects the six-component force call; movement is still judged by the first three
    // angles.
    OpenRunAndDrive("Bench Six", true, 1000);
}

} // namespace
