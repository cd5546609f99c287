// libFuzzer target for what the configuration utility receives from a network-attached
// device: the device information reply to a pairing request or a poll, and the firmware
// acknowledgement. Anyone on the link can answer, so no reply may read outside its bytes,
// and an acknowledgement counts only with the tag of the key store's key. The first input
// byte picks the key store (a key, or empty as at start-up) and whether the rest gets the
// right tag put on it.
#include "configapp/lan_messages.h"
#include "fuzz_support.h"

#include <cstring>

using fuzz::Require;
using namespace configapp;

namespace
{

constexpr uint8_t kKey[16] = {0xa1, 0x4f, 0x33, 0x90, 0x0e, 0xd6, 0x7b, 0x25,
                              0xc2, 0x58, 0xe9, 0x1d, 0x86, 0x6a, 0xf4, 0x37};

// A field of the reply: its bytes when it lies wholly before the end, else zeros.
bool FieldIs(const void* field, size_t n, const uint8_t* d, int length, int at)
{
    if (at + static_cast<int>(n) <= length)
        return std::memcmp(field, d + at, n) == 0;
    return fuzz::AllZero(field, n);
}

void CheckDeviceInfo(const uint8_t* d, int length)
{
    LanDeviceInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const int result = parse_device_info_reply(&info, d, length);
    Require(result == 0 || result == kLanDatagramTooShort);
    Require((result == 0) == (length >= kLanTagSize));
    if (result != 0)
    {
        Require(fuzz::AllZero(&info, sizeof info));
        return;
    }
    Require(FieldIs(&info.head[0], 1, d, length, 28) && FieldIs(&info.head[1], 1, d, length, 29));
    Require(FieldIs(&info.status, 1, d, length, 30));
    Require(FieldIs(info.nonceEcho, kLanKeySize, d, length, 31));
    Require(FieldIs(info.maskedKey, kLanKeySize, d, length, 47));
    Require(FieldIs(&info.reserved, 1, d, length, 63));
    Require(FieldIs(&info.flags, 1, d, length, 64));
    Require(FieldIs(info.firmwareVersion, kLanDeviceTextSize, d, length, 65));
    Require(FieldIs(info.serialNumber1, kLanDeviceTextSize, d, length, 97));
    Require(FieldIs(info.serialNumber2, kLanDeviceTextSize, d, length, 129));
    Require(FieldIs(info.macAddress, kLanDeviceTextSize, d, length, 161));
    // What the utility shows of a text stays within its field and printable.
    for (const char(*text)[kLanDeviceTextSize] :
         {&info.firmwareVersion, &info.serialNumber1, &info.serialNumber2, &info.macAddress})
    {
        const std::string shown = DeviceText(*text);
        Require(shown.size() <= kLanDeviceTextSize);
        for (char c : shown)
            Require(c >= 0x20 && c < 0x7f);
    }
}

void CheckFirmwareAck(const uint8_t* d, int length, bool keyed)
{
    FirmwareAck ack;
    std::memset(&ack, 0xA5, sizeof ack);
    const int result = parse_firmware_ack(&ack, d, length);
    Require(result == 0 || result == kLanDatagramTooShort || result == kLanBadTag);
    const bool genuine =
        keyed && fuzz::TagMatches(kKey, sizeof kKey, d, static_cast<size_t>(length));
    if (length < kLanTagSize)
        Require(result == kLanDatagramTooShort);
    else if (!genuine)
        Require(result == kLanBadTag); // an empty key store included
    else
        Require(result == (length >= kFirmwareAckSize ? 0 : kLanDatagramTooShort));
    if (result == 0)
        Require(ack.type == d[28] && ack.sequence == fuzz::Be32(d + 29) &&
                ack.status == fuzz::Be32(d + 33));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 + 4000)
        return 0;
    const bool keyed = data[0] & 1;
    const bool sign = data[0] & 2;
    set_lan_hmac_key(keyed ? kKey : nullptr, keyed ? sizeof kKey : 0);
    Require(lan_hmac_key_length() == (keyed ? 16 : 0));

    const int length = static_cast<int>(size - 1);
    uint8_t* datagram = new uint8_t[size - 1 > 0 ? size - 1 : 1];
    std::memcpy(datagram, data + 1, size - 1);
    if (sign)
        fuzz::Sign(kKey, keyed ? sizeof kKey : 0, datagram, size - 1);

    const int type = peek_lan_message_type(datagram, length);
    Require(length > kLanTypeOffset ? type == datagram[kLanTypeOffset] : type == -1);

    CheckDeviceInfo(datagram, length);
    CheckFirmwareAck(datagram, length, keyed);
    delete[] datagram;
    return 0;
}
