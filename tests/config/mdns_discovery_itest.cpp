// Discovery over real multicast, each test inside a network namespace of its own: against
// the simulated responders (sound and hostile), the responder program, and an independent
// mDNS stack (python3-zeroconf).
#include "config/mdns.h"
#include "sim/mdns_responder.h"
#include "support/child_process.h"
#include "support/network_namespace.h"
#include "support/sim_programs.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// One discovered device in a form that tests can compare and print. Port and address are in host
// byte order, so expected values can be written as plain numbers: 0x7F00000B is 127.0.0.11.
struct Seen
{
    std::string instance, host;
    unsigned port;
    uint32_t address;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& o, const Seen& s)
    {
        // Switches back to decimal after the address, because the stream keeps its base and later
        // numbers in the same message would come out in hex.
        return o << "{" << s.instance << ", " << s.host << ", " << s.port << ", 0x" << std::hex
                 << s.address << std::dec << "}";
    }
};

std::vector<Seen> Discover(double timeout)
{
    // The checks in this function are EXPECT, since an ASSERT returns without a value and cannot
    // be used where a result is returned.
    MdnsQuery query;
    EXPECT_EQ(query.status, 0);
    // As the library and the utility do before each discovery: pick the adapter.
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    EXPECT_EQ(platform::SetSocketOption(query.socket, IPPROTO_IP, IP_MULTICAST_IF, &loopback,
                                        sizeof loopback),
              0);
    DiscoveredDevice* list = DiscoverLanDevices(&query, timeout);
    std::vector<Seen> seen;
    for (DiscoveredDevice* d = list; d != nullptr; d = d->next)
    {
        EXPECT_EQ(d->address.sin_family, AF_INET);
        // Copies what the tests need out of each node before the list is freed below, and converts
        // the port and address from network order.
        seen.push_back({d->instanceName, d->targetHost, ntohs(d->address.sin_port),
                        ntohl(d->address.sin_addr.s_addr)});
    }
    FreeLanDeviceList(list);
    return seen;
}

// A socket in the group that sees the questions as they go out.
int GroupListener()
{
    // Non-blocking, so a caller can read until the queue is empty and then get an error instead of
    // waiting. The caller closes the socket.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mDNS port is shared with the responders in the same namespace. Both reuse options must
    // therefore be set before bind.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(s, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kMdnsPort);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(kMdnsGroup);
    m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
    return s;
}

} // namespace

TEST(LanDiscovery, FindsEverySoundResponderOnceAndIgnoresHostileOnes)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            // Owns the responders for the whole test, so they keep answering while the discovery
            // runs.
            std::vector<std::unique_ptr<sim::MdnsResponder>> responders;
            auto add = [&](sim::MdnsService s, sim::MdnsVariant v, int delayMs)
            {
                sim::MdnsResponder::Options o;
                o.interfaceAddress = INADDR_LOOPBACK;
                o.variant = v;
                o.replyDelayMs = delayMs;
                responders.push_back(std::make_unique<sim::MdnsResponder>(std::move(s), o));
                std::string error;
                EXPECT_TRUE(responders.back()->Start(&error)) << error;
            };
            // Answers arrive 0, 100 and 200 ms after each question; every question is answered,
            // so each sound device answers more than once.
            add({"eVelgrin 0001", "evelgrin-0001.local", 63955, 0x7F00000B, {"model=3"}},
                sim::MdnsVariant::Standard, 0);
            add({"eVelgrin 0002", "evelgrin-0002.local", 50000, 0x7F00000C, {}},
                sim::MdnsVariant::Standard, 100);
            add({"eVelgrin 0003", "evelgrin-0003.local", 50001, 0x7F00000D, {}},
                sim::MdnsVariant::Reordered, 200);
            // The remaining variants answer without delay and so compete with the sound devices
            // from the first question on. They share one address and port, and their names carry
            // the variant, so one that slips through can be identified from the failure message.
            for (auto v : sim::AllMdnsVariants())
                if (v != sim::MdnsVariant::Standard && v != sim::MdnsVariant::Reordered)
                    add({std::string("Hostile ") + sim::MdnsVariantName(v),
                         "hostile.local",
                         1,
                         0x7F00000E,
                         {}},
                        v, 0);
            // Joins the group before the discovery starts, so the first question is not missed.
            int listener = GroupListener();

            // Which answer is newest depends on the scheduler here (it varies under the
            // sanitizers); the order itself is checked on a scripted clock in the unit tests.
            std::vector<Seen> found = Discover(0.6);
            // Sorts by instance name in descending order, which is why the expected list runs from
            // 0003 down to 0001.
            std::sort(found.begin(), found.end(),
                      [](const Seen& a, const Seen& b) { return a.instance > b.instance; });
            // Comparing the whole list checks three things together: no sound device is missing,
            // repeated answers do not add entries, and no hostile one appears. The instance names
            // come back with the service type and domain appended.
            EXPECT_EQ(found, (std::vector<Seen>{
                                 {"eVelgrin 0003._evelgrin._udp.local", "evelgrin-0003.local",
                                  50001, 0x7F00000D},
                                 {"eVelgrin 0002._evelgrin._udp.local", "evelgrin-0002.local",
                                  50000, 0x7F00000C},
                                 {"eVelgrin 0001._evelgrin._udp.local", "evelgrin-0001.local",
                                  63955, 0x7F00000B},
                             }));

            for (const auto& r : responders)
            {
                // Stops each responder before reading its count. At least two answers from each
                // shows that the hostile ones did reply, so their absence from the list is not due
                // to silence.
                r->Stop();
                EXPECT_GE(r->AnswersSent(), 2) << r->Service().instance;
            }

            // What went to the group was the question and nothing else.
            MdnsQuery reference;
            uint8_t buf[kMdnsMessageSize];
            int questions = 0;
            ssize_t n;
            while ((n = ::recv(listener, buf, sizeof buf, 0)) >= 0)
            {
                // The top bit of the third header byte marks a DNS message as a response. The
                // length is tested first so that the byte is known to have arrived.
                if (n > 2 && (buf[2] & 0x80))
                    continue; // an answer sent to the group by another stack; none expected
                ++questions;
                EXPECT_EQ(
                    std::vector<uint8_t>(buf, buf + n),
                    std::vector<uint8_t>(reference.query, reference.query + reference.queryLength));
            }
            // Requires the question to be repeated within the 0.6 seconds. It also makes sure the
            // loop above compared something, as it would pass unnoticed on an empty queue.
            EXPECT_GE(questions, 2);
            ::close(listener);
        });
}

