// The "Performance Testing" pages on the offscreen platform, against a simulated arm on the
// parallel port that the library opens and its servo loop drives. Each page is run as an engineer
// would; with VELGRIN_SCREENSHOT_DIR set, the window is saved there after each page.
#include "qtVelgrinTest.h"

#include "config/access_code.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace
{

QStringList g_Warnings;

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_Warnings << message;
}

int TabIndex(const qtVelgrinTest& w, const QString& title)
{
    for (int i = 0; i < w.form.tabWidget->count(); ++i)
        if (w.form.tabWidget->tabText(i) == title)
            return i;
    return -1;
}

QString LastLine(QTextEdit* box)
{
    const QStringList lines = box->toPlainText().split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

class PerformancePagesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir* m_Root = nullptr;
    std::unique_ptr<qtVelgrinTest> m_Window;

    qtVelgrinTest& w() { return *m_Window; }
    testapp::ServoModeFlags& flags() { return m_Window->dispatcher().flags; }
    testapp::ServoExchange Exchange()
    {
        std::lock_guard<std::mutex> guard(w().dispatcher().DataLock());
        return w().dispatcher().Exchange();
    }

    void ShowPage(const QString& text)
    {
        const auto items = w().form.listWidget->findItems(text, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        w().form.listWidget->setCurrentItem(items.front());
        QCOMPARE(w().form.stackedWidget->currentIndex(), w().form.listWidget->row(items.front()));
    }
    void Shoot(const QString& name)
    {
        const QByteArray dir = qgetenv("VELGRIN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(QString::fromLocal8Bit(dir));
        QTest::qWait(1100); // the clock has written its texts
        w().grab().save(QString::fromLocal8Bit(dir) + "/performance-" + name + ".png");
    }
    bool ForcesEnabled() { return is_velgrin_forces_enabled(w().deviceHandle) == 1; }

private slots:
    void init()
    {
        m_Root = new QTemporaryDir();
        QVERIFY(m_Root->isValid());
        const QString root = m_Root->path();
        const QString config = root + "/config";
        QDir().mkpath(config);
        QDir().mkpath(root + "/run");
        std::ofstream(QString(config + "/Bench EPP Arm.config").toStdString())
            << "ModelType=A\nCardType=EPP\nL1=139.7\nL2=139.7\nChannel=0\nEPPDevice=1\n";
        std::ofstream(QString(root + "/hardware.ini").toStdString()) << "[epp]\nport = 1\n";
        qputenv("VELGRIN_CONFIG_DIRECTORY", config.toLocal8Bit());
        qputenv("VELGRIN_SIMULATED_HARDWARE", (root + "/hardware.ini").toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (root + "/run").toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", root.toLocal8Bit());
        qunsetenv("KWX_PROLIFERATING");
        const QString codes = root + "/codes.conf";
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << HashAccessCode("bench-A", 20) << "\n"
            << "testapp.encoder_check_code = " << HashAccessCode("bench-B", 20) << "\n"
            << "testapp.performance_password = " << HashAccessCode("bench-P", 20) << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        QDir::setCurrent(root);
        g_Warnings.clear();
        qInstallMessageHandler(CollectWarnings);

        setTestApplicationFont();
        m_Window = std::make_unique<qtVelgrinTest>();
        m_Window->show();
        w().form.manuf_radioButton->click();
        w().form.manuf_password->setText("bench-P");
        QTest::keyClick(w().form.manuf_password, Qt::Key_Return);
        QCOMPARE(w().performanceMode, static_cast<unsigned char>(1));
        w().form.tabWidget->setCurrentIndex(TabIndex(w(), "Select"));
        QVERIFY(w().servoLoopRunning());
        QVERIFY(w().deviceHandle >= 0);
        w().form.tabWidget->setCurrentIndex(TabIndex(w(), "Performance Testing"));
    }
    void cleanup()
    {
        m_Window.reset();
        qInstallMessageHandler(nullptr);
        QVERIFY2(g_Warnings.isEmpty(), qPrintable(g_Warnings.join('\n')));
        delete m_Root;
        m_Root = nullptr;
    }

    void resolutionShowsTheArmsEncodersAndPosition()
    {
        auto count = [this]
        {
            long counts[6] = {};
            get_encoder_values(w().deviceHandle, counts);
            return QString::number(counts[0]);
        };
        auto position = [this]
        {
            float pos[3] = {};
            get_velgrin_pos(w().deviceHandle, pos);
            return QString::number(pos[0], 'f', 5);
        };
        // A DAC word of "Force Test" on the first motor turns the base; the command ends with
        // its page, and the base comes to rest away from where it started.
        ShowPage("Force Test");
        w().form.cforce_1->setText("4000");
        w().form.pushButton_5->click();
        QTRY_VERIFY(count().toLong() > 200);
        ShowPage("Resolution Test");
        QVERIFY(!flags().motorCommandActive);
        w().form.pushButton_13->click();
        QVERIFY(!w().form.pushButton_13->isEnabled());
        // The arm may still creep on a loaded machine: both labels agree with one reading.
        QTRY_VERIFY_WITH_TIMEOUT(
            w().form.label_74->text() == count() && w().form.label_81->text() == position(), 10000);
        QVERIFY(w().form.label_74->text() != "0");
        Shoot("resolution");
        // Another page stops it.
        ShowPage("Workspace Test");
        QCOMPARE(w().form.label_74->text(), QString("0"));
        QCOMPARE(w().form.label_85->text(), QString("0"));
        QVERIFY(w().form.pushButton_13->isEnabled());
    }

    void forceTestCommandsCheckedDacWordsAndClears()
    {
        ShowPage("Force Test");
        QVERIFY(w().forceDisplayTimer->isActive());
        w().form.cforce_1->setText("100");
        w().form.cforce_2->setText("-50");
        w().form.cforce_3->setText("0");
        w().form.pushButton_5->click();
        QVERIFY(flags().motorCommandActive);
        const testapp::ServoExchange x = Exchange();
        const long expected[6] = {100, -50, 0, 0, 0, 0};
        for (int i = 0; i < 6; ++i)
            QCOMPARE(x.performanceDacCommand[i], expected[i]);
        // The motor command path switches forces on for its words.
        QTRY_VERIFY(ForcesEnabled());
        Shoot("force");

        // A word out of range commands nothing new and says which field is wrong.
        w().form.cforce_2->setText("40000");
        w().form.pushButton_5->click();
        QCOMPARE(Exchange().performanceDacCommand[1], -50L);
        QVERIFY(w().form.error_browser->toPlainText().contains("DAC 2 must be a whole number"));
        w().form.sendForce_checkBox_2->setChecked(true);
        w().form.cforce_2->setText("nan");
        w().form.pushButton_5->click();
        QVERIFY(w().form.error_browser->toPlainText().contains("Force 2 must be a number"));

        w().form.pushButton_15->click();
        QVERIFY(!flags().motorCommandActive);
        QCOMPARE(w().form.cforce_1->text(), QString("0.0"));
        QTRY_VERIFY(!ForcesEnabled());

        // Leaving the page ends its command, with forces off.
        w().form.sendForce_checkBox_2->setChecked(false);
        w().form.cforce_2->setText("5");
        w().form.pushButton_5->click();
        QVERIFY(flags().motorCommandActive);
        QTRY_VERIFY(ForcesEnabled());
        ShowPage("Resolution Test");
        QVERIFY(!w().forceDisplayTimer->isActive());
        QVERIFY(!flags().motorCommandActive);
        QCOMPARE(Exchange().performanceDacCommand[1], 0L);
        QTRY_VERIFY(!ForcesEnabled());
    }

    // A force left on "Force Test" with its "send force" box ticked: on "Motor Temp. Test"
    // that page's DAC words go out, not the stale force.
    void eachPagesCommandGoesOutFromItsOwnPage()
    {
        ShowPage("Force Test");
        w().form.sendForce_checkBox_2->setChecked(true);
        w().form.cforce_1->setText("1.5");
        w().form.pushButton_5->click();
        QVERIFY(flags().motorCommandActive);
        QVERIFY(w().dispatcher().sendForceChecked);
        QTRY_VERIFY(ForcesEnabled());

        ShowPage("Motor Temp. Test");
        QVERIFY(!flags().motorCommandActive);
        QCOMPARE(Exchange().performanceForceCommand[0], 0.0f);
        QTRY_VERIFY(!ForcesEnabled());
        w().form.motor_dac_1->setText("1200");
        w().form.set_dac_button_2->click();
        QVERIFY(flags().motorCommandActive);
        QVERIFY(!w().dispatcher().sendForceChecked);
        // The tick sends this page's word to the first motor.
        auto lastWord = [this]
        {
            long dac[6] = {};
            get_last_motor_dac_values(w().deviceHandle, dac);
            return dac[0];
        };
        QTRY_COMPARE(lastWord(), 1200L);
        // The other page's box does not switch this command to forces.
        w().form.sendForce_checkBox_2->setChecked(false);
        w().form.sendForce_checkBox_2->setChecked(true);
        QVERIFY(!w().dispatcher().sendForceChecked);
        QTest::qWait(50);
        QCOMPARE(lastWord(), 1200L);

        // Leaving the page ends it.
        ShowPage("Resolution Test");
        QVERIFY(!flags().motorCommandActive);
        QTRY_VERIFY(!ForcesEnabled());
    }

    // The rate sampling of "Servo Loop Test" ends with its page: a friction ramp started on
    // the next page ramps and ends by itself.
    void leavingTheServoLoopTestLetsTheFrictionRampRun()
    {
        ShowPage("Servo Loop Test");
        w().form.pushButton_9->click();
        QVERIFY(flags().rateSamplingActive);
        ShowPage("Friction Test");
        QVERIFY(!flags().rateSamplingActive);
        QVERIFY(!w().rateProgressTimer->isActive());
        QVERIFY(w().form.pushButton_9->isEnabled());
        w().form.pushButton_4->click();
        QTRY_VERIFY(Exchange().frictionRampIndex > 100);
        QTRY_VERIFY_WITH_TIMEOUT(!flags().frictionRampActive, 5000);
        QTRY_VERIFY(!w().frictionScene->items().isEmpty());
    }

    void workspaceRecordsTheStylusPath()
    {
        ShowPage("Workspace Test");
        w().form.startRecord->click();
        QVERIFY(!w().form.startRecord->isEnabled());
        QTest::qWait(300);
        w().form.stopRecord->click();
        const QStringList lines =
            w().form.textBrowser_2->toPlainText().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() > 20, qPrintable(QString::number(lines.size())));
        const QRegularExpression line("^-?\\d+\\.\\d{6} \\t-?\\d+\\.\\d{6} \\t-?\\d+\\.\\d{6}$");
        QVERIFY2(line.match(lines.last()).hasMatch(), qPrintable(lines.last()));
        // Stopped: no more lines.
        const int count = lines.size();
        QTest::qWait(50);
        QCOMPARE(w().form.textBrowser_2->toPlainText().split('\n', Qt::SkipEmptyParts).size(),
                 count);
        Shoot("workspace");
        w().form.pushButton_6->click();
        QVERIFY(w().form.textBrowser_2->toPlainText().isEmpty());
    }

    void frictionRampEndsByItselfAndPlotsItsRun()
    {
        ShowPage("Friction Test");
        w().form.label_88->setText("old");
        w().form.pushButton_4->click();
        QVERIFY(flags().frictionRampActive);
        QVERIFY(w().form.label_88->text().isEmpty());
        QTRY_VERIFY(ForcesEnabled());
        // The ramp reaches its cap in under a second and ends with forces off.
        QTRY_VERIFY_WITH_TIMEOUT(!flags().frictionRampActive, 5000);
        QTRY_VERIFY(!w().frictionScene->items().isEmpty());
        QTRY_VERIFY(!ForcesEnabled());
        const int32_t stored = Exchange().frictionRampIndex;
        QVERIFY(stored > 100 && stored < testapp::kFrictionRampSampleCount);
        QCOMPARE(w().frictionScene->items().size(), static_cast<qsizetype>((stored + 2) / 3));
        QCOMPARE(w().form.friction_plot->scene(), w().frictionScene);
        Shoot("friction");

        // A second run starts afresh: its plot holds its own samples only.
        w().form.pushButton_4->click();
        QTest::qWait(100);
        w().form.pushButton_20->click();
        QVERIFY(!flags().frictionRampActive);
        const int32_t second = Exchange().frictionRampIndex;
        QVERIFY(second < stored);
        QCOMPARE(w().frictionScene->items().size(), static_cast<qsizetype>((second + 2) / 3));
    }

    void passivityTakesTheGainAndRunsOnlyOnItsPage()
    {
        w().form.gain_slider->setValue(55);
        QCOMPARE(w().form.gain_label->text(), QString("55"));
        ShowPage("Passivity Test");
        QVERIFY(flags().passivityTestActive);
        w().form.gain_slider->setValue(50);
        QCOMPARE(w().form.gain_label->text(), QString("5"));
        QCOMPARE(w().passivitySliderFactor, 5.0f);
        QTRY_VERIFY(w().form.passivityTest_browser->toPlainText().contains("5.000000"));
        Shoot("passivity");
        ShowPage("Servo Loop Test");
        QVERIFY(!flags().passivityTestActive);
        QCOMPARE(w().form.gain_slider->value(), 0);
        QCOMPARE(w().form.gain_label->text(), QString("0"));
    }

    void servoLoopPageRunsWithMemoryAndProcessorLoad()
    {
        ShowPage("Servo Loop Test");
        w().form.pushButton_9->click();
        QVERIFY(flags().rateSamplingActive);
        QVERIFY(w().rateProgressTimer->isActive());
        QCOMPARE(w().form.servoloopText->toPlainText(), QString("Start: \n"));
        QCOMPARE(w().form.graphicsView_2->scene(), w().histogramScene);

        w().form.lineEdit_6->setText("1e9");
        w().form.pushButton_8->click();
        QVERIFY(w().form.pushButton_8->isEnabled());
        QVERIFY(LastLine(w().form.error_browser).contains("whole number of bytes"));
        w().form.lineEdit_6->setText("8000000");
        w().form.pushButton_8->click();
        QVERIFY(!w().form.pushButton_8->isEnabled());
        QCOMPARE(w().memoryLoad.heldBytes(), uint64_t{8000000});

        w().form.pushButton_7->click();
        QCOMPARE(w().loadTimers.size(), size_t{500});
        for (QTimer* t : w().loadTimers)
            QVERIFY(t->isActive());
        QTest::qWait(200);
        // The servo loop keeps running under the load.
        QVERIFY(w().servoLoopRunning());
        Shoot("servoloop");
        w().form.pushButton_11->click();
        for (QTimer* t : w().loadTimers)
            QVERIFY(!t->isActive());
        w().form.pushButton_12->click();
        QCOMPARE(w().memoryLoad.heldBytes(), uint64_t{0});
        QVERIFY(w().form.pushButton_8->isEnabled());

        w().form.pushButton_10->click();
        QVERIFY(!flags().rateSamplingActive);
        QVERIFY(!w().rateProgressTimer->isActive());
        QVERIFY(w().form.servoloopText->toPlainText().contains("Stop:"));
    }

    void motorTemperaturesArePlottedSecondBySecond()
    {
        ShowPage("Motor Temp. Test");
        QVERIFY(w().motorTempPageActive);
        QCOMPARE(w().form.graphicsView_3->scene(), w().temperatureScene);
        const auto gridItems = w().temperatureScene->items().size();
        QCOMPARE(gridItems, static_cast<qsizetype>(2 * 250 + 2));
        // Warm the windings a little with DAC words of this page.
        w().form.motor_dac_1->setText("3000");
        w().form.set_dac_button_2->click();
        QVERIFY(flags().motorCommandActive);
        w().form.pushButton_18->click();
        QTRY_VERIFY_WITH_TIMEOUT(w().temperaturePlot.time() >= 2, 4000);
        w().form.pushButton_19->click();
        QCOMPARE(w().temperaturePlot.time(), 0);
        // Three windings a second, each from the previous second to this one.
        QList<QGraphicsLineItem*> steps;
        for (QGraphicsItem* item : w().temperatureScene->items())
            if (auto* l = qgraphicsitem_cast<QGraphicsLineItem*>(item); l && l->pen().width() == 2)
                steps << l;
        QCOMPARE(steps.size(), 6);
        for (QGraphicsLineItem* l : steps)
            QCOMPARE(l->line().x2() - l->line().x1(), 1.0);
        const QStringList lines =
            w().form.textBrowser_5->toPlainText().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(QRegularExpression("^(-?\\d+\\.\\d  ){6}$").match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
        Shoot("motortemp");
        w().form.clear_dac_button_2->click();
        QVERIFY(!flags().motorCommandActive);
        QCOMPARE(w().form.motor_dac_1->text(), QString("0"));

        // Leaving the page clears the plot.
        ShowPage("Filters Test");
        QVERIFY(!w().motorTempPageActive);
        QVERIFY(w().temperatureScene->items().isEmpty());
    }

    void filtersTracksTheStylusAndLeavingTheTabEndsEveryPath()
    {
        ShowPage("Filters Test");
        QVERIFY(flags().workspaceTrackActive);
        QVERIFY(w().forceProgressTimer->isActive());
        QTest::qWait(100);
        float pos[3];
        get_velgrin_pos(w().deviceHandle, pos);
        const testapp::ServoExchange x = Exchange();
        for (int i = 0; i < 3; ++i)
            QVERIFY(qAbs(x.workspacePosition[i] - pos[i]) < 5.0f);
        Shoot("filters");
        ShowPage("Resolution Test");
        QVERIFY(!flags().workspaceTrackActive);
        QVERIFY(!w().forceProgressTimer->isActive());

        // A direct command and the passivity path stop with the tab, and come back with it.
        ShowPage("Workspace Test");
        w().form.cforce_1->setText("200");
        w().form.pushButton_5->click();
        ShowPage("Passivity Test");
        QVERIFY(flags().passivityTestActive);
        w().form.tabWidget->setCurrentIndex(TabIndex(w(), "Calibrate"));
        QVERIFY(!flags().passivityTestActive);
        QVERIFY(!flags().motorCommandActive);
        QTRY_VERIFY(!ForcesEnabled());
        w().form.tabWidget->setCurrentIndex(TabIndex(w(), "Performance Testing"));
        QVERIFY(flags().passivityTestActive);
    }

    // Closing the window while a page's command drives the arm (the motor command path
    // switches forces on every tick): the modes end before the forces go off, and the tick,
    // not this thread, switches them off. Under ThreadSanitizer a disable made from here
    // behind the running tick is reported.
    void closingWhileACommandRunsEndsTheModesFirst()
    {
        ShowPage("Motor Temp. Test");
        w().form.motor_dac_1->setText("800");
        w().form.set_dac_button_2->click();
        QTRY_VERIFY(ForcesEnabled());
        const int h = w().deviceHandle;
        m_Window.reset();
        // The window closed the device it opened.
        QCOMPARE(is_velgrin_forces_enabled(h), -11);
    }

    void theClearButtonEmptiesTheErrorBrowser()
    {
        w().form.lineEdit_6->setText("x");
        w().form.pushButton_8->click();
        QVERIFY(!w().form.error_browser->toPlainText().isEmpty());
        w().form.pushButton_3->click();
        QVERIFY(w().form.error_browser->toPlainText().isEmpty());
    }
};

QTEST_MAIN(PerformancePagesTest)
#include "performance_guitest.moc"
