#pragma once
// Fakes of the platform's host-name resolver and ARP request, for tests of the code that
// calls them: answers are set up by the test, every call is recorded.
#include "platform/arp.h"
#include "platform/host_names.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velgrin::test
{

class FakeHostResolver : public platform::HostResolver
{
public:
    // `name` (compared without case, as host names are) resolves to these dotted addresses.
    void Add(const std::string& name, const std::vector<std::string>& addresses);
    // `name` fails with this Winsock number.
    void Fail(const std::string& name, int wsaError);

    // A name neither added nor failed answers kWsaHostNotFound.
    int ResolveHostName(const std::string& name, std::vector<in_addr>* addresses) override;

    std::vector<std::string> asked; // the names, in the order asked

private:
    struct Answer
    {
        int error = 0;
        std::vector<in_addr> addresses;
    };
    std::map<std::string, Answer> m_Answers; // by lower-case name
};

class FakeArpRequester : public platform::ArpRequester
{
public:
    // The owner of `address` answers with this physical address.
    void Answer(const std::string& address, const std::vector<uint8_t>& physicalAddress);
    // A request for `address` fails with this Windows error number.
    void Fail(const std::string& address, int error);

    // Refuses what the real request refuses (platform::CheckArpRequest) before looking at the
    // answers; an address without one answers kArpBadNetName, as silence does.
    int SendArp(const platform::AdapterInfo& adapter, const char* destination,
                uint8_t* physicalAddress, uint32_t* length) override;

    struct Request
    {
        std::string adapter;
        std::string destination;
    };
    std::vector<Request> asked; // every call, refused ones too

private:
    struct Reply
    {
        int error = 0;
        std::vector<uint8_t> physicalAddress;
    };
    std::map<std::string, Reply> m_Replies;
};

} // namespace velgrin::test
