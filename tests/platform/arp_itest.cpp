// The ARP request on a real link: two network namespaces joined by a veth pair, the far one a
// host whose kernel answers for its address.
#include "platform/arp.h"

#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Fixed hardware addresses let the case table below name the expected bytes. The leading 02 marks
// them as locally administered unicast addresses, so they do not clash with a vendor's range.
constexpr const char* kLocalHardware = "02:00:00:00:78:01";
constexpr const char* kPeerHardware = "02:00:00:00:78:02";

// The adapter list's entry for `name`, or a failed assertion.
void FindAdapter(const char* name, platform::AdapterInfo* adapter)
{
    platform::AdapterInfo list[8] = {};
    size_t count = 8;
    ASSERT_EQ(platform::GetAdaptersInfo(list, &count), platform::kAdapterListOk);
    for (size_t i = 0; i < count; ++i)
    {
        if (std::strcmp(list[i].AdapterName, name) == 0)
        {
            *adapter = list[i];
            // Leaving here skips the FAIL below, which is reached when no entry carries the name.
            return;
        }
    }
    FAIL() << "no adapter " << name;
}

TEST(ArpRequestOnALink, TheOwnerAnswersSilenceTimesOutAndNonHostsAreRefused)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            if (std::string why = velgrin::test::MountOwnSysfs(); !why.empty())
                GTEST_SKIP() << why;
            velgrin::test::VethLink link;
            link.localName = "arp-local";
            link.localAddress = "10.78.0.1/24";
            link.localHardware = kLocalHardware;
            link.peerName = "arp-peer";
            link.peerAddress = "10.78.0.2/24";
            link.peerHardware = kPeerHardware;
            velgrin::test::PeerNamespace peer;
            // The peer object has to live as long as the requests run, since the far end must be
            // there to answer them.
            if (std::string why = peer.Start(link); !why.empty())
                GTEST_SKIP() << why;
            platform::AdapterInfo adapter{};
            // A fatal assertion inside the helper ends just the helper. This wrapper ends the test
            // body too, so no request goes out with an empty adapter.
            ASSERT_NO_FATAL_FAILURE(FindAdapter("arp-local", &adapter));

            platform::NeighbourTableArp arp(std::chrono::milliseconds(1500));
            struct Case
            {
                const char* destination;
                int expected;
                std::vector<uint8_t> physicalAddress;
            } cases[] = {
                {"10.78.0.2", platform::kArpOk, {0x02, 0, 0, 0, 0x78, 0x02}},
                {"10.78.0.1", platform::kArpOk, {0x02, 0, 0, 0, 0x78, 0x01}}, // the adapter's own
                {"10.78.0.3", platform::kArpBadNetName, {}},                  // nobody there
                {"10.79.0.2", platform::kArpNetworkUnreachable, {}},
                {"10.78.0.255", platform::kArpInvalidParameter, {}},
                {"255.255.255.255", platform::kArpInvalidParameter, {}},
                {"224.0.0.251", platform::kArpInvalidParameter, {}},
                {"0.0.0.0", platform::kArpInvalidParameter, {}},
            };
            for (const Case& c : cases)
            {
                // The buffer is larger than a hardware address, so the length has to come back as
                // 6 from a starting value of 8; a call that left it alone would yield two extra
                // zero bytes and fail the comparison.
                uint8_t mac[8] = {};
                uint32_t length = sizeof mac;
                EXPECT_EQ(arp.SendArp(adapter, c.destination, mac, &length), c.expected)
                    << c.destination;
                // The vector is cut to the returned length. A refused or unanswered request must
                // therefore set it to 0 to match the empty expectation.
                EXPECT_EQ(std::vector<uint8_t>(mac, mac + length), c.physicalAddress)
                    << c.destination;
            }
        });
}

} // namespace
