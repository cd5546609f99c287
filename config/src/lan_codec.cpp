/*
 * Packs and unpacks the datagrams exchanged with a LAN device and authenticates them with
 * HMAC-SHA-224. Each datagram starts with the tag, which covers all bytes behind it. To send, the
 * fields are written behind the space for the tag and SignPacket fills it in; on receipt,
 * VerifyPacket checks the tag before a field is read. Writer and reader note a buffer that is too
 * small in a flag instead of failing at each call. The order of the Put and Get calls is the wire
 * format, so both sides must change together.
 */
#include "config/lan_codec.h"

#include "config/sha224.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

constexpr int kHmacBlock = kSha224BlockSize;

// One byte of a big-endian integer.
inline void PutByte(DatagramWriter* writer, uint8_t value)
{
    if (writer->length < writer->capacity)
        writer->data[writer->length++] = value;
    else
        writer->overflow = 1;
}

inline uint8_t GetByte(DatagramReader* reader)
{
    uint8_t value = 0;
    if (reader->position < reader->end)
        value = reader->data[reader->position];
    else
        reader->underflow = 1;
    // A missing byte still takes its place, so the fields behind it are not read from the
    // wrong offsets.
    ++reader->position;
    return value;
}

void PutRaw(DatagramWriter* writer, const void* bytes, int32_t count)
{
    // Compared by subtraction, since length + count could overflow. A block that doesn't fit is
    // left out whole.
    if (count < 0 || writer->length > writer->capacity - count)
    {
        writer->overflow = 1;
        return;
    }
    std::memcpy(writer->data + writer->length, bytes, static_cast<size_t>(count));
    writer->length += count;
}

void GetRaw(DatagramReader* reader, void* bytes, int32_t count)
{
    if (count <= 0)
        return;
    // A block that runs past the end is delivered as zeros, never in part, so the caller's
    // variable always has a value.
    if (reader->position >= 0 && reader->position <= reader->end - count)
        std::memcpy(bytes, reader->data + reader->position, static_cast<size_t>(count));
    else
    {
        std::memset(bytes, 0, static_cast<size_t>(count));
        reader->underflow = 1;
    }
    // Moves on even after a failed read, for the same reason as in GetByte.
    reader->position += count;
}

// The tags differ in any byte: no early exit, so the time taken says nothing about where.
bool TagsEqual(const uint8_t* a, const uint8_t* b)
{
    uint8_t difference = 0;
    for (int i = 0; i < kLanTagSize; ++i)
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

// `length` is where writing starts, which leaves room for the tag or for bytes filled in by hand.
DatagramWriter MakeDatagramWriter(uint8_t* buffer, int32_t capacity, int32_t length)
{
    return DatagramWriter{buffer, length, capacity, 0};
}

void PutU8(DatagramWriter* writer, uint8_t value)
{
    PutByte(writer, value);
}

// The high byte goes first, whatever the machine's own order: 0x1234 is sent as 12 34.
void PutU16BE(DatagramWriter* writer, uint16_t value)
{
    PutByte(writer, static_cast<uint8_t>(value >> 8));
    PutByte(writer, static_cast<uint8_t>(value));
}

void PutU32BE(DatagramWriter* writer, uint32_t value)
{
    PutByte(writer, static_cast<uint8_t>(value >> 24));
    PutByte(writer, static_cast<uint8_t>(value >> 16));
    PutByte(writer, static_cast<uint8_t>(value >> 8));
    PutByte(writer, static_cast<uint8_t>(value));
}

void PutU16x3BE(DatagramWriter* writer, const uint16_t values[3])
{
    for (int i = 0; i < 3; ++i)
        PutU16BE(writer, values[i]);
}

// Unlike the integers, floating-point values are copied as they lie in memory, so both ends need
// the same byte order and format.
void PutDouble(DatagramWriter* writer, double value)
{
    PutRaw(writer, &value, sizeof value);
}

void PutFloat(DatagramWriter* writer, float value)
{
    PutRaw(writer, &value, sizeof value);
}

void PutBytes(DatagramWriter* writer, const void* bytes, int32_t count)
{
    PutRaw(writer, bytes, count);
}

uint8_t GetU8(DatagramReader* reader)
{
    return GetByte(reader);
}

uint16_t GetU16BE(DatagramReader* reader)
{
    // Read in a statement of its own: C++ doesn't fix which operand of `|` is evaluated first, so
    // two calls in one expression could swap the bytes.
    const uint16_t high = GetByte(reader);
    return static_cast<uint16_t>((high << 8) | GetByte(reader));
}

uint32_t GetU32BE(DatagramReader* reader)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | GetByte(reader);
    return value;
}

void GetU16x3BE(DatagramReader* reader, uint16_t values[3])
{
    for (int i = 0; i < 3; ++i)
        values[i] = GetU16BE(reader);
}

void GetU32x3BE(DatagramReader* reader, uint32_t values[3])
{
    for (int i = 0; i < 3; ++i)
        values[i] = GetU32BE(reader);
}

