/*
 * Converts the six reset angles between the text in the edit boxes and radians, in one of three
 * formats: radians, degrees, or a 32-bit registry word. The word is a signed fixed-point number
 * with 24 fractional bits, so 0x01000000 is 1 radian. Text that is not a complete, valid number is
 * refused and not read in part, and ReadResetAngles reports each refusal in its mask and the log.
 */
#include "configapp/reset_angles.h"

#include "configapp/model_defaults.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace configapp
{

namespace
{

constexpr double kRegistryScale = 16777216.0; // 2^24
constexpr double kRegistryLimit = 128.0;      // 2^31 / 2^24

std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<uint32_t> ParseRegistryWord(const std::string& text)
{
    // Blanks around the word and a 0x prefix are optional. The prefix is removed by hand because
    // from_chars does not accept one; a lone "0x" stays as it is and is refused at the x.
    std::string t = Trimmed(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    if (t.empty())
        return std::nullopt;
    // Wider than the result, so that nine digits such as 100000000 are read in full and refused by
    // the range test.
    uint64_t value = 0;
    const char* end = t.data() + t.size();
    const auto [ptr, ec] = std::from_chars(t.data(), end, value, 16);
    if (ec != std::errc() || ptr != end || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

std::string FormatFixed6(double value)
{
    // The largest double has 309 whole digits; with sign, point and decimals that is 317
    // characters.
    char text[400]; // a double's whole digits and six decimals
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

std::optional<double> ParseDecimal(const std::string& text)
{
    std::string t = Trimmed(text);
    if (!t.empty() && t[0] == '+')
        t = t.substr(1);
    if (t.empty())
        return std::nullopt;
    double value = 0;
    const char* end = t.data() + t.size();
    // from_chars ignores the locale, so a decimal comma of the user's locale never changes
    // what the number means; "general" refuses hexadecimal floating text.
    const auto [ptr, ec] = std::from_chars(t.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> FormatResetAngle(double radians, int format)
{
    if (!std::isfinite(radians))
        return std::nullopt;
    switch (format)
    {
    case kFormatDegrees:
        return FormatFixed6(radians * kRadiansToDegrees);
    case kFormatRegistry:
    {
        // Outside (-128, 128) the fixed point would wrap into another angle.
        if (!(radians > -kRegistryLimit && radians < kRegistryLimit))
            return std::nullopt;
        // Truncates toward zero: 1.5 gives 0x01800000 and -1 gives 0xff000000. Within the limit
        // the magnitude stays below 2^31, so the word 0x80000000, which ReadResetAngles refuses,
        // is never produced.
        const auto fixed = static_cast<int64_t>(std::trunc(radians * kRegistryScale));
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x",
                      static_cast<unsigned>(static_cast<uint32_t>(fixed & 0xFFFFFFFF)));
        return std::string(text);
    }
    default:
        return FormatFixed6(radians);
    }
}

int ReadResetAngles(const std::string texts[6], int format, double angles[6],
                    std::vector<std::string>& log)
{
    int mask = 0;
    for (int i = 0; i < 6; ++i)
    {
        std::optional<double> value;
        if (format == kFormatRegistry)
        {
            if (const auto word = ParseRegistryWord(texts[i]))
            {
                // The upper half of the words holds the negative angles: 0xFF000000 divides to
                // 255, and less 256 that is -1.
                double v = *word / kRegistryScale;
                if (v > kRegistryLimit)
                    v -= 256;
                // 0x80000000 is the one word whose angle has no sign: refused, not wrapped.
                if (v != kRegistryLimit)
                    value = v;
            }
        }
        else if (const auto number = ParseDecimal(texts[i]))
        {
            const double v = format == kFormatDegrees ? *number * kDegreesToRadians : *number;
            if (std::isfinite(v))
                value = v;
        }
        if (value)
            angles[i] = *value;
        else
        {
            log.push_back("Failed to convert Reset Angle " + std::to_string(i) +
                          " edit box to valid double number");
            // One bit for each angle that failed. Its entry in angles keeps the caller's value
            // while the others are still converted, so 0 means that all six were read.
            mask |= ResetAngleFailureBit(i);
        }
    }
    return mask;
}

} // namespace configapp
