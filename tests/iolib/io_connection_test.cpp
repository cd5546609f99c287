// The common behaviour of the connection base, driven through the fake link.
#include <gtest/gtest.h>

#include "base/status_codes.h"
#include "support/fake_connection.h"
#include "support/simulated_clock.h"

namespace
{

class ConnectionTest : public ::testing::Test
{
protected:
    // Must stay above the link, which is given its address: members are built in this order and
    // destroyed in reverse.
    ConnectionConfig config{};
    FakeConnection link{&config};

    void SetUp() override { link.m_Input = FakeConnection::HealthyInput(); }

    // The amplifier switch's 20 ms window on a clock that moves 1 ms each time it is read:
    // the window holds the same polls however slowly the machine runs the loop.
    SimulatedClock clock{1000};
};

TEST_F(ConnectionTest, AllocateChecksConfigurationAndBoardIndex)
{
    // Without a configuration the open is refused with its own code, before any board index could
    // be looked at.
    FakeConnection unconfigured(nullptr);
    EXPECT_EQ(unconfigured.AllocateConnection(), kConnCannotOpen);

    // A DAC value of 0 gives the word 4095, far from the 2047 that a successful open writes, so a
    // refused open that reset the words would show.
    const uint16_t full[3] = {0, 0, 0};
    link.SetDACValues(full);
    config.Channel = 2;
    EXPECT_EQ(link.AllocateConnection(), kConnBoardIndex);
    EXPECT_EQ(link.m_Output.DACWord[0], 4095) << "a refused open must not touch the words";

    config.Channel = -1; // compared unsigned: far above 1
    EXPECT_EQ(link.AllocateConnection(), kConnBoardIndex);

    // Index 1 is the highest accepted. The open replaces the 4095 left from above with the
    // zero-force word on all three axes.
    config.Channel = 1;
    EXPECT_EQ(link.AllocateConnection(), kConnOk);
    for (uint16_t word : link.m_Output.DACWord)
    {
        EXPECT_EQ(word, 2047);
    }
}

TEST_F(ConnectionTest, DACValuesBecomeInvertedTwelveBitWords)
{
    // The rows fit 4095 - value / 16 in whole numbers. 32783 / 16 is 2048 and gives 2047, while
    // 32784 / 16 is 2049 and gives 2046, so a word changes once per 16 values. The ends map to
    // 4095 and 0, inside twelve bits.
    struct Case
    {
        uint16_t value;
        uint16_t word;
    } cases[] = {{32768, 2047}, {0, 4095}, {65535, 0}, {32783, 2047}, {32784, 2046}};
    for (const Case& c : cases)
    {
        const uint16_t values[3] = {c.value, c.value, c.value};
        EXPECT_EQ(link.SetDACValues(values), kConnOk);
        EXPECT_EQ(link.m_Output.DACWord[2], c.word) << c.value;
    }
}

TEST_F(ConnectionTest, EncoderWordsAreHandedOutInAxisOrder)
{
    link.m_Input.EncoderX = 1;
    link.m_Input.EncoderY = 2;
    // The words are unsigned in the input block but handed out signed, so 0xFFFF has to come back
    // as -1.
    link.m_Input.EncoderZ = 0xFFFF;
    link.m_Input.GimbalWord1 = 4;
    link.m_Input.GimbalWord2 = 5;
    link.m_Input.GimbalWord3 = 6;
    int16_t base[3] = {};
    int16_t gimbal[3] = {};
    int16_t pinch = 0;
    EXPECT_EQ(link.GetEncoders(base), kConnOk);
    EXPECT_EQ(link.GetGimbalEncoders(gimbal), kConnOk);
    // The raw pinch reading is the first gimbal word, so it equals gimbal[0] here.
    EXPECT_EQ(link.GetPinchRaw(pinch), kConnOk);
    EXPECT_EQ(base[0], 1);
    EXPECT_EQ(base[1], 2);
    EXPECT_EQ(base[2], -1);
    EXPECT_EQ(gimbal[0], 4);
    EXPECT_EQ(gimbal[2], 6);
    EXPECT_EQ(pinch, 4);
}

TEST_F(ConnectionTest, SwitchBitsPresenceAndRevision)
{
    ConnectionInputBlock& in = link.m_Input;
    // The switch and presence bits are active low. The switch bit is clear, so ReadSwitch(0) gives
    // 1; the presence bit is set, so ReadPresence gives 0.
    in.StatusBits = kStatusWatchdogOk | kStatusHomeZ | kStatusPresenceLow; // Y, X home; switch
    in.GimbalWord3 = 0x1000;
    in.WatchdogCounter = 0x01;
    // The low four bits hold the revision, here 0x0B; the 0x70 part belongs to the speed errors
    // and must not leak into it.
    in.SpeedErrorsRevision = 0x7B;

    const int expected[] = {1, 0, 1, 1, 1, 0, 0};
    for (int position = 0; position < 7; ++position)
    {
        EXPECT_EQ(link.ReadSwitchBit(position), expected[position]) << position;
    }
    EXPECT_EQ(link.ReadSwitchBit(-1), 0);
    EXPECT_EQ(link.ReadSwitch(0), 1);
    EXPECT_EQ(link.ReadSwitch(1), 0);
    EXPECT_EQ(link.ReadPresence(), 0);
    EXPECT_EQ(link.GetHardwareRevNum(), 0x0B);

    // Assigned, not ORed, so both bits swap: the switch bit is now set and reads 0, the presence
    // bit is clear and reads 1.
    in.StatusBits = kStatusSwitchLow;
    EXPECT_EQ(link.ReadSwitch(0), 0);
    EXPECT_EQ(link.ReadPresence(), 1);
}

TEST_F(ConnectionTest, ThreeButtonWindowsIncludeTheirBounds)
{
    // A button can own several windows: button 0 is pressed at 191 and 390, released at 391, and
    // pressed again at 715 and 907. Values one step outside a bound read released. Buttons 3 and
    // -1 do not exist and give 0, even at 800, which presses button 1.
    struct Case
    {
        int button, value, pressed;
    } cases[] = {
        {0, 190, 0},  {0, 191, 1}, {0, 390, 1},  {0, 391, 0},  {0, 715, 1},  {0, 907, 1},
        {0, 908, 0},  {1, 452, 0}, {1, 453, 1},  {1, 605, 1},  {1, 800, 1},  {1, 1690, 1},
        {1, 1691, 0}, {2, 976, 0}, {2, 977, 1},  {2, 1129, 1}, {2, 1500, 0}, {2, 1501, 1},
        {2, 800, 0},  {3, 800, 0}, {-1, 300, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(link.IsSwitchValueInRange(c.button, c.value), c.pressed)
            << "button " << c.button << " value " << c.value;
    }
}

TEST_F(ConnectionTest, EncoderOffsetsSubtractTheirLowSixteenBitsWithWrap)
{
    link.m_Input.EncoderX = 10;
    link.m_Input.EncoderY = 10;
    link.m_Input.EncoderZ = 0;
    link.m_Input.GimbalWord3 = 5;
    // Only the low half of an offset counts: 0x10003 takes 3 from 10, and 0x7FFF0006 takes 6 from
    // 5, wrapping to 0xFFFF. A negative offset adds, so 0 - (-2) is 2.
    const int32_t offsets[6] = {0x10003, 11, -2, 0, 0, 0x7FFF0006};
    link.SubtractEncoderOffsets(offsets);
    EXPECT_EQ(link.m_Input.EncoderX, 7);
    EXPECT_EQ(link.m_Input.EncoderY, 0xFFFF);
    EXPECT_EQ(link.m_Input.EncoderZ, 2);
    EXPECT_EQ(link.m_Input.GimbalWord3, 0xFFFF);
}

TEST_F(ConnectionTest, ExchangeReportsCommunicationFailure)
{
    // Results are used up in order, one per exchange: the first call fails and the second passes.
    // The failed exchange is still recorded, which is why two are counted below.
    link.QueueExchangeResults({false, true});
    EXPECT_EQ(link.ExchangeData(7, 1), kConnCommFailed);
    EXPECT_EQ(link.ExchangeData(1, 2), kConnOk);
    ASSERT_EQ(link.exchanges.size(), 2u);
    EXPECT_EQ(link.exchanges[0].arg, 7) << "the first argument is passed through";
    EXPECT_EQ(link.GetIOConnection(), &link);
}

TEST_F(ConnectionTest, EncoderResetPulsesTheFlagAroundOneWrite)
{
    EXPECT_EQ(link.ResetEncoders(), kConnOk);
    ASSERT_EQ(link.writes.size(), 1u);
    // The recorded write is a copy of the output block as it was sent, so it still shows the flag
    // after the live block has dropped it.
    EXPECT_TRUE(link.writes[0].ControlFlags & kControlEncoderReset);
    EXPECT_FALSE(link.m_Output.ControlFlags & kControlEncoderReset);

    // The flag must be cleared even when the write fails; left set, it would go out again with the
    // next ordinary exchange and reset the encoders then.
    link.QueueExchangeResults({false});
    EXPECT_EQ(link.ResetGimbalEncoders(), kConnCommFailed);
    EXPECT_FALSE(link.m_Output.ControlFlags & kControlEncoderReset);
}

TEST_F(ConnectionTest, BoardStatusChecksFaultsInOrder)
{
    // Rows with several faults fix the order: a missing watchdog bit hides over-current and
    // over-speed, and over-current hides over-speed. Speed 0x0F is no fault, since those bits are
    // the revision.
    struct Case
    {
        uint8_t status;
        uint8_t speed;
        bool commFailed;
        int expected;
    } cases[] = {
        {kStatusWatchdogOk, 0x0F, false, kConnOk},
        {kStatusWatchdogOk, 0x00, true, kConnCommFailed},
        {kStatusOverCurrent, 0x70, false, kConnWatchdog},
        {kStatusWatchdogOk | kStatusOverCurrent, 0x70, false, kConnOverCurrent},
        {kStatusWatchdogOk, kSpeedErrorX, false, kConnOverSpeed},
        {kStatusWatchdogOk, kSpeedErrorZ, false, kConnOverSpeed},
    };
    for (const Case& c : cases)
    {
        link.m_Input.StatusBits = c.status;
        link.m_Input.SpeedErrorsRevision = c.speed;
        link.communicationFailed = c.commFailed;
        EXPECT_EQ(link.GetDeviceStatus(), c.expected)
            << int(c.status) << "/" << int(c.speed) << "/" << c.commFailed;
    }
}

TEST_F(ConnectionTest, StatusLightModesAndOverride)
{
    // Mode 0 is shown as light bits 6, not 0. An unknown mode such as 9 clears the bits instead of
    // keeping the last pattern.
    link.SetStatusLightMode(0);
    EXPECT_EQ(link.m_Output.ControlFlags & kControlStatusLightMask, 6);
    link.SetStatusLightMode(9);
    EXPECT_EQ(link.m_Output.ControlFlags & kControlStatusLightMask, 0);

    // With no light bits set but the amplifiers on, the light reads as 3. The comparisons below
    // take the whole flag byte, so they also prove that changing the light leaves the amplifier
    // bit alone.
    link.m_Output.ControlFlags |= kControlAmplifiers;
    EXPECT_EQ(link.ReadStatusLight(), 3);
    EXPECT_EQ(link.OverrideStatusLight(1), kConnOk);
    link.SetStatusLightMode(2); // remembered, not shown while overridden
    EXPECT_EQ(link.m_Output.ControlFlags, kControlAmplifiers | 1);
    EXPECT_EQ(link.IsStatusLightEnabled(), 1);
    EXPECT_EQ(link.ReadStatusLight(), 1);

    // Restoring brings up mode 2, the one set during the override, not the one shown before it.
    EXPECT_EQ(link.RestoreStatusLight(), kConnOk);
    EXPECT_EQ(link.IsStatusLightEnabled(), 0);
    EXPECT_EQ(link.m_Output.ControlFlags, kControlAmplifiers | 2);
}

TEST_F(ConnectionTest, EnablingHealthyAmplifiersLeavesThemOn)
{
    EXPECT_EQ(link.EnableAmplifiers(true), kConnOk);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 1);
    // The light follows the amplifiers: mode 0 when they are on, mode 1 when they are off. The
    // last write is checked as well, because the local flag alone does not show that the board was
    // told.
    EXPECT_EQ(link.StatusLightMode(), 0);
    ASSERT_FALSE(link.writes.empty());
    EXPECT_TRUE(link.writes.back().ControlFlags & kControlAmplifiers);

    EXPECT_EQ(link.EnableAmplifiers(false), kConnOk);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 0);
    EXPECT_EQ(link.StatusLightMode(), 1);
    EXPECT_FALSE(link.writes.back().ControlFlags & kControlAmplifiers);
}

