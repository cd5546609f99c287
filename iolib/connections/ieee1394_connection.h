#pragma once
// The connection of a device on IEEE 1394 (CardType 3), and its two-board variant for the
// six-joint model. The device streams one 84-byte isochronous packet per servo tick; the
// listener keeps the newest and sets the servo event for each, so on the timing device this
// link clocks the servo loop. Commands go back as one isochronous packet per write (8 bytes,
// 16 with two boards). Configuration uses single-byte asynchronous register reads (on the
// listener's handle) and writes (on the talker's handle).
//
// Threads: register access and the exchanges run on the thread that calls the connection
// (the servo thread for ExchangeData); the listener's worker only replaces the newest packet
// under the listener's lock.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_connection.h>

#include "connections/velgrin_1394_isoch.h"
#include "platform/event.h"
#include "platform/lock_guard.h"

// State of one analog channel's low-pass filter (layout FW).
struct AnalogFilterState
{
    uint8_t initialised = 0;
    double filtered = 0.0;
    int32_t output = 0;
};

class C1394Connection : public CIOConnection
{
public:
    static constexpr unsigned long kMaxServoRate = 1600;
    // Boards from this revision take the frame beacon rate, and rates other than 1000 Hz.
    static constexpr int kBeaconRevision = 190;
    static constexpr int kListenBuffers = 40;
    static constexpr int kTalkBuffers = 4;
    // Consecutive parse errors that a read still answers as success.
    static constexpr int kTolerableParseErrors = 39;
    // More servo reads than this in a row without a new packet mean the stream has stopped.
    static constexpr int kMaxMissedReads = 100;

    explicit C1394Connection(ConnectionConfig* config);
    ~C1394Connection() override;

    int AllocateConnection() override;
    void DeleteConnection() override;
    int GetDeviceStatus() override;
    int ReadSwitch(int button) override;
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

    bool IsServoRateSupported(unsigned long rate);

    // Packet decoding: 0, or -1 when the packet does not carry the layout (nothing written).
    static int DecodeIsochPacket(const uint8_t* packet, ConnectionInputBlock& board1,
                                 ConnectionInputBlock* board2);
    static int DecodeIsochPacketFW(const uint8_t* packet, ConnectionInputBlock& block,
                                   AnalogFilterState filters[3]);
    static void FilterAnalogInput(uint8_t low, uint8_t high, uint8_t partnerLow,
                                  uint8_t partnerHigh, bool ratioMode, AnalogFilterState& state);

    // Inspection, for diagnostics and tests.
    bool IsIsochronousRunning() const { return m_IsochronousRunning != 0; }
    int ParseErrorCount() const { return m_ParseErrors; }
    int MissCount() const { return m_MissCount; }
    CVELGRIN1394IsochListener& Listener() { return m_Listener; }
    CVELGRIN1394IsochTalker& Talker() { return m_Talker; }

protected:
    // Register access: 0 or the driver's code of the last attempt.
    uint32_t AsyncReadRegister(uint8_t reg, uint8_t& value);
    uint32_t AsyncWriteRegister(uint8_t reg, uint8_t value);

    bool DeviceOpen();
    bool StartListener(platform::Event* event);
    bool StopListener();
    bool StartTalker();
    bool StopTalker();
    // Stops the clock's channels, if running, before the handles or the pool go away.
    void StopIsochronous();

    virtual bool ReadVELGRINData();
    // Increments the sequence bytes and sends the command packet.
    virtual bool WriteVELGRINData();
    // Both boards' motors to zero with the amplifiers off.
    virtual void ZeroAllForces();
    // The newest packet: false when none is usable; `fresh` whether it is new.
    bool TakePacket(uint8_t packet[k1394PacketSize], bool& fresh);
    // A read that found no new packet: the input stays; too many in a row fail the link.
    bool MissedRead();
    bool ParseError(const uint8_t* packet);
    void SetCommunicationFailed();

    uint8_t m_CommunicationFailed;
    int32_t m_ServoRate;
    uint8_t m_IsochronousRunning;
    platform::CriticalSection m_Lock;
    // Outlives the talker, whose buffers it holds.
    platform::VhpdBufferPool m_BufferPool;
    CVELGRIN1394IsochListener m_Listener;
    CVELGRIN1394IsochTalker m_Talker;
    int32_t m_CommandPacketSize;
    AnalogFilterState m_AnalogFilters[3];
    // The input as the board reported it in the last read; every exchange starts the input
    // block from it, so that calibration offsets are taken off once per reading.
    ConnectionInputBlock m_RawInput;
    int32_t m_ParseErrors;
    int32_t m_MissCount;

private:
    // What a start has set up, so that a stop undoes that and nothing more, once.
    enum : unsigned
    {
        kTalkerSetUp = 0x01,
        kHostChannelWritten = 0x02,
        kListenResources = 0x04,
        kListening = 0x08,
        kDeviceChannelWritten = 0x10,
        kLoopStarted = 0x20,
    };
    unsigned m_SetUp;
};

class CDouble1394Connection : public C1394Connection
{
public:
    explicit CDouble1394Connection(ConnectionConfig* config);
    ~CDouble1394Connection() override;

    int AllocateConnection() override;
    int ResetGimbalEncoders() override;
    int GetPinchRaw(int16_t& value) override;
    int GetGimbalEncoders(int16_t values[3]) override;
    int GetDeviceStatus() override;
    int ReadSwitch(int button) override;
    int SetGimbalDACValues(const uint16_t values[3]) override;
    int EnableGimbalAmplifiers(bool on) override;

    ConnectionInputBlock m_Input2;
    ConnectionOutputBlock m_Output2;

protected:
    bool ReadVELGRINData() override;
    bool WriteVELGRINData() override;
    void ZeroAllForces() override;
};

// The connection factory's makers for the one- and two-board links.
CIOConnection* Make1394Connection(_VELGRIN_DEVICE_DATA& data);
CIOConnection* MakeDouble1394Connection(_VELGRIN_DEVICE_DATA& data);
