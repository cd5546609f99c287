/*
 * Checks how an adapter is classified from its address and DHCP server texts, and how the host's
 * real interfaces are listed. Classification works on hand-built entries and needs no network. The
 * list test first asks for the size with a null buffer, then tries a capacity of zero, and last
 * fetches the entries into a vector of the reported size. It compares against rules and not fixed
 * names, since the interfaces depend on the machine.
 */
#include "platform/adapters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{

// Builds an entry with one address; the rest stays zeroed, so an omitted DHCP server reads as an
// empty text.
platform::AdapterInfo WithAddress(const char* address, const char* dhcp = "")
{
    platform::AdapterInfo a{};
    a.AddressCount = 1;
    std::strcpy(a.IpAddressList[0].IpAddress, address);
    std::strcpy(a.DhcpServer, dhcp);
    return a;
}

TEST(AdapterClass, FollowsAddressAndServerText)
{
    struct Case
    {
        const char* address;
        const char* dhcp;
        int expected;
    } cases[] = {
        {"192.168.1.20", "", platform::kAdapterClassAssigned},
        {"192.168.1.20", "192.168.1.1", platform::kAdapterClassAssigned},
        {"169.254.3.4", "255.255.255.255", platform::kAdapterClassLinkLocal},
        {"169.254.3.4", "0.0.0.0", platform::kAdapterClassLinkLocal},
        // The assigned class wins over link-local, as it always did.
        {"169.254.3.4", "", platform::kAdapterClassAssigned},
        {"0.0.0.0", "", platform::kAdapterClassOther},
        {"10.0.0.5", "255.255.255.255", platform::kAdapterClassOther},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ClassifyAdapter(WithAddress(c.address, c.dhcp)), c.expected)
            << c.address << " / '" << c.dhcp << "'";
}

TEST(AdapterList, GroupsAddressesPerInterfaceWithoutLoopback)
{
    // A null list with a count of 0 is the size query: it answers overflow and leaves the needed
    // number of entries in count.
    size_t count = 0;
    int r = platform::GetAdaptersInfo(nullptr, &count);
    if (r == platform::kAdapterNoData)
        GTEST_SKIP() << "no interface but loopback has an IPv4 address here";
    ASSERT_EQ(r, platform::kAdapterBufferOverflow);
    ASSERT_GT(count, 0u);

    std::vector<platform::AdapterInfo> list(count);
    // A real buffer with too small a capacity must be refused as well, and must report the same
    // needed size as the null query.
    size_t small = 0;
    EXPECT_EQ(platform::GetAdaptersInfo(list.data(), &small), platform::kAdapterBufferOverflow);
    EXPECT_EQ(small, count);

    ASSERT_EQ(platform::GetAdaptersInfo(list.data(), &count), platform::kAdapterListOk);
    std::set<std::string> names;
    for (size_t i = 0; i < count; ++i)
    {
        const platform::AdapterInfo& a = list[i];
        // insert reports false for a name already in the set, which catches an interface listed
        // once per address.
        EXPECT_TRUE(names.insert(a.AdapterName).second) << "listed twice: " << a.AdapterName;
        EXPECT_STRNE(a.AdapterName, "lo");
        EXPECT_GE(a.AddressCount, 1u);
        EXPECT_STRNE(a.IpAddressList[0].IpAddress, "127.0.0.1");
        EXPECT_STREQ(a.DhcpServer, "");
        EXPECT_TRUE(a.Type == platform::kAdapterTypeEthernet ||
                    a.Type == platform::kAdapterTypeOther);
    }
}

} // namespace
