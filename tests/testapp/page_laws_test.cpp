// The pages' laws in the servo tick: the box law pushes only for a device that can push and
// counts break-throughs from the tick's own reading; the encoder law stops on an unreadable
// temperature; and the tick and the GUI side share the pages' state without a race.
#include "testapp/page_laws.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using testapp::ServoDispatcher;
using testapp::TestPageLaws;

// A device whose stylus is where the test puts it; every other call answers 0.
class StylusFace : public testapp::ServoDeviceFace
{
public:
    // Atomic, so a test can move the stylus from one thread while another ticks.
    std::atomic<float> x{0.0f}, y{0.0f}, z{0.0f};
    std::atomic<int> sends{0};

    int Update(int) override { return 0; }
    double PinchValue(int) override { return 0.0; }
    int Position(int, float pos[3]) override
    {
        pos[0] = x.load();
        pos[1] = y.load();
        pos[2] = z.load();
        return 0;
    }
    int SendForce(int, const float*) override { return ++sends, 0; }
    int SendForce6(int, const float*) override { return 0; }
    // Answers 1, so the dispatcher finds the forces switched on.
    int ForcesEnabled(int) override { return 1; }
    int EnableForces(int) override { return 0; }
    int EnableForcesNoWait(int) override { return 0; }
    int DisableForces(int) override { return 0; }
    int CommandVoltages(int, const float*, float*) override { return 0; }
    int CommandDac(int, long*) override { return 0; }
    float InstRate(int) override { return 1000.0f; }
    int Encoders(int, long counts[6]) override
    {
        for (int i = 0; i < 6; ++i)
            counts[i] = 0;
        return 0;
    }
    int JointAngles(int, float*) override { return 0; }
    int JointVelocities(int, float*) override { return 0; }
    int UpdateCalibration(int) override { return 0; }
    int Reset(int) override { return 0; }
    int SetPinchLimits(int, int, int) override { return 0; }
    int ResetCalibration(int) override { return 0; }
};

class PageDevice : public testapp::PageLawsDevice
{
public:
    std::atomic<int> temperatureResult{0};
    std::atomic<int> resetRequests{0};
    int MotorTemperatures(int, float c[3]) override
    {
        // Plausible temperatures are filled in even when the result is an error, so a law that
        // ignored the result would see three cool motors and carry on.
        c[0] = c[1] = c[2] = 30.0f;
        return temperatureResult.load();
    }
    void RequestCalibrationReset(int) override { ++resetRequests; }
};

BoxDevice Kestal()
{
    BoxDevice d;
    d.modelType = 5;
    d.manufacturing = true;
    d.nominalMaxStiffness = 0.5f;
    d.nominalMaxForce = 3.3f;
    return d;
}

// The order of the members matters: the laws are built on the face and the device, and the
// dispatcher on the face and the laws. Members are built from top to bottom and destroyed in
// reverse, so nothing is used before it exists or after it is gone.
struct Bench
{
    StylusFace face;
    PageDevice device;
    TestPageLaws laws{face, device};
    ServoDispatcher dispatcher{face, &laws};
    Bench() { dispatcher.deviceHandle.store(0); }
};

TEST(PageLawsTest, TheBoxLawPushesOnlyForADeviceThatCanPush)
{
    struct Case
    {
        float stiffness;
        float force;
        bool pushes;
    };
    for (const Case& c : {Case{0.5f, 3.3f, true}, Case{0.0f, 3.3f, false}, Case{0.5f, 0.0f, false},
                          Case{0.5f, -11.0f, false}})
    {
        // A fresh bench for each case, so a box prepared for one device cannot push for the next.
        Bench b;
        BoxDevice d = Kestal();
        d.nominalMaxStiffness = c.stiffness;
        d.nominalMaxForce = c.force;
        EXPECT_EQ(b.laws.prepareBox(d), c.pushes);
        b.face.x.store(45.0f);
        // Set even when prepareBox refused, to show that the flag alone does not make the law
        // push.
        b.dispatcher.flags.boxTestActive.store(true);
        b.dispatcher.Tick();
        float sent[3];
        {
            // Copied under the lock and compared after it is released.
            std::lock_guard<std::mutex> guard(b.dispatcher.DataLock());
            for (int i = 0; i < 3; ++i)
                sent[i] = b.dispatcher.Exchange().boxForce[i];
        }
        // At 0.5 N per mm, 1.25 N means the stylus is 2.5 mm beyond the +x wall, and the minus
        // sign pushes it back inside.
        EXPECT_EQ(sent[0], c.pushes ? -1.25f : 0.0f) << c.stiffness << " " << c.force;
        EXPECT_EQ(b.laws.boxState().boxForce[0], c.pushes ? -1.25f : 0.0f);
    }
}

