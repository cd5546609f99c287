// Pairing and the configuration poll against the device emulator over real UDP on loopback:
// what counts as the device's answer, what is stored, and what the status lines say.
#include "configapp/lan_pairing.h"
#include "sim/lan_device_emulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace configapp;

namespace
{

constexpr const char* kHost = "evelgrin-0042.local";
const uint8_t kDeviceKey[16] = {0xC0, 0xFF, 0xEE, 0x01, 0x23, 0x45, 0x67, 0x89,
                                0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};
const uint8_t kOtherKey[16] = {0x0B, 0xAD};

// Builds one list node as discovery would deliver it, on loopback and with the port in network
// order. The node is on the heap and takes `next` behind it, so nested calls build a list; the
// caller wraps the head in a DeviceList to release it.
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

// Lets a unique_ptr give the head of the list to FreeLanDeviceList, where the default deleter
// would delete the first node alone.
struct FreeList
{
    void operator()(DiscoveredDevice* d) const { FreeLanDeviceList(d); }
};
using DeviceList = std::unique_ptr<DiscoveredDevice, FreeList>;

template <class T> bool WaitUntilSent(const T& sender, uint64_t count)
{
    // Gives up after 500 rounds of 2 ms, about a second, and the final comparison tells the caller
    // whether the count was reached.
    for (int i = 0; i < 500 && sender.Sent() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sender.Sent() >= count;
}

// A loopback UDP port that nobody holds at the moment.
uint16_t FreeLoopbackPort()
{
    // Binding to port 0 makes the system choose a free port, which getsockname then reads back.
    // The socket is closed before returning so that the emulator can bind the port.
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

// A single socket serves every exchange of a test, as in the utility's calls, so a datagram left
// over from one exchange can still be waiting when the next begins. The emulator answers on
// loopback from a port of its own.
class LanPairing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 0x0202 asks for version 2.2, and the call is paired with WsaCleanup in TearDown.
        ASSERT_EQ(platform::WsaStartup(0x0202), 0);
        socket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(socket, platform::kInvalidSocket);
        // On a non-blocking socket a missing answer ends as a would-block error instead of holding
        // the test; the poll test expects exactly that code.
        ASSERT_EQ(platform::SetSocketNonBlocking(socket, true), 0);
        set_lan_hmac_key(nullptr, 0);
        device = Start(kDeviceKey, "EV-0042");
        ASSERT_TRUE(NewPairingNonce(nonce));
    }
    void TearDown() override
    {
        // The socket goes before the cleanup call that ends the socket layer it was opened in.
        platform::CloseSocket(socket);
        platform::WsaCleanup();
    }

    // Failure to start is reported with EXPECT because the ASSERT macros return without a value
    // and cannot be used in a function that returns one. The caller gets the emulator either way,
    // with its error text in the test output.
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
        // The temporary list lives until the end of the statement, so the address is copied out
        // before the node is freed.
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

// Each case sends one pairing request to the same device, which differs only in its button and its
// faults. Result and button state are checked apart, because a reply can be read and still not
// pair.
TEST_F(LanPairing, TheButtonHandsOverTheKeyAndOnlyReplyThatCountsPairs)
{
    struct Case
    {
        const char* name;
        bool button;
        sim::LanConfigFaults faults;
        int result;
        // 1 is a held button, 0 a button that is up, and -1 means that no reply was accepted, so
        // nothing is known about it.
        int buttonDown;
    };
    // Starts from a default set of faults and lets the lambda change a single member, so a case
    // names just what differs from a sound device.
    auto faults = [](auto set)
    {
        sim::LanConfigFaults f;
        set(f);
        return f;
    };
    // The short lengths follow the reply's layout: the masked key fills bytes 47 to 62 and the
    // flags byte is at 64. So 62 cuts the key by one byte and fails, 63 holds it whole and pairs
    // with the flags read as 0, and 65 ends right after the flags, before any text.
    const Case cases[] = {
        {"button held", true, {}, 0, 1},
        {"button up", false, {}, -1, 0},
        {"refused", true, faults([](auto& f) { f.refusePairing = true; }), -1, 1},
        {"wrong nonce", true, faults([](auto& f) { f.wrongNonce = true; }), -1, 1},
        // Devices sign their replies as they please: the tag is not what makes an answer.
        {"other tag", true, faults([](auto& f) { f.badTag = true; }), 0, 1},
        // An older device: the reply ends after the flags byte and carries no tag.
        {"short unsigned", true, faults([](auto& f) { f.shortUnsignedReply = 65; }), 0, 1},
        {"short unsigned, button up", false, faults([](auto& f) { f.shortUnsignedReply = 65; }), -1,
         0},
        // Nothing past the tag: every field reads 0, so no key, and a clear flag is a held
        // button.
        {"cut to the tag", true, faults([](auto& f) { f.shortUnsignedReply = 28; }), -1, 1},
        // Status and nonce echo, but the masked key cut short: no key was handed over.
        {"cut in the key", true, faults([](auto& f) { f.shortUnsignedReply = 62; }), -1, 1},
        {"cut after the key", true, faults([](auto& f) { f.shortUnsignedReply = 63; }), 0, 1},
        {"noise first", true, faults([](auto& f) { f.floodDatagrams = 60; }), 0, 1},
        {"oversized first", true, faults([](auto& f) { f.oversizedDatagram = true; }), 0, 1},
        // Not the device's answer at all: not even its button state is believed.
        {"other port", true, faults([](auto& f) { f.otherSource = true; }), -1, -1},
        {"dropped", true, faults([](auto& f) { f.dropReplies = 1; }), -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        device->PressPairingButton(c.button);
        // This replaces the whole set of faults, so nothing set for the case before stays in
        // force.
        device->SetConfigFaults(c.faults);
        DeviceList list(Service(kHost, device->Port()));
        // A fresh outcome for each case keeps the key or button state of an earlier one from
        // passing as this one's.
        PairingOutcome outcome;
        std::vector<std::string> log;
        EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), c.result);
        EXPECT_EQ(outcome.buttonDown, c.buttonDown);
        EXPECT_TRUE(Mentions(log, "Waiting for the pairing button to be pushed from [" +
                                      std::string(kHost) + "]..."));
        EXPECT_FALSE(Mentions(log, HexDigits(kDeviceKey, 16))) << "the key is never logged";
        if (c.result == 0)
        {
            // The key travels masked with the nonce, so equality here also shows that the nonce of
            // this exchange was used to unmask it.
            EXPECT_EQ(0, std::memcmp(outcome.key, kDeviceKey, 16));
            EXPECT_EQ(outcome.hostName, kHost);
            EXPECT_TRUE(Mentions(log, "eVELGRIN Host Name: evelgrin-0042.local"));
            // The texts the reply held, and nothing for those it did not.
            const std::string serial = c.faults.shortUnsignedReply == 0 ? "EV-0042" : "";
            EXPECT_EQ(DeviceText(outcome.info.serialNumber1), serial);
            EXPECT_TRUE(Mentions(log, "eVELGRIN serial number1: " + serial));
        }
    }
}

// One host can be listed under several ports, and a request goes to each of them; entries of
// another host must be passed over even while that device would hand out its key.
TEST_F(LanPairing, RequestsGoToEveryServiceOfTheChosenHostOnly)
{
    // The same device behind its servo port and its fixed port, and another device whose
    // button is held too.
    device->Stop();
    // The fixed port is an option given when the emulator is built, so the one from SetUp is
    // stopped and replaced.
    device = Start(kDeviceKey, "EV-0042", FreeLoopbackPort());
    auto other = Start(kOtherKey, "EV-0099");
    other->PressPairingButton(true);
    device->PressPairingButton(true);
    // The other device stands between the two entries of the chosen host, so a search that ended
    // at the first foreign name would miss the second port and count one request instead of two.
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
    // "N/A" is not a host of the list. The log holds the error alone, without the line about
    // waiting for the button.
    EXPECT_EQ(PairWithDevice(socket, list.get(), "N/A", nonce, false, &outcome, log), -1);
    EXPECT_EQ(log, std::vector<std::string>{
                       "Pairing error: no eVelgrin selected from Host name combo box"});
}

TEST_F(LanPairing, AReplyToAnEarlierExchangeIsNotTakenForTheNext)
{
    device->PressPairingButton(true);
    sim::LanConfigFaults late;
    // 300 ms is longer than the exchange waits, so the first call ends with -1 while its reply is
    // still on the way.
    late.delayMicroseconds = 300'000;
    device->SetConfigFaults(late);
    DeviceList list(Service(kHost, device->Port()));
    PairingOutcome outcome;
    std::vector<std::string> log;
    EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the late reply is waiting
    device->SetConfigFaults({});
    // The late reply was made while the button was held and the next one is made with it up, so
    // the button state tells which of the two was read.
    device->PressPairingButton(false);
    uint8_t next[16];
    ASSERT_TRUE(NewPairingNonce(next));
    EXPECT_NE(0, std::memcmp(next, nonce, 16)) << "every pairing has a nonce of its own";
    EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, next, false, &outcome, log), -1);
    // The "wrong nonce" case above reports a button state of 1 although it does not pair. A 0 here
    // therefore means that the old reply was not read as the answer, not merely that its nonce
    // failed to match.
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
    // The empty slot between the records and the null ones after them have to be skipped without
    // ending the search; `c` lies behind a gap and must still be reached.
    CVELGRINDevice* slots[kMaxDeviceRecords] = {&a, nullptr, &b, &c};
    // The return value counts the records that took the key, here `a` and `c`; 0 tells the caller
    // that no record has that host name.
    EXPECT_EQ(StoreKeyInRecords(slots, kMaxDeviceRecords, kHost, kDeviceKey), 2);
    EXPECT_EQ(0, std::memcmp(a.SafetyKey, kDeviceKey, 16));
    EXPECT_EQ(0, std::memcmp(c.SafetyKey, kDeviceKey, 16));
    EXPECT_EQ(0, std::memcmp(b.SafetyKey, before, 16));
    EXPECT_EQ(StoreKeyInRecords(slots, kMaxDeviceRecords, "nobody.local", kOtherKey), 0);

    EXPECT_EQ(KeyFingerprint(kDeviceKey).size(), 8u);
    // The fingerprint is what may be shown of a key, so it must not be a piece of the key's own
    // digits.
    EXPECT_EQ(HexDigits(kDeviceKey, 16).find(KeyFingerprint(kDeviceKey)), std::string::npos);
    const uint8_t zero[16] = {};
    EXPECT_EQ(KeyFingerprint(zero), "none");
}

