// Pairing and the configuration poll against the device emulator over real UDP on loopback:
// what counts as the device's answer, what is stored, and what the status lines say.
#include "configapp/lan_pairing.h"
#include "sim/lan_device_emulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

using namespace configapp;

namespace
{

constexpr const char* kHost = "evelgrin-0042.local";
const uint8_t kDeviceKey[16] = {0xC0, 0xFF, 0xEE, 0x01, 0x23, 0x45, 0x67, 0x89,
                                0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};
const uint8_t kOtherKey[16] = {0x0B, 0xAD};

DiscoveredDevice* Service(const char* host, uint16_t port, DiscoveredDevice* next = nullptr)
{
    auto* d = new DiscoveredDevice{};
    std::snprintf(d->targetHost, sizeof d->targetHost, "%s", host);
    std::snprintf(d->instanceName, sizeof d->instanceName, "eVelgrin %u._evelgrin._udp.local",
                  port);
    d->address.sin_family = AF_INET;
    d->address.sin_port = htons(port);
    d->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    d->next = next;
    return d;
}

struct FreeList
{
    void operator()(DiscoveredDevice* d) const { FreeLanDeviceList(d); }
};
using DeviceList = std::unique_ptr<DiscoveredDevice, FreeList>;

// A loopback UDP port that nobody holds at the moment.
uint16_t FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(s);
    return ntohs(a.sin_port);
}

class LanPairing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform::WsaStartup(0x0202), 0);
        socket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(socket, platform::kInvalidSocket);
        ASSERT_EQ(platform::SetSocketNonBlocking(socket, true), 0);
        set_lan_hmac_key(nullptr, 0);
        device = Start(kDeviceKey, "EV-0042");
        ASSERT_TRUE(NewPairingNonce(nonce));
    }
    void TearDown() override
    {
        platform::CloseSocket(socket);
        platform::WsaCleanup();
    }

    std::unique_ptr<sim::LanDeviceEmulator> Start(const uint8_t key[16], const char* serial,
                                                  uint16_t fixedPort = 0)
    {
        sim::LanEmulatorOptions options;
        std::memcpy(options.key, key, 16);
        options.config.identity.serialNumber1 = serial;
        options.config.fixedPort = fixedPort;
        auto e = std::make_unique<sim::LanDeviceEmulator>(options);
        EXPECT_TRUE(e->Start()) << e->Error();
        return e;
    }

    sockaddr_in Address(const sim::LanDeviceEmulator& e) const
    {
        return DeviceList(Service(kHost, e.Port()))->address;
    }

    static bool Mentions(const std::vector<std::string>& log, const std::string& text)
    {
        for (const std::string& l : log)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    platform::Socket socket = platform::kInvalidSocket;
    std::unique_ptr<sim::LanDeviceEmulator> device;
    uint8_t nonce[16] = {};
};

TEST_F(LanPairing, TheButtonHandsOverTheKeyAndOnlyReplyThatCountsPairs)
{
    struct Case
    {
        const char* name;
        bool button;
        sim::LanConfigFaults faults;
        int result;
        int buttonDown;
    };
    auto faults = [](auto set)
    {
        sim::LanConfigFaults f;
        set(f);
        return f;
    };
    const Case cases[] = {
        {"button held", true, {}, 0, 1},
        {"button up", false, {}, -1, 0},
        {"refused", true, faults([](auto& f) { f.refusePairing = true; }), -1, 1},
        {"wrong nonce", true, faults([](auto& f) { f.wrongNonce = true; }), -1, 1},
        // Not the device's answer at all: not even its button state is believed.
        {"bad tag", true, faults([](auto& f) { f.badTag = true; }), -1, -1},
        {"other port", true, faults([](auto& f) { f.otherSource = true; }), -1, -1},
        {"dropped", true, faults([](auto& f) { f.dropReplies = 1; }), -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->PressPairingButton(c.button);
        device->SetConfigFaults(c.faults);
        DeviceList list(Service(kHost, device->Port()));
        PairingOutcome outcome;
        std::vector<std::string> log;
        EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), c.result);
        EXPECT_EQ(outcome.buttonDown, c.buttonDown);
        EXPECT_TRUE(Mentions(log, "Waiting for the pairing button to be pushed from [" +
                                      std::string(kHost) + "]..."));
        EXPECT_FALSE(Mentions(log, HexDigits(kDeviceKey, 16))) << "the key is never logged";
        if (c.result == 0)
        {
            EXPECT_EQ(0, std::memcmp(outcome.key, kDeviceKey, 16));
            EXPECT_EQ(outcome.hostName, kHost);
            EXPECT_EQ(DeviceText(outcome.info.serialNumber1), "EV-0042");
            EXPECT_TRUE(Mentions(log, "eVELGRIN Host Name: evelgrin-0042.local"));
            EXPECT_TRUE(Mentions(log, "eVELGRIN serial number1: EV-0042"));
        }
    }
}