TEST(PageLawsTest, ThreeOverLimitTicksBreakThroughAWallUntilTheStylusIsBack)
{
    Bench b;
    ASSERT_TRUE(b.laws.prepareBox(Kestal()));
    b.dispatcher.flags.boxTestActive.store(true);
    // 40 mm beyond +y: 20 N against a limit of 3.3 N.
    b.face.y.store(120.0f);
    // It takes three ticks over the limit to count as one break-through, and index 2 is the
    // counter of the +y wall.
    for (int i = 0; i < 3; ++i)
        b.dispatcher.Tick();
    EXPECT_EQ(b.laws.boxState().wallCounters[2], 1);
    // The stylus is still 40 mm beyond the wall, but once broken through it is no longer pushed
    // back.
    b.dispatcher.Tick();
    {
        std::lock_guard<std::mutex> guard(b.dispatcher.DataLock());
        EXPECT_EQ(b.dispatcher.Exchange().boxForce[1], 0.0f);
    }
    // Coming back inside ends the break-through. The wall counts are cleared by a call of their
    // own, resetBoxWalls.
    b.face.y.store(0.0f);
    b.dispatcher.Tick();
    EXPECT_FALSE(b.laws.boxState().brokenThrough);
    b.laws.resetBoxWalls();
    EXPECT_EQ(b.laws.boxState().wallCounters[2], 0);
}

TEST(PageLawsTest, AnUnreadableTemperatureStopsTheEncoderTest)
{
    Bench b;
    // The limits for the model are prepared before the start, and both calls can refuse, so the
    // test goes no further without them.
    ASSERT_TRUE(b.laws.prepareEncoder(5));
    ASSERT_TRUE(b.laws.startEncoder({0, 0, 0}));
    long counts[6] = {};
    long dac[6] = {};
    b.laws.runEncoderTest(0, counts, dac);
    EXPECT_TRUE(b.laws.encoderRunning());
    EXPECT_EQ(b.laws.takeEncoderAbort().kind, EncoderAbort::kNone);
    b.device.temperatureResult.store(-11);
    // Filled with non-zero words, so the zeros found afterwards were written by the law and not
    // left over.
    for (long& w : dac)
        w = 7;
    b.laws.runEncoderTest(0, counts, dac);
    for (long w : dac)
        EXPECT_EQ(w, 0);
    EXPECT_FALSE(b.laws.encoderRunning());
    // Taking the abort also clears it: the first call gives the reason and the second gives kNone,
    // so the GUI side reports a stop once.
    EXPECT_EQ(b.laws.takeEncoderAbort().kind, EncoderAbort::kMotorHot);
    EXPECT_EQ(b.laws.takeEncoderAbort().kind, EncoderAbort::kNone);
}

// The tick on its own thread while the GUI side reads and resets what the laws keep.
TEST(PageLawsTest, TheTickAndTheGuiShareThePagesState)
{
    Bench b;
    ASSERT_TRUE(b.laws.prepareBox(Kestal()));
    ASSERT_TRUE(b.laws.prepareEncoder(5));
    std::atomic<bool> run{true};
    std::thread tick(
        [&]
        {
            for (int i = 0; run.load(); ++i)
            {
                // Alternates between far outside the +y wall and the centre, so the box state
                // keeps changing while the other thread reads it.
                b.face.y.store(i % 2 == 0 ? 120.0f : 0.0f);
                b.dispatcher.Tick();
            }
        });
    for (int round = 0; round < 200; ++round)
    {
        // Box, then rate, then encoder path: each flag by itself.
        b.dispatcher.flags.boxTestActive.store(round % 3 == 0);
        b.dispatcher.flags.rateSamplingActive.store(round % 3 == 1);
        b.dispatcher.flags.encoderTestActive.store(round % 3 == 2);
        const BoxState s = b.laws.boxState();
        // EXPECT and not ASSERT: a return from the test at this point would destroy a thread that
        // was never joined, which ends the whole program.
        EXPECT_TRUE(std::isfinite(s.boxForce[1]));
        if (round % 10 == 0)
            b.laws.resetBoxWalls();
        // Called in every round, whichever flag is set, so it also meets ticks that are not
        // sampling the rate.
        b.laws.closeRateWindow();
        if (round % 3 == 2)
            b.laws.startEncoder({0, 0, 0});
        else
            b.laws.stopEncoder();
        std::this_thread::yield();
    }
    // The flag must fall before the join, or the thread would never end. The join must come before
    // the end of the test, because the thread uses the bench and the flag by reference.
    run.store(false);
    tick.join();
}

} // namespace
