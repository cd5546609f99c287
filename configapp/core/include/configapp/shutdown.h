#pragma once
// What the utility does after the user accepted new settings, so that the library starts
// from them: the library's per-device state files go, and the parallel-port driver service
// is restarted.
#include "config/device_config.h"
#include "platform/service_control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace configapp
{

constexpr const char* kDriverServiceName = "VelgrinEPP";

// In this order: temperature, calibration and pinch calibration files of every device.
constexpr const char* kStateFilePatterns[] = {
    "VELGRIN Temperature *.*",
    "VELGRIN Calibration *.*",
    "Pinch Calibration *.*",
};

// Interface kinds over the record slots (null slots skipped): 1 parallel port (CardType 1
// or 2), 2 IEEE 1394, 4 LAN.
int UsedInterfaceKinds(const CVELGRINDevice* const* records, int slots);

// Deletes every file of the directory that matches a state-file pattern, with the Windows
// wildcard rules; failures are skipped. The names deleted, in order.
std::vector<std::string> DeleteStateFiles(const std::string& directory);

// 6 without a service manager, 110 when the service cannot be opened, else 0 or the
// manager's error.
int StopDriverService(platform::ServiceControl* manager, const std::string& name);
// As StopDriverService; "already running" (1056) counts as 0.
int StartDriverService(platform::ServiceControl* manager, const std::string& name);

struct RestartResult
{
    int stop = 0;  // StopDriverService
    int wait = 0;  // the wait for the stopped state (0 reached, 1053 bound passed)
    int start = 0; // StartDriverService; not tried when the wait failed
    bool startTried = false;
};

// Stops the service and, with `start`, waits at most `stopTimeoutMs` for the stopped state
// before starting it again: a start while it is still stopping would answer "already
// running" and leave it stopped. `sleepMs` as in platform::WaitForServiceState.
RestartResult RestartDriverService(platform::ServiceControl* manager, const std::string& name,
                                   bool start, int stopTimeoutMs = 10000,
                                   const std::function<void(int64_t)>& sleepMs = {});

} // namespace configapp
