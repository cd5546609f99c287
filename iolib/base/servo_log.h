#pragma once
// The servo loop's diagnostic lines. ServoLog is the one place that hands them to the
// library's diagnostic log.

// The calling thread's identifier for the "TID(%X, %d) " prefix.
unsigned ServoThreadId();

void ServoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go instead of the diagnostic log (tests capture them); null, the default,
// sends them to the diagnostic log.
using ServoLogSink = void (*)(const char* line);
void SetServoLogSink(ServoLogSink sink);
