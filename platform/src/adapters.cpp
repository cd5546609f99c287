/*
 * Lists the machine's IPv4 adapters and sorts an adapter into a class by its first address and its
 * DHCP server text. The list is gathered from getifaddrs into a local vector, with hardware types
 * from sysfs, and copied out only when the caller's array is large enough. A caller can thus ask
 * for the size first and fetch the list with a second call, which may again find the array too
 * small if adapters appeared in between.
 */
#include "platform/adapters.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace platform
{

namespace
{

constexpr long kArpHardwareEther = 1;
constexpr long kArpHardwareLoopback = 772;

// The ARP hardware type of an interface from sysfs; -1 when it cannot be read.
long HardwareType(const char* name)
{
    const std::string path = std::string("/sys/class/net/") + name + "/type";
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr)
        return -1;
    long type = -1;
    if (std::fscanf(f, "%ld", &type) != 1)
        type = -1;
    std::fclose(f);
    return type;
}

void CopyText(char* to, size_t size, const char* from)
{
    // Text that does not fit is cut, and the result is terminated either way.
    std::snprintf(to, size, "%s", from);
}

} // namespace

int GetAdaptersInfo(AdapterInfo* adapters, size_t* count)
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return errno != 0 ? errno : EIO;

    std::vector<AdapterInfo> found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
    {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr)
            continue;
        if ((a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        // An unreadable type does not drop the adapter: -1 matches neither hardware constant, so
        // it is listed as kAdapterTypeOther.
        const long hw = HardwareType(a->ifa_name);
        if (hw == kArpHardwareLoopback)
            continue;

        // getifaddrs lists one entry per address; an interface with several addresses
        // becomes one adapter with an address list.
        AdapterInfo* entry = nullptr;
        for (AdapterInfo& f : found)
            if (std::strcmp(f.AdapterName, a->ifa_name) == 0)
                entry = &f;
        if (entry == nullptr)
        {
            AdapterInfo fresh{};
            CopyText(fresh.AdapterName, sizeof fresh.AdapterName, a->ifa_name);
            fresh.Index = ::if_nametoindex(a->ifa_name);
            fresh.Type = hw == kArpHardwareEther ? kAdapterTypeEthernet : kAdapterTypeOther;
            found.push_back(fresh);
            // The pointer holds only until the next push_back, which may move the elements, so
            // each pass searches again.
            entry = &found.back();
        }
        // Addresses beyond the fixed list are left out; the adapter itself stays.
        if (entry->AddressCount >= static_cast<uint32_t>(kMaxAdapterAddresses))
            continue;
        AdapterAddress& address = entry->IpAddressList[entry->AddressCount++];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        ::inet_ntop(AF_INET, &in->sin_addr, address.IpAddress, sizeof address.IpAddress);
        if (a->ifa_netmask != nullptr && a->ifa_netmask->sa_family == AF_INET)
        {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
            ::inet_ntop(AF_INET, &mask->sin_addr, address.IpMask, sizeof address.IpMask);
        }
    }
    ::freeifaddrs(list);

    if (found.empty())
    {
        *count = 0;
        return kAdapterNoData;
    }
    // *count is read as the array's capacity before it is overwritten. With three adapters found
    // and room for two, nothing is copied and *count becomes 3.
    if (adapters == nullptr || *count < found.size())
    {
        *count = found.size();
        return kAdapterBufferOverflow;
    }
    for (size_t i = 0; i < found.size(); ++i)
        adapters[i] = found[i];
    *count = found.size();
    return kAdapterListOk;
}

int ClassifyAdapter(const AdapterInfo& adapter)
{
    const char* address = adapter.AddressCount > 0 ? adapter.IpAddressList[0].IpAddress : "";
    const auto begins = [](const char* text, const char* prefix)
    { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; };
    int kind = kAdapterClassOther;
    if (begins(address, "169.254."))
        kind = kAdapterClassLinkLocal;
    if (!begins(adapter.DhcpServer, "255.255.255.") && !begins(adapter.DhcpServer, "0.0.0.") &&
        !begins(address, "0.0.0."))
        kind = kAdapterClassAssigned;
    return kind;
}

} // namespace platform
