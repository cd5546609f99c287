/*
 * Answers the control requests of an EPP device driver from an arm model in memory. The driver
 * hands out opens that share a port and the driver's running flag, and a transfer on an open
 * applies the output slots to the arm, then fills the same slots with encoder, analog and status
 * values. Ticks step the operator's script and set the client's event; they come from a clock
 * thread that lives while the port has an open or an enabled timer, or from direct calls of Tick.
 * Port state is under m_Mutex, which may be taken while m_ThreadMutex is held but not the other
 * way round. The last functions turn [epp] device descriptions into ports and register the driver
 * as a service.
 */
#include "sim/epp_driver.h"

#include "platform/env.h"
#include "platform/event_handles.h"
#include "platform/thread_priority.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim
{

using namespace platform;

namespace
{

// A bit of slot byte 6. CheckTransfer insists that the transfer's amplifier byte agrees with it.
constexpr uint8_t kFlagAmplifiers = 0x08;
// Also in slot byte 6. It acts on each transfer that carries it, not only on the first of a run.
constexpr uint8_t kFlagEncoderReset = 0x10;
// Counts only together with both interrupt bits: flags 0xE0 give a 500,000 ns period, while 0x20
// alone leaves the idle period.
constexpr uint8_t kTimerFlag2kHz = 0x20;
constexpr uint8_t kTimerFlagsInterrupt = 0xC0; // both set: the board's interrupt runs
// The tick period while no timer sets the pace, so the operator's script and the boards' counters
// go on between timer events.
constexpr int64_t kIdlePeriodNs = 1'000'000;
constexpr uint32_t kMaxPeriodMs = 1000;
// The hardware revision the simulated EPP boards report.
constexpr uint8_t kEppBoardRevision = 2;

// Low byte first whatever the host's byte order: bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutWord(uint8_t* p, uint16_t w)
{
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
}

// An empty range counts as zero.
bool AllZero(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

void QuietPriorityLog(const char*) {}

// An open of a port's device; closing it is destroying it.
class SimulatedEppDevice final : public EppDevice
{
public:
    // The port must already hold an AddOpen entry with this access and share, because the
    // destructor takes one such entry away.
    SimulatedEppDevice(std::shared_ptr<SimulatedEppPort> port,
                       std::shared_ptr<std::atomic<bool>> running, uint32_t access, uint32_t share)
        : m_Port(std::move(port)), m_Running(std::move(running)), m_Access(access), m_Share(share)
    {
    }
    // May block for a moment: removing the last open can end the clock thread and join it.
    ~SimulatedEppDevice() override { m_Port->RemoveOpen(m_Access, m_Share); }

    uint32_t Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned) override
    {
        returned = 0;
        // The flag belongs to the driver as well, so Stop makes every existing open fail here.
        // Such a request does not reach the port and is not counted there.
        if (!m_Running->load())
            return kEppErrorGenFailure;
        return m_Port->Control(code, in, inSize, out, outSize, returned);
    }

private:
    std::shared_ptr<SimulatedEppPort> m_Port;
    // Shared ownership of the flag and the port lets an open outlive the driver object that made
    // it.
    std::shared_ptr<std::atomic<bool>> m_Running;
    uint32_t m_Access;
    uint32_t m_Share;
};

} // namespace

SimulatedEppPort::SimulatedEppPort(const SimulatedEppPortSettings& settings, Clock clock)
    : m_Settings(settings), m_Clock(clock), m_Arm(settings.arm), m_Operator(settings.script)
{
    // Two boards split the arm: board 0 has joints 0 to 2, board 1 has joints 3 to 5.
    if (settings.boards == 2)
    {
        m_Boards[0].present = true;
        m_Boards[0].firstJoint = 0;
        m_Boards[1].present = true;
        m_Boards[1].firstJoint = 3;
    }
    else
    {
        // The channel decides which mask bit a lone board answers, not which joints it drives. On
        // channel 1 it answers mask 0x02 and still drives joints 0 to 2; gimbalFromArm makes it
        // report the gimbal words and reset the whole arm's encoders.
        Board& lone = m_Boards[settings.channel == 1 ? 1 : 0];
        lone.present = true;
        lone.firstJoint = 0;
        lone.gimbalFromArm = true;
    }
}

SimulatedEppPort::~SimulatedEppPort()
{
    {
        // The flag changes under the mutex the clock thread waits with, so the thread cannot test
        // it, miss the wake-up and sleep on.
        std::lock_guard lock(m_ThreadMutex);
        m_ThreadStop = true;
    }
    m_ThreadWake.notify_all();
    // A timer left enabled keeps the thread alive after the last close, so it may still be running
    // here; destroying a joinable std::thread would end the process.
    if (m_Thread.joinable())
        m_Thread.join();
}

// The test runs both ways. With an entry of access 3 and share 1, a new open asking access 2
// fails, since 2 & ~1 is 2. On a violation nothing is recorded.
uint32_t SimulatedEppPort::AddOpen(uint32_t access, uint32_t share)
{
    {
        std::lock_guard lock(m_Mutex);
        // The Windows sharing rule: every open must allow what every other open asks for.
        for (const OpenEntry& e : m_Opens)
            if ((access & ~e.share) != 0 || (e.access & ~share) != 0)
                return kEppErrorSharingViolation;
        m_Opens.push_back(OpenEntry{access, share});
    }
    // Called after the lock is gone, because UpdateClockThread takes m_Mutex itself and the mutex
    // is not recursive.
    UpdateClockThread();
    return kEppErrorNone;
}

void SimulatedEppPort::RemoveOpen(uint32_t access, uint32_t share)
{
    {
        std::lock_guard lock(m_Mutex);
        // Entries have no identity, so one with an equal pair is as good as another. Just one goes
        // per call: two equal opens need two removals.
        for (auto it = m_Opens.begin(); it != m_Opens.end(); ++it)
            if (it->access == access && it->share == share)
            {
                m_Opens.erase(it);
                break;
            }
        // A timer event left enabled stays enabled, as in a driver whose timer outlives the
        // handle that started it.
    }
    UpdateClockThread();
}

// The order matters: the call is counted, then an injected failure may answer it, then a lost
// link, and only then is the code looked at. The first two blocks release m_Mutex because the
// handlers below lock it again.
uint32_t SimulatedEppPort::Control(uint32_t code, const void* in, uint32_t inSize, void* out,
                                   uint32_t outSize, uint32_t& returned)
{
    returned = 0;
    {
        std::lock_guard lock(m_Mutex);
        // Counted before any check, so ControlCount includes refused and unknown codes.
        ++m_Calls[code];
        auto knob = m_Failures.find(code);
        if (knob != m_Failures.end())
        {
            // Copied out first, since the erase below invalidates the iterator. A positive count
            // drops by one per failure and the entry goes at zero; a negative count never drops,
            // so the failure lasts until FailControl clears it.
            uint32_t error = knob->second.error;
            if (knob->second.remaining > 0 && --knob->second.remaining == 0)
                m_Failures.erase(knob);
            return error;
        }
    }
    // Only the codes that reach the boards notice a lost link. The timer codes are answered by the
    // driver and go on working.
    if (code == kEppControlTransfer || code == kEppControlPortTest)
    {
        std::lock_guard lock(m_Mutex);
        if (m_Arm.Faults().linkLost)
            return kEppErrorIoDevice;
    }
    switch (code)
    {
    case kEppControlTransfer:
    {
        uint32_t error =
            Transfer(static_cast<const uint8_t*>(in), inSize, static_cast<uint8_t*>(out), outSize);
        if (error == kEppErrorNone)
            returned = kEppTransferSize;
        return error;
    }
    case kEppControlPortTest:
        return inSize == 0 ? kEppErrorNone : kEppErrorInvalidParameter;
    case kEppControlTimerFlags:
    {
        const auto* bytes = static_cast<const uint8_t*>(in);
        if (bytes == nullptr || inSize != kEppTimerFlagsSize || bytes[0] != kEppTimerFlagsCommand ||
            (bytes[1] & ~kEppTimerFlagMask) != 0)
            return kEppErrorInvalidParameter;
        std::lock_guard lock(m_Mutex);
        // No clock update is needed: the flags change the period and whether events are set, not
        // whether the thread exists, and RunClock reads the period again each round.
        m_TimerFlags = bytes[1];
        return kEppErrorNone;
    }
    case kEppControlEnableTimer:
    {
        uint32_t error = EnableTimer(in, inSize);
        if (error == kEppErrorNone)
            UpdateClockThread();
        return error;
    }
    case kEppControlDisableTimer:
    {
        if (inSize != 0)
            return kEppErrorInvalidParameter;
        // Holds the old event until the function returns, so if this is the last reference the
        // event is destroyed outside the lock. Disabling a timer that is not enabled succeeds too.
        std::shared_ptr<Event> released;
        {
            std::lock_guard lock(m_Mutex);
            m_TimerEnabled = false;
            released = std::move(m_Event);
        }
        UpdateClockThread();
        return kEppErrorNone;
    }
    default:
        return kEppErrorInvalidFunction;
    }
}

// Everything is checked and the handle resolved before any state changes, so a refused request
// leaves the earlier timer running as it was.
uint32_t SimulatedEppPort::EnableTimer(const void* in, uint32_t inSize)
{
    if (in == nullptr || inSize != sizeof(EppTimerEventRequest))
        return kEppErrorInvalidParameter;
    EppTimerEventRequest request;
    // Copied rather than cast, as the caller's bytes need not be aligned for the structure.
    std::memcpy(&request, in, sizeof request);
    // The period is checked for the software timer only, where 1 to 1000 ms is allowed. With
    // softwareTimer 0 the timer flags choose the pace and periodMs is not examined.
    if (request.softwareTimer > 1 || !AllZero(request.reserved, sizeof request.reserved) ||
        (request.softwareTimer == 1 && (request.periodMs == 0 || request.periodMs > kMaxPeriodMs)))
        return kEppErrorInvalidParameter;
    std::shared_ptr<Event> event = ReferenceEventHandle(request.eventHandle);
    if (!event)
        return kEppErrorInvalidHandle;
    // Declared before the lock so that it is destroyed after it: the replaced event is let go with
    // m_Mutex already released.
    std::shared_ptr<Event> replaced;
    std::lock_guard lock(m_Mutex);
    replaced = std::move(m_Event);
    m_Event = std::move(event);
    m_TimerRequest = request;
    m_TimerEnabled = true;
    return kEppErrorNone;
}

// Checks the form of a transfer and reads no port state. Mask 0x01, for example, needs the select
// header in byte 1, the data header in byte 3, and zeros in bytes 2 and 4 and in the whole second
// slot.
uint32_t SimulatedEppPort::CheckTransfer(const uint8_t* b) const
{
    const uint8_t mask = b[0];
    if (mask == 0 || (mask & ~0x03) != 0)
        return kEppErrorInvalidParameter;
    bool amplifiers = false;
    for (int board = 0; board < 2; ++board)
    {
        const bool addressed = (mask & (1 << board)) != 0;
        const uint8_t* slot = b + kEppSlotOffset + kEppSlotSize * board;
        if (b[1 + board] != (addressed ? kEppHeaderSelect : 0) ||
            b[3 + board] != (addressed ? kEppHeaderData : 0))
            return kEppErrorInvalidParameter;
        // An output slot uses its first eight bytes: three DAC words and a word whose low byte
        // holds the flags. The rest must be zero, and a slot that is not addressed must be zero
        // throughout.
        if (!AllZero(slot + sizeof(uint16_t) * 4, kEppSlotSize - sizeof(uint16_t) * 4) ||
            (!addressed && !AllZero(slot, kEppSlotSize)))
            return kEppErrorInvalidParameter;
        if (addressed && (slot[6] & kFlagAmplifiers) != 0)
            amplifiers = true;
    }
    // Must be exactly 1 if an addressed slot turns its amplifiers on, and exactly 0 otherwise.
    if (b[kEppAmplifierByte] != (amplifiers ? 1 : 0))
        return kEppErrorInvalidParameter;
    return kEppErrorNone;
}

// On any failure the caller's output buffer is left untouched, because the work is done in a local
// copy that is copied back only at the end.
uint32_t SimulatedEppPort::Transfer(const uint8_t* in, uint32_t inSize, uint8_t* out,
                                    uint32_t outSize)
{
    if (in == nullptr || out == nullptr || inSize != kEppTransferSize ||
        outSize != kEppTransferSize)
        return kEppErrorInvalidParameter;
    // In and out are usually the same buffer.
    uint8_t buffer[kEppTransferSize];
    std::memcpy(buffer, in, sizeof buffer);

    std::lock_guard lock(m_Mutex);
    // Recorded before the checks, so LastTransfer also shows a transfer refused for its content,
    // though not one refused for its size.
    std::memcpy(m_LastTransfer.data(), buffer, sizeof buffer);
    if (uint32_t error = CheckTransfer(buffer); error != kEppErrorNone)
    {
        ++m_Rejected;
        return error;
    }
    // Tested for both boards before any output is applied: mask 0x03 on a lone board fails without
    // moving anything. This does not count as a rejected transfer.
    for (int board = 0; board < 2; ++board)
        if ((buffer[0] & (1 << board)) != 0 && !m_Boards[board].present)
            return kEppErrorIoDevice;
    const bool amplifierByte = buffer[kEppAmplifierByte] == 1;
    // Outputs of both boards come first, then the DAC words, then the inputs. FillInput overwrites
    // the slots, so they must have been read by then, and an encoder reset already shows in the
    // counts this same transfer returns.
    for (int board = 0; board < 2; ++board)
        if ((buffer[0] & (1 << board)) != 0)
            ApplyOutput(m_Boards[board], buffer + kEppSlotOffset + kEppSlotSize * board,
                        amplifierByte);
    ApplyDacWords();
    for (int board = 0; board < 2; ++board)
        if ((buffer[0] & (1 << board)) != 0)
            FillInput(m_Boards[board], buffer + kEppSlotOffset + kEppSlotSize * board);
    std::memcpy(out, buffer, sizeof buffer);
    return kEppErrorNone;
}

// Only stores the words and the amplifier state; ApplyDacWords passes them to the arm once all
// addressed boards are up to date.
void SimulatedEppPort::ApplyOutput(Board& board, const uint8_t* slot, bool amplifierByte)
{
    for (int i = 0; i < 3; ++i)
        board.dac[i] = Word(slot + 2 * i);
    const uint8_t flags = slot[6];
    board.amplifiers = amplifierByte && (flags & kFlagAmplifiers) != 0;
    if ((flags & kFlagEncoderReset) != 0)
    {
        // A lone board owns every encoder of the arm; of two, each resets its own three.
        if (board.gimbalFromArm)
            m_Arm.ResetEncoders();
        else
            for (int j = 0; j < 3; ++j)
                board.encoderZero[j] = m_Arm.EncoderCount(board.firstJoint + j);
    }
}

// Goes over both boards, not just the addressed ones, so a board left out of a transfer keeps
// driving its last words.
void SimulatedEppPort::ApplyDacWords()
{
    bool any = false;
    for (const Board& board : m_Boards)
    {
        if (!board.present)
            continue;
        any = any || board.amplifiers;
        // The arm has one enable for all joints. If one board is on and the other off, the zero
        // word is what keeps the second board's motors idle.
        for (int i = 0; i < 3; ++i)
            m_Arm.SetDacWord(board.firstJoint + i, board.amplifiers ? board.dac[i] : kDacZeroWord);
    }
    m_Arm.SetAmplifiersEnabled(any);
}

// The difference wraps at 16 bits: count 5 with zero point 10 gives 65531, which a reader of
// signed words sees as -5.
uint16_t SimulatedEppPort::BoardCount(const Board& board, int joint) const
{
    return static_cast<uint16_t>(m_Arm.EncoderCount(board.firstJoint + joint) -
                                 board.encoderZero[joint]);
}

// The encoder words go out in the order Y, Z, X, so board joints 1, 2, 0.
void SimulatedEppPort::FillInput(const Board& board, uint8_t* slot) const
{
    std::memset(slot, 0, kEppSlotSize);
    PutWord(slot + 0, BoardCount(board, 1)); // Y
    PutWord(slot + 2, BoardCount(board, 2)); // Z
    PutWord(slot + 4, BoardCount(board, 0)); // X
    for (int i = 0; i < 3; ++i)
    {
        // Stays 0 for the first of two boards, which has no analog inputs to report. The second
        // takes the pinch channel for word 0 if the arm has a pinch attachment, and otherwise the
        // words set by SetAnalogWord.
        uint16_t w = 0;
        if (board.gimbalFromArm)
            w = m_Arm.GimbalWord(i);
        else if (board.firstJoint == 3)
            w = i == 0 && m_Arm.Parameters().pinchType != 0 ? m_Arm.PinchChannel()
                                                            : m_AnalogWords[i];
        PutWord(slot + 6 + 2 * i, w);
    }
    slot[12] = board.timerCounter;
    // Clearing is applied last, so a bit forced both ways reads 0.
    slot[13] = static_cast<uint8_t>((m_Arm.StatusBits() | board.statusSet) & ~board.statusClear);
    slot[14] = 0;
    const uint8_t overspeed = board.firstJoint == 0 ? m_Arm.SpeedErrorBits() : 0;
    // The overspeed bits share the byte with the low four bits of the revision; a board with
    // joints 3 to 5 reports no overspeed.
    slot[15] = static_cast<uint8_t>(overspeed | (m_Arm.Parameters().revision & 0x0F));
}

// Needs m_Mutex held. Without the software timer both interrupt bits are required: 0x80 alone does
// not tick.
bool SimulatedEppPort::TickingLocked() const
{
    return m_TimerEnabled && (m_TimerRequest.softwareTimer == 1 ||
                              (m_TimerFlags & kTimerFlagsInterrupt) == kTimerFlagsInterrupt);
}

// Needs m_Mutex held. An enabled software timer takes precedence over the flags: 5 ms gives
// 5,000,000 ns. The result is never zero, since EnableTimer refuses a software period of 0, and
// TickRate divides by it.
int64_t SimulatedEppPort::PeriodNsLocked() const
{
    if (m_TimerEnabled && m_TimerRequest.softwareTimer == 1)
        return int64_t{m_TimerRequest.periodMs} * 1'000'000;
    if ((m_TimerFlags & kTimerFlagsInterrupt) == kTimerFlagsInterrupt)
        return (m_TimerFlags & kTimerFlag2kHz) != 0 ? 500'000 : 1'000'000;
    return kIdlePeriodNs;
}

// One period of the board. The script and the counters advance even when no event is due or the
// clock drops the tick.
void SimulatedEppPort::Tick()
{
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(m_Mutex);
        m_Operator.Step(m_Arm, static_cast<double>(PeriodNsLocked()) * 1e-9);
        for (Board& board : m_Boards)
            ++board.timerCounter;
        // The tick number goes up every time, timer or not. RunClock asks for the jitter of this
        // same number just before.
        const bool dropped = m_Settings.clock.Dropped(m_Ticks++);
        if (TickingLocked() && !dropped)
        {
            // A reference of its own keeps the event alive if the timer is disabled between the
            // unlock and Set.
            event = m_Event;
            ++m_EventsSet;
        }
    }
    // Set without the lock, so a client thread woken by it can enter Control at once.
    if (event)
        event->Set();
}

