#pragma once
// The connection of a device on an EPP parallel port (CardType 1), and of two controller
// boards on one port (CardType 2, the second board for the gimbal). Both talk to the
// parallel-port driver: one transfer control code exchanges the boards' blocks, others test
// the port, set the board's hardware timer flags and make the driver set the servo event
// from its timer, which is then the library's servo clock.
//
// Threads: exchanges run on the servo thread, encoder resets and the clock's start and stop
// on application threads. Each exchange builds a zeroed transfer buffer of its own from the
// output blocks under the connection's lock, and every change of the control flags that
// this class makes (encoder reset, timer flags) is made under the same lock. The blocks'
// other setters are the device model's, which the servo thread runs.
#include <atomic>
#include <cstdint>
#include <memory>

#include <VelgrinIoLib42/velgrin_connection.h>

#include "platform/epp.h"
#include "platform/event.h"
#include "platform/lock_guard.h"

class CEPPConnection : public CIOConnection
{
public:
    explicit CEPPConnection(ConnectionConfig* config);
    ~CEPPConnection() override;

    int AllocateConnection() override;
    void DeleteConnection() override;
    int ResetEncoders() override;
    int GetDeviceStatus() override;
    int ReadInkwell() override;
    int SetServoLoopRate(unsigned long rate) override;
    unsigned long GetServoLoopRate() override;
    int EnableServoLoopTimer(void* event, int on) override;
    int OverrideStatusLight(int pattern) override;
    int RestoreStatusLight() override;
    int IsStatusLightEnabled() override;
    int ReadStatusLight() override;
    int HasCommunicationFailed() override;
    int PortTalkTest() override;
    bool ReadWriteVELGRINData(int arg, int kind) override;
    void SetStatusLightMode(int mode) override;

    // Sets (on) or clears the timer bits 0x40 and 0x80, sets 0x20 for 2000 Hz and clears it
    // for 1000 Hz, and sends them with the timer-flags control code.
    bool SetHardwareTimerFlags(bool on);

    bool IsTimerEventActive() const { return m_TimerEventActive != 0; }

protected:
    // One exchange with the boards of the output blocks given (null: that board is not
    // addressed): a zeroed buffer filled from them, the transfer, the input blocks of the
    // addressed boards back, the communication-failed flag, and the servo event consumed.
    // Runs under the transfer lock.
    bool Exchange(const ConnectionOutputBlock* board0, const ConnectionOutputBlock* board1,
                  ConnectionInputBlock* input0, ConnectionInputBlock* input1);
    // Sets or clears control flag 0x10 of `block` under the transfer lock.
    void SetResetFlag(ConnectionOutputBlock& block, bool on);

    platform::CriticalSection m_TransferLock;
    int32_t m_ServoRate;
    std::atomic<bool> m_TimerEventActive;
    platform::EppHandle m_Driver;
    std::atomic<bool> m_CommunicationFailed;

private:
    void ReleaseServoEvent();

    // The event the driver sets and its handle, held from the enable to the disable.
    std::shared_ptr<platform::Event> m_ServoEvent;
    uint32_t m_ServoEventHandle;
};

class CDoubleEPPConnection : public CEPPConnection
{
public:
    explicit CDoubleEPPConnection(ConnectionConfig* config);
    ~CDoubleEPPConnection() override;

    int AllocateConnection() override;
    int ResetGimbalEncoders() override;
    int GetPinchRaw(int16_t& value) override;
    int GetGimbalEncoders(int16_t values[3]) override;
    int GetDeviceStatus() override;
    int ReadSwitch(int button) override;
    int ReadPresence() override;
    int ReadInkwell() override;
    int ReadSwitchBit(int position) override;
    int SetGimbalDACValues(const uint16_t values[3]) override;
    int EnableGimbalAmplifiers(bool on) override;
    int OverrideStatusLight(int pattern) override;
    int RestoreStatusLight() override;
    int IsStatusLightEnabled() override;
    int ReadStatusLight() override;
    bool ReadWriteVELGRINData(int arg, int kind) override;
    void SetStatusLightMode(int mode) override;

    // Board 2, the gimbal board.
    ConnectionInputBlock m_Input2;
    ConnectionOutputBlock m_Output2;
};

// The connection factory's makers: unopened connections on the record, or null when they
// cannot be allocated.
CIOConnection* MakeEPPConnection(_VELGRIN_DEVICE_DATA& data);
CIOConnection* MakeDoubleEPPConnection(_VELGRIN_DEVICE_DATA& data);
