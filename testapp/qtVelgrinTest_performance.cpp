// The "Performance Testing" tab: its page list and the eight pages' GUI parts. The servo
// side is the dispatcher's motor command, friction ramp, passivity and workspace paths, with
// the passivity law in m_PerformanceLaws; what crosses goes under the dispatcher's lock.
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QApplication>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QListWidgetItem>
#include <QTimer>

#include <algorithm>

namespace
{

// Runs the GUI side of the performance pages: slots start and stop timers, read fields and draw
// scenes, and reach the servo side through the dispatcher's flags, m_DirectCommand,
// m_PerformanceLaws and the locked exchange. A page change goes through changePage, which gives
// the item's text and the work now running to PerformancePageSteps and has runPageStep carry out
// the returned steps in order. leavePerformanceTab winds the pages down with steps from the same
// planner. initPerformancePages has to run first, because runningPageWork and several slots
// dereference the timers it creates.
constexpr int kRampWatchMilliseconds = 50;
// These names are stored with a direct command to mark the page that gave it. runningPageWork
// passes the stored name on to the step planner.
constexpr const char* kForcePage = "Force Test";
constexpr const char* kMotorTempPage = "Motor Temp. Test";

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// Creates the timers without starting them; the tests do that. The window is their parent and
// deletes them. The resolution and workspace timers are precise because they run at 10 ms and 1
// ms, where Qt's coarse timing would matter, while the ramp watch can keep the default type. Call
// this once: a second call would replace the pointers and leave the first timers behind. The block
// limit at the end makes the text box drop its oldest lines.
void qtVelgrinTest::initPerformancePages()
{
    resolutionTimer = new QTimer(this);
    resolutionTimer->setTimerType(Qt::PreciseTimer);
    connect(resolutionTimer, &QTimer::timeout, this,
            &qtVelgrinTest::updatePositionForResolutionTest);
    workspaceTimer = new QTimer(this);
    workspaceTimer->setTimerType(Qt::PreciseTimer);
    connect(workspaceTimer, &QTimer::timeout, this, &qtVelgrinTest::recordWorkspace);
    m_RampWatchTimer = new QTimer(this);
    connect(m_RampWatchTimer, &QTimer::timeout, this, &qtVelgrinTest::watchFrictionRamp);
    // One line a second of the temperature plot's two hours.
    form.textBrowser_5->document()->setMaximumBlockCount(testapp::kTemperaturePlotSeconds);
}

// ---------------------------------------------------------------- page switch

void qtVelgrinTest::changePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    // With no current item the previous one is used, so its page is shown and gets its steps. With
    // neither there is no row to look up.
    QListWidgetItem* item = current != nullptr ? current : previous;
    if (item == nullptr)
        return;
    // The row is used directly as the stack index, so list entries and stacked pages have to be
    // kept in the same order.
    form.stackedWidget->setCurrentIndex(form.listWidget->row(item));
    // The range expression is evaluated once, before the first step. The whole plan therefore
    // rests on the work running at the moment of the change, and a step that stops a timer doesn't
    // alter the steps after it.
    for (testapp::PageStep step :
         testapp::PerformancePageSteps(item->text().toStdString(), runningPageWork()))
        runPageStep(step);
}

// Takes a snapshot for the planner. The timers answer for themselves, but the two views are
// tracked by bools that runPageStep keeps, since no timer here belongs to them.
testapp::PageTimers qtVelgrinTest::runningPageWork() const
{
    testapp::PageTimers running;
    running.forceDisplay = forceDisplayTimer->isActive();
    running.resolution = resolutionTimer->isActive();
    running.motorTemp = motorTempTimer->isActive();
    running.passivityView = m_PassivityViewStarted;
    running.workspaceView = m_WorkspaceViewStarted;
    // Either sign counts as sampling: with the timer stopped but the flag still set, the result is
    // true and the planner still learns of it.
    running.rateSampling =
        rateProgressTimer->isActive() || m_Dispatcher.flags.rateSamplingActive.load();
    running.directCommandPage = m_DirectCommand.page();
    return running;
}

