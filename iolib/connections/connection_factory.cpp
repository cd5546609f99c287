#include "connections/connection_factory.h"

#include <atomic>

#include "connections/epp_connection.h"
#include "connections/ieee1394_connection.h"
#include "connections/udp_connection.h"

namespace
{

// The links of this build. A link adds its maker at its own kind when it is built in; an
// empty entry leaves devices on that link unopenable (the device reports -8).
constexpr ConnectionMaker kBuiltInMakers[kConnectionKindCount] = {
    MakeEPPConnection,        // EPP
    MakeDoubleEPPConnection,  // DoubleEPP
    Make1394Connection,       // IEEE1394
    MakeDouble1394Connection, // Double1394
    MakeUDPConnection,        // LAN
};

std::atomic<ConnectionMaker> g_Makers[kConnectionKindCount] = {
    kBuiltInMakers[0], kBuiltInMakers[1], kBuiltInMakers[2], kBuiltInMakers[3], kBuiltInMakers[4],
};

int IndexOf(ConnectionKind kind)
{
    int index = static_cast<int>(kind);
    return index >= 0 && index < kConnectionKindCount ? index : -1;
}

} // namespace

CIOConnection* CreateLinkConnection(ConnectionKind kind, _VELGRIN_DEVICE_DATA& data)
{
    int index = IndexOf(kind);
    if (index < 0)
    {
        return nullptr;
    }
    ConnectionMaker maker = g_Makers[index].load();
    return maker ? maker(data) : nullptr;
}

ConnectionMaker SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker)
{
    int index = IndexOf(kind);
    if (index < 0)
    {
        return nullptr;
    }
    return g_Makers[index].exchange(maker ? maker : kBuiltInMakers[index]);
}
