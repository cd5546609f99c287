#pragma once
// The link interface of a device. Applications receive a device's CIOConnection from
// get_connection_data and read its leading members (the input block, and set the
// reset-calibration request); this is the one declaration both sides use, so the order
// and types of the public data members below are part of the binary interface.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_device_data.h>

class CIOConnection;

// Connection operations answer 1 for success or a negative connection code. The order
// of the virtual operations is fixed.
class CHapticConnection
{
public:
    virtual ~CHapticConnection();
    virtual int AllocateConnection() = 0;
    virtual void DeleteConnection() = 0;
    virtual int ExchangeData(int arg, int kind); // kind 0 or 1 read, 2 write
    virtual CIOConnection* GetIOConnection();
    virtual int ReservedOperation1(int arg);
    virtual int ReservedOperation2();
    virtual int ResetEncoders() = 0;
    virtual int ResetGimbalEncoders() = 0;
    virtual int GetEncoders(int16_t values[3]) = 0; // X, Y, Z
    virtual int GetPinchRaw(int16_t& value) = 0;
    virtual int GetGimbalEncoders(int16_t values[3]) = 0;
    virtual int GetDeviceStatus() = 0;
    virtual int ReadSwitch(int button) = 0;
    virtual int IsSwitchValueInRange(int button, int value) = 0;
    virtual int ReadPresence();
    virtual int ReadInkwell();
    virtual int ReadSwitchBit(int position);
    virtual int SetDACValues(const uint16_t values[3]) = 0;
    virtual int SetGimbalDACValues(const uint16_t values[3]);
    virtual int EnableAmplifiers(bool on) = 0;
    virtual int EnableGimbalAmplifiers(bool on);
    virtual int SetServoLoopRate(unsigned long rate);
    virtual unsigned long GetServoLoopRate() = 0;
    virtual int EnableServoLoopTimer(void* event, int on);
    virtual int GetHardwareRevNum();
    virtual int OverrideStatusLight(int pattern) = 0;
    virtual int RestoreStatusLight() = 0;
    virtual int IsStatusLightEnabled() = 0;
    virtual int ReadStatusLight() = 0;
};

// The common base of all links: the blocks of board 1 and the operations on them.
class CIOConnection : public CHapticConnection
{
public:
    explicit CIOConnection(ConnectionConfig* config);
    ~CIOConnection() override;
    CIOConnection(const CIOConnection&) = delete;
    CIOConnection& operator=(const CIOConnection&) = delete;

    int AllocateConnection() override; // the common part; each link adds its own open
    int ExchangeData(int arg, int kind) override;
    CIOConnection* GetIOConnection() override;
    int ResetEncoders() override;
    int ResetGimbalEncoders() override;
    int GetEncoders(int16_t values[3]) override;
    int GetPinchRaw(int16_t& value) override;
    int GetGimbalEncoders(int16_t values[3]) override;
    int ReadSwitch(int button) override;
    int IsSwitchValueInRange(int button, int value) override;
    int ReadPresence() override;
    int ReadSwitchBit(int position) override;
    int SetDACValues(const uint16_t values[3]) override;
    int EnableAmplifiers(bool on) override;
    int GetHardwareRevNum() override;

    virtual int AreAmplifiersEnabled();
    virtual int HasCommunicationFailed() = 0;
    virtual int PortTalkTest() = 0;
    virtual bool ReadWriteVELGRINData(int arg, int kind) = 0;
    virtual void SetStatusLightMode(int mode) = 0;
    // Subtracts the low 16 bits of calibration offsets X, Y, Z, gimbal 1..3 from the words.
    virtual void SubtractEncoderOffsets(const int32_t offsets[6]);

    const ConnectionConfig* GetConfig() const { return m_Config; }

    // The record shared with applications, in this order.
    ConnectionConfig* m_Config; // the device data record's block; never owned
    int32_t m_ModelType;
    uint8_t m_SwitchVariant; // three-button stylus variant: selects the inkwell bit
    int32_t m_PinchType;     // two-board links only; 3 reads the switch from board 2
    ConnectionInputBlock m_Input;
    ConnectionOutputBlock m_Output;
    uint8_t m_ResetCalibrationRequest;

protected:
    // Switches the amplifier bit of `block` and polls the status for 20 ms while the board
    // settles. 1 when the amplifiers ended in the requested state; when enabling against
    // a fault that persists (communication, overcurrent, overspeed) the bit is cleared
    // again and that connection code is the answer.
    int SwitchAmplifiers(ConnectionOutputBlock& block, bool on);

    // The status rule shared by the links, for one board's input block.
    static int BoardStatus(const ConnectionInputBlock& input, bool communicationFailed);

    // Status light: the state every link keeps and the rules of its operations. A link's
    // SetStatusLightMode calls ApplyStatusLightMode with its own pattern for the mode.
    int OverrideStatusLightCommon(int pattern);
    int RestoreStatusLightCommon();
    void ApplyStatusLightMode(int mode, int pattern); // pattern -1: none for this mode
    static int DefaultStatusLightPattern(int mode);   // 6, 5, 2 for modes 0, 1, 2; else -1

    // Sets or clears `flag` in the control flags, writes, waits out the pulse, clears it.
    int PulseControlFlag(ConnectionOutputBlock& block, uint8_t flag);

    int m_StatusLightMode;
    int m_StatusLightPatternStored;
    uint8_t m_StatusLightOverridden;
};
