/*
 * Prepares device readings for drawing the arm, the stylus and the box walls. readArmViewState
 * gathers the raw readings from the library and passes them to armViewState, which does the
 * arithmetic without touching the device. A failed call yields a default state instead of a
 * half-filled one.
 */
#include "testapp/device_views.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <algorithm>
#include <cstring>

ArmViewState armViewState(const ArmReadings& readings)
{
    ArmViewState state;
    state.valid = true;
    state.hasGimbal = readings.hasGimbal;
    state.button0 = readings.hasGimbal ? readings.button0 : 0;
    state.button1 = readings.hasGimbal ? readings.button1 : -1;

    constexpr float kDegreesPerRadian = 180.0f / 3.14159f;
    std::array<float, 6>& a = state.angles;
    for (int i = 0; i < 3; ++i)
        a[i] = readings.joints[i] * kDegreesPerRadian;
    if (readings.hasGimbal)
        for (int i = 0; i < 3; ++i)
            a[3 + i] = readings.gimbal[i] * kDegreesPerRadian;

    a[1] = -a[1];
    // Uses a[1] after its sign change, so the order matters. Joints of 30 and 50 degrees give a[1]
    // = -30 and a[2] = -50 + 30 = -20.
    a[2] = -a[2] - a[1];
    if (readings.hasGimbal)
    {
        a[3] = -a[3];
        a[4] = -a[4];
    }
    return state;
}

ArmViewState readArmViewState(int handle)
{
    if (handle < 0)
        return {};
    ArmReadings readings;
    const int gimbal = velgrin_check_for_gimbal(handle);
    if (gimbal < 0)
        return {};
    // Negative was an error and has returned above; zero means no gimbal, and its switches and
    // encoders are then not queried.
    readings.hasGimbal = gimbal > 0;
    if (readings.hasGimbal)
    {
        readings.button0 = get_stylus_switch(handle, 0);
        const char* model = get_velgrin_model_type(handle);
        if (readings.button0 < 0 || model == nullptr)
            return {};
        if (std::strcmp(model, kKestalModelText) == 0)
        {
            readings.button1 = get_stylus_switch(handle, 1);
            if (readings.button1 < 0)
                return {};
        }
    }
    if (get_velgrin_encoders(handle, readings.joints.data()) != 0)
        return {};
    if (readings.hasGimbal && get_gimbal_encoders(handle, readings.gimbal.data()) != 0)
        return {};
    return armViewState(readings);
}

StylusMatrix identityStylusMatrix()
{
    StylusMatrix m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

bool readStylusMatrix(int handle, StylusMatrix& matrix)
{
    // Reading into a copy leaves the caller's matrix unchanged when the call fails.
    StylusMatrix read = matrix;
    if (handle < 0 || get_stylus_matrix(handle, read.data()) != 0)
        return false;
    matrix = read;
    return true;
}

void BoxWallFlags::update(const std::array<int32_t, kBoxWalls>& counters, bool checkActive)
{
    if (!checkActive)
        return;
    // A passed wall stays passed even if its counter is reset later.
    for (int w = 0; w < kBoxWalls; ++w)
        if (counters[w] >= kWallPassCount)
            passed[w] = true;
    allWalls = std::all_of(passed.begin(), passed.end(), [](bool p) { return p; });
}
