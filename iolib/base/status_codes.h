#pragma once
// Connection results and their translation into the library's status codes.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_status.h>

class CIOConnection;

// Answers of the connection operations: 1 for success, else one of these.
enum : int
{
    kConnOk = 1,
    kConnBoardIndex = -6,    // board index Channel above 1
    kConnNotAvailable = -7,  // not on the two-board EPP link
    kConnCannotOpen = -11,   // no configuration, or the device cannot be opened
    kConnBadIndex = -12,     // IEEE 1394 node 64 or more, EPP port above 3
    kConnNoServoClock = -13, // servo clock unavailable, or starting/stopping it failed
    kConnCommFailed = -15,
    kConnWatchdog = -16,
    kConnOverCurrent = -17,
    kConnOverSpeed = -18,
    kConnPortTest = -19,
    kConnRateRefused = -20,
};

// The status code of connection result `result` on a link of `cardType`.
int TranslateConnectionError(int32_t cardType, int result);

// The same for a connection; a connection without a configuration counts as no known link.
int TranslateConnectionError(const CIOConnection* connection, int result);
