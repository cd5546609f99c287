// Tick jitter of the library's servo loop against a bare clock_nanosleep loop.
//
// The loop is clocked the way a link clocks it: a tick source thread on absolute
// clock_nanosleep deadlines sets the servo event that VelgrinTimer handed to the timing
// device. Each servo callback stamps the monotonic clock into a preallocated ring. The
// same figures are then taken for a bare loop that sleeps to the same deadlines itself.
// The LAN run clocks the loop with a real LAN connection's worker instead, against the
// device emulator on loopback: each tick takes the newest status and queues a command, as
// a device update does. The EPP run clocks it with the simulated parallel-port driver's
// timer thread through a real EPP connection, each tick making one transfer (which consumes
// the event, as an EPP device update does). The IEEE 1394 run clocks it with a real IEEE 1394
// connection on a simulated board that streams its packets on its own thread: the listener
// sets the servo event for each, and each tick reads the newest packet and sends a command.
//
// Each figure is the median of several rounds; a round runs every loop once, the order
// rotating from round to round, so that a change of the machine's load falls on all of them.
// The tick-source and LAN runs also take each tick apart (servo_breakdown.h), and the LAN run
// counts the commands that carried the device's answer to the command before (fresh).
//
//   servo_loop [seconds per run, default 5] [rounds, default 5]
#include "VelgrinIoLib42/servo_loop.h"
#include "connections/epp_connection.h"
#include "connections/ieee1394_connection.h"
#include "connections/udp_connection.h"
#include "devices/device_data.h"
#include "platform/epp.h"
#include "platform/thread_priority.h"
#include "servo/servo_devices.h"
#include "servo_breakdown.h"
#include "sim/epp_driver.h"
#include "sim/ieee1394_board.h"
#include "sim/lan_device_emulator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace
{

int64_t NowNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntil(int64_t ns)
{
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0)
    {
    }
}

// Fixed before the run; the tick writes one slot and an index, nothing else.
struct Ring
{
    explicit Ring(size_t size) : stamps(size) {}
    void Add(int64_t t) { stamps[count++ % stamps.size()] = t; }
    std::vector<int64_t> Ordered() const
    {
        size_t n = std::min(count, stamps.size());
        std::vector<int64_t> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = stamps[(count - n + i) % stamps.size()];
        return out;
    }
    std::vector<int64_t> stamps;
    size_t count = 0;
};

// A period of absolute deadlines from `start`; `onTick` runs at each one.
template <typename F>
void TickUntil(int64_t start, int64_t period, const std::atomic<bool>& stop, F onTick)
{
    for (int64_t deadline = start; !stop.load(std::memory_order_relaxed); deadline += period)
    {
        SleepUntil(deadline);
        onTick();
    }
}

void QuietLog(const char*) {}

// One LAN-like device whose link sets the servo event from its own tick thread.
class TickSourceDevices final : public CServoDevices
{
public:
    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        if (max < 1)
            return 0;
        out[0] = ServoDeviceEntry{0, 5, 0};
        return 1;
    }
    int EnableServoLoopTimer(int, platform::Event* event, bool on) override
    {
        if (on && event != nullptr)
        {
            stop_ = false;
            ticks = 0;
            thread_ = std::thread(
                [this, event]
                {
                    platform::SetTimeCriticalPriority(pthread_self(), QuietLog);
                    platform::PrepareTimeCriticalThread();
                    const int64_t period = 1'000'000'000 / rate_;
                    int64_t deadline = NowNs() + period;
                    TickUntil(deadline, period, stop_,
                              [&]
                              {
                                  const int64_t work = NowNs();
                                  event->Set();
                                  const int64_t set = NowNs();
                                  stamps.workNs.store(work, std::memory_order_relaxed);
                                  stamps.setNs.store(set, std::memory_order_relaxed);
                                  stamps.latenessNs.store(work - deadline,
                                                          std::memory_order_relaxed);
                                  stamps.period.store(static_cast<uint32_t>(++ticks),
                                                      std::memory_order_release);
                                  deadline += period;
                              });
                });
        }
        else if (!on && thread_.joinable())
        {
            stop_ = true;
            thread_.join();
        }
        return 1;
    }
    int SetServoLoopRate(int, int rate) override
    {
        rate_ = rate;
        return 0;
    }
    int GetServoLoopRate(int) override { return rate_; }

    std::atomic<long> ticks{0};
    CommPeriodStamps stamps;

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int rate_ = 1000;
};

