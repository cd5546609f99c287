// libFuzzer target for the servo status datagram as the library receives it: anyone on the
// network can send one, so no input may read outside the datagram, and none may be taken
// unless its tag is the HMAC of the device key. The first input byte picks how the rest is
// sent: as it is, or with the right tag put on it, so that the decoder behind the check is
// reached as well; and with the key, without one, or with a context filled by hand.
#include "config/lan_codec.h"
#include "fuzz_support.h"

#include <cstring>

using fuzz::Require;

namespace
{

constexpr uint8_t kKey[16] = {0x3c, 0x91, 0x07, 0xee, 0x52, 0x18, 0xa4, 0x6d,
                              0xf0, 0x2b, 0x89, 0x45, 0xd7, 0x1e, 0x63, 0xb8};

// A big-endian integer of `n` bytes at `at`, the bytes past the end read as 0.
uint32_t Be(const uint8_t* d, int length, int at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | (at + i < length ? d[at + i] : 0u);
    return v;
}

// A raw field: its bytes when it lies wholly before the end, else zeros.
bool RawIs(const void* field, size_t n, const uint8_t* d, int length, int at)
{
    if (at + static_cast<int>(n) <= length)
        return std::memcmp(field, d + at, n) == 0;
    return fuzz::AllZero(field, n);
}

void CheckDecoded(const LanStatusRecord& r, const uint8_t* d, int n)
{
    Require(r.type == d[28]);
    Require(r.statusWord == Be(d, n, 29, 4));
    for (int i = 0; i < 3; ++i)
    {
        Require(r.encoders[i] == Be(d, n, 33 + 2 * i, 2));
        Require(r.deviceWords1[i] == Be(d, n, 39 + 4 * i, 4));
        Require(r.gimbal[i] == Be(d, n, 51 + 2 * i, 2));
        Require(r.deviceWords2[i] == Be(d, n, 196 + 2 * i, 2));
        Require(r.deviceWords3[i] == Be(d, n, 202 + 2 * i, 2));
    }
    Require(r.statusBits == d[57] && r.watchdog == d[58] && r.speedErrors == d[59]);
    Require(RawIs(&r.deviceValue, 8, d, n, 60));
    Require(r.deviceSequence == Be(d, n, 68, 4));
    Require(r.deviceWord == Be(d, n, 72, 4));
    Require(RawIs(&r.deviceTime, 8, d, n, 76));
    Require(RawIs(&r.deviceTiming2, 8, d, n, 84));
    Require(RawIs(&r.deviceTiming3, 8, d, n, 92));
    for (int i = 0; i < 8; ++i)
        Require(RawIs(&r.temperatures[i], 4, d, n, 100 + 4 * i));
    Require(RawIs(&r.motorCurrent, 4, d, n, 132));
    Require(RawIs(r.deviceValue2, 4, d, n, 136));
    Require(RawIs(r.deviceText, 32, d, n, 140));
    for (int i = 0; i < 6; ++i)
        Require(RawIs(&r.measured[i], 4, d, n, 172 + 4 * i));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 + 4000) // the receive buffer of the LAN worker
        return 0;
    const uint8_t mode = data[0];
    const bool sign = mode & 1;
    const int keying = (mode >> 1) % 3; // 0: HmacSha224Init, 1: no key, 2: filled by hand
    const int length = static_cast<int>(size - 1);
    // A copy of exactly the datagram's size, so that ASan sees any read past its end.
    uint8_t* datagram = new uint8_t[size - 1 > 0 ? size - 1 : 1];
    std::memcpy(datagram, data + 1, size - 1);
    if (sign && keying != 1)
        fuzz::Sign(kKey, sizeof kKey, datagram, size - 1);

    static HmacSha224Context context; // 1 KB of key room: not on the stack of every run
    std::memset(&context, 0, sizeof context);
    if (keying == 0)
        HmacSha224Init(sizeof kKey, kKey, &context);
    else if (keying == 2)
    {
        std::memcpy(context.key, kKey, sizeof kKey);
        context.keyLength = sizeof kKey;
    }

    LanStatusRecord record;
    std::memset(&record, 0xA5, sizeof record);
    const int result = UnpackStatusPacket(&record, context, datagram, length);

    Require(result == 0 || result == kLanDatagramTooShort || result == kLanBadTag);
    if (length < kLanTagSize)
        Require(result == kLanDatagramTooShort);
    const bool genuine = keying != 1 && fuzz::TagMatches(kKey, sizeof kKey, datagram, size - 1);
    if (result == 0)
    {
        Require(genuine && length >= kLanStatusMinSize);
        CheckDecoded(record, datagram, length);
    }
    else
        Require(fuzz::AllZero(&record, sizeof record)); // nothing of a refused status is kept
    if (genuine && length >= kLanStatusMinSize)
        Require(result == 0);
    if (keying == 1 && length >= kLanTagSize)
        Require(result == kLanBadTag);

    // The check alone agrees, and leaves the reader at the first field, inside its bounds.
    DatagramReader reader;
    const int check = VerifyPacket(length, context, &reader, datagram);
    Require(check == reader.status);
    Require((check == 0) == (genuine && length >= kLanTagSize));
    Require(reader.position == kLanTypeOffset && reader.end == length);
    delete[] datagram;
    return 0;
}
