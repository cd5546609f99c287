// Finding IEEE 1394 devices by serial number on simulated buses.
#include "config/fw1394.h"
#include "platform/ieee1394.h"
#include "sim/ieee1394_board.h"
#include "sim/simulated_hardware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using sim::Simulated1394Board;
using sim::Simulated1394BoardSettings;
using Fault = Simulated1394Board::Fault;

namespace
{

// A 48-bit bus address of the first of four serial bytes, highest byte first: for 0x01020304 the
// byte at offset 1 is 0x02. fw_read takes the same address split into its low 32 bits and its high
// 16.
constexpr uint64_t kSerialByte0 = 0xFFFF'F000'0410;

// Each test gets its own empty bus, installed as the process-wide one that the lookup functions
// use, and TearDown removes it so that no nodes carry over. A test that replaces the bus must
// install the new one as well.
class Lookup1394 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bus = std::make_shared<platform::Ieee1394Bus>();
        platform::SetIeee1394Bus(bus);
    }
    void TearDown() override { platform::SetIeee1394Bus(nullptr); }

    // Nodes are numbered in the order they are added, from 0, and the tests rely on that for the
    // expected indexes. The returned pointer lets a test inject faults later.
    std::shared_ptr<Simulated1394Board> Add(uint32_t serial)
    {
        Simulated1394BoardSettings s;
        s.serial = serial;
        auto b = std::make_shared<Simulated1394Board>(s);
        bus->AddNode(b);
        return b;
    }

    struct Found
    {
        bool ok;
        int index;
        int32_t serial;
    };
    static Found Find(int32_t serial, bool allowFirst)
    {
        // No lookup yields -7, so finding it afterwards proves that a failed search left the index
        // alone. The serial goes in by address because the lookup replaces it with the serial it
        // found.
        int index = -7;
        bool ok = Find1394DeviceBySerial(&serial, &index, allowFirst);
        return {ok, index, serial};
    }

    std::shared_ptr<platform::Ieee1394Bus> bus;
};

} // namespace

TEST_F(Lookup1394, FindBySerial)
{
    Add(1001);
    Add(1002);
    // With bit 31 set this serial is negative as an int32_t (-2147483645). It must still be
    // matched as a serial; only -1 asks for the first device.
    Add(static_cast<uint32_t>(0x80000003));
    ::testing::internal::CaptureStderr();
    struct
    {
        const char* what;
        int32_t serial;
        bool allowFirst;
        Found expect;
    } cases[] = {
        {"serial -1 takes the first device", -1, false, {true, 0, 1001}},
        {"serial -1 with the first allowed", -1, true, {true, 0, 1001}},
        {"a present serial", 1002, false, {true, 1, 1002}},
        {"a present serial beats the first",
         static_cast<int32_t>(0x80000003),
         true,
         {true, 2, static_cast<int32_t>(0x80000003)}},
        {"a missing serial", 999, false, {false, -7, 999}},
        {"a missing serial with the first allowed", 999, true, {true, 0, 1001}},
    };
    for (const auto& c : cases)
    {
        Found f = Find(c.serial, c.allowFirst);
        EXPECT_EQ(f.ok, c.expect.ok) << c.what;
        EXPECT_EQ(f.index, c.expect.index) << c.what;
        EXPECT_EQ(f.serial, c.expect.serial) << c.what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Lookup1394, ANodeWhoseSerialCannotBeReadIsPassedOver)
{
    auto unreadable = Add(500);
    Add(600);
    // One failing byte, the third of four, is enough to void the whole serial; no partial number
    // is ever compared.
    unreadable->SetFault(kSerialByte0 + 2, Fault::Fail);
    ::testing::internal::CaptureStderr();
    Found first = Find(-1, false);
    EXPECT_TRUE(first.ok);
    // The index stays the node's place on the bus: the node passed over still counts, so the first
    // readable one is 1, not 0.
    EXPECT_EQ(first.index, 1);
    EXPECT_EQ(first.serial, 600);
    EXPECT_FALSE(Find(500, false).ok);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("fw_read failed: (0xE0000353)\n"),
              std::string::npos);

    // With no readable serial at all even the first device cannot be given.
    bus = std::make_shared<platform::Ieee1394Bus>();
    platform::SetIeee1394Bus(bus);
    Add(700)->SetFault(kSerialByte0, Fault::Timeout);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Find(-1, true).ok);
    ::testing::internal::GetCapturedStderr();
}

