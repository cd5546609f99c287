// libFuzzer target for the multicast-DNS response parser: the bytes come from anyone on
// the link, so no input may make it read outside the message or hand back a device that
// breaks the parser's promises.
#include "config/mdns.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool Terminated(const char* s, size_t size)
{
    return std::memchr(s, '\0', size) != nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535) // no datagram is longer
        return 0;
    const int length = static_cast<int>(size);

    if (DiscoveredDevice* d = ParseMdnsResponse(data, length))
    {
        Require(d->next == nullptr);
        Require(Terminated(d->instanceName, sizeof d->instanceName));
        Require(Terminated(d->targetHost, sizeof d->targetHost));
        const size_t n = std::strlen(d->instanceName), k = std::strlen(kMdnsServiceName);
        Require(n >= k && std::memcmp(d->instanceName + n - k, kMdnsServiceName, k) == 0);
        Require(d->address.sin_family == AF_INET);
        const uint32_t a = ntohl(d->address.sin_addr.s_addr);
        Require(a != 0 && (a >> 28) != 0xE && a != 0xFFFFFFFF);
        FreeLanDeviceList(d);
    }

    // Names and records from every starting point a pointer or a count could lead to.
    for (int start = 0; start < length && start < 512; ++start)
    {
        int pos = start;
        char name[kMdnsNameSize];
        if (ReadDnsName(data, length, &pos, name))
        {
            Require(pos > start && pos <= length);
            Require(std::strlen(name) <= 254);
        }
        pos = start;
        DnsRecordHeader r;
        if (ReadDnsRecord(data, length, &pos, &r))
        {
            Require(r.dataPosition >= start && r.dataPosition + r.dataLength <= length);
            Require(pos == r.dataPosition + r.dataLength);
        }
    }
    return 0;
}
