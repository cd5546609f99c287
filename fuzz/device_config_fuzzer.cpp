// libFuzzer target for the .config reader: a device file is text anyone with the folder may
// have edited, so no text may overrun a field, put a non-finite number or a code outside
// the tables into the record, or touch what the file does not hold (the device's name and
// index). A record read from any text is written and read back and must come back the same.
// The first input byte picks whether the null model is allowed, and now and then that the
// record goes through its file rather than its text.
#include "config/device_config.h"
#include "fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using fuzz::Require;

namespace
{

// The configuration directory of the round trips through the file.
void UseScratchDirectory()
{
    static const bool set =
        setenv("VELGRIN_CONFIG_DIRECTORY", fuzz::MakeScratchFolder().c_str(), 1) == 0;
    Require(set);
}

struct DoubleKey
{
    const char* key;
    double CVELGRINDevice::*field;
};

const DoubleKey kDoubles[] = {
    {"L1", &CVELGRINDevice::L1},
    {"L2", &CVELGRINDevice::L2},
    {"L3", &CVELGRINDevice::L3},
    {"Reduction1", &CVELGRINDevice::Reduction1},
    {"Reduction2", &CVELGRINDevice::Reduction2},
    {"Reduction3", &CVELGRINDevice::Reduction3},
    {"Reduction4", &CVELGRINDevice::Reduction4},
    {"Reduction5", &CVELGRINDevice::Reduction5},
    {"Reduction6", &CVELGRINDevice::Reduction6},
    {"NominalMaxStiffness", &CVELGRINDevice::NominalMaxStiffness},
    {"NominalMaxDamping", &CVELGRINDevice::NominalMaxDamping},
    {"NominalMaxForce", &CVELGRINDevice::NominalMaxForce},
    {"NominalMaxContinuousForce", &CVELGRINDevice::NominalMaxContinuousForce},
    {"NominalMaxTorqueStiffness", &CVELGRINDevice::NominalMaxTorqueStiffness},
    {"NominalMaxTorqueDamping", &CVELGRINDevice::NominalMaxTorqueDamping},
    {"NominalMaxTorqueForce", &CVELGRINDevice::NominalMaxTorqueForce},
    {"NominalMaxTorqueContinuousForce", &CVELGRINDevice::NominalMaxTorqueContinuousForce},
    {"ResetAngle0", &CVELGRINDevice::ResetAngle0},
    {"ResetAngle1", &CVELGRINDevice::ResetAngle1},
    {"ResetAngle2", &CVELGRINDevice::ResetAngle2},
    {"ResetAngle3", &CVELGRINDevice::ResetAngle3},
    {"ResetAngle4", &CVELGRINDevice::ResetAngle4},
    {"ResetAngle5", &CVELGRINDevice::ResetAngle5},
    {"WorkspaceOffset0", &CVELGRINDevice::WorkspaceOffset0},
    {"WorkspaceOffset1", &CVELGRINDevice::WorkspaceOffset1},
    {"WorkspaceOffset2", &CVELGRINDevice::WorkspaceOffset2},
};

const int32_t CVELGRINDevice::*const kInts[] = {
    &CVELGRINDevice::ModelType,
    &CVELGRINDevice::Zylith3Button,
    &CVELGRINDevice::Channel,
    &CVELGRINDevice::Extra6DOFOption,
    &CVELGRINDevice::SoftwareInterrupt,
    &CVELGRINDevice::HighForce,
    &CVELGRINDevice::Gimbal,
    &CVELGRINDevice::ReverseHandle,
    &CVELGRINDevice::EPPDevice,
    &CVELGRINDevice::SerialNumber1394,
};

// What the file keeps of a value: its "%f" text, read back. A line longer than a token
// (a magnitude of some 1e215 and more) is split by the reader and not expected whole.
bool SameAsWritten(const char* key, double read, double written)
{
    char text[400];
    std::snprintf(text, sizeof text, "%f", written);
    if (std::strlen(key) + 1 + std::strlen(text) > 255)
        return true;
    return read == std::strtod(text, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    UseScratchDirectory();
    const bool allowNull = data[0] & 1;
    if (allowNull)
        setenv("ZQV_ALLOW_NULL_VELGRIN", "1", 1);
    else
        unsetenv("ZQV_ALLOW_NULL_VELGRIN");
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    CVELGRINDevice d;
    std::strcpy(d.DeviceName, "fuzz");
    d.DeviceIndex = 7;
    const int result = d.ReadDeviceConfigText(text);

    Require(result == 0 || result == 1);
    Require(result == 1 || (!allowNull && d.ModelType == kModelNull));
    Require(std::strcmp(d.DeviceName, "fuzz") == 0 && d.DeviceIndex == 7);
    Require(d.ModelType == 0 || d.ModelType == 1 || (d.ModelType >= 3 && d.ModelType <= 8));
    Require(d.CardType >= 0 && d.CardType <= 5);
    Require(std::memchr(d.HostName, '\0', sizeof d.HostName) != nullptr);
    Require(std::strlen(d.HostName) <= 246); // what of a token follows "HostName="
    for (const DoubleKey& k : kDoubles)
        Require(std::isfinite(d.*k.field));
    if (result == 0)
        return 0;

    // Written and read back into a new record, the record stays what it was. Now and then
    // through the file itself (its replacement is synced to disk, which is slow).
    CVELGRINDevice back;
    std::strcpy(back.DeviceName, "fuzz");
    if ((data[0] & 0xFE) == 0xFE)
    {
        Require(d.WriteDeviceConfigFile());
        Require(back.ReadDeviceConfigFile() == 1);
    }
    else
        Require(back.ReadDeviceConfigText(d.DeviceConfigText()) == 1);
    for (const DoubleKey& k : kDoubles)
        Require(SameAsWritten(k.key, back.*k.field, d.*k.field));
    for (auto field : kInts)
        Require(back.*field == d.*field);
    Require(back.CardType == (d.ModelType == kModelNull ? kCardNull : d.CardType));
    Require(std::memcmp(back.SafetyKey, d.SafetyKey, sizeof d.SafetyKey) == 0);
    Require(std::strcmp(back.HostName, d.HostName) == 0 || d.HostName[0] == '\0');
    Require(back.ConfigOption == d.ConfigOption && back.FilterGimbalSize == d.FilterGimbalSize);
    return 0;
}
