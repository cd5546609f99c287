// The IEEE 1394 connection against a simulated board on a bus of the test's own. The board
// is in manual mode: each packet is sent by the test, so every read sees a known packet.
#include "connections/ieee1394_connection.h"
#include "devices/device_data.h"
#include "sim/ieee1394_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{

using Writes = std::vector<std::pair<uint8_t, uint8_t>>;

// Polls for a condition that the listener's worker thread brings about. The condition is tried
// before the first sleep, so one that already holds costs no time. After 5000 tries a millisecond
// or more apart it gives up and returns false, so a hang becomes a failed test.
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

// Fixture with a private bus, one simulated board and one link. The usual order is AddBoard, Open,
// StartClock, then Emit before each read that needs fresh data. Tests with a case table call
// TearDown and SetUp themselves to give each case a new bus. The members are public because the
// tables' lambdas reach them through a Link1394 reference, which protected access would not allow.
class Link1394 : public ::testing::Test
{
public:
    void SetUp() override
    {
        bus = std::make_shared<platform::Ieee1394Bus>();
        platform::SetIeee1394Bus(bus);
        SetDeviceDataDefaults(data);
        data.ConnectionConfig.CardType = 3;
        data.ConnectionConfig.Port = 0;
    }
    // The link goes first, while the bus it was opened on is still installed.
    void TearDown() override
    {
        link.reset();
        platform::SetIeee1394Bus(nullptr);
    }

    // Puts a board on the bus and returns it for further setup, such as a fault. Revision 200 is
    // started through register 0x87; below 190 the clock takes another way. A second call makes
    // board point to the new board.
    sim::Simulated1394Board& AddBoard(int model, uint16_t revision = 200, int boards = 1)
    {
        sim::Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = model;
        s.revision = revision;
        s.boards = boards;
        s.manual = true;
        board = std::make_shared<sim::Simulated1394Board>(s);
        bus->AddNode(board);
        return *board;
    }

    // Builds the link, opens it and keeps it in the fixture. It checks with EXPECT because gtest's
    // ASSERT macros work only in functions that return void.
    C1394Connection& Open(int model, bool twoBoards = false)
    {
        if (twoBoards)
            link = std::make_unique<CDouble1394Connection>(&data.ConnectionConfig);
        else
            link = std::make_unique<C1394Connection>(&data.ConnectionConfig);
        // Set before the open, so that the link already knows its model when it talks to the
        // board.
        link->m_ModelType = model;
        EXPECT_EQ(link->AllocateConnection(), 1);
        return *link;
    }

    // The start returns before the listener's channel is necessarily up, hence the wait; a packet
    // sent too early could be missed. A failing ASSERT in here ends only this helper, not the test
    // that called it.
    void StartClock()
    {
        ASSERT_EQ(link->EnableServoLoopTimer(&event, 1), 1);
        ASSERT_TRUE(WaitFor([&] { return link->Listener().ChannelStarted(); }));
    }

    // One packet from the board, taken over by the listener.
    void Emit()
    {
        // The count is taken before the packet is sent, otherwise a quick listener could take the
        // packet first and the wait would never end. Dropped short packets are counted too, so
        // Emit also returns for a packet the listener throws away.
        const uint64_t before =
            link->Listener().PacketsReceived() + link->Listener().ShortPacketsDropped();
        ASSERT_TRUE(board->EmitPacket());
        ASSERT_TRUE(WaitFor(
            [&] {
                return link->Listener().PacketsReceived() + link->Listener().ShortPacketsDropped() >
                       before;
            }));
    }

    std::shared_ptr<platform::Ieee1394Bus> bus;
    // The bus is given the same board, so the test can still look at registers and commands while
    // the link uses it.
    std::shared_ptr<sim::Simulated1394Board> board;
    _VELGRIN_DEVICE_DATA data{};
    platform::Event event{true, false};
    std::unique_ptr<C1394Connection> link;
};

