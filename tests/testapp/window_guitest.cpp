// The test window on the offscreen platform, against the real library with null devices in a
// temporary configuration folder: its widgets, its start-up, device selection, the tab sets
// of each mode and code, navigation and the error display.
#include "qtVelgrinTest.h"

#include "config/access_code.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QGraphicsView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace
{

// Filled by CollectWarnings() while init() has it installed, and emptied by Open() just before a
// window is built, so it holds what that window has reported since then.
QStringList g_Warnings;

// Warnings, critical and fatal messages are kept; debug and info messages are dropped. Nothing is
// passed on to the handler that was there before, so a kept message shows up in the output only if
// a test prints it.
void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_Warnings << message;
}

// The settings file that init() writes holds these results, while the tests type the plain code. A
// code is accepted only if the window's own hashing of the typed text agrees with this call.
std::string Hash(const std::string& code)
{
    return HashAccessCode(code, 20);
}

// Titles come in the order of the tab row, so comparing the list checks the order, the count and
// any doubled tab at once. window_shots.h declares a function with this same signature at global
// scope; including it here would make the unqualified calls ambiguous.
QStringList TabTitles(const qtVelgrinTest& w)
{
    QStringList t;
    for (int i = 0; i < w.form.tabWidget->count(); ++i)
        t << w.form.tabWidget->tabText(i);
    return t;
}

// The match is on the whole title, and a missing title gives -1. Positions depend on the current
// set, so look the index up again after the set changes: "Box Test" is 6 among the user tabs and 9
// among the manufacturing tabs.
int TabIndex(const qtVelgrinTest& w, const QString& title)
{
    return TabTitles(w).indexOf(title);
}

// Expected row in user mode once a device is open. Without an open device only the first two tabs
// are there.
const QStringList kUserTabs = {"Mode",       "Select",      "Calibrate", "Read Encoder",
                               "Cycle Amps", "Test Forces", "Box Test",  "Servoloop"};
// The user row plus "Calibration Details", "Test Friction", "Test Capstan" and "Summary", twelve
// tabs in all. tabSetsPerModeAndCode() inserts into a copy of it by position, so a change before
// "Cycle Amps" also moves that insertion point.
const QStringList kManufacturingTabs = {
    "Mode",       "Select",      "Calibrate",     "Read Encoder", "Calibration Details",
    "Cycle Amps", "Test Forces", "Test Friction", "Test Capstan", "Box Test",
    "Servoloop",  "Summary"};

} // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it. A test
// first writes its device records, then calls Open(), because the window already reads the records
// and tries a device at start-up. After that it drives the widgets directly and reads the results
// from the form, the window's own fields and the dispatcher flags.
class WindowTest : public QObject
{
    Q_OBJECT

private:
    // Owned by this object and replaced for each test. Deleting it removes the folder with all
    // records, codes and anything else written below it.
    QTemporaryDir* m_Root = nullptr;
    // Absolute path of the folder for device records, without a trailing slash. It is valid only
    // between init() and cleanup().
    QString m_Config;

