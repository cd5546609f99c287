/*
 * Pins the translation of link result codes into status codes. Most results translate alike for
 * every card type, while -15 and -19 depend on the card. A connection passed instead of a card
 * type supplies the type from its configuration.
 */
#include <gtest/gtest.h>

#include "base/status_codes.h"
#include "config/device_config.h"
#include "support/fake_connection.h"

namespace
{

TEST(StatusCodes, ConnectionResultsTranslate)
{
    struct Case
    {
        // Results without a status of their own, such as 2, 5 and -1000, share -10 with result 0.
        int result;
        int status;
    } common[] = {
        {1, 0},     {0, -10},   {-1, -10},  {-2, -18},  {-3, -19}, {-4, -20},
        {-5, -21},  {-6, -3},   {-7, -22},  {-8, -8},   {-9, -25}, {-10, -23},
        {-11, -10}, {-12, -24}, {-13, -26}, {-14, -27}, {-16, -4}, {-17, -2},
        {-18, -13}, {-20, -14}, {-21, -10}, {2, -10},   {5, -10},  {-1000, -10},
    };
    for (int32_t card :
         std::initializer_list<int32_t>{kCardEPP, kCardDoubleEPP, kCard1394, kCardLAN, 0})
    {
        for (const Case& c : common)
        {
            EXPECT_EQ(TranslateConnectionError(card, c.result), c.status)
                << "card " << card << " result " << c.result;
        }
    }
}

TEST(StatusCodes, CommunicationAndPortTestDependOnTheLink)
{
    // The EPP cards differ from LAN only in the port test, -29 against -30; 1394 differs in both
    // columns.
    struct Case
    {
        int32_t card;
        int comm;     // result -15
        int portTest; // result -19
    } cases[] = {
        {kCardEPP, -28, -29}, {kCardDoubleEPP, -28, -29}, {kCard1394, -31, -32},
        {kCardLAN, -28, -30}, {kCardNull, -28, -30},      {0, -28, -30},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TranslateConnectionError(c.card, -15), c.comm) << c.card;
        EXPECT_EQ(TranslateConnectionError(c.card, -19), c.portTest) << c.card;
    }
}

TEST(StatusCodes, TheConnectionSuppliesItsLink)
{
    // The link keeps using this record, so changing CardType after construction changes the next
    // translation from -31 to -28.
    ConnectionConfig config{};
    config.CardType = kCard1394;
    FakeConnection link(&config);
    EXPECT_EQ(TranslateConnectionError(&link, -15), -31);
    config.CardType = kCardLAN;
    EXPECT_EQ(TranslateConnectionError(&link, -15), -28);
    // A null connection is accepted and gives the LAN answer.
    EXPECT_EQ(TranslateConnectionError(static_cast<const CIOConnection*>(nullptr), -15), -28);
}

} // namespace
