// A device on the parallel port from an application's view: this program links only
// libVelgrinIoLib42.so and includes only its public header. The library's simulated EPP
// driver serves the ports of a description file; the device opens by its name, the driver's
// timer clocks the servo loop, and a force turns the base, whose encoder follows.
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

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct ServoState
{
    int handle = -1;
    std::atomic<int> ticks{0};
    std::atomic<int> tickWaitErrors{0};
    std::atomic<int> failedUpdates{0};
    std::atomic<bool> enableForces{false};
    std::atomic<bool> disableForces{false};
    std::atomic<bool> sendForce{false};
    std::atomic<int> enableResult{1};
    std::atomic<int> disableResult{1};
    std::atomic<int> forceResult{0};

    std::mutex lock;
    float angles[6] = {};
    long encoders[6] = {};
};

int ServoTick(void* user)
{
    ServoState& s = *static_cast<ServoState*>(user);
    ++s.ticks;
    if (update_velgrin(s.handle) != 0)
        ++s.failedUpdates;
    if (s.enableForces.exchange(false))
        s.enableResult = enable_velgrin_forces_no_wait(s.handle);
    if (s.disableForces.exchange(false))
        s.disableResult = disable_velgrin_forces(s.handle);
    if (s.sendForce)
    {
        const float force[3] = {0.5f, 0.5f, 0.5f};
        s.forceResult = send_velgrin_force(s.handle, force);
    }
    float angles[6];
    long encoders[6];
    get_velgrin_joint_angles(s.handle, angles);
    get_encoder_values(s.handle, encoders);
    std::lock_guard<std::mutex> guard(s.lock);
    std::copy(std::begin(angles), std::end(angles), s.angles);
    std::copy(std::begin(encoders), std::end(encoders), s.encoders);
    return 0;
}

void CountTickWaitErrors(int code, void* user)
{
    if (code == -5)
        ++static_cast<ServoState*>(user)->tickWaitErrors;
}

class EppDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-capi-epp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        // The "ServoLoop" lock file goes here, away from tests running in parallel.
        setenv("XDG_RUNTIME_DIR", m_Dir.c_str(), 1);
        const std::string hardware = m_Dir + "/hardware.ini";
        std::ofstream(hardware) << "# the arm on the second parallel port\n[epp]\nport = 1\n";
        setenv("VELGRIN_SIMULATED_HARDWARE", hardware.c_str(), 1);
    }
    void TearDown() override
    {
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    void WriteRecord(const std::string& name, int eppDevice)
    {
        std::ofstream(m_Dir + "/" + name + ".config")
            << "ModelType=A\nCardType=EPP\nL1=139.7\nL2=139.7\nChannel=0\nEPPDevice=" << eppDevice
            << "\n";
    }

    std::string m_Dir;
};

TEST_F(EppDevice, OpensIsClockedByTheDriverReadsTheArmAndDrivesItsMotors)
{
    WriteRecord("Bench EPP Arm", 1);
    ServoState state;
    // Whichever way the test ends, the loop stops before the state it runs on goes.
    struct LoopEnd
    {
        ~LoopEnd()
        {
            stopServoLoop();
            destroyServoLoop();
        }
    } loopEnd;
    state.handle = init_velgrin("Bench EPP Arm");
    ASSERT_GE(state.handle, 0);
    EXPECT_EQ(enable_velgrin_ramp_forces(state.handle, 0), 0);
    ASSERT_EQ(createServoLoop(), 0);
    setServoErrorCallback(CountTickWaitErrors, &state);
    ASSERT_EQ(startServoLoop(ServoTick, &state), 0);

    // Clocked by the driver's timer: every tick's wait sees its event well within 100 ms.
    ASSERT_TRUE(WaitUntil([&] { return state.ticks >= 300; }));
    EXPECT_EQ(state.tickWaitErrors, 0);
    EXPECT_EQ(state.failedUpdates, 0);
    EXPECT_EQ(getVelgrinTimer().getTimerRate(), 1000);

    float rest[6];
    long restCounts[6];
    {
        std::lock_guard<std::mutex> guard(state.lock);
        std::copy(std::begin(state.angles), std::end(state.angles), rest);
        std::copy(std::begin(state.encoders), std::end(state.encoders), restCounts);
    }

    // A force turns the base, which nothing else moves: the DAC words reach the arm's motors.
    state.enableForces = true;
    ASSERT_TRUE(WaitUntil([&] { return state.enableResult != 1; }));
    ASSERT_EQ(state.enableResult, 0);
    state.sendForce = true;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> guard(state.lock);
            return std::fabs(state.angles[0] - rest[0]) > 0.05f;
        }))
        << "the base does not turn";
    {
        std::lock_guard<std::mutex> guard(state.lock);
        EXPECT_NE(state.encoders[0], restCounts[0]) << "the base encoder follows the arm";
    }
    state.sendForce = false;
    EXPECT_EQ(state.forceResult, 0);
    state.disableForces = true;
    ASSERT_TRUE(WaitUntil([&] { return state.disableResult != 1; }));
    EXPECT_EQ(state.disableResult, 0);

    EXPECT_EQ(state.tickWaitErrors, 0);
    stopServoLoop();
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_EQ(disable_velgrin(state.handle), 0);
}

