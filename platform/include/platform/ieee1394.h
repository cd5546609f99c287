#pragma once
// The IEEE 1394 bus driver's class library at the surface its callers use: the device list
// of an interface class, device handles opened by index, asynchronous register reads and
// writes with the driver's result codes, and the node's text descriptor.
//
// Behind it is a bus of nodes. The process's bus comes from a backend: the simulated one
// (sim/, which the shared library links) when VELGRIN_SIMULATED_HARDWARE names a description
// file, else the real-hardware one, which today sees no devices. Tests build buses of their
// own. The isochronous classes (ieee1394_isoch.h) derive from CVhpd and reach the bus and the
// node through its protected accessors; channels and bandwidth belong to the bus.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/simulated_hardware.h"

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
constexpr uint32_t kVhpdNoResources = 0xE0000354;      // no free channel or bandwidth left
constexpr uint32_t kVhpdIsoAborted = 0xE0000500;       // an isochronous buffer was aborted
constexpr uint32_t kVhpdPending = 997;                 // the buffer's transfer is still going

// Isochronous channels 0-62 can be allocated; 63 is the broadcast channel, which the boards'
// channel registers also use for "none".
constexpr int kVhpdChannelCount = 63;
constexpr int kVhpdNoChannel = 63;
constexpr int kVhpdAnyChannel = -1;
// Allocation units per isochronous cycle on the bus.
constexpr uint32_t kVhpdBandwidthUnits = 4915;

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

class Ieee1394Bus;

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

    // A packet that a PC talker sent on `channel`. False leaves the talker's buffer pending:
    // the node has not taken it yet and the talker offers it again later.
    virtual bool ReceiveIsochronous(int /*channel*/, const uint8_t* /*data*/, uint32_t /*size*/)
    {
        return true;
    }
    // The bus the node was added to, and null when that bus goes away: a node that talks
    // sends through it and must not touch it after the call with null has returned.
    virtual void AttachBus(Ieee1394Bus* /*bus*/) {}
};

// The receiving side of an isochronous channel on the PC (the listener of
// ieee1394_isoch.h). Called on the talking node's thread.
class Ieee1394IsochReceiver
{
public:
    virtual void OnIsochronousPacket(const uint8_t* data, uint32_t size) = 0;

protected:
    ~Ieee1394IsochReceiver() = default;
};

class Ieee1394Bus
{
public:
    Ieee1394Bus() = default;
    // Detaches every node first, so that no node talks into a bus that is going away.
    ~Ieee1394Bus();
    Ieee1394Bus(const Ieee1394Bus&) = delete;
    Ieee1394Bus& operator=(const Ieee1394Bus&) = delete;

    // Nodes are numbered by the driver in the order they were added.
    void AddNode(std::shared_ptr<Ieee1394Node> node);
    std::vector<std::shared_ptr<Ieee1394Node>> Nodes() const;

    // Without the driver the device list cannot be opened.
    void SetDriverInstalled(bool installed);
    bool DriverInstalled() const;

    // Isochronous resources. Bandwidth is counted in allocation units of a cycle (a packet
    // of n bytes takes n + 32); `speed` is passed through as the kit takes it. Both answer
    // kVhpdSuccess or kVhpdNoResources; a free of something not allocated answers
    // kVhpdInvalidParameter and changes nothing.
    uint32_t AllocateBandwidth(uint32_t bytesPerPacket, uint32_t speed, uint32_t& handle);
    uint32_t FreeBandwidth(uint32_t handle);
    // `requested` is a channel or kVhpdAnyChannel (the lowest free one).
    uint32_t AllocateChannel(int requested, int& channel);
    uint32_t FreeChannel(int channel);
    uint32_t BandwidthAvailable() const;
    int ChannelsAllocated() const;
    // Shrinks (or restores) the bus's bandwidth, e.g. for a bus crowded by other devices.
    void SetBandwidthTotal(uint32_t units);

    // Isochronous traffic. A node's packet on `channel` reaches every receiver started on it
    // (none: it is lost, as on the wire). A talker's packet is offered to every node: false
    // when one of them holds it pending.
    void Transmit(int channel, const uint8_t* data, uint32_t size);
    bool TransmitToNodes(int channel, const uint8_t* data, uint32_t size);
    void AddReceiver(int channel, Ieee1394IsochReceiver* receiver);
    // On return the receiver is called no more.
    void RemoveReceiver(Ieee1394IsochReceiver* receiver);

private:
    struct Receiver
    {
        int channel;
        Ieee1394IsochReceiver* receiver;
    };

    uint32_t BandwidthAvailableLocked() const;

    mutable std::mutex m_Mutex;
    std::vector<std::shared_ptr<Ieee1394Node>> m_Nodes;
    bool m_DriverInstalled = true;
    uint32_t m_BandwidthTotal = kVhpdBandwidthUnits;
    uint32_t m_NextBandwidthHandle = 1;
    std::vector<std::pair<uint32_t, uint32_t>> m_Bandwidth; // handle, units
    bool m_Channels[kVhpdChannelCount] = {};

    // Held while a packet is delivered, so that RemoveReceiver waits for a delivery that is
    // under way.
    std::mutex m_TrafficMutex;
    std::vector<Receiver> m_Receivers;
};

// The process's bus. Until one is set, the first call asks the backend: with
// VELGRIN_SIMULATED_HARDWARE set, the simulated backend that the program installed (a file
// that cannot be read, or a program without one, is reported once on the standard error
// stream and gives an empty bus); without it the real-hardware backend, which has no
// driver on Linux yet and gives an empty bus.
std::shared_ptr<Ieee1394Bus> GetIeee1394Bus();
void SetIeee1394Bus(std::shared_ptr<Ieee1394Bus> bus);

// Builds the bus of the simulated backend from the description file at `path`; on a bad
// file it answers an empty bus and sets `error`.
using Ieee1394BusFactory = std::shared_ptr<Ieee1394Bus> (*)(const std::string& path,
                                                            std::string& error);
// Installs the simulated backend (null removes it). The shared library installs sim/'s.
void SetSimulatedIeee1394Backend(Ieee1394BusFactory factory);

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
