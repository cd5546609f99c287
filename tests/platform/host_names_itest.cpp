// Host-name resolution through the system's resolver, in namespaces of the test's own whose
// hosts file holds the names and whose name service asks nothing else, so that no lookup
// leaves the machine.
#include "platform/host_names.h"

#include "platform/sockets.h"
#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace
{

// Turns addresses into dotted text, keeping their order, so that a failed comparison prints
// something readable.
std::vector<std::string> Dotted(const std::vector<in_addr>& addresses)
{
    std::vector<std::string> texts;
    for (const in_addr& a : addresses)
    {
        char t[INET_ADDRSTRLEN];
        texts.push_back(::inet_ntop(AF_INET, &a, t, sizeof t));
    }
    return texts;
}

TEST(SystemHostResolverInNamespace, NamesOfTheHostsFileResolveAndOthersAreNotFound)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            // "hosts: files" limits host lookups to the hosts file, so the resolver's answers
            // depend on the two files written here and nothing else.
            for (const auto& [path, contents] :
                 {std::pair<std::string, std::string>{"/etc/nsswitch.conf", "hosts: files\n"},
                  {"/etc/hosts", "127.0.0.1 localhost\n"
                                 "10.78.0.2 evelgrin-0042.local evelgrin-0042\n"}})
            {
                // OverlayFile answers an empty string on success and otherwise the reason it could
                // not be done. The test is then skipped, since lookups would go by the machine's
                // own configuration.
                if (std::string why = velgrin::test::OverlayFile(path, contents); !why.empty())
                    GTEST_SKIP() << why;
            }
            platform::SystemHostResolver resolver;
            struct Case
            {
                const char* name;
                int expected;
                std::vector<std::string> addresses;
            } cases[] = {
                {"evelgrin-0042.local", 0, {"10.78.0.2"}},
                {"evelgrin-0042", 0, {"10.78.0.2"}},
                {"localhost", 0, {"127.0.0.1"}},
                {"evelgrin-0043.local", platform::kWsaHostNotFound, {}},
            };
            for (const Case& c : cases)
            {
                // Cleared for each name, so that an error number seen afterwards comes from this
                // lookup and not from the row before.
                platform::WsaSetLastError(0);
                std::vector<in_addr> addresses;
                const int result = resolver.ResolveHostName(c.name, &addresses);
                EXPECT_EQ(result, c.expected) << c.name;
                // For the unknown name the expected list is empty, so a failure must not hand out
                // an address.
                EXPECT_EQ(Dotted(addresses), c.addresses) << c.name;
                if (result != 0)
                {
                    // The failure is reported twice, as the return value and as the thread's last
                    // error, and the two must agree. After a success the last error is not
                    // checked.
                    EXPECT_EQ(platform::WsaGetLastError(), result) << c.name;
                }
            }
        });
}

} // namespace
