// The "Summary" tab: the test report of the open device with its overall verdict, and the
// start over for another device, which leaves nothing of the device before: no result, no
// measured value, no operator mark.
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include "testapp/test_report.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QButtonGroup>

namespace
{

std::string Utf8(const QString& text)
{
    return text.toStdString();
}

std::string Latin1(const char* text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A selected radio button of an exclusive group cannot be unselected by itself: the group
// (or the buttons' auto-exclusivity) would keep one of them checked.
void Unselect(QRadioButton* button)
{
    if (!button->isChecked())
        return;
    QButtonGroup* group = button->group();
    const bool groupExclusive = group != nullptr && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    if (groupExclusive)
        group->setExclusive(false);
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(autoExclusive);
    if (groupExclusive)
        group->setExclusive(true);
}

} // namespace

TestReportDevice qtVelgrinTest::reportDevice() const
{
    const int h = deviceHandle;
    TestReportDevice device = calibrationReport; // the details page's flag and gap lines
    device.deviceName = Utf8(form.m_cmbVELGRIN->currentText());
    device.serialNumber = Latin1(get_hardware_serial_number(h));
    device.typedSerialNumber = Utf8(form.hardwareSerial_lineedit->text());
    device.operatorName = Utf8(form.lineEdit_name->text());
    device.modelText = Latin1(get_velgrin_model_type(h));
    if (const CVELGRINDevice* record = selectedRecord())
    {
        device.ModelType = record->ModelType;
        device.CardType = record->CardType;
        device.EPPDevice = record->EPPDevice;
        device.Channel = record->Channel;
        device.Extra6DOFOption = record->Extra6DOFOption;
    }
    device.hasGimbal = velgrin_check_for_gimbal(h) != 0;
    device.hardwareRevision = get_hardware_rev(h);
    return device;
}

bool qtVelgrinTest::writeTestReport()
{
    const TestReportOutcome outcome = ::writeTestReport(reportDevice(), *testResults);
    form.summary_text_browser->setPlainText(QString::fromStdString(outcome.message));
    if (!outcome.written)
        return false;
    form.test_result_status->setText(QString::fromLatin1(testStatusText(outcome.overallPass)));
    form.test_result_status->setStyleSheet(
        QString::fromLatin1(testStatusStyleSheet(outcome.overallPass)));
    return true;
}

std::array<QRadioButton*, 32> qtVelgrinTest::operatorMarks() const
{
    const Ui_qtVelgrinTestClass& f = form;
    return {f.RB_STYLUS_P, f.RB_STYLUS_F,  f.RB_SAFETY_P,  f.RB_SAFETY_F, f.RB_EXTRA_P,
            f.RB_EXTRA_F,  f.RB_INKWELL_P, f.RB_INKWELL_F, f.RB_X_P,      f.RB_Y_P,
            f.RB_Z_P,      f.RB_X_F,       f.RB_Y_F,       f.RB_Z_F,      f.RB_GX_P,
            f.RB_GY_P,     f.RB_GZ_P,      f.RB_GX_F,      f.RB_GY_F,     f.RB_GZ_F,
            f.RB_FX_P,     f.RB_FX_F,      f.RB_FY_P,      f.RB_FY_F,     f.RB_FZ_P,
            f.RB_FZ_F,     f.RB_FGX_P,     f.RB_FGX_F,     f.RB_FGY_P,    f.RB_FGY_F,
            f.RB_FGZ_P,    f.RB_FGZ_F};
}

void qtVelgrinTest::resetResultsAndTrackers()
{
    if (testResults)
        resetTestResults(*testResults);
    encoderExtremes.reset();
    switchMonitors = SwitchMonitors{};
    calibrationReport.flagGapLines = {};
    calibrationReport.axisFlagLines = {};

    // The pages copy the operator's marks into the results on their next refresh.
    for (QRadioButton* mark : operatorMarks())
        Unselect(mark);
    for (float& f : forceCommand)
        f = 0.0f;
    {
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        for (long& count : m_Dispatcher.Exchange().encoderTestCounts)
            count = 0;
    }
    temperaturePlot = testapp::TemperaturePlot{};

    // The verdict colours and the summary of the device before.
    for (QWidget* indicator : std::initializer_list<QWidget*>{
             form.encoder_X, form.encoder_Y, form.encoder_Z, form.gimbal_X, form.gimbal_Y,
             form.gimbal_Z, form.stylusButton_1, form.safetySwitch, form.inkwellSwitch,
             form.stylusButton_2})
        indicator->setStyleSheet(QString());
    form.summary_text_browser->clear();
    form.test_result_status->setText(QString());
    form.test_result_status->setStyleSheet(QString());
}
