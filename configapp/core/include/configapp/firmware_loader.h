#pragma once
// Loading a firmware image into a network-attached device: the image is checked for its
// signature, then sent in blocks of at most 1,024 bytes over a UDP socket connected to the
// device's firmware port, an empty block at offset = size and a trailer with the image's
// size and checksum at the end. Each block is resent, with gaps doubling from 0.1 s to 1 s,
// until the device acknowledges it or 30 s have passed.
//
// The dialog drives the loader one step per timer tick; every step blocks its caller until
// the block's acknowledgement arrives. The clock and the socket wait are a seam, so that the
// time-out can be tested without waiting for it.
#include "configapp/lan_messages.h"
#include "platform/sockets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace configapp
{

constexpr uint16_t kFirmwarePort = 63955;
constexpr const char* kFirmwareSignature = "evelgrin firmware "; // 18 bytes, with its blank
// The largest image the loader reads. No field of the block protocol bounds it below 4 GiB
// (a u32 offset and size), but the image is what the device keeps in its firmware flash,
// which it erases whole before the first block in about 15 s: a serial flash of a few MiB.
// 16 MiB (16,384 blocks) leaves room above any such part while a file chosen by mistake is
// refused before it is read into memory and sent block by block.
constexpr int64_t kMaxFirmwareImage = int64_t{16} << 20;
// The most of the signature text that is logged: it is the firmware's version text, which
// the device reports in a field of 32 bytes with its terminator.
constexpr size_t kMaxFirmwareSignatureText = 31;

// Results of one block exchange.
enum : int
{
    kFirmwareBlockOk = 0,
    kFirmwareBlockTooLong = 101,
    kFirmwareNoAck = 102,
    kFirmwareWaitFailed = 103,
    kFirmwareBlockError = 104,
    kFirmwareBlockRefused = 105,
};

class FirmwareClock
{
public:
    virtual ~FirmwareClock() = default;
    virtual double NowSeconds() = 0;
    // 1 readable, 0 time ran out, platform::kSocketError when the wait failed.
    virtual int WaitReadable(platform::Socket socket, double seconds) = 0;
};

// The monotonic clock and select().
class SystemFirmwareClock final : public FirmwareClock
{
public:
    double NowSeconds() override;
    int WaitReadable(platform::Socket socket, double seconds) override;
};

struct FirmwareImage
{
    std::vector<uint8_t> bytes;
    uint32_t checksum = 0; // the sum of all bytes, modulo 2^32
    int64_t signatureOffset = -1;
};

// Reads and checks the image at `path`: true with `image` filled; false with the reason in
// `log`, as the status box shows it. On success `log` holds the lines that tell where the
// signature stands and what it says.
bool ReadFirmwareImage(const std::string& path, FirmwareImage* image,
                       std::vector<std::string>& log);

// The first position where the signature stands wholly inside `bytes`, or -1.
int64_t FindFirmwareSignature(const std::vector<uint8_t>& bytes);

class FirmwareLoader
{
public:
    enum Step : int
    {
        kIdle = 0,
        kEraseNotice = 1,
        kDataBlocks = 2,
        kTrailer = 3,
    };

    explicit FirmwareLoader(FirmwareClock* clock = nullptr); // null: the system's

    // Begins a load of `image` on `socket`, connected to the device, with `firstSequence`:
    // the next step is the erase notice. The key store must hold the device key.
    void Start(platform::Socket socket, FirmwareImage image, uint32_t firstSequence);

    // One step of the load. Lines for the status box go to `log`; true while the load goes on.
    bool Advance(std::vector<std::string>& log);

    // One block: 0 or a code 101 to 105.
    int SendFirmwarePacket(uint8_t kind, uint8_t constant, uint32_t offset, const uint8_t* data,
                           int length);

    // Back to idle: the next Advance does nothing until a new Start.
    void Stop() { Finish(); }

    int step() const { return m_Step; }
    int64_t size() const { return static_cast<int64_t>(m_Image.bytes.size()); }
    int64_t sent() const { return m_Sent; }
    uint32_t sequence() const { return m_Sequence; }
    // The total time a block waits for its acknowledgement before it gives up.
    double ackTimeoutSeconds = 30.0;

private:
    void Finish() { m_Step = kIdle; }

    SystemFirmwareClock m_SystemClock;
    FirmwareClock* m_Clock;
    platform::Socket m_Socket = platform::kInvalidSocket;
    FirmwareImage m_Image;
    int64_t m_Sent = 0;
    int64_t m_ProgressMark = 0;
    int m_Step = kIdle;
    uint32_t m_Sequence = 0;
};

} // namespace configapp
