/*
 * Loads a firmware image from a file and sends it to a device as numbered packets, each of which
 * must be acknowledged before the next one goes out. ReadFirmwareImage checks the file and works
 * out the checksum and signature offset. FirmwareLoader then takes the image through Start, and
 * the caller repeats Advance until it returns false. The steps are a notice, the data blocks and a
 * trailer with size and checksum. Time and waiting go through a FirmwareClock, so a caller can
 * supply its own.
 */
#include "configapp/firmware_loader.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace configapp
{

namespace
{

// Resend gaps in seconds; the gap is doubled right at the first send, so the first wait is 0.2.
constexpr double kFirstGap = 0.1;
constexpr double kLongestGap = 1.0;
constexpr int kAckReceiveSize = 2000;
constexpr int64_t kProgressStep = 4095;

} // namespace

double SystemFirmwareClock::NowSeconds()
{
    return static_cast<double>(platform::MonotonicNanoseconds()) / 1e9;
}

// Splits the time into whole seconds and microseconds: 1.5 becomes 1 and 500000. A negative time
// counts as 0, which polls without waiting.
int SystemFirmwareClock::WaitReadable(platform::Socket socket, double seconds)
{
    const double s = std::max(0.0, seconds);
    const long whole = static_cast<long>(s);
    return platform::WaitSocketReadable(socket, whole, static_cast<long>((s - whole) * 1e6));
}

int64_t FindFirmwareSignature(const std::vector<uint8_t>& bytes)
{
    const size_t n = std::strlen(kFirmwareSignature);
    if (bytes.size() < n)
        return -1;
    const auto at =
        std::search(bytes.begin(), bytes.end(), kFirmwareSignature, kFirmwareSignature + n);
    return at == bytes.end() ? -1 : at - bytes.begin();
}

// Whatever the image held before is dropped, and every false return leaves it empty, so a
// half-read image cannot be passed on to the loader.
bool ReadFirmwareImage(const std::string& path, FirmwareImage* image, std::vector<std::string>& log)
{
    *image = FirmwareImage{};
    // Opened at the end, so that tellg gives the file's size; the seekg further down goes back to
    // the start for reading.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
    {
        log.push_back("Can't open firmware: err = " + std::to_string(errno) + ".");
        return false;
    }
    const std::streamoff size = file.tellg();
    // Checked before the buffer is sized, so that an oversized file does not get memory first.
    if (size < 0 || size > kMaxFirmwareImage)
    {
        log.push_back("The firmware image is too large to load: " + std::to_string(size) +
                      " bytes; a device's firmware has at most " +
                      std::to_string(kMaxFirmwareImage) + ".");
        return false;
    }
    try
    {
        image->bytes.resize(static_cast<size_t>(size));
    }
    catch (const std::bad_alloc&)
    {
        log.push_back("out of memory.");
        return false;
    }
    file.seekg(0);
    file.read(reinterpret_cast<char*>(image->bytes.data()), size);
    if (file.gcount() != size)
    {
        log.push_back("Read firmware error, return size = " + std::to_string(file.gcount()) +
                      ", expect size = " + std::to_string(size));
        *image = FirmwareImage{};
        return false;
    }
    // The sum covers the whole image, including the bytes ahead of the signature, just as all of
    // them are sent.
    for (uint8_t b : image->bytes)
        image->checksum += b;

    image->signatureOffset = FindFirmwareSignature(image->bytes);
    if (image->signatureOffset < 0)
    {
        log.push_back("Cannot find the firmware signature");
        *image = FirmwareImage{};
        return false;
    }
    log.push_back("Start the firmware installation: 0ffset = " +
                  std::to_string(image->signatureOffset));
    // The printable text from the signature on, never past the image's end nor longer than
    // a version text.
    std::string shown;
    // Stops at the first byte that is not printable ASCII, such as a zero that ends the text.
    for (size_t i = static_cast<size_t>(image->signatureOffset);
         i < image->bytes.size() && shown.size() < kMaxFirmwareSignatureText; ++i)
    {
        const uint8_t c = image->bytes[i];
        if (c < 0x20 || c >= 0x7F)
            break;
        shown += static_cast<char>(c);
    }
    log.push_back(shown);
    log.push_back("Verification of firmware signature done");
    return true;
}

// A null clock selects the built-in one. A clock passed in is kept by pointer and must outlive the
// loader.
FirmwareLoader::FirmwareLoader(FirmwareClock* clock) : m_Clock(clock ? clock : &m_SystemClock) {}

// Sends nothing yet; it only sets the state that Advance works from. The first packet carries
// firstSequence + 1, as the number is raised before each packet.
void FirmwareLoader::Start(platform::Socket socket, FirmwareImage image, uint32_t firstSequence)
{
    m_Socket = socket;
    m_Image = std::move(image);
    m_Sequence = firstSequence;
    m_Sent = 0;
    m_ProgressMark = 0;
    m_Step = kEraseNotice;
}

// Each call sends at most one packet and blocks until it is answered or times out, so the caller
// can show the log between calls. False ends the loading, after success as well as after an error.
bool FirmwareLoader::Advance(std::vector<std::string>& log)
{
    switch (m_Step)
    {
    case kEraseNotice:
        log.push_back("The erasing takes about 15 seconds...");
        m_Sent = 0;
        m_ProgressMark = 0;
        m_Step = kDataBlocks;
        return true;
    case kDataBlocks:
    {
        // With all bytes sent, this call still sends a data block of length 0 at the offset of the
        // image's end; the trailer follows in the next call.
        if (m_Sent >= size())
        {
            log.push_back("Start trailer ...");
            m_Step = kTrailer;
        }
        // A new progress line needs at least 4096 bytes since the last one, which keeps the log
        // from getting a line per block.
        if (m_Sent - m_ProgressMark > kProgressStep)
        {
            m_ProgressMark = m_Sent;
            char text[32];
            std::snprintf(text, sizeof text, "0x%llx ", static_cast<unsigned long long>(m_Sent));
            log.push_back(text);
        }
        const int length = static_cast<int>(std::min<int64_t>(size() - m_Sent, kFirmwareDataSize));
        const int result =
            SendFirmwarePacket(kFirmwareKindData, kFirmwareConstant, static_cast<uint32_t>(m_Sent),
                               m_Image.bytes.data() + m_Sent, length);
        if (result != kFirmwareBlockOk)
        {
            log.push_back("Error in firmware send function - " + std::to_string(result));
            Finish();
            return false;
        }
        // Counted only after the acknowledgement, so m_Sent is the number of bytes the device has
        // accepted.
        m_Sent += length;
        return true;
    }
    case kTrailer:
    {
        uint8_t trailer[kFirmwareTrailerSize];
        build_firmware_trailer(static_cast<uint32_t>(size()), m_Image.checksum, trailer);
        const int result =
            SendFirmwarePacket(kFirmwareKindTrailer, kFirmwareConstant, 0, trailer, sizeof trailer);
        log.push_back(result == kFirmwareBlockOk
                          ? "Load firmware done - OK"
                          : "Error in finishing load firmware - " + std::to_string(result));
        Finish();
        return false;
    }
    default:
        return false;
    }
}

// Sends one packet and repeats it until a matching answer arrives, the wait fails or
// ackTimeoutSeconds have passed. The block is built once, so repeats carry the same sequence
// number and a late answer to an earlier copy still counts.
int FirmwareLoader::SendFirmwarePacket(uint8_t kind, uint8_t constant, uint32_t offset,
                                       const uint8_t* data, int length)
{
    ++m_Sequence;
    if (length > kFirmwareDataSize || length < 0)
        return kFirmwareBlockTooLong;
    FirmwarePacket packet{};
    packet.type = kLanTypeFirmwareBlock;
    packet.sequence = m_Sequence;
    packet.kind = kind;
    packet.constant = constant;
    packet.offset = offset;
    packet.length = static_cast<uint16_t>(length);
    if (length > 0)
        std::memcpy(packet.data, data, static_cast<size_t>(length));
    uint8_t block[kLanMaxDatagram];
    const int blockLength = build_firmware_packet(packet, block);
    if (blockLength < 0)
        return kFirmwareBlockTooLong;

    const double start = m_Clock->NowSeconds();
    double nextSend = start;
    double gap = kFirstGap;
    uint8_t reply[kAckReceiveSize];
    for (;;)
    {
        const double now = m_Clock->NowSeconds();
        if (now - start > ackTimeoutSeconds)
            return kFirmwareNoAck;
        if (now >= nextSend)
        {
            // A failed send is retried at the next gap like a lost one.
            platform::SendSocket(m_Socket, block, blockLength);
            // Without an answer the sends fall at about 0, 0.2, 0.6, 1.4 and 2.4 seconds, then one
            // second apart, as far as the timeout allows.
            gap = std::min(gap * 2, kLongestGap);
            nextSend = now + gap;
        }
        // The clock is read again because the send itself took time; the clamp keeps the wait from
        // going negative.
        const double wait = std::clamp(nextSend - m_Clock->NowSeconds(), 0.0, gap);
        if (m_Clock->WaitReadable(m_Socket, wait) == platform::kSocketError)
            return kFirmwareWaitFailed;
        const int n = platform::ReceiveSocket(m_Socket, reply, sizeof reply);
        // A receive without data is no failure here: the loop goes on until the timeout decides.
        if (n == platform::kSocketError)
            continue;
        FirmwareAck ack;
        // Other messages and answers to earlier packets are skipped. Taking an old acknowledgement
        // for the current block would skip data the device never got.
        if (peek_lan_message_type(reply, n) != kLanTypeFirmwareAck ||
            parse_firmware_ack(&ack, reply, n) != 0 || ack.sequence != m_Sequence)
            continue;
        if (ack.status == kFirmwareAckAccepted)
            return kFirmwareBlockOk;
        return ack.status == kFirmwareAckRefused ? int{kFirmwareBlockRefused}
                                                 : int{kFirmwareBlockError};
    }
}

} // namespace configapp