// A poll is signed with the key it is given, and the device answers just the holder of its key. On
// the way back the sender's address counts and the tag does not: the reply with another tag is
// accepted.
TEST_F(LanPairing, ThePollAnswersOnlyTheKeysHolderFromItsAddress)
{
    struct Case
    {
        const char* name;
        const uint8_t* key;
        sim::LanConfigFaults faults;
        int result;
        const char* serial2; // what the reply told, "" where it ended first
    };
    sim::LanConfigFaults otherTag, shortReply, noise, oversized, otherPort, dropped;
    otherTag.badTag = true;
    // The first serial number fills bytes 97 to 128, so 129 bytes hold it whole, while the second
    // serial number and the MAC address read as empty.
    shortReply.shortUnsignedReply = 129; // up to the first serial number
    noise.floodDatagrams = 60;
    oversized.oversizedDatagram = true;
    otherPort.otherSource = true;
    dropped.dropReplies = 1;
    const Case cases[] = {
        {"device key", kDeviceKey, {}, 0, "BRD-1042"},
        {"other tag", kDeviceKey, otherTag, 0, "BRD-1042"},
        {"short unsigned", kDeviceKey, shortReply, 0, ""},
        {"noise first", kDeviceKey, noise, 0, "BRD-1042"},
        {"oversized first", kDeviceKey, oversized, 0, "BRD-1042"},
        {"another key", kOtherKey, {}, platform::kWsaEWouldBlock, ""},
        {"other port", kDeviceKey, otherPort, platform::kWsaEWouldBlock, ""},
        {"silent", kDeviceKey, dropped, platform::kWsaEWouldBlock, ""},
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
            EXPECT_EQ(DeviceText(info.serialNumber2), c.serial2);
            EXPECT_EQ(DeviceText(info.macAddress),
                      std::string(c.serial2).empty() ? "" : "02:00:00:00:00:42");
            EXPECT_TRUE(log.empty());
        }
        else
            EXPECT_EQ(log, std::vector<std::string>{"Failed to receive configuration poll "
                                                    "response from the eVelgrin - 10035"});
    }
    LanDeviceInfo info;
    std::vector<std::string> log;
    // An address left all zero is refused before any exchange, with a message of its own in place
    // of the time-out's.
    EXPECT_EQ(PollDeviceConfiguration(socket, sockaddr_in{}, kDeviceKey, &info, log), -1);
    EXPECT_EQ(log, std::vector<std::string>{"Cannot find eVelgrin specified in the "
                                            "configuration file"});
    // Of the eight polls the one with the other key is not counted. The replies that were dropped
    // or came from another port still began with an accepted request, and the zero address reached
    // no device.
    EXPECT_EQ(device->ConfigStats().pollRequests, 7u) << "the other key is refused";
}

