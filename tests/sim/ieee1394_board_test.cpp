// The driver surface over a simulated bus, and the simulated-hardware file that programs
// get their nodes from.
#include "platform/ieee1394.h"
#include "sim/arm_presets.h"
#include "sim/ieee1394_board.h"
#include "sim/simulated_hardware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace platform;
using namespace sim;

namespace
{

// Drives simulated 1394 arm boards through the CVhpd driver calls, then checks the text format
// that describes such boards and the packets they exchange with a program. The fixtures put a
// fresh bus in the process-wide slot before a test opens anything and clear it afterwards.
// Asynchronous tests open a node by its place in a device list and read or write 48-bit addresses,
// which this helper splits into a low and a high word, so 0x0001'0000'1080 becomes 0x00001080 and
// 0x0001. Streaming tests set registers on the board directly, tick it by hand and look at the
// bytes a receiver on channel 7 collected.
VhpdAsyncRequest At(uint64_t address)
{
    return VhpdAsyncRequest{static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), 1,
                            0};
}

// Gives each test its own bus. The bus is reached through a global, so nodes have to be added
// after SetUp and before the device list that should show them is created.
class Bus1394 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<Ieee1394Bus>();
        SetIeee1394Bus(bus);
    }
    void TearDown() override { SetIeee1394Bus(nullptr); }

    // Shorthand for boards that differ only in serial and text. The order of the Add calls
    // matters, since it decides the index under which Open finds each board.
    std::shared_ptr<Simulated1394Board> Add(uint32_t serial, std::string text = "")
    {
        Simulated1394BoardSettings s;
        s.serial = serial;
        s.text = std::move(text);
        return Add(s);
    }
    // The board is shared between the bus and the caller, so a test can keep turning its knobs
    // while the driver handle talks to the same object.
    std::shared_ptr<Simulated1394Board> Add(const Simulated1394BoardSettings& s)
    {
        auto b = std::make_shared<Simulated1394Board>(s);
        bus->AddNode(b);
        return b;
    }

    // Opens device n of a fresh list; the list is destroyed again (the handle outlives it).
    uint32_t Open(CVhpd& device, int n)
    {
        VhpdDeviceList* list = CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass);
        EXPECT_NE(list, nullptr);
        uint32_t status = device.Open(n, list, kVhpdVelgrinInterfaceClass);
        CVhpd::DestroyDeviceList(list);
        return status;
    }

    std::shared_ptr<Ieee1394Bus> bus;
};

} // namespace

// One CVhpd object is reused throughout, so the test also covers opening over an earlier handle. A
// caller walks the list by raising the index until kVhpdNoMoreItems comes back, and must treat
// other failures as a fault of that one node.
TEST_F(Bus1394, DeviceListOpensNodesInOrderAndEndsWithNoMoreItems)
{
    Add(11);
    auto second = Add(22);
    // An arbitrary driver status, to show that Open hands the node's own code through unchanged.
    second->SetOpenStatus(0xE0000123);

    VhpdDeviceList* list = CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass);
    ASSERT_NE(list, nullptr);
    CVhpd d;
    EXPECT_EQ(d.Open(0, list, kVhpdVelgrinInterfaceClass), kVhpdSuccess);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.Open(1, list, kVhpdVelgrinInterfaceClass), 0xE0000123u);
    // The handle from index 0 was still open before this attempt, so a failed Open also gives up
    // the previous node.
    EXPECT_FALSE(d.IsOpen());
    EXPECT_EQ(d.Open(2, list, kVhpdVelgrinInterfaceClass), kVhpdNoMoreItems);
    EXPECT_EQ(d.Open(0, nullptr, kVhpdVelgrinInterfaceClass), kVhpdInvalidParameter);
    CVhpd::DestroyDeviceList(list);

    // Another interface class lists none of the boards.
    VhpdGuid other = kVhpdVelgrinInterfaceClass;
    // Flipping one bit is enough to make a different interface class. The list is still created
    // and is merely empty, unlike the missing driver below, where creation itself returns null.
    other.data1 ^= 1;
    list = CVhpd::CreateDeviceList(other);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(d.Open(0, list, other), kVhpdNoMoreItems);
    CVhpd::DestroyDeviceList(list);

    bus->SetDriverInstalled(false);
    EXPECT_EQ(CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass), nullptr);
}

