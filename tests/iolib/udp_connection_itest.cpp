// The LAN connection against the device emulator over loopback UDP. The worker thread runs
// for real; the tests drive the servo side themselves (ReadWriteVELGRINData) and decide how
// many commands go out, so that which statuses exist at each read is known. Waits are for
// traffic to happen, bounded, and never assert how long it took.
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

#include "base/diagnostic_log.h"
#include "base/status_codes.h"
#include "connections/udp_connection.h"
#include "devices/device_data.h"
#include "platform/event.h"
#include "platform/files.h"
#include "sim/lan_device_emulator.h"
#include "support/comma_locale.h"

namespace
{

// Both ends of a link here work from these bytes: they go into the device side and into the
// connection's SafetyKey. A status signed with any other key is dropped, so the two copies must
// stay the same.
constexpr uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                              0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
// A number of periods, not a flag: 1 << 30 is about 1.07 billion, far more than a test runs
// through, and it still fits an int.
constexpr int kSilentForever = 1 << 30;

// Polls on the calling thread. The condition is tried before the clock is looked at, so one that
// already holds returns true at once. After the deadline the answer is false without another try,
// and the caller has to assert on it.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    // The steady clock is used so that a change of the system time can neither stretch nor cut the
    // wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Zero torque on all three motors and the amplifiers off.
void ExpectNoForce(const LanCommandRecord& command)
{
    // DAC words are 12-bit and inverted: a 16-bit value v goes out as 4095 - (v >> 4). The middle
    // value 32768 gives 4095 - 2048 = 2047, which is zero torque.
    EXPECT_EQ(command.dac[0], 2047);
    EXPECT_EQ(command.dac[1], 2047);
    EXPECT_EQ(command.dac[2], 2047);
    EXPECT_EQ(command.controlFlags & kControlAmplifiers, 0);
}

// Pairs one emulator with one connection. A test calls Open, sets faults and outputs, then
// StartClock. From there Read and Write stand in for the servo loop, and the wait helpers line the
// test thread up with the worker and emulator threads.
class LanLinkTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so a worker still running is stopped before the fixture's
    // members are destroyed.
    void TearDown() override { Close(); }

    // May be called repeatedly in one test, as the loops over rates and faults do; each call
    // starts from a new emulator, default device data and a new connection. An ASSERT that fails
    // in here leaves this helper, not the test that called it.
    void Open(sim::LanEmulatorOptions options = {})
    {
        Close();
        // Overwrites whatever key the caller's options held, so that a test for a wrong key has to
        // use the wrongKey fault instead.
        std::copy(std::begin(kKey), std::end(kKey), options.key);
        emulator = std::make_unique<sim::LanDeviceEmulator>(options);
        ASSERT_TRUE(emulator->Start()) << emulator->Error();

        SetDeviceDataDefaults(data);
        ConnectionConfig& config = data.ConnectionConfig;
        config.CardType = 5;
        std::copy(std::begin(kKey), std::end(kKey), config.SafetyKey);
        config.DeviceAddress.Family = AF_INET;
        // The address record holds port and address in network byte order, while the emulator
        // reports its port in host order.
        config.DeviceAddress.Port = htons(emulator->Port());
        config.DeviceAddress.Address = htonl(INADDR_LOOPBACK);
        connection = std::make_unique<CUDPConnection3>(&config, &data);
        ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    }

    void Close()
    {
        // The order matters: the clock is stopped first, which ends the worker that sets `tick`,
        // then the connection is closed, and the emulator goes last so that the final command
        // still has a receiver. The null check makes a second call harmless.
        if (connection)
        {
            connection->EnableServoLoopTimer(nullptr, 0);
            connection->DeleteConnection();
            connection.reset();
        }
        emulator.reset();
    }

    // Starting the clock makes the worker send one command without any Write. The tests count on
    // that first datagram, so outputs and rates that it should carry must be set before this call.
    void StartClock() { ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk); }

    CommUDPThread& Worker() { return connection->Worker(); }
    // The read half of a servo tick: takes over the newest stored status, or counts a miss when
    // there is none. It returns true during misses too, and false once the link has failed.
    bool Read() { return connection->ReadWriteVELGRINData(0, 0); }
    // The write half of a servo tick: hands m_Output to the worker, which sends it from its own
    // thread. A test that looks at the emulator afterwards must wait for the command to arrive.
    bool Write() { return connection->ReadWriteVELGRINData(1, 2); }

    // The count is a total since the emulator started, not a number of further commands. To wait
    // for one more, take the total first and pass that plus one.
    bool WaitForCommands(uint64_t count)
    {
        return WaitUntil([&] { return emulator->Stats().commands >= count; });
    }
    // Counts the statuses that the worker kept. One that fails its check or repeats an old
    // sequence does not move this number.
    bool WaitForStatuses(uint32_t count)
    {
        return WaitUntil([&] { return Worker().StatusesReceived() >= count; });
    }
    // Every queued command sent and applied, every status sent received.
    void Settle()
    {
        // Three things have to hold at once: nothing is queued, each command sent was either
        // applied or rejected, and each status sent has arrived. The last compares datagrams, not
        // kept statuses, as otherwise a dropped status would leave this waiting until the timeout.
        // The totals match because Open creates both sides together.
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                sim::LanEmulatorStats stats = emulator->Stats();
                return !Worker().HasPendingCommand() &&
                       stats.commands + stats.rejected == Worker().CommandsSent() &&
                       stats.statusesSent == Worker().DatagramsReceived();
            }));
    }
    void SetSilent(bool silent)
    {
        // Reads the present faults and changes one field, so that other faults a test has set stay
        // in force.
        sim::LanEmulatorFaults faults = emulator->Faults();
        faults.silentPeriods = silent ? kSilentForever : 0;
        emulator->SetFaults(faults);
    }
    // One command, answered by exactly one status, with the device otherwise silent.
    void DeliverOneStatus()
    {
        // Settling first keeps a status still on its way from being counted as the new one. The
        // device is then heard for a single command and silenced again, and the second Settle with
        // the exact comparison shows that one status came, not two.
        Settle();
        uint32_t before = Worker().StatusesReceived();
        SetSilent(false);
        // Goes straight to the worker with the output block as it stands, leaving the connection's
        // reads, and so its miss count, untouched.
        ASSERT_TRUE(Worker().QueueCommand(connection->m_Output));
        ASSERT_TRUE(WaitForStatuses(before + 1));
        SetSilent(true);
        Settle();
        ASSERT_EQ(Worker().StatusesReceived(), before + 1);
    }

    _VELGRIN_DEVICE_DATA data{};
    std::unique_ptr<sim::LanDeviceEmulator> emulator;
    std::unique_ptr<CUDPConnection3> connection;
    // The worker sets this while the clock runs. As the last member it is destroyed first, before
    // the connection, so the clock must have been stopped by then.
    platform::Event tick{true, false};
};

