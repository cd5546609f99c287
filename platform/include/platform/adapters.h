#pragma once
// The network adapter list that the LAN device lookup walks: one entry per interface with its
// IPv4 addresses, as the Windows adapter list gave it. Loopback is not an adapter.
#include <cstddef>
#include <cstdint>

namespace platform
{

// Adapter kinds, numbered as the interface types that the callers compare with.
enum : uint32_t
{
    kAdapterTypeOther = 1,
    kAdapterTypeEthernet = 6,
};

// Results of GetAdaptersInfo besides an errno value of the system call.
enum : int
{
    kAdapterListOk = 0,
    kAdapterBufferOverflow = 111, // more entries than the caller's buffer holds
    kAdapterNoData = 232,         // no adapter with an IPv4 address
};

constexpr int kAdapterNameSize = 64;
constexpr int kAddressTextSize = 16; // "255.255.255.255" and its terminator
constexpr int kMaxAdapterAddresses = 8;

struct AdapterAddress
{
    char IpAddress[kAddressTextSize];
    char IpMask[kAddressTextSize];
};

struct AdapterInfo
{
    char AdapterName[kAdapterNameSize];                 // the interface name
    uint32_t Index;                                     // the interface index
    uint32_t Type;                                      // kAdapterType*
    uint32_t AddressCount;                              // used entries of IpAddressList, at least 1
    AdapterAddress IpAddressList[kMaxAdapterAddresses]; // in the order the system lists them
    // Linux keeps no record of the server that leased an address, so this text stays empty;
    // ClassifyAdapter says how such an adapter counts.
    char DhcpServer[kAddressTextSize];
};

// Fills `adapters` with up to *count entries, in the order the system lists the interfaces.
// kAdapterListOk with *count = the entries written; kAdapterBufferOverflow with *count = the
// entries needed; kAdapterNoData when no interface but loopback has an IPv4 address; otherwise
// the errno of the failed system call.
int GetAdaptersInfo(AdapterInfo* adapters, size_t* count);

// How an adapter counts for the LAN lookup.
enum : int
{
    kAdapterClassOther = 0,     // no usable address
    kAdapterClassAssigned = 1,  // an address assigned by a server or by hand
    kAdapterClassLinkLocal = 2, // a self-assigned 169.254.x.x address
};

// The class of an adapter from its first address and its DHCP server text: link-local for a
// 169.254.x.x address, overridden by assigned when the server text begins neither with
// "255.255.255." nor "0.0.0." and the address is not 0.0.0.x. The server text is always
// empty here, so every adapter with an address other than 0.0.0.x counts as assigned and is
// searched for a device.
int ClassifyAdapter(const AdapterInfo& adapter);

} // namespace platform
