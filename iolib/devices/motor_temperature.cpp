#include "devices/motor_temperature.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <fstream>
#include <string>

#include <VelgrinIoLib42/velgrin_log.h>

#include "base/library_clock.h"
#include "config/device_config.h"
#include "platform/cnumber.h"
#include "platform/files.h"

namespace
{

constexpr int kMotors = 6;

// A temperature file is five short lines; anything much longer is not one.
constexpr std::streamsize kMaxFileBytes = 4096;

int64_t FileClockSeconds()
{
    return GetLibraryClock().WallClockSeconds();
}

double StepRate(double rate)
{
    return rate > 100.0 ? rate : 100.0;
}

// Heat flows from warm to cold, and one explicit step never moves more heat than would
// bring both sides to a common temperature: `perKelvin` is that amount per kelvin of
// difference. This leaves every ordinary step as it is and keeps the model finite and
// stable for any divisor, a zero one (no resistance: the sides meet) included.
double LimitFlow(double flow, double difference, double perKelvin)
{
    if (difference == 0.0)
    {
        return 0.0;
    }
    const double cap = std::fabs(difference) * perKelvin;
    if (std::isnan(flow) || std::fabs(flow) > cap)
    {
        return std::copysign(cap, difference);
    }
    return std::signbit(flow) == std::signbit(difference) ? flow : 0.0;
}

// The heat per second that would equalise winding and housing within one step of 1 / r.
double WindingHousingCap(const MotorThermalState& st, int i, double r)
{
    return r / (1.0 / (st.WindingSpecificHeat * st.WindingMass[i]) +
                1.0 / (st.HousingSpecificHeat * st.HousingMass[i]));
}

// The same for the housing and the surroundings (which do not warm).
double HousingAmbientCap(const MotorThermalState& st, int i, double r)
{
    return r * st.HousingSpecificHeat * st.HousingMass[i];
}

// The motor is over its limit; a value that is not a number is never within it.
bool OverLimit(double temperature, double limit)
{
    return !(temperature <= limit);
}

// One Euler step of motor i with heat `power` and the two flows.
void Integrate(MotorThermalState& st, int i, double r, double power, double q1, double q2)
{
    const double tw = st.WindingTemp[i];
    const double th = st.HousingTemp[i];
    const double ta = st.AmbientTemp;
    q1 = LimitFlow(q1, tw - th, WindingHousingCap(st, i, r));
    q2 = LimitFlow(q2, th - ta, HousingAmbientCap(st, i, r));
    st.WindingTemp[i] = tw + (power - q1) / (r * st.WindingSpecificHeat * st.WindingMass[i]);
    st.HousingTemp[i] = th + (q1 - q2) / (r * st.HousingSpecificHeat * st.HousingMass[i]);
}

// The linear two-mass model shared by the two-joint and six-joint devices.
int StepLinear(const int32_t dac[6], double rate, MotorThermalState& st, int motors,
               bool resistanceFollowsTemperature)
{
    const double r = StepRate(rate);
    const double ta = st.AmbientTemp;
    for (int i = 0; i < motors; ++i)
    {
        const double tw = st.WindingTemp[i];
        const double th = st.HousingTemp[i];
        double resistance = st.WindingResistance[i];
        if (resistanceFollowsTemperature)
        {
            resistance *= 1.0 + st.ResistanceTempCoeff * (tw - ta);
        }
        const double current = dac[i] * st.AmpsPerCount[i];
        Integrate(st, i, r, resistance * current * current, (tw - th) / st.ResWindingHousing[i],
                  (th - ta) / st.ResHousingAmbient[i]);
    }
    int result = 0;
    for (int i = 0; i < motors; ++i)
    {
        if (OverLimit(st.WindingTemp[i], st.TempLimit[i]))
        {
            result = -1;
        }
    }
    return result;
}

void CopyMeasured(MotorThermalState& st, int motors)
{
    for (int i = 0; i < motors; ++i)
    {
        st.WindingTemp[i] = st.MeasuredWindingTemp[i];
        st.HousingTemp[i] = st.MeasuredHousingTemp[i];
    }
}

void SetAllToLimit(MotorThermalState& st)
{
    for (int i = 0; i < kMotors; ++i)
    {
        st.WindingTemp[i] = st.TempLimit[i];
        st.HousingTemp[i] = st.TempLimit[i];
    }
}

// Cooling only ever lowers a temperature, and never below ambient.
double Cooled(double stored, double cooled, double ambient)
{
    double t = cooled < stored ? cooled : stored;
    return t < ambient ? ambient : t;
}

int CountMotors(const _VELGRIN_DEVICE_DATA& data)
{
    switch (data.ModelType)
    {
    case kModelVantor6DOF:
        return 6;
    case kModelBrantel2DOF:
        return 2;
    default:
        return 3;
    }
}

double Normalize(double t, double limit, double ambient)
{
    return (t - ambient) / (limit - ambient);
}

// What a stored temperature may be: above absolute zero and below a bound far above any
// winding that still works (limits are around 100 C). Anything else did not come from a
// motor and is not restored.
constexpr double kAbsoluteZero = -273.15;
constexpr double kHighestPhysicalTemp = 1000.0;

bool IsPhysicalTemperature(double t)
{
    return std::isfinite(t) && t > kAbsoluteZero && t <= kHighestPhysicalTemp;
}

// The file's line of three values for motors first..first+2. A line that does not give
// three numbers gives ambient; a value that is not a physical temperature leaves its motor's
// temperature as it is. False when such a value was found.
bool ParseTriple(const std::string& line, double* out, const MotorThermalState& st, int first)
{
    double values[3];
    const char* p = line.c_str();
    for (double& v : values)
    {
        const char* end = nullptr;
        v = platform::ParseLeadingDouble(p, &end);
        if (end == p)
        {
            for (int k = 0; k < 3; ++k)
            {
                out[first + k] = st.AmbientTemp;
            }
            return true;
        }
        p = end;
    }
    bool physical = true;
    for (int k = 0; k < 3; ++k)
    {
        if (IsPhysicalTemperature(values[k]))
        {
            out[first + k] = values[k];
        }
        else
        {
            physical = false;
        }
    }
    return physical;
}

// The time of writing. Files of old writers hold only the low 32 bits of the time, as a
// signed number (negative from 2038 on); such a value is taken as the time nearest to now
// with those low bits. Larger values are whole 64-bit times.
int64_t DecodeFileTime(int64_t stored, int64_t now)
{
    if (stored < INT32_MIN || stored > INT32_MAX)
    {
        return stored;
    }
    const uint32_t low = static_cast<uint32_t>(static_cast<int32_t>(stored));
    const int32_t offset = static_cast<int32_t>(low - static_cast<uint32_t>(now));
    return now + offset;
}

int64_t ElapsedSeconds(int64_t now, int64_t then)
{
    int64_t s = 0;
    if (__builtin_sub_overflow(now, then, &s))
    {
        return then < 0 ? INT64_MAX : INT64_MIN;
    }
    return s;
}

// The array behind a parameter kind; kinds outside 1..10 read the winding temperatures.
template <typename State> auto ParameterArray(State& st, int kind) -> decltype(&st.WindingTemp[0])
{
    switch (kind)
    {
    case 1:
        return st.HousingTemp;
    case 2:
        return st.TempLimit;
    case 3:
        return st.CoolMargin;
    case 4:
        return st.IdleCurrent;
    case 5:
        return st.DacOffset;
    case 6:
        return st.WindingHousingDivisor;
    case 7:
        return st.HousingAmbientDivisor;
    case 8:
        return st.HeatFlowBase;
    case 9:
        return st.AmpsPerCount;
    case 10:
        return st.MeasuredWindingOffset;
    default:
        return st.WindingTemp;
    }
}

} // namespace