// Walks the three address areas of a node: the board registers, which start at 0x0001'0000'1000
// plus the register number, the unit version words, and the configuration ROM at 0xFFFF'F000'0400.
// Values wider than a byte are stored high byte first, so revision 0x01C2 reads as 0x01 at 1082
// and 0xC2 at 1083.
TEST_F(Bus1394, BoardAnswersItsAddressMap)
{
    Simulated1394BoardSettings s;
    s.serial = 0x80A1B2C3;
    s.chipIdHigh = 0x5A;
    s.revision = 0x01C2;
    s.flags = 0x06;
    s.statusFlag = 1;
    s.unitVersions[15] = 0x1234;
    s.unitVersions[3] = 0x0301;
    auto board = Add(s);
    CVhpd d;
    ASSERT_EQ(Open(d, 0), kVhpdSuccess);

    auto byteAt = [&](uint64_t address)
    {
        // Starts at a value that no check below expects, so a read that reports success without
        // filling the buffer fails the comparison.
        uint8_t v = 0xEE;
        EXPECT_EQ(d.AsyncRead(At(address), &v, 1, 250), kVhpdSuccess) << std::hex << address;
        return v;
    };
    EXPECT_EQ(byteAt(0x0001'0000'1080), 0x06);
    EXPECT_EQ(byteAt(0x0001'0000'1085), 1);
    EXPECT_EQ(byteAt(0x0001'0000'1082), 0x01);
    EXPECT_EQ(byteAt(0x0001'0000'1083), 0xC2);
    EXPECT_EQ(byteAt(0x0001'0000'1004), 1);  // board status: not hung
    EXPECT_EQ(byteAt(0x0001'0000'1001), 63); // no channel yet
    // The unit number sits in the third hex group of the address: unit 15 is at 0x0001'100F'002E
    // and unit 3 at 0x0001'1003'002E, each with the high byte of its version first.
    EXPECT_EQ(byteAt(0x0001'100F'002E), 0x12);
    EXPECT_EQ(byteAt(0x0001'100F'002F), 0x34);
    EXPECT_EQ(byteAt(0x0001'1003'002E), 0x03);
    EXPECT_EQ(byteAt(0x0001'1003'002F), 0x01);
    // The ROM's bus information block starts its second quadlet with the ASCII name "1394". The
    // chip id follows, with its high byte at 040F and the serial in the four bytes from 0410.
    EXPECT_EQ(byteAt(0xFFFF'F000'0404), '1');
    EXPECT_EQ(byteAt(0xFFFF'F000'040F), 0x5A);
    uint8_t serial[4];
    ASSERT_EQ(d.AsyncRead(At(0xFFFF'F000'0410), serial, 4, 250), kVhpdSuccess);
    EXPECT_EQ(serial[0], 0x80);
    EXPECT_EQ(serial[1], 0xA1);
    EXPECT_EQ(serial[2], 0xB2);
    EXPECT_EQ(serial[3], 0xC3);

    uint8_t v = 0;
    EXPECT_EQ(d.AsyncRead(At(0x0001'0000'2000), &v, 1, 250), kVhpdAddressError);
    // Four bytes from 0412 would reach 0415, while the serial ends at 0413. The whole request is
    // refused instead of returning the two bytes that exist.
    EXPECT_EQ(d.AsyncRead(At(0xFFFF'F000'0412), serial, 4, 250),
              kVhpdAddressError); // runs off the block

    const uint8_t channel = 5;
    EXPECT_EQ(d.AsyncWrite(At(0x0001'0000'1001), &channel, 1, 250), kVhpdSuccess);
    // A driver write to 1001 lands in register 0x01, which ties the bus addresses to the register
    // numbers the streaming tests pass to SetRegister. The ROM write that follows is refused.
    EXPECT_EQ(board->Register(0x01), 5);
    EXPECT_EQ(d.AsyncWrite(At(0xFFFF'F000'0410), &channel, 1, 250), kVhpdAddressError);

    d.Close();
    EXPECT_EQ(d.AsyncRead(At(0x0001'0000'1080), &v, 1, 250), kVhpdInvalidHandle);
}

// A fault set with a count is used up one request at a time. Without a count it stays in force
// until another SetFault on the same address replaces it, as the Fail knob does to the Timeout
// here.
TEST_F(Bus1394, FaultKnobsAnswerForTheirCountThenClear)
{
    auto board = Add(1);
    CVhpd d;
    ASSERT_EQ(Open(d, 0), kVhpdSuccess);
    const uint64_t reg = 0x0001'0000'1085;
    uint8_t v;
    board->SetFault(reg, Simulated1394Board::Fault::Busy, 2);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdDeviceBusy);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdDeviceBusy);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdSuccess);
    board->SetFault(reg, Simulated1394Board::Fault::Timeout);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdTimeout);
    board->SetFault(reg, Simulated1394Board::Fault::Fail, 1);
    EXPECT_EQ(d.AsyncWrite(At(reg), &v, 1, 250), kVhpdRequestFailed); // writes are faulted too
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdSuccess);
    // Faulted requests count as well: 3 reads around the busy knob, 5 timeouts, 1 failed write and
    // the last good read make 10.
    EXPECT_EQ(board->RequestCount(reg), 10);
    // A knob on one byte catches a request that spans it.
    board->SetFault(0xFFFF'F000'0412, Simulated1394Board::Fault::Fail);
    uint8_t serial[4];
    EXPECT_EQ(d.AsyncRead(At(0xFFFF'F000'0410), serial, 4, 250), kVhpdRequestFailed);
}

