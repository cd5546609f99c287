/*
 * Asks the local network over multicast DNS which devices offer one service and gathers the
 * answers in a linked list. Building an MdnsQuery opens a non-blocking UDP socket and prepares the
 * question; DiscoverLanDevices sends it at growing intervals until time is up and passes what it
 * receives to ParseMdnsResponse. The parser walks the records with ReadDnsRecord and ReadDnsName,
 * which move the shared position on only after a successful read. The loop reaches clock and
 * socket only through MdnsIo, so another implementation can drive it. The caller owns the list and
 * releases it with FreeLanDeviceList.
 */
#include "config/mdns.h"

#include "platform/clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <new>

namespace
{

// Identifier, flags and four section counts, two bytes each: 6 * 2 = 12.
constexpr int kHeaderSize = 12;
constexpr int kRecordFixedSize = 10; // type, class, time to live, data length
constexpr int kSrvFixedSize = 6;     // priority, weight, port
constexpr int kMaxNameLength = 254;  // a label that would reach this fails
constexpr int64_t kFirstIntervalUs = 50'000;
constexpr int64_t kMaxIntervalUs = 4'000'000;

// DNS numbers are big-endian. There is no bounds check here, so callers must know that at + 1 lies
// inside the message.
uint16_t Read16(const uint8_t* m, int at)
{
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

bool EndsWith(const char* s, const char* suffix)
{
    size_t n = std::strlen(s), k = std::strlen(suffix);
    return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

// 0.0.0.0, multicast and broadcast cannot be where a device listens.
bool IsUsableDeviceAddress(const uint8_t* a)
{
    uint32_t v = (static_cast<uint32_t>(a[0]) << 24) | (static_cast<uint32_t>(a[1]) << 16) |
                 (static_cast<uint32_t>(a[2]) << 8) | a[3];
    return v != 0 && (v >> 28) != 0xE && v != 0xFFFFFFFF;
}

// Returns the length in bytes: 12 of header, 10 + 5 + 6 for the three length-prefixed labels, 1
// for the closing zero and 4 for type and class, 38 in all. The header steps only advance p,
// relying on the memset for their zeros.
int BuildQuestion(uint8_t* q)
{
    std::memset(q, 0, kMdnsMessageSize);
    int p = 0;
    p += 4; // identifier 0, flags 0: a standard query
    q[p++] = 0;
    q[p++] = 1; // one question
    p += 6;     // no answer, authority or additional records
    for (const char* label : {"_evelgrin", "_udp", "local"})
    {
        size_t n = std::strlen(label);
        q[p++] = static_cast<uint8_t>(n);
        std::memcpy(q + p, label, n);
        p += static_cast<int>(n);
    }
    q[p++] = 0;
    q[p++] = 0;
    q[p++] = kDnsTypePtr;
    q[p++] = 0x80; // class IN with the unicast-response bit
    q[p++] = 0x01;
    return p;
}

sockaddr_in GroupAddress()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kMdnsPort);
    a.sin_addr.s_addr = htonl(kMdnsGroup);
    return a;
}

// The MdnsIo used outside of any substitute: it forwards to the platform layer and keeps no state,
// since the socket belongs to the query.
class SocketIo : public MdnsIo
{
public:
    int64_t Counter() override { return platform::PerformanceCounter(); }
    int Send(MdnsQuery& query, const uint8_t* data, int length, const sockaddr_in& to) override
    {
        return platform::SendTo(query.socket, data, length, to);
    }
    int Wait(MdnsQuery& query, long seconds, long microseconds) override
    {
        return platform::WaitSocketReadable(query.socket, seconds, microseconds);
    }
    int Receive(MdnsQuery& query, uint8_t* buffer, int length, sockaddr_in* from) override
    {
        return platform::ReceiveFrom(query.socket, buffer, length, from);
    }
    int LastError() override { return platform::WsaGetLastError(); }
};

// Whole microseconds since the query was made, without overflowing for long-lived queries.
int64_t MicrosecondsSince(const MdnsQuery& query, int64_t counter)
{
    // A frequency of zero or less would make the divisions below fail, so 1 stands in.
    const int64_t f = query.counterFrequency > 0 ? query.counterFrequency : 1;
    const int64_t d = counter - query.startCount;
    // Whole seconds and the remainder are scaled apart, because d * 1'000'000 could overflow. With
    // f = 10'000'000 and d = 25'000'003 this is 2'000'000 + 500'000 = 2'500'000.
    return d / f * 1'000'000 + d % f * 1'000'000 / f;
}

} // namespace

