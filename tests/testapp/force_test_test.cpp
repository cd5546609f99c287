/*
 * Checks the arithmetic of a motor force test with literal inputs and no device. Slider steps
 * become DAC words, the words become joint torques through a constant and reductions chosen per
 * model, and a linear solve turns torques into the force shown in a label. A separate tracker
 * gathers the extremes of the displayed words over successive updates, decides a pass per motor
 * and copies its findings into the results. The last test covers how box forces become bar lengths
 * and short texts. Each test builds its own values, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testapp/force_test.h"
#include "testapp/test_results.h"

namespace
{
TEST(ForceSliders, DacWordsPerModel)
{
    // Kestal: 200 counts per step; others 40; motor 1 inverted.
    EXPECT_EQ(sliderDacWords({0, 10, 0, 0, 0, 0}, 5), (DacWords{0, 2000, 0, 0, 0, 0}));
    // 10 steps x 40 counts = 400, and the inversion of the first motor makes it -400.
    EXPECT_EQ(sliderDacWords({10, 0, 0, 0, 0, 0}, 3), (DacWords{-400, 0, 0, 0, 0, 0}));
    // The first two sliders have opposite signs yet both give -4000, because the inversion applies
    // to the first motor and not to the second.
    EXPECT_EQ(sliderDacWords({100, -100, 100, -100, 1, -1}, 4),
              (DacWords{-4000, -4000, 4000, -4000, 40, -40}));
    EXPECT_EQ(sliderDacWords({-100, 100, 0, 0, 0, 0}, 5), (DacWords{20000, 20000, 0, 0, 0, 0}));
}

TEST(ForceConversion, ConstantsBySizeFigureAndModel)
{
    // Four different values, so a swapped or missing reduction shows up. Model 3 takes the fourth
    // one, while the other models with a constant leave it at 0.
    const std::array<double, 4> r{10.0, 11.0, 12.0, 13.0};
    struct Case
    {
        int model;
        const char* text;
        double k;
        std::array<float, 4> reductions;
    };
    // Model 1 depends on the size figure in the text: "1.0" and "1.5" have a constant, "2.0" and a
    // bare "1" do not. An unknown combination, or a null text, must give k = 0 and empty
    // reductions.
    const Case cases[] = {
        {5, "VELGRIN Kestal", 513.7080078125, {10, 11, 12, 0}},
        {3, "VELGRIN Tabrel", 340.0, {10, 11, 12, 13}},
        {1, "VELGRIN Vantor 1.0", 114.35649871826172, {10, 11, 12, 0}},
        {1, "VELGRIN Vantor 1.5", 114.35649871826172, {10, 11, 12, 0}},
        {4, "VELGRIN Vantor 3.0 6DOF with Scissors", 41.61015701293945, {10, 11, 12, 0}},
        {1, "VELGRIN Vantor 2.0", 0.0, {}},
        {1, "VELGRIN Vantor 1", 0.0, {}},
        {6, "VELGRIN Zylith", 0.0, {}},
        {7, nullptr, 0.0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        const auto conv = forceConversionFor(c.model, c.text, r);
        EXPECT_EQ(conv.k, c.k);
        EXPECT_EQ(conv.reductions, c.reductions);
    }
    EXPECT_EQ(vantorSizeFigure("VELGRIN Vantor 1.5 6DOF"), "1.5");
    EXPECT_FALSE(vantorSizeFigure("VELGRIN Vantor ").has_value());

    // Kestal motor 2 at slider 10: 2000 / k motor torque, through its reduction.
    const auto kestal = forceConversionFor(5, "VELGRIN Kestal", r);
    // 2000 / 513.708 is about 3.893 at the motor, and divided by the reduction of 11 about 0.354
    // at the joint.
    const auto tau = jointTorques(sliderDacWords({0, 10, 0, 0, 0, 0}, 5), kestal);
    EXPECT_FLOAT_EQ(tau[1], static_cast<float>(2000 / 513.7080078125) / 11.0f);
    EXPECT_EQ(tau[0], 0.0f);
    // A device without a constant shows zero forces; a zero reduction gives no torque.
    EXPECT_EQ(jointTorques({100, 100, 100, 100, 0, 0}, forceConversionFor(6, "x", r)),
              (std::array<float, 6>{}));
    // The words for these two motors are not zero, so a plain division by the zero reductions
    // would give infinity instead of 0.
    const auto zeroReduction = forceConversionFor(3, "", {0.0, 1.0, 1.0, 0.0});
    EXPECT_EQ(jointTorques({100, 100, 100, 100, 0, 0}, zeroReduction)[0], 0.0f);
    EXPECT_EQ(jointTorques({100, 100, 100, 100, 0, 0}, zeroReduction)[3], 0.0f);
}

// The force must balance the torques through the transpose: J^T F = tau.
TEST(ForceDisplay, SolvesTheTransposedJacobian)
{
    // An asymmetric, well-conditioned Jacobian: the inverse of J itself gives another force.
    double j[6][6] = {};
    for (int i = 0; i < 6; ++i)
        j[i][i] = 2.0 + i;
    j[0][1] = 1.0;
    j[2][0] = -0.5;
    j[4][3] = 0.25;
    const std::array<float, 6> f{1.0f, -2.0f, 0.5f, 0.0f, 0.1f, 0.0f};
    std::array<float, 6> tau{};
    // Column c of J is summed over its rows, which is the transpose product. For example tau[0] =
    // 2 x 1 + (-0.5) x 0.5 = 1.75 and tau[1] = 1 x 1 + 3 x (-2) = -5.
    for (int c = 0; c < 6; ++c)
        for (int r = 0; r < 6; ++r)
            tau[c] += static_cast<float>(j[r][c]) * f[r];
    const auto s = forceFromJacobian(j, tau);
    ASSERT_TRUE(s.solved);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(s.force[i], f[i], 1e-5) << i;
    // The label carries the first three components; the 0.1 in the fifth does not appear.
    EXPECT_EQ(forceLabelText(s), "Force (N):\t1.00 \t-2.00 \t0.50 ");
}

TEST(ForceDisplay, SurvivesSingularAndBrokenJacobians)
{
    const std::array<float, 6> tau{1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    double zero[6][6] = {};
    double rankFive[6][6] = {};
    for (int i = 0; i < 5; ++i)
        rankFive[i][i] = 1.0;
    double nan[6][6] = {};
    for (int i = 0; i < 6; ++i)
        nan[i][i] = 1.0;
    nan[2][2] = std::numeric_limits<double>::quiet_NaN();
    // The arrays decay to row pointers in the braced list, so one loop can pass each matrix on.
    // The three fail differently: no pivot at all, a missing last pivot, and a NaN, which compares
    // false with any limit.
    for (auto* j : {zero, rankFive, nan})
    {
        const auto s = forceFromJacobian(j, tau);
        EXPECT_FALSE(s.solved);
        EXPECT_EQ(s.force, (std::array<float, 6>{}));
        EXPECT_EQ(forceLabelText(s), "Force (N):\tnot available at this arm pose");
    }
    // No torque is no force at any pose, even a singular one.
    const auto none = forceFromJacobian(zero, {});
    // The same zero matrix failed above with a non-zero torque, so here the zero torque decides
    // the result and not the matrix.
    EXPECT_TRUE(none.solved);
    EXPECT_EQ(forceLabelText(none), "Force (N):\t0.00 \t0.00 \t0.00 ");
}

TEST(ForcePass, ThresholdsPerMotorAndModel)
{
    // Displayed words; one slider step with m = 2 is 40 counts.
    struct Case
    {
        const char* name;
        int model;
        std::array<float, 6> low, high;
        std::array<bool, 6> pass;
    };
    // A motor passes after swinging far enough in both directions. On model 4, the fourth and
    // fifth motors fail at 160 and pass at 200, while the sixth fails at 80 and passes at 120. The
    // last row shows that swings of 1.98, 199 and 99 are not yet enough.
    const Case cases[] = {
        {"one step each way",
         3,
         {-40, -40, -40, 0, 0, 0},
         {40, 40, 40, 0, 0, 0},
         {true, true, true, false, false, false}},
        {"only one way",
         3,
         {0, -40, 0, 0, 0, 0},
         {40, 0, 0, 0, 0, 0},
         {false, false, false, false, false, false}},
        {"6DOF four steps",
         4,
         {-40, -40, -40, -160, -160, -120},
         {40, 40, 40, 160, 160, 120},
         {true, true, true, false, false, true}},
        {"6DOF five steps",
         4,
         {-40, -40, -40, -200, -200, -80},
         {40, 40, 40, 200, 200, 80},
         {true, true, true, true, true, false}},
        {"just at the threshold",
         4,
         {-1.98f, 0, 0, -199, 0, -99},
         {1.98f, 0, 0, 199, 0, 99},
         {false, false, false, false, false, false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ForcePassTracker t;
        // The two extremes arrive in separate updates with a zero between them, so the tracker has
        // to remember the low side until the high side comes.
        t.update(c.low);
        t.update({0, 0, 0, 0, 0, 0});
        t.update(c.high);
        TestResults results;
        t.store(results, c.model);
        for (int m = 0; m < ForcePassTracker::motorCount(c.model); ++m)
        {
            EXPECT_EQ(t.pass(m), c.pass[m]) << m;
            EXPECT_EQ(results.forcePass[m], c.pass[m]) << m;
            EXPECT_EQ(results.forceMax[m], std::max(0.0f, c.high[m])) << m;
        }
        // Motors a model is not judged on are left as the reset made them.
        if (c.model != 4)
        {
            // A minimum above the maximum is an empty range, which marks the motor as not
            // measured.
            EXPECT_GT(results.forceMin[3], results.forceMax[3]);
        }
    }

    // A PASS stays until the reset; an unmoved tracker reads as not measured.
    ForcePassTracker t;
    t.update({-40, 0, 0, 0, 0, 0});
    t.update({40, 0, 0, 0, 0, 0});
    t.update({0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(t.pass(0));
    t.reset();
    EXPECT_FALSE(t.pass(0));
    TestResults results;
    // Storing after a reset must carry the empty range over, so that the results do not read as a
    // measured force of zero.
    t.store(results, 3);
    EXPECT_FALSE(forceMeasured(results, 0));
}

TEST(BoxForceBars, PercentOfNominalForceWithinTheBar)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float force, max;
        int bar;
    };
    // The bar uses the magnitude: 1.5 / 3.3 is 45.45 percent, shown as 45, and larger forces stop
    // at 100. A zero, negative or NaN maximum and a NaN force must give 0 before any conversion,
    // since turning NaN into an int is undefined.
    for (const Case c : {Case{-1.5f, 3.3f, 45}, Case{0.0f, 3.3f, 0}, Case{3.3f, 3.3f, 100},
                         Case{10.0f, 3.3f, 100}, Case{-10.0f, 3.3f, 100}, Case{1.0f, 0.0f, 0},
                         Case{1.0f, -11.0f, 0}, Case{1.0f, nan, 0}, Case{nan, 3.3f, 0}})
        EXPECT_EQ(boxForceBarValue(c.force, c.max), c.bar) << c.force << " of " << c.max;

    // The text keeps the sign that the bar drops, and it rounds to two significant digits, not two
    // decimals: 12.345 becomes 12 and 0.123 becomes 0.12.
    EXPECT_EQ(boxForceText(-1.5f), "-1.5");
    EXPECT_EQ(boxForceText(0.0f), "0");
    EXPECT_EQ(boxForceText(12.345f), "12");
    EXPECT_EQ(boxForceText(0.123f), "0.12");
}
} // namespace