TEST_F(Lookup1394, ScanStopsAtTheEndOfTheListAndRecordsOpenErrors)
{
    Add(10);
    // An open error concerns this node only. Its status is stored, its serial stays -1, and the
    // scan goes on to index 2.
    Add(11)->SetOpenStatus(0xE0000ABC);
    Add(12);
    int32_t serials[k1394MaxDevices], statuses[k1394MaxDevices];
    ASSERT_EQ(Scan1394Devices(serials, statuses), 0);
    EXPECT_EQ(serials[0], 10);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(serials[1], -1);
    EXPECT_EQ(statuses[1], static_cast<int32_t>(0xE0000ABC));
    EXPECT_EQ(serials[2], 12);
    EXPECT_EQ(statuses[2], 0);
    for (int i = 3; i < k1394MaxDevices; ++i)
    {
        EXPECT_EQ(serials[i], -1) << i;
        EXPECT_EQ(statuses[i], -1) << i; // never tried: the end of the list stopped the scan
    }
}

TEST_F(Lookup1394, ScanOpensNoIndexAbove62)
{
    // Node i has serial 100 + i, so index 62 must show 162. A node exists at index 63 too, yet
    // both its entries keep -1 because the scan never opens it.
    for (uint32_t i = 0; i < 64; ++i)
        Add(100 + i);
    int32_t serials[k1394MaxDevices], statuses[k1394MaxDevices];
    ASSERT_EQ(Scan1394Devices(serials, statuses), 0);
    EXPECT_EQ(serials[62], 162);
    EXPECT_EQ(serials[63], -1);
    EXPECT_EQ(statuses[63], -1);
}

TEST_F(Lookup1394, WithoutTheDriverThereIsNoScan)
{
    Add(1);
    bus->SetDriverInstalled(false);
    int32_t serials[k1394MaxDevices], statuses[k1394MaxDevices];
    EXPECT_EQ(Scan1394Devices(serials, statuses), -1);
    // The array is filled with -1 even when the scan fails, so a caller does not meet
    // uninitialised serials.
    EXPECT_EQ(serials[0], -1);
    EXPECT_FALSE(Find(-1, true).ok);
    char text[k1394TextBufferSize];
    EXPECT_FALSE(Read1394DeviceText(0, text));
}

TEST_F(Lookup1394, FwReadRetriesBusyAndTimeOutButNotOtherErrors)
{
    auto board = Add(0x01020304);
    platform::CVhpd device;
    auto* list = platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
    ASSERT_EQ(device.Open(0, list, platform::kVhpdVelgrinInterfaceClass), 0u);
    platform::CVhpd::DestroyDeviceList(list);
    struct
    {
        const char* what;
        Fault fault;
        // Number of answers that fail before the board replies normally. fw_read makes at most
        // three tries: two busy answers and a success give 3 requests and result 0, three busy
        // answers give 3 requests and -1. Fault::Fail ends it after the first.
        int count;
        int result;
        int requests;
        const char* log;
    } cases[] = {
        {"busy twice", Fault::Busy, 2, 0, 3, ""},
        {"busy three times", Fault::Busy, 3, -1, 3, "fw_read failed: (0xE0000351)\n"},
        {"time-out twice", Fault::Timeout, 2, 0, 3, ""},
        {"time-out three times", Fault::Timeout, 3, -1, 3, "fw_read failed: (0xE0008003)\n"},
        {"a failure once", Fault::Fail, 1, -1, 1, "fw_read failed: (0xE0000353)\n"},
    };
    uint64_t address = kSerialByte0 + 1;
    for (const auto& c : cases)
    {
        board->SetFault(address, c.fault, c.count);
        // The board's counter runs on across the cases, so only the difference belongs to this
        // call.
        const int before = board->RequestCount(address);
        uint8_t v = 0;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fw_read(static_cast<uint32_t>(address), 0xFFFF, &device, &v), c.result) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(board->RequestCount(address) - before, c.requests) << c.what;
        if (c.result == 0)
        {
            EXPECT_EQ(v, 0x02) << c.what;
        }
        board->SetFault(address, Fault::None);
    }
    uint8_t v;
    EXPECT_EQ(fw_read(0x1080, 1, nullptr, &v), -1);

    // A whole serial survives busy answers on every byte.
    for (uint64_t a = kSerialByte0; a < kSerialByte0 + 4; ++a)
        board->SetFault(a, Fault::Busy, 2);
    EXPECT_EQ(Read1394DeviceInfo(&device).serialNumber, 0x01020304);
}

