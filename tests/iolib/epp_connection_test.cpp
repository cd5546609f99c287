// The EPP connections against the simulated parallel-port driver on a manual clock: the
// open, the rates, the exact transfer buffers, the timer requests, and the rules of the
// two-board link.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/status_codes.h"
#include "connections/epp_connection.h"
#include "platform/event_handles.h"
#include "platform/named_event.h"
#include "sim/epp_driver.h"

using namespace platform;

namespace
{

using Buffer = std::array<uint8_t, kEppTransferSize>;

// Fixture that puts the EPP connections on a simulated driver. SetUp installs the driver through
// SetEppDriver, a test adds the boards it needs with AddPort, and a link built from config opens
// one of them. The test can then look at both ends: the link's result codes and input and output
// blocks on one side, the port's control counts and last transfer on the other. A test that leaves
// config.Port alone opens port 0.
class EppLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With the manual clock the counts a test checks do not depend on how long the test takes
        // to run.
        driver = std::make_shared<sim::SimulatedEppDriver>(sim::SimulatedEppPort::Clock::Manual);
        SetEppDriver(driver);
        config.CardType = 1;
        event = CreateNamedEvent("EppLinkTestEvent", true, false);
    }
    // Takes the simulated driver out again, so that nothing that runs after this test reaches its
    // ports.
    void TearDown() override { SetEppDriver(nullptr); }

    // Has to run before AllocateConnection on the same port, which otherwise answers
    // kConnCannotOpen. The returned pointer is the test's own view of the port, used to inject
    // failures and to read what the link sent.
    std::shared_ptr<sim::SimulatedEppPort> AddPort(int port, int boards = 1, int channel = 0)
    {
        sim::SimulatedEppPortSettings s;
        s.port = port;
        s.boards = boards;
        s.channel = channel;
        s.arm = sim::DefaultArmParameters();
        return driver->AddPort(s);
    }
    // Runs f on the port's simulated arm and hands back what f returns. Callers that only change
    // the arm return 0, and callers that read it return the value read.
    template <typename F> auto Arm(const std::shared_ptr<sim::SimulatedEppPort>& port, F f)
    {
        return port->WithArm(f);
    }

    std::shared_ptr<sim::SimulatedEppDriver> driver;
    // The links take this by pointer, so a test sets the fields for a case before it constructs
    // that case's link.
    ConnectionConfig config{};
    // Held as a shared pointer so that it can be compared with what ReferenceEventHandle finds
    // behind a handle given to the driver.
    std::shared_ptr<Event> event;
};

// Only port 0 has a board. The index check must come first: port 4 has no board either, so an open
// attempted before the check would give the wrong code.
TEST_F(EppLink, AllocateChecksThePortBeforeOpeningIt)
{
    auto port = AddPort(0);
    struct Case
    {
        int32_t port;
        int result;
    } cases[] = {
        {4, kConnBadIndex},   // an attempt to open would have answered -11
        {-1, kConnBadIndex},  // EPPDevice 0: compared unsigned
        {1, kConnCannotOpen}, // no board on that port
        {0, kConnOk},
    };
    for (const Case& c : cases)
    {
        config.Port = c.port;
        CEPPConnection link(&config);
        EXPECT_EQ(link.AllocateConnection(), c.result) << "port " << c.port;
        // The open count goes up for the one good case only, so a refused link leaves no port open
        // behind it.
        EXPECT_EQ(port->OpenCount(), c.result == kConnOk ? 1 : 0) << "port " << c.port;
        link.DeleteConnection();
    }
    EXPECT_EQ(port->OpenCount(), 0);
}

