/*
 * Emulates the arm's network side with a UDP server on its own thread. Start opens the sockets and
 * launches Serve, which passes each datagram through Dispatch to the servo or configuration
 * handler. A servo command advances the arm model and is answered with a signed status, sent
 * directly or through a queue that also carries configuration replies. SendDue empties that queue
 * as entries fall due. One mutex guards the state shared with callers, such as faults, counters
 * and the configuration side, while the queue belongs to the serving thread. Stop joins that
 * thread before it closes anything.
 */
#include "sim/lan_device_emulator.h"

#include "lan_device_config.h"
#include "platform/clock.h"
#include "sim/arm_presets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace sim
{

namespace
{

constexpr uint8_t kFlagAmplifiers = 0x08;
constexpr uint8_t kFlagEncoderReset = 0x10;
constexpr uint8_t kWatchdogFault = 0x20;
constexpr uint8_t kWrongStatusType = 0x6A;
constexpr int kReceiveBuffer = 4000;
constexpr uint16_t kDefaultRate = 1000;

// A datagram waiting to be sent, with its time, destination and source socket. A length above the
// size of `bytes` is allowed, because SendDue then sends zeros from a larger buffer.
struct Outgoing
{
    int64_t due = 0; // monotonic nanoseconds
    int socket = -1; // -1: the servo socket
    sockaddr_in peer{};
    int32_t length = 0; // of `bytes`, or of zeros when it is longer
    uint8_t bytes[kLanStatusSize];
};

// Longer than the largest datagram a PC reads from a device (1,500 bytes).
constexpr int32_t kOversizedDatagram = 4000;
constexpr int32_t kFloodDatagram = 12;

} // namespace

// Faults, stats, lastCommand and config are reached from other threads and need m_Mutex. The
// atomics are what Start and Stop share with the running thread without it.
struct LanDeviceEmulator::Impl
{
    int socket = -1;
    int wake = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    bool announced = false;

    HmacSha224Context key{};
    HmacSha224Context wrongKey{};
    LanEmulatorFaults faults;
    LanEmulatorStats stats;
    LanCommandRecord lastCommand{};
    uint32_t sequence = 0;
    // Zero can stand for none because BuildStatus increments the sequence before writing it, so
    // the first status is number 1.
    uint32_t lastAnswer = 0; // sequence of the answer to the last command, 0 for none
    uint64_t tick = 0;       // commands applied: the ticks of the clock knobs
    uint16_t rate = kDefaultRate;

    // The configuration side: the fixed port's socket (-1 when the servo port is that port or
    // none is wanted) and an unbound socket to answer from a port not asked.
    int fixedSocket = -1;
    int otherSocket = -1;
    uint16_t fixedPort = 0;
    std::unique_ptr<LanConfigResponder> config;

    // Touched by the serving thread only.
    std::deque<Outgoing> queue;
    bool holding = false;
    Outgoing held;
    bool captured = false;
    Outgoing capture; // the status the replay knob plays back
};

// Model 0 means the caller supplies the arm's parameters directly; another value looks them up by
// model and revision.
LanDeviceEmulator::LanDeviceEmulator(const LanEmulatorOptions& options)
    : m_Options(options),
      m_Arm(options.model != 0 ? ArmParametersFor(options.model, options.revision) : options.arm),
      m_Operator(options.script), m_Impl(std::make_unique<Impl>())
{
    HmacSha224Init(sizeof options.key, options.key, &m_Impl->key);
    uint8_t other[sizeof options.key];
    for (size_t i = 0; i < sizeof other; ++i)
        other[i] = static_cast<uint8_t>(options.key[i] ^ 0xA5);
    // Differs from the real key in every byte; BuildStatus signs with it under the wrong key
    // fault.
    HmacSha224Init(sizeof other, other, &m_Impl->wrongKey);
    m_Impl->faults = options.faults;
    m_Impl->config = std::make_unique<LanConfigResponder>(options.config, options.key);
}

LanDeviceEmulator::~LanDeviceEmulator()
{
    Stop();
}

bool LanDeviceEmulator::Start()
{
    Impl& impl = *m_Impl;
    // The thread stays joinable after Serve has ended by itself, so Start then returns false until
    // Stop has been called. While it is serving, a second Start changes nothing.
    if (impl.thread.joinable())
        return impl.running;
    m_Error.clear();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_Options.port);
    // Accepts only a numeric dotted address; a host name fails here, before any descriptor is
    // open.
    if (::inet_pton(AF_INET, m_Options.bindAddress.c_str(), &address.sin_addr) != 1)
    {
        m_Error = "not an IPv4 address: " + m_Options.bindAddress;
        return false;
    }

    // Non-blocking, because Serve reads until the receive fails; a blocking socket would hang it
    // there once the backlog was empty.
    impl.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    impl.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // One of the two may have opened. Stop closes whichever did, and the later failure paths rely
    // on it in the same way.
    if (impl.socket < 0 || impl.wake < 0)
    {
        m_Error = std::string("socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    if (::bind(impl.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        m_Error = "bind " + m_Options.bindAddress + ":" + std::to_string(m_Options.port) + ": " +
                  std::strerror(errno);
        Stop();
        return false;
    }
    // With port 0 the system picks a free port, so the real one is read back for Port, the
    // announcement and the fixed port comparison.
    socklen_t size = sizeof address;
    ::getsockname(impl.socket, reinterpret_cast<sockaddr*>(&address), &size);
    impl.port = ntohs(address.sin_port);
    if (!OpenConfigSockets(address))
    {
        Stop();
        return false;
    }

    // Announced only once the sockets are bound, so a client that reacts at once finds the port
    // open. The flag makes Stop end only an announcement that started.
    if (m_Options.announcer)
    {
        LanServiceInfo service{m_Options.hostName, m_Options.bindAddress, impl.port};
        if (!m_Options.announcer->Start(service))
        {
            m_Error = "the service announcer did not start";
            Stop();
            return false;
        }
        impl.announced = true;
    }

    // An earlier Stop leaves this true, which would end the new thread at once. Both flags are set
    // before the launch so that they cannot overwrite what Serve writes when it exits.
    impl.stopping = false;
    impl.running = true;
    impl.thread = std::thread([this] { Serve(); });
    return true;
}

// Also the clean-up for a failed Start and for the destructor, so it copes with a partly opened
// emulator and with repeated calls.
void LanDeviceEmulator::Stop()
{
    Impl& impl = *m_Impl;
    if (impl.thread.joinable())
    {
        impl.stopping = true;
        const uint64_t one = 1;
        // Serve does not read this counter, so the descriptor stays readable and a wake-up written
        // just before ppoll is not lost.
        [[maybe_unused]] ssize_t n = ::write(impl.wake, &one, sizeof one);
        impl.thread.join();
    }
    impl.running = false;
    if (impl.announced)
    {
        m_Options.announcer->Stop();
        impl.announced = false;
    }
    // The thread has been joined, so nothing still uses these descriptors. Setting them to -1
    // keeps a second Stop from closing a number that was since reused.
    for (int* fd : {&impl.socket, &impl.wake, &impl.fixedSocket, &impl.otherSocket})
    {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    impl.fixedPort = 0;
    // Without this, datagrams left from this run would go out after the next Start.
    impl.queue.clear();
    impl.holding = false;
}

bool LanDeviceEmulator::Running() const
{
    return m_Impl->running;
}

uint16_t LanDeviceEmulator::Port() const
{
    return m_Impl->port;
}

// Replaces the whole set, including countdowns such as silentPeriods; Faults returns what is left
// of them.
void LanDeviceEmulator::SetFaults(const LanEmulatorFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Impl->faults = faults;
}

LanEmulatorFaults LanDeviceEmulator::Faults() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Impl->faults;
}

LanEmulatorStats LanDeviceEmulator::Stats() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Impl->stats;
}