TEST_F(Lookup1394, DeviceInfoFromTheRegisters)
{
    Simulated1394BoardSettings s;
    s.serial = 77;
    // Gives unit u the version 0x0101 * u, for example 0x0505 for unit 5, so each version read
    // names the unit it came from. The checks below use the same formula.
    for (unsigned u = 0; u < 16; ++u)
        s.unitVersions[u] = static_cast<uint16_t>(0x0100 * u + u);
    struct
    {
        uint8_t flags;
        uint8_t status;
        // Bit 1 of the flags swaps units A and B from 0, 1 to 1, 0, and bit 2 swaps C and D from
        // 4, 5 to 5, 4. So 0x06 gives 1, 0, 5, 4 and 0x03 gives 1, 0, 4, 5. Status 2 yields 0, so
        // the status is not a plain test for nonzero.
        int32_t expectFlags, unitA, unitB, unitC, unitD, statusFlag;
    } cases[] = {
        {0x00, 0, 0, 0, 1, 4, 5, 0},
        {0x06, 1, 6, 1, 0, 5, 4, 1},
        {0x0A, 2, 0, 0, 1, 4, 5, 0}, // bit 3 set: the flags count as unread
        {0x03, 0, 3, 1, 0, 4, 5, 0},
    };
    for (const auto& c : cases)
    {
        s.flags = c.flags;
        s.statusFlag = c.status;
        bus = std::make_shared<platform::Ieee1394Bus>();
        bus->AddNode(std::make_shared<Simulated1394Board>(s));
        platform::SetIeee1394Bus(bus);
        platform::CVhpd device;
        auto* list = platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
        ASSERT_EQ(device.Open(0, list, platform::kVhpdVelgrinInterfaceClass), 0u);
        platform::CVhpd::DestroyDeviceList(list);
        Device1394Info info = Read1394DeviceInfo(&device);
        SCOPED_TRACE(static_cast<int>(c.flags));
        EXPECT_EQ(info.flags, c.expectFlags);
        EXPECT_EQ(info.unitA, c.unitA);
        EXPECT_EQ(info.unitB, c.unitB);
        EXPECT_EQ(info.unitC, c.unitC);
        EXPECT_EQ(info.unitD, c.unitD);
        EXPECT_EQ(info.versionUnitA, 0x0101 * c.unitA);
        EXPECT_EQ(info.versionUnitB, 0x0101 * c.unitB);
        EXPECT_EQ(info.versionUnitC, 0x0101 * c.unitC);
        EXPECT_EQ(info.versionUnitD, 0x0101 * c.unitD);
        EXPECT_EQ(info.versionUnit15, 0x0F0F);
        EXPECT_EQ(info.versionUnit3, 0x0303);
        EXPECT_EQ(info.unitCount, 15);
        EXPECT_EQ(info.statusFlag, c.statusFlag);
        EXPECT_EQ(info.serialNumber, 77);
    }
}

TEST_F(Lookup1394, UnreadableRegistersLeaveTheirDefaults)
{
    auto board = Add(88);
    board->SetFault(0x0001'0000'1080, Fault::Fail);
    board->SetFault(0x0001'0000'1085, Fault::Fail);
    // Hits the second byte of a two-byte version. The first could still be read, but the value as
    // a whole stays 0 instead of becoming half a number.
    board->SetFault(sim::UnitVersionAddress(15) + 1, Fault::Fail);
    platform::CVhpd device;
    auto* list = platform::CVhpd::CreateDeviceList(platform::kVhpdVelgrinInterfaceClass);
    ASSERT_EQ(device.Open(0, list, platform::kVhpdVelgrinInterfaceClass), 0u);
    platform::CVhpd::DestroyDeviceList(list);
    ::testing::internal::CaptureStderr();
    Device1394Info info = Read1394DeviceInfo(&device);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.flags, 0);
    // The default here is 1, not 0, so an unread status cannot be told from a status of 1. The
    // serial below shows that a failed register does not stop the later reads.
    EXPECT_EQ(info.statusFlag, 1);
    EXPECT_EQ(info.versionUnit15, 0);
    EXPECT_EQ(info.serialNumber, 88);
}

