#pragma once
// What the C interface's float vectors can hold. A pose or a value that is finite as a
// double may still be beyond the largest float; converted, it would reach the caller as an
// infinity (and the conversion itself is undefined), so such a value is no answer.
#include <cmath>
#include <limits>

inline bool FitsFloat(double value)
{
    return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

inline bool AllFitFloat(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        if (!FitsFloat(values[i]))
            return false;
    return true;
}

// A float result that has no status beside it: the nearest float, the largest one for a
// value beyond it (an infinity would pass for a value), NaN as it is.
inline float NearestFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    if (value > kMax)
        return std::numeric_limits<float>::max();
    if (value < -kMax)
        return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}
