// A network-attached device from end to end, inside a network namespace of the test's own:
// discovery finds the emulator by its host name on the namespace's one Ethernet adapter,
// init_velgrin opens it with the key of its .config record, the LAN worker clocks the servo
// loop, forces go out as DAC words and the arm's encoders come back. The device dying
// mid-run fails the link after 101 ticks without a status and leaves no force commanded.
#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "api/CIOLibAPI.h"
#include "base/status_codes.h"
#include "connections/udp_connection.h"
#include "sim/arm_presets.h"
#include "sim/lan_device_emulator.h"
#include "sim/mdns_responder.h"
#include "support/child_process.h"
#include "support/network_namespace.h"
#include "support/realtime_threads.h"
#include "support/responder_announcer.h"
#include "support/sim_programs.h"

namespace
{

constexpr const char* kAdapterAddress = "10.77.0.1";
constexpr uint16_t kDevicePort = 63955;
constexpr const char* kDeviceName = "Bench LAN Arm";
constexpr const char* kHostPrefix = "velgrin-e2e";
constexpr const char* kHostName = "velgrin-e2e-0042";
constexpr uint8_t kKey[16] = {0xC0, 0xFF, 0xEE, 0x01, 0x23, 0x45, 0x67, 0x89,
                              0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76, 0x98};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string KeyText()
{
    std::string text;
    char digits[3];
    for (uint8_t byte : kKey)
    {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// The namespace's one Ethernet adapter, with the kinds of its interfaces readable.
std::string AddEthernetAdapter()
{
    if (std::string why = velgrin::test::MountOwnSysfs(); !why.empty())
    {
        return why;
    }
    return velgrin::test::AddVethAdapter("lan0", "lan1", std::string(kAdapterAddress) + "/24");
}

using velgrin::test::ResponderAnnouncer;

sim::LanEmulatorOptions EmulatorOptions(sim::LanServiceAnnouncer* announcer)
{
    sim::LanEmulatorOptions options;
    std::copy(std::begin(kKey), std::end(kKey), options.key);
    options.bindAddress = kAdapterAddress;
    options.port = kDevicePort;
    options.hostName = kHostName;
    options.announcer = announcer;
    return options;
}

// What the servo callback saw at its last tick, for the test's thread to read.
struct ServoState
{
    int handle = -1;
    std::atomic<int> ticks{0};
    std::atomic<int> tickWaitErrors{0};
    std::atomic<bool> enableForces{false};
    std::atomic<bool> disableForces{false};
    std::atomic<bool> sendForce{false};
    std::atomic<int> enableResult{1};
    std::atomic<int> enableTick{0};
    std::atomic<int> disableResult{1};

    std::mutex lock;
    float force[3] = {};
    float position[3] = {};
    long encoders[6] = {};
    int updateResult = 0;
    int forceResult = 0;
    ConnectionOutputBlock output{};
    uint32_t periods = 0;
    int received = 0;
    int lastStatusTick = 0;
    int firstStatusTick = 0;
    int longestGap = 0; // ticks between two statuses taken
    int failedTick = 0;
    int missesBeforeFailure = 0;
    int lastMisses = 0;
};

CUDPConnection3* Link(int handle)
{
    return dynamic_cast<CUDPConnection3*>(static_cast<CIOConnection*>(get_connection_data(handle)));
}

std::string Describe(ServoState& s)
{
    std::lock_guard<std::mutex> guard(s.lock);
    return "tick " + std::to_string(s.ticks.load()) + ": " + std::to_string(s.received) +
           " statuses taken, the first at tick " + std::to_string(s.firstStatusTick) +
           ", the last at tick " + std::to_string(s.lastStatusTick) + ", longest gap " +
           std::to_string(s.longestGap) + " ticks" + ", link failed at tick " +
           std::to_string(s.failedTick) + ", worker periods " + std::to_string(s.periods);
}

int ServoTick(void* user)
{
    ServoState& s = *static_cast<ServoState*>(user);
    int tick = ++s.ticks;
    int update = update_velgrin(s.handle);
    if (s.enableForces.exchange(false))
    {
        s.enableTick = tick; // before the result, which the test waits for
        s.enableResult = enable_velgrin_forces_no_wait(s.handle);
    }
    if (s.disableForces.exchange(false))
    {
        s.disableResult = disable_velgrin_forces(s.handle);
    }
    int forceResult = 0;
    if (s.sendForce)
    {
        float f[3];
        {
            std::lock_guard<std::mutex> guard(s.lock);
            std::copy(std::begin(s.force), std::end(s.force), f);
        }
        forceResult = send_velgrin_force(s.handle, f);
    }
    float position[3];
    get_velgrin_pos(s.handle, position);
    long encoders[6];
    get_encoder_values(s.handle, encoders);
    CUDPConnection3* link = Link(s.handle);

    std::lock_guard<std::mutex> guard(s.lock);
    std::copy(std::begin(position), std::end(position), s.position);
    std::copy(std::begin(encoders), std::end(encoders), s.encoders);
    s.updateResult = update;
    s.forceResult = forceResult;
    if (link != nullptr)
    {
        s.output = link->m_Output;
        s.periods = link->Worker().PeriodCount();
        if (link->ReceivedCount() != s.received)
        {
            s.received = link->ReceivedCount();
            if (s.firstStatusTick == 0)
            {
                s.firstStatusTick = tick;
            }
            else
            {
                s.longestGap = std::max(s.longestGap, tick - s.lastStatusTick);
            }
            s.lastStatusTick = tick;
        }
        if (link->HasCommunicationFailed() && s.failedTick == 0)
        {
            s.failedTick = tick;
            s.missesBeforeFailure = s.lastMisses;
        }
        s.lastMisses = link->MissCount();
    }
    return 0;
}

void CountTickWaitErrors(int code, void* user)
{
    if (code == -5)
    {
        ++static_cast<ServoState*>(user)->tickWaitErrors;
    }
}

class LanEndToEnd : public ::testing::Test
{
protected:
    // Runs `body` with a configuration directory that lists the LAN device. The servo
    // loop's "ServoLoop" lock file goes there too: in the shared /tmp the other test of this
    // file, run in parallel, would hold it and this one's start wait for it.
    static void WithConfiguredDevice(const std::function<void()>& body)
    {
        char pattern[] = "/tmp/velgrin-lan-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        std::string directory = pattern;
        setenv("VELGRIN_CONFIG_DIRECTORY", directory.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
        {
            std::ofstream record(directory + "/" + kDeviceName + ".config");
            record << "ModelType=A\nCardType=LAN\nL1=139.7\nL2=139.7\nHostName=" << kHostPrefix
                   << "\nSafetyKey=" << KeyText() << "\n";
        }
        body();
        std::filesystem::remove_all(directory);
    }

    // Opens the device and starts the servo loop on `state`; the handle is in the state.
    static void OpenAndRun(ServoState& state)
    {
        state.handle = init_velgrin(kDeviceName);
        ASSERT_GE(state.handle, 0) << "init_velgrin";
        ASSERT_NE(Link(state.handle), nullptr) << "a CardType 5 record opens a LAN link";
        EXPECT_EQ(enable_velgrin_ramp_forces(state.handle, 0), 0);
        ASSERT_EQ(createServoLoop(), 0);
        setServoErrorCallback(CountTickWaitErrors, &state);
        ASSERT_EQ(startServoLoop(ServoTick, &state), 0);
    }

    static void Close(ServoState& state)
    {
        EXPECT_EQ(destroyServoLoop(), 0);
        EXPECT_EQ(disable_velgrin(state.handle), 0);
    }

    // Ends the servo loop however the body ends: after a failed assertion it would go on
    // ticking on the state the body leaves behind, and the crash hide the failure.
    struct LoopEnder
    {
        ~LoopEnder()
        {
            stopServoLoop();
            destroyServoLoop();
        }
    };
};

TEST_F(LanEndToEnd, ADiscoveredDeviceIsOpenedClockedAndDriven)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            if (std::string why = AddEthernetAdapter(); !why.empty())
            {
                GTEST_SKIP() << why;
            }
            WithConfiguredDevice(
                []
                {
                    ResponderAnnouncer announcer;
                    sim::LanDeviceEmulator emulator(EmulatorOptions(&announcer));
                    const std::set<pid_t> before = velgrin::test::ThreadsOf(getpid());
                    ASSERT_TRUE(emulator.Start()) << emulator.Error();
                    velgrin::test::MakeRealTime(getpid(), before);
                    ServoState state;
                    LoopEnder ender;
                    OpenAndRun(state);

                    // The worker is the clock: every tick came from its event.
                    ASSERT_TRUE(WaitUntil([&] { return state.ticks >= 500; }));
                    EXPECT_EQ(getVelgrinTimer().getTimerRate(), 1000);
                    EXPECT_EQ(emulator.LastCommand().servoRate, 1000);
                    EXPECT_EQ(state.tickWaitErrors, 0);
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        EXPECT_EQ(state.updateResult, 0);
                        EXPECT_LE(static_cast<uint32_t>(state.ticks.load()), state.periods + 1);
                    }
                    float start[3];
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        std::copy(std::begin(state.position), std::end(state.position), start);
                    }

                    // A force turns the base: DAC words reach the device and the arm moves.
                    state.enableForces = true;
                    ASSERT_TRUE(WaitUntil([&] { return state.enableResult != 1; }));
                    ASSERT_EQ(state.enableResult, 0) << Describe(state);
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        state.force[0] = state.force[1] = state.force[2] = 0.5f;
                    }
                    // Only the base's turn stays once the motors are off: shoulder and elbow
                    // sink back onto their stops. In this pose the tip is about 20 mm off the
                    // base axis, so 0.2 rad moves it some 4 mm, well clear of the 1 mm below
                    // however many ticks the force lasts past the mark.
                    auto baseAngle = [&]
                    { return emulator.WithArm([](sim::ArmModel& a) { return a.JointAngle(0); }); };
                    const double rest = baseAngle();
                    state.sendForce = true;
                    ASSERT_TRUE(WaitUntil([&] { return std::fabs(baseAngle() - rest) > 0.2; }))
                        << "the base does not turn";
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        EXPECT_EQ(state.forceResult, 0);
                    }

                    // With the force held, the device receives exactly the library's words.
                    state.sendForce = false;
                    ConnectionOutputBlock held;
                    ASSERT_TRUE(WaitUntil(
                        [&]
                        {
                            {
                                std::lock_guard<std::mutex> guard(state.lock);
                                held = state.output;
                            }
                            LanCommandRecord c = emulator.LastCommand();
                            return c.dac[0] == held.DACWord[0] && c.dac[1] == held.DACWord[1] &&
                                   c.dac[2] == held.DACWord[2] &&
                                   c.controlFlags == held.ControlFlags;
                        }));
                    EXPECT_NE(held.DACWord[0], 2047) << "a base torque was commanded";
                    EXPECT_NE(held.ControlFlags & kControlAmplifiers, 0);

                    // Forces off; once the arm rests, its encoders are the library's.
                    state.disableForces = true;
                    ASSERT_TRUE(WaitUntil([&] { return state.disableResult != 1; }));
                    EXPECT_EQ(state.disableResult, 0);
                    auto armCounts = [&]
                    {
                        return emulator.WithArm(
                            [](sim::ArmModel& a) {
                                return std::array<uint16_t, 3>{a.EncoderCount(0), a.EncoderCount(1),
                                                               a.EncoderCount(2)};
                            });
                    };
                    EXPECT_TRUE(WaitUntil(
                        [&]
                        {
                            std::array<uint16_t, 3> arm = armCounts();
                            std::lock_guard<std::mutex> guard(state.lock);
                            for (int i = 0; i < 3; ++i)
                            {
                                uint16_t seen = static_cast<uint16_t>(state.encoders[i]);
                                uint16_t mirrored = static_cast<uint16_t>(-state.encoders[i]);
                                if (arm[i] != seen && arm[i] != mirrored)
                                {
                                    return false;
                                }
                            }
                            return true;
                        }))
                        << "encoders do not come back";
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        double moved =
                            std::hypot(state.position[0] - start[0], state.position[1] - start[1],
                                       state.position[2] - start[2]);
                        EXPECT_GT(moved, 1.0) << "get_velgrin_pos follows the arm (mm)";
                    }
                    EXPECT_EQ(state.tickWaitErrors, 0);
                    stopServoLoop();
                    Close(state);
                });
        });
}