LanCommandRecord LanDeviceEmulator::LastCommand() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Impl->lastCommand;
}

void LanDeviceEmulator::Serve()
{
    Impl& impl = *m_Impl;
    // Failing to get real-time scheduling, which usually needs a privilege, is recorded in the
    // stats and serving goes on.
    if (m_Options.realTimePriority > 0)
    {
        sched_param param{};
        param.sched_priority = m_Options.realTimePriority;
        const bool raised = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
        std::lock_guard<std::mutex> lock(m_Mutex);
        impl.stats.servingRealTime = raised;
    }
    uint8_t buffer[kReceiveBuffer];
    while (!impl.stopping)
    {
        // A negative descriptor (no fixed port) is ignored by ppoll.
        pollfd fds[3] = {
            {impl.socket, POLLIN, 0}, {impl.wake, POLLIN, 0}, {impl.fixedSocket, POLLIN, 0}};
        timespec wait{};
        timespec* timeout = nullptr;
        // With an empty queue the timeout stays null and the thread sleeps until a datagram or a
        // wake-up arrives.
        if (!impl.queue.empty())
        {
            // An entry already overdue gives 0, so ppoll returns at once. Otherwise the time is
            // split: 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
            const int64_t left =
                std::max<int64_t>(0, impl.queue.front().due - platform::MonotonicNanoseconds());
            wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
            timeout = &wait;
        }
        // After an interrupted wait the revents are still zero, so nothing is read and the loop
        // goes round. Another error ends serving, and Running then reports false.
        if (::ppoll(fds, 3, timeout, nullptr) < 0 && errno != EINTR)
            break;

        // An error pending on the socket is cleared by the receive that reports it.
        for (const pollfd& fd : {fds[0], fds[2]})
            if (fd.fd >= 0 && (fd.revents & (POLLIN | POLLERR)))
                for (;;)
                {
                    sockaddr_in peer{};
                    socklen_t size = sizeof peer;
                    const ssize_t n = ::recvfrom(fd.fd, buffer, sizeof buffer, 0,
                                                 reinterpret_cast<sockaddr*>(&peer), &size);
                    // Ends the drain when the socket is empty or reports an error. An empty
                    // datagram gives 0, not an error, and is passed on to be counted as unhandled.
                    if (n < 0)
                        break;
                    Dispatch(fd.fd, buffer, static_cast<int32_t>(n), peer);
                    // Answers that are due go out between datagrams: a slowed emulator facing
                    // a backlog must not hold back its statuses until the socket runs dry.
                    SendDue();
                }
        SendDue();
    }
    impl.running = false;
}

