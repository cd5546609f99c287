#pragma once
// The LAN datagram: a 28-byte HMAC-SHA-224 tag over the rest, a message type byte and the
// message's fields (integers big-endian, doubles and floats in the host's little-endian
// order, at most 1,472 bytes). One codec serves the library's servo link, the configuration
// utility and the device emulator, so the three cannot drift apart.
//
// Nothing here allocates or keeps state between calls; contexts and records live on the
// caller's stack or in the connection.
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "LAN datagrams carry floating-point fields in the host's little-endian order");

constexpr int kLanTagSize = 28;
constexpr int kLanTypeOffset = 28;
constexpr int kLanMaxDatagram = 1472;
constexpr int kLanMaxKey = 1000;

// Message types (byte 28).
constexpr uint8_t kLanTypeRequest = 0x66;      // pairing or configuration poll, and the reply
constexpr uint8_t kLanTypeServoCommand = 0x68; // 'h', PC to device once per servo period
constexpr uint8_t kLanTypeServoStatus = 0x69;  // 'i', device to PC
constexpr uint8_t kLanTypeFirmwareBlock = 0x6B;
constexpr uint8_t kLanTypeFirmwareAck = 0x6C;

constexpr int kLanCommandSize = 89;
constexpr int kLanStatusSize = 208;
// A status must reach this far to hold every field the library reads (the measured motor
// values end at byte 183); a shorter one is dropped even when its tag checks.
constexpr int kLanStatusMinSize = 184;

// Tag-check results.
constexpr int kLanDatagramTooShort = -100;
constexpr int kLanBadTag = -101;

// Builds a datagram in the caller's buffer. A put that does not fit below the capacity sets
// `overflow`: an integer loses the bytes that do not fit, a raw value is not written at all.
struct DatagramWriter
{
    uint8_t* data;
    int32_t length;
    int32_t capacity;
    uint8_t overflow;
};

// Reads a received datagram. A get past `end` sets `underflow`: a missing byte of an
// integer reads as 0, a raw field not wholly before the end reads as zeros.
struct DatagramReader
{
    const uint8_t* data;
    int32_t position;
    int32_t end;
    int32_t status; // 0, kLanDatagramTooShort or kLanBadTag, set by VerifyPacket
    uint8_t underflow;
};

// The key of one connection, with its keyed SHA-224 states: the hash after the inner and
// after the outer pad block, prepared once by HmacSha224Init, so that a tag costs only the
// compressions of the message and of the outer hash.
struct HmacSha224Context
{
    uint8_t key[kLanMaxKey];
    int32_t keyLength;
    uint32_t innerState[8];
    uint32_t outerState[8];
    // Set by HmacSha224Init. A context filled some other way (a zeroed one stands for no key)
    // has its states derived for each tag, as before they were kept.
    bool prepared;
};

// What the PC sends once per servo period (type 0x68, sub-type 1), in datagram order.
struct LanCommandRecord
{
    uint8_t type;
    uint8_t subType;
    uint16_t servoRate; // Hz
    uint16_t dac[3];    // the output block's three 12-bit words, 2047 = zero torque
    uint8_t controlFlags;
    double deviceTime;       // of the newest status received, 0 before the first
    double arrivalTime;      // host seconds since the worker started, when it arrived
    double sendTime;         // host seconds since the worker started, now
    uint32_t commandCounter; // 1..255, then 0
    uint32_t deviceSequence; // of the newest status received
    double sendTimeAgain;
    uint32_t reserved;
    uint16_t reserved2[3];
};

