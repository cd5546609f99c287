// The Calibrate and Calibration Details pages: the index-mark, inkwell and reset calibrations,
// the pinch attachment's limits, and the library's calibration state with its index marks.
// Every call that changes the device goes through requestDeviceChange, so none of them runs
// beside the servo tick.
#include "qtVelgrinTest.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace
{

// Pink marks a calibration step that is still open, green one that is finished. Both are whole
// style sheets, so setting one replaces whatever style the button had.
const char kGreen[] = "* { background-color: rgb(0,200,0) }";
const char kPink[] = "* { background-color: rgb(200,150,150) }";
const char kResetPosition[] =
    "At the RESET position, the links from the 4-bar linkage system of the Velgrin must be "
    "orthogonal to each other to form a rectangle. ";
const char kInkwellHint[] =
    "This VELGRIN model INKWELL calibrates when the heel of the moving arm is placed in the "
    "receptacle at the base of the unit  (the 'ink well').";
const char kSweepHint[] = "Please slowly move the arm from left to right, up and down, and "
                          "towards and away from the unit.";

// Only the pinch limits use the two extra values, as minimum and maximum; for the other requests
// on these pages they stay 0.
testapp::DeviceRequest Request(testapp::DeviceRequestKind kind, int handle, int first = 0,
                               int second = 0)
{
    testapp::DeviceRequest r;
    r.kind = kind;
    r.handle = handle;
    r.first = first;
    r.second = second;
    return r;
}

} // namespace

// The -1 lets callers compare the model straight away, without checking first whether a record is
// selected.
int32_t qtVelgrinTest::selectedModelType() const
{
    const CVELGRINDevice* record = selectedRecord();
    return record != nullptr ? record->ModelType : -1;
}

// The handler gets its answer by one of three ways: at once when the loop is stopped, at once with
// -1 when the request was not queued, or later from collectDeviceResults. In the first two it runs
// before this method returns, so a caller must not rely on code after the call running first.
void qtVelgrinTest::requestWithResult(const testapp::DeviceRequest& request,
                                      std::function<void(int)> then)
{
    int immediate = 0;
    // The second argument makes the mailbox keep the answer until TakeResult fetches it; without
    // it there would be nothing to collect later.
    const testapp::DeviceMailbox::Ticket ticket = requestDeviceChange(request, true, &immediate);
    if (!m_LoopRunning)
    {
        then(immediate);
        return;
    }
    // With the loop running, ticket 0 means the mailbox was full and the change will not happen.
    // The -1 reads as a failure in both kinds of handler used here: a reset succeeds with 0, a
    // calibration update with 1 or more.
    if (ticket == 0)
    {
        then(-1);
        return;
    }
    m_PendingResults.push_back({ticket, std::move(then)});
    // The timer is made on the first queued request and then reused. Making and connecting it for
    // each request would leave several timers polling the same list.
    if (m_ResultTimer == nullptr)
    {
        m_ResultTimer = new QTimer(this);
        connect(m_ResultTimer, &QTimer::timeout, this, &qtVelgrinTest::collectDeviceResults);
    }
    // Calling start on a running QTimer begins its interval anew, so a quick series of requests
    // would keep pushing the next poll back.
    if (!m_ResultTimer->isActive())
        m_ResultTimer->start(5);
}

// Runs on each timeout of m_ResultTimer and sorts the waiting requests into answered, lost and
// still waiting. For example, with A, B and C waiting and answers present for A and C, the two
// handlers move to the finished list in that order, B stays, and the timer keeps running for it.
void qtVelgrinTest::collectDeviceResults()
{
    // Handlers may post again; take the finished ones out first.
    std::vector<std::pair<std::function<void(int)>, int>> finished;
    // The iterator advances only past an entry that stays; erase already returns the next one. The
    // handler is moved out before its entry is erased, because erasing destroys it.
    for (auto it = m_PendingResults.begin(); it != m_PendingResults.end();)
    {
        int result = 0;
        if (m_Dispatcher.Mailbox().TakeResult(it->ticket, &result))
        {
            finished.emplace_back(std::move(it->then), result);
            it = m_PendingResults.erase(it);
        }
        else if (!m_LoopRunning)
        {
            // stopLoop ran what was left; its answer is gone with the slot.
            finished.emplace_back(std::move(it->then), -1);
            it = m_PendingResults.erase(it);
        }
        else
            ++it;
    }
    // The timer has to stop before the handlers run. A handler that posts a new request starts the
    // timer again through requestWithResult, and a stop placed after the handlers would leave that
    // request without a poll.
    if (m_PendingResults.empty() && m_ResultTimer != nullptr)
        m_ResultTimer->stop();
    for (auto& [then, result] : finished)
        then(result);
}

