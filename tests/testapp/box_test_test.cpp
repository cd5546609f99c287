#include <gtest/gtest.h>

#include <cmath>

#include "testapp/box_test.h"

namespace
{
BoxDevice kestal(bool manufacturing = true)
{
    BoxDevice d;
    d.modelType = 5;
    d.manufacturing = manufacturing;
    d.nominalMaxStiffness = 0.5f;
    d.nominalMaxForce = 3.3f;
    d.nominalMaxContinuousForce = 0.8f;
    d.mollikWallTransitions = 7;
    d.tabrelWallTransitions = 5;
    return d;
}

BoxDevice vantor(bool highForce = false)
{
    BoxDevice d;
    d.modelType = 1;
    d.manufacturing = true;
    d.highForce = highForce;
    d.nominalMaxStiffness = 1.0f;
    d.nominalMaxForce = 8.5f;
    d.nominalMaxContinuousForce = 1.5f;
    return d;
}

using P = std::array<float, 3>;

BoxTick tick(const BoxDevice& d, const P& p, BoxState& s)
{
    return computeBoxForce(d, p, p, s);
}

TEST(BoxForce, SpringTowardsTheNearestWallAndTheStylusHeldOnTheSurface)
{
    struct Case
    {
        const char* name;
        BoxDevice device;
        P p;
        P force;
        P shown;
    };
    const Case cases[] = {
        {"inside", kestal(), {10, -39, 40}, {0, 0, 0}, {10, -39, 40}},
        {"5 mm beyond +x on a Kestal", kestal(), {45, 0, 0}, {-1.25f, 0, 0}, {40, 0, 0}},
        {"beyond -y and +z", kestal(), {0, -42, 44}, {0, 0.5f, -1.0f}, {0, -40, 40}},
        {"Tabrel factor 0.7",
         []
         {
             auto d = kestal();
             d.modelType = 3;
             return d;
         }(),
         {0, 0, -50},
         {0, 0, 3.5f},
         {0, 0, -40}},
        {"Vantor, manufacturing: factor 1", vantor(), {0, 42, 0}, {0, -2, 0}, {0, 40, 0}},
        {"Vantor, user mode: factor 0.7",
         []
         {
             auto d = vantor();
             d.manufacturing = false;
             return d;
         }(),
         {0, 42, 0},
         {0, -1.4f, 0},
         {0, 40, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BoxState s;
        const auto t = tick(c.device, c.p, s);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_FLOAT_EQ(t.force[a], c.force[a]) << a;
            EXPECT_FLOAT_EQ(s.position[a], c.shown[a]) << a;
            EXPECT_FLOAT_EQ(s.boxForce[a], c.force[a]) << a;
        }
        EXPECT_EQ(t.outside, (c.force != P{0, 0, 0}));
    }

    BoxState s;
    tick(kestal(), {0, 0, 0}, s);
    EXPECT_EQ(s.wallTransitions, 7); // the Kestal's limit file, used for nothing else
    BoxState user;
    user.wallTransitions = 3;
    tick(kestal(false), {0, 0, 0}, user);
    EXPECT_EQ(user.wallTransitions, 3);
}

TEST(BoxForce, LimitAndPerAxisClippingOnOtherModels)
{
    EXPECT_FLOAT_EQ(boxForceLimit(kestal()), 3.3f);
    EXPECT_FLOAT_EQ(boxForceLimit(vantor()), 6.0f);
    EXPECT_FLOAT_EQ(boxForceLimit(vantor(true)), 1.5f);

    // A push straight through one face is clipped to exactly the limit: not over it.
    BoxState s;
    for (int i = 0; i < 10; ++i)
    {
        const auto t = tick(vantor(), {0, 0, 60}, s);
        EXPECT_FLOAT_EQ(t.force[2], -6.0f);
    }
    EXPECT_EQ(s.overLimitTicks, 0);
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{}));

    // Through an edge: each axis clipped, the vector not rescaled, and it is over the limit.
    BoxState e;
    const auto t = tick(vantor(), {50, -41, 0}, e);
    EXPECT_FLOAT_EQ(t.force[0], -6.0f);
    EXPECT_FLOAT_EQ(t.force[1], 1.0f);
    EXPECT_EQ(e.overLimitTicks, 1);

