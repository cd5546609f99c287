/*
 * Computes the forces of a virtual box whose walls push back and give way when pressed too hard
 * for too long. computeBoxForce turns the depth past each wall into a spring force, limits it for
 * some models and hands it to updateBoxWallCrossings, which blanks it after a break-through and
 * counts the walls. BoxState carries the progress from one tick to the next, so both must see the
 * same state object.
 */
#include "testapp/box_test.h"

#include <cmath>

float boxForceLimit(const BoxDevice& device)
{
    if (device.modelType == 5 || device.modelType == 3)
        return device.nominalMaxForce;
    // Without highForce the limit is four times the continuous force: 2 becomes 8.
    const float continuous = device.nominalMaxContinuousForce;
    return device.highForce ? continuous : continuous * 4.0f;
}

bool boxTestAvailable(const BoxDevice& device)
{
    const float limit = boxForceLimit(device);
    return std::isfinite(limit) && limit > 0.0f && std::isfinite(device.nominalMaxStiffness) &&
           device.nominalMaxStiffness > 0.0f;
}

float boxStiffnessFactor(const BoxDevice& device)
{
    switch (device.modelType)
    {
    case 3:
        return 0.7f;
    case 5:
        return 0.5f;
    default:
        return device.manufacturing ? 1.0f : 0.7f;
    }
}

BoxTick computeBoxForce(const BoxDevice& device, const std::array<float, 3>& p,
                        const std::array<float, 3>& q, BoxState& state)
{
    BoxTick tick;
    const float k = device.nominalMaxStiffness;
    const float limit = boxForceLimit(device);
    state.position = p;
    state.stiffnessFactor = boxStiffnessFactor(device);
    if (device.manufacturing)
        state.wallTransitions = device.modelType == 3   ? device.tabrelWallTransitions
                                : device.modelType == 5 ? device.mollikWallTransitions
                                                        : 3;

    const float s = state.stiffnessFactor;
    for (int a = 0; a < 3; ++a)
    {
        const float x = state.position[a];
        if (x > kBoxHalfEdge)
        {
            // The force points back into the box and uses the depth before clamping: 2 past the
            // wall with s = 0.5 and k = 1 gives -1.
            tick.force[a] = (kBoxHalfEdge - x) * s * k;
            state.position[a] = kBoxHalfEdge;
            tick.outside = true;
        }
        else if (x < -kBoxHalfEdge)
        {
            tick.force[a] = (-kBoxHalfEdge - x) * s * k;
            state.position[a] = -kBoxHalfEdge;
            tick.outside = true;
        }
        else
        {
            tick.force[a] = 0.0f;
        }
        // A position that is not a number pushes nowhere.
        if (!std::isfinite(tick.force[a]))
            tick.force[a] = 0.0f;
    }

    if (device.modelType != 3 && device.modelType != 5)
    {
        const float length =
            std::sqrt(tick.force[0] * tick.force[0] + tick.force[1] * tick.force[1] +
                      tick.force[2] * tick.force[2]);
        if (length > limit)
            for (float& f : tick.force)
                f = f > limit ? limit : f < -limit ? -limit : f;
    }

    updateBoxWallCrossings(limit, q, tick.force, state);
    return tick;
}

void updateBoxWallCrossings(float limit, const std::array<float, 3>& q, std::array<float, 3>& force,
                            BoxState& state)
{
    // A zero force, as inside the box, ends the contact and makes broken walls solid again.
    if (force[0] == 0.0f && force[1] == 0.0f && force[2] == 0.0f)
    {
        state.brokenThrough = false;
        state.overLimitTicks = 0;
    }
    // While broken through, boxForce keeps the last force from before the walls gave way.
    if (state.brokenThrough)
        force = {0.0f, 0.0f, 0.0f};
    else
        state.boxForce = force;

    const float squared = force[0] * force[0] + force[1] * force[1] + force[2] * force[2];
    if (!(limit > 0.0f) || !(squared > limit * limit))
        return;
    // Ticks at or under the limit neither add to this count nor clear it while the contact lasts.
    if (++state.overLimitTicks < kBoxOverLimitTicks)
        return;
    // This tick's force still goes out. Later ticks of the same contact are zeroed above and never
    // exceed the limit, so one break-through is counted once.
    state.brokenThrough = true;
    // Slot 2a is the positive wall and 2a + 1 the negative one, so -Y is slot 3. The wall is
    // chosen by q, not by the position behind the force, and a point beyond two walls counts for
    // both.
    for (int a = 0; a < 3; ++a)
    {
        if (q[a] > kBoxHalfEdge)
            ++state.wallCounters[2 * a];
        else if (q[a] < -kBoxHalfEdge)
            ++state.wallCounters[2 * a + 1];
    }
}

void resetBoxWalls(BoxState& state)
{
    state.wallCounters = {};
    state.brokenThrough = false;
    state.overLimitTicks = 0;
}

bool boxWallDone(int32_t counter)
{
    return counter >= kBoxBreakThroughsToPass;
}

bool boxAllWallsDone(const std::array<int32_t, kBoxWallCount>& counters)
{
    for (int32_t c : counters)
        if (!boxWallDone(c))
            return false;
    return true;
}