// Two port tests are made to fail. The open uses up the first and the first exchange the second,
// so the third port test, made by the second exchange, is the one that mends the link.
TEST_F(EppLink, AFailedPortTestIsRetriedBeforeTheNextExchange)
{
    auto port = AddPort(0);
    port->FailControl(kEppControlPortTest, kEppErrorIoDevice, 2);
    CEPPConnection link(&config);
    EXPECT_EQ(link.AllocateConnection(), kConnPortTest);
    EXPECT_EQ(link.HasCommunicationFailed(), 1);
    EXPECT_EQ(link.GetDeviceStatus(), kConnCommFailed);

    EXPECT_FALSE(link.ReadWriteVELGRINData(1, 0)) << "the second port test fails too";
    // While the port test fails no transfer goes out, so a link that is marked failed sends
    // nothing to the board.
    EXPECT_EQ(port->ControlCount(kEppControlTransfer), 0);
    EXPECT_TRUE(link.ReadWriteVELGRINData(1, 0)) << "the port answers again";
    // Three so far: one from the open, one from the exchange that failed and one from the exchange
    // that worked. A healthy link does not test the port again, which is why the later failed
    // transfer brings the count to exactly 4.
    EXPECT_EQ(port->ControlCount(kEppControlPortTest), 3);
    EXPECT_EQ(link.HasCommunicationFailed(), 0);
    EXPECT_EQ(link.GetDeviceStatus(), kConnOk);

    // A failed transfer marks the link; the next exchange tests the port first.
    port->FailControl(kEppControlTransfer, kEppErrorIoDevice, 1);
    EXPECT_EQ(link.ExchangeData(1, 2), kConnCommFailed);
    EXPECT_EQ(link.HasCommunicationFailed(), 1);
    EXPECT_TRUE(link.ReadWriteVELGRINData(1, 0));
    EXPECT_EQ(port->ControlCount(kEppControlPortTest), 4);
}

// Without the software interrupt the link takes 500, 1000 and 2000 Hz; with it, 2000 Hz is refused
// too. Nothing is rounded: 999 is refused and not moved to 1000.
TEST_F(EppLink, RatesDependOnTheSoftwareInterrupt)
{
    AddPort(0);
    struct Case
    {
        uint8_t software;
        unsigned long rate;
        int result;
    } cases[] = {
        {0, 500, kConnOk},           {0, 1000, kConnOk},         {0, 2000, kConnOk},
        {0, 1500, kConnRateRefused}, {0, 999, kConnRateRefused}, {0, 0, kConnRateRefused},
        {1, 500, kConnOk},           {1, 1000, kConnOk},         {1, 2000, kConnRateRefused},
    };
    for (const Case& c : cases)
    {
        config.SoftwareInterrupt = c.software;
        CEPPConnection link(&config);
        // Starts from a known rate that differs from the 1000 Hz of the open. A refused rate must
        // leave this 500 in place, and the open must then replace whatever was set before it.
        ASSERT_EQ(link.SetServoLoopRate(500), kConnOk);
        EXPECT_EQ(link.SetServoLoopRate(c.rate), c.result) << c.rate << " Hz, SI " << +c.software;
        EXPECT_EQ(link.GetServoLoopRate(), c.result == kConnOk ? c.rate : 500ul);
        // The rate is lost here whatever it was, so a caller that wants another rate has to set it
        // after AllocateConnection.
        ASSERT_EQ(link.AllocateConnection(), kConnOk);
        EXPECT_EQ(link.GetServoLoopRate(), 1000ul) << "the open sets 1000 Hz";
        link.DeleteConnection();
    }
}

