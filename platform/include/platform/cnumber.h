#pragma once
// Number formatting and parsing in the C locale, whatever locale the process (or Qt) set.
// Files such as the .config records always use '.' as the decimal point.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform
{

// printf-style formatting in the C locale. Returns what vsnprintf returns.
int FormatC(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int VFormatC(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
std::string FormatCString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// fprintf in the C locale: for the lines of logs and traces that other programs read back.
int PrintC(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The leading number of `text` as strtod reads it in the C locale; 0.0 when there is none.
double ParseLeadingDouble(const char* text, const char** end = nullptr);

// The leading base-10 integer as strtoll reads it (64 bits); 0 when there is none.
int64_t ParseLeadingInt64(const char* text, const char** end = nullptr);

// The same, clamped to the 32-bit range of the field it goes into.
int32_t ParseLeadingInt32Clamped(const char* text);
uint32_t ParseLeadingUInt32Clamped(const char* text);

} // namespace platform
