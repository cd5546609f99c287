/*
 * Drives a device from a servo tick: Tick() updates the device, takes at most one queued request,
 * then runs the single path chosen by the mode flags. Other code reaches it through those atomic
 * flags, the mailbox and m_Exchange, whose fields are copied in or out under m_DataLock while
 * device and law calls are made outside that lock. After StopDriving() the ticks that follow run
 * no path, though requests other than enabling forces are still served.
 */
#include "testapp/servo_dispatcher.h"

#include "testapp/performance_pages.h"

#include <cstring>
#include <ctime>

namespace testapp
{

namespace
{

class SystemServoClock final : public ServoClock
{
public:
    // Serves for measuring intervals, so it must not jump when the system time is set; the wall
    // clock stamps the reported errors.
    int64_t MonotonicMilliseconds() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }
    int64_t WallMilliseconds() override { return WallClockMilliseconds(); }
};

SystemServoClock g_SystemClock;

// Both arguments must be arrays of the same type and length or the template does not match, so
// sizeof covers the full array and not a pointer.
template <typename T, size_t N> void CopyArray(T (&to)[N], const T (&from)[N])
{
    std::memcpy(to, from, sizeof(to));
}

} // namespace

// A dispatcher built without page laws falls back to these, which command zero force and zero DAC
// values and ask for no re-enable.
void ServoPageLaws::computeBoxForce(int, const float*, float force[3])
{
    force[0] = force[1] = force[2] = 0.0f;
}

bool ServoPageLaws::passivityForce(int, const float*, float force[3])
{
    force[0] = force[1] = force[2] = 0.0f;
    return false;
}

void ServoPageLaws::sampleServoRate(float) {}

void ServoPageLaws::runEncoderTest(int, const long*, long dac[6])
{
    for (int i = 0; i < 6; ++i)
        dac[i] = 0;
}

void ServoModeFlags::ClearAll()
{
    for (std::atomic<bool>* f :
         {&pinchReadActive, &boxTestActive, &passivityTestActive, &workspaceTrackActive,
          &frictionTestActive, &capstanRefActive, &capstanVerifyActive, &rateSamplingActive,
          &encoderTestActive, &motorCommandActive, &frictionRampActive})
        f->store(false);
}

// Tests the flags in a fixed priority, so the first one set wins: with box and rate both set, the
// box path runs and no rate is sampled. The friction test and the two capstan flags share the
// voltage path.
ServoPath ChooseServoPath(const ServoModeFlags& f)
{
    if (f.boxTestActive.load())
        return ServoPath::Box;
    if (f.passivityTestActive.load())
        return ServoPath::Passivity;
    if (f.workspaceTrackActive.load())
        return ServoPath::Workspace;
    if (f.frictionTestActive.load() || f.capstanRefActive.load() || f.capstanVerifyActive.load())
        return ServoPath::Voltage;
    if (f.rateSamplingActive.load())
        return ServoPath::Rate;
    if (f.encoderTestActive.load())
        return ServoPath::EncoderTest;
    if (f.motorCommandActive.load())
        return ServoPath::MotorCommand;
    if (f.frictionRampActive.load())
        return ServoPath::FrictionRamp;
    return ServoPath::Default;
}

ServoDispatcher::ServoDispatcher(ServoDeviceFace& face, ServoPageLaws* laws, ServoClock* clock)
    : m_Face(face), m_Laws(laws != nullptr ? laws : &m_NoLaws),
      m_Clock(clock != nullptr ? clock : &g_SystemClock)
{
}

void ServoDispatcher::reportDeviceError(int code)
{
    if (ClassifyDeviceError(code) == DeviceErrorKind::Silent)
        return;
    m_Errors.Report(code, m_Clock->WallMilliseconds());
}

void ServoDispatcher::StopDriving()
{
    // The stop is set before the flags are cleared. In the other order, a tick between the two
    // steps could find no flag set and run the default path, which sends the slider DAC values.
    m_Stopped.store(true);
    flags.ClearAll();
}