// Brings the clock thread in line with the port's state; callers change the state first and must
// not hold m_Mutex. It must not run on the clock thread, which would then join itself.
void SimulatedEppPort::UpdateClockThread()
{
    if (m_Clock != Clock::Thread)
        return;
    // One caller at a time, so that a thread being ended is never mistaken for one running.
    std::lock_guard control(m_ClockControlMutex);
    bool wanted;
    {
        std::lock_guard lock(m_Mutex);
        wanted = !m_Opens.empty() || m_TimerEnabled;
    }
    std::unique_lock threadLock(m_ThreadMutex);
    if (wanted && !m_Thread.joinable())
    {
        // Still true from the last time a thread was ended; without this the new thread would
        // leave its loop at once.
        m_ThreadStop = false;
        m_Thread = std::thread([this] { RunClock(); });
    }
    else if (!wanted && m_Thread.joinable())
    {
        m_ThreadStop = true;
        // Moved out and unlocked before the join, because RunClock needs m_ThreadMutex to see the
        // flag and finish. Joining with it held would deadlock.
        std::thread ending = std::move(m_Thread);
        threadLock.unlock();
        m_ThreadWake.notify_all();
        ending.join();
    }
}

// Holds m_ThreadMutex except while waiting and during Tick, so a stop request is seen at the next
// wait or loop test.
void SimulatedEppPort::RunClock()
{
    SetTimeCriticalPriority(pthread_self(), QuietPriorityLog);
    using Steady = std::chrono::steady_clock;
    Steady::time_point deadline = Steady::now();
    std::unique_lock lock(m_ThreadMutex);
    while (!m_ThreadStop)
    {
        int64_t period;
        int64_t late;
        {
            std::lock_guard portLock(m_Mutex);
            period = PeriodNsLocked();
            late = m_Settings.clock.JitterNanoseconds(m_Ticks);
        }
        // Counted from the previous deadline, not from the time of waking, so lateness does not
        // add up. With a 1 ms period and 0.3 ms jitter the first tick comes at 1.3 ms and the
        // second is still planned from 2.0 ms.
        deadline += std::chrono::nanoseconds(period);
        // A late tick is late against its own deadline only; the next keeps the period.
        if (m_ThreadWake.wait_until(lock, deadline + std::chrono::nanoseconds(late),
                                    [this] { return m_ThreadStop; }))
            break;
        lock.unlock();
        Tick();
        lock.lock();
        // Far behind (a stopped process, a loaded machine): start afresh rather than set
        // the event in a burst.
        if (Steady::now() - deadline > std::chrono::nanoseconds(4 * period))
            deadline = Steady::now();
    }
}

