// The discovery loop against a scripted network and clock: when the question goes out, when
// the loop ends, and what it keeps of the answers.
#include "config/mdns.h"
#include "sim/mdns_responder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <deque>
#include <string>

namespace
{

// Runs the discovery without network traffic or real delay: the io object keeps its own clock in
// microseconds, and only Wait moves it. A test queues datagrams with their arrival times, calls
// DiscoverLanDevices, then checks the returned list, the send times and where the clock stopped.
// Wait jumps to the next datagram or to the end of the wait, Receive hands over what is due by
// then, and Counter turns the clock into the ticks the query reckons with. The first test instead
// looks at what the MdnsQuery constructor prepared, including its real socket.
constexpr int64_t kCountsPerUs = 10; // the performance counter runs at 10 MHz

// Time is the query's own: microseconds since it was constructed.
class ScriptedIo : public MdnsIo
{
public:
    // `nowUs` is the age of the query when the discovery starts: 0 for a fresh one, 1'000'000 for
    // one made a second ago. The query is held by reference and must outlive this object.
    ScriptedIo(MdnsQuery& query, int64_t nowUs) : m_Query(query), m_NowUs(nowUs) {}

    struct Datagram
    {
        int64_t atUs;
        std::vector<uint8_t> bytes;
    };

    // Wait and Receive look only at the front of the inbox, so datagrams must be delivered in
    // ascending order of time.
    void Deliver(int64_t atUs, std::vector<uint8_t> bytes)
    {
        m_Inbox.push_back({atUs, std::move(bytes)});
    }

    // At 10'000'000 us this is startCount + 100'000'000 counts, ten seconds after construction at
    // 10 MHz.
    int64_t Counter() override { return m_Query.startCount + m_NowUs * kCountsPerUs; }
    int Send(MdnsQuery&, const uint8_t* data, int length, const sockaddr_in& to) override
    {
        // Noted before the failure branch, so that a failed send counts in the schedule too.
        sends.push_back(m_NowUs);
        EXPECT_EQ(std::vector<uint8_t>(data, data + length),
                  std::vector<uint8_t>(m_Query.query, m_Query.query + 38));
        EXPECT_EQ(ntohl(to.sin_addr.s_addr), kMdnsGroup);
        EXPECT_EQ(ntohs(to.sin_port), kMdnsPort);
        if (failSends)
        {
            m_Error = platform::kWsaENetUnreach;
            return platform::kSocketError;
        }
        return length;
    }
    int Wait(MdnsQuery&, long seconds, long microseconds) override
    {
        // The two parts must come normalized: 1.5 seconds is 1 and 500'000, not 0 and 1'500'000.
        EXPECT_GE(seconds, 0);
        EXPECT_GE(microseconds, 0);
        EXPECT_LT(microseconds, 1'000'000);
        if (failWaits)
            return platform::kSocketError;
        const int64_t until = m_NowUs + seconds * 1'000'000 + microseconds;
        if (!m_Inbox.empty() && m_Inbox.front().atUs <= until)
        {
            // A datagram already overdue is ready at once; the max keeps the clock from running
            // backwards.
            m_NowUs = std::max(m_NowUs, m_Inbox.front().atUs);
            return 1;
        }
        // With nothing due, the whole wait passes in one step, so twenty seconds of discovery cost
        // no real time.
        m_NowUs = until;
        return 0;
    }
    int Receive(MdnsQuery&, uint8_t* buffer, int length, sockaddr_in* from) override
    {
        if (m_Inbox.empty() || m_Inbox.front().atUs > m_NowUs)
        {
            m_Error = platform::kWsaEWouldBlock;
            return platform::kSocketError;
        }
        Datagram d = std::move(m_Inbox.front());
        m_Inbox.pop_front();
        // Bytes beyond the caller's buffer are lost, because the whole datagram has already left
        // the inbox.
        int n = std::min<int>(length, static_cast<int>(d.bytes.size()));
        std::copy(d.bytes.begin(), d.bytes.begin() + n, buffer);
        *from = sockaddr_in{};
        from->sin_family = AF_INET;
        from->sin_port = htons(5353);
        from->sin_addr.s_addr = htonl(0x7F000001);
        return n;
    }
    int LastError() override { return m_Error; }