// Carries out one step and leaves the order to the planner. The switch has no default case, so a
// compiler that checks enum switches can point out a new PageStep that is not handled here.
void qtVelgrinTest::runPageStep(testapp::PageStep step)
{
    testapp::ServoModeFlags& flags = m_Dispatcher.flags;
    using S = testapp::PageStep;
    switch (step)
    {
    case S::StartPassivityView:
        startPassivityView();
        // Set even when there is no view to start, so the planner's picture follows the steps
        // taken rather than the widgets present. ResetPassivityWalls clears it again.
        m_PassivityViewStarted = true;
        break;
    case S::SetPassivityActive:
        flags.passivityTestActive.store(true);
        break;
    case S::ClearPassivityActive:
        flags.passivityTestActive.store(false);
        break;
    case S::DisableForces:
        disableForcesNow();
        break;
    case S::ZeroGainSlider:
        form.gain_slider->setValue(0);
        break;
    case S::ResetPassivityWalls:
        if (passivityView != nullptr)
            passivityView->resetWalls();
        m_PassivityViewStarted = false;
        break;
    case S::StartForceDisplay:
        forceDisplayTimer->start(1000);
        break;
    case S::StopForceDisplay:
        forceDisplayTimer->stop();
        break;
    case S::StartMotorTempTest:
        startMotorTempTest();
        break;
    case S::StopMotorTempTimer:
        motorTempTimer->stop();
        break;
    case S::ClearMotorTempPage:
        motorTempPageActive = false;
        break;
    case S::ClearTemperatureScene:
        // Deletes the grid along with the curves; startMotorTempTest draws a new grid on the next
        // entry.
        temperatureScene->clear();
        break;
    case S::ClearDacValue:
        clear_dac_value();
        break;
    case S::ClearForces:
        // Besides dropping the direct command this switches forces off, as clear_dac_value does,
        // so neither step needs a DisableForces step to go with it.
        clearForces();
        break;
    case S::StopResolutionTest:
        stopResolutionTest();
        break;
    case S::StartWorkspaceView:
        startWorkspaceView();
        m_WorkspaceViewStarted = true;
        break;
    case S::SetWorkspaceActive:
        flags.workspaceTrackActive.store(true);
        break;
    case S::StartForceProgress:
        forceProgressTimer->start(5);
        break;
    case S::ClearWorkspaceActive:
        flags.workspaceTrackActive.store(false);
        break;
    case S::ResetWorkspaceWalls:
        if (workspaceView != nullptr)
            workspaceView->resetWalls();
        m_WorkspaceViewStarted = false;
        break;
    case S::StopForceProgress:
        forceProgressTimer->stop();
        break;
    case S::StopServoLoopTest:
        stopServoLoopPerformance();
        break;
    }
}

// The passivity view draws the stylus where the wall law holds it: on a wall it is pushed
// into, not inside it.
void qtVelgrinTest::startPassivityView()
{
    if (passivityView == nullptr)
        return;
    passivityView->setDeviceAndMode(deviceHandle, qtVelgrinHapticRenderer::BoxMode);
    // The view pulls its input through this callback whenever it wants a scene. The callback
    // captures the window, so it must not be called once the window is gone.
    passivityView->setSceneSource(
        [this]
        {
            HapticSceneInput input;
            const auto scene = m_PerformanceLaws.passivityScene();
            for (int i = 0; i < 3; ++i)
                input.stylusPosition[i] = scene.stylusPosition[i];
            return input;
        });
    passivityView->startView(false);
}

// The filters view draws the frame where the tick last read the stylus.
void qtVelgrinTest::startWorkspaceView()
{
    if (workspaceView == nullptr)
        return;
    workspaceView->setDeviceAndMode(deviceHandle, qtVelgrinHapticRenderer::FrameMode);
    workspaceView->setSceneSource(
        [this]
        {
            HapticSceneInput input;
            // Held while the three coordinates are copied, so that a tick can't write between them
            // and leave a position mixed from two readings.
            std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
            for (int i = 0; i < 3; ++i)
                input.stylusPosition[i] = m_Dispatcher.Exchange().workspacePosition[i];
            return input;
        });
    workspaceView->startView(false);
}

void qtVelgrinTest::enterPerformanceTab()
{
    // A repeated call ends here. Otherwise the shown page's start steps would run a second time.
    if (m_OnPerformanceTab)
        return;
    m_OnPerformanceTab = true;
    // The shown page takes up its work again.
    if (QListWidgetItem* item = form.listWidget->currentItem())
        changePage(item, nullptr);
}