// A negative count fails every call until cleared, a positive one that many calls; count 0 or no
// error removes the knob. A new setting replaces the old.
void SimulatedEppPort::FailControl(uint32_t code, uint32_t error, int count)
{
    std::lock_guard lock(m_Mutex);
    if (error == kEppErrorNone || count == 0)
        m_Failures.erase(code);
    else
        m_Failures[code] = FailKnob{error, count};
}

// The masks stay in force until the next call, and two zeros end the forcing. Board numbers other
// than 0 and 1 are ignored.
void SimulatedEppPort::ForceStatusBits(int board, uint8_t set, uint8_t clear)
{
    if (board < 0 || board > 1)
        return;
    std::lock_guard lock(m_Mutex);
    m_Boards[board].statusSet = set;
    m_Boards[board].statusClear = clear;
}

// Words are numbered from 1. They show only on the board with joints 3 to 5, and word 1 only while
// the arm has no pinch attachment.
void SimulatedEppPort::SetAnalogWord(int word, uint16_t value)
{
    if (word < 1 || word > 3)
        return;
    std::lock_guard lock(m_Mutex);
    m_AnalogWords[word - 1] = value;
}

std::array<uint8_t, kEppTransferSize> SimulatedEppPort::LastTransfer() const
{
    std::lock_guard lock(m_Mutex);
    return m_LastTransfer;
}

