// The verdicts of the test pages on the simulated bench: the pages' own state machines and
// rules (testapp core) drive the real library, which drives one simulated board on IEEE 1394
// and the arm of its model. A healthy arm passes, a worn one fails the item it is worn in.
//
// Each page step runs in the servo callback right after the tick, once per tick, where the
// window's 1 ms timers step them once per millisecond: the run then follows the arm's time,
// not the machine's load. Every wait has a bound in ticks; a run that does not end fails with
// the state it reached.
#include "testapp/calibration_rules.h"
#include "testapp/device_mailbox.h"
#include "testapp/friction_test.h"
#include "testapp/page_laws.h"
#include "testapp/read_encoder_rules.h"
#include "testapp/servo_dispatcher.h"
#include "testapp/test_limits.h"
#include "testapp/test_results.h"
#include "testapp/velgrin_library_face.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

constexpr uint32_t kSerial = 4242;

// The device records of the demo bench (scripts/demo-bench).
constexpr char kKestalRecord[] = "ModelType=KESTAL\nCardType=1394\n1394SerialNumber=4242\n";
constexpr char kTabrelRecord[] = "ModelType=P\nCardType=1394\n1394SerialNumber=4242\n"
                                 "L1=133.35\nL2=133.35\nReduction1=0.052297\n"
                                 "Reduction2=0.0671641\nReduction3=0.07399\n"
                                 "Reduction4=0.878699\nReduction5=0\nReduction6=0\n";

struct BoardDescription
{
    int model = 5;
    int revision = -1;  // -1: no revision key, the board's default
    std::string knobs;  // further key = value lines of the device section
    std::string script; // operator script text; empty: no operator
    const char* record = kKestalRecord;
};

int ReadTemperatures(int h, float celsius[3])
{
    return get_velgrin_temp(h, celsius);
}

// The encoder test's device calls, through the C interface as the window makes them.
class LibraryLawsDevice final : public testapp::PageLawsDevice
{
public:
    int MotorTemperatures(int h, float celsius[3]) override { return ReadTemperatures(h, celsius); }
    __attribute__((no_sanitize("vptr"))) void RequestCalibrationReset(int h) override
    {
        if (auto* connection = static_cast<CIOConnection*>(get_connection_data(h)))
            connection->m_ResetCalibrationRequest = 1;
    }
};

// The encoder test's law, or while `sweep` is set an operator's hand through the motors: a
// DAC word on each base joint, turned round where a joint has stood still at a stop for
// 0.3 s when `turnAtStops` is set.
class BenchLaws final : public testapp::TestPageLaws
{
public:
    using TestPageLaws::TestPageLaws;

    std::atomic<bool> sweeping{false};
    std::array<std::atomic<long>, 3> sweep{};
    std::atomic<bool> turnAtStops{false};

    void runEncoderTest(int h, const long counts[6], long dac[6]) override
    {
        if (!sweeping.load())
        {
            m_Started = false;
            TestPageLaws::runEncoderTest(h, counts, dac);
            return;
        }
        for (int j = 0; j < 6; ++j)
            dac[j] = 0;
        for (int j = 0; j < 3; ++j)
        {
            if (!m_Started)
            {
                m_Direction[j] = 1;
                m_Last[j] = counts[j];
                m_Still[j] = 0;
            }
            if (std::labs(counts[j] - m_Last[j]) >= 2)
                m_Still[j] = 0;
            else if (++m_Still[j] > kStillTicks && turnAtStops.load())
            {
                m_Direction[j] = -m_Direction[j];
                m_Still[j] = 0;
            }
            m_Last[j] = counts[j];
            dac[j] = sweep[j].load() * m_Direction[j];
        }
        m_Started = true;
    }

private:
    static constexpr int kStillTicks = 300;
    bool m_Started = false;
    int m_Direction[3] = {1, 1, 1};
    long m_Last[3] = {};
    int m_Still[3] = {};
};