TEST_F(ConnectionTest, TransientFaultRecoversWithinTheWindow)
{
    // Two faults and then a good status, all well inside the window, so the enable has to end in
    // success and not report the earlier faults.
    link.QueueStatus({kConnOverCurrent, kConnOverCurrent, kConnOk});
    EXPECT_EQ(link.EnableAmplifiers(true), kConnOk);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 1);
    // Each fault is answered by flipping the bit back for one write.
    bool sawOff = false;
    for (const ConnectionOutputBlock& out : link.writes)
    {
        sawOff = sawOff || !(out.ControlFlags & kControlAmplifiers);
    }
    EXPECT_TRUE(sawOff);
}

TEST_F(ConnectionTest, PersistentFaultLeavesAmplifiersOffAndIsReported)
{
    for (int fault : std::initializer_list<int>{kConnOverCurrent, kConnOverSpeed, kConnCommFailed})
    {
        // A fresh link for each fault keeps the writes and the query count of one round out of the
        // next.
        FakeConnection faulty(&config);
        faulty.m_Input = FakeConnection::HealthyInput();
        // The single queued status goes on answering later polls; if it gave way to a healthy one,
        // this would be the transient case and the enable would succeed.
        faulty.QueueStatus({fault});
        const int64_t start = clock.NowUs();
        EXPECT_EQ(faulty.EnableAmplifiers(true), fault);
        EXPECT_EQ(faulty.AreAmplifiersEnabled(), 0) << fault;
        ASSERT_FALSE(faulty.writes.empty());
        EXPECT_FALSE(faulty.writes.back().ControlFlags & kControlAmplifiers)
            << "the board must be told: " << fault;
        // Reads and the pauses between polls both move the clock: the loop polls on until the
        // 20 ms window has passed.
        EXPECT_GT(clock.NowUs() - start, 20'000) << "the whole window is polled";
        // A lower bound only, as the number of polls depends on how often each pass reads the
        // clock.
        EXPECT_GE(faulty.statusQueries, 5) << fault;
    }
}

TEST_F(ConnectionTest, FaultsFromTheInputBlockStopTheEnable)
{
    // No status is queued here, so the fault is worked out from the input block itself. ORing
    // keeps the healthy bits: a lost watchdog bit would be reported in place of the over-current.
    link.m_Input.StatusBits |= kStatusOverCurrent;
    EXPECT_EQ(link.EnableAmplifiers(true), kConnOverCurrent);
    EXPECT_EQ(TranslateConnectionError(&link, link.EnableAmplifiers(true)), kVelgrinForceLimit);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 0);
}