void qtVelgrinTest::appendCalibrationLine(const QString& line)
{
    appendPlain(form.calibrate_textbrowser2, line);
}

// Entry work of the Calibrate tab. It discards the existing calibration, then sets the page up for
// one of three procedures: a reset by button, the Tabrel's sweep through its range, or the
// Kestal's inkwell. The pinch attachment is handled separately at the end, since it does not
// depend on which procedure was chosen.
void qtVelgrinTest::setupCalibrationTab()
{
    const CVELGRINDevice* record = selectedRecord();
    const int32_t model = selectedModelType();
    const int h = deviceHandle;
    QTextEdit* info = form.calibrate_textbrowser1;
    appendPlain(info, "You have chosen the following device profile for testing: ");
    appendPlain(info, form.m_cmbVELGRIN->currentText());
    appendPlain(info, "\nVelgrin model type: ");
    const char* modelText = get_velgrin_model_type(h);
    appendPlain(info, modelText != nullptr ? QString::fromLatin1(modelText) : QString());

    // A negative return counts as not supported, the same as 0.
    calibrationSupported = is_calibration_supported(h) > 0 ? 1 : 0;
    form.calibrate_button->setStyleSheet(kPink);
    // This deletes the calibration file and, for Tabrel and Kestal, resets the calibration in the
    // device, so each visit to the tab starts uncalibrated. It must come before calibrateTimer
    // starts below, or the first polls could take the old calibration for a new success.
    onClickLoseCalibration();

    QPushButton* const homes[3] = {form.X_HOME, form.Y_HOME, form.Z_HOME};
    if (!calibrationSupported)
    {
        form.frame1->setStyleSheet(
            "* { border-image: url(:/qtVelgrinTest/Resources/Velgrin1.5_calibration.png); }");
        if (is_velgrin_reset_supported(h) > 0)
        {
            form.calibrate_button->setEnabled(true);
            appendCalibrationLine("This Velgrin model undergoes RESET type calibration.");
            appendCalibrationLine("Please Hold the VELGRIN in the reset position and press ALT+C "
                                  "or click calibrate to reset.");
            appendCalibrationLine(kResetPosition);
        }
        // The three home buttons show the index marks of the separate axes, which only the Tabrel
        // procedure searches for.
        for (QPushButton* b : homes)
            b->hide();
    }
    else if (model == kModelTabrel)
    {
        form.frame1->show();
        form.frame1->setStyleSheet("* { border-image: "
                                   "url(:/qtVelgrinTest/Resources/tabrel_calibration_illustration."
                                   "png); }");
        // From here updateKestalTabrelCalib follows the progress, and it stops this timer once the
        // calibration is complete.
        calibrateTimer->start(20);
        // The sweep needs no click, and onClickCalibrateButton does nothing for this model. The
        // button is enabled again when all the homes are found.
        form.calibrate_button->setEnabled(false);
        form.calibrate_button->setStyleSheet(kPink);
        appendCalibrationLine("This VELGRIN model AUTO calibrates when the moving arm has been "
                              "put through its entire range of motion in all three directions.");
        appendCalibrationLine(kSweepHint);
        for (QPushButton* b : homes)
        {
            b->show();
            b->setText("SEARCHING..");
            b->setStyleSheet(kPink);
        }
    }
    else if (model == kModelKestal)
    {
        form.frame1->setStyleSheet("* { border-image: "
                                   "url(:/qtVelgrinTest/Resources/kestal_calibration_illustration."
                                   "png); }");
        calibrateTimer->start(20);
        // The button stays usable here because a click forces the update without waiting for the
        // inkwell switch.
        form.calibrate_button->setEnabled(true);
        form.calibrate_button->setText("CALIBRATE ?");
        appendCalibrationLine(kInkwellHint);
        for (QPushButton* b : homes)
            b->hide();
    }

    // Without a record the option is 0, which matches neither the thumbpad (1) nor the scissor
    // (2), so the attachment's texts are left out.
    const int option = record != nullptr ? record->Extra6DOFOption : 0;
    if (velgrin_check_for_pinch(h) <= 0)
    {
        form.pinch_calibrate_button->setEnabled(false);
    }
    else if (is_pinch_calibrated(h) <= 0)
    {
        // The servo loop may already be running again after onClickLoseCalibration, so the flag is
        // set with an atomic store. It goes up before the button is enabled, because a click takes
        // its reading from the dispatcher.
        m_Dispatcher.flags.pinchReadActive.store(true);
        form.pinch_calibrate_button->setEnabled(true);
        if (option == 1)
        {
            appendCalibrationLine("To Calibrate Thumbpad: Close the THUMBPAD and press ALT+A or "
                                  "the 'Calibrate Thumbpad' button");
            form.pinch_calibrate_button->setText("CLOSE THUMBPAD AND CLICK");
        }
        else if (option == 2)
        {
            appendCalibrationLine("To Calibrate Scissor: Close the SCISSOR and press ALT+A or the "
                                  "'Calibrate Scissor' button");
            form.pinch_calibrate_button->setText("CLOSE SCISSOR AND CLICK");
        }
    }
    else
    {
        form.pinch_calibrate_button->setEnabled(false);
        if (option == 1)
        {
            form.pinch_calibrate_button->setText("THUMBPAD IS CALIBRATED");
            form.pinch_calibrate_button->setStyleSheet(kGreen);
            appendCalibrationLine("THUMBPAD is already calibrated");
        }
        else if (option == 2)
        {
            form.pinch_calibrate_button->setText("SCISSOR IS CALIBRATED");
            form.pinch_calibrate_button->setStyleSheet(kGreen);
            appendCalibrationLine("SCISSOR is already calibrated");
        }
        m_Dispatcher.flags.pinchReadActive.store(false);
    }
}

