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
#include <sys/types.h>

namespace velgrin::test
{

struct NamespaceRun
{
    bool skipped = false;
    std::string message; // why it was skipped
};

NamespaceRun RunInNetworkNamespace(const std::function<void()>& body, int timeoutSeconds = 120);

// Helpers for a namespace body. Those that answer a string answer empty on success, or why
// not, for the body to skip with.

// The path of the ip program (iproute2), or empty.
std::string IpProgram();

// A mount namespace of the body's own, so that what it mounts stays out of the host's view.
std::string UsePrivateMounts();

// In a mount namespace of its own, a sysfs of the body's network namespace: /sys shows the
// interfaces of the namespace that mounted it, and the adapter list reads their kinds there.
std::string MountOwnSysfs();

// In a mount namespace of its own, `path` shows `contents` instead of the system's file: a
// hosts file with the names a test resolves, say, and an nsswitch.conf that sends host names
// to it alone ("hosts: files"), so that no lookup leaves the machine.
std::string OverlayFile(const std::string& path, const std::string& contents);

// An Ethernet adapter: a veth pair `name`/`peerName`, both up, `name` with `address` (a
// prefix, "10.77.0.1/24"). The peer end stays in this namespace without an address.
std::string AddVethAdapter(const std::string& name, const std::string& peerName,
                           const std::string& address);

// Two hosts on one link: a veth pair whose local end stays in the body's namespace and whose
// peer end lives in a second namespace, held by a child process for as long as the object
// lives. The peer's kernel answers for its address (ARP, ICMP) like any host's; a program
// can run there with `nsenter -t <Pid()> -n`.
struct VethLink
{
    std::string localName = "veth-local";
    std::string localAddress;  // with its prefix, "10.78.0.1/24"
    std::string localHardware; // "02:00:00:00:00:01"; empty lets the kernel choose
    std::string peerName = "veth-peer";
    std::string peerAddress;
    std::string peerHardware;
};

class PeerNamespace
{
public:
    PeerNamespace() = default;
    ~PeerNamespace(); // the peer namespace ends, and the pair with it
    PeerNamespace(const PeerNamespace&) = delete;
    PeerNamespace& operator=(const PeerNamespace&) = delete;

    // Makes the pair and the peer namespace, each end up with its address.
    std::string Start(const VethLink& link);
    pid_t Pid() const { return m_Pid; }

private:
    void Stop();

    pid_t m_Pid = -1;
    int m_Control = -1; // closed to let the holder go
};

} // namespace velgrin::test

#define VELGRIN_IN_NETWORK_NAMESPACE(...)                                                          \
    do                                                                                             \
    {                                                                                              \
        const ::velgrin::test::NamespaceRun velgrinNsRun_ =                                        \
            ::velgrin::test::RunInNetworkNamespace(__VA_ARGS__);                                   \
        if (velgrinNsRun_.skipped)                                                                 \
            GTEST_SKIP() << velgrinNsRun_.message;                                                 \
    } while (0)
