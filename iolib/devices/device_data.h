#pragma once
// Defaults of the device data record.
#include <VelgrinIoLib42/velgrin_device_data.h>

// The thermal model's defaults before the motor tables fill in the per-motor parameters.
void SetThermalStateDefaults(MotorThermalState& state);

// Puts every field of the record to its default, as a device instance starts: no model,
// the 1.0-size link lengths, unit reductions and resolutions, identity stylus transform,
// forces off with the force, velocity and (unless ZQV_DISABLE_TEMP_CHECK is set)
// temperature checks on.
void SetDeviceDataDefaults(_VELGRIN_DEVICE_DATA& data);
