// The Winsock numbers callers see for real socket conditions on loopback.
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <vector>

using namespace platform;

namespace
{

// Each test starts the socket layer and ends it. Sockets made by Udp are closed first, before the
// WsaCleanup that ends the layer they belong to.
class Sockets : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(WsaStartup(0x0202), 0); }
    void TearDown() override
    {
        for (Socket s : m_Open)
            CloseSocket(s);
        WsaCleanup();
    }

    // A UDP socket bound to an ephemeral loopback port.
    Socket Udp(sockaddr_in* bound = nullptr)
    {
        Socket s = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        EXPECT_NE(s, kInvalidSocket);
        m_Open.push_back(s);
        // Port 0 lets the system choose a free port, so tests do not collide; GetSocketName below
        // reads back which one it was.
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(BindSocket(s, a), 0);
        if (bound)
        {
            EXPECT_EQ(GetSocketName(s, bound), 0);
        }
        return s;
    }

    static sockaddr_in Loopback(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

private:
    std::vector<Socket> m_Open;
};

} // namespace

TEST_F(Sockets, EmptyNonBlockingReceiveWouldBlock)
{
    Socket s = Udp();
    ASSERT_EQ(SetSocketNonBlocking(s, true), 0);
    char b[8];
    EXPECT_EQ(ReceiveFrom(s, b, sizeof b, nullptr), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaEWouldBlock);
    EXPECT_EQ(ReceiveSocket(s, b, sizeof b), kSocketError);
    // The literal ties the constant checked above to the number that callers compare.
    EXPECT_EQ(WsaGetLastError(), 10035);
}

