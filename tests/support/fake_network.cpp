/*
 * Answers name lookups and ARP requests from maps that the test fills beforehand. Add, Answer and
 * the two Fail methods store one entry per name or address, a later call replacing an earlier one.
 * ResolveHostName and SendArp first record the call in asked, then check their arguments, and only
 * then look at the map, so refused calls are recorded too.
 */
#include "support/fake_network.h"

#include "platform/sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace velgrin::test
{

namespace
{

std::string Lower(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the unsigned char for bytes
    // above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

void FakeHostResolver::Add(const std::string& name, const std::vector<std::string>& addresses)
{
    Answer answer;
    for (const std::string& text : addresses)
    {
        in_addr a{};
        // A malformed address throws before m_Answers is touched, so an earlier answer for the
        // name stays in place.
        if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
            throw std::invalid_argument("FakeHostResolver: no IPv4 address: " + text);
        answer.addresses.push_back(a);
    }
    // A name added with an empty list exists but has no address, which is reported differently
    // from an unknown name.
    if (answer.addresses.empty())
        answer.error = platform::kWsaNoData;
    m_Answers[Lower(name)] = answer;
}

void FakeHostResolver::Fail(const std::string& name, int wsaError)
{
    m_Answers[Lower(name)] = Answer{wsaError, {}};
}

int FakeHostResolver::ResolveHostName(const std::string& name, std::vector<in_addr>* addresses)
{
    // The spelling is kept as the caller gave it; only the map key is lowered, so "HOST" finds an
    // answer added for "Host".
    asked.push_back(name);
    if (addresses == nullptr)
    {
        platform::WsaSetLastError(platform::kWsaEFault);
        return platform::kWsaEFault;
    }
    // Cleared before the lookup, so a failed call leaves an empty list and not the result of an
    // earlier one.
    addresses->clear();
    auto found = m_Answers.find(Lower(name));
    const int error = found == m_Answers.end() ? platform::kWsaHostNotFound : found->second.error;
    if (error != 0)
    {
        platform::WsaSetLastError(error);
        return error;
    }
    *addresses = found->second.addresses;
    return 0;
}

void FakeArpRequester::Answer(const std::string& address,
                              const std::vector<uint8_t>& physicalAddress)
{
    m_Replies[address] = Reply{0, physicalAddress};
}

void FakeArpRequester::Fail(const std::string& address, int error)
{
    m_Replies[address] = Reply{error, {}};
}

int FakeArpRequester::SendArp(const platform::AdapterInfo& adapter, const char* destination,
                              uint8_t* physicalAddress, uint32_t* length)
{
    // strnlen stops at the array's size, so a name that fills AdapterName without a terminator is
    // not read past its end.
    asked.push_back({std::string(adapter.AdapterName,
                                 ::strnlen(adapter.AdapterName, sizeof adapter.AdapterName)),
                     destination != nullptr ? destination : ""});
    in_addr target{};
    int result = platform::CheckArpRequest(adapter, destination, physicalAddress, length, &target);
    // The capacity is saved before *length is set to 0, and the check above has seen the caller's
    // value. Each failure from here on reports a length of 0.
    const uint32_t room = length != nullptr ? *length : 0;
    if (length != nullptr)
        *length = 0;
    if (result != platform::kArpOk)
        return result;
    auto found = m_Replies.find(destination);
    if (found == m_Replies.end())
        return platform::kArpBadNetName;
    if (found->second.error != 0)
        return found->second.error;
    // An 8-byte reply with room for 6 is refused whole; nothing is copied.
    if (found->second.physicalAddress.size() > room)
        return platform::kArpBufferOverflow;
    std::memcpy(physicalAddress, found->second.physicalAddress.data(),
                found->second.physicalAddress.size());
    *length = static_cast<uint32_t>(found->second.physicalAddress.size());
    return platform::kArpOk;
}

} // namespace velgrin::test