// One connection as the servo timer's only device: its link is the servo clock.
class ConnectionClockDevices final : public CServoDevices
{
public:
    ConnectionClockDevices(CHapticConnection& connection, int cardType)
        : m_Connection(connection), m_CardType(cardType)
    {
    }
    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        if (max < 1)
            return 0;
        out[0] = ServoDeviceEntry{0, m_CardType, 0};
        return 1;
    }
    int EnableServoLoopTimer(int, platform::Event* event, bool on) override
    {
        return m_Connection.EnableServoLoopTimer(event, on ? 1 : 0);
    }
    int SetServoLoopRate(int, int rate) override
    {
        return m_Connection.SetServoLoopRate(static_cast<unsigned long>(rate)) == 1 ? 0 : -14;
    }
    int GetServoLoopRate(int) override { return static_cast<int>(m_Connection.GetServoLoopRate()); }

private:
    CHapticConnection& m_Connection;
    int m_CardType;
};

struct EppTick
{
    Ring* ring;
    CEPPConnection* connection;
    long failed = 0;
};

int StampEpp(void* user)
{
    EppTick& tick = *static_cast<EppTick*>(user);
    tick.ring->Add(NowNs());
    if (!tick.connection->ReadWriteVELGRINData(1, 0))
        ++tick.failed;
    return 0;
}

// A simulated IEEE 1394 board whose stream, through the connection's listener, is the servo
// clock, as on a device found by its serial number.
class IsochClockDevices final : public CServoDevices
{
public:
    IsochClockDevices()
    {
        sim::Simulated1394BoardSettings settings;
        settings.serial = 1;
        settings.model = 3;
        m_Board = std::make_shared<sim::Simulated1394Board>(settings);
        m_Bus->AddNode(m_Board);
        platform::SetIeee1394Bus(m_Bus);
        SetDeviceDataDefaults(m_Data);
        m_Data.ConnectionConfig.CardType = 3;
        m_Data.ConnectionConfig.Port = 0;
        connection = std::make_unique<C1394Connection>(&m_Data.ConnectionConfig);
        connection->m_ModelType = 3;
        if (connection->AllocateConnection() != 1)
        {
            std::fprintf(stderr, "IEEE 1394 connection did not open\n");
            std::exit(1);
        }
    }
    ~IsochClockDevices()
    {
        connection->DeleteConnection();
        connection.reset();
        platform::SetIeee1394Bus(nullptr);
    }
    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        if (max < 1)
            return 0;
        out[0] = ServoDeviceEntry{0, 3, 0};
        return 1;
    }
    int EnableServoLoopTimer(int, platform::Event* event, bool on) override
    {
        return connection->EnableServoLoopTimer(event, on ? 1 : 0);
    }
    int SetServoLoopRate(int, int rate) override
    {
        return connection->SetServoLoopRate(static_cast<unsigned long>(rate)) == 1 ? 0 : -14;
    }
    int GetServoLoopRate(int) override { return static_cast<int>(connection->GetServoLoopRate()); }

    uint64_t Packets() const { return m_Board->PacketsSent(); }
    uint64_t Commands() const { return m_Board->CommandsReceived(); }

    std::unique_ptr<C1394Connection> connection;

private:
    std::shared_ptr<platform::Ieee1394Bus> m_Bus = std::make_shared<platform::Ieee1394Bus>();
    std::shared_ptr<sim::Simulated1394Board> m_Board;
    _VELGRIN_DEVICE_DATA m_Data{};
};

struct IsochTick
{
    Ring* ring;
    IsochClockDevices* devices;
    long stale = 0; // ticks whose read failed
};

// A device update's share of the link: the read of the newest packet and the command write.
int StampIsoch(void* user)
{
    IsochTick& tick = *static_cast<IsochTick*>(user);
    tick.ring->Add(NowNs());
    if (!tick.devices->connection->ReadWriteVELGRINData(1, 0))
        ++tick.stale;
    tick.devices->connection->ReadWriteVELGRINData(1, 2);
    return 0;
}

