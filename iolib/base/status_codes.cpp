/*
 * Maps the connection operations' results to the library's status codes. The numbers differ on the
 * two sides, so a result must be translated exactly once: -6 becomes -3, while -3 becomes -19.
 */
#include "base/status_codes.h"

#include <VelgrinIoLib42/velgrin_connection.h>

#include "config/device_config.h"

int TranslateConnectionError(int32_t cardType, int result)
{
    switch (result)
    {
    case 1:
        return kVelgrinOk;
    case -2:
        return -18;
    case -3:
        return -19;
    case -4:
        return -20;
    case -5:
        return -21;
    case -6:
        return -3;
    case -7:
        return -22;
    case -8:
        return -8;
    case -9:
        return -25;
    case -10:
        return -23;
    case -12:
        return -24;
    case -13:
        return -26;
    case -14:
        return -27;
    case -15:
        // Results -15 and -19 are the two that depend on the link.
        return cardType == kCard1394 ? -31 : -28;
    case -16:
        return -4;
    case -17:
        return -2;
    case -18:
        return -13;
    case -19:
        if (cardType == kCardEPP || cardType == kCardDoubleEPP)
        {
            return -29;
        }
        return cardType == kCard1394 ? -32 : -30;
    case -20:
        return -14;
    default: // 0, -1, -11 and anything unknown
        return kVelgrinNotSupported;
    }
}

int TranslateConnectionError(const CIOConnection* connection, int result)
{
    const ConnectionConfig* config = connection ? connection->GetConfig() : nullptr;
    // Card type 0 matches no link tested above, so -15 gives -28 and -19 gives -30.
    return TranslateConnectionError(config ? config->CardType : 0, result);
}
