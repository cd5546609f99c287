/*
 * Holds the state of the box test and the encoder test and guards each with its own mutex, so that
 * page code and the servo tick can use it together. Page calls prepare, start and stop a test,
 * while computeBoxForce and runEncoderTest do the work of one tick and hand back forces or DAC
 * words. An encoder abort raised in a tick is kept until takeEncoderAbort collects it.
 */
#include "testapp/page_laws.h"

#include <cmath>

namespace testapp
{

bool TestPageLaws::prepareBox(const BoxDevice& device)
{
    std::lock_guard<std::mutex> hold(m_BoxLock);
    m_BoxDevice = device;
    // The result is kept because computeBoxForce puts out zero force while the test is
    // unavailable.
    m_BoxAvailable = boxTestAvailable(device);
    m_Box.stiffnessFactor = boxStiffnessFactor(device);
    return m_BoxAvailable;
}

BoxState TestPageLaws::boxState()
{
    std::lock_guard<std::mutex> hold(m_BoxLock);
    return m_Box;
}

// The leading :: in the body selects the free function; without it the name would resolve to this
// method.
void TestPageLaws::resetBoxWalls()
{
    std::lock_guard<std::mutex> hold(m_BoxLock);
    ::resetBoxWalls(m_Box);
}

void TestPageLaws::computeBoxForce(int h, const float pos[3], float force[3])
{
    // The bookkeeping judges a fresh reading, not the one the force law held on the wall.
    float fresh[3] = {pos[0], pos[1], pos[2]};
    // The device is read before the lock is taken, so a slow read does not hold up page calls. If
    // it fails, the position passed in is used.
    if (m_Face.Position(h, fresh) != 0)
        fresh[0] = pos[0], fresh[1] = pos[1], fresh[2] = pos[2];
    BoxTick tick;
    {
        std::lock_guard<std::mutex> hold(m_BoxLock);
        if (!m_BoxAvailable)
        {
            force[0] = force[1] = force[2] = 0.0f;
            return;
        }
        tick = ::computeBoxForce(m_BoxDevice, {pos[0], pos[1], pos[2]},
                                 {fresh[0], fresh[1], fresh[2]}, m_Box);
    }
    for (int i = 0; i < 3; ++i)
        force[i] = tick.force[i];
    // Forces off while the stylus is outside are put back by the tick's paced re-enable.
}

void TestPageLaws::sampleServoRate(float rate)
{
    m_Rate.sample(rate);
}

bool TestPageLaws::prepareEncoder(int modelType)
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    m_EncoderAbort = {};
    return m_Encoder.initEncoderTestPars(modelType);
}

bool TestPageLaws::setupEncoderGains(int modelType)
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    return m_Encoder.setupPIDGains(modelType);
}

bool TestPageLaws::startEncoder(const EncoderTestController::Counts& counts)
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    // Starting a test that is already running resets its controller instead; the counts are not
    // used and a waiting abort is kept.
    if (m_Encoder.running())
    {
        m_Encoder.resetEncoderController();
        return true;
    }
    m_EncoderAbort = {};
    return m_Encoder.start(counts);
}

void TestPageLaws::resetEncoder()
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    m_Encoder.resetEncoderController();
}

void TestPageLaws::stopEncoder()
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    m_Encoder.stop();
}

bool TestPageLaws::encoderRunning()
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    return m_Encoder.running();
}

int32_t TestPageLaws::encoderStage()
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    return m_Encoder.stage();
}

EncoderAbort TestPageLaws::takeEncoderAbort()
{
    std::lock_guard<std::mutex> hold(m_EncoderLock);
    // Copying and clearing under one lock reports an abort once and cannot lose one raised in
    // between.
    const EncoderAbort a = m_EncoderAbort;
    m_EncoderAbort = {};
    return a;
}

void TestPageLaws::runEncoderTest(int h, const long counts[6], long dac[6])
{
    float t[3] = {0, 0, 0};
    // A temperature that cannot be read stops the test like a hot motor.
    if (m_Device.MotorTemperatures(h, t) != 0)
        t[0] = t[1] = t[2] = std::nanf("");
    EncoderTestController::StepResult r;
    {
        std::lock_guard<std::mutex> hold(m_EncoderLock);
        r = m_Encoder.step({counts[0], counts[1], counts[2]}, {t[0], t[1], t[2]});
        // Ticks without an abort leave the stored one alone, so it waits for the page to collect
        // it.
        if (r.abort.kind != EncoderAbort::kNone)
            m_EncoderAbort = r.abort;
    }
    // The request goes to the device after the lock is released.
    if (r.requestCalibrationReset)
        m_Device.RequestCalibrationReset(h);
    for (int i = 0; i < 6; ++i)
        dac[i] = r.output[i];
}

} // namespace testapp
