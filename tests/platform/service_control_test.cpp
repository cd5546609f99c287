/*
 * Checks the bounded wait for a service state against a scripted fake, and the process's own
 * service manager against a provider the test registers. WaitForServiceState queries, sleeps
 * through a callback and queries again, so the tests count sleeps and spend no real time. A
 * registration is shared through the manager, so the test takes it back with a null provider at
 * its end.
 */
#include "platform/service_control.h"
#include "support/fake_service_control.h"

#include <gtest/gtest.h>

using namespace platform;

// The limit is timeout divided by interval: 1000 / 100 allows 10 sleeps and so 11 queries. Ten
// pending answers are followed by a stopped one at query 11; eleven pending answers use up the
// last query and time out. A timeout of 0 gives up without a sleep.
TEST(WaitForServiceState, BoundedByPollsNotByTheClock)
{
    struct Case
    {
        int pendingQueries;
        bool neverStops;
        int timeoutMs;
        int result;
        int sleeps;
    } cases[] = {
        {0, false, 1000, 0, 0},                             // stopped at the first look
        {3, false, 1000, 0, 3},                             // stopping for a while
        {10, false, 1000, 0, 10},                           // the last poll still counts
        {11, false, 1000, kErrorServiceRequestTimeout, 10}, // one poll too slow
        {0, true, 1000, kErrorServiceRequestTimeout, 10},   // never stops
        {0, true, 0, kErrorServiceRequestTimeout, 0},
    };
    for (const Case& c : cases)
    {
        FakeServiceControl service;
        service.stopPendingQueries = c.pendingQueries;
        service.neverStops = c.neverStops;
        ASSERT_EQ(service.Stop("VelgrinEPP"), 0);
        int sleeps = 0;
        EXPECT_EQ(WaitForServiceState(service, "VelgrinEPP", kServiceStopped, c.timeoutMs, 100,
                                      [&](int64_t ms)
                                      {
                                          EXPECT_EQ(ms, 100);
                                          ++sleeps;
                                      }),
                  c.result)
            << c.pendingQueries << (c.neverStops ? " never stops" : "");
        EXPECT_EQ(sleeps, c.sleeps) << c.pendingQueries;
    }
}

TEST(WaitForServiceState, AnswersTheQueryError)
{
    FakeServiceControl service;
    service.exists = false;
    // The error of a query ends the wait at once and is passed on as it is.
    EXPECT_EQ(WaitForServiceState(service, "VelgrinEPP", kServiceStopped, 1000, 100,
                                  [](int64_t) { FAIL() << "no wait for a missing service"; }),
              kErrorServiceDoesNotExist);
}

namespace
{

// Changes state at once, with no pending phase, and keeps it public so the test can see that a
// call reached this object.
class Provider : public ServiceProvider
{
public:
    int State() override { return state; }
    int Stop() override
    {
        state = kServiceStopped;
        return 0;
    }
    int Start() override
    {
        state = kServiceRunning;
        return 0;
    }
    int state = kServiceRunning;
};

} // namespace

TEST(SystemServiceControl, ForwardsToARegisteredProviderElseTheServiceDoesNotExist)
{
    ServiceControl& manager = SystemServiceControl();
    int state = 0;
    EXPECT_EQ(manager.Query("VelgrinEPP", state), kErrorServiceDoesNotExist);
    EXPECT_EQ(manager.Stop("VelgrinEPP"), kErrorServiceDoesNotExist);
    EXPECT_EQ(manager.Start("VelgrinEPP"), kErrorServiceDoesNotExist);

    auto provider = std::make_shared<Provider>();
    RegisterService("VelgrinEPP", provider);
    EXPECT_EQ(manager.Stop("VelgrinEPP"), 0);
    ASSERT_EQ(manager.Query("VelgrinEPP", state), 0);
    EXPECT_EQ(state, kServiceStopped);
    // Names are matched with their case, so this finds nothing.
    EXPECT_EQ(manager.Query("velgrinepp", state), kErrorServiceDoesNotExist);
    EXPECT_EQ(manager.Start("VelgrinEPP"), 0);
    EXPECT_EQ(provider->state, kServiceRunning);

    RegisterService("VelgrinEPP", nullptr);
    EXPECT_EQ(manager.Query("VelgrinEPP", state), kErrorServiceDoesNotExist);
}
