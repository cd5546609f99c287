// The utility's LAN messages over the one datagram codec: what the device reads of a request
// and a firmware block, and what the utility takes from a reply and an acknowledgement.
#include "configapp/lan_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace configapp;

namespace
{

// The sixteen bytes all differ, so a key that is cut short, shifted or reversed on its way into
// the HMAC gives another tag.
const uint8_t kKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                          0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// The key store outlives a single test, so it is emptied before and after each one; a test that
// needs a stored key sets it itself, and the order of the tests does not matter.
class LanMessages : public ::testing::Test
{
protected:
    void SetUp() override { set_lan_hmac_key(nullptr, 0); }
    void TearDown() override { set_lan_hmac_key(nullptr, 0); }

    // A signed datagram of `length` bytes whose body is `body` (from byte 28), padded with
    // `fill`, as a device would send it with `key`.
    static std::vector<uint8_t> Signed(const std::vector<uint8_t>& body, int length,
                                       const uint8_t* key, int keyLength, uint8_t fill = 0)
    {
        std::vector<uint8_t> d(static_cast<size_t>(length), fill);
        // Without room for a tag the datagram goes back as plain fill. The early return also keeps
        // the unsigned subtraction below from wrapping and the 28-byte tag from being written past
        // the end.
        if (length < kLanTagSize)
            return d;
        // A short datagram cuts the body and a long one keeps the fill behind it: length 100 takes
        // 100 - 28 = 72 body bytes.
        std::memcpy(d.data() + kLanTagSize, body.data(),
                    std::min(body.size(), d.size() - kLanTagSize));
        // The tag comes last because it covers everything behind it, padding included. The key is
        // passed in rather than taken from the store, so a datagram can be signed with a key the
        // store does not hold.
        HmacSha224Context context;
        HmacSha224Init(keyLength, key, &context);
        HmacSha224Tag(context, d.data() + kLanTagSize, d.size() - kLanTagSize, d.data());
        return d;
    }
};

TEST_F(LanMessages, RequestCarriesTypeSubTypeAndKeyFieldSignedWithTheKeyStore)
{
    const LanRequest pairing{kLanTypeRequest,
                             kLanSubTypePairing,
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
    uint8_t d[kLanRequestSize];
    // 46 bytes are the 28-byte tag, the type at 28, the subtype at 29 and the 16-byte key field
    // from 30.
    ASSERT_EQ(build_lan_request(pairing, d), 46);
    EXPECT_EQ(peek_lan_message_type(d, 46), 0x66);
    EXPECT_EQ(d[29], 1);
    EXPECT_EQ(0, std::memcmp(d + 30, pairing.key, 16));
    // Signed with the empty store: the device checks it with the empty key.
    uint8_t tag[kLanTagSize];
    hmac_sha224("", 0, d + kLanTagSize, kLanRequestSize - kLanTagSize, tag, kLanTagSize);
    EXPECT_EQ(0, std::memcmp(tag, d, kLanTagSize));
    DatagramReader reader;
    EXPECT_EQ(verify_lan_message(&reader, d, 46), kLanBadTag) << "an empty store verifies nothing";

    set_lan_hmac_key(kKey, 16);
    ASSERT_EQ(build_lan_request({kLanTypeRequest, kLanSubTypePoll, {}}, d), 46);
    EXPECT_EQ(d[29], 0);
    EXPECT_EQ(verify_lan_message(&reader, d, 46), 0);
    // Byte 45 is the last of the datagram, so one flipped bit there shows that the tag covers the
    // message to its end.
    d[45] ^= 1;
    EXPECT_EQ(verify_lan_message(&reader, d, 46), kLanBadTag);
    // The type sits at byte 28, so a length of 28 holds none, although the buffer behind it does.
    EXPECT_EQ(peek_lan_message_type(d, 28), -1);
}

TEST_F(LanMessages, ReplyFieldsReadOnlyWhereTheyFitWhole)
{
    // Body: head, status, nonce echo, masked key, byte, flags, then four 32-byte texts.
    std::vector<uint8_t> body = {0xAA, 0xBB, 1};
    // In the datagram the counting bytes become the nonce echo at 31 to 46 (0x40 to 0x4F) and the
    // masked key at 47 to 62 (0x50 to 0x5F), which is why maskedKey[15] reads 0x5F below.
    for (int i = 0; i < 32; ++i)
        body.push_back(static_cast<uint8_t>(0x40 + i));
    body.push_back(0);
    body.push_back(0x02);
    for (const char* t : {"fw 2.4.1", "EV-0042", "BRD-1042", "02:00:00:00:00:42"})
    {
        char field[32] = {};
        // Copying at most 31 characters into a zeroed field leaves a terminator.
        std::strncpy(field, t, sizeof field - 1);
        body.insert(body.end(), field, field + 32);
    }
    struct Case
    {
        int length;
        int result;
        bool head, firmware, serial1, serial2, mac;
    };
    // The texts start at 65, 97, 129 and 161. Length 160 lacks the last byte of serial 2, which
    // then reads as empty instead of cut, and 161 completes it. Length 28 is a bare tag and still
    // parses, with every field 0.
    for (const Case c :
         {Case{27, -100, false, false, false, false, false},
          Case{28, 0, false, false, false, false, false},
          Case{100, 0, true, true, false, false, false},
          Case{160, 0, true, true, true, false, false}, // serial 2 ends at 160
          Case{161, 0, true, true, true, true, false}, Case{193, 0, true, true, true, true, true}})
    {
        SCOPED_TRACE(c.length);
        // The store is empty in this test, yet these replies parse: parse_device_info_reply does
        // not make its result depend on the tag.
        const std::vector<uint8_t> d = Signed(body, c.length, kKey, 16);
        LanDeviceInfo info;
        // The 0x55 pattern shows that the parser clears what it does not fill, even when it
        // returns -100 for 27 bytes.
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(parse_device_info_reply(&info, d.data(), c.length), c.result);
        EXPECT_EQ(info.head[0], c.head ? 0xAA : 0);
        EXPECT_EQ(info.status, c.head ? 1 : 0);
        EXPECT_EQ(info.flags, c.head ? 0x02 : 0);
        EXPECT_EQ(info.maskedKey[15], c.head ? 0x5F : 0);
        EXPECT_EQ(DeviceText(info.firmwareVersion), c.firmware ? "fw 2.4.1" : "");
        EXPECT_EQ(DeviceText(info.serialNumber1), c.serial1 ? "EV-0042" : "");
        EXPECT_EQ(DeviceText(info.serialNumber2), c.serial2 ? "BRD-1042" : "");
        EXPECT_EQ(DeviceText(info.macAddress), c.mac ? "02:00:00:00:00:42" : "");
    }
}

TEST_F(LanMessages, DeviceTextsStayInsideTheirFieldAndPrintable)
{
    char field[32];
    // With no terminator the text must end at the field's 32 bytes and not run into whatever lies
    // behind it.
    std::memset(field, 'A', sizeof field); // no terminator at all
    EXPECT_EQ(DeviceText(field), std::string(32, 'A'));
    // Escape, line feed, 0x7F and 0xC3 each become one question mark; angle brackets are printable
    // and stay, so a caller that shows rich text has to escape them itself.
    std::strcpy(field, "ok\x1b[2J\n<b>\x7f\xc3");
    EXPECT_EQ(DeviceText(field), "ok?[2J?<b>??");
}

TEST_F(LanMessages, FirmwareBlockIsAlways1065BytesWithBigEndianHeader)
{
    set_lan_hmac_key(kKey, 16);
    FirmwarePacket p{};
    p.type = kLanTypeFirmwareBlock;
    p.sequence = 0x01020304;
    p.kind = kFirmwareKindData;
    p.constant = kFirmwareConstant;
    p.offset = 0x00000800;
    p.length = 3;
    // Filling the whole array makes any byte copied beyond `length` show up as nonzero in the
    // checks below.
    std::memset(p.data, 0xEE, sizeof p.data); // only the first three are data
    uint8_t d[kLanMaxDatagram];
    ASSERT_EQ(build_firmware_packet(p, d), kFirmwarePacketSize);
    // After the type come the sequence (1, 2, 3, 4), the kind and constant, the offset (0, 0, 8,
    // 0) and the length (0, 3), high byte first. The data therefore starts at 41, and the byte at
    // 44 is already padding.
    const uint8_t header[] = {0x6B, 1, 2, 3, 4, 0, 2, 0, 0, 8, 0, 0, 3, 0xEE, 0xEE, 0xEE, 0};
    EXPECT_EQ(0, std::memcmp(d + 28, header, sizeof header));
    bool restZero = true;
    for (int i = 44; i < kFirmwarePacketSize; ++i)
        restZero = restZero && d[i] == 0;
    EXPECT_TRUE(restZero);
    DatagramReader reader;
    EXPECT_EQ(verify_lan_message(&reader, d, kFirmwarePacketSize), 0);

    p.length = 0;
    EXPECT_EQ(build_firmware_packet(p, d), kFirmwarePacketSize);
    // Index 41 is the first data byte. It held 0xEE after the build above, so the builder has to
    // clear a buffer that is used again.
    EXPECT_EQ(d[44 - 3], 0) << "an empty block carries no data";
    p.length = kFirmwareDataSize + 1;
    EXPECT_EQ(build_firmware_packet(p, d), -1);

    uint8_t trailer[kFirmwareTrailerSize];
    // Unlike the block header, the trailer stores its numbers low byte first: offset 0x800 becomes
    // 00 08 00 00.
    build_firmware_trailer(0x00000800, 0xA1B2C3D4, trailer);
    const uint8_t expected[] = {0x24, 0x02, 0x11, 0x20, 0x00, 0x08,
                                0x00, 0x00, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, std::memcmp(trailer, expected, sizeof expected));
}

TEST_F(LanMessages, AcknowledgementCountsOnlyWhenSignedAndWhole)
{
    // Type, four sequence bytes and four status bytes make 9, so a whole acknowledgement is 28 + 9
    // = 37 bytes. At 35 two of the status bytes are gone.
    const std::vector<uint8_t> accepted = {0x6C, 0, 0, 0x12, 0x34, 0, 0, 0, 0};
    const std::vector<uint8_t> refused = {0x6C, 0, 0, 0x12, 0x34, 0, 0, 0, 99};
    const uint8_t other[16] = {9};
    struct Case
    {
        const char* name;
        bool storeKey;
        std::vector<uint8_t> datagram;
        // A refusal parses with result 0 and shows in `status`, so a caller has to look at both.
        int result;
        uint32_t status;
    };
    const Case cases[] = {
        {"accepted", true, Signed(accepted, 37, kKey, 16), 0, 0},
        {"refused", true, Signed(refused, 37, kKey, 16), 0, 99},
        {"other key", true, Signed(accepted, 37, other, 16), kLanBadTag, 0},
        {"empty store", false, Signed(accepted, 37, nullptr, 0), kLanBadTag, 0},
        // Signed, but the status is missing: it must not read as "accepted".
        {"no status", true, Signed(refused, 35, kKey, 16), kLanDatagramTooShort, 0},
        {"no tag", true, std::vector<uint8_t>(20), kLanDatagramTooShort, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The datagrams were signed with keys of their own when the table was built; this sets
        // what the receiving side checks them with. A length of 0 empties the store although a
        // pointer is given.
        set_lan_hmac_key(kKey, c.storeKey ? 16 : 0);
        FirmwareAck ack;
        EXPECT_EQ(parse_firmware_ack(&ack, c.datagram.data(), static_cast<int>(c.datagram.size())),
                  c.result);
        if (c.result == 0)
        {
            EXPECT_EQ(ack.type, 0x6C);
            EXPECT_EQ(ack.sequence, 0x1234u);
            EXPECT_EQ(ack.status, c.status);
        }
    }
}

TEST_F(LanMessages, OneShotHmacCopiesThePrefixOfTheTag)
{
    uint8_t full[28];
    // The zeroed buffer lets part[10] show that a request for ten bytes writes no eleventh.
    uint8_t part[28] = {};
    hmac_sha224(kKey, 16, "abc", 3, full, 28);
    hmac_sha224(kKey, 16, "abc", 3, part, 10);
    EXPECT_EQ(0, std::memcmp(full, part, 10));
    EXPECT_EQ(part[10], 0);
    HmacSha224Context c;
    // This initialiser takes the context first and the key before its length, the reverse of
    // HmacSha224Init; the context it fills has to give the same tag as the one-shot call.
    hmac_sha224_init(&c, kKey, 16);
    uint8_t tag[28];
    HmacSha224Tag(c, "abc", 3, tag);
    EXPECT_EQ(0, std::memcmp(full, tag, 28));
}

} // namespace
