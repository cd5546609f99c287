/*
 * Keeps a process-wide registry of named service providers and offers it as a ServiceControl.
 * RegisterService fills the registry, and Query, Stop and Start look up the provider and forward
 * to it, or report that the service does not exist. WaitForServiceState works with any
 * ServiceControl and polls until the wanted state appears, a query fails or the polls run out.
 */
#include "platform/service_control.h"

#include "platform/clock.h"

#include <map>
#include <mutex>

namespace platform
{

int WaitForServiceState(ServiceControl& control, const std::string& name, int state, int timeoutMs,
                        int pollMs, const std::function<void(int64_t)>& sleepMs)
{
    if (pollMs < 1)
        pollMs = 1;
    // Rounded up so the sleeps cover the timeout: 1000 ms at 300 ms gives 4 sleeps and up to 5
    // queries. A timeout of zero or less still queries once.
    const int polls = timeoutMs <= 0 ? 0 : (timeoutMs + pollMs - 1) / pollMs;
    for (int i = 0;; ++i)
    {
        int current = 0;
        if (const int error = control.Query(name, current); error != 0)
            return error;
        if (current == state)
            return 0;
        if (i >= polls)
            return kErrorServiceRequestTimeout;
        if (sleepMs)
            sleepMs(pollMs);
        else
            SleepMilliseconds(pollMs);
    }
}

namespace
{

class RegisteredServices final : public ServiceControl
{
public:
    // A null provider removes the name; a second registration replaces the first.
    void Set(const std::string& name, std::shared_ptr<ServiceProvider> provider)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (provider)
            m_Providers[name] = std::move(provider);
        else
            m_Providers.erase(name);
    }

    int Query(const std::string& name, int& state) override
    {
        auto p = Find(name);
        if (!p)
            return kErrorServiceDoesNotExist;
        state = p->State();
        return 0;
    }
    int Stop(const std::string& name) override
    {
        auto p = Find(name);
        return p ? p->Stop() : kErrorServiceDoesNotExist;
    }
    int Start(const std::string& name) override
    {
        auto p = Find(name);
        return p ? p->Start() : kErrorServiceDoesNotExist;
    }

private:
    // The provider is called outside the lock, so that it may itself register or remove.
    std::shared_ptr<ServiceProvider> Find(const std::string& name)
    {
        // The returned shared_ptr keeps the provider alive even if another thread removes it
        // during the call.
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_Providers.find(name);
        return it == m_Providers.end() ? nullptr : it->second;
    }

    std::mutex m_Mutex;
    std::map<std::string, std::shared_ptr<ServiceProvider>> m_Providers;
};

RegisteredServices& Services()
{
    // Built on first use, so registration from another file's static initialiser works.
    static RegisteredServices services;
    return services;
}

} // namespace

void RegisterService(const std::string& name, std::shared_ptr<ServiceProvider> provider)
{
    Services().Set(name, std::move(provider));
}

ServiceControl& SystemServiceControl()
{
    return Services();
}

} // namespace platform
