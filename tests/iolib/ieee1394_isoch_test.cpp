// The IEEE 1394 link's listener and talker: the newest-packet rule, the servo event, the
// talk buffer pool, and both against a simulated board that streams its arm.
#include "connections/velgrin_1394_isoch.h"
#include "sim/ieee1394_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using platform::kVhpdIsoAborted;
using platform::kVhpdSuccess;
using platform::VhpdIsoBuffer;

namespace
{

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One completion handed to the callback as the kit's worker hands it.
struct Completion
{
    uint32_t status;
    uint32_t bytes;
    uint8_t fill;
};

TEST(IsochListener, KeepsTheNewestWholePacketAndSignalsOncePerPacket)
{
    struct Step
    {
        Completion completion;
        bool copies;     // CopyLatestPacket answers true
        bool fresh;      // ... with a packet that came since the last copy
        uint8_t content; // first byte of the copy
        bool signalled;  // the servo event was set
    };
    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a packet", {{{kVhpdSuccess, 84, 7}, true, true, 7, true}}},
        {"a burst keeps the last",
         {{{kVhpdSuccess, 84, 1}, true, true, 1, true},
          {{kVhpdSuccess, 84, 2}, true, true, 2, true}}},
        {"more than a packet is cut to 84", {{{kVhpdSuccess, 90, 3}, true, true, 3, true}}},
        {"a short packet alone gives nothing", {{{kVhpdSuccess, 40, 5}, false, false, 0, false}}},
        {"a short packet is dropped",
         {{{kVhpdSuccess, 84, 1}, true, true, 1, true},
          {{kVhpdSuccess, 83, 9}, true, false, 1, false}}},
        {"an abort before any packet gives nothing",
         {{{kVhpdIsoAborted, 0, 0}, false, false, 0, false}}},
        {"an abort keeps the packet and the clock still",
         {{{kVhpdSuccess, 84, 4}, true, true, 4, true},
          {{kVhpdIsoAborted, 84, 0}, true, false, 4, false}}},
        {"a failed buffer makes the copy fail",
         {{{kVhpdSuccess, 84, 4}, true, true, 4, true},
          {{0xE0000353, 84, 6}, false, false, 4, false}}},
        {"the next packet mends a failure",
         {{{0xE0000353, 84, 6}, false, false, 0, false},
          {{kVhpdSuccess, 84, 8}, true, true, 8, true}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CVELGRIN1394IsochListener listener;
        platform::Event event(true, false);
        listener.SetServoEvent(&event);
        uint8_t packet[k1394PacketSize];
        EXPECT_FALSE(listener.CopyLatestPacket(packet));
        for (const auto& s : c.steps)
        {
            event.Reset();
            VhpdIsoBuffer buffer(k1394PacketSize + 8);
            std::fill_n(buffer.Data(), buffer.Size(), s.completion.fill);
            buffer.Complete(s.completion.status, s.completion.bytes);
            EXPECT_EQ(listener.OnBufferComplete(buffer), 1);
            EXPECT_EQ(event.IsSet(), s.signalled);
            bool fresh = !s.fresh;
            std::fill_n(packet, k1394PacketSize, 0xEE);
            ASSERT_EQ(listener.CopyLatestPacket(packet, fresh), s.copies);
            EXPECT_EQ(fresh, s.fresh);
            if (s.copies)
            {
                EXPECT_EQ(packet[0], s.content);
            }
            EXPECT_FALSE(listener.CopyLatestPacket(packet, fresh) && fresh); // read once
        }
    }
}

TEST(IsochListener, NoEventNoSignal)
{
    CVELGRIN1394IsochListener listener;
    platform::Event event(true, false);
    listener.SetServoEvent(&event);
    listener.SetServoEvent(nullptr);
    VhpdIsoBuffer buffer(k1394PacketSize);
    buffer.Complete(kVhpdSuccess, k1394PacketSize);
    listener.OnBufferComplete(buffer);
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(listener.PacketsReceived(), 1u);
}

// A board on a bus of the test's own, with the listener and the talker opened on it and
// both channels told to the board, as the connection does.
class IsochOnBoard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<platform::Ieee1394Bus>();
        platform::SetIeee1394Bus(bus);
    }
    void TearDown() override { platform::SetIeee1394Bus(nullptr); }

    std::shared_ptr<sim::Simulated1394Board> AddBoard(int model, bool manual = true)
    {
        sim::Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = model;
        s.boards = model == 4 ? 2 : 1;
        s.manual = manual;
        board = std::make_shared<sim::Simulated1394Board>(s);
        bus->AddNode(board);
        return board;
    }

