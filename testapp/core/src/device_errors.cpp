/*
 * Turns the error codes of the device library into text for the user and remembers the latest one.
 * ClassifyDeviceError decides whether a code is hidden, shown, or shown and counted, and kTable
 * supplies the wording. DeviceErrorLog keeps only the code, time and counters behind a mutex, so
 * one thread can report while another reads; FormatDeviceErrorLine can then build the line from a
 * snapshot.
 */
#include "testapp/device_errors.h"

#include <ctime>

#include <cstdio>

namespace testapp
{

namespace
{

const char* const kCommunicationError =
    "Communication Error: Check the VELGRIN connection and configuration.";

struct Entry
{
    int code;
    const char* message;
    // False shows the error without adding it to the count, as for -28.
    bool counted;
};

const Entry kTable[] = {
    {-1,
     "Device Warning: One or more of the VELGRIN's motors are warm.\nPlease wait until they are "
     "cool to the touch.",
     true},
    {-2, "Device Warning: Maximum force exceeded to VELGRIN haptic device.", true},
    {-4,
     "Device Fault: Check that the remote switch is enabled\nand/or VELGRIN is connected properly.",
     true},
    {-5, kCommunicationError, true},
    {-13, "Device Warning: VELGRIN exceeded max velocity.", true},
    {-28, kCommunicationError, false},
    {-29,
     "Configuration Error: Check the Parallel Port EPP/ECP settings.\nConsult the VELGRIN Device "
     "Drivers documentation.",
     true},
    {-30, "Configuration Error: Check the base address and adapter number.", true},
    {-31, kCommunicationError, true},
    {-32,
     "Configuration Error: Try unplugging and replugging in the device.\nConsult the VELGRIN "
     "Device Drivers documentation.",
     true},
};

const Entry* Find(int code)
{
    for (const Entry& e : kTable)
        if (e.code == code)
            return &e;
    // Codes outside the table are possible, so callers must handle null.
    return nullptr;
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

} // namespace

DeviceErrorKind ClassifyDeviceError(int code)
{
    // -3 (no gimbal encoders), -11 (no device) and -12 (forces off) come with every tick of a
    // sound device in some state; showing them would bury the real errors.
    if (code >= 0 || code == -3 || code == -11 || code == -12)
        return DeviceErrorKind::Silent;
    const Entry* e = Find(code);
    // A negative code without an entry falls through and is counted, so an unfamiliar error still
    // reaches the user through the generic message in DeviceErrorMessage.
    if (e != nullptr && !e->counted)
        return DeviceErrorKind::Uncounted;
    return DeviceErrorKind::Counted;
}

std::string DeviceErrorMessage(int code)
{
    if (ClassifyDeviceError(code) == DeviceErrorKind::Silent)
        return {};
    if (const Entry* e = Find(code))
        return e->message;
    return "Device Error: the VELGRIN library reported error " + std::to_string(code) + ".";
}

std::string FormatLocalStamp(int64_t wallMilliseconds, char separator)
{
    std::time_t seconds = static_cast<std::time_t>(wallMilliseconds / 1000);
    // localtime_r fills this local struct, whereas localtime would return a static buffer shared
    // between threads.
    std::tm local{};
    localtime_r(&seconds, &local);
    // Hour 0 becomes 12 and hour 13 becomes 1, so 13:05:09 with the separator '-' ends the stamp
    // as 01-05-09-PM.
    int hour12 = local.tm_hour % 12;
    if (hour12 == 0)
        hour12 = 12;
    char text[64];
    std::snprintf(text, sizeof text, "%s-%02d-%04d  %02d%c%02d%c%02d%c%s",
                  kMonths[local.tm_mon % 12], local.tm_mday, local.tm_year + 1900, hour12,
                  separator, local.tm_min, separator, local.tm_sec, separator,
                  local.tm_hour < 12 ? "AM" : "PM");
    return text;
}

std::string FormatDeviceErrorLine(int code, int64_t wallMilliseconds)
{
    return FormatLocalStamp(wallMilliseconds, '-') + " : " + DeviceErrorMessage(code);
}

int64_t WallClockMilliseconds()
{
    timespec now{};
    // This clock jumps when the system time is set, so the result suits time stamps but not the
    // measuring of intervals.
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void DeviceErrorLog::Report(int code, int64_t wallMilliseconds)
{
    const DeviceErrorKind kind = ClassifyDeviceError(code);
    if (kind == DeviceErrorKind::Silent)
        return;
    std::lock_guard<std::mutex> guard(m_Lock);
    // The sequence advances for uncounted errors too, so a reader can tell a repeat of the same
    // code from an error it has already seen.
    ++m_Last.sequence;
    m_Last.code = code;
    m_Last.wallMilliseconds = wallMilliseconds;
    m_Last.hasLine = true;
    if (kind == DeviceErrorKind::Counted)
        ++m_Last.count;
}

DeviceErrorLog::Snapshot DeviceErrorLog::Read() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // The copy is made under the lock, so its fields belong to the same report.
    return m_Last;
}

void DeviceErrorLog::ClearLine(bool resetCount)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Code, time and sequence stay, so the next report continues the numbering.
    m_Last.hasLine = false;
    if (resetCount)
        m_Last.count = 0;
}

} // namespace testapp
