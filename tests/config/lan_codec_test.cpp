/*
 * Checks the HMAC-SHA-224 code and the LAN datagram codec built on it, using published vectors,
 * OpenSSL as a second implementation, and datagrams laid out by hand. A context made by Key feeds
 * the pack, sign, verify and unpack calls. A packed datagram carries its 28-byte tag first and the
 * signed body after it, so offsets in the tests count from the tag and the body starts at 28. Byte
 * arrays are compared as hex text, which makes a failed comparison readable. The tests share only
 * constant data and build their own contexts and buffers.
 */
#include "config/lan_codec.h"

#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Gives exactly two digits per byte, so the callers can cut a prefix by digits or turn a text
// length back into bytes by halving it. The three-character buffer holds two digits and the
// terminator of snprintf.
std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// Makes a repeatable pattern from a seed: with 0x21 the bytes start 0x21, 0x28, and byte 8 is 0x21
// + 56 + 1 = 0x5a. The i >> 3 term keeps the pattern from repeating after 256 bytes, which i * 7
// alone would do, so a long input read from the wrong place gives another tag.
std::vector<uint8_t> Bytes(size_t count, uint8_t seed)
{
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
    return v;
}

// Runs the key schedule once and returns the finished context by value. An empty vector is passed
// as length 0, and its data() may then be null.
HmacSha224Context Key(const std::vector<uint8_t>& key)
{
    HmacSha224Context context;
    HmacSha224Init(static_cast<int32_t>(key.size()), key.data(), &context);
    return context;
}

// Shared by the tests as a constant. Those that need a wrong key copy it and flip one bit of the
// copy.
const std::vector<uint8_t> kDeviceKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                         0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// The three times are exact in binary, so they can be compared with == after a round trip. The
// sequence number has four different bytes, which makes a swapped byte order visible. Fields not
// set here stay 0 through the braces, among them the reserved ones that the byte-for-byte test
// expects as zeros.
LanCommandRecord ExampleCommand()
{
    LanCommandRecord c{};
    c.type = kLanTypeServoCommand;
    c.subType = 1;
    c.servoRate = 1000;
    c.dac[0] = c.dac[1] = c.dac[2] = 2047;
    c.controlFlags = 0x08;
    c.deviceTime = 12.5;
    c.arrivalTime = 0.25;
    c.sendTime = 0.375;
    c.commandCounter = 1;
    c.deviceSequence = 0x01020304;
    c.sendTimeAgain = 0.375;
    return c;
}

} // namespace

