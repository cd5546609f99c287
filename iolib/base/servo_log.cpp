#include "base/servo_log.h"

#include "platform/cnumber.h"

#include <VelgrinIoLib42/velgrin_log.h>

#include "base/diagnostic_log.h"

#include <atomic>
#include <cstdarg>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
std::atomic<ServoLogSink> g_Sink{nullptr};
}

unsigned ServoThreadId()
{
    return static_cast<unsigned>(::syscall(SYS_gettid));
}

void SetServoLogSink(ServoLogSink sink)
{
    g_Sink.store(sink);
}

void ServoLog(const char* format, ...)
{
    ServoLogSink sink = g_Sink.load();
    if (sink == nullptr && !IsLoggingOn())
        return;
    // Messages are cut to 255 characters, as every line of the diagnostic log.
    char line[256];
    va_list args;
    va_start(args, format);
    platform::VFormatC(line, sizeof line, format, args);
    va_end(args);
    if (sink != nullptr)
        sink(line);
    else
        WriteToLogFile("%s", line);
}
