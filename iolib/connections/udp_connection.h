#pragma once
// The connection of a network-attached device (CardType 5). It never touches the network
// from the servo tick: its worker (CommUDPThread) clocks the link, sends the newest command
// once per period and keeps the statuses; an exchange only hands the output block over and
// takes the newest decoded status into the input block. The connection also feeds the
// device's measured temperatures and motor velocities to the device data record.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <VelgrinIoLib42/velgrin_connection.h>

#include "config/lan_codec.h"
#include "connections/udp_connection_thread.h"
#include "platform/lock_guard.h"

class CUDPConnection3 : public CIOConnection
{
public:
    static constexpr unsigned long kMinServoRate = 450;
    static constexpr unsigned long kMaxServoRate = 2050;
    // More servo reads than this in a row without a new status mean the device is gone.
    static constexpr int kMaxMissedReads = 100;
    // A motor current of this many amperes or more reads as overcurrent.
    static constexpr float kOverCurrentAmps = 3.6f;

    CUDPConnection3(ConnectionConfig* config, _VELGRIN_DEVICE_DATA* data);
    // With a worker of the caller's making (tests replace the thread start).
    CUDPConnection3(ConnectionConfig* config, _VELGRIN_DEVICE_DATA* data,
                    std::unique_ptr<CommUDPThread> worker);
    ~CUDPConnection3() override;

    int AllocateConnection() override;
    void DeleteConnection() override;
    int GetDeviceStatus() override;
    int ReadInkwell() override;
    int SetServoLoopRate(unsigned long rate) override;
    unsigned long GetServoLoopRate() override;
    int EnableServoLoopTimer(void* event, int on) override;
    int GetHardwareRevNum() override;
    int OverrideStatusLight(int pattern) override;
    int RestoreStatusLight() override;
    int IsStatusLightEnabled() override;
    int ReadStatusLight() override;
    int HasCommunicationFailed() override;
    int PortTalkTest() override;
    bool ReadWriteVELGRINData(int arg, int kind) override;
    void SetStatusLightMode(int mode) override;

    // Inspection, for diagnostics and tests.
    CommUDPThread& Worker() { return *m_Worker; }
    bool IsClockRunning() const { return m_ClockRunning.load(); }
    int MissCount() const { return m_MissCount; }
    int ReceivedCount() const { return m_ReceivedCount; }
    int QueuedCount() const { return m_QueuedCount; }
    int LastHandOverResult() const { return m_LastHandOverResult; }
    bool IsTracing() const { return m_TraceFile != nullptr; }

private:
    void OpenTraceFile();
    // The servo tick's two hand-overs; both run under the connection lock.
    void TakeOverNewestStatus(bool servoRead);
    void QueueOutputBlock(bool lastCommand);
    void DecodeStatus(const LanStatusRecord& status);
    void ApplyThermalInputs(const LanStatusRecord* status);
    void SetCommunicationFailed();

    platform::CriticalSection m_Lock;
    int32_t m_ServoRate;
    std::atomic<bool> m_ClockRunning;
    std::atomic<bool> m_CommunicationFailed;
    int32_t m_LastHandOverResult;
    int32_t m_MissCount;
    uint8_t m_Key[16];
    char m_HostName[260];
    VelgrinSocketAddress m_DeviceAddress;
    int32_t m_ReceivedCount;
    int32_t m_QueuedCount;
    FILE* m_TraceFile;
    int m_TraceBits;
    ConnectionInputBlock m_LastGoodInput;
    double m_KeptTemperatures[6];
    double m_KeptMotorValues[3];
    bool m_HaveKeptTemperatures;
    bool m_HaveKeptMotorValues;
    _VELGRIN_DEVICE_DATA* m_Data;
    std::unique_ptr<CommUDPThread> m_Worker;
    HmacSha224Context m_KeyContext;
};

// The connection factory's maker for the LAN link: an unopened connection on the record, or
// null when it cannot be allocated.
CIOConnection* MakeUDPConnection(_VELGRIN_DEVICE_DATA& data);
