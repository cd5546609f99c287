#pragma once
// The three ways the reset angles are shown and typed (radians, degrees and the registry's
// signed fixed point with 24 fraction bits), and the decimal numbers of the Advance page.
#include "config/device_config.h"

#include <optional>
#include <string>
#include <vector>

namespace configapp
{

enum ResetAngleFormat
{
    kFormatRadians = 0,
    kFormatDegrees = 1,
    kFormatRegistry = 2,
};

// Failure bit of reset angle i in a failure mask.
constexpr int ResetAngleFailureBit(int i)
{
    return 0x100000 << i;
}

// A decimal number as a user types it (blanks around it, an optional sign, the C locale's
// '.'), finite only: "nan", "inf" and trailing text are refused.
std::optional<double> ParseDecimal(const std::string& text);

// "%.6f" of a finite value in the C locale's form, whatever the process's locale.
std::string FormatFixed6(double value);

// The text of one angle (radians) in a format: "%.6f" of the radians or of the degrees;
// "0x%08x" of the angle times 2^24 in the registry format. Nothing for an angle the format
// cannot hold: not finite, or in the registry format not strictly between -128 and 128.
std::optional<std::string> FormatResetAngle(double radians, int format);

// Reads six angle texts in a format into `angles` (radians). An angle that does not read
// keeps its value, logs "Failed to convert Reset Angle <i> edit box to valid double number"
// and sets its failure bit; the result is the mask (0: all six read). The registry format
// takes an unsigned hexadecimal number of at most 32 bits with an optional "0x"; a value
// above 128 is negative (value - 256), and 128 itself does not read.
int ReadResetAngles(const std::string texts[6], int format, double angles[6],
                    std::vector<std::string>& log);

} // namespace configapp
