// The response parser reads what anyone on the link may send: every case here must be
// answered from inside the buffer, and only sound answers may give a device.
#include "config/mdns.h"
#include "dns_message.h"
#include "sim/mdns_responder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>

using dnstest::Exact;
using dnstest::Message;

namespace
{

// Feeds hand-built DNS messages to ParseMdnsResponse and compares the device it gives, if any,
// with what each message should yield. Cases holds the messages as functions that build them
// afresh; CaseTable runs them all, and the truncation test reuses the ones that give a device, cut
// at every length. Parse calls the parser, copies the result into a plain Parsed and frees the
// device, so the tests that go through it never own one. The last two tests go one level down, to
// ReadDnsName and ReadDnsRecord, and check the positions they leave behind.
const std::string kInstance = "eVelgrin 7._evelgrin._udp.local";
const std::string kHost = "evelgrin-7.local";
constexpr unsigned kPort = 63955;
constexpr uint32_t kAddress = 0xA9FE0A07; // 169.254.10.7

// `found` has no default, so {true} means the standard device and {false} means none; the other
// fields are compared only when a device is expected.
struct Expect
{
    bool found;
    std::string instance = kInstance;
    std::string host = kHost;
    unsigned port = kPort;
    uint32_t address = kAddress;
};

struct Parsed
{
    bool found = false;
    std::string instance, host;
    unsigned port = 0;
    uint32_t address = 0;
    int family = 0;
};

Parsed Parse(const std::vector<uint8_t>& bytes)
{
    // The length is passed apart from the pointer, and both come from the same message, so a read
    // beyond `bytes.size()` is a read beyond the message.
    auto exact = Exact(bytes, bytes.size());
    DiscoveredDevice* d = ParseMdnsResponse(exact.get(), static_cast<int>(bytes.size()));
    Parsed p;
    if (d != nullptr)
    {
        // The names are copied into strings because the device is freed before this function
        // returns.
        p.found = true;
        p.instance = d->instanceName;
        p.host = d->targetHost;
        p.port = ntohs(d->address.sin_port);
        p.address = ntohl(d->address.sin_addr.s_addr);
        p.family = d->address.sin_family;
        // One response gives at most one device; linking several into a list is the work of the
        // discovery loop.
        EXPECT_EQ(d->next, nullptr);
        FreeLanDeviceList(d);
    }
    return p;
}

// The counts after the flags are questions, answers, authority and additional records: the PTR is
// the one answer, and SRV, TXT and A are the three additional records. Cases that need a single
// defect patch bytes of this message.
Message Valid()
{
    Message m;
    m.Header(0x8400, 0, 1, 0, 3)
        .Ptr("_evelgrin._udp.local", kInstance)
        .Srv(kInstance, kPort, kHost)
        .Txt(kInstance, "model=3")
        .A(kHost, kAddress);
    return m;
}

// A label of `n` bytes of one letter.
std::string Label(size_t n, char c = 'h')
{
    return std::string(n, c);
}

// `make` builds a new message at each call, so a test may use a case more than once.
struct Case
{
    const char* what;
    std::function<Message()> make;
    Expect expect;
};

// An SRV record whose target `target` writes, then the host's address record.
Message WithSrvTarget(const std::function<void(Message&)>& target)
{
    Message m;
    m.Header(0x8400, 0, 2, 0, 0);
    // Type 33 is SRV: priority, weight and port come before the target. The matching A record
    // follows, so that the target alone decides whether a device is found.
    m.Record(kInstance, 33).U16(0).U16(0).U16(kPort);
    target(m);
    m.EndRecord();
    m.A(kHost, kAddress);
    return m;
}

const std::vector<Case>& Cases()
{
    // Built at the first call and kept, so the returned reference stays valid for every test.
    static const std::vector<Case> cases = {
        {"a valid answer", [] { return Valid(); }, {true}},
        {"records in any order and section",
         []
         {
             // The address comes before the SRV that names its host, so the parser cannot rely on
             // knowing the host when it meets the A record. The counts put A in the answers, TXT
             // in the authority section and the other two in the additional one.
             Message m;
             m.Header(0x8400, 0, 1, 1, 2)
                 .A(kHost, kAddress)
                 .Txt(kInstance, "model=3")
                 .Ptr("_evelgrin._udp.local", kInstance)
                 .Srv(kInstance, kPort, kHost);
             return m;
         },
         {true}},
        {"an echoed question before the records",
         []
         {
             Message m;
             // The question has a name, type and class but no TTL or data. Unless it is skipped in
             // just that form, every record after it is read from the wrong position.
             m.Header(0x8400, 1, 1, 0, 3).Name("_evelgrin._udp.local").U16(12).U16(1);
             m.Ptr("_evelgrin._udp.local", kInstance)
                 .Srv(kInstance, kPort, kHost)
                 .Txt(kInstance, "")
                 .A(kHost, kAddress);
             return m;
         },
         {true}},
        {"the SRV target reached by a compression pointer",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0);
             // This is 12, right after the header. The host is written out once as the name of the
             // A record, and the SRV target is only a pointer back to it. Class 0x8001 is IN with
             // the mDNS cache-flush bit, which must not make the record unusable.
             const unsigned hostAt = static_cast<unsigned>(m.b.size());
             m.Name(kHost).U16(1).U16(0x8001).U32(120).U16(4).U32(kAddress);
             m.Record(kInstance, 33).U16(0).U16(0).U16(kPort).Pointer(hostAt).EndRecord();
             return m;
         },
         {true}},
        {"an SRV of another service first",
         []
         {
             // An SRV of another service must be passed over, not taken as the answer and not
             // treated as an error.
             Message m;
             m.Header(0x8400, 0, 3, 0, 0)
                 .Srv("printer._ipp._tcp.local", 631, "printer.local")
                 .Srv(kInstance, kPort, kHost)
                 .A(kHost, kAddress);
             return m;
         },
         {true}},
        {"an address record with a bad address, then a good one",
         []
         {
             Message m;
             m.Header(0x8400, 0, 3, 0, 0)
                 .A(kHost, 0)
                 .Srv(kInstance, kPort, kHost)
                 .A(kHost, 0xA9FE0A08);
             return m;
         },
         {true, kInstance, kHost, kPort, 0xA9FE0A08}},
        {"a name of 254 characters",
         []
         {
             // 63 + 63 + 63 + 62 letters and three dots make 254, the longest name accepted. One
             // letter more is the 255-character case below, which is refused.
             const std::string host =
                 Label(63) + "." + Label(63) + "." + Label(63) + "." + Label(62);
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, host).A(host, kAddress);
             return m;
         },
         {true, kInstance, Label(63) + "." + Label(63) + "." + Label(63) + "." + Label(62)}},

        {"no address record",
         []
         {
             Message m;
             m.Header(0x8400, 0, 1, 0, 1)
                 .Ptr("_evelgrin._udp.local", kInstance)
                 .Srv(kInstance, kPort, kHost);
             return m;
         },
         {false}},
        {"an address record of another host",
         []
         {
             // An address counts only if its record bears the host named by the SRV, even when it
             // is the only address in the message.
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost).A("other.local", kAddress);
             return m;
         },
         {false}},
        {"an address record in other letter case",
         []
         {
             // The host is matched with its letter case, so an A record that differs only in case
             // does not count.
             Message m;
             m.Header(0x8400, 0, 2, 0, 0)
                 .Srv(kInstance, kPort, kHost)
                 .A("EVELGRIN-7.local", kAddress);
             return m;
         },
         {false}},
        {"an address record of 5 bytes",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost);
             // The first four bytes would be a good address; it is the data length, which must be
             // exactly 4, that rules the record out.
             m.Record(kHost, 1).U32(kAddress).U8(0).EndRecord();
             return m;
         },
         {false}},
        {"the response bit clear",
         []
         {
             Message m = Valid();
             // 0x84 becomes 0x04: the top bit, which marks a response, is cleared and the
             // authoritative bit stays.
             m.b[2] = 0x04;
             return m;
         },
         {false}},
        {"a non-zero response code",
         []
         {
             Message m = Valid();
             // The low four bits of this byte are the response code. The records behind it are
             // still sound, so only the code can cause the refusal.
             m.b[3] = 0x03;
             return m;
         },
         {false}},
        {"the service name in other letter case",
         []
         {
             const std::string instance = "eVelgrin 7._EVELGRIN._udp.local";
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(instance, kPort, kHost).A(kHost, kAddress);
             return m;
         },
         {false}},
        {"no service record",
         []
         {
             // The PTR does name the instance, but without an SRV there is neither a port nor a
             // host to match the address against.
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Ptr("_evelgrin._udp.local", kInstance).A(kHost, kAddress);
             return m;
         },
         {false}},
        {"address 0.0.0.0",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost).A(kHost, 0);
             return m;
         },
         {false}},
        {"a multicast address",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost).A(kHost, 0xEFFFFFFA);
             return m;
         },
         {false}},
        {"the broadcast address",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost).A(kHost, 0xFFFFFFFF);
             return m;
         },
         {false}},
        {"a pointer to a pointer",
         []
         {
             return WithSrvTarget(
                 [](Message& m)
                 {
                     // The pointer at `at` leads to `at + 2`, and the one there leads back to
                     // `at`. No letter is ever added, so a limit on the name's length alone would
                     // not end the loop.
                     unsigned at = static_cast<unsigned>(m.b.size());
                     m.Pointer(at + 2).Pointer(at);
                 });
         },
         {false}},
        {"a pointer to itself",
         [] {
             return WithSrvTarget([](Message& m) { m.Pointer(static_cast<unsigned>(m.b.size())); });
         },
         {false}},
        {"a label and a pointer back to it",
         []
         {
             return WithSrvTarget(
                 [](Message& m)
                 {
                     // This pointer does lead backwards, so demanding that is not enough to stop
                     // it. Each round adds another label: x, x.x, x.x.x and so on.
                     unsigned at = static_cast<unsigned>(m.b.size());
                     m.U8(1).Bytes("x").Pointer(at);
                 });
         },
         {false}},
        {"a pointer past the end",
         [] { return WithSrvTarget([](Message& m) { m.Pointer(0x3FFF); }); },
         {false}},
        {"a pointer cut after its first byte",
         []
         {
             Message m;
             // The message ends at 13 bytes. 0xC0 announces a pointer of two bytes, and fetching
             // the second would read just past the end.
             m.Header(0x8400, 1, 0, 0, 0).U8(0xC0);
             return m;
         },
         {false}},
        {"a label of 64 bytes",
         []
         {
             // The top two bits of a length byte tell its kind, which leaves six bits and at most
             // 63 for a label. 64 is 0x40 and sets one of the kind bits.
             const std::string host = Label(64) + ".local";
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, host).A(host, kAddress);
             return m;
         },
         {false}},
        {"a length byte of the reserved kind 10",
         [] { return WithSrvTarget([](Message& m) { m.U8(0x80).U8(0); }); },
         {false}},
        {"a name of 255 characters",
         []
         {
             // Four labels of 63 and three dots make 255, one more than the longest accepted name.
             // The A record bears the same name, so a shortened copy of both could still match if
             // the length were not refused.
             const std::string host =
                 Label(63) + "." + Label(63) + "." + Label(63) + "." + Label(63);
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, host).A(host, kAddress);
             return m;
         },
         {false}},
        {"a name of 300 characters",
         []
         {
             const std::string host = Label(60) + "." + Label(60) + "." + Label(60) + "." +
                                      Label(60) + "." + Label(56) + ".local";
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, host).A(host, kAddress);
             return m;
         },
         {false}},
        {"an SRV record of 4 bytes",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0);
             // The data stops after priority and weight. Reading on would take the port from the
             // first bytes of the A record's name.
             m.Record(kInstance, 33).U16(0).U16(0).EndRecord();
             m.A(kHost, kAddress);
             return m;
         },
         {false}},
        {"an SRV record of 4 bytes at the end",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).A(kHost, kAddress);
             // The same short record, now last in the message: here reading on would leave the
             // buffer instead of reaching another record.
             m.Record(kInstance, 33).U16(0).U16(0).EndRecord();
             return m;
         },
         {false}},
        {"an SRV record without a target",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0);
             // The data ends right where the target should begin. Reading on would find the name
             // of the A record there, which is the expected host, and so give a device that looks
             // entirely right.
             m.Record(kInstance, 33).U16(0).U16(0).U16(kPort).EndRecord();
             m.A(kHost, kAddress);
             return m;
         },
         {false}},
        {"an SRV target running past its record",
         []
         {
             // The SRV data ends after the target's first length byte; read on, the target is
             // one NUL byte, which the root-named A record that follows would match.
             Message m;
             m.Header(0x8400, 0, 2, 0, 0);
             m.Record(kInstance, 33).U16(0).U16(0).U16(kPort).U8(1).EndRecord();
             // Read as part of the target, the 0 is the label's one character and the high byte of
             // type 1 is the end of the name. In its own place the same 0 is the empty root name.
             m.U8(0).U16(1).U16(1).U32(120).U16(4).U32(kAddress);
             return m;
         },
         {false}},
        {"fewer records than counted",
         []
         {
             Message m = Valid();
             // Byte 11 is the low byte of the additional count, raised from 3 to 4. All the
             // records needed are there and sound, yet the missing one makes the whole message
             // invalid.
             m.b[11] = 4;
             return m;
         },
         {false}},
        {"record data past the end",
         []
         {
             Message m;
             m.Header(0x8400, 0, 2, 0, 0).Srv(kInstance, kPort, kHost);
             // The data length says 40 but only 4 bytes follow. The address itself is complete, so
             // the parser has to check the length before using the data.
             m.Name(kHost).U16(1).U16(1).U32(120).U16(40).U32(kAddress);
             return m;
         },
         {false}},
        {"a bad question",
         []
         {
             Message m;
             // The length byte 70 is over 63, and only one byte follows it. A question that cannot
             // be read leaves no known position for what comes after.
             m.Header(0x8400, 1, 0, 0, 0).U8(70).Bytes("x");
             return m;
         },
         {false}},
        {"a header only",
         []
         {
             Message m;
             m.Header(0x8400, 0, 0, 0, 0);
             return m;
         },
         {false}},
        {"an empty message", [] { return Message{}; }, {false}},
    };
    return cases;
}

} // namespace

