#pragma once
// A scriptable link for tests of the connection base and of the device models: input
// blocks and exchange results are played back in order, every write exchange records the
// output block, and the status follows the links' common rule unless a script says
// otherwise. Once a script is used up, m_Input keeps the last block, exchanges succeed and
// the last scripted status keeps being answered.
#include <cstdint>
#include <deque>
#include <vector>

#include <VelgrinIoLib42/velgrin_connection.h>

class FakeConnection : public CIOConnection
{
public:
    struct Exchange
    {
        int arg;
        int kind;
        bool result;
    };

    explicit FakeConnection(ConnectionConfig* config);

    // Each successful read exchange (kind 0 or 1) moves the next block into m_Input.
    void QueueInput(const ConnectionInputBlock& block) { m_InputScript.push_back(block); }
    // Results of the next exchanges; true once the script is used up.
    void QueueExchangeResults(std::initializer_list<bool> results);
    // Answers of GetDeviceStatus, the last one repeated; without a script the status is
    // that of the common rule on m_Input and communicationFailed.
    void QueueStatus(std::initializer_list<int> statuses);

    // Input block with the watchdog OK and no fault, switch released, stylus present.
    static ConnectionInputBlock HealthyInput();

    // Recorded traffic.
    std::vector<Exchange> exchanges;
    std::vector<ConnectionOutputBlock> writes; // m_Output at each write exchange, in order
    int statusQueries = 0;
    int deleteCount = 0;

    // Link state a test may set.
    bool communicationFailed = false;
    bool portTestResult = true;
    int inkwellPosition = 0;  // ReadSwitchBit position the inkwell is read from
    int servoRateResult = 1;  // answer of SetServoLoopRate
    int servoTimerResult = 1; // answer of EnableServoLoopTimer
    unsigned long servoRate = 0;
    std::vector<int> servoTimerCalls; // the `on` argument of each EnableServoLoopTimer

    // CIOConnection's pure operations.
    void DeleteConnection() override { ++deleteCount; }
    int GetDeviceStatus() override;
    int ReadInkwell() override { return ReadSwitchBit(inkwellPosition); }
    int SetServoLoopRate(unsigned long rate) override;
    unsigned long GetServoLoopRate() override { return servoRate; }
    int EnableServoLoopTimer(void* event, int on) override;
    int OverrideStatusLight(int pattern) override { return OverrideStatusLightCommon(pattern); }
    int RestoreStatusLight() override { return RestoreStatusLightCommon(); }
    int IsStatusLightEnabled() override { return m_StatusLightOverridden; }
    int ReadStatusLight() override { return m_StatusLightPatternStored; }
    int HasCommunicationFailed() override { return communicationFailed ? 1 : 0; }
    int PortTalkTest() override { return portTestResult ? 1 : 0; }
    bool ReadWriteVELGRINData(int arg, int kind) override;
    void SetStatusLightMode(int mode) override;

    int StatusLightMode() const { return m_StatusLightMode; }
    using CIOConnection::SwitchAmplifiers;

private:
    std::deque<ConnectionInputBlock> m_InputScript;
    std::deque<bool> m_ExchangeScript;
    std::deque<int> m_StatusScript;
};