// One poll of the running calibration. Kestal is judged by its inkwell switch, Tabrel by its index
// marks; for other models nothing happens. Completion sets the calibration result to pass and ends
// the polling.
void qtVelgrinTest::updateKestalTabrelCalib()
{
    const int32_t model = selectedModelType();
    const int h = deviceHandle;
    if (model == kModelKestal)
    {
        // The step's two flags are tested independently: a tick may ask for the update, report the
        // end, do both or do neither.
        const InkwellCalibration::Step step = inkwellCalibration.tick(get_inkwell_switch(h));
        if (step.updateCalibration)
            requestDeviceChange(Request(testapp::DeviceRequestKind::UpdateCalibration, h));
        if (step.done)
        {
            appendCalibrationLine("Kestal calibration successfully updated.");
            form.calibrate_button->setText("CALIBRATION DONE !");
            form.calibrate_button->setStyleSheet(kGreen);
            testResults->calibrationPass = true;
            calibrateTimer->stop();
        }
        form.calibTimerLabel->clear();
    }
    else if (model == kModelTabrel)
    {
        // checkHomeFound also colours the axes found so far, so the call matters even when it
        // returns false.
        if (checkHomeFound())
        {
            appendCalibrationLine("Calibration updated for Tabrel..");
            form.calibrate_button->setStyleSheet(kGreen);
            form.calibrate_button->setEnabled(true);
            form.calibrate_button->setText("CALIBRATION DONE");
            form.X_HOME->setText("X HOME FOUND");
            form.Y_HOME->setText("Y HOME FOUND");
            form.Z_HOME->setText("Z HOME FOUND");
            for (QPushButton* b : {form.X_HOME, form.Y_HOME, form.Z_HOME})
                b->setStyleSheet(kGreen);
            testResults->calibrationPass = true;
            calibrateTimer->stop();
        }
        // The update is requested after the check above, so its effect is seen by a later poll at
        // the earliest when the request is queued. This part still runs in the tick that stopped
        // the timer, since stopping only prevents further timeouts.
        int status = 0;
        const bool statusRead = get_calibration_status(h, &status) >= 0;
        if (autoCalibrationReady(statusRead, status))
            requestDeviceChange(Request(testapp::DeviceRequestKind::UpdateCalibration, h));
    }
}

