/*
 * Models an IEEE 1394 bus in memory, with its nodes, bandwidth, channels and isochronous
 * receivers, and gives clients access to it through CVhpd. One process-wide bus is created on
 * first request, either a plain one or one built by a registered backend when an environment
 * variable asks for it. A client creates a device list, opens an entry by index and then reads and
 * writes that node; it holds its own references, so the list can be destroyed after opening. Bus
 * bookkeeping and packet delivery use separate mutexes.
 */
#include "platform/ieee1394.h"

#include "platform/env.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform
{

// A snapshot of the nodes that matched one interface class when the list was made. It shares
// ownership, so its indexes stay valid even if the bus gains nodes later.
class VhpdDeviceList
{
public:
    std::shared_ptr<Ieee1394Bus> bus;
    VhpdGuid interfaceClass{};
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
};

Ieee1394Bus::~Ieee1394Bus()
{
    // Nodes are shared and may outlive the bus, so they are told to drop their pointer to it.
    for (auto& node : Nodes())
        node->AttachBus(nullptr);
}

void Ieee1394Bus::AddNode(std::shared_ptr<Ieee1394Node> node)
{
    // Attached before it is listed, so that no other thread finds a node in the list that has no
    // bus yet.
    node->AttachBus(this);
    std::lock_guard lock(m_Mutex);
    m_Nodes.push_back(std::move(node));
}

// Returns a copy, so callers can loop over the nodes and call into them without holding the bus
// mutex.
std::vector<std::shared_ptr<Ieee1394Node>> Ieee1394Bus::Nodes() const
{
    std::lock_guard lock(m_Mutex);
    return m_Nodes;
}

void Ieee1394Bus::SetDriverInstalled(bool installed)
{
    std::lock_guard lock(m_Mutex);
    m_DriverInstalled = installed;
}

bool Ieee1394Bus::DriverInstalled() const
{
    std::lock_guard lock(m_Mutex);
    return m_DriverInstalled;
}

uint32_t Ieee1394Bus::AllocateBandwidth(uint32_t bytesPerPacket, uint32_t /*speed*/,
                                        uint32_t& handle)
{
    // Each allocation costs 32 units on top of the payload: 1000 bytes take 1032. The sum is
    // 64-bit so that a size near the 32-bit limit cannot wrap to a small request.
    const uint64_t units = uint64_t{bytesPerPacket} + 32;
    std::lock_guard lock(m_Mutex);
    if (units > BandwidthAvailableLocked())
        return kVhpdNoResources;
    handle = m_NextBandwidthHandle++;
    // After 4294967295 the counter wraps to 0 and is moved on to 1.
    if (m_NextBandwidthHandle == 0)
        m_NextBandwidthHandle = 1;
    m_Bandwidth.emplace_back(handle, static_cast<uint32_t>(units));
    return kVhpdSuccess;
}

uint32_t Ieee1394Bus::FreeBandwidth(uint32_t handle)
{
    std::lock_guard lock(m_Mutex);
    auto it = std::find_if(m_Bandwidth.begin(), m_Bandwidth.end(),
                           [&](const auto& b) { return b.first == handle; });
    if (it == m_Bandwidth.end())
        return kVhpdInvalidParameter;
    m_Bandwidth.erase(it);
    return kVhpdSuccess;
}

// The caller must hold m_Mutex.
uint32_t Ieee1394Bus::BandwidthAvailableLocked() const
{
    uint64_t used = 0;
    for (const auto& b : m_Bandwidth)
        used += b.second;
    // SetBandwidthTotal can lower the total below what is already allocated; the answer is then 0
    // instead of a wrapped, huge number.
    return used >= m_BandwidthTotal ? 0 : static_cast<uint32_t>(m_BandwidthTotal - used);
}

uint32_t Ieee1394Bus::BandwidthAvailable() const
{
    std::lock_guard lock(m_Mutex);
    return BandwidthAvailableLocked();
}

void Ieee1394Bus::SetBandwidthTotal(uint32_t units)
{
    std::lock_guard lock(m_Mutex);
    m_BandwidthTotal = units;
}

uint32_t Ieee1394Bus::AllocateChannel(int requested, int& channel)
{
    std::lock_guard lock(m_Mutex);
    // A specific channel is granted or refused as asked; kVhpdAnyChannel takes the lowest free
    // one. The output is left untouched on failure.
    if (requested != kVhpdAnyChannel)
    {
        if (requested < 0 || requested >= kVhpdChannelCount)
            return kVhpdInvalidParameter;
        if (m_Channels[requested])
            return kVhpdNoResources;
        m_Channels[requested] = true;
        channel = requested;
        return kVhpdSuccess;
    }
    for (int c = 0; c < kVhpdChannelCount; ++c)
    {
        if (!m_Channels[c])
        {
            m_Channels[c] = true;
            channel = c;
            return kVhpdSuccess;
        }
    }
    return kVhpdNoResources;
}

uint32_t Ieee1394Bus::FreeChannel(int channel)
{
    std::lock_guard lock(m_Mutex);
    // Freeing a channel that is not allocated is an error, so a second free is reported.
    if (channel < 0 || channel >= kVhpdChannelCount || !m_Channels[channel])
        return kVhpdInvalidParameter;
    m_Channels[channel] = false;
    return kVhpdSuccess;
}

int Ieee1394Bus::ChannelsAllocated() const
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(std::count(std::begin(m_Channels), std::end(m_Channels), true));
}