TEST_F(LanLinkTest, TheCommandCounterStartsAt1AndWrapsAfter255)
{
    Open();
    const uint16_t dac[3] = {40000, 20000, 32768};
    connection->SetDACValues(dac);
    connection->m_Output.ControlFlags = kControlAmplifiers | 6;
    StartClock();

    ASSERT_TRUE(WaitForCommands(1));
    // LastCommand is read right after the first arrival and before any Write, so this is the
    // command that the clock start sent by itself.
    LanCommandRecord first = emulator->LastCommand();
    EXPECT_EQ(first.commandCounter, 1u);
    EXPECT_EQ(first.servoRate, 1000);
    // 40000 >> 4 is 2500, giving 1595 on the wire; 20000 >> 4 is 1250, giving 2845. Values on
    // either side of the middle show that the direction is reversed.
    EXPECT_EQ(first.dac[0], 4095 - (40000 >> 4));
    EXPECT_EQ(first.dac[1], 4095 - (20000 >> 4));
    EXPECT_EQ(first.dac[2], 2047);
    EXPECT_EQ(first.controlFlags, kControlAmplifiers | 6);

    // One queued command per period gives one datagram: the counter counts datagrams.
    for (uint32_t sent = 2; sent <= 260; ++sent)
    {
        // Each Write waits for its datagram before the next one. Two writes within one period
        // could otherwise share a datagram, and the counter would fall behind `sent`.
        ASSERT_TRUE(Write());
        ASSERT_TRUE(WaitForCommands(sent));
        // The counter is one byte wide and passes through 0 on the wrap: command 255 carries 255,
        // command 256 carries 0 and command 257 carries 1. Going on to 260 covers both sides of
        // it.
        ASSERT_EQ(emulator->LastCommand().commandCounter, sent % 256) << "command " << sent;
    }
}

TEST_F(LanLinkTest, CommandsCarryTheServoRate)
{
    for (unsigned long rate : {450ul, 1000ul, 2050ul})
    {
        SCOPED_TRACE(rate);
        Open();
        // Set between Open and StartClock, because the test looks at the first command, which
        // leaves as soon as the clock starts.
        ASSERT_EQ(connection->SetServoLoopRate(rate), kConnOk);
        StartClock();
        ASSERT_TRUE(WaitForCommands(1));
        EXPECT_EQ(emulator->LastCommand().servoRate, rate);
    }
}

TEST_F(LanLinkTest, OnlyTheNewerOfTwoStatusesReachesTheInputBlock)
{
    Open();
    // Silenced before the clock starts, so that the worker's own first command brings no status
    // and the two below are the only ones.
    SetSilent(true);
    StartClock();
    auto place = [&](double angle)
    {
        // WithArm hands the lambda the arm model and returns its result. Placing the joint and
        // reading its count in one call gives the exact word that the next status should carry.
        return emulator->WithArm(
            [angle](sim::ArmModel& arm)
            {
                arm.SetJointState(0, angle);
                return arm.EncoderCount(0);
            });
    };

    uint16_t older = place(0.3);
    DeliverOneStatus();
    uint16_t newer = place(-0.3);
    DeliverOneStatus();
    // Guards the test itself: with equal counts the check on EncoderX could not tell which status
    // was taken.
    ASSERT_NE(older, newer);

    // ReceivedCount belongs to the connection and counts statuses taken over by reads. The worker
    // has stored two by now, yet one read raises this by one.
    int received = connection->ReceivedCount();
    ASSERT_TRUE(Read());
    EXPECT_EQ(connection->m_Input.EncoderX, newer);
    EXPECT_EQ(connection->ReceivedCount(), received + 1) << "the older status is skipped";
    ASSERT_TRUE(Read());
    EXPECT_EQ(connection->m_Input.EncoderX, newer) << "no new status keeps the last good input";
    EXPECT_EQ(connection->ReceivedCount(), received + 1);
}