    int64_t NowUs() const { return m_NowUs; }

    std::vector<int64_t> sends;
    bool failSends = false;
    bool failWaits = false;

private:
    MdnsQuery& m_Query;
    int64_t m_NowUs;
    int m_Error = 0;
    std::deque<Datagram> m_Inbox;
};

std::vector<uint8_t> Answer(const std::string& instance, const std::string& host, uint16_t port)
{
    sim::MdnsService s{instance, host, port, 0x7F000002, {}};
    return sim::BuildMdnsAnswer(s, sim::MdnsVariant::Standard);
}

std::vector<std::string> Names(DiscoveredDevice* list)
{
    std::vector<std::string> names;
    for (; list != nullptr; list = list->next)
        names.emplace_back(list->instanceName);
    return names;
}

} // namespace

TEST(MdnsQuery, PreparesTheQuestionAndANonBlockingSocket)
{
    MdnsQuery query;
    ASSERT_EQ(query.status, 0);
    // 12 header bytes with a question count of 1, 22 bytes of name, then type 12 (PTR) and class
    // 0x8001: class IN with the top bit set, which in mDNS asks for a unicast reply.
    const uint8_t expected[38] = {0,   0,   0,   0,   0,   1,   0,   0,   0,   0,  0,    0,   9,
                                  '_', 'e', 'v', 'e', 'l', 'g', 'r', 'i', 'n', 4,  '_',  'u', 'd',
                                  'p', 5,   'l', 'o', 'c', 'a', 'l', 0,   0,   12, 0x80, 0x01};
    ASSERT_EQ(query.queryLength, 38);
    EXPECT_EQ(std::vector<uint8_t>(query.query, query.query + 38),
              std::vector<uint8_t>(expected, expected + 38));
    EXPECT_EQ(ntohl(query.destination.sin_addr.s_addr), 0xE00000FBu);
    EXPECT_EQ(ntohs(query.destination.sin_port), 5353);
    // kCountsPerUs rests on this value: 10'000'000 counts a second are 10 per microsecond.
    EXPECT_EQ(query.counterFrequency, 10'000'000);

    uint8_t byte;
    // Nothing has been asked yet, so a blocking socket would hang here instead of reporting
    // would-block.
    EXPECT_EQ(platform::ReceiveFrom(query.socket, &byte, 1, nullptr), platform::kSocketError);
    EXPECT_EQ(platform::WsaGetLastError(), platform::kWsaEWouldBlock);
}

TEST(MdnsDiscovery, AnOldQueryAsksAtOnceAndAgainAfterATenthOfASecond)
{
    MdnsQuery query;
    ScriptedIo io(query, 10'000'000);
    DiscoveredDevice* list = DiscoverLanDevices(&query, 0.2, io);
    EXPECT_EQ(list, nullptr);
    // The gap after the first question is 100 ms and the next is 200 ms. That second wait is not
    // cut short at 10'200'000, when the 0.2 seconds are over, so the clock stops at 10'300'000.
    EXPECT_EQ(io.sends, (std::vector<int64_t>{10'000'000, 10'100'000}));
    // The loop notices the timeout at the end of the wait after the second question.
    EXPECT_EQ(io.NowUs(), 10'300'000);
    EXPECT_EQ(query.lastSocketError, platform::kWsaEWouldBlock);
}

