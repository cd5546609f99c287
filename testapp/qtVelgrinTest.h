#pragma once
// The test application's main window: the form, the device it has open, the servo loop that
// drives it and every page's state. Everything here runs in the GUI thread, except
// servoLoopCallback, which the library runs on its signaler thread; what the two share is
// the dispatcher's (testapp/servo_dispatcher.h).
#include "ui_qtVelgrinTest.h"

#include "config/device_config.h"
#include "testapp/calibration_rules.h"
#include "testapp/performance_pages.h"
#include "testapp/read_encoder_rules.h"
#include "testapp/servo_dispatcher.h"
#include "testapp/test_limits.h"
#include "testapp/test_modes.h"
#include "testapp/test_results.h"
#include "testapp/velgrin_library_face.h"

struct RateWindow;

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QGraphicsScene;
class QListWidgetItem;
class QTimer;
// The OpenGL views live in the four placeholders of the form: armView in glDrawWidget1,
// boxView in boxTest_glWin, passivityView in passivity_widget, workspaceView in
// filters_render.
class qtVelgrinDraw;
class qtVelgrinHapticRenderer;

// Handle of the device whose servo loop this process's window started last and has not
// closed; -1 when none.
extern int loopDeviceHandle;

int servoLoopCallback(void* user);

// The application's font family, set before the window is made. The form's geometry was laid
// out for a narrow sans serif; the Arial-metric family keeps its captions inside their boxes.
void setTestApplicationFont();

