// The LAN device emulator over real UDP on loopback, in-process and as its program.
#include "sim/lan_device_emulator.h"

#include "platform/clock.h"
#include "support/child_process.h"
#include "support/sim_programs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sim;

namespace
{

constexpr uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// These are the same sixteen bytes as kKey, spelled as hex digits for the program's --key option.
// The two must stay equal, because Client signs and Decode verifies with kKey even when the
// emulator runs as a separate program.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";

// The key pointer must cover `length` bytes. The default of 16 fits kKey and the other key used
// below.
HmacSha224Context Context(const uint8_t* key, int length = 16)
{
    HmacSha224Context context;
    HmacSha224Init(length, key, &context);
    return context;
}

using Datagram = std::vector<uint8_t>;

// The PC side: one UDP socket on loopback.
class Client
{
public:
    // The socket is neither bound nor connected: the system gives it a local port at the first
    // send, and the emulator's answers come back to that port.
    explicit Client(uint16_t port)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Client() { ::close(fd); }

    // An ASSERT here or in Command returns only from that helper, so after a failure the test goes
    // on with the failure recorded.
    void SendRaw(const uint8_t* data, size_t length)
    {
        ASSERT_EQ(::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer),
                  static_cast<ssize_t>(length));
    }

    // A servo command; `counter` comes back in the status (device word) to say which
    // command it answers.
    void Command(uint32_t counter, uint8_t flags = 0x08, uint16_t dac = 2047,
                 const HmacSha224Context& key = Context(kKey), int length = kLanCommandSize,
                 uint8_t subType = 1)
    {
        LanCommandRecord c{};
        c.type = kLanTypeServoCommand;
        c.subType = subType;
        c.servoRate = 1000;
        c.dac[0] = c.dac[1] = c.dac[2] = dac;
        c.controlFlags = flags;
        // The send time follows from the counter, so a status can be checked against it: command 1
        // carries 0.5, which the first test expects back in deviceTiming2.
        c.sendTime = 0.5 * counter;
        c.sendTimeAgain = c.sendTime;
        c.commandCounter = counter;
        c.deviceSequence = echo;
        uint8_t buffer[kLanMaxDatagram];
        ASSERT_EQ(PackCommandPacket(buffer, c, key), kLanCommandSize);
        // PackCommandPacket signs a packet of full size. For another length the packet is signed
        // again as cut, so that the emulator has to turn it down for its size and not for a tag
        // that no longer fits.
        if (length != kLanCommandSize)
        {
            DatagramWriter w = MakeDatagramWriter(buffer, kLanMaxDatagram, length);
            ASSERT_EQ(SignPacket(key, &w), length);
        }
        SendRaw(buffer, static_cast<size_t>(length));
    }

    // Takes one datagram from the queue, whichever command it answers. A timeout or a socket error
    // gives nullopt, while an empty datagram would give an empty vector.
    std::optional<Datagram> Receive(int timeoutMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return std::nullopt;
        // The buffer is cut to the received length afterwards, because the tests compare sizes and
        // whole datagrams.
        Datagram d(4000);
        const ssize_t n = ::recv(fd, d.data(), d.size(), 0);
        if (n < 0)
            return std::nullopt;
        d.resize(static_cast<size_t>(n));
        return d;
    }

    // Nothing waiting right now (after the emulator has answered a later command).
    bool Idle()
    {
        // A zero timeout makes poll report at once. The result means something only after a later
        // answer has been received, since a status still on its way would not be seen.
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    int fd;
    sockaddr_in peer{};
    uint32_t echo = 0; // the device sequence the next commands carry back
};

// Checks the tag and the layout in one call. A result other than `expect` is recorded as a failure
// but does not stop the test, and the record is returned either way. Callers that expect an error
// code ignore the record.
LanStatusRecord Decode(const Datagram& d, int expect = 0)
{
    LanStatusRecord r;
    EXPECT_EQ(UnpackStatusPacket(&r, Context(kKey), d.data(), static_cast<int32_t>(d.size())),
              expect);
    return r;
}

// The command a status answers.
uint32_t Answers(const Datagram& d)
{
    // Reads the big-endian word at byte 72 directly, without checking the tag. It is the same
    // value that Decode gives as deviceWord, so the order of answers can be checked without
    // decoding them.
    DatagramReader reader{d.data(), 72, static_cast<int32_t>(d.size()), 0, 0};
    return GetU32BE(&reader);
}

// Gives each test a running emulator and a client aimed at its port. The members are public
// because the lambdas in the FaultKnobsShow table reach them through a LanEmulator reference. The
// client is declared last, so it closes its socket before the emulator is destroyed.
class LanEmulator : public ::testing::Test
{
public:
    void SetUp() override { StartWith(LanEmulatorOptions{}); }

