#pragma once
// The servo loop's diagnostic lines. ServoLog is the one place that hands them to the
// library's diagnostic log.

// The calling thread's identifier for the "TID(%X, %d) " prefix.
unsigned ServoThreadId();

void ServoLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where the lines go until the diagnostic log takes them; null drops them.
using ServoLogSink = void (*)(const char* line);
void SetServoLogSink(ServoLogSink sink);