TEST_F(LanLinkTest, HundredReadsWithoutStatusKeepTheLinkAndTheNextFailsIt)
{
    sim::LanEmulatorOptions options;
    options.faults.silentPeriods = kSilentForever;
    Open(options);
    connection->m_Output.ControlFlags |= kControlAmplifiers;
    StartClock();

    // A servo tick reads and writes; only the read counts.
    for (int tickCount = 1; tickCount <= CUDPConnection3::kMaxMissedReads; ++tickCount)
    {
        // Three calls are made per tick. If writes counted as misses as well, the limit of 100
        // would be passed in the 34th tick instead of after the loop.
        ASSERT_TRUE(Read()) << tickCount;
        ASSERT_TRUE(Write()) << tickCount;
        ASSERT_TRUE(Write()) << tickCount;
    }
    EXPECT_EQ(connection->MissCount(), 100);
    EXPECT_EQ(connection->HasCommunicationFailed(), 0);
    EXPECT_NE(connection->GetDeviceStatus(), kConnCommFailed);

    // This is read 101. The limit itself is still tolerated; the failure comes with the first miss
    // beyond it.
    EXPECT_FALSE(Read());
    EXPECT_EQ(connection->HasCommunicationFailed(), 1);
    EXPECT_EQ(connection->GetDeviceStatus(), kConnCommFailed);
    EXPECT_EQ(connection->ExchangeData(1, 2), kConnCommFailed);
    EXPECT_EQ(TranslateConnectionError(connection.get(), connection->GetDeviceStatus()),
              kVelgrinCommFailed);

    // Forces off: whatever the device model writes now, the device is told to let go.
    EXPECT_EQ(connection->AreAmplifiersEnabled(), 0);
    // A value of 0 would be sent as 4095, the far end of the torque range. Together with the
    // amplifier flag it is the worst a device model could ask for on a failed link.
    const uint16_t full[3] = {0, 0, 0};
    connection->SetDACValues(full);
    connection->m_Output.ControlFlags |= kControlAmplifiers;
    // Settling fixes the number of commands before the next Write, so that the one waited for
    // below is that Write's and not an earlier one still under way.
    Settle();
    uint64_t commands = emulator->Stats().commands;
    // Write reports the failed link by returning false, but a command is still sent: the device
    // has to be told to drop its force.
    EXPECT_FALSE(Write());
    ASSERT_TRUE(WaitForCommands(commands + 1));
    LanCommandRecord last = emulator->LastCommand();
    ExpectNoForce(last);

    // The device answering again does not revive the link; opening it again does.
    SetSilent(false);
    EXPECT_FALSE(Read());
    // The clock is stopped before the same connection object is allocated again. That second
    // allocation clears the failure; a status alone does not.
    ASSERT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    EXPECT_EQ(connection->HasCommunicationFailed(), 0);
    StartClock();
    EXPECT_TRUE(Read());
}

TEST_F(LanLinkTest, AStatusInBetweenStartsTheCountAgain)
{
    sim::LanEmulatorOptions options;
    options.faults.silentPeriods = kSilentForever;
    Open(options);
    StartClock();

    for (int i = 0; i < 60; ++i)
    {
        ASSERT_TRUE(Read());
    }
    // 60 misses here and 100 more below make 160 in total, well above the limit. The link survives
    // them because the status in between sets the count back to 0, so only misses in a row matter.
    EXPECT_EQ(connection->MissCount(), 60);
    DeliverOneStatus();
    ASSERT_TRUE(Read());
    EXPECT_EQ(connection->MissCount(), 0);
    for (int i = 0; i < CUDPConnection3::kMaxMissedReads; ++i)
    {
        ASSERT_TRUE(Read()) << i;
    }
    EXPECT_FALSE(Read());
}

// A captured status played back as fast as the commands go out: signed by the device, but
// not news. The link must fail as for a silent device, and the device be told to let go.
TEST_F(LanLinkTest, AReplayedStatusDoesNotKeepTheLinkAlive)
{
    Open();
    SetSilent(true);
    connection->m_Output.ControlFlags |= kControlAmplifiers;
    StartClock();
    // One genuine status is needed first: it gives the device something to replay and sets the
    // sequence that the replays are compared with.
    DeliverOneStatus();
    ASSERT_TRUE(Read());
    const uint32_t kept = Worker().StatusesReceived();
    const uint64_t sentBefore = emulator->Stats().statusesSent;

    // A new fault set replaces the old one as a whole, which also ends the silence set above; the
    // device now answers, but with old news.
    sim::LanEmulatorFaults faults;
    faults.replay = true;
    emulator->SetFaults(faults);
    for (int tickCount = 1; tickCount <= CUDPConnection3::kMaxMissedReads; ++tickCount)
    {
        ASSERT_TRUE(Write()) << tickCount;
        Settle(); // the command answered, the replayed status received
        ASSERT_TRUE(Read()) << tickCount;
    }
    // The device answers nearly every command with the replay (one may be lost to a period
    // boundary on a loaded machine); none of them may count.
    EXPECT_GE(emulator->Stats().statusesSent - sentBefore, 90u) << "replays were sent";
    EXPECT_EQ(Worker().StatusesReceived(), kept) << "every replayed status was dropped";
    // Each of the 100 reads in the loop was a miss in spite of the arriving datagrams, so this one
    // goes over the limit just as with a silent device.
    EXPECT_FALSE(Read());
    EXPECT_EQ(connection->GetDeviceStatus(), kConnCommFailed);
    EXPECT_EQ(connection->AreAmplifiersEnabled(), 0);
}

