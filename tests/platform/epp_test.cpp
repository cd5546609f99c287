// The EPP driver surface without a driver and with a loader, and the event handles that
// carry an event across the driver boundary.
#include "platform/epp.h"
#include "platform/event_handles.h"

#include <gtest/gtest.h>

using namespace platform;

namespace
{

// Global because the loader is passed as a plain function and has no object in which to keep its
// count.
int g_Loads = 0;

// A driver that is present but opens nothing. Its general failure differs from the file-not-found
// given without a driver, so a test can tell whether the driver was reached.
class NoDevices final : public EppDriver
{
public:
    uint32_t Open(const std::string&, uint32_t, uint32_t, std::unique_ptr<EppDevice>&) override
    {
        return kEppErrorGenFailure;
    }
};

std::shared_ptr<EppDriver> CountingLoader()
{
    ++g_Loads;
    return std::make_shared<NoDevices>();
}

TEST(EppDriverSurface, WithoutADriverNothingOpens)
{
    // Both are cleared because the driver and its loader are process-wide, and either one could be
    // left from another test.
    SetEppDriverLoader(nullptr);
    SetEppDriver(nullptr);
    EppHandle handle;
    EXPECT_EQ(handle.Open(EppDevicePath(0), kEppAccessRead, kEppAccessRead), kEppErrorFileNotFound);
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_FALSE(handle.Control(kEppControlPortTest, nullptr, 0, nullptr, 0));
    EXPECT_EQ(handle.LastError(), kEppErrorInvalidHandle);
}

TEST(EppDriverSurface, TheLoaderRunsOnceOnFirstUse)
{
    g_Loads = 0;
    SetEppDriver(nullptr);
    SetEppDriverLoader(&CountingLoader);
    // Installing the loader must not run it; the first Open does.
    EXPECT_EQ(g_Loads, 0);
    EppHandle handle;
    EXPECT_EQ(handle.Open(EppDevicePath(3), kEppAccessRead, kEppAccessRead), kEppErrorGenFailure);
    // The second failed open must reuse the loaded driver, which keeps the count at 1.
    EXPECT_EQ(handle.Open(EppDevicePath(3), kEppAccessRead, kEppAccessRead), kEppErrorGenFailure);
    EXPECT_EQ(g_Loads, 1);
    // Undone so that later tests do not find this loader or its driver.
    SetEppDriverLoader(nullptr);
    SetEppDriver(nullptr);
}

TEST(EventHandles, KeepTheEventUntilTheLastReferenceGoes)
{
    EXPECT_EQ(OpenEventHandle(nullptr), 0u);
    auto event = std::make_shared<Event>();
    std::weak_ptr<Event> watch = event;
    const uint32_t a = OpenEventHandle(event);
    const uint32_t b = OpenEventHandle(event);
    EXPECT_NE(a, 0u);
    // Two handles to one event have different values, so closing one leaves the other valid.
    EXPECT_NE(a, b);
    EXPECT_EQ(ReferenceEventHandle(a), event);

    // Stands for a driver that took its reference before the handles were closed. After the reset
    // and both closes it is the last owner, so the event ends with it.
    std::shared_ptr<Event> held = ReferenceEventHandle(b);
    event.reset();
    CloseEventHandle(a);
    CloseEventHandle(b);
    EXPECT_EQ(ReferenceEventHandle(a), nullptr);
    EXPECT_FALSE(watch.expired()) << "a driver's reference outlives the handles";
    held->Set();
    held.reset();
    EXPECT_TRUE(watch.expired());
    CloseEventHandle(a); // twice: nothing
}

} // namespace