    // Can be called again within a test: assigning the new emulator destroys the one before it,
    // and the client is replaced to follow the new port. The key and host name in `options` are
    // overwritten, so a caller cannot choose them here.
    void StartWith(LanEmulatorOptions options)
    {
        std::memcpy(options.key, kKey, sizeof kKey);
        options.hostName = "velgrin-emulator-test";
        emulator = std::make_unique<LanDeviceEmulator>(options);
        ASSERT_TRUE(emulator->Start()) << emulator->Error();
        ASSERT_NE(emulator->Port(), 0);
        client = std::make_unique<Client>(emulator->Port());
    }

    // Sends one command and takes the next datagram without checking that it belongs to that
    // command. Earlier answers must have been read first, or an old one is returned. After a
    // timeout the failure is recorded and an empty datagram comes back.
    Datagram Answer(uint32_t counter, uint8_t flags = 0x08, uint16_t dac = 2047)
    {
        client->Command(counter, flags, dac);
        auto d = client->Receive();
        EXPECT_TRUE(d.has_value()) << "no status for command " << counter;
        return d.value_or(Datagram{});
    }

    std::unique_ptr<LanDeviceEmulator> emulator;
    std::unique_ptr<Client> client;
};

} // namespace

TEST_F(LanEmulator, AnswersACommandWithAVerifiedStatusOfTheArm)
{
    // The arm is placed before the first command, so that the first status already shows the new
    // angle.
    emulator->WithArm([](ArmModel& arm) { arm.SetJointState(0, 0.5); });
    const Datagram first = Answer(1);
    ASSERT_EQ(first.size(), size_t(kLanStatusSize));
    const LanStatusRecord r = Decode(first);
    EXPECT_EQ(r.type, kLanTypeServoStatus);
    EXPECT_EQ(r.deviceSequence, 1u);
    EXPECT_EQ(r.deviceWord, 1u);
    EXPECT_NEAR(r.deviceTime, 0.001, 1e-12); // one period of the command's 1000 Hz
    EXPECT_EQ(r.deviceTiming2, 0.5);         // the command's send time
    // Joint 0 is reported in encoder slot 2. The count is checked against the model and against a
    // number worked out by hand: 0.5 / (2 * pi) * 4000 is 318.3, which gives 318.
    EXPECT_EQ(r.encoders[2], emulator->WithArm([](ArmModel& a) { return a.EncoderCount(0); }));
    EXPECT_EQ(r.encoders[2], 318); // X: 0.5 rad at 4000 counts per turn
    EXPECT_EQ(r.statusBits & (kStatusWatchdogOk | kStatusWatchdogJumper),
              kStatusWatchdogOk | kStatusWatchdogJumper);
    EXPECT_TRUE(r.statusBits & kStatusHomeX); // joint 0 is off its mark
    EXPECT_EQ(r.watchdog & 0x20, 0);
    EXPECT_EQ(r.speedErrors & 0x0F, 1);
    EXPECT_FLOAT_EQ(r.temperatures[1], 26.0f);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.deviceText), "velgrin-emulator-test");

    // A second command shows that the sequence and the device time advance by one step per
    // command: two periods of 1/1000 s make 0.002 s.
    const LanStatusRecord second = Decode(Answer(2));
    EXPECT_EQ(second.deviceSequence, 2u);
    EXPECT_NEAR(second.deviceTime, 0.002, 1e-12);

    const LanCommandRecord last = emulator->LastCommand();
    EXPECT_EQ(last.commandCounter, 2u);
    EXPECT_EQ(last.controlFlags, 0x08);
    EXPECT_EQ(emulator->Stats().commands, 2u);
}