TEST_F(LanEndToEnd, ADeviceThatDiesFailsTheLinkAfter101TicksAndGetsNoForce)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            if (std::string why = AddEthernetAdapter(); !why.empty())
            {
                GTEST_SKIP() << why;
            }
            WithConfiguredDevice(
                []
                {
                    // The device is a program of its own, to be killed; discovery answers
                    // from a responder program.
                    std::string keyFile = std::string(getenv("VELGRIN_CONFIG_DIRECTORY")) + "/key";
                    std::ofstream(keyFile) << KeyText() << "\n";
                    velgrin::test::ChildProcess device;
                    ASSERT_TRUE(
                        device.Start({velgrin::test::LanEmulatorProgram(), "--key-file", keyFile,
                                      "--bind", kAdapterAddress, "--port",
                                      std::to_string(kDevicePort), "--host-name", kHostName}));
                    std::string line;
                    ASSERT_TRUE(device.ReadLine(line, 10000)) << "the emulator did not start";
                    velgrin::test::MakeRealTime(device.Pid());
                    velgrin::test::ChildProcess responder;
                    ASSERT_TRUE(responder.Start({velgrin::test::MdnsResponderProgram(),
                                                 "--instance", "eVelgrin 0042", "--host",
                                                 std::string(kHostName) + ".local", "--port",
                                                 std::to_string(kDevicePort), "--address",
                                                 kAdapterAddress, "--interface", kAdapterAddress}));
                    ASSERT_TRUE(responder.ReadLine(line, 10000)) << "the responder did not start";
                    // It answers from the device too: init_velgrin listens for 0.2 s.
                    velgrin::test::MakeRealTime(responder.Pid());

                    ServoState state;
                    LoopEnder ender;
                    OpenAndRun(state);
                    ASSERT_TRUE(WaitUntil([&] { return state.ticks >= 200; }));
                    state.enableForces = true;
                    ASSERT_TRUE(WaitUntil([&] { return state.enableResult != 1; }));
                    ASSERT_EQ(state.enableResult, 0) << Describe(state);
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        state.force[0] = 1.0f;
                    }
                    state.sendForce = true;
                    // The enable's ready check reads the link too, and a read without a new
                    // status is a miss whichever tick makes it: the device dies only once
                    // statuses have come in after the enable, so that every tick counted
                    // below makes one read. (A loaded machine may run the enable late.)
                    const int enabledAt = state.enableTick;
                    ASSERT_TRUE(WaitUntil(
                        [&]
                        {
                            std::lock_guard<std::mutex> guard(state.lock);
                            return state.ticks >= enabledAt + 200 &&
                                   state.lastStatusTick > enabledAt;
                        }))
                        << Describe(state);
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        ASSERT_EQ(state.failedTick, 0);
                        ASSERT_NE(state.output.ControlFlags & kControlAmplifiers, 0);
                    }

                    // Reaped before going on: the device revived below binds its address.
                    const int killed = device.Kill();
                    ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
                    ASSERT_TRUE(WaitUntil(
                        [&]
                        {
                            std::lock_guard<std::mutex> guard(state.lock);
                            return state.failedTick != 0;
                        }));
                    // A few more ticks: the loop lives on with the link failed.
                    int failedAt = state.ticks;
                    ASSERT_TRUE(WaitUntil([&] { return state.ticks >= failedAt + 50; }));
                    {
                        std::lock_guard<std::mutex> guard(state.lock);
                        EXPECT_EQ(state.failedTick - state.lastStatusTick, 101);
                        EXPECT_EQ(state.missesBeforeFailure, 100);
                        EXPECT_EQ(state.updateResult, kVelgrinExchangeFailed);
                        EXPECT_NE(state.forceResult, 0);
                        EXPECT_EQ(state.output.ControlFlags & kControlAmplifiers, 0);
                    }
                    CUDPConnection3* link = Link(state.handle);
                    ASSERT_NE(link, nullptr);

                    // A device that comes back on the same address is told to let go.
                    sim::LanDeviceEmulator revived(EmulatorOptions(nullptr));
                    ASSERT_TRUE(revived.Start()) << revived.Error();
                    ASSERT_TRUE(WaitUntil([&] { return revived.Stats().commands >= 20; }));
                    LanCommandRecord last = revived.LastCommand();
                    EXPECT_EQ(last.dac[0], 2047);
                    EXPECT_EQ(last.dac[1], 2047);
                    EXPECT_EQ(last.dac[2], 2047);
                    EXPECT_EQ(last.controlFlags & kControlAmplifiers, 0);
                    EXPECT_EQ(link->HasCommunicationFailed(), 1) << "only opening again revives";

                    stopServoLoop();
                    EXPECT_EQ(link->GetDeviceStatus(), kConnCommFailed);
                    EXPECT_EQ(link->AreAmplifiersEnabled(), 0);
                    Close(state);
                    responder.Terminate();
                    device.Terminate();
                });
        });
}

} // namespace

