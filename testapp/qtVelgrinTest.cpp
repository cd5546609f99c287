/*
 * Runs the main window of the device test program: it opens the device chosen on the Select tab,
 * keeps the servo loop going and starts or stops the work of the test pages as tabs change. Timers
 * and slots do the work on the GUI side, while the servo loop enters through servoLoopCallback and
 * passes its tick to m_Dispatcher. Both sides share the dispatcher's flags, mailbox, error log and
 * an exchange guarded by DataLock. Changing the device has a fixed order: stop the loop, withdraw
 * the handle, close, open, start again. Mode flags decide which pages become tabs, and onTabChange
 * recognises a page by its title.
 */
#include "qtVelgrinTest.h"
#include "qtVelgrinDraw.h"
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include "config/access_code.h"
#include "platform/env.h"
#include "testapp/resource_folder.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QIcon>
#include <QKeyEvent>
#include <QOpenGLContext>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

// Handle of the device whose selection went through to the end, otherwise -1. OnSelChangeVELGRIN
// reads a value of 0 or more as "a device is being replaced".
int loopDeviceHandle = -1;

// The tab icons' folder, looked for again at each use: the working directory may change.
static QString tabIconFolder()
{
    // The error_code overload does not throw when the working directory has been deleted; the path
    // is then empty and the search still has the application's folder and VELGRIN_INSTALLED_DATA
    // to try.
    std::error_code ec;
    const std::filesystem::path workingDirectory = std::filesystem::current_path(ec);
    return QString::fromStdString(testapp::FindResourceFolder(
        workingDirectory, QCoreApplication::applicationDirPath().toStdString(),
        VELGRIN_INSTALLED_DATA));
}

// Resources compiled into a static library are registered by hand.
static void initTestResources()
{
    // Qt does not allow this macro inside a namespace, so the function has to stay at file scope.
    Q_INIT_RESOURCE(qtVelgrinTest);
}

void setTestApplicationFont()
{
    // Starts from a copy of the current font, so size and weight stay as they are. The families
    // are tried in the order given.
    QFont font = QApplication::font();
    font.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans Condensed"});
    QApplication::setFont(font);
}

// startLoop passes the window as user, so the window must outlive the loop; the destructor stops
// the loop before any member goes. The tick's result is returned to the library unchanged.
int servoLoopCallback(void* user)
{
    return static_cast<qtVelgrinTest*>(user)->dispatcher().Tick();
}

namespace
{

// Counted in text blocks: the document drops its oldest block when one more than 200 is added.
constexpr int kErrorBrowserLines = 200;
// A count of 1000 is still kept; at 1001 displayError clears the log and the browser.
constexpr int kErrorClearCount = 1000;
// Limits the number of one-millisecond sleeps in the destructor. The real wait can be longer,
// since a sleep may overrun.
constexpr int kCloseWaitMilliseconds = 200;

// Given to SelectAdvancedMode as a callback and not called directly, so choosing user mode does
// not touch the environment. The variable is set for the whole process.
bool SetManufacturingVariable()
{
    return platform::SetEnv("KWX_PROLIFERATING", "1");
}

// Fills in only kind and handle; the other fields keep the defaults of DeviceRequest, which is
// enough for a request without values such as DisableForces.
testapp::DeviceRequest Request(testapp::DeviceRequestKind kind, int handle)
{
    testapp::DeviceRequest r;
    r.kind = kind;
    r.handle = handle;
    return r;
}

} // namespace