bool GetTemperatureFilePath(char* path, const char* name)
{
    return GetDeviceFilePath(name, kTemperatureFilePattern, path);
}

void ReadTemperatureFile(MotorThermalState& state, const char* name)
{
    ReadTemperatureFileAt(state, name, FileClockSeconds());
}

void ReadTemperatureFileAt(MotorThermalState& state, const char* name, int64_t nowSeconds)
{
    if (state.UpdateType == kThermalMeasured)
    {
        CopyMeasured(state, kMotors);
        return;
    }
    if (state.UpdateType != kThermalComputed)
    {
        WriteToLogFile("Read Temperature File failed: unknown model update type %d\n",
                       state.UpdateType);
        SetAllToLimit(state);
        return;
    }

    char path[kMaxConfigPath] = {};
    std::string text;
    bool opened = false;
    if (GetTemperatureFilePath(path, name))
    {
        std::ifstream in(path, std::ios::binary);
        if (in)
        {
            opened = true;
            text.resize(static_cast<size_t>(kMaxFileBytes));
            in.read(text.data(), kMaxFileBytes);
            text.resize(static_cast<size_t>(in.gcount()));
        }
    }
    if (!opened)
    {
        WriteToLogFile("Read Temperature File failed %s\n", path);
        return;
    }

    std::string lines[5];
    size_t start = 0;
    for (std::string& line : lines)
    {
        if (start > text.size())
        {
            break;
        }
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        line.assign(text, start, end - start);
        start = end + 1;
    }
    bool physical = ParseTriple(lines[0], state.WindingTemp, state, 0);
    physical = ParseTriple(lines[1], state.HousingTemp, state, 0) && physical;
    physical = ParseTriple(lines[2], state.WindingTemp, state, 3) && physical;
    physical = ParseTriple(lines[3], state.HousingTemp, state, 3) && physical;
    if (!physical)
    {
        WriteToLogFile("Read Temperature File: values that are no temperature were not restored "
                       "from %s\n",
                       path);
    }

    int64_t written = nowSeconds;
    const char* end = nullptr;
    const int64_t stored = platform::ParseLeadingInt64(lines[4].c_str(), &end);
    if (end != lines[4].c_str())
    {
        written = DecodeFileTime(stored, nowSeconds);
    }

    // A clock set back before the time of writing says nothing about how long the motors
    // had to cool; they keep the stored temperatures.
    const int64_t elapsed = ElapsedSeconds(nowSeconds, written);
    if (elapsed > 0)
    {
        CoolMotorTemperatures(state, elapsed);
    }
}

