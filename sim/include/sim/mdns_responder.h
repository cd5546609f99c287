#pragma once
// The multicast-DNS side of a network-attached device: answers questions for the service
// "_evelgrin._udp.local" with its PTR, SRV, TXT and A records. Questions from an ephemeral
// port, or asking for a unicast reply, are answered by unicast to the asker; others go to
// the group. Variants answer with the malformed or unusable messages a client must reject.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sim
{

struct MdnsService
{
    std::string instance; // instance label, e.g. "eVelgrin 0042"
    std::string host;     // target host, e.g. "evelgrin-0042.local"
    uint16_t port = 0;
    uint32_t address = 0;         // IPv4, host order
    std::vector<std::string> txt; // "key=value" strings

    std::string InstanceName() const; // instance + "._evelgrin._udp.local"
};

enum class MdnsVariant
{
    Standard,         // PTR answer; SRV, TXT and A additional
    Reordered,        // A answer, TXT authority, SRV and PTR additional
    NoAddress,        // no A record
    ResponseBitClear, // the flags of a query
    ErrorCode,        // response code 3 (name error)
    OtherCase,        // "_EVELGRIN._udp.local" in the owner names
    CompressionLoop,  // the SRV target is a label and a pointer back to it
    PointerPastEnd,   // the SRV target points beyond the message
    LongLabel,        // the SRV target begins with a 64-byte label
    LongName,         // the SRV target is longer than 255 characters
    ShortSrv,         // SRV data holds priority and weight only
    Truncated,        // cut inside the last record
    ZeroAddress,      // A record 0.0.0.0
    MulticastAddress, // A record 224.0.0.251
    BroadcastAddress, // A record 255.255.255.255
};

// The variant's name as the responder program takes it ("standard", "no-address", ...);
// false for an unknown name.
bool ParseMdnsVariant(const std::string& name, MdnsVariant& variant);
const char* MdnsVariantName(MdnsVariant variant);
const std::vector<MdnsVariant>& AllMdnsVariants();

// The response to a question for the service. A legacy unicast answer (the asker's port is
// not 5353) carries the asker's identifier, echoes `question` (its question section) and
// caps the times to live at 10 s.
std::vector<uint8_t> BuildMdnsAnswer(const MdnsService& service, MdnsVariant variant,
                                     uint16_t id = 0, const std::vector<uint8_t>& question = {},
                                     bool legacyUnicast = false);

struct MdnsQuestionInfo
{
    uint16_t id = 0;
    bool unicastResponse = false;  // the QU bit of the service question
    std::vector<uint8_t> question; // the service question as it was written
};

// True when `message` is a query holding a PTR (or ANY) question for the service.
bool ParseMdnsServiceQuestion(const uint8_t* message, size_t length, MdnsQuestionInfo& info);

class MdnsResponder
{
public:
    struct Options
    {
        uint32_t interfaceAddress = 0; // host order; 0: the interface the group route picks
        MdnsVariant variant = MdnsVariant::Standard;
        int replyDelayMs = 0; // before each answer
    };

    explicit MdnsResponder(MdnsService service);
    MdnsResponder(MdnsService service, Options options);
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Binds port 5353 (shared with other responders) and joins the group.
    bool Open(std::string* error = nullptr);
    // Waits up to timeoutMs for one datagram and answers it when it asks for the service:
    // 1 answered, 0 nothing to answer, -1 socket failure.
    int ServeOnce(int timeoutMs);
    // Open and serve on a thread of its own until Stop.
    bool Start(std::string* error = nullptr);
    void Stop();

    int AnswersSent() const { return m_Answers.load(); }
    const MdnsService& Service() const { return m_Service; }

private:
    MdnsService m_Service;
    Options m_Options;
    int m_Socket = -1;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Answers{0};
    std::thread m_Thread;
};

} // namespace sim
