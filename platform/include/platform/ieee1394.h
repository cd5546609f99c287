#pragma once
// The IEEE 1394 bus driver's class library at the surface its callers use: the device list
// of an interface class, device handles opened by index, asynchronous register reads and
// writes with the driver's result codes, and the node's text descriptor.
//
// Behind it is a bus of nodes. Today every node is simulated (see ieee1394_sim.h); a
// program's bus holds the nodes that VELGRIN_SIMULATED_HARDWARE describes, and tests build
// buses of their own. The isochronous classes derive from CVhpd and reach the bus and the
// node through its protected accessors; channel and bandwidth resources belong to the bus.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform
{

// Driver result codes.
constexpr uint32_t kVhpdSuccess = 0;
constexpr uint32_t kVhpdInvalidHandle = 0xE0008001;    // no device open on the handle
constexpr uint32_t kVhpdInvalidParameter = 0xE0008002; // no list, wrong class, bad size
constexpr uint32_t kVhpdTimeout = 0xE0008003;          // no answer within the time-out
constexpr uint32_t kVhpdNoMoreItems = 0xE0008010;      // open device n: there is no device n
constexpr uint32_t kVhpdDeviceBusy = 0xE0000351;       // the node asked to retry later
constexpr uint32_t kVhpdAddressError = 0xE0000352;     // nothing answers at that address
constexpr uint32_t kVhpdRequestFailed = 0xE0000353;    // the node answered with an error

struct VhpdGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    friend bool operator==(const VhpdGuid&, const VhpdGuid&) = default;
};

// The device interface class under which the driver lists the arm devices.
constexpr VhpdGuid kVhpdVelgrinInterfaceClass = {
    0xB987FE12, 0xCBED, 0x495E, {0xB7, 0x1E, 0x0F, 0x99, 0x0D, 0xD9, 0x19, 0x4D}};

// One asynchronous request as the driver takes it: the 48-bit node address in two parts
// and two words the driver passes through to the transaction layer.
struct VhpdAsyncRequest
{
    uint32_t addressLow;  // address bits 0-31
    uint32_t addressHigh; // address bits 32-47
    uint32_t requestFlags;
    uint32_t reserved;
};
static_assert(sizeof(VhpdAsyncRequest) == 16);

inline uint64_t VhpdAddress(const VhpdAsyncRequest& r)
{
    return (static_cast<uint64_t>(r.addressHigh & 0xFFFF) << 32) | r.addressLow;
}

// One node on the bus. Requests are answered on the caller's thread; implementations are
// thread-safe. A node that leaves a request unanswered answers kVhpdTimeout at once
// instead of holding the caller for the time-out.
class Ieee1394Node
{
public:
    virtual ~Ieee1394Node() = default;

    virtual VhpdGuid InterfaceClass() const { return kVhpdVelgrinInterfaceClass; }
    // What opening a handle on the node answers.
    virtual uint32_t Open() { return kVhpdSuccess; }
    virtual uint32_t ReadBytes(uint64_t address, uint8_t* data, uint32_t size) = 0;
    virtual uint32_t WriteBytes(uint64_t address, const uint8_t* data, uint32_t size) = 0;
    // Empty when the node has none.
    virtual std::string TextDescriptor() const = 0;
};

class Ieee1394Bus
{
public:
    // Nodes are numbered by the driver in the order they were added.
    void AddNode(std::shared_ptr<Ieee1394Node> node);
    std::vector<std::shared_ptr<Ieee1394Node>> Nodes() const;

    // Without the driver the device list cannot be opened.
    void SetDriverInstalled(bool installed);
    bool DriverInstalled() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::shared_ptr<Ieee1394Node>> m_Nodes;
    bool m_DriverInstalled = true;
};

// The process's bus. Until one is set, the first call builds it from the file that
// VELGRIN_SIMULATED_HARDWARE names (a file that cannot be read is reported once on the
// standard error stream and gives an empty bus); without the variable the bus is empty.
std::shared_ptr<Ieee1394Bus> GetIeee1394Bus();
void SetIeee1394Bus(std::shared_ptr<Ieee1394Bus> bus);

// The devices of one interface class present when the list was made.
class VhpdDeviceList;

class CVhpd
{
public:
    CVhpd();
    virtual ~CVhpd();
    CVhpd(const CVhpd&) = delete;
    CVhpd& operator=(const CVhpd&) = delete;

    // Null when the driver is not installed. Free with DestroyDeviceList.
    static VhpdDeviceList* CreateDeviceList(const VhpdGuid& interfaceClass);
    static void DestroyDeviceList(VhpdDeviceList* list);

    // kVhpdSuccess, kVhpdNoMoreItems past the end of the list, or the node's error.
    // A handle that is open is closed first.
    uint32_t Open(int index, VhpdDeviceList* list, const VhpdGuid& interfaceClass);
    void Close();
    bool IsOpen() const;

    // Requests on one handle are serialised. A request that times out is cancelled before
    // the call returns.
    uint32_t AsyncRead(const VhpdAsyncRequest& request, void* buffer, uint32_t size,
                       uint32_t timeoutMs);
    uint32_t AsyncWrite(const VhpdAsyncRequest& request, const void* data, uint32_t size,
                        uint32_t timeoutMs);

    // Copies the descriptor (at most size - 1 characters, terminated) and answers its
    // length; 0 when the node has none or no device is open.
    uint32_t ReadTextDescriptor(char* buffer, uint32_t size);

protected:
    std::shared_ptr<Ieee1394Bus> Bus() const;
    std::shared_ptr<Ieee1394Node> Node() const;

private:
    mutable std::mutex m_Mutex;
    std::shared_ptr<Ieee1394Bus> m_Bus;
    std::shared_ptr<Ieee1394Node> m_Node;
};

} // namespace platform
