// The device list's share of LAN discovery: it owns the query, its callers run discoveries
// on it and choose the outgoing interface through its socket.
#include "config/device_config.h"
#include "config/mdns.h"

DiscoveredDevice* CDeviceConfigList::DiscoverLanDevices(double timeoutSeconds)
{
    if (m_Query == nullptr)
        return nullptr;
    return ::DiscoverLanDevices(m_Query, timeoutSeconds);
}

int CDeviceConfigList::DiscoveryError(int which) const
{
    // A list whose query could not be allocated has never been usable.
    if (m_Query == nullptr)
        return platform::kWsaENoBufs;
    return which == 1 ? m_Query->lastSocketError : m_Query->status;
}

int CDeviceConfigList::DiscoverySocket() const
{
    return m_Query == nullptr ? platform::kInvalidSocket : m_Query->socket;
}