int ServoDispatcher::RunRequest(const DeviceRequest& request, int h)
{
    // The refusal comes back as the request's own result, so it is completed like any other; the
    // remaining kinds still reach the device.
    if (m_Stopped.load() && request.kind == DeviceRequestKind::EnableForces)
        return -11;
    return RunDeviceRequest(m_Face, request, h);
}

void ServoDispatcher::DrainRequests(int h)
{
    DeviceRequest request;
    DeviceMailbox::Ticket ticket = 0;
    // Empties the whole queue in one call, where a tick takes a single request. Each ticket taken
    // is completed with its result, and the re-enable back-off is left as it is.
    while (m_Mailbox.TakeNext(&request, &ticket))
        m_Mailbox.Complete(ticket, RunRequest(request, h));
}

int ServoDispatcher::Tick()
{
    const int h = deviceHandle.load();
    reportDeviceError(m_Face.Update(h));
    if (m_Stopped.load())
    {
        // No path runs any more: each of them may switch forces on or command them.
        RunOneRequest(h);
        return 0;
    }

    if (flags.pinchReadActive.load())
    {
        const double pinch = m_Face.PinchValue(h);
        std::lock_guard<std::mutex> guard(m_DataLock);
        m_Exchange.pinchValue = pinch;
    }

    // The request runs before the path, so a change it makes to the device already holds for this
    // tick's command.
    RunOneRequest(h);

    switch (ChooseServoPath(flags))
    {
    case ServoPath::Box:
        BoxPath(h);
        break;
    case ServoPath::Passivity:
        PassivityPath(h);
        break;
    case ServoPath::Workspace:
        WorkspacePath(h);
        break;
    case ServoPath::Voltage:
        VoltagePath(h);
        break;
    case ServoPath::Rate:
        RatePath(h);
        break;
    case ServoPath::EncoderTest:
        EncoderTestPath(h);
        break;
    case ServoPath::MotorCommand:
        MotorCommandPath(h);
        break;
    case ServoPath::FrictionRamp:
        FrictionRampPath(h);
        break;
    case ServoPath::Default:
        DefaultPath(h);
        break;
    }
    return 0;
}

void ServoDispatcher::RunOneRequest(int h)
{
    DeviceRequest request;
    DeviceMailbox::Ticket ticket = 0;
    if (!m_Mailbox.TakeNext(&request, &ticket))
        return;
    const int result = RunRequest(request, h);
    m_Mailbox.Complete(ticket, result);
    // A state change the operator asked for starts the re-enable back-off afresh.
    m_TriedReenable = false;
    m_LastReenableFailure = 0;
}

void ServoDispatcher::Reenable(int h)
{
    const int64_t now = m_Clock->MonotonicMilliseconds();
    // A path may call this on every tick while forces are off, so attempts are spaced by the
    // interval. m_TriedReenable lets the first one through whatever the clock reads.
    if (m_TriedReenable && now - m_LastReenable < kReenableIntervalMilliseconds)
        return;
    m_TriedReenable = true;
    m_LastReenable = now;
    const int r = m_Face.EnableForces(h);
    if (r == 0)
    {
        m_LastReenableFailure = 0;
        return;
    }
    // A repeated failure code is passed on once: failures 5, 5, 7 pass on 5 and 7. A success or a
    // served request resets the memory, so the same code is passed on again after it.
    if (r != m_LastReenableFailure)
        reportDeviceError(r);
    m_LastReenableFailure = r;
}

void ServoDispatcher::BoxPath(int h)
{
    float pos[3] = {0, 0, 0};
    m_Face.Position(h, pos);
    float force[3] = {0, 0, 0};
    m_Laws->computeBoxForce(h, pos, force);
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(m_Exchange.boxForce, force);
    }
    m_Face.SendForce(h, force);
    if (m_Face.ForcesEnabled(h) == 0)
        Reenable(h);
}