TEST_F(LanEmulator, CountsWhetherEachCommandEchoesTheAnswerToTheOneBefore)
{
    // Each row is one command: whether it echoes the sequence of the last answer received
    // (else 0, an older one), whether the device stays silent to it, and the counts once
    // the next answer is in. A command after an unanswered one is counted neither way.
    struct Row
    {
        bool echoLastAnswer;
        bool silent;
        uint64_t fresh, stale;
    };
    // The silent row echoes the last answer and so counts as fresh, raising the count from 1 to 2.
    // Its own counts are not checked in its turn. They show in the row after it, which adds
    // nothing itself because it follows an unanswered command.
    const Row rows[] = {
        {false, false, 0, 0}, // the first: no answer before it
        {true, false, 1, 0},  {false, false, 1, 1},
        {true, true, 2, 1},   {true, false, 2, 1}, // follows the unanswered one
        {true, false, 3, 1},
    };
    uint32_t lastSequence = 0;
    uint32_t counter = 1;
    for (const Row& row : rows)
    {
        // After the silent command lastSequence still holds the answer to the third row, since no
        // newer one arrived.
        client->echo = row.echoLastAnswer ? lastSequence : 0;
        if (row.silent)
        {
            // One silent period covers just this command. It is sent without Answer, which would
            // wait out its timeout and record a failure.
            LanEmulatorFaults silent;
            silent.silentPeriods = 1;
            emulator->SetFaults(silent);
            client->Command(counter++);
            continue;
        }
        lastSequence = Decode(Answer(counter)).deviceSequence;
        const LanEmulatorStats stats = emulator->Stats();
        EXPECT_EQ(stats.freshEchoes, row.fresh) << "command " << counter;
        EXPECT_EQ(stats.staleEchoes, row.stale) << "command " << counter;
        ++counter;
    }
    // A device answers from its own real-time loop; without the privilege the emulator runs
    // on at normal priority.
    if (::geteuid() == 0)
    {
        // Checked only when the test runs as root. For another user the result depends on the
        // privileges of the process, so nothing is expected.
        EXPECT_TRUE(emulator->Stats().servingRealTime);
    }
}

TEST_F(LanEmulator, IgnoresCommandsItCannotTrust)
{
    // Differs from kKey in its first byte already, so the tag made with it cannot match under the
    // emulator's key.
    const uint8_t other[16] = {1};
    client->Command(10, 0x08, 2047, Context(other));                    // wrong key
    client->Command(11, 0x08, 2047, Context(kKey), 60);                 // signed, but short
    client->Command(12, 0x08, 2047, Context(kKey), kLanCommandSize, 2); // another sub-type
    uint8_t pairing[46] = {};
    // The message type sits at byte 28, the same place where the wrong-type case below looks for
    // it in a status.
    pairing[28] = kLanTypeRequest; // a pairing request without a valid tag
    client->SendRaw(pairing, sizeof pairing);
    uint8_t unknown[46] = {};
    unknown[28] = 0x70; // no message of this device
    client->SendRaw(unknown, sizeof unknown);

    // The good command goes last, so its answer shows that the emulator has worked through the
    // five datagrams before it. Only then do the idle check and the counts below hold.
    const Datagram d = Answer(13);
    EXPECT_EQ(Answers(d), 13u) << "the first answer is the one to the good command";
    // Sequence 1 shows that the ignored commands used up no sequence numbers.
    EXPECT_EQ(Decode(d).deviceSequence, 1u);
    EXPECT_TRUE(client->Idle());
    const LanEmulatorStats stats = emulator->Stats();
    // Five bad datagrams and one good command make six. The wrong key, the short packet and the
    // other sub-type are the three rejected, type 0x70 is the one unhandled, and the pairing
    // request is counted apart in ConfigStats.
    EXPECT_EQ(stats.datagrams, 6u);
    EXPECT_EQ(stats.rejected, 3u);
    EXPECT_EQ(stats.unhandled, 1u);
    EXPECT_EQ(stats.commands, 1u);
    EXPECT_EQ(emulator->ConfigStats().rejected, 1u);
    EXPECT_EQ(emulator->ConfigStats().repliesSent, 0u);
    EXPECT_EQ(emulator->LastCommand().commandCounter, 13u);
}

