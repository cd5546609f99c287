/*
 * Logs an exception caught at the C boundary, replacing null texts with placeholders.
 */
#include "base/call_guard.h"

#include "base/diagnostic_log.h"

void LogEscapedException(const char* call, const char* what) noexcept
{
    WriteToLogFile("Exception in %s: %s\n", call != nullptr ? call : "?",
                   what != nullptr ? what : "");
}
