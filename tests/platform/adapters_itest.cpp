// The adapter list inside a network namespace of the test's own, where the interfaces and
// their addresses are known.
#include "platform/adapters.h"

#include "support/child_process.h"
#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

TEST(AdapterListInNamespace, OneEntryPerInterfaceWithKindAndAddresses)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            using velgrin::test::RunProgram;
            // Mounting and creating links need rights the host may not grant, so a reason text
            // that is not empty skips the test instead of failing it.
            if (std::string why = velgrin::test::MountOwnSysfs(); !why.empty())
                GTEST_SKIP() << why;
            if (std::string why = velgrin::test::AddVethAdapter("d0", "t0", "10.1.0.1/24");
                !why.empty())
                GTEST_SKIP() << why;
            const std::string ip = velgrin::test::IpProgram();
            // A second address on d0 must extend its existing entry, in the order added, and not
            // produce another adapter.
            ASSERT_EQ(RunProgram({ip, "addr", "add", "10.1.0.2/24", "dev", "d0"}), 0);
            ASSERT_EQ(RunProgram({ip, "addr", "add", "169.254.7.7/16", "dev", "t0"}), 0);

            // Room for four although two are expected, so a wrongly listed loopback shows up as a
            // count of 3 and not as an overflow. The count goes in as capacity and comes back as
            // the number of entries.
            platform::AdapterInfo list[4] = {};
            size_t count = 4;
            ASSERT_EQ(platform::GetAdaptersInfo(list, &count), platform::kAdapterListOk);
            ASSERT_EQ(count, 2u) << "loopback is no adapter";
            const platform::AdapterInfo* d0 = nullptr;
            const platform::AdapterInfo* t0 = nullptr;
            // Entries are looked up by name, so the test does not depend on the order in which
            // interfaces are listed.
            for (size_t i = 0; i < count; ++i)
            {
                if (std::strcmp(list[i].AdapterName, "d0") == 0)
                    d0 = &list[i];
                if (std::strcmp(list[i].AdapterName, "t0") == 0)
                    t0 = &list[i];
            }
            ASSERT_NE(d0, nullptr);
            ASSERT_NE(t0, nullptr);
            ASSERT_EQ(d0->AddressCount, 2u);
            EXPECT_STREQ(d0->IpAddressList[0].IpAddress, "10.1.0.1");
            EXPECT_STREQ(d0->IpAddressList[1].IpAddress, "10.1.0.2");
            EXPECT_STREQ(d0->IpAddressList[0].IpMask, "255.255.255.0");
            EXPECT_EQ(d0->Type, platform::kAdapterTypeEthernet);
            EXPECT_EQ(t0->Type, platform::kAdapterTypeEthernet);
            EXPECT_EQ(t0->AddressCount, 1u);
            EXPECT_EQ(platform::ClassifyAdapter(*t0), platform::kAdapterClassAssigned);
            // Linux numbers interfaces from 1, so 0 would mean that the index was never filled in.
            EXPECT_NE(d0->Index, 0u);
            EXPECT_NE(d0->Index, t0->Index);
        });
}

} // namespace