TEST_F(Lookup1394, DeviceText)
{
    Simulated1394BoardSettings s;
    s.serial = 1;
    s.text = "VELGRIN Kestal 1394";
    bus->AddNode(std::make_shared<Simulated1394Board>(s));
    s.text = std::string(300, 'x');
    bus->AddNode(std::make_shared<Simulated1394Board>(s));
    Add(3); // no descriptor

    char text[k1394TextBufferSize];
    ASSERT_TRUE(Read1394DeviceText(0, text));
    EXPECT_STREQ(text, "VELGRIN Kestal 1394");
    ASSERT_TRUE(Read1394DeviceText(1, text));
    // Text is cut to 254 characters, and the result is still zero-terminated.
    EXPECT_EQ(std::string(text), std::string(254, 'x'));
    EXPECT_FALSE(Read1394DeviceText(2, text));
    // Without a buffer the call only tells whether there is a device at the index: node 2 has no
    // text but exists, while index 3 is past the last node.
    EXPECT_TRUE(Read1394DeviceText(2, nullptr));
    EXPECT_FALSE(Read1394DeviceText(3, text));
    EXPECT_FALSE(Read1394DeviceText(3, nullptr));
}

// With bit 31 clear the number is printed in decimal, padded to 11 digits. With it set, five bit
// fields are printed side by side in widths 1, 2, 2, 1 and 5: 3, 09, 17, 5, 00321 give
// "30917500321". All ones give the largest fields, 7, 15, 31, 7 and 1023.
TEST(SerialText, ElevenDigits)
{
    struct
    {
        uint32_t serial;
        const char* text;
    } cases[] = {
        {0x80000002, "00000000001"}, // bits 31 and 1
        {12345, "00000012345"},
        {0, "00000000000"},
        {0x7FFFFFFF, "02147483647"},
        // bits 23-25 = 3, 19-22 = 9, 14-18 = 17, 11-13 = 5, 1-10 = 321; bit 0 and 26-30 unseen
        {0x80000000u | (3u << 23) | (9u << 19) | (17u << 14) | (5u << 11) | (321u << 1) | 1u |
             (0x1Fu << 26),
         "30917500321"},
        {0xFFFFFFFF, "71531701023"},
    };
    for (const auto& c : cases)
    {
        char text[k1394SerialTextSize];
        EXPECT_TRUE(FormatSerialNumber(static_cast<int32_t>(c.serial), text)) << c.serial;
        EXPECT_STREQ(text, c.text) << c.serial;
    }
}

// What a program sees: the file that VELGRIN_SIMULATED_HARDWARE names gives the bus on
// which a configured serial number is found.
TEST(Lookup1394FromFile, ConfiguredSerialFindsItsSimulatedNode)
{
    // Has to be a writable array, since mkdtemp replaces the six X characters in place with the
    // name it made.
    char dir[] = "/tmp/velgrin-1394-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/hardware";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the simulated hardware is installed. One serial is hexadecimal and one decimal; both forms
    // are accepted.
    std::ofstream(path) << "# bench\n[1394]\nserial = 0x80000002\ntext = first\n\n"
                           "[1394]\nserial = 305419896\ntext = second\n";
    ::setenv(platform::kSimulatedHardwareVariable, path.c_str(), 1);
    sim::InstallSimulatedHardware();
    // Drops any bus set directly, so that the lookup gets the one described by the file.
    platform::SetIeee1394Bus(nullptr);

    int32_t serial = 305419896;
    int index = -1;
    ASSERT_TRUE(Find1394DeviceBySerial(&serial, &index, false));
    EXPECT_EQ(index, 1);
    char text[k1394TextBufferSize];
    ASSERT_TRUE(Read1394DeviceText(index, text));
    EXPECT_STREQ(text, "second");

    ::unsetenv(platform::kSimulatedHardwareVariable);
    // Done after the variable is gone, so that a later test does not find the nodes of this file.
    platform::SetIeee1394Bus(nullptr);
    std::filesystem::remove_all(dir);
}