    // Writes one record named after the device. `extra` is appended as it stands, so it must bring
    // its own line end: "HighForce=1\n" becomes a fourth line. The stream is a temporary that
    // closes at the end of the statement, so the file is complete before Open() reads it.
    void WriteNull(const QString& name, const char* extra = "")
    {
        std::ofstream(QString(m_Config + "/" + name + ".config").toStdString())
            << "ModelType=NULL\nCardType=NULL\nNominalMaxForce=3.300000\n"
            << extra;
    }
    // The list is cleared before construction, not after, so that start-up messages are still in
    // it. The caller owns the window; as a local of the test it is destroyed before cleanup()
    // removes the folder, even when a check fails and returns early.
    std::unique_ptr<qtVelgrinTest> Open()
    {
        g_Warnings.clear();
        auto w = std::make_unique<qtVelgrinTest>();
        w->show();
        return w;
    }
    // Types a code into the password field and presses Return, as the operator does.
    void EnterCode(qtVelgrinTest& w, const QString& code)
    {
        w.form.manuf_radioButton->click();
        // setText() replaces what an earlier code left in the field, where typed keys would be
        // added to it.
        w.form.manuf_password->setText(code);
        QTest::keyClick(w.form.manuf_password, Qt::Key_Return);
    }
    // Goes to "Mode" first because setCurrentIndex() on the tab that is already current emits no
    // change signal, and "Select" would then not be entered again.
    void EnterSelect(qtVelgrinTest& w)
    {
        w.form.tabWidget->setCurrentIndex(0);
        w.form.tabWidget->setCurrentIndex(1);
    }

private slots:
    void init()
    {
        // A new folder for each test keeps one test's records out of the next one's device list.
        m_Root = new QTemporaryDir();
        QVERIFY(m_Root->isValid());
        m_Config = m_Root->path() + "/config";
        QDir().mkpath(m_Config);
        QDir().mkpath(m_Root->path() + "/docs");
        QDir().mkpath(m_Root->path() + "/run");
        // The variables are set before a test can build its window, so that start-up already sees
        // this test's folders.
        qputenv("VELGRIN_CONFIG_DIRECTORY", m_Config.toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", (m_Root->path() + "/docs").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (m_Root->path() + "/run").toLocal8Bit());
        qputenv("ZQV_ALLOW_NULL_VELGRIN", "1");
        // The environment belongs to the process, not to a test. tabSetsPerModeAndCode() ends with
        // this variable set to 1, and without this line the value would reach the tests that run
        // after it.
        qunsetenv("KWX_PROLIFERATING");
        const QString codes = m_Root->path() + "/codes.conf";
        // Kept next to the config folder rather than in it, apart from the device records. Only
        // hashes are written; the plain codes are the ones tabSetsPerModeAndCode() types.
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << Hash("bench-A") << "\n"
            << "testapp.encoder_check_code = " << Hash("bench-B") << "\n"
            << "testapp.performance_password = " << Hash("bench-P") << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        // Files opened by a relative path land in the temporary folder as well.
        QDir::setCurrent(m_Root->path());
        qInstallMessageHandler(CollectWarnings);
    }
    void cleanup()
    {
        // A null handler restores Qt's default one. cleanup() also runs after a failed test, so
        // neither the handler nor the folder is left behind.
        qInstallMessageHandler(nullptr);
        delete m_Root;
        m_Root = nullptr;
    }

    void formHasEveryNamedWidgetWithItsType()
    {
        WriteNull("Arm A");
        auto w = Open();
        struct Named
        {
            const char* name;
            const char* type;
        };
        // Names are object names as the form sets them, and each type is the least the widget must
        // be. A new entry needs only these two strings.
        const Named names[] = {
            {"next_button", "QPushButton"},
            {"back_button", "QPushButton"},
            {"glDrawWidget1", "QWidget"},
            {"tabWidget", "QTabWidget"},
            {"version_label", "QLabel"},
            {"hardwareRev_label", "QLabel"},
            {"hardwareSerial_label", "QLabel"},
            {"currentDateTime_label", "QLabel"},
            {"pushButton_3", "QPushButton"},
            {"error_browser", "QTextBrowser"},
            {"user_radioButton", "QRadioButton"},
            {"manuf_radioButton", "QRadioButton"},
            {"manuf_password", "QLineEdit"},
            {"passText", "QLabel"},
            {"mode_status", "QPlainTextEdit"},
            {"servolooprateGroup", "QGroupBox"},
            {"servo1000", "QRadioButton"},
            {"servo4000", "QRadioButton"},
            {"setServoLoopRate", "QPushButton"},
            {"frame", "QFrame"},
            {"lineEdit_name", "QLineEdit"},
            {"m_cmbVELGRIN", "QComboBox"},
            {"hardwareSerial_lineedit", "QLineEdit"},
            {"velgrinModel_lineedit", "QTextEdit"},
            {"textBrowser", "QTextBrowser"},
            {"calibrate_textbrowser1", "QTextBrowser"},
            {"calibrate_textbrowser2", "QTextBrowser"},
            {"calibrate_button", "QPushButton"},
            {"pinch_calibrate_button", "QPushButton"},
            {"calibTimerLabel", "QLabel"},
            {"X_HOME", "QPushButton"},
            {"Z_HOME", "QPushButton"},
            {"frame1", "QFrame"},
            {"encoderStatus_select", "QGroupBox"},
            {"gimbalStatus_select", "QGroupBox"},
            {"switchStatus_select", "QGroupBox"},
            {"encoder_X", "QLabel"},
            {"position_Z", "QLabel"},
            {"gimbal_Y", "QLabel"},
            {"showDeg_check", "QCheckBox"},
            {"stylusButton_1", "QPushButton"},
            {"safetySwitch", "QPushButton"},
            {"stylusButton_2", "QPushButton"},
            {"inkwellSwitch", "QPushButton"},
            {"pinch_value", "QLabel"},
            {"encoderStatus_help_textBox", "QTextBrowser"},
            {"RB_INKWELL_F", "QRadioButton"},
            {"calibDetails_textBox1", "QTextBrowser"},
            {"calibDetails_textBox2", "QTextBrowser"},
            {"calibFileStatus", "QLabel"},
            {"updateCalib_button", "QPushButton"},
            {"loseCalib_button", "QPushButton"},
            {"runEncoderTest_button", "QPushButton"},
            {"stopEncoderTest_button", "QPushButton"},
            {"encoderTest_debug", "QTextBrowser"},
            {"amp_status_button", "QPushButton"},
            {"device_fault_button", "QPushButton"},
            {"cycleAmps_textBox", "QTextBrowser"},
            {"forces_textBox", "QTextBrowser"},
            {"slider_X", "QSlider"},
            {"slider_TZ", "QSlider"},
            {"force_gz", "QLabel"},
            {"temp_TX", "QLabel"},
            {"pushButton_16", "QPushButton"},
            {"forceTest_browser", "QTextBrowser"},
            {"forceTest_userSelect", "QGroupBox"},
            {"RB_FGZ_P", "QRadioButton"},
            {"force_label", "QLabel"},
            {"friction_textBox", "QTextBrowser"},
            {"x_voltage", "QLabel"},
            {"z_friction_result", "QPushButton"},
            {"startFrictionTest_button", "QPushButton"},
            {"capstan_textBox", "QTextBrowser"},
            {"y_capstan_volt", "QLabel"},
            {"x_capstan_result", "QPushButton"},
            {"startCapstanTest_button", "QPushButton"},
            {"verifyCapstanTest_button", "QPushButton"},
            {"textBrowser_8", "QTextBrowser"},
            {"boxTest_status", "QPushButton"},
            {"boxTest_glWin", "QWidget"},
            {"x_force", "QLabel"},
            {"zForceBar", "QProgressBar"},
            {"servoLoopUpdate_box", "QTextBrowser"},
            {"graphicsView", "QGraphicsView"},
            {"hapticRate_startButton", "QPushButton"},
            {"hapticRate_stoptButton", "QPushButton"},
            {"clearHistoButton", "QPushButton"},
            {"summary_text_browser", "QTextBrowser"},
            {"test_result_status", "QPushButton"},
            {"pushButton_2", "QPushButton"},
            {"pushButton", "QPushButton"},
            {"listWidget", "QListWidget"},
            {"stackedWidget", "QStackedWidget"},
            {"label_74", "QLabel"},
            {"label_85", "QLabel"},
            {"cforce_3", "QLineEdit"},
            {"sendForce_checkBox_2", "QCheckBox"},
            {"label_65", "QLabel"},
            {"label_108", "QLabel"},
            {"textBrowser_2", "QTextBrowser"},
            {"startRecord", "QPushButton"},
            {"lineEdit_4", "QLineEdit"},
            {"friction_plot", "QGraphicsView"},
            {"label_99", "QLabel"},
            {"passivity_widget", "QWidget"},
            {"gain_slider", "QSlider"},
            {"gain_label", "QLabel"},
            {"passivityTest_browser", "QTextBrowser"},
            {"servoloopText", "QTextBrowser"},
            {"graphicsView_2", "QGraphicsView"},
            {"lineEdit_6", "QLineEdit"},
            {"graphicsView_3", "QGraphicsView"},
            {"motor_dac_3", "QLineEdit"},
            {"sendForce_checkBox", "QCheckBox"},
            {"textBrowser_5", "QTextBrowser"},
            {"filters_render", "QWidget"},
            {"radioButton_2", "QRadioButton"},
            {"lineEdit", "QLineEdit"},
        };
        for (const Named& n : names)
        {
            // The search covers all descendants, whatever page they sit on. A failed QVERIFY2
            // returns from the test, so the pointer is not null when the next line uses it.
            QObject* o = w->findChild<QObject*>(n.name);
            QVERIFY2(o != nullptr, n.name);
            // inherits() also accepts subclasses, so an entry such as {"glDrawWidget1", "QWidget"}
            // passes for a widget derived from QWidget.
            QVERIFY2(o->inherits(n.type), n.name);
        }
        // tab_0 to tab_15 must all be found although the row shows just two tabs at start-up: a
        // page taken out of the row must still belong to the window.
        for (int i = 0; i < 16; ++i)
            QVERIFY(w->findChild<QWidget*>(QString("tab_%1").arg(i)) != nullptr);
        const QStringList items = {"Resolution Test",  "Force Test",     "Workspace Test",
                                   "Friction Test",    "Passivity Test", "Servo Loop Test",
                                   "Motor Temp. Test", "Filters Test"};
        QCOMPARE(w->form.listWidget->count(), items.size());
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(w->form.listWidget->item(i)->text(), items[i]);
        QCOMPARE(w->form.stackedWidget->count(), 8);
        // Indexes start at 0, so 7 is the last of the eight pages.
        QCOMPARE(w->form.stackedWidget->currentIndex(), 7);
        // The window cannot be resized.
        QCOMPARE(w->minimumSize(), QSize(1024, 600));
        QCOMPARE(w->maximumSize(), QSize(1024, 600));
        QVERIFY(!w->windowIcon().isNull());
    }

    void startsWithoutConnectionWarnings()
    {
        WriteNull("Arm A");
        auto w = Open();
        // Qt reports a failed string-based or by-name connection only at run time, as a warning
        // that contains "connect". Other warnings are let through.
        for (const QString& warning : g_Warnings)
            QVERIFY2(!warning.contains("connect") && !warning.contains("No such"),
                     qPrintable(warning));
        QCOMPARE(TabTitles(*w), (QStringList{"Mode", "Select"}));
        QCOMPARE(w->form.tabWidget->currentIndex(), 0);
        QVERIFY(!w->form.back_button->isEnabled());
        QCOMPARE(w->form.mode_status->toPlainText(),
                 QString("Press 'next' to continue in user mode."));
        // isHidden() tells whether the widget itself was hidden, not whether it can be seen now,
        // so the answer does not depend on which tab is current.
        QVERIFY(w->form.servolooprateGroup->isHidden());
        QCOMPARE(w->servoLoopRate, 1000);
    }

    void defaultDeviceWithoutFiles()
    {
        // No record was written, so the config folder is empty and the list must still offer one
        // entry.
        auto w = Open();
        QCOMPARE(w->form.m_cmbVELGRIN->count(), 1);
        QCOMPARE(w->form.m_cmbVELGRIN->itemText(0), QString("Default VELGRIN"));
    }

    void selectionAndReselection()
    {
        WriteNull("Arm A");
        WriteNull("Arm B", "HighForce=1\n");
        auto w = Open();
        // Opened at start-up, its loop not yet created.
        QCOMPARE(w->form.textBrowser->toPlainText(),
                 QString("Velgrin initialization OK...\nError starting ServoLoop\n"));
        // The text reports a successful initialization, yet no handle is held at this point. The
        // window gets one when gotoNextTab() below enters "Select".
        QCOMPARE(w->deviceHandle, -1);
        QVERIFY(!w->servoLoopRunning());

        w->gotoNextTab();
        QCOMPARE(w->form.textBrowser->toPlainText(),
                 QString("Velgrin initialization OK...\nServo Loop started..."));
        QVERIFY(w->deviceHandle >= 0);
        QVERIFY(w->servoLoopRunning());
        // The loop has its own global handle, which must name the device the window holds.
        QCOMPARE(loopDeviceHandle, w->deviceHandle);
        QCOMPARE(TabTitles(*w), kUserTabs);
        QCOMPARE(w->form.velgrinModel_lineedit->toPlainText(), QString("Null VELGRIN"));

        // Another entry: the running device closes before the other opens.
        const int first = w->deviceHandle;
        // Set by hand so that the later check proves something: the flag has to be cleared by the
        // change of device, since it would otherwise have been false all along.
        w->dispatcher().flags.boxTestActive = true;
        w->form.m_cmbVELGRIN->setCurrentIndex(1);
        // A change made while on "Select" does not add the "Servo Loop started..." line that
        // entering the tab does, so the running loop is checked separately.
        QCOMPARE(w->form.textBrowser->toPlainText(), QString("Velgrin initialization OK..."));
        QVERIFY(w->servoLoopRunning());
        QVERIFY(!w->dispatcher().flags.boxTestActive.load());
        QCOMPARE(w->form.velgrinModel_lineedit->toPlainText(),
                 QString("Null VELGRIN (High Force Model)"));
        Q_UNUSED(first);

        // Leaving and entering Select again reopens it and keeps the order of the tabs.
        for (int visit = 0; visit < 3; ++visit)
        {
            w->form.tabWidget->setCurrentIndex(3);
            w->form.tabWidget->setCurrentIndex(1);
            // A set added again without removing the old one would show here as doubled titles,
            // and one put back at the wrong place as a different order.
            QCOMPARE(TabTitles(*w), kUserTabs);
            QVERIFY(w->deviceHandle >= 0);
        }
    }

    void aFailedSelectionRemovesTheExtraTabs()
    {
        // A record that reads but names no device that opens: the IEEE 1394 bus is empty.
        std::ofstream((m_Config + "/Lost Arm.config").toStdString())
            << "ModelType=P\nCardType=1394\n";
        auto w = Open();
        w->gotoNextTab();
        QVERIFY(w->deviceHandle < 0);
        // The six tabs after "Select" need an open device, so a failed opening must leave the row
        // as it was at start-up.
        QCOMPARE(TabTitles(*w), (QStringList{"Mode", "Select"}));
        QVERIFY(w->form.error_browser->toPlainText().contains(
            "Selected Velgrin cannot be initialized !"));
        QVERIFY(w->form.textBrowser->toPlainText().contains("Velgrin initialization problem..."));
    }

    void tabSetsPerModeAndCode()
    {
        WriteNull("Arm A");
        auto w = Open();
        struct Case
        {
            const char* code;
            QStringList tabs;
            QString lastLine;
        };
        QStringList withEncoder = kManufacturingTabs;
        // Position 5 lies between "Calibration Details" (4) and "Cycle Amps", which moves to 6 and
        // makes thirteen tabs.
        withEncoder.insert(5, "Encoder Test");
        // "bench-P" has to stay last: the checks after the loop expect the performance mode it
        // leaves behind.
        const Case cases[] = {
            {"bench-A", kManufacturingTabs, "Entering Manufacturing mode!"},
            {"bench-B", withEncoder, "Manufacturing & Encoder test mode initialized"},
            {"bench-P",
             {"Mode", "Select", "Calibrate", "Performance Testing"},
             "Caution: This is God Mode!"},
        };
        for (const Case& c : cases)
        {
            // Back to user mode first, so each code starts from the same state and not from the
            // mode of the case before it.
            w->form.user_radioButton->click();
            QVERIFY(w->form.servolooprateGroup->isHidden());
            EnterCode(*w, c.code);
            // Only the last line is compared, so earlier lines in the status box do not matter.
            QCOMPARE(w->form.mode_status->toPlainText().split('\n').last(), c.lastLine);
            QVERIFY(w->form.next_button->isEnabled());
            EnterSelect(*w);
            QCOMPARE(TabTitles(*w), c.tabs);
            // The servo loop rate group shows for "bench-P" alone; for the other two codes it must
            // stay hidden.
            QCOMPARE(w->form.servolooprateGroup->isHidden(), QString(c.code) != "bench-P");
            w->form.tabWidget->setCurrentIndex(0);
        }
        // init() removed the variable and nothing else in this class sets it, so the value comes
        // from the window. It stays set for the check of the empty password field below.
        QCOMPARE(qgetenv("KWX_PROLIFERATING"), QByteArray("1"));

        // A wrong code keeps the mode; an empty one asks for a code.
        EnterCode(*w, "bench-a");
        QCOMPARE(w->form.mode_status->toPlainText(), QString("Password incorrect..try again."));
        QVERIFY(!w->form.next_button->isEnabled());
        QCOMPARE(int(w->performanceMode), 1);
        EnterCode(*w, "");
        QCOMPARE(w->form.mode_status->toPlainText(),
                 QString("Please enter password and press return to continue.."));
        // Leaving the field clears the status box.
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);
        // sendEvent() delivers the event before it returns, so the status box can be checked at
        // once. The real keyboard focus does not move.
        QApplication::sendEvent(w->form.manuf_password, &leave);
        QVERIFY(w->form.mode_status->toPlainText().isEmpty());
        // The variable no longer types a code for the operator.
        w->form.user_radioButton->click();
        w->form.manuf_radioButton->click();
        QVERIFY(w->form.manuf_password->text().isEmpty());
        QCOMPARE(int(w->manufacturingMode), 0);
    }