// Runs the open against boards prepared to fail at different points. The status read is repeated:
// two busy answers are survived, while three time-outs use up the tries and give -19.
TEST_F(Link1394, AllocateConnectionAnswersTheLinksCodes)
{
    const struct
    {
        const char* name;
        std::function<void(Link1394&)> arrange;
        int result;
    } cases[] = {
        {"a board that answers", [](Link1394& t) { t.AddBoard(3); }, 1},
        {"no device at the index", [](Link1394&) {}, -11},
        {"node index 64",
         [](Link1394& t)
         {
             t.AddBoard(3);
             t.data.ConnectionConfig.Port = 64;
         },
         -12},
        {"board index 2",
         [](Link1394& t)
         {
             t.AddBoard(3);
             t.data.ConnectionConfig.Channel = 2;
         },
         -6},
        {"a hung board", [](Link1394& t) { t.AddBoard(3).SetHung(true); }, -19},
        {"status unreadable",
         [](Link1394& t) {
             t.AddBoard(3).SetFault(sim::kBoardRegisterBase + 4,
                                    sim::Simulated1394Board::Fault::Fail);
         },
         -19},
        {"busy twice, then the status",
         [](Link1394& t) {
             t.AddBoard(3).SetFault(sim::kBoardRegisterBase + 4,
                                    sim::Simulated1394Board::Fault::Busy, 2);
         },
         1},
        {"three time-outs",
         [](Link1394& t)
         {
             t.AddBoard(3).SetFault(sim::kBoardRegisterBase + 4,
                                    sim::Simulated1394Board::Fault::Timeout, 3);
         },
         -19},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Gives the case a new bus and default settings before arrange changes them, so the port,
        // channel or fault of an earlier case cannot leak in.
        TearDown();
        SetUp();
        c.arrange(*this);
        // A local link is used instead of Open, which expects success.
        C1394Connection connection(&data.ConnectionConfig);
        EXPECT_EQ(connection.AllocateConnection(), c.result);
        // Only the failures after the node check mark the link failed.
        EXPECT_EQ(connection.HasCommunicationFailed(), c.result == -11 || c.result == -19 ? 1 : 0);
        if (c.result == 1)
        {
            EXPECT_EQ(connection.m_Output.ControlFlags & 0xC0, 0xC0);
            // 2047 is the zero-force word: mid-scale 32768 becomes 2048 in 12 bits and is reversed
            // as 4095 - 2048. A link that has just opened therefore holds no force.
            EXPECT_EQ(connection.m_Output.DACWord[0], 2047);
        }
    }
}

// Revision 180 takes 1000 Hz only. Revision 200 takes the rates that come from dividing 8000 by 8,
// 7, 6 or 5; for example 8000 / 7 = 1142.9, asked for as 1143. Rates between them, such as 1200,
// are refused, and the rate stays at 1000.
TEST_F(Link1394, ServoRatesFollowTheBoardRevision)
{
    const struct
    {
        uint16_t revision;
        unsigned long rate;
        int result;
        uint8_t beacon; // written to 0x87 when the clock starts (0: register 0x02 instead)
    } cases[] = {
        {180, 1000, 1, 0},   {180, 2000, -20, 0}, {180, 1333, -20, 0}, {200, 1000, 1, 8},
        {200, 1143, 1, 7},   {200, 1600, 1, 5},   {200, 1333, 1, 6},   {200, 1601, -20, 0},
        {200, 1200, -20, 0}, {200, 2000, -20, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.revision) + " " + std::to_string(c.rate));
        TearDown();
        SetUp();
        AddBoard(3, c.revision);
        Open(3);
        EXPECT_EQ(link->SetServoLoopRate(c.rate), c.result);
        EXPECT_EQ(link->GetServoLoopRate(), c.result == 1 ? c.rate : 1000);
        // A refused rate leaves no divider to check, so the clock is not started for it.
        if (c.result != 1)
            continue;
        StartClock();
        const Writes w = board->RegisterWrites();
        // The two channel registers are written first and the start register last, so the third
        // write is the one that depends on revision and rate.
        ASSERT_EQ(w.size(), 3u);
        const std::pair<uint8_t, uint8_t> start = c.revision < 190
                                                      ? std::pair<uint8_t, uint8_t>{0x02, 10}
                                                      : std::pair<uint8_t, uint8_t>{0x87, c.beacon};
        EXPECT_EQ(w[2], start);
        // The board works out its rate from the register it was given, so this checks the effect
        // of the divider: 5 gives 1600 packets a second.
        EXPECT_DOUBLE_EQ(board->PacketRate(), c.revision < 190 ? 1000.0 : 8000.0 / c.beacon);
    }
}