TEST(MdnsParser, CaseTable)
{
    for (const auto& c : Cases())
    {
        SCOPED_TRACE(c.what);
        Parsed p = Parse(c.make().b);
        // An ASSERT, so a wrong verdict ends the whole table here; the trace names the case. When
        // no device is found as expected, the remaining fields are only defaults and are skipped.
        ASSERT_EQ(p.found, c.expect.found);
        if (!p.found)
            continue;
        EXPECT_EQ(p.instance, c.expect.instance);
        EXPECT_EQ(p.host, c.expect.host);
        EXPECT_EQ(p.port, c.expect.port);
        EXPECT_EQ(p.address, c.expect.address);
        EXPECT_EQ(p.family, AF_INET);
    }
}

// Cutting a message anywhere must leave nothing usable and read nothing past the cut.
TEST(MdnsParser, EveryTruncationOfValidMessages)
{
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& c : Cases())
        if (c.expect.found)
            messages.push_back(c.make().b);
    // The simulated responder's answer is cut as well, this time with a TXT entry in it.
    sim::MdnsService service{"Sim 1", "sim-1.local", 4000, 0x7F000009, {"a=b"}};
    messages.push_back(sim::BuildMdnsAnswer(service, sim::MdnsVariant::Standard));
    for (const auto& full : messages)
    {
        // The whole message must give a device first, otherwise its cut forms giving none would
        // prove nothing.
        ASSERT_TRUE(Parse(full).found);
        // Starts with the empty message and stops one byte short of the full one.
        for (size_t n = 0; n < full.size(); ++n)
        {
            auto cut = Exact(full, n);
            DiscoveredDevice* d = ParseMdnsResponse(cut.get(), static_cast<int>(n));
            EXPECT_EQ(d, nullptr) << "a device from the first " << n << " of " << full.size()
                                  << " bytes";
            // Null when the test passes; if a cut message did give a device, the loop goes on and
            // the device is still freed.
            FreeLanDeviceList(d);
        }
    }
}

