// An application's view: this program links only libVelgrinIoLib42.so and includes only its
// public header. It opens a null-model device from a temporary configuration directory,
// runs it, commands it and closes it.
#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace
{

std::atomic<long> g_Allocations{0};

} // namespace

// Counts every allocation of the process, the library's included.
void* operator new(std::size_t size)
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    g_Allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

class NullDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-capi-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        setenv("VELGRIN_CONFIG_DIRECTORY", m_Dir.c_str(), 1);
        setenv("ZQV_ALLOW_NULL_VELGRIN", "1", 1);
        WriteNull("Bench Arm");
    }
    void TearDown() override
    {
        for (int h = 0; h < VELGRIN_MAX_DEVICES; ++h)
            disable_velgrin(h);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
    void WriteNull(const std::string& name)
    {
        std::ofstream(m_Dir + "/" + name + ".config")
            << "ModelType=NULL\nCardType=NULL\nNominalMaxForce=3.300000\n";
    }
    std::string Read(const std::string& file)
    {
        std::ifstream in(m_Dir + "/" + file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_Dir;
};

TEST_F(NullDevice, OpensRunsCommandsAndCloses)
{
    const int h = init_velgrin("Bench Arm");
    ASSERT_GE(h, 0);
    EXPECT_STREQ(get_velgrin_model_type(h), "Null VELGRIN");
    EXPECT_EQ(init_velgrin("Bench Arm"), h);

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(update_velgrin(h), 0);
    float pos[3] = {9, 9, 9};
    ASSERT_EQ(get_velgrin_pos(h, pos), 0);
    EXPECT_EQ(pos[0], 0.0f); // identity stylus transform
    float m[16];
    ASSERT_EQ(get_stylus_matrix(h, m), 0);
    EXPECT_EQ(m[0], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    float q[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(get_velgrin_joint_angles(h, q), 0);
    EXPECT_EQ(q[3], 0.0f);

    const float force[3] = {1, 0, 0};
    EXPECT_EQ(send_velgrin_force(h, force), -12);
    ASSERT_EQ(enable_velgrin_forces(h), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 1);
    EXPECT_EQ(send_velgrin_force(h, force), 0);
    const float torques[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(send_velgrin_joint_torques(h, torques), 0);
    EXPECT_EQ(disable_velgrin_forces(h), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 0);

    EXPECT_EQ(disable_velgrin(h), 0);
    EXPECT_EQ(update_velgrin(h), -11);
    // Closing kept the motor temperatures for the next session.
    EXPECT_FALSE(Read("VELGRIN Temperature (Bench Arm)").empty());
}

TEST_F(NullDevice, PinchCalibrationRoundTrip)
{
    // The words are not checked: the first pair is the minimum whatever it is called.
    std::ofstream(m_Dir + "/Pinch Calibration (Bench Arm)") << "PinchMax 900 \nPinchMin 100 \n";
    int h = init_velgrin("Bench Arm");
    ASSERT_GE(h, 0);
    EXPECT_EQ(is_pinch_calibrated(h), 1);
    EXPECT_EQ(get_member_data(h)->PinchMin, 900);
    EXPECT_EQ(get_member_data(h)->PinchMax, 100);

    // Without a pinch attachment nothing is written and the range is 0..1.
    EXPECT_EQ(set_pinch_limits(h, 10, 20), 0);
    EXPECT_EQ(get_member_data(h)->PinchMax, 1);
    EXPECT_EQ(Read("Pinch Calibration (Bench Arm)"), "PinchMax 900 \nPinchMin 100 \n");

    get_member_data(h)->PinchType = 2;
    EXPECT_EQ(set_pinch_limits(h, 150, 850), 0);
    EXPECT_EQ(Read("Pinch Calibration (Bench Arm)"), "PinchMin 150 \nPinchMax 850 \n");
    ASSERT_EQ(disable_velgrin(h), 0);

    h = init_velgrin("Bench Arm");
    ASSERT_GE(h, 0);
    EXPECT_EQ(is_pinch_calibrated(h), 1);
    EXPECT_EQ(get_member_data(h)->PinchMin, 150);
    EXPECT_EQ(get_member_data(h)->PinchMax, 850);
    ASSERT_EQ(disable_velgrin(h), 0);

    std::ofstream(m_Dir + "/Pinch Calibration (Bench Arm)") << "PinchMin 150 \nPinchMax\n";
    h = init_velgrin("Bench Arm");
    EXPECT_EQ(is_pinch_calibrated(h), 0);
    EXPECT_EQ(get_member_data(h)->PinchMin, 150); // scanned before the failure
}

TEST_F(NullDevice, UpdateAndForceAllocateNothingOnceRunning)
{
    const int h = init_velgrin("Bench Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    const float force[3] = {0.5f, -0.25f, 1.0f};
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(update_velgrin(h), 0);
        ASSERT_EQ(send_velgrin_force(h, force), 0);
    }
    const long before = g_Allocations.load();
    for (int i = 0; i < 2000; ++i)
    {
        update_velgrin(h);
        send_velgrin_force(h, force);
    }
    EXPECT_EQ(g_Allocations.load() - before, 0);
}

TEST_F(NullDevice, UnloadClosesEveryOpenDevice)
{
    WriteNull("Second Arm");
    EXPECT_EXIT(
        {
            if (init_velgrin("Bench Arm") < 0 || init_velgrin("Second Arm") < 0)
                std::_Exit(3);
            std::exit(0); // the library unloads with both devices open
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(Read("VELGRIN Temperature (Bench Arm)").empty());
    EXPECT_FALSE(Read("VELGRIN Temperature (Second Arm)").empty());
}

int g_LoopHandle = -1;
std::atomic<int> g_LoopTicks{0};

int ForceTick(void*)
{
    update_velgrin(g_LoopHandle);
    float force[3] = {0.1f, 0.0f, 0.0f};
    send_velgrin_force(g_LoopHandle, force);
    ++g_LoopTicks;
    return 0;
}

// Opens the device, runs the loop for a few ticks and leaves without stopping it.
[[noreturn]] void ExitWithTheLoopRunning()
{
    g_LoopHandle = init_velgrin("Bench Arm");
    if (g_LoopHandle < 0 || createServoLoop() != 0)
        std::_Exit(3);
    if (startServoLoop(ForceTick, nullptr) != 0)
        std::_Exit(4);
    while (g_LoopTicks.load() < 2) // the null device ticks on the 100 ms wait
    {
    }
    // No stop, no destroy: unload must end the loop before it deletes the device that the
    // callback is using.
    std::exit(0);
}

TEST_F(NullDevice, UnloadWithTheServoLoopRunningEndsItFirst)
{
    // The loop's lock file goes into this test's own folder, away from parallel tests.
    setenv("XDG_RUNTIME_DIR", m_Dir.c_str(), 1);
    EXPECT_EXIT(ExitWithTheLoopRunning(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(Read("VELGRIN Temperature (Bench Arm)").empty());
}

} // namespace
