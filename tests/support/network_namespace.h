#pragma once
// Tests that need multicast, or any traffic beyond loopback unicast, run their body in a
// network namespace of their own, never in the host's.
//
//     TEST(Discovery, FindsResponder)
//     {
//         VELGRIN_IN_NETWORK_NAMESPACE([] {
//             ... EXPECT_/ASSERT_ as usual ...
//         });
//     }
//
// The body runs in a forked child that has unshared its network namespace, brought `lo`
// up with multicast on and routed 224.0.0.0/4 through it; the test process itself stays in
// the host's namespace. Assertion failures in the body (on any of its threads) are reported
// in the calling test at their own file and line. Without the privilege to make a
// namespace the test is skipped with a message that says so.
#include <functional>
#include <string>

namespace velgrin::test
{

struct NamespaceRun
{
    bool skipped = false;
    std::string message; // why it was skipped
};

NamespaceRun RunInNetworkNamespace(const std::function<void()>& body, int timeoutSeconds = 120);

} // namespace velgrin::test

#define VELGRIN_IN_NETWORK_NAMESPACE(...)                                                          \
    do                                                                                             \
    {                                                                                              \
        const ::velgrin::test::NamespaceRun velgrinNsRun_ =                                        \
            ::velgrin::test::RunInNetworkNamespace(__VA_ARGS__);                                   \
        if (velgrinNsRun_.skipped)                                                                 \
            GTEST_SKIP() << velgrinNsRun_.message;                                                 \
    } while (0)
