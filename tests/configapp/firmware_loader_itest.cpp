// The firmware loader against the device emulator on loopback: the image arrives whole with
// its empty last block and trailer, a lost acknowledgement is made up by the resend, and a
// refusing, failing or silent device ends the load with its code. The silent cases run on a
// clock that moves only when the loader waits, so 30 s pass at once.
#include "configapp/firmware_loader.h"
#include "sim/lan_device_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace configapp;

namespace
{

const uint8_t kKey[16] = {0xF1, 0x4E, 0x20, 0x11, 0x02, 0x24, 0xAB, 0xCD,
                          0x01, 0x23, 0x45, 0x67, 0x89, 0x9A, 0xBC, 0xDE};

// Time moves only by what the loader waits; the socket is looked at without waiting.
class WaitingClock : public FirmwareClock
{
public:
    double NowSeconds() override { return now; }
    int WaitReadable(platform::Socket socket, double seconds) override
    {
        now += seconds;
        return platform::WaitSocketReadable(socket, 0, 2000);
    }
    double now = 0;
};

std::vector<uint8_t> Image(size_t size, size_t signatureAt)
{
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    const char* text = "evelgrin firmware 3.1.4";
    std::memcpy(image.data() + signatureAt, text, std::strlen(text) + 1);
    return image;
}

bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

class FirmwareLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform::WsaStartup(0x0202), 0);
        sim::LanEmulatorOptions options;
        std::memcpy(options.key, kKey, 16);
        device = std::make_unique<sim::LanDeviceEmulator>(options);
        ASSERT_TRUE(device->Start()) << device->Error();
        socket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_EQ(platform::SetSocketNonBlocking(socket, true), 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.sin_port = htons(device->Port());
        ASSERT_EQ(platform::ConnectSocket(socket, peer), 0);
        set_lan_hmac_key(kKey, 16);
    }
    void TearDown() override
    {
        set_lan_hmac_key(nullptr, 0);
        platform::CloseSocket(socket);
        platform::WsaCleanup();
    }

    // Runs a load to its end; the status lines in order.
    std::vector<std::string> Load(FirmwareLoader& loader, const std::vector<uint8_t>& bytes)
    {
        FirmwareImage image;
        image.bytes = bytes;
        for (uint8_t b : bytes)
            image.checksum += b;
        loader.Start(socket, image, 0xFFFFFFFE); // the sequence wraps on the way
        std::vector<std::string> log;
        for (int i = 0; i < 10000 && loader.Advance(log); ++i)
        {
        }
        return log;
    }

    std::unique_ptr<sim::LanDeviceEmulator> device;
    platform::Socket socket = platform::kInvalidSocket;
};

TEST_F(FirmwareLoad, AnImageArrivesWholeWithProgressEmptyLastBlockAndTrailer)
{
    const std::vector<uint8_t> bytes = Image(9 * 1024, 100);
    FirmwareLoader loader;
    const std::vector<std::string> log = Load(loader, bytes);
    const std::vector<std::string> expected = {"The erasing takes about 15 seconds...", "0x1000 ",
                                               "0x2000 ", "Start trailer ...",
                                               "Load firmware done - OK"};
    EXPECT_EQ(log, expected);
    const sim::LanFirmwareReceived got = device->FirmwareReceived();
    EXPECT_EQ(got.image, bytes);
    EXPECT_EQ(got.emptyBlocks, 1) << "the block at offset = size";
    EXPECT_TRUE(got.trailerSeen && got.trailerMatches);
    EXPECT_EQ(device->ConfigStats().firmwareBlocks, 11u); // nine, the empty one, the trailer
    EXPECT_EQ(loader.sequence(), 0xFFFFFFFEu + 11u);
    EXPECT_EQ(loader.step(), FirmwareLoader::kIdle);
}

TEST_F(FirmwareLoad, ALostAcknowledgementIsMadeUpByTheResend)
{
    sim::LanConfigFaults faults;
    faults.dropAcks = 2;
    device->SetConfigFaults(faults);
    const std::vector<uint8_t> bytes = Image(2048, 0);
    FirmwareLoader loader;
    const std::vector<std::string> log = Load(loader, bytes);
    EXPECT_EQ(log.back(), "Load firmware done - OK");
    EXPECT_EQ(device->ConfigStats().firmwareResends, 2u);
    EXPECT_EQ(device->FirmwareReceived().image, bytes);
    EXPECT_TRUE(device->FirmwareReceived().trailerMatches);
}

