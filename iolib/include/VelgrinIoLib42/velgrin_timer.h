#pragma once
// Timers exported by the library: the servo-rate estimator CTimer and two interval timers.
#include <cstdint>

#include <VelgrinIoLib42/export.h>

// Estimates the servo rate from the performance-counter stamps of the last updates: a
// filtered rate over a window of about 10 ms and the rate of the last tick alone.
class VELGRIN_API CTimer
{
public:
    static constexpr int kStampCount = 250;

    CTimer();
    ~CTimer();
    CTimer(const CTimer&) = default;
    CTimer& operator=(const CTimer&);

    void Init();
    void Update(); // once per servo tick

    double& GetUpdateRate() { return m_UpdateRate; }
    double& GetUpdateRateInst() { return m_UpdateRateInst; }
    int GetFilterSize() const { return m_FilterSize; }
    int GetFilterSizeInst() const { return m_FilterSizeInst; }
    double& GetFilterTime() { return m_FilterTime; }

private:
    int WindowSize(double rate) const;

    double m_Frequency;
    int m_Index;
    int m_FilterSize;
    int m_FilterSizeInst;
    double m_UpdateRate;     // Hz
    double m_UpdateRateInst; // Hz
    double m_FilterTime;     // s
    double m_FilterWindow;   // s
    int64_t m_Stamps[kStampCount];
    int m_Count;
};

// Time since construction or the last Restart, on the performance counter.
class VELGRIN_API CIntervalTimer
{
public:
    CIntervalTimer();
    CIntervalTimer(const CIntervalTimer&) = default;
    CIntervalTimer& operator=(const CIntervalTimer&) = default;
    virtual ~CIntervalTimer();

    void Restart();
    double GetTime() const; // seconds

private:
    int64_t m_Start;
};

// Logs the time from its construction to its destruction under its name.
class VELGRIN_API CScopeTimer
{
public:
    CScopeTimer();
    explicit CScopeTimer(const char* name);
    CScopeTimer(const CScopeTimer&) = default;
    CScopeTimer& operator=(const CScopeTimer&) = default;
    virtual ~CScopeTimer();

    virtual void PrintTime(double seconds);

private:
    const char* m_Name;
    CIntervalTimer m_Timer;
};