void LanDeviceEmulator::Dispatch(int socket, const uint8_t* data, int32_t length,
                                 const sockaddr_in& peer)
{
    // Held for the whole handler, so a change of faults or button from another thread falls
    // between datagrams. The handlers must not lock it again.
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Impl->stats.datagrams;
    // Each message kind checks its own tag: the pairing request is signed with the utility's
    // key store, which is empty before a pairing, so the device key cannot vet everything.
    const int type = length > kLanTypeOffset ? data[kLanTypeOffset] : -1;
    switch (type)
    {
    case kLanTypeServoCommand:
        HandleServoCommand(data, length, peer);
        break;
    case kLanTypeRequest:
    case kLanTypeFirmwareBlock:
        HandleConfigRequest(socket, data, length, peer);
        break;
    default:
        ++m_Impl->stats.unhandled;
        break;
    }
}

void LanDeviceEmulator::HandleServoCommand(const uint8_t* data, int32_t length,
                                           const sockaddr_in& peer)
{
    Impl& impl = *m_Impl;
    LanCommandRecord command;
    // A bad tag or another subtype leaves the arm and the tick untouched.
    if (UnpackCommandPacket(&command, impl.key, data, length) != 0 || command.subType != 1)
    {
        ++impl.stats.rejected;
        return;
    }

    m_Arm.SetAmplifiersEnabled((command.controlFlags & kFlagAmplifiers) != 0);
    for (int j = 0; j < 3; ++j)
        m_Arm.SetDacWord(j, command.dac[j]);
    if (command.controlFlags & kFlagEncoderReset)
        m_Arm.ResetEncoders();
    // A rate of zero keeps the last one given, 1000 at first.
    if (command.servoRate > 0)
        impl.rate = command.servoRate;
    // The step follows the command's rate and not the wall clock: 500 per second gives 0.002 s,
    // however late the command came. It runs after the inputs above, so they act in this step.
    m_Operator.Step(m_Arm, 1.0 / impl.rate);
    impl.lastCommand = command;
    ++impl.stats.commands;
    const uint64_t tick = impl.tick++;
    // Checks whether the command echoes the status sent before it: after answer 7, a command
    // carrying 7 is fresh and one carrying 6 is stale. If the previous command got no answer,
    // neither counter moves.
    if (impl.lastAnswer != 0)
        ++(command.deviceSequence == impl.lastAnswer ? impl.stats.freshEchoes
                                                     : impl.stats.staleEchoes);
    impl.lastAnswer = 0;

    // The arm has already moved by now, so a suppressed status hides the step without undoing it.
    if (impl.faults.silentPeriods > 0 || m_Options.clock.Dropped(tick) || m_Arm.Faults().linkLost)
    {
        if (impl.faults.silentPeriods > 0)
            --impl.faults.silentPeriods;
        ++impl.stats.statusesSuppressed;
        return;
    }

    Outgoing status;
    status.peer = peer;
    // Microseconds become nanoseconds here, so 250 adds 250,000; a negative delay counts as none.
    status.due = platform::MonotonicNanoseconds() +
                 static_cast<int64_t>(std::max(0, impl.faults.delayMicroseconds)) * 1000 +
                 m_Options.clock.JitterNanoseconds(tick);
    // A replay reuses the bytes with their old tag and sequence, but takes the new peer and due
    // time. With nothing captured yet, a status is built as usual.
    if (impl.faults.replay && impl.captured)
    {
        status.length = impl.capture.length;
        std::memcpy(status.bytes, impl.capture.bytes, sizeof status.bytes);
    }
    else
    {
        status.length = BuildStatus(command, status.bytes);
        impl.capture = status;
        impl.captured = true;
    }
    // Holds for a replay too: the sequence does not advance then, so it is still the number inside
    // the captured status.
    impl.lastAnswer = impl.sequence;

    // The usual case goes out at once, as a device answers, without a trip through the queue.
    if (status.due <= platform::MonotonicNanoseconds() && impl.queue.empty() && !impl.holding &&
        !impl.faults.reorder && !impl.faults.duplicate)
    {
        if (::sendto(impl.socket, status.bytes, static_cast<size_t>(status.length), 0,
                     reinterpret_cast<const sockaddr*>(&status.peer), sizeof status.peer) >= 0)
            ++impl.stats.statusesSent;
        return;
    }

    // Applied to whatever is queued, so a duplicate fault combined with reordering doubles both
    // statuses.
    const int copies = impl.faults.duplicate ? 2 : 1;
    auto enqueue = [&](const Outgoing& out)
    {
        for (int i = 0; i < copies; ++i)
            impl.queue.push_back(out);
    };
    // Tested before the reorder fault, so a held status is still released by the next answered
    // command after that fault is switched off.
    if (impl.holding)
    {
        // A held status goes out behind the newer one: the receiver sees them swapped.
        enqueue(status);
        // Takes the newer due time so that the two leave together.
        impl.held.due = status.due;
        enqueue(impl.held);
        impl.holding = false;
    }
    else if (impl.faults.reorder)
    {
        // Nothing goes out for this command yet; the status waits for the next one to be answered.
        impl.held = status;
        impl.holding = true;
    }
    else
        enqueue(status);
}

