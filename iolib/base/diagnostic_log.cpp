/*
 * Keeps two text logs: a message log with time stamps and a table of forces and motor
 * temperatures. Messages pass from WriteToLogFile through formatting to either an installed sink
 * or the open file, where back-to-back repeats are folded into a count. Each file has its own
 * mutex, and an atomic flag lets callers skip the lock when nothing would be written. The debug
 * level must be above zero before OpenLogFile is called, or no message file is opened.
 */
#include "base/diagnostic_log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "config/device_config.h"
#include "platform/cnumber.h"
#include "platform/env.h"
#include "platform/files.h"

namespace
{

// Every write goes through these: the lines of several threads never interleave.
std::mutex g_LogMutex;
// Guarded by g_LogMutex, as are the last message and its repeat count.
FILE* g_Log = nullptr;
std::atomic<int> g_DebugLevel{0};
// Logging on and a file open: lets a write with logging off cost no lock and no file access.
std::atomic<bool> g_LogActive{false};
// While set, it receives the messages in place of the file.
std::atomic<LogSink*> g_Sink{nullptr};

// Separate from g_LogMutex, so a force row on the servo path does not wait for a message being
// written.
std::mutex g_ForceMutex;
FILE* g_ForceLog = nullptr;
int g_LastForceTenth = 0;

constexpr size_t kMaxMessage = 255;
constexpr size_t kTimeTextSize = 64;

// A line repeated back to back (a fault that lasts, seen every servo tick) is written once;
// the repeats are counted and reported when another line comes or the log closes.
char g_LastMessage[kMaxMessage + 1] = "";
unsigned long g_RepeatCount = 0;

// The caller holds g_LogMutex. The remembered line is forgotten as well, so the next message is
// written out even if it equals the last one.
void FlushRepeatsLocked(const char* stamp)
{
    if (g_RepeatCount > 0 && g_Log != nullptr)
    {
        std::fprintf(g_Log, "<<%s>>(last line repeated %lu more times)\n", stamp, g_RepeatCount);
    }
    g_RepeatCount = 0;
    g_LastMessage[0] = '\0';
}

// Must run under g_LogMutex after each change to g_Log or the level, or the flag would no longer
// match them.
void UpdateActive()
{
    g_LogActive = g_Log != nullptr && g_DebugLevel.load() > 0;
}

// Directory and file name parts of a path; the directory is "" for a bare name.
void SplitPath(const std::string& path, std::string& directory, std::string& name)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
    {
        directory.clear();
        name = path;
        return;
    }
    // A file directly under the root keeps "/" as its directory; an empty one would mean a bare
    // name.
    directory = path.substr(0, slash == 0 ? 1 : slash);
    name = path.substr(slash + 1);
}

// The caller holds g_LogMutex. Pending repeats are written before the stop line, since their count
// would otherwise be lost with the file.
void CloseLogLocked()
{
    if (g_Log == nullptr)
    {
        return;
    }
    char stamp[kTimeTextSize];
    FormatLogTime(platform::GetLocalTime(), 1, stamp, sizeof stamp);
    FlushRepeatsLocked(stamp);
    FormatLogTime(platform::GetLocalTime(), 0, stamp, sizeof stamp);
    std::fprintf(g_Log, "Stop time %s\n", stamp);
    std::fclose(g_Log);
    g_Log = nullptr;
    UpdateActive();
}

} // namespace

void SetDebugLevel(int level)
{
    // The level is stored first, because UpdateActive reads it to work out the flag.
    g_DebugLevel = level;
    std::lock_guard lock(g_LogMutex);
    UpdateActive();
}

void SetDebugLevelFromEnvironment()
{
    std::optional<std::string> value = platform::GetEnv("ZQV_VKJ_JRV_DEBUG");
    // A variable that is not set means level 0, which is logging off.
    SetDebugLevel(value ? platform::ParseLeadingInt32Clamped(value->c_str()) : 0);
}

int GetDebugLevel()
{
    return g_DebugLevel;
}

bool IsLoggingOn()
{
    return g_DebugLevel.load() > 0;
}

// Format 0 gives date and time, 1 the time alone and 3 the date as eight digits for file names.
// Any other value gives an empty text and 0.
int FormatLogTime(const platform::LocalTime& t, int format, char* buffer, size_t size)
{
    switch (format)
    {
    case 0:
        return platform::FormatC(buffer, size, "%i,%i %i, %i:%i %i.%i", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, t.millisecond);
    case 1:
        return platform::FormatC(buffer, size, "%i:%i %i.%i", t.hour, t.minute, t.second,
                                 t.millisecond);
    case 3:
        return platform::FormatC(buffer, size, "%04i%02i%02i", t.year, t.month, t.day);
    default:
        if (size > 0)
        {
            buffer[0] = '\0';
        }
        return 0;
    }
}

