// The C interface against careless callers: null pointers, closes that race calls from other
// threads, many threads opening one name at once, a configuration directory with broken
// links, DAC words beyond the hardware and records whose pose overflows.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <VelgrinIoLib42/velgrin_connection.h>

#include "api/CIOLibAPI.h"
#include "api/device_lease.h"
#include "api_fixture.h"
#include "connections/connection_factory.h"
#include "devices/motor_temperature.h"
#include "support/fake_connection.h"

namespace
{

using CallerTest = ConfigDirTest;

struct PointerCall
{
    const char* name;
    std::function<int(int)> call;
};

// Every C function that takes a pointer, once for each of its pointers left null.
std::vector<PointerCall> NullPointerCalls()
{
    static float f6[6], f16[16];
    static long l6[6];
    return {
        {"get_velgrin_info", [](int h) { return get_velgrin_info(h, nullptr, 96); }},
        {"get_velgrin_info size 0", [](int h) { return get_velgrin_info(h, nullptr, 0); }},
        {"get_calibration_status", [](int h) { return get_calibration_status(h, nullptr); }},
        {"send_velgrin_force", [](int h) { return send_velgrin_force(h, nullptr); }},
        {"send_velgrin_force_6dof", [](int h) { return send_velgrin_force_6dof(h, nullptr); }},
        {"send_velgrin_joint_torques",
         [](int h) { return send_velgrin_joint_torques(h, nullptr); }},
        {"get_velgrin_pos", [](int h) { return get_velgrin_pos(h, nullptr); }},
        {"get_velgrin_vel", [](int h) { return get_velgrin_vel(h, nullptr); }},
        {"get_velgrin_inst_vel", [](int h) { return get_velgrin_inst_vel(h, nullptr); }},
        {"get_velgrin_vel_6dof", [](int h) { return get_velgrin_vel_6dof(h, nullptr); }},
        {"get_stylus_matrix", [](int h) { return get_stylus_matrix(h, nullptr); }},
        {"get_velgrin_joint_angles", [](int h) { return get_velgrin_joint_angles(h, nullptr); }},
        {"get_velgrin_joint_vel", [](int h) { return get_velgrin_joint_vel(h, nullptr); }},
        {"get_velgrin_jacobian", [](int h) { return get_velgrin_jacobian(h, nullptr); }},
        {"get_velgrin_encoders", [](int h) { return get_velgrin_encoders(h, nullptr); }},
        {"get_velgrin_encoders_6dof", [](int h) { return get_velgrin_encoders_6dof(h, nullptr); }},
        {"get_gimbal_encoders", [](int h) { return get_gimbal_encoders(h, nullptr); }},
        {"get_encoder_values", [](int h) { return get_encoder_values(h, nullptr); }},
        {"get_last_motor_dac_values", [](int h) { return get_last_motor_dac_values(h, nullptr); }},
        {"get_velgrin_temp", [](int h) { return get_velgrin_temp(h, nullptr); }},
        {"get_velgrin_temp_normalized",
         [](int h) { return get_velgrin_temp_normalized(h, nullptr); }},
        {"get_velgrin_temp_6dof", [](int h) { return get_velgrin_temp_6dof(h, nullptr); }},
        {"get_velgrin_temp_normalized_6dof",
         [](int h) { return get_velgrin_temp_normalized_6dof(h, nullptr); }},
        {"get_velgrin_temp_advance", [](int h) { return get_velgrin_temp_advance(h, 2, nullptr); }},
        {"set_velgrin_temp_advance", [](int h) { return set_velgrin_temp_advance(h, 2, nullptr); }},
        {"set_joint_angle_references",
         [](int h) { return set_joint_angle_references(h, nullptr); }},
        {"apply_encoders_sign in", [](int h) { return apply_encoders_sign(h, nullptr, l6); }},
        {"apply_encoders_sign out", [](int h) { return apply_encoders_sign(h, l6, nullptr); }},
        {"calc_joint_angles_from_enc counts",
         [](int h) { return calc_joint_angles_from_enc(h, nullptr, f6); }},
        {"calc_joint_angles_from_enc angles",
         [](int h) { return calc_joint_angles_from_enc(h, l6, nullptr); }},
        {"calc_encoders_from_joint_angles counts",
         [](int h) { return calc_encoders_from_joint_angles(h, nullptr, f6); }},
        {"calc_encoders_from_joint_angles angles",
         [](int h) { return calc_encoders_from_joint_angles(h, l6, nullptr); }},
        {"calc_endpoint_from_joint angles",
         [](int h) { return calc_endpoint_from_joint(h, nullptr, f16); }},
        {"calc_endpoint_from_joint matrix",
         [](int h) { return calc_endpoint_from_joint(h, f6, nullptr); }},
        {"command_motor_dac_values", [](int h) { return command_motor_dac_values(h, nullptr); }},
        {"command_motor_voltages volts",
         [](int h) { return command_motor_voltages(h, nullptr, f6); }},
        {"command_motor_voltages applied",
         [](int h) { return command_motor_voltages(h, f6, nullptr); }},
    };
}

TEST_F(CallerTest, ANullPointerIsRefusedAfterTheHandleAndNothingIsTouched)
{
    AllowNull();
    WriteNullDevice("Null Arm");
    const int h = init_velgrin("Null Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0); // so that the force calls get that far
    for (const PointerCall& c : NullPointerCalls())
    {
        EXPECT_EQ(c.call(h), VELGRIN_NULL_ARGUMENT) << c.name;
        EXPECT_EQ(c.call(h + 1), VELGRIN_BAD_HANDLE) << c.name << " on a closed slot";
    }
    // The two that answer otherwise, as the header says.
    EXPECT_EQ(init_velgrin(nullptr), -22);
    EXPECT_EQ(is_velgrin_reset_needed(nullptr, 1, nullptr), 0);
    // The device is untouched by all of that.
    EXPECT_EQ(update_velgrin(h), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 1);
}

// A close waits for the call that holds the device, and every call after the close began
// answers a bad handle: the device the running call uses is still whole.
TEST_F(CallerTest, ACloseWaitsForTheCallThatHoldsTheDevice)
{
    AllowNull();
    WriteNullDevice("Null Arm");
    const int h = init_velgrin("Null Arm");
    ASSERT_GE(h, 0);

    std::atomic<int> closed{1}; // the close's result once it returned
    std::thread closer;
    {
        const DeviceLease call(h);
        ASSERT_TRUE(call);
        closer = std::thread([&] { closed = disable_velgrin(h); });
        while (CIOLibAPI::FromHandle(h) != nullptr)
            std::this_thread::yield();
        EXPECT_EQ(update_velgrin(h), VELGRIN_BAD_HANDLE);
        EXPECT_EQ(get_member_data(h), nullptr);
        EXPECT_EQ(closed.load(), 1) << "the close returned while a call held the device";
        EXPECT_NE(call->GetDevice(), nullptr);
        EXPECT_STREQ(call->GetDeviceName(), "Null Arm");
    }
    closer.join();
    EXPECT_EQ(closed.load(), 0);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 0);
}

// Closes and re-opens under threads that keep calling: one thread does the servo work (the
// device functions take no lock, so two such threads, or a second device whose enable looks
// at this one, would race each other by design) and one reads what the open fixed. Run under
// the address and thread checkers, a call on a deleted device fails the test.
TEST_F(CallerTest, ClosingAndReopeningUnderCallingThreadsNeverReachesADeletedDevice)
{
    AllowNull();
    WriteNullDevice("Null Arm");
    std::atomic<int> handle{init_velgrin("Null Arm")};
    ASSERT_GE(handle.load(), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    auto expect = [&](int result, std::initializer_list<int> allowed)
    {
        for (int a : allowed)
            if (result == a)
                return;
        ++unexpected;
    };
    std::thread servo(
        [&]
        {
            const float force[3] = {0.1f, 0.0f, 0.0f};
            float out[16];
            while (!stop)
            {
                const int h = handle;
                expect(enable_velgrin_forces_no_wait(h), {0, -11});
                expect(update_velgrin(h), {0, -11});
                expect(send_velgrin_force(h, force), {0, -11, -12});
                expect(get_velgrin_pos(h, out), {0, -11});
                expect(get_stylus_matrix(h, out), {0, -11});
                expect(get_velgrin_temp(h, out), {0, -11});
                // A success that left the counts as they were would pass for a reading.
                long counts[6] = {LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN, LONG_MIN};
                const int r = get_encoder_values(h, counts);
                expect(r, {0, -11});
                if (r == 0 && counts[0] == LONG_MIN)
                    ++unexpected;
            }
        });
    std::thread reader(
        [&]
        {
            _VELGRIN_INFO_STRUCT info;
            while (!stop)
            {
                const int h = handle;
                expect(get_velgrin_info(h, &info, sizeof info), {0, -11});
                expect(velgrin_check_for_gimbal(h), {0, -11});
                const char* model = get_velgrin_model_type(h);
                if (model != nullptr && std::string(model) != "Null VELGRIN")
                    ++unexpected;
            }
        });
    for (int round = 0; round < 200; ++round)
    {
        EXPECT_EQ(disable_velgrin(handle), 0) << round;
        const int h = init_velgrin("Null Arm");
        EXPECT_GE(h, 0) << round;
        if (h < 0)
            break;
        handle = h;
    }
    stop = true;
    servo.join();
    reader.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 1);
}

TEST_F(CallerTest, ThreadsOpeningOneNameAtOnceShareOneInstance)
{
    AllowNull();
    WriteNullDevice("Null Arm");
    constexpr int kThreads = 8;
    int results[kThreads];
    std::latch start(kThreads);
    std::vector<std::thread> openers;
    for (int& result : results)
        openers.emplace_back(
            [&]
            {
                start.arrive_and_wait();
                result = init_velgrin("Null Arm");
            });
    for (std::thread& t : openers)
        t.join();
    ASSERT_GE(results[0], 0);
    for (int result : results)
        EXPECT_EQ(result, results[0]);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 1);
}

