#pragma once
// The emulator's answers to the configuration messages, apart from its servo side: it builds
// the reply to a request and says where and when it goes; the emulator queues and sends it.
#include "config/lan_codec.h"
#include "sim/lan_device_config.h"

#include <cstdint>

namespace sim
{

class LanConfigResponder
{
public:
    LanConfigResponder(const LanConfigOptions& options, const uint8_t key[16]);

    struct Reply
    {
        int32_t length = 0;
        uint8_t bytes[kLanStatusSize] = {};
        int delayMicroseconds = 0;
        bool fromOtherSource = false;
    };

    // A pairing or poll request (type 0x66): true with `reply` to send back.
    bool HandleRequest(const uint8_t* data, int32_t length, Reply* reply);

    // A firmware block (type 0x6B): true with the acknowledgement in `reply`.
    bool HandleFirmwareBlock(const uint8_t* data, int32_t length, Reply* reply);
    const LanFirmwareReceived& Firmware() const { return m_Firmware; }

    void PressPairingButton(bool down) { m_ButtonDown = down; }
    bool PairingButtonDown() const { return m_ButtonDown; }
    void SetFaults(const LanConfigFaults& faults) { m_Faults = faults; }
    const LanConfigFaults& Faults() const { return m_Faults; }
    const LanConfigStats& Stats() const { return m_Stats; }

private:
    // Which key signed a request: the PC signs with whatever its key store holds, empty
    // before a firmware load, the device key after one. Null when neither checks.
    const HmacSha224Context* SignerOf(const uint8_t* data, int32_t length) const;

    LanConfigOptions m_Options;
    uint8_t m_Key[16];
    HmacSha224Context m_DeviceKey{};
    HmacSha224Context m_NoKey{};
    HmacSha224Context m_OtherKey{};
    bool m_ButtonDown = false;
    LanConfigFaults m_Faults;
    LanConfigStats m_Stats;
    LanFirmwareReceived m_Firmware;
    bool m_AnySequence = false;
    uint32_t m_LastSequence = 0;
};

} // namespace sim