TEST_F(ConnectionTest, WatchdogNotOkStillEnables)
{
    // The board's watchdog only turns OK once the servo loop feeds it.
    link.QueueStatus({kConnWatchdog});
    // Unlike the faults above, this one neither holds the amplifiers off nor shows in the result.
    // Refusing it would block the enable before the servo loop could start.
    EXPECT_EQ(link.EnableAmplifiers(true), kConnOk);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 1);
}

TEST_F(ConnectionTest, DisablingAlwaysEndsOffAndReportsALostFinalWrite)
{
    // The flag is set directly, so the disable starts from amplifiers that are on without an
    // enable having run. The queued fault must not turn a successful switch-off into an error.
    link.m_Output.ControlFlags |= kControlAmplifiers;
    link.QueueStatus({kConnOverCurrent});
    EXPECT_EQ(link.EnableAmplifiers(false), kConnOk);
    EXPECT_EQ(link.AreAmplifiersEnabled(), 0);
    EXPECT_FALSE(link.writes.back().ControlFlags & kControlAmplifiers);

    FakeConnection lost(&config);
    lost.m_Input = FakeConnection::HealthyInput();
    lost.m_Output.ControlFlags |= kControlAmplifiers;
    // A lost last write is reported, since the board may not have heard the command, yet the local
    // flag still ends up off.
    lost.QueueExchangeResults({true, false}); // the loop's write passes, the final one fails
    EXPECT_EQ(lost.EnableAmplifiers(false), kConnCommFailed);
    EXPECT_EQ(lost.AreAmplifiersEnabled(), 0);
}

} // namespace
