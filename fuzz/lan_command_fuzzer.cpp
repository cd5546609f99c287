// libFuzzer target for the servo command datagram as a device receives it (the device
// emulator decodes it with UnpackCommandPacket): no input may read outside the datagram or
// be taken without the key's tag. The first input byte picks whether the rest is sent as it
// is, with the right tag put on it, or is taken as a command record to encode and decode
// again, which must give the record back.
#include "config/lan_codec.h"
#include "fuzz_support.h"

#include <cstring>

using fuzz::Be16;
using fuzz::Be32;
using fuzz::Require;
using fuzz::SameBytes;

namespace
{

constexpr uint8_t kKey[16] = {0x5d, 0x02, 0xc8, 0x7a, 0x19, 0xe3, 0x44, 0xb0,
                              0x6f, 0x97, 0x21, 0xdc, 0x38, 0x8e, 0xf5, 0x0b};

bool AllZeroDouble(double v)
{
    return fuzz::AllZero(&v, sizeof v);
}

bool Cleared(const LanCommandRecord& r)
{
    LanCommandRecord zero;
    std::memset(&zero, 0, sizeof zero);
    return r.type == 0 && r.subType == 0 && r.servoRate == 0 && r.controlFlags == 0 &&
           std::memcmp(r.dac, zero.dac, sizeof r.dac) == 0 && AllZeroDouble(r.deviceTime) &&
           AllZeroDouble(r.arrivalTime) && AllZeroDouble(r.sendTime) && r.commandCounter == 0 &&
           r.deviceSequence == 0 && AllZeroDouble(r.sendTimeAgain) && r.reserved == 0 &&
           std::memcmp(r.reserved2, zero.reserved2, sizeof r.reserved2) == 0;
}

void CheckDecoded(const LanCommandRecord& r, const uint8_t* d)
{
    Require(r.type == d[28] && r.subType == d[29] && r.servoRate == Be16(d + 30));
    for (int i = 0; i < 3; ++i)
    {
        Require(r.dac[i] == Be16(d + 32 + 2 * i));
        Require(r.reserved2[i] == Be16(d + 83 + 2 * i));
    }
    Require(r.controlFlags == d[38]);
    Require(SameBytes(r.deviceTime, d + 39) && SameBytes(r.arrivalTime, d + 47) &&
            SameBytes(r.sendTime, d + 55) && SameBytes(r.sendTimeAgain, d + 71));
    Require(r.commandCounter == Be32(d + 63) && r.deviceSequence == Be32(d + 67));
    Require(r.reserved == Be32(d + 79));
}

bool SameRecord(const LanCommandRecord& a, const LanCommandRecord& b)
{
    return a.type == b.type && a.subType == b.subType && a.servoRate == b.servoRate &&
           std::memcmp(a.dac, b.dac, sizeof a.dac) == 0 && a.controlFlags == b.controlFlags &&
           std::memcmp(&a.deviceTime, &b.deviceTime, 8) == 0 &&
           std::memcmp(&a.arrivalTime, &b.arrivalTime, 8) == 0 &&
           std::memcmp(&a.sendTime, &b.sendTime, 8) == 0 && a.commandCounter == b.commandCounter &&
           a.deviceSequence == b.deviceSequence &&
           std::memcmp(&a.sendTimeAgain, &b.sendTimeAgain, 8) == 0 && a.reserved == b.reserved &&
           std::memcmp(a.reserved2, b.reserved2, sizeof a.reserved2) == 0;
}

// The record's fields from raw bytes, in datagram order (zeros past the end).
LanCommandRecord RecordFrom(const uint8_t* p, size_t n)
{
    uint8_t b[61] = {}; // the fields of the datagram after the tag
    std::memcpy(b, p, n < sizeof b ? n : sizeof b);
    LanCommandRecord r{};
    size_t at = 0;
    auto take = [&](void* field, size_t size)
    {
        std::memcpy(field, b + at, size);
        at += size;
    };
    take(&r.type, 1);
    take(&r.subType, 1);
    take(&r.servoRate, 2);
    take(r.dac, 6);
    take(&r.controlFlags, 1);
    take(&r.deviceTime, 8);
    take(&r.arrivalTime, 8);
    take(&r.sendTime, 8);
    take(&r.commandCounter, 4);
    take(&r.deviceSequence, 4);
    take(&r.sendTimeAgain, 8);
    take(&r.reserved, 4);
    take(r.reserved2, 6);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 + 4000) // the emulator's receive buffer
        return 0;
    static HmacSha224Context context;
    HmacSha224Init(sizeof kKey, kKey, &context);
    const uint8_t mode = data[0] % 3;

    if (mode == 2)
    {
        const LanCommandRecord sent = RecordFrom(data + 1, size - 1);
        uint8_t buffer[kLanCommandSize];
        Require(PackCommandPacket(buffer, sent, context) == kLanCommandSize);
        Require(fuzz::TagMatches(kKey, sizeof kKey, buffer, sizeof buffer));
        LanCommandRecord received;
        Require(UnpackCommandPacket(&received, context, buffer, kLanCommandSize) == 0);
        Require(SameRecord(sent, received));
        // One changed byte anywhere is refused and leaves nothing behind.
        const size_t at = size > 1 ? data[1] % kLanCommandSize : 0;
        buffer[at] ^= 0x01;
        Require(UnpackCommandPacket(&received, context, buffer, kLanCommandSize) == kLanBadTag);
        Require(Cleared(received));
        return 0;
    }

    const int length = static_cast<int>(size - 1);
    uint8_t* datagram = new uint8_t[size - 1 > 0 ? size - 1 : 1];
    std::memcpy(datagram, data + 1, size - 1);
    if (mode == 1)
        fuzz::Sign(kKey, sizeof kKey, datagram, size - 1);

    LanCommandRecord record;
    std::memset(&record, 0xA5, sizeof record);
    const int result = UnpackCommandPacket(&record, context, datagram, length);
    Require(result == 0 || result == kLanDatagramTooShort || result == kLanBadTag);
    const bool genuine = fuzz::TagMatches(kKey, sizeof kKey, datagram, size - 1);
    if (result == 0)
    {
        Require(genuine && length >= kLanCommandSize);
        CheckDecoded(record, datagram);
    }
    else
        Require(Cleared(record));
    if (genuine && length >= kLanCommandSize)
        Require(result == 0);
    if (length < kLanTagSize || (genuine && length < kLanCommandSize))
        Require(result == kLanDatagramTooShort);

    // Without a key nothing is ever taken.
    static HmacSha224Context none;
    std::memset(&none, 0, sizeof none);
    Require(UnpackCommandPacket(&record, none, datagram, length) != 0);
    Require(Cleared(record));
    delete[] datagram;
    return 0;
}
