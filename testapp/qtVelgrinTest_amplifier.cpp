// The "Cycle Amps" page (amplifiers switched off and on every two seconds while the fault
// status is watched), the motor temperatures of "Test Forces" and the device status text of
// "Calibration Details".
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_connection.h>

void qtVelgrinTest::startAmplifierTest()
{
    PageState& p = *pageState;
    form.cycleAmps_textBox->clear();
    form.amp_status_button->setText("NULL");
    form.amp_status_button->setStyleSheet(QString());
    p.amplifier.enter();
    // A switch still waiting for its answer belongs to the last visit: its answer is taken
    // (the mailbox keeps it until then) and not counted.
    p.discardSwitchAnswer = p.pendingSwitch != PageState::PendingSwitch::kNone;
    cycleAmpsTimer->start(AmplifierTest::kStepMs);
}

void qtVelgrinTest::onCycleAmpsTab()
{
    PageState& p = *pageState;
    p.amplifierOffTimer->start(AmplifierTest::kSwitchOffDelayMs);
    p.amplifierOnTimer->start(AmplifierTest::kSwitchOnDelayMs);
    const AmplifierTest::StepOutcome outcome =
        p.amplifier.step(unfiltered_device_fault(deviceHandle));
    if (!outcome.fault)
    {
        form.device_fault_button->setText("NO");
        form.device_fault_button->setStyleSheet(kGreenStyle);
        if (outcome.showPass)
        {
            form.cycleAmps_textBox->clear();
            appendPlain(form.cycleAmps_textBox, "The device amplifiers are OK");
            if (manufacturingMode)
            {
                testResults->amplifierPass = true;
                appendPlain(form.cycleAmps_textBox, "PASS");
            }
        }
    }
    else
    {
        form.cycleAmps_textBox->clear();
        appendPlain(form.cycleAmps_textBox, "Device Fault detected..");
        form.device_fault_button->setText("YES");
        form.device_fault_button->setStyleSheet(kRedStyle);
        if (manufacturingMode)
            testResults->amplifierPass = false;
    }
}

namespace
{

// Shows a switch the device followed; one it did not follow leaves the button as it was.
void ShowSwitch(QPushButton* button, AmplifierTest::Switch outcome, bool on)
{
    if (outcome != AmplifierTest::Switch::kSwitched)
        return;
    button->setText(on ? "ON" : "OFF");
    button->setStyleSheet(on ? kGreenStyle : kRedStyle);
}

} // namespace

void qtVelgrinTest::disableAmplifiers()
{
    PageState& p = *pageState;
    if (!p.amplifier.wantsSwitchOff() || p.pendingSwitch != PageState::PendingSwitch::kNone)
        return;
    int now = 0;
    p.switchTicket = requestDeviceChange(
        ForcesRequest(testapp::DeviceRequestKind::DisableForces, deviceHandle), true, &now);
    if (servoLoopRunning())
    {
        // A full mailbox is a switch that did not happen.
        if (p.switchTicket == 0)
            return;
        p.pendingSwitch = PageState::PendingSwitch::kOff;
        p.amplifierAnswerTimer->start(5);
        return;
    }
    ShowSwitch(form.amp_status_button,
               p.amplifier.recordSwitchOff(now, is_velgrin_forces_enabled(deviceHandle)), false);
}

void qtVelgrinTest::enableAmplifiers()
{
    PageState& p = *pageState;
    if (!p.amplifier.wantsSwitchOn() || p.pendingSwitch != PageState::PendingSwitch::kNone)
        return;
    int now = 0;
    p.switchTicket = requestDeviceChange(
        ForcesRequest(testapp::DeviceRequestKind::EnableForces, deviceHandle), true, &now);
    if (servoLoopRunning())
    {
        if (p.switchTicket == 0)
            return;
        p.pendingSwitch = PageState::PendingSwitch::kOn;
        p.amplifierAnswerTimer->start(5);
        return;
    }
    ShowSwitch(form.amp_status_button,
               p.amplifier.recordSwitchOn(now, is_velgrin_forces_enabled(deviceHandle)), true);
}

void qtVelgrinTest::takeAmplifierSwitchAnswer()
{
    PageState& p = *pageState;
    int answer = 0;
    if (p.pendingSwitch == PageState::PendingSwitch::kNone)
    {
        p.amplifierAnswerTimer->stop();
        return;
    }
    if (!m_Dispatcher.Mailbox().TakeResult(p.switchTicket, &answer))
        return;
    p.amplifierAnswerTimer->stop();
    const bool on = p.pendingSwitch == PageState::PendingSwitch::kOn;
    p.pendingSwitch = PageState::PendingSwitch::kNone;
    if (p.discardSwitchAnswer)
    {
        p.discardSwitchAnswer = false;
        return;
    }
    const int enabled = is_velgrin_forces_enabled(deviceHandle);
    ShowSwitch(form.amp_status_button,
               on ? p.amplifier.recordSwitchOn(answer, enabled)
                  : p.amplifier.recordSwitchOff(answer, enabled),
               on);
}

void qtVelgrinTest::monitorTemperature()
{
    PageState& p = *pageState;
    get_velgrin_temp_6dof(deviceHandle, p.motorTemperatures);
    get_velgrin_temp_normalized_6dof(deviceHandle, p.normalizedTemperatures);
    QLabel* const userLabels[6] = {form.temp_X,  form.temp_Y,  form.temp_Z,
                                   form.temp_TX, form.temp_TY, form.temp_TZ};
    QLabel* const performanceLabels[3] = {form.label_65, form.label_66, form.label_67};
    const int shown = performanceMode ? 3 : 6;
    for (int i = 0; i < shown; ++i)
    {
        if (!temperatureShown(p.normalizedTemperatures[i]))
            continue;
        QLabel* label = performanceMode ? performanceLabels[i] : userLabels[i];
        label->setText(QString::fromStdString(temperatureText(p.motorTemperatures[i])));
    }
    std::array<float, 6> normalized{};
    for (int i = 0; i < 6; ++i)
        normalized[i] = p.normalizedTemperatures[i];
    for (int i = hotMotorCount(normalized); i > 0; --i)
        appendPlain(form.forces_textBox, kMotorsHotText);
}

// The sanitizer's type check would look up the connection's type information, which the
// library does not export.
__attribute__((no_sanitize("vptr"))) void qtVelgrinTest::showDeviceStatus()
{
    // No connection object (the null device, a bad handle): nothing to read.
    const auto* connection = static_cast<const CIOConnection*>(connectionData);
    if (connection == nullptr)
    {
        form.calibDetails_textBox2->setPlainText(QString());
        return;
    }
    form.calibDetails_textBox2->setPlainText(
        QString::fromStdString(deviceStatusText(connection->m_Input)));
}
