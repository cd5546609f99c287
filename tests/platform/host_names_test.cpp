// Host-name resolution: the Winsock numbers of the resolver's failures, and what is answered
// without asking any name service.
#include "platform/host_names.h"

#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>

namespace
{

// Pairs a getaddrinfo result with an errno value. The errno matters for EAI_SYSTEM, where
// ENETUNREACH becomes kWsaENetUnreach; with errno 0 there is nothing to translate, and the answer
// is still a failure.
TEST(HostNameErrors, EachResolverFailureHasItsWinsockNumber)
{
    struct Case
    {
        int result;
        int error;
        int expected;
    } cases[] = {
        {0, 0, 0},
        {EAI_NONAME, 0, platform::kWsaHostNotFound},
        {EAI_NODATA, 0, platform::kWsaNoData},
        {EAI_ADDRFAMILY, 0, platform::kWsaNoData},
        {EAI_AGAIN, 0, platform::kWsaTryAgain},
        {EAI_FAIL, 0, platform::kWsaNoRecovery},
        {EAI_MEMORY, 0, platform::kWsaENoBufs},
        {EAI_SYSTEM, ENETUNREACH, platform::kWsaENetUnreach},
        {EAI_SYSTEM, 0, platform::kWsaNoRecovery}, // never success
        {EAI_BADFLAGS, 0, platform::kWsaNoRecovery},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::WsaErrorFromAddrInfo(c.result, c.error), c.expected)
            << "getaddrinfo " << c.result << ", errno " << c.error;
}

TEST(SystemHostResolver, ADottedAddressIsItsOwnAnswerAndBadNamesFail)
{
    platform::SystemHostResolver resolver;
    std::vector<in_addr> addresses{in_addr{htonl(0x01020304)}};
    ASSERT_EQ(resolver.ResolveHostName("10.77.0.42", &addresses), 0);
    ASSERT_EQ(addresses.size(), 1u);
    // The address is kept in network order; after ntohl its bytes read 0A 4D 00 2A, which is
    // 10.77.0.42.
    EXPECT_EQ(ntohl(addresses[0].s_addr), 0x0A4D002Au);

    // A name cut at a NUL would resolve as some other name.
    for (const std::string& name : {std::string(), std::string("10.77.0.42\0evil", 15)})
    {
        // The second name is given with its length, 15: ten characters of address, the NUL and
        // "evil". Without the length the string would end at the NUL and be a valid address.
        platform::WsaSetLastError(0);
        addresses = {in_addr{htonl(0x01020304)}};
        EXPECT_EQ(resolver.ResolveHostName(name, &addresses), platform::kWsaHostNotFound);
        EXPECT_TRUE(addresses.empty()) << "no address is left over from before";
        EXPECT_EQ(platform::WsaGetLastError(), platform::kWsaHostNotFound);
    }
    // The name is good here, so the missing output list alone causes the failure.
    EXPECT_EQ(resolver.ResolveHostName("10.77.0.42", nullptr), platform::kWsaEFault);
}

} // namespace
