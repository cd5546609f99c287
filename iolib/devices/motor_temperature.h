#pragma once
// The motor temperature model: two thermal masses per motor (winding and housing), stepped
// with every DAC write, cooled analytically over the time between sessions, and kept in
// the temperature file "VELGRIN Temperature (<device name>)" of the configuration
// directory. Also the temperature queries and the parameter access that the device
// instance offers, written here as functions on its data record.
#include <VelgrinIoLib42/velgrin_device_data.h>

#include "devices/device_data.h"

#include <cstdint>

// UpdateType of MotorThermalState.
enum : int32_t
{
    kThermalComputed = 0, // stepped by the model
    kThermalMeasured = 1, // reported by the device
};

// The file name pattern of the temperature file.
inline constexpr const char* kTemperatureFilePattern = "VELGRIN Temperature (%s)";

// The temperature file's path (kMaxConfigPath bytes); false for an empty or unusable name
// or without a configuration directory.
bool GetTemperatureFilePath(char* path, const char* name);

// Reads the temperatures back. With measured temperatures they are taken from the measured
// arrays; with the model, from the file, cooled over the time since it was written (never
// warmer than stored, never below ambient). A missing file leaves the temperatures as they
// are; a damaged line gives ambient for its three motors; a value that is not a physical
// temperature (not finite, not above absolute zero, or above 1000 C) is not restored and its
// motor keeps the temperature it has; a clock set back before the file's time does not cool.
// Failures are logged.
void ReadTemperatureFile(MotorThermalState& state, const char* name);
void ReadTemperatureFileAt(MotorThermalState& state, const char* name, int64_t nowSeconds);

// Replaces the file (atomically) with the temperatures and the time of writing, in 64-bit
// seconds since 1970. Failures are logged.
void WriteTemperatureFile(const MotorThermalState& state, const char* name);
void WriteTemperatureFileAt(const MotorThermalState& state, const char* name, int64_t nowSeconds);

// The analytic cooling of all six motors over `elapsedSeconds` (> 0) from the present
// temperatures.
void CoolMotorTemperatures(MotorThermalState& state, int64_t elapsedSeconds);

// One explicit Euler step of 1 / rate (a rate of 100 Hz or less counts as 100) from the
// signed DAC counts. 0, or -1 when a motor is over its limit afterwards; a temperature or
// limit that is not a number counts as over the limit.
//   UpdateTemperatureModel       three motors, non-linear flows, idle current, DAC offset
//   UpdateTemperatureModel2DOF   motors 0 and 1, linear flows, constant resistance
//   UpdateTemperatureModel6DOF   six motors, linear flows
//   UpdateTemperatureModelKestal three motors, current-limited, the housing is checked
int UpdateTemperatureModel(const int32_t dac[6], double rate, MotorThermalState& state);
int UpdateTemperatureModel2DOF(const int32_t dac[6], double rate, MotorThermalState& state);
int UpdateTemperatureModel6DOF(const int32_t dac[6], double rate, MotorThermalState& state);
int UpdateTemperatureModelKestal(const int32_t dac[6], double rate, MotorThermalState& state);

// Sets the heat-flow base of one motor and the two divisors that follow from it.
void SetMotorHeatFlowBase(MotorThermalState& state, int motor, double base);

// True while one of the first `motors` motors has not cooled by its margin below its
// limit (the housing is compared on the Kestal, ModelType 5, the winding elsewhere). A
// temperature that is not a number has not cooled.
bool AreMotorsStillTooWarm(const _VELGRIN_DEVICE_DATA& data, int motors);

// The temperature queries of the device instance; each returns 0.
// GetVelgrinTemp: the winding temperatures of motors 0..2; the housing on the Kestal; the
// housing of motors 0 and 1 on the two-joint controller (t[2] untouched).
int GetVelgrinTemp(const _VELGRIN_DEVICE_DATA& data, double t[3]);
// (t - ambient) / (limit - ambient) of GetVelgrinTemp.
int GetVelgrinTempNormalized(const _VELGRIN_DEVICE_DATA& data, double t[3]);
// GetVelgrinTemp, then the gimbal windings on the 6-DOF model (ModelType 4), else 0.
int GetVelgrinTemp6DOF(const _VELGRIN_DEVICE_DATA& data, double t[6]);
int GetVelgrinTempNormalized6DOF(const _VELGRIN_DEVICE_DATA& data, double t[6]);

// Parameter access by kind for the device's motors (6 on ModelType 4, 2 on 8, else 3):
// 0 (and any kind outside 1..10) WindingTemp, 1 HousingTemp, 2 TempLimit, 3 CoolMargin,
// 4 IdleCurrent, 5 DacOffset, 6 WindingHousingDivisor, 7 HousingAmbientDivisor,
// 8 HeatFlowBase (setting it recomputes both divisors), 9 AmpsPerCount,
// 10 MeasuredWindingOffset. The getter zeroes the entries past the motors; the setter
// changes kinds 2..10 only, and keeps a motor's value where the new one is not a finite
// number. Both return 0.
int GetVelgrinTempAdvance(const _VELGRIN_DEVICE_DATA& data, int kind, double v[6]);
int SetVelgrinTempAdvance(_VELGRIN_DEVICE_DATA& data, int kind, const double v[6]);
