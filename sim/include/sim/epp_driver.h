#pragma once
// The simulated EPP parallel-port driver: one or two controller boards on each port, all
// boards of a port driving one arm model, and the driver's timer that sets the servo event.
//
// A transfer is checked byte for byte against the buffer format of platform/epp.h (mask,
// header bytes, the unused bytes of each slot and of unaddressed slots all 0, the amplifier
// byte agreeing with the boards' amplifier flags); a buffer that breaks it fails with
// kEppErrorInvalidParameter and changes nothing. Addressing a board the port does not have
// fails with kEppErrorIoDevice. An accepted transfer applies each addressed board's DAC
// words, amplifier flag and encoder reset and writes its input block back into its slot.
//
// Boards: a lone board answers as board `channel` and reads joints 0..2 as encoders X, Y, Z
// and the arm's gimbal words. Of two boards, board 0 is the base board (joints 0..2; gimbal
// words 0) and board 1 the gimbal board (joints 3..5 as its encoders X, Y, Z, its gimbal words
// the analog channels: the arm's pinch word when it has a pinch attachment, else 2048 unless
// a knob says otherwise). A board's motors get torque only while its amplifier flag is set;
// the encoder-reset flag holds its counts at 0 at the present pose.
//
// The clock: each period the port steps its arm by the period, with the operator's hand on
// it (sim/virtual_operator.h), and, while the timer event is enabled, sets the event; a tick
// that the clock knobs drop sets no event (the arm and the boards' timer counters still move
// on), and the clock thread wakes each tick late by the knobs' jitter, against its own
// deadline. While the operator has cut the link the boards answer no transfer and no port
// test (kEppErrorIoDevice). The software timer runs at the request's period; the board's
// interrupt ticks only while the hardware timer flags 0x40 and 0x80 are set, at 2 kHz with
// 0x20 and 1 kHz without. Without a timer event the arm steps at 1 ms. With Clock::Thread a
// thread per port keeps that period on absolute deadlines while the port is open or its
// timer event is enabled; with Clock::Manual nothing moves until a test calls Tick.
//
// Keys of an [epp] section of the simulated-hardware file:
//   port     the port index 0..3 (required); one section per port
//   boards   1 (default) or 2
//   channel  board index 0 (default) or 1 of a lone board
//   model    model code of the arm (default 1)
// and the bench's keys (sim/bench_setup.h): script, breakaway, slip_torque, slip_rate,
// clock_jitter_us, drop_every, clock_seed.
#include "platform/epp.h"
#include "platform/event.h"
#include "platform/service_control.h"
#include "sim/arm_model.h"
#include "sim/bench_setup.h"
#include "sim/simulated_hardware.h"
#include "sim/virtual_operator.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim
{

struct SimulatedEppPortSettings
{
    int port = 0;
    int boards = 1;
    int channel = 0;
    int32_t model = 1;
    ArmParameters arm; // the arm of the port's boards (its revision is the boards')
    OperatorScript script;
    BoardClockKnobs clock;
};

class SimulatedEppPort
{
public:
    enum class Clock
    {
        Thread,
        Manual
    };

    SimulatedEppPort(const SimulatedEppPortSettings& settings, Clock clock);
    ~SimulatedEppPort();
    SimulatedEppPort(const SimulatedEppPort&) = delete;
    SimulatedEppPort& operator=(const SimulatedEppPort&) = delete;

    const SimulatedEppPortSettings& Settings() const { return m_Settings; }

    // The driver's side.
    uint32_t Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t& returned);
    uint32_t AddOpen(uint32_t access, uint32_t share);
    void RemoveOpen(uint32_t access, uint32_t share);

    // Knobs. The next `count` calls of `code` (a negative count: every call) fail with
    // `error`; kEppErrorNone clears the knob.
    void FailControl(uint32_t code, uint32_t error, int count = -1);
    // Status bits board `board` reports set and clear whatever the arm says.
    void ForceStatusBits(int board, uint8_t set, uint8_t clear);
    // The gimbal board's analog channels (gimbal words 1..3 of board 1 of two).
    void SetAnalogWord(int word, uint16_t value);

    // One period of the port's clock (see above).
    void Tick();

    // Inspection.
    std::array<uint8_t, platform::kEppTransferSize> LastTransfer() const; // as it came in
    int ControlCount(uint32_t code) const; // calls, failed ones included
    int RejectedTransfers() const;         // buffers that broke the format
    int OpenCount() const;
    bool TimerEventEnabled() const;
    platform::EppTimerEventRequest TimerRequest() const; // the last enable's request
    uint8_t TimerFlags() const;                          // the last timer-flags byte
    int TickRate() const;                                // Hz of the servo event now; 0 none
    long EventsSet() const;
    // The arm, under the port's lock.
    template <typename F> auto WithArm(F&& f)
    {
        std::lock_guard lock(m_Mutex);
        return f(m_Arm);
    }

private:
    struct Board
    {
        bool present = false;
        int firstJoint = 0; // encoders X, Y, Z are joints firstJoint..+2
        bool gimbalFromArm = false;
        bool amplifiers = false;
        uint16_t dac[3] = {kDacZeroWord, kDacZeroWord, kDacZeroWord};
        uint16_t encoderZero[6] = {};
        uint8_t timerCounter = 0;
        uint8_t statusSet = 0;
        uint8_t statusClear = 0;
    };
    struct FailKnob
    {
        uint32_t error;
        int remaining;
    };

    uint32_t Transfer(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize);
    uint32_t CheckTransfer(const uint8_t* buffer) const;
    void ApplyOutput(Board& board, const uint8_t* slot, bool amplifierByte);
    void FillInput(const Board& board, uint8_t* slot) const;
    void ApplyDacWords();
    uint32_t EnableTimer(const void* in, uint32_t inSize);
    bool TickingLocked() const;
    int64_t PeriodNsLocked() const;
    uint16_t BoardCount(const Board& board, int joint) const;
    // Starts or ends the clock thread as the port's state now asks.
    void UpdateClockThread();
    void RunClock();

    const SimulatedEppPortSettings m_Settings;
    const Clock m_Clock;

    mutable std::mutex m_Mutex;
    ArmModel m_Arm;
    VirtualOperator m_Operator;
    uint64_t m_Ticks = 0;
    Board m_Boards[2];
    uint16_t m_AnalogWords[3] = {2048, 2048, 2048};
    std::map<uint32_t, FailKnob> m_Failures;
    std::map<uint32_t, int> m_Calls;
    std::array<uint8_t, platform::kEppTransferSize> m_LastTransfer{};
    int m_Rejected = 0;
    struct OpenEntry
    {
        uint32_t access, share;
    };
    std::vector<OpenEntry> m_Opens;
    bool m_TimerEnabled = false;
    platform::EppTimerEventRequest m_TimerRequest{};
    std::shared_ptr<platform::Event> m_Event;
    uint8_t m_TimerFlags = 0;
    long m_EventsSet = 0;

    // The clock thread. Lock order: m_ClockControlMutex, m_ThreadMutex, m_Mutex.
    std::mutex m_ClockControlMutex;
    std::mutex m_ThreadMutex;
    std::condition_variable m_ThreadWake;
    bool m_ThreadStop = false;
    std::thread m_Thread;
};

