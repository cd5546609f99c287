#include "testapp/device_views.h"

#include "iolib/api_fixture.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <gtest/gtest.h>

namespace
{

constexpr float kRad = 3.14159f / 180.0f; // one drawing degree in radians

struct PoseCase
{
    const char* what;
    ArmReadings readings;
    std::array<float, 6> angles;
};

TEST(ArmViewState, DrawingAnglesFollowTheSignsAndTheElbowRule)
{
    const PoseCase cases[] = {
        {"rest", {true, 0, -1, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0, 0, 0, 0}},
        // angle 1 is negated, then the elbow is drawn relative to it: -a2 - (-a1)
        {"shoulder and elbow",
         {false, 0, -1, {10 * kRad, 30 * kRad, 20 * kRad}, {}},
         {10, -30, 10, 0, 0, 0}},
        {"elbow alone", {false, 0, -1, {0, 0, -45 * kRad}, {}}, {0, 0, 45, 0, 0, 0}},
        {"gimbal: first two negated, roll kept",
         {true, 0, -1, {0, 0, 0}, {5 * kRad, -7 * kRad, 9 * kRad}},
         {0, 0, 0, -5, 7, 9}},
        // without a gimbal its angles are not taken, whatever the readings hold
        {"no gimbal", {false, 1, 1, {0, 0, 0}, {1, 1, 1}}, {0, 0, 0, 0, 0, 0}},
    };
    for (const PoseCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ArmViewState s = armViewState(c.readings);
        EXPECT_TRUE(s.valid);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s.angles[i], c.angles[i], 1e-4) << "angle " << i;
    }
}

TEST(ArmViewState, UsesTheDrawingsOwnPi)
{
    // One radian is 57.2958 degrees with the drawing's 3.14159, not 57.29578.
    ArmReadings r;
    r.joints = {1.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(armViewState(r).angles[0], 180.0f / 3.14159f);
}

TEST(ArmViewState, ButtonsOnlyWithAGimbal)
{
    ArmReadings r;
    r.hasGimbal = false;
    r.button0 = 1;
    r.button1 = 1;
    ArmViewState s = armViewState(r);
    EXPECT_EQ(s.button0, 0);
    EXPECT_EQ(s.button1, -1);
    r.hasGimbal = true;
    s = armViewState(r);
    EXPECT_EQ(s.button0, 1);
    EXPECT_EQ(s.button1, 1);
}

struct WallStep
{
    std::array<int32_t, kBoxWalls> counters;
    bool checkActive;
    std::array<bool, kBoxWalls> passed;
    bool allWalls;
};

TEST(BoxWallFlags, RiseAtThreeOnlyWhileCheckingAndStayUntilReset)
{
    // One run of frames, each row the counters of that frame and the flags after it.
    const WallStep steps[] = {
        {{2, 0, 0, 0, 0, 0}, true, {false, false, false, false, false, false}, false},
        {{3, 0, 0, 0, 0, 0}, true, {true, false, false, false, false, false}, false},
        // counters zeroed by the results reset: the flag stays
        {{0, 0, 0, 0, 0, 0}, true, {true, false, false, false, false, false}, false},
        // a check that is off raises nothing, however high the counters
        {{9, 9, 9, 9, 9, 9}, false, {true, false, false, false, false, false}, false},
        {{0, 3, 3, 3, 3, 2}, true, {true, true, true, true, true, false}, false},
        // the hidden front wall (4) counts like the others; the back wall completes the set
        {{0, 0, 0, 0, 0, 7}, true, {true, true, true, true, true, true}, true},
    };
    BoxWallFlags flags;
    int frame = 0;
    for (const WallStep& s : steps)
    {
        SCOPED_TRACE(frame++);
        flags.update(s.counters, s.checkActive);
        EXPECT_EQ(flags.passed, s.passed);
        EXPECT_EQ(flags.allWalls, s.allWalls);
    }
    flags.reset();
    EXPECT_FALSE(flags.allWalls);
    EXPECT_EQ(flags.passed, (std::array<bool, kBoxWalls>{}));
}

TEST(BoxWallFlags, PassiveViewNeverCompletes)
{
    BoxWallFlags flags;
    for (int i = 0; i < 5; ++i)
        flags.update({3, 3, 3, 3, 3, 3}, false);
    EXPECT_FALSE(flags.allWalls);
}

// A null-model device in a temporary configuration directory, opened through the library.
class ViewsOnNullDevice : public ConfigDirTest
{
protected:
    void SetUp() override
    {
        ConfigDirTest::SetUp();
        AllowNull();
        WriteNullDevice("Bench Arm");
    }
};

TEST_F(ViewsOnNullDevice, OpenHandleDrawsAndClosedHandleDoesNot)
{
    const int h = init_velgrin("Bench Arm");
    ASSERT_GE(h, 0);
    ASSERT_EQ(update_velgrin(h), 0);
    EXPECT_TRUE(readArmViewState(h).valid);
    StylusMatrix m{};
    EXPECT_TRUE(readStylusMatrix(h, m));
    EXPECT_EQ(m, identityStylusMatrix());

    ASSERT_EQ(disable_velgrin(h), 0);
    // The closed handle answers -11 to the gimbal query and a null model text: neither may
    // become a gimbal, a pose or a model.
    EXPECT_FALSE(readArmViewState(h).valid);
    EXPECT_FALSE(readArmViewState(-1).valid);
    StylusMatrix kept = identityStylusMatrix();
    kept[12] = 42.0f;
    StylusMatrix after = kept;
    EXPECT_FALSE(readStylusMatrix(h, after));
    EXPECT_EQ(after, kept);
}

} // namespace
