/*
 * Builds, signs, checks and unpacks the datagrams exchanged with a device over the LAN, each with
 * its authentication tag in front and the payload behind it. Builders write the payload first and
 * end with SignPacket; on the way in, verify_lan_message sets up the reader from which the payload
 * is then taken. Signing and verifying share the one key context g_KeyStore, so set_lan_hmac_key
 * has to run before packets that need that key. The hmac_sha224 functions use other contexts and
 * leave it alone.
 */
#include "configapp/lan_messages.h"

#include <algorithm>
#include <cstring>

namespace configapp
{

namespace
{

// Set only when a firmware load starts; empty before.
HmacSha224Context g_KeyStore{};

// Reads `count` raw bytes when they lie wholly before the end, else zeros: one short field
// must not shift the ones after it.
template <size_t N> void GetField(DatagramReader* reader, uint8_t (&field)[N])
{
    GetBytes(reader, field, static_cast<int32_t>(N));
}
template <size_t N> void GetField(DatagramReader* reader, char (&field)[N])
{
    GetBytes(reader, field, static_cast<int32_t>(N));
}

} // namespace

int set_lan_hmac_key(const void* bytes, int length)
{
    // A longer key is cut to its first kLanMaxKey bytes, and a negative length counts as an empty
    // key.
    const int kept = std::clamp(length, 0, kLanMaxKey);
    HmacSha224Init(kept, bytes, &g_KeyStore);
    return 0;
}

int lan_hmac_key_length()
{
    return g_KeyStore.keyLength;
}

int peek_lan_message_type(const uint8_t* datagram, int length)
{
    if (datagram == nullptr || length <= kLanTypeOffset)
        return -1;
    // The byte is unsigned, so a type is 0 to 255 and cannot be mistaken for -1.
    return datagram[kLanTypeOffset];
}

int build_lan_request(const LanRequest& request, uint8_t buffer[kLanRequestSize])
{
    DatagramWriter writer = MakeDatagramWriter(buffer, kLanMaxDatagram, kLanTagSize);
    PutU8(&writer, request.type);
    PutU8(&writer, request.subType);
    PutBytes(&writer, request.key, kLanKeySize);
    return SignPacket(g_KeyStore, &writer);
}

int parse_device_info_reply(LanDeviceInfo* out, const uint8_t* datagram, int length)
{
    std::memset(out, 0, sizeof *out);
    if (datagram == nullptr || length <= kLanTagSize - 1)
        return kLanDatagramTooShort;
    // Reading starts behind the tag. A datagram that ends among the fields still returns 0, with
    // the missing ones zero, so a caller that depends on a field compares the length itself, as
    // PairWithDevice does for the masked key.
    DatagramReader reader{datagram, kLanTagSize, length, 0, 0};
    out->head[0] = GetU8(&reader);
    out->head[1] = GetU8(&reader);
    out->status = GetU8(&reader);
    GetField(&reader, out->nonceEcho);
    GetField(&reader, out->maskedKey);
    out->reserved = GetU8(&reader);
    out->flags = GetU8(&reader);
    GetField(&reader, out->firmwareVersion);
    GetField(&reader, out->serialNumber1);
    GetField(&reader, out->serialNumber2);
    GetField(&reader, out->macAddress);
    return 0;
}

int build_firmware_packet(const FirmwarePacket& packet, uint8_t* buffer)
{
    if (packet.length > kFirmwareDataSize)
        return -1;
    DatagramWriter writer = MakeDatagramWriter(buffer, kLanMaxDatagram, kLanTagSize);
    PutU8(&writer, packet.type);
    PutU32BE(&writer, packet.sequence);
    PutU8(&writer, packet.kind);
    PutU8(&writer, packet.constant);
    PutU32BE(&writer, packet.offset);
    PutU16BE(&writer, packet.length);
    // Short data is padded with zeros to the full block, so the packet size stays the same and the
    // length field tells how many bytes count.
    uint8_t data[kFirmwareDataSize] = {};
    std::memcpy(data, packet.data, packet.length);
    PutBytes(&writer, data, kFirmwareDataSize);
    return SignPacket(g_KeyStore, &writer);
}

int parse_firmware_ack(FirmwareAck* out, const uint8_t* datagram, int length)
{
    *out = FirmwareAck{};
    DatagramReader reader;
    const int check = verify_lan_message(&reader, datagram, length);
    out->type = GetU8(&reader);
    out->sequence = GetU32BE(&reader);
    out->status = GetU32BE(&reader);
    // A failed check takes precedence over a short payload. The fields are filled in either case,
    // so look at the result before using them.
    if (check == 0 && reader.underflow)
        return kLanDatagramTooShort;
    return check;
}

int verify_lan_message(DatagramReader* reader, const uint8_t* datagram, int length)
{
    return VerifyPacket(length, g_KeyStore, reader, datagram);
}

void hmac_sha224_init(HmacSha224Context* context, const void* key, int keyLength)
{
    HmacSha224Init(keyLength, key, context);
}

void hmac_sha224(const void* key, int keyLength, const void* message, int length, uint8_t* out,
                 int outLength)
{
    HmacSha224Context context;
    HmacSha224Init(keyLength, key, &context);
    uint8_t tag[kLanTagSize];
    HmacSha224Tag(context, message, static_cast<size_t>(std::max(length, 0)), tag);
    std::memcpy(out, tag, static_cast<size_t>(std::clamp(outLength, 0, kLanTagSize)));
}

void build_firmware_trailer(uint32_t size, uint32_t checksum, uint8_t out[kFirmwareTrailerSize])
{
    // Each word goes out low byte first, unlike the big-endian packet fields: a size of 0x00012345
    // becomes 45 23 01 00 at out[4] to out[7].
    const uint32_t words[3] = {kFirmwareTrailerMagic, size, checksum};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b)
            out[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
}

std::string DeviceText(const char (&field)[kLanDeviceTextSize])
{
    std::string text;
    for (char c : field)
    {
        if (c == '\0')
            break;
        // Bytes from 0x80 up also become '?', whether char is signed or not. A field without a
        // terminator ends with the array.
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

} // namespace configapp