TEST_F(LanLinkTest, StatusesThatFailTheirCheckAreDropped)
{
    struct Case
    {
        const char* what;
        sim::LanEmulatorFaults faults;
    };
    // Each case spoils one property of the datagram. The last leaves 28 bytes, the length of an
    // HMAC-SHA-224 tag, so that nothing is left of the message itself.
    Case cases[] = {
        {"another key", {.wrongKey = true}},
        {"another type", {.wrongType = true}},
        {"cut inside the measured values", {.shortLength = 180}},
        {"a tag and nothing else", {.shortLength = 28}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sim::LanEmulatorOptions options;
        options.faults = c.faults;
        Open(options);
        // Moves the joint off its zero so that a status decoded by mistake would show up as a
        // nonzero EncoderX.
        emulator->WithArm([](sim::ArmModel& arm) { arm.SetJointState(0, 0.4); });
        StartClock();
        for (uint64_t sent = 1; sent <= 5; ++sent)
        {
            // Waiting for the answer to the previous command before writing the next makes sure
            // that at least five bad statuses were really sent, so a count of 0 kept means they
            // were refused.
            ASSERT_TRUE(WaitUntil([&] { return emulator->Stats().statusesSent >= sent; }));
            ASSERT_TRUE(Write());
        }
        Settle();
        EXPECT_EQ(Worker().StatusesReceived(), 0u);
        ASSERT_TRUE(Read());
        EXPECT_EQ(connection->ReceivedCount(), 0);
        EXPECT_EQ(connection->m_Input.EncoderX, 0);
        // A dropped status is treated by the read as no status at all: one read, one miss.
        EXPECT_EQ(connection->MissCount(), 1);

        // The same connection takes the next good status, so the bad ones before it leave nothing
        // behind that would need a reopening.
        emulator->SetFaults({});
        ASSERT_TRUE(Write());
        ASSERT_TRUE(WaitForStatuses(1));
        ASSERT_TRUE(Read());
        EXPECT_EQ(connection->ReceivedCount(), 1);
        EXPECT_NE(connection->m_Input.EncoderX, 0);
    }
}

TEST_F(LanLinkTest, DecodesTheStatusIntoTheInputBlock)
{
    sim::LanEmulatorOptions options;
    options.revision = 2;
    for (int j = 3; j < 6; ++j)
    {
        options.arm.joints[j].countsPerTurn = 40000;
    }
    Open(options);
    SetSilent(true);
    StartClock();
    emulator->WithArm(
        [](sim::ArmModel& arm)
        {
            arm.SetJointState(0, 0.5);
            arm.SetJointState(3, 0.1);
            arm.SetStylusSwitch(true);
        });
    DeliverOneStatus();
    // The expected words are asked from the arm model rather than worked out here, so the test
    // checks the wire format and decoding without repeating the encoder arithmetic.
    auto counts = emulator->WithArm(
        [](sim::ArmModel& arm)
        {
            return std::array<uint16_t, 5>{arm.EncoderCount(0), arm.EncoderCount(1),
                                           arm.EncoderCount(2), arm.EncoderCount(3),
                                           arm.StatusBits()};
        });
    ASSERT_TRUE(Read());
    // A reference, not a copy: the reads further down show through it as well.
    const ConnectionInputBlock& in = connection->m_Input;
    EXPECT_EQ(in.EncoderX, counts[0]);
    EXPECT_EQ(in.EncoderY, counts[1]);
    EXPECT_EQ(in.EncoderZ, counts[2]);
    EXPECT_EQ(in.GimbalWord1, counts[3]);
    EXPECT_EQ(in.StatusBits, counts[4]);
    EXPECT_EQ(connection->ReadSwitch(0), 1);
    // The link ORs 0x0D into what the device sent: with revision 2 that gives 0x0F.
    EXPECT_EQ(in.SpeedErrorsRevision, 0x0D | 2) << "the link marks every status";
    EXPECT_EQ(in.TimerCounter, 1) << "the link counts the statuses it decodes";

    // The Kestal's gimbal is rescaled from its 3500..4125 range onto 4125..0.
    connection->m_ModelType = 5;
    const double perCount = 2 * M_PI / 40000;
    emulator->WithArm(
        [&](sim::ArmModel& arm)
        {
            // The added half count puts the angle in the middle of an encoder step, so that
            // rounding in the conversion to radians and back cannot tip it into the neighbouring
            // count.
            arm.SetJointState(3, (3600 + 0.5) * perCount);
            arm.SetJointState(4, (3000 + 0.5) * perCount);
            arm.SetJointState(5, (4200 + 0.5) * perCount);
        });
    DeliverOneStatus();
    ASSERT_TRUE(Read());
    // (4125 - 3600) / 625 * 4125 = 3465. The other two lie outside the range and are clamped: 3000
    // is below 3500 and gives 4125, 4200 is above 4125 and gives 0.
    EXPECT_EQ(in.GimbalWord1, 3465);
    EXPECT_EQ(in.GimbalWord2, 4125);
    EXPECT_EQ(in.GimbalWord3, 0);
}

TEST_F(LanLinkTest, DeviceFaultsReachTheDeviceStatus)
{
    struct Case
    {
        const char* what;
        sim::ArmFaults faults;
        int status;
    } cases[] = {
        {"watchdog", {.watchdog = true}, kConnWatchdog},
        {"overcurrent", {.overcurrent = true}, kConnOverCurrent},
        {"overspeed", {.overspeedBits = 0x40}, kConnOverSpeed},
        {"none", {}, kConnOk},
    };
    Open();
    SetSilent(true);
    StartClock();
    // The cases share one connection, and the one without a fault comes last: it shows that a
    // fault is not latched but clears with the next clean status.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        emulator->WithArm([&](sim::ArmModel& arm) { arm.SetFaults(c.faults); });
        DeliverOneStatus();
        ASSERT_TRUE(Read());
        EXPECT_EQ(connection->GetDeviceStatus(), c.status);
    }
}