TEST_F(FirmwareLoad, AFailedBlockEndsTheLoadWithItsCode)
{
    struct Case
    {
        const char* name;
        sim::LanConfigFaults faults;
        int code;
        uint64_t blocks;   // that reached the device
        bool waitingClock; // for the silent ones; the others answer at once
    };
    auto with = [](auto set)
    {
        sim::LanConfigFaults f;
        set(f);
        return f;
    };
    // With no matching acknowledgement the block goes out at 0, 0.2, 0.6 and 1.4 s, then
    // every second until 30 s have passed: 32 times.
    const Case cases[] = {
        {"refused", with([](auto& f) { f.refuseFirmware = true; }), 105, 1, false},
        {"error status", with([](auto& f) { f.firmwareErrorStatus = 7; }), 104, 1, false},
        {"silent", with([](auto& f) { f.dropAcks = 1000; }), 102, 32, true},
        {"wrong sequence", with([](auto& f) { f.wrongAckSequence = true; }), 102, 32, true},
        {"no status", with([](auto& f) { f.shortAck = true; }), 102, 32, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->Stop();
        sim::LanEmulatorOptions options;
        std::memcpy(options.key, kKey, 16);
        options.port = device->Port();
        options.config.faults = c.faults;
        device = std::make_unique<sim::LanDeviceEmulator>(options);
        ASSERT_TRUE(device->Start()) << device->Error();

        WaitingClock clock;
        FirmwareLoader loader(c.waitingClock ? &clock : nullptr);
        const std::vector<std::string> log = Load(loader, Image(1500, 0));
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], "Error in firmware send function - " + std::to_string(c.code));
        EXPECT_TRUE(Eventually([&] { return device->ConfigStats().firmwareBlocks >= c.blocks; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(device->ConfigStats().firmwareBlocks, c.blocks);
        EXPECT_EQ(loader.step(), FirmwareLoader::kIdle);
    }
    FirmwareLoader loader;
    EXPECT_EQ(loader.SendFirmwarePacket(0, 2, 0, nullptr, 1025), kFirmwareBlockTooLong);
}

TEST(FirmwareImageFile, SignatureSizeAndShownTextStayInsideTheImage)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("velgrin-fw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const char* signature = "evelgrin firmware ";

    // The signature ends the image, with nothing after it: the shown text stops there.
    std::vector<uint8_t> atEnd(318, 0xFF);
    std::memcpy(atEnd.data() + 300, signature, 18);
    FirmwareImage image;
    std::vector<std::string> log;
    ASSERT_TRUE(ReadFirmwareImage(write("end.ais", atEnd), &image, log));
    EXPECT_EQ(log, (std::vector<std::string>{"Start the firmware installation: 0ffset = 300",
                                             "evelgrin firmware ",
                                             "Verification of firmware signature done"}));
    uint32_t sum = 0;
    for (uint8_t b : atEnd)
        sum += b;
    EXPECT_EQ(image.checksum, sum);

    // Only 10 bytes of it fit before the end: refused.
    std::vector<uint8_t> cut(310, 0);
    std::memcpy(cut.data() + 300, signature, 10);
    log.clear();
    EXPECT_FALSE(ReadFirmwareImage(write("cut.ais", cut), &image, log));
    EXPECT_EQ(log, std::vector<std::string>{"Cannot find the firmware signature"});
    EXPECT_TRUE(image.bytes.empty());

    // The text logged after the offset is a version text, however much printable text
    // follows the signature.
    std::vector<uint8_t> chatty(400, 'v');
    std::memcpy(chatty.data(), signature, 18);
    log.clear();
    ASSERT_TRUE(ReadFirmwareImage(write("chatty.ais", chatty), &image, log));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "evelgrin firmware " + std::string(kMaxFirmwareSignatureText - 18, 'v'));

    // No larger than a device's firmware flash: one byte more is refused before it is read.
    const std::string largest = write("largest.ais", {});
    std::filesystem::resize_file(largest, kMaxFirmwareImage);
    std::fstream(largest, std::ios::in | std::ios::out | std::ios::binary).write(signature, 18);
    log.clear();
    ASSERT_TRUE(ReadFirmwareImage(largest, &image, log)) << log.front();
    EXPECT_EQ(image.bytes.size(), 16u << 20);
    for (const std::uintmax_t size : {std::uintmax_t{16 << 20} + 1, std::uintmax_t{1} << 31})
    {
        std::filesystem::resize_file(largest, size);
        log.clear();
        EXPECT_FALSE(ReadFirmwareImage(largest, &image, log));
        EXPECT_EQ(log, std::vector<std::string>{
                           "The firmware image is too large to load: " + std::to_string(size) +
                           " bytes; a device's firmware has at most "
                           "16777216."});
        EXPECT_TRUE(image.bytes.empty());
    }

    log.clear();
    EXPECT_FALSE(ReadFirmwareImage((dir / "missing.ais").string(), &image, log));
    EXPECT_EQ(log, std::vector<std::string>{"Can't open firmware: err = 2."});
    std::filesystem::remove_all(dir);
}

} // namespace
