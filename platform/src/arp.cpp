/*
 * Resolves an IPv4 address to a hardware address by making the kernel do the ARP exchange and
 * reading the outcome from its neighbour table. A request is first checked against the adapter's
 * own networks; an address of the adapter itself is answered from the interface, since no
 * neighbour entry would appear for it. For other hosts one datagram is sent to start the
 * resolution, and the table is then polled until a complete entry shows up or the time runs out.
 */
#include "platform/arp.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <net/if_arp.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform
{

namespace
{

constexpr const char* kNeighbourTable = "/proc/net/arp";
constexpr uint16_t kDiscardPort = 9;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Host byte order of a dotted address, or false.
bool ParseAddress(const char* text, uint32_t* address)
{
    in_addr a{};
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1)
        return false;
    *address = ntohl(a.s_addr);
    return true;
}

// Addresses that belong to no single host on any network.
bool IsSpecial(uint32_t a)
{
    const uint32_t top = a >> 24;
    return top == 0 || top == 127 || top >= 224; // this network, loopback, multicast and above
}

// A contiguous mask as the adapter reports it; 0 for none or a malformed one.
uint32_t Mask(const AdapterAddress& address)
{
    uint32_t mask = 0;
    if (!ParseAddress(address.IpMask, &mask) || mask == 0 || (~mask & (~mask + 1)) != 0)
        return 0;
    return mask;
}

// The adapter's name, bounded by its field should it lack a terminator.
std::string NameOf(const AdapterInfo& adapter)
{
    return std::string(adapter.AdapterName,
                       ::strnlen(adapter.AdapterName, sizeof adapter.AdapterName));
}

// Clamped because the count comes from the caller's structure and bounds the loops over the fixed
// IpAddressList.
uint32_t AddressCount(const AdapterInfo& adapter)
{
    return adapter.AddressCount < static_cast<uint32_t>(kMaxAdapterAddresses)
               ? adapter.AddressCount
               : static_cast<uint32_t>(kMaxAdapterAddresses);
}

// Owns a socket so that every early return closes it. Copying is deleted because two owners would
// close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_Fd(fd) {}
    ~Descriptor()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

int OwnPhysicalAddress(const AdapterInfo& adapter, uint8_t* physicalAddress, uint32_t* length)
{
    Descriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0)
        return kArpGenFailure;
    ifreq request{};
    const std::string name = NameOf(adapter);
    // A name that fills the field is refused, which leaves room for the terminator copied below.
    if (name.size() >= sizeof request.ifr_name)
        return kArpGenFailure;
    std::memcpy(request.ifr_name, name.c_str(), name.size() + 1);
    // The type check comes before the copy because only an Ethernet interface is known to hold six
    // address bytes here.
    if (::ioctl(s.Get(), SIOCGIFHWADDR, &request) != 0 ||
        request.ifr_hwaddr.sa_family != ARPHRD_ETHER)
        return kArpGenFailure;
    std::memcpy(physicalAddress, request.ifr_hwaddr.sa_data, kEthernetAddressLength);
    *length = kEthernetAddressLength;
    return kArpOk;
}

// One datagram out of the adapter to the address; the kernel resolves the neighbour to send
// it. The interface is chosen per datagram, which needs no privilege (binding to a device
// may).
int Provoke(const AdapterInfo& adapter, in_addr target)
{
    Descriptor s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0)
        return kArpGenFailure;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDiscardPort);
    to.sin_addr = target;
    char byte = 0;
    iovec iov{&byte, 1};
    // The buffer is read through cmsghdr pointers, so a plain char array needs that type's
    // alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // Only the interface index is set; the zeroed source address leaves that choice to the kernel.
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(adapter.Index);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ssize_t n;
    // MSG_DONTWAIT keeps a full send queue from blocking the caller beyond its timeout; the
    // resulting EAGAIN is let through below.
    do
        n = ::sendmsg(s.Get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    // A neighbour that failed before reports so on the send; the table decides.
    if (n < 0 && errno != EAGAIN && errno != EHOSTUNREACH)
        return kArpGenFailure;
    return kArpOk;
}

bool ReadTable(std::string* text)
{
    std::ifstream in(kNeighbourTable);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

} // namespace