namespace
{

// One servo tick of the scripted bench as the library reports it, stamped with the time of
// the arm the status came from.
struct BenchSample
{
    double armTime;
    long encoders[6];
    int button;
    int inkwell;
    int fault;
};

struct BenchState
{
    int handle = -1;
    sim::LanDeviceEmulator* emulator = nullptr;
    std::mutex lock;
    std::vector<BenchSample> samples;
};

int BenchTick(void* user)
{
    BenchState& s = *static_cast<BenchState*>(user);
    BenchSample sample{};
    update_velgrin(s.handle);
    sample.armTime = s.emulator->WithArm([](sim::ArmModel& a) { return a.Time(); });
    get_encoder_values(s.handle, sample.encoders);
    sample.button = get_stylus_switch(s.handle, 0);
    sample.inkwell = get_inkwell_switch(s.handle);
    sample.fault = unfiltered_device_fault(s.handle);
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.samples.size() < s.samples.capacity())
    {
        s.samples.push_back(sample);
    }
    return 0;
}

} // namespace

// A Kestal on the LAN plays an operator script; the library alone sees the sweep pass the
// manufacturing ranges of X, the button pressed and released, the stylus leave its inkwell
// and come back, and an overcurrent at its time.
TEST_F(LanEndToEnd, AScriptedKestalSweepsPressesRestsAndFaultsOnCue)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            if (std::string why = AddEthernetAdapter(); !why.empty())
            {
                GTEST_SKIP() << why;
            }
            char pattern[] = "/tmp/velgrin-lan-bench-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            const std::string directory = pattern;
            setenv("VELGRIN_CONFIG_DIRECTORY", directory.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
            {
                std::ofstream record(directory + "/" + kDeviceName + ".config");
                record << "ModelType=KESTAL\nCardType=LAN\nHostName=" << kHostPrefix
                       << "\nSafetyKey=" << KeyText() << "\n";
            }
            ResponderAnnouncer announcer;
            sim::LanEmulatorOptions options = EmulatorOptions(&announcer);
            options.model = sim::kArmModelKestal;
            std::string error;
            ASSERT_TRUE(sim::ParseOperatorScript("0.3 press 0\n"
                                                 "0.5 release 0\n"
                                                 "0.6 inkwell lift over=0.1\n"
                                                 "0.8 move x=2300 over=0.4\n"
                                                 "1.3 move x=-2400 over=0.6\n"
                                                 "2.0 inkwell rest over=0.4\n"
                                                 "2.8 fault overcurrent on for=0.2\n",
                                                 "bench", options.script, error))
                << error;
            sim::LanDeviceEmulator emulator(options);
            const std::set<pid_t> before = velgrin::test::ThreadsOf(getpid());
            ASSERT_TRUE(emulator.Start()) << emulator.Error();
            velgrin::test::MakeRealTime(getpid(), before);

            BenchState state;
            state.emulator = &emulator;
            state.samples.reserve(20000);
            LoopEnder ender;
            state.handle = init_velgrin(kDeviceName);
            ASSERT_GE(state.handle, 0) << "init_velgrin";
            ASSERT_EQ(createServoLoop(), 0);
            ASSERT_EQ(startServoLoop(BenchTick, &state), 0);
            ASSERT_TRUE(WaitUntil(
                [&] { return emulator.WithArm([](sim::ArmModel& a) { return a.Time(); }) > 3.3; },
                30000))
                << "the emulator's arm did not reach the end of the script";
            stopServoLoop();
            EXPECT_EQ(destroyServoLoop(), 0);
            EXPECT_EQ(disable_velgrin(state.handle), 0);

            std::lock_guard<std::mutex> guard(state.lock);
            const std::vector<BenchSample>& s = state.samples;
            ASSERT_FALSE(s.empty());
            // The first time each reading shows `value`, after `from` seconds of arm time.
            auto first = [&](double from, auto value) -> double
            {
                for (const BenchSample& b : s)
                {
                    if (b.armTime >= from && value(b))
                    {
                        return b.armTime;
                    }
                }
                return -1.0;
            };
            // Switches are debounced over ten ticks; statuses come a tick or two late.
            constexpr double kLate = 0.03;
            const double pressed = first(0.0, [](const BenchSample& b) { return b.button != 0; });
            EXPECT_NEAR(pressed, 0.3, kLate);
            EXPECT_NEAR(first(pressed + 0.05, [](const BenchSample& b) { return b.button == 0; }),
                        0.5, kLate);
            EXPECT_EQ(first(0.0, [](const BenchSample& b) { return b.inkwell != 0; }) > 0.6, true)
                << "the stylus starts in its inkwell";
            const double lifted = first(0.0, [](const BenchSample& b) { return b.inkwell != 0; });
            EXPECT_NEAR(lifted, 0.63, 0.06);
            const double rested =
                first(lifted + 0.1, [](const BenchSample& b) { return b.inkwell == 0; });
            EXPECT_GT(rested, 2.0);
            EXPECT_LT(rested, 2.7);
            const double fault = first(0.0, [](const BenchSample& b) { return b.fault != 0; });
            EXPECT_NEAR(fault, 2.8, kLate);
            EXPECT_NEAR(first(fault + 0.05, [](const BenchSample& b) { return b.fault == 0; }), 3.0,
                        kLate);
            EXPECT_EQ(
                first(fault, [](const BenchSample& b) { return b.fault != 0 && b.fault != -2; }),
                -1.0)
                << "an overcurrent reads -2";
            long low = 0, high = 0;
            for (const BenchSample& b : s)
            {
                low = std::min(low, b.encoders[0]);
                high = std::max(high, b.encoders[0]);
            }
            // The test page's rule for a Kestal: strictly past both ends of the range.
            EXPECT_LT(low, -2350);
            EXPECT_GT(high, 2238);
            std::filesystem::remove_all(directory);
        });
}
