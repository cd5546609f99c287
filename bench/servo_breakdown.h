#pragma once
// Where each servo tick's time goes, step by step, so that a tail can be pinned to its cause:
//
//   lateness  the clock's work began this long after its deadline (the LAN worker's wake
//             from its socket wait or its watch of the clock; the tick source's wake from
//             clock_nanosleep)
//   set       from the start of that work to the return of the servo event's set
//   wake      from the set to the signaler thread's return from its tick wait
//   entry     from that return to the servo callback's first instruction
//
// The clock stamps its two moments into a CommPeriodStamps; the signaler's return is stamped
// by a servo timer that passes every call to the library's own timer; the callback stamps its
// entry and files the tick. Everything is preallocated before the run.
#include "VelgrinIoLib42/servo_loop.h"
#include "connections/udp_connection_thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bench
{

inline int64_t MonotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The library's timer, with the moment each tick wait returned.
class StampingTimer final : public ServoLoopTimer
{
public:
    explicit StampingTimer(ServoLoopTimer& inner) : m_Inner(inner) {}
    int startTimer() override { return m_Inner.startTimer(); }
    int stopTimer() override { return m_Inner.stopTimer(); }
    bool isTimerRunning() override { return m_Inner.isTimerRunning(); }
    int waitForTick(int milliseconds) override
    {
        int result = m_Inner.waitForTick(milliseconds);
        wokeNs = MonotonicNs();
        return result;
    }
    int setTimerRate(int rate) override { return m_Inner.setTimerRate(rate); }
    int getTimerRate() override { return m_Inner.getTimerRate(); }
    int resetSignal() override { return m_Inner.resetSignal(); }

    int64_t wokeNs = 0; // written and read on the signaler thread only

private:
    ServoLoopTimer& m_Inner;
};

struct TickSteps
{
    int32_t latenessNs, setNs, wakeNs, entryNs;
    bool watched;
};

// Filled by the servo callback, one entry per tick whose clock period is known.
class Breakdown
{
public:
    Breakdown(const CommPeriodStamps& stamps, const StampingTimer& timer, size_t capacity)
        : m_Stamps(stamps), m_Timer(timer)
    {
        m_Steps.reserve(capacity);
    }

    // At the callback's entry. A tick that found its period's stamps already overwritten by
    // the next period (the tick ran a whole period late) is counted, not filed.
    void Tick(int64_t entryNs)
    {
        const uint32_t period = m_Stamps.period.load(std::memory_order_acquire);
        const int64_t set = m_Stamps.setNs.load(std::memory_order_relaxed);
        const int64_t work = m_Stamps.workNs.load(std::memory_order_relaxed);
        const int64_t late = m_Stamps.latenessNs.load(std::memory_order_relaxed);
        const bool watched = m_Stamps.watched.load(std::memory_order_relaxed);
        if (period == m_LastPeriod || m_Steps.size() == m_Steps.capacity() || set == 0)
        {
            ++m_Unmatched;
            return;
        }
        if (m_LastPeriod != 0 && period != m_LastPeriod + 1)
            ++m_Unmatched;
        m_LastPeriod = period;
        m_Steps.push_back(TickSteps{Clamp(late), Clamp(set - work), Clamp(m_Timer.wokeNs - set),
                                    Clamp(entryNs - m_Timer.wokeNs), watched});
    }

    const std::vector<TickSteps>& Steps() const { return m_Steps; }
    long Unmatched() const { return m_Unmatched; }

private:
    static int32_t Clamp(int64_t ns)
    {
        return static_cast<int32_t>(std::clamp<int64_t>(ns, -2'000'000'000, 2'000'000'000));
    }

    const CommPeriodStamps& m_Stamps;
    const StampingTimer& m_Timer;
    std::vector<TickSteps> m_Steps;
    uint32_t m_LastPeriod = 0;
    long m_Unmatched = 0;
};

// Percentiles of one step over a run, in microseconds.
struct StepFigures
{
    double p50 = 0, p99 = 0, p999 = 0, max = 0;
    long samples = 0;
};

template <typename Pick, typename Keep>
StepFigures Percentiles(const std::vector<TickSteps>& steps, size_t warmUp, Pick pick, Keep keep)
{
    std::vector<double> values;
    for (size_t i = warmUp; i < steps.size(); ++i)
        if (keep(steps[i]))
            values.push_back(pick(steps[i]) / 1000.0);
    StepFigures f;
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    auto at = [&](double q)
    { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
    f.samples = static_cast<long>(values.size());
    f.p50 = at(0.5);
    f.p99 = at(0.99);
    f.p999 = at(0.999);
    f.max = values.back();
    return f;
}

// The five rows of one run: lateness (split by how the deadline was met), set, wake, entry.
struct BreakdownFigures
{
    StepFigures latenessWatched, latenessWaited, set, wake, entry;
    long unmatched = 0;
};

inline BreakdownFigures Summarise(const Breakdown& breakdown, size_t warmUp)
{
    const auto& s = breakdown.Steps();
    auto all = [](const TickSteps&) { return true; };
    BreakdownFigures f;
    f.latenessWatched = Percentiles(
        s, warmUp, [](const TickSteps& t) { return t.latenessNs; },
        [](const TickSteps& t) { return t.watched; });
    f.latenessWaited = Percentiles(
        s, warmUp, [](const TickSteps& t) { return t.latenessNs; },
        [](const TickSteps& t) { return !t.watched; });
    f.set = Percentiles(
        s, warmUp, [](const TickSteps& t) { return t.setNs; }, all);
    f.wake = Percentiles(
        s, warmUp, [](const TickSteps& t) { return t.wakeNs; }, all);
    f.entry = Percentiles(
        s, warmUp, [](const TickSteps& t) { return t.entryNs; }, all);
    f.unmatched = breakdown.Unmatched();
    return f;
}

// The median, over the rounds, of one figure.
template <typename T, typename Pick> double MedianOf(const std::vector<T>& rounds, Pick pick)
{
    std::vector<double> v;
    for (const T& r : rounds)
        v.push_back(pick(r));
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

inline void PrintStepHeader()
{
    std::printf("    %-18s %8s %9s %9s %9s %9s\n", "step (us)", "ticks", "p50", "p99", "p99.9",
                "max");
}

// One row: the median over the rounds of each percentile.
inline void PrintStep(const char* name, const std::vector<BreakdownFigures>& rounds,
                      StepFigures BreakdownFigures::*step)
{
    std::printf("    %-18s %8.0f %9.2f %9.2f %9.2f %9.2f\n", name,
                MedianOf(rounds, [&](const BreakdownFigures& r) { return (r.*step).samples; }),
                MedianOf(rounds, [&](const BreakdownFigures& r) { return (r.*step).p50; }),
                MedianOf(rounds, [&](const BreakdownFigures& r) { return (r.*step).p99; }),
                MedianOf(rounds, [&](const BreakdownFigures& r) { return (r.*step).p999; }),
                MedianOf(rounds, [&](const BreakdownFigures& r) { return (r.*step).max; }));
}

inline void PrintBreakdown(const char* title, const std::vector<BreakdownFigures>& rounds)
{
    std::printf("  breakdown, %s (median of %zu rounds)\n", title, rounds.size());
    PrintStepHeader();
    PrintStep("lateness, watched", rounds, &BreakdownFigures::latenessWatched);
    PrintStep("lateness, waited", rounds, &BreakdownFigures::latenessWaited);
    PrintStep("set", rounds, &BreakdownFigures::set);
    PrintStep("signaler wake", rounds, &BreakdownFigures::wake);
    PrintStep("callback entry", rounds, &BreakdownFigures::entry);
    std::printf("    ticks without their own period's stamps: %.0f\n",
                MedianOf(rounds, [](const BreakdownFigures& r) { return r.unmatched; }));
}

} // namespace bench