    void nextBackAndAnotherDevice()
    {
        WriteNull("Arm A");
        auto w = Open();
        EnterCode(*w, "bench-B");
        w->gotoNextTab();
        QTabWidget* tabs = w->form.tabWidget;
        // The count is read again on each pass. With "bench-B" there are thirteen tabs, so the
        // walk goes from "Select" at 1 to "Summary" at 12 in eleven steps. A tab that leaves
        // 'next' disabled fails the check inside.
        while (tabs->currentIndex() < tabs->count() - 1)
        {
            QVERIFY(w->form.next_button->isEnabled());
            w->gotoNextTab();
        }
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Summary"));
        QVERIFY(!w->form.next_button->isEnabled());
        QVERIFY(w->form.back_button->isEnabled());
        // Leaving "Encoder Test" cleared its flag on the way.
        QVERIFY(!w->dispatcher().flags.encoderTestActive.load());

        w->form.pushButton_2->click();
        // The button leads to "Select", not to "Mode", so the mode chosen earlier remains in force
        // for the next device.
        QCOMPARE(tabs->currentIndex(), 1);
        // The next device gets every tab of the mode again.
        for (int i = 0; i < tabs->count(); ++i)
            QVERIFY2(tabs->isTabEnabled(i), qPrintable(tabs->tabText(i)));
        w->gotoPrevTab();
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(!w->form.back_button->isEnabled());
    }

