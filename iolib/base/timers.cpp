#include <VelgrinIoLib42/velgrin_log.h>
#include <VelgrinIoLib42/velgrin_timer.h>

#include "base/library_clock.h"

namespace
{

constexpr double kFilterWindow = 0.01; // s: about ten ticks at 1 kHz
constexpr int kMinWindow = 5;
constexpr int kMaxWindow = CTimer::kStampCount - 1;

// Counter differences are taken on the low 32 bits, as the rate arithmetic always has.
uint32_t CounterSpan(int64_t later, int64_t earlier)
{
    return static_cast<uint32_t>(later) - static_cast<uint32_t>(earlier);
}

} // namespace

CTimer::CTimer()
    : m_Frequency(1.0), m_Index(0), m_FilterSize(0), m_FilterSizeInst(0), m_UpdateRate(0.0),
      m_UpdateRateInst(0.0), m_FilterTime(0.0), m_FilterWindow(0.0), m_Stamps{}, m_Count(0)
{
}

CTimer::~CTimer() = default;

CTimer& CTimer::operator=(const CTimer&) = default;

void CTimer::Init()
{
    m_Frequency = static_cast<double>(TimerFrequency());
    m_UpdateRate = 1000.0;
    m_UpdateRateInst = 1000.0;
    m_FilterWindow = kFilterWindow;
    m_Count = 0;
    m_Index = 0;
    int64_t now = TimerCounter();
    for (int64_t& stamp : m_Stamps)
    {
        stamp = now;
    }
}

int CTimer::WindowSize(double rate) const
{
    double size = rate * m_FilterWindow + 0.5;
    // Written so that a NaN lands on the lower bound.
    if (!(size >= kMinWindow))
    {
        size = kMinWindow;
    }
    if (size > kMaxWindow)
    {
        size = kMaxWindow;
    }
    int whole = static_cast<int>(size);
    return whole < m_Count - 1 ? whole : m_Count - 1;
}

void CTimer::Update()
{
    if (m_Count < kStampCount)
    {
        ++m_Count;
    }
    m_Index = (m_Index + 1) % kStampCount;
    m_Stamps[m_Index] = TimerCounter();

    if (m_Count <= 1)
    {
        m_FilterSize = 1;
        m_FilterSizeInst = 1;
        m_UpdateRate = 1000.0;
        m_UpdateRateInst = 1000.0;
        m_FilterTime = 0.001;
        return;
    }

    // Two stamps that read the same would give an infinite rate, and the next window size
    // would come from it; the rates hold their last values until the counter moves.
    m_FilterSize = WindowSize(m_UpdateRate);
    int first = (m_Index - m_FilterSize + kStampCount) % kStampCount;
    uint32_t span = CounterSpan(m_Stamps[m_Index], m_Stamps[first]);
    if (span != 0)
    {
        m_FilterTime = span / m_Frequency;
        m_UpdateRate = m_FilterSize / m_FilterTime;
    }

    int previous = (m_Index - 1 + kStampCount) % kStampCount;
    uint32_t step = CounterSpan(m_Stamps[m_Index], m_Stamps[previous]);
    if (step != 0)
    {
        m_UpdateRateInst = m_Frequency / step;
    }
    m_FilterSizeInst = WindowSize(m_UpdateRateInst);
}

CIntervalTimer::CIntervalTimer() : m_Start(TimerCounter()) {}

CIntervalTimer::~CIntervalTimer() = default;

void CIntervalTimer::Restart()
{
    m_Start = TimerCounter();
}

double CIntervalTimer::GetTime() const
{
    return static_cast<double>(TimerCounter() - m_Start) / static_cast<double>(TimerFrequency());
}

CScopeTimer::CScopeTimer() : m_Name(nullptr) {}

CScopeTimer::CScopeTimer(const char* name) : m_Name(name) {}

CScopeTimer::~CScopeTimer()
{
    WriteToLogFile("%s (elapsed time = %f ms)\n", m_Name ? m_Name : "", m_Timer.GetTime() * 1000.0);
}

void CScopeTimer::PrintTime(double seconds)
{
    WriteToLogFile("%s (elapsed time = %f ms)\n", m_Name ? m_Name : "", seconds * 1000.0);
}
