#pragma once
// The one place where a device's connection object is made. Each link registers its maker
// here; a link whose maker is not in the table is not available, and a device on it cannot
// be opened. Tests put a scripted connection in place of a link.
#include <VelgrinIoLib42/velgrin_device_data.h>

class CIOConnection;

enum class ConnectionKind
{
    EPP,        // CardType 1
    DoubleEPP,  // CardType 2: a second board for the gimbal
    IEEE1394,   // CardType 3
    Double1394, // CardType 3 with ModelType 4
    LAN,        // CardType 5
};
constexpr int kConnectionKindCount = 5;

// Constructs a connection of one kind on the device's data record (the connection keeps
// the address of its ConnectionConfig block; the LAN link also reads the record itself).
// Null when the connection cannot be allocated. Must not throw.
using ConnectionMaker = CIOConnection* (*)(_VELGRIN_DEVICE_DATA& data);

// A new, unopened connection of `kind`; null when the link is not available here or the
// allocation failed. The caller owns the result.
CIOConnection* CreateLinkConnection(ConnectionKind kind, _VELGRIN_DEVICE_DATA& data);

// Replaces the maker of `kind` (null restores the built-in one) and returns the one that
// was in force. Not for use while devices are being opened on other threads.
ConnectionMaker SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker);
