#pragma once
// The library clock for tests: time moves only when the test advances it, when the library
// sleeps on it, or by `stepUs` on every read of the monotonic time, so that a polling loop's
// time-out passes after a known number of polls however slowly the machine runs. The wall
// clock starts at `wallStartSeconds` and moves with the same time. Installed for the
// object's lifetime; safe to read from the library's threads.
#include <atomic>
#include <cstdint>

#include "base/library_clock.h"
#include "platform/clock.h"

class SimulatedClock final : public LibraryClock
{
public:
    explicit SimulatedClock(int64_t stepUs = 0, int64_t wallStartSeconds = 1'750'000'000)
        : m_StepNs(stepUs * 1000), m_WallStart(wallStartSeconds)
    {
        SetLibraryClock(this);
    }
    ~SimulatedClock() override { SetLibraryClock(nullptr); }
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    // Counts of 100 ns, as the platform's 10 MHz counter.
    int64_t PerformanceCounter() override { return m_Ns.load() / 100; }
    int64_t PerformanceFrequency() override { return platform::kPerformanceFrequency; }
    int64_t MonotonicMicroseconds() override
    {
        ++m_Reads;
        return (m_Ns += m_StepNs) / 1000;
    }
    int64_t WallClockSeconds() override { return m_WallStart + m_Ns.load() / 1'000'000'000; }
    void SleepMilliseconds(int64_t ms) override
    {
        ++m_Sleeps;
        m_Ns += ms * 1'000'000;
    }

    void AdvanceNanoseconds(int64_t ns) { m_Ns += ns; }
    int64_t NowUs() const { return m_Ns.load() / 1000; }
    int Reads() const { return m_Reads.load(); }
    int Sleeps() const { return m_Sleeps.load(); }

private:
    const int64_t m_StepNs;
    const int64_t m_WallStart;
    std::atomic<int64_t> m_Ns{0};
    std::atomic<int> m_Reads{0};
    std::atomic<int> m_Sleeps{0};
};
