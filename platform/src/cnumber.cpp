/*
 * Formats and parses numbers by the rules of the C locale, so the decimal point stays "." whatever
 * locale the program has set. The formatters switch the calling thread's locale for the length of
 * the call, while the double parser passes the locale explicitly. The 32-bit integer parsers
 * narrow the result of the 64-bit one.
 */
#include "platform/cnumber.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace platform
{

namespace
{

locale_t CLocale()
{
    // Created on first use and kept for the life of the process; initialization of a local static
    // is thread-safe.
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the C locale for the lifetime of the object.
class ScopedCLocale
{
public:
    // uselocale returns the locale it replaces, so nested scopes unwind to the right one.
    ScopedCLocale() : previous_(::uselocale(CLocale())) {}
    ~ScopedCLocale() { ::uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

} // namespace

int VFormatC(char* buffer, size_t size, const char* format, va_list args)
{
    ScopedCLocale c;
    return std::vsnprintf(buffer, size, format, args);
}

int FormatC(char* buffer, size_t size, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = VFormatC(buffer, size, format, ap);
    va_end(ap);
    return n;
}

int PrintC(std::FILE* file, const char* format, ...)
{
    ScopedCLocale c;
    va_list ap;
    va_start(ap, format);
    const int n = std::vfprintf(file, format, ap);
    va_end(ap);
    return n;
}

std::string FormatCString(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The first pass uses up ap, so a second pass needs a copy taken beforehand.
    va_copy(copy, ap);
    char small[256];
    int n = VFormatC(small, sizeof small, format, ap);
    va_end(ap);
    std::string out;
    if (n < 0)
        out.clear();
    else if (static_cast<size_t>(n) < sizeof small)
        out.assign(small, static_cast<size_t>(n));
    else
    {
        // The extra byte takes the terminator and is cut off again below. A 256-character result
        // already comes this way, because the small buffer holds 255 characters and the NUL.
        out.resize(static_cast<size_t>(n) + 1);
        VFormatC(out.data(), out.size(), format, copy);
        out.resize(static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

double ParseLeadingDouble(const char* text, const char** end)
{
    char* e = nullptr;
    double v = ::strtod_l(text, &e, CLocale());
    if (end)
        *end = e;
    // With no number at the start, *end equals text, which tells this 0.0 from a parsed zero.
    return e == text ? 0.0 : v;
}

int64_t ParseLeadingInt64(const char* text, const char** end)
{
    char* e = nullptr;
    errno = 0;
    // Text beyond the 64-bit range saturates at its limits, so the 32-bit callers still clamp it
    // to the correct side.
    long long v = std::strtoll(text, &e, 10);
    if (end)
        *end = e;
    return e == text ? 0 : static_cast<int64_t>(v);
}

int32_t ParseLeadingInt32Clamped(const char* text)
{
    int64_t v = ParseLeadingInt64(text);
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

uint32_t ParseLeadingUInt32Clamped(const char* text)
{
    // The field is unsigned but is read as a signed number, as the file format always has:
    // a negative value wraps like the 32-bit store it replaces, larger ones are capped.
    int64_t v = ParseLeadingInt64(text);
    if (v > static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
        return std::numeric_limits<uint32_t>::max();
    if (v < 0)
    {
        // -1 becomes 4294967295; -3000000000 is first raised to -2147483648 and so gives
        // 2147483648.
        if (v < std::numeric_limits<int32_t>::min())
            v = std::numeric_limits<int32_t>::min();
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    return static_cast<uint32_t>(v);
}

} // namespace platform
