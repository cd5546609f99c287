/*
 * Plays back scripted statuses, exchange results and input blocks, and records what the caller
 * sends. Statuses repeat their last entry, whereas exchange results and input blocks are used up
 * one by one.
 */
#include "support/fake_connection.h"

namespace
{

// Takes the front of a script, leaving its last entry in place.
template <typename T> T Next(std::deque<T>& script)
{
    // The script must not be empty. Queued as -1, -2, it answers -1, -2, -2 and so on.
    T value = script.front();
    if (script.size() > 1)
    {
        script.pop_front();
    }
    return value;
}

} // namespace

FakeConnection::FakeConnection(ConnectionConfig* config) : CIOConnection(config) {}

void FakeConnection::QueueExchangeResults(std::initializer_list<bool> results)
{
    m_ExchangeScript.insert(m_ExchangeScript.end(), results);
}

void FakeConnection::QueueStatus(std::initializer_list<int> statuses)
{
    m_StatusScript.insert(m_StatusScript.end(), statuses);
}

ConnectionInputBlock FakeConnection::HealthyInput()
{
    ConnectionInputBlock block{};
    block.StatusBits =
        kStatusWatchdogOk | kStatusSwitchLow | kStatusHomeX | kStatusHomeY | kStatusHomeZ;
    return block;
}

int FakeConnection::GetDeviceStatus()
{
    ++statusQueries;
    if (!m_StatusScript.empty())
    {
        return Next(m_StatusScript);
    }
    return BoardStatus(m_Input, communicationFailed);
}

int FakeConnection::SetServoLoopRate(unsigned long rate)
{
    // A refused rate leaves the earlier one for GetServoLoopRate to report.
    if (servoRateResult == 1)
    {
        servoRate = rate;
    }
    return servoRateResult;
}

int FakeConnection::EnableServoLoopTimer(void*, int on)
{
    servoTimerCalls.push_back(on);
    return servoTimerResult;
}

bool FakeConnection::ReadWriteVELGRINData(int arg, int kind)
{
    // Reads and writes draw on the same result script, so a write also uses up an entry.
    bool result = true;
    if (!m_ExchangeScript.empty())
    {
        result = m_ExchangeScript.front();
        m_ExchangeScript.pop_front();
    }
    exchanges.push_back({arg, kind, result});
    // A write is recorded even when its scripted result is false.
    if (kind == 2)
    {
        writes.push_back(m_Output);
    }
    else if (result && !m_InputScript.empty())
    {
        // A failed read leaves the block queued: with results false, true, the second read
        // delivers it.
        m_Input = m_InputScript.front();
        m_InputScript.pop_front();
    }
    return result;
}

void FakeConnection::SetStatusLightMode(int mode)
{
    ApplyStatusLightMode(mode, DefaultStatusLightPattern(mode));
}