// One simulated board and its device, the window's servo tick with the real library face, and
// a page step after every tick.
class PageBench : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velgrin-verdicts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Dir = pattern;
        std::filesystem::create_directories(m_Dir / "config");
        setenv("XDG_RUNTIME_DIR", m_Dir.c_str(), 1);
        setenv("VELGRIN_CONFIG_DIRECTORY", (m_Dir / "config").c_str(), 1);
        setenv("VELGRIN_SIMULATED_HARDWARE", (m_Dir / "hardware.ini").c_str(), 1);
    }
    void TearDown() override
    {
        stopServoLoop();
        destroyServoLoop();
        if (m_Handle >= 0)
            disable_velgrin(m_Handle);
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    // Describes the board, opens its device and starts the servo loop; the limits are the
    // shipped defaults of both files.
    void Open(const BoardDescription& board)
    {
        std::ofstream ini(m_Dir / "hardware.ini");
        ini << "[1394]\nserial = " << kSerial << "\nmodel = " << board.model << "\n";
        if (board.revision >= 0)
            ini << "revision = " << board.revision << "\n";
        ini << board.knobs;
        if (!board.script.empty())
        {
            ini << "script = bench.script\n";
            std::ofstream(m_Dir / "bench.script") << board.script;
        }
        ini.close();
        const std::filesystem::path record = m_Dir / "config" / "Bench Arm.config";
        std::ofstream(record) << board.record;
        std::filesystem::permissions(record, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_write);
        m_Model = board.model;

        m_Handle = init_velgrin("Bench Arm");
        ASSERT_GE(m_Handle, 0);
        m_Dispatcher.deviceHandle = m_Handle;
        const std::string limits = (m_Dir / "Configuration Files").string();
        loadTestLimits(m_Tabrel, get_hardware_rev(m_Handle), limits);
        loadPositionalTestLimits(m_Mollik, limits);
        m_Dispatcher.SetPageLaws(&m_Laws);
        ASSERT_EQ(createServoLoop(), 0);
        ASSERT_EQ(startServoLoop(&PageBench::Tick, this), 0);
    }

    // Runs `step` after every tick until it returns true or `ticks` ticks have passed; false
    // then. Waits are in ticks; the wall clock only keeps a stalled loop from hanging.
    bool RunPage(const std::function<bool()>& step, uint64_t ticks)
    {
        std::atomic<bool> done{false};
        const uint64_t end = m_Ticks.load() + ticks;
        {
            std::lock_guard hold(m_StepLock);
            m_Step = [&, end]
            {
                if (done.load() || m_Ticks.load() >= end)
                    return true;
                if (step())
                    done = true;
                return done.load();
            };
        }
        const auto wallEnd = std::chrono::steady_clock::now() + std::chrono::seconds(600);
        for (;;)
        {
            {
                std::lock_guard hold(m_StepLock);
                if (done.load() || m_Ticks.load() >= end)
                {
                    m_Step = nullptr;
                    break;
                }
            }
            if (std::chrono::steady_clock::now() > wallEnd)
            {
                std::lock_guard hold(m_StepLock);
                m_Step = nullptr;
                ADD_FAILURE() << "the servo loop stalled at tick " << m_Ticks.load();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done.load();
    }

    // A device request through the tick's mailbox, as the pages make them; its answer.
    int Request(testapp::DeviceRequestKind kind)
    {
        testapp::DeviceRequest request;
        request.kind = kind;
        request.handle = m_Handle;
        const testapp::DeviceMailbox::Ticket ticket = m_Dispatcher.Mailbox().Post(request, true);
        int result = -1000;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_Dispatcher.Mailbox().TakeResult(ticket, &result))
        {
            if (std::chrono::steady_clock::now() > end)
            {
                ADD_FAILURE() << "the tick never ran the request";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return result;
    }

    void SetVoltages(const Voltages& command)
    {
        std::lock_guard hold(m_Dispatcher.DataLock());
        for (int i = 0; i < 6; ++i)
            m_Dispatcher.Exchange().commandVoltages[i] = command[i];
    }

    EncoderCounts3 Counts() const
    {
        long c[6] = {};
        get_encoder_values(m_Handle, c);
        return {c[0], c[1], c[2]};
    }
    std::array<float, 3> Velocity() const
    {
        float v[3] = {};
        get_velgrin_vel(m_Handle, v);
        return {v[0], v[1], v[2]};
    }

    // A reading made as a page step makes it, right after a tick: the C interface takes no
    // lock, so a reading beside a running tick may see it half done.
    template <class Reading> auto InTick(Reading reading)
    {
        decltype(reading()) value{};
        RunPage(
            [&]
            {
                value = reading();
                return true;
            },
            100);
        return value;
    }
    // Why a run stopped where it did, for a failure message.
    std::string State()
    {
        return InTick([this] { return StateNow(); });
    }
    std::string StateNow() const
    {
        const EncoderCounts3 c = Counts();
        int status = 0;
        get_calibration_status(m_Handle, &status);
        std::ostringstream s;
        s << "tick " << m_Ticks.load() << ", counts " << c[0] << " " << c[1] << " " << c[2]
          << ", forces " << (is_velgrin_forces_enabled(m_Handle) > 0 ? "on" : "off")
          << ", device status " << velgrin_status(m_Handle) << ", calibration status " << status
          << ", fastest stylus " << m_MaxSpeed.load() << " mm/s, " << m_LateTicks.load()
          << " late ticks";
        return s.str();
    }

    // The Kestal calibrates while its stylus rests in the inkwell, as the Calibrate page does
    // on its timer (here every 5 ticks: the demo script lifts the stylus after a second).
    void CalibrateKestalInItsInkwell()
    {
        InkwellCalibration calibration;
        int sinceLast = 0;
        bool done = false;
        const bool finished = RunPage(
            [&]
            {
                if (++sinceLast < 5)
                    return false;
                sinceLast = 0;
                const InkwellCalibration::Step step =
                    calibration.tick(get_inkwell_switch(m_Handle));
                if (step.updateCalibration)
                    PostFromTick(testapp::DeviceRequestKind::UpdateCalibration);
                done = step.done;
                return done;
            },
            5000);
        ASSERT_TRUE(finished && done)
            << "inkwell calibration: " << calibration.ticks << " ticks in the inkwell, " << State();
        // The updates asked for have all run.
        ASSERT_TRUE(RunPage([&] { return m_Dispatcher.Mailbox().Pending() == 0; }, 1000));
    }

    EncoderCounts3 CountsInTick()
    {
        return InTick([this] { return Counts(); });
    }

    // The page posts from its own thread; here the step runs on the tick's, which the
    // mailbox allows (it only takes a short lock).
    void PostFromTick(testapp::DeviceRequestKind kind)
    {
        testapp::DeviceRequest request;
        request.kind = kind;
        request.handle = m_Handle;
        m_Dispatcher.Mailbox().Post(request);
    }

    // The library exports the connection's members, not its type information, which the
    // undefined-behaviour sanitizer's check of a polymorphic object would look up.
    __attribute__((no_sanitize("vptr"))) static int Tick(void* user)
    {
        auto* self = static_cast<PageBench*>(user);
        self->m_Dispatcher.Tick();
        ++self->m_Ticks;
        if (self->m_Handle >= 0)
        {
            // Board periods that passed since the tick before: more than one is a tick the
            // loop ran late, during which the arm moved under the old command.
            if (const auto* link =
                    static_cast<const CIOConnection*>(get_connection_data(self->m_Handle)))
            {
                const uint8_t counter = link->m_Input.TimerCounter;
                const auto periods = static_cast<uint8_t>(counter - self->m_LastCounter);
                if (self->m_Ticks.load() > 1 && periods > 1)
                    self->m_LateTicks = self->m_LateTicks.load() + 1;
                self->m_LastCounter = counter;
            }
            float v[3] = {};
            get_velgrin_vel(self->m_Handle, v);
            const double speed =
                std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
            if (speed > self->m_MaxSpeed.load())
                self->m_MaxSpeed = speed;
        }
        std::lock_guard hold(self->m_StepLock);
        if (self->m_Step && self->m_Step())
            self->m_Step = nullptr;
        return 0;
    }

    std::filesystem::path m_Dir;
    int m_Handle = -1;
    int m_Model = 0;
    TestLimits m_Tabrel{};
    TestLimits m_Mollik{};
    testapp::VelgrinLibraryFace m_Face;
    LibraryLawsDevice m_LawsDevice;
    BenchLaws m_Laws{m_Face, m_LawsDevice};
    testapp::ServoDispatcher m_Dispatcher{m_Face};
    std::atomic<uint64_t> m_Ticks{0};
    std::atomic<double> m_MaxSpeed{0.0};
    std::atomic<uint64_t> m_LateTicks{0};
    uint8_t m_LastCounter = 0; // the tick's own
    std::mutex m_StepLock;
    std::function<bool()> m_Step;
};

// ---- friction and capstan

struct FrictionRun
{
    bool finished = false;
    FrictionTest test;
};

class FrictionCapstan : public PageBench
{
protected:
    // START to "Friction Test Complete..": forces on, one step per tick, forces off.
    FrictionRun RunFriction()
    {
        FrictionRun run;
        run.test.reset(m_Mollik);
        EXPECT_EQ(Request(testapp::DeviceRequestKind::EnableForces), 0);
        SetVoltages(Voltages{});
        m_Dispatcher.flags.frictionTestActive = true;
        run.finished = RunPage(
            [&]
            {
                const FrictionTest::Step step = run.test.step(Counts());
                if (step.commandChanged)
                    SetVoltages(step.command);
                if (step.event != FrictionTest::Event::kFinished)
                    return false;
                m_Dispatcher.flags.frictionTestActive = false;
                PostFromTick(testapp::DeviceRequestKind::DisableForces);
                return true;
            },
            4 * kRestTimeoutSteps);
        m_Dispatcher.flags.frictionTestActive = false;
        return run;
    }

    // RUN REFERENCE, then RUN VERIFY; false with the state when either does not end.
    bool RunCapstan(CapstanTest& test, std::string& failure)
    {
        test.reset(m_Mollik);
        for (const bool verify : {false, true})
        {
            if (verify)
                test.reinit(m_Mollik);
            if (Request(testapp::DeviceRequestKind::EnableForces) != 0)
            {
                failure = "forces did not come on: " + State();
                return false;
            }
            SetVoltages(Voltages{});
            std::atomic<bool>& flag = verify ? m_Dispatcher.flags.capstanVerifyActive
                                             : m_Dispatcher.flags.capstanRefActive;
            flag = true;
            CapstanTest::Event last = CapstanTest::Event::kNone;
            const bool ended = RunPage(
                [&]
                {
                    const CapstanTest::Step step = verify
                                                       ? test.stepVerify(Counts(), Velocity())
                                                       : test.stepReference(Counts(), Velocity());
                    if (step.commandChanged)
                        SetVoltages(step.command);
                    if (step.event == CapstanTest::Event::kNone)
                        return false;
                    last = step.event;
                    m_Dispatcher.flags.capstanRefActive = false;
                    m_Dispatcher.flags.capstanVerifyActive = false;
                    PostFromTick(testapp::DeviceRequestKind::DisableForces);
                    return true;
                },
                2 * kRestTimeoutSteps);
            flag = false;
            const CapstanTest::Event wanted =
                verify ? CapstanTest::Event::kVerifyDone : CapstanTest::Event::kReferenceDone;
            if (!ended || last != wanted)
            {
                std::ostringstream s;
                s << (verify ? "verify" : "reference") << " run "
                  << (ended ? "timed out settling" : "did not end") << " in state " << test.state()
                  << ": " << State();
                failure = s.str();
                return false;
            }
        }
        return true;
    }

    std::string FrictionFigures(const FrictionTest& f, int axis)
    {
        std::ostringstream s;
        s << "axis "
          << "XYZ"[axis] << ": broke away at " << f.breakawayVoltage()[axis] << " V after "
          << f.displacement()[axis] << " counts"
          << (f.timedOut(axis) ? ", never came to rest" : "");
        return s.str();
    }
    std::string CapstanFigures(const CapstanTest& c, int axis)
    {
        std::ostringstream s;
        s << "axis "
          << "XYZ"[axis] << ": reference rest " << c.referenceRest()[axis] << ", verify rest "
          << c.verifyRest()[axis];
        return s.str();
    }
};

// Which axis is worn, if any, and how.
struct WornArm
{
    const char* name;
    int model;
    std::string knobs;
    int wornAxis; // -1: healthy
};

class FrictionVerdicts : public FrictionCapstan, public ::testing::WithParamInterface<WornArm>
{
};

TEST_P(FrictionVerdicts, TheFrictionTestPassesAHealthyAxisAndFailsAWornOne)
{
    const WornArm& arm = GetParam();
    BoardDescription board;
    board.model = arm.model;
    board.record = arm.model == 5 ? kKestalRecord : kTabrelRecord;
    board.knobs = arm.knobs;
    ASSERT_NO_FATAL_FAILURE(Open(board));
    const FrictionRun run = RunFriction();
    ASSERT_TRUE(run.finished) << "the run ended in state " << run.test.state() << " on axis "
                              << run.test.axis() << ": " << State();
    // The page judges only the Kestal; a Tabrel's arm is held to the same figures.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(run.test.axisPasses(axis, 5), axis != arm.wornAxis)
            << FrictionFigures(run.test, axis);
    EXPECT_LT(m_MaxSpeed.load(), 1200.0) << State();
}

class CapstanVerdicts : public FrictionCapstan, public ::testing::WithParamInterface<WornArm>
{
};

TEST_P(CapstanVerdicts, TheCapstanTestPassesAHealthyAxisAndFailsASlippingOne)
{
    const WornArm& arm = GetParam();
    BoardDescription board;
    board.model = arm.model;
    board.record = arm.model == 5 ? kKestalRecord : kTabrelRecord;
    board.knobs = arm.knobs;
    ASSERT_NO_FATAL_FAILURE(Open(board));
    CapstanTest test;
    std::string failure;
    ASSERT_TRUE(RunCapstan(test, failure)) << failure;
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(test.axisPasses(axis, 5), axis != arm.wornAxis) << CapstanFigures(test, axis);
    TestResults results;
    test.store(results, m_Model);
    EXPECT_TRUE(results.capstanMeasured);
    EXPECT_LT(m_MaxSpeed.load(), 1200.0) << "the settle threw the arm: " << State();
}

std::string ArmName(const ::testing::TestParamInfo<WornArm>& info)
{
    return info.param.name;
}

void PrintTo(const WornArm& arm, std::ostream* out)
{
    *out << arm.name;
}

// Breakaway: a base joint needs this torque before it moves. The limit of 0.25 V is 0.12 N m
// on a Kestal's drums and, through the Tabrel's voltage scale of 0.1, 0.033 N m on its Z drum;
// the ramp's 0.5 V reaches twice that.
INSTANTIATE_TEST_SUITE_P(
    Arms, FrictionVerdicts,
    ::testing::Values(WornArm{"HealthyKestal", 5, "", -1}, WornArm{"HealthyTabrel", 3, "", -1},
                      WornArm{"KestalWornOnY", 5, "breakaway = 0, 0.2, 0\n", 1},
                      WornArm{"TabrelWornOnZ", 3, "breakaway = 0, 0, 0.05\n", 2}),
    ArmName);

// A capstan slips beyond this motor torque pushing into a stop: more than the settle drives
// (0.2 to 0.35 V, up to 0.17 N m on a Kestal's drums), less than the push at the maximum
// voltage (0.5 V, 0.24 N m). The page judges the Kestal alone: a Tabrel's voltages are scaled
// down tenfold and its settle never reaches the stops.
INSTANTIATE_TEST_SUITE_P(
    Arms, CapstanVerdicts,
    ::testing::Values(
        WornArm{"HealthyKestal", 5, "", -1},
        WornArm{"KestalSlipsOnX", 5, "slip_torque = 0.2, 0, 0\nslip_rate = 2000\n", 0},
        WornArm{"KestalSlipsOnZ", 5, "slip_torque = 0, 0, 0.2\nslip_rate = 0, 0, 800\n", 2}),
    ArmName);

// The library's velocity check still guards the arm: a hand that throws the stylus faster
// than 1200 mm/s turns the forces off.
TEST_F(PageBench, AThrownArmStillTripsTheVelocityCheck)
{
    BoardDescription board;
    board.script = "0.0 inkwell lift\n1.0 push x=2200 y=-3000 over=0.05\n1.5 letgo\n";
    ASSERT_NO_FATAL_FAILURE(Open(board));
    ASSERT_EQ(Request(testapp::DeviceRequestKind::EnableForces), 0);
    const bool dropped = RunPage([&] { return is_velgrin_forces_enabled(m_Handle) == 0; }, 3000);
    EXPECT_TRUE(dropped) << State();
    EXPECT_GT(m_MaxSpeed.load(), 1200.0);
}

// ---- calibration

class Calibration : public PageBench
{
protected:
    // The Calibrate page on a Tabrel while the hand sweeps every base joint across its marks
    // (towards larger counts from where the arm parks): the offsets are applied once every
    // axis is detected and changed, and home is found once none is pending.
    void SweepUntilHomeFound()
    {
        ASSERT_EQ(Request(testapp::DeviceRequestKind::EnableForces), 0);
        for (auto& word : m_Laws.sweep)
            word = -3000;
        m_Laws.sweeping = true;
        m_Dispatcher.flags.encoderTestActive = true;
        int sinceLast = 0;
        bool home = false;
        const bool found = RunPage(
            [&]
            {
                if (++sinceLast < 20)
                    return false;
                sinceLast = 0;
                int status = 0;
                const bool statusRead = get_calibration_status(m_Handle, &status) >= 0;
                const std::optional<CalibrationDetails> details =
                    readCalibrationDetails(get_calibration_data(m_Handle), kModelTabrel);
                home =
                    details && homeFound(get_hardware_rev(m_Handle), *details, statusRead, status);
                if (!home && autoCalibrationReady(statusRead, status))
                    PostFromTick(testapp::DeviceRequestKind::UpdateCalibration);
                return home;
            },
            60000);
        m_Dispatcher.flags.encoderTestActive = false;
        m_Laws.sweeping = false;
        ASSERT_TRUE(found && home) << InTick(
            [this]
            {
                std::ostringstream why;
                why << "no home: flags seen";
                if (const auto details =
                        readCalibrationDetails(get_calibration_data(m_Handle), kModelTabrel))
                    for (const AxisCandidates& axis : details->axes)
                        why << " " << axis.flagCount;
                why << " on revision " << get_hardware_rev(m_Handle) << ", " << StateNow();
                return why.str();
            });
    }
};

TEST_F(Calibration, ATabrelOfRevision5FindsItsThreeFlagsAndHome)
{
    BoardDescription board;
    board.model = 3;
    board.revision = 5;
    board.record = kTabrelRecord;
    ASSERT_NO_FATAL_FAILURE(Open(board));
    ASSERT_TRUE(hasDetailedIndexMarks(InTick([this] { return get_hardware_rev(m_Handle); })));
    ASSERT_NO_FATAL_FAILURE(SweepUntilHomeFound());
    const int status = InTick(
        [this]
        {
            int st = -1;
            return get_calibration_status(m_Handle, &st) >= 0 ? st : -1;
        });
    EXPECT_GE(status, 0);
    EXPECT_LT(status, kCalibrationChangePending);
}

// Without a revision the board is a late one: one flag per axis, which the library must read
// from the revision the board reports.
TEST_F(Calibration, ATabrelDescribedWithoutARevisionFindsHome)
{
    BoardDescription board;
    board.model = 3;
    board.record = kTabrelRecord;
    ASSERT_NO_FATAL_FAILURE(Open(board));
    ASSERT_NO_FATAL_FAILURE(SweepUntilHomeFound());
}

TEST_F(Calibration, AKestalCalibratesInItsInkwell)
{
    ASSERT_NO_FATAL_FAILURE(Open(BoardDescription{}));
    ASSERT_EQ(InTick([this] { return get_inkwell_switch(m_Handle); }), 0)
        << "the Kestal starts in its inkwell";
    ASSERT_NO_FATAL_FAILURE(CalibrateKestalInItsInkwell());
    // Calibrated, the inkwell reads the counts of its pose.
    const EncoderCounts3 c = CountsInTick();
    EXPECT_NEAR(c[0], 0, 2);
    EXPECT_NEAR(c[1], -659, 2);
    EXPECT_NEAR(c[2], -910, 2);
}

// ---- the encoder test

// The whole stage walk is a closed loop that needs its ticks on time: under ThreadSanitizer a
// tick runs several times slower, a fifth of them come late, and a late tick's derivative
// kick takes the controller past its output limit, as it would on a real arm. That build
// checks the controller's path for races in the encoder page's GUI test instead.
#if !defined(__SANITIZE_THREAD__)
TEST_F(PageBench, TheKestalsEncoderTestWalksItsStagesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(Open(BoardDescription{}));
    ASSERT_NO_FATAL_FAILURE(CalibrateKestalInItsInkwell());
    ASSERT_TRUE(m_Laws.prepareEncoder(kModelKestal));
    ASSERT_TRUE(m_Laws.setupEncoderGains(kModelKestal));
    const EncoderCounts3 c = CountsInTick();
    ASSERT_TRUE(m_Laws.startEncoder({c[0], c[1], c[2]}));
    ASSERT_EQ(Request(testapp::DeviceRequestKind::EnableForces), 0);
    m_Dispatcher.flags.encoderTestActive = true;
    // Stages 1 to 8, then round to 1 again, each entered from the one before.
    std::vector<int32_t> stages{m_Laws.encoderStage()};
    EncoderAbort abort;
    const bool cycled = RunPage(
        [&]
        {
            abort = m_Laws.takeEncoderAbort();
            if (abort.kind != EncoderAbort::kNone)
                return true;
            const int32_t stage = m_Laws.encoderStage();
            if (stage != stages.back())
                stages.push_back(stage);
            return stages.size() > EncoderTestController::kStageCount;
        },
        200000);
    m_Dispatcher.flags.encoderTestActive = false;
    m_Laws.stopEncoder();
    std::ostringstream seen;
    for (int32_t stage : stages)
        seen << " " << stage;
    ASSERT_EQ(abort.kind, EncoderAbort::kNone)
        << encoderAbortText(abort) << "; stages" << seen.str() << ", " << State();
    ASSERT_TRUE(cycled) << "stages" << seen.str() << ", " << State();
    const std::vector<int32_t> order{0, 1, 2, 3, 4, 5, 6, 7, 8, 1};
    EXPECT_EQ(stages, order) << "stages" << seen.str();
}
#endif

// ---- the read-encoder ranges

class ReadEncoder : public PageBench
{
protected:
    // The demo bench's Kestal script, from scripts/demo-bench.
    std::string DemoKestalScript()
    {
        const std::filesystem::path demo = m_Dir / "demo";
        const std::string command = "/bin/bash '" VELGRIN_TEST_DATA_DIR
                                    "/../../scripts/demo-bench' '" +
                                    demo.string() + "' > /dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(demo / "kestal.script");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Calibrates in the inkwell, then tracks the readings as the page's refresh does (every
    // 10 ticks) while the script plays (its last step puts the stylus back at 28 s); the
    // verdicts two seconds after that.
    void PlayAndJudge(const std::string& script, TestResults& results)
    {
        BoardDescription board;
        board.script = script;
        ASSERT_NO_FATAL_FAILURE(Open(board));
        ASSERT_NO_FATAL_FAILURE(CalibrateKestalInItsInkwell());
        EncoderExtremes extremes;
        int sinceLast = 0;
        const bool played = RunPage(
            [&]
            {
                if (++sinceLast < 10)
                    return false;
                sinceLast = 0;
                long counts[6] = {};
                get_encoder_values(m_Handle, counts);
                extremes.track({counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]});
                return m_Ticks.load() >= 30000;
            },
            40000);
        ASSERT_TRUE(played) << "the script did not play to its end: " << State();
        ASSERT_TRUE(checkEncoderRanges(kModelKestal, extremes, m_Mollik, results));
        m_Extremes = extremes;
    }

    std::string Range(int axis) const
    {
        return std::to_string(m_Extremes.minimum[axis]) + ".." +
               std::to_string(m_Extremes.maximum[axis]);
    }

    EncoderExtremes m_Extremes;
};

TEST_F(ReadEncoder, EveryRangePassesUnderTheDemoScript)
{
    TestResults results;
    ASSERT_NO_FATAL_FAILURE(PlayAndJudge(DemoKestalScript(), results));
    for (int axis = 0; axis < 6; ++axis)
        EXPECT_TRUE(results.encoderRangePass[axis]) << "axis " << axis << ": " << Range(axis);
}

// The hand holds the Z joint where it is: the demo script without its Z targets.
TEST_F(ReadEncoder, AHeldEncoderFailsItsRangeAlone)
{
    std::istringstream in(DemoKestalScript());
    std::ostringstream held;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        std::ostringstream kept;
        bool target = false;
        bool otherTarget = false;
        for (std::string word; words >> word;)
        {
            if (word.rfind("z=", 0) == 0)
            {
                target = true;
                continue;
            }
            otherTarget =
                otherTarget || (word.find('=') != std::string::npos &&
                                word.rfind("over=", 0) != 0 && word.rfind("hand=", 0) != 0);
            kept << word << " ";
        }
        if (!target || otherTarget)
            held << kept.str() << "\n";
    }
    TestResults results;
    ASSERT_NO_FATAL_FAILURE(PlayAndJudge(held.str(), results));
    for (int axis = 0; axis < 6; ++axis)
        EXPECT_EQ(results.encoderRangePass[axis], axis != 2)
            << "axis " << axis << ": " << Range(axis);
}

} // namespace
