#pragma once
// The configuration side of the emulated network-attached device: it hands over its key to a
// pairing request while its pairing button is held, answers the configuration poll of a PC
// that holds its key, and takes firmware blocks. It answers on its servo port and on the
// fixed port. Knobs make it misbehave the ways a device or a network can.
#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

// What the device reports about itself in its information reply.
struct LanDeviceIdentity
{
    std::string firmwareVersion = "eVelgrin firmware 2.4.1";
    std::string serialNumber1 = "EV-0042";  // the device's
    std::string serialNumber2 = "BRD-1042"; // its board's
    std::string macAddress = "02:00:00:00:00:42";
};

struct LanConfigFaults
{
    bool refusePairing = false; // answer with status 0 even with the button held
    bool badTag = false;        // sign replies with another key
    bool wrongNonce = false;    // echo a nonce that differs from the request's
    bool otherSource = false;   // answer from another port than the one asked
    int dropReplies = 0;        // answer none of the next N requests (counts down)
    int delayMicroseconds = 0;  // send every reply this long after its request
    // Answer pairing and poll with the first N bytes of the reply and an all-zero tag, as an
    // older device does (0: the whole reply, signed).
    int shortUnsignedReply = 0;
    // Before every reply, from the port it goes from: this many datagrams too short to be a
    // reply, and one datagram longer than any reply buffer.
    int floodDatagrams = 0;
    bool oversizedDatagram = false;

    // Firmware blocks.
    int dropAcks = 0;                 // acknowledge none of the next N blocks (counts down)
    int ackDelayMicroseconds = 0;     // send every acknowledgement this long after its block
    bool refuseFirmware = false;      // acknowledge with status 99
    uint32_t firmwareErrorStatus = 0; // acknowledge with this status when not 0
    bool wrongAckSequence = false;    // acknowledge with another sequence
    bool shortAck = false;            // acknowledge without the status field
};

struct LanConfigOptions
{
    LanDeviceIdentity identity;
    bool pairingButtonDown = false; // held from the start
    uint16_t fixedPort = 0;         // a second port that answers too (0: none)
    LanConfigFaults faults;
};

struct LanConfigStats
{
    uint64_t pairingRequests = 0;  // with a tag that checked
    uint64_t pollRequests = 0;     // with a tag that checked and the device's key
    uint64_t rejected = 0;         // requests that were short, badly signed or held another key
    uint64_t repliesSent = 0;      // queued for sending
    uint64_t repliesDropped = 0;   // swallowed by the drop knob
    uint64_t keysHandedOver = 0;   // pairing replies that carried the key
    uint64_t firmwareBlocks = 0;   // blocks signed with the device key, resends included
    uint64_t firmwareResends = 0;  // blocks whose sequence came before
    uint64_t firmwareRejected = 0; // blocks that were short or badly signed
    uint64_t acksSent = 0;
    uint64_t acksDropped = 0;
};

// The image as the device took it in: data blocks by their offset, then the trailer.
struct LanFirmwareReceived
{
    std::vector<uint8_t> image;
    bool trailerSeen = false;
    bool trailerMatches = false; // magic, size and checksum agree with the image
    int emptyBlocks = 0;         // data blocks of length 0
};

} // namespace sim
