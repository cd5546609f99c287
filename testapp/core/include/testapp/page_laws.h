#pragma once
// The servo-side halves of the box, servo-rate and encoder test pages, installed into the
// dispatcher as its page laws. The dispatcher calls the overrides on the signaler thread
// while a page's flag is set; the GUI thread prepares, reads and resets the pages' state
// through the other members. Each page's state sits under one short lock of its own, held
// for a few float operations and never across a library call.
#include "testapp/box_test.h"
#include "testapp/encoder_test.h"
#include "testapp/rate_test.h"
#include "testapp/servo_dispatcher.h"

#include <array>
#include <mutex>

namespace testapp
{

// What the laws ask of the device beyond the tick's face.
class PageLawsDevice
{
public:
    virtual ~PageLawsDevice() = default;
    // The three base motor temperatures; non-zero when they could not be read.
    virtual int MotorTemperatures(int h, float celsius[3]) = 0;
    // Raises the connection's reset-calibration request byte, which the library consumes on
    // its next exchange; a device without a connection object gets no request.
    virtual void RequestCalibrationReset(int h) = 0;
};

class TestPageLaws : public ServoPageLaws
{
public:
    TestPageLaws(ServoDeviceFace& face, PageLawsDevice& device) : m_Face(face), m_Device(device) {}

    // ---- box test (GUI side)
    // The device the law works for; false (and the law pushes nothing) when it cannot push.
    bool prepareBox(const BoxDevice& device);
    BoxState boxState();
    void resetBoxWalls();

    // ---- servo-rate test (GUI side)
    RateWindow closeRateWindow() { return m_Rate.closeWindow(); }

    // ---- encoder test (GUI side)
    bool prepareEncoder(int modelType);
    bool setupEncoderGains(int modelType);
    // START: false when the model has no gains. While running, START resets the controller.
    bool startEncoder(const EncoderTestController::Counts& counts);
    void resetEncoder();
    void stopEncoder();
    bool encoderRunning();
    int32_t encoderStage();
    // The newest abort since the last call (kind kNone when there was none).
    EncoderAbort takeEncoderAbort();

    // ---- the tick
    void computeBoxForce(int h, const float pos[3], float force[3]) override;
    void sampleServoRate(float rate) override;
    void runEncoderTest(int h, const long counts[6], long dac[6]) override;

private:
    ServoDeviceFace& m_Face;
    PageLawsDevice& m_Device;

    std::mutex m_BoxLock;
    BoxDevice m_BoxDevice;
    bool m_BoxAvailable = false;
    BoxState m_Box;

    ServoRateSampler m_Rate;

    std::mutex m_EncoderLock;
    EncoderTestController m_Encoder;
    EncoderAbort m_EncoderAbort;
};

} // namespace testapp
