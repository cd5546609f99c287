// The force safety layer and the servo tick: ramp, kick safety, refusal of values that are
// not numbers, the fault filter, the velocity check, the switch debounce, forces on and off
// on a failing link, and the servo-rate rules. Devices run on a scripted connection or as
// the null model.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <VelgrinIoLib42/velgrin_connection.h>

#include "api/CIOLibAPI.h"
#include "api_fixture.h"
#include "connections/connection_factory.h"
#include "support/fake_connection.h"
#include "support/simulated_clock.h"

namespace
{

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

double Length3(const double* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The null model: the whole force chain runs, nothing reaches hardware.
class NullForces : public ConfigDirTest
{
protected:
    void SetUp() override
    {
        ConfigDirTest::SetUp();
        AllowNull();
        WriteNullDevice("Null Arm");
        h = init_velgrin("Null Arm");
        ASSERT_GE(h, 0);
        d = get_member_data(h);
        ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    }
    int Send(float x, float y = 0, float z = 0)
    {
        const float f[3] = {x, y, z};
        return send_velgrin_force(h, f);
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(update_velgrin(h), 0);
    }

    int h = -1;
    _VELGRIN_DEVICE_DATA* d = nullptr;
};

TEST_F(NullForces, RampLimitsTheForceUntilARequestStaysBelowIt)
{
    struct Case
    {
        int ticks;     // updates since the run started
        float request; // N along x
        double sent;   // length of the force sent
        bool rampOver;
    } cases[] = {
        {1, 2.0f, 0.0005, false}, {100, 2.0f, 0.05, false}, {3999, 2.0f, 1.9995, false},
        {4000, 2.0f, 2.0, false}, {4001, 2.0f, 2.0, true},
    };
    int done = 0;
    for (const Case& c : cases)
    {
        Ticks(c.ticks - done);
        done = c.ticks;
        ASSERT_EQ(Send(c.request), 0) << c.ticks;
        EXPECT_NEAR(Length3(d->LastForce), c.sent, 1e-9) << c.ticks;
        EXPECT_EQ(d->RampActive == 0, c.rampOver) << c.ticks;
    }

    // A run-state reset starts the ramp again; a request of length 0 ends it at once.
    ASSERT_EQ(disable_velgrin_forces(h), 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    Ticks(1);
    ASSERT_EQ(Send(0), 0);
    EXPECT_EQ(d->RampActive, 0);
}

TEST_F(NullForces, KickSafety)
{
    ASSERT_EQ(enable_velgrin_force_kick_safety(h, 1), 0);
    ASSERT_EQ(set_velgrin_force_kick_safety(h, 4.0f), 0);

    // Ramp off: a jump of more than the threshold is refused and nothing is sent.
    ASSERT_EQ(enable_velgrin_ramp_forces(h, 0), 0);
    Ticks(10);
    EXPECT_EQ(Send(5), -7);
    EXPECT_EQ(Length3(d->LastForce), 0.0);
    ASSERT_EQ(Send(3), 0);
    EXPECT_EQ(Send(1), 0); // shorter than the last force: never a kick
    ASSERT_EQ(Send(3), 0);
    EXPECT_EQ(Send(-3), -7); // same length, a 6 N step

    // Ramp on and over: the kicked command goes out as it is and the ramp starts again.
    ASSERT_EQ(enable_velgrin_ramp_forces(h, 1), 0);
    d->RampActive = 0;
    d->LastForce[0] = 0;
    Ticks(5);
    ASSERT_EQ(Send(5), 0);
    EXPECT_EQ(d->LastForce[0], 5.0);
    EXPECT_EQ(d->RampActive, 1);
    EXPECT_EQ(d->UpdateCount, 0);
    Ticks(2);
    ASSERT_EQ(Send(5), 0);
    EXPECT_NEAR(d->LastForce[0], 0.001, 1e-12);
}

TEST_F(NullForces, AfterADisableTheKickCheckForgetsTheOldForce)
{
    ASSERT_EQ(enable_velgrin_ramp_forces(h, 0), 0);
    ASSERT_EQ(enable_velgrin_force_kick_safety(h, 1), 0);
    Ticks(3);
    ASSERT_EQ(Send(3), 0);
    ASSERT_EQ(disable_velgrin_forces(h), 0);
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    Ticks(3);
    EXPECT_EQ(Send(-3), 0);
}

TEST_F(NullForces, ValuesThatAreNotNumbersAreRefused)
{
    Ticks(5000);
    ASSERT_EQ(Send(1), 0);
    for (float bad : {kNaN, kInf, -kInf})
    {
        EXPECT_EQ(Send(bad), -2);
        EXPECT_EQ(Send(0, 0, bad), -2);
        const float f6[6] = {0, 0, 0, 0, bad, 0};
        EXPECT_EQ(send_velgrin_force_6dof(h, f6), -2);
        EXPECT_EQ(send_velgrin_joint_torques(h, f6), -2);
        float applied[6] = {};
        EXPECT_EQ(command_motor_voltages(h, f6, applied), d->ModelType == 4 ? -2 : 0);
        const float volts[6] = {bad, 0, 0, 0, 0, 0};
        EXPECT_EQ(command_motor_voltages(h, volts, applied), -2);
        EXPECT_EQ(Length3(d->LastForce), 1.0) << "a refused command changed the last force";

        EXPECT_EQ(set_velgrin_max_velocity(h, bad), -15);
        EXPECT_EQ(set_velgrin_ramp_forces_rate(h, bad), -9);
        EXPECT_EQ(set_velgrin_force_kick_safety(h, bad), -9);
    }
    EXPECT_FLOAT_EQ(get_velgrin_max_velocity(h), 1200.0f);
    EXPECT_FLOAT_EQ(get_velgrin_ramp_forces_rate(h), 0.5f);
    EXPECT_FLOAT_EQ(get_velgrin_force_kick_safety(h), 4.0f);
    EXPECT_EQ(set_velgrin_max_velocity(h, -1), -15);
    EXPECT_EQ(set_velgrin_max_velocity(h, 300), 0);
    EXPECT_FLOAT_EQ(get_velgrin_max_velocity(h), 300.0f);
    EXPECT_EQ(set_velgrin_ramp_forces_rate(h, -0.1f), -9);
}

TEST_F(NullForces, NullDeviceServoRateAndSaturationSettings)
{
    CIOLibAPI* api = CIOLibAPI::FromHandle(h);
    for (unsigned long rate : {0ul, 1ul, 499ul, 1000ul})
        EXPECT_EQ(api->SetServoLoopRate(rate), 0) << rate;
    EXPECT_EQ(api->GetServoLoopRate(), 0ul);

    d->MotorTable.MotorType[0] = 20;
    d->MotorTable.MotorType[1] = 7;
    d->MotorTable.MotorType[2] = 90;
    EXPECT_EQ(truncate_force_saturation(h), 0);
    EXPECT_EQ(d->MotorTable.TorqueSaturation[0], 241.0);
    EXPECT_EQ(d->MotorTable.TorqueSaturation[1], 66.9);
    EXPECT_EQ(d->MotorTable.TorqueSaturation[2], 1070.0);
    EXPECT_EQ(is_force_saturation_enabled(h), 1);
    EXPECT_EQ(zero_force_saturation(h), 0);
    EXPECT_EQ(is_force_saturation_enabled(h), 0);
}

// A Vantor 1.0 on the parallel-port link, whose connection is a scripted fake.
class ScriptedArm : public ConfigDirTest
{
protected:
    static FakeConnection* s_Link;

    static CIOConnection* MakeFake(_VELGRIN_DEVICE_DATA& data)
    {
        s_Link = new FakeConnection(&data.ConnectionConfig);
        return s_Link;
    }

    void SetUp() override
    {
        ConfigDirTest::SetUp();
        m_Previous = SetConnectionMaker(ConnectionKind::EPP, &MakeFake);
        WriteConfig("Arm", "ModelType=A\nCardType=EPP\nL1=139.700000\nL2=139.700000\n"
                           "Gimbal=0\nEPPDevice=0\n");
        h = init_velgrin("Arm");
        ASSERT_GE(h, 0);
        d = get_member_data(h);
        ASSERT_NE(s_Link, nullptr);
        s_Link->QueueInput(FakeConnection::HealthyInput());
    }
    void TearDown() override
    {
        ConfigDirTest::TearDown();
        SetConnectionMaker(ConnectionKind::EPP, m_Previous);
        s_Link = nullptr;
    }
    static bool AmplifiersOn(const ConnectionOutputBlock& b)
    {
        return (b.ControlFlags & kControlAmplifiers) != 0;
    }

    int h = -1;
    _VELGRIN_DEVICE_DATA* d = nullptr;
    ConnectionMaker m_Previous = nullptr;
};
FakeConnection* ScriptedArm::s_Link = nullptr;

TEST_F(ScriptedArm, FaultFilterCountsLastingLinkFaults)
{
    struct Case
    {
        const char* name;
        std::vector<int> statuses; // answers of the link, in order
        int cardType;              // the link the translation is made for
        std::vector<int> expected; // velgrin_status after each
    } cases[] = {
        {"watchdog sixteen times", std::vector<int>(16, -16), 1,
         []
         {
             std::vector<int> e(15, 0);
             e.push_back(-4);
             return e;
         }()},
        {"one good answer restarts the count",
         []
         {
             std::vector<int> s(15, -16);
             s.push_back(1);
             s.push_back(-16);
             return s;
         }(),
         1, std::vector<int>(17, 0)},
        {"IEEE 1394 communication failure", std::vector<int>(16, -15), 3,
         []
         {
             std::vector<int> e(15, 0);
             e.push_back(-31);
             return e;
         }()},
        {"overcurrent", std::vector<int>(17, -17), 1,
         []
         {
             std::vector<int> e(15, 0);
             e.push_back(-2);
             e.push_back(-2);
             return e;
         }()},
        // An unknown answer is no passing link fault: it is reported, not counted.
        {"unknown answer", {-16, 7, -16}, 1, {0, -10, 0}},
    };
    for (const Case& c : cases)
    {
        // A fresh device and link for each sequence.
        ASSERT_EQ(disable_velgrin(h), 0);
        h = init_velgrin("Arm");
        ASSERT_GE(h, 0);
        d = get_member_data(h);
        d->ConnectionConfig.CardType = c.cardType;
        for (int status : c.statuses)
            s_Link->QueueStatus({status});
        for (size_t i = 0; i < c.statuses.size(); ++i)
            EXPECT_EQ(velgrin_status(h), c.expected[i]) << c.name << " #" << i;
    }
    ASSERT_EQ(disable_velgrin(h), 0);
    h = init_velgrin("Arm");
    d = get_member_data(h);
    s_Link->QueueStatus({-16});
    d->UpdateCount = 50;
    velgrin_status(h);
    EXPECT_EQ(d->UpdateCount, 0) << "a device fault restarts the run";

    // A fault that lasts for weeks of ticks is still a fault: the count must not wrap.
    d->FaultCount = INT32_MAX - 1;
    for (int i = 0; i < 3; ++i) // the link keeps answering its last scripted -16
        EXPECT_EQ(velgrin_status(h), -4) << i;
    EXPECT_EQ(d->FaultCount, INT32_MAX);
}

TEST_F(ScriptedArm, OverspeedDisablesForces)
{
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    ASSERT_EQ(set_velgrin_max_velocity(h, 0.001f), 0);
    // The test ticks far faster than a servo loop: let every rate count as in the window.
    d->RateLower = 0;
    d->RateUpper = 1e12;
    ConnectionInputBlock in = FakeConnection::HealthyInput();
    int r = 0;
    int tick = 0;
    for (; tick < 200 && r == 0; ++tick)
    {
        in.EncoderX = static_cast<uint16_t>(in.EncoderX + 40);
        in.EncoderY = static_cast<uint16_t>(in.EncoderY + 40);
        s_Link->QueueInput(in);
        r = update_velgrin(h);
    }
    EXPECT_EQ(r, -13);
    EXPECT_GT(tick, 100) << "the first 100 updates after a run start never fail";
    EXPECT_EQ(is_velgrin_forces_enabled(h), 0);
    ASSERT_FALSE(s_Link->writes.empty());
    EXPECT_FALSE(AmplifiersOn(s_Link->writes.back()));
}

int CountOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(ScriptedArm, AnArmThatStaysTooFastIsLoggedOnceWithACount)
{
    setenv("ZQV_VKJ_JRV_DEBUG", "1", 1);
    ASSERT_EQ(disable_velgrin(h), 0);
    h = init_velgrin("Arm");
    ASSERT_GE(h, 0);
    d = get_member_data(h);
    ASSERT_EQ(set_velgrin_max_velocity(h, 0.001f), 0);
    d->RateLower = 0;
    d->RateUpper = 1e12;
    d->UpdateCount = 200; // past the first 100 updates of the run

    // Forces are off, so nothing restarts the run: every one of these ticks fails.
    ConnectionInputBlock in = FakeConnection::HealthyInput();
    for (int tick = 0; tick < 30; ++tick)
    {
        in.EncoderX = static_cast<uint16_t>(in.EncoderX + 40 + tick);
        s_Link->QueueInput(in);
        ASSERT_EQ(update_velgrin(h), -13) << tick;
    }
    ASSERT_EQ(set_velgrin_max_velocity(h, 1e9f), 0);
    s_Link->QueueInput(in);
    ASSERT_EQ(update_velgrin(h), 0);
    unsetenv("ZQV_VKJ_JRV_DEBUG");

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(m_Dir))
        if (entry.path().filename().string().rfind("VELGRIN Log (Arm)", 0) == 0)
        {
            std::ifstream file(entry.path());
            log.assign(std::istreambuf_iterator<char>(file), {});
        }
    EXPECT_EQ(CountOf(log, "Velocity Error: rate = "), 1) << log;
    EXPECT_EQ(CountOf(log, "Velocity Error repeated on 29 more updates\n"), 1) << log;
}

TEST_F(ScriptedArm, SwitchChangesAfterTenDifferingReadings)
{
    ConnectionInputBlock pressed = FakeConnection::HealthyInput();
    pressed.StatusBits &= static_cast<uint8_t>(~kStatusSwitchLow);
    const ConnectionInputBlock released = FakeConnection::HealthyInput();
    ASSERT_EQ(update_velgrin(h), 0);
    ASSERT_EQ(get_stylus_switch(h, 0), 0);

    // Nine presses, a release, then ten presses: only the tenth in a row counts.
    for (int i = 0; i < 9; ++i)
    {
        s_Link->QueueInput(pressed);
        ASSERT_EQ(update_velgrin(h), 0);
    }
    EXPECT_EQ(get_stylus_switch(h, 0), 0);
    s_Link->QueueInput(released);
    ASSERT_EQ(update_velgrin(h), 0);
    for (int i = 0; i < 9; ++i)
    {
        s_Link->QueueInput(pressed);
        ASSERT_EQ(update_velgrin(h), 0);
        EXPECT_EQ(get_stylus_switch(h, 0), 0) << i;
    }
    s_Link->QueueInput(pressed);
    ASSERT_EQ(update_velgrin(h), 0);
    EXPECT_EQ(get_stylus_switch(h, 0), 1);
    EXPECT_EQ(get_stylus_switch(h, 3), 0);
    EXPECT_EQ(get_stylus_switch(h, -1), 0);
}

TEST_F(ScriptedArm, AFailedEnableLeavesMotorsAtZeroAndAmplifiersOff)
{
    // Every status poll moves the fake clock on by 100 ms, so the 3 s wait ends at once.
    SimulatedClock clock(100'000);
    s_Link->QueueStatus({-16});
    EXPECT_EQ(enable_velgrin_forces(h), -4);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 0);
    ASSERT_FALSE(s_Link->writes.empty());
    const ConnectionOutputBlock& last = s_Link->writes.back();
    EXPECT_FALSE(AmplifiersOn(last));
    for (uint16_t w : last.DACWord)
        EXPECT_EQ(w, 2047);

    // Without waiting a faulty device is enabled all the same.
    EXPECT_EQ(enable_velgrin_forces_no_wait(h), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 1);
}

TEST_F(ScriptedArm, AFailedZeroWriteOnDisableStillSwitchesOff)
{
    s_Link->QueueStatus({1});
    ASSERT_EQ(enable_velgrin_forces_no_wait(h), 0);
    ASSERT_TRUE(AmplifiersOn(s_Link->writes.back()));
    s_Link->QueueExchangeResults({false});
    EXPECT_LT(disable_velgrin_forces(h), 0);
    EXPECT_EQ(is_velgrin_forces_enabled(h), 0);
    EXPECT_FALSE(AmplifiersOn(s_Link->writes.back()));
}

TEST_F(ScriptedArm, ServoRate)
{
    CIOLibAPI* api = CIOLibAPI::FromHandle(h);
    struct Case
    {
        unsigned long rate;
        int link; // what the link answers
        int expected;
    } cases[] = {
        {0, 1, -14},    {499, 1, -14},    {500, 1, 0},      {1000, -20, -14},
        {1000, 5, -10}, {1000, -21, -10}, {1000, -13, -26}, {1000, 1, 0},
    };
    for (const Case& c : cases)
    {
        s_Link->servoRateResult = c.link;
        s_Link->servoRate = 12345;
        d->NominalRate = 1;
        EXPECT_EQ(api->SetServoLoopRate(c.rate), c.expected) << c.rate << " / " << c.link;
        // Only an accepted rate reaches the link's memory and the velocity filter.
        const bool accepted = c.expected == 0;
        EXPECT_EQ(s_Link->servoRate, accepted ? c.rate : 12345ul) << c.rate << " / " << c.link;
        EXPECT_EQ(d->NominalRate, accepted ? static_cast<double>(c.rate) : 1.0) << c.rate;
    }
    s_Link->servoRateResult = 1;
    ASSERT_EQ(api->SetServoLoopRate(1600), 0);
    EXPECT_EQ(d->NominalRate, 1600.0);
    EXPECT_EQ(d->RateLower, 1500.0);
    EXPECT_EQ(d->RateUpper, 1700.0);
    EXPECT_NEAR(d->VelocityFilter.PrewarpTangent, std::tan(50 * M_PI / 1600), 1e-15);
    EXPECT_EQ(api->GetServoLoopRate(), s_Link->servoRate);

    EXPECT_EQ(override_status_light(h, 2), -10); // only the Tabrel family has one
}

TEST_F(ScriptedArm, VelocityFilterAtTheDefaultRate)
{
    const VelocityFilter& f = d->VelocityFilter;
    EXPECT_NEAR(f.PrewarpTangent, 0.15838, 1e-5);
    EXPECT_NEAR(f.GainB0, 0.13673, 1e-5);
    EXPECT_NEAR(f.GainB1, 0.13673, 1e-5);
    EXPECT_NEAR(f.GainA1, 0.72654, 1e-5);
    EXPECT_EQ(d->RateLower, 900.0);
    EXPECT_EQ(d->RateUpper, 1100.0);
    EXPECT_STREQ(get_velgrin_model_type(h), "VELGRIN Vantor 1.0");
    EXPECT_STREQ(get_hardware_serial_number(h), "Unavailable");
    EXPECT_EQ(get_connection_data(h), static_cast<void*>(s_Link));
}

} // namespace