// status stays non-zero until every step has succeeded, and a failing step leaves its error code
// there instead of throwing. DiscoverLanDevices refuses a query whose status is not 0.
MdnsQuery::MdnsQuery()
    : status(-1), lastSocketError(0), socket(platform::kInvalidSocket),
      counterFrequency(platform::PerformanceFrequency()),
      startCount(platform::PerformanceCounter()), destination{}, query{}, queryLength(0)
{
    int r = platform::WsaStartup(0x0202);
    if (r != 0)
    {
        status = r;
        return;
    }
    // Set only after a successful startup, so that the destructor pairs each startup with exactly
    // one cleanup, even when a later step fails.
    m_Started = true;
    socket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket == platform::kInvalidSocket)
    {
        status = platform::WsaGetLastError();
        return;
    }
    // The receive loop depends on this: it calls Receive even when the wait ran out with nothing
    // to read, and a blocking socket would hang there.
    if (platform::SetSocketNonBlocking(socket, true) != 0)
    {
        status = platform::WsaGetLastError();
        return;
    }
    destination = GroupAddress();
    queryLength = BuildQuestion(query);
    status = 0;
}

MdnsQuery::~MdnsQuery()
{
    // The socket is closed before the cleanup, which ends the use of the socket library.
    if (socket != platform::kInvalidSocket)
        platform::CloseSocket(socket);
    if (m_Started)
        platform::WsaCleanup();
}

DiscoveredDevice* DiscoverLanDevices(MdnsQuery* query, double timeoutSeconds)
{
    SocketIo io;
    return DiscoverLanDevices(query, timeoutSeconds, io);
}

// Returns the devices found, newest first, or null when there are none or the query is not ready.
DiscoveredDevice* DiscoverLanDevices(MdnsQuery* query, double timeoutSeconds, MdnsIo& io)
{
    if (query == nullptr || query->status != 0)
        return nullptr;
    // Times are whole microseconds since the query was made, so that the schedule does not
    // drift with rounding.
    int64_t intervalUs = kFirstIntervalUs;
    // Zero is the moment the query was made, not the start of this call. A query already older
    // than 50 ms therefore sends on the first pass; a fresh one waits out the rest.
    int64_t lastSendUs = 0;
    const int64_t startUs = MicrosecondsSince(*query, io.Counter());
    const double timeoutUs = timeoutSeconds * 1e6;
    DiscoveredDevice* list = nullptr;
    uint8_t buffer[kMdnsMessageSize];

    for (;;)
    {
        int64_t nowUs = MicrosecondsSince(*query, io.Counter());
        if (static_cast<double>(nowUs - startUs) > timeoutUs)
            break;
        if (nowUs - lastSendUs >= intervalUs)
        {
            // Receiving overwrites destination with the sender's address, so the group has to be
            // restored before each send.
            query->destination = GroupAddress();
            if (io.Send(*query, query->query, query->queryLength, query->destination) ==
                platform::kSocketError)
                query->lastSocketError = io.LastError();
            lastSendUs = nowUs;
            // Sends fall at about 50, 150, 350, 750, 1550, 3150 and 6350 ms, then every 4 s, as
            // 3.2 s doubled is cut to the maximum. A failed send counts too, so errors do not
            // cause rapid retries.
            intervalUs = std::min(intervalUs * 2, kMaxIntervalUs);
        }
        // The clock is read again because sending took time. If the next send is already due, the
        // difference is negative and becomes a wait of zero.
        int64_t waitUs = lastSendUs + intervalUs - MicrosecondsSince(*query, io.Counter());
        if (waitUs < 0)
            waitUs = 0;
        // 1'600'000 microseconds are passed as 1 second and 600'000 microseconds. A failing wait
        // ends the search but keeps the devices found so far.
        if (io.Wait(*query, static_cast<long>(waitUs / 1'000'000),
                    static_cast<long>(waitUs % 1'000'000)) == platform::kSocketError)
            break;
        sockaddr_in from{};
        int n = io.Receive(*query, buffer, kMdnsMessageSize, &from);
        // Also reached when the wait ran out without a datagram; the next pass then checks the
        // time limit and the send schedule.
        if (n == platform::kSocketError)
        {
            query->lastSocketError = io.LastError();
            continue;
        }
        query->destination = from;
        DiscoveredDevice* device = ParseMdnsResponse(buffer, n);
        if (device == nullptr)
            continue;
        bool known = false;
        // Repeated questions bring repeated answers, so the first entry for an instance name stays
        // and later ones are deleted. The comparison is exact, including case.
        for (DiscoveredDevice* d = list; d != nullptr && !known; d = d->next)
            known = std::strcmp(d->instanceName, device->instanceName) == 0;
        if (known)
        {
            delete device;
            continue;
        }
        device->next = list;
        list = device;
    }
    return list;
}

