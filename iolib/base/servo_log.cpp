/*
 * Forwards the servo loop's printf-style lines to VWriteToLogFile and names threads by their Linux
 * thread id.
 */
#include "base/servo_log.h"

#include "base/diagnostic_log.h"

#include <cstdarg>
#include <sys/syscall.h>
#include <unistd.h>

unsigned ServoThreadId()
{
    return static_cast<unsigned>(::syscall(SYS_gettid));
}

void ServoLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VWriteToLogFile(format, args);
    va_end(args);
}