// Lengths and workspace offsets that a record may hold, each finite, whose pose is finite as
// a double and beyond the floats of the interface: no tick, pose or matrix is a success, and
// the forces go off.
using EppRecord = EppDevice;

TEST_F(EppRecord, APoseBeyondTheCallersFloatsIsNeverASuccess)
{
    // A Vantor's lengths pick its table, so lengths of any size are a Tabrel's (model 3). At
    // its home pose the lengths cancel; reset angles put the arm at rest elsewhere.
    const std::string awayFromHome = "ResetAngle0=0.2\nResetAngle1=0.3\nResetAngle2=0.4\n";
    struct Case
    {
        std::string record;
        int boardModel;
    };
    const Case cases[] = {
        {"ModelType=P\nL1=1e308\nL2=1e308\n" + awayFromHome, 3},
        {"ModelType=P\nL1=1e39\nL2=1e39\n" + awayFromHome, 3},
        {"ModelType=A\nL1=139.7\nL2=139.7\nWorkspaceOffset0=1e308\n", 1},
        {"ModelType=A\nL1=139.7\nL2=139.7\nWorkspaceOffset0=-1e308\n", 1},
        {"ModelType=A\nL1=139.7\nL2=139.7\nWorkspaceOffset1=1e308\n", 1},
        {"ModelType=A\nL1=139.7\nL2=139.7\nWorkspaceOffset1=-1e308\n", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.record);
        const std::string hardware = m_Dir + "/hardware.ini";
        std::ofstream(hardware) << "[epp]\nport = 1\nmodel = " << c.boardModel << "\n";
        std::ofstream(m_Dir + "/Huge Arm.config")
            << c.record << "CardType=EPP\nChannel=0\nEPPDevice=1\n";
        const int h = init_velgrin("Huge Arm");
        ASSERT_GE(h, 0);
        ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_EQ(update_velgrin(h), -22) << "tick " << tick;
        EXPECT_EQ(is_velgrin_forces_enabled(h), 0);
        float pos[3] = {7, 7, 7};
        float matrix[16];
        std::fill(std::begin(matrix), std::end(matrix), 7.0f);
        EXPECT_EQ(get_velgrin_pos(h, pos), -22);
        EXPECT_EQ(get_stylus_matrix(h, matrix), -22);
        const float angles[6] = {0.2f, 0.3f, 0.4f, 0, 0, 0};
        EXPECT_EQ(calc_endpoint_from_joint(h, angles, matrix), -22);
        for (float v : pos)
            EXPECT_EQ(v, 7.0f);
        for (float v : matrix)
            EXPECT_EQ(v, 7.0f);
        EXPECT_EQ(disable_velgrin(h), 0);
    }
    // The same arm with its own lengths and offsets runs.
    WriteRecord("Huge Arm", 1);
    std::ofstream(m_Dir + "/hardware.ini") << "[epp]\nport = 1\n";
    const int h = init_velgrin("Huge Arm");
    ASSERT_GE(h, 0);
    EXPECT_EQ(update_velgrin(h), 0);
    float pos[3];
    EXPECT_EQ(get_velgrin_pos(h, pos), 0);
    for (float v : pos)
        EXPECT_TRUE(std::isfinite(v));
}

TEST_F(EppDevice, APortWithoutABoardDoesNotOpen)
{
    WriteRecord("Wrong Port Arm", 2); // only port 1 is described
    EXPECT_LT(init_velgrin("Wrong Port Arm"), 0);
}

} // namespace
