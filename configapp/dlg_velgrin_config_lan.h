#pragma once
// The dialog's state for network-attached devices: the host adapter table, the pairing and
// poll socket with its set-up flags and the discovery flags, the pairing's nonce, host names
// and key, and the device that discovery matched to the current record.
#include "configapp/firmware_loader.h"
#include "configapp/host_adapters.h"
#include "configapp/lan_messages.h"
#include "platform/arp.h"
#include "platform/sockets.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DiscoveredDevice;

struct DlgLanState
{
    DlgLanState() = default;
    ~DlgLanState();
    DlgLanState(const DlgLanState&) = delete;
    DlgLanState& operator=(const DlgLanState&) = delete;

    // Discovery flags (the high bits of `flags`); the low 16 bits are the socket set-up flags.
    enum : int
    {
        kNothingFound = 0x10000,
        kDevicesFound = 0x20000,
        kConfiguredFound = 0x40000,
        kDiscoveryFlags = 0xFF0000,
        kSocketFlags = 0xFFFF,
    };

    configapp::HostAdapterTable adapters;
    int flags = 0;
    bool winsockStarted = false;
    platform::Socket pairingSocket = platform::kInvalidSocket;

    uint8_t nonce[configapp::kLanKeySize] = {};
    std::string chosenHostName = "N/A";
    std::string currentHostName = "N/A";
    uint8_t currentKey[configapp::kLanKeySize] = {};
    // A pairing of this run got the current key, and no LAN page pairing has begun since.
    bool paired = false;
    // The device whose host name is the current record's HostName, as the last LAN page scan
    // found it; not found while its port is 0.
    sockaddr_in configuredDevice{};

    // The firmware socket's state: kFirmwareUnconnected once made, 0 while connected to a
    // device, else a set-up failure in the low 16 bits.
    enum : int
    {
        kFirmwareCreateFailed = 0x2,
        kFirmwareNonBlockFailed = 0x4,
        kFirmwareUnconnected = 0x10000,
    };
    platform::Socket firmwareSocket = platform::kInvalidSocket;
    int firmwareSocketState = kFirmwareCreateFailed;
    configapp::FirmwareLoader firmware;

    std::unique_ptr<platform::ArpRequester> arp = std::make_unique<platform::NeighbourTableArp>();
};
