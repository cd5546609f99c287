// The ARP request's checks before any traffic, and the reading of the neighbour table. Every
// request here is refused, so none of them sends a datagram from the host's namespace.
#include "platform/arp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace
{

// Builds an Ethernet adapter from address and mask pairs without touching the host's interfaces.
// The texts are copied as given, so a test can pass a malformed mask.
platform::AdapterInfo Adapter(std::initializer_list<std::pair<const char*, const char*>> addresses)
{
    platform::AdapterInfo a{};
    std::snprintf(a.AdapterName, sizeof a.AdapterName, "%s", "eth7");
    a.Index = 7;
    a.Type = platform::kAdapterTypeEthernet;
    for (const auto& [address, mask] : addresses)
    {
        // AddressCount doubles as the write position and ends as the number of pairs. There is no
        // bounds check, so callers must stay within the size of IpAddressList.
        platform::AdapterAddress& entry = a.IpAddressList[a.AddressCount++];
        std::snprintf(entry.IpAddress, sizeof entry.IpAddress, "%s", address);
        std::snprintf(entry.IpMask, sizeof entry.IpMask, "%s", mask);
    }
    return a;
}

TEST(ArpRequestCheck, OnlyAUnicastAddressOfTheAdaptersNetworksPasses)
{
    // Two networks on the adapter, one of them point-to-point.
    const platform::AdapterInfo adapter =
        Adapter({{"192.168.10.5", "255.255.255.0"}, {"10.20.30.40", "255.255.255.254"}});
    struct Case
    {
        const char* destination;
        int expected;
    } cases[] = {
        {"192.168.10.77", platform::kArpOk},
        {"192.168.10.5", platform::kArpOk}, // the adapter's own: answered with its own address
        {"10.20.30.41", platform::kArpOk},  // a /31 has two hosts and no broadcast
        {"10.20.30.40", platform::kArpOk},
        {"192.168.10.0", platform::kArpInvalidParameter},   // the network
        {"192.168.10.255", platform::kArpInvalidParameter}, // its broadcast
        {"255.255.255.255", platform::kArpInvalidParameter},
        {"224.0.0.251", platform::kArpInvalidParameter},
        {"0.0.0.0", platform::kArpInvalidParameter},
        {"127.0.0.1", platform::kArpInvalidParameter},
        {"240.0.0.1", platform::kArpInvalidParameter},
        {"", platform::kArpInvalidParameter},
        {"192.168.10", platform::kArpInvalidParameter},
        {"192.168.10.77 ", platform::kArpInvalidParameter},
        {"host.local", platform::kArpInvalidParameter},
        {"192.168.11.1", platform::kArpNetworkUnreachable},
        {"10.20.30.42", platform::kArpNetworkUnreachable},
        {"8.8.8.8", platform::kArpNetworkUnreachable},
    };
    for (const Case& c : cases)
    {
        uint8_t mac[6];
        // Set afresh for every case, because the length is both the capacity going in and the
        // result coming out.
        uint32_t length = sizeof mac;
        in_addr target{};
        EXPECT_EQ(platform::CheckArpRequest(adapter, c.destination, mac, &length, &target),
                  c.expected)
            << '"' << c.destination << '"';
        if (c.expected == platform::kArpOk)
        {
            char text[INET_ADDRSTRLEN];
            // Turning the parsed address back into text proves that the target was filled in, and
            // in network byte order, as inet_ntop expects.
            EXPECT_STREQ(::inet_ntop(AF_INET, &target, text, sizeof text), c.destination);
        }
        else
        {
            // The real request refuses the same way, and says no address came back.
            platform::NeighbourTableArp arp(std::chrono::milliseconds(0));
            // Restored to the full capacity so that the zero expected afterwards must come from
            // SendArp.
            length = sizeof mac;
            EXPECT_EQ(arp.SendArp(adapter, c.destination, mac, &length), c.expected)
                << '"' << c.destination << '"';
            EXPECT_EQ(length, 0u);
        }
    }
}

TEST(ArpRequestCheck, RefusesMissingOrShortBuffersAndAdaptersWithoutANetwork)
{
    const platform::AdapterInfo adapter = Adapter({{"192.168.10.5", "255.255.255.0"}});
    uint8_t mac[6];
    in_addr target{};
    // Six bytes is the smallest capacity accepted, so the null checks that follow can't fail for
    // lack of room.
    uint32_t length = 6;
    EXPECT_EQ(platform::CheckArpRequest(adapter, nullptr, mac, &length, &target),
              platform::kArpInvalidParameter);
    EXPECT_EQ(platform::CheckArpRequest(adapter, "192.168.10.1", nullptr, &length, &target),
              platform::kArpInvalidParameter);
    EXPECT_EQ(platform::CheckArpRequest(adapter, "192.168.10.1", mac, nullptr, &target),
              platform::kArpInvalidParameter);
    // A capacity of 0 and one that is merely too short give different errors: 0 is an invalid user
    // buffer, 5 is an overflow.
    length = 0;
    EXPECT_EQ(platform::CheckArpRequest(adapter, "192.168.10.1", mac, &length, &target),
              platform::kArpInvalidUserBuffer);
    length = 5;
    EXPECT_EQ(platform::CheckArpRequest(adapter, "192.168.10.1", mac, &length, &target),
              platform::kArpBufferOverflow);

    // A mask that is missing, zero or not contiguous gives the address no network.
    for (const char* mask : {"", "0.0.0.0", "255.0.255.0", "255.255.255"})
    {
        // Reset on every pass, so a call that changes the length can't turn the next result into a
        // buffer error.
        length = 6;
        EXPECT_EQ(platform::CheckArpRequest(Adapter({{"192.168.10.5", mask}}), "192.168.10.1", mac,
                                            &length, &target),
                  platform::kArpNetworkUnreachable)
            << '"' << mask << '"';
    }
    length = 6;
    // An adapter without addresses has no network to match, which gives the same answer as an
    // unusable mask.
    EXPECT_EQ(platform::CheckArpRequest(Adapter({}), "192.168.10.1", mac, &length, &target),
              platform::kArpNetworkUnreachable);
}

TEST(NeighbourTable, ReadsCompleteAndIncompleteEntriesPerDevice)
{
    // Text in the layout of Linux's /proc/net/arp. The rows after the first four each have one
    // defect: a bad hex digit, an address octet of 900, unreadable flags, or no device column. The
    // header and the blank line must not become entries either.
    const std::string text =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "10.78.0.2        0x1         0x2         02:00:00:00:78:0a     *        veth-local\n"
        "10.78.0.3        0x1         0x0         00:00:00:00:00:00     *        veth-local\n"
        "10.78.0.2        0x1         0x6         02:AB:cd:00:00:01     *        eth10\n"
        "10.78.0.9        0x1         0x2         02:00:00:00:78        *        eth1\n"
        "10.78.0.9        0x1         0x2         02:00:00:00:78:0g     *        eth1\n"
        "10.78.0.900      0x1         0x2         02:00:00:00:78:01     *        eth1\n"
        "10.78.0.9        0x1         0xz         02:00:00:00:78:01     *        eth1\n"
        "10.78.0.9        0x1         0x2         02:00:00:00:78:01     *\n"
        "\n";
    const std::vector<platform::NeighbourEntry> entries = platform::ParseNeighbourTable(text);
    // Fatal on purpose, since the checks below index up to entries[3].
    ASSERT_EQ(entries.size(), 4u) << "the malformed lines are left out";

    auto dotted = [](const in_addr& a)
    {
        char t[INET_ADDRSTRLEN];
        return std::string(::inet_ntop(AF_INET, &a, t, sizeof t));
    };
    EXPECT_EQ(dotted(entries[0].address), "10.78.0.2");
    EXPECT_EQ(entries[0].device, "veth-local");
    // Bit 0x2 of the flags means complete: 0x2 has it, 0x0 does not, and 0x6 has it together with
    // the permanent bit 0x4.
    EXPECT_TRUE(entries[0].complete);
    EXPECT_EQ(entries[0].physicalAddress, (std::vector<uint8_t>{2, 0, 0, 0, 0x78, 0x0A}));

    EXPECT_EQ(dotted(entries[1].address), "10.78.0.3");
    EXPECT_FALSE(entries[1].complete) << "an entry still resolving, or failed";

    EXPECT_EQ(entries[2].device, "eth10");
    EXPECT_TRUE(entries[2].complete) << "a permanent entry is complete too";
    // Hex digits are read in either case: AB and cd in the text become 0xAB and 0xCD.
    EXPECT_EQ(entries[2].physicalAddress, (std::vector<uint8_t>{2, 0xAB, 0xCD, 0, 0, 1}));

    // The row with five bytes is kept with that length, so whoever uses an entry must check the
    // size before treating it as a six-byte address.
    EXPECT_EQ(entries[3].physicalAddress.size(), 5u) << "the length is the table's";
}

} // namespace