    // A Kestal is never clipped.
    BoxState k;
    EXPECT_FLOAT_EQ(tick(kestal(), {100, 0, 0}, k).force[0], -15.0f);
}

TEST(BoxWalls, ThreeOverLimitTicksBreakThroughAndNeedNotBeConsecutive)
{
    const auto d = kestal();
    BoxState s;
    const P push{0, 60, 0}; // 20 mm beyond +y: 5 N, over 3.3 N
    const P lean{0, 44, 0}; // outside, 1 N: under the limit
    const P inside{0, 0, 0};
    tick(d, push, s);
    tick(d, lean, s);
    tick(d, push, s);
    tick(d, lean, s);
    EXPECT_EQ(s.overLimitTicks, 2);
    EXPECT_FALSE(s.brokenThrough);
    const auto third = tick(d, push, s);
    EXPECT_TRUE(s.brokenThrough);
    EXPECT_FLOAT_EQ(third.force[1], -5.0f); // the breaking tick's force still goes out
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{0, 0, 1, 0, 0, 0}));

    // From the next tick no force until the stylus is back inside; the shown force stays.
    for (const P& p : {push, lean, push, push, push})
        EXPECT_EQ(tick(d, p, s).force, (P{0, 0, 0}));
    EXPECT_FLOAT_EQ(s.boxForce[1], -5.0f);
    EXPECT_EQ(s.wallCounters[2], 1);

    tick(d, inside, s);
    EXPECT_FALSE(s.brokenThrough);
    EXPECT_EQ(s.overLimitTicks, 0);
    EXPECT_EQ(s.boxForce, (P{0, 0, 0}));
    // The next break-through needs three more over-limit ticks.
    tick(d, push, s);
    tick(d, push, s);
    EXPECT_EQ(s.wallCounters[2], 1);
    tick(d, push, s);
    EXPECT_EQ(s.wallCounters[2], 2);
}

TEST(BoxWalls, CornerCountsOnEveryAxisOutsideAndAllSixWallsPass)
{
    const auto d = kestal();
    BoxState s;
    for (int i = 0; i < 3; ++i)
        tick(d, {50, -50, 50}, s);
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{1, 0, 0, 1, 1, 0}));

    // Three break-throughs of each wall, the hidden front wall included.
    resetBoxWalls(s);
    const P walls[6] = {{60, 0, 0}, {-60, 0, 0}, {0, 60, 0}, {0, -60, 0}, {0, 0, 60}, {0, 0, -60}};
    for (int w = 0; w < 6; ++w)
        for (int n = 0; n < 3; ++n)
        {
            EXPECT_FALSE(boxAllWallsDone(s.wallCounters));
            for (int i = 0; i < 3; ++i)
                tick(d, walls[w], s);
            tick(d, {0, 0, 0}, s);
        }
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{3, 3, 3, 3, 3, 3}));
    EXPECT_TRUE(boxAllWallsDone(s.wallCounters));

    resetBoxWalls(s);
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{}));
    EXPECT_FALSE(boxWallDone(2));
    EXPECT_TRUE(boxWallDone(3));
}

// The null device reports no force: the test is refused rather than passed with no force.
TEST(BoxForce, RefusedWithoutAForceOrAStiffness)
{
    EXPECT_TRUE(boxTestAvailable(kestal()));
    EXPECT_TRUE(boxTestAvailable(vantor()));
    auto null = vantor();
    null.modelType = 7;
    null.nominalMaxContinuousForce = 0.0f;
    EXPECT_FALSE(boxTestAvailable(null));
    auto bad = kestal();
    bad.nominalMaxForce = -11.0f; // a bad handle's answer
    EXPECT_FALSE(boxTestAvailable(bad));
    auto soft = kestal();
    soft.nominalMaxStiffness = 0.0f;
    EXPECT_FALSE(boxTestAvailable(soft));
    auto nan = kestal();
    nan.nominalMaxForce = std::nanf("");
    EXPECT_FALSE(boxTestAvailable(nan));

    // Even if run, a limit of 0 counts nothing as a break-through.
    BoxState s;
    auto zero = kestal();
    zero.nominalMaxForce = 0.0f;
    for (int i = 0; i < 5; ++i)
        tick(zero, {60, 0, 0}, s);
    EXPECT_EQ(s.wallCounters, (std::array<int32_t, 6>{}));
}
} // namespace
