#pragma once
// The box test's force law: a cube of 80 mm edge around the workspace origin whose walls
// push the stylus back with a spring, and the bookkeeping of break-throughs per wall. Runs
// in the servo tick while the box test's servo flag is set; no allocation, no library call
// (the tick reads the device and hands the values in).
#include <array>
#include <cstdint>

// Walls: 0 x = +40, 1 x = -40, 2 y = +40, 3 y = -40, 4 z = +40 (front, hidden), 5 z = -40.
inline constexpr float kBoxHalfEdge = 40.0f;
inline constexpr int kBoxWallCount = 6;
// Break-throughs per wall to pass, and over-limit ticks that make one.
inline constexpr int kBoxBreakThroughsToPass = 3;
inline constexpr int kBoxOverLimitTicks = 3;

// What the tick knows of the device for the law.
struct BoxDevice
{
    int modelType = 0;
    bool highForce = false;
    bool manufacturing = false;
    float nominalMaxStiffness = 0.0f;       // N/mm
    float nominalMaxForce = 0.0f;           // N
    float nominalMaxContinuousForce = 0.0f; // N
    int32_t tabrelWallTransitions = 3;      // "Box wall transitions" of each limit file
    int32_t mollikWallTransitions = 3;
};

// The state the box view shows and the bookkeeping keeps.
struct BoxState
{
    std::array<float, 3> position{}; // the stylus held on the cube's surface
    float stiffnessFactor = 0.0f;
    int32_t wallTransitions = 3;
    std::array<int32_t, kBoxWallCount> wallCounters{};
    bool brokenThrough = false;
    int32_t overLimitTicks = 0;
    // The last force the bookkeeping let through (the force display's bars).
    std::array<float, 3> boxForce{};
};

// The force above which a push counts as breaking through: the nominal maximum force for a
// Tabrel or a Kestal, else the continuous force (times 4 unless a high-force model).
float boxForceLimit(const BoxDevice& device);
// The box test needs a device that can push: a limit and a stiffness above 0. Without them
// (the null device) no wall could ever be broken, and no wall could be felt.
bool boxTestAvailable(const BoxDevice& device);
float boxStiffnessFactor(const BoxDevice& device);

struct BoxTick
{
    std::array<float, 3> force{}; // to send this tick
    // The stylus is outside the cube on some axis: forces must be on.
    bool outside = false;
};

// One tick: the spring force towards the nearest wall on every axis on which `p` is outside
// the cube (clipped per axis to the limit on models other than 3 and 5), then the
// break-through bookkeeping with `q`, a fresh reading of the position.
BoxTick computeBoxForce(const BoxDevice& device, const std::array<float, 3>& p,
                        const std::array<float, 3>& q, BoxState& state);

// The bookkeeping alone: zeroes `force` while broken through, counts over-limit ticks (they
// need not be consecutive: only a return inside the cube clears them) and, on the third,
// adds a break-through to every wall the stylus is beyond.
void updateBoxWallCrossings(float limit, const std::array<float, 3>& q, std::array<float, 3>& force,
                            BoxState& state);

// Back to every wall open.
void resetBoxWalls(BoxState& state);
bool boxWallDone(int32_t counter);
bool boxAllWallsDone(const std::array<int32_t, kBoxWallCount>& counters);