TEST_F(LanPairing, RequestsGoToEveryServiceOfTheChosenHostOnly)
{
    // The same device behind its servo port and its fixed port, and another device whose
    // button is held too.
    device->Stop();
    device = Start(kDeviceKey, "EV-0042", FreeLoopbackPort());
    auto other = Start(kOtherKey, "EV-0099");
    other->PressPairingButton(true);
    device->PressPairingButton(true);
    DeviceList list(Service(
        kHost, device->Port(),
        Service("evelgrin-0099.local", other->Port(), Service(kHost, device->FixedPort()))));
    PairingOutcome outcome;
    std::vector<std::string> log;
    ASSERT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, true, &outcome, log), 0);
    EXPECT_EQ(0, std::memcmp(outcome.key, kDeviceKey, 16));
    EXPECT_EQ(outcome.hostName, kHost);
    EXPECT_EQ(device->ConfigStats().pairingRequests, 2u);
    EXPECT_EQ(other->ConfigStats().pairingRequests, 0u);

    log.clear();
    EXPECT_EQ(PairWithDevice(socket, list.get(), "N/A", nonce, false, &outcome, log), -1);
    EXPECT_EQ(log, std::vector<std::string>{
                       "Pairing error: no eVelgrin selected from Host name combo box"});
}

TEST_F(LanPairing, AReplyToAnEarlierExchangeIsNotTakenForTheNext)
{
    device->PressPairingButton(true);
    sim::LanConfigFaults late;
    late.delayMicroseconds = 300'000;
    device->SetConfigFaults(late);
    DeviceList list(Service(kHost, device->Port()));
    PairingOutcome outcome;
    std::vector<std::string> log;
    EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the late reply is waiting
    device->SetConfigFaults({});
    device->PressPairingButton(false);
    uint8_t next[16];
    ASSERT_TRUE(NewPairingNonce(next));
    EXPECT_NE(0, std::memcmp(next, nonce, 16)) << "every pairing has a nonce of its own";
    EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, next, false, &outcome, log), -1);
    EXPECT_EQ(outcome.buttonDown, 0) << "the answer read is this exchange's";
}

TEST_F(LanPairing, TheKeyGoesOnlyIntoRecordsOfThatHost)
{
    CVELGRINDevice a, b, c;
    std::strcpy(a.HostName, kHost);
    std::strcpy(b.HostName, "evelgrin-0042"); // a prefix is another name here
    std::strcpy(c.HostName, kHost);
    const uint8_t before[16] = {7};
    std::memcpy(b.SafetyKey, before, 16);
    CVELGRINDevice* slots[kMaxDeviceRecords] = {&a, nullptr, &b, &c};
    EXPECT_EQ(StoreKeyInRecords(slots, kMaxDeviceRecords, kHost, kDeviceKey), 2);
    EXPECT_EQ(0, std::memcmp(a.SafetyKey, kDeviceKey, 16));
    EXPECT_EQ(0, std::memcmp(c.SafetyKey, kDeviceKey, 16));
    EXPECT_EQ(0, std::memcmp(b.SafetyKey, before, 16));
    EXPECT_EQ(StoreKeyInRecords(slots, kMaxDeviceRecords, "nobody.local", kOtherKey), 0);

    EXPECT_EQ(KeyFingerprint(kDeviceKey).size(), 8u);
    EXPECT_EQ(HexDigits(kDeviceKey, 16).find(KeyFingerprint(kDeviceKey)), std::string::npos);
    const uint8_t zero[16] = {};
    EXPECT_EQ(KeyFingerprint(zero), "none");
}

TEST_F(LanPairing, ThePollAnswersOnlyTheKeysHolderFromItsAddress)
{
    struct Case
    {
        const char* name;
        const uint8_t* key;
        sim::LanConfigFaults faults;
        int result;
    };
    sim::LanConfigFaults badTag, otherPort, dropped;
    badTag.badTag = true;
    otherPort.otherSource = true;
    dropped.dropReplies = 1;
    const Case cases[] = {
        {"device key", kDeviceKey, {}, 0},
        {"another key", kOtherKey, {}, platform::kWsaEWouldBlock},
        {"bad tag", kDeviceKey, badTag, platform::kWsaEWouldBlock},
        {"other port", kDeviceKey, otherPort, platform::kWsaEWouldBlock},
        {"silent", kDeviceKey, dropped, platform::kWsaEWouldBlock},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->SetConfigFaults(c.faults);
        LanDeviceInfo info;
        std::vector<std::string> log;
        EXPECT_EQ(PollDeviceConfiguration(socket, Address(*device), c.key, &info, log), c.result);
        if (c.result == 0)
        {
            EXPECT_EQ(DeviceText(info.firmwareVersion), "eVelgrin firmware 2.4.1");
            EXPECT_EQ(DeviceText(info.serialNumber1), "EV-0042");
            EXPECT_EQ(DeviceText(info.serialNumber2), "BRD-1042");
            EXPECT_EQ(DeviceText(info.macAddress), "02:00:00:00:00:42");
            EXPECT_TRUE(log.empty());
        }
        else
            EXPECT_EQ(log, std::vector<std::string>{"Failed to receive configuration poll "
                                                    "response from the eVelgrin - 10035"});
    }
    LanDeviceInfo info;
    std::vector<std::string> log;
    EXPECT_EQ(PollDeviceConfiguration(socket, sockaddr_in{}, kDeviceKey, &info, log), -1);
    EXPECT_EQ(log, std::vector<std::string>{"Cannot find eVelgrin specified in the "
                                            "configuration file"});
    EXPECT_EQ(device->ConfigStats().pollRequests, 4u) << "the other key is refused";
}

} // namespace
