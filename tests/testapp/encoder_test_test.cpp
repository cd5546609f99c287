#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testapp/encoder_test.h"

namespace
{
using Counts = EncoderTestController::Counts;
constexpr std::array<float, 3> kCool{25.0f, 25.0f, 25.0f};

EncoderTestController startedAt(int model, const Counts& counts)
{
    EncoderTestController c;
    EXPECT_TRUE(c.initEncoderTestPars(model));
    EXPECT_TRUE(c.start(counts));
    return c;
}

TEST(EncoderTest, OnlyTabrelAndKestalHaveAController)
{
    for (int model : {1, 3, 4, 5, 6, 7, 8})
    {
        EncoderTestController c;
        const bool known = model == 3 || model == 5;
        EXPECT_EQ(c.initEncoderTestPars(model), known) << model;
        EXPECT_EQ(encoderTestSupported(model), known) << model;
        EXPECT_EQ(c.start({0, 0, 0}), known) << model;
        EXPECT_EQ(c.running(), known) << model;
        if (!known)
        {
            // A refused start leaves nothing that could drive a motor.
            const auto r = c.step({500, -500, 100}, kCool);
            EXPECT_EQ(r.output, EncoderTestController::Output{}) << model;
        }
    }
}

// The controller is an incremental PID law: the first tick of an error answers with b0,
// then roughly P x e plus the slowly growing integral.
TEST(EncoderTest, FilterIsDirectFormTwoInSinglePrecision)
{
    auto c = startedAt(3, {0, 0, 0});
    std::vector<long> x;
    for (int i = 0; i < 3; ++i)
        x.push_back(c.step({10, 0, 0}, kCool).output[0]);
    // 97.08 x 10; 97.08 x 20 - 187 x 10; 97.08 x 30 - 187 x 20 + 90 x 10, truncated.
    EXPECT_EQ(x, (std::vector<long>{970, 71, 72}));
    EXPECT_FLOAT_EQ(c.filter(0).s[1], 30.0f);
    EXPECT_FLOAT_EQ(c.filter(0).s[2], 20.0f);

    // Kestal: bias and direction act even at zero error; Z runs the other way.
    auto k = startedAt(5, {0, 0, 0});
    const auto out = k.step({0, 0, 0}, kCool).output;
    EXPECT_EQ(out, (EncoderTestController::Output{150, 255, -120, 0, 0, 0}));
}

struct AbortCase
{
    const char* name;
    int model;
    Counts counts;
    std::array<float, 3> temps;
    EncoderAbort::Kind kind;
    int axis;
};

TEST(EncoderTest, SafetyAbortsSendZerosAtOnceAndStayStopped)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const AbortCase cases[] = {
        {"error of 400 counts", 3, {400, 0, 0}, kCool, EncoderAbort::kErrorTooLarge, 0},
        {"error of -400 counts", 3, {0, 0, -400}, kCool, EncoderAbort::kErrorTooLarge, 2},
        {"output beyond 9000", 3, {0, 93, 0}, kCool, EncoderAbort::kOutputOutOfRange, 1},
        {"output just inside", 3, {92, 0, 0}, kCool, EncoderAbort::kNone, -1},
        {"Kestal output beyond 15000", 5, {0, 10, 0}, kCool, EncoderAbort::kOutputOutOfRange, 1},
        {"motor at 80.0", 3, {0, 0, 0}, {25.0f, 80.0f, 25.0f}, EncoderAbort::kMotorHot, 1},
        {"motor just below 80", 3, {0, 0, 0}, {79.99f, 79.99f, 79.99f}, EncoderAbort::kNone, -1},
        {"temperature not a number", 3, {0, 0, 0}, {25.0f, 25.0f, nan}, EncoderAbort::kMotorHot, 2},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        auto c = startedAt(tc.model, {0, 0, 0});
        const auto r = c.step(tc.counts, tc.temps);
        EXPECT_EQ(r.abort.kind, tc.kind);
        EXPECT_EQ(r.abort.axis, tc.axis);
        if (tc.kind == EncoderAbort::kNone)
        {
            EXPECT_TRUE(c.running());
            continue;
        }
        // The axes evaluated before the fault had their words computed: none may go out.
        EXPECT_EQ(r.output, EncoderTestController::Output{});
        EXPECT_FALSE(c.running());
        EXPECT_FALSE(encoderAbortText(r.abort).empty());
        const auto later = c.step({0, 0, 0}, kCool);
        EXPECT_EQ(later.output, EncoderTestController::Output{});
        EXPECT_EQ(later.abort.kind, EncoderAbort::kNone);
    }
}

