#pragma once
// Discovery of network-attached devices by multicast DNS: a PTR question for the service
// "_evelgrin._udp.local" to 224.0.0.251:5353, asking for unicast answers, and the parser of
// the answers. Everything here runs on the caller's thread.
#include "platform/sockets.h"

#include <cstdint>

constexpr const char* kMdnsServiceName = "_evelgrin._udp.local";
constexpr int kMdnsNameSize = 256;     // name buffers, terminator included
constexpr int kMdnsMessageSize = 2000; // question buffer and largest datagram read
constexpr uint16_t kMdnsPort = 5353;
constexpr uint32_t kMdnsGroup = 0xE00000FB; // 224.0.0.251, host order

constexpr uint16_t kDnsTypeA = 1;
constexpr uint16_t kDnsTypePtr = 12;
constexpr uint16_t kDnsTypeTxt = 16;
constexpr uint16_t kDnsTypeSrv = 33;

// One discovered device, a node of a list that the caller frees with FreeLanDeviceList.
struct DiscoveredDevice
{
    DiscoveredDevice* next;
    char instanceName[kMdnsNameSize]; // owner of the service record
    char targetHost[kMdnsNameSize];   // host the service record points to
    sockaddr_in address;              // IPv4, the service's port, the host's address
};

// One resource record as read from a message.
struct DnsRecordHeader
{
    char name[kMdnsNameSize];
    uint16_t type;
    uint16_t rclass;
    uint16_t ttl; // low 16 bits of the time to live
    uint16_t dataLength;
    int32_t dataPosition; // offset of the record data in the message
};

// The discovery state: one socket and the prebuilt question, for any number of discoveries.
class MdnsQuery
{
public:
    // status 0 when usable, else the Winsock error of the set-up.
    MdnsQuery();
    ~MdnsQuery();
    MdnsQuery(const MdnsQuery&) = delete;
    MdnsQuery& operator=(const MdnsQuery&) = delete;

    int32_t status;          // -1 while being set up, 0 when usable, else a Winsock error
    int32_t lastSocketError; // Winsock error of the last failed send or receive
    platform::Socket socket; // IPv4 UDP, non-blocking, port chosen by the system
    int64_t counterFrequency;
    int64_t startCount; // performance counter at construction: time 0 of discoveries
    sockaddr_in destination;
    uint8_t query[kMdnsMessageSize];
    int32_t queryLength;

private:
    bool m_Started = false;
};

// What a discovery does to the network and the clock. The default works on the query's
// socket and the performance counter; tests replace it.
class MdnsIo
{
public:
    virtual ~MdnsIo() = default;
    virtual int64_t Counter() = 0;
    // Byte count, or kSocketError with LastError set.
    virtual int Send(MdnsQuery& query, const uint8_t* data, int length, const sockaddr_in& to) = 0;
    // 1 readable, 0 time ran out, kSocketError when the wait failed.
    virtual int Wait(MdnsQuery& query, long seconds, long microseconds) = 0;
    virtual int Receive(MdnsQuery& query, uint8_t* buffer, int length, sockaddr_in* from) = 0;
    virtual int LastError() = 0;
};

// Sends the question on a doubling schedule (0.05 s after the query's construction, then
// gaps of 0.1, 0.2, ... up to 4 s) and collects answers until the timeout has passed. The
// list holds the newest answer first and one node per instance name; none when nothing
// answered or the query is unusable.
DiscoveredDevice* DiscoverLanDevices(MdnsQuery* query, double timeoutSeconds);
DiscoveredDevice* DiscoverLanDevices(MdnsQuery* query, double timeoutSeconds, MdnsIo& io);

void FreeLanDeviceList(DiscoveredDevice* list);

// A device from one response, or none: the response must be a successful answer, hold a
// service record of the service and an address record of its target host. Reads nothing
// outside message[0, length). Addresses 0.0.0.0, multicast and broadcast are ignored.
DiscoveredDevice* ParseMdnsResponse(const uint8_t* message, int length);

// A name at *position (compression followed, labels of at most 63 bytes, at most 254
// characters): true with *position past the name as written in place.
bool ReadDnsName(const uint8_t* message, int length, int* position, char name[kMdnsNameSize]);

// The record at *position: true with *position past its data, which lies in the message.
bool ReadDnsRecord(const uint8_t* message, int length, int* position, DnsRecordHeader* record);