TEST_F(LanEmulator, CommandsDriveTheArm)
{
    // A DAC value above zero with the amplifiers on turns joint 0 the way X counts up.
    uint16_t x = 0;
    // Each command advances the arm by one period of 1/1000 s, so a hundred of them make 0.1 s of
    // motion. The word is inverted: 2047 - 600 = 1447 stands for a value 600 counts above zero.
    for (uint32_t i = 1; i <= 100; ++i)
        x = Decode(Answer(i, 0x08, 2047 - 600)).encoders[2];
    // The cast to a signed type makes a count that ran below zero read as negative. Unsigned, it
    // would wrap to a large number and pass.
    EXPECT_GT(static_cast<int16_t>(x), 10);
    EXPECT_GT(emulator->WithArm([](ArmModel& a) { return a.JointVelocity(0); }), 0.0);

    // Amplifiers off: the same words make no torque.
    emulator->WithArm([](ArmModel& a) { a.SetJointState(0, 0.2); });
    // Twenty more commands give a torque time to show. The angle must then still be exactly 0.2,
    // so even a small movement fails the test.
    for (uint32_t i = 101; i <= 120; ++i)
        x = Decode(Answer(i, 0x00, 2047 - 600)).encoders[2];
    EXPECT_EQ(x, emulator->WithArm([](ArmModel& a) { return a.EncoderCount(0); }));
    EXPECT_EQ(emulator->WithArm([](ArmModel& a) { return a.JointAngle(0); }), 0.2);

    // The encoder reset flag zeroes the counts.
    EXPECT_NE(x, 0);
    // The count before the reset is about 127 (0.2 / (2 * pi) * 4000), and the check above makes
    // sure it is not zero already. Otherwise this line would pass without a reset.
    EXPECT_EQ(Decode(Answer(121, 0x10)).encoders[2], 0);
}