// Replaces the extension with a three-digit number one above the highest in use: with log.txt and
// log.003 present, log.txt gets log.004. On failure the result is an empty text, not a shortened
// path.
bool MakeLogBackupName(const char* logPath, char* backupPath, size_t size)
{
    if (size > 0)
    {
        backupPath[0] = '\0';
    }
    size_t length = logPath ? std::strlen(logPath) : 0;
    if (length == 0 || length > kMaxBackupBasePath)
    {
        return false;
    }
    std::string path(logPath);
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    bool dotInName = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string base = dotInName ? path.substr(0, dot + 1) : path + ".";

    std::string directory, prefix;
    SplitPath(base, directory, prefix);
    std::vector<std::string> names;
    bool any = false;
    unsigned long highest = 0;
    if (platform::FindFiles(directory, prefix + "*", names) == platform::FindResult::Ok)
    {
        for (const std::string& name : names)
        {
            any = true;
            size_t period = name.find('.');
            // An extension that is not a number, such as that of the log itself, counts as 0.
            unsigned long number = period == std::string::npos
                                       ? 0
                                       : std::strtoul(name.c_str() + period + 1, nullptr, 10);
            if (number > highest)
            {
                highest = number;
            }
        }
    }
    // With no matching file numbering starts at 001; after 999 it goes back to 000, which keeps
    // the number at three digits.
    unsigned long next = !any ? 1 : (highest >= 999 ? 0 : highest + 1);
    int written = platform::FormatC(backupPath, size, "%s%03lu", base.c_str(), next);
    // A name that did not fit is refused, since a cut-off path could name some other file.
    if (written < 0 || static_cast<size_t>(written) >= size)
    {
        if (size > 0)
        {
            backupPath[0] = '\0';
        }
        return false;
    }
    return true;
}

bool OpenLogFile(const char* deviceName)
{
    if (!IsLoggingOn() || deviceName == nullptr || deviceName[0] == '\0')
    {
        return false;
    }
    platform::LocalTime now = platform::GetLocalTime();
    // The date holds only digits, so the pattern keeps the single "%s" of the name.
    char date[kTimeTextSize];
    FormatLogTime(now, 3, date, sizeof date);
    std::string pattern = std::string("VELGRIN Log (%s) ") + date;
    char path[kMaxConfigPath];
    if (!GetDeviceFilePath(deviceName, pattern.c_str(), path))
    {
        return false;
    }

    std::lock_guard lock(g_LogMutex);
    // Only one message log is open at a time; opening another ends the previous one with its stop
    // line.
    CloseLogLocked();

    const char* mode = "a";
    long long existing = platform::FileSize(path);
    // A log above the size limit is copied to a backup and started afresh; a smaller one is
    // continued.
    if (existing > kLogRollOverSize)
    {
        char backup[kMaxConfigPath + 8];
        if (MakeLogBackupName(path, backup, sizeof backup))
        {
            platform::CopyFile(path, backup); // a failed copy still restarts the log
        }
        mode = "w";
    }
    g_Log = std::fopen(path, mode);
    if (g_Log == nullptr)
    {
        UpdateActive();
        return false;
    }
    char stamp[kTimeTextSize];
    FormatLogTime(now, 0, stamp, sizeof stamp);
    std::fprintf(g_Log, "Start time %s\n", stamp);
    std::fflush(g_Log);
    UpdateActive();
    return true;
}

void CloseLogFile()
{
    std::lock_guard lock(g_LogMutex);
    CloseLogLocked();
}

bool IsLogFileOpen()
{
    std::lock_guard lock(g_LogMutex);
    return g_Log != nullptr;
}

void SetLogSink(LogSink* sink)
{
    // Release here pairs with the acquire in VWriteToLogFile, so a thread that sees the pointer
    // also sees the finished sink.
    g_Sink.store(sink, std::memory_order_release);
}

void WriteToLogFile(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VWriteToLogFile(format, args);
    va_end(args);
}

