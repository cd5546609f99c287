#pragma once
// What the two OpenGL views draw, as plain values: the arm view's pose and buttons, and the
// haptic view's stylus and box walls. The views never call the library themselves; the
// window (or a test) hands them these states, read here from the C interface or copied out
// of the servo tick's exchange under its lock. A state read from a handle that is closed or
// was never opened is not valid and draws nothing.
#include <array>
#include <cstdint>

// The raw answers of the library getters for one repaint of the arm view.
struct ArmReadings
{
    bool hasGimbal = false;
    int button0 = 0;  // get_stylus_switch (handle, 0)
    int button1 = -1; // get_stylus_switch (handle, 1) on a Kestal, else -1 (no second button)
    std::array<float, 3> joints{}; // get_velgrin_encoders, radians
    std::array<float, 3> gimbal{}; // get_gimbal_encoders, radians; read only with a gimbal
};

// The arm view's drawing state: angles in degrees with the drawing's sign conventions.
struct ArmViewState
{
    bool valid = false; // false: only the grey background is drawn
    bool hasGimbal = false;
    int button0 = 0;
    int button1 = -1;
    std::array<float, 6> angles{}; // arm joints 0..2, gimbal joints 3..5
};

// The drawing's conversion: degrees by 180 / 3.14159 (that value, which the drawing has
// always used), angle 1 and the gimbal's first two negated, the elbow taken relative to the
// upper arm.
ArmViewState armViewState(const ArmReadings& readings);

// The model text of the Kestal, whose stylus has a second button.
inline constexpr char kKestalModelText[] = "VELGRIN Kestal";

// Reads one arm view state through the C interface. A negative handle or any getter that
// fails gives an invalid state: the answers of a closed handle (-11, a null model text) are
// never taken as a pose, a gimbal or a model.
ArmViewState readArmViewState(int handle);

// Wall numbering: 0 x = +40, 1 x = -40, 2 y = +40, 3 y = -40, 4 z = +40 (the front, towards
// the viewer, shown only by its corner sphere), 5 z = -40 (the back).
inline constexpr int kBoxWalls = 6;
// Break-throughs that make a wall pass.
inline constexpr int32_t kWallPassCount = 3;

// The haptic view's input for one frame. The stylus position is the one the box force law
// clamps to the walls (mm); the wall counters are the box bookkeeping's break-throughs.
struct HapticSceneInput
{
    std::array<float, 3> stylusPosition{};
    std::array<int32_t, kBoxWalls> wallCounters{};
};

// The stylus transform, OpenGL column order (translation in 12, 13, 14); identity until a
// device answered.
using StylusMatrix = std::array<float, 16>;
StylusMatrix identityStylusMatrix();
// get_stylus_matrix into `matrix`; on a failure (a closed or bad handle) `matrix` keeps what
// it held and the result is false.
bool readStylusMatrix(int handle, StylusMatrix& matrix);

// The wall flags of the box view. A flag rises once its counter has reached kWallPassCount,
// only while the wall check is active, and only `reset` lowers it.
struct BoxWallFlags
{
    std::array<bool, kBoxWalls> passed{};
    bool allWalls = false;

    void update(const std::array<int32_t, kBoxWalls>& counters, bool checkActive);
    void reset() { *this = BoxWallFlags{}; }
};
