#include "platform/host_names.h"

#include "platform/sockets.h"

#include <algorithm>
#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>

namespace platform
{

int WsaErrorFromAddrInfo(int result, int error)
{
    switch (result)
    {
    case 0:
        return 0;
    case EAI_NONAME:
        return kWsaHostNotFound;
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return kWsaNoData;
    case EAI_AGAIN:
        return kWsaTryAgain;
    case EAI_MEMORY:
        return kWsaENoBufs;
    case EAI_SYSTEM:
        // An errno without a Winsock counterpart passes through the shim unchanged; zero
        // would read as success.
        return error != 0 ? WsaErrorFromErrno(error) : kWsaNoRecovery;
    default:
        // EAI_FAIL, and flags or families this layer never passes.
        return kWsaNoRecovery;
    }
}

int SystemHostResolver::ResolveHostName(const std::string& name, std::vector<in_addr>* addresses)
{
    if (addresses == nullptr)
    {
        WsaSetLastError(kWsaEFault);
        return kWsaEFault;
    }
    addresses->clear();
    // A name with a NUL in it would be resolved as its first part.
    if (name.empty() || name.find('\0') != std::string::npos)
    {
        WsaSetLastError(kWsaHostNotFound);
        return kWsaHostNotFound;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM; // one entry per address rather than one per socket type
    addrinfo* list = nullptr;
    errno = 0;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (result != 0)
    {
        const int code = WsaErrorFromAddrInfo(result, errno);
        WsaSetLastError(code);
        return code;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
    {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr ||
            a->ai_addrlen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        const bool seen = std::any_of(addresses->begin(), addresses->end(),
                                      [&](const in_addr& s) { return s.s_addr == address.s_addr; });
        if (!seen)
            addresses->push_back(address);
    }
    ::freeaddrinfo(list);
    if (addresses->empty())
    {
        WsaSetLastError(kWsaNoData);
        return kWsaNoData;
    }
    return 0;
}

} // namespace platform
