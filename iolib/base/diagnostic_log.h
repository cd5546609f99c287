#pragma once
// The diagnostic log (one per process, per device and day) and the force log.
#include <cstdarg>
#include <cstddef>

#include <VelgrinIoLib42/velgrin_device_data.h>
#include <VelgrinIoLib42/velgrin_log.h>

#include "platform/clock.h"

// A log larger than this is moved to a numbered backup when it is opened again.
constexpr long long kLogRollOverSize = 5'242'880;
// Longer log paths get no backup name; the log then simply starts again.
constexpr size_t kMaxBackupBasePath = 250;

// The debug level from ZQV_VKJ_JRV_DEBUG (its leading decimal number; 0 when unset);
// logging is on while the level is above 0.
void SetDebugLevelFromEnvironment();
void SetDebugLevel(int level);
int GetDebugLevel();
bool IsLoggingOn();

// Where the library's log lines go instead of the diagnostic log file; tests install one to
// capture them. While one is installed, every line given to WriteToLogFile or ServoLog
// reaches it (formatted, cut to 255 characters, without the time stamp), whatever the debug
// level and whether a file is open, and nothing reaches the file. Lines come from any thread.
// Null, the default, restores the file.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void Line(const char* line) = 0;
};
void SetLogSink(LogSink* sink);

// WriteToLogFile with its arguments as a va_list.
void VWriteToLogFile(const char* format, va_list args);

// Opens "VELGRIN Log (<name>) <yyyymmdd>" in the configuration directory, closing a log that
// is still open. False while logging is off, for an empty or unusable name, without a
// configuration directory or when the file cannot be opened.
bool OpenLogFile(const char* deviceName);
void CloseLogFile();
bool IsLogFileOpen();

// Time texts of the logs: 0 full stamp, 1 time of day, 3 date; other formats are empty.
// Answers the length as snprintf does.
int FormatLogTime(const platform::LocalTime& time, int format, char* buffer, size_t size);

// The next free backup name of `logPath` into `backupPath` (kMaxBackupBasePath + 8 bytes
// suffice). False, and `backupPath` empty, for an empty path or one that is too long.
bool MakeLogBackupName(const char* logPath, char* backupPath, size_t size);

// "Forces (<name>).txt" in the working directory, replacing an earlier one.
bool OpenForceLog(const char* deviceName);
void CloseForceLog();
bool IsForceLogOpen();
// One row at most per tenth of a second, and only while a component of `force` exceeds
// the device's nominal continuous force.
void WriteForceLogRow(const _VELGRIN_DEVICE_DATA& data, const double force[6]);

// The calling thread's identifier for the "TID(%X, %d)" prefix of log lines.
unsigned LogThreadId();
