// The window's arm view, Calibrate, Calibration Details and Read Encoder pages against a
// simulated arm on the parallel port, through the real library: the driver's clock runs the
// window's servo loop, and a test law in the tick's box path pushes the arm as an operator's
// hand would. Waits are for states, never for times.
#include "qtVelgrinDraw.h"
#include "qtVelgrinTest.h"
#include "view_images.h"

#include "config/access_code.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <fstream>

namespace
{

const char kArm[] = "Bench EPP Arm";

// The operator's hand: a force on the stylus while the box path runs.
class PushLaw : public testapp::ServoPageLaws
{
public:
    std::atomic<float> push{0.0f};
    std::atomic<int> calls{0};

    void computeBoxForce(int, const float*, float force[3]) override
    {
        ++calls;
        force[0] = push.load();
        force[1] = 0.0f;
        force[2] = 0.0f;
    }
};

QStringList TabTitles(const qtVelgrinTest& w)
{
    QStringList t;
    for (int i = 0; i < w.form.tabWidget->count(); ++i)
        t << w.form.tabWidget->tabText(i);
    return t;
}

void ShowTab(qtVelgrinTest& w, const QString& title)
{
    const int i = TabTitles(w).indexOf(title);
    QVERIFY2(i >= 0, qPrintable(title));
    w.form.tabWidget->setCurrentIndex(i);
}

QString WindowShot(qtVelgrinTest& w, const QString& name)
{
    QString dir = QStringLiteral(VELGRIN_BINARY_DIR "/screenshots/window");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    w.grab().save(path);
    return path;
}

} // namespace

class DevicePagesTest : public QObject
{
    Q_OBJECT

private:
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
    // Long waits: the software renderer and sanitizers are slow.
    static bool WaitFor(const std::function<bool()>& condition)
    {
        return QTest::qWaitFor(condition, 30000);
    }

private slots:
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
        const QString hardware = root + "/hardware.ini";
        std::ofstream(hardware.toStdString()) << "[epp]\nport = 1\n";
        qputenv("VELGRIN_SIMULATED_HARDWARE", hardware.toLocal8Bit());
        std::ofstream(QString(m_Config + "/" + kArm + ".config").toStdString())
            << "ModelType=A\nCardType=EPP\nL1=139.7\nL2=139.7\nChannel=0\nEPPDevice=1\n";
        const QString codes = root + "/codes.conf";
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << HashAccessCode("bench-A", 20) << "\n"
            << "testapp.encoder_check_code = " << HashAccessCode("bench-B", 20) << "\n"
            << "testapp.performance_password = " << HashAccessCode("bench-P", 20) << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        qunsetenv("KWX_PROLIFERATING");
        QDir::setCurrent(root);
        m_Law.push = 0.0f;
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
        if (is_calibration_supported(h) > 0 || is_velgrin_reset_supported(h) <= 0)
            QSKIP("the simulated arm is not a reset-calibration model");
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
        QVERIFY(WaitFor(
            [&]
            {
                return w->encoderExtremes.maximum[0] - w->encoderExtremes.minimum[0] >
                       (startMax - startMin) + 100;
            }));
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
};

QTEST_MAIN(DevicePagesTest)
#include "device_pages_gltest.moc"