// The stop mirrors the start: first the loop is switched off, then the device channel and last the
// host channel are set to 63.
TEST_F(Link1394, StartAndStopWriteTheRegistersInOrder)
{
    AddBoard(3);
    Open(3);
    StartClock();
    // The channel numbers are read after the start, which is when they are allocated on the bus.
    const uint8_t host = static_cast<uint8_t>(link->Talker().Channel());
    const uint8_t device = static_cast<uint8_t>(link->Listener().Channel());
    EXPECT_EQ(board->RegisterWrites(), (Writes{{0x00, host}, {0x01, device}, {0x87, 8}}));
    EXPECT_TRUE(link->IsIsochronousRunning());
    EXPECT_EQ(link->EnableServoLoopTimer(&event, 1), 1); // already running: nothing more
    EXPECT_EQ(board->RegisterWrites().size(), 3u);

    // A word away from zero force and live amplifiers, so that the last command shows whether the
    // stop really cleared them.
    link->m_Output.DACWord[0] = 100;
    link->m_Output.ControlFlags |= kControlAmplifiers;
    EXPECT_EQ(link->EnableServoLoopTimer(nullptr, 0), 1);
    EXPECT_EQ(board->RegisterWrites(),
              (Writes{{0x00, host}, {0x01, device}, {0x87, 8}, {0x87, 0}, {0x01, 63}, {0x00, 63}}));
    // The board was told to let go before its loop stopped: zero words, amplifiers off, the
    // "off" light.
    const std::vector<uint8_t> last = board->LastCommand();
    ASSERT_EQ(last.size(), 8u);
    // The words are sent low byte first, so FF 07 reads as 0x07FF, or 2047.
    EXPECT_EQ(last[0] | (last[1] << 8), 2047);
    EXPECT_EQ(last[6] & kControlAmplifiers, 0);
    EXPECT_EQ(last[6] & kControlStatusLightMask, 5);
    EXPECT_EQ(bus->ChannelsAllocated(), 0);
    // Channels, bandwidth and the worker thread are all given back, so another link on the bus
    // could start at once.
    EXPECT_EQ(bus->BandwidthAvailable(), platform::kVhpdBandwidthUnits);
    EXPECT_FALSE(link->Listener().WorkerRunning());
}