double GetDouble(DatagramReader* reader)
{
    double value;
    GetRaw(reader, &value, sizeof value);
    return value;
}

float GetFloat(DatagramReader* reader)
{
    float value;
    GetRaw(reader, &value, sizeof value);
    return value;
}

void GetBytes(DatagramReader* reader, void* bytes, int32_t count)
{
    GetRaw(reader, bytes, count);
}

namespace
{

// The hash after one pad block of the key: the state every tag of the key starts from.
void KeyedState(const uint8_t block[kHmacBlock], uint8_t padByte, uint32_t state[8])
{
    uint8_t pad[kHmacBlock];
    for (int i = 0; i < kHmacBlock; ++i)
        pad[i] = block[i] ^ padByte;
    Sha224Context sha;
    sha224_init(&sha);
    sha224_transform(&sha, pad, 1);
    std::memcpy(state, sha.hash, sizeof sha.hash);
}

// SHA-224 of a pad block (already compressed into `state`) followed by `message`.
void HashAfterPad(const uint32_t state[8], const void* message, size_t length,
                  uint8_t digest[kSha224DigestSize])
{
    Sha224Context sha;
    std::memcpy(sha.hash, state, sizeof sha.hash);
    // The pad block counts as already hashed. SHA-224 puts the total length into its last block,
    // so without this the digest would be wrong.
    sha.total = kHmacBlock;
    sha.buffered = 0;
    sha224_update(&sha, message, length);
    sha224_final(&sha, digest);
}

} // namespace

// A key longer than kLanMaxKey is replaced by its digest. A null key or a length of 0 or less
// gives a context with keyLength 0, with which VerifyPacket accepts nothing.
void HmacSha224Init(int32_t keyLength, const void* key, HmacSha224Context* context)
{
    if (keyLength <= 0 || key == nullptr)
        context->keyLength = 0;
    else if (keyLength > kLanMaxKey)
    {
        sha224(key, static_cast<size_t>(keyLength), context->key);
        context->keyLength = kSha224DigestSize;
    }
    else
    {
        std::memcpy(context->key, key, static_cast<size_t>(keyLength));
        context->keyLength = keyLength;
    }

    // HMAC wants a key of exactly one block: a shorter one is filled up with zeros, a longer one
    // is hashed first.
    uint8_t block[kHmacBlock] = {};
    const int32_t length = context->keyLength;
    if (length > kHmacBlock)
        sha224(context->key, static_cast<size_t>(length), block);
    else if (length > 0)
        std::memcpy(block, context->key, static_cast<size_t>(length));
    KeyedState(block, 0x36, context->innerState);
    KeyedState(block, 0x5c, context->outerState);
    context->prepared = true;
}

void HmacSha224Tag(const HmacSha224Context& context, const void* message, size_t length,
                   uint8_t tag[kLanTagSize])
{
    // The context is const, so one without the two states is prepared in a local copy. That
    // repeats the key work on every call; HmacSha224Init avoids it. The recursion goes one level
    // deep, because Init sets `prepared`.
    if (!context.prepared)
    {
        HmacSha224Context ready;
        const int32_t keyLength = std::min(context.keyLength, kLanMaxKey);
        HmacSha224Init(keyLength, context.key, &ready);
        HmacSha224Tag(ready, message, length, tag);
        return;
    }
    uint8_t inner[kSha224DigestSize];
    // The inner hash covers the message and the outer one covers the inner digest.
    HashAfterPad(context.innerState, message, length, inner);
    HashAfterPad(context.outerState, inner, sizeof inner, tag);
}

// Returns the length of the whole datagram, tag included, or -1 if a write overflowed or the space
// for the tag isn't covered. It has to be the last step, as a later change to the bytes makes the
// tag wrong.
int SignPacket(const HmacSha224Context& context, DatagramWriter* writer)
{
    if (writer->length <= kLanTagSize - 1 || writer->overflow)
        return -1;
    HmacSha224Tag(context, writer->data + kLanTagSize,
                  static_cast<size_t>(writer->length - kLanTagSize), writer->data);
    return writer->length;
}

int VerifyPacket(int32_t length, const HmacSha224Context& context, DatagramReader* reader,
                 const uint8_t* data)
{
    // The reader is set up in full before the checks, so it is in a defined state even when the
    // datagram is rejected. It starts at the first byte behind the tag.
    reader->data = data;
    reader->position = kLanTagSize;
    reader->end = data != nullptr ? length : 0;
    reader->underflow = 0;
    if (length < kLanTagSize || data == nullptr)
        reader->status = kLanDatagramTooShort;
    else if (context.keyLength <= 0)
        reader->status = kLanBadTag;
    else
    {
        uint8_t tag[kLanTagSize];
        HmacSha224Tag(context, data + kLanTagSize, static_cast<size_t>(length - kLanTagSize), tag);
        reader->status = TagsEqual(tag, data) ? 0 : kLanBadTag;
    }
    return reader->status;
}