// The order matters: resources are registered before setupUi can look for them, pages and tooltips
// are saved while the form still has its tabs, and the access codes are read before initTestWindow
// makes the first mode selection.
qtVelgrinTest::qtVelgrinTest(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_Dispatcher(m_Face)
{
    initTestResources();
    form.setupUi(this);
    m_Dispatcher.SetPageLaws(&m_PerformanceLaws);

    // The position in this array is the page number used by insertPage, PageTitle and
    // PageIconFile, so it must not be reordered on its own. Removing a tab does not delete its
    // widget, and m_Pages is how insertPage finds it again.
    QWidget* const pages[testapp::kPageCount] = {
        form.tab_0,  form.tab_1,  form.tab_2,  form.tab_3, form.tab_4,  form.tab_5,
        form.tab_6,  form.tab_7,  form.tab_8,  form.tab_9, form.tab_10, form.tab_11,
        form.tab_12, form.tab_13, form.tab_14, form.tab_15};
    for (int i = 0; i < testapp::kPageCount; ++i)
    {
        m_Pages[i] = pages[i];
        // A tooltip belongs to the tab, not to the page widget, and is lost with removeTab.
        // insertPage restores it from this copy.
        m_PageToolTips[i] = form.tabWidget->tabToolTip(form.tabWidget->indexOf(pages[i]));
    }
    // The form's focus-loss connection of the password field (a signal Qt 6 no longer has).
    form.manuf_password->installEventFilter(this);
    // The viewport is the widget under the mouse, so a cursor set on the text edit itself would
    // not replace the text beam.
    form.error_browser->viewport()->setCursor(Qt::ArrowCursor);
    form.error_browser->document()->setMaximumBlockCount(kErrorBrowserLines);
    {
        InstallationSettings settings;
        std::string error;
        const std::string path = InstallationSettingsPath();
        // A failed read does not keep the window from opening: the access codes are still built
        // from whatever settings holds. The message names the path when the reader gave no error
        // text.
        if (!ReadInstallationSettings(path, settings, error))
            std::fprintf(stderr, "qtVelgrinTest: %s: the modes' access codes are unknown\n",
                         error.empty() ? path.c_str() : error.c_str());
        m_AccessCodes = testapp::AccessCodes::FromSettings(settings);
    }

    errorCount = 0;
    setDeviceHandle(-1);

    clockTimer = new QTimer(this);
    connect(clockTimer, &QTimer::timeout, this, &qtVelgrinTest::displayDateTime);
    // The first timeout needs the event loop, so displayDateTime does not run before the members
    // set by initTestWindow are ready.
    clockTimer->start(1000);

    servoLoopRate = 0;
    initTestPages();
    initTestWindow();
}

qtVelgrinTest::~qtVelgrinTest()
{
    // No mode may switch the forces on again once they go off: the modes end first, then the
    // tick (or, with the loop stopped, this thread) switches the forces off, and only then
    // the loop stops. The loop goes before anything it reads, and never with the data lock
    // held.
    m_Dispatcher.StopDriving();
    // The result is kept so that the loop below can ask for it by ticket. A ticket of 0 means
    // there is nothing to wait for: either the request already ran on this thread or the mailbox
    // was full.
    const testapp::DeviceMailbox::Ticket off =
        requestDeviceChange(Request(testapp::DeviceRequestKind::DisableForces, deviceHandle), true);
    // The tick runs one request a tick; a stalled loop does not hold the window open.
    for (int waited = 0; off != 0 && waited < kCloseWaitMilliseconds &&
                         !m_Dispatcher.Mailbox().TakeResult(off, nullptr);
         ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This also drains the mailbox, so a disable request that was not taken during the wait is
    // still carried out before the device is closed.
    stopLoop();
    // A device opened without its loop (or a disable the full mailbox refused) is switched
    // off here, where no tick runs.
    if (m_OpenedHandle >= 0)
        disable_velgrin_forces_no_wait(m_OpenedHandle);
    destroyServoLoop();
    closeOpenedDevice();
    clearCalibrationDetails();
    // The window owns the records that LoadDeviceConfigList put into the array. The second bound
    // keeps the loop inside the array if the reported count is larger.
    for (int i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i)
    {
        delete deviceRecords[i];
        deviceRecords[i] = nullptr;
    }
}

bool qtVelgrinTest::initTestWindow()
{
    // Cleared first, because onTestModeSelection reads all three through modeFlags.
    manufacturingMode = encoderCheckMode = performanceMode = 0;
    onTestModeSelection();

    calibrationValues[0] = calibrationValues[1] = 0.0f;
    deviceCount = 0;
    calibrationData = nullptr;
    connectionData = nullptr;

    showLibraryVersion();
    fillDeviceList();
    // Only creates the loop; it starts in startLoop, once OnSelChangeVELGRIN has opened a device.
    createServoLoop();
    updateServoLoopRate();

    createViews();
    // Stays hidden until OnSelChangeVELGRIN has a device and a running loop, and shows it again.
    form.glDrawWidget1->hide();
    form.error_browser->clear();

    for (int i = 0; i < 6; ++i)
    {
        forceCommand[i] = 0.0f;
        // Minimum and maximum start the wrong way round, so that a running comparison takes the
        // first reading for both. The lowest value is written as a subtraction because 2147483648
        // does not fit a 32-bit int.
        encoderMin[i] = 2147483647;
        encoderMax[i] = -2147483647 - 1;
        // The same inverted start for forces: a first reading of 3.5 lies below 200 and above
        // -200, so it becomes both limits.
        forceMin[i] = 200.0f;
        forceMax[i] = -200.0f;
        performanceValues[i] = 0.0f;
    }
    {
        // The exchange and the ramp samples are shared with the tick and are touched under the
        // data lock. The block ends the lock before the slower widget work that follows.
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        m_Dispatcher.Exchange() = testapp::ServoExchange{};
        float* samples = m_Dispatcher.FrictionRampSamples();
        for (int i = 0; i < testapp::kFrictionRampSampleCount; ++i)
            samples[i] = 0.0f;
    }
    passivitySliderFactor = 0.0f;
    for (int32_t& c : switchPressedCounts)
        c = 0;

    graphicTimer = new QTimer(this);
    connect(graphicTimer, &QTimer::timeout, this, &qtVelgrinTest::updateVelgrinGraphic);
    // Connected after onTestModeSelection has built the tabs, so building them does not set up
    // pages through this connection. From here on a tab change runs onTabChange, which uses the
    // timers created below; nothing may switch tabs until they exist.
    connect(form.tabWidget, &QTabWidget::currentChanged, this, &qtVelgrinTest::onTabChange);

    // Makes a stopped timer owned by the window. Of the timers made with it, only errorTimer is
    // started in this method; the pages start theirs when they are entered.
    auto timer = [this](auto slot)
    {
        QTimer* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, slot);
        return t;
    };
    forceProgressTimer = timer(&qtVelgrinTest::forceProgressUpdate);
    calibrateTimer = timer(&qtVelgrinTest::updateKestalTabrelCalib);
    readEncoderTimer = timer(&qtVelgrinTest::updateReadEncoderTab);
    forceDisplayTimer = timer(&qtVelgrinTest::monitorTemperature);
    // One timeout runs both slots in the order of connection: monitorTemperature first, then
    // updateForceDisplay.
    connect(forceDisplayTimer, &QTimer::timeout, this, &qtVelgrinTest::updateForceDisplay);
    forcePassTimer = timer(&qtVelgrinTest::checkForcePass);
    cycleAmpsTimer = timer(&qtVelgrinTest::onCycleAmpsTab);
    calibrationDataTimer = timer(&qtVelgrinTest::updateCalibrationData);
    frictionTimer = timer(&qtVelgrinTest::runFrictionTest);
    capstanRefTimer = timer(&qtVelgrinTest::runCapstanTest_ref);
    capstanVerifyTimer = timer(&qtVelgrinTest::runCapstanTest_verify);
    rateProgressTimer = timer(&qtVelgrinTest::updateServoLoopRateProgress);
    errorTimer = timer(&qtVelgrinTest::displayError);
    errorTimer->start(100);

    connect(form.listWidget, &QListWidget::currentItemChanged, this, &qtVelgrinTest::changePage);
    motorTempTimer = timer(&qtVelgrinTest::getMotorTemperature);

    // The motor command path reads one flag: the "send force" box of the page whose command
    // goes out.
    connect(form.sendForce_checkBox, &QCheckBox::toggled, this,
            [this](bool on) { m_DirectCommand.sendForceBoxChanged("Motor Temp. Test", on); });
    connect(form.sendForce_checkBox_2, &QCheckBox::toggled, this,
            [this](bool on) { m_DirectCommand.sendForceBoxChanged("Force Test", on); });

    // The scene takes the view's geometry, which is measured in the parent widget, so its origin
    // is the view's position and not 0. A view at (10, 20) of 600 by 300 gives a scene from (10,
    // 20) to (610, 320).
    auto sceneOver = [this](QGraphicsView* view, const QRectF& first)
    {
        auto* scene = new QGraphicsScene(first, this);
        const QRect g = view->geometry();
        scene->setSceneRect(g.x(), g.y(), g.width(), g.height());
        return scene;
    };
    temperatureScene = sceneOver(form.graphicsView_3, QRectF(0, 0, 600, 300));
    frictionScene = sceneOver(form.friction_plot, QRectF(0, 0, 5000, 300));
    histogramScene = sceneOver(form.graphicsView, QRectF(-120, -60, 5000, 120));
    {
        const int h = form.graphicsView->height();
        const int w = form.graphicsView->width();
        QPen green(Qt::green, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        // Heights are measured from the bottom edge: in a view 300 high the line lies at y = 200
        // and the top of its label at 170.
        histogramScene->addLine(0, h - 100, 740, h - 100, green);
        QGraphicsTextItem* label = histogramScene->addText("1000 Hz", QFont("Arial", 16));
        label->setDefaultTextColor(Qt::green);
        label->setPos(w / 2, h - 130);
        QGraphicsView* v = form.graphicsView;
        v->setScene(histogramScene);
        v->setRenderHint(QPainter::Antialiasing, true);
        v->setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
        v->setBackgroundBrush(QBrush(Qt::black, Qt::SolidPattern));
        v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        v->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        v->show();
    }

    // The trailing parentheses set all 2000 samples to zero.
    rateSamples.reset(new float[2000]());
    initPerformancePages();
    // This can change the current tab and so run onTabChange, which ends in enterPerformanceTab or
    // leavePerformanceTab. It therefore comes after initPerformancePages.
    resetTestTabs();
    testResults = std::make_unique<TestResults>();
    resetResultsAndTrackers();
    return true;
}

// ---------------------------------------------------------------- device

void qtVelgrinTest::setDeviceHandle(int handle)
{
    // The handle is held twice: the plain member for the GUI side and the dispatcher's copy for
    // the tick. Change it through this method, or the two sides would work with different devices.
    // -1 stands for no device.
    deviceHandle = handle;
    m_Dispatcher.deviceHandle.store(handle);
}

// The row in the combo box is not the record index, because fillDeviceList leaves out records it
// cannot read: if record 0 fails, row 0 carries index 1. The index therefore travels as item data.
// An empty box gives an invalid QVariant and so nullptr.
CVELGRINDevice* qtVelgrinTest::selectedRecord() const
{
    const QVariant bound = form.m_cmbVELGRIN->currentData();
    if (!bound.isValid())
        return nullptr;
    const int index = bound.toInt();
    return index >= 0 && index < deviceCount ? deviceRecords[index] : nullptr;
}

// The result tells whether any record was loaded, not whether one could be offered: if every
// configuration file fails to read, it is still true and the combo box stays empty.
bool qtVelgrinTest::fillDeviceList()
{
    deviceCount = deviceList.LoadDeviceConfigList(deviceRecords);
    if (deviceCount <= 0)
    {
        deviceCount = 0;
        return false;
    }
    for (int i = 0; i < deviceCount && i < kMaxDeviceRecords; ++i)
    {
        CVELGRINDevice* record = deviceRecords[i];
        // A record that is left out here stays in the array and is still deleted by the
        // destructor.
        if (record == nullptr || record->ReadDeviceConfigFile() != 1)
            continue;
        form.m_cmbVELGRIN->addItem(QString::fromLatin1(record->DeviceName), i);
    }
    if (form.m_cmbVELGRIN->count() > 0)
        form.m_cmbVELGRIN->setCurrentIndex(0);
    updateName();
    return true;
}

void qtVelgrinTest::showLibraryVersion()
{
    const char* version = get_library_version();
    form.version_label->setText(version != nullptr ? QString::fromLatin1(version) : QString());
}

// m_LoopRunning decides whether requestDeviceChange uses the mailbox or calls the device itself,
// so the loop has to be started through here. A negative result leaves it false.
int qtVelgrinTest::startLoop()
{
    const int r = startServoLoop(servoLoopCallback, this);
    m_LoopRunning = r >= 0;
    return r;
}

// The loop stops before the drain, so the tick and this thread do not carry out requests at the
// same time. With the loop already stopped, just the drain runs. Call it while deviceHandle still
// names the open device, before setDeviceHandle(-1).
void qtVelgrinTest::stopLoop()
{
    if (m_LoopRunning)
    {
        stopServoLoop();
        m_LoopRunning = false;
    }
    // What the tick had not run yet is still wanted: the device is there, the loop is not.
    m_Dispatcher.DrainRequests(deviceHandle);
}

// Goes by m_OpenedHandle and not deviceHandle, which is already -1 when a new selection gets here.
// A second call finds -1 and disables nothing. The calibration and connection pointers are
// dropped, not freed.
void qtVelgrinTest::closeOpenedDevice()
{
    if (m_OpenedHandle >= 0)
        disable_velgrin(m_OpenedHandle);
    m_OpenedHandle = -1;
    loopDeviceHandle = -1;
    calibrationData = nullptr;
    connectionData = nullptr;
}

// Returns 0 when the device is ready and also when no record is selected; a negative value comes
// from init_velgrin or from starting the loop. Each call closes the open device first, even if the
// same one is chosen again.
int qtVelgrinTest::OnSelChangeVELGRIN()
{
    const QString name = form.m_cmbVELGRIN->currentText().trimmed();
    CVELGRINDevice* record = selectedRecord();

    form.textBrowser->clear();
    // No page path may run on the next device before its page has set it up again.
    m_Dispatcher.flags.ClearAll();
    // Must be read before closeOpenedDevice resets loopDeviceHandle to -1.
    const bool switching = loopDeviceHandle >= 0;
    if (switching)
        appendPlain(form.textBrowser, "Changing selected Velgrin now...");
    // With the loop stopped no tick can be using the device; then the handle is withdrawn, and
    // only then is the device closed. Closing earlier would let a tick run on a closed handle.
    stopLoop();
    setDeviceHandle(-1);
    closeOpenedDevice();
    if (switching)
        form.textBrowser->clear();

    // If this does not hold, the previous device is already closed, the handle stays -1 and the
    // method goes on to return 0.
    if (record != nullptr && name == QString::fromLatin1(record->DeviceName))
    {
        // The byte array has to live as long as init_velgrin reads the pointer into it.
        const QByteArray latin = name.toLatin1();
        const int h = init_velgrin(latin.constData());
        if (h < 0)
        {
            appendPlain(form.textBrowser, "Velgrin initialization problem...");
            appendPlain(form.textBrowser, "Please check the Velgrin connections..");
            appendPlain(form.textBrowser, "Also check if your Velgrin Configuration is correct");
            setDeviceHandle(-1);
            return h;
        }
        // Stored before the loop can fail to start, so that after an early return the next
        // selection or the destructor still disables this device.
        m_OpenedHandle = h;
        appendPlain(form.textBrowser, "Velgrin initialization OK...");
        if (switching)
        {
            // When a device is replaced, the handle is set before the loop starts, so the first
            // tick already sees the new device.
            setDeviceHandle(h);
            const int r = startLoop();
            if (r < 0)
            {
                appendPlain(form.textBrowser, "Error starting ServoLoop\n");
                return r;
            }
        }
        else
        {
            const int r = startLoop();
            if (r < 0)
            {
                appendPlain(form.textBrowser, "Error starting ServoLoop\n");
                return r;
            }
            appendPlain(form.textBrowser, "Servo Loop started...");
            // On a first opening the ticks see -1 until this point. If the loop did not start,
            // deviceHandle stays -1 while m_OpenedHandle keeps the device for closing.
            setDeviceHandle(h);
        }
        form.glDrawWidget1->show();
        // Gives the arm view the new handle at once; the graphic timer starts later, when this
        // method has returned to onTabChange.
        updateVelgrinGraphic();
        const int rev = get_hardware_rev(h);
        // The first set of limits depends on the hardware revision, the second does not. Problems
        // found while loading are listed in the error browser and do not make the selection fail.
        for (const LimitsLoadResult& loaded :
             {loadTestLimits(tabrelLimits, rev), loadPositionalTestLimits(mollikLimits)})
            for (const std::string& problem : loaded.problems)
                appendPlain(form.error_browser, QString::fromStdString(problem));
        hardwareRevText = rev >= 0 ? QString::number(rev) : QString();
        form.hardwareRev_label->setText(hardwareRevText);
        updateSerial(h);
        loopDeviceHandle = h;
    }
    // Also reached when no device was selected, but not after a failed opening or loop start,
    // which leave the earlier results in place.
    if (manufacturingMode)
    {
        resetResultsAndTrackers();
        resetPageTrackers();
    }
    return 0;
}

// A null text from the library empties the fields. The high force suffix comes from the selected
// configuration record, not from the device, and is added only if the library named a model.
void qtVelgrinTest::updateSerial(int handle)
{
    const char* serial = get_hardware_serial_number(handle);
    serialText = serial != nullptr ? QString::fromLatin1(serial) : QString();
    form.hardwareSerial_lineedit->setText(serialText);
    form.hardwareSerial_label->setText(serialText);

    const char* modelText = get_velgrin_model_type(handle);
    QString model = modelText != nullptr ? QString::fromLatin1(modelText) : QString();
    const CVELGRINDevice* record = selectedRecord();
    if (modelText != nullptr && record != nullptr && record->HighForce == 1)
        model += " (High Force Model)";
    form.velgrinModel_lineedit->setPlainText(model);
}

void qtVelgrinTest::updateName()
{
    form.lineEdit_name->update();
}

// Runs before a device is open, so the views start with handle -1. After the early return no view
// has been created, which is why updateVelgrinGraphic checks armView for null.
void qtVelgrinTest::createViews()
{
    // Without OpenGL (Qt's offscreen platform, a display without GLX) the placeholders stay
    // empty and the pages work without their drawings.
    QOpenGLContext probe;
    if (!probe.create())
    {
        std::fprintf(stderr, "qtVelgrinTest: no OpenGL context; the device views are not shown\n");
        return;
    }
    // Each view fills its placeholder of the form and draws nothing until it has a device.
    auto place = [](QWidget* placeholder, QWidget* view)
    {
        // Constructed with the placeholder, the layout is installed on it at once and is owned by
        // it. Zero margins let the view cover the whole placeholder.
        auto* layout = new QVBoxLayout(placeholder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    };
    armView = new qtVelgrinDraw(-1, form.glDrawWidget1);
    place(form.glDrawWidget1, armView);
    boxView = new qtVelgrinHapticRenderer(-1, form.boxTest_glWin);
    place(form.boxTest_glWin, boxView);
    passivityView = new qtVelgrinHapticRenderer(-1, form.passivity_widget);
    place(form.passivity_widget, passivityView);
    workspaceView = new qtVelgrinHapticRenderer(-1, form.filters_render);
    place(form.filters_render, workspaceView);
}

// Called every 30 ms while the Select tab is open and once after a device is opened. Comparing the
// handles limits setDevice to real changes, a return to -1 included.
void qtVelgrinTest::updateVelgrinGraphic()
{
    // The arm view reads the pose the library keeps from the servo tick's last update.
    if (armView != nullptr && armView->device() != deviceHandle)
        armView->setDevice(deviceHandle);
}

// With no button checked the rate falls back to 1000 Hz. The library is told the rate on every
// call, even if it has not changed.
void qtVelgrinTest::updateServoLoopRate()
{
    if (form.servo1000->isChecked())
        servoLoopRate = 1000;
    else if (form.servo2000->isChecked())
        servoLoopRate = 2000;
    else if (form.servo3000->isChecked())
        servoLoopRate = 3000;
    else if (form.servo4000->isChecked())
        servoLoopRate = 4000;
    else
        servoLoopRate = 1000;
    setServoLoopRate(servoLoopRate);
}

// Sends a device change to the tick while the loop runs, so that this thread does not reach the
// device in between ticks, and otherwise carries it out at once. A nonzero ticket means posted; 0
// means either already done or dropped. immediate is written only in the direct case, so a caller
// that must tell these apart has to preset it.
testapp::DeviceMailbox::Ticket
qtVelgrinTest::requestDeviceChange(const testapp::DeviceRequest& request, bool keepResult,
                                   int* immediate)
{
    if (m_LoopRunning)
    {
        const testapp::DeviceMailbox::Ticket t = m_Dispatcher.Mailbox().Post(request, keepResult);
        if (t == 0)
            std::fprintf(stderr, "qtVelgrinTest: device request dropped, the mailbox is full\n");
        return t;
    }
    const int r = testapp::RunDeviceRequest(m_Face, request, deviceHandle);
    if (immediate != nullptr)
        *immediate = r;
    return 0;
}

void qtVelgrinTest::disableForcesNow()
{
    // No result is kept. While the loop runs, this returns before the forces are off; they go off
    // when a tick takes the request.
    requestDeviceChange(Request(testapp::DeviceRequestKind::DisableForces, deviceHandle));
}

// ---------------------------------------------------------------- clock and errors

void qtVelgrinTest::displayDateTime()
{
    const int64_t now = testapp::WallClockMilliseconds();
    form.currentDateTime_label->setText(
        QString::fromStdString(testapp::FormatLocalStamp(now, ':')));

    float forces[6];
    {
        // The six values are copied under the lock and formatted afterwards, so the tick never
        // waits for text work.
        std::lock_guard<std::mutex> guard(m_Dispatcher.DataLock());
        for (int i = 0; i < 6; ++i)
            forces[i] = m_Dispatcher.Exchange().passivityForces[i];
    }
    QString text;
    for (float f : forces)
        text += QString::asprintf("%f  \n", static_cast<double>(f));
    text += QString::asprintf("%f  \n", static_cast<double>(passivitySliderFactor));
    form.passivityTest_browser->setPlainText(text);

    const int current = form.tabWidget->currentIndex();
    // Past the first tab, the lack of a device is reported again every second. On the first tab,
    // or with no tab at all, the log line and the browser are cleared every second instead.
    if (current > 0 && deviceHandle < 0)
    {
        m_Dispatcher.Errors().Report(-5, now);
    }
    else if (current <= 0)
    {
        m_Dispatcher.Errors().ClearLine(false);
        errorText.clear();
        m_LastShownLine.clear();
        form.error_browser->clear();
    }
}

void qtVelgrinTest::displayError()
{
    testapp::DeviceErrorLog& errors = m_Dispatcher.Errors();
    testapp::DeviceErrorLog::Snapshot last = errors.Read();
    // The log is read again after the clear, so errorCount takes the new count and not the one
    // that triggered the clearing.
    if (last.count > kErrorClearCount)
    {
        errors.ClearLine(true);
        errorText.clear();
        m_LastShownLine.clear();
        form.error_browser->clear();
        last = errors.Read();
    }
    errorCount = last.count;
    // An unchanged sequence number means this report has been dealt with, so polling every 100 ms
    // does not handle it twice.
    if (!last.hasLine || last.sequence == m_ShownErrorSequence)
        return;
    m_ShownErrorSequence = last.sequence;
    errorText =
        QString::fromStdString(testapp::FormatDeviceErrorLine(last.code, last.wallMilliseconds));
    // A line repeated by every tick is shown once; the browser keeps the newest lines only.
    if (errorText == m_LastShownLine)
        return;
    m_LastShownLine = errorText;
    appendPlain(form.error_browser, errorText);
}

void qtVelgrinTest::clearErrorBrowser()
{
    m_Dispatcher.Errors().ClearLine(false);
    errorText.clear();
    // Has to be cleared together with the browser. Otherwise displayError would take the same
    // line, reported again, as already shown and the browser would stay empty.
    m_LastShownLine.clear();
    form.error_browser->clear();
}

void qtVelgrinTest::appendPlain(QTextEdit* box, const QString& line)
{
    // append may read text as HTML, so a line containing a less-than sign could lose part of its
    // text. Escaping comes before the line breaks are replaced; the other way round the inserted
    // break tags would show up as text.
    QString html = line.toHtmlEscaped();
    html.replace('\n', "<br>");
    box->append(html);
}

void qtVelgrinTest::closeTestApplication()
{
    close();
}

// ---------------------------------------------------------------- modes and tabs

testapp::TestModeFlags qtVelgrinTest::modeFlags() const
{
    // The window holds the modes as integers and the testapp functions as booleans. Any nonzero
    // value counts as on here, and setModeFlags writes back exactly 0 or 1.
    testapp::TestModeFlags f;
    f.manufacturingMode = manufacturingMode != 0;
    f.encoderCheckMode = encoderCheckMode != 0;
    f.performanceMode = performanceMode != 0;
    return f;
}

void qtVelgrinTest::setModeFlags(const testapp::TestModeFlags& flags)
{
    manufacturingMode = flags.manufacturingMode ? 1 : 0;
    encoderCheckMode = flags.encoderCheckMode ? 1 : 0;
    performanceMode = flags.performanceMode ? 1 : 0;
}

// Works on a copy of the modes and stores it before rebuildTabs, which reads the members again.
// Called later with the tabs already grown, it shrinks them once more, so outside performance mode
// a device has to be selected again to get its pages back.
void qtVelgrinTest::onTestModeSelection()
{
    testapp::TestModeFlags flags = modeFlags();
    testapp::ModeSelection selection;
    if (!form.manuf_radioButton->isChecked())
    {
        // Wiping the field here means the code must be typed again after a visit to user mode.
        form.manuf_password->clear();
        form.manuf_password->setEnabled(false);
        form.passText->setEnabled(false);
        selection = testapp::SelectUserMode(flags);
    }
    else
    {
        form.manuf_password->setEnabled(true);
        form.passText->setEnabled(true);
        form.mode_status->clear();
        const std::string typed = form.manuf_password->text().toStdString();
        selection = testapp::SelectAdvancedMode(typed, m_AccessCodes.Match(typed), flags,
                                                &SetManufacturingVariable);
    }
    form.next_button->setEnabled(selection.nextEnabled);
    for (const std::string& line : selection.lines)
        form.mode_status->appendPlainText(QString::fromStdString(line));
    setModeFlags(flags);

    rebuildTabs();
    // Outside performance mode just the first two tabs remain; insertManufacturingTabs adds the
    // others after a selection that did not fail.
    if (!performanceMode)
        while (form.tabWidget->count() > 2)
            form.tabWidget->removeTab(form.tabWidget->count() - 1);
}

// page chooses the widget, title, icon and tooltip, while index is merely the place asked for. Qt
// appends when index lies beyond the end, so the tab settings use the position that insertTab
// returns.
void qtVelgrinTest::insertPage(int page, int index, bool withIcon)
{
    QTabWidget* tabs = form.tabWidget;
    QWidget* widget = m_Pages[page];
    // A page that is already a tab moves: Qt 6 would otherwise keep its old place.
    const int existing = tabs->indexOf(widget);
    if (existing >= 0)
        tabs->removeTab(existing);
    const char* iconFile = withIcon ? testapp::PageIconFile(page) : nullptr;
    const QIcon icon = iconFile != nullptr
                           ? QIcon(tabIconFolder() + '/' + QString::fromLatin1(iconFile))
                           : QIcon();
    const int at =
        tabs->insertTab(index, widget, icon, QString::fromLatin1(testapp::PageTitle(page)));
    tabs->setTabToolTip(at, m_PageToolTips[page]);
    tabs->setTabEnabled(at, true);
}

// Keeps the first tab and uses the page number as the wanted position. Gaps close up: pages 1, 2
// and 5 after the first tab land at positions 1, 2 and 3. A position is therefore no page number,
// and code that needs a certain page should go by its title.
void qtVelgrinTest::rebuildTabs()
{
    QTabWidget* tabs = form.tabWidget;
    while (tabs->count() > 1)
        tabs->removeTab(tabs->count() - 1);
    const testapp::TestModeFlags flags = modeFlags();
    for (int page : testapp::TabSetPages(flags))
        insertPage(page, page, testapp::TabSetHasIcons(flags));
    form.servolooprateGroup->setVisible(flags.performanceMode);
}

// Despite its name it also runs in user mode; PagesAfterSelect chooses the pages from the flags.
// In performance mode nothing is added, because rebuildTabs put in the whole set and it was not
// cut down.
void qtVelgrinTest::insertManufacturingTabs()
{
    const testapp::TestModeFlags flags = modeFlags();
    if (flags.performanceMode)
        return;
    for (int page : testapp::PagesAfterSelect(flags))
        insertPage(page, page, true);
    // "Test another device" disabled a tab for the device before; this one gets them all.
    for (int i = 0; i < form.tabWidget->count(); ++i)
        form.tabWidget->setTabEnabled(i, true);
    form.servolooprateGroup->hide();
}

// After a failed opening, this takes away the device pages left from an earlier selection.
// Performance mode keeps its full set.
void qtVelgrinTest::removeExtraTabs()
{
    if (performanceMode)
        return;
    while (form.tabWidget->count() > 2)
        form.tabWidget->removeTab(form.tabWidget->count() - 1);
}

void qtVelgrinTest::resetTestTabs()
{
    QTabWidget* tabs = form.tabWidget;
    // Going to the first tab before the others are removed keeps Qt from moving the current tab
    // from page to page and running onTabChange for each.
    tabs->setCurrentIndex(0);
    while (tabs->count() > 1)
        tabs->removeTab(tabs->count() - 1);
    form.back_button->setEnabled(false);
    form.user_radioButton->setChecked(true);
    form.manuf_password->setEnabled(false);
    form.passText->setEnabled(false);
    tabs->setCurrentIndex(0);
    rebuildTabs();
    if (!performanceMode)
        while (tabs->count() > 2)
            tabs->removeTab(tabs->count() - 1);
}

void qtVelgrinTest::gotoNextTab()
{
    // onTabChange runs inside this call, so the new page is set up before it becomes the focus
    // proxy. Beyond the last tab Qt ignores the index and the page stays.
    form.tabWidget->setCurrentIndex(form.tabWidget->currentIndex() + 1);
    setFocusProxy(form.tabWidget->currentWidget());
}

void qtVelgrinTest::gotoPrevTab()
{
    form.tabWidget->setCurrentIndex(form.tabWidget->currentIndex() - 1);
}

// The numbers are tab positions. The disabled tab is enabled again by insertManufacturingTabs
// after the next selection. Results are reset last, when the tab switch has already run
// onTabChange and ended the work of the page being left.
void qtVelgrinTest::onClickTestAnotherDevice()
{
    QTabWidget* tabs = form.tabWidget;
    tabs->setTabEnabled(10, false);
    tabs->setTabEnabled(1, true);
    tabs->setCurrentIndex(1);
    form.next_button->setEnabled(true);
    resetResultsAndTrackers();
    resetPageTrackers();
}

QString qtVelgrinTest::tabTitle(int index) const
{
    return form.tabWidget->tabText(index);
}

// Runs after the change, so i is the new tab. The else branches do the leaving: a timer still
// active under another title shows that its page was just left. With no tab left, i is -1, the
// title is empty and only those branches run.
void qtVelgrinTest::onTabChange(int i)
{
    const int n = form.tabWidget->count();
    const QString title = tabTitle(i);
    const bool manufacturing = manufacturingMode != 0;
    // Comes before any page is entered, so ending the old page's work cannot undo the setup below.
    leaveTestPages(title);

    form.next_button->setEnabled(testapp::NextEnabledAt(i, n));
    form.back_button->setEnabled(testapp::BackEnabledAt(i));

    if (title == "Select")
    {
        // The result is also 0 when no record was selected, so the tabs are then inserted without
        // a device. That is why the pages below test deviceHandle themselves.
        const int r = OnSelChangeVELGRIN();
        if (r >= 0)
        {
            graphicTimer->start(30);
            insertManufacturingTabs();
        }
        else
        {
            removeExtraTabs();
            appendPlain(form.error_browser, "Selected Velgrin cannot be initialized !");
        }
    }
    else if (graphicTimer->isActive())
        graphicTimer->stop();

    if (title == "Calibrate")
    {
        form.calibrate_textbrowser1->clear();
        form.calibrate_textbrowser2->clear();
        if (deviceHandle >= 0)
        {
            setupCalibrationTab();
            calibrateTimer->start(20);
        }
    }
    else if (calibrateTimer->isActive())
        calibrateTimer->stop();

    if (title == "Read Encoder")
    {
        if (deviceHandle >= 0)
        {
            showEncoderRanges();
            form.encoderStatus_select->setVisible(manufacturing);
            form.gimbalStatus_select->setVisible(manufacturing);
            form.switchStatus_select->setVisible(manufacturing);
            onReadEncoderTab();
        }
    }
    else if (readEncoderTimer->isActive())
        readEncoderTimer->stop();

    if (title == "Calibration Details" && manufacturing)
    {
        if (deviceHandle >= 0)
            onCalibrationDetailTab();
    }
    else if (calibrationDataTimer->isActive())
    {
        // The active timer shows that the details page was open, so the summary appears once on
        // leaving it and not at every tab change.
        showFlagGapSummary();
        calibrationDataTimer->stop();
    }

    // Without encoder check mode even this page's own title takes the else branch, which keeps the
    // test flag down.
    if (title == "Encoder Test" && manufacturing && encoderCheckMode)
    {
        if (deviceHandle >= 0)
        {
            form.runEncoderTest_button->setEnabled(true);
            form.stopEncoderTest_button->setEnabled(false);
            initEncoderTestPars();
        }
    }
    else
        m_Dispatcher.flags.encoderTestActive.store(false);

    if (title == "Cycle Amps")
    {
        if (deviceHandle >= 0)
            startAmplifierTest();
    }
    else if (cycleAmpsTimer->isActive())
    {
        disableForcesNow();
        cycleAmpsTimer->stop();
    }

    if (title == "Test Forces")
    {
        if (deviceHandle >= 0)
        {
            form.forceTest_userSelect->setVisible(manufacturing);
            form.forceTest_browser->hide();
            onTestForcesTab();
        }
    }
    else
    {
        // Tied to the timer, so the disable request is sent when this page is left and not on
        // changes between other pages.
        if (forceDisplayTimer->isActive())
        {
            disableForcesNow();
            forceDisplayTimer->stop();
        }
        if (forcePassTimer->isActive())
            forcePassTimer->stop();
    }

    if (title == "Test Friction" && manufacturing && deviceHandle >= 0)
        initFrictionTest();
    if (title == "Test Capstan" && manufacturing && deviceHandle >= 0)
        initCapstanPage();

    if (title == "Box Test")
    {
        if (deviceHandle >= 0)
        {
            form.textBrowser_8->clear();
            if (manufacturing)
            {
                const CVELGRINDevice* record = selectedRecord();
                appendPlain(form.textBrowser_8,
                            record != nullptr && record->ModelType == kModelTabrel
                                ? "To tension cables: break out 3 times from bottom face, then 3 "
                                  "times from right face, then 3 times from inner face."
                                : "Breakout through each wall 3 times to pass the test. including "
                                  "the hidden front wall. ");
                form.boxTest_status->show();
            }
            else
            {
                appendPlain(form.textBrowser_8, "Slowly move the cursor and feel all the faces and "
                                                "edges of the box using the Velgrin .");
                form.boxTest_status->hide();
            }
            if (prepareBoxTest())
            {
                // Raised only after prepareBoxTest has succeeded, because the tick can act on the
                // flag at once.
                m_Dispatcher.flags.boxTestActive.store(true);
                forceProgressTimer->start(5);
            }
        }
    }
    else
    {
        // Runs on every change to another page, whether or not the box test was open. The flag
        // goes down before the forces are switched off; in the other order a tick in between could
        // command box forces again.
        m_Dispatcher.flags.boxTestActive.store(false);
        for (float& f : forceCommand)
            f = 0.0f;
        disableForcesNow();
        if (forceProgressTimer->isActive())
            forceProgressTimer->stop();
    }

    if (title == "Servoloop" && deviceHandle >= 0)
    {
        form.servoLoopUpdate_box->setPlainText(
            "Press 'START' to begin performance checking of Haptic Update Rate running @ 1000 Hz "
            "on this PC");
        // Opening the page does not start sampling; it waits for START.
        m_Dispatcher.flags.rateSamplingActive.store(false);
    }

    // Each visit to the page with a device calls this again, so the report follows results that
    // changed in between.
    if (title == "Summary" && deviceHandle >= 0)
        writeTestReport();

    if (title == "Performance Testing")
    {
        if (deviceHandle >= 0)
            form.gain_slider->setValue(0);
        enterPerformanceTab();
    }
    else
    {
        // Also runs on every change to another page. Going from Cycle Amps to Servoloop thus makes
        // at least three disable requests: one for the amplifier page, one for the box test and
        // one here. The mailbox needs room for such a series.
        form.gain_slider->setValue(0);
        disableForcesNow();
        leavePerformanceTab();
    }
}

// ---------------------------------------------------------------- Qt 6 in place of Qt 4

bool qtVelgrinTest::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: the base class's answer is returned, so the password field still
    // handles its own loss of focus.
    if (watched == form.manuf_password && event->type() == QEvent::FocusOut)
        form.mode_status->clear();
    return QWidget::eventFilter(watched, event);
}