struct LanTick
{
    Ring* ring;
    CUDPConnection3* connection;
    bench::Breakdown* breakdown;
};

int StampLan(void* user)
{
    LanTick& tick = *static_cast<LanTick*>(user);
    const int64_t now = NowNs();
    tick.ring->Add(now);
    tick.breakdown->Tick(now);
    tick.connection->ReadWriteVELGRINData(0, 0);
    return 0;
}

struct SourceTick
{
    Ring* ring;
    bench::Breakdown* breakdown;
};

int StampSource(void* user)
{
    SourceTick& tick = *static_cast<SourceTick*>(user);
    const int64_t now = NowNs();
    tick.ring->Add(now);
    tick.breakdown->Tick(now);
    return 0;
}

struct LanCounts
{
    uint32_t periods = 0;    // worker periods, each one servo event
    int statuses = 0;        // statuses taken over by the ticks
    uint64_t commands = 0;   // commands the device applied
    uint64_t fresh = 0;      // commands that echoed the answer to the command before
    uint64_t stale = 0;      // commands that echoed an older answer
    bool linkFailed = false; // more than 100 reads in a row without a status
    bool deviceRealTime = false;
    double FreshFraction() const
    {
        return fresh + stale > 0 ? static_cast<double>(fresh) / static_cast<double>(fresh + stale)
                                 : 0;
    }
};

struct Figures
{
    double median = 0, p99 = 0, p999 = 0, max = 0; // period deviation, microseconds
    long samples = 0, missed = 0, late = 0;
};

// Missed: a period long enough to hold a lost tick (1.5 periods or more), counted as the
// ticks it lost. Late: a period off by more than 10 % that lost none.
Figures Analyse(const std::vector<int64_t>& stamps, int rate, size_t warmUp)
{
    Figures f;
    const double period = 1e9 / rate;
    std::vector<double> deviation;
    for (size_t i = warmUp + 1; i < stamps.size(); ++i)
    {
        double p = static_cast<double>(stamps[i] - stamps[i - 1]);
        if (p >= 1.5 * period)
            f.missed += std::lround(p / period) - 1;
        else if (std::fabs(p - period) > 0.1 * period)
            ++f.late;
        deviation.push_back(std::fabs(p - period) / 1000.0);
    }
    if (deviation.empty())
        return f;
    std::sort(deviation.begin(), deviation.end());
    auto at = [&](double q) {
        return deviation[std::min(deviation.size() - 1, static_cast<size_t>(q * deviation.size()))];
    };
    f.samples = static_cast<long>(deviation.size());
    f.median = at(0.5);
    f.p99 = at(0.99);
    f.p999 = at(0.999);
    f.max = deviation.back();
    return f;
}