TEST(LanDiscovery, NothingAnsweringGivesAnEmptyList)
{
    // The separate namespace keeps devices on the real network from answering, so the discovery
    // has to end by its timeout.
    VELGRIN_IN_NETWORK_NAMESPACE([] { EXPECT_TRUE(Discover(0.2).empty()); });
}

TEST(LanDiscovery, TheResponderProgramIsFound)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            velgrin::test::ChildProcess responder;
            std::string error;
            ASSERT_TRUE(
                responder.Start({velgrin::test::MdnsResponderProgram(), "--instance", "Program 1",
                                 "--host", "program-1.local", "--port", "40000", "--address",
                                 "127.0.0.21", "--interface", "127.0.0.1", "--txt", "model=5"},
                                &error))
                << error;
            std::string line;
            // Waits up to ten seconds for the line that announces the responder. Without this the
            // discovery could be over before the program listens.
            ASSERT_TRUE(responder.ReadLine(line, 10'000));
            EXPECT_EQ(line, "velgrin-mdns-responder: answering for Program 1._evelgrin._udp.local "
                            "(standard)");
            EXPECT_EQ(Discover(0.3), (std::vector<Seen>{{"Program 1._evelgrin._udp.local",
                                                         "program-1.local", 40000, 0x7F000015}}));
            // The result is a wait status. Exit code 0 means the program ended in order when asked
            // to, and was not killed by the signal.
            int status = responder.Terminate();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            // The program has already exited, so its closing line must be there to read without
            // waiting.
            ASSERT_TRUE(responder.ReadLine(line, 0));
            EXPECT_NE(line.find("answers sent"), std::string::npos) << line;
        });
}

TEST(LanDiscovery, InteroperatesWithAnIndependentResponder)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            if (::access("/usr/bin/python3", X_OK) != 0)
                GTEST_SKIP() << "/usr/bin/python3 is missing; scripts/install-deps installs it";
            velgrin::test::ChildProcess zeroconf;
            std::string error;
            ASSERT_TRUE(zeroconf.Start({"/usr/bin/python3",
                                        VELGRIN_TEST_DATA_DIR "/mdns/zeroconf_register.py",
                                        "Zeroconf 1", "zc-1.local", "45000", "127.0.0.31"},
                                       &error))
                << error;
            std::string line;
            ASSERT_TRUE(zeroconf.ReadLine(line, 30'000)) << "python3-zeroconf did not register";
            // Tests for the prefix, because the rest of the line gives the reason. This has to
            // come before the check for "registered", so that a missing package skips the test
            // instead of failing it.
            if (line.rfind("no-zeroconf", 0) == 0)
                GTEST_SKIP() << "python3-zeroconf is missing (" << line
                             << "); scripts/install-deps installs it";
            ASSERT_EQ(line, "registered");
            EXPECT_EQ(Discover(1.0), (std::vector<Seen>{{"Zeroconf 1._evelgrin._udp.local",
                                                         "zc-1.local", 45000, 0x7F00001F}}));
            zeroconf.Terminate(5000);
        });
}
