#pragma once
// A device emulator's multicast-DNS answers: the emulator starts the responder once its port
// is known and stops it before its socket closes. Header only, for the test programs that
// link the simulated hardware.
#include "sim/lan_device_emulator.h"
#include "sim/mdns_responder.h"

#include <arpa/inet.h>
#include <memory>
#include <string>

namespace velgrin::test
{

class ResponderAnnouncer : public sim::LanServiceAnnouncer
{
public:
    explicit ResponderAnnouncer(std::string instance = "eVelgrin 0042")
        : m_Instance(std::move(instance))
    {
    }
    bool Start(const sim::LanServiceInfo& info) override
    {
        sim::MdnsService service;
        service.instance = m_Instance;
        service.host = info.hostName + ".local";
        service.port = info.port;
        service.address = ntohl(inet_addr(info.address.c_str()));
        sim::MdnsResponder::Options options;
        options.interfaceAddress = service.address;
        m_Responder = std::make_unique<sim::MdnsResponder>(service, options);
        return m_Responder->Start();
    }
    void Stop() override { m_Responder.reset(); }

private:
    std::string m_Instance;
    std::unique_ptr<sim::MdnsResponder> m_Responder;
};

} // namespace velgrin::test