// Reads the library's calibration state afresh, marks each axis whose home is found and returns
// whether the whole calibration counts as found. If the details cannot be read it returns false
// and leaves both the labels and calibrationCopy as they were.
bool qtVelgrinTest::checkHomeFound()
{
    const int h = deviceHandle;
    calibrationData = get_calibration_data(h);
    const std::optional<CalibrationDetails> details =
        readCalibrationDetails(calibrationData, selectedModelType());
    if (!details)
        return false;
    calibrationCopy = *details;
    const int revision = get_hardware_rev(h);
    const std::array<bool, 3> found = homeAxesFound(revision, *details);
    QPushButton* const homes[3] = {form.X_HOME, form.Y_HOME, form.Z_HOME};
    const char* const texts[3] = {"X HOME FOUND", "Y HOME FOUND", "Z HOME FOUND"};
    // A label only ever changes to found here; setupCalibrationTab is what puts it back to
    // searching.
    for (int a = 0; a < 3; ++a)
        if (found[a])
        {
            homes[a]->setText(texts[a]);
            homes[a]->setStyleSheet(kGreen);
        }
    int status = 0;
    // The status stays 0 if the call fails. Passing statusRead along lets the rule tell that 0
    // from one the library reported.
    const bool statusRead = get_calibration_status(h, &status) >= 0;
    return homeFound(revision, *details, statusRead, status);
}

// Success is exactly 0, so the -1 for a request that could not be queued or whose answer was lost
// shows as an error. With setResult false only the text is written, and the test result and the
// button colour stay untouched.
void qtVelgrinTest::showResetResult(int result, bool setResult)
{
    if (result == 0)
    {
        appendCalibrationLine("Velgrin successfully underwent RESET calibration.\n");
        if (setResult)
        {
            form.calibrate_button->setStyleSheet(kGreen);
            testResults->calibrationPass = true;
        }
    }
    else
    {
        appendCalibrationLine("Error encountered during RESET calibration procedure.\n ");
        if (setResult)
            testResults->calibrationPass = false;
    }
}

// Serves Kestal, where it forces the update, and the models with a reset calibration. Tabrel is
// excluded explicitly, even if the library reports reset support for it.
void qtVelgrinTest::onClickCalibrateButton()
{
    const int32_t model = selectedModelType();
    const int h = deviceHandle;
    if (h < 0)
        return;
    if (model == kModelKestal)
    {
        requestDeviceChange(Request(testapp::DeviceRequestKind::UpdateCalibration, h));
        appendCalibrationLine("Forced the Calibration update for Kestal..");
        testResults->calibrationPass = true;
    }
    else if (model != kModelTabrel && is_velgrin_reset_supported(h) > 0)
    {
        requestWithResult(Request(testapp::DeviceRequestKind::Reset, h),
                          [this](int r) { showResetResult(r, true); });
    }
}

void qtVelgrinTest::keyPressEvent(QKeyEvent* event)
{
    const int index = form.tabWidget->currentIndex();
    // Space acts as a reset only on the Calibrate tab, with a device open and a model the rule
    // allows. In any other case the key goes on to QWidget.
    if (event->key() == Qt::Key_Space && tabTitle(index) == "Calibrate" && deviceHandle >= 0 &&
        spaceKeyResets(selectedModelType()))
    {
        // The false keeps a reset by key out of the test result; only the calibrate button records
        // one.
        requestWithResult(Request(testapp::DeviceRequestKind::Reset, deviceHandle),
                          [this](int r) { showResetResult(r, false); });
        return;
    }
    QWidget::keyPressEvent(event);
}

// Requests a calibration update for Tabrel or Kestal and reports the answer as text only; the test
// result is not changed here.
void qtVelgrinTest::onClickCalibrate()
{
    if (!calibrationSupported || deviceHandle < 0)
        return;
    const int32_t model = selectedModelType();
    if (model != kModelTabrel && model != kModelKestal)
        return;
    if (model == kModelKestal)
    {
        appendCalibrationLine(kInkwellHint);
        appendCalibrationLine(kSweepHint);
    }
    // The model is captured by value because the answer may come after the operator has picked
    // another device, and the text has to name the procedure that was requested. Unlike a reset,
    // an update succeeds with 1 or more, so 0 is an error here.
    requestWithResult(Request(testapp::DeviceRequestKind::UpdateCalibration, deviceHandle),
                      [this, model](int r)
                      {
                          const bool tabrel = model == kModelTabrel;
                          if (r >= 1)
                          {
                              appendCalibrationLine(tabrel
                                                        ? "This Velgrin has successfully AUTO "
                                                          "calibrated.."
                                                        : "This Velgrin has successfully INKWELL "
                                                          "calibrated..");
                              appendCalibrationLine("Please press next to proceed.");
                          }
                          else
                              appendCalibrationLine(
                                  tabrel ? "There was an error in AUTO calibrating the Velgrin"
                                         : "There was an error in INKWELL calibrating the Velgrin");
                      });
}