void Ieee1394Bus::Transmit(int channel, const uint8_t* data, uint32_t size)
{
    // Held while the receivers run, so RemoveReceiver on another thread waits for a delivery in
    // progress. Receivers are raw pointers and must be removed before they are destroyed.
    std::lock_guard lock(m_TrafficMutex);
    for (const auto& r : m_Receivers)
        if (r.channel == channel)
            r.receiver->OnIsochronousPacket(data, size);
}

bool Ieee1394Bus::TransmitToNodes(int channel, const uint8_t* data, uint32_t size)
{
    // The node call stands before the && below, so every node gets the packet even after one has
    // refused it. With no nodes the result is true.
    bool taken = true;
    for (auto& node : Nodes())
        taken = node->ReceiveIsochronous(channel, data, size) && taken;
    return taken;
}

void Ieee1394Bus::AddReceiver(int channel, Ieee1394IsochReceiver* receiver)
{
    std::lock_guard lock(m_TrafficMutex);
    m_Receivers.push_back(Receiver{channel, receiver});
}

void Ieee1394Bus::RemoveReceiver(Ieee1394IsochReceiver* receiver)
{
    std::lock_guard lock(m_TrafficMutex);
    // Drops the receiver's registrations on all channels at once.
    std::erase_if(m_Receivers, [&](const Receiver& r) { return r.receiver == receiver; });
}

namespace
{

std::mutex g_busMutex;
std::shared_ptr<Ieee1394Bus> g_bus;
Ieee1394BusFactory g_simulatedBackend = nullptr;

std::shared_ptr<Ieee1394Bus> MakeBackendBus()
{
    const auto path = GetEnv(kSimulatedHardwareVariable);
    if (!path || path->empty())
        return std::make_shared<Ieee1394Bus>(); // the real bus: no driver on Linux yet
    if (!g_simulatedBackend)
    {
        std::fprintf(stderr, "%s: this program has no simulated IEEE 1394 bus\n",
                     kSimulatedHardwareVariable);
        return std::make_shared<Ieee1394Bus>();
    }
    std::string error;
    // Runs with g_busMutex held by GetIeee1394Bus, so the factory must not call that function or
    // the two setters. An error text is printed even when a bus is returned.
    auto bus = g_simulatedBackend(*path, error);
    if (!error.empty())
        std::fprintf(stderr, "%s: %s\n", kSimulatedHardwareVariable, error.c_str());
    return bus ? bus : std::make_shared<Ieee1394Bus>();
}

} // namespace

std::shared_ptr<Ieee1394Bus> GetIeee1394Bus()
{
    std::lock_guard lock(g_busMutex);
    // Made under the lock, so concurrent first callers share one bus. A backend must be registered
    // before this point to have an effect, as the bus is kept until SetIeee1394Bus replaces it;
    // setting null makes the next call build a new one.
    if (!g_bus)
        g_bus = MakeBackendBus();
    return g_bus;
}

