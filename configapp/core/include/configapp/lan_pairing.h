#pragma once
// Pairing and the configuration poll of a network-attached device, on the utility's one
// non-blocking UDP socket. Pairing sends a request with a fresh nonce to every discovered
// service of the chosen host; while its pairing button is held the device answers with its
// key masked by that nonce. The poll asks the device that discovery matched to the current
// record for its firmware version, serial numbers and MAC address; it carries the record's
// key as the protocol fixes it, so it goes to that one address only.
//
// A reply counts only when it comes from the address and port a request went to. It is read
// as devices send it: any reply longer than the tag, the fields past its end zero, its tag and
// type not looked at (while pairing and polling the utility's key store is empty, so a tag
// would prove nothing). Each exchange reads the datagrams that come within 100 ms of its
// request, a bounded number of them, skipping any too long for its buffer, until the answer;
// everything runs on the caller's thread.
#include "config/device_config.h"
#include "config/mdns.h"
#include "configapp/lan_messages.h"
#include "platform/sockets.h"

#include <cstdint>
#include <string>
#include <vector>

namespace configapp
{

// The socket set-up flags that block pairing (the low 16 bits of the LAN flag word).
enum : int
{
    kLanSocketStartupFailed = 0x1,
    kLanSocketCreateFailed = 0x2,
    kLanSocketNonBlockFailed = 0x4,
};

// A fresh pairing nonce from the system's random source; false when it cannot be had.
bool NewPairingNonce(uint8_t nonce[kLanKeySize]);

// Lower-case hexadecimal digits of `bytes`.
std::string HexDigits(const uint8_t* bytes, int count);

// What a label may show of a key: the first eight hexadecimal digits of its SHA-224 digest,
// never the key; "none" for the all-zero key of a record that was never paired.
std::string KeyFingerprint(const uint8_t key[kLanKeySize]);

struct PairingOutcome
{
    int result = -1;     // 0 paired
    int buttonDown = -1; // of the last reply seen: 1 held, 0 not held, -1 no reply
    std::string hostName;
    uint8_t key[kLanKeySize] = {};
    LanDeviceInfo info{};
};

// One pairing exchange with the services of `chosenHost` in `devices`: requests, a wait of up
// to 100 ms, then every waiting datagram. `pauseAfterSend` is the hardware page's 10 ms
// after each request. 0 when paired, -1 otherwise; `log` gets the status lines (never the
// key).
int PairWithDevice(platform::Socket socket, const DiscoveredDevice* devices,
                   const std::string& chosenHost, const uint8_t nonce[kLanKeySize],
                   bool pauseAfterSend, PairingOutcome* outcome, std::vector<std::string>& log);

// Gives `key` to every record whose HostName is `hostName`; the number of records changed.
int StoreKeyInRecords(CVELGRINDevice* const* records, int slots, const std::string& hostName,
                      const uint8_t key[kLanKeySize]);

// One configuration poll of `device` (port 0: discovery did not find it) with `key`: 0 with
// `info` filled, -1, or the Winsock error of a failed receive (10035 when nothing came).
int PollDeviceConfiguration(platform::Socket socket, const sockaddr_in& device,
                            const uint8_t key[kLanKeySize], LanDeviceInfo* info,
                            std::vector<std::string>& log);

// The dotted text of an address.
std::string DottedAddress(const sockaddr_in& address);

} // namespace configapp