// The out-of-window countdown is shared: one axis inside the window refills it for all.
TEST(EncoderTest, OutOfWindowCountdownIsSharedByTheAxes)
{
    for (long y : {150L, 149L})
    {
        SCOPED_TRACE(y);
        auto c = startedAt(3, {0, 0, 0});
        // Creep out slowly so that the derivative term stays small.
        for (long e = 1; e <= 150; ++e)
            ASSERT_EQ(c.step({e, std::min(e, y), e}, kCool).abort.kind, EncoderAbort::kNone);
        // X and Z count down; an inside Y refills between them.
        EXPECT_EQ(c.errorCountdown(), y == 150 ? EncoderTestController::kErrorCountdown - 3
                                               : EncoderTestController::kErrorCountdown - 1);
        int ticks = 0;
        EncoderAbort abort;
        while (abort.kind == EncoderAbort::kNone && ticks < 2000)
        {
            abort = c.step({150, y, 150}, kCool).abort;
            ++ticks;
        }
        if (y == 150)
        {
            // 1000 evaluations in a row outside: three per tick.
            EXPECT_EQ(abort.kind, EncoderAbort::kOutOfWindow);
            EXPECT_EQ(ticks, 333);
        }
        else
        {
            // Only the growing integral ends it, much later.
            EXPECT_EQ(abort.kind, EncoderAbort::kOutputOutOfRange);
            EXPECT_GT(ticks, 334);
        }
    }
}

// A plant that follows the setpoint one tick late: the stages run to completion.
struct StageRun
{
    std::vector<int> stages;
    int resetRequests = 0;
    long ticks = 0;
};

StageRun runStages(EncoderTestController& c, Counts& counts, int stageChanges)
{
    StageRun run;
    run.stages.push_back(c.stage());
    while (static_cast<int>(run.stages.size()) <= stageChanges && run.ticks < 2'000'000)
    {
        const auto r = c.step(counts, kCool);
        EXPECT_EQ(r.abort.kind, EncoderAbort::kNone) << "stage " << c.stage();
        if (r.abort.kind != EncoderAbort::kNone)
            break;
        run.resetRequests += r.requestCalibrationReset ? 1 : 0;
        if (c.stage() != run.stages.back())
            run.stages.push_back(c.stage());
        for (int i = 0; i < 3; ++i)
            counts[i] = c.setpoint()[i];
        ++run.ticks;
    }
    return run;
}

TEST(EncoderTest, StagesCycleOneToEightAndAskForOneCalibrationResetPerRun)
{
    for (int model : {3, 5})
    {
        SCOPED_TRACE(model);
        Counts counts{0, 0, 0};
        auto c = startedAt(model, counts);
        const auto run = runStages(c, counts, 18);
        EXPECT_EQ(run.stages,
                  (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2}));
        EXPECT_EQ(run.resetRequests, 1);
        EXPECT_TRUE(c.calibrationResetRequested());

        // STOP and START again: the wrap comes again, the request does not.
        c.stop();
        EXPECT_EQ(c.stage(), 0);
        ASSERT_TRUE(c.start(counts));
        EXPECT_EQ(runStages(c, counts, 10).resetRequests, 0);
    }
}

TEST(EncoderTest, RampMovesByTheModelRateAndSettlesFor500Ticks)
{
    // Tabrel stage 3: X from 11100 to -11305 at one count per tick.
    Counts counts{0, 0, 0};
    auto c = startedAt(3, counts);
    runStages(c, counts, 3);
    ASSERT_EQ(c.stage(), 3);
    EXPECT_EQ(c.setpoint()[0], 11100); // the new stage starts from the current count
    EXPECT_EQ(c.target()[0], -11305);
    const auto stage3 = runStages(c, counts, 1);
    // 22405 counts of ramp, then 500 ticks within 2 counts, then the advancing tick.
    EXPECT_NEAR(stage3.ticks, 22405 + 500, 3);

    // A target equal to the count: the step is +rate and the setpoint lands at once.
    EncoderTestController k;
    ASSERT_TRUE(k.initEncoderTestPars(5));
    ASSERT_TRUE(k.start({0, 0, 0}));
    k.step({0, 0, 0}, kCool);
    EXPECT_EQ(k.setpoint(), (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(k.rate(), 2);
}

TEST(EncoderTest, StartWhileRunningResetsTheController)
{
    auto c = startedAt(3, {0, 0, 0});
    c.step({20, 0, 0}, kCool);
    ASSERT_NE(c.output()[0], 0);
    EXPECT_TRUE(c.start({20, 0, 0}));
    EXPECT_FALSE(c.running());
    EXPECT_FALSE(c.moving());
    EXPECT_EQ(c.output(), EncoderTestController::Output{});
    EXPECT_EQ(c.filter(0).s[1], 0.0f);
    EXPECT_EQ(c.step({20, 0, 0}, kCool).output, EncoderTestController::Output{});
}
} // namespace
