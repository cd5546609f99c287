#pragma once
// The test application's servo tick: once per tick of the library's servo loop it updates
// the device, reports the update's status, runs at most one queued device request and then
// exactly one command path, chosen by the servo-mode flags in a fixed priority.
//
// Threads. Tick() runs on the library's signaler thread with the servo lock held; every other
// member is for the GUI thread. The mode flags, the device handle and the send-force mirror
// are atomics that the GUI stores and the tick loads once per tick. Every other value that
// crosses (command arrays, samples, positions, forces) is copied whole under DataLock(),
// which is held only while values are copied and never across a library call, by either
// thread. A page prepares its values before it sets its flag, and clears the flag before it
// reuses them, so a tick sees either the old path or the new one with its values ready.
#include "testapp/device_errors.h"
#include "testapp/device_mailbox.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace testapp
{

// The library calls the tick and the mailbox make. The program's face calls the C
// interface (velgrin_library_face.h); tests script one.
class ServoDeviceFace
{
public:
    virtual ~ServoDeviceFace() = default;
    virtual int Update(int h) = 0;
    virtual double PinchValue(int h) = 0;
    virtual int Position(int h, float pos[3]) = 0;
    virtual int SendForce(int h, const float force[3]) = 0;
    virtual int SendForce6(int h, const float force[6]) = 0;
    virtual int ForcesEnabled(int h) = 0;
    virtual int EnableForces(int h) = 0;
    virtual int EnableForcesNoWait(int h) = 0;
    virtual int DisableForces(int h) = 0;
    virtual int CommandVoltages(int h, const float volts[6], float applied[6]) = 0;
    virtual int CommandDac(int h, long dac[6]) = 0;
    virtual float InstRate(int h) = 0;
    virtual int Encoders(int h, long counts[6]) = 0;
    virtual int JointAngles(int h, float angles[6]) = 0;
    virtual int JointVelocities(int h, float velocities[6]) = 0;
    virtual int UpdateCalibration(int h) = 0;
    virtual int Reset(int h) = 0;
    virtual int SetPinchLimits(int h, int min, int max) = 0;
    virtual int ResetCalibration(int h) = 0;
};

// The force laws and samplers of the test pages, called by the tick on the signaler thread
// without DataLock held. A page that shares state of its own with the GUI hands it over
// under DataLock(). Until a page brings its law, the tick's path commands no force.
class ServoPageLaws
{
public:
    virtual ~ServoPageLaws() = default;
    // Box test: the wall force for the stylus at `pos`.
    virtual void computeBoxForce(int h, const float pos[3], float force[3]);
    // Passivity test: the force for the stylus at `pos`; true when the stylus is beyond a
    // wall, so forces should be on.
    virtual bool passivityForce(int h, const float pos[3], float force[3]);
    // Servo-rate test: one instantaneous rate sample.
    virtual void sampleServoRate(float rate);
    // Encoder test: the controller's DAC words for this tick's encoder counts.
    virtual void runEncoderTest(int h, const long counts[6], long dac[6]);
};

// Monotonic and wall time of the tick, injectable for tests.
class ServoClock
{
public:
    virtual ~ServoClock() = default;
    virtual int64_t MonotonicMilliseconds() = 0;
    virtual int64_t WallMilliseconds() = 0;
};

// Eleven flags in priority order (the first set one chooses the path; pinchReadActive only
// adds a reading).
struct ServoModeFlags
{
    std::atomic<bool> pinchReadActive{false};
    std::atomic<bool> boxTestActive{false};
    std::atomic<bool> passivityTestActive{false};
    std::atomic<bool> workspaceTrackActive{false};
    std::atomic<bool> frictionTestActive{false};
    std::atomic<bool> capstanRefActive{false};
    std::atomic<bool> capstanVerifyActive{false};
    std::atomic<bool> rateSamplingActive{false};
    std::atomic<bool> encoderTestActive{false};
    std::atomic<bool> motorCommandActive{false};
    // Also cleared by the tick, when the ramp comes to its end.
    std::atomic<bool> frictionRampActive{false};

    void ClearAll();
};

enum class ServoPath
{
    Box,
    Passivity,
    Workspace,
    Voltage,
    Rate,
    EncoderTest,
    MotorCommand,
    FrictionRamp,
    Default,
};

// The path the flags choose, in their priority order.
ServoPath ChooseServoPath(const ServoModeFlags& flags);

constexpr int kFrictionRampSampleCount = 15000;
// Re-enables of forces inside the tick are tried at most this often.
constexpr int64_t kReenableIntervalMilliseconds = 500;

// The values that cross between the two threads; read and written only under DataLock().
struct ServoExchange
{
    double pinchValue = 0.0;
    float boxForce[3] = {0, 0, 0};
    float passivityForces[6] = {0, 0, 0, 0, 0, 0};
    float workspacePosition[3] = {0, 0, 0};
    float commandVoltages[6] = {0, 0, 0, 0, 0, 0};
    float appliedVoltages[6] = {0, 0, 0, 0, 0, 0};
    float instServoRate = 0.0f;
    long encoderTestCounts[6] = {0, 0, 0, 0, 0, 0};
    long performanceDacCommand[6] = {0, 0, 0, 0, 0, 0};
    float performanceForceCommand[6] = {0, 0, 0, 0, 0, 0};
    long frictionRampDac[6] = {0, 0, 0, 0, 0, 0};
    float frictionRampValue = 0.0f;
    int32_t frictionRampIndex = 0;
    long sliderDacValues[6] = {0, 0, 0, 0, 0, 0};
};

class ServoDispatcher
{
public:
    // `laws` may be null (no page law yet); `clock` null takes the system clocks.
    ServoDispatcher(ServoDeviceFace& face, ServoPageLaws* laws = nullptr,
                    ServoClock* clock = nullptr);
    ServoDispatcher(const ServoDispatcher&) = delete;
    ServoDispatcher& operator=(const ServoDispatcher&) = delete;

    // One servo tick; always 0, so no device error ever stops the loop.
    int Tick();

    // The pages' laws (null: none); set only while the servo loop is stopped.
    void SetPageLaws(ServoPageLaws* laws) { m_Laws = laws != nullptr ? laws : &m_NoLaws; }

    // Records a status code with the time; silent codes change nothing.
    void reportDeviceError(int code);

    // The window is closing: every mode is cleared, and from now on the tick only updates
    // the device and runs the queued requests, of which it refuses to switch forces on
    // (-11). A disable queued after this call therefore leaves the forces off for good.
    void StopDriving();
    bool Driving() const { return !m_Stopped.load(); }
    // GUI side, with the loop stopped: the pending requests under the same rule as the tick.
    void DrainRequests(int h);

    ServoModeFlags flags;
    std::atomic<int> deviceHandle{-1};
    std::atomic<bool> sendForceChecked{false};

    std::mutex& DataLock() { return m_DataLock; }
    // Only under DataLock().
    ServoExchange& Exchange() { return m_Exchange; }
    // The friction ramp's samples (kFrictionRampSampleCount); only under DataLock().
    float* FrictionRampSamples() { return m_RampSamples; }

    DeviceMailbox& Mailbox() { return m_Mailbox; }
    DeviceErrorLog& Errors() { return m_Errors; }

private:
    void RunOneRequest(int h);
    int RunRequest(const DeviceRequest& request, int h);
    // Forces back on from inside the tick, at most every kReenableIntervalMilliseconds; a
    // failure is reported once until an enable works again.
    void Reenable(int h);

    void BoxPath(int h);
    void PassivityPath(int h);
    void WorkspacePath(int h);
    void VoltagePath(int h);
    void RatePath(int h);
    void EncoderTestPath(int h);
    void MotorCommandPath(int h);
    void FrictionRampPath(int h);
    void DefaultPath(int h);

    ServoDeviceFace& m_Face;
    ServoPageLaws m_NoLaws;
    ServoPageLaws* m_Laws;
    ServoClock* m_Clock;

    std::mutex m_DataLock;
    ServoExchange m_Exchange;
    float m_RampSamples[kFrictionRampSampleCount] = {};

    DeviceMailbox m_Mailbox;
    DeviceErrorLog m_Errors;

    std::atomic<bool> m_Stopped{false};

    // Tick-only state.
    bool m_TriedReenable = false;
    int64_t m_LastReenable = 0;
    int m_LastReenableFailure = 0;
};

} // namespace testapp
