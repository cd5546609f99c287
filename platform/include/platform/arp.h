#pragma once
// The ARP request for one IPv4 address on one adapter: who on the adapter's own network owns
// the address. Results are the Windows error numbers that the callers log and name. Callers
// hold an ArpRequester, so that tests can put a fake in its place.
#include "platform/adapters.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace platform
{

enum : int
{
    kArpOk = 0,
    kArpGenFailure = 31,           // a system call failed (no socket, the adapter is gone or down)
    kArpBadNetName = 67,           // nobody answered for the address in time
    kArpInvalidParameter = 87,     // a null pointer, no dotted IPv4 address, or an address that
                                   // is no host's: zero, loopback, multicast, broadcast, the
                                   // network's own address or its broadcast address
    kArpBufferOverflow = 111,      // the buffer is shorter than the physical address
    kArpNetworkUnreachable = 1231, // the address lies on none of the adapter's networks
    kArpInvalidUserBuffer = 1784,  // a buffer length of 0
};

constexpr uint32_t kEthernetAddressLength = 6;

class ArpRequester
{
public:
    virtual ~ArpRequester() = default;

    // Asks on `adapter` who owns `destination`, a dotted IPv4 address. *length holds the size
    // of `physicalAddress` in bytes; on kArpOk it holds the length of the address found (6
    // on Ethernet), otherwise 0. The adapter's own address answers the adapter's own
    // physical address. Blocks until an answer or the time-out.
    virtual int SendArp(const AdapterInfo& adapter, const char* destination,
                        uint8_t* physicalAddress, uint32_t* length) = 0;
};

// The checks that come before any traffic: 0 with *target set, or the code for the request.
// Only a unicast address of one of the adapter's networks (its address and mask) passes.
int CheckArpRequest(const AdapterInfo& adapter, const char* destination,
                    const uint8_t* physicalAddress, const uint32_t* length, in_addr* target);

// Sends one UDP datagram to the address out of the adapter, so that the kernel resolves its
// neighbour, and reads the kernel's neighbour table (/proc/net/arp of the caller's network
// namespace) until the entry for the address on that adapter is complete or `timeout` has
// passed. Needs no privilege. The kernel asks three times a second apart before it gives up,
// hence the default.
class NeighbourTableArp final : public ArpRequester
{
public:
    explicit NeighbourTableArp(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    int SendArp(const AdapterInfo& adapter, const char* destination, uint8_t* physicalAddress,
                uint32_t* length) override;

private:
    std::chrono::milliseconds m_Timeout;
};

// One line of /proc/net/arp.
struct NeighbourEntry
{
    in_addr address{};
    std::string device;
    bool complete = false; // the kernel holds a physical address for it
    std::vector<uint8_t> physicalAddress;
};

// The entries of the table's text; lines that do not parse are left out.
std::vector<NeighbourEntry> ParseNeighbourTable(const std::string& text);

} // namespace platform