// The returned length leaves out the terminator. Of the 14 characters of the first text an 8-byte
// buffer keeps 7 plus the terminating zero, and a node without text gives length 0 and an empty
// string.
TEST_F(Bus1394, TextDescriptorFitsTheBuffer)
{
    Add(1, "VELGRIN Tabrel");
    Add(2);
    CVhpd d;
    char buf[8];
    ASSERT_EQ(Open(d, 0), kVhpdSuccess);
    EXPECT_EQ(d.ReadTextDescriptor(buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "VELGRIN");
    ASSERT_EQ(Open(d, 1), kVhpdSuccess);
    EXPECT_EQ(d.ReadTextDescriptor(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

// Loading takes two stages: ParseSimulatedHardware splits the text into sections and keys, and
// Simulated1394BoardsFromDevices checks the values and fills in defaults. Both put the file name
// and line into the same error string.
TEST(SimulatedHardwareFile, ParsesSectionsAndReportsTheBadLine)
{
    std::vector<SimulatedDevice> devices;
    std::string error;
    // The sample mixes the permitted spellings: blanks inside the brackets and around the equals
    // sign, a CR line end, hexadecimal and decimal numbers. A # opens a comment at the start of a
    // line, but inside a value it is kept, as the text of the first board shows.
    ASSERT_TRUE(ParseSimulatedHardware("# two boards\n"
                                       "[1394]\n"
                                       "serial = 0x80000002\n"
                                       "text =  VELGRIN # Tabrel  \r\n"
                                       "\n"
                                       "  [ 1394 ]\n"
                                       "serial=12345\n"
                                       "model = 5\n"
                                       "revision = 180\n"
                                       "flags = 0x06\n",
                                       "hw", devices, error))
        << error;
    std::vector<Simulated1394BoardSettings> boards;
    ASSERT_TRUE(Simulated1394BoardsFromDevices(devices, "hw", boards, error)) << error;
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].serial, 0x80000002u);
    EXPECT_EQ(boards[0].text, "VELGRIN # Tabrel");
    // The first section names neither model nor revision, so these are the defaults: model 1,
    // revision 200.
    EXPECT_EQ(boards[0].model, 1);
    EXPECT_EQ(boards[0].revision, 200);
    EXPECT_EQ(boards[1].serial, 12345u);
    EXPECT_EQ(boards[1].model, 5);
    EXPECT_EQ(boards[1].revision, 180);
    EXPECT_EQ(boards[1].flags, 6);

    // Each row breaks one rule, several of them just past a limit: 0x100000000 is one more than 32
    // bits hold, and 256 one more than a byte. A missing serial has no line of its own, so its
    // error points at the section header.
    struct
    {
        const char* text;
        const char* error;
    } bad[] = {
        {"serial = 1\n", "hw:1: a key before the first [link] section"},
        {"[1394]\nserial\n", "hw:2: expected \"key = value\""},
        {"[1394\n", "hw:1: a section header ends with ']'"},
        {"\n[usb]\n", "hw:2: unknown link [usb]"},
        {"[1394]\nserial = 0x100000000\n", "hw:2: serial must be a 32-bit number"},
        {"[1394]\nserial = 12x\n", "hw:2: serial must be a 32-bit number"},
        {"[1394]\nserial = -1\n", "hw:2: serial must be a 32-bit number"},
        {"[1394]\nserial = 1\nflags = 256\n", "hw:3: flags must be a byte"},
        {"[1394]\nserial = 1\ncolour = red\n", "hw:3: unknown key \"colour\" of a [1394] device"},
        {"[1394]\ntext = x\n", "hw:1: a [1394] device needs a serial"},
    };
    for (const auto& b : bad)
    {
        // The second stage runs only when the first succeeds, so error holds the message of the
        // stage that failed. The vectors are reused between rows, and the expected line numbers
        // rely on a new parse not keeping devices of the row before.
        bool ok = ParseSimulatedHardware(b.text, "hw", devices, error) &&
                  Simulated1394BoardsFromDevices(devices, "hw", boards, error);
        EXPECT_FALSE(ok) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
}

// The bus is built when GetIeee1394Bus finds none set. Each change to the file or the variable is
// therefore followed by SetIeee1394Bus(nullptr), without which the next call would go on returning
// the bus already there.
TEST(SimulatedHardwareFile, ProgramsGetTheirBusFromTheNamedFile)
{
    // Has to be a writable array, because mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/velgrin-hw-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/hardware.txt";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it. The later rewrite works the same way and truncates the old
    // content first.
    std::ofstream(path) << "[1394]\nserial = 4242\ntext = Bench arm\n";

    ::setenv(kSimulatedHardwareVariable, path.c_str(), 1);
    InstallSimulatedHardware();
    SetIeee1394Bus(nullptr);
    auto nodes = GetIeee1394Bus()->Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->TextDescriptor(), "Bench arm");

    // A broken file leaves the bus empty and says why.
    std::ofstream(path) << "[1394]\nserial = many\n";
    SetIeee1394Bus(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GetIeee1394Bus()->Nodes().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VELGRIN_SIMULATED_HARDWARE: " + path + ":2: serial must be a 32-bit number\n");

    ::unsetenv(kSimulatedHardwareVariable);
    // With the variable unset there is no file to read, and the result is an empty bus, not a null
    // one.
    SetIeee1394Bus(nullptr);
    EXPECT_TRUE(GetIeee1394Bus()->Nodes().empty());
    std::filesystem::remove_all(dir);
}

namespace
{

// Captures what a board streams on channel 7.
class Capture : public Ieee1394IsochReceiver
{
public:
    // Copies the bytes so that they can be examined after the call returns. The lock keeps a
    // delivery from another thread from colliding with Take.
    void OnIsochronousPacket(const uint8_t* data, uint32_t size) override
    {
        std::lock_guard lock(mutex);
        packets.emplace_back(data, data + size);
    }
    // Swaps in an empty vector under the lock, so each call returns only what arrived since the
    // last one.
    std::vector<std::vector<uint8_t>> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(packets, {});
    }
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
};

// The two byte positions are passed separately because the packet layouts differ: FW keeps a
// word's bytes side by side, as in 4 and 5, while the other layout puts them two apart, as in 4
// and 6. Nothing checks the indexes, so callers first make sure of the packet's size or know it.
uint16_t Word(const std::vector<uint8_t>& p, size_t low, size_t high)
{
    return static_cast<uint16_t>(p[low] | (p[high] << 8));
}

class Stream1394 : public Bus1394
{
protected:
    // Leaves a board ready to emit at 1000 packets a second, with the capture listening. Register
    // 0x01 is the channel it sends on and 0x00 the one it takes commands from. The manual setting
    // means that packets leave only when a test calls EmitPacket, which keeps the counts exact.
    std::shared_ptr<Simulated1394Board> Streaming(int model, uint16_t revision = 200)
    {
        Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = model;
        s.revision = revision;
        s.boards = model == 4 ? 2 : 1;
        s.manual = true;
        auto b = Add(s);
        bus->AddReceiver(7, &capture);
        b->SetRegister(0x01, 7);
        b->SetRegister(0x00, 8);
        // The register that sets the rate depends on the revision: 10 in register 0x02 and 8 in
        // register 0x87 both give 1000 packets a second.
        if (revision < 190)
            b->SetRegister(0x02, 10);
        else
            b->SetRegister(0x87, 8);
        return b;
    }
    void TearDown() override
    {
        // The bus holds a plain pointer to a member of this fixture, so it has to be taken off
        // before the fixture is destroyed. This also runs after tests that removed the receiver
        // themselves or never added it.
        bus->RemoveReceiver(&capture);
        Bus1394::TearDown();
    }
    Capture capture;
};

TEST_F(Stream1394, TheLoopRegistersSetThePacketRate)
{
    // Register 0x87 holds the number of 8000 Hz bus cycles per packet, so 5 gives 1600 and 7 gives
    // about 1142.9. Revision 180 ignores it and uses 0x02, revision 200 does the reverse, and zero
    // in the register that counts means no stream.
    const struct
    {
        uint16_t revision;
        uint8_t reg, value;
        double rate;
    } cases[] = {
        {180, 0x02, 10, 1000.0}, {180, 0x02, 0, 0.0},        {180, 0x87, 5, 0.0},
        {200, 0x87, 5, 1600.0},  {200, 0x87, 7, 8000.0 / 7}, {200, 0x87, 0, 0.0},
        {200, 0x02, 10, 0.0},
    };
    for (const auto& c : cases)
    {
        Simulated1394BoardSettings s;
        s.revision = c.revision;
        s.manual = true;
        // This board is on no bus, yet EmitPacket still returns true while it is streaming: the
        // result tells that a packet was sent, not that somebody received it.
        Simulated1394Board b(s);
        b.SetRegister(0x01, 7);
        b.SetRegister(c.reg, c.value);
        EXPECT_DOUBLE_EQ(b.PacketRate(), c.rate) << c.revision << " " << int(c.reg);
        EXPECT_EQ(b.EmitPacket(), c.rate > 0) << c.revision << " " << int(c.reg);
    }
    Simulated1394BoardSettings s;
    s.manual = true;
    Simulated1394Board b(s);
    b.SetRegister(0x87, 8);
    // Streaming needs a rate, a talk channel and a board that is not hung. The checks add or take
    // away one condition at a time, and a hung board also reads 0 in status register 0x04, where a
    // healthy one reads 1.
    EXPECT_FALSE(b.Streaming()); // no talk channel
    b.SetRegister(0x01, 7);
    EXPECT_TRUE(b.Streaming());
    b.SetHung(true);
    EXPECT_FALSE(b.Streaming());
    EXPECT_EQ(b.Register(0x04), 0);
}

TEST_F(Stream1394, PacketsCarryTheArmInEachLayout)
{
    for (int model : {3, 4, 5})
    {
        SCOPED_TRACE(model);
        auto b = Streaming(model);
        b->WithArm(
            [](sim::ArmModel& a)
            {
                // Every joint gets a different angle, 0.1 to 0.6, so that encoder words placed in
                // each other's slots would be noticed.
                for (int j = 0; j < 6; ++j)
                    a.SetJointState(j, 0.1 * (j + 1));
                a.SetStylusSwitch(true);
            });
        ASSERT_TRUE(b->EmitPacket());
        auto packets = capture.Take();
        ASSERT_EQ(packets.size(), 1u);
        const auto& p = packets[0];
        ASSERT_EQ(p.size(), 84u);
        b->WithArm(
            [&](sim::ArmModel& a)
            {
                // One EmitPacket moves the arm by one packet period, here 1/1000 s, and the packet
                // is compared with the arm as that step left it.
                EXPECT_NEAR(a.Time(), 1.0 / 1000, 1e-12);
                if (model == 5)
                {
                    EXPECT_EQ(p[30], 'F');
                    EXPECT_EQ(p[31], 'W');
                    EXPECT_EQ(Word(p, 4, 5), a.EncoderCount(0));
                    EXPECT_EQ(Word(p, 6, 7), a.EncoderCount(1));
                    EXPECT_EQ(Word(p, 8, 9), a.EncoderCount(2));
                    // Buttons are active low: the bit is set while the switch is released and
                    // clear while it is pressed.
                    EXPECT_EQ(p[19] & 0x01, 0); // switch pressed
                    EXPECT_EQ(p[18], 1);        // timer counter
                    for (int c = 0; c < 3; ++c) // the gimbal's potentiometers
                        EXPECT_EQ(Word(p, 22 + 2 * c, 23 + 2 * c), a.GimbalWord(c));
                    return;
                }
                EXPECT_EQ(p[68], 'F');
                EXPECT_EQ(p[69], model == 4 ? '2' : '1');
                // In this layout the encoder words are not in joint order: joints 1, 2 and 0 come
                // first and joint 3 after them.
                EXPECT_EQ(Word(p, 4, 6), a.EncoderCount(1));
                EXPECT_EQ(Word(p, 8, 10), a.EncoderCount(2));
                EXPECT_EQ(Word(p, 12, 14), a.EncoderCount(0));
                EXPECT_EQ(Word(p, 16, 18), a.EncoderCount(3));
                EXPECT_EQ(p[30], a.StatusBits());
                EXPECT_EQ(p[30] & sim::kStatusSwitchReleased, 0);
                // The low four bits of this byte carry the low bits of the firmware revision: 200
                // is 0xC8, so they read 8.
                EXPECT_EQ(p[34] & 0x0F, 200 & 0x0F);
                EXPECT_EQ(p[72], 1);
                if (model == 4)
                {
                    EXPECT_EQ(Word(p, 36, 38), a.EncoderCount(4)); // board 2: Y, Z, X
                    EXPECT_EQ(Word(p, 44, 46), a.EncoderCount(3));
                    EXPECT_LT(Word(p, 48, 50), 25); // pinch pressed
                    EXPECT_EQ(p[62] & sim::kStatusSwitchReleased, 0);
                }
            });
        // Streaming adds the capture again for the next model, so it is taken off here first.
        bus->RemoveReceiver(&capture);
    }
}

// What the presets give, in the packets: the Kestal's inkwell and second button in the FW
// flags, and the six-joint arm's pinch word on its gimbal board (pulled low by the switch).
TEST_F(Stream1394, PacketsCarryThePresetsSwitchesInkwellAndPinch)
{
    // Where low and high are the same index, the row looks at three flag bits of that byte: 0x01
    // first button released, 0x02 second button released, 0x04 stylus out of the inkwell. At rest
    // the Kestal thus gives 3, and lifted it gives 7. Rows with two indexes compare a whole word.
    const struct
    {
        int model;
        const char* name;
        std::function<void(sim::ArmModel&)> act;
        size_t low, high; // the word or flags byte looked at
        uint16_t expected;
    } cases[] = {
        {5, "Kestal in its inkwell: flag 0x04 clear", [](sim::ArmModel&) {}, 19, 19, 0x01 | 0x02},
        {5, "Kestal lifted", [](sim::ArmModel& a) { a.SetJointState(1, a.JointAngle(1) + 0.1); },
         19, 19, 0x01 | 0x02 | 0x04},
        {5, "Kestal's second button", [](sim::ArmModel& a) { a.SetStylusButton(1, true); }, 19, 19,
         0x01},
        {5, "Kestal's first button", [](sim::ArmModel& a) { a.SetStylusButton(0, true); }, 19, 19,
         0x02},
        {4, "six-joint pinch at rest", [](sim::ArmModel&) {}, 48, 50, 2000},
        {4, "six-joint pinch word", [](sim::ArmModel& a) { a.SetPinchWord(880); }, 48, 50, 880},
        {4, "six-joint switch", [](sim::ArmModel& a) { a.SetStylusSwitch(true); }, 48, 50, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = c.model;
        s.boards = c.model == 4 ? 2 : 1;
        s.manual = true;
        // The switches, inkwell and pinch under test come from the preset of the model, so the arm
        // parameters must be set before the board is built.
        s.arm = ArmParametersFor(c.model, 200);
        auto b = Add(s);
        bus->AddReceiver(7, &capture);
        b->SetRegister(0x01, 7);
        b->SetRegister(0x87, 8);
        b->WithArm(c.act);
        ASSERT_TRUE(b->EmitPacket());
        auto packets = capture.Take();
        ASSERT_EQ(packets.size(), 1u);
        const uint16_t value = c.low == c.high ? static_cast<uint16_t>(packets[0][c.low] & 0x07)
                                               : Word(packets[0], c.low, c.high);
        EXPECT_EQ(value, c.expected);
        bus->RemoveReceiver(&capture);
    }
}

// Ratio mode sends each gimbal reading as a pair whose ratio is the reading: what the
// library's analog filter divides back. Without it the value bytes are the reading.
TEST_F(Stream1394, RatioModeSendsTheGimbalReadingsAsPairs)
{
    for (bool ratio : {false, true})
    {
        SCOPED_TRACE(ratio ? "ratio mode" : "plain");
        Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = 5;
        s.manual = true;
        s.ratioMode = ratio;
        s.arm = ArmParametersFor(5, 200);
        auto b = Add(s);
        bus->AddReceiver(7, &capture);
        b->SetRegister(0x01, 7);
        b->SetRegister(0x87, 8);
        // Readings across the range, the ends included.
        const int32_t poses[][3] = {{0, 1, 4095}, {1234, 2047, 4000}, {2048, 2654, 2048}};
        for (const auto& pose : poses)
        {
            b->WithArm(
                [&](sim::ArmModel& a)
                {
                    for (int k = 0; k < 3; ++k)
                        a.SetJointState(3 + k, AngleOfCount(a.Parameters().joints[3 + k], pose[k]));
                });
            ASSERT_TRUE(b->EmitPacket());
            auto packets = capture.Take();
            ASSERT_EQ(packets.size(), 1u);
            const auto& p = packets[0];
            // Flag 0x10 tells the receiver which of the two forms the gimbal bytes are in.
            EXPECT_EQ((p[19] & 0x10) != 0, ratio);
            b->WithArm(
                [&](sim::ArmModel& a)
                {
                    for (int c = 0; c < 3; ++c)
                    {
                        const uint16_t reading = a.GimbalWord(c);
                        const uint16_t v = Word(p, 22 + 2 * c, 23 + 2 * c);
                        const uint16_t w = Word(p, 10 + 2 * c, 11 + 2 * c);
                        if (!ratio)
                        {
                            EXPECT_EQ(v, reading) << "channel " << c;
                            EXPECT_EQ(w, 0) << "channel " << c;
                            continue;
                        }
                        // The sum is the same for each pair, so only the share of w carries the
                        // reading. The words are widened to int before they are added, so the sum
                        // cannot wrap at 16 bits.
                        EXPECT_EQ(v + w, kRatioPairSum) << "channel " << c;
                        const double a4095 = w * 4095.0 / (w + v);
                        // Adding 0.5 before the cast rounds to the nearest count. A plain
                        // truncation could come out one count low, because w is itself a rounded
                        // integer.
                        EXPECT_EQ(static_cast<int>(a4095 + 0.5), reading)
                            << "channel " << c << " w " << w << " v " << v;
                    }
                });
        }
        bus->RemoveReceiver(&capture);
    }
}

// Each board of a two-board node reports its own faults: board 1 the arm's (its base motors),
// board 2 its knobs and the gimbal motors; a one-board node has no board 2 at all.
TEST_F(Stream1394, TheGimbalBoardReportsItsOwnStatusAndSpeed)
{
    constexpr uint8_t kOk = sim::kStatusWatchdogOk;
    constexpr uint8_t kOver = sim::kStatusOvercurrent;
    // The watchdog bit means healthy when set, so a watchdog fault is expected as a missing kOk,
    // while overcurrent and overspeed add bits. Each row disturbs one board and also states the
    // healthy values of the other, which catches a fault that leaks across.
    const struct
    {
        const char* name;
        sim::ArmFaults arm;
        BoardFaults board2;
        std::function<void(sim::ArmModel&)> act;
        uint8_t status1, speed1, status2, speed2; // masked with 0x60 and 0x70
    } cases[] = {
        {"healthy", {}, {}, nullptr, kOk, 0, kOk, 0},
        {"board 2 watchdog", {}, {false, true, 0}, nullptr, kOk, 0, 0, 0},
        {"board 2 overcurrent", {}, {true, false, 0}, nullptr, kOk, 0, kOk | kOver, 0},
        {"board 2 overspeed", {}, {false, false, 0x30}, nullptr, kOk, 0, kOk, 0x30},
        {"board 1 watchdog", {false, true, 0, false}, {}, nullptr, 0, 0, kOk, 0},
        {"board 1 overcurrent", {true, false, 0, false}, {}, nullptr, kOk | kOver, 0, kOk, 0},
        {"board 1 overspeed", {false, false, 0x40, false}, {}, nullptr, kOk, 0x40, kOk, 0},
        {"a gimbal motor's current",
         {},
         {},
         [](sim::ArmModel& a)
         {
             // DAC words 0 and 4095 are the two ends of the range, with zero torque near the
             // middle, so either one asks for full current. Joint 4 belongs to the gimbal board
             // and joint 1 to the base board.
             a.SetAmplifiersEnabled(true);
             a.SetDacWord(4, 0);
         },
         kOk,
         0,
         kOk | kOver,
         0},
        {"a base motor's current",
         {},
         {},
         [](sim::ArmModel& a)
         {
             a.SetAmplifiersEnabled(true);
             a.SetDacWord(1, 4095);
         },
         kOk | kOver,
         0,
         kOk,
         0},
        {"a fast gimbal joint",
         {},
         {},
         [](sim::ArmModel& a)
         { a.SetJointState(5, 0.0, 1.5 * a.Parameters().joints[5].overspeed); },
         kOk,
         0,
         kOk,
         sim::kOverspeedZ},
        {"a fast base joint",
         {},
         {},
         [](sim::ArmModel& a)
         { a.SetJointState(0, 0.0, 1.5 * a.Parameters().joints[0].overspeed); },
         kOk,
         sim::kOverspeedX,
         kOk,
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Simulated1394BoardSettings s;
        s.serial = 1;
        s.model = 4;
        s.boards = 2;
        s.manual = true;
        s.arm = ArmParametersFor(4, 200);
        // Low enough for a full DAC word to draw more.
        s.arm.overcurrentLimit = 0.5;
        s.board2Faults = c.board2;
        auto b = Add(s);
        bus->AddReceiver(7, &capture);
        b->SetRegister(0x01, 7);
        b->SetRegister(0x87, 8);
        b->WithArm(
            [&](sim::ArmModel& a)
            {
                a.SetFaults(c.arm);
                // Rows that only set fault knobs carry no action, and calling an empty
                // std::function would throw.
                if (c.act)
                    c.act(a);
            });
        const auto p = b->BuildPacket();
        EXPECT_EQ(p[30] & 0x60, c.status1);
        EXPECT_EQ(p[34] & 0x70, c.speed1);
        EXPECT_EQ(p[62] & 0x60, c.status2);
        EXPECT_EQ(p[66] & 0x70, c.speed2);
        // The revision nibble shares its byte with the overspeed bits, and neither may disturb the
        // other. In the row with overspeed 0x40 and revision 200 the low seven bits of byte 34
        // read 0x48.
        EXPECT_EQ(p[34] & 0x0F, 200 & 0x0F);
        EXPECT_EQ(p[66] & 0x0F, 200 & 0x0F);
        // The stylus lines and the watchdog jumper are wired to both boards.
        EXPECT_EQ(p[62] & 0x83, p[30] & 0x83);
        bus->RemoveReceiver(&capture);
    }

    // Switched at run time, and only on the node that has a gimbal board.
    auto two = Streaming(4);
    two->SetBoard2Faults(BoardFaults{false, true, 0});
    EXPECT_TRUE(two->Board2Faults().watchdog);
    EXPECT_EQ(two->BuildPacket()[62] & kOk, 0);
    two->SetBoard2Faults({});
    EXPECT_EQ(two->BuildPacket()[62] & kOk, kOk);
}

// The knobs are timed so that each packet shows one effect: the first is malformed but of full
// length, the second is cut to 30 bytes, the third is normal, and the remaining two calls send
// nothing because the limit of 3 is reached.
TEST_F(Stream1394, StreamKnobsBreakPacketsAndStopTheStream)
{
    for (int model : {3, 5})
    {
        SCOPED_TRACE(model);
        auto b = Streaming(model);
        b->InjectParseErrors(1);
        b->StopStreamAfter(3);
        ASSERT_TRUE(b->EmitPacket());
        b->InjectShortPackets(1, 30);
        for (int i = 0; i < 4; ++i)
            b->EmitPacket();
        auto packets = capture.Take();
        ASSERT_EQ(packets.size(), 3u);
        ASSERT_EQ(packets[0].size(), 84u);
        if (model == 5)
        {
            EXPECT_NE(packets[0][30], 'F');
        }
        else
        {
            // A broken packet differs by layout: FW loses its marker letter, while the other
            // layout claims three boards in the byte that otherwise says 1 or 2.
            EXPECT_EQ(packets[0][69], '3');
        }
        EXPECT_EQ(packets[1].size(), 30u);
        EXPECT_EQ(packets[2].size(), 84u);
        EXPECT_EQ(b->PacketsSent(), 3u);
        // A negative limit means no limit, so the stream resumes.
        b->StopStreamAfter(-1);
        EXPECT_TRUE(b->EmitPacket());
        bus->RemoveReceiver(&capture);
        // Throws away the packet sent after the restart, which would otherwise be counted for the
        // next model.
        capture.Take();
    }
}

// The bench's clock knob and the operator's cut link silence ticks; the arm moves on.
TEST_F(Stream1394, DroppedTicksAndACutLinkSendNothing)
{
    Simulated1394BoardSettings s;
    s.manual = true;
    s.clock.dropEvery = 3;
    auto b = Add(s);
    bus->AddReceiver(7, &capture);
    b->SetRegister(0x01, 7);
    b->SetRegister(0x87, 8);
    int sent = 0;
    for (int i = 0; i < 6; ++i)
        sent += b->EmitPacket() ? 1 : 0;
    // With dropEvery at 3, two of the six ticks are silent and EmitPacket returns false for them.
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(capture.Take().size(), 4u);
    b->WithArm(
        [](sim::ArmModel& a)
        {
            // Six ticks of 1 ms have passed for the arm although only four packets left. A
            // receiver thus sees a gap in the motion, not a pause.
            EXPECT_NEAR(a.Time(), 0.006, 1e-12);
            // Changes a copy of the current faults, so that cutting the link does not reset the
            // others.
            sim::ArmFaults f = a.Faults();
            f.linkLost = true;
            a.SetFaults(f);
        });
    EXPECT_FALSE(b->EmitPacket());
    EXPECT_TRUE(capture.Take().empty());
}

// A command is two blocks of 8 bytes, one per board: three DAC words with the low byte first, then
// a control byte at 6 or 14, in which 0x08 enables the amplifiers and 0x10 resets the encoders.
// The word used, 1647 or 0x066F, travels as 0x6F, 0x06.
TEST_F(Stream1394, CommandsDriveEachBoardsJoints)
{
    auto b = Streaming(4);
    const uint16_t push = 2047 - 400;
    uint8_t command[16] = {};
    for (int w = 0; w < 3; ++w)
    {
        command[2 * w] = static_cast<uint8_t>(push);
        command[2 * w + 1] = static_cast<uint8_t>(push >> 8);
        command[8 + 2 * w] = static_cast<uint8_t>(push);
        command[8 + 2 * w + 1] = static_cast<uint8_t>(push >> 8);
    }
    command[6] = 0x08;                                  // board 1 amplifiers on, board 2 off
    // True here does not mean the command was used: one for another channel is passed over without
    // being counted. False comes back only at the end of the test, where HoldCommands keeps the
    // board from taking it.
    EXPECT_TRUE(b->ReceiveIsochronous(9, command, 16)); // not its channel
    EXPECT_EQ(b->CommandsReceived(), 0u);
    EXPECT_TRUE(b->ReceiveIsochronous(8, command, 16));
    b->WithArm(
        [&](sim::ArmModel& a)
        {
            EXPECT_TRUE(a.AmplifiersEnabled());
            EXPECT_EQ(a.DacWord(0), push);
            // Board 2's words were in the same command, but with its amplifiers off its joints
            // stay at the zero word.
            EXPECT_EQ(a.DacWord(3), sim::kDacZeroWord);
        });
    command[14] = 0x08 | 0x10; // board 2 on, with its encoder reset pulse
    // Moves joint 3 away from zero first, so that the reset has something to clear.
    b->WithArm([](sim::ArmModel& a) { a.SetJointState(3, 0.5); });
    // WithArm returns whatever its callback returns, which is how a value is taken out of the arm
    // without keeping a reference to it.
    const uint16_t base = b->WithArm([](sim::ArmModel& a) { return a.EncoderCount(0); });
    EXPECT_TRUE(b->ReceiveIsochronous(8, command, 16));
    b->WithArm(
        [&](sim::ArmModel& a)
        {
            EXPECT_EQ(a.DacWord(3), push);
            EXPECT_EQ(a.EncoderCount(3), 0);    // the gimbal board's encoders reset
            EXPECT_EQ(a.EncoderCount(0), base); // board 1's kept
        });
    b->HoldCommands(true);
    EXPECT_FALSE(b->ReceiveIsochronous(8, command, 16));
}

// Keys left out take defaults that can depend on the model: model 4 gets two boards by itself,
// while model 5 gets a second one only because the file asks for it. Register lists accept decimal
// and hexadecimal numbers, separated by commas.
TEST(SimulatedHardwareFile, StreamKnobsAreKeysOfTheBoard)
{
    std::vector<SimulatedDevice> devices;
    std::string error;
    ASSERT_TRUE(ParseSimulatedHardware("[1394]\nserial = 1\nmodel = 4\n"
                                       "[1394]\nserial = 2\nmodel = 5\nboards = 2\nmanual = 1\n"
                                       "hung = 1\nhold_commands = 1\nbusy = 0x02, 0x87\n"
                                       "timeout = 4\nparse_errors = 3\nshort_packets = 2\n"
                                       "stop_after = 100\n"
                                       "[1394]\nserial = 3\nmodel = 4\nboards = 2\n"
                                       "board2_overcurrent = 1\nboard2_watchdog = 1\n"
                                       "board2_overspeed = 0x50\n"
                                       "[1394]\nserial = 4\nmodel = 8\nratio_mode = 1\n",
                                       "hw", devices, error))
        << error;
    std::vector<Simulated1394BoardSettings> boards;
    ASSERT_TRUE(Simulated1394BoardsFromDevices(devices, "hw", boards, error)) << error;
    ASSERT_EQ(boards.size(), 4u);
    EXPECT_FALSE(boards[0].ratioMode);
    EXPECT_FALSE(boards[0].board2Faults.overcurrent || boards[0].board2Faults.watchdog);
    EXPECT_EQ(boards[0].board2Faults.overspeedBits, 0);
    EXPECT_TRUE(boards[2].board2Faults.overcurrent);
    EXPECT_TRUE(boards[2].board2Faults.watchdog);
    EXPECT_EQ(boards[2].board2Faults.overspeedBits, 0x50);
    EXPECT_TRUE(boards[3].ratioMode);
    EXPECT_EQ(boards[0].boards, 2); // model 4 has two unless told otherwise
    EXPECT_FALSE(boards[0].manual);
    const auto& k = boards[1];
    EXPECT_EQ(k.boards, 2);
    EXPECT_TRUE(k.manual);
    EXPECT_TRUE(k.hung);
    EXPECT_TRUE(k.holdCommands);
    EXPECT_EQ(k.busyRegisters, (std::vector<uint8_t>{0x02, 0x87}));
    EXPECT_EQ(k.timeoutRegisters, (std::vector<uint8_t>{4}));
    EXPECT_EQ(k.parseErrors, 3);
    EXPECT_EQ(k.shortPackets, 2);
    EXPECT_EQ(k.stopAfter, 100);

    // Builds a board straight from the parsed settings to show that the listed registers really
    // answer with their faults, and that these take precedence over the hung state, under which
    // register 0x04 would simply read 0.
    Simulated1394Board board(k);
    uint8_t v = 0;
    EXPECT_EQ(board.ReadBytes(kBoardRegisterBase + 0x87, &v, 1), kVhpdDeviceBusy);
    EXPECT_EQ(board.ReadBytes(kBoardRegisterBase + 0x04, &v, 1), kVhpdTimeout);

    // Some rules join two keys, and the error then names the line of the dependent key. The
    // board2_ keys are checked against the resulting board count, so model 3 fails by its default
    // and model 4 only when boards = 1 is written. The value 0x08 fails because it lies outside
    // the 0x70 mask.
    const struct
    {
        const char* text;
        const char* error;
    } bad[] = {
        {"[1394]\nserial = 1\nboards = 3\n", "hw:3: boards must be 1 or 2"},
        {"[1394]\nserial = 1\nmanual = yes\n", "hw:3: manual must be 0 or 1"},
        {"[1394]\nserial = 1\nbusy = 0x100\n", "hw:3: busy must list register numbers"},
        {"[1394]\nserial = 1\ntimeout =\n", "hw:3: timeout must list register numbers"},
        {"[1394]\nserial = 1\nstop_after = -1\n", "hw:3: stop_after must be a count"},
        {"[1394]\nserial = 1\nmodel = 3\nratio_mode = 1\n",
         "hw:4: ratio_mode needs a model of layout FW (5 or 8)"},
        {"[1394]\nserial = 1\nmodel = 5\nratio_mode = 2\n", "hw:4: ratio_mode must be 0 or 1"},
        {"[1394]\nserial = 1\nmodel = 3\nboard2_watchdog = 1\n",
         "hw:4: board2_ keys need boards = 2"},
        {"[1394]\nserial = 1\nmodel = 4\nboards = 1\nboard2_overcurrent = 1\n",
         "hw:5: board2_ keys need boards = 2"},
        {"[1394]\nserial = 1\nmodel = 4\nboard2_overspeed = 0x08\n",
         "hw:4: board2_overspeed must be bits of 0x70"},
    };
    for (const auto& b : bad)
    {
        bool ok = ParseSimulatedHardware(b.text, "hw", devices, error) &&
                  Simulated1394BoardsFromDevices(devices, "hw", boards, error);
        EXPECT_FALSE(ok) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
}

} // namespace