// A dangling and a self-looping link cannot be examined; they are skipped (and reported
// once), and the devices beside them stay listed.
TEST_F(CallerTest, BrokenLinksInTheConfigurationDirectoryHideNoDevice)
{
    AllowNull();
    namespace fs = std::filesystem;
    fs::create_symlink(Path("nowhere"), Path("Ghost.config"));
    fs::create_symlink(Path("Loop.config"), Path("Loop.config"));
    WriteNullDevice("Null Arm");

    ::testing::internal::CaptureStdout();
    const int first = init_velgrin(""); // the first listed device
    const int named = init_velgrin("Null Arm");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(first, 0);
    EXPECT_EQ(named, first);
    EXPECT_STREQ(get_velgrin_model_type(first), "Null VELGRIN");
    EXPECT_EQ(init_velgrin("Ghost"), -22);

    auto count = [&](const std::string& text)
    {
        size_t n = 0;
        for (size_t at = printed.find(text); at != std::string::npos;
             at = printed.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Loop.config"), 1u) << printed;
    EXPECT_EQ(count("Ghost.config"), 1u) << printed;
}

// A Vantor on a scripted link, for what the null model skips: the temperature model and
// the kinematics.
class CallerArm : public ConfigDirTest
{
protected:
    static CIOConnection* MakeFake(_VELGRIN_DEVICE_DATA& data)
    {
        auto* link = new FakeConnection(&data.ConnectionConfig);
        link->QueueInput(FakeConnection::HealthyInput());
        return link;
    }
    void SetUp() override
    {
        ConfigDirTest::SetUp();
        m_Previous = SetConnectionMaker(ConnectionKind::EPP, &MakeFake);
    }
    void TearDown() override
    {
        ConfigDirTest::TearDown();
        SetConnectionMaker(ConnectionKind::EPP, m_Previous);
    }
    // A Vantor 1.0 unless `tokens` say otherwise (a later token wins).
    void WriteArm(const std::string& tokens = "")
    {
        WriteConfig("Arm", "ModelType=A\nCardType=EPP\nL1=139.700000\nL2=139.700000\n"
                           "Gimbal=0\nEPPDevice=0\n" +
                               tokens);
    }

    ConnectionMaker m_Previous = nullptr;
};

TEST_F(CallerArm, ADACWordBeyondTheHardwareNeitherOverheatsNorLocksTheNextOpenOut)
{
    WriteArm();
    int h = init_velgrin("Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    long dac[6] = {LONG_MAX, LONG_MIN, 40000, 0, 0, 0};
    ASSERT_EQ(command_motor_dac_values(h, dac), 0);
    long last[6] = {};
    ASSERT_EQ(get_last_motor_dac_values(h, last), 0);
    EXPECT_EQ(last[0], 32767);
    EXPECT_EQ(last[1], -32768);
    EXPECT_EQ(last[2], 32767);
    float temps[3];
    ASSERT_EQ(get_velgrin_temp(h, temps), 0);
    for (float t : temps)
        EXPECT_LT(t, 100.0f) << "one step at full output";
    ASSERT_EQ(disable_velgrin(h), 0);

    h = init_velgrin("Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    ASSERT_EQ(update_velgrin(h), 0);
    const float force[3] = {0.5f, 0.0f, 0.0f};
    EXPECT_EQ(send_velgrin_force(h, force), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 1);
}

// Lengths and workspace offsets each representable, whose sum in the kinematics is not (a
// Tabrel record may hold any lengths; they are set in the data record here, where the
// kinematics read them).
TEST_F(CallerArm, APoseThatOverflowsIsNeverAnsweredWithSuccess)
{
    WriteArm();
    const int h = init_velgrin("Arm");
    ASSERT_GE(h, 0);
    _VELGRIN_DEVICE_DATA* d = get_member_data(h);
    d->L1 = d->L2 = 1.7e308;
    d->WorkspaceOffset[2] = 1.7e308;
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);

    EXPECT_EQ(update_velgrin(h), -22);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 0) << "no force from a pose that is not there";
    float pos[3] = {7, 7, 7};
    float matrix[16] = {};
    EXPECT_EQ(get_velgrin_pos(h, pos), -22);
    EXPECT_EQ(pos[2], 7.0f);
    EXPECT_EQ(get_stylus_matrix(h, matrix), -22);
    const float angles[6] = {};
    EXPECT_EQ(calc_endpoint_from_joint(h, angles, matrix), -22);

    // Lengths that fit again give a pose again.
    d->L1 = d->L2 = 139.7;
    d->WorkspaceOffset[2] = -35;
    EXPECT_EQ(update_velgrin(h), 0);
    EXPECT_EQ(get_velgrin_pos(h, pos), 0);
}

} // namespace
