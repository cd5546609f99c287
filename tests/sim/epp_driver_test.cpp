// The simulated EPP driver on a manual clock: the transfer format it insists on, the boards'
// blocks against the arm, the timer event and its clocks, the knobs and the [epp] sections.
#include "sim/epp_driver.h"

#include "platform/event_handles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace sim;
using namespace platform;

namespace
{

using Buffer = std::array<uint8_t, kEppTransferSize>;

// What one board is told in a transfer: three output words and a flag byte, in which these tests
// use 0x08 for the amplifiers and 0x10 for an encoder reset.
struct Out
{
    // The zero word is the neutral output, not the number 0, so a default Out asks for no torque.
    uint16_t dac[3] = {kDacZeroWord, kDacZeroWord, kDacZeroWord};
    uint8_t flags = 0;
};

// A well-formed transfer of the boards in `mask`.
Buffer Transfer(uint8_t mask, Out board0 = {}, Out board1 = {})
{
    // Starts all zero because the driver refuses stray bytes: headers, slot and tail of a board
    // outside the mask have to stay empty.
    Buffer b{};
    b[0] = mask;
    const Out* outs[2] = {&board0, &board1};
    for (int i = 0; i < 2; ++i)
    {
        // A board outside the mask is skipped whole, so its flags cannot set the amplifier byte
        // either.
        if ((mask & (1 << i)) == 0)
            continue;
        // Each addressed board has a select header in byte 1 or 2 and a data header in byte 3 or
        // 4.
        b[1 + i] = 0x10;
        b[3 + i] = 0x08;
        // Slots are 16 bytes long: board 0 has bytes 5 to 20, board 1 bytes 21 to 36.
        uint8_t* slot = b.data() + 5 + 16 * i;
        for (int w = 0; w < 3; ++w)
        {
            // Low byte first: the word 1000, which is 0x03E8, goes out as 0xE8, 0x03.
            slot[2 * w] = static_cast<uint8_t>(outs[i]->dac[w]);
            slot[2 * w + 1] = static_cast<uint8_t>(outs[i]->dac[w] >> 8);
        }
        slot[6] = outs[i]->flags;
        // The amplifier byte behind both slots is shared: it is 1 as soon as one addressed board
        // has flag 0x08, and the driver checks that the two agree.
        if (outs[i]->flags & 0x08)
            b[37] = 1;
    }
    return b;
}

// True if the n bytes starting at `from` are all zero; n = 0 gives true.
bool Empty(const Buffer& b, size_t from, size_t n)
{
    for (size_t i = from; i < from + n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// Reads a word of the reply, which uses the same slots as the request. Word 2 of board 1, for
// example, is in bytes 25 and 26.
uint16_t SlotWord(const Buffer& b, int board, int word)
{
    const uint8_t* p = b.data() + 5 + 16 * board + 2 * word;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Fixture with a driver on the manual clock, where the arm's time advances through Tick and not
// through transfers. The port is null until a test calls Make or adds one itself.
class EppPort : public ::testing::Test
{
protected:
    // Adds a port with one or two boards and keeps it for the helpers below. The arm's revision is
    // fixed at 5 so that a test can look for it in the reply.
    std::shared_ptr<SimulatedEppPort> Make(int boards, int channel = 0)
    {
        SimulatedEppPortSettings s;
        s.boards = boards;
        s.channel = channel;
        s.arm = DefaultArmParameters();
        s.arm.revision = 5;
        port = driver.AddPort(s);
        return port;
    }
    // Request and reply share one buffer, as a successful transfer overwrites the slots. A test
    // that still needs what it sent has to copy it first.
    uint32_t Send(Buffer& b)
    {
        uint32_t returned = 0;
        return port->Control(kEppControlTransfer, b.data(), kEppTransferSize, b.data(),
                             kEppTransferSize, returned);
    }
    // For the control codes that return no data; the count of returned bytes is dropped.
    uint32_t Control(uint32_t code, const void* in = nullptr, uint32_t size = 0)
    {
        uint32_t returned = 0;
        return port->Control(code, in, size, nullptr, 0, returned);
    }

    SimulatedEppDriver driver{SimulatedEppPort::Clock::Manual};
    std::shared_ptr<SimulatedEppPort> port;
};

TEST_F(EppPort, TransferFormatIsCheckedByteForByte)
{
    Make(2);
    Out amps;
    amps.dac[0] = 1000;
    amps.flags = 0x08;
    struct Case
    {
        const char* name;
        Buffer buffer;
        // Breaks one byte of an otherwise good transfer. Byte 21 starts the slot of board 1, so it
        // must be zero when only board 0 is addressed; bytes 13 and 36 lie behind the words and
        // flags of slots 0 and 1, where nothing may be set.
        std::function<void(Buffer&)> spoil;
    } cases[] = {
        {"no board", Transfer(0x01), [](Buffer& b) { b[0] = 0; }},
        {"a third board", Transfer(0x01), [](Buffer& b) { b[0] = 0x05; }},
        {"select header of board 1 missing", Transfer(0x03), [](Buffer& b) { b[2] = 0; }},
        {"data header of board 0 wrong", Transfer(0x01), [](Buffer& b) { b[3] = 0x10; }},
        {"header of an unaddressed board", Transfer(0x01), [](Buffer& b) { b[4] = 0x08; }},
        {"unaddressed slot not empty", Transfer(0x01), [](Buffer& b) { b[21] = 1; }},
        {"tail of an addressed slot", Transfer(0x01), [](Buffer& b) { b[13] = 0xFF; }},
        {"tail of the second slot", Transfer(0x03), [](Buffer& b) { b[36] = 1; }},
        {"amplifier byte without the flag", Transfer(0x01), [](Buffer& b) { b[37] = 1; }},
        {"flag without the amplifier byte", Transfer(0x02, {}, amps), [](Buffer& b) { b[37] = 0; }},
        {"amplifier byte of 2", Transfer(0x01, amps), [](Buffer& b) { b[37] = 2; }},
    };
    int rejected = 0;
    for (auto& c : cases)
    {
        Buffer spoilt = c.buffer;
        c.spoil(spoilt);
        // Kept for the comparison with LastTransfer, which records refused buffers too.
        const Buffer sent = spoilt;
        EXPECT_EQ(Send(spoilt), kEppErrorInvalidParameter) << c.name;
        EXPECT_EQ(port->RejectedTransfers(), ++rejected) << c.name;
        EXPECT_EQ(port->LastTransfer(), sent) << c.name;
    }
    // Refused buffers changed nothing: no torque reached the arm.
    EXPECT_FALSE(port->WithArm([](ArmModel& a) { return a.AmplifiersEnabled(); }));
    // The case with an amplifier byte of 2 carried the word 1000 for joint 0 and the enable flag,
    // so a driver that applied before checking would show it here.
    EXPECT_EQ(port->WithArm([](ArmModel& a) { return a.DacWord(0); }), kDacZeroWord);
    // The same buffers pass without their one changed byte, which shows that this byte alone
    // caused each refusal.
    for (auto& c : cases)
        EXPECT_EQ(Send(c.buffer), kEppErrorNone) << c.name << ": the unspoilt buffer";
    EXPECT_EQ(port->RejectedTransfers(), rejected);

    // A size of 37 cuts off the amplifier byte at index 37, so even a well-formed transfer is
    // refused.
    Buffer b = Transfer(0x01);
    uint32_t returned = 0;
    EXPECT_EQ(port->Control(kEppControlTransfer, b.data(), 37, b.data(), 37, returned),
              kEppErrorInvalidParameter);
}

// With one board on channel 1, mask 0x01 addresses nobody. Mask 0x03 fails as well, because one
// silent board fails the whole transfer. These are device errors, not format errors: the buffers
// themselves are well formed.
TEST_F(EppPort, ALoneBoardAnswersOnlyAtItsChannel)
{
    Make(1, 1);
    Buffer b0 = Transfer(0x01);
    EXPECT_EQ(Send(b0), kEppErrorIoDevice);
    Buffer both = Transfer(0x03);
    EXPECT_EQ(Send(both), kEppErrorIoDevice);
    Buffer b1 = Transfer(0x02);
    EXPECT_EQ(Send(b1), kEppErrorNone);
    // The status byte is byte 13 of a slot, here 5 + 16 + 13 = 34.
    EXPECT_NE(b1[5 + 16 + 13] & kStatusWatchdogOk, 0) << "board 1's status in slot 1";
    EXPECT_TRUE(Empty(b1, 5, 16)) << "slot 0 stays empty";
}

TEST_F(EppPort, InputBlocksCarryTheArm)
{
    Make(1);
    port->WithArm(
        [](ArmModel& a)
        {
            // Each joint gets its own angle, 0.1 to 0.6 rad, so that words in the wrong order show
            // up.
            for (int j = 0; j < 6; ++j)
                a.SetJointState(j, 0.1 * (j + 1));
            return 0;
        });
    // The first mask is forced on and the second off, whatever the arm itself would report.
    port->ForceStatusBits(0, kStatusStylusAbsent, kStatusWatchdogJumper);
    Buffer b = Transfer(0x01);
    ASSERT_EQ(Send(b), kEppErrorNone);
    auto count = [&](int j)
    { return port->WithArm([j](ArmModel& a) { return a.EncoderCount(j); }); };
    // The encoder words come in the order Y, Z, X and not by joint number; the gimbal words follow
    // in joint order.
    EXPECT_EQ(SlotWord(b, 0, 0), count(1)); // Y
    EXPECT_EQ(SlotWord(b, 0, 1), count(2)); // Z
    EXPECT_EQ(SlotWord(b, 0, 2), count(0)); // X
    for (int g = 0; g < 3; ++g)
        EXPECT_EQ(SlotWord(b, 0, 3 + g), count(3 + g)) << "gimbal word " << g + 1;
    const uint8_t status = b[5 + 13];
    EXPECT_NE(status & kStatusStylusAbsent, 0);
    EXPECT_EQ(status & kStatusWatchdogJumper, 0);
    EXPECT_NE(status & kStatusWatchdogOk, 0);
    // The revision is in the low nibble of the slot's last byte; the mask drops the upper bits,
    // which this test leaves open.
    EXPECT_EQ(b[5 + 15] & 0x0F, 5) << "the arm's board revision";
    EXPECT_EQ(b[0], 0x01) << "the header comes back as sent";
}

// With two boards the second one takes the gimbal: its channel n is joint 3 + n, for outputs and
// encoders alike. The four cases switch the amplifier flags of the boards separately.
TEST_F(EppPort, TheGimbalBoardDrivesAndReadsJointsThreeToFive)
{
    Make(2);
    port->SetAnalogWord(1, 700);
    port->WithArm(
        [](ArmModel& a)
        {
            a.SetJointState(4, 0.5);
            return 0;
        });
    Out base, gimbal;
    base.dac[0] = 1800;
    // Channel 1 of board 1, which is joint 3 + 1 = 4.
    gimbal.dac[1] = 1500;
    struct Case
    {
        uint8_t baseFlags, gimbalFlags;
        uint16_t joint0, joint4;
    } cases[] = {
        {0x08, 0x00, 1800, kDacZeroWord},
        {0x00, 0x08, kDacZeroWord, 1500},
        {0x08, 0x08, 1800, 1500},
        {0x00, 0x00, kDacZeroWord, kDacZeroWord},
    };
    // The words 1800 and 1500 are sent in all four cases. A board without its flag leaves its
    // joint at the zero word, even when the other board's flag has set the shared amplifier byte.
    for (const Case& c : cases)
    {
        base.flags = c.baseFlags;
        gimbal.flags = c.gimbalFlags;
        Buffer b = Transfer(0x03, base, gimbal);
        ASSERT_EQ(Send(b), kEppErrorNone);
        EXPECT_EQ(port->WithArm([](ArmModel& a) { return a.DacWord(0); }), c.joint0);
        EXPECT_EQ(port->WithArm([](ArmModel& a) { return a.DacWord(4); }), c.joint4);
        EXPECT_EQ(SlotWord(b, 1, 0), port->WithArm([](ArmModel& a) { return a.EncoderCount(4); }))
            << "board 1's encoder Y is joint 4";
        EXPECT_EQ(SlotWord(b, 1, 3), 700) << "board 1's gimbal word 1 is its analog channel";
        EXPECT_EQ(SlotWord(b, 0, 3), 0) << "the base board has no gimbal";
    }
}

TEST_F(EppPort, AnEncoderResetZeroesOnlyItsBoard)
{
    Make(2);
    port->WithArm(
        [](ArmModel& a)
        {
            a.SetJointState(0, 0.3);
            a.SetJointState(3, 0.4);
            return 0;
        });
    Out reset;
    // The flag goes into board 1's slot only, so joints 0 to 2 must keep their counts.
    reset.flags = 0x10;
    Buffer b = Transfer(0x03, {}, reset);
    ASSERT_EQ(Send(b), kEppErrorNone);
    EXPECT_EQ(SlotWord(b, 1, 2), 0) << "board 1's X reads 0 at the present pose";
    EXPECT_NE(SlotWord(b, 0, 2), 0) << "board 0 keeps its count";

    // Moves joint 3 from the reset pose at 0.4 rad to 0.5 rad. The count must then stand for the
    // difference of 0.1 rad, with one count allowed for rounding.
    port->WithArm(
        [](ArmModel& a)
        {
            a.SetJointState(3, 0.5);
            return 0;
        });
    b = Transfer(0x03);
    ASSERT_EQ(Send(b), kEppErrorNone);
    const double perCount = port->WithArm([](ArmModel& a) { return a.RadiansPerCount(3); });
    EXPECT_NEAR(SlotWord(b, 1, 2), 0.1 / perCount, 1.0) << "counts from the reset pose";
}

// A software timer takes its rate from the period, 1000 / 2 ms = 500 Hz, and ignores the timer
// flags. The board interrupt ignores the period: it needs both bits of 0xC0, and 0x20 on top
// doubles 1 kHz to 2 kHz.
TEST_F(EppPort, TheTimerEventFollowsItsClock)
{
    Make(1);
    auto event = std::make_shared<Event>(true, false);
    const uint32_t handle = OpenEventHandle(event);
    struct Case
    {
        const char* name;
        uint8_t software;
        uint32_t periodMs;
        uint8_t timerFlags;
        int rate; // Hz of the event, 0 none
    } cases[] = {
        {"software, 2 ms", 1, 2, 0x00, 500},
        {"software, 1 ms", 1, 1, 0xE0, 1000},
        {"board interrupt at 1 kHz", 0, 1, 0xC0, 1000},
        {"board interrupt at 2 kHz", 0, 1, 0xE0, 2000},
        {"board interrupt not enabled", 0, 1, 0x20, 0},
        {"half the interrupt bits", 0, 1, 0x40, 0},
    };
    for (const Case& c : cases)
    {
        // The flags are sent as a pair, the command byte 0x16 and then the value; other command
        // bytes are refused.
        const uint8_t flags[2] = {0x16, c.timerFlags};
        ASSERT_EQ(Control(kEppControlTimerFlags, flags, 2), kEppErrorNone) << c.name;
        EppTimerEventRequest request{handle, c.software, {}, c.periodMs};
        ASSERT_EQ(Control(kEppControlEnableTimer, &request, sizeof request), kEppErrorNone);
        // Enabled means that a request was accepted. It holds even in the cases where the
        // interrupt is off and the rate is 0.
        EXPECT_TRUE(port->TimerEventEnabled());
        EXPECT_EQ(port->TickRate(), c.rate) << c.name;
        const long before = port->EventsSet();
        // The previous case may have left the event set, which would spoil the check of a case
        // that must not set it.
        event->Reset();
        const double t0 = port->WithArm([](ArmModel& a) { return a.Time(); });
        for (int i = 0; i < 10; ++i)
            port->Tick();
        EXPECT_EQ(port->EventsSet() - before, c.rate ? 10 : 0) << c.name;
        EXPECT_EQ(event->IsSet(), c.rate != 0) << c.name;
        // Ten ticks take 10 / 500 = 0.020 s at 500 Hz and 0.005 s at 2 kHz. Without an event rate
        // the arm still moves on, by 1 ms a tick.
        const double stepped = port->WithArm([](ArmModel& a) { return a.Time(); }) - t0;
        EXPECT_NEAR(stepped, c.rate ? 10.0 / c.rate : 0.010, 1e-9) << c.name << ": the arm's time";
        ASSERT_EQ(Control(kEppControlDisableTimer), kEppErrorNone);
        EXPECT_FALSE(port->TimerEventEnabled());
    }
    const long before = port->EventsSet();
    port->Tick();
    EXPECT_EQ(port->EventsSet(), before) << "disabled";
    CloseEventHandle(handle);
}

// The bench's knobs on a port: the operator's script moves the arm with the port's clock,
// a dropped tick sets no event, and while the link is cut the boards answer nothing.
TEST_F(EppPort, TheOperatorTheClockKnobsAndACutLinkActOnThePort)
{
    // Built by hand instead of through Make, since the script and the clock settings have to be in
    // place when the port is added.
    SimulatedEppPortSettings s;
    s.arm = DefaultArmParameters();
    std::string error;
    ASSERT_TRUE(ParseOperatorScript("0.002 press 0\n0.004 fault link lost for=0.003\n", "test",
                                    s.script, error))
        << error;
    // Ticks 4 and 8 set no event, but they still advance the arm and the timer counter.
    s.clock.dropEvery = 4;
    port = driver.AddPort(s);
    auto event = std::make_shared<Event>(true, false);
    const uint32_t handle = OpenEventHandle(event);
    EppTimerEventRequest request{handle, 1, {}, 1};
    ASSERT_EQ(Control(kEppControlEnableTimer, &request, sizeof request), kEppErrorNone);
    // Tick n (from 1) ends at n ms of arm time; the press falls due in tick 3, the lost link
    // holds from tick 5 to tick 7.
    const struct
    {
        // What is expected after each tick: whether the event was set, whether the button is down,
        // and the result of both a transfer and a port test.
        bool event;
        bool pressed;
        uint32_t transfer;
    } ticks[] = {
        {true, false, kEppErrorNone},    {true, false, kEppErrorNone},
        {true, true, kEppErrorNone},     {false, true, kEppErrorNone}, // every 4th dropped
        {true, true, kEppErrorIoDevice}, {true, true, kEppErrorIoDevice},
        {true, true, kEppErrorIoDevice}, {false, true, kEppErrorNone},
    };
    // The counter byte of the last answered transfer. Ticks 5 to 7 are not answered, so tick 8 is
    // compared with tick 4 and finds a difference of 4.
    uint8_t counter = 0;
    for (size_t n = 0; n < std::size(ticks); ++n)
    {
        SCOPED_TRACE(n + 1);
        const long before = port->EventsSet();
        port->Tick();
        EXPECT_EQ(port->EventsSet() - before, ticks[n].event ? 1 : 0);
        Buffer b = Transfer(0x01);
        EXPECT_EQ(Send(b), ticks[n].transfer);
        EXPECT_EQ(Control(kEppControlPortTest), ticks[n].transfer);
        // A failed transfer leaves no reply to read, so the counter keeps its older value.
        if (ticks[n].transfer != kEppErrorNone)
            continue;
        // The status bit means released, so it is clear while the button is down.
        EXPECT_EQ((b[5 + 13] & kStatusSwitchReleased) == 0, ticks[n].pressed);
        // The timer counter counts every period, answered or not.
        EXPECT_EQ(static_cast<uint8_t>(b[5 + 12] - counter), n == 7 ? 4 : 1);
        // The difference is cast back to eight bits because the counter is one byte wide and may
        // wrap.
        counter = b[5 + 12];
    }
    // Eight ticks of 1 ms each: neither a dropped event nor the cut link holds up the arm's time.
    EXPECT_NEAR(port->WithArm([](ArmModel& a) { return a.Time(); }), 0.008, 1e-9);
    CloseEventHandle(handle);
}

// Each request has one fault and must leave the timer event disabled. The handle check has its own
// error code; the format faults share the invalid parameter error.
TEST_F(EppPort, MalformedTimerRequestsAreRefused)
{
    Make(1);
    auto event = std::make_shared<Event>();
    const uint32_t handle = OpenEventHandle(event);
    struct Case
    {
        const char* name;
        EppTimerEventRequest request;
        // The full request takes 12 bytes: a handle of 4, the software flag, 3 reserved bytes that
        // must be zero, and a period of 4.
        uint32_t size;
        uint32_t error;
    } cases[] = {
        {"unknown handle", {handle + 1000, 1, {}, 1}, 12, kEppErrorInvalidHandle},
        {"short request", {handle, 1, {}, 1}, 8, kEppErrorInvalidParameter},
        {"software flag 2", {handle, 2, {}, 1}, 12, kEppErrorInvalidParameter},
        {"reserved byte set", {handle, 0, {0, 1, 0}, 1}, 12, kEppErrorInvalidParameter},
        {"software period 0", {handle, 1, {}, 0}, 12, kEppErrorInvalidParameter},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Control(kEppControlEnableTimer, &c.request, c.size), c.error) << c.name;
        EXPECT_FALSE(port->TimerEventEnabled()) << c.name;
    }
    const uint8_t wrongCommand[2] = {0x17, 0xC0};
    // The value 0xC8 has a bit set below the upper three, the only ones the accepted values use.
    const uint8_t lowBits[2] = {0x16, 0xC8};
    EXPECT_EQ(Control(kEppControlTimerFlags, wrongCommand, 2), kEppErrorInvalidParameter);
    EXPECT_EQ(Control(kEppControlTimerFlags, lowBits, 2), kEppErrorInvalidParameter);
    // An unknown control code gets an error of its own, distinct from a known code with bad
    // parameters.
    EXPECT_EQ(Control(0x9C402400), kEppErrorInvalidFunction);
    CloseEventHandle(handle);
}

TEST_F(EppPort, FailureKnobsCountDown)
{
    Make(1);
    // With a count the failure wears off by itself: two calls fail and the third works. The failed
    // calls still add to ControlCount, hence 3.
    port->FailControl(kEppControlPortTest, kEppErrorIoDevice, 2);
    EXPECT_EQ(Control(kEppControlPortTest), kEppErrorIoDevice);
    EXPECT_EQ(Control(kEppControlPortTest), kEppErrorIoDevice);
    EXPECT_EQ(Control(kEppControlPortTest), kEppErrorNone);
    EXPECT_EQ(port->ControlCount(kEppControlPortTest), 3);

    // Without a count the failure lasts until it is replaced by kEppErrorNone.
    port->FailControl(kEppControlTransfer, kEppErrorGenFailure);
    for (int i = 0; i < 3; ++i)
    {
        Buffer b = Transfer(0x01);
        EXPECT_EQ(Send(b), kEppErrorGenFailure);
    }
    port->FailControl(kEppControlTransfer, kEppErrorNone);
    Buffer b = Transfer(0x01);
    EXPECT_EQ(Send(b), kEppErrorNone);
}

// Sharing works in both directions, as with Windows file handles: a new open must ask only for
// access that the earlier handle shares, and must itself share the access which that handle has.
TEST_F(EppPort, OpensFollowTheSharingRules)
{
    Make(1);
    const std::string path = EppDevicePath(0);
    EXPECT_EQ(path, "\\\\.\\VelgrinEPP_0");
    std::unique_ptr<EppDevice> first, second;
    ASSERT_EQ(driver.Open(path, kEppAccessRead | kEppAccessWrite, kEppAccessRead, first),
              kEppErrorNone);
    // The first handle shares reading only, so a second writer is turned away.
    EXPECT_EQ(driver.Open(path, kEppAccessRead | kEppAccessWrite, kEppAccessRead, second),
              kEppErrorSharingViolation);
    EXPECT_EQ(driver.Open(path, kEppAccessRead, kEppAccessRead | kEppAccessWrite, second),
              kEppErrorNone)
        << "a reader that lets the writer be";
    EXPECT_EQ(port->OpenCount(), 2);
    // Destroying the device object closes its handle, which the open count follows.
    second.reset();
    first.reset();
    EXPECT_EQ(port->OpenCount(), 0);
    // Two ways to miss: a port that was not added, and the right name without its device prefix.
    EXPECT_EQ(driver.Open(EppDevicePath(1), kEppAccessRead, kEppAccessRead, first),
              kEppErrorFileNotFound);
    EXPECT_EQ(driver.Open("VelgrinEPP_0", kEppAccessRead, kEppAccessRead, first),
              kEppErrorFileNotFound);
}

// Uses the driver's default clock, which runs in a thread of its own, so nothing here calls Tick.
// The 5 s limit of a wait is there for a slow machine; the event is due every millisecond.
TEST(EppTimerThread, SetsTheEventOnItsOwnWhileThePortIsInUse)
{
    SimulatedEppDriver driver;
    SimulatedEppPortSettings s;
    s.arm = DefaultArmParameters();
    auto port = driver.AddPort(s);
    ASSERT_NE(port, nullptr);
    std::unique_ptr<EppDevice> device;
    ASSERT_EQ(
        driver.Open(EppDevicePath(0), kEppAccessRead | kEppAccessWrite, kEppAccessRead, device),
        kEppErrorNone);
    auto event = std::make_shared<Event>(true, false);
    const uint32_t handle = OpenEventHandle(event);
    EppTimerEventRequest request{handle, 1, {}, 1};
    uint32_t returned = 0;
    ASSERT_EQ(
        device->Control(kEppControlEnableTimer, &request, sizeof request, nullptr, 0, returned),
        kEppErrorNone);
    // Each wait sees the event set again after it was cleared.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(event->WaitAndReset(5000)) << "tick " << i;
    }
    // Each wait that succeeded used up at least one setting of the event; more may have happened
    // between two waits.
    EXPECT_GE(port->EventsSet(), 20);
    ASSERT_EQ(device->Control(kEppControlDisableTimer, nullptr, 0, nullptr, 0, returned),
              kEppErrorNone);
    const double t = port->WithArm([](ArmModel& a) { return a.Time(); });
    EXPECT_GT(t, 0.0) << "the arm moves on the port's clock";
    device.reset(); // ends the clock thread
    // Once the device is closed the arm's time must stand still, so two readings 20 ms apart have
    // to be exactly equal.
    const double stopped = port->WithArm([](ArmModel& a) { return a.Time(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(port->WithArm([](ArmModel& a) { return a.Time(); }), stopped);
    CloseEventHandle(handle);
}

// The configuration utility restarts the driver through the service manager.
TEST(EppService, StopsOnceItsHandlesAreClosedAndStartsAgain)
{
    // Walks the service through running, stop pending, stopped and running again. An open handle
    // keeps the stop pending, as the service manager does with a driver in use.
    auto driver = std::make_shared<SimulatedEppDriver>(SimulatedEppPort::Clock::Manual);
    SimulatedEppPortSettings s;
    s.arm = DefaultArmParameters();
    ASSERT_NE(driver->AddPort(s), nullptr);
    RegisterSimulatedEppService(driver);
    ServiceControl& manager = SystemServiceControl();
    const uint32_t rw = kEppAccessRead | kEppAccessWrite;
    int state = 0;
    ASSERT_EQ(manager.Query("VelgrinEPP", state), 0);
    EXPECT_EQ(state, kServiceRunning);
    EXPECT_EQ(manager.Start("VelgrinEPP"), kErrorServiceAlreadyRunning);

    std::unique_ptr<EppDevice> device;
    ASSERT_EQ(driver->Open(EppDevicePath(0), rw, kEppAccessRead, device), kEppErrorNone);
    EXPECT_EQ(manager.Stop("VelgrinEPP"), 0);
    ASSERT_EQ(manager.Query("VelgrinEPP", state), 0);
    EXPECT_EQ(state, kServiceStopPending) << "a handle is still open";
    uint32_t returned = 0;
    // The handle stays open during the stop, but its controls fail.
    EXPECT_EQ(device->Control(kEppControlPortTest, nullptr, 0, nullptr, 0, returned),
              kEppErrorGenFailure);
    std::unique_ptr<EppDevice> another;
    // This open would satisfy the sharing rules, so its refusal comes from the stop alone.
    EXPECT_EQ(driver->Open(EppDevicePath(0), kEppAccessRead, rw, another), kEppErrorFileNotFound);
    EXPECT_EQ(manager.Start("VelgrinEPP"), kErrorServiceAlreadyRunning) << "still stopping";
    // A second stop is refused while the first is pending, just as a start is.
    EXPECT_EQ(manager.Stop("VelgrinEPP"), kErrorServiceNotActive);

    // Closing the last handle lets the pending stop finish, which a new start has to wait for.
    device.reset();
    EXPECT_EQ(WaitForServiceState(manager, "VelgrinEPP", kServiceStopped, 100, 10), 0);
    EXPECT_EQ(manager.Start("VelgrinEPP"), 0);
    ASSERT_EQ(manager.Query("VelgrinEPP", state), 0);
    EXPECT_EQ(state, kServiceRunning);
    // The port is still there after the restart and can be opened without being added again.
    ASSERT_EQ(driver->Open(EppDevicePath(0), rw, kEppAccessRead, device), kEppErrorNone);
    EXPECT_EQ(device->Control(kEppControlPortTest, nullptr, 0, nullptr, 0, returned),
              kEppErrorNone);
    // Takes the service out of the system's manager again, so that it does not stay behind for
    // later tests.
    RegisterSimulatedEppService(nullptr);
    EXPECT_EQ(manager.Query("VelgrinEPP", state), kErrorServiceDoesNotExist);
}

// Reading takes two steps: the parser turns text into sections, and SimulatedEppPortsFromDevices
// picks out and checks the [epp] ones. The tests feed text directly, so the file name serves for
// messages and for finding the script.
TEST(EppHardwareFile, SectionsDescribePorts)
{
    std::vector<SimulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(ParseSimulatedHardware("[1394]\nserial = 1\n[epp]\nport = 2\nboards = 2\n"
                                       "model = 4\n[epp]\nport = 0\nchannel = 1\n",
                                       "hw.ini", devices, error))
        << error;
    std::vector<SimulatedEppPortSettings> ports;
    ASSERT_TRUE(SimulatedEppPortsFromDevices(devices, "hw.ini", ports, error)) << error;
    ASSERT_EQ(ports.size(), 2u);
    // The ports keep the order of the file, not of their numbers, and the [1394] section is passed
    // over.
    EXPECT_EQ(ports[0].port, 2);
    EXPECT_EQ(ports[0].boards, 2);
    EXPECT_EQ(ports[0].model, 4);
    EXPECT_EQ(ports[1].port, 0);
    // This section gives neither boards nor model, so both have their default of 1.
    EXPECT_EQ(ports[1].boards, 1);
    EXPECT_EQ(ports[1].channel, 1);
    EXPECT_EQ(ports[1].model, 1);

    // The bench's keys: the arm of the model's preset, the operator's script beside the file.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velgrin-epp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // Only the script is written to disk; hw.ini need not exist, since its path just tells where
    // to look for arm.script.
    std::ofstream(dir / "arm.script") << "1.0 press 0\n";
    ASSERT_TRUE(ParseSimulatedHardware("[epp]\nport = 1\nmodel = 3\nscript = arm.script\n"
                                       "drop_every = 50\nclock_jitter_us = 20\n",
                                       (dir / "hw.ini").string(), devices, error));
    ASSERT_TRUE(SimulatedEppPortsFromDevices(devices, (dir / "hw.ini").string(), ports, error))
        << error;
    // The two ports of the first call are gone: the result replaces what the vector held.
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].arm.joints[0].markCount, 3) << "a Tabrel of the boards' revision";
    EXPECT_EQ(ports[0].script.size(), 1u);
    EXPECT_EQ(ports[0].clock.dropEvery, 50u);
    EXPECT_EQ(ports[0].clock.jitterMicroseconds, 20);
    ASSERT_TRUE(ParseSimulatedHardware("[epp]\nport = 1\nscript = missing.script\n",
                                       (dir / "hw.ini").string(), devices, error));
    EXPECT_FALSE(SimulatedEppPortsFromDevices(devices, (dir / "hw.ini").string(), ports, error));
    EXPECT_NE(error.find("hw.ini:3: "), std::string::npos) << error;
    std::filesystem::remove_all(dir);

    struct Case
    {
        const char* text;
        const char* message;
    } bad[] = {
        {"[epp]\nboards = 1\n", "hw.ini:1: an [epp] port needs a port"},
        {"[epp]\nport = 4\n", "hw.ini:2: port must be 0, 1, 2 or 3"},
        {"[epp]\nport = 0\nboards = 3\n", "hw.ini:3: boards must be 1 or 2"},
        {"[epp]\nport = 0\nchannel = 2\n", "hw.ini:3: channel must be 0 or 1"},
        {"[epp]\nport = 0\nboards = 2\nchannel = 1\n", "hw.ini:1: channel is for a lone board"},
        {"[epp]\nport = 1\n[epp]\nport = 0x1\n", "hw.ini:3: port 1 is described twice"},
        {"[epp]\nport = 0\nserial = 5\n", "hw.ini:3: unknown key \"serial\" of an [epp] port"},
        {"[epp]\nport = 0\nmodel = A\n", "hw.ini:3: model must be a model code"},
    };
    for (const Case& c : bad)
    {
        // All these texts are well formed as sections, so the parser accepts them and the fault
        // must come from the second step.
        ASSERT_TRUE(ParseSimulatedHardware(c.text, "hw.ini", devices, error)) << c.text;
        EXPECT_FALSE(SimulatedEppPortsFromDevices(devices, "hw.ini", ports, error)) << c.text;
        // With a start position of 0, rfind tests for a prefix, so a message may go on after the
        // expected text.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    }
}

} // namespace