int32_t LanDeviceEmulator::BuildStatus(const LanCommandRecord& command, uint8_t* out)
{
    Impl& impl = *m_Impl;
    const ArmModel& arm = m_Arm;
    // Fields are appended in wire order behind the room left for the tag, so moving a line below
    // changes the layout. SignPacket fills the tag at the end.
    DatagramWriter writer = MakeDatagramWriter(out, kLanStatusSize, kLanTagSize);

    PutU8(&writer, impl.faults.wrongType ? kWrongStatusType : kLanTypeServoStatus);
    PutU32BE(&writer, 0);
    // Joints go out in the order 1, 2, 0, as do the speeds further down.
    const uint16_t encoders[3] = {arm.EncoderCount(1), arm.EncoderCount(2), arm.EncoderCount(0)};
    PutU16x3BE(&writer, encoders);
    for (int i = 0; i < 3; ++i)
        PutU32BE(&writer, 0);
    uint16_t gimbal[3] = {arm.GimbalWord(0), arm.GimbalWord(1), arm.GimbalWord(2)};
    // This model reports its gimbal values on another scale over this link, so the words are
    // converted before packing.
    if (m_Options.model == kArmModelKestal)
        for (uint16_t& g : gimbal)
            g = KestalLanGimbalValue(g);
    PutU16x3BE(&writer, gimbal);
    PutU8(&writer, arm.StatusBits());
    // The watchdog byte carries the inkwell switch in bit 0 on this link, set while the
    // stylus is out of the inkwell.
    PutU8(&writer, static_cast<uint8_t>((arm.WatchdogFault() ? kWatchdogFault : 0) |
                                        (arm.InkwellSwitch() ? 0 : 0x01)));
    // The revision's low four bits share this byte with the speed error bits: 0x13 contributes 3.
    PutU8(&writer, static_cast<uint8_t>(arm.SpeedErrorBits() | (m_Options.revision & 0x0F)));
    PutDouble(&writer, 0.0);
    PutU32BE(&writer, ++impl.sequence);
    PutU32BE(&writer, command.commandCounter); // which command this answers
    PutDouble(&writer, arm.Time());
    // The sender's own time comes back unchanged, so it can be compared with the sender's clock.
    PutDouble(&writer, command.sendTime);
    PutDouble(&writer, 0.0);

    const double ambient = arm.Parameters().ambientTemperature;
    // Two groups of four, each led by the ambient value and followed by three motors.
    const double temperatures[8] = {
        ambient, arm.MotorTemperature(0), arm.MotorTemperature(1), arm.MotorTemperature(2),
        ambient, arm.MotorTemperature(3), arm.MotorTemperature(4), arm.MotorTemperature(5)};
    for (double t : temperatures)
        PutFloat(&writer, static_cast<float>(t));
    PutFloat(&writer, static_cast<float>(arm.ReportedCurrent()));
    const uint8_t zeros[4] = {};
    PutBytes(&writer, zeros, sizeof zeros);
    uint8_t text[32] = {};
    // A name of 32 bytes or more fills the field with no ending zero; a shorter one is padded with
    // zeros.
    std::memcpy(text, m_Options.hostName.data(), std::min(m_Options.hostName.size(), sizeof text));
    PutBytes(&writer, text, sizeof text);
    // Measured motor values: joint speeds in counts per second, Y, Z, X.
    for (int j : {1, 2, 0})
    {
        // Turns radians per second into counts: 0.5 at 0.001 radians per count gives 500. A joint
        // with no scale reports 0 instead of dividing by zero.
        const double perCount = arm.RadiansPerCount(j);
        PutFloat(&writer, static_cast<float>(perCount > 0 ? arm.JointVelocity(j) / perCount : 0));
    }
    for (int i = 0; i < 3; ++i)
        PutFloat(&writer, 0.0f);
    for (int i = 0; i < 6; ++i)
        PutU16BE(&writer, 0);

    // Cut before signing, so a shortened status still gets a tag that fits its length, provided
    // there is room for one.
    if (impl.faults.shortLength > 0 && impl.faults.shortLength < writer.length)
        writer.length = impl.faults.shortLength;
    const HmacSha224Context& key = impl.faults.wrongKey ? impl.wrongKey : impl.key;
    if (SignPacket(key, &writer) < 0)
        std::memset(out, 0, kLanTagSize); // too short to carry a tag: sent as it is
    return writer.length;
}