TEST_F(LanLinkTest, AMotorCurrentOf3Point6AmpsReadsAsOvercurrent)
{
    sim::LanEmulatorOptions options;
    options.arm.overcurrentLimit = 100; // the device itself never flags it
    options.arm.joints[0].ampsPerCount = 0.01;
    Open(options);
    SetSilent(true);
    StartClock();
    connection->m_Output.ControlFlags |= kControlAmplifiers;
    // At 0.01 A per count these are 3.5 A, which is accepted, and 3.6 A, which is reported, so the
    // link's own limit lies between the two.
    for (auto [counts, status] : {std::pair{350, kConnOk}, std::pair{360, kConnOverCurrent}})
    {
        SCOPED_TRACE(counts);
        // Written into the output block directly in wire counts, as the distance from the zero
        // word: 2047 - 350 = 1697 and 2047 - 360 = 1687.
        connection->m_Output.DACWord[0] = static_cast<uint16_t>(2047 - counts);
        DeliverOneStatus();
        ASSERT_TRUE(Read());
        EXPECT_EQ(connection->GetDeviceStatus(), status);
    }
}

TEST_F(LanLinkTest, MeasuredTemperaturesAndVelocitiesFeedTheDeviceRecord)
{
    sim::LanEmulatorOptions options;
    options.arm.joints[1].gravityTorque = 0; // one period changes no speed by much
    options.arm.joints[2].gravityTorque = 0;
    Open(options);
    SetSilent(true);
    StartClock();
    MotorThermalState& thermal = data.MotorThermalState;
    emulator->WithArm(
        [](sim::ArmModel& arm)
        {
            for (int j = 0; j < 6; ++j)
            {
                arm.SetMotorTemperature(j, 30.0 + j);
            }
        });

    // A computed thermal model and computed velocities: the link leaves them alone.
    DeliverOneStatus();
    ASSERT_TRUE(Read());
    EXPECT_DOUBLE_EQ(thermal.WindingTemp[0], 26.0);
    EXPECT_DOUBLE_EQ(data.VelocityFilter.SuppliedVelocity[0], 0.0);

    thermal.UpdateType = 1;
    // One motor gets an offset unlike the default of 10 that the others keep, so that a link using
    // a single offset for all six would be caught: motor 2 becomes 32 + 4 = 36, motor 5 becomes 35
    // + 10 = 45.
    thermal.MeasuredWindingOffset[2] = 4.0;
    data.VelocityFilter.Flags = kVelocityFromLink;
    // Different for each axis, so that swapped axes or a factor taken from the wrong axis changes
    // the result.
    const double perCount[3] = {0.001, 0.002, 0.004};
    std::copy(std::begin(perCount), std::end(perCount), data.RadiansPerCount);
    double rates[3] = {};
    Settle();
    emulator->WithArm(
        [&](sim::ArmModel& arm)
        {
            arm.SetJointState(0, 0.0, 1.0);
            arm.SetJointState(1, 0.0, -0.5);
            arm.SetJointState(2, 0.0, 0.25);
            for (int j = 0; j < 3; ++j)
            {
                rates[j] = 1.0 / arm.RadiansPerCount(j); // counts per second per rad/s
            }
        });
    DeliverOneStatus();
    ASSERT_TRUE(Read());
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        double offset = i == 2 ? 4.0 : 10.0;
        EXPECT_NEAR(thermal.HousingTemp[i], 30.0 + i, 0.01);
        EXPECT_NEAR(thermal.MeasuredHousingTemp[i], 30.0 + i, 0.01);
        EXPECT_NEAR(thermal.WindingTemp[i], 30.0 + i + offset, 0.01);
        EXPECT_NEAR(thermal.MeasuredWindingTemp[i], 30.0 + i + offset, 0.01);
    }
    // Joint speeds in counts per second, negated, in the record's radians per count.
    const double speeds[3] = {1.0, -0.5, 0.25};
    double supplied[3];
    for (int i = 0; i < 3; ++i)
    {
        supplied[i] = data.VelocityFilter.SuppliedVelocity[i];
        // The 5 percent margin leaves room for the period that the arm model runs through before
        // it reports. The sign flips: the joint turning at -0.5 rad/s has to give a positive
        // supplied velocity.
        EXPECT_NEAR(supplied[i], -speeds[i] * rates[i] * perCount[i],
                    0.05 * std::fabs(speeds[i] * rates[i] * perCount[i]))
            << i;
    }

    // A read without a new status applies the kept values again.
    std::fill(std::begin(thermal.WindingTemp), std::end(thermal.WindingTemp), 0.0);
    std::fill(std::begin(thermal.HousingTemp), std::end(thermal.HousingTemp), 0.0);
    std::fill(std::begin(data.VelocityFilter.SuppliedVelocity),
              std::end(data.VelocityFilter.SuppliedVelocity), 0.0);
    ASSERT_TRUE(Read());
    // Still two, so the values checked below can only come from the kept status and not from a
    // fresh one.
    EXPECT_EQ(connection->ReceivedCount(), 2);
    EXPECT_NEAR(thermal.HousingTemp[5], 35.0, 0.01);
    EXPECT_NEAR(thermal.WindingTemp[5], 45.0, 0.01);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_DOUBLE_EQ(data.VelocityFilter.SuppliedVelocity[i], supplied[i]);
    }
}