void VWriteToLogFile(const char* format, va_list args)
{
    LogSink* sink = g_Sink.load(std::memory_order_acquire);
    // With neither a sink nor an active file the call ends before any formatting.
    if ((sink == nullptr && !g_LogActive.load(std::memory_order_acquire)) || format == nullptr)
    {
        return;
    }
    char message[kMaxMessage + 1];
    int length = platform::VFormatC(message, sizeof message, format, args);
    if (length < 0)
    {
        return;
    }
    // The sink gets the bare message, without stamp or repeat folding. No lock is held, so several
    // threads may be inside it at once.
    if (sink != nullptr)
    {
        sink->Line(message);
        return;
    }
    char stamp[kTimeTextSize];
    FormatLogTime(platform::GetLocalTime(), 1, stamp, sizeof stamp);

    std::lock_guard lock(g_LogMutex);
    // Tested again under the lock, because the log may have been closed since the first test.
    if (g_Log == nullptr || !g_LogActive.load(std::memory_order_relaxed))
    {
        return;
    }
    // An empty remembered line means there is none to compare with, so an empty message is not
    // counted as a repeat.
    if (g_LastMessage[0] != '\0' && std::strcmp(g_LastMessage, message) == 0)
    {
        ++g_RepeatCount;
        return;
    }
    FlushRepeatsLocked(stamp);
    std::memcpy(g_LastMessage, message, sizeof g_LastMessage);
    // The message brings its own newline; none is added here.
    std::fprintf(g_Log, "<<%s>>%s", stamp, message);
    std::fflush(g_Log);
}

bool OpenForceLog(const char* deviceName)
{
    std::lock_guard lock(g_ForceMutex);
    // The previous force log is closed even when the new name is then refused.
    if (g_ForceLog != nullptr)
    {
        std::fclose(g_ForceLog);
        g_ForceLog = nullptr;
    }
    // The name comes from a file name; it must not lead out of the working directory.
    if (!IsSafeDeviceName(deviceName))
    {
        return false;
    }
    std::string path = platform::FormatCString("Forces (%s).txt", deviceName);
    g_ForceLog = std::fopen(path.c_str(), "w");
    if (g_ForceLog == nullptr)
    {
        return false;
    }
    // The column order must match the order in which WriteForceLogRow lists its arrays.
    std::fputs("Time\tF[0]\tF[1]\tF[2]\tF[3]\tF[4]\tF[5]\tTCu[0]\tTCu[1]\tTCu[2]\tTCu[3]\tTCu[4]"
               "\tTCu[5]\tTFe[0]\tTFe[1]\tTFe[2]\tTFe[3]\tTFe[4]\tTFe[5]\n",
               g_ForceLog);
    std::fflush(g_ForceLog);
    return true;
}

void CloseForceLog()
{
    std::lock_guard lock(g_ForceMutex);
    if (g_ForceLog != nullptr)
    {
        std::fclose(g_ForceLog);
        g_ForceLog = nullptr;
    }
}

bool IsForceLogOpen()
{
    std::lock_guard lock(g_ForceMutex);
    return g_ForceLog != nullptr;
}

// Writes a row only when a force component exceeds the continuous maximum and the tenth of a
// second has changed, which keeps file access on the servo path rare.
void WriteForceLogRow(const _VELGRIN_DEVICE_DATA& data, const double force[6])
{
    std::lock_guard lock(g_ForceMutex);
    if (g_ForceLog == nullptr)
    {
        return;
    }
    bool above = false;
    for (int i = 0; i < 6; ++i)
    {
        above = above || std::fabs(force[i]) > data.NominalMaxContinuousForce;
    }
    if (!above)
    {
        return;
    }
    platform::LocalTime now = platform::GetLocalTime();
    // 340 ms and 399 ms both give 3, so the second is skipped; 400 ms gives 4 and is written.
    int tenth = now.millisecond / 100;
    if (tenth == g_LastForceTenth)
    {
        return;
    }
    g_LastForceTenth = tenth;

    // Formatted into a fixed buffer: this runs on the force path of the servo tick.
    const MotorThermalState& thermal = data.MotorThermalState;
    char row[1024];
    size_t used = 0;
    auto append = [&row, &used](int written)
    {
        if (written > 0)
        {
            // Capped one below the buffer size, so the space left for the next value never reaches
            // zero and a long row is cut off instead of overrunning.
            used = std::min(used + static_cast<size_t>(written), sizeof row - 1);
        }
    };
    append(platform::FormatC(row, sizeof row, "%02d:%02d:%02d.%03d", now.hour, now.minute,
                             now.second, now.millisecond));
    const double* columns[3] = {force, thermal.WindingTemp, thermal.HousingTemp};
    for (const double* values : columns)
    {
        for (int i = 0; i < 6; ++i)
        {
            append(platform::FormatC(row + used, sizeof row - used, "\t%f", values[i]));
        }
    }
    std::fputs(row, g_ForceLog);
    std::fputc('\n', g_ForceLog);
    // Flushed row by row, so the rows up to a crash are in the file.
    std::fflush(g_ForceLog);
}

unsigned LogThreadId()
{
    return static_cast<unsigned>(::gettid());
}