void CoolMotorTemperatures(MotorThermalState& state, int64_t elapsedSeconds)
{
    const double s = static_cast<double>(elapsedSeconds);
    const double ta = state.AmbientTemp;
    for (int i = 0; i < kMotors; ++i)
    {
        const double c1 = state.CoolCoeff1[i], c2 = state.CoolCoeff2[i];
        const double c3 = state.CoolCoeff3[i], c4 = state.CoolCoeff4[i];
        const double c5 = state.CoolCoeff5[i], c6 = state.CoolCoeff6[i];
        const double c7 = state.CoolCoeff7[i];
        const double tw0 = state.WindingTemp[i];
        const double th0 = state.HousingTemp[i];
        const double w = (ta + tw0 - 2.0 * th0) * c3;
        const double u = (ta - tw0) * c2;
        const double p = (w + u) * c1 + tw0 - ta;
        const double q = -u - w;
        const double e1 = std::exp(-c6 * s);
        const double e2 = std::exp(-c7 * s);
        const double tw1 = ta + p * e1 + c1 * q * e2;
        const double th1 = tw1 + (-p * c4 * e1 - q * c5 * e2) * state.ResWindingHousing[i] *
                                     state.WindingSpecificHeat * state.WindingMass[i];
        state.WindingTemp[i] = Cooled(tw0, tw1, ta);
        state.HousingTemp[i] = Cooled(th0, th1, ta);
    }
}

void WriteTemperatureFile(const MotorThermalState& state, const char* name)
{
    WriteTemperatureFileAt(state, name, FileClockSeconds());
}

void WriteTemperatureFileAt(const MotorThermalState& state, const char* name, int64_t nowSeconds)
{
    char path[kMaxConfigPath] = {};
    if (!GetTemperatureFilePath(path, name))
    {
        WriteToLogFile("Write Temperature File failed %s\n", path);
        return;
    }

    const double* winding = state.WindingTemp;
    const double* housing = state.HousingTemp;
    if (state.UpdateType == kThermalMeasured)
    {
        winding = state.MeasuredWindingTemp;
        housing = state.MeasuredHousingTemp;
    }
    else if (state.UpdateType != kThermalComputed)
    {
        WriteToLogFile("Write Temperature File failed: unknown model update type %d\n",
                       state.UpdateType);
        winding = state.TempLimit;
        housing = state.TempLimit;
    }

    std::string text;
    text += platform::FormatCString("%.2f %.2f %.2f\n", winding[0], winding[1], winding[2]);
    text += platform::FormatCString("%.2f %.2f %.2f\n", housing[0], housing[1], housing[2]);
    text += platform::FormatCString("%.2f %.2f %.2f\n", winding[3], winding[4], winding[5]);
    text += platform::FormatCString("%.2f %.2f %.2f\n", housing[3], housing[4], housing[5]);
    text += platform::FormatCString("%" PRId64 "\n", nowSeconds);
    if (!platform::ReplaceFileAtomically(path, text))
    {
        WriteToLogFile("Write Temperature File failed %s\n", path);
    }
}