TEST_F(LanLinkTest, StartTwiceStopAndStartAgain)
{
    Open();
    StartClock();
    EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
    // The count is waited for because the new thread may not have run yet when the start call
    // returns.
    ASSERT_TRUE(WaitUntil([&] { return Worker().ThreadStarts() == 1; }));
    EXPECT_TRUE(tick.WaitAndReset(2000));
    // Checked again after a tick, by which time a second thread would have had a chance to show
    // up.
    EXPECT_EQ(Worker().ThreadStarts(), 1u) << "starting twice makes one thread";

    for (uint32_t round = 2; round <= 6; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
        // Looked at without waiting: when the stop call returns, the thread must already be gone.
        // The socket stays open, so that the clock can be started again without a new allocation.
        EXPECT_EQ(Worker().ThreadState(), CommUDPThread::kStateNoThread);
        EXPECT_TRUE(Worker().IsSocketOpen());
        // A start right after a stop has a thread of its own that ticks and sends.
        ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
        EXPECT_EQ(Worker().ThreadState(), CommUDPThread::kStateRunning);
        ASSERT_TRUE(WaitUntil([&] { return Worker().ThreadStarts() == round; }));
        // Clears a tick that the previous thread may have left set; the wait that follows is then
        // satisfied by the new thread alone.
        tick.Reset();
        EXPECT_TRUE(tick.WaitAndReset(2000));
        uint64_t commands = emulator->Stats().commands;
        ASSERT_TRUE(Write());
        EXPECT_TRUE(WaitForCommands(commands + 1));
    }

    // Closing with the clock running ends the thread before the socket goes.
    connection->DeleteConnection();
    // The connection object outlives DeleteConnection, so its worker can still be asked. TearDown
    // will close it a second time, which has to be harmless.
    EXPECT_EQ(Worker().ThreadState(), CommUDPThread::kStateNoThread);
    EXPECT_FALSE(Worker().IsSocketOpen());
}

TEST_F(LanLinkTest, StoppingTheClockSendsALastCommandWithoutForce)
{
    Open();
    const uint16_t dac[3] = {50000, 50000, 50000};
    connection->SetDACValues(dac);
    connection->m_Output.ControlFlags |= kControlAmplifiers;
    StartClock();
    ASSERT_TRUE(WaitForCommands(1));
    EXPECT_NE(emulator->LastCommand().controlFlags & kControlAmplifiers, 0);
    // With nothing queued or on its way, the next command to arrive is the one that the stop
    // sends.
    Settle();
    uint64_t commands = emulator->Stats().commands;

    ASSERT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
    ASSERT_TRUE(WaitForCommands(commands + 1));
    LanCommandRecord last = emulator->LastCommand();
    ExpectNoForce(last);
    EXPECT_EQ(last.controlFlags & kControlStatusLightMask, 5);

    // The output block keeps its state: a restart carries on where the clock stopped.
    EXPECT_EQ(connection->AreAmplifiersEnabled(), 1);
    StartClock();
    // Counted from the total before the stop: plus one was the last command without force, plus
    // two is the first one of the restarted clock.
    ASSERT_TRUE(WaitForCommands(commands + 2));
    EXPECT_NE(emulator->LastCommand().controlFlags & kControlAmplifiers, 0);
    // 50000 >> 4 is 3125, so the word is 970 again: the zeroed torque went into the last datagram
    // and not into the output block.
    EXPECT_EQ(emulator->LastCommand().dac[0], 4095 - (50000 >> 4));
}

} // namespace

namespace
{

// A device of the test's own making on a loopback socket, for statuses the emulator cannot
// be made to send.
class HandmadeDevice
{
public:
    // Port 0 in the bind lets the system choose a free port, and getsockname finds out which. The
    // receive timeout of 5 seconds turns a missing command into a failed Answer instead of a
    // hanging test.
    HandmadeDevice()
    {
        m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_Port = address.sin_port;
        timeval timeout{5, 0};
        ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        HmacSha224Init(sizeof kKey, kKey, &m_Key);
    }
    ~HandmadeDevice() { ::close(m_Socket); }

    uint16_t Port() const { return m_Port; } // network order

    // Waits for a command (to learn where the link is) and answers it with `status`.
    bool Answer(const LanStatusRecord& status)
    {
        // Takes the oldest waiting command off the socket and keeps its sender's address as the
        // target. One command is used up per answer, and its contents are not looked at.
        uint8_t buffer[kLanMaxDatagram];
        socklen_t size = sizeof m_Peer;
        if (::recvfrom(m_Socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&m_Peer),
                       &size) < 0)
        {
            return false;
        }
        uint8_t out[kLanStatusSize];
        // The Put calls follow the order and widths of the wire layout. Fields that no test sets
        // are written as zeros, not skipped, because those behind them would otherwise move.
        DatagramWriter w = MakeDatagramWriter(out, kLanStatusSize, kLanTagSize);
        // The type comes from the constant; the type in the record passed in has no effect.
        PutU8(&w, kLanTypeServoStatus);
        PutU32BE(&w, status.statusWord);
        PutU16x3BE(&w, status.encoders);
        PutU32BE(&w, 0);
        PutU32BE(&w, 0);
        PutU32BE(&w, 0);
        PutU16x3BE(&w, status.gimbal);
        PutU8(&w, status.statusBits);
        PutU8(&w, status.watchdog);
        PutU8(&w, status.speedErrors);
        PutDouble(&w, 0.0);
        PutU32BE(&w, status.deviceSequence);
        PutU32BE(&w, 0);
        PutDouble(&w, status.deviceTime);
        PutDouble(&w, status.deviceTiming2);
        PutDouble(&w, status.deviceTiming3);
        for (float t : status.temperatures)
        {
            PutFloat(&w, t);
        }
        PutFloat(&w, status.motorCurrent);
        PutBytes(&w, status.deviceValue2, 4);
        PutBytes(&w, status.deviceText, 32);
        for (float m : status.measured)
        {
            PutFloat(&w, m);
        }
        const uint16_t zeros[3] = {};
        PutU16x3BE(&w, zeros);
        PutU16x3BE(&w, zeros);
        int length = SignPacket(m_Key, &w);
        // Comparing the signed length with the full status size catches a field added or left out
        // above before anything is sent.
        return length == kLanStatusSize &&
               ::sendto(m_Socket, out, static_cast<size_t>(length), 0,
                        reinterpret_cast<sockaddr*>(&m_Peer), sizeof m_Peer) == length;
    }

