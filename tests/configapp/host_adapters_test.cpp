// The LAN page's adapter table: kinds by number, at most ten entries, the combo's rows and
// how a failed or short listing is met.
#include "configapp/host_adapters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace configapp;

namespace
{

// An empty address leaves AddressCount at the zero set by the braces, so the record stands for an
// adapter that is present but has no address. The mask is then not written either.
platform::AdapterInfo Adapter(const char* name, const char* address,
                              const char* mask = "255.255.255.0")
{
    platform::AdapterInfo a{};
    std::snprintf(a.AdapterName, sizeof a.AdapterName, "%s", name);
    if (*address != '\0')
    {
        a.AddressCount = 1;
        std::snprintf(a.IpAddressList[0].IpAddress, sizeof a.IpAddressList[0].IpAddress, "%s",
                      address);
        std::snprintf(a.IpAddressList[0].IpMask, sizeof a.IpAddressList[0].IpMask, "%s", mask);
    }
    return a;
}

// A system adapter list that answers as the platform's call does, counting the calls.
struct FakeList
{
    std::vector<platform::AdapterInfo> adapters;
    // Any nonzero value is returned before the count or the records are touched, so a test can
    // make a later listing fail without emptying the adapters.
    int failure = 0;
    int calls = 0;

    HostAdapterTable::Lister Lister()
    {
        // The lambda holds a pointer to this list, not a copy. The list must outlive it, and
        // changes to the adapters or the failure code show in the next call.
        return [this](platform::AdapterInfo* out, size_t* count)
        {
            ++calls;
            if (failure != 0)
                return failure;
            // Too little room writes no records, only the size needed. With four adapters and room
            // for one, the count becomes 4 and the caller has to ask again.
            if (*count < adapters.size())
            {
                *count = adapters.size();
                return static_cast<int>(platform::kAdapterBufferOverflow);
            }
            for (size_t i = 0; i < adapters.size(); ++i)
                out[i] = adapters[i];
            *count = adapters.size();
            return static_cast<int>(platform::kAdapterListOk);
        };
    }
};

TEST(HostAdapters, KindsComeFromTheFirstAddressAsANumber)
{
    struct Case
    {
        const char* address;
        int kind;
    };
    for (const Case c :
         {Case{"10.0.0.1", kHostAdapterAssigned}, // its text holds "0.0.0."
          Case{"192.168.1.20", kHostAdapterAssigned}, Case{"100.0.0.7", kHostAdapterAssigned},
          Case{"169.254.3.4", kHostAdapterLinkLocal}, Case{"169.255.0.1", kHostAdapterAssigned},
          Case{"0.0.0.9", kHostAdapterUnusable}, Case{"127.0.0.1", kHostAdapterUnusable},
          Case{"224.0.0.251", kHostAdapterUnusable}, Case{"255.255.255.255", kHostAdapterUnusable},
          Case{"", kHostAdapterUnusable}, Case{"10.0.0", kHostAdapterUnusable}})
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ClassifyHostAdapter(Adapter("eth0", c.address)), c.kind);
    }
}

TEST(HostAdapters, RowsNameTheUsableAdaptersByKindAndMapBack)
{
    FakeList list;
    // The adapter without an address comes first so that row and adapter indexes differ: row 0 is
    // adapter 1 and row 2 is adapter 3.
    list.adapters = {Adapter("down0", ""), Adapter("lla0", "169.254.10.1", "255.255.0.0"),
                     Adapter("eth0", "10.0.0.1"), Adapter("eth1", "192.168.7.2")};
    HostAdapterTable table;
    std::vector<std::string> log;
    ASSERT_EQ(table.List(log, list.Lister()), 0);
    EXPECT_EQ(list.calls, 2) << "one record first, then the size asked for";
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(table.adapterCount, 4);
    // The numbers count within each kind, not across the list, so the first DHCP row is 1 although
    // an LLA row stands before it.
    EXPECT_EQ(table.Rows(), (std::vector<std::string>{"LLA 1", "DHCP 1", "DHCP 2"}));
    EXPECT_EQ(table.RowToAdapter(0), 1);
    EXPECT_EQ(table.RowToAdapter(2), 3);
    EXPECT_EQ(table.RowToAdapter(3), -1);
    EXPECT_EQ(table.selectedAdapter, 1) << "the first usable adapter";
    EXPECT_EQ(std::string(table.EntryOfRow(1)->info.AdapterName), "eth0");
    EXPECT_EQ(table.AddressOf(1), "169.254.10.1");
    EXPECT_FALSE(table.Usable(0));

    // A choice made stays across listings, even when the adapters move.
    table.selectedAdapter = 3;
    // Removing the first adapter leaves indexes 0 to 2, yet the selection stays 3. A selected
    // index can thus have no entry, and callers must check Entry for null.
    list.adapters.erase(list.adapters.begin());
    ASSERT_EQ(table.List(log, list.Lister()), 0);
    EXPECT_EQ(table.selectedAdapter, 3);
    EXPECT_EQ(table.adapterCount, 3);
    EXPECT_EQ(table.Entry(3), nullptr);
}

TEST(HostAdapters, AnEleventhAdapterIsNotListed)
{
    FakeList list;
    for (int i = 0; i < 11; ++i)
        list.adapters.push_back(Adapter(("eth" + std::to_string(i)).c_str(),
                                        ("10.1." + std::to_string(i) + ".1").c_str()));
    HostAdapterTable table;
    std::vector<std::string> log;
    ASSERT_EQ(table.List(log, list.Lister()), 0);
    EXPECT_EQ(table.adapterCount, 10);
    EXPECT_EQ(table.Rows().size(), 10u);
    EXPECT_EQ(table.Rows().back(), "DHCP 10");
    EXPECT_EQ(log, std::vector<std::string>{
                       "The number of Adapters is larger than software expected values - 10"});
}

TEST(HostAdapters, AFailedListingLeavesNoStaleRows)
{
    FakeList list;
    list.adapters = {Adapter("eth0", "10.0.0.1")};
    HostAdapterTable table;
    std::vector<std::string> log;
    ASSERT_EQ(table.List(log, list.Lister()), 0);
    // The table still holds eth0 from the good listing above, so empty rows in the first round
    // show that a failure clears them. The no-data code is met the same way as any other error.
    for (int failure : {static_cast<int>(platform::kAdapterNoData), 13})
    {
        list.failure = failure;
        log.clear();
        EXPECT_EQ(table.List(log, list.Lister()), 1);
        EXPECT_EQ(log, std::vector<std::string>{"GetAdaptersInfo failed with error: " +
                                                std::to_string(failure)});
        EXPECT_TRUE(table.Rows().empty());
        EXPECT_EQ(table.EntryOfRow(0), nullptr);
    }
}

} // namespace
