// The servo event's wake, measured against what it replaced, and the timer slack of a
// thread's socket wait, at its default against the minimum.
//
// Wake: one thread sets an event, another waits for it; the time from the set to the
// waiter's return, over many hand-overs, both threads SCHED_FIFO 80 where permitted. The
// futex event (platform::Event) against an event on a mutex and a condition variable, the
// way platform::Event was built before.
// Slack: how far past its time a 500 us socket wait returns on a thread at normal priority,
// with the default 50 us slack and with 1 ns (real-time threads have none either way).
//
//   event_wake_bench [hand-overs per round, default 20000] [rounds, default 5]
#include "platform/event.h"
#include "platform/sockets.h"
#include "platform/thread_priority.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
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

// The replaced event: a flag behind a mutex, a condition variable to sleep on.
class MutexEvent
{
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Set = true;
        }
        m_Changed.notify_all();
    }
    bool WaitAndReset(int64_t milliseconds)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        if (!m_Changed.wait_until(lock, deadline, [this] { return m_Set; }))
            return false;
        m_Set = false;
        return true;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Set = false;
};

struct Percentiles
{
    double p50, p99, p999, max;
};

Percentiles Of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    auto at = [&](double q)
    { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
    return {at(0.5), at(0.99), at(0.999), v.back()};
}

void Quiet(const char*) {}

// Set-to-return times in microseconds. The setter waits a little between hand-overs, so that
// the waiter is asleep each time, as the signaler thread is between ticks.
template <typename E> std::vector<double> Wakes(int count)
{
    E event;
    std::atomic<int64_t> setAt{0};
    std::atomic<bool> ready{false};
    std::vector<double> wakes;
    wakes.reserve(static_cast<size_t>(count));
    std::thread waiter(
        [&]
        {
            platform::SetTimeCriticalPriority(pthread_self(), Quiet);
            for (int i = 0; i < count; ++i)
            {
                ready = true;
                if (!event.WaitAndReset(1000))
                    continue;
                wakes.push_back(static_cast<double>(NowNs() - setAt.load()) / 1000.0);
            }
        });
    platform::SetTimeCriticalPriority(pthread_self(), Quiet);
    for (int i = 0; i < count; ++i)
    {
        while (!ready.exchange(false))
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        setAt = NowNs();
        event.Set();
    }
    waiter.join();
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    return wakes;
}

// Overshoot of a 500 us socket wait, microseconds, at the given slack (0: the default).
std::vector<double> SocketWaitOvershoot(int count, unsigned long slackNs)
{
    std::vector<double> out;
    out.reserve(static_cast<size_t>(count));
    std::thread t(
        [&]
        {
            if (slackNs > 0)
                ::prctl(PR_SET_TIMERSLACK, slackNs, 0UL, 0UL, 0UL);
            int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            for (int i = 0; i < count; ++i)
            {
                const int64_t start = NowNs();
                platform::WaitSocketReadable(s, 0, 500);
                out.push_back(static_cast<double>(NowNs() - start - 500'000) / 1000.0);
            }
            ::close(s);
        });
    t.join();
    return out;
}

void Row(const char* name, const std::vector<Percentiles>& rounds)
{
    auto median = [&](double Percentiles::*f)
    {
        std::vector<double> v;
        for (const Percentiles& p : rounds)
            v.push_back(p.*f);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("  %-34s %9.2f %9.2f %9.2f %9.2f\n", name, median(&Percentiles::p50),
                median(&Percentiles::p99), median(&Percentiles::p999), median(&Percentiles::max));
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    std::vector<Percentiles> futex, mutex, slackDefault, slackMinimum;
    for (int r = 0; r < rounds; ++r)
    {
        // Alternating, so that a change of load falls on both.
        if (r % 2 == 0)
        {
            futex.push_back(Of(Wakes<platform::Event>(count)));
            mutex.push_back(Of(Wakes<MutexEvent>(count)));
        }
        else
        {
            mutex.push_back(Of(Wakes<MutexEvent>(count)));
            futex.push_back(Of(Wakes<platform::Event>(count)));
        }
        slackDefault.push_back(Of(SocketWaitOvershoot(count / 10, 0)));
        slackMinimum.push_back(Of(SocketWaitOvershoot(count / 10, 1)));
    }
    std::printf("median of %d rounds, microseconds          p50       p99     p99.9       max\n",
                rounds);
    Row("wake, futex event", futex);
    Row("wake, mutex and condition variable", mutex);
    Row("500 us socket wait, default slack", slackDefault);
    Row("500 us socket wait, 1 ns slack", slackMinimum);
    return 0;
}
