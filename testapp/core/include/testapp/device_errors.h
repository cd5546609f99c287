#pragma once
// Device errors of the test application: the servo tick records a library status code and
// the wall-clock time, nothing more; the GUI thread turns the newest record into the
// time-stamped line of the error browser.
#include <cstdint>
#include <mutex>
#include <string>

namespace testapp
{

enum class DeviceErrorKind
{
    Silent,    // success, positive values and the codes the window never shows
    Counted,   // shown and counted toward the browser's clear rule
    Uncounted, // shown, not counted (a stream of them never clears the browser)
};

DeviceErrorKind ClassifyDeviceError(int code);

// The message of a shown code; codes without a message of their own get a generic line that
// names the code. Empty for a silent code.
std::string DeviceErrorMessage(int code);

// "MMMM-dd-yyyy  hh-mm-ss-AP : message" for a code recorded at `wallMilliseconds` (since
// 1970), in local time with English month names and a twelve-hour clock.
std::string FormatDeviceErrorLine(int code, int64_t wallMilliseconds);

// The local date and time of `wallMilliseconds` in a Qt-style format of the clock: the
// separator is '-' for error lines and ':' for the clock label.
std::string FormatLocalStamp(int64_t wallMilliseconds, char separator);

// Wall-clock milliseconds since 1970, without allocation.
int64_t WallClockMilliseconds();

// The newest device error and the number of counted errors since the last clear. Report is
// called from the servo tick: it takes a short lock, allocates nothing and formats nothing.
class DeviceErrorLog
{
public:
    struct Snapshot
    {
        uint64_t sequence = 0; // grows with every shown report; 0 before the first
        int code = 0;
        int64_t wallMilliseconds = 0;
        int count = 0;
        bool hasLine = false; // false after ClearLine until the next shown report
    };

    // Records a code; silent codes change nothing.
    void Report(int code, int64_t wallMilliseconds);
    Snapshot Read() const;
    // Forgets the current line (the Mode tab's clear) and, with `resetCount`, the count.
    void ClearLine(bool resetCount);

private:
    mutable std::mutex m_Lock;
    Snapshot m_Last;
};

} // namespace testapp