TEST_F(Sockets, DatagramRoundTripWithWaitAndSender)
{
    sockaddr_in aAddr{}, bAddr{};
    Socket a = Udp(&aAddr);
    Socket b = Udp(&bAddr);
    EXPECT_EQ(WaitSocketReadable(b, 0, 20'000), 0);
    ASSERT_EQ(SendTo(a, "hello", 5, bAddr), 5);
    ASSERT_EQ(WaitSocketReadable(b, 1, 0), 1);
    char buf[16];
    sockaddr_in from{};
    ASSERT_EQ(ReceiveFrom(b, buf, sizeof buf, &from), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(from.sin_port, aAddr.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(Sockets, OversizedDatagramIsAMessageSizeError)
{
    sockaddr_in bAddr{};
    Socket a = Udp();
    Socket b = Udp(&bAddr);
    ASSERT_EQ(SendTo(a, "0123456789", 10, bAddr), 10);
    ASSERT_EQ(WaitSocketReadable(b, 1, 0), 1);
    char buf[4] = {};
    // A plain recvfrom on Linux would answer 4 and drop the other six bytes without a word; here
    // the caller gets an error and still finds the first four bytes.
    EXPECT_EQ(ReceiveFrom(b, buf, sizeof buf, nullptr), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaEMsgSize);
    EXPECT_EQ(std::string(buf, 4), "0123"); // the buffer holds what fitted, as on Winsock
}

TEST_F(Sockets, PortUnreachableOnAConnectedDatagramSocketIsAReset)
{
    sockaddr_in gone{};
    Socket closed = Udp(&gone);
    ASSERT_EQ(CloseSocket(closed), 0);
    Socket s = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, kInvalidSocket);
    // Connecting a datagram socket sends nothing; it names the peer, and lets the system hand the
    // ICMP port unreachable that answers the send back to this socket.
    ASSERT_EQ(ConnectSocket(s, gone), 0);
    ASSERT_EQ(SendSocket(s, "x", 1), 1);
    // A pending socket error counts as readable, so the wait answers 1 although no data came.
    ASSERT_EQ(WaitSocketReadable(s, 1, 0), 1);
    char b;
    EXPECT_EQ(ReceiveSocket(s, &b, 1), kSocketError);
    // Linux reports ECONNREFUSED here, which WsaErrorFromErrno turns into 10061; the receive on a
    // datagram socket needs the reset number instead, as on Winsock.
    EXPECT_EQ(WsaGetLastError(), kWsaEConnReset);
    CloseSocket(s);
}

TEST_F(Sockets, RefusedStreamConnectAndBadHandles)
{
    // A listening-free port on loopback: bind a stream socket, note its port, close it.
    Socket probe = OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(probe, kInvalidSocket);
    ASSERT_EQ(BindSocket(probe, Loopback(0)), 0);
    sockaddr_in addr{};
    ASSERT_EQ(GetSocketName(probe, &addr), 0);
    CloseSocket(probe);
    Socket s = OpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(ConnectSocket(s, addr), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaEConnRefused);
    CloseSocket(s);

    // The number in s is closed by now; the system answers EBADF, which becomes the not-a-socket
    // error.
    EXPECT_EQ(CloseSocket(s), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaENotSock);
    EXPECT_EQ(SendTo(s, "x", 1, addr), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaENotSock);
}

TEST_F(Sockets, AddressInUse)
{
    sockaddr_in taken{};
    // The result is not needed: the fixture keeps the socket open until teardown, and with it the
    // port taken.
    Udp(&taken);
    Socket s = OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    EXPECT_EQ(BindSocket(s, taken), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaEAddrInUse);
    CloseSocket(s);
}

// Not a fixture test, because the fixture would have started the layer already. The count goes
// from 0, stays 0 on the refused version, then 1, 2 and back to 1, where a socket still opens; at
// 0 a further cleanup is an error.
TEST(SocketStartup, SocketsNeedAStartupAndCleanupIsCounted)
{
    EXPECT_EQ(OpenSocket(AF_INET, SOCK_DGRAM, 0), kInvalidSocket);
    EXPECT_EQ(WsaGetLastError(), kWsaNotInitialised);
    EXPECT_EQ(WsaStartup(0x0000), kWsaVerNotSupported);
    ASSERT_EQ(WsaStartup(0x0202), 0);
    ASSERT_EQ(WsaStartup(0x0202), 0);
    EXPECT_EQ(WsaCleanup(), 0);
    Socket s = OpenSocket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(s, kInvalidSocket);
    CloseSocket(s);
    EXPECT_EQ(WsaCleanup(), 0);
    EXPECT_EQ(WsaCleanup(), kSocketError);
    EXPECT_EQ(WsaGetLastError(), kWsaNotInitialised);
}

TEST(SocketErrors, NumbersCallersCompare)
{
    struct
    {
        int error;
        int wsa;
    } cases[] = {
        {EWOULDBLOCK, 10035},   {EAGAIN, 10035},      {ECONNRESET, 10054},   {EMSGSIZE, 10040},
        {ECONNREFUSED, 10061},  {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065}, {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ETIMEDOUT, 10060},   {EBADF, 10038},        {EINVAL, 10022},
        {ENOBUFS, 10055},       {EINTR, 10004},       {EACCES, 10013},       {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromErrno(c.error), c.wsa) << c.error;
}

TEST_F(Sockets, MulticastInterfaceTakesOnlyAnIpv4AddressText)
{
    Socket s = Udp();
    ASSERT_EQ(SetMulticastInterface(s, "127.0.0.1"), 0);
    in_addr chosen{};
    int length = sizeof chosen;
    ASSERT_EQ(GetSocketOption(s, IPPROTO_IP, IP_MULTICAST_IF, &chosen, &length), 0);
    EXPECT_EQ(chosen.s_addr, htonl(INADDR_LOOPBACK));

    struct Case
    {
        const char* address;
        Socket socket;
        int error;
    };
    // inet_aton would take the short "127.0.0", so the text has to be held to four full parts. The
    // last row has good text and a bad socket, and its error must come from the socket.
    const Case cases[] = {
        {"", s, kWsaEInval},    {"127.0.0", s, kWsaEInval}, {"127.0.0.1; x", s, kWsaEInval},
        {"::1", s, kWsaEInval}, {nullptr, s, kWsaEInval},   {"127.0.0.1", -1, kWsaENotSock},
    };
    for (const Case& c : cases)
    {
        // Cleared so each row sees its own error. This call answers the error itself and records
        // it as the last error as well, unlike calls that answer kSocketError.
        WsaSetLastError(0);
        EXPECT_EQ(SetMulticastInterface(c.socket, c.address), c.error)
            << (c.address ? c.address : "(null)");
        EXPECT_EQ(WsaGetLastError(), c.error);
    }
}