void qtVelgrinTest::leavePerformanceTab()
{
    if (!m_OnPerformanceTab)
        return;
    // Cleared before the work is wound down, so a later enterPerformanceTab gets past its guard
    // and restarts the shown page.
    m_OnPerformanceTab = false;
    // The tab change has switched forces off: no page's path may switch them on again
    // behind another tab.
    m_Dispatcher.flags.motorCommandActive.store(false);
    // The ramp has no entry in runningPageWork, so the planner can't know of it and it has to be
    // stopped here by hand. Its plot is drawn as in any other stop.
    if (m_RampRunning)
        stopFrictionPerformanceTest();
    for (testapp::PageStep step : testapp::PerformancePageSteps("", runningPageWork()))
        runPageStep(step);
}

// ---------------------------------------------------------------- resolution

void qtVelgrinTest::startResolutionTest()
{
    // One reading every 10 ms, so at most about 100 a second. The two buttons swap their enabled
    // state here and swap back in stopResolutionTest.
    resolutionTimer->start(10);
    form.pushButton_13->setEnabled(false);
    form.pushButton_14->setEnabled(true);
}

// Shows the first three of six encoder counts beside the position. The count array still needs all
// six places, because the call is given no length.
void qtVelgrinTest::updatePositionForResolutionTest()
{
    // Zeroed first, so a call that fills nothing in shows 0 and not whatever was on the stack.
    long counts[6] = {0, 0, 0, 0, 0, 0};
    float pos[3] = {0, 0, 0};
    get_encoder_values(deviceHandle, counts);
    get_velgrin_pos(deviceHandle, pos);
    QLabel* const encoders[3] = {form.label_74, form.label_75, form.label_76};
    QLabel* const positions[3] = {form.label_81, form.label_83, form.label_85};
    for (int i = 0; i < 3; ++i)
    {
        encoders[i]->setText(QString::number(counts[i]));
        // Fixed notation with five decimals keeps the width steady while values change: 1.5 is
        // shown as 1.50000.
        positions[i]->setText(QString::number(static_cast<double>(pos[i]), 'f', 5));
    }
}

// Stops the timer and then sets the labels to 0, so that the last reading can't be taken for a
// live one. The page switch also comes here, through its StopResolutionTest step.
void qtVelgrinTest::stopResolutionTest()
{
    resolutionTimer->stop();
    form.pushButton_13->setEnabled(true);
    form.pushButton_14->setEnabled(false);
    for (QLabel* label :
         {form.label_74, form.label_75, form.label_76, form.label_81, form.label_83, form.label_85})
        label->setText("0");
}

// ---------------------------------------------------------------- direct commands

bool qtVelgrinTest::readCommandFields(QLineEdit* const fields[3], bool asForce, double values[3])
{
    // Collects the three texts first so that they are parsed as one set: a single bad field
    // rejects the whole command.
    std::string texts[3];
    for (int i = 0; i < 3; ++i)
        texts[i] = fields[i]->text().toStdString();
    // The result is the index of the field at fault, or negative when all three are good. With 1,
    // the error names that field, and the second edit box gets the focus with its text selected
    // for retyping. The callers then return, and the command set earlier stays in force.
    const int bad = testapp::ParseCommandFields(texts, asForce, values);
    if (bad < 0)
        return true;
    appendPlain(form.error_browser, Text(testapp::CommandFieldError(bad, asForce)));
    fields[bad]->setFocus();
    fields[bad]->selectAll();
    return false;
}

// Serves two pages: the page now on top of the stack decides which three fields and which check
// box are read. It queues no enable request, whereas commandForces does.
void qtVelgrinTest::command_motor_dac()
{
    const bool motorTempPage = form.stackedWidget->currentWidget() == form.page_6;
    QLineEdit* const motorFields[3] = {form.motor_dac_1, form.motor_dac_2, form.motor_dac_3};
    QLineEdit* const forceFields[3] = {form.cforce_1, form.cforce_2, form.cforce_3};
    const bool asForce = motorTempPage ? form.sendForce_checkBox->isChecked()
                                       : form.sendForce_checkBox_2->isChecked();
    double values[3];
    if (!readCommandFields(motorTempPage ? motorFields : forceFields, asForce, values))
        return;
    // Reached after all three fields have parsed, so the path gets a full set of values. The page
    // name goes along so that a page change can tell whose command is running.
    m_DirectCommand.set(motorTempPage ? kMotorTempPage : kForcePage, asForce, values);
}

// Reads the same fields as the force page's branch of command_motor_dac, but treats them as forces
// whatever the check box says. A bad field ends it before forces are requested.
void qtVelgrinTest::commandForces()
{
    QLineEdit* const fields[3] = {form.cforce_1, form.cforce_2, form.cforce_3};
    double values[3];
    if (!readCommandFields(fields, true, values))
        return;
    // The words go out with forces on: the enable is queued before the path starts.
    testapp::DeviceRequest enable;
    enable.kind = testapp::DeviceRequestKind::EnableForces;
    enable.handle = deviceHandle;
    requestDeviceChange(enable);
    m_DirectCommand.setForces(kForcePage, values);
}