// The driver is also the service "VelgrinEPP" (RegisterSimulatedEppService): stopped, it
// opens nothing and its open handles answer kEppErrorGenFailure; a stop asked while handles
// are open stays pending until the last one closes.
class SimulatedEppDriver final : public platform::EppDriver, public platform::ServiceProvider
{
public:
    explicit SimulatedEppDriver(SimulatedEppPort::Clock clock = SimulatedEppPort::Clock::Thread);

    // Null when the port index is not 0..3 or already taken, or the boards are not 1 or 2
    // or the channel not 0 or 1.
    std::shared_ptr<SimulatedEppPort> AddPort(const SimulatedEppPortSettings& settings);
    std::shared_ptr<SimulatedEppPort> Port(int port) const;

    uint32_t Open(const std::string& path, uint32_t access, uint32_t share,
                  std::unique_ptr<platform::EppDevice>& device) override;

    // The service's side.
    int State() override;
    int Stop() override;
    int Start() override;
    bool Running() const;

private:
    const SimulatedEppPort::Clock m_Clock;
    std::shared_ptr<std::atomic<bool>> m_Running;
    mutable std::mutex m_Mutex;
    std::shared_ptr<SimulatedEppPort> m_Ports[platform::kEppPortCount];
};

// Port settings from the [epp] sections; false with "<file>:<line>: ..." on a bad key, a
// port described twice or a section without a port. Each port's arm, operator and clock
// knobs are chosen here, from its model and the bench's keys.
bool SimulatedEppPortsFromDevices(const std::vector<SimulatedDevice>& devices,
                                  const std::string& source,
                                  std::vector<SimulatedEppPortSettings>& ports, std::string& error);

// A driver with the ports of the file that VELGRIN_SIMULATED_HARDWARE names; null without
// the variable or without [epp] sections, and null (with `error` set) for a bad file.
std::shared_ptr<SimulatedEppDriver> LoadSimulatedEppDriverFromEnvironment(std::string& error);

constexpr const char* kEppServiceName = "VelgrinEPP";

// Registers `driver` as the process's "VelgrinEPP" service (null: removes it).
void RegisterSimulatedEppService(const std::shared_ptr<SimulatedEppDriver>& driver);

// The driver loader of programs (platform::SetEppDriverLoader): the driver above, registered
// as the service, a bad file reported on the standard error stream.
std::shared_ptr<platform::EppDriver> SimulatedEppDriverLoader();

} // namespace sim