    // The null device reports no force or stiffness: its Box Test is refused, and the flag
    // stays clear (a device that can push is in forces_page_guitest).
    void boxTestIsRefusedForADeviceThatCannotPush()
    {
        WriteNull("Arm A");
        auto w = Open();
        w->gotoNextTab();
        const int box = TabIndex(*w, "Box Test");
        w->form.tabWidget->setCurrentIndex(box);
        QVERIFY(!w->dispatcher().flags.boxTestActive.load());
        QVERIFY(!w->forceProgressTimer->isActive());
        QVERIFY(w->form.textBrowser_8->toPlainText().startsWith(
            "The box test is not available for this device"));
        QVERIFY(w->form.boxTest_status->isHidden());
        // From "Box Test" this moves on to "Servoloop": leaving the tab must not set the flag
        // either.
        w->gotoNextTab();
        QVERIFY(!w->dispatcher().flags.boxTestActive.load());
    }

    void errorDisplay()
    {
        WriteNull("Arm A");
        auto w = Open();
        w->gotoNextTab();
        w->form.error_browser->clear();
        w->reportDeviceError(-3); // silent
        w->displayError();
        // Code -3 adds no line, and the count of 1 checked further down shows that it was not
        // counted either.
        QVERIFY(w->form.error_browser->toPlainText().isEmpty());
        w->reportDeviceError(-2);
        w->displayError();
        w->displayError(); // the same line is not appended again
        QStringList lines = w->form.error_browser->toPlainText().split('\n');
        QCOMPARE(lines.size(), 1);
        // endsWith() leaves the front part of the line out of the comparison.
        QVERIFY(lines[0].endsWith(
            " : Device Warning: Maximum force exceeded to VELGRIN haptic device."));
        // Two displays of one reported error count once: the count follows the reports, not the
        // calls to displayError().
        QCOMPARE(w->errorCount, 1);
        // A line break inside a message stays inside its line; nothing is read as markup.
        w->reportDeviceError(-4);
        w->displayError();
        QVERIFY(w->form.error_browser->toPlainText().contains(
            "remote switch is enabled\nand/or VELGRIN"));
        // Each message is one text block. A break inside a message is a line separator within its
        // block, which toPlainText() also turns into '\n', so counting by split() would give more
        // than two here.
        QCOMPARE(w->form.error_browser->document()->blockCount(), 2);

        // Past 1000 counted errors the display starts over.
        for (int i = 0; i < 1001; ++i)
            w->reportDeviceError(-13);
        // 1001 reports pass the limit whatever was counted before. The display that finds the
        // limit passed ends up empty, without even the latest message, and the count returns to 0.
        w->displayError();
        QVERIFY(w->form.error_browser->toPlainText().isEmpty());
        QCOMPARE(w->errorCount, 0);

        // -28 is shown but never counted.
        for (int i = 0; i < 2000; ++i)
            w->reportDeviceError(-28);
        w->displayError();
        QCOMPARE(w->errorCount, 0);
        // A count of 0 alone would not prove the point, because a reset also leaves 0. The text
        // still being there after 2000 reports, twice the limit, shows that no reset took place.
        QVERIFY(w->form.error_browser->toPlainText().contains("Communication Error"));

        w->form.pushButton_3->click();
        QVERIFY(w->form.error_browser->toPlainText().isEmpty());
    }

