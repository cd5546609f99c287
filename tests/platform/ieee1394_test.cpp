// The driver surface over a simulated bus, and the simulated-hardware file that programs
// get their nodes from.
#include "platform/ieee1394.h"
#include "platform/ieee1394_sim.h"
#include "platform/simulated_hardware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace platform;

namespace
{

// Splits a 64-bit address into the low and high words of a request. 0xFFFF'F000'0410 gives low
// 0xF0000410 and high 0x0000FFFF.
VhpdAsyncRequest At(uint64_t address)
{
    return VhpdAsyncRequest{static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32), 1,
                            0};
}

// Installs an empty bus as the process-wide one, to which each test adds its boards. Add returns
// the board, so a test can still change its behaviour or look into its registers after a device
// has been opened on it.
class Bus1394 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<Ieee1394Bus>();
        SetIeee1394Bus(bus);
    }
    void TearDown() override { SetIeee1394Bus(nullptr); }

    std::shared_ptr<Simulated1394Board> Add(uint32_t serial, std::string text = "")
    {
        Simulated1394BoardSettings s;
        s.serial = serial;
        s.text = std::move(text);
        return Add(s);
    }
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
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return a status.
        EXPECT_NE(list, nullptr);
        uint32_t status = device.Open(n, list, kVhpdVelgrinInterfaceClass);
        CVhpd::DestroyDeviceList(list);
        return status;
    }

    std::shared_ptr<Ieee1394Bus> bus;
};

} // namespace