void SetSimulatedIeee1394Backend(Ieee1394BusFactory factory)
{
    std::lock_guard lock(g_busMutex);
    g_simulatedBackend = factory;
}

void SetIeee1394Bus(std::shared_ptr<Ieee1394Bus> bus)
{
    std::lock_guard lock(g_busMutex);
    g_bus = std::move(bus);
}

CVhpd::CVhpd() = default;
CVhpd::~CVhpd() = default;

// Null means that the driver is not installed; an installed driver with no matching node gives an
// empty list. The caller owns the list and frees it with DestroyDeviceList.
VhpdDeviceList* CVhpd::CreateDeviceList(const VhpdGuid& interfaceClass)
{
    auto bus = GetIeee1394Bus();
    if (!bus || !bus->DriverInstalled())
        return nullptr;
    auto* list = new VhpdDeviceList;
    list->bus = bus;
    list->interfaceClass = interfaceClass;
    for (auto& node : bus->Nodes())
        if (node->InterfaceClass() == interfaceClass)
            list->nodes.push_back(node);
    return list;
}

void CVhpd::DestroyDeviceList(VhpdDeviceList* list)
{
    delete list;
}

uint32_t CVhpd::Open(int index, VhpdDeviceList* list, const VhpdGuid& interfaceClass)
{
    // The previous connection is dropped first, so a failed Open leaves the object closed.
    Close();
    if (list == nullptr || !(list->interfaceClass == interfaceClass) || index < 0)
        return kVhpdInvalidParameter;
    // Lets a caller enumerate by counting up: with two nodes, indexes 0 and 1 can be opened and 2
    // gives kVhpdNoMoreItems.
    if (static_cast<size_t>(index) >= list->nodes.size())
        return kVhpdNoMoreItems;
    const auto& node = list->nodes[static_cast<size_t>(index)];
    uint32_t status = node->Open();
    if (status != kVhpdSuccess)
        return status;
    // The members are set only after the node has opened, so IsOpen does not report a node that
    // refused.
    std::lock_guard lock(m_Mutex);
    m_Bus = list->bus;
    m_Node = node;
    return kVhpdSuccess;
}

void CVhpd::Close()
{
    std::lock_guard lock(m_Mutex);
    m_Node.reset();
    m_Bus.reset();
}

bool CVhpd::IsOpen() const
{
    std::lock_guard lock(m_Mutex);
    return m_Node != nullptr;
}

uint32_t CVhpd::AsyncRead(const VhpdAsyncRequest& request, void* buffer, uint32_t size,
                          uint32_t /*timeoutMs*/)
{
    // Held for the whole transfer, so a Close on another thread waits until the node has answered.
    std::lock_guard lock(m_Mutex);
    if (!m_Node)
        return kVhpdInvalidHandle;
    if (buffer == nullptr || size == 0)
        return kVhpdInvalidParameter;
    // Simulated nodes answer (or time out) at once, so there is nothing left to cancel.
    return m_Node->ReadBytes(VhpdAddress(request), static_cast<uint8_t*>(buffer), size);
}

uint32_t CVhpd::AsyncWrite(const VhpdAsyncRequest& request, const void* data, uint32_t size,
                           uint32_t /*timeoutMs*/)
{
    std::lock_guard lock(m_Mutex);
    if (!m_Node)
        return kVhpdInvalidHandle;
    if (data == nullptr || size == 0)
        return kVhpdInvalidParameter;
    return m_Node->WriteBytes(VhpdAddress(request), static_cast<const uint8_t*>(data), size);
}

uint32_t CVhpd::ReadTextDescriptor(char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    std::string text;
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Node)
            return 0;
        text = m_Node->TextDescriptor();
    }
    // Leaves room for the terminator: a 10-character text in a buffer of 8 is cut to 7, and 7 is
    // returned.
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

// The returned reference stays valid after Close; it is null while nothing is open.
std::shared_ptr<Ieee1394Bus> CVhpd::Bus() const
{
    std::lock_guard lock(m_Mutex);
    return m_Bus;
}

std::shared_ptr<Ieee1394Node> CVhpd::Node() const
{
    std::lock_guard lock(m_Mutex);
    return m_Node;
}

} // namespace platform
