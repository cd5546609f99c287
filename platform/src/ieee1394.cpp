#include "platform/ieee1394.h"

#include "platform/ieee1394_sim.h"

#include <cstdio>
#include <cstring>

namespace platform
{

class VhpdDeviceList
{
public:
    std::shared_ptr<Ieee1394Bus> bus;
    VhpdGuid interfaceClass{};
    std::vector<std::shared_ptr<Ieee1394Node>> nodes;
};

void Ieee1394Bus::AddNode(std::shared_ptr<Ieee1394Node> node)
{
    std::lock_guard lock(m_Mutex);
    m_Nodes.push_back(std::move(node));
}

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

namespace
{

std::mutex g_busMutex;
std::shared_ptr<Ieee1394Bus> g_bus;

} // namespace

std::shared_ptr<Ieee1394Bus> GetIeee1394Bus()
{
    std::lock_guard lock(g_busMutex);
    if (!g_bus)
    {
        std::string error;
        g_bus = LoadSimulated1394BusFromEnvironment(error);
        if (!error.empty())
            std::fprintf(stderr, "%s\n", error.c_str());
    }
    return g_bus;
}

void SetIeee1394Bus(std::shared_ptr<Ieee1394Bus> bus)
{
    std::lock_guard lock(g_busMutex);
    g_bus = std::move(bus);
}

CVhpd::CVhpd() = default;
CVhpd::~CVhpd() = default;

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
    Close();
    if (list == nullptr || !(list->interfaceClass == interfaceClass) || index < 0)
        return kVhpdInvalidParameter;
    if (static_cast<size_t>(index) >= list->nodes.size())
        return kVhpdNoMoreItems;
    const auto& node = list->nodes[static_cast<size_t>(index)];
    uint32_t status = node->Open();
    if (status != kVhpdSuccess)
        return status;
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
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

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