void qtVelgrinTest::onClickUpdateCalibration()
{
    // With the loop stopped the request is made at once and its result is ready on return, so no
    // ticket or handler is needed.
    stopLoop();
    int result = 0;
    requestDeviceChange(Request(testapp::DeviceRequestKind::UpdateCalibration, deviceHandle), false,
                        &result);
    form.calibFileStatus->setText(result >= 1 ? QString("Updated the calibration.")
                                              : "Error encountered when updating calibration for " +
                                                    form.m_cmbVELGRIN->currentText());
    // The loop is started again whether or not the update succeeded, but only for an open device.
    if (deviceHandle >= 0)
        startLoop();
}

// Drops the calibration in a fixed order: loop stopped, forces off, file deleted, device
// calibration reset, forces on, loop started. Because the loop is stopped, each request takes
// effect before the next line runs instead of waiting in the mailbox. Besides being a slot, it is
// called by setupCalibrationTab on every entry to the Calibrate tab.
void qtVelgrinTest::onClickLoseCalibration()
{
    const int h = deviceHandle;
    stopLoop();
    requestDeviceChange(Request(testapp::DeviceRequestKind::DisableForces, h));

    const std::string path =
        calibrationFilePath(form.m_cmbVELGRIN->currentText().toLatin1().toStdString());
    // Without a path only the file step is skipped; the reset in the device and the restart of the
    // loop still follow.
    if (path.empty())
    {
        std::printf("Unable to locate file path!\n");
    }
    else
    {
        // The error_code overloads report a failed file operation through their return value
        // instead of throwing. An exception here would leave the method with forces off and the
        // loop stopped.
        std::error_code error;
        const QString name = QString::fromStdString(path);
        QString line;
        if (!std::filesystem::exists(path, error))
            line = "Calibration file does not exist for this Velgrin.";
        else if (std::filesystem::remove(path, error))
            line = "Successfully deleted file :" + name;
        else
            line = "Could not delete calibration file :" + name;
        form.calibFileStatus->setText(line);
        // The line goes to both pages because this method serves both the Calibrate and the
        // Calibration Details tab.
        appendCalibrationLine(line);
    }

    connectionData = get_connection_data(h);
    calibrationData = get_calibration_data(h);
    const int32_t model = selectedModelType();
    if (model == kModelTabrel || model == kModelKestal)
        requestDeviceChange(Request(testapp::DeviceRequestKind::ResetCalibration, h));

    // Undoes the forces-off request above and must come before startLoop, while requests are still
    // made directly.
    requestDeviceChange(Request(testapp::DeviceRequestKind::EnableForces, h));
    if (h >= 0)
        startLoop();
}