// A legacy unicast answer as an independent responder (python3-zeroconf) sent it: echoed
// question, PTR answer, then A, NSEC, TXT and SRV additional records, compressed.
TEST(MdnsParser, AnswerOfAnIndependentResponder)
{
    const char* hex =
        "000084000001000100000004095f6576656c6772696e045f756470056c6f63616c00000c0001c00c000c0001"
        "00001194000a075a632054657374c00c067a63686f7374c01b000100010000007800047f000005c03c002f00"
        "0100001194000ac03c0000000400000008c03200100001000011940004036b3d76c0320021000100000078000"
        "8000000001092c03c";
    std::vector<uint8_t> bytes;
    // Takes two digits a step, so "84" becomes 0x84. Testing p[1] as well keeps the loop from
    // stepping over the terminator if a digit were left over.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    Parsed p = Parse(bytes);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.instance, "Zc Test._evelgrin._udp.local");
    EXPECT_EQ(p.host, "zchost.local");
    EXPECT_EQ(p.port, 4242u);
    EXPECT_EQ(p.address, 0x7F000005u);
}

TEST(MdnsParser, ResponderVariantsAreAcceptedOnlyWhenSound)
{
    sim::MdnsService service{"Sim 2", "sim-2.local", 4001, 0x7F00000A, {}};
    for (auto variant : sim::AllMdnsVariants())
    {
        SCOPED_TRACE(sim::MdnsVariantName(variant));
        // Only these two may give a device. A variant added to AllMdnsVariants is expected to be
        // refused until it is named here.
        const bool sound =
            variant == sim::MdnsVariant::Standard || variant == sim::MdnsVariant::Reordered;
        Parsed p = Parse(sim::BuildMdnsAnswer(service, variant));
        ASSERT_EQ(p.found, sound);
        if (sound)
        {
            EXPECT_EQ(p.instance, "Sim 2._evelgrin._udp.local");
            EXPECT_EQ(p.host, "sim-2.local");
            EXPECT_EQ(p.port, 4001u);
            EXPECT_EQ(p.address, 0x7F00000Au);
        }
    }
}

