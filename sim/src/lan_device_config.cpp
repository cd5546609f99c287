/*
 * Decides how the emulated device answers pairing, poll and firmware datagrams, and builds the
 * signed replies without touching a socket. A request is first matched to the key that signed it,
 * and its reply is signed with that same key unless a fault asks for another. Firmware blocks must
 * carry the device key's tag; they fill an image in memory until a trailer block is checked
 * against it. Counters, button state and faults are plain members with no lock, so the caller must
 * serialise access.
 */
#include "lan_device_config.h"

#include <algorithm>
#include <cstring>

namespace sim
{

namespace
{

constexpr int kRequestSize = 46;
// The 16 bytes at offset 30 end at 46, which is the shortest request accepted.
constexpr int kKeyOffset = 30;
constexpr int kTextSize = 32;

void PutText(DatagramWriter* writer, const std::string& text)
{
    uint8_t field[kTextSize] = {};
    // At most 31 bytes are copied, so a longer text is cut and the field still ends in a zero.
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
    PutBytes(writer, field, sizeof field);
}

} // namespace

LanConfigResponder::LanConfigResponder(const LanConfigOptions& options, const uint8_t key[16])
    : m_Options(options), m_ButtonDown(options.pairingButtonDown), m_Faults(options.faults)
{
    std::memcpy(m_Key, key, sizeof m_Key);
    HmacSha224Init(sizeof m_Key, m_Key, &m_DeviceKey);
    HmacSha224Init(0, nullptr, &m_NoKey);
    uint8_t other[sizeof m_Key];
    for (size_t i = 0; i < sizeof other; ++i)
        other[i] = static_cast<uint8_t>(m_Key[i] ^ 0x5A);
    // Every byte differs from the device key, so replies signed with this context fail the check;
    // used for the bad tag fault.
    HmacSha224Init(sizeof other, other, &m_OtherKey);
}

const HmacSha224Context* LanConfigResponder::SignerOf(const uint8_t* data, int32_t length) const
{
    uint8_t tag[kLanTagSize];
    for (const HmacSha224Context* key : {&m_NoKey, &m_DeviceKey})
    {
        // The tag covers everything behind itself. The caller must have checked the length, or
        // this subtraction could go negative.
        HmacSha224Tag(*key, data + kLanTagSize, static_cast<size_t>(length - kLanTagSize), tag);
        if (std::memcmp(tag, data, kLanTagSize) == 0)
            return key;
    }
    return nullptr;
}

bool LanConfigResponder::HandleRequest(const uint8_t* data, int32_t length, Reply* reply)
{
    const HmacSha224Context* signer = length >= kRequestSize ? SignerOf(data, length) : nullptr;
    const uint8_t subType = length > kLanTypeOffset + 1 ? data[kLanTypeOffset + 1] : 0xFF;
    const uint8_t* field = data + kKeyOffset;
    const bool pairing = subType == 1;
    // A null signer stops the test before `field` is read, which keeps short datagrams from being
    // read past their end.
    const bool poll = subType == 0 && signer != nullptr &&
                      std::memcmp(field, m_Key, sizeof m_Key) == 0; // only the key's holder
    if (signer == nullptr || (!pairing && !poll))
    {
        ++m_Stats.rejected;
        return false;
    }
    // Counted before the drop below, so dropped requests show up here as well as in
    // repliesDropped.
    ++(pairing ? m_Stats.pairingRequests : m_Stats.pollRequests);
    if (m_Faults.dropReplies > 0)
    {
        --m_Faults.dropReplies;
        ++m_Stats.repliesDropped;
        return false;
    }

    // A pairing request without the button still gets a reply, but with a zero flag and a zero key
    // field.
    const bool handOver = pairing && m_ButtonDown && !m_Faults.refusePairing;
    DatagramWriter writer = MakeDatagramWriter(reply->bytes, kLanStatusSize, kLanTagSize);
    PutU8(&writer, kLanTypeRequest);
    PutU8(&writer, subType);
    PutU8(&writer, handOver ? 1 : 0);
    uint8_t echo[16] = {};
    uint8_t masked[16] = {};
    if (pairing)
    {
        std::memcpy(echo, field, sizeof echo);
        if (m_Faults.wrongNonce)
            echo[0] ^= 0x01;
    }
    // The requester recovers the key by applying its own 16 bytes again: 0x3C ^ 0x0F is sent as
    // 0x33, and 0x33 ^ 0x0F gives 0x3C. The request's bytes are used, not the echo, so a wrong
    // nonce does not alter this field.
    if (handOver)
        for (int i = 0; i < 16; ++i)
            masked[i] = static_cast<uint8_t>(m_Key[i] ^ field[i]);
    PutBytes(&writer, echo, sizeof echo);
    PutBytes(&writer, masked, sizeof masked);
    PutU8(&writer, 0);
    PutU8(&writer, m_ButtonDown ? 0x00 : 0x02);
    const LanDeviceIdentity& id = m_Options.identity;
    PutText(&writer, id.firmwareVersion);
    PutText(&writer, id.serialNumber1);
    PutText(&writer, id.serialNumber2);
    PutText(&writer, id.macAddress);
    SignPacket(m_Faults.badTag ? m_OtherKey : *signer, &writer);
    // Done after signing, so the tag has to be wiped; the minimum means this can shorten a reply
    // but not extend it.
    if (m_Faults.shortUnsignedReply > 0)
    {
        writer.length = std::min(writer.length, m_Faults.shortUnsignedReply);
        std::memset(reply->bytes, 0, std::min<size_t>(kLanTagSize, size_t(writer.length)));
    }

    reply->length = writer.length;
    reply->delayMicroseconds = std::max(0, m_Faults.delayMicroseconds);
    reply->fromOtherSource = m_Faults.otherSource;
    ++m_Stats.repliesSent;
    if (handOver)
        ++m_Stats.keysHandedOver;
    return true;
}

bool LanConfigResponder::HandleFirmwareBlock(const uint8_t* data, int32_t length, Reply* reply)
{
    constexpr int32_t kBlockSize = 1065;
    constexpr int32_t kHeader = 41;
    DatagramReader reader;
    if (length < kBlockSize || VerifyPacket(length, m_DeviceKey, &reader, data) != 0)
    {
        ++m_Stats.firmwareRejected;
        return false;
    }
    GetU8(&reader);
    const uint32_t sequence = GetU32BE(&reader);
    const uint8_t kind = GetU8(&reader);
    GetU8(&reader);
    const uint32_t offset = GetU32BE(&reader);
    // The cap matches the accepted length: 41 + 1024 = 1065, so the copy below stays inside the
    // datagram.
    const uint16_t count = std::min<uint16_t>(GetU16BE(&reader), 1024);
    ++m_Stats.firmwareBlocks;
    // Only the sequence just before counts as a repeat. The flag keeps a first block numbered 0
    // from matching the initial value.
    const bool resent = m_AnySequence && sequence == m_LastSequence;
    m_AnySequence = true;
    m_LastSequence = sequence;
    if (resent)
        ++m_Stats.firmwareResends;
    else if (kind == 0)
    {
        std::vector<uint8_t>& image = m_Firmware.image;
        // Grows to the farthest end seen, with gaps filled by zeros: offset 2048 and 100 bytes
        // give 2148.
        if (image.size() < size_t{offset} + count)
            image.resize(size_t{offset} + count);
        std::memcpy(image.data() + offset, data + kHeader, count);
        if (count == 0)
            ++m_Firmware.emptyBlocks;
    }
    else
    {
        // Trailer words are little-endian, unlike the header: bytes 24 02 11 20 read as
        // 0x20110224.
        auto le = [&](int at)
        {
            const uint8_t* p = data + kHeader + at;
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                   uint32_t{p[3]} << 24;
        };
        // The byte sum wraps at 32 bits. It covers the image as it stands now, so the trailer has
        // to follow the data.
        uint32_t sum = 0;
        for (uint8_t b : m_Firmware.image)
            sum += b;
        m_Firmware.trailerSeen = true;
        m_Firmware.trailerMatches =
            count == 12 && le(0) == 0x20110224 && le(4) == m_Firmware.image.size() && le(8) == sum;
    }

    // The block is already stored here, so when the sender repeats it, it counts as a resend and
    // is acknowledged without being stored twice.
    if (m_Faults.dropAcks > 0)
    {
        --m_Faults.dropAcks;
        ++m_Stats.acksDropped;
        return false;
    }
    uint32_t status = 0;
    if (m_Faults.refuseFirmware)
        status = 99;
    else if (m_Faults.firmwareErrorStatus != 0)
        status = m_Faults.firmwareErrorStatus;
    DatagramWriter writer = MakeDatagramWriter(reply->bytes, kLanStatusSize, kLanTagSize);
    PutU8(&writer, kLanTypeFirmwareAck);
    PutU32BE(&writer, m_Faults.wrongAckSequence ? sequence + 1 : sequence);
    if (!m_Faults.shortAck)
        PutU32BE(&writer, status);
    SignPacket(m_DeviceKey, &writer);
    reply->length = writer.length;
    reply->delayMicroseconds = std::max(0, m_Faults.ackDelayMicroseconds);
    reply->fromOtherSource = false;
    ++m_Stats.acksSent;
    return true;
}

} // namespace sim
