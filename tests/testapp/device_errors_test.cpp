// The device error lines: which library codes are shown and counted, and the time stamps.
#include "testapp/device_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace
{

using testapp::DeviceErrorKind;

// Checks the kind and the text of each code together. Silent codes have an empty text, -28 shows
// the same text as -5 and -31 but is not counted, and a code without a text of its own, such as
// -16, gets a general line with its number.
TEST(DeviceErrors, TableOfCodes)
{
    const std::string comm = "Communication Error: Check the VELGRIN connection and configuration.";
    struct Case
    {
        int code;
        DeviceErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {0, DeviceErrorKind::Silent, ""},
        {5, DeviceErrorKind::Silent, ""},
        {-3, DeviceErrorKind::Silent, ""},
        {-11, DeviceErrorKind::Silent, ""},
        {-12, DeviceErrorKind::Silent, ""},
        {-1, DeviceErrorKind::Counted,
         "Device Warning: One or more of the VELGRIN's motors are warm.\nPlease wait until they "
         "are cool to the touch."},
        {-2, DeviceErrorKind::Counted,
         "Device Warning: Maximum force exceeded to VELGRIN haptic device."},
        {-4, DeviceErrorKind::Counted,
         "Device Fault: Check that the remote switch is enabled\nand/or VELGRIN is connected "
         "properly."},
        {-5, DeviceErrorKind::Counted, comm},
        {-13, DeviceErrorKind::Counted, "Device Warning: VELGRIN exceeded max velocity."},
        {-28, DeviceErrorKind::Uncounted, comm},
        {-29, DeviceErrorKind::Counted,
         "Configuration Error: Check the Parallel Port EPP/ECP settings.\nConsult the VELGRIN "
         "Device Drivers documentation."},
        {-30, DeviceErrorKind::Counted,
         "Configuration Error: Check the base address and adapter number."},
        {-31, DeviceErrorKind::Counted, comm},
        {-32, DeviceErrorKind::Counted,
         "Configuration Error: Try unplugging and replugging in the device.\nConsult the VELGRIN "
         "Device Drivers documentation."},
        {-16, DeviceErrorKind::Counted, "Device Error: the VELGRIN library reported error -16."},
        {-87506, DeviceErrorKind::Counted,
         "Device Error: the VELGRIN library reported error -87506."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(testapp::ClassifyDeviceError(c.code), c.kind);
        EXPECT_EQ(testapp::DeviceErrorMessage(c.code), c.message);
    }
}

// The stamps are in local time, so these tests fix the zone to UTC and put the previous setting
// back afterwards.
class LocalTimeUtc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_Saved = tz != nullptr ? tz : "";
        // Tells an unset variable from one set to an empty string, which m_Saved alone cannot do.
        m_Had = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed zone at once; not every local time function
        // reads TZ again by itself.
        tzset();
    }
    void TearDown() override
    {
        if (m_Had)
            setenv("TZ", m_Saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string m_Saved;
    bool m_Had = false;
};

TEST_F(LocalTimeUtc, StampsUseATwelveHourClock)
{
    // 2026-12-19 in UTC.
    const int64_t day = 1'797'638'400'000;
    struct Case
    {
        int64_t offset;
        char separator;
        const char* stamp;
    };
    // Hour 0 prints as 12 AM and hour 12 as 12 PM. The second case adds 11,045 seconds, which is
    // 03:04:05, and its extra 999 milliseconds are dropped, not rounded up. Eighteen days back
    // gives a day with a leading zero.
    const Case cases[] = {
        {0, '-', "December-19-2026  12-00-00-AM"},
        {(3 * 3600 + 4 * 60 + 5) * 1000LL + 999, ':', "December-19-2026  03:04:05:AM"},
        {12 * 3600 * 1000LL, '-', "December-19-2026  12-00-00-PM"},
        {(23 * 3600 + 59 * 60 + 59) * 1000LL, '-', "December-19-2026  11-59-59-PM"},
        {-86'400'000LL * 18, '-', "December-01-2026  12-00-00-AM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testapp::FormatLocalStamp(day + c.offset, c.separator), c.stamp);
    EXPECT_EQ(testapp::FormatDeviceErrorLine(-13, day),
              "December-19-2026  12-00-00-AM : Device Warning: VELGRIN exceeded max velocity.");
}

// The sequence number moves with every line shown, the count only with counted errors: -12 changes
// neither, -28 moves the sequence alone and -2 moves both, which leaves sequence 2 and count 1.
TEST(DeviceErrorLog, ClearsTheLineAndOnRequestTheCount)
{
    testapp::DeviceErrorLog log;
    log.Report(-12, 1);
    EXPECT_EQ(log.Read().sequence, 0u);
    log.Report(-28, 2);
    log.Report(-2, 3);
    auto last = log.Read();
    EXPECT_EQ(last.sequence, 2u);
    EXPECT_EQ(last.count, 1);
    EXPECT_TRUE(last.hasLine);
    // With false only the line goes and the count stays at 1; with true the count returns to 0 as
    // well.
    log.ClearLine(false);
    EXPECT_FALSE(log.Read().hasLine);
    EXPECT_EQ(log.Read().count, 1);
    log.ClearLine(true);
    EXPECT_EQ(log.Read().count, 0);
}

} // namespace