    void formDetails()
    {
        WriteNull("Arm A");
        auto w = Open();
        w->form.gain_slider->setValue(37);
        QCOMPARE(w->form.gain_label->text(), QString("37"));
        // Each PASS/FAIL pair is exclusive on its own.
        w->form.RB_FX_P->click();
        w->form.RB_FY_P->click();
        // Radio buttons with the same parent exclude each other unless they are grouped. Without a
        // group for each pair, the click on RB_FY_P would have unchecked RB_FX_P.
        QVERIFY(w->form.RB_FX_P->isChecked());
        w->form.RB_FX_F->click();
        QVERIFY(!w->form.RB_FX_P->isChecked());
        QVERIFY(w->form.RB_FY_P->isChecked());
        QCOMPARE(w->form.manuf_password->echoMode(), QLineEdit::Password);
        // A "send force" box chooses the form of its own page's command only; with no
        // command going out it changes nothing for the tick.
        w->form.sendForce_checkBox_2->setChecked(true);
        // Ticking the box must not reach the flag the dispatcher reads.
        QVERIFY(!w->dispatcher().sendForceChecked.load());
    }
};

// Creates the application object and runs the tests. The .moc include after it is needed because
// the Q_OBJECT class is declared in this .cpp file and not in a header.
QTEST_MAIN(WindowTest)
#include "window_guitest.moc"