TEST(DnsNames, PositionAfterTheNameAsWritten)
{
    // "b.c" at 0, then "a" + pointer to 0 at 5, then a lone pointer to 5 at 9.
    Message m;
    // The position left behind is where the name ends as written, not where a pointer led. The
    // name at 5 is a label of 2 bytes and a pointer of 2, so it ends at 9 although its text
    // finishes at 4. The name at 9 takes two jumps and still ends at 11, which shows that a chain
    // of pointers is fine as long as it comes to an end.
    m.Name("b.c").U8(1).Bytes("a").Pointer(0).Pointer(5);
    auto bytes = Exact(m.b, m.b.size());
    const int length = static_cast<int>(m.b.size());
    struct
    {
        int start;
        const char* name;
        int end;
    } cases[] = {{0, "b.c", 5}, {5, "a.b.c", 9}, {9, "a.b.c", 11}, {2, "c", 5}};
    for (const auto& c : cases)
    {
        int pos = c.start;
        char name[kMdnsNameSize];
        ASSERT_TRUE(ReadDnsName(bytes.get(), length, &pos, name)) << c.start;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(pos, c.end);
    }
    // Starting right at the end there is no length byte to read. The call fails and leaves an
    // empty string rather than an unset buffer.
    int pos = length;
    char name[kMdnsNameSize];
    EXPECT_FALSE(ReadDnsName(bytes.get(), length, &pos, name));
    EXPECT_STREQ(name, "");
}

