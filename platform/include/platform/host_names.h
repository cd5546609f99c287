#pragma once
// Host-name resolution with the results of the Winsock call it replaces: the IPv4 addresses of
// a name, or a Winsock error number (kWsaHostNotFound, kWsaTryAgain, ... from sockets.h) that
// the caller logs. Callers hold a HostResolver, so that tests can put a fake in its place.
#include <netinet/in.h>
#include <string>
#include <vector>

namespace platform
{

class HostResolver
{
public:
    virtual ~HostResolver() = default;

    // 0 with the IPv4 addresses of `name` in *addresses (at least one, the preferred first,
    // no address twice), or a Winsock error number with *addresses empty; the number is also
    // left for WsaGetLastError. A dotted IPv4 address resolves to itself.
    virtual int ResolveHostName(const std::string& name, std::vector<in_addr>* addresses) = 0;
};

// The system's resolver (getaddrinfo: the hosts file, DNS and whatever else the system's name
// service configuration lists). A name under ".local" resolves only where that configuration
// includes a multicast-DNS module. It blocks the calling thread until the resolver answers.
class SystemHostResolver final : public HostResolver
{
public:
    int ResolveHostName(const std::string& name, std::vector<in_addr>* addresses) override;
};

// The Winsock number for a getaddrinfo result; `error` is errno at the time, which EAI_SYSTEM
// refers to.
int WsaErrorFromAddrInfo(int result, int error);

} // namespace platform
