#pragma once
// A bench for the utility's LAN tests, inside the test's own network namespace: this side
// has an Ethernet adapter on a veth link and a second adapter with a link-local address; the
// peer namespace behind the link holds the emulated device with its multicast-DNS answers,
// as a separate host would.
#include "sim/lan_device_emulator.h"
#include "sim/mdns_responder.h"
#include "support/network_namespace.h"
#include "support/responder_announcer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace lanbench
{

constexpr const char* kLocalAddress = "10.79.0.1";
constexpr const char* kDeviceAddress = "10.79.0.2";
constexpr const char* kLocalHardware = "02:00:00:00:79:01";
constexpr const char* kDeviceHardware = "02:00:00:00:79:02";
constexpr const char* kLinkLocalAddress = "169.254.7.1";
constexpr uint16_t kServoPort = 50042;
constexpr uint16_t kFixedPort = 63955;
constexpr const char* kDeviceHost = "evelgrin-0042"; // target host: kDeviceHost + ".local"

// Runs `f` on a thread that has entered the network namespace of `pid`: the sockets it opens
// live there, whichever thread uses them later.
inline std::string InNamespaceOf(pid_t pid, const std::function<void()>& f)
{
    const int ns = ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY);
    if (ns < 0)
        return "cannot open the peer's network namespace";
    std::string why;
    std::thread t(
        [&]
        {
            if (::setns(ns, CLONE_NEWNET) != 0)
                why = "cannot enter the peer's network namespace";
            else
                f();
        });
    t.join();
    ::close(ns);
    return why;
}

using velgrin::test::ResponderAnnouncer;

class Bench
{
public:
    // Empty when the bench stands, else why not (for the test to skip with).
    std::string Start(const uint8_t key[16])
    {
        if (std::string why = velgrin::test::MountOwnSysfs(); !why.empty())
            return why;
        velgrin::test::VethLink link;
        link.localName = "lan-local";
        link.localAddress = std::string(kLocalAddress) + "/24";
        link.localHardware = kLocalHardware;
        link.peerName = "lan-device";
        link.peerAddress = std::string(kDeviceAddress) + "/24";
        link.peerHardware = kDeviceHardware;
        if (std::string why = peer.Start(link); !why.empty())
            return why;
        if (std::string why = velgrin::test::AddVethAdapter("lla-local", "lla-far",
                                                            std::string(kLinkLocalAddress) + "/16");
            !why.empty())
            return why;

        sim::LanEmulatorOptions options;
        std::copy(key, key + 16, options.key);
        options.bindAddress = kDeviceAddress;
        options.port = kServoPort;
        options.hostName = kDeviceHost;
        options.announcer = &announcer;
        options.config.fixedPort = kFixedPort;
        options.config.identity.macAddress = kDeviceHardware;
        device = std::make_unique<sim::LanDeviceEmulator>(options);
        bool started = false;
        if (std::string why = InNamespaceOf(peer.Pid(), [&] { started = device->Start(); });
            !why.empty())
            return why;
        return started ? std::string() : "the device did not start: " + device->Error();
    }

    static std::string TargetHost() { return std::string(kDeviceHost) + ".local"; }

    velgrin::test::PeerNamespace peer;
    ResponderAnnouncer announcer;
    std::unique_ptr<sim::LanDeviceEmulator> device;
};

} // namespace lanbench
