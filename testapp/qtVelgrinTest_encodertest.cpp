// The "Encoder Test" page: the controller that walks the base joints of a Tabrel or a Kestal
// through its stages runs in the servo tick (TestPageLaws); this side prepares, starts and
// stops it and says why it stopped on its own.
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

namespace
{

constexpr char kEncoderTestNotAvailable[] =
    "The encoder test has no controller for this model: it cannot be started.";

} // namespace

void qtVelgrinTest::initEncoderTestPars()
{
    const CVELGRINDevice* record = selectedRecord();
    form.encoderTest_debug->clear();
    // The tab change leaves the flag clear, so the controller is the GUI's here.
    if (!pageState->laws.prepareEncoder(record != nullptr ? record->ModelType : 0))
    {
        form.runEncoderTest_button->setEnabled(false);
        appendPlain(form.encoderTest_debug, kEncoderTestNotAvailable);
    }
}

void qtVelgrinTest::setupPIDGains()
{
    const CVELGRINDevice* record = selectedRecord();
    pageState->laws.setupEncoderGains(record != nullptr ? record->ModelType : 0);
}

void qtVelgrinTest::initEncoderTest()
{
    PageState& p = *pageState;
    const bool wasRunning = p.laws.encoderRunning();
    if (!wasRunning)
    {
        long counts[6] = {0, 0, 0, 0, 0, 0};
        get_encoder_values(deviceHandle, counts);
        if (!p.laws.startEncoder({counts[0], counts[1], counts[2]}))
        {
            appendPlain(form.encoderTest_debug, kEncoderTestNotAvailable);
            return;
        }
    }
    else
        p.laws.resetEncoder();
    form.encoderTest_debug->clear();
    form.runEncoderTest_button->setEnabled(false);
    form.stopEncoderTest_button->setEnabled(true);
    p.encoderWatchTimer->start(100);
    if (wasRunning)
        return;
    // The controller starts on powered motors, or its error window runs out on an arm that
    // cannot follow.
    whenForcesOn(
        [this](int answer)
        {
            if (answer != 0)
            {
                showForcesOnFailure(form.encoderTest_debug, answer);
                stopEncoderTest();
                return;
            }
            // The controller is ready before the tick may see the flag.
            m_Dispatcher.flags.encoderTestActive.store(true);
        });
}

void qtVelgrinTest::stopEncoderTest()
{
    cancelForcesOn();
    m_Dispatcher.flags.encoderTestActive.store(false);
    pageState->laws.stopEncoder();
    pageState->encoderWatchTimer->stop();
    showEncoderTestStatus();
    requestDeviceChange(ForcesRequest(testapp::DeviceRequestKind::DisableForces, deviceHandle));
    form.runEncoderTest_button->setEnabled(true);
    form.stopEncoderTest_button->setEnabled(false);
}

void qtVelgrinTest::showEncoderTestStatus()
{
    const EncoderAbort abort = pageState->laws.takeEncoderAbort();
    if (abort.kind != EncoderAbort::kNone)
        appendPlain(form.encoderTest_debug, QString::fromStdString(encoderAbortText(abort)));
}

long int* qtVelgrinTest::runEncoderTest(long int* counts)
{
    // One controller step as the tick makes it; the step's DAC words replace the counts.
    long dac[6] = {0, 0, 0, 0, 0, 0};
    pageState->laws.runEncoderTest(deviceHandle, counts, dac);
    for (int i = 0; i < 6; ++i)
        counts[i] = dac[i];
    return counts;
}