int SimulatedEppPort::ControlCount(uint32_t code) const
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Calls.find(code);
    return it == m_Calls.end() ? 0 : it->second;
}

// Counts transfers of the right size that CheckTransfer refused; size errors and absent boards are
// not included.
int SimulatedEppPort::RejectedTransfers() const
{
    std::lock_guard lock(m_Mutex);
    return m_Rejected;
}

int SimulatedEppPort::OpenCount() const
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(m_Opens.size());
}

bool SimulatedEppPort::TimerEventEnabled() const
{
    std::lock_guard lock(m_Mutex);
    return m_TimerEnabled;
}

// The last accepted request, kept even after the timer is disabled.
EppTimerEventRequest SimulatedEppPort::TimerRequest() const
{
    std::lock_guard lock(m_Mutex);
    return m_TimerRequest;
}

uint8_t SimulatedEppPort::TimerFlags() const
{
    std::lock_guard lock(m_Mutex);
    return m_TimerFlags;
}

// Events per second before any drops, rounded down: 500,000 ns gives 2000, and 3 ms gives 333. It
// is 0 while no event is due.
int SimulatedEppPort::TickRate() const
{
    std::lock_guard lock(m_Mutex);
    return TickingLocked() ? static_cast<int>(1'000'000'000 / PeriodNsLocked()) : 0;
}

long SimulatedEppPort::EventsSet() const
{
    std::lock_guard lock(m_Mutex);
    return m_EventsSet;
}

SimulatedEppDriver::SimulatedEppDriver(SimulatedEppPort::Clock clock)
    : m_Clock(clock), m_Running(std::make_shared<std::atomic<bool>>(true))
{
}

bool SimulatedEppDriver::Running() const
{
    return m_Running->load();
}

// A stopped driver with opens left is stop-pending; it counts as stopped once the last of them is
// destroyed.
int SimulatedEppDriver::State()
{
    if (m_Running->load())
        return kServiceRunning;
    for (int p = 0; p < kEppPortCount; ++p)
        if (auto port = Port(p); port && port->OpenCount() > 0)
            return kServiceStopPending;
    return kServiceStopped;
}

int SimulatedEppDriver::Stop()
{
    // The exchange lets just one of several simultaneous callers succeed; the others learn that
    // the service is not active.
    return m_Running->exchange(false) ? 0 : kErrorServiceNotActive;
}

int SimulatedEppDriver::Start()
{
    // Also refuses while a stop is pending, so an open from before the stop cannot come back to
    // life when the flag is set again.
    if (State() != kServiceStopped)
        return kErrorServiceAlreadyRunning;
    m_Running->store(true);
    return 0;
}

// Returns null for settings out of range and for a port number already taken; an existing port is
// never replaced.
std::shared_ptr<SimulatedEppPort> SimulatedEppDriver::AddPort(const SimulatedEppPortSettings& s)
{
    if (s.port < 0 || s.port >= kEppPortCount || (s.boards != 1 && s.boards != 2) ||
        (s.channel != 0 && s.channel != 1))
        return nullptr;
    std::lock_guard lock(m_Mutex);
    if (m_Ports[s.port])
        return nullptr;
    m_Ports[s.port] = std::make_shared<SimulatedEppPort>(s, m_Clock);
    return m_Ports[s.port];
}

std::shared_ptr<SimulatedEppPort> SimulatedEppDriver::Port(int port) const
{
    if (port < 0 || port >= kEppPortCount)
        return nullptr;
    std::lock_guard lock(m_Mutex);
    return m_Ports[port];
}

uint32_t SimulatedEppDriver::Open(const std::string& path, uint32_t access, uint32_t share,
                                  std::unique_ptr<EppDevice>& device)
{
    // Closes whatever the caller's pointer still held before the sharing rule is tested, so
    // reopening through the same pointer does not collide with itself.
    device.reset();
    std::shared_ptr<SimulatedEppPort> port;
    for (int p = 0; p < kEppPortCount && !port; ++p)
        if (path == EppDevicePath(p))
            port = Port(p);
    // A stopped driver looks like a missing device.
    if (!port || !m_Running->load())
        return kEppErrorFileNotFound;
    if (uint32_t error = port->AddOpen(access, share); error != kEppErrorNone)
        return error;
    device = std::make_unique<SimulatedEppDevice>(std::move(port), m_Running, access, share);
    return kEppErrorNone;
}

// Returns false at the first mistake with a "source:line: " message. The ports read before it stay
// in the list, so callers must go by the result.
bool SimulatedEppPortsFromDevices(const std::vector<SimulatedDevice>& devices,
                                  const std::string& source,
                                  std::vector<SimulatedEppPortSettings>& ports, std::string& error)
{
    ports.clear();
    auto where = [&](int line) { return source + ":" + std::to_string(line) + ": "; };
    for (const auto& device : devices)
    {
        if (device.link != "epp")
            continue;
        SimulatedEppPortSettings s;
        bool havePort = false;
        for (const auto& k : device.keys)
        {
            uint64_t n = 0;
            // Parsed before the key is known. Bench keys and their values pass through here as
            // well, and the result is then ignored.
            const bool number = ParseSimulatedNumber(k.value, 0x7FFFFFFF, n);
            std::string problem;
            if (k.key == "port")
            {
                if (!number || n >= static_cast<uint64_t>(kEppPortCount))
                    problem = "port must be 0, 1, 2 or 3";
                s.port = static_cast<int>(n);
                havePort = true;
            }
            else if (k.key == "boards")
            {
                if (!number || (n != 1 && n != 2))
                    problem = "boards must be 1 or 2";
                s.boards = static_cast<int>(n);
            }
            else if (k.key == "channel")
            {
                if (!number || n > 1)
                    problem = "channel must be 0 or 1";
                s.channel = static_cast<int>(n);
            }
            else if (k.key == "model")
            {
                if (!number)
                    problem = "model must be a model code";
                s.model = static_cast<int32_t>(n);
            }
            else if (!IsSimulatedBenchKey(k.key))
                problem = "unknown key \"" + k.key + "\" of an [epp] port";
            // The branches above store a value even when it is bad; this return keeps it from
            // being used.
            if (!problem.empty())
            {
                error = where(k.line) + problem;
                return false;
            }
        }
        if (!havePort)
        {
            error = where(device.line) + "an [epp] port needs a port";
            return false;
        }
        // Tested after the loop because boards and channel may come in either order.
        if (s.boards == 2 && s.channel != 0)
        {
            error = where(device.line) + "channel is for a lone board; two boards are 0 and 1";
            return false;
        }
        for (const auto& other : ports)
            if (other.port == s.port)
            {
                error =
                    where(device.line) + "port " + std::to_string(s.port) + " is described twice";
                return false;
            }
        // The one place where a simulated port's arm, operator and clock are chosen.
        BenchSetup bench;
        if (!BenchSetupForDevice(s.model, kEppBoardRevision, device, source, bench, error))
            return false;
        s.arm = bench.arm;
        s.script = std::move(bench.script);
        s.clock = bench.clock;
        ports.push_back(std::move(s));
    }
    return true;
}

// Null has two meanings: with an error the description was bad, without one there is no [epp]
// device to simulate.
std::shared_ptr<SimulatedEppDriver> LoadSimulatedEppDriverFromEnvironment(std::string& error)
{
    std::vector<SimulatedDevice> devices = SimulatedHardwareFromEnvironment(error);
    if (!error.empty())
        return nullptr;
    std::vector<SimulatedEppPortSettings> ports;
    const std::string source = GetEnv(kSimulatedHardwareVariable).value_or("");
    if (!SimulatedEppPortsFromDevices(devices, source, ports, error))
    {
        error = std::string(kSimulatedHardwareVariable) + ": " + error;
        return nullptr;
    }
    if (ports.empty())
        return nullptr;
    auto driver = std::make_shared<SimulatedEppDriver>();
    for (const auto& p : ports)
        driver->AddPort(p);
    return driver;
}

void RegisterSimulatedEppService(const std::shared_ptr<SimulatedEppDriver>& driver)
{
    RegisterService(kEppServiceName, driver);
}

// A bad description is printed to stderr and yields null, as does the lack of an [epp] device.
// Only a driver that exists is registered.
std::shared_ptr<EppDriver> SimulatedEppDriverLoader()
{
    std::string error;
    std::shared_ptr<SimulatedEppDriver> driver = LoadSimulatedEppDriverFromEnvironment(error);
    if (!error.empty())
        std::fprintf(stderr, "%s\n", error.c_str());
    if (driver)
        RegisterSimulatedEppService(driver);
    return driver;
}

} // namespace sim
