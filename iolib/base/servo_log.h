#pragma once
// The servo loop's diagnostic lines, handed to the library's diagnostic log (or the log sink
// a test installed, see base/diagnostic_log.h).

// The calling thread's identifier for the "TID(%X, %d) " prefix.
unsigned ServoThreadId();

void ServoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