void ServoDispatcher::PassivityPath(int h)
{
    float pos[3] = {0, 0, 0};
    m_Face.Position(h, pos);
    float force[3] = {0, 0, 0};
    // A stylus beyond a wall wants forces on; at a high gain they may trip on every tick,
    // so they come back through the re-enable's back-off.
    if (m_Laws->passivityForce(h, pos, force) && m_Face.ForcesEnabled(h) == 0)
        Reenable(h);
    const float forces[6] = {force[0], force[1], force[2], 0.0f, 0.0f, 0.0f};
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(m_Exchange.passivityForces, forces);
    }
    const int r = m_Face.SendForce6(h, forces);
    reportDeviceError(r);
    // The send itself can also answer -2. That goes through the same back-off, so a second call in
    // one tick is held to the interval like any other.
    if (r == -2)
        Reenable(h);
}

void ServoDispatcher::WorkspacePath(int h)
{
    float pos[3] = {0, 0, 0};
    // A failed read keeps the last stored position instead of overwriting it with zeros.
    if (m_Face.Position(h, pos) != 0)
        return;
    std::lock_guard<std::mutex> guard(m_DataLock);
    CopyArray(m_Exchange.workspacePosition, pos);
}

void ServoDispatcher::VoltagePath(int h)
{
    float volts[6];
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(volts, m_Exchange.commandVoltages);
    }
    float applied[6] = {0, 0, 0, 0, 0, 0};
    const int r = m_Face.CommandVoltages(h, volts, applied);
    // Applied voltages are published just for a command that succeeded; after a failure the
    // earlier values stay in the exchange.
    if (r == 0)
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(m_Exchange.appliedVoltages, applied);
    }
    reportDeviceError(r);
}

void ServoDispatcher::RatePath(int h)
{
    const float rate = m_Face.InstRate(h);
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        m_Exchange.instServoRate = rate;
    }
    m_Laws->sampleServoRate(rate);
}

void ServoDispatcher::EncoderTestPath(int h)
{
    long counts[6];
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        // Starts from the stored counts, so a read that writes nothing leaves the last ones in
        // place rather than indeterminate values.
        CopyArray(counts, m_Exchange.encoderTestCounts);
    }
    m_Face.Encoders(h, counts);
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(m_Exchange.encoderTestCounts, counts);
    }
    long dac[6] = {0, 0, 0, 0, 0, 0};
    m_Laws->runEncoderTest(h, counts, dac);
    m_Face.CommandDac(h, dac);
}

void ServoDispatcher::MotorCommandPath(int h)
{
    m_Face.EnableForcesNoWait(h);
    if (sendForceChecked.load())
    {
        float force[6];
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            CopyArray(force, m_Exchange.performanceForceCommand);
        }
        m_Face.SendForce6(h, force);
    }
    else
    {
        long dac[6];
        {
            std::lock_guard<std::mutex> guard(m_DataLock);
            CopyArray(dac, m_Exchange.performanceDacCommand);
        }
        m_Face.CommandDac(h, dac);
    }
}

void ServoDispatcher::FrictionRampPath(int h)
{
    long counts[6] = {0, 0, 0, 0, 0, 0};
    float angles[6] = {0, 0, 0, 0, 0, 0};
    float velocities[6] = {0, 0, 0, 0, 0, 0};
    m_Face.Encoders(h, counts);
    m_Face.JointAngles(h, angles);
    m_Face.JointVelocities(h, velocities);
    // dac has no initial value, so the ramp step must fill it whenever it returns true; on false
    // it is not sent.
    long dac[6];
    bool going = false;
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        going = AdvanceFrictionRamp(m_Exchange, m_RampSamples, velocities[2], dac);
    }
    if (going)
    {
        m_Face.CommandDac(h, dac);
        return;
    }
    // The ramp has reached its cap or filled its store: it ends here, with forces off, and
    // the page sees its flag fall.
    flags.frictionRampActive.store(false);
    m_Face.DisableForces(h);
}

void ServoDispatcher::DefaultPath(int h)
{
    long dac[6];
    {
        std::lock_guard<std::mutex> guard(m_DataLock);
        CopyArray(dac, m_Exchange.sliderDacValues);
    }
    // Runs when no mode flag is set, so the stored slider values drive the device by default. The
    // code -2 leads to a re-enable; other codes are not reported from here.
    if (m_Face.CommandDac(h, dac) == -2)
        Reenable(h);
}

} // namespace testapp