// The command is dropped before forces go off, so a later enable doesn't find the old values
// waiting. The fields are reset too, so the form doesn't show a command that no longer runs.
void qtVelgrinTest::clearForces()
{
    m_DirectCommand.clear();
    for (QLineEdit* field : {form.cforce_1, form.cforce_2, form.cforce_3})
        field->setText("0.0");
    disableForcesNow();
}

// Counterpart of clearForces for the motor fields. Both clear the one shared m_DirectCommand, so
// either of them also ends a command given from the other page.
void qtVelgrinTest::clear_dac_value()
{
    m_DirectCommand.clear();
    disableForcesNow();
    for (QLineEdit* field : {form.motor_dac_1, form.motor_dac_2, form.motor_dac_3})
        field->setText("0");
}

// ---------------------------------------------------------------- workspace recorder

void qtVelgrinTest::startWorkspaceRecord()
{
    // Restarts the line count for this run. The text box is not emptied, so new lines follow those
    // already there.
    m_WorkspaceLines = 0;
    workspaceTimer->start(1);
    form.startRecord->setEnabled(false);
    form.stopRecord->setEnabled(true);
}

void qtVelgrinTest::recordWorkspace()
{
    float pos[3] = {0, 0, 0};
    get_velgrin_pos(deviceHandle, pos);
    form.textBrowser_2->append(Text(testapp::WorkspaceLine(pos)));
    // The count is raised after the line is appended, so the recording holds exactly the limit.
    // With a limit of 3, the third call finds 3 < 3 false and stops the timer.
    if (++m_WorkspaceLines < testapp::kWorkspaceRecordLines)
        return;
    stopWorkspaceRecord();
    appendPlain(
        form.error_browser,
        QString("Workspace recording stopped after %1 lines.").arg(testapp::kWorkspaceRecordLines));
}

void qtVelgrinTest::stopWorkspaceRecord()
{
    workspaceTimer->stop();
    form.startRecord->setEnabled(true);
    form.stopRecord->setEnabled(false);
}

// ---------------------------------------------------------------- friction ramp

void qtVelgrinTest::startFrictionPerformanceTest()
{
    // A second start during a run would zero the ramp's values in mid-run, so it is ignored.
    if (m_RampRunning)
        return;
    {
        // Every run starts from nothing: its plot shows its own samples only.
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        testapp::ServoExchange& x = m_Dispatcher.Exchange();
        std::fill_n(x.frictionRampDac, 6, 0L);
        x.frictionRampValue = 0.0f;
        // Rewinding the index restarts the sample store; the old samples are not erased. The stop
        // passes this index to FrictionRampPlot along with the samples.
        x.frictionRampIndex = 0;
    }
    // Raised after the locked block, so a tick that sees the flag finds the ramp's values already
    // at zero.
    m_Dispatcher.flags.frictionRampActive.store(true);
    testapp::DeviceRequest enable;
    enable.kind = testapp::DeviceRequestKind::EnableForces;
    enable.handle = deviceHandle;
    requestDeviceChange(enable);
    for (QLabel* label :
         {form.label_88, form.label_89, form.label_90, form.label_97, form.label_98, form.label_99})
        label->clear();
    m_RampRunning = true;
    m_RampWatchTimer->start(kRampWatchMilliseconds);
}

// Finishes on the GUI thread what the tick can't do there: switching forces off through the window
// and drawing the plot. The end is noticed on the next poll, about 50 ms later at most when the
// event loop is free.
void qtVelgrinTest::watchFrictionRamp()
{
    // The tick ends the ramp at its cap or with its store full.
    if (m_RampRunning && !m_Dispatcher.flags.frictionRampActive.load())
        stopFrictionPerformanceTest();
}