TEST_F(Bus1394, DeviceListOpensNodesInOrderAndEndsWithNoMoreItems)
{
    Add(11);
    auto second = Add(22);
    // An arbitrary status, to show that Open passes the board's own answer through unchanged.
    second->SetOpenStatus(0xE0000123);

    VhpdDeviceList* list = CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass);
    ASSERT_NE(list, nullptr);
    CVhpd d;
    EXPECT_EQ(d.Open(0, list, kVhpdVelgrinInterfaceClass), kVhpdSuccess);
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.Open(1, list, kVhpdVelgrinInterfaceClass), 0xE0000123u);
    // d was open on board 0 until the attempt above; a failed open leaves it closed and not on the
    // old device.
    EXPECT_FALSE(d.IsOpen());
    // Two boards have the indexes 0 and 1. Index 2 gives the status that tells a program stepping
    // through the list to stop.
    EXPECT_EQ(d.Open(2, list, kVhpdVelgrinInterfaceClass), kVhpdNoMoreItems);
    EXPECT_EQ(d.Open(0, nullptr, kVhpdVelgrinInterfaceClass), kVhpdInvalidParameter);
    CVhpd::DestroyDeviceList(list);

    // Another interface class lists none of the boards.
    VhpdGuid other = kVhpdVelgrinInterfaceClass;
    // One changed bit makes it a different class. The list is still created, but its first index
    // is already past the end.
    other.data1 ^= 1;
    list = CVhpd::CreateDeviceList(other);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(d.Open(0, list, other), kVhpdNoMoreItems);
    CVhpd::DestroyDeviceList(list);

    bus->SetDriverInstalled(false);
    // Without a driver there is no list at all, which differs from the empty list above.
    EXPECT_EQ(CVhpd::CreateDeviceList(kVhpdVelgrinInterfaceClass), nullptr);
}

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
        // Preset to a value that no check below expects, so a read that succeeds without storing
        // anything is noticed.
        uint8_t v = 0xEE;
        EXPECT_EQ(d.AsyncRead(At(address), &v, 1, 250), kVhpdSuccess) << std::hex << address;
        return v;
    };
    EXPECT_EQ(byteAt(0x0001'0000'1080), 0x06);
    EXPECT_EQ(byteAt(0x0001'0000'1085), 1);
    // The revision 0x01C2 is read as two bytes, the high one at the lower address.
    EXPECT_EQ(byteAt(0x0001'0000'1082), 0x01);
    EXPECT_EQ(byteAt(0x0001'0000'1083), 0xC2);
    EXPECT_EQ(byteAt(0x0001'0000'1004), 1);  // board status: not hung
    EXPECT_EQ(byteAt(0x0001'0000'1001), 63); // no channel yet
    // The unit's index is part of the address: unit 15 answers at 0x100F'002E and unit 3 at
    // 0x1003'002E, high byte first in both.
    EXPECT_EQ(byteAt(0x0001'100F'002E), 0x12);
    EXPECT_EQ(byteAt(0x0001'100F'002F), 0x34);
    EXPECT_EQ(byteAt(0x0001'1003'002E), 0x03);
    EXPECT_EQ(byteAt(0x0001'1003'002F), 0x01);
    EXPECT_EQ(byteAt(0xFFFF'F000'0404), '1');
    EXPECT_EQ(byteAt(0xFFFF'F000'040F), 0x5A);
    uint8_t serial[4];
    ASSERT_EQ(d.AsyncRead(At(0xFFFF'F000'0410), serial, 4, 250), kVhpdSuccess);
    // The serial number 0x80A1B2C3 comes most significant byte first, whatever the byte order of
    // the host.
    EXPECT_EQ(serial[0], 0x80);
    EXPECT_EQ(serial[1], 0xA1);
    EXPECT_EQ(serial[2], 0xB2);
    EXPECT_EQ(serial[3], 0xC3);

    uint8_t v = 0;
    EXPECT_EQ(d.AsyncRead(At(0x0001'0000'2000), &v, 1, 250), kVhpdAddressError);
    // Four bytes from 0x0412 would reach 0x0415, while the serial number ends at 0x0413. The whole
    // request fails, even though its first two bytes exist.
    EXPECT_EQ(d.AsyncRead(At(0xFFFF'F000'0412), serial, 4, 250),
              kVhpdAddressError); // runs off the block

    const uint8_t channel = 5;
    // The same register answered 63 above; the write is checked on the board itself and not by
    // reading it back.
    EXPECT_EQ(d.AsyncWrite(At(0x0001'0000'1001), &channel, 1, 250), kVhpdSuccess);
    EXPECT_EQ(board->Register(0x01), 5);
    // The serial number can be read but not written.
    EXPECT_EQ(d.AsyncWrite(At(0xFFFF'F000'0410), &channel, 1, 250), kVhpdAddressError);

    d.Close();
    EXPECT_EQ(d.AsyncRead(At(0x0001'0000'1080), &v, 1, 250), kVhpdInvalidHandle);
}

TEST_F(Bus1394, FaultKnobsAnswerForTheirCountThenClear)
{
    auto board = Add(1);
    CVhpd d;
    ASSERT_EQ(Open(d, 0), kVhpdSuccess);
    const uint64_t reg = 0x0001'0000'1085;
    uint8_t v;
    // The count is the number of requests to fail: two reads are answered busy, and the third
    // succeeds.
    board->SetFault(reg, Simulated1394Board::Fault::Busy, 2);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdDeviceBusy);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdDeviceBusy);
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdSuccess);
    // Without a count the fault stays until it is replaced, as the next SetFault does.
    board->SetFault(reg, Simulated1394Board::Fault::Timeout);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdTimeout);
    board->SetFault(reg, Simulated1394Board::Fault::Fail, 1);
    EXPECT_EQ(d.AsyncWrite(At(reg), &v, 1, 250), kVhpdRequestFailed); // writes are faulted too
    EXPECT_EQ(d.AsyncRead(At(reg), &v, 1, 250), kVhpdSuccess);
    // Three reads under Busy, five under Timeout, then one write and one read make 10; requests
    // that were answered with a fault count as well.
    EXPECT_EQ(board->RequestCount(reg), 10);
    // A knob on one byte catches a request that spans it.
    board->SetFault(0xFFFF'F000'0412, Simulated1394Board::Fault::Fail);
    uint8_t serial[4];
    // The read covers 0x0410 to 0x0413 and so includes the faulted byte at 0x0412.
    EXPECT_EQ(d.AsyncRead(At(0xFFFF'F000'0410), serial, 4, 250), kVhpdRequestFailed);
}