void FreeLanDeviceList(DiscoveredDevice* list)
{
    while (list != nullptr)
    {
        // The link must be read before the node holding it is deleted.
        DiscoveredDevice* next = list->next;
        delete list;
        list = next;
    }
}

// Writes the name as dotted text and follows compression pointers. On failure *position is
// unchanged, while name holds the labels read so far, still terminated.
bool ReadDnsName(const uint8_t* message, int length, int* position, char name[kMdnsNameSize])
{
    name[0] = '\0';
    if (message == nullptr || position == nullptr || length < 0)
        return false;
    int pos = *position;
    int resume = -1; // just after the first pointer
    bool afterPointer = false;
    int n = 0;
    // Every pass either appends a label or follows a pointer that a label must follow, and
    // the name is capped, so the walk ends even on a looping message.
    while (pos >= 0 && pos < length)
    {
        const uint8_t len = message[pos];
        if (len == 0)
        {
            *position = resume >= 0 ? resume : pos + 1;
            name[n] = '\0';
            return true;
        }
        if ((len & 0xC0) == 0xC0)
        {
            if (afterPointer || pos + 1 >= length)
                break;
            // The caller continues after the first pointer, not where the name's last label lies;
            // later pointers must not move this spot.
            if (resume < 0)
                resume = pos + 2;
            // The low six bits and the next byte form an offset from the message start: 0xC0 0x0C
            // leads to 12, just after the header.
            pos = ((len & 0x3F) << 8) | message[pos + 1];
            afterPointer = true;
            continue;
        }
        if (len & 0xC0)
            break; // 64-191: neither a label nor a pointer
        // The label must lie inside the message and the name must stay in bounds. With n = 200 a
        // label of 53 passes (253); the dot makes 254 characters, and the terminator needs one
        // more byte.
        if (len > length - pos - 1 || n + len >= kMaxNameLength)
            break;
        if (n > 0)
            name[n++] = '.';
        std::memcpy(name + n, message + pos + 1, len);
        n += len;
        pos += 1 + len;
        afterPointer = false;
    }
    name[n] = '\0';
    return false;
}

// Works on a copy of the position, so a record that fails halfway leaves the caller's position
// alone. On success it points at the next record.
bool ReadDnsRecord(const uint8_t* message, int length, int* position, DnsRecordHeader* record)
{
    if (record == nullptr)
        return false;
    int pos = *position;
    if (!ReadDnsName(message, length, &pos, record->name))
        return false;
    if (pos > length - kRecordFixedSize)
        return false;
    record->type = Read16(message, pos);
    record->rclass = Read16(message, pos + 2);
    record->ttl = Read16(message, pos + 6);
    record->dataLength = Read16(message, pos + 8);
    pos += kRecordFixedSize;
    // Guarantees that all dataLength bytes at dataPosition can be read; ParseMdnsResponse relies
    // on this.
    if (record->dataLength > length - pos)
        return false;
    record->dataPosition = pos;
    *position = pos + record->dataLength;
    return true;
}