// Another host on the link sends what looks like the device's answer: a reply with status 1,
// the nonce echoed and a key of its choosing, as fast as it can.
class Impostor
{
public:
    explicit Impostor(const char* address)
    {
        m_Socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        m_Bound = ::bind(m_Socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // The thread uses the socket, so it is joined before the descriptor is closed. Destroying a
    // std::thread that is still joinable would also end the program.
    ~Impostor()
    {
        Stop();
        ::close(m_Socket);
    }
    bool Bound() const { return m_Bound; }
    // Streams replies to `to` until Stop; they echo `nonce`.
    void Start(const sockaddr_in& to, const uint8_t nonce[16])
    {
        uint8_t reply[193] = {};
        // The offsets are those of a full 193-byte reply: status at 30, nonce echo from 31, masked
        // key from 47, firmware text from 65 and first serial number from 97. The flags byte at 64
        // stays 0, which reads as a held button.
        reply[30] = 1;
        std::memcpy(reply + 31, nonce, 16);
        // Masking is XOR with the nonce, so a receiver that believed this reply would XOR again
        // and end up with kOtherKey.
        for (int i = 0; i < 16; ++i)
            reply[47 + i] = static_cast<uint8_t>(kOtherKey[i] ^ nonce[i]);
        std::memcpy(reply + 65, "impostor", 8);
        std::memcpy(reply + 97, "IMPOSTOR", 8);
        // Cleared before the thread starts, or a Start after a Stop would end at once.
        m_Stop = false;
        // The lambda owns copies of the address and the datagram because `to` and `reply` are gone
        // once Start returns; it also uses the object itself, which Stop in the destructor keeps
        // alive long enough.
        m_Thread = std::thread(
            [this, to, datagram = std::vector<uint8_t>(reply, reply + sizeof reply)]
            {
                // Steady, but not so fast that the receive buffer overflows and drops the
                // device's own answers.
                while (!m_Stop)
                {
                    if (::sendto(m_Socket, datagram.data(), datagram.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                        ++m_Sent;
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
            });
    }
    void Stop()
    {
        // May be called twice: after the first join the thread is no longer joinable, so the call
        // from the destructor does nothing more.
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    uint64_t Sent() const { return m_Sent; }

private:
    int m_Socket = -1;
    bool m_Bound = false;
    // The flag and the counter are atomic because the test's thread and the sending thread use
    // them at the same time.
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_Sent{0};
    std::thread m_Thread;
};

TEST_F(LanPairing, AStreamFromAnotherAddressIsIgnoredAndCannotHoldTheExchange)
{
    Impostor impostor("127.0.0.2");
    ASSERT_TRUE(impostor.Bound());
    DeviceList list(Service(kHost, device->Port()));
    PairingOutcome outcome;
    std::vector<std::string> log;
    // The first exchange gives the socket its port, where the stream then goes.
    ASSERT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), -1);
    sockaddr_in mine{};
    ASSERT_EQ(platform::GetSocketName(socket, &mine), 0);
    // The socket was not bound to an address, so only its port is of use; the stream needs a
    // concrete address to send to.
    mine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    impostor.Start(mine, nonce);
    // Waiting for a thousand datagrams makes sure the stream is really running before the first
    // exchange is timed.
    ASSERT_TRUE(WaitUntilSent(impostor, 1000));

    // The device's button is up: nothing pairs, and the exchange ends although datagrams
    // keep coming. The stream's replies would read as a held button.
    int deviceAnswers = 0;
    // The device's answer can be lost in the stream in one round or another, so -1 is allowed for
    // a single round and at least one of the five has to deliver the device's 0. A 1 could come
    // only from the stream.
    for (int round = 0; round < 5; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PairWithDevice(socket, list.get(), kHost, nonce, false, &outcome, log), -1);
        // The bound fails if each arriving datagram were to extend the wait, since the stream does
        // not pause.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_NE(outcome.buttonDown, 1) << "a reply from another address was read";
        deviceAnswers += outcome.buttonDown == 0 ? 1 : 0;
    }
    EXPECT_GT(deviceAnswers, 0) << "the device's own answers were read among the stream";
    // The poll takes the device's answer or none, never the stream's.
    sim::LanConfigFaults silent;
    silent.dropReplies = 1;
    // First with a device that answers, then with one whose reply is dropped. The first poll may
    // still miss its answer among the stream, so its result is not fixed; the silent device must
    // lead to a failure.
    for (const sim::LanConfigFaults& faults : {sim::LanConfigFaults{}, silent})
    {
        device->SetConfigFaults(faults);
        LanDeviceInfo info;
        const int result =
            PollDeviceConfiguration(socket, Address(*device), kDeviceKey, &info, log);
        // The stream's reply would read "IMPOSTOR" here. A poll that fails has to leave the text
        // empty.
        EXPECT_EQ(DeviceText(info.serialNumber1), result == 0 ? "EV-0042" : "");
        if (faults.dropReplies != 0)
        {
            EXPECT_NE(result, 0);
        }
    }
    impostor.Stop();
    EXPECT_GT(impostor.Sent(), 1000u);
}

} // namespace