// Runs on the serving thread and takes the mutex itself, so it must not be called from a handler,
// where Dispatch already holds it.
void LanDeviceEmulator::SendDue()
{
    Impl& impl = *m_Impl;
    // Read once, so entries that fall due during the loop wait for the next call.
    const int64_t now = platform::MonotonicNanoseconds();
    int sent = 0;
    static const uint8_t zeros[kOversizedDatagram] = {};
    // Stops at the first entry that is not due, so datagrams leave in the order they were queued
    // even if a later one has an earlier time.
    while (!impl.queue.empty() && impl.queue.front().due <= now)
    {
        const Outgoing& out = impl.queue.front();
        const uint8_t* bytes = out.length <= kLanStatusSize ? out.bytes : zeros;
        if (::sendto(out.socket >= 0 ? out.socket : impl.socket, bytes,
                     static_cast<size_t>(out.length), 0,
                     reinterpret_cast<const sockaddr*>(&out.peer), sizeof out.peer) >= 0)
            ++sent;
        // Removed only after the send, because `out` refers to the front entry.
        impl.queue.pop_front();
    }
    if (sent > 0)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Covers everything sent from the queue, configuration replies and noise included;
        // directly sent statuses are counted where they are sent.
        m_Impl->stats.statusesSent += static_cast<uint64_t>(sent);
    }
}

