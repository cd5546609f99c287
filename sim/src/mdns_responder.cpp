/*
 * Answers mDNS queries for one service type, and can damage the answer on purpose in one chosen
 * way so that a reader of such answers can be exercised. ServeOnce takes one datagram, has
 * ParseMdnsServiceQuestion pick out a matching question, has BuildMdnsAnswer write the records
 * through Writer, and sends the result by multicast or straight back to the asker. Start opens the
 * socket and runs ServeOnce on a thread until Stop sets the flag, joins the thread and closes the
 * socket. The build and parse functions touch no socket, so they also work alone.
 */
#include "sim/mdns_responder.h"

#include "config/mdns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace sim
{

namespace
{

constexpr const char* kService = "_evelgrin._udp.local";
// Differs from kService only in case. DNS names compare without regard to case, so a correct
// reader still has to match it.
constexpr const char* kServiceOtherCase = "_EVELGRIN._udp.local";
constexpr uint16_t kClassIn = 1;
// The top bit of the class field. In a record it tells receivers to replace what they have cached;
// in a question the same bit asks for a unicast reply.
constexpr uint16_t kCacheFlush = 0x8000;
constexpr uint16_t kTypeAny = 255;

// The one table behind parsing, naming and listing variants. A variant left out of it cannot be
// parsed, is named "?" and is absent from AllMdnsVariants, whose order is the order here.
const std::pair<MdnsVariant, const char*> kVariantNames[] = {
    {MdnsVariant::Standard, "standard"},
    {MdnsVariant::Reordered, "reordered"},
    {MdnsVariant::NoAddress, "no-address"},
    {MdnsVariant::ResponseBitClear, "response-bit-clear"},
    {MdnsVariant::ErrorCode, "error-code"},
    {MdnsVariant::OtherCase, "other-case"},
    {MdnsVariant::CompressionLoop, "compression-loop"},
    {MdnsVariant::PointerPastEnd, "pointer-past-end"},
    {MdnsVariant::LongLabel, "long-label"},
    {MdnsVariant::LongName, "long-name"},
    {MdnsVariant::ShortSrv, "short-srv"},
    {MdnsVariant::Truncated, "truncated"},
    {MdnsVariant::ZeroAddress, "zero-address"},
    {MdnsVariant::MulticastAddress, "multicast-address"},
    {MdnsVariant::BroadcastAddress, "broadcast-address"},
};

// Splits at dots without keeping an empty last label: "a.local" and "a.local." both give "a" and
// "local". An empty name gives no labels, which Writer::Name turns into a lone zero byte, the root
// name.
std::vector<std::string> SplitLabels(const std::string& name)
{
    std::vector<std::string> labels;
    size_t start = 0;
    while (start < name.size())
    {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        labels.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    return labels;
}

// A DNS message writer that compresses names against the suffixes already written.
class Writer
{
public:
    // The message so far. Compression pointers are offsets into this vector, so a full message has
    // to start at index 0, header included.
    std::vector<uint8_t> bytes;

    void U8(unsigned v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(unsigned v)
    {
        U8(v >> 8);
        U8(v);
    }
    void U32(uint32_t v)
    {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    // Bytes added this way are not entered in m_Suffixes, so later names never point into them.
    void Raw(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    // Overwrites two bytes already written, so at + 1 must be below bytes.size().
    void Set16(size_t at, unsigned v)
    {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
    }

    // Tries the longest suffix first and drops one leading label each round. With
    // "_evelgrin._udp.local" already at offset 12, the name "x._evelgrin._udp.local" becomes 1,
    // 'x', 0xC0, 0x0C: one label and a pointer to 12. The match is case-sensitive, so a name in
    // another case is written out and keeps its spelling.
    void Name(const std::string& name)
    {
        auto labels = SplitLabels(name);
        for (size_t i = 0; i < labels.size(); ++i)
        {
            std::string suffix;
            for (size_t j = i; j < labels.size(); ++j)
                suffix += (j > i ? "." : "") + labels[j];
            auto it = std::find_if(m_Suffixes.begin(), m_Suffixes.end(),
                                   [&](const auto& s) { return s.first == suffix; });
            if (it != m_Suffixes.end())
            {
                // A pointer ends a name by itself, so the closing zero byte must not follow it.
                U16(0xC000 | static_cast<unsigned>(it->second));
                return;
            }
            // A pointer holds 14 bits of offset, so a suffix starting further on is left out of
            // the table. The offset is taken before the length byte is written, because a pointer
            // has to land on that byte.
            if (bytes.size() < 0x3FFF)
                m_Suffixes.emplace_back(suffix, static_cast<int>(bytes.size()));
            U8(static_cast<unsigned>(labels[i].size()));
            bytes.insert(bytes.end(), labels[i].begin(), labels[i].end());
        }
        U8(0);
    }

    // Owner, type, class, time to live, then the data that `data` writes.
    template <typename F>
    void Record(const std::string& owner, uint16_t type, uint16_t rclass, uint32_t ttl, F data)
    {
        Name(owner);
        U16(type);
        U16(rclass);
        U32(ttl);
        // The data length is unknown until compression has run, so a zero holds its place and is
        // patched afterwards. For an A record the message grows by 2 + 4 bytes from lengthAt, and
        // 6 - 2 gives the length 4.
        size_t lengthAt = bytes.size();
        U16(0);
        data();
        Set16(lengthAt, static_cast<unsigned>(bytes.size() - lengthAt - 2));
    }

private:
    std::vector<std::pair<std::string, int>> m_Suffixes;
};

enum class Rr
{
    Ptr,
    Srv,
    Txt,
    A
};

} // namespace

// Uses the normal spelling of the service even when the responder runs the OtherCase variant, for
// which BuildMdnsAnswer composes its own name.
std::string MdnsService::InstanceName() const
{
    return instance + "." + kService;
}

// Names must match exactly, case included. When none does, variant keeps its old value.
bool ParseMdnsVariant(const std::string& name, MdnsVariant& variant)
{
    for (const auto& [v, n] : kVariantNames)
        if (name == n)
        {
            variant = v;
            return true;
        }
    return false;
}

const char* MdnsVariantName(MdnsVariant variant)
{
    for (const auto& [v, n] : kVariantNames)
        if (v == variant)
            return n;
    return "?";
}

const std::vector<MdnsVariant>& AllMdnsVariants()
{
    static const std::vector<MdnsVariant> all = []
    {
        std::vector<MdnsVariant> v;
        for (const auto& entry : kVariantNames)
            v.push_back(entry.first);
        return v;
    }();
    return all;
}

// The question, if not empty, must be exactly one encoded question, since it is copied in
// unchanged and counted as one.
std::vector<uint8_t> BuildMdnsAnswer(const MdnsService& service, MdnsVariant variant, uint16_t id,
                                     const std::vector<uint8_t>& question, bool legacyUnicast)
{
    const std::string serviceName =
        variant == MdnsVariant::OtherCase ? kServiceOtherCase : kService;
    const std::string instanceName = service.instance + "." + serviceName;
    // A legacy asker is an ordinary DNS client that does not follow mDNS cache updates, so its
    // records live ten seconds at most: 4500 and 120 both become 10.
    auto ttl = [&](uint32_t t) { return legacyUnicast ? std::min<uint32_t>(t, 10) : t; };

    uint32_t address = service.address;
    if (variant == MdnsVariant::ZeroAddress)
        address = 0;
    else if (variant == MdnsVariant::MulticastAddress)
        address = 0xE00000FB;
    else if (variant == MdnsVariant::BroadcastAddress)
        address = 0xFFFFFFFF;

    // These lists drive both the header counts and the writing loops, so the counts agree with the
    // records for every variant.
    std::vector<Rr> answers = {Rr::Ptr}, authority, additional = {Rr::Srv, Rr::Txt, Rr::A};
    if (variant == MdnsVariant::Reordered)
    {
        // Spreads the records over all three sections with the PTR last, so a reader cannot rely
        // on section or order to join them.
        answers = {Rr::A};
        authority = {Rr::Txt};
        additional = {Rr::Srv, Rr::Ptr};
    }
    else if (variant == MdnsVariant::NoAddress)
        additional = {Rr::Srv, Rr::Txt};

    uint16_t flags = 0x8400; // a response, authoritative
    // Without the top bit the message claims to be a query, although it carries records.
    if (variant == MdnsVariant::ResponseBitClear)
        flags = 0x0400;
    else if (variant == MdnsVariant::ErrorCode)
        flags = 0x8403;

    Writer w;
    w.U16(id);
    w.U16(flags);
    w.U16(question.empty() ? 0 : 1);
    w.U16(static_cast<unsigned>(answers.size()));
    w.U16(static_cast<unsigned>(authority.size()));
    w.U16(static_cast<unsigned>(additional.size()));
    w.Raw(question);

    // Writes the host name at the end of the SRV data. The malformed forms bypass Writer::Name,
    // which would produce a well-formed name.
    auto srvTarget = [&]
    {
        switch (variant)
        {
        case MdnsVariant::CompressionLoop:
        {
            // The pointer leads back to the label just before it, so a reader that follows
            // pointers without a limit reads "loop" forever.
            size_t at = w.bytes.size();
            w.U8(4);
            for (char c : std::string("loop"))
                w.U8(static_cast<unsigned char>(c));
            w.U16(0xC000 | static_cast<unsigned>(at));
            break;
        }
        case MdnsVariant::PointerPastEnd:
            // Both top bits mark a pointer and the rest is offset 16383, far beyond an answer of
            // ordinary size.
            w.U16(0xFFFF);
            break;
        case MdnsVariant::LongLabel:
            // A label may have at most 63 bytes. 64 is 0x40, which sets one of the two top bits
            // that a plain length leaves clear.
            w.U8(64);
            for (int i = 0; i < 64; ++i)
                w.U8('h');
            w.U8(0);
            break;
        case MdnsVariant::LongName:
            // Each label is legal but the whole is not: 5 * 61 + 6 + 1 = 312 bytes, over the limit
            // of 255 for a name.
            for (int l = 0; l < 5; ++l)
            {
                w.U8(60);
                for (int i = 0; i < 60; ++i)
                    w.U8('h');
            }
            w.U8(5);
            for (char c : std::string("local"))
                w.U8(static_cast<unsigned char>(c));
            w.U8(0);
            break;
        default:
            w.Name(service.host);
        }
    };

    auto write = [&](Rr rr)
    {
        switch (rr)
        {
        case Rr::Ptr:
            // The PTR goes without the cache-flush bit because several responders may each own one
            // under the same service name; flushing would drop the others' instances.
            w.Record(serviceName, kDnsTypePtr, kClassIn, ttl(4500), [&] { w.Name(instanceName); });
            break;
        case Rr::Srv:
            w.Record(instanceName, kDnsTypeSrv, kClassIn | kCacheFlush, ttl(120),
                     [&]
                     {
                         w.U16(0); // priority
                         w.U16(0); // weight
                         // Stops after four bytes. Record still patches the length to 4, so the
                         // record is consistent but has no port or target.
                         if (variant == MdnsVariant::ShortSrv)
                             return;
                         w.U16(service.port);
                         srvTarget();
                     });
            break;
        case Rr::Txt:
            w.Record(instanceName, kDnsTypeTxt, kClassIn | kCacheFlush, ttl(4500),
                     [&]
                     {
                         // TXT data needs at least one string, so an empty list becomes a single
                         // string of length zero.
                         if (service.txt.empty())
                             w.U8(0);
                         for (const auto& t : service.txt)
                         {
                             // The length prefix is one byte, so longer strings are cut to 255.
                             size_t n = std::min<size_t>(t.size(), 255);
                             w.U8(static_cast<unsigned>(n));
                             w.bytes.insert(w.bytes.end(), t.begin(),
                                            t.begin() + static_cast<long>(n));
                         }
                     });
            break;
        case Rr::A:
            w.Record(service.host, kDnsTypeA, kClassIn | kCacheFlush, ttl(120),
                     [&] { w.U32(address); });
            break;
        }
    };
    for (Rr rr : answers)
        write(rr);
    for (Rr rr : authority)
        write(rr);
    for (Rr rr : additional)
        write(rr);

    // The A record is last in this variant, so its length still says 4 while only one address byte
    // remains.
    if (variant == MdnsVariant::Truncated)
        w.bytes.resize(w.bytes.size() - 3);
    return w.bytes;
}

// Stops at the first question that asks for the service and ignores later ones. info is written
// only when the result is true.
bool ParseMdnsServiceQuestion(const uint8_t* message, size_t length, MdnsQuestionInfo& info)
{
    // A DNS header has 12 bytes, which also makes the fixed reads at offsets 0, 2 and 4 valid.
    if (length < 12 || length > 65535)
        return false;
    const int len = static_cast<int>(length);
    auto u16 = [&](int at) { return static_cast<uint16_t>((message[at] << 8) | message[at + 1]); };
    const uint16_t flags = u16(2);
    if ((flags & 0x8000) != 0 || (flags & 0x7800) != 0) // a response, or not a standard query
        return false;
    const int questions = u16(4);
    int pos = 12;
    for (int i = 0; i < questions; ++i)
    {
        char name[kMdnsNameSize];
        // Type and class take four bytes after the name, so pos may be at most len - 4 before they
        // are read.
        if (!ReadDnsName(message, len, &pos, name) || pos > len - 4)
            return false;
        const uint16_t type = u16(pos);
        const uint16_t rclass = u16(pos + 2);
        pos += 4;
        if (strcasecmp(name, kService) != 0 || (type != kDnsTypePtr && type != kTypeAny) ||
            ((rclass & 0x7FFF) != kClassIn && (rclass & 0x7FFF) != kTypeAny))
            continue;
        info.id = u16(0);
        info.unicastResponse = (rclass & 0x8000) != 0;
        // The question is encoded afresh, since the received name may hold pointers into the
        // asker's message. A single name never matches its own shorter suffixes, so the result has
        // no pointers and fits at any offset. The asker's spelling is kept; the unicast bit is
        // dropped.
        Writer q;
        q.Name(name);
        q.U16(type);
        q.U16(rclass & 0x7FFF);
        info.question = q.bytes;
        return true;
    }
    return false;
}

MdnsResponder::MdnsResponder(MdnsService service) : MdnsResponder(std::move(service), Options{}) {}

MdnsResponder::MdnsResponder(MdnsService service, Options options)
    : m_Service(std::move(service)), m_Options(options)
{
}

MdnsResponder::~MdnsResponder()
{
    Stop();
}

// Does nothing on an open socket. Any reported failure closes the socket and resets it to -1, so a
// later call starts afresh.
bool MdnsResponder::Open(std::string* error)
{
    auto fail = [&](const char* what)
    {
        // errno is read before close, which may change it.
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        if (m_Socket >= 0)
            ::close(m_Socket);
        m_Socket = -1;
        return false;
    };
    if (m_Socket >= 0)
        return true;
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_Socket < 0)
        return fail("socket");
    int one = 1;
    // Several responders (and other mDNS stacks) share the port, as on a real host.
    if (::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)
        return fail("SO_REUSEPORT");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return fail("bind 5353");
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = htonl(kMdnsGroup);
    membership.imr_interface.s_addr = htonl(m_Options.interfaceAddress);
    if (::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return fail("IP_ADD_MEMBERSHIP");
    // Address 0 leaves the choice of outgoing interface to the system.
    if (m_Options.interfaceAddress != 0)
    {
        in_addr iface{htonl(m_Options.interfaceAddress)};
        if (::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0)
            return fail("IP_MULTICAST_IF");
    }
    unsigned char ttl = 255;
    ::setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    return true;
}

// Returns 1 after sending an answer, 0 when there was nothing to answer, and -1 on a socket error
// or when the socket is not open.
int MdnsResponder::ServeOnce(int timeoutMs)
{
    if (m_Socket < 0)
        return -1;
    pollfd pfd{m_Socket, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    uint8_t buffer[9000];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(m_Socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    MdnsQuestionInfo question;
    if (!ParseMdnsServiceQuestion(buffer, static_cast<size_t>(n), question))
        return 0;
    // This blocks the calling thread, so with a running responder Stop may wait this long as well.
    if (m_Options.replyDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_Options.replyDelayMs));

    // A full mDNS querier sends from kMdnsPort. Any other source port marks a simple resolver,
    // which expects its own id and question back in a unicast reply.
    const bool legacy = ntohs(from.sin_port) != kMdnsPort;
    std::vector<uint8_t> answer =
        legacy ? BuildMdnsAnswer(m_Service, m_Options.variant, question.id, question.question, true)
               : BuildMdnsAnswer(m_Service, m_Options.variant);
    sockaddr_in to = from;
    if (!legacy && !question.unicastResponse)
    {
        to = sockaddr_in{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kMdnsPort);
        to.sin_addr.s_addr = htonl(kMdnsGroup);
    }
    if (::sendto(m_Socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to) < 0)
        return -1;
    m_Answers.fetch_add(1);
    return 1;
}

// A second call while the thread exists changes nothing. m_Stop is cleared before the thread
// starts, so a responder can be started again after Stop.
bool MdnsResponder::Start(std::string* error)
{
    if (m_Thread.joinable())
        return true;
    if (!Open(error))
        return false;
    m_Stop = false;
    m_Thread = std::thread(
        [this]
        {
            while (!m_Stop.load())
                ServeOnce(20);
        });
    return true;
}

// May be called repeatedly, and also closes a socket that Open made without Start. The join comes
// before the close because the thread uses m_Socket without a lock.
void MdnsResponder::Stop()
{
    m_Stop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Socket >= 0)
        ::close(m_Socket);
    m_Socket = -1;
}

} // namespace sim