// The transfer buffer, byte for byte, that each kind of link sends with its amplifiers on.
TEST_F(EppLink, TransferBuffersAndTheSlotTheInputComesFrom)
{
    // The bytes not listed are zero, and the whole buffer is compared, so a stray byte outside the
    // expected slots fails the case as well. The DAC word 1000 is 0x03E8 and goes out low byte
    // first, as E8 03. The flags byte 0x0E is light pattern 6 plus the amplifier bit 0x08; the
    // two-board link has only the 0x08.
    struct Case
    {
        const char* name;
        int boards, channel;
        Buffer expected;
    } cases[] = {
        {"channel 0",
         1,
         0,
         {0x01, 0x10, 0x00, 0x08, 0x00, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0x0E}},
        {"channel 1", 1, 1, {0x02, 0x00, 0x10, 0x00, 0x08}},
        // The two-board link shows no status-light pattern.
        {"two boards",
         2,
         0,
         {0x03, 0x10, 0x10, 0x08, 0x08, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0x08}},
    };
    // Channel 1: board 1's slot carries the block.
    const uint8_t block[8] = {0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0x0E, 0x00};
    std::copy(std::begin(block), std::end(block), cases[1].expected.begin() + 21);
    // Two boards: the gimbal block, its amplifiers off.
    const uint8_t gimbal[8] = {0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00};
    std::copy(std::begin(gimbal), std::end(gimbal), cases[2].expected.begin() + 21);
    for (auto& c : cases)
        c.expected[37] = 1;

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case's index serves as its port number, because the ports stay in the driver for the
        // whole test and each case needs one of its own.
        config.Port = static_cast<int32_t>(&c - cases);
        config.Channel = c.channel;
        config.CardType = c.boards == 2 ? 2 : 1;
        auto port = AddPort(config.Port, c.boards, c.channel);
        // The two-board link is held through its base class, so the steps common to the three
        // cases run the same code. The gimbal calls need the cast back, which is valid only where
        // boards is 2.
        std::unique_ptr<CEPPConnection> link(c.boards == 2 ? new CDoubleEPPConnection(&config)
                                                           : new CEPPConnection(&config));
        ASSERT_EQ(link->AllocateConnection(), kConnOk);
        link->m_Output.DACWord[0] = link->m_Output.DACWord[1] = link->m_Output.DACWord[2] = 1000;
        link->SetStatusLightMode(0); // pattern 6
        link->m_Output.ControlFlags |= kControlAmplifiers;
        if (c.boards == 2)
        {
            // 0x7FF0 without its low four bits is 2047, and the scale is reversed, which gives
            // 2048, or 0x0800. In the buffer that is 00 08, the gimbal words expected above.
            const uint16_t words[3] = {0x7FF0, 0x7FF0, 0x7FF0}; // 4095 - 2047 = 2048
            static_cast<CDoubleEPPConnection*>(link.get())->SetGimbalDACValues(words);
        }
        Arm(port,
            [](sim::ArmModel& a)
            {
                // The six joints get different angles, 0.05 up to 0.30, so an encoder that lands
                // in the wrong field shows up as a wrong count.
                for (int j = 0; j < 6; ++j)
                    a.SetJointState(j, 0.05 * (j + 1));
                return 0;
            });
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, 2));
        // The buffer is copied before anything else is done with the link, so it is the one sent
        // by the exchange just made.
        Buffer sent = port->LastTransfer();
        EXPECT_EQ(sent, c.expected);

        // Asks the arm itself for the expected count, so the test does not repeat the conversion
        // from angle to encoder count.
        auto count = [&](int j)
        { return Arm(port, [j](sim::ArmModel& a) { return a.EncoderCount(j); }); };
        EXPECT_EQ(link->m_Input.EncoderX, count(0));
        EXPECT_EQ(link->m_Input.EncoderY, count(1));
        EXPECT_EQ(link->m_Input.EncoderZ, count(2));
        // The gimbal joints come back by different ways. The two-board link reads them as encoders
        // of its second board, while the one-board link finds joint 3 in GimbalWord1 of its only
        // input block.
        if (c.boards == 2)
        {
            auto* two = static_cast<CDoubleEPPConnection*>(link.get());
            int16_t g[3];
            two->GetGimbalEncoders(g);
            // GetGimbalEncoders fills signed words; the cast makes a count above 32767 compare
            // equal to the arm's count instead of appearing negative.
            EXPECT_EQ(static_cast<uint16_t>(g[0]), count(3));
            EXPECT_EQ(static_cast<uint16_t>(g[2]), count(5));
        }
        else
        {
            EXPECT_EQ(link->m_Input.GimbalWord1, count(3));
        }
        link->DeleteConnection();
    }
}

