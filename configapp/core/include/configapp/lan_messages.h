#pragma once
// The configuration utility's LAN messages: the pairing and poll request with the device's
// information reply, and the firmware block with its acknowledgement. The framing (tag, type
// byte, big-endian fields, the bounded writer and reader) is the one datagram codec of the
// configuration library; this is only the utility's face over it, with the process-wide key
// store that signs what the utility sends.
//
// Everything here runs on the utility's GUI thread; the key store is not locked.
#include "config/lan_codec.h"

#include <cstdint>
#include <string>

namespace configapp
{

constexpr int kLanRequestSize = 46;
constexpr int kLanKeySize = 16;
constexpr uint8_t kLanSubTypePoll = 0;
constexpr uint8_t kLanSubTypePairing = 1;
constexpr int kLanDeviceTextSize = 32;
constexpr uint8_t kLanPairingAccepted = 1;
constexpr uint8_t kLanFlagButtonUp = 0x02; // clear while the pairing button is held down

constexpr int kFirmwareDataSize = 1024;
constexpr int kFirmwarePacketSize = 1065;
constexpr int kFirmwareAckSize = 37; // tag, type, sequence and status
constexpr uint8_t kFirmwareKindData = 0;
constexpr uint8_t kFirmwareKindTrailer = 1;
constexpr uint8_t kFirmwareConstant = 2;
constexpr uint32_t kFirmwareAckAccepted = 0;
constexpr uint32_t kFirmwareAckRefused = 99;
constexpr uint32_t kFirmwareTrailerMagic = 0x20110224;
constexpr int kFirmwareTrailerSize = 12;

// What the pairing request and the configuration poll carry after the tag.
struct LanRequest
{
    uint8_t type;             // kLanTypeRequest
    uint8_t subType;          // kLanSubTypePairing or kLanSubTypePoll
    uint8_t key[kLanKeySize]; // pairing: the nonce; poll: the record's SafetyKey
};

// The device's answer to either request, bytes 28-192 of the reply in order.
struct LanDeviceInfo
{
    uint8_t head[2];
    uint8_t status; // kLanPairingAccepted when the device handed over its key
    uint8_t nonceEcho[kLanKeySize];
    uint8_t maskedKey[kLanKeySize]; // the device key XOR the request's nonce
    uint8_t reserved;
    uint8_t flags; // kLanFlagButtonUp
    char firmwareVersion[kLanDeviceTextSize];
    char serialNumber1[kLanDeviceTextSize];
    char serialNumber2[kLanDeviceTextSize];
    char macAddress[kLanDeviceTextSize];
};
static_assert(sizeof(LanDeviceInfo) == 165, "the device information keeps its 165-byte layout");

struct FirmwarePacket
{
    uint8_t type; // kLanTypeFirmwareBlock
    uint32_t sequence;
    uint8_t kind;     // kFirmwareKindData or kFirmwareKindTrailer
    uint8_t constant; // kFirmwareConstant
    uint32_t offset;  // of the data in the image; 0 for the trailer
    uint16_t length;  // valid data bytes, at most kFirmwareDataSize
    uint8_t data[kFirmwareDataSize];
};

struct FirmwareAck
{
    uint8_t type; // kLanTypeFirmwareAck
    uint32_t sequence;
    uint32_t status; // kFirmwareAckAccepted, kFirmwareAckRefused, else an error
};

// The key store: at most kLanMaxKey bytes are kept; 0.
int set_lan_hmac_key(const void* bytes, int length);
// The key store's length (0: empty, as at start-up).
int lan_hmac_key_length();

// Byte 28 of a datagram longer than 28 bytes, else -1.
int peek_lan_message_type(const uint8_t* datagram, int length);

// Writes the 46-byte request signed with the key store (an empty store signs too); 46.
int build_lan_request(const LanRequest& request, uint8_t buffer[kLanRequestSize]);

// The reader of the device's information reply, the one entry point for every reply bytes
// from the network reach. Clears `out`; a datagram of more than 27 bytes is read field by
// field (a field that does not lie wholly before the end reads as zeros) and answers 0, a
// shorter one -100. Tag and type byte are not looked at: devices sign their replies in ways
// the utility cannot check, and older ones send shorter replies unsigned.
int parse_device_info_reply(LanDeviceInfo* out, const uint8_t* datagram, int length);

// Writes the 1,065-byte block signed with the key store into `buffer` (kLanMaxDatagram
// bytes); 1,065, or -1 when a field did not fit or the length exceeds kFirmwareDataSize.
int build_firmware_packet(const FirmwarePacket& packet, uint8_t* buffer);

// Checks the tag with the key store (0, -100 or -101), then reads type, sequence and status.
// A verified acknowledgement too short to hold its status answers -100: its missing status
// would otherwise read as 0, "accepted".
int parse_firmware_ack(FirmwareAck* out, const uint8_t* datagram, int length);

// The codec's tag check with the key store; -101 when the store is empty.
int verify_lan_message(DatagramReader* reader, const uint8_t* datagram, int length);

// HMAC-SHA-224 of `message` with `key`; the first `outLength` (at most 28) bytes of the tag.
void hmac_sha224_init(HmacSha224Context* context, const void* key, int keyLength);
void hmac_sha224(const void* key, int keyLength, const void* message, int length, uint8_t* out,
                 int outLength);

inline void put_u32_be(DatagramWriter* writer, uint32_t value)
{
    PutU32BE(writer, value);
}
inline uint32_t get_u32_be(DatagramReader* reader)
{
    return GetU32BE(reader);
}

// The 12 trailer bytes: magic, image size and checksum, each little-endian.
void build_firmware_trailer(uint32_t size, uint32_t checksum, uint8_t out[kFirmwareTrailerSize]);

// A device text field as shown and logged: up to its terminator and never past its 32 bytes,
// characters outside printable ASCII replaced by '?'.
std::string DeviceText(const char (&field)[kLanDeviceTextSize]);

} // namespace configapp