int UpdateTemperatureModel(const int32_t dac[6], double rate, MotorThermalState& st)
{
    constexpr int kThreeMotors = 3;
    if (st.UpdateType == kThermalMeasured)
    {
        CopyMeasured(st, kThreeMotors);
        for (int i = 0; i < kThreeMotors; ++i)
        {
            if (OverLimit(st.WindingTemp[i], st.TempLimit[i]))
            {
                return -1;
            }
        }
        return 0;
    }
    if (st.UpdateType != kThermalComputed)
    {
        WriteToLogFile("Update Temperature model failed: unknown model update type %d\n",
                       st.UpdateType);
        return -1;
    }

    const double r = StepRate(rate);
    const double ta = st.AmbientTemp;
    const double alpha = st.ResistanceTempCoeff;
    for (int i = 0; i < kThreeMotors; ++i)
    {
        const double tw = st.WindingTemp[i];
        const double th = st.HousingTemp[i];
        // The amplifier never quite reaches zero current: the offset pushes away from zero,
        // and a command of 0 counts as negative.
        const double offset = std::trunc(st.DacOffset[i]);
        const double counts = dac[i] > 0 ? dac[i] + offset : dac[i] - offset;
        const double resistance = st.WindingResistance[i] * (1.0 + alpha * (tw - ta));
        const double current = counts * st.AmpsPerCount[i];
        const double power =
            resistance * (current * current + st.IdleCurrent[i] * st.IdleCurrent[i]);

        const double dwh = tw - th;
        const double kwh = st.WindingHousingCoeff[i] * dwh;
        const double q1 = dwh * kwh * kwh / st.WindingHousingDivisor[i];
        const double dha = th - ta;
        const double kha = st.HousingAmbientCoeff[i] * dha;
        const double grow = 1.0 + alpha * dha;
        const double q2 =
            dha * kThermalFourPi * grow * grow * kha * kha / st.HousingAmbientDivisor[i];
        Integrate(st, i, r, power, q1, q2);
    }
    for (int i = 0; i < kThreeMotors; ++i)
    {
        if (OverLimit(st.WindingTemp[i], st.TempLimit[i]))
        {
            return -1;
        }
    }
    return 0;
}

int UpdateTemperatureModel2DOF(const int32_t dac[6], double rate, MotorThermalState& state)
{
    return StepLinear(dac, rate, state, 2, false);
}

int UpdateTemperatureModel6DOF(const int32_t dac[6], double rate, MotorThermalState& state)
{
    return StepLinear(dac, rate, state, 6, true);
}

int UpdateTemperatureModelKestal(const int32_t dac[6], double rate, MotorThermalState& st)
{
    constexpr int kThreeMotors = 3;
    const double r = StepRate(rate);
    const double ta = st.AmbientTemp;
    for (int i = 0; i < kThreeMotors; ++i)
    {
        const double tw = st.WindingTemp[i];
        const double th = st.HousingTemp[i];
        // The amplifier's current limit falls as the winding warms.
        const double x = tw - 25.0;
        const double limit =
            1.8214 * std::exp(x / -216.3713) - 0.0045 - 0.2669 * std::exp(x / -19.7791);
        double current = std::fabs(dac[i] * st.AmpsPerCount[i]);
        if (limit < current)
        {
            current = limit;
        }
        if (!(current > 0.0))
        {
            current = 0.0;
        }
        Integrate(st, i, r, current * current * st.WindingResistance[i],
                  (tw - th) / st.ResWindingHousing[i], (th - ta) / st.ResHousingAmbient[i]);
    }
    for (int i = 0; i < kThreeMotors; ++i)
    {
        if (OverLimit(st.HousingTemp[i], st.TempLimit[i]))
        {
            return -1;
        }
    }
    return 0;
}