// The configuration side: pairing, the poll and firmware, answered on the servo port and on
// the fixed port, each reply from the socket its request came in on.

bool LanDeviceEmulator::OpenConfigSockets(const sockaddr_in& servo)
{
    Impl& impl = *m_Impl;
    // Left unbound, so the system gives it a port of its own at the first send. Serve does not
    // poll it, so datagrams sent back to it are not read.
    impl.otherSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl.otherSocket < 0)
    {
        m_Error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const uint16_t fixed = m_Options.config.fixedPort;
    // When both ports are equal the servo socket serves the two roles, and binding the port a
    // second time would fail. A fixed port of 0 asks for none.
    if (fixed == 0 || fixed == impl.port)
    {
        impl.fixedPort = fixed;
        return true;
    }
    // Same interface as the servo socket, with only the port changed.
    sockaddr_in address = servo;
    address.sin_port = htons(fixed);
    impl.fixedSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (impl.fixedSocket < 0 ||
        ::bind(impl.fixedSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        m_Error = "bind " + m_Options.bindAddress + ":" + std::to_string(fixed) + ": " +
                  std::strerror(errno);
        // The descriptor may be open here; Start calls Stop on failure, which closes it.
        return false;
    }
    impl.fixedPort = fixed;
    return true;
}

void LanDeviceEmulator::HandleConfigRequest(int socket, const uint8_t* data, int32_t length,
                                            const sockaddr_in& peer)
{
    Impl& impl = *m_Impl;
    LanConfigResponder::Reply reply;
    // Dispatch has already checked that the datagram reaches the type byte.
    const bool answered = data[kLanTypeOffset] == kLanTypeFirmwareBlock
                              ? impl.config->HandleFirmwareBlock(data, length, &reply)
                              : impl.config->HandleRequest(data, length, &reply);
    // A rejected or deliberately dropped request produces no noise either.
    if (!answered)
        return;
    Outgoing out{};
    out.peer = peer;
    out.socket = reply.fromOtherSource ? impl.otherSocket : socket;
    // Widened before multiplying, since 3,000,000 microseconds would overflow 32 bits as
    // nanoseconds.
    out.due = platform::MonotonicNanoseconds() + int64_t{reply.delayMicroseconds} * 1000;
    // Noise ahead of a pairing or poll reply, from where the reply comes from.
    const LanConfigFaults& faults = impl.config->Faults();
    if (data[kLanTypeOffset] == kLanTypeRequest)
    {
        // Copied from the reply's envelope and queued first, so the noise has the same peer,
        // socket and due time but leaves ahead of it. Firmware acknowledgements get none.
        Outgoing noise = out;
        noise.length = kFloodDatagram;
        std::memset(noise.bytes, 0xEE, static_cast<size_t>(noise.length));
        for (int i = 0; i < faults.floodDatagrams; ++i)
            impl.queue.push_back(noise);
        if (faults.oversizedDatagram)
        {
            // Only the length changes; it exceeds `bytes`, so SendDue sends zeros instead of the
            // 0xEE fill.
            noise.length = kOversizedDatagram;
            impl.queue.push_back(noise);
        }
    }
    out.length = reply.length;
    std::memcpy(out.bytes, reply.bytes, static_cast<size_t>(reply.length));
    // Even a reply without delay is queued; Serve calls SendDue straight after Dispatch, so it
    // goes out then.
    impl.queue.push_back(out);
}

void LanDeviceEmulator::PressPairingButton(bool down)
{
    // Waits for a datagram in progress to finish, so the new state applies from the next request
    // on.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Impl->config->PressPairingButton(down);
}

void LanDeviceEmulator::SetConfigFaults(const LanConfigFaults& faults)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Impl->config->SetFaults(faults);
}

LanConfigStats LanDeviceEmulator::ConfigStats() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Impl->config->Stats();
}

LanFirmwareReceived LanDeviceEmulator::FirmwareReceived() const
{
    // The whole image is copied under the lock, so the serving thread may have to wait while a
    // large one is fetched.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Impl->config->Firmware();
}

uint16_t LanDeviceEmulator::FixedPort() const
{
    // Reads 0 before Start, after Stop and when no fixed port was asked for; equals Port when the
    // servo socket serves both.
    return m_Impl->fixedPort;
}

} // namespace sim
