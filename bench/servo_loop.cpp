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
//   servo_loop [seconds per run, default 5]
#include "VelgrinIoLib42/servo_loop.h"
#include "connections/epp_connection.h"
#include "connections/ieee1394_connection.h"
#include "connections/udp_connection.h"
#include "devices/device_data.h"
#include "platform/epp.h"
#include "platform/thread_priority.h"
#include "servo/servo_devices.h"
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
                    int64_t period = 1'000'000'000 / rate_;
                    TickUntil(NowNs() + period, period, stop_,
                              [&]
                              {
                                  event->Set();
                                  ++ticks;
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

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int rate_ = 1000;
};

// The LAN device as the servo timer's only device: its connection is the servo clock.
class LanClockDevices final : public CServoDevices
{
public:
    explicit LanClockDevices(CUDPConnection3& connection) : m_Connection(connection) {}
    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        if (max < 1)
            return 0;
        out[0] = ServoDeviceEntry{0, 5, 0};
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
    CUDPConnection3& m_Connection;
};

// The EPP device as the servo timer's only device: the driver's timer is the servo clock.
class EppClockDevices final : public CServoDevices
{
public:
    explicit EppClockDevices(CEPPConnection& connection) : m_Connection(connection) {}
    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        if (max < 1)
            return 0;
        out[0] = ServoDeviceEntry{0, 1, 0};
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
    CEPPConnection& m_Connection;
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
};

int StampLan(void* user)
{
    LanTick& tick = *static_cast<LanTick*>(user);
    tick.ring->Add(NowNs());
    tick.connection->ReadWriteVELGRINData(0, 0);
    return 0;
}

struct LanCounts
{
    uint32_t periods = 0;    // worker periods, each one servo event
    int statuses = 0;        // statuses taken over by the ticks
    uint64_t commands = 0;   // commands the device applied
    bool linkFailed = false; // more than 100 reads in a row without a status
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

int Stamp(void* user)
{
    static_cast<Ring*>(user)->Add(NowNs());
    return 0;
}

Figures RunLibrary(int rate, double seconds, long* sourceTicks)
{
    TickSourceDevices devices;
    SetServoDevices(&devices);
    Ring ring(static_cast<size_t>(rate * seconds) + 4096);
    setServoLoopTimer(&getVelgrinTimer());
    if (setServoLoopRate(rate) != 0 || createServoLoop() != 0 || startServoLoop(Stamp, &ring) != 0)
    {
        std::fprintf(stderr, "servo loop did not start at %d Hz\n", rate);
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopServoLoop();
    destroyServoLoop();
    *sourceTicks = devices.ticks.load();
    SetServoDevices(nullptr);
    return Analyse(ring.Ordered(), rate, static_cast<size_t>(rate / 10));
}

// Runs the library's servo loop for `seconds` with `devices` as its only device.
void RunClockedLoop(CServoDevices& devices, int rate, double seconds, ServoCallback tick,
                    void* user, const char* what)
{
    SetServoDevices(&devices);
    setServoLoopTimer(&getVelgrinTimer());
    if (setServoLoopRate(rate) != 0 || createServoLoop() != 0 || startServoLoop(tick, user) != 0)
    {
        std::fprintf(stderr, "%s servo loop did not start at %d Hz\n", what, rate);
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stopServoLoop();
    destroyServoLoop();
    SetServoDevices(nullptr);
}

Figures RunLan(int rate, double seconds, LanCounts* counts)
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

    LanClockDevices devices(connection);
    Ring ring(static_cast<size_t>(rate * seconds) + 4096);
    LanTick tick{&ring, &connection};
    RunClockedLoop(devices, rate, seconds, StampLan, &tick, "LAN-clocked");
    counts->periods = connection.Worker().PeriodCount();
    counts->statuses = connection.ReceivedCount();
    counts->commands = emulator.Stats().commands;
    counts->linkFailed = connection.HasCommunicationFailed() != 0;
    connection.DeleteConnection();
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
    EppClockDevices devices(connection);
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

void Print(const char* what, const Figures& f)
{
    std::printf("  %-8s %8ld %9.2f %9.2f %9.2f %9.2f %7ld %7ld\n", what, f.samples, f.median, f.p99,
                f.p999, f.max, f.missed, f.late);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (seconds <= 0)
        seconds = 5.0;
    sched_param param{};
    int policy = 0;
    std::thread probe(
        [&]
        {
            platform::SetTimeCriticalPriority(pthread_self(), QuietLog);
            pthread_getschedparam(pthread_self(), &policy, &param);
        });
    probe.join();
    std::printf("servo loop tick jitter, %.1f s per run, threads %s\n", seconds,
                policy == SCHED_FIFO ? "SCHED_FIFO 80"
                                     : "at normal priority (no real-time privilege)");
    std::printf("period deviation in microseconds; missed = ticks lost in periods of 1.5 or more,"
                " late = periods off by more than 10 %%\n");
    for (int rate : {1000, 1600, 2000})
    {
        long sourceTicks = 0;
        Figures lib = RunLibrary(rate, seconds, &sourceTicks);
        LanCounts lanCounts;
        Figures lan = RunLan(rate, seconds, &lanCounts);
        // EPP runs at 500, 1000 or 2000 Hz; IEEE 1394 boards at 1000 Hz and 8000 / n Hz up
        // to 1600 Hz.
        const bool epp = rate != 1600;
        const bool isoch = rate <= 1600;
        long eppEvents = 0, eppFailed = 0;
        Figures eppFigures = epp ? RunEpp(rate, seconds, &eppEvents, &eppFailed) : Figures{};
        uint64_t packets = 0, commands = 0;
        long stale = 0;
        Figures fw = isoch ? RunIsoch(rate, seconds, &packets, &commands, &stale) : Figures{};
        Figures bare = RunBare(rate, seconds);
        std::printf("\n%d Hz (period %.0f us), tick source %ld ticks\n", rate, 1e6 / rate,
                    sourceTicks);
        std::printf("  LAN worker on loopback: %u periods, %d statuses taken, %llu commands "
                    "applied, link %s\n",
                    lanCounts.periods, lanCounts.statuses,
                    static_cast<unsigned long long>(lanCounts.commands),
                    lanCounts.linkFailed ? "FAILED" : "kept");
        if (epp)
            std::printf("  EPP driver timer (board interrupt): %ld events set, %ld transfers "
                        "failed\n",
                        eppEvents, eppFailed);
        if (isoch)
            std::printf("  IEEE 1394 board: %llu packets sent, %llu commands taken, %ld failed "
                        "reads\n",
                        static_cast<unsigned long long>(packets),
                        static_cast<unsigned long long>(commands), stale);
        std::printf("  %-8s %8s %9s %9s %9s %9s %7s %7s\n", "loop", "periods", "median", "p99",
                    "p99.9", "max", "missed", "late");
        Print("library", lib);
        Print("lan", lan);
        if (epp)
            Print("epp", eppFigures);
        if (isoch)
            Print("1394", fw);
        Print("bare", bare);
        std::printf("  %-8s %8s %9.2f %9.2f %9.2f %9.2f\n", "ratio", "",
                    Ratio(lib.median, bare.median), Ratio(lib.p99, bare.p99),
                    Ratio(lib.p999, bare.p999), Ratio(lib.max, bare.max));
        std::printf("  %-8s %8s %9.2f %9.2f %9.2f %9.2f\n", "lan/bare", "",
                    Ratio(lan.median, bare.median), Ratio(lan.p99, bare.p99),
                    Ratio(lan.p999, bare.p999), Ratio(lan.max, bare.max));
        if (epp)
            std::printf("  %-8s %8s %9.2f %9.2f %9.2f %9.2f\n", "epp/bare", "",
                        Ratio(eppFigures.median, bare.median), Ratio(eppFigures.p99, bare.p99),
                        Ratio(eppFigures.p999, bare.p999), Ratio(eppFigures.max, bare.max));
        if (isoch)
            std::printf("  %-8s %8s %9.2f %9.2f %9.2f %9.2f\n", "1394/bare", "",
                        Ratio(fw.median, bare.median), Ratio(fw.p99, bare.p99),
                        Ratio(fw.p999, bare.p999), Ratio(fw.max, bare.max));
    }
    return 0;
}