TEST(DnsRecords, HeaderFieldsAndDataPosition)
{
    Message m;
    // The name takes 9 bytes, then type, class, TTL and data length take 2 + 2 + 4 + 2 = 10, so
    // the data starts at 19 and ends at 22. The final 0xEE belongs to no record and shows that the
    // position stops at the end of the data, not of the buffer.
    m.Name("x.local").U16(33).U16(0x8001).U32(0x00012345).U16(3).U8(7).U8(8).U8(9).U8(0xEE);
    auto bytes = Exact(m.b, m.b.size());
    int pos = 0;
    DnsRecordHeader r;
    ASSERT_TRUE(ReadDnsRecord(bytes.get(), static_cast<int>(m.b.size()), &pos, &r));
    EXPECT_STREQ(r.name, "x.local");
    EXPECT_EQ(r.type, 33);
    EXPECT_EQ(r.rclass, 0x8001);
    EXPECT_EQ(r.ttl, 0x2345); // only the low 16 bits are kept
    EXPECT_EQ(r.dataLength, 3);
    EXPECT_EQ(r.dataPosition, 9 + 10);
    EXPECT_EQ(pos, 9 + 10 + 3);

    pos = 0;
    // With a length of 21 the last data byte falls outside. The buffer does hold it, so only the
    // length passed in can cause the refusal.
    EXPECT_FALSE(ReadDnsRecord(bytes.get(), 9 + 10 + 2, &pos, &r)); // data past the end
    pos = 0;
    // 18 bytes cut the data length field in half, so the record must be refused before that field
    // is used.
    EXPECT_FALSE(ReadDnsRecord(bytes.get(), 9 + 9, &pos, &r)); // fixed fields cut
}