// With the software interrupt, or at 500 Hz, the driver is asked for a software timer and gets no
// flags code. Otherwise the flags code starts the clock: 0xC0 at 1000 Hz and 0xE0 at 2000 Hz. The
// stop clears the 0xC0 bits and leaves the rest, so 0xE0 becomes 0x20. The period is 1000 divided
// by the rate, 2 ms at 500 Hz, but it stays at 1 ms for 2000 Hz, where whole milliseconds would
// give 0.
TEST_F(EppLink, TimerRequestsByRate)
{
    auto port = AddPort(0);
    struct Case
    {
        uint8_t softwareInterrupt;
        unsigned long rate;
        uint8_t softwareTimer;
        uint32_t periodMs;
        int flagsSent;      // -1: no timer-flags code
        int flagsAfterStop; // -1: no timer-flags code
    } cases[] = {
        {0, 500, 1, 2, -1, -1}, {0, 1000, 0, 1, 0xC0, 0x00}, {0, 2000, 0, 1, 0xE0, 0x20},
        {1, 500, 1, 2, -1, -1}, {1, 1000, 1, 1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, SI " + std::to_string(c.softwareInterrupt));
        config.SoftwareInterrupt = c.softwareInterrupt;
        CEPPConnection link(&config);
        ASSERT_EQ(link.AllocateConnection(), kConnOk);
        // Comes after the open, which would set the rate back to 1000 Hz.
        ASSERT_EQ(link.SetServoLoopRate(c.rate), kConnOk);
        // The port is shared by the cases and its counts keep growing, so the flags codes of this
        // start are measured as a difference.
        const int flagCodes = port->ControlCount(kEppControlTimerFlags);
        ASSERT_EQ(link.EnableServoLoopTimer(event.get(), 1), kConnOk);
        EXPECT_TRUE(link.IsTimerEventActive());
        // A copy, so the handle value is still at hand after the stop, when the test checks that
        // it no longer leads to an event.
        EppTimerEventRequest r = port->TimerRequest();
        EXPECT_EQ(r.softwareTimer, c.softwareTimer);
        EXPECT_EQ(r.periodMs, c.periodMs);
        EXPECT_EQ(ReferenceEventHandle(r.eventHandle), event) << "the handle is the event's";
        EXPECT_EQ(port->ControlCount(kEppControlTimerFlags) - flagCodes, c.flagsSent < 0 ? 0 : 1);
        if (c.flagsSent >= 0)
        {
            EXPECT_EQ(port->TimerFlags(), c.flagsSent);
        }
        EXPECT_EQ(port->TickRate(), static_cast<int>(c.rate));

        ASSERT_EQ(link.EnableServoLoopTimer(nullptr, 0), kConnOk);
        EXPECT_FALSE(port->TimerEventEnabled());
        EXPECT_FALSE(link.IsTimerEventActive());
        EXPECT_EQ(ReferenceEventHandle(r.eventHandle), nullptr) << "closed after the stop";
        if (c.flagsAfterStop >= 0)
        {
            EXPECT_EQ(port->TimerFlags(), c.flagsAfterStop);
        }
        EXPECT_EQ(link.EnableServoLoopTimer(nullptr, 0), kConnOk) << "stopping twice";
        link.DeleteConnection();
    }
}

// Covers the ways a start can go wrong. After each of them the link must report no active timer,
// and the driver must not be left with one enabled.
TEST_F(EppLink, StartingTheClockWithoutANamedEventOrWithAFailingDriver)
{
    auto port = AddPort(0);
    CEPPConnection link(&config);
    ASSERT_EQ(link.AllocateConnection(), kConnOk);
    EXPECT_EQ(link.EnableServoLoopTimer(nullptr, 1), kConnOk) << "no event: nothing to do";
    EXPECT_EQ(port->ControlCount(kEppControlEnableTimer), 0);

    // An event without a name cannot be handed to the driver, so the start fails before any
    // request is sent.
    Event unnamed;
    EXPECT_EQ(link.EnableServoLoopTimer(&unnamed, 1), kConnNoServoClock);
    EXPECT_EQ(port->ControlCount(kEppControlEnableTimer), 0);

    port->FailControl(kEppControlEnableTimer, kEppErrorGenFailure, 1);
    EXPECT_EQ(link.EnableServoLoopTimer(event.get(), 1), kConnNoServoClock);
    EXPECT_FALSE(link.IsTimerEventActive());
    EXPECT_EQ(port->ControlCount(kEppControlTimerFlags), 0) << "no flags for a timer not started";

    // The flags fail after the driver's timer was enabled: it is disabled again.
    port->FailControl(kEppControlTimerFlags, kEppErrorGenFailure, 1);
    EXPECT_EQ(link.EnableServoLoopTimer(event.get(), 1), kConnNoServoClock);
    EXPECT_FALSE(port->TimerEventEnabled());
    // One disable in all: the enable that failed earlier had nothing to take back, and only the
    // start that got as far as the flags needs undoing.
    EXPECT_EQ(port->ControlCount(kEppControlDisableTimer), 1);
    EXPECT_FALSE(link.IsTimerEventActive());
    // Both injected failures are used up by now, so this start shows that the failed ones left
    // nothing behind to block it.
    EXPECT_EQ(link.EnableServoLoopTimer(event.get(), 1), kConnOk) << "and starts later";
    link.DeleteConnection();
}

// The event stands for a tick. The exchange may clear it only while the link's own clock runs with
// that event; otherwise it would swallow a tick that belongs to another link sharing the event.
TEST_F(EppLink, AnExchangeClearsOnlyTheEventOfItsOwnTimer)
{
    AddPort(0);
    CEPPConnection link(&config);
    ASSERT_EQ(link.AllocateConnection(), kConnOk);

    // Another link is the clock: this one's clock starts without the event.
    ASSERT_EQ(link.EnableServoLoopTimer(nullptr, 1), kConnOk);
    event->Set();
    ASSERT_TRUE(link.ReadWriteVELGRINData(1, 0));
    EXPECT_TRUE(event->IsSet()) << "another link's tick is kept";

    // The same link is started again, now with the event, although its earlier start without one
    // was never stopped.
    ASSERT_EQ(link.EnableServoLoopTimer(event.get(), 1), kConnOk);
    event->Set();
    ASSERT_TRUE(link.ReadWriteVELGRINData(1, 0));
    EXPECT_FALSE(event->IsSet()) << "this link's tick is consumed";
    ASSERT_EQ(link.EnableServoLoopTimer(nullptr, 0), kConnOk);
    event->Set();
    ASSERT_TRUE(link.ReadWriteVELGRINData(1, 2));
    EXPECT_TRUE(event->IsSet()) << "stopped: no longer this link's";
    link.DeleteConnection();
}

// The driver holds a handle to the event while the timer runs, so deletion has to disable the
// timer and close the handle as well as close the port.
TEST_F(EppLink, DeletingWithTheTimerRunningStopsItFirst)
{
    auto port = AddPort(0);
    auto link = std::make_unique<CEPPConnection>(&config);
    ASSERT_EQ(link->AllocateConnection(), kConnOk);
    ASSERT_EQ(link->EnableServoLoopTimer(event.get(), 1), kConnOk);
    const uint32_t handle = port->TimerRequest().eventHandle;
    link->DeleteConnection();
    EXPECT_FALSE(port->TimerEventEnabled());
    EXPECT_EQ(port->ControlCount(kEppControlDisableTimer), 1);
    EXPECT_EQ(port->OpenCount(), 0);
    EXPECT_EQ(ReferenceEventHandle(handle), nullptr);
    // Destroying a link that is already deleted sends no second disable.
    link.reset();
    EXPECT_EQ(port->ControlCount(kEppControlDisableTimer), 1);
}

// An application thread resets the gimbal encoders while the servo thread exchanges: every
// buffer reaches the driver well-formed and each reset pulse is one exchange.
TEST_F(EppLink, ResetsAndServoExchangesNeverShareABuffer)
{
    // The reset pulse is a bit in the second board's output block, which the servo thread's
    // exchanges send too. This needs the two-board link and a port with two boards.
    config.CardType = 2;
    auto port = AddPort(0, 2);
    CDoubleEPPConnection link(&config);
    ASSERT_EQ(link.AllocateConnection(), kConnOk);
    std::atomic<int> failed{0};
    // The servo thread only counts its failures, in an atomic, and the result is checked on the
    // main thread after the join.
    std::thread servo(
        [&]
        {
            for (int i = 0; i < 400; ++i)
                if (!link.ReadWriteVELGRINData(1, 0))
                    ++failed;
        });
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(link.ResetGimbalEncoders(), kConnOk);
    servo.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(port->RejectedTransfers(), 0);
    // 400 servo exchanges plus 100 resets of one transfer each. A lost or doubled pulse would
    // change the sum.
    EXPECT_EQ(port->ControlCount(kEppControlTransfer), 500);
    // A reset bit left in the block would go out with the next exchange and zero the encoders
    // again.
    EXPECT_EQ(link.m_Output2.ControlFlags & kControlEncoderReset, 0);
    link.DeleteConnection();
}

TEST_F(EppLink, TheOneBoardResetPulseCountsFromThePresentPose)
{
    auto port = AddPort(0);
    CEPPConnection link(&config);
    ASSERT_EQ(link.AllocateConnection(), kConnOk);
    // Joint 0 is moved away from zero first, so that an encoder reading of 0 afterwards can only
    // come from the reset.
    Arm(port,
        [](sim::ArmModel& a)
        {
            a.SetJointState(0, 0.3);
            return 0;
        });
    EXPECT_EQ(link.ResetEncoders(), kConnOk);
    // Board 0's block starts at byte 5 of the transfer and its control flags are byte 6 of the
    // block, hence byte 11.
    EXPECT_NE(port->LastTransfer()[5 + 6] & kControlEncoderReset, 0);
    ASSERT_TRUE(link.ReadWriteVELGRINData(1, 0));
    EXPECT_EQ(port->LastTransfer()[5 + 6] & kControlEncoderReset, 0) << "the pulse is over";
    EXPECT_EQ(link.m_Input.EncoderX, 0);
    link.DeleteConnection();
}

// GetDeviceStatus judges the input of the last exchange, so each case sets the fault first, then
// exchanges, then asks. Faults and forced bits are set again for every case, so none carries over
// from the one before.
TEST_F(EppLink, BoardStatusFromTheSimulatedBoard)
{
    auto port = AddPort(0);
    CEPPConnection link(&config);
    ASSERT_EQ(link.AllocateConnection(), kConnOk);
    struct Case
    {
        const char* name;
        sim::ArmFaults faults;
        uint8_t clear;
        int status;
    } cases[] = {
        {"healthy", {}, 0, kConnOk},
        {"watchdog fault", {false, true, 0}, 0, kConnWatchdog},
        {"watchdog bit forced off", {}, kStatusWatchdogOk, kConnWatchdog},
        {"overcurrent", {true, false, 0}, 0, kConnOverCurrent},
        {"overspeed", {false, false, 0x40}, 0, kConnOverSpeed},
    };
    for (const Case& c : cases)
    {
        Arm(port,
            [&](sim::ArmModel& a)
            {
                a.SetFaults(c.faults);
                return 0;
            });
        port->ForceStatusBits(0, 0, c.clear);
        ASSERT_TRUE(link.ReadWriteVELGRINData(1, 0)) << c.name;
        EXPECT_EQ(link.GetDeviceStatus(), c.status) << c.name;
    }
    link.DeleteConnection();
}

// No port is opened: the answers come from the link's blocks and fields, which the test fills in
// directly. For the inkwell the same two inputs are tried with both switch variants and give
// opposite answers, which shows which source each variant reads.
TEST_F(EppLink, InkwellAndStatusLightOfTheOneBoardLink)
{
    CEPPConnection link(&config);
    struct Inkwell
    {
        uint8_t switchVariant, status;
        uint16_t gimbal3;
        int result;
    } inkwell[] = {
        {0, 0x00, 0x0000, 1}, // home Y clear
        {0, kStatusHomeY, 0x1000, 0},
        {1, 0x00, 0x0000, 0},
        {1, kStatusHomeY, 0x1000, 1}, // bit 12 of gimbal word 3
    };
    for (const Inkwell& c : inkwell)
    {
        link.m_SwitchVariant = c.switchVariant;
        link.m_Input.StatusBits = c.status;
        link.m_Input.GimbalWord3 = c.gimbal3;
        EXPECT_EQ(link.ReadInkwell(), c.result) << +c.switchVariant << " " << +c.status;
    }

    // The answer before any mode has been set.
    EXPECT_EQ(link.ReadStatusLight(), 3);
    const int patterns[] = {6, 5, 2, 0};
    for (int mode = 0; mode < 4; ++mode)
    {
        link.SetStatusLightMode(mode);
        EXPECT_EQ(link.m_Output.ControlFlags & kControlStatusLightMask, patterns[mode]) << mode;
    }
    // While the override holds, a mode change does not reach the flags: mode 0 would give 6, but 4
    // stays. The restore brings 6, the pattern of the mode asked for during the override, and not
    // the 0 of mode 3 that was set before it.
    EXPECT_EQ(link.OverrideStatusLight(4), kConnOk);
    link.SetStatusLightMode(0);
    EXPECT_EQ(link.m_Output.ControlFlags & kControlStatusLightMask, 4);
    EXPECT_EQ(link.IsStatusLightEnabled(), 1);
    EXPECT_EQ(link.RestoreStatusLight(), kConnOk);
    EXPECT_EQ(link.m_Output.ControlFlags & kControlStatusLightMask, 6);
}

// These calls answer a code, not a value, so a caller must check for kConnNotAvailable before it
// uses an answer such as that of IsStatusLightEnabled as yes or no. The flags start at 0x03 so
// that any write by the light mode would be seen.
TEST_F(EppLink, TheTwoBoardLinkRefusesTheLightAndSwitchBitOperations)
{
    CDoubleEPPConnection link(&config);
    link.m_Output.ControlFlags = 0x03;
    struct Case
    {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"OverrideStatusLight", [&] { return link.OverrideStatusLight(2); }},
        {"RestoreStatusLight", [&] { return link.RestoreStatusLight(); }},
        {"IsStatusLightEnabled", [&] { return link.IsStatusLightEnabled(); }},
        {"ReadStatusLight", [&] { return link.ReadStatusLight(); }},
        {"ReadSwitchBit", [&] { return link.ReadSwitchBit(0); }},
        {"ReadInkwell", [&] { return link.ReadInkwell(); }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), kConnNotAvailable) << c.name;
    link.SetStatusLightMode(0);
    EXPECT_EQ(link.m_Output.ControlFlags, 0x03) << "the light mode does nothing";
}

