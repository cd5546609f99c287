#include "configapp/lan_pairing.h"

#include "config/sha224.h"
#include "platform/clock.h"
#include "platform/random.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace configapp
{

namespace
{

constexpr long kReplyWaitMicroseconds = 100'000;
constexpr int kReceiveSize = 1500;
constexpr int kPollReceives = 99;
// What one exchange reads at most: far more than a device and its duplicates send, few
// enough that a steady stream of datagrams cannot hold the GUI thread.
constexpr int kPairingReceives = 1000;
constexpr int kDropReceives = 1000;
// The reply's byte just past its masked key: the information follows the 28-byte tag.
constexpr int kReplyKeyEnd =
    28 + static_cast<int>(offsetof(LanDeviceInfo, maskedKey)) + kLanKeySize;

bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// One datagram off the socket: its length, kOversized for one longer than the buffer (it is
// consumed all the same, so the next receive reads the next datagram), or kSocketError.
constexpr int kOversized = -2;
int ReceiveDatagram(platform::Socket socket, uint8_t (&buffer)[kReceiveSize], sockaddr_in* from)
{
    const int n = platform::ReceiveFrom(socket, buffer, sizeof buffer, from);
    if (n == platform::kSocketError && platform::WsaGetLastError() == platform::kWsaEMsgSize)
        return kOversized;
    return n;
}

// The next datagram of an exchange that waits until `deadline` (monotonic nanoseconds): its
// length or kOversized as ReceiveDatagram, or kSocketError when none came in time (would-block)
// or the socket failed. Datagrams that are not the answer do not end the wait early.
int NextDatagram(platform::Socket socket, uint8_t (&buffer)[kReceiveSize], sockaddr_in* from,
                 int64_t deadline)
{
    for (;;)
    {
        const int n = ReceiveDatagram(socket, buffer, from);
        if (n != platform::kSocketError || platform::WsaGetLastError() != platform::kWsaEWouldBlock)
            return n;
        const int64_t left = deadline - platform::MonotonicNanoseconds();
        if (left <= 0)
            return platform::kSocketError;
        const int ready = platform::WaitSocketReadable(socket, 0, static_cast<long>(left / 1000));
        if (ready == 0)
            platform::WsaSetLastError(platform::kWsaEWouldBlock);
        if (ready != 1)
            return platform::kSocketError;
    }
}

int64_t ReplyDeadline()
{
    return platform::MonotonicNanoseconds() + int64_t{kReplyWaitMicroseconds} * 1000;
}

// Answers to an earlier exchange still waiting on the socket must not be taken for answers
// to this one.
void DropWaiting(platform::Socket socket)
{
    uint8_t buffer[kReceiveSize];
    sockaddr_in from{};
    for (int i = 0; i < kDropReceives; ++i)
        if (ReceiveDatagram(socket, buffer, &from) == platform::kSocketError)
            return;
}

} // namespace

bool NewPairingNonce(uint8_t nonce[kLanKeySize])
{
    return platform::SystemRandomBytes(nonce, kLanKeySize);
}

std::string HexDigits(const uint8_t* bytes, int count)
{
    std::string text;
    char pair[3];
    for (int i = 0; i < count; ++i)
    {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string KeyFingerprint(const uint8_t key[kLanKeySize])
{
    bool zero = true;
    for (int i = 0; i < kLanKeySize; ++i)
        zero = zero && key[i] == 0;
    if (zero)
        return "none";
    uint8_t digest[kSha224DigestSize];
    sha224(key, kLanKeySize, digest);
    return HexDigits(digest, 4);
}

std::string DottedAddress(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

int PairWithDevice(platform::Socket socket, const DiscoveredDevice* devices,
                   const std::string& chosenHost, const uint8_t nonce[kLanKeySize],
                   bool pauseAfterSend, PairingOutcome* outcome, std::vector<std::string>& log)
{
    *outcome = PairingOutcome{};
    if (chosenHost == "N/A")
    {
        log.push_back("Pairing error: no eVelgrin selected from Host name combo box");
        return -1;
    }

    DropWaiting(socket);
    LanRequest request{kLanTypeRequest, kLanSubTypePairing, {}};
    std::memcpy(request.key, nonce, kLanKeySize);
    uint8_t datagram[kLanRequestSize];
    const int length = build_lan_request(request, datagram);
    std::vector<const DiscoveredDevice*> asked;
    for (const DiscoveredDevice* d = devices; d != nullptr; d = d->next)
    {
        if (chosenHost != d->targetHost)
            continue;
        log.push_back(std::string("Waiting for the pairing button to be pushed from [") +
                      d->targetHost + "]...");
        if (platform::SendTo(socket, datagram, length, d->address) == platform::kSocketError)
        {
            log.push_back("sendto function error, err = " +
                          std::to_string(platform::WsaGetLastError()));
            return -1;
        }
        asked.push_back(d);
        if (pauseAfterSend)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const int64_t deadline = ReplyDeadline();
    uint8_t reply[kReceiveSize];
    for (int i = 0; i < kPairingReceives; ++i)
    {
        sockaddr_in from{};
        const int n = NextDatagram(socket, reply, &from, deadline);
        if (n == platform::kSocketError)
            break;
        const DiscoveredDevice* device = nullptr;
        for (const DiscoveredDevice* d : asked)
            if (SameEndpoint(d->address, from))
                device = d;
        LanDeviceInfo info;
        if (device == nullptr || n == kOversized || parse_device_info_reply(&info, reply, n) != 0)
            continue;
        outcome->buttonDown = (info.flags & kLanFlagButtonUp) == 0 ? 1 : 0;
        if (info.status != kLanPairingAccepted ||
            std::memcmp(info.nonceEcho, nonce, kLanKeySize) != 0)
            continue;
        // A reply cut before the end of its masked key hands over no key: its missing bytes
        // read 0, and taking them would store the nonce, which went over the link in clear,
        // as the device's key.
        if (n < kReplyKeyEnd)
            continue;

        for (int b = 0; b < kLanKeySize; ++b)
            outcome->key[b] = static_cast<uint8_t>(info.maskedKey[b] ^ nonce[b]);
        outcome->hostName = device->targetHost;
        outcome->info = info;
        outcome->result = 0;
        log.push_back("eVELGRIN Host Name: " + outcome->hostName);
        log.push_back("eVELGRIN firmware version: " + DeviceText(info.firmwareVersion));
        log.push_back("eVELGRIN serial number1: " + DeviceText(info.serialNumber1));
        log.push_back("eVELGRIN serial number2: " + DeviceText(info.serialNumber2));
        return 0;
    }
    return -1;
}

int StoreKeyInRecords(CVELGRINDevice* const* records, int slots, const std::string& hostName,
                      const uint8_t key[kLanKeySize])
{
    int changed = 0;
    for (int i = 0; i < slots; ++i)
    {
        CVELGRINDevice* r = records[i];
        if (r == nullptr || hostName != r->HostName)
            continue;
        std::memcpy(r->SafetyKey, key, kLanKeySize);
        ++changed;
    }
    return changed;
}

int PollDeviceConfiguration(platform::Socket socket, const sockaddr_in& device,
                            const uint8_t key[kLanKeySize], LanDeviceInfo* info,
                            std::vector<std::string>& log)
{
    std::memset(info, 0, sizeof *info);
    if (device.sin_port == 0)
    {
        log.push_back("Cannot find eVelgrin specified in the configuration file");
        return -1;
    }
    DropWaiting(socket);
    LanRequest request{kLanTypeRequest, kLanSubTypePoll, {}};
    std::memcpy(request.key, key, kLanKeySize);
    uint8_t datagram[kLanRequestSize];
    const int length = build_lan_request(request, datagram);
    if (platform::SendTo(socket, datagram, length, device) == platform::kSocketError)
        log.push_back("Failed to send configuration poll command to the eVelgrin");

    const int64_t deadline = ReplyDeadline();
    uint8_t reply[kReceiveSize];
    for (int i = 0; i < kPollReceives; ++i)
    {
        sockaddr_in from{};
        const int n = NextDatagram(socket, reply, &from, deadline);
        if (n == platform::kSocketError)
        {
            const int error = platform::WsaGetLastError();
            log.push_back("Failed to receive configuration poll response from the eVelgrin - " +
                          std::to_string(error));
            return error;
        }
        if (n == kOversized || !SameEndpoint(from, device) ||
            parse_device_info_reply(info, reply, n) != 0)
            continue;
        return 0;
    }
    log.push_back("Failed to receive configuration poll response - timeout");
    return -1;
}

} // namespace configapp