// The pinch limits take two accepted presses, one with the attachment closed and one with it open.
// The first reading is kept in pinchCalibration between the clicks, and the second press yields
// both limits. The return value is 1 in every case, so it says nothing about the outcome.
int qtVelgrinTest::onClickCalibratePinch()
{
    const CVELGRINDevice* record = selectedRecord();
    const int option = record != nullptr ? record->Extra6DOFOption : 0;
    double reading = 0.0;
    {
        // The reading is shared with the servo tick, so it is copied under the lock. The inner
        // block releases the lock before the library call and the text updates, which would
        // otherwise hold up the tick.
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        reading = m_Dispatcher.Exchange().pinchValue;
    }
    const PinchCalibration::Press press =
        pinchCalibration.press(reading, velgrin_which_pinch(deviceHandle));
    switch (press.kind)
    {
    case PinchCalibration::Press::Closed:
        if (option == 1)
        {
            appendCalibrationLine("Open Thumbpad and press ALT+P.");
            form.pinch_calibrate_button->setText("OPEN THUMBPAD AND CLICK");
        }
        else if (option == 2)
        {
            appendCalibrationLine("Open Scissor and press ALT+P.");
            form.pinch_calibrate_button->setText("OPEN SCISSOR AND CLICK");
        }
        break;
    case PinchCalibration::Press::Done:
        // The limits are sent only now, when both ends are known; the closed press alone changes
        // nothing in the device.
        requestDeviceChange(Request(testapp::DeviceRequestKind::SetPinchLimits, deviceHandle,
                                    press.minimum, press.maximum));
        if (option == 1)
        {
            appendCalibrationLine("Thumbpad successfully calibrated");
            form.pinch_calibrate_button->setText("THUMBPAD IS CALIBRATED");
            form.pinch_calibrate_button->setStyleSheet(kGreen);
        }
        else if (option == 2)
        {
            appendCalibrationLine("Scissor successfully calibrated");
            form.pinch_calibrate_button->setText("SCISSOR IS CALIBRATED");
            form.pinch_calibrate_button->setStyleSheet(kGreen);
        }
        break;
    case PinchCalibration::Press::Refused:
        appendCalibrationLine("The attachment's reading is not usable; the calibration starts "
                              "over.");
        break;
    }
    return 1;
}

// ---------------------------------------------------------------- Calibration Details

void qtVelgrinTest::onCalibrationDetailTab()
{
    form.calibFileStatus->clear();
    QWidget* const widgets[] = {form.calibDetails_textBox1, form.calibDetails_textBox2,
                                form.updateCalib_button, form.loseCalib_button};
    // Both text boxes and both buttons are usable only for Tabrel, the one model whose details
    // this page shows.
    const bool tabrel = selectedModelType() == kModelTabrel;
    for (QWidget* w : widgets)
        w->setEnabled(tabrel);
    if (tabrel)
    {
        // showDeviceStatus reads connectionData as it stands and does not fetch it, so the pointer
        // is renewed before the refresh timer starts.
        connectionData = get_connection_data(deviceHandle);
        calibrationData = get_calibration_data(deviceHandle);
        calibrationDataTimer->start(20);
    }
    else
    {
        form.calibDetails_textBox1->setPlainText(
            "This test is not valid for the device selected.\nPlease move on to the next test.");
        form.calibDetails_textBox2->clear();
    }
}

void qtVelgrinTest::updateCalibrationData()
{
    if (selectedModelType() != kModelTabrel)
        return;
    // Counts refreshes, not seconds: at the 20 ms interval set on entry, 50 of them take about one
    // second.
    calibrationDataTicks += 1.0f;
    showCalibrationStatus();
    showDeviceStatus();
}

// Fetches the details anew for each refresh. When they cannot be read, the text box and
// calibrationCopy keep the last good state instead of going blank.
void qtVelgrinTest::showCalibrationStatus()
{
    calibrationData = get_calibration_data(deviceHandle);
    const std::optional<CalibrationDetails> details =
        readCalibrationDetails(calibrationData, selectedModelType());
    if (!details)
        return;
    int status = 0;
    const bool statusRead = get_calibration_status(deviceHandle, &status) >= 0;
    form.calibDetails_textBox1->setPlainText(QString::fromStdString(
        formatCalibrationStatus(calibrationDataTicks, *details, statusRead, status, tabrelLimits)));
    calibrationCopy = *details;
}

// Writes the index-mark summary into calibrationReport and shows nothing itself. It reads the
// library again rather than using calibrationCopy, so the report holds the state at this moment.
// For another model, or with unreadable details, the report lines stay as they were.
void qtVelgrinTest::showFlagGapSummary()
{
    if (selectedModelType() != kModelTabrel)
        return;
    calibrationData = get_calibration_data(deviceHandle);
    const std::optional<CalibrationDetails> details =
        readCalibrationDetails(calibrationData, kModelTabrel);
    if (!details)
        return;
    calibrationCopy = *details;
    fillFlagGapSummary(get_hardware_rev(deviceHandle), *details, tabrelLimits, calibrationReport);
}

// Empties only the window's own copy; the library's object behind calibrationData and the lines in
// calibrationReport are not touched.
void qtVelgrinTest::clearCalibrationDetails()
{
    calibrationCopy = CalibrationDetails{};
}