void qtVelgrinTest::stopFrictionPerformanceTest()
{
    // Lowered first, so the ramp is told to end before forces are switched off and its values are
    // zeroed.
    m_Dispatcher.flags.frictionRampActive.store(false);
    m_RampWatchTimer->stop();
    m_RampRunning = false;
    disableForcesNow();
    std::vector<testapp::PlotPoint> points;
    {
        // The plot points are built into a local vector under the lock and drawn after it is
        // released. Drawing inside the block would make the servo side wait for the scene work.
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        testapp::ServoExchange& x = m_Dispatcher.Exchange();
        std::fill_n(x.frictionRampDac, 6, 0L);
        // The index is left alone here because the next line needs it to know how far the samples
        // go; the next start rewinds it.
        x.frictionRampValue = 0.0f;
        points = testapp::FrictionRampPlot(m_Dispatcher.FrictionRampSamples(), x.frictionRampIndex);
    }
    frictionScene->clear();
    // Every sample becomes a line from a point to itself, which shows as one dot of this pen's
    // width.
    const QPen magenta(Qt::magenta, 0.5);
    for (const testapp::PlotPoint& p : points)
        frictionScene->addLine(p.x, p.y, p.x, p.y, magenta);
    QGraphicsView* view = form.friction_plot;
    view->setScene(frictionScene);
    view->setRenderHint(QPainter::Antialiasing, true);
    view->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));
    view->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    view->show();
}

// ---------------------------------------------------------------- passivity

void qtVelgrinTest::onPassivitySliderChange(int value)
{
    // Computed once and given to both the law and the window's own copy, so the two agree. This
    // happens whether or not the test runs, so the gain is already in place when the test is
    // switched on.
    const float gain = testapp::PassivityGain(value);
    m_PerformanceLaws.setPassivityGain(gain);
    passivitySliderFactor = gain;
    // The form shows the slider's position; while the test runs, the gain it gives.
    if (m_Dispatcher.flags.passivityTestActive.load())
        form.gain_label->setText(QString::number(static_cast<double>(gain)));
}

// ---------------------------------------------------------------- servo loop and load tools

void qtVelgrinTest::startServoLoopPerformance()
{
    m_Dispatcher.flags.rateSamplingActive.store(true);
    // drawRateBar reads this interval back as the length of the measuring window, so changing the
    // number also changes the tick count that a bar is judged against.
    rateProgressTimer->start(1000);
    form.servoloopText->clear();
    form.servoloopText->setPlainText("Start: \n");
    form.pushButton_9->setEnabled(false);
    form.pushButton_10->setEnabled(true);
    QGraphicsView* view = form.graphicsView_2;
    view->setScene(histogramScene);
    // Makes one scene unit one pixel of the view, which is why the scroll bars can be turned off.
    view->setSceneRect(view->rect());
    view->setRenderHint(QPainter::Antialiasing, true);
    view->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->show();
}

// Clears the flag along with the timer, since runningPageWork takes either one as sampling still
// under way.
void qtVelgrinTest::stopServoLoopPerformance()
{
    m_Dispatcher.flags.rateSamplingActive.store(false);
    rateProgressTimer->stop();
    form.servoloopText->append("Stop: \n");
    form.pushButton_9->setEnabled(true);
    form.pushButton_10->setEnabled(false);
}

void qtVelgrinTest::loadMemory()
{
    // An empty result means that the text was refused. The function then returns before any button
    // changes, so the user can correct the field and try again.
    const std::optional<uint64_t> bytes =
        testapp::ParseMemoryLoadBytes(form.lineEdit_6->text().toStdString());
    if (!bytes)
    {
        appendPlain(form.error_browser,
                    "Load Memory needs a whole number of bytes, at least 80, in the bytes field.");
        return;
    }
    std::string error;
    // Qt keeps override cursors on a stack, so this call needs exactly one restore. It is made
    // before the result is looked at, so that the failure path doesn't leave the wait cursor
    // showing.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The available memory is read at the moment of the request, since other programs may have
    // changed it since the last load.
    const bool loaded = memoryLoad.load(*bytes, testapp::AvailableMemoryBytes(), error);
    QApplication::restoreOverrideCursor();
    if (!loaded)
    {
        appendPlain(form.error_browser, Text(error));
        return;
    }
    form.pushButton_8->setEnabled(false);
    form.pushButton_12->setEnabled(true);
}

void qtVelgrinTest::releaseMemory()
{
    memoryLoad.release();
    form.pushButton_8->setEnabled(true);
    form.pushButton_12->setEnabled(false);
}

void qtVelgrinTest::loadProcessor()
{
    form.pushButton_7->setEnabled(false);
    form.pushButton_11->setEnabled(true);
    // The timers are made on the first use and kept, so repeated loading doesn't pile up more of
    // them.
    if (loadTimers.empty())
        for (int i = 0; i < testapp::kProcessorLoadTimers; ++i)
        {
            QTimer* t = new QTimer(this);
            // An interval of 0 fires on every pass of the event loop, which keeps the GUI thread
            // busy while other events still get their turn.
            t->setInterval(0);
            connect(t, &QTimer::timeout, this, &qtVelgrinTest::loadCPU);
            loadTimers.push_back(t);
        }
    for (QTimer* t : loadTimers)
        t->start();
}

