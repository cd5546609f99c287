#pragma once
// The library's diagnostic log, switched on by ZQV_VKJ_JRV_DEBUG.
#include <VelgrinIoLib42/export.h>

// Writes one time-stamped line (the message is cut to 255 characters; it brings its own
// line break). Does nothing while logging is off or no log is open. Safe from any thread.
// The format must be the caller's own literal: pass outside text as a "%s" argument.
VELGRIN_API void WriteToLogFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
