#pragma once
// An emulated network-attached device on a real UDP socket. It checks the tag of every servo
// command with its key, drives its arm with the command's DAC words and control flags, steps
// the arm by one period of the command's servo rate and answers with a signed status carrying
// the arm's state. Fault knobs make it misbehave the ways a link can. A virtual operator
// script moves the arm and switches its faults in the time the commands step it by.
//
// Used in-process by tests (Start on 127.0.0.1 port 0, then Port()) and by the program
// velgrin-lan-emulator.
#include "config/lan_codec.h"
#include "sim/arm_model.h"
#include "sim/bench_setup.h"
#include "sim/lan_device_config.h"
#include "sim/virtual_operator.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sockaddr_in;

namespace sim
{

// What a service announcer (the multicast-DNS responder) needs to advertise the device.
struct LanServiceInfo
{
    std::string hostName; // e.g. "velgrin-emulator"; the record's HostName is a prefix of it
    std::string address;  // the IPv4 address the socket is bound to, dotted (0.0.0.0: all)
    uint16_t port = 0;    // the bound UDP port of the servo command and status
};

// Announces the emulator's service while it runs. The emulator starts it once its socket is
// bound (so the real port is known) and stops it before the socket closes.
class LanServiceAnnouncer
{
public:
    virtual ~LanServiceAnnouncer() = default;
    virtual bool Start(const LanServiceInfo& service) = 0;
    virtual void Stop() = 0;
};

// Misbehaviour, switched at any time with SetFaults.
struct LanEmulatorFaults
{
    int silentPeriods = 0;     // answer none of the next N commands (counts down)
    bool wrongKey = false;     // sign statuses with another key
    bool wrongType = false;    // statuses carry type 0x6A instead of 0x69
    int shortLength = 0;       // cut statuses to this many bytes, signed as cut (0 = whole)
    bool duplicate = false;    // send every status twice
    bool reorder = false;      // hold each status back until the next one has gone
    int delayMicroseconds = 0; // send every status this long after its command arrived
    // Play back a captured status: while set, every command is answered with the last status
    // sent before the knob was set (or the first one built), byte for byte, tag included.
    bool replay = false;
};

struct LanEmulatorOptions
{
    uint8_t key[16] = {};
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0; // 0: the system picks one; Port() tells which
    std::string hostName = "velgrin-emulator";
    // The arm: the preset of `model` (and `revision`) when a model is given, else `arm`.
    int model = 0;
    ArmParameters arm = DefaultArmParameters();
    OperatorScript script; // the virtual operator's, played from the first command on
    BoardClockKnobs clock; // a dropped tick goes unanswered, a late one is answered late
    LanEmulatorFaults faults;
    uint8_t revision = 1; // low nibble of the speed-error byte
    // A device answers each command from its own real-time loop: the serving thread runs at
    // this SCHED_FIFO priority, below the library's time-critical threads (0: normal
    // priority). Without the privilege it runs at normal priority.
    int realTimePriority = 70;
    LanServiceAnnouncer* announcer = nullptr; // not owned; may be null
    LanConfigOptions config;                  // pairing, poll and firmware
};

struct LanEmulatorStats
{
    uint64_t datagrams = 0;          // everything received
    uint64_t commands = 0;           // servo commands whose tag checked and that were applied
    uint64_t rejected = 0;           // servo commands dropped: bad tag, too short, wrong sub-type
    uint64_t unhandled = 0;          // datagrams of types this emulator does not serve
    uint64_t statusesSent = 0;       // datagrams sent, duplicates included
    uint64_t statusesSuppressed = 0; // statuses swallowed by the silence knob, a dropped
                                     // tick of the clock knobs or a scripted lost link
    // Of the applied commands that follow an answered one: those that echo the sequence of
    // that answer (the PC had it before it sent again) and those that echo an older one.
    uint64_t freshEchoes = 0;
    uint64_t staleEchoes = 0;
    bool servingRealTime = false; // the serving thread got its real-time priority
};

class LanDeviceEmulator
{
public:
    explicit LanDeviceEmulator(const LanEmulatorOptions& options);
    ~LanDeviceEmulator();
    LanDeviceEmulator(const LanDeviceEmulator&) = delete;
    LanDeviceEmulator& operator=(const LanDeviceEmulator&) = delete;

    // Binds the socket, starts the announcer and the serving thread. False (with Error()
    // telling why) when the socket cannot be set up or the announcer refuses.
    bool Start();
    // Ends the thread, stops the announcer, closes the socket. Safe to call twice.
    void Stop();
    bool Running() const;

    uint16_t Port() const;
    const std::string& Error() const { return m_Error; }

    void SetFaults(const LanEmulatorFaults& faults);
    LanEmulatorFaults Faults() const;
    LanEmulatorStats Stats() const;
    // The last servo command that was applied (zeros before the first).
    LanCommandRecord LastCommand() const;

    // The configuration side: the pairing button, its knobs and counts, and the fixed port
    // it answers on besides the servo port (0 when it has none).
    void PressPairingButton(bool down);
    void SetConfigFaults(const LanConfigFaults& faults);
    LanConfigStats ConfigStats() const;
    LanFirmwareReceived FirmwareReceived() const;
    uint16_t FixedPort() const;

    // Runs `f` on the arm under the emulator's lock: read its state, place it, press its
    // switches, inject arm faults. The operator's hand, when a script holds it, acts again
    // at the next command.
    template <class F> auto WithArm(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return f(m_Arm);
    }

private:
    struct Impl;

    void Serve();
    bool OpenConfigSockets(const sockaddr_in& servo);
    void Dispatch(int socket, const uint8_t* data, int32_t length, const sockaddr_in& peer);
    void HandleConfigRequest(int socket, const uint8_t* data, int32_t length,
                             const sockaddr_in& peer);
    void HandleServoCommand(const uint8_t* data, int32_t length, const sockaddr_in& peer);
    int32_t BuildStatus(const LanCommandRecord& command, uint8_t* out);
    void SendDue();

    LanEmulatorOptions m_Options;
    std::string m_Error;
    mutable std::mutex m_Mutex; // the arm, the faults, the stats, the last command, the
                                // configuration side
    ArmModel m_Arm;
    VirtualOperator m_Operator;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace sim