TEST_F(LanEmulator, FaultKnobsShow)
{
    // `set` fills in the faults before any command is sent, and `check` then drives the client. An
    // ASSERT inside `check` leaves only that lambda, so the remaining cases still run.
    struct Case
    {
        const char* name;
        std::function<void(LanEmulatorFaults&)> set;
        std::function<void(LanEmulator&)> check;
    };
    const Case cases[] = {
        {"silence swallows the answers to the next N commands",
         [](LanEmulatorFaults& f) { f.silentPeriods = 3; },
         [](LanEmulator& t)
         {
             // Silence is counted in commands and not in time. The three are sent without waiting,
             // and the fourth is the first to be answered.
             for (uint32_t i = 1; i <= 3; ++i)
                 t.client->Command(i);
             const Datagram d = t.Answer(4);
             EXPECT_EQ(Answers(d), 4u);
             EXPECT_EQ(t.emulator->Stats().statusesSuppressed, 3u);
             EXPECT_EQ(Answers(t.Answer(5)), 5u);
         }},
        {"a wrong key makes the status fail the check",
         [](LanEmulatorFaults& f) { f.wrongKey = true; },
         [](LanEmulator& t)
         {
             const Datagram d = t.Answer(1);
             EXPECT_EQ(d.size(), size_t(kLanStatusSize));
             Decode(d, kLanBadTag);
         }},
        {"a wrong type arrives signed but not as a status",
         [](LanEmulatorFaults& f) { f.wrongType = true; },
         [](LanEmulator& t)
         {
             const Datagram d = t.Answer(1);
             // Guards the read of byte 28 below against a datagram that is too short.
             ASSERT_GT(d.size(), 29u);
             EXPECT_NE(d[28], kLanTypeServoStatus);
             DatagramReader reader;
             // The tag holds under the right key, so the type is the only thing wrong with this
             // datagram.
             EXPECT_EQ(
                 VerifyPacket(static_cast<int32_t>(d.size()), Context(kKey), &reader, d.data()), 0);
         }},
        {"short statuses are signed as cut and do not decode",
         [](LanEmulatorFaults& f) { f.shortLength = 150; },
         [](LanEmulator& t)
         {
             const Datagram d = t.Answer(1);
             EXPECT_EQ(d.size(), 150u);
             DatagramReader reader;
             // The tag covers the 150 bytes as sent. Decoding therefore gets past the tag check
             // and fails on the length, with another code than in the wrong-key case.
             EXPECT_EQ(VerifyPacket(150, Context(kKey), &reader, d.data()), 0);
             Decode(d, kLanDatagramTooShort);
         }},
        {"duplicates come twice, byte for byte", [](LanEmulatorFaults& f) { f.duplicate = true; },
         [](LanEmulator& t)
         {
             const Datagram a = t.Answer(1);
             // The copy must be read before command 2 is sent, or Answer would take it for the new
             // status. Sequence 2 afterwards shows that the copy used up no number of its own.
             const auto b = t.client->Receive();
             ASSERT_TRUE(b.has_value());
             EXPECT_EQ(a, *b);
             EXPECT_EQ(Decode(t.Answer(2)).deviceSequence, 2u);
         }},
        {"reordered statuses arrive swapped", [](LanEmulatorFaults& f) { f.reorder = true; },
         [](LanEmulator& t)
         {
             // Sent without waiting, because the status for command 1 comes only after the one for
             // command 2. Both keep the sequence numbers of the order in which the commands were
             // handled.
             t.client->Command(1);
             const Datagram first = t.Answer(2);
             const auto second = t.client->Receive();
             ASSERT_TRUE(second.has_value());
             EXPECT_EQ(Answers(first), 2u);
             EXPECT_EQ(Answers(*second), 1u);
             EXPECT_EQ(Decode(first).deviceSequence, 2u);
             EXPECT_EQ(Decode(*second).deviceSequence, 1u);
         }},
        {"a delay holds the status back at least that long",
         [](LanEmulatorFaults& f) { f.delayMicroseconds = 50'000; },
         [](LanEmulator& t)
         {
             // The clock is read before the command goes out, so the measured span contains the
             // whole delay: 50,000 microseconds are 50,000,000 ns. There is no upper limit, since
             // a busy machine may add to it.
             const int64_t sent = platform::MonotonicNanoseconds();
             const Datagram d = t.Answer(1);
             EXPECT_GE(platform::MonotonicNanoseconds() - sent, 50'000'000);
             EXPECT_EQ(Answers(d), 1u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh emulator for each case starts the sequence and the counters again, so each can
        // begin with command 1 and no fault is carried over.
        StartWith(LanEmulatorOptions{});
        LanEmulatorFaults faults;
        c.set(faults);
        emulator->SetFaults(faults);
        c.check(*this);
        emulator->Stop();
    }
}

TEST_F(LanEmulator, ArmFaultsReachTheStatus)
{
    // These faults belong to the arm model and reach the client as status contents. The knobs of
    // the test above change how the datagram itself is sent.
    emulator->WithArm(
        [](ArmModel& a)
        {
            ArmFaults f;
            f.overcurrent = true;
            f.watchdog = true;
            f.overspeedBits = kOverspeedZ;
            a.SetFaults(f);
            a.SetStylusSwitch(true);
        });
    const LanStatusRecord r = Decode(Answer(1));
    EXPECT_GE(r.motorCurrent, 3.6f);
    EXPECT_TRUE(r.statusBits & kStatusOvercurrent);
    EXPECT_EQ(r.watchdog & 0x20, 0x20);
    // The mask takes in the other bits of that group too, so equality also shows that no second
    // axis is reported.
    EXPECT_EQ(r.speedErrors & 0x70, kOverspeedZ);
    // The status bit is the inverse of the switch: pressing the switch clears it.
    EXPECT_FALSE(r.statusBits & kStatusSwitchReleased);
}

namespace
{

// Counts the calls and keeps the last service it was given. `accept` is what Start returns, and a
// refused start is counted as well.
class RecordingAnnouncer : public LanServiceAnnouncer
{
public:
    bool Start(const LanServiceInfo& s) override
    {
        service = s;
        ++starts;
        return accept;
    }
    void Stop() override { ++stops; }

    bool accept = true;
    LanServiceInfo service;
    int starts = 0;
    int stops = 0;
};

} // namespace

TEST(LanEmulatorAnnouncer, IsStartedWithTheBoundPortAndStoppedWithTheEmulator)
{
    // The options hold only a pointer to the announcer, so it is declared first and outlives both
    // emulators below.
    RecordingAnnouncer announcer;
    LanEmulatorOptions options;
    std::memcpy(options.key, kKey, sizeof kKey);
    options.hostName = "velgrin-lab-7";
    options.announcer = &announcer;
    {
        // The inner scope ends the emulator without a call to Stop, so the single stop counted
        // after it comes from the destructor.
        LanDeviceEmulator emulator(options);
        ASSERT_TRUE(emulator.Start()) << emulator.Error();
        EXPECT_EQ(announcer.starts, 1);
        EXPECT_EQ(announcer.service.port, emulator.Port());
        EXPECT_EQ(announcer.service.hostName, "velgrin-lab-7");
        EXPECT_EQ(announcer.service.address, "127.0.0.1");
        EXPECT_EQ(announcer.stops, 0);
    }
    EXPECT_EQ(announcer.stops, 1);

    // An announcer that refuses keeps the emulator from starting.
    announcer.accept = false;
    LanDeviceEmulator emulator(options);
    EXPECT_FALSE(emulator.Start());
    EXPECT_FALSE(emulator.Running());
    EXPECT_FALSE(emulator.Error().empty());
    // Stop is called after a failed start on purpose. The count stays at the 1 left by the first
    // emulator.
    emulator.Stop();
    EXPECT_EQ(announcer.stops, 1) << "an announcer that never started is not stopped";
}

namespace
{

// Puts the program's path in front, as the first element of the command line. The list is taken by
// value, so the caller's arguments stay as they were for the failure message.
std::vector<std::string> EmulatorCommand(std::vector<std::string> args)
{
    args.insert(args.begin(), velgrin::test::LanEmulatorProgram());
    return args;
}

} // namespace

TEST(LanEmulatorProgram, ServesOnTheCommandLinePortUntilTerminated)
{
    velgrin::test::ChildProcess program;
    // Port 0 lets the system pick a free port, so the test has to learn the number from the
    // program's first line of output.
    ASSERT_TRUE(program.Start(EmulatorCommand(
        {"--key", kKeyHex, "--port", "0", "--host-name", "velgrin-cli", "--duplicate"})));
    std::string line;
    ASSERT_TRUE(program.ReadLine(line, 5000)) << "the emulator did not start";
    // Searches backwards from " as " for the last colon before it, so a colon in the host name
    // would not mislead it. From text such as ":40000 as velgrin-cli", atoi reads 40000 and stops
    // at the space.
    const auto colon = line.rfind(':', line.find(" as "));
    ASSERT_NE(colon, std::string::npos) << line;
    const int port = std::atoi(line.c_str() + colon + 1);
    ASSERT_GT(port, 0) << line;
    EXPECT_NE(line.find("as velgrin-cli"), std::string::npos) << line;

    Client client(static_cast<uint16_t>(port));
    client.Command(1);
    const auto a = client.Receive();
    const auto b = client.Receive();
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value()) << "--duplicate sends every status twice";
    const LanStatusRecord r = Decode(*a);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.deviceText), "velgrin-cli");

    // Termination on request counts as a normal end, with exit code 0.
    EXPECT_EQ(velgrin::test::ExitCode(program.Terminate()), 0);
}

TEST(LanEmulatorProgram, RefusesToRunWithoutAKeyOrWithBadOptions)
{
    // The key of 32 letters has the right length for 16 bytes, so only its digits can be at fault.
    // The rows after it that pass kKeyHex have a good key, which leaves the other option as the
    // reason for refusal.
    const std::vector<std::vector<std::string>> bad = {
        {"--port", "0"},                       // no key: there is no built-in one
        {"--key", "0011", "--port", "0"},      // too short
        {"--key", std::string(32, 'g')},       // not hexadecimal
        {"--key", kKeyHex, "--port", "70000"}, // out of range
        {"--key", kKeyHex, "--silence", "-1"},
        {"--key", kKeyHex, "--bogus"},
        {"--key-file", "/nonexistent/velgrin.key"},
    };
    for (const auto& args : bad)
    {
        velgrin::test::ChildProcess program;
        ASSERT_TRUE(program.Start(EmulatorCommand(args), nullptr,
                                  velgrin::test::ChildProcess::Errors::kDiscarded));
        EXPECT_EQ(velgrin::test::ExitCode(program.Wait()), 2) << args[0] << " " << args.back();
    }
}