// Stops the timers but doesn't delete them, because loadProcessor reuses them.
void qtVelgrinTest::releaseProcessor()
{
    for (QTimer* t : loadTimers)
        t->stop();
    form.pushButton_7->setEnabled(true);
    form.pushButton_11->setEnabled(false);
}

// Runs on the GUI thread at each timeout, so one step has to stay short: clicks and redraws wait
// until it returns.
void qtVelgrinTest::loadCPU()
{
    testapp::CpuLoadStep();
}

// ---------------------------------------------------------------- motor temperatures

void qtVelgrinTest::drawTemperatureGrid()
{
    const QFont font("Arial", 10);
    // The colours tie lines to captions: horizontal lines and the temperature caption are cyan,
    // vertical lines and the time caption magenta.
    const QPen cyan(Qt::cyan, 0.5);
    const QPen magenta(Qt::magenta, 0.5);
    // Adds items without clearing the scene. Both callers clear it first; otherwise each redraw
    // would lay another grid over the last.
    for (const testapp::GridLine& g : testapp::TemperatureGrid())
    {
        temperatureScene->addLine(g.line.x1, g.line.y1, g.line.x2, g.line.y2,
                                  g.horizontal ? cyan : magenta);
        QGraphicsTextItem* label = temperatureScene->addText(Text(g.label), font);
        label->setDefaultTextColor(Qt::white);
        label->setPos(g.labelX, g.labelY);
    }
    QGraphicsTextItem* time = temperatureScene->addText("Time in seconds", font);
    time->setDefaultTextColor(Qt::magenta);
    time->setPos(60, 260);
    QGraphicsTextItem* temp = temperatureScene->addText("Temp. in Celcius", font);
    temp->setDefaultTextColor(Qt::cyan);
    temp->setPos(30, 30);
}

// Prepares the view and an empty grid but starts no readings; startLinePlot starts the timer.
void qtVelgrinTest::startMotorTempTest()
{
    QGraphicsView* view = form.graphicsView_3;
    view->setScene(temperatureScene);
    view->setRenderHint(QPainter::Antialiasing, true);
    view->setViewportUpdateMode(QGraphicsView::SmartViewportUpdate);
    view->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    temperatureScene->clear();
    drawTemperatureGrid();
    motorTempPageActive = true;
}

// Both arrays need room for six values. They are zeroed first because the callers pass
// uninitialised arrays, so a failed read gives zeros.
void qtVelgrinTest::readWindingTemperatures(float kind0[6], float kind1[6])
{
    std::fill_n(kind0, 6, 0.0f);
    std::fill_n(kind1, 6, 0.0f);
    get_velgrin_temp_advance(deviceHandle, 0, kind0);
    get_velgrin_temp_advance(deviceHandle, 1, kind1);
}

void qtVelgrinTest::startLinePlot()
{
    float kind0[6], kind1[6];
    readWindingTemperatures(kind0, kind1);
    // The first reading is the curves' starting point, so that the first timeout, a second later,
    // has something to draw from.
    temperaturePlot.start(kind0);
    motorTempTimer->start(1000);
}

void qtVelgrinTest::stopLinePlot()
{
    motorTempTimer->stop();
    temperaturePlot.stop();
}

void qtVelgrinTest::getMotorTemperature()
{
    float kind0[6], kind1[6];
    readWindingTemperatures(kind0, kind1);
    testapp::PlotSegment segments[3];
    // A true result asks for a fresh chart. The clearing has to come before the new segments are
    // added, because clear would delete them too.
    if (temperaturePlot.step(kind0, segments))
    {
        temperatureScene->clear();
        drawTemperatureGrid();
    }
    const QColor colours[3] = {Qt::red, Qt::green, Qt::cyan};
    for (int i = 0; i < 3; ++i)
    {
        const testapp::PlotSegment& s = segments[i];
        temperatureScene->addLine(s.x1, s.y1, s.x2, s.y2, QPen(colours[i], 2));
    }
    // The text line carries both kinds of temperature, while the curves are made from kind0 alone.
    form.textBrowser_5->append(Text(testapp::TemperatureLine(kind0, kind1)));
}