// What the device answers (type 0x69), in datagram order. Fields marked "device" are
// carried but not interpreted by the library.
struct LanStatusRecord
{
    uint8_t type;
    uint32_t statusWord;      // device
    uint16_t encoders[3];     // Y, Z, X: the input block's encoder words, in block order
    uint32_t deviceWords1[3]; // device
    uint16_t gimbal[3];       // gimbal words 1, 2, 3
    uint8_t statusBits;       // the input block's status byte
    uint8_t watchdog;         // bit 0x20 set = watchdog fault
    uint8_t speedErrors;      // overspeed bits and revision
    double deviceValue;       // device
    uint32_t deviceSequence;  // echoed in the next command
    uint32_t deviceWord;      // device
    double deviceTime;        // echoed in the next command
    double deviceTiming2;
    double deviceTiming3;
    float temperatures[8];    // 1, 2, 3, 5, 6, 7 are the six motor temperatures
    float motorCurrent;       // A; 3.6 or more means overcurrent
    uint8_t deviceValue2[4];  // device, host order
    uint8_t deviceText[32];   // device
    float measured[6];        // the first three (Y, Z, X) feed the thermal model
    uint16_t deviceWords2[3]; // device
    uint16_t deviceWords3[3]; // device
};
static_assert(sizeof(LanStatusRecord) == 192, "the status record keeps its 192-byte layout");

DatagramWriter MakeDatagramWriter(uint8_t* buffer, int32_t capacity = kLanMaxDatagram,
                                  int32_t length = 0);

void PutU8(DatagramWriter* writer, uint8_t value);
void PutU16BE(DatagramWriter* writer, uint16_t value);
void PutU32BE(DatagramWriter* writer, uint32_t value);
void PutU16x3BE(DatagramWriter* writer, const uint16_t values[3]);
void PutDouble(DatagramWriter* writer, double value);
void PutFloat(DatagramWriter* writer, float value);
void PutBytes(DatagramWriter* writer, const void* bytes, int32_t count);

uint8_t GetU8(DatagramReader* reader);
uint16_t GetU16BE(DatagramReader* reader);
uint32_t GetU32BE(DatagramReader* reader);
void GetU16x3BE(DatagramReader* reader, uint16_t values[3]);
void GetU32x3BE(DatagramReader* reader, uint32_t values[3]);
double GetDouble(DatagramReader* reader);
float GetFloat(DatagramReader* reader);
void GetBytes(DatagramReader* reader, void* bytes, int32_t count);

// The RFC 2104 key schedule: keeps the key and prepares its keyed states. A negative length
// counts as no key. A key longer than
// the store is kept as its SHA-224 digest, which gives the same tags (RFC 2104 hashes any
// key longer than a block anyway).
void HmacSha224Init(int32_t keyLength, const void* key, HmacSha224Context* context);

// HMAC-SHA-224 of `message` with the context's key.
void HmacSha224Tag(const HmacSha224Context& context, const void* message, size_t length,
                   uint8_t tag[kLanTagSize]);

// Signs bytes 28 to the written length into bytes 0-27. The datagram length, or -1 when it
// holds 27 bytes or fewer or a put overflowed.
int SignPacket(const HmacSha224Context& context, DatagramWriter* writer);

// Sets up `reader` at byte 28 with end = length and answers its status: 0 when the tag
// matches, kLanDatagramTooShort below 28 bytes (nothing checked), kLanBadTag without a key or
// when the tag differs. The comparison takes the same time wherever the tags differ.
int VerifyPacket(int32_t length, const HmacSha224Context& context, DatagramReader* reader,
                 const uint8_t* data);

// Encodes and signs the command into `buffer` (kLanCommandSize bytes at least). The length
// (89) or -1.
int PackCommandPacket(uint8_t* buffer, const LanCommandRecord& record,
                      const HmacSha224Context& context);

// The device side of PackCommandPacket: clears `record`, verifies the datagram and decodes
// it: 0, kLanDatagramTooShort (also for a verified datagram shorter than kLanCommandSize,
// which is not decoded) or kLanBadTag. Type and sub-type are decoded, not checked.
int UnpackCommandPacket(LanCommandRecord* record, const HmacSha224Context& context,
                        const uint8_t* data, int32_t length);

// Clears `record`, verifies the datagram and decodes it: 0, kLanDatagramTooShort (also for a
// verified datagram shorter than kLanStatusMinSize, which is not decoded) or kLanBadTag. The
// type byte is decoded, not checked.
int UnpackStatusPacket(LanStatusRecord* record, const HmacSha224Context& context,
                       const uint8_t* data, int32_t length);

// The command's rate field for a servo period in seconds: the rate rounded to whole hertz
// (1 / period truncated falls one short for many rates, 454 Hz among them), 0 for a period
// that is not positive and finite, at most 65535.
uint16_t LanCommandRate(double periodSeconds);