void SetMotorHeatFlowBase(MotorThermalState& state, int motor, double base)
{
    state.HeatFlowBase[motor] = base;
    state.WindingHousingDivisor[motor] = base / (state.DivisorConstant1 * kThermalFourPi);
    state.HousingAmbientDivisor[motor] = base / (state.DivisorConstant2 * kThermalFourPi);
}

bool AreMotorsStillTooWarm(const _VELGRIN_DEVICE_DATA& data, int motors)
{
    const MotorThermalState& st = data.MotorThermalState;
    const double* temps = data.ModelType == kModelKestal ? st.HousingTemp : st.WindingTemp;
    for (int i = 0; i < motors && i < kMotors; ++i)
    {
        if (OverLimit(temps[i], st.TempLimit[i] - st.CoolMargin[i]))
        {
            return true;
        }
    }
    return false;
}

int GetVelgrinTemp(const _VELGRIN_DEVICE_DATA& data, double t[3])
{
    const MotorThermalState& st = data.MotorThermalState;
    switch (data.ModelType)
    {
    case kModelKestal:
        t[0] = st.HousingTemp[0];
        t[1] = st.HousingTemp[1];
        t[2] = st.HousingTemp[2];
        break;
    case kModelBrantel2DOF:
        t[0] = st.HousingTemp[0];
        t[1] = st.HousingTemp[1];
        break;
    default:
        t[0] = st.WindingTemp[0];
        t[1] = st.WindingTemp[1];
        t[2] = st.WindingTemp[2];
        break;
    }
    return 0;
}

int GetVelgrinTempNormalized(const _VELGRIN_DEVICE_DATA& data, double t[3])
{
    const MotorThermalState& st = data.MotorThermalState;
    GetVelgrinTemp(data, t);
    for (int i = 0; i < 3; ++i)
    {
        t[i] = Normalize(t[i], st.TempLimit[i], st.AmbientTemp);
    }
    return 0;
}

int GetVelgrinTemp6DOF(const _VELGRIN_DEVICE_DATA& data, double t[6])
{
    GetVelgrinTemp(data, t);
    const bool gimbalMotors = data.ModelType == kModelVantor6DOF;
    for (int i = 3; i < 6; ++i)
    {
        t[i] = gimbalMotors ? data.MotorThermalState.WindingTemp[i] : 0.0;
    }
    return 0;
}

int GetVelgrinTempNormalized6DOF(const _VELGRIN_DEVICE_DATA& data, double t[6])
{
    const MotorThermalState& st = data.MotorThermalState;
    GetVelgrinTemp6DOF(data, t);
    const int motors = data.ModelType == kModelVantor6DOF ? 6 : 3;
    for (int i = 0; i < motors; ++i)
    {
        t[i] = Normalize(t[i], st.TempLimit[i], st.AmbientTemp);
    }
    return 0;
}

int GetVelgrinTempAdvance(const _VELGRIN_DEVICE_DATA& data, int kind, double v[6])
{
    const double* values = ParameterArray(data.MotorThermalState, kind);
    const int motors = CountMotors(data);
    for (int i = 0; i < kMotors; ++i)
    {
        v[i] = i < motors ? values[i] : 0.0;
    }
    return 0;
}

int SetVelgrinTempAdvance(_VELGRIN_DEVICE_DATA& data, int kind, const double v[6])
{
    // The temperatures themselves are the model's; only its parameters can be set.
    if (kind < 2 || kind > 10)
    {
        return 0;
    }
    MotorThermalState& st = data.MotorThermalState;
    double* values = ParameterArray(st, kind);
    const int motors = CountMotors(data);
    for (int i = 0; i < motors; ++i)
    {
        // An infinite limit or margin would switch the temperature protection off, and a
        // value that is not a number would spread through the model; such a motor keeps
        // its setting.
        if (!std::isfinite(v[i]))
        {
            continue;
        }
        if (kind == 8)
        {
            SetMotorHeatFlowBase(st, i, v[i]);
        }
        else
        {
            values[i] = v[i];
        }
    }
    return 0;
}