// A start that fails part-way takes back what it did, and only that, once.
TEST_F(Link1394, APartlyFailedStartUndoesExactlyWhatItSetUp)
{
    using Fault = sim::Simulated1394Board::Fault;
    // The cases fail one step later each time, so the expected undo grows by the steps already
    // done. A register write that failed is still undone, because the board may have taken it: a
    // failing 0x01 is followed by 63 to 0x01 and then to 0x00. Without bandwidth for the listener,
    // 0x01 was never tried and is left alone. Channels 0 and 1 are the first two that a new bus
    // hands out.
    const struct
    {
        const char* name;
        std::function<void(Link1394&)> arrange;
        Writes writes; // '*' channels are filled in below
    } cases[] = {
        {"no bandwidth for the talker", [](Link1394& t) { t.bus->SetBandwidthTotal(10); }, {}},
        {"no bandwidth for the listener",
         [](Link1394& t) { t.bus->SetBandwidthTotal(40); },
         {{0x00, 0}, {0x00, 63}}},
        {"the host channel cannot be written",
         [](Link1394& t) { t.board->SetFault(sim::kBoardRegisterBase + 0, Fault::Fail, 1); },
         {{0x00, 63}}},
        {"the device channel cannot be written",
         [](Link1394& t) { t.board->SetFault(sim::kBoardRegisterBase + 1, Fault::Timeout, 3); },
         {{0x00, 0}, {0x01, 63}, {0x00, 63}}},
        {"the loop does not start",
         [](Link1394& t) { t.board->SetFault(sim::kBoardRegisterBase + 0x87, Fault::Fail, 1); },
         {{0x00, 0}, {0x01, 1}, {0x87, 0}, {0x01, 63}, {0x00, 63}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AddBoard(3);
        Open(3);
        // Comes after the open, so that the fault or the lack of bandwidth strikes the start and
        // not the open.
        c.arrange(*this);
        EXPECT_EQ(link->EnableServoLoopTimer(&event, 1), -13);
        EXPECT_EQ(board->RegisterWrites(), c.writes);
        EXPECT_FALSE(link->IsIsochronousRunning());
        EXPECT_EQ(bus->ChannelsAllocated(), 0);
        // With the full total restored, the available amount equals it only if the failed start
        // kept no reservation.
        bus->SetBandwidthTotal(platform::kVhpdBandwidthUnits);
        EXPECT_EQ(bus->BandwidthAvailable(), platform::kVhpdBandwidthUnits);
        EXPECT_FALSE(link->Listener().WorkerRunning());
        // Nothing is left to undo, and a new start works.
        link->DeleteConnection();
        // Deleting the link must not undo the start a second time, so the list of writes is
        // unchanged.
        EXPECT_EQ(board->RegisterWrites(), c.writes);
        EXPECT_EQ(link->AllocateConnection(), 1);
        // The injected faults had a limited count and are used up, so this start on the same link
        // must work.
        EXPECT_EQ(link->EnableServoLoopTimer(&event, 1), 1);
    }
}

TEST_F(Link1394, ReadsDecodeEachLayoutFromTheArm)
{
    for (int model : {3, 5})
    {
        SCOPED_TRACE(model);
        TearDown();
        SetUp();
        AddBoard(model);
        Open(model);
        // Before the clock runs, an exchange does not touch the bus.
        EXPECT_TRUE(link->ReadWriteVELGRINData(1, 0));
        // The exchange reports success but leaves the input as it was, since no packet has arrived
        // yet.
        EXPECT_EQ(link->m_Input.EncoderX, 0);
        StartClock();
        // The pose is set before the packet is sent, because the packet carries the encoder counts
        // the board had when it was emitted. Different angles keep the axes apart.
        board->WithArm(
            [](sim::ArmModel& a)
            {
                a.SetJointState(0, 0.3);
                a.SetJointState(1, -0.2);
                a.SetJointState(2, 0.1);
                a.SetStylusSwitch(true);
                return 0;
            });
        Emit();
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
        board->WithArm(
            [&](sim::ArmModel& a)
            {
                EXPECT_EQ(link->m_Input.EncoderX, a.EncoderCount(0));
                EXPECT_EQ(link->m_Input.EncoderY, a.EncoderCount(1));
                EXPECT_EQ(link->m_Input.EncoderZ, a.EncoderCount(2));
                return 0;
            });
        EXPECT_EQ(link->ReadSwitch(0), 1);
        EXPECT_EQ(link->GetDeviceStatus(), 1);
        // One packet has been sent since the clock started, and its counter arrives with it.
        EXPECT_EQ(link->m_Input.TimerCounter, 1);
    }
}

TEST_F(Link1394, TwoBoardsDecodeIntoBothBlocksAndSendBoth)
{
    // Model 4 with two boards needs the two-board link, hence the flag to Open; the cast below
    // relies on it.
    AddBoard(4, 200, 2);
    auto& two = static_cast<CDouble1394Connection&>(Open(4, true));
    StartClock();
    board->WithArm(
        [](sim::ArmModel& a)
        {
            a.SetJointState(3, 0.4);
            a.SetJointState(4, -0.3);
            return 0;
        });
    Emit();
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
    // Joints 3 and 4 belong to the second board, so correct counts here show that the second half
    // of the packet went into the second input block.
    int16_t gimbal[3];
    two.GetGimbalEncoders(gimbal);
    board->WithArm(
        [&](sim::ArmModel& a)
        {
            EXPECT_EQ(static_cast<uint16_t>(gimbal[0]), a.EncoderCount(3));
            EXPECT_EQ(static_cast<uint16_t>(gimbal[1]), a.EncoderCount(4));
            return 0;
        });
    int16_t pinch = -1;
    two.GetPinchRaw(pinch);
    // The released value 2000 is far above the threshold of the switch, so the switch reads 0.
    EXPECT_EQ(pinch, 2000); // released
    EXPECT_EQ(two.ReadSwitch(0), 0);

    // The ends and the middle of the 16-bit range. The scale is reversed and cut to 12 bits: 0
    // becomes 4095 and 65535 becomes 0.
    const uint16_t words[3] = {0, 32768, 65535};
    two.SetGimbalDACValues(words);
    // Taken before the exchange, which advances it. The sum is cast back to 8 bits below because
    // the number wraps from 255 to 0.
    const uint8_t sequence = two.m_Output.Sequence;
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 2));
    std::vector<uint8_t> expected(16);
    // The expected command is copied from the blocks after the exchange, when they hold the new
    // sequence number: 8 bytes of the first board, then 8 of the second.
    std::memcpy(expected.data(), &two.m_Output, 8);
    std::memcpy(expected.data() + 8, &two.m_Output2, 8);
    EXPECT_EQ(board->LastCommand(), expected);
    EXPECT_EQ(two.m_Output.Sequence, uint8_t(sequence + 1));
    EXPECT_EQ(two.m_Output2.Sequence, two.m_Output.Sequence);
    EXPECT_EQ(two.m_Output2.DACWord[0], 4095);
    EXPECT_EQ(two.m_Output2.DACWord[2], 0);
}