TEST(HmacSha224, Rfc4231Cases)
{
    struct Case
    {
        std::vector<uint8_t> key;
        std::string data;
        const char* tag; // a truncated tag compares only its own length
    };
    // This key runs from 0x01 to 0x19, 25 bytes in order.
    std::vector<uint8_t> counting(25);
    for (int i = 0; i < 25; ++i)
        counting[i] = static_cast<uint8_t>(i + 1);
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), "Hi There",
         "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {{'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {std::vector<uint8_t>(20, 0xaa), std::string(50, '\xdd'),
         "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
        {counting, std::string(50, '\xcd'),
         "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
        {std::vector<uint8_t>(20, 0x0c), "Test With Truncation",
         "0e2aea68a90c8d37c988bcdb9fca6fa8"},
        // 131-byte keys: hashed before use.
        {std::vector<uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
        {std::vector<uint8_t>(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. "
         "The key needs to be hashed before being used by the HMAC algorithm.",
         "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    };
    int number = 1;
    for (const Case& c : cases)
    {
        uint8_t tag[kLanTagSize];
        HmacSha224Tag(Key(c.key), c.data.data(), c.data.size(), tag);
        const std::string expected = c.tag;
        // A full tag is 56 digits and is compared whole. The truncation case lists 32 digits, so
        // only the first 16 of its 28 bytes are compared.
        EXPECT_EQ(Hex(tag, sizeof tag).substr(0, expected.size()), expected) << "case " << number;
        ++number;
    }
}

TEST(HmacSha224, MatchesOpenSslForKeysAndMessagesOfEverySizeClass)
{
    // Keys around the 64-byte block and beyond the 1,000-byte store, which keeps the digest.
    for (size_t keyLength : {0, 1, 16, 63, 64, 65, 131, 1000, 1001, 4000})
        for (size_t length : {0, 1, 55, 56, 61, 89, 180, 1444})
        {
            // Of the message lengths, 55 and 56 lie on either side of the point where SHA-224
            // padding needs one more block, and 61 is the signed part of an 89-byte command.
            // Crossed with the ten key lengths, this gives 80 combinations.
            const std::vector<uint8_t> key = Bytes(keyLength, 0x5a);
            const std::vector<uint8_t> message = Bytes(length, 0x21);
            uint8_t ours[kLanTagSize];
            HmacSha224Tag(Key(key), message.data(), message.size(), ours);

            uint8_t theirs[EVP_MAX_MD_SIZE];
            unsigned size = 0;
            const uint8_t none = 0; // OpenSSL refuses a null key, even of length 0
            // Stops the test on failure, since the digest buffer would hold nothing to compare.
            ASSERT_NE(HMAC(EVP_sha224(), key.empty() ? &none : key.data(),
                           static_cast<int>(key.size()), message.data(), message.size(), theirs,
                           &size),
                      nullptr);
            ASSERT_EQ(size, unsigned(kLanTagSize));
            EXPECT_EQ(Hex(ours, sizeof ours), Hex(theirs, size))
                << "key " << keyLength << ", message " << length;
        }
}

TEST(HmacSha224, ReinitialisingAContextReplacesItsKeyedStates)
{
    // A connection opened again with another key keeps its context: nothing of the old
    // key's states may survive, whether the new key is shorter, longer or absent.
    const std::vector<uint8_t> message = Bytes(61, 0x33);
    // Starts from a key longer than a block, so that a shorter key set afterwards would show
    // anything left behind.
    HmacSha224Context reused = Key(Bytes(131, 0x01));
    for (size_t keyLength : {16, 0, 64, 1001, 16})
    {
        // The length also serves as the seed (1001 becomes 0xe9), so the keys differ in content
        // and not just in length. The last 16-byte key equals the first one and must give the same
        // tag again after the others have been in the context.
        const std::vector<uint8_t> key = Bytes(keyLength, static_cast<uint8_t>(keyLength));
        HmacSha224Init(static_cast<int32_t>(key.size()), key.data(), &reused);
        uint8_t again[kLanTagSize], fresh[kLanTagSize];
        HmacSha224Tag(reused, message.data(), message.size(), again);
        // A context that never held another key is the reference, so no fixed digests are needed
        // here.
        HmacSha224Tag(Key(key), message.data(), message.size(), fresh);
        EXPECT_EQ(Hex(again, sizeof again), Hex(fresh, sizeof fresh)) << "key " << keyLength;
    }
}

TEST(HmacSha224, AZeroedContextTagsAsTheEmptyKeyAndOneFilledByHandAsItsKey)
{
    // Key stores that start zeroed (no key before a pairing) or that are filled without the
    // key schedule still tag as their key says.
    const std::vector<uint8_t> message = Bytes(61, 0x44);
    uint8_t theirs[kLanTagSize], ours[kLanTagSize];
    HmacSha224Context zeroed{};
    HmacSha224Tag(zeroed, message.data(), message.size(), ours);
    HmacSha224Tag(Key({}), message.data(), message.size(), theirs);
    EXPECT_EQ(Hex(ours, sizeof ours), Hex(theirs, sizeof theirs));

    // Only the key bytes and their length are set, and the rest stays zero. HmacSha224Tag
    // therefore has to reach the right tag without anything HmacSha224Init would have prepared.
    HmacSha224Context byHand{};
    std::memcpy(byHand.key, kDeviceKey.data(), kDeviceKey.size());
    byHand.keyLength = static_cast<int32_t>(kDeviceKey.size());
    HmacSha224Tag(byHand, message.data(), message.size(), ours);
    HmacSha224Tag(Key(kDeviceKey), message.data(), message.size(), theirs);
    EXPECT_EQ(Hex(ours, sizeof ours), Hex(theirs, sizeof theirs));
}

TEST(LanCodec, CommandDatagramByteForByte)
{
    uint8_t buffer[kLanMaxDatagram] = {};
    ASSERT_EQ(PackCommandPacket(buffer, ExampleCommand(), Key(kDeviceKey)), 89);

    // Doubles travel in the machine's own byte order, while the integers in the table are
    // big-endian. On a little-endian machine 12.5, which is 0x4029000000000000, becomes
    // "0000000000002940".
    auto le = [](double v)
    {
        uint8_t b[8];
        std::memcpy(b, &v, 8);
        return Hex(b, 8);
    };
    struct Field
    {
        int offset;
        std::string bytes;
    } fields[] = {
        {28, "68"},                   // type
        {29, "01"},                   // sub-type
        {30, "03e8"},                 // 1000 Hz
        {32, "07ff07ff07ff"},         // DAC words at zero torque
        {38, "08"},                   // amplifiers on
        {39, le(12.5)},               // device time
        {47, le(0.25)},               // arrival time
        {55, le(0.375)},              // send time
        {63, "00000001"},             // command counter
        {67, "01020304"},             // device sequence
        {71, le(0.375)},              // send time again
        {79, "00000000000000000000"}, // reserved
    };
    // Each field must start where the one before it ended: 28 + 1 = 29, 29 + 1 = 30, 30 + 2 = 32,
    // and so on to 79 + 10 = 89. A field missing from the table would show up as a gap, so no byte
    // of the body goes unchecked.
    int end = 28;
    for (const Field& f : fields)
    {
        EXPECT_EQ(f.offset, end) << "fields leave no gap";
        EXPECT_EQ(Hex(buffer + f.offset, f.bytes.size() / 2), f.bytes) << "offset " << f.offset;
        end = f.offset + static_cast<int>(f.bytes.size() / 2);
    }
    EXPECT_EQ(end, 89);

    // The tag is the HMAC of bytes 28-88 as any HMAC-SHA-224 computes it.
    uint8_t tag[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // The 61 bytes from offset 28 leave out the tag itself, which could not cover its own value.
    HMAC(EVP_sha224(), kDeviceKey.data(), static_cast<int>(kDeviceKey.size()), buffer + 28, 61, tag,
         &size);
    EXPECT_EQ(Hex(buffer, kLanTagSize), Hex(tag, size));
}

TEST(LanCodec, TamperingWithAnyByteFailsTheCheck)
{
    uint8_t buffer[kLanMaxDatagram];
    const HmacSha224Context key = Key(kDeviceKey);
    ASSERT_EQ(PackCommandPacket(buffer, ExampleCommand(), key), 89);
    DatagramReader reader;
    ASSERT_EQ(VerifyPacket(89, key, &reader, buffer), 0);
    // A successful check leaves the reader on the first body byte, with its end at the datagram
    // length, ready for the field getters.
    EXPECT_EQ(reader.position, 28);
    EXPECT_EQ(reader.end, 89);

    for (int i = 0; i < 89; ++i)
        for (uint8_t flip : {0x01, 0x80})
        {
            // Flips the lowest and then the highest bit of each byte. In bytes 0-27 this alters
            // the tag received, and from 28 on it alters the tag computed; both must fail. The
            // second XOR restores the byte, so one bit at a time is wrong and the length checks
            // below start from the valid datagram.
            buffer[i] ^= flip;
            EXPECT_EQ(VerifyPacket(89, key, &reader, buffer), kLanBadTag) << "byte " << i;
            buffer[i] ^= flip;
        }
    // Dropping or adding a byte changes what the tag covers.
    EXPECT_EQ(VerifyPacket(88, key, &reader, buffer), kLanBadTag);
    // Gives the extra byte a defined value, as the buffer was never initialised and packing wrote
    // 89 bytes.
    buffer[89] = 0;
    EXPECT_EQ(VerifyPacket(90, key, &reader, buffer), kLanBadTag);
    // Another key.
    std::vector<uint8_t> other = kDeviceKey;
    // Changes the last key byte, so a key cut short by even one byte would be noticed.
    other[15] ^= 1;
    EXPECT_EQ(VerifyPacket(89, Key(other), &reader, buffer), kLanBadTag);
}

TEST(LanCodec, ShortDatagramsAndMissingKeys)
{
    const HmacSha224Context key = Key(kDeviceKey);
    HmacSha224Context none;
    HmacSha224Init(0, nullptr, &none);
    uint8_t buffer[64] = {};
    DatagramReader reader;

    // Lengths below 28 cannot hold a tag and get their own result, distinct from a bad tag. The
    // negative length has to be caught while still signed, because as a size_t it would be huge.
    EXPECT_EQ(VerifyPacket(20, key, &reader, buffer), kLanDatagramTooShort);
    EXPECT_EQ(VerifyPacket(27, key, &reader, buffer), kLanDatagramTooShort);
    EXPECT_EQ(VerifyPacket(0, key, &reader, buffer), kLanDatagramTooShort);
    EXPECT_EQ(VerifyPacket(-5, key, &reader, buffer), kLanDatagramTooShort);

    // A tag over an empty body.
    DatagramWriter writer = MakeDatagramWriter(buffer, sizeof buffer, 28);
    ASSERT_EQ(SignPacket(key, &writer), 28);
    EXPECT_EQ(VerifyPacket(28, key, &reader, buffer), 0);
    // A read past the end gives 0, which a real byte could also be. The underflow flag is what
    // tells the two apart.
    EXPECT_EQ(GetU8(&reader), 0);
    EXPECT_TRUE(reader.underflow);

    // Without a key nothing checks, not even a datagram signed with the empty key.
    ASSERT_EQ(SignPacket(none, &writer), 28);
    EXPECT_EQ(VerifyPacket(28, none, &reader, buffer), kLanBadTag);
    uint8_t command[kLanMaxDatagram];
    ASSERT_EQ(PackCommandPacket(command, ExampleCommand(), key), 89);
    EXPECT_EQ(VerifyPacket(89, none, &reader, command), kLanBadTag);
    // A negative key length counts as no key, even though the pointer leads to real key bytes.
    HmacSha224Init(-3, kDeviceKey.data(), &none);
    EXPECT_EQ(VerifyPacket(89, none, &reader, command), kLanBadTag);
}

TEST(LanCodec, CommandDecodesAsEncodedAndOnlyWithItsKeyAndEveryField)
{
    const HmacSha224Context key = Key(kDeviceKey);
    uint8_t buffer[kLanMaxDatagram] = {};
    LanCommandRecord sent = ExampleCommand();
    // Reserved fields get values other than 0, so the round trip proves they are carried and not
    // just filled with zeros.
    sent.reserved = 0xA1B2C3D4;
    sent.reserved2[2] = 0x0102;
    ASSERT_EQ(PackCommandPacket(buffer, sent, key), kLanCommandSize);

    LanCommandRecord got;
    ASSERT_EQ(UnpackCommandPacket(&got, key, buffer, kLanCommandSize), 0);
    EXPECT_EQ(got.type, kLanTypeServoCommand);
    EXPECT_EQ(got.subType, 1);
    EXPECT_EQ(got.servoRate, 1000);
    EXPECT_EQ(got.dac[2], 2047);
    EXPECT_EQ(got.controlFlags, 0x08);
    EXPECT_EQ(got.deviceTime, 12.5);
    EXPECT_EQ(got.arrivalTime, 0.25);
    EXPECT_EQ(got.sendTime, 0.375);
    EXPECT_EQ(got.commandCounter, 1u);
    EXPECT_EQ(got.deviceSequence, 0x01020304u);
    EXPECT_EQ(got.sendTimeAgain, 0.375);
    EXPECT_EQ(got.reserved, 0xA1B2C3D4u);
    EXPECT_EQ(got.reserved2[2], 0x0102);

    // Refused: another key, no key, a changed byte, and a datagram that checks but is cut
    // short of its fields. Each leaves the record cleared.
    std::vector<uint8_t> other = kDeviceKey;
    other[0] ^= 1;
    HmacSha224Context none;
    HmacSha224Init(0, nullptr, &none);
    uint8_t cut[kLanMaxDatagram];
    // Copies the body without its last byte, 60 bytes behind the tag space, and signs it afresh.
    // The tag is therefore right for 88 bytes, and only the missing field byte can be the reason
    // for refusal.
    DatagramWriter writer = MakeDatagramWriter(cut, kLanMaxDatagram, kLanTagSize);
    PutBytes(&writer, buffer + kLanTagSize, kLanCommandSize - 1 - kLanTagSize);
    ASSERT_EQ(SignPacket(key, &writer), kLanCommandSize - 1);
    uint8_t changed[kLanMaxDatagram];
    std::memcpy(changed, buffer, sizeof changed);
    // Byte 60 lies in the send time, at offsets 55-62, and the tag is left as it was.
    changed[60] ^= 0x10;
    struct Case
    {
        const char* what;
        HmacSha224Context context;
        const uint8_t* data;
        int32_t length;
        int result;
    } cases[] = {
        {"another key", Key(other), buffer, kLanCommandSize, kLanBadTag},
        {"no key", none, buffer, kLanCommandSize, kLanBadTag},
        {"a changed byte", key, changed, kLanCommandSize, kLanBadTag},
        {"signed but one byte short", key, cut, kLanCommandSize - 1, kLanDatagramTooShort},
        {"shorter than a tag", key, buffer, 20, kLanDatagramTooShort},
    };
    for (const Case& c : cases)
    {
        // Fills the record with non-zero bytes before each case, so the zeros expected below can
        // come only from the call under test.
        std::memset(&got, 0x5A, sizeof got);
        EXPECT_EQ(UnpackCommandPacket(&got, c.context, c.data, c.length), c.result) << c.what;
        EXPECT_EQ(got.servoRate, 0) << c.what;
        EXPECT_EQ(got.deviceSequence, 0u) << c.what;
        EXPECT_EQ(got.sendTimeAgain, 0.0) << c.what;
    }
}

TEST(LanCodec, WriterAndReaderBounds)
{
    uint8_t buffer[16];
    std::memset(buffer, 0xee, sizeof buffer);

    // Two bytes left: the integer keeps its first two bytes, the flag is set.
    DatagramWriter writer = MakeDatagramWriter(buffer, 6, 4);
    PutU32BE(&writer, 0x11223344);
    EXPECT_EQ(writer.length, 6);
    EXPECT_TRUE(writer.overflow);
    EXPECT_EQ(Hex(buffer + 4, 3), "1122ee");

    // Seven bytes left: a double is not written at all.
    writer = MakeDatagramWriter(buffer, 15, 8);
    // Integers are cut at the limit, but a double goes in whole or not at all, and then the length
    // does not move.
    PutDouble(&writer, 1.0);
    EXPECT_EQ(writer.length, 8);
    EXPECT_TRUE(writer.overflow);
    EXPECT_EQ(Hex(buffer + 8, 8), "eeeeeeeeeeeeeeee");
    // Eight fit exactly.
    writer = MakeDatagramWriter(buffer, 16, 8);
    PutDouble(&writer, 1.0);
    EXPECT_EQ(writer.length, 16);
    EXPECT_FALSE(writer.overflow);

    // A datagram whose writer overflowed or that holds no body is not signed.
    uint8_t big[kLanMaxDatagram + 8];
    const HmacSha224Context key = Key(kDeviceKey);
    writer = MakeDatagramWriter(big, kLanMaxDatagram, kLanMaxDatagram - 2);
    PutU32BE(&writer, 1);
    EXPECT_EQ(SignPacket(key, &writer), -1);
    // A length of 27 is one byte less than the tag needs. A length of exactly 28 is signed, as the
    // test of short datagrams shows.
    writer = MakeDatagramWriter(big, kLanMaxDatagram, 27);
    EXPECT_EQ(SignPacket(key, &writer), -1);
    // A datagram filled to the last byte has not overflowed and is signed.
    writer = MakeDatagramWriter(big, kLanMaxDatagram, kLanMaxDatagram);
    EXPECT_EQ(SignPacket(key, &writer), kLanMaxDatagram);

    // Reading past the end: missing integer bytes are 0, a raw field not wholly inside is
    // all zeros, and later fields stay at their own offsets.
    const uint8_t data[] = {0xaa, 0xbb, 0xcc, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Reads from position 1 up to end 3. The array continues with 0x01, but the getter must stop
    // at the reader's end, so the result is bb cc followed by two zero bytes.
    DatagramReader reader{data, 1, 3, 0, 0};
    EXPECT_EQ(GetU32BE(&reader), 0xbbcc0000u);
    EXPECT_TRUE(reader.underflow);
    reader = DatagramReader{data, 1, 9, 0, 0};
    double expected;
    std::memcpy(&expected, data + 1, 8);
    EXPECT_EQ(GetDouble(&reader), expected); // bytes 1-8 fit exactly: read
    EXPECT_FALSE(reader.underflow);
    reader = DatagramReader{data, 2, 9, 0, 0};
    EXPECT_EQ(GetDouble(&reader), 0.0); // bytes 2-9: one missing
    EXPECT_TRUE(reader.underflow);
    // The position moves on by the full eight bytes, 2 + 8 = 10, although nothing was read. That
    // is how the fields after a missing one keep their offsets.
    EXPECT_EQ(reader.position, 10);
    reader = DatagramReader{data, 0, 9, 0, 0};
    uint16_t words[3];
    // Takes bytes 0-5. The next call starts at byte 6, finds 04 05 06 and one missing byte, and
    // has nothing left for its second and third values.
    GetU16x3BE(&reader, words);
    EXPECT_EQ(words[0], 0xaabb);
    EXPECT_EQ(words[2], 0x0203);
    uint32_t longs[3];
    GetU32x3BE(&reader, longs);
    EXPECT_EQ(longs[0], 0x04050600u);
    EXPECT_EQ(longs[1], 0u);
    EXPECT_TRUE(reader.underflow);
}

namespace
{

// A status datagram written by hand at the offsets of the wire layout.
class StatusDatagram
{
public:
    // Writes literal offsets instead of using the codec's writer, so an error shared by writer and
    // reader cannot hide. Bytes 0-27 stay zero until Signed puts the tag there.
    StatusDatagram() : bytes(kLanStatusSize, 0)
    {
        bytes[28] = kLanTypeServoStatus;
        U32(29, 0xdeadbeef);
        U16(33, 1111); // encoder Y
        U16(35, 2222); // encoder Z
        U16(37, 3333); // encoder X
        U32(39, 7);
        U32(43, 8);
        U32(47, 9);
        U16(51, 4444);
        U16(53, 5555);
        U16(55, 6666);
        bytes[57] = 0xc3;
        bytes[58] = 0x21;
        bytes[59] = 0x71;
        Raw(60, 3.25);
        U32(68, 0x0a0b0c0d);
        U32(72, 77);
        Raw(76, 123.5);
        Raw(84, 4.5);
        Raw(92, 5.5);
        // The f suffix matters: Raw copies as many bytes as its argument type has, and a double
        // would write eight and run into the next slot.
        for (int i = 0; i < 8; ++i)
            Raw(100 + 4 * i, 30.0f + i);
        Raw(132, 3.75f);
        bytes[136] = 0x99;
        // Copies the 15 characters without a terminator. The zero bytes that follow end the
        // string.
        std::memcpy(&bytes[140], "emulated device", 15);
        for (int i = 0; i < 6; ++i)
            Raw(172 + 4 * i, -100.0f * (i + 1));
        // Six consecutive words, which the record splits into deviceWords2 and deviceWords3 with
        // three each.
        for (int i = 0; i < 6; ++i)
            U16(196 + 2 * i, static_cast<uint16_t>(0x100 + i));
    }

    // Cuts first and signs afterwards, so a shortened datagram still has a valid tag and tests the
    // length rule alone. The length must be at least 28, or the subtraction wraps around, and at
    // most the size of the template. The template itself is not changed, so one object can serve
    // many lengths.
    std::vector<uint8_t> Signed(int length, const HmacSha224Context& key) const
    {
        std::vector<uint8_t> out(bytes.begin(), bytes.begin() + length);
        HmacSha224Tag(key, out.data() + 28, out.size() - 28, out.data());
        return out;
    }

    std::vector<uint8_t> bytes;

private:
    // Puts the high byte first, and U32 builds on it: 0xdeadbeef at 29 becomes de ad be ef.
    void U16(int at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
    }
    void U32(int at, uint32_t v)
    {
        U16(at, static_cast<uint16_t>(v >> 16));
        U16(at + 2, static_cast<uint16_t>(v));
    }
    // Copies the value in the machine's byte order, as the wire format has it for floating-point
    // fields. memcpy also works at offsets that are not aligned for the type.
    template <class T> void Raw(int at, T v) { std::memcpy(&bytes[at], &v, sizeof v); }
};

} // namespace

TEST(LanCodec, StatusDatagramDecodesEveryField)
{
    const HmacSha224Context key = Key(kDeviceKey);
    const std::vector<uint8_t> status = StatusDatagram().Signed(kLanStatusSize, key);
    LanStatusRecord r;
    ASSERT_EQ(UnpackStatusPacket(&r, key, status.data(), kLanStatusSize), 0);

    // The literal pins the value of the type constant used to build the datagram.
    EXPECT_EQ(r.type, 0x69);
    EXPECT_EQ(r.statusWord, 0xdeadbeefu);
    // The record keeps the order of the wire, so index 0 is Y and index 2 is X.
    EXPECT_EQ(r.encoders[0], 1111);
    EXPECT_EQ(r.encoders[1], 2222);
    EXPECT_EQ(r.encoders[2], 3333);
    EXPECT_EQ(r.deviceWords1[0], 7u);
    EXPECT_EQ(r.deviceWords1[2], 9u);
    EXPECT_EQ(r.gimbal[0], 4444);
    EXPECT_EQ(r.gimbal[2], 6666);
    EXPECT_EQ(r.statusBits, 0xc3);
    EXPECT_EQ(r.watchdog, 0x21);
    EXPECT_EQ(r.speedErrors, 0x71);
    EXPECT_EQ(r.deviceValue, 3.25);
    EXPECT_EQ(r.deviceSequence, 0x0a0b0c0du);
    EXPECT_EQ(r.deviceWord, 77u);
    EXPECT_EQ(r.deviceTime, 123.5);
    EXPECT_EQ(r.deviceTiming2, 4.5);
    EXPECT_EQ(r.deviceTiming3, 5.5);
    EXPECT_EQ(r.temperatures[0], 30.0f);
    EXPECT_EQ(r.temperatures[7], 37.0f);
    EXPECT_EQ(r.motorCurrent, 3.75f);
    EXPECT_EQ(r.deviceValue2[0], 0x99);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.deviceText), "emulated device");
    EXPECT_EQ(r.measured[0], -100.0f);
    EXPECT_EQ(r.measured[5], -600.0f);
    EXPECT_EQ(r.deviceWords2[0], 0x100);
    EXPECT_EQ(r.deviceWords3[2], 0x105);
}

TEST(LanCodec, ShortStatusesAreDecodedOnlyWhenEveryFieldTheLibraryReadsIsThere)
{
    const HmacSha224Context key = Key(kDeviceKey);
    const StatusDatagram status;
    LanStatusRecord r;

    // 200 bytes: the device words at the end are cut, everything used is there.
    std::vector<uint8_t> d = status.Signed(200, key);
    ASSERT_EQ(UnpackStatusPacket(&r, key, d.data(), 200), 0);
    EXPECT_EQ(r.encoders[2], 3333);
    EXPECT_EQ(r.measured[2], -300.0f);
    EXPECT_EQ(r.deviceWords2[1], 0x101); // bytes 198-199 arrived
    EXPECT_EQ(r.deviceWords2[2], 0);
    EXPECT_EQ(r.deviceWords3[0], 0);

    // The third measurement takes bytes 180-183 and the fourth starts at 184. The shortest
    // accepted status thus has the third one whole and gives 0 for the fourth.
    d = status.Signed(kLanStatusMinSize, key);
    ASSERT_EQ(UnpackStatusPacket(&r, key, d.data(), kLanStatusMinSize), 0);
    EXPECT_EQ(r.measured[2], -300.0f);
    EXPECT_EQ(r.measured[3], 0.0f);

    // One byte less would read the X measurement as 0: dropped although its tag checks.
    for (int length : {kLanStatusMinSize - 1, 100, 29})
    {
        d = status.Signed(length, key);
        DatagramReader reader;
        // Shows first that the tag is good, so the refusal below can come only from the length.
        ASSERT_EQ(VerifyPacket(length, key, &reader, d.data()), 0);
        std::memset(&r, 0x5a, sizeof r);
        EXPECT_EQ(UnpackStatusPacket(&r, key, d.data(), length), kLanDatagramTooShort) << length;
        EXPECT_EQ(r.type, 0) << "the record is cleared, nothing of the datagram is used";
        EXPECT_EQ(r.encoders[0], 0);
    }

    // A bad tag: nothing decoded.
    d = status.Signed(kLanStatusSize, key);
    d[40] ^= 4;
    EXPECT_EQ(UnpackStatusPacket(&r, key, d.data(), kLanStatusSize), kLanBadTag);
    EXPECT_EQ(r.encoders[0], 0);
    EXPECT_EQ(UnpackStatusPacket(&r, key, d.data(), 20), kLanDatagramTooShort);
}

TEST(LanCodec, CommandRateIsTheRateItself)
{
    // The period is what the worker keeps: 1 / rate. Truncating 1 / period loses a hertz
    // for many rates (454 Hz among them).
    for (int rate = 450; rate <= 2050; ++rate)
        ASSERT_EQ(LanCommandRate(1.0 / rate), rate) << rate;
    // 999.6 has to be rounded to the nearest hertz; cutting off the fraction would give 999.
    EXPECT_EQ(LanCommandRate(1.0 / 999.6), 1000);
    EXPECT_EQ(LanCommandRate(0.0), 0);
    EXPECT_EQ(LanCommandRate(-0.001), 0);
    // NaN compares false with everything, so a test for period <= 0 alone would let it through to
    // the integer conversion.
    EXPECT_EQ(LanCommandRate(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(LanCommandRate(std::numeric_limits<double>::infinity()), 0);
    // A rate of 1e9 is held at the largest value that fits the two-byte rate field of the command.
    EXPECT_EQ(LanCommandRate(1e-9), 65535);
}