    void Open(platform::CVhpd& d)
    {
        auto* list = platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
        ASSERT_EQ(d.Open(0, list, platform::kVhpdVelgrinInterfaceClass), kVhpdSuccess);
        platform::CVhpd::DestroyDeviceList(list);
    }

    void StartListening(uint32_t buffers = 40)
    {
        Open(listener);
        ASSERT_EQ(listener.AllocateBandwidth(84, 1024), kVhpdSuccess);
        ASSERT_EQ(listener.AllocateChannel(), kVhpdSuccess);
        ASSERT_EQ(listener.SetupListenEx(listener.Channel(), buffers, 84), kVhpdSuccess);
        listener.SetServoEvent(&event);
        ASSERT_EQ(listener.StartWorker(), kVhpdSuccess);
        ASSERT_TRUE(WaitFor([&] { return listener.ChannelStarted(); }));
        board->SetRegister(0x01, static_cast<uint8_t>(listener.Channel()));
    }

    void StartTalking(uint32_t packetSize = 8)
    {
        Open(talker);
        talker.SetBufferPool(&pool);
        ASSERT_EQ(talker.Setup(packetSize, 4, 1024), kVhpdSuccess);
        board->SetRegister(0x00, static_cast<uint8_t>(talker.Channel()));
    }

    // The board's loop at `rate` packets per second (revision 190 and later).
    void StartLoop(int beacon) { board->SetRegister(0x87, static_cast<uint8_t>(beacon)); }

    std::shared_ptr<platform::Ieee1394Bus> bus;
    std::shared_ptr<sim::Simulated1394Board> board;
    platform::Event event{true, false};
    platform::VhpdBufferPool pool; // outlives the talker's buffers
    CVELGRIN1394IsochListener listener;
    CVELGRIN1394IsochTalker talker;
};

TEST_F(IsochOnBoard, ABurstLeavesTheBoardsLastPacketAsTheNewest)
{
    AddBoard(3);
    StartListening();
    StartLoop(8);
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(board->EmitPacket());
    ASSERT_TRUE(WaitFor([&] { return listener.PacketsReceived() == 30; }));
    uint8_t packet[k1394PacketSize];
    bool fresh = false;
    ASSERT_TRUE(listener.CopyLatestPacket(packet, fresh));
    EXPECT_TRUE(fresh);
    const auto expected = board->BuildPacket();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packet));
    EXPECT_EQ(packet[72], 30); // timer counter
    EXPECT_TRUE(event.IsSet());

    // The stream stops: the copy is still the last packet, but no longer a new one.
    board->StopStreamAfter(0);
    EXPECT_FALSE(board->EmitPacket());
    ASSERT_TRUE(listener.CopyLatestPacket(packet, fresh));
    EXPECT_FALSE(fresh);
}

TEST_F(IsochOnBoard, ShortPacketsAndAbortsNeitherReplaceThePacketNorTickTheClock)
{
    AddBoard(3);
    StartListening();
    StartLoop(8);
    ASSERT_TRUE(board->EmitPacket());
    ASSERT_TRUE(WaitFor([&] { return listener.PacketsReceived() == 1; }));
    uint8_t first[k1394PacketSize];
    ASSERT_TRUE(listener.CopyLatestPacket(first));

    event.Reset();
    board->InjectShortPackets(3, 40);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(board->EmitPacket());
    ASSERT_TRUE(WaitFor([&] { return listener.ShortPacketsDropped() == 3; }));
    EXPECT_FALSE(event.IsSet());
    ::testing::internal::CaptureStdout();
    listener.AbortIoBuffers();
    // The worker takes the aborted buffers back and restarts the channel; packets sent
    // while it does so may be lost, so send until one arrives.
    ASSERT_TRUE(WaitFor(
        [&]
        {
            board->EmitPacket();
            return listener.PacketsReceived() >= 2;
        }));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Listener aborting buffers\n"), std::string::npos);
    // Once the worker has caught up, the newest is the board's last packet, whole.
    const auto last = board->BuildPacket();
    uint8_t packet[k1394PacketSize];
    ASSERT_TRUE(WaitFor(
        [&] {
            return listener.CopyLatestPacket(packet) &&
                   std::equal(last.begin(), last.end(), packet);
        }));
    EXPECT_GE(packet[72], first[72] + 4);
}