    // Forgets the commands that wait unanswered, those of a connection since closed among them.
    void Drain()
    {
        uint8_t buffer[kLanMaxDatagram];
        // MSG_DONTWAIT overrides the socket's receive timeout, so the loop ends at once when the
        // queue is empty.
        while (::recv(m_Socket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
        {
        }
    }

private:
    int m_Socket = -1;
    uint16_t m_Port = 0;
    sockaddr_in m_Peer{};
    HmacSha224Context m_Key{};
};

// The same link, but each status is composed by the test and sent when the test says so. The
// device data is set up once per test and kept through repeated OpenAndStart calls, and Deliver
// returns after a servo read has taken the status over.
class HandmadeDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDeviceDataDefaults(data);
        data.ConnectionConfig.CardType = 5;
        std::copy(std::begin(kKey), std::end(kKey), data.ConnectionConfig.SafetyKey);
    }
    void TearDown() override
    {
        // The worker sets `tick` until its clock stops: stopped here, before the members go.
        if (connection)
        {
            connection->EnableServoLoopTimer(nullptr, 0);
            connection.reset();
        }
        // The debug level outlives the fixture, so it is set back here; otherwise a test that
        // turns on tracing would affect the ones after it.
        SetDebugLevel(0);
    }

    // A new device each time: commands of an earlier connection never reach this one.
    void OpenAndStart()
    {
        device = std::make_unique<HandmadeDevice>();
        data.ConnectionConfig.DeviceAddress.Family = AF_INET;
        // Already in network order, so it is stored without a conversion.
        data.ConnectionConfig.DeviceAddress.Port = device->Port();
        data.ConnectionConfig.DeviceAddress.Address = htonl(INADDR_LOOPBACK);
        connection = std::make_unique<CUDPConnection3>(&data.ConnectionConfig, &data);
        ASSERT_EQ(connection->AllocateConnection(), kConnOk);
        ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
    }
    // Answers the next command with `status` and takes it over in a servo read.
    void Deliver(const LanStatusRecord& status)
    {
        // Taken before the answer goes out: the worker may store the status before Answer has even
        // returned.
        uint32_t before = connection->Worker().StatusesReceived();
        ASSERT_TRUE(device->Answer(status));
        ASSERT_TRUE(WaitUntil([&] { return connection->Worker().StatusesReceived() > before; }));
        ASSERT_TRUE(connection->ReadWriteVELGRINData(0, 0));
    }
    // Each status carries the next device sequence, as a live device's do.
    LanStatusRecord Status(float temperature, float speed)
    {
        LanStatusRecord status{};
        status.type = kLanTypeServoStatus;
        // Advances on each call, even when the test then puts a sequence of its own into the
        // record.
        status.deviceSequence = ++sequence;
        for (float& t : status.temperatures)
        {
            t = temperature;
        }
        for (float& m : status.measured)
        {
            m = speed;
        }
        status.deviceTime = 1.5;
        return status;
    }

    std::unique_ptr<HandmadeDevice> device;
    uint32_t sequence = 0;
    _VELGRIN_DEVICE_DATA data{};
    std::unique_ptr<CUDPConnection3> connection;
    platform::Event tick{true, false};
};

TEST_F(HandmadeDeviceTest, ValuesThatAreNoNumbersKeepTheLastReading)
{
    data.MotorThermalState.UpdateType = 1;
    data.VelocityFilter.Flags = kVelocityFromLink;
    data.RadiansPerCount[0] = data.RadiansPerCount[1] = data.RadiansPerCount[2] = 0.01;
    OpenAndStart();
    // A good reading first, so that there is something to keep: 40 degrees, and 100 counts per
    // second at 0.01 radians per count, negated to -1.0.
    Deliver(Status(40.0f, 100.0f));
    EXPECT_DOUBLE_EQ(data.MotorThermalState.HousingTemp[0], 40.0);
    EXPECT_DOUBLE_EQ(data.VelocityFilter.SuppliedVelocity[0], -1.0);

    LanStatusRecord status = Status(41.0f, 200.0f);
    status.temperatures[1] = std::numeric_limits<float>::quiet_NaN(); // motor 0
    status.temperatures[7] = std::numeric_limits<float>::infinity();  // motor 5
    status.measured[2] = std::numeric_limits<float>::quiet_NaN();     // X
    Deliver(status);
    const MotorThermalState& thermal = data.MotorThermalState;
    // The whole set for motor 0 stays at the first reading: housing 40, and winding 40 + 10 = 50.
    // The check works value by value, so motor 1 and the second axis of the same status still move
    // on to 41 and to -200 * 0.01 = -2.0.
    EXPECT_DOUBLE_EQ(thermal.HousingTemp[0], 40.0);
    EXPECT_DOUBLE_EQ(thermal.WindingTemp[0], 50.0);
    EXPECT_DOUBLE_EQ(thermal.MeasuredWindingTemp[0], 50.0);
    EXPECT_DOUBLE_EQ(thermal.HousingTemp[5], 40.0);
    EXPECT_DOUBLE_EQ(thermal.HousingTemp[1], 41.0);
    EXPECT_DOUBLE_EQ(data.VelocityFilter.SuppliedVelocity[0], -1.0);
    EXPECT_DOUBLE_EQ(data.VelocityFilter.SuppliedVelocity[1], -2.0);
}