TEST_F(Bus1394, TextDescriptorFitsTheBuffer)
{
    Add(1, "VELGRIN Tabrel");
    Add(2);
    CVhpd d;
    char buf[8];
    ASSERT_EQ(Open(d, 0), kVhpdSuccess);
    // Eight bytes hold seven characters and the terminating NUL, so the text is cut after
    // "VELGRIN". The result is the length without the NUL.
    EXPECT_EQ(d.ReadTextDescriptor(buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "VELGRIN");
    ASSERT_EQ(Open(d, 1), kVhpdSuccess);
    // A board without text gives length 0 and still terminates the buffer, which held "VELGRIN"
    // from the read before.
    EXPECT_EQ(d.ReadTextDescriptor(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
}

// Reading takes two steps: ParseSimulatedHardware turns the text into devices, and
// Simulated1394BoardsFromDevices checks their keys and turns them into board settings. Both report
// errors as name, line number and reason.
TEST(SimulatedHardwareFile, ParsesSectionsAndReportsTheBadLine)
{
    std::vector<SimulatedDevice> devices;
    std::string error;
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
    // Blanks around the value and the carriage return are dropped, but the '#' stays: it begins a
    // comment at the start of a line, not inside a value.
    EXPECT_EQ(boards[0].text, "VELGRIN # Tabrel");
    // The first section names neither model nor revision, so these are the defaults.
    EXPECT_EQ(boards[0].model, 1);
    EXPECT_EQ(boards[0].revision, 200);
    EXPECT_EQ(boards[1].serial, 12345u);
    EXPECT_EQ(boards[1].model, 5);
    EXPECT_EQ(boards[1].revision, 180);
    EXPECT_EQ(boards[1].flags, 6);

    // Each row breaks one rule. 0x100000000 is one more than 32 bits can hold, and 256 one more
    // than a byte. A missing serial has no line of its own, so the error gives the line of the
    // section header.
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
        // Either step may refuse the text. The && keeps the second from running after a failed
        // first, which would work on unfinished devices and could replace the error.
        bool ok = ParseSimulatedHardware(b.text, "hw", devices, error) &&
                  Simulated1394BoardsFromDevices(devices, "hw", boards, error);
        EXPECT_FALSE(ok) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
}

TEST(SimulatedHardwareFile, ProgramsGetTheirBusFromTheNamedFile)
{
    char dir[] = "/tmp/velgrin-hw-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/hardware.txt";
    std::ofstream(path) << "[1394]\nserial = 4242\ntext = Bench arm\n";

    ::setenv(kSimulatedHardwareVariable, path.c_str(), 1);
    // Dropping the current bus makes the next GetIeee1394Bus build a new one from the file named
    // in the variable, so the variable has to be set first.
    SetIeee1394Bus(nullptr);
    auto nodes = GetIeee1394Bus()->Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->TextDescriptor(), "Bench arm");

    // A broken file leaves the bus empty and says why.
    std::ofstream(path) << "[1394]\nserial = many\n";
    // The bus built from the good file is still installed; without dropping it the changed file
    // would not be read.
    SetIeee1394Bus(nullptr);
    ::testing::internal::CaptureStderr();
    // The bus is built, and the message written, inside this call, so the capture has to begin
    // before it.
    EXPECT_TRUE(GetIeee1394Bus()->Nodes().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "VELGRIN_SIMULATED_HARDWARE: " + path + ":2: serial must be a 32-bit number\n");

    ::unsetenv(kSimulatedHardwareVariable);
    // Dropped again so that the next bus is built without the variable, and later tests do not see
    // this test's board.
    SetIeee1394Bus(nullptr);
    EXPECT_TRUE(GetIeee1394Bus()->Nodes().empty());
    std::filesystem::remove_all(dir);
}