// The link expects two boards, but the board's packets describe one. This fails on the first read
// and is not counted among the parse errors that are tolerated for a while.
TEST_F(Link1394, ASixJointArmGivenAOneBoardPacketFailsTheRead)
{
    AddBoard(4, 200, 1);
    Open(4, true);
    StartClock();
    Emit();
    EXPECT_FALSE(link->ReadWriteVELGRINData(1, 0));
    EXPECT_EQ(link->HasCommunicationFailed(), 1);
}

TEST_F(Link1394, ParseErrorsAreToleratedThirtyNineTimesInARow)
{
    AddBoard(3);
    Open(3);
    StartClock();
    Emit();
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
    // The last good input. During the tolerated errors the caller keeps getting these values, with
    // a successful result.
    const ConnectionInputBlock good = link->m_Input;
    // Forty bad packets: 39 are passed over and the fortieth fails the link.
    board->InjectParseErrors(40);
    for (int i = 1; i <= 39; ++i)
    {
        Emit();
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0)) << i;
        EXPECT_EQ(std::memcmp(&link->m_Input, &good, sizeof good), 0) << "the input keeps";
    }
    EXPECT_EQ(link->ParseErrorCount(), 39);
    Emit();
    EXPECT_FALSE(link->ReadWriteVELGRINData(1, 0));
    EXPECT_EQ(link->HasCommunicationFailed(), 1);
    // A good packet after: the exchange repeats the port test, which clears the failure.
    Emit();
    EXPECT_TRUE(link->ReadWriteVELGRINData(1, 0));
    // A good packet sets the count back to 0, so only errors in an unbroken row can add up to a
    // failure.
    EXPECT_EQ(link->ParseErrorCount(), 0);
}

TEST_F(Link1394, AStoppedStreamFailsTheLinkWithTheForcesOff)
{
    AddBoard(3);
    Open(3);
    StartClock();
    Emit();
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
    link->m_Output.DACWord[1] = 1000;
    link->m_Output.ControlFlags |= kControlAmplifiers;
    // No packet is sent in the loop below, so each read finds nothing new. kMaxMissedReads of them
    // are accepted and the next one fails.
    board->StopStreamAfter(0);
    for (int i = 1; i <= C1394Connection::kMaxMissedReads; ++i)
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0)) << i;
    EXPECT_FALSE(link->ReadWriteVELGRINData(1, 0));
    EXPECT_EQ(link->HasCommunicationFailed(), 1);
    // The force word and the amplifier bit are cleared in the output block itself, so the old
    // force does not come back when the stream does.
    EXPECT_EQ(link->m_Output.DACWord[1], 2047);
    EXPECT_EQ(link->m_Output.ControlFlags & kControlAmplifiers, 0);
    // The stream coming back mends the link.
    board->StopStreamAfter(-1);
    Emit();
    EXPECT_TRUE(link->ReadWriteVELGRINData(1, 0));
}

