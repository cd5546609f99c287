// What the encoder, amplifier, force, box, friction/capstan and servo-rate pages share: their
// timers, their laws in the dispatcher, their exit work on a tab change and the reset of
// their trackers.
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_connection.h>

int LibraryPageDevice::MotorTemperatures(int h, float celsius[3])
{
    return get_velgrin_temp(h, celsius);
}

// The library exports the connection's members, not its type information, which the
// undefined-behaviour sanitizer's check of a polymorphic object would look up.
__attribute__((no_sanitize("vptr"))) void LibraryPageDevice::RequestCalibrationReset(int h)
{
    // The null device and a bad handle have no connection object.
    if (auto* connection = static_cast<CIOConnection*>(get_connection_data(h)))
        connection->m_ResetCalibrationRequest = 1;
}

void qtVelgrinTest::initTestPages()
{
    pageState = std::make_unique<PageState>(m_Face);
    PageState& p = *pageState;
    auto timer = [this](bool singleShot, auto slot)
    {
        QTimer* t = new QTimer(this);
        t->setSingleShot(singleShot);
        connect(t, &QTimer::timeout, this, slot);
        return t;
    };
    p.encoderWatchTimer = timer(false, &qtVelgrinTest::showEncoderTestStatus);
    p.amplifierOffTimer = timer(true, &qtVelgrinTest::disableAmplifiers);
    p.amplifierOnTimer = timer(true, &qtVelgrinTest::enableAmplifiers);
    p.amplifierAnswerTimer = timer(false, &qtVelgrinTest::takeAmplifierSwitchAnswer);
    p.forcesOnTimer = timer(false, &qtVelgrinTest::takeForcesOnAnswer);
    // The performance pages' laws hand the tick's other paths on to these; the loop has not
    // started yet.
    m_PerformanceLaws.setOtherLaws(&p.laws);
}

void qtVelgrinTest::whenForcesOn(std::function<void(int)> then)
{
    PageState& p = *pageState;
    cancelForcesOn();
    int now = 0;
    const testapp::DeviceMailbox::Ticket t = requestDeviceChange(
        ForcesRequest(testapp::DeviceRequestKind::EnableForces, deviceHandle), true, &now);
    if (!servoLoopRunning())
    {
        then(now);
        return;
    }
    if (t == 0)
    {
        then(-1); // the mailbox is full
        return;
    }
    p.forcesOnTicket = t;
    p.forcesOnThen = std::move(then);
    p.forcesOnTimer->start(5);
}

void qtVelgrinTest::takeForcesOnAnswer()
{
    PageState& p = *pageState;
    int answer = 0;
    std::erase_if(p.droppedForcesOn, [this, &answer](testapp::DeviceMailbox::Ticket t)
                  { return m_Dispatcher.Mailbox().TakeResult(t, &answer); });
    if (p.forcesOnTicket == 0 || !m_Dispatcher.Mailbox().TakeResult(p.forcesOnTicket, &answer))
    {
        if (p.forcesOnTicket == 0 && p.droppedForcesOn.empty())
            p.forcesOnTimer->stop();
        return;
    }
    p.forcesOnTicket = 0;
    if (p.droppedForcesOn.empty())
        p.forcesOnTimer->stop();
    std::function<void(int)> then = std::move(p.forcesOnThen);
    p.forcesOnThen = nullptr;
    if (then)
        then(answer);
}

void qtVelgrinTest::cancelForcesOn()
{
    PageState& p = *pageState;
    // The answer still comes; it is taken and nothing starts.
    if (p.forcesOnTicket != 0)
        p.droppedForcesOn.push_back(p.forcesOnTicket);
    p.forcesOnTicket = 0;
    p.forcesOnThen = nullptr;
}

void qtVelgrinTest::leaveTestPages(const QString& title)
{
    PageState& p = *pageState;
    cancelForcesOn();
    if (title != "Encoder Test" && p.encoderWatchTimer->isActive())
    {
        m_Dispatcher.flags.encoderTestActive.store(false);
        p.laws.stopEncoder();
        p.encoderWatchTimer->stop();
    }
    if (title != "Cycle Amps")
    {
        // A switch a step scheduled would otherwise turn the amplifiers on after the page.
        p.amplifierOffTimer->stop();
        p.amplifierOnTimer->stop();
    }
    if (title != "Test Forces")
    {
        // The default path commands the slider words on every other page.
        for (QSlider* s : {form.slider_X, form.slider_Y, form.slider_Z, form.slider_TX,
                           form.slider_TY, form.slider_TZ})
        {
            const QSignalBlocker quiet(s);
            s->setValue(0);
        }
        {
            std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
            for (long& w : m_Dispatcher.Exchange().sliderDacValues)
                w = 0;
        }
        p.sliderForcesEnabled = false;
    }
    if (title != "Test Friction" && frictionTimer->isActive())
    {
        m_Dispatcher.flags.frictionTestActive.store(false);
        frictionTimer->stop();
        disableForcesNow();
    }
    if (title != "Test Capstan" && (capstanRefTimer->isActive() || capstanVerifyTimer->isActive()))
    {
        m_Dispatcher.flags.capstanRefActive.store(false);
        m_Dispatcher.flags.capstanVerifyActive.store(false);
        capstanRefTimer->stop();
        capstanVerifyTimer->stop();
        disableForcesNow();
    }
    if (title != "Servoloop" && !performanceMode &&
        (rateProgressTimer->isActive() || m_Dispatcher.flags.rateSamplingActive.load()))
        stopServoLoopRateTest();
    if (title != "Box Test")
    {
        m_Dispatcher.flags.boxTestActive.store(false);
        if (boxView != nullptr && boxView->isRunning())
            boxView->resetWalls();
        p.laws.resetBoxWalls();
    }
}

void qtVelgrinTest::resetPageTrackers()
{
    pageState->forcePass.reset();
    pageState->laws.resetBoxWalls();
}