TEST_F(IsochOnBoard, TalkerSendsCommandsThatDriveTheArm)
{
    AddBoard(3);
    StartTalking();
    // DAC word 0 a quarter scale above zero, amplifiers on, sequence 9.
    const uint16_t word = 2047 - 500;
    const uint8_t command[8] = {static_cast<uint8_t>(word),
                                static_cast<uint8_t>(word >> 8),
                                0xFF,
                                0x07,
                                0xFF,
                                0x07,
                                0x08,
                                9};
    ASSERT_TRUE(talker.SendPacket(8, command));
    EXPECT_TRUE(talker.Started());
    EXPECT_EQ(board->LastCommand(), std::vector<uint8_t>(command, command + 8));
    EXPECT_FALSE(talker.SendPacket(9, command)); // larger than a buffer's packet

    StartListening();
    StartLoop(8);
    const double start = board->WithArm([](sim::ArmModel& a) { return a.JointAngle(0); });
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(board->EmitPacket());
    board->WithArm(
        [&](sim::ArmModel& a)
        {
            EXPECT_GT(a.JointAngle(0), start + 0.5);
            // Held against its upper stop, not through it.
            EXPECT_NEAR(a.JointAngle(0), a.Parameters().joints[0].upperStop, 0.05);
            EXPECT_NEAR(a.Time(), 3.0, 1e-9);
        });
    ASSERT_TRUE(WaitFor([&] { return listener.PacketsReceived() >= 1; }));
}

TEST_F(IsochOnBoard, AStalledTalkChannelIsRestartedAndCancelGivesEveryBufferBack)
{
    AddBoard(3);
    StartTalking();
    board->HoldCommands(true);
    const uint8_t command[8] = {0xFF, 0x07, 0xFF, 0x07, 0xFF, 0x07, 0, 0};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(talker.SendPacket(8, command));
    EXPECT_EQ(talker.BuffersInFlight(), 4);
    EXPECT_EQ(pool.Count(), 0u);
    // All four pending: the fifth send aborts them, restarts the channel and goes out.
    ASSERT_TRUE(talker.SendPacket(8, command));
    EXPECT_EQ(talker.BuffersInFlight(), 1);
    EXPECT_TRUE(talker.Started());

    board->HoldCommands(false);
    ASSERT_TRUE(talker.SendPacket(8, command));
    EXPECT_EQ(board->CommandsReceived(), 2u);
    EXPECT_TRUE(talker.CancelBuffer());
    EXPECT_FALSE(talker.Started());
    EXPECT_EQ(talker.BuffersInFlight(), 0);
    EXPECT_EQ(pool.Count(), 4u);

    board->HoldCommands(true);
    ASSERT_TRUE(talker.SendPacket(8, command));
    talker.FailNextAbort(0xE0000353);
    EXPECT_FALSE(talker.CancelBuffer());
    talker.FailNextStop(0xE0000353);
    EXPECT_FALSE(talker.CancelBuffer());
    EXPECT_TRUE(talker.CancelBuffer());
    EXPECT_EQ(pool.Count(), 4u);
}

TEST_F(IsochOnBoard, AFailedChannelStartLeavesNothingInFlight)
{
    AddBoard(3);
    StartTalking();
    const uint8_t command[8] = {};
    talker.FailNextStart(0xE0000353);
    EXPECT_FALSE(talker.SendPacket(8, command));
    EXPECT_FALSE(talker.Started());
    EXPECT_TRUE(talker.SendPacket(8, command));
    EXPECT_EQ(board->CommandsReceived(), 1u);
}

// The board's own thread streams while the clock is started and stopped from here in
// every order; the listener's worker and this thread share only the listener's lock.
TEST_F(IsochOnBoard, StartAndStopInAnyOrderWhileTheBoardStreams)
{
    AddBoard(5, false);
    StartTalking();
    Open(listener);
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(listener.AllocateBandwidth(84, 1024), kVhpdSuccess);
        ASSERT_EQ(listener.AllocateChannel(), kVhpdSuccess);
        ASSERT_EQ(listener.SetupListenEx(listener.Channel(), 40, 84), kVhpdSuccess);
        listener.SetServoEvent(&event);
        event.Reset();
        ASSERT_EQ(listener.StartWorker(), kVhpdSuccess);
        board->SetRegister(0x01, static_cast<uint8_t>(listener.Channel()));
        StartLoop(8);
        ASSERT_TRUE(event.Wait(5000));
        const uint8_t command[8] = {0xFF, 0x07, 0xFF, 0x07, 0xFF, 0x07, 0, uint8_t(round)};
        EXPECT_TRUE(talker.SendPacket(8, command));
        if (round % 2 == 0)
            listener.StopChannel();
        if (round % 3 == 0)
            listener.StopWorker();
        listener.SetServoEvent(nullptr);
        StartLoop(0);
        listener.ReleaseResources();
        listener.ReleaseResources();
        EXPECT_EQ(bus->ChannelsAllocated(), 1); // the talker's
    }
    EXPECT_TRUE(talker.CancelBuffer());
}

} // namespace