// A status counts only when its device sequence is newer than the last one kept, in
// serial-number arithmetic: the counter may wrap, but a replayed, a reordered or a restarted
// sequence is dropped like a forged status until the link is opened again.
TEST_F(HandmadeDeviceTest, OnlyANewerDeviceSequenceCounts)
{
    // The distance from the last kept sequence is taken modulo 2^32 and must be above 0 and below
    // 2^31. From 0xFFFFFFFF to 2 it is 3, so that is kept; from 2 to 0x80000001 it is 0x7FFFFFFF,
    // also kept; from there to 1 it is exactly 0x80000000, which is dropped.
    struct Case
    {
        uint32_t sequence;
        bool kept;
        const char* what;
    } cases[] = {
        {0xFFFFFFF0u, true, "the first status after the open sets the count"},
        {0xFFFFFFF0u, false, "the same status again"},
        {0xFFFFFFEFu, false, "an older one"},
        {0xFFFFFFFFu, true, "newer"},
        {0x00000002u, true, "newer across the wrap"},
        {0xFFFFFFFFu, false, "from before the wrap"},
        {0x80000001u, true, "just under half the circle ahead"},
        {0x00000002u, false, "half the circle behind"},
        {0x00000001u, false, "a device that restarted its counter"},
    };
    OpenAndStart();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CommUDPThread& worker = connection->Worker();
        const uint32_t datagrams = worker.DatagramsReceived();
        const uint32_t kept = worker.StatusesReceived();
        LanStatusRecord status = Status(40.0f, 0.0f);
        status.deviceSequence = c.sequence;
        ASSERT_TRUE(connection->ReadWriteVELGRINData(1, 2)); // a command to answer
        ASSERT_TRUE(device->Answer(status));
        ASSERT_TRUE(WaitUntil([&] { return worker.DatagramsReceived() > datagrams; }));
        // The datagram is counted as it arrives, a kept status only once it is stored.
        const uint32_t expected = kept + (c.kept ? 1u : 0u);
        // The result is left unchecked because the comparison below reports the actual count. For
        // a status that should be dropped, the condition holds from the start and the wait returns
        // at once.
        WaitUntil([&] { return worker.StatusesReceived() == expected; }, 1000);
        EXPECT_EQ(worker.StatusesReceived(), expected);
    }

    // Opened again, the link takes whatever sequence the device now counts from.
    ASSERT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
    // Drained after the stop, since stopping sends a last command too, and before the reopening,
    // so that the next Answer replies to the new connection and not to the address of the old one.
    device->Drain();
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
    LanStatusRecord restarted = Status(40.0f, 0.0f);
    // Far behind the last kept sequence, 0x80000001, so it would have been dropped without the
    // reopening.
    restarted.deviceSequence = 1;
    const uint32_t kept = connection->Worker().StatusesReceived();
    ASSERT_TRUE(connection->ReadWriteVELGRINData(1, 2));
    ASSERT_TRUE(device->Answer(restarted));
    EXPECT_TRUE(WaitUntil([&] { return connection->Worker().StatusesReceived() > kept; }));
}

TEST_F(HandmadeDeviceTest, TheTraceFileGoesToTheConfigurationDirectory)
{
    std::string directory = ::testing::TempDir() + "lanlink_traceXXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so `directory` holds the real
    // name afterwards.
    ASSERT_NE(::mkdtemp(directory.data()), nullptr);
    ASSERT_EQ(::setenv("VELGRIN_CONFIG_DIRECTORY", directory.c_str(), 1), 0);
    std::string path = directory + "/TraceLog.txt";
    auto contents = [&]
    {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "r"))
        {
            char line[256];
            while (std::fgets(line, sizeof line, f))
            {
                text += line;
            }
            std::fclose(f);
        }
        // A file that cannot be opened gives an empty text, which makes the comparison below fail
        // with a readable message.
        return text;
    };

    struct Case
    {
        // Level 1 alone writes no trace. With 0x10 added the temperatures are traced, with 0x8
        // added the device times. The 64 that ends the temperature row is the status bits 0x40 set
        // below.
        int level;
        const char* expected; // nullptr: no file
    } cases[] = {
        {1, nullptr},
        {0x11, "TempX, TempY, TempZ, Temp4, Temp5, Temp6\n"
               "40.000000, 40.000000, 40.000000, 40.000000, 40.000000, 40.000000, 0, 64\n"},
        {0x9, "T1, t2, t3, T4\n1.500000, 0.000000, 0.000000, "},
    };
    // Then again in a locale with a decimal comma, as a Qt program may run in: the trace
    // keeps its decimal points.
    std::optional<CommaLocale> comma;
    for (const bool inCommaLocale : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.level);
            SCOPED_TRACE(inCommaLocale ? "decimal-comma locale" : "C locale");
            if (inCommaLocale && !comma)
            {
                comma.emplace();
                ASSERT_TRUE(comma->active) << "scripts/install-deps adds de_DE.UTF-8";
            }
            // Removed before each case, so that a file left by the one before can neither pass for
            // a new one nor put its lines in front.
            std::remove(path.c_str());
            // Set before the connection is opened, as the trace has to be on by the time IsTracing
            // is asked.
            SetDebugLevel(c.level);
            OpenAndStart();
            EXPECT_EQ(connection->IsTracing(), c.expected != nullptr);
            LanStatusRecord status = Status(40.0f, 0.0f);
            status.statusBits = 0x40;
            Deliver(status);
            connection->EnableServoLoopTimer(nullptr, 0);
            connection.reset(); // flushes and closes the trace
            if (c.expected == nullptr)
            {
                EXPECT_FALSE(platform::FileExists(path));
            }
            else
            {
                // rfind with position 0 tests whether the text begins with the expected lines.
                // More rows may follow, and the expectation for the times can stop in the middle
                // of its row.
                EXPECT_EQ(contents().rfind(c.expected, 0), 0u) << contents();
            }
        }
    comma.reset();
    ::unsetenv("VELGRIN_CONFIG_DIRECTORY");
    std::filesystem::remove_all(directory);
}

} // namespace