int CheckArpRequest(const AdapterInfo& adapter, const char* destination,
                    const uint8_t* physicalAddress, const uint32_t* length, in_addr* target)
{
    if (physicalAddress == nullptr || length == nullptr || target == nullptr)
        return kArpInvalidParameter;
    // A zero length has its own error code and must be tested before the general "too small" case,
    // which would also match it.
    if (*length == 0)
        return kArpInvalidUserBuffer;
    if (*length < kEthernetAddressLength)
        return kArpBufferOverflow;
    uint32_t a = 0;
    if (!ParseAddress(destination, &a) || IsSpecial(a))
        return kArpInvalidParameter;
    for (uint32_t i = 0; i < AddressCount(adapter); ++i)
    {
        uint32_t own = 0;
        const uint32_t mask = Mask(adapter.IpAddressList[i]);
        // The first address whose network contains the destination decides, even when it then
        // refuses it; later addresses are not tried.
        if (mask == 0 || !ParseAddress(adapter.IpAddressList[i].IpAddress, &own) ||
            (own & mask) != (a & mask))
            continue;
        // On a point-to-point /31 both addresses are hosts; on wider networks the first and
        // the last name the network and its broadcast.
        const uint32_t host = a & ~mask;
        if (~mask > 1 && (host == 0 || host == ~mask))
            return kArpInvalidParameter;
        target->s_addr = htonl(a);
        return kArpOk;
    }
    return kArpNetworkUnreachable;
}

NeighbourTableArp::NeighbourTableArp(std::chrono::milliseconds timeout) : m_Timeout(timeout) {}

int NeighbourTableArp::SendArp(const AdapterInfo& adapter, const char* destination,
                               uint8_t* physicalAddress, uint32_t* length)
{
    in_addr target{};
    const int refused = CheckArpRequest(adapter, destination, physicalAddress, length, &target);
    if (refused != kArpOk)
    {
        // From here on *length is nonzero only on success, so a caller cannot take a stale buffer
        // for an answer.
        if (length != nullptr)
            *length = 0;
        return refused;
    }
    // The capacity must be saved before *length is cleared, as the table search still needs it.
    const uint32_t room = *length;
    *length = 0;

    for (uint32_t i = 0; i < AddressCount(adapter); ++i)
    {
        in_addr own{};
        if (::inet_pton(AF_INET, adapter.IpAddressList[i].IpAddress, &own) == 1 &&
            own.s_addr == target.s_addr)
            return OwnPhysicalAddress(adapter, physicalAddress, length);
    }

    if (const int sent = Provoke(adapter, target); sent != kArpOk)
        return sent;
    const std::string device = NameOf(adapter);
    const auto deadline = std::chrono::steady_clock::now() + m_Timeout;
    // The table is read before the deadline is tested, so even a zero timeout gets one look, and
    // an entry that is already complete is answered without sleeping.
    for (;;)
    {
        std::string text;
        if (!ReadTable(&text))
            return kArpGenFailure;
        for (const NeighbourEntry& e : ParseNeighbourTable(text))
        {
            // The device is compared too, because the same address may be a neighbour on several
            // interfaces.
            if (e.address.s_addr != target.s_addr || e.device != device || !e.complete)
                continue;
            // The check above guarantees room for six bytes only, while the parser accepts
            // hardware addresses of other lengths.
            if (e.physicalAddress.size() > room)
                return kArpBufferOverflow;
            std::memcpy(physicalAddress, e.physicalAddress.data(), e.physicalAddress.size());
            *length = static_cast<uint32_t>(e.physicalAddress.size());
            return kArpOk;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return kArpBadNetName;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Lines that do not have exactly six well-formed fields are skipped, not reported. Unresolved
// neighbours are returned with complete false, so callers must test that flag.
std::vector<NeighbourEntry> ParseNeighbourTable(const std::string& text)
{
    std::vector<NeighbourEntry> entries;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        std::string address, type, flags, hardware, mask, device, extra;
        if (!(fields >> address >> type >> flags >> hardware >> mask >> device) ||
            (fields >> extra))
            continue;
        NeighbourEntry e;
        if (::inet_pton(AF_INET, address.c_str(), &e.address) != 1)
            continue;
        char* end = nullptr;
        // strtoul reports overflow only through errno, so an old value must be cleared first. Base
        // 16 also accepts the table's "0x" prefix.
        errno = 0;
        const unsigned long f = std::strtoul(flags.c_str(), &end, 16);
        if (errno != 0 || end == flags.c_str() || *end != '\0')
            continue;
        // Octets joined by ':', two hexadecimal digits each.
        bool good = (hardware.size() + 1) % 3 == 0;
        // The length test keeps hardware[i + 1] in range: 17 characters pass as (17 + 1) % 3 = 0
        // and yield six octets, while a lone "*" fails before any character is read.
        for (size_t i = 0; good && i < hardware.size(); i += 3)
        {
            if (!std::isxdigit(static_cast<unsigned char>(hardware[i])) ||
                !std::isxdigit(static_cast<unsigned char>(hardware[i + 1])) ||
                (i + 2 < hardware.size() && hardware[i + 2] != ':'))
            {
                good = false;
                break;
            }
            e.physicalAddress.push_back(
                static_cast<uint8_t>(std::strtoul(hardware.substr(i, 2).c_str(), nullptr, 16)));
        }
        if (!good)
            continue;
        e.device = device;
        e.complete = (f & ATF_COM) != 0 && !e.physicalAddress.empty();
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace platform