class qtVelgrinTest : public QWidget
{
    Q_OBJECT

public:
    explicit qtVelgrinTest(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~qtVelgrinTest() override;

    // The servo tick's half of the window.
    testapp::ServoDispatcher& dispatcher() { return m_Dispatcher; }
    // A device state change: queued for the tick while the loop runs, made here otherwise.
    // The ticket's result comes from the dispatcher's mailbox (0 when made here at once:
    // `*immediate` then holds the result).
    testapp::DeviceMailbox::Ticket requestDeviceChange(const testapp::DeviceRequest& request,
                                                       bool keepResult = false,
                                                       int* immediate = nullptr);
    // True while this window's servo loop runs.
    bool servoLoopRunning() const { return m_LoopRunning; }
    // Stops the loop (if it runs), then runs what the mailbox still holds.
    void stopLoop();

    Ui_qtVelgrinTestClass form;

    int32_t deviceHandle = -1;
    CDeviceConfigList deviceList;
    CVELGRINDevice* deviceRecords[kMaxDeviceRecords] = {};
    int32_t deviceCount = 0;
    QString hardwareRevText;
    QString serialText;
    void* calibrationData = nullptr;
    void* connectionData = nullptr;
    unsigned char manufacturingMode = 0;
    unsigned char encoderCheckMode = 0;
    unsigned char performanceMode = 0;
    int32_t servoLoopRate = 0;
    QString errorText;
    int32_t errorCount = 0;

    std::unique_ptr<TestResults> testResults;
    TestLimits tabrelLimits{};
    TestLimits mollikLimits{};

    qtVelgrinDraw* armView = nullptr;
    qtVelgrinHapticRenderer* boxView = nullptr;
    qtVelgrinHapticRenderer* passivityView = nullptr;
    qtVelgrinHapticRenderer* workspaceView = nullptr;

    QGraphicsScene* temperatureScene = nullptr;
    QGraphicsScene* frictionScene = nullptr;
    QGraphicsScene* histogramScene = nullptr;
    double temperatureLines[9][4] = {};
    double frictionLine[4] = {};

    QTimer* clockTimer = nullptr;
    QTimer* errorTimer = nullptr;
    QTimer* graphicTimer = nullptr;
    QTimer* calibrateTimer = nullptr;
    QTimer* readEncoderTimer = nullptr;
    QTimer* calibrationDataTimer = nullptr;
    QTimer* cycleAmpsTimer = nullptr;
    QTimer* forceDisplayTimer = nullptr;
    QTimer* forcePassTimer = nullptr;
    QTimer* frictionTimer = nullptr;
    QTimer* capstanRefTimer = nullptr;
    QTimer* capstanVerifyTimer = nullptr;
    QTimer* forceProgressTimer = nullptr;
    QTimer* rateProgressTimer = nullptr;
    QTimer* motorTempTimer = nullptr;

    // Page trackers the window starts (their pages read and write them).
    float forceCommand[6] = {};
    int32_t encoderMin[6] = {};
    int32_t encoderMax[6] = {};
    float forceMin[6] = {};
    float forceMax[6] = {};
    float performanceValues[6] = {};
    float passivitySliderFactor = 0.0f;
    int32_t switchPressedCounts[4] = {};
    float calibrationValues[2] = {};
    std::unique_ptr<float[]> rateSamples;

    // Calibrate and Calibration Details pages (qtVelgrinTest_calibration.cpp).
    int calibrationSupported = 0;
    float calibrationDataTicks = 0.0f;
    CalibrationDetails calibrationCopy; // the last copy out of the library's object
    InkwellCalibration inkwellCalibration;
    PinchCalibration pinchCalibration;
    // The report's index-mark lines, filled when the details page is left.
    TestReportDevice calibrationReport;
    // Read Encoder page (qtVelgrinTest_readencoder.cpp); reset with the test results.
    EncoderExtremes encoderExtremes;
    SwitchMonitors switchMonitors;
    // The performance pages (qtVelgrinTest_performance.cpp).
    QTimer* resolutionTimer = nullptr;
    QTimer* workspaceTimer = nullptr;
    std::vector<QTimer*> loadTimers;
    testapp::MemoryLoad memoryLoad;
    testapp::TemperaturePlot temperaturePlot;
    bool motorTempPageActive = false;

    // Tab set of the current mode.
    void rebuildTabs();
    void insertManufacturingTabs();
    void removeExtraTabs();
    void resetTestTabs();

    // The encoder, amplifier, force, box, friction/capstan and servo-rate pages' state
    // (qtVelgrinTest_pagestate.h).
    struct PageState;
    std::unique_ptr<PageState> pageState;
    // The raw status of the connection's input block, for the Calibration Details page.
    void showDeviceStatus();
    // The operator's 32 PASS/FAIL radio buttons of the Read Encoder and Test Forces pages.
    std::array<QRadioButton*, 32> operatorMarks() const;

    // Formats the newest device error of the tick into errorText.
    void reportDeviceError(int code) { m_Dispatcher.reportDeviceError(code); }

public slots:
    void clearErrorBrowser();
    void displayDateTime();
    void displayError();
    void gotoNextTab();
    void gotoPrevTab();
    void closeTestApplication();
    void monitorTemperature();
    void onTabChange(int index);
    void onTestModeSelection();
    void updateName();
    void updateSerial(int handle);
    int OnSelChangeVELGRIN();
    void updateVelgrinGraphic();
    void onClickCalibrate();
    void updateKestalTabrelCalib();
    void onClickCalibrateButton();
    int onClickCalibratePinch();
    void updateReadEncoderTab();
    void checkEncoderPass();
    void checkSwitchPass();
    void updateCalibrationData();
    void onClickLoseCalibration();
    void onClickUpdateCalibration();
    void onCalibrationDetailTab();
    void setupPIDGains();
    long int* runEncoderTest(long int* counts);
    void initEncoderTestPars();
    void initEncoderTest();
    void stopEncoderTest();
    void onCycleAmpsTab();
    void enableAmplifiers();
    void disableAmplifiers();
    void onForceSlidersChange();
    void onClickResetForces();
    void checkForcePass();
    void updateForceDisplay();
    void onClickStartFrictionTest();
    void initFrictionTest();
    int runFrictionTest();
    void onClickStartCapstanTest();
    void onClickVerifyCapstanTest();
    int runCapstanTest_verify();
    int runCapstanTest_ref();
    void forceProgressUpdate();
    void startServoLoopRateTest();
    void stopServoLoopRateTest();
    void updateServoLoopRateProgress();
    void updateHistogram();
    void clearHistogram();
    void onClickTestAnotherDevice();
    void changePage(QListWidgetItem* current, QListWidgetItem* previous);
    void startServoLoopPerformance();
    void stopServoLoopPerformance();
    void loadMemory();
    void releaseMemory();
    void loadProcessor();
    void releaseProcessor();
    void loadCPU();
    void clear_dac_value();
    void command_motor_dac();
    void stopResolutionTest();
    void startResolutionTest();
    void updatePositionForResolutionTest();
    void startWorkspaceRecord();
    void recordWorkspace();
    void stopWorkspaceRecord();
    void startFrictionPerformanceTest();
    void stopFrictionPerformanceTest();
    void commandForces();
    void clearForces();
    void startMotorTempTest();
    void getMotorTemperature();
    void startLinePlot();
    void stopLinePlot();
    void onPassivitySliderChange(int value);
    void updateServoLoopRate();
    // The encoder test's abort reason; the answer of an amplifier switch from the tick.
    void showEncoderTestStatus();
    void takeAmplifierSwitchAnswer();
    void takeForcesOnAnswer();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool initTestWindow();
    bool fillDeviceList();
    void showLibraryVersion();
    // The record bound to the combo's current entry, or null.
    CVELGRINDevice* selectedRecord() const;
    // Closes the device this window opened last, whatever happened to its loop.
    void closeOpenedDevice();
    int startLoop();
    void insertPage(int page, int index, bool withIcon);
    // Appends one plain line (its "\n" become line breaks) to a rich-text box.
    static void appendPlain(QTextEdit* box, const QString& line);
    void setModeFlags(const testapp::TestModeFlags& flags);
    testapp::TestModeFlags modeFlags() const;
    QString tabTitle(int index) const;
    void disableForcesNow();
    void setDeviceHandle(int handle);

    // Entry and exit work of the pages, called by the tab change; each page's own file fills
    // its part.
    void setupCalibrationTab();
    void showEncoderRanges();
    void onReadEncoderTab();
    void showFlagGapSummary();
    void startAmplifierTest();
    void onTestForcesTab();
    void initCapstanPage();
    // The report of the open device into Bravik/Test_Reports of the documents folder, its
    // verdict on the Summary tab; false when no report was written.
    bool writeTestReport();
    TestReportDevice reportDevice() const;
    // The pages' own timers, and their laws installed in the dispatcher (loop stopped).
    void initTestPages();
    // Exit work of the pages on a change to the tab `title`: their timers and runs stop.
    void leaveTestPages(const QString& title);
    // Box Test entry: the law gets the device; false (with the reason shown) when the device
    // cannot push.
    bool prepareBoxTest();
    // The pages' trackers back to their start, with the test results.
    void resetPageTrackers();
    void reinitCapstanTest();
    void showFrictionResult();
    void showCapstanResult();
    void drawRateBar(const RateWindow& window);
    bool isKestalSelected() const;
    // The servo-rate lines' box of the current mode.
    QTextEdit* rateTextBox() const;
    // The friction and capstan runs' voltages for the tick (entries 3 to 5 are 0).
    void setVoltageCommand(const std::array<float, 6>& command);
    // Flags clear, forces off, `timer` stopped.
    void endCapstanRun(QTimer* timer);
    // Asks the tick to turn forces on and runs `then` with the library's answer once it has
    // (at once when the loop is stopped). A run must not start on unpowered motors: its rest
    // checks would pass on an arm that has not been pushed yet.
    void whenForcesOn(std::function<void(int)> then);
    // Drops a run that waits for forces (its tab was left).
    void cancelForcesOn();
    void showForcesOnFailure(QTextEdit* box, int answer);

    // The performance pages.
    void initPerformancePages();
    void runPageStep(testapp::PageStep step);
    // The tab is entered or left: a page's servo path runs only while its page is shown.
    void enterPerformanceTab();
    void leavePerformanceTab();
    void startPassivityView();
    void startWorkspaceView();
    // The performance pages' timers and tick work as the page switch sees them.
    testapp::PageTimers runningPageWork() const;
    void drawTemperatureGrid();
    void readWindingTemperatures(float kind0[6], float kind1[6]);
    // The three fields of a command page; false after telling the operator what is wrong.
    bool readCommandFields(QLineEdit* const fields[3], bool asForce, double values[3]);
    void watchFrictionRamp();

    // The model code of the selected device record; -1 without one.
    int32_t selectedModelType() const;
    // The test results and the page trackers that feed them start over.
    void resetResultsAndTrackers();
    // Device changes whose answer is shown: `then` runs in the GUI thread once the tick has
    // made the request (at once when the loop is stopped).
    void requestWithResult(const testapp::DeviceRequest& request, std::function<void(int)> then);
    void collectDeviceResults();
    void appendCalibrationLine(const QString& line);
    void showResetResult(int result, bool setResult);
    void createViews();
    bool checkHomeFound();
    void showCalibrationStatus();
    void clearCalibrationDetails();
    // One refresh of the Read Encoder page's values into its labels.
    void showEncoderReadings();

    testapp::VelgrinLibraryFace m_Face;
    testapp::ServoDispatcher m_Dispatcher;
    testapp::AccessCodes m_AccessCodes;
    int m_OpenedHandle = -1; // opened by this window, loop or not
    bool m_LoopRunning = false;
    uint64_t m_ShownErrorSequence = 0;
    QString m_LastShownLine;
    QWidget* m_Pages[testapp::kPageCount] = {};
    QString m_PageToolTips[testapp::kPageCount];
    struct PendingResult
    {
        testapp::DeviceMailbox::Ticket ticket;
        std::function<void(int)> then;
    };
    std::vector<PendingResult> m_PendingResults;
    QTimer* m_ResultTimer = nullptr;

    testapp::PerformancePageLaws m_PerformanceLaws{m_Dispatcher.DataLock()};
    testapp::DirectCommand m_DirectCommand{m_Dispatcher};
    QTimer* m_RampWatchTimer = nullptr;
    bool m_RampRunning = false;
    bool m_OnPerformanceTab = false;
    int m_WorkspaceLines = 0;
    // The passivity and filters pages started their view (its frame timer runs, where the
    // window has views) and have not reset it.
    bool m_PassivityViewStarted = false;
    bool m_WorkspaceViewStarted = false;
};
