#pragma once
// Per-model parameter tables: encoder resolutions, motor table, thermal parameters and
// workspace boxes, keyed by ModelType and, for the Vantor models, the link lengths.
// Each answers false for a model or link-length combination it does not know.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_device_data.h>

bool GetEncoderResolutions(double L1, double L2, double radiansPerCount[6], int32_t modelType);

// The Kestal's DAC budget depends on the text descriptor of its IEEE 1394 unit, which is
// read only when `connection` is on IEEE 1394 (its Port is the node index).
bool GetMotorTable(const ConnectionConfig& connection, double L1, double L2, int32_t modelType,
                   MotorTable& table);
bool GetMotorTypeConstants(MotorTable& table);

bool GetThermalModelParameters(MotorThermalState& state, const int32_t motorType[6]);

bool ConfigureWorkspaceInfo(const ConnectionConfig& connection, double L1, double L2,
                            const _VELGRIN_DEVICE_DATA& data, _VELGRIN_INFO_STRUCT& info);
bool GetWorkspaceLimits(double L1, double L2, int32_t modelType, _VELGRIN_INFO_STRUCT& info);

// Reads the text descriptor of IEEE 1394 device `node` into `text` (256 bytes); false when
// the device cannot be opened or has no text. Read1394DeviceText of the bus lookup unless
// replaced; with no reader (null) every descriptor counts as unreadable.
using DeviceTextReader = bool (*)(int node, char* text);
void SetDeviceTextReader(DeviceTextReader reader);