// Returns a new device owned by the caller, or null unless the message holds both a matching
// service record and a usable address for its target.
DiscoveredDevice* ParseMdnsResponse(const uint8_t* message, int length)
{
    if (message == nullptr || length < 0)
        return nullptr;
    // A field beyond a short message reads as 0, so a message under four bytes has no response bit
    // and is refused below.
    auto field = [&](int at) -> int { return at + 2 <= length ? Read16(message, at) : 0; };
    const int flags = field(2);
    // The top bit marks a response and the low four bits are its result code: 0x8400 passes,
    // 0x8403 does not.
    if ((flags & 0x8000) == 0 || (flags & 0x000F) != 0)
        return nullptr;
    const int questions = field(4);
    // The answer, authority and additional sections follow one another in the same format, so one
    // loop covers all three. The sum is at most 3 * 65535, which fits an int.
    const int records = field(6) + field(8) + field(10);

    int pos = kHeaderSize;
    char name[kMdnsNameSize];
    for (int i = 0; i < questions; ++i)
    {
        if (!ReadDnsName(message, length, &pos, name))
            return nullptr;
        pos += 4; // type and class
    }

    // Kept for a second walk: the address record may come before the service record, and its name
    // can be matched only once the target is known.
    const int firstRecord = pos;
    DnsRecordHeader service{};
    bool haveService = false;
    for (int i = 0; i < records; ++i)
    {
        DnsRecordHeader r;
        if (!ReadDnsRecord(message, length, &pos, &r))
            return nullptr;
        if (!haveService && r.type == kDnsTypeSrv &&
            std::strlen(r.name) >= std::strlen(kMdnsServiceName) &&
            EndsWith(r.name, kMdnsServiceName))
        {
            service = r;
            haveService = true;
        }
    }
    if (!haveService)
        return nullptr;

    // Priority, weight, port, then the target, which must start inside the record's data
    // and, as written in place, end there.
    const int data = service.dataPosition;
    const int dataEnd = data + service.dataLength;
    // At six bytes or fewer no room is left for a target name; passing this also makes the port
    // readable.
    if (service.dataLength <= kSrvFixedSize)
        return nullptr;
    const uint16_t port = Read16(message, data + 4);
    char target[kMdnsNameSize];
    int targetPos = data + kSrvFixedSize;
    // The read is given the whole message, since a compressed target may point outside its record.
    // targetPos counts a pointer as two bytes, so it can still be compared with dataEnd.
    if (!ReadDnsName(message, length, &targetPos, target) || targetPos > dataEnd)
        return nullptr;

    pos = firstRecord;
    const uint8_t* address = nullptr;
    for (int i = 0; i < records && address == nullptr; ++i)
    {
        DnsRecordHeader r;
        if (!ReadDnsRecord(message, length, &pos, &r))
            return nullptr;
        if (r.type == kDnsTypeA && r.dataLength == 4 && std::strcmp(r.name, target) == 0 &&
            IsUsableDeviceAddress(message + r.dataPosition))
            address = message + r.dataPosition;
    }
    if (address == nullptr)
        return nullptr;

    auto* device = new (std::nothrow) DiscoveredDevice{};
    if (device == nullptr)
        return nullptr;
    std::memcpy(device->instanceName, service.name, std::strlen(service.name) + 1);
    std::memcpy(device->targetHost, target, std::strlen(target) + 1);
    device->address.sin_family = AF_INET;
    device->address.sin_port = htons(port);
    // The four bytes are already in network order and are copied as they are, whereas the port was
    // decoded to a number and needs htons.
    std::memcpy(&device->address.sin_addr, address, 4);
    return device;
}