TEST(MdnsDiscovery, AFreshQueryWaitsFiftyMillisecondsThenDoublesUpToFourSeconds)
{
    MdnsQuery query;
    ScriptedIo io(query, 0);
    // No datagram is queued, so the list is empty and FreeLanDeviceList has to accept null. The
    // last question goes out at 18.35 s; its four-second wait runs past the 20 s limit and ends at
    // 22.35 s.
    FreeLanDeviceList(DiscoverLanDevices(&query, 20.0, io));
    EXPECT_EQ(io.sends,
              (std::vector<int64_t>{50'000, 150'000, 350'000, 750'000, 1'550'000, 3'150'000,
                                    6'350'000, 10'350'000, 14'350'000, 18'350'000}));
    EXPECT_EQ(io.NowUs(), 22'350'000);
}

TEST(MdnsDiscovery, KeepsTheNewestAnswerFirstAndOneNodePerInstance)
{
    MdnsQuery query;
    ScriptedIo io(query, 1'000'000);
    io.Deliver(1'010'000, Answer("A", "a.local", 100));
    // Three bytes are less than a DNS header. The datagram must be dropped without ending the
    // loop, or B would be missing from the list.
    io.Deliver(1'020'000, {0x00, 0x01, 0x84}); // junk between the answers
    io.Deliver(1'030'000, Answer("B", "b.local", 200));
    // The repeat must neither replace the first node nor move it: moved to the front, A would come
    // before B.
    io.Deliver(1'040'000, Answer("A", "a2.local", 300)); // the same instance again
    DiscoveredDevice* list = DiscoverLanDevices(&query, 0.3, io);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"B._evelgrin._udp.local", "A._evelgrin._udp.local"}));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->targetHost, "a.local"); // the first answer of A stays
    EXPECT_EQ(ntohs(list->next->address.sin_port), 100);
    // Answers do not disturb the schedule.
    EXPECT_EQ(io.sends, (std::vector<int64_t>{1'000'000, 1'100'000, 1'300'000}));
    FreeLanDeviceList(list);
}

TEST(MdnsDiscovery, FailedSendsAreRecordedAndTheScheduleGoesOn)
{
    MdnsQuery query;
    ScriptedIo io(query, 1'000'000);
    io.failSends = true;
    EXPECT_EQ(DiscoverLanDevices(&query, 0.35, io), nullptr);
    EXPECT_EQ(io.sends, (std::vector<int64_t>{1'000'000, 1'100'000, 1'300'000}));
    // Each wait that ends without data leaves the would-block error of its receive.
    EXPECT_EQ(query.lastSocketError, platform::kWsaEWouldBlock);

    // The first call left would-block behind. Now the send fails first and the failed wait ends
    // the loop before any receive, so the error of the send is the one that remains.
    io.failWaits = true;
    EXPECT_EQ(DiscoverLanDevices(&query, 0.35, io), nullptr);
    EXPECT_EQ(query.lastSocketError, platform::kWsaENetUnreach);
}

TEST(MdnsDiscovery, AFailedWaitEndsTheDiscovery)
{
    MdnsQuery query;
    ScriptedIo io(query, 1'000'000);
    io.failWaits = true;
    EXPECT_EQ(DiscoverLanDevices(&query, 5.0, io), nullptr);
    // One question went out before the wait failed. The clock has not moved, so the loop gave up
    // at once rather than trying again until the 5 seconds were over.
    EXPECT_EQ(io.sends.size(), 1u);
    EXPECT_EQ(io.NowUs(), 1'000'000);
}

TEST(MdnsDiscovery, AnUnusableQueryAnswersNoneWithoutTraffic)
{
    MdnsQuery query;
    // Any query whose status is not 0 counts as unusable; the value is set by hand because the
    // constructor succeeded.
    query.status = platform::kWsaENoBufs;
    ScriptedIo io(query, 1'000'000);
    EXPECT_EQ(DiscoverLanDevices(&query, 1.0, io), nullptr);
    EXPECT_TRUE(io.sends.empty());
    // A null query is refused too, here with the default io instead of the scripted one.
    EXPECT_EQ(DiscoverLanDevices(nullptr, 1.0), nullptr);
}
