// The window's arm view, Calibrate, Calibration Details and Read Encoder pages against a
// simulated arm on the parallel port, through the real library: the driver's clock runs the
// window's servo loop, and a test law in the tick's box path pushes the arm as an operator's
// hand would. Waits are for states, never for times.
#include "qtVelgrinDraw.h"
#include "qtVelgrinTest.h"
#include "view_images.h"
#include "window_shots.h"

#include "config/access_code.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>

namespace
{

const char kArm[] = "Bench EPP Arm";

// The operator's hand: a force on the stylus while the box path runs, or, while the
// encoder-test path runs, a DAC word on each base motor, pressed harder where its joint
// stands still and, if asked, turned round at the stops. Counted in ticks.
class PushLaw : public testapp::ServoPageLaws
{
public:
    std::atomic<float> push{0.0f};
    // Per base joint; all 0: no sweep. A word's sign is the joint's first direction.
    std::atomic<long> sweep[3] = {0, 0, 0};
    std::atomic<bool> turnAtStops{false};

    void computeBoxForce(int, const float*, float force[3]) override
    {
        force[0] = push.load();
        force[1] = 0.0f;
        force[2] = 0.0f;
    }
    void runEncoderTest(int, const long* counts, long dac[6]) override
    {
        for (int j = 0; j < 6; ++j)
            dac[j] = 0;
        if (sweep[0].load() == 0 && sweep[1].load() == 0 && sweep[2].load() == 0)
        {
            m_Started = false;
            return;
        }
        for (int j = 0; j < 3; ++j)
        {
            if (!m_Started)
            {
                m_Direction[j] = 1;
                m_Last[j] = counts[j];
                m_Still[j] = 0;
            }
            // A joint that stands still is pushed harder, up to three times the word; at a
            // stop, with turnAtStops, the hand then turns round.
            if (std::labs(counts[j] - m_Last[j]) >= 2)
                m_Still[j] = 0;
            else if (++m_Still[j] > 2 * kStillTicks && turnAtStops.load())
            {
                m_Direction[j] = -m_Direction[j];
                m_Still[j] = 0;
            }
            m_Last[j] = counts[j];
            const long boost = std::min(m_Still[j], 2 * kStillTicks);
            dac[j] = sweep[j].load() * m_Direction[j] * (kStillTicks + boost) / kStillTicks;
        }
        m_Started = true;
    }

private:
    static constexpr int kStillTicks = 150;
    bool m_Started = false;
    int m_Direction[3] = {1, 1, 1};
    long m_Last[3] = {};
    int m_Still[3] = {};
};

// The span of an encoder's tracked readings; negative until it has been read.
int64_t Span(const qtVelgrinTest& w, int axis)
{
    return int64_t{w.encoderExtremes.maximum[axis]} - w.encoderExtremes.minimum[axis];
}

void ShowTab(qtVelgrinTest& w, const QString& title)
{
    const int i = TabTitles(w).indexOf(title);
    QVERIFY2(i >= 0, qPrintable(title));
    w.form.tabWidget->setCurrentIndex(i);
}

} // namespace

class DevicePagesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_Hardware;
    QTemporaryDir* m_Root = nullptr;
    QString m_Config;
    PushLaw m_Law;

    // The window with the arm selected and its loop running, the test law in the tick.
    std::unique_ptr<qtVelgrinTest> OpenArm(const char* code = nullptr)
    {
        setTestApplicationFont();
        auto w = std::make_unique<qtVelgrinTest>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        if (code != nullptr)
        {
            w->form.manuf_radioButton->setChecked(true);
            w->form.manuf_password->setText(code);
            w->onTestModeSelection();
        }
        w->dispatcher().SetPageLaws(&m_Law);
        w->gotoNextTab();
        return w;
    }
    // The device record of the arm on `port` (the library loads the simulated driver once
    // per process: each model has its own port).
    void Bench(int port, const char* modelWord)
    {
        std::ofstream(QString(m_Config + "/" + kArm + ".config").toStdString())
            << "ModelType=" << modelWord
            << "\nCardType=EPP\nL1=139.7\nL2=139.7\nChannel=0\nEPPDevice=" << port << "\n";
    }
    // The hand sweeps the three base joints towards one end of their travel.
    void StartSweep(qtVelgrinTest& w, std::array<long, 3> dac, bool turnAtStops = false)
    {
        m_Law.turnAtStops = turnAtStops;
        testapp::DeviceRequest enable;
        enable.kind = testapp::DeviceRequestKind::EnableForces;
        enable.handle = w.deviceHandle;
        w.requestDeviceChange(enable);
        for (int j = 0; j < 3; ++j)
            m_Law.sweep[j] = dac[j];
        w.dispatcher().flags.encoderTestActive = true;
    }
    void StopSweep(qtVelgrinTest& w)
    {
        for (auto& word : m_Law.sweep)
            word = 0;
        w.dispatcher().flags.encoderTestActive = false;
    }
    // Long waits: the software renderer and sanitizers are slow.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Hardware.isValid());
        const QString hardware = m_Hardware.path() + "/hardware.ini";
        std::ofstream(hardware.toStdString()) << "[epp]\nport = 1\nmodel = 1\n"
                                              << "[epp]\nport = 2\nmodel = 3\n"
                                              << "[epp]\nport = 3\nmodel = 5\n"
                                              << "[1394]\nserial = 4105\nmodel = 3\n"
                                              << "revision = 5\ntext = VELGRIN Tabrel\n"
                                              << "[1394]\nserial = 4200\nmodel = 3\n"
                                              << "text = VELGRIN Tabrel\n";
        qputenv("VELGRIN_SIMULATED_HARDWARE", hardware.toLocal8Bit());
    }
    void init()
    {
        m_Root = new QTemporaryDir();
        QVERIFY(m_Root->isValid());
        const QString root = m_Root->path();
        m_Config = root + "/config";
        QDir().mkpath(m_Config);
        QDir().mkpath(root + "/docs");
        QDir().mkpath(root + "/run");
        qputenv("VELGRIN_CONFIG_DIRECTORY", m_Config.toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", (root + "/docs").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (root + "/run").toLocal8Bit());
        Bench(1, "A");
        const QString codes = root + "/codes.conf";
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << HashAccessCode("bench-A", 20) << "\n"
            << "testapp.encoder_check_code = " << HashAccessCode("bench-B", 20) << "\n"
            << "testapp.performance_password = " << HashAccessCode("bench-P", 20) << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        qunsetenv("KWX_PROLIFERATING");
        QDir::setCurrent(root);
        m_Law.push = 0.0f;
        for (auto& word : m_Law.sweep)
            word = 0;
    }
    void cleanup()
    {
        delete m_Root;
        m_Root = nullptr;
    }

    void armViewMovesWithTheArm()
    {
        auto w = OpenArm();
        QVERIFY(w);
        QVERIFY(w->servoLoopRunning());
        QVERIFY(w->armView != nullptr);
        QVERIFY(w->form.glDrawWidget1->isVisible());
        QVERIFY(WaitFor([&] { return w->armView->drawnState().valid; }));
        QCOMPARE(w->armView->device(), w->deviceHandle);
        const float rest = w->armView->drawnState().angles[0];
        const QImage before = w->armView->grabFramebuffer();
        const QString first = WindowShot(*w, "arm_0_rest");

        // The hand pushes sideways through the tick; the drawing follows the base joint.
        w->dispatcher().flags.boxTestActive = true;
        m_Law.push = 2.0f;
        QStringList shots{first};
        for (int step = 1; step <= 3; ++step)
        {
            QVERIFY2(
                WaitFor(
                    [&]
                    { return std::fabs(w->armView->drawnState().angles[0] - rest) > 8.0f * step; }),
                "the drawn base joint does not follow the pushed arm");
            shots << WindowShot(*w, QString("arm_%1_pushed").arg(step));
        }
        m_Law.push = 0.0f;
        w->dispatcher().flags.boxTestActive = false;
        const QImage after = w->armView->grabFramebuffer();
        views_test::saveScreenshot(before, "window_arm_before");
        views_test::saveScreenshot(after, "window_arm_after");
        QVERIFY(views_test::differingPixels(before, after) > 200);
        qInfo("%s", qPrintable(shots.join(' ')));
    }

    void readEncoderShowsTheArmInCountsAndDegrees()
    {
        auto w = OpenArm();
        QVERIFY(w);
        ShowTab(*w, "Read Encoder");
        QVERIFY(w->readEncoderTimer->isActive());
        // A Vantor has neither limits nor a help text; its gimbal decides the gimbal groups.
        QVERIFY(w->form.encoderStatus_help_textBox->isHidden());
        const bool gimbal = velgrin_check_for_gimbal(w->deviceHandle) > 0;
        QCOMPARE(w->form.groupBox_3->isVisible(), gimbal);
        QCOMPARE(w->form.stylusButton_1->isVisible(), gimbal);
        QVERIFY(w->form.safetySwitch->isHidden());
        QVERIFY(w->form.inkwellSwitch->isHidden());

        long counts[6] = {};
        QVERIFY(WaitFor(
            [&]
            {
                get_encoder_values(w->deviceHandle, counts);
                return w->form.encoder_X->text() == QString::number(counts[0]);
            }));
        const QString restText = w->form.encoder_X->text();
        w->dispatcher().flags.boxTestActive = true;
        m_Law.push = 2.0f;
        QVERIFY(WaitFor(
            [&]
            { return std::abs(w->form.encoder_X->text().toLong() - restText.toLong()) > 100; }));
        m_Law.push = 0.0f;
        w->dispatcher().flags.boxTestActive = false;
        WindowShot(*w, "read_encoder_counts");

        w->form.showDeg_check->setChecked(true);
        float angles[6] = {};
        QVERIFY(WaitFor(
            [&]
            {
                get_velgrin_joint_angles(w->deviceHandle, angles);
                const double shown = w->form.encoder_X->text().toDouble();
                return std::fabs(shown - angles[0] * 57.2957795) < 0.5;
            }));
        QVERIFY(w->form.encoder_X->text().contains('.') || w->form.encoder_X->text().size() <= 5);
        WindowShot(*w, "read_encoder_degrees");
        // Off the page the refresh stops.
        ShowTab(*w, "Calibrate");
        QVERIFY(!w->readEncoderTimer->isActive());
    }

    void calibrateResetsThroughTheTick()
    {
        auto w = OpenArm();
        QVERIFY(w);
        const int h = w->deviceHandle;
        // The bench's arm is a Vantor, which calibrates by a reset.
        QVERIFY(is_calibration_supported(h) <= 0);
        QVERIFY(is_velgrin_reset_supported(h) > 0);
        ShowTab(*w, "Calibrate");
        QVERIFY(w->servoLoopRunning());
        const QString hints = w->form.calibrate_textbrowser2->toPlainText();
        QVERIFY(hints.contains("This Velgrin model undergoes RESET type calibration."));
        // No calibration file yet: the page says so and still restarts the loop.
        QVERIFY(hints.contains("Calibration file does not exist for this Velgrin."));
        QVERIFY(w->form.X_HOME->isHidden());
        QVERIFY(w->form.calibrate_button->isEnabled());

        // The button: the tick makes the reset, the page shows its answer and the result.
        QTest::mouseClick(w->form.calibrate_button, Qt::LeftButton);
        QVERIFY(WaitFor(
            [&]
            {
                return w->form.calibrate_textbrowser2->toPlainText().contains(
                    "Velgrin successfully underwent RESET calibration.");
            }));
        QVERIFY(w->testResults->calibrationPass);

        // Space on the page resets again without touching the result; elsewhere nothing.
        w->testResults->calibrationPass = false;
        const int before =
            w->form.calibrate_textbrowser2->toPlainText().count("successfully underwent RESET");
        QTest::keyClick(w.get(), Qt::Key_Space);
        QVERIFY(WaitFor(
            [&]
            {
                return w->form.calibrate_textbrowser2->toPlainText().count(
                           "successfully underwent RESET") == before + 1;
            }));
        QVERIFY(!w->testResults->calibrationPass);
        WindowShot(*w, "calibrate_reset");

        ShowTab(*w, "Read Encoder");
        QTest::keyClick(w.get(), Qt::Key_Space);
        QTest::qWait(50);
        ShowTab(*w, "Calibrate");
        QVERIFY(w->servoLoopRunning());
    }

    void calibrationDetailsOfAnotherModel()
    {
        auto w = OpenArm("bench-A");
        QVERIFY(w);
        QVERIFY(TabTitles(*w).contains("Calibration Details"));
        ShowTab(*w, "Calibration Details");
        QCOMPARE(w->form.calibDetails_textBox1->toPlainText(),
                 QString("This test is not valid for the device selected.\nPlease move on to the "
                         "next test."));
        QVERIFY(!w->form.updateCalib_button->isEnabled());
        QVERIFY(!w->calibrationDataTimer->isActive());
    }

    void readEncoderInManufacturingModeTracksExtremes()
    {
        auto w = OpenArm("bench-A");
        QVERIFY(w);
        ShowTab(*w, "Read Encoder");
        QVERIFY(w->form.encoderStatus_select->isVisible());
        QVERIFY(WaitFor([&] { return w->encoderExtremes.maximum[0] != TestResults::kNoMax; }));
        const int32_t startMin = w->encoderExtremes.minimum[0];
        const int32_t startMax = w->encoderExtremes.maximum[0];
        w->dispatcher().flags.boxTestActive = true;
        m_Law.push = 2.0f;
        QVERIFY(WaitFor([&] { return Span(*w, 0) > int64_t{startMax} - startMin + 100; }));
        m_Law.push = 0.0f;
        w->dispatcher().flags.boxTestActive = false;
        // A model without limits gets no range verdict; the operator's marks are stored.
        QVERIFY(!w->testResults->encoderRangePass[0]);
        w->form.RB_X_P->setChecked(true);
        QVERIFY(WaitFor([&] { return w->testResults->encoderManualPass[0]; }));
        WindowShot(*w, "read_encoder_manufacturing");

        // Another device's test starts from nothing.
        w->onClickTestAnotherDevice();
        QCOMPARE(w->encoderExtremes.maximum[0], TestResults::kNoMax);
    }

    // The Tabrel finds its index marks while the arm is swept; the page applies the offsets
    // through the tick, and the details page shows the marks that the report then lists. On
    // the parallel port the boards report revision 2; on IEEE 1394 the board of revision 5
    // and one described without a revision (200, which it reports as 8), all three-flag arms.
    void tabrelCalibratesWhenSweptAndShowsItsIndexMarks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::newRow("EPP") << "CardType=EPP\nChannel=0\nEPPDevice=2\n";
        QTest::newRow("IEEE 1394, revision 5") << "CardType=1394\n1394SerialNumber=4105\n";
        QTest::newRow("IEEE 1394, default revision") << "CardType=1394\n1394SerialNumber=4200\n";
    }
    void tabrelCalibratesWhenSweptAndShowsItsIndexMarks()
    {
        QFETCH(QString, link);
        std::ofstream(QString(m_Config + "/" + kArm + ".config").toStdString())
            << "ModelType=P\nL1=133.35\nL2=133.35\nReduction1=0.052297\n"
               "Reduction2=0.0671641\nReduction3=0.07399\n"
            << link.toStdString();
        auto w = OpenArm("bench-A");
        QVERIFY(w);
        QCOMPARE(w->form.velgrinModel_lineedit->toPlainText(), QString("VELGRIN Tabrel"));
        ShowTab(*w, "Calibrate");
        QVERIFY(w->calibrateTimer->isActive());
        QVERIFY(!w->form.calibrate_button->isEnabled());
        QCOMPARE(w->form.X_HOME->text(), QString("SEARCHING.."));
        QVERIFY(w->form.calibrate_textbrowser2->toPlainText().contains(
            "Please slowly move the arm from left to right, up and down, and towards and away "
            "from the unit."));
        WindowShot(*w, "tabrel_0_searching");
        QVERIFY(!w->testResults->calibrationPass);

        StartSweep(*w, {-800, -800, -800});
        const bool passed = WaitFor([&] { return w->testResults->calibrationPass; });
        if (!passed)
        {
            long c[6] = {};
            get_encoder_values(w->deviceHandle, c);
            int st = 0;
            get_calibration_status(w->deviceHandle, &st);
            QFAIL(qPrintable(QString("no CALIBRATION DONE: counts %1 %2 %3, calibration status "
                                     "%4, flags %5 %6 %7, forces %8, device status %9, errors: %10")
                                 .arg(c[0])
                                 .arg(c[1])
                                 .arg(c[2])
                                 .arg(st)
                                 .arg(w->calibrationCopy.axes[0].flagCount)
                                 .arg(w->calibrationCopy.axes[1].flagCount)
                                 .arg(w->calibrationCopy.axes[2].flagCount)
                                 .arg(is_velgrin_forces_enabled(w->deviceHandle))
                                 .arg(velgrin_status(w->deviceHandle))
                                 .arg(w->form.error_browser->toPlainText())));
        }
        StopSweep(*w);
        QVERIFY(!w->calibrateTimer->isActive());
        QCOMPARE(w->form.calibrate_button->text(), QString("CALIBRATION DONE"));
        QCOMPARE(w->form.Z_HOME->text(), QString("Z HOME FOUND"));
        QVERIFY(w->form.calibrate_textbrowser2->toPlainText().contains(
            "Calibration updated for Tabrel.."));
        int status = -1;
        QVERIFY(get_calibration_status(w->deviceHandle, &status) >= 0);
        QVERIFY2(status < kCalibrationChangePending, qPrintable(QString::number(status)));
        WindowShot(*w, "tabrel_1_calibrated");

        ShowTab(*w, "Calibration Details");
        QVERIFY(w->calibrationDataTimer->isActive());
        QVERIFY(WaitFor(
            [&] { return w->form.calibDetails_textBox1->toPlainText().contains("Z axis"); }));
        const QString text = w->form.calibDetails_textBox1->toPlainText();
        QVERIFY(text.startsWith("Counter:"));
        QVERIFY(text.contains("Known calibration:"));
        QVERIFY(text.contains("    Flag 1: start "));
        QVERIFY(!text.contains("Found 0 flag(s)"));
        WindowShot(*w, "tabrel_2_details");
        for (const FlagGapLine& line : w->calibrationReport.axisFlagLines)
            QVERIFY(line.text.empty());

        // Leaving the page lists the marks for the report.
        ShowTab(*w, "Read Encoder");
        QVERIFY(!w->calibrationDataTimer->isActive());
        const bool detailed = hasDetailedIndexMarks(get_hardware_rev(w->deviceHandle));
        if (detailed)
            QVERIFY(!w->calibrationReport.flagGapLines[0].text.empty());
        else
            for (const FlagGapLine& line : w->calibrationReport.axisFlagLines)
                QVERIFY2(!line.text.empty() && line.text.find("not detected") == std::string::npos,
                         line.text.c_str());

        // Calibrated counts against the Tabrel's ranges: stop to stop spans the base's travel.
        QVERIFY(w->form.encoderStatus_help_textBox->toPlainText().startsWith(
            "This Velgrin Tabrel device should have the following minimum encoder range:"));
        QVERIFY(w->form.safetySwitch->isVisible());
        QVERIFY(w->form.inkwellSwitch->isHidden());
        StartSweep(*w, {1200, 1200, 1200}, true);
        QVERIFY(WaitFor([&] { return Span(*w, 0) > 15000; }));
        StopSweep(*w);
        // The extremes are the results', and each label shows its axis's verdict.
        QCOMPARE(w->testResults->encoderMin[0], w->encoderExtremes.minimum[0]);
        QCOMPARE(w->testResults->encoderMax[0], w->encoderExtremes.maximum[0]);
        QCOMPARE(w->form.encoder_X->styleSheet(),
                 QString(passStyleSheet(w->testResults->encoderRangePass[0])));
        // A gimbal that never moved has no span, whatever it reads.
        QVERIFY(!w->testResults->encoderRangePass[3]);
        WindowShot(*w, "tabrel_3_read_encoder");
    }

    // The Kestal rests in its inkwell: the inkwell calibration completes on its own, and the
    // inkwell indicator reads ON until the arm leaves it.
    void kestalCalibratesInItsInkwell()
    {
        Bench(3, "KESTAL");
        auto w = OpenArm();
        QVERIFY(w);
        ShowTab(*w, "Calibrate");
        QCOMPARE(w->form.calibrate_button->text(), QString("CALIBRATE ?"));
        QVERIFY(w->form.calibrate_textbrowser2->toPlainText().contains("(the 'ink well')."));
        QVERIFY(WaitFor([&] { return w->testResults->calibrationPass; }));
        QCOMPARE(w->form.calibrate_button->text(), QString("CALIBRATION DONE !"));
        QVERIFY(w->form.calibrate_textbrowser2->toPlainText().contains(
            "Kestal calibration successfully updated."));
        QVERIFY(!w->calibrateTimer->isActive());
        QCOMPARE(w->inkwellCalibration.ticks, 0);
        WindowShot(*w, "kestal_calibrated");

        ShowTab(*w, "Read Encoder");
        QVERIFY(w->form.encoderStatus_help_textBox->toPlainText().startsWith(
            "This Velgrin Kestal device should have the following encoder range:"));
        QVERIFY(w->form.inkwellSwitch->isVisible());
        QVERIFY(w->form.stylusButton_2->isVisible());
        QVERIFY(w->form.safetySwitch->isHidden());
        QVERIFY(WaitFor([&] { return w->form.inkwellSwitch->text() == "ON"; }));
        StartSweep(*w, {-400, -400, -400});
        QVERIFY(WaitFor([&] { return w->form.inkwellSwitch->text() == "OFF"; }));
        StopSweep(*w);
        WindowShot(*w, "kestal_read_encoder");
    }
};

QTEST_MAIN(DevicePagesTest)
#include "device_pages_gltest.moc"