// `buffer` must hold kLanMaxDatagram bytes, as that is the capacity the writer assumes. The result
// is the one of SignPacket.
int PackCommandPacket(uint8_t* buffer, const LanCommandRecord& record,
                      const HmacSha224Context& context)
{
    // These four bytes follow the 28-byte tag directly, and the writer carries on at 32. A servo
    // rate of 1000 is 0x03E8 and is stored as 03 E8.
    buffer[28] = record.type;
    buffer[29] = record.subType;
    buffer[30] = static_cast<uint8_t>(record.servoRate >> 8);
    buffer[31] = static_cast<uint8_t>(record.servoRate);

    DatagramWriter writer = MakeDatagramWriter(buffer, kLanMaxDatagram, 32);
    PutU16x3BE(&writer, record.dac);
    PutU8(&writer, record.controlFlags);
    PutDouble(&writer, record.deviceTime);
    PutDouble(&writer, record.arrivalTime);
    PutDouble(&writer, record.sendTime);
    PutU32BE(&writer, record.commandCounter);
    PutU32BE(&writer, record.deviceSequence);
    PutDouble(&writer, record.sendTimeAgain);
    PutU32BE(&writer, record.reserved);
    PutU16x3BE(&writer, record.reserved2);
    return SignPacket(context, &writer);
}

// Returns 0 or the status of the rejection. The record is cleared first, so a rejected datagram
// leaves zeros and no old values.
int UnpackCommandPacket(LanCommandRecord* record, const HmacSha224Context& context,
                        const uint8_t* data, int32_t length)
{
    *record = LanCommandRecord{};
    DatagramReader reader;
    const int status = VerifyPacket(length, context, &reader, data);
    if (status != 0)
        return status;
    // Tested after the tag, so a short datagram with a wrong tag is reported as a bad tag.
    if (length < kLanCommandSize)
        return kLanDatagramTooShort;

    record->type = GetU8(&reader);
    record->subType = GetU8(&reader);
    record->servoRate = GetU16BE(&reader);
    GetU16x3BE(&reader, record->dac);
    record->controlFlags = GetU8(&reader);
    record->deviceTime = GetDouble(&reader);
    record->arrivalTime = GetDouble(&reader);
    record->sendTime = GetDouble(&reader);
    record->commandCounter = GetU32BE(&reader);
    record->deviceSequence = GetU32BE(&reader);
    record->sendTimeAgain = GetDouble(&reader);
    record->reserved = GetU32BE(&reader);
    GetU16x3BE(&reader, record->reserved2);
    return 0;
}

// Works like UnpackCommandPacket for the other direction. Bytes behind the last field are covered
// by the tag but otherwise ignored.
int UnpackStatusPacket(LanStatusRecord* record, const HmacSha224Context& context,
                       const uint8_t* data, int32_t length)
{
    std::memset(record, 0, sizeof *record);
    DatagramReader reader;
    const int status = VerifyPacket(length, context, &reader, data);
    if (status != 0)
        return status;
    // Missing fields would read as zeros: encoder counts of 0, a clear fault byte, a device
    // time of 0. Such a status is dropped rather than taken for the arm's state.
    if (length < kLanStatusMinSize)
        return kLanDatagramTooShort;

    record->type = GetU8(&reader);
    record->statusWord = GetU32BE(&reader);
    GetU16x3BE(&reader, record->encoders);
    GetU32x3BE(&reader, record->deviceWords1);
    GetU16x3BE(&reader, record->gimbal);
    record->statusBits = GetU8(&reader);
    record->watchdog = GetU8(&reader);
    record->speedErrors = GetU8(&reader);
    record->deviceValue = GetDouble(&reader);
    record->deviceSequence = GetU32BE(&reader);
    record->deviceWord = GetU32BE(&reader);
    record->deviceTime = GetDouble(&reader);
    record->deviceTiming2 = GetDouble(&reader);
    record->deviceTiming3 = GetDouble(&reader);
    for (float& t : record->temperatures)
        t = GetFloat(&reader);
    record->motorCurrent = GetFloat(&reader);
    GetBytes(&reader, record->deviceValue2, sizeof record->deviceValue2);
    GetBytes(&reader, record->deviceText, sizeof record->deviceText);
    for (float& m : record->measured)
        m = GetFloat(&reader);
    GetU16x3BE(&reader, record->deviceWords2);
    GetU16x3BE(&reader, record->deviceWords3);
    return 0;
}

// Turns a period into a whole number of cycles per second that fits 16 bits: 0.001 gives 1000, and
// 3.0 gives 0 after rounding.
uint16_t LanCommandRate(double periodSeconds)
{
    // Written as a negated comparison so that NaN is caught too.
    if (!(periodSeconds > 0.0) || !std::isfinite(periodSeconds))
        return 0;
    const double rate = std::round(1.0 / periodSeconds);
    // Limited before the cast, because converting a double that doesn't fit the integer type is
    // undefined. A period of 0.00001 would be 100000 and gives 65535.
    if (rate >= 65535.0)
        return 65535;
    return static_cast<uint16_t>(rate);
}
