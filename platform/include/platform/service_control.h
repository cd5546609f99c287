#pragma once
// The service control manager, as the callers that stop and start the parallel-port driver
// expect it: operations answer 0 or a Windows error code, and a service that nothing in
// this process provides "does not exist" (1060).
//
// There is no system-wide service manager for the driver on Linux: the parallel-port driver
// is a stand-in that runs inside a process. A stand-in that wants to be controlled registers
// a ServiceProvider under its service name (RegisterService); SystemServiceControl() then
// forwards to it. Tests use a fake ServiceControl of their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform
{

// Service states, numbered as the callers compare them.
enum ServiceState : int
{
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
};

constexpr int kErrorInvalidHandle = 6;
constexpr int kErrorOpenFailed = 110;
constexpr int kErrorServiceRequestTimeout = 1053;
constexpr int kErrorServiceAlreadyRunning = 1056;
constexpr int kErrorServiceDoesNotExist = 1060;
constexpr int kErrorServiceNotActive = 1062;

class ServiceControl
{
public:
    virtual ~ServiceControl() = default;
    // 0 and the current state, or an error code (1060 for an unknown service).
    virtual int Query(const std::string& name, int& state) = 0;
    // 0 when the stop was accepted (the service may still be stopping); 1062 when it was not
    // running.
    virtual int Stop(const std::string& name) = 0;
    // 0 when the start was accepted; 1056 when it is running or still stopping.
    virtual int Start(const std::string& name) = 0;
};

// Polls Query until the service is in `state`, at most `timeoutMs` (rounded up to whole
// polls); `sleepMs` is called between polls and defaults to a real sleep. 0 when the state
// was reached, 1053 when the bound passed first, else the error Query answered.
int WaitForServiceState(ServiceControl& control, const std::string& name, int state, int timeoutMs,
                        int pollMs = 100, const std::function<void(int64_t)>& sleepMs = {});

// What a stand-in implements to be controlled as a service. Calls come from any thread;
// the provider makes them safe.
class ServiceProvider
{
public:
    virtual ~ServiceProvider() = default;
    virtual int State() = 0;
    virtual int Stop() = 0;
    virtual int Start() = 0;
};

// Registers (or, with a null provider, removes) the provider of a service in this process.
void RegisterService(const std::string& name, std::shared_ptr<ServiceProvider> provider);

// The process's service manager over the registered providers.
ServiceControl& SystemServiceControl();

} // namespace platform