Figures RunLibrary(int rate, double seconds, long* sourceTicks, bench::BreakdownFigures* steps)
{
    TickSourceDevices devices;
    SetServoDevices(&devices);
    const size_t capacity = static_cast<size_t>(rate * seconds) + 4096;
    Ring ring(capacity);
    bench::StampingTimer timer(getVelgrinTimer());
    bench::Breakdown breakdown(devices.stamps, timer, capacity);
    SourceTick tick{&ring, &breakdown};
    setServoLoopTimer(&timer);
    if (setServoLoopRate(rate) != 0 || createServoLoop() != 0 ||
        startServoLoop(StampSource, &tick) != 0)
    {
        std::fprintf(stderr, "servo loop did not start at %d Hz\n", rate);
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopServoLoop();
    destroyServoLoop();
    *sourceTicks = devices.ticks.load();
    SetServoDevices(nullptr);
    setServoLoopTimer(&getVelgrinTimer());
    *steps = bench::Summarise(breakdown, static_cast<size_t>(rate / 10));
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

// Runs the library's servo loop for `seconds` with `devices` as its only device, on `timer`
// (the library's own when null).
void RunClockedLoop(CServoDevices& devices, int rate, double seconds, ServoCallback tick,
                    void* user, const char* what, ServoLoopTimer* timer = nullptr)
{
    SetServoDevices(&devices);
    setServoLoopTimer(timer != nullptr ? timer : &getVelgrinTimer());
    if (setServoLoopRate(rate) != 0 || createServoLoop() != 0 || startServoLoop(tick, user) != 0)
    {
        std::fprintf(stderr, "%s servo loop did not start at %d Hz\n", what, rate);
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopServoLoop();
    destroyServoLoop();
    SetServoDevices(nullptr);
    setServoLoopTimer(&getVelgrinTimer());
}

Figures RunLan(int rate, double seconds, LanCounts* counts, bench::BreakdownFigures* steps)
{
    sim::LanEmulatorOptions options;
    for (int i = 0; i < 16; ++i)
        options.key[i] = static_cast<uint8_t>(0x5A ^ (i * 17));
    sim::LanDeviceEmulator emulator(options);
    if (!emulator.Start())
    {
        std::fprintf(stderr, "LAN emulator: %s\n", emulator.Error().c_str());
        std::exit(1);
    }
    _VELGRIN_DEVICE_DATA data{};
    SetDeviceDataDefaults(data);
    ConnectionConfig& config = data.ConnectionConfig;
    config.CardType = 5;
    std::copy(std::begin(options.key), std::end(options.key), config.SafetyKey);
    config.DeviceAddress.Family = AF_INET;
    config.DeviceAddress.Port = htons(emulator.Port());
    config.DeviceAddress.Address = htonl(INADDR_LOOPBACK);
    CUDPConnection3 connection(&config, &data);
    if (connection.AllocateConnection() != 1)
    {
        std::fprintf(stderr, "LAN connection did not open\n");
        std::exit(1);
    }

    ConnectionClockDevices devices(connection, 5);
    const size_t capacity = static_cast<size_t>(rate * seconds) + 4096;
    Ring ring(capacity);
    CommPeriodStamps stamps;
    connection.Worker().SetPeriodStamps(&stamps);
    bench::StampingTimer timer(getVelgrinTimer());
    bench::Breakdown breakdown(stamps, timer, capacity);
    LanTick tick{&ring, &connection, &breakdown};
    RunClockedLoop(devices, rate, seconds, StampLan, &tick, "LAN-clocked", &timer);
    counts->periods = connection.Worker().PeriodCount();
    counts->statuses = connection.ReceivedCount();
    const sim::LanEmulatorStats device = emulator.Stats();
    counts->commands = device.commands;
    counts->fresh = device.freshEchoes;
    counts->stale = device.staleEchoes;
    counts->deviceRealTime = device.servingRealTime;
    counts->linkFailed = connection.HasCommunicationFailed() != 0;
    connection.DeleteConnection();
    connection.Worker().SetPeriodStamps(nullptr);
    setServoLoopTimer(&getVelgrinTimer());
    *steps = bench::Summarise(breakdown, static_cast<size_t>(rate / 10));
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

Figures RunEpp(int rate, double seconds, long* driverEvents, long* failedTransfers)
{
    auto driver = std::make_shared<sim::SimulatedEppDriver>();
    sim::SimulatedEppPortSettings settings;
    settings.arm = sim::DefaultArmParameters();
    std::shared_ptr<sim::SimulatedEppPort> port = driver->AddPort(settings);
    platform::SetEppDriver(driver);
    _VELGRIN_DEVICE_DATA data{};
    SetDeviceDataDefaults(data);
    data.ConnectionConfig.CardType = 1;
    CEPPConnection connection(&data.ConnectionConfig);
    if (connection.AllocateConnection() != 1)
    {
        std::fprintf(stderr, "EPP connection did not open\n");
        std::exit(1);
    }
    ConnectionClockDevices devices(connection, 1);
    SetServoDevices(&devices);
    Ring ring(static_cast<size_t>(rate * seconds) + 4096);
    EppTick tick{&ring, &connection};
    setServoLoopTimer(&getVelgrinTimer());
    if (setServoLoopRate(rate) != 0 || createServoLoop() != 0 ||
        startServoLoop(StampEpp, &tick) != 0)
    {
        std::fprintf(stderr, "EPP-clocked servo loop did not start at %d Hz\n", rate);
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopServoLoop();
    destroyServoLoop();
    SetServoDevices(nullptr);
    connection.DeleteConnection();
    *driverEvents = port->EventsSet();
    *failedTransfers = tick.failed;
    platform::SetEppDriver(nullptr);
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

Figures RunIsoch(int rate, double seconds, uint64_t* packets, uint64_t* commands, long* stale)
{
    IsochClockDevices devices;
    Ring ring(static_cast<size_t>(rate * seconds) + 4096);
    IsochTick tick{&ring, &devices};
    RunClockedLoop(devices, rate, seconds, StampIsoch, &tick, "IEEE 1394-clocked");
    *packets = devices.Packets();
    *commands = devices.Commands();
    *stale = tick.stale;
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

Figures RunBare(int rate, double seconds)
{
    Ring ring(static_cast<size_t>(rate * seconds) + 4096);
    std::atomic<bool> stop{false};
    std::thread loop(
        [&]
        {
            platform::SetTimeCriticalPriority(pthread_self(), QuietLog);
            int64_t period = 1'000'000'000 / rate;
            TickUntil(NowNs() + period, period, stop, [&] { ring.Add(NowNs()); });
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    loop.join();
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

// One round's figures of every loop at one rate.
struct Round
{
    Figures lib, lan, epp, fw, bare;
    long sourceTicks = 0, eppEvents = 0, eppFailed = 0, fwStale = 0;
    uint64_t packets = 0, fwCommands = 0;
    LanCounts lanCounts;
    bench::BreakdownFigures libSteps, lanSteps;
};

void PrintMedian(const char* what, const std::vector<Round>& rounds, Figures Round::*loop)
{
    auto m = [&](auto pick) { return bench::MedianOf(rounds, pick); };
    std::printf("  %-8s %8.0f %9.2f %9.2f %9.2f %9.2f %7.0f %7.0f\n", what,
                m([&](const Round& r) { return (r.*loop).samples; }),
                m([&](const Round& r) { return (r.*loop).median; }),
                m([&](const Round& r) { return (r.*loop).p99; }),
                m([&](const Round& r) { return (r.*loop).p999; }),
                m([&](const Round& r) { return (r.*loop).max; }),
                m([&](const Round& r) { return (r.*loop).missed; }),
                m([&](const Round& r) { return (r.*loop).late; }));
}

// Median over the rounds of each round's ratio to the bare loop of the same round.
void PrintRatio(const char* what, const std::vector<Round>& rounds, Figures Round::*loop)
{
    auto m = [&](auto pick) { return bench::MedianOf(rounds, pick); };
    std::printf("  %-8s %8s %9.2f %9.2f %9.2f %9.2f\n", what, "",
                m([&](const Round& r) { return Ratio((r.*loop).median, r.bare.median); }),
                m([&](const Round& r) { return Ratio((r.*loop).p99, r.bare.p99); }),
                m([&](const Round& r) { return Ratio((r.*loop).p999, r.bare.p999); }),
                m([&](const Round& r) { return Ratio((r.*loop).max, r.bare.max); }));
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0)
        seconds = 5.0;
    int roundCount = argc > 2 ? std::atoi(argv[2]) : 5;
    if (roundCount < 1)
        roundCount = 5;
    sched_param param{};
    int policy = 0;
    std::thread probe(
        [&]
        {
            platform::SetTimeCriticalPriority(pthread_self(), QuietLog);
            pthread_getschedparam(pthread_self(), &policy, &param);
        });
    probe.join();
    double load[3] = {};
    const bool haveLoad = getloadavg(load, 3) == 3;
    std::printf(
        "servo loop tick jitter, %.1f s per run, %d rounds, threads %s\n", seconds, roundCount,
        policy == SCHED_FIFO ? "SCHED_FIFO 80" : "at normal priority (no real-time privilege)");
    if (haveLoad)
        std::printf("load average at the start: %.2f %.2f %.2f on %u processors\n", load[0],
                    load[1], load[2], std::thread::hardware_concurrency());
    std::printf("period deviation in microseconds; missed = ticks lost in periods of 1.5 or more,"
                " late = periods off by more than 10 %%; each figure the median over the rounds\n");
    for (int rate : {1000, 1600, 2000})
    {
        // EPP runs at 500, 1000 or 2000 Hz; IEEE 1394 boards at 1000 Hz and 8000 / n Hz up
        // to 1600 Hz.
        const bool epp = rate != 1600;
        const bool isoch = rate <= 1600;
        std::vector<Round> rounds(static_cast<size_t>(roundCount));
        for (int r = 0; r < roundCount; ++r)
        {
            Round& round = rounds[static_cast<size_t>(r)];
            std::vector<std::function<void()>> runs = {
                [&] { round.lib = RunLibrary(rate, seconds, &round.sourceTicks, &round.libSteps); },
                [&] { round.lan = RunLan(rate, seconds, &round.lanCounts, &round.lanSteps); },
                [&] { round.bare = RunBare(rate, seconds); },
            };
            if (epp)
                runs.push_back(
                    [&] { round.epp = RunEpp(rate, seconds, &round.eppEvents, &round.eppFailed); });
            if (isoch)
                runs.push_back(
                    [&] {
                        round.fw = RunIsoch(rate, seconds, &round.packets, &round.fwCommands,
                                            &round.fwStale);
                    });
            for (size_t i = 0; i < runs.size(); ++i)
                runs[(static_cast<size_t>(r) + i) % runs.size()]();
        }
        auto m = [&](auto pick) { return bench::MedianOf(rounds, pick); };
        std::printf("\n%d Hz (period %.0f us), tick source %.0f ticks\n", rate, 1e6 / rate,
                    m([](const Round& r) { return r.sourceTicks; }));
        std::printf(
            "  LAN worker on loopback: %.0f periods, %.0f statuses taken, %.0f commands "
            "applied, %.3f %% fresh (min %.3f %%), link failed in %d of %d rounds, device "
            "thread %s\n",
            m([](const Round& r) { return r.lanCounts.periods; }),
            m([](const Round& r) { return r.lanCounts.statuses; }),
            m([](const Round& r) { return static_cast<double>(r.lanCounts.commands); }),
            100 * m([](const Round& r) { return r.lanCounts.FreshFraction(); }),
            100 * std::min_element(rounds.begin(), rounds.end(),
                                   [](const Round& a, const Round& b) {
                                       return a.lanCounts.FreshFraction() <
                                              b.lanCounts.FreshFraction();
                                   })
                      ->lanCounts.FreshFraction(),
            static_cast<int>(std::count_if(rounds.begin(), rounds.end(),
                                           [](const Round& r) { return r.lanCounts.linkFailed; })),
            roundCount, rounds[0].lanCounts.deviceRealTime ? "real-time" : "normal");
        if (epp)
            std::printf(
                "  EPP driver timer (board interrupt): %.0f events set, %.0f transfers failed\n",
                m([](const Round& r) { return r.eppEvents; }),
                m([](const Round& r) { return r.eppFailed; }));
        if (isoch)
            std::printf("  IEEE 1394 board: %.0f packets sent, %.0f commands taken, %.0f failed "
                        "reads\n",
                        m([](const Round& r) { return static_cast<double>(r.packets); }),
                        m([](const Round& r) { return static_cast<double>(r.fwCommands); }),
                        m([](const Round& r) { return r.fwStale; }));
        std::printf("  %-8s %8s %9s %9s %9s %9s %7s %7s\n", "loop", "periods", "median", "p99",
                    "p99.9", "max", "missed", "late");
        PrintMedian("library", rounds, &Round::lib);
        PrintMedian("lan", rounds, &Round::lan);
        if (epp)
            PrintMedian("epp", rounds, &Round::epp);
        if (isoch)
            PrintMedian("1394", rounds, &Round::fw);
        PrintMedian("bare", rounds, &Round::bare);
        PrintRatio("ratio", rounds, &Round::lib);
        PrintRatio("lan/bare", rounds, &Round::lan);
        if (epp)
            PrintRatio("epp/bare", rounds, &Round::epp);
        if (isoch)
            PrintRatio("1394/bare", rounds, &Round::fw);
        std::vector<bench::BreakdownFigures> lib, lan;
        for (const Round& r : rounds)
        {
            lib.push_back(r.libSteps);
            lan.push_back(r.lanSteps);
        }
        bench::PrintBreakdown("tick source", lib);
        bench::PrintBreakdown("LAN worker", lan);
    }
    return 0;
}
