#pragma once
// The EPP parallel-port kernel driver at the surface its callers use: the driver's device of
// one port, opened by its device path, and its control codes with their input and output
// buffers. Failures answer the Windows system error numbers the callers log.
//
// Behind it is whichever driver the process installs (SetEppDriver) or its loader builds on
// first use; without one every open answers kEppErrorFileNotFound, as on a PC without the
// driver. Today the only driver is the simulated one in sim/.
#include <cstdint>
#include <memory>
#include <string>

namespace platform
{

constexpr int kEppPortCount = 4; // ports 0..3

// Control codes.
constexpr uint32_t kEppControlTransfer = 0x9C402440;     // the transfer buffer, in and out
constexpr uint32_t kEppControlPortTest = 0x9C402444;     // no buffers: succeeds when boards answer
constexpr uint32_t kEppControlTimerFlags = 0x9C402414;   // 2 bytes: 0x16, timer flag bits
constexpr uint32_t kEppControlEnableTimer = 0x9C402454;  // EppTimerEventRequest
constexpr uint32_t kEppControlDisableTimer = 0x9C402458; // no buffers

// The transfer buffer: byte 0 the board mask (0x01 board 0, 0x02 board 1), bytes 1 + b and
// 3 + b the header bytes of board b, a 16-byte slot per board from byte 5 (the output block
// in its first 8 bytes on the way out, the input block on the way back) and the amplifier
// byte 37. Every byte not named carries 0 on the way out.
constexpr uint32_t kEppTransferSize = 38;
constexpr uint32_t kEppSlotOffset = 5;
constexpr uint32_t kEppSlotSize = 16;
constexpr uint32_t kEppAmplifierByte = 37;
constexpr uint8_t kEppHeaderSelect = 0x10; // byte 1 + b
constexpr uint8_t kEppHeaderData = 0x08;   // byte 3 + b

constexpr uint32_t kEppTimerFlagsSize = 2;
constexpr uint8_t kEppTimerFlagsCommand = 0x16; // first byte of the timer-flags input
constexpr uint8_t kEppTimerFlagMask = 0xE0;     // the control-flag bits the second byte carries

// The timer-event request. The event travels as a 32-bit handle of the event handle table
// (event_handles.h), never as a pointer.
struct EppTimerEventRequest
{
    uint32_t eventHandle;
    uint8_t softwareTimer; // 1: the driver's own timer at periodMs; 0: the board's interrupt
    uint8_t reserved[3];
    uint32_t periodMs;
};
static_assert(sizeof(EppTimerEventRequest) == 12);

// System error numbers.
constexpr uint32_t kEppErrorNone = 0;
constexpr uint32_t kEppErrorInvalidFunction = 1; // unknown control code
constexpr uint32_t kEppErrorFileNotFound = 2;    // no such device
constexpr uint32_t kEppErrorInvalidHandle = 6;   // the handle is closed
constexpr uint32_t kEppErrorGenFailure = 31;     // the device does not work
constexpr uint32_t kEppErrorSharingViolation = 32;
constexpr uint32_t kEppErrorInvalidParameter = 87; // a buffer of the wrong size or content
constexpr uint32_t kEppErrorIoDevice = 1117;       // the boards did not answer

// Access and sharing of an open, as the Windows file calls take them.
enum : uint32_t
{
    kEppAccessRead = 0x1,
    kEppAccessWrite = 0x2,
};

// "\\.\VelgrinEPP_<port>".
std::string EppDevicePath(int port);

// One open of a port's device. Control codes on one open may come from several threads.
class EppDevice
{
public:
    virtual ~EppDevice() = default;
    // kEppErrorNone, or why the code failed; `returned` is the bytes written to `out`.
    virtual uint32_t Control(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t& returned) = 0;
};

class EppDriver
{
public:
    virtual ~EppDriver() = default;
    // Opens an existing device by path with `access` and `share` (kEppAccess* bits).
    virtual uint32_t Open(const std::string& path, uint32_t access, uint32_t share,
                          std::unique_ptr<EppDevice>& device) = 0;
};

// The process's driver: the one installed, else what the loader builds on the first call
// (kept from then on), else none.
std::shared_ptr<EppDriver> GetEppDriver();
// Installs a driver (null: none, and the loader runs again on the next call).
void SetEppDriver(std::shared_ptr<EppDriver> driver);
using EppDriverLoader = std::shared_ptr<EppDriver> (*)();
void SetEppDriverLoader(EppDriverLoader loader);

// A file handle on a port's device: CreateFile, DeviceIoControl and CloseHandle.
class EppHandle
{
public:
    EppHandle() = default;
    EppHandle(const EppHandle&) = delete;
    EppHandle& operator=(const EppHandle&) = delete;

    // Opens the device at `path` (a handle that is open is closed first); kEppErrorNone or
    // the error, which LastError also keeps.
    uint32_t Open(const std::string& path, uint32_t access, uint32_t share);
    void Close();
    bool IsOpen() const { return m_Device != nullptr; }

    // True on success; else LastError says why.
    bool Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize);
    uint32_t LastError() const { return m_LastError; }

private:
    std::unique_ptr<EppDevice> m_Device;
    uint32_t m_LastError = kEppErrorNone;
};

} // namespace platform
