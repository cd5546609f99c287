#pragma once
// A service manager with one scripted service, for the callers that stop and start the
// parallel-port driver. Time moves only with the queries: after a stop the service stays
// "stop pending" for `stopPendingQueries` queries, or for ever with `neverStops`.
#include "platform/service_control.h"

#include <string>
#include <vector>

class FakeServiceControl : public platform::ServiceControl
{
public:
    std::string serviceName = "VelgrinEPP";
    bool exists = true;
    int state = platform::kServiceRunning;
    int stopPendingQueries = 0;
    bool neverStops = false;
    int startError = 0;             // answered by Start when not 0
    std::vector<std::string> calls; // "query", "stop", "start" in order

    int Query(const std::string& name, int& out) override
    {
        calls.push_back("query");
        if (!Known(name))
            return platform::kErrorServiceDoesNotExist;
        if (state == platform::kServiceStopPending && !neverStops && m_Pending-- <= 0)
            state = platform::kServiceStopped;
        out = state;
        return 0;
    }
    int Stop(const std::string& name) override
    {
        calls.push_back("stop");
        if (!Known(name))
            return platform::kErrorServiceDoesNotExist;
        if (state == platform::kServiceStopped)
            return platform::kErrorServiceNotActive;
        state = platform::kServiceStopPending;
        m_Pending = stopPendingQueries;
        return 0;
    }
    int Start(const std::string& name) override
    {
        calls.push_back("start");
        if (!Known(name))
            return platform::kErrorServiceDoesNotExist;
        if (startError != 0)
            return startError;
        if (state != platform::kServiceStopped)
            return platform::kErrorServiceAlreadyRunning;
        state = platform::kServiceRunning;
        return 0;
    }

private:
    bool Known(const std::string& name) const { return exists && name == serviceName; }
    int m_Pending = 0;
};