// Presence is bit 0 of the second board's status, present when clear. With pinch type 0 the switch
// comes from the pinch word: 24 is pressed, 25 is not. With type 3 it comes from bit 1 of the
// status, pressed when clear. The raw pinch reads 0 below 26 for both types, so 25 gives 0 and 26
// gives 26.
TEST_F(EppLink, TheGimbalBoardsPresenceSwitchAndPinch)
{
    CDoubleEPPConnection link(&config);
    struct Case
    {
        int32_t pinchType;
        uint8_t status2;
        uint16_t word1;
        int presence, switch0;
        int16_t pinch;
    } cases[] = {
        {0, 0x00, 24, 1, 1, 0},    {0, 0x03, 25, 0, 0, 0}, {0, 0x00, 26, 1, 0, 26},
        {3, 0x00, 900, 1, 1, 900}, {3, 0x02, 10, 1, 0, 0}, {3, 0x01, 10, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        link.m_PinchType = c.pinchType;
        link.m_Input2.StatusBits = c.status2;
        link.m_Input2.GimbalWord1 = c.word1;
        link.m_Input.StatusBits = 0x03; // board 1's bits are not asked
        EXPECT_EQ(link.ReadPresence(), c.presence) << c.word1;
        EXPECT_EQ(link.ReadSwitch(0), c.switch0) << c.word1;
        EXPECT_EQ(link.ReadSwitch(1), 0);
        // Starts at a value that is not expected in any case, so a call that leaves it untouched
        // fails.
        int16_t pinch = -1;
        EXPECT_EQ(link.GetPinchRaw(pinch), kConnOk);
        EXPECT_EQ(pinch, c.pinch) << c.word1;
    }
}

// The order of the checks decides the code when several faults are present: the watchdog of either
// board, then overcurrent, then overspeed. A block that is still all zero therefore reads as a
// watchdog fault, because the healthy bit is missing.
TEST_F(EppLink, TheTwoBoardStatusAsksBothBoards)
{
    CDoubleEPPConnection link(&config);
    constexpr uint8_t ok = kStatusWatchdogOk;
    struct Case
    {
        uint8_t status1, status2, speed1, speed2;
        int result;
    } cases[] = {
        {ok, ok, 0, 0, kConnOk},
        {ok, 0, 0, 0, kConnWatchdog},
        {0, ok, 0, 0, kConnWatchdog},
        {ok | kStatusOverCurrent, 0, 0, 0, kConnWatchdog}, // the watchdog of both comes first
        {ok, ok | kStatusOverCurrent, 0, 0, kConnOverCurrent},
        {ok, ok, 0, kSpeedErrorZ, kConnOverSpeed},
        {ok | kStatusOverCurrent, ok, kSpeedErrorX, 0, kConnOverCurrent},
        {ok, ok, 0x0F, 0x0F, kConnOk}, // revision bits are no fault
    };
    for (const Case& c : cases)
    {
        link.m_Input.StatusBits = c.status1;
        link.m_Input2.StatusBits = c.status2;
        link.m_Input.SpeedErrorsRevision = c.speed1;
        link.m_Input2.SpeedErrorsRevision = c.speed2;
        EXPECT_EQ(link.GetDeviceStatus(), c.result)
            << std::hex << +c.status1 << " " << +c.status2 << " " << +c.speed1 << " " << +c.speed2;
    }
}

} // namespace