// The caller takes calibration offsets off after every successful exchange: each exchange
// hands it the board's own reading, so the offsets come off once, whatever the exchange.
TEST_F(Link1394, CalibrationOffsetsComeOffOncePerReading)
{
    AddBoard(3);
    Open(3);
    StartClock();
    board->WithArm(
        [](sim::ArmModel& a)
        {
            a.SetJointState(0, 0.5);
            return 0;
        });
    Emit();
    // The offsets are taken from m_Input in place. If an exchange without a new packet left the
    // block as it was, the next subtraction would take off another 100: a reading of 1000 would go
    // to 900 and then to 800.
    const int32_t offsets[6] = {100, 0, 0, 0, 0, 0};
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
    link->SubtractEncoderOffsets(offsets);
    const uint16_t calibrated = link->m_Input.EncoderX;
    // No packet is sent between these exchanges, so the same reading is handed out again each
    // time, for either kind of exchange.
    for (int kind : {2, 0, 2})
    {
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, kind));
        link->SubtractEncoderOffsets(offsets);
        EXPECT_EQ(link->m_Input.EncoderX, calibrated) << kind;
    }
    // A tolerated bad packet must also give back the board's last reading, and not the block with
    // the offsets already taken off.
    board->InjectParseErrors(1);
    Emit();
    ASSERT_TRUE(link->ReadWriteVELGRINData(1, 0));
    link->SubtractEncoderOffsets(offsets);
    EXPECT_EQ(link->m_Input.EncoderX, calibrated) << "a tolerated parse error";
}

TEST_F(Link1394, CommandPacketIsTheOutputBlockWithTheNextSequence)
{
    AddBoard(3);
    Open(3);
    StartClock();
    // 32768 becomes 2047 and is sent as FF 07, 0 becomes 4095 and is sent as FF 0F, and 65535
    // becomes 0.
    const uint16_t dac[3] = {32768, 0, 65535};
    link->SetDACValues(dac);
    // The sequence number is raised before the packet is sent, so the first command carries 1.
    for (uint8_t expected : {1, 2})
    {
        ASSERT_TRUE(link->ReadWriteVELGRINData(1, 2));
        const std::vector<uint8_t> sent = board->LastCommand();
        ASSERT_EQ(sent.size(), 8u);
        EXPECT_EQ(sent, (std::vector<uint8_t>{0xFF, 0x07, 0xFF, 0x0F, 0x00, 0x00,
                                              link->m_Output.ControlFlags, expected}));
    }
}

// Models 5 and 8 share one set of patterns, and models 3 and 1 the other. On models 5 and 3 a
// changed mode is sent to the board at once; on 8 and 1 only the output flags change.
TEST_F(Link1394, StatusLightPatternsByModelAndTheImmediateFlush)
{
    const struct
    {
        int model;
        int patterns[3]; // modes 0, 1, 2
        bool flushes;
    } cases[] = {
        {5, {3, 0, 1}, true}, {8, {3, 0, 1}, false}, {3, {6, 5, 2}, true}, {1, {6, 5, 2}, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.model);
        TearDown();
        SetUp();
        AddBoard(c.model);
        Open(c.model);
        // The clock has to run, since commands do not reach the board without it.
        StartClock();
        for (int mode = 0; mode < 3; ++mode)
        {
            // Counted anew for each mode, so that one flush per change can be told from a flush
            // per call.
            const uint64_t before = board->CommandsReceived();
            link->SetStatusLightMode(mode);
            EXPECT_EQ(link->m_Output.ControlFlags & kControlStatusLightMask, c.patterns[mode]);
            EXPECT_EQ(board->CommandsReceived() - before, c.flushes ? 1u : 0u);
            link->SetStatusLightMode(mode); // unchanged: no flush
            EXPECT_EQ(board->CommandsReceived() - before, c.flushes ? 1u : 0u);
        }
    }
}

TEST(Decode1394, LayoutFFiltersAndTheirEdges)
{
    // Byte 68 names the layout and byte 69 must suit it: 'F' with '3' is refused, with '1' it is
    // decoded. The encoder's low and high bytes lie two apart, so 0x34 in byte 4 and 0x12 in byte
    // 6 give 0x1234.
    uint8_t packet[k1394PacketSize] = {};
    packet[68] = 'F';
    packet[69] = '3';
    ConnectionInputBlock a{}, b{};
    EXPECT_EQ(C1394Connection::DecodeIsochPacket(packet, a, &b), -1);
    packet[69] = '1';
    packet[4] = 0x34;
    packet[6] = 0x12;
    packet[36] = 0x99;
    EXPECT_EQ(C1394Connection::DecodeIsochPacket(packet, a, &b), 0);
    EXPECT_EQ(a.EncoderY, 0x1234);
    EXPECT_EQ(b.EncoderY, 0) << "one board: board 2 untouched";

    // Ratio mode with a value of 0xFFFF leaves the channel as it was.
    AnalogFilterState s{};
    // The first two bytes are the value, low byte first, so 00 08 is 2048. An empty state takes
    // its first value whole instead of averaging it with zero.
    C1394Connection::FilterAnalogInput(0x00, 0x08, 0, 0, false, s);
    EXPECT_EQ(s.output, 2048);
    C1394Connection::FilterAnalogInput(0xFF, 0xFF, 0x10, 0x00, true, s);
    EXPECT_EQ(s.output, 2048);
    // Later values are smoothed: nine tenths of the old output and one tenth of the new value.
    // With 0 as the new value that is 0.9 * 2048 + 0.5 = 1843.7, cut to 1843. Outside ratio mode
    // the second pair of bytes plays no part.
    C1394Connection::FilterAnalogInput(0x00, 0x00, 0x00, 0x08, false, s);
    EXPECT_EQ(s.output, static_cast<int32_t>(0.9 * 2048 + 0.5));
    AnalogFilterState r{};
    // In ratio mode the output is 4095 * v / (v + w), here 2047.5, which rounds up to 2048.
    C1394Connection::FilterAnalogInput(0x00, 0x04, 0x00, 0x04, true, r); // v = w = 1024
    EXPECT_EQ(r.output, 2048);                                           // 4095 / 2, rounded

    // Without the 'F' and 'W' marks in bytes 30 and 31 the packet is refused, even with the rest
    // zero.
    uint8_t fw[k1394PacketSize] = {};
    AnalogFilterState filters[3]{};
    EXPECT_EQ(C1394Connection::DecodeIsochPacketFW(fw, a, filters), -1);
    fw[30] = 'F';
    fw[31] = 'W';
    fw[19] = 0x01 | 0x20; // switch released, watchdog jumper, not home
    fw[21] = 0x08 | 0x80; // overcurrent, overspeed X
    fw[18] = 7;
    ASSERT_EQ(C1394Connection::DecodeIsochPacketFW(fw, a, filters), 0);
    // The FW bits are moved to the places used by the other layouts, so the status code need not
    // know which packet came in. The three home bits are set because their bits in the packet are
    // clear, and the overspeed bit 0x80 arrives as 0x40.
    EXPECT_EQ(a.StatusBits, kStatusWatchdogJumper | kStatusWatchdogOk | kStatusOverCurrent |
                                kStatusHomeX | kStatusHomeY | kStatusHomeZ | kStatusSwitchLow);
    EXPECT_EQ(a.SpeedErrorsRevision, 0x40);
    EXPECT_EQ(a.TimerCounter, 7);
    EXPECT_EQ(a.WatchdogCounter, 0);
}

// Tests both sides of the threshold: 25 reads as 0, while 26 comes through unchanged. The input
// block is filled directly, so no board or open link is needed.
TEST(Decode1394, PinchRawBelow26ReadsZero)
{
    _VELGRIN_DEVICE_DATA data{};
    CDouble1394Connection two(&data.ConnectionConfig);
    for (auto [raw, expected] : {std::pair{25, 0}, std::pair{26, 26}, std::pair{0, 0}})
    {
        two.m_Input2.GimbalWord1 = static_cast<uint16_t>(raw);
        int16_t value = -1;
        two.GetPinchRaw(value);
        EXPECT_EQ(value, expected) << raw;
    }
}

} // namespace
