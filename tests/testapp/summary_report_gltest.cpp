// A manufacturing run on the demo bench (scripts/demo-bench), through the real library and the
// simulated IEEE 1394 boards whose arms move by their operator scripts: the Kestal is
// selected, calibrated and swept on the Read Encoder page, and the Summary tab's report file
// is read back against what the pages decided. "TEST ANOTHER DEVICE" then starts the Tabrel
// from nothing. The performance pages' views follow a third arm that never stops moving.
// Waits are for states, never for times.
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest.h"
#include "view_images.h"
#include "window_shots.h"

#include "config/access_code.h"
#include "testapp/test_report.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <memory>

namespace
{

// These names must match the entries of the combo box on the Select page, because Select() finds a
// device by its exact text and returns false when there is none.
const char kKestal[] = "Bench Kestal";
const char kTabrel[] = "Bench Tabrel";
// Unlike the other two, this device comes from the test itself: initTestCase() uses the name as
// the file name of the record it writes, and performanceViewsFollowTheArm() selects it by the same
// name.
const char kMover[] = "Moving Kestal";

// The third arm's hand keeps the base and the gimbal going to and fro for minutes.
void WriteMoverScript(const QString& path)
{
    std::ofstream script(path.toStdString());
    script << "0.5 inkwell lift\n";
    for (int i = 0; i < 60; ++i)
    {
        // Each turn fills four seconds with two opposite moves, so the steps stand at 1, 3, 5 and
        // so on; the last turn (i = 59) starts at 237 and its second move at 239. The spacing
        // equals over=2, which leaves no rest between moves.
        const double t = 1.0 + 4.0 * i;
        script << t << " move x=1800 y=-2500 gx=1000 gy=1500 over=2\n"
               << t + 2.0 << " move x=-1800 y=-600 gx=3000 gy=3000 over=2\n";
    }
}

// Every step of the operator script at `path` `seconds` later.
void DelayScript(const QString& path, double seconds)
{
    // A failing QVERIFY here leaves only this helper, not the slot that called it, so the caller
    // has to ask QTest::currentTestFailed() before it goes on.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    f.close();
    for (QString& line : lines)
    {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // The time is the text before the first space. With seconds = 5, "2.5 move x=1" becomes
        // "7.5 move x=1"; blank lines and comments were skipped above and go back unchanged.
        const qsizetype end = trimmed.indexOf(' ');
        bool ok = false;
        const double at = trimmed.left(end).toDouble(&ok);
        QVERIFY2(ok, qPrintable(line));
        line = QString::number(at + seconds) + trimmed.mid(end);
    }
    // Truncate drops the old text, and the join puts back the line ends that split() took out,
    // including the one at the end of the file.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines.join('\n').toUtf8());
}

bool ShowTab(qtVelgrinTest& w, const QString& title)
{
    // The lookup goes by title because an index would depend on which tabs are present. A title
    // that is not there gives false, so the test fails at the call and does not go on with the
    // wrong page.
    const int i = TabTitles(w).indexOf(title);
    if (i < 0)
        return false;
    w.form.tabWidget->setCurrentIndex(i);
    return true;
}

// Long waits: the scripts take half a minute of arm time, and the software renderer and
// sanitizers are slow.
bool WaitFor(const std::function<bool()>& condition, int ms = 30000)
{
    // qWaitFor() runs the event loop between its looks at the condition, so the window's timers go
    // on working while the test waits. A false return means the time ran out.
    return QTest::qWaitFor(condition, ms);
}

// The report's items, looked up in their order: each is the first line at or after the
// previous match that starts with its text.
class ReportLines
{
public:
    // The report uses some item texts twice, such as the three switch lines, so the nextMark()
    // calls have to follow the order of the report for each to meet its own line.
    explicit ReportLines(const QString& text) : m_Lines(text.split('\n')) {}

    // The mark that ends the next line starting with `item`; "missing" when there is none.
    QString nextMark(const QString& item)
    {
        for (int i = m_Next; i < m_Lines.size(); ++i)
            if (m_Lines[i].startsWith(item))
            {
                // Going on after the match lets a second call with the same text find the next
                // line of that text.
                m_Next = i + 1;
                const QString& line = m_Lines[i];
                if (line.endsWith(passFailMark(true)))
                    return passFailMark(true);
                if (line.endsWith(passFailMark(false)))
                    return passFailMark(false);
                // The whole line is returned so that a failed QCOMPARE prints what the report
                // really held.
                return "no mark: " + line;
            }
        // m_Next stays where it was, so one missing item does not make the later ones missing too.
        return "missing: " + item;
    }
    // Compares whole lines, tabs included, anywhere in the report, and does not move the place
    // nextMark() searches from.
    bool has(const QString& line) const { return m_Lines.contains(line); }
    const QStringList& lines() const { return m_Lines; }

private:
    QStringList m_Lines;
    int m_Next = 0;
};

QString Mark(bool pass)
{
    return passFailMark(pass);
}

// Axes 0 to 2 and 3 to 5 are both printed as 1 to 3, so axis 4 shows as "Axis 2". The widths pad
// the counts: -1100 and 1100 give " -1100 to   1100 (range  2200)". The text has to equal the
// report's line character for character up to its mark.
QString EncoderItem(const TestResults& r, int axis)
{
    return QString::asprintf("        · Axis %d: %6d to %6d (range %5d)", axis % 3 + 1,
                             r.encoderMin[axis], r.encoderMax[axis],
                             r.encoderMax[axis] - r.encoderMin[axis]);
}

} // namespace

// The bench folder and the environment are shared by both tests, while each test opens a window of
// its own. The manufacturing test expects no report when it first reaches the Summary tab, so a
// test that writes one must not run before it.
class SummaryReportTest : public QObject
{
    Q_OBJECT

private:
    // Holds whatever initTestCase() creates; its destructor removes the folder with its contents.
    QTemporaryDir m_Bench;
    QString m_Docs;

    std::unique_ptr<qtVelgrinTest> OpenWindow(const QString& code)
    {
        setTestApplicationFont();
        auto w = std::make_unique<qtVelgrinTest>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        // Both codes are entered through this one button and field. The code alone decides the
        // mode, so the caller checks manufacturingMode or performanceMode afterwards.
        w->form.manuf_radioButton->setChecked(true);
        w->form.manuf_password->setText(code);
        w->onTestModeSelection();
        return w;
    }
    // The operator picks `device` and enters "Select".
    static bool Select(qtVelgrinTest& w, const QString& device)
    {
        const int entry = w.form.m_cmbVELGRIN->findText(device);
        if (entry < 0)
            return false;
        // Setting a new entry emits the combo box's change signal. When tab 1 is already shown, as
        // after "TEST ANOTHER DEVICE", setting it again emits nothing, and only this line can then
        // lead to an open device.
        w.form.m_cmbVELGRIN->setCurrentIndex(entry);
        w.form.tabWidget->setCurrentIndex(1);
        return w.deviceHandle >= 0;
    }
    QStringList Reports() const
    {
        // QDir::Time puts the newest first and Reversed turns that round, so last() is the latest
        // report. A folder that does not exist yet gives an empty list, which the first check of
        // the manufacturing test relies on.
        return QDir(m_Docs + "/Bravik/Test_Reports")
            .entryList({"Test_Report_*.txt"}, QDir::Files, QDir::Time | QDir::Reversed);
    }
    QString ReadReport(const QString& name) const
    {
        QFile f(m_Docs + "/Bravik/Test_Reports/" + name);
        // An unreadable file gives an empty text, and the lookups in ReportLines then fail with a
        // message.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }
    static QString DeviceSerial(const qtVelgrinTest& w)
    {
        // The serial is asked for through the open device handle, so this must be called while the
        // device in question is still selected. Where the library answers "Unavailable", the
        // serial in the window's own field is used.
        const QString serial = QString::fromLatin1(get_hardware_serial_number(w.deviceHandle));
        return serial == "Unavailable" ? w.form.hardwareSerial_lineedit->text() : serial;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs this slot once before the tests, and a failure in it keeps them from
        // running.
        QVERIFY(m_Bench.isValid());
        const QString bench = m_Bench.path();
        QProcess script;
        script.start("bash", {VELGRIN_TEST_DATA_DIR "/../../scripts/demo-bench", bench});
        QVERIFY(script.waitForFinished(30000));
        QCOMPARE(script.exitCode(), 0);

        // The Kestal's hand waits a little longer before its sweep, so that a slow machine
        // still shows the page the whole of it.
        DelayScript(bench + "/kestal.script", 5.0);
        // Needed because a failed check inside DelayScript() has only ended that function.
        if (QTest::currentTestFailed())
            return;
        // A third board whose hand never rests, for the performance pages.
        WriteMoverScript(bench + "/mover.script");
        // The board and the record below are tied together by the serial number: hexadecimal here,
        // while the stream writes the same value in decimal, 195948557, into the record. Changing
        // one without the other leaves the record without its board.
        std::ofstream(QString(bench + "/hardware.ini").toStdString(), std::ios::app)
            << "\n[1394]\nserial = 0x0BADF00D\nmodel = 5\nrevision = 200\n"
            << "text = VELGRIN Kestal\nscript = mover.script\n";
        const QString record = bench + "/config/" + kMover + ".config";
        std::ofstream(record.toStdString()) << "ModelType=KESTAL\nCardType=1394\n"
                                            << "1394SerialNumber=" << 0x0BADF00D << "\n";
        QFile::setPermissions(record, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        m_Docs = bench + "/docs";
        QDir().mkpath(m_Docs);
        QDir().mkpath(bench + "/run");
        // The variables hold for the whole process and are set before either test opens a window,
        // so both windows work on the bench and not on the user's own configuration.
        qputenv("VELGRIN_CONFIG_DIRECTORY", (bench + "/config").toLocal8Bit());
        qputenv("VELGRIN_SIMULATED_HARDWARE", (bench + "/hardware.ini").toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", m_Docs.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", (bench + "/run").toLocal8Bit());
        // The file holds the hashes, while OpenWindow() types the plain codes: "bench-A" leads to
        // manufacturing mode and "bench-P" to performance mode.
        const QString codes = bench + "/codes.conf";
        std::ofstream(codes.toStdString())
            << "testapp.manufacturing_code = " << HashAccessCode("bench-A", 20) << "\n"
            << "testapp.encoder_check_code = " << HashAccessCode("bench-B", 20) << "\n"
            << "testapp.performance_password = " << HashAccessCode("bench-P", 20) << "\n";
        qputenv("VELGRIN_INSTALLATION_SETTINGS", codes.toLocal8Bit());
        // A value inherited from the shell that starts the test must not change the run.
        qunsetenv("KWX_PROLIFERATING");
        // Files written under relative paths land in the bench folder and disappear with it.
        QDir::setCurrent(bench);
    }

    void manufacturingRunEndsWithItsReportAndTheNextDeviceStartsClean()
    {
        auto w = OpenWindow("bench-A");
        QVERIFY(w);
        QVERIFY(w->manufacturingMode);
        // Entered once only: the second report is expected to carry the same name, so the reset
        // between devices must keep it.
        w->form.lineEdit_name->setText("Ada Operator");
        QVERIFY2(Select(*w, kKestal), qPrintable(w->form.textBrowser->toPlainText()));
        // A reference to the live record, which has to stay the same object through the reset and
        // the second device. What must outlast the reset is copied into `decided` further down.
        const TestResults& results = *w->testResults;

        // Calibrate: the operator forces the inkwell calibration.
        QVERIFY(ShowTab(*w, "Calibrate"));
        QTest::mouseClick(w->form.calibrate_button, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return results.calibrationPass; }));

        // Read Encoder while the script sweeps every axis and works both buttons; the
        // operator marks what they saw, and finds the last gimbal axis wanting.
        QVERIFY(ShowTab(*w, "Read Encoder"));
        // click() also emits the signals of an operator's click, which setChecked() alone would
        // not. GZ_F is the one failing mark; it leaves encoderManualPass[5] false, which the
        // report has to carry through to its verdict.
        for (QRadioButton* pass :
             {w->form.RB_X_P, w->form.RB_Y_P, w->form.RB_Z_P, w->form.RB_GX_P, w->form.RB_GY_P,
              w->form.RB_GZ_F, w->form.RB_STYLUS_P, w->form.RB_EXTRA_P, w->form.RB_INKWELL_P})
            pass->click();
        // The outcome is kept and not checked at once, so that the counts and flags reached can go
        // into the failure message, for example " -1100..1100:0" for an axis whose range did not
        // pass.
        const bool swept = WaitFor(
            [&]
            {
                for (bool pass : results.encoderRangePass)
                    if (!pass)
                        return false;
                return results.switchPass[kSwitchStylus] && results.switchPass[kSwitchExtra];
            },
            90000);
        QString state;
        for (int a = 0; a < 6; ++a)
            state += QString(" %1..%2:%3")
                         .arg(results.encoderMin[a])
                         .arg(results.encoderMax[a])
                         .arg(results.encoderRangePass[a]);
        QVERIFY2(swept, qPrintable("the sweep did not pass the ranges and switches:" + state +
                                   QString(" switches %1 %2")
                                       .arg(results.switchPass[kSwitchStylus])
                                       .arg(results.switchPass[kSwitchExtra])));
        QVERIFY(results.encoderManualPass[0] && !results.encoderManualPass[5]);
        QVERIFY(results.switchManualPass[kSwitchInkwell]);

        // Summary: one report, read back.
        QVERIFY(Reports().isEmpty());
        QVERIFY(ShowTab(*w, "Summary"));
        // Copied right after the report is written, before any event can change the record. The
        // Kestal's report is compared with this copy, and the Tabrel's report must not contain its
        // counts.
        const TestResults decided = results;
        const QStringList reports = Reports();
        QCOMPARE(reports.size(), 1);
        const QString serial = DeviceSerial(*w);
        QVERIFY2(reports[0].startsWith("Test_Report_" + serial + "_"), qPrintable(reports[0]));
        QCOMPARE(w->form.summary_text_browser->toPlainText(),
                 "Successfully generated a test report file : " + m_Docs + "/Bravik/Test_Reports/" +
                     reports[0]);
        WindowShot(*w, "summary_kestal");

        ReportLines report(ReadReport(reports[0]));
        QVERIFY(report.has("\tVELGRIN device tested:\t\t\t\tBench Kestal"));
        QVERIFY(report.has("\tSerial Number:\t\t\t\t\t" + serial));
        QVERIFY(report.has("\tOperator's name:\t\t\t\t\tAda Operator"));
        QVERIFY(report.has("\tModel:\t\t\t\t\t\tVELGRIN Kestal"));
        QVERIFY(report.has("\tInterface:\t\t\t\t\t1394 port"));
        QCOMPARE(report.nextMark("    · Device can be calibrated successfully"), Mark(true));
        for (int a = 0; a < 6; ++a)
            QCOMPARE(report.nextMark(EncoderItem(decided, a)), Mark(true));
        bool allEncoders = true;
        for (int a = 0; a < 6; ++a)
        {
            // The tab after the colon tells these operator marks from the range lines above, which
            // have spaces there.
            QCOMPARE(report.nextMark(QString("        · Axis %1:\t").arg(a % 3 + 1)),
                     Mark(decided.encoderManualPass[a]));
            allEncoders = allEncoders && decided.encoderManualPass[a];
        }
        QCOMPARE(report.nextMark("· All encoders appear to read correctly"), Mark(allEncoders));
        // Makes sure the failing mark really took effect; without it the comparison above could
        // also hold for six passing marks.
        QCOMPARE(allEncoders, false);
        const QString switches[3] = {"    · Stylus switch functions properly",
                                     "    · Extra switch functions properly",
                                     "    · Inkwell switch functions properly"};
        const int order[3] = {kSwitchStylus, kSwitchExtra, kSwitchInkwell};
        // The same three texts come twice in the report, first with the measured results and then
        // with the operator's marks. Merging the two loops would ask for them in the wrong order.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(report.nextMark(switches[i]), Mark(decided.switchPass[order[i]]));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(report.nextMark(switches[i]), Mark(decided.switchManualPass[order[i]]));
        QCOMPARE(report.nextMark("· Amplifiers can cycle successfully without faults"),
                 Mark(decided.amplifierPass));
        QCOMPARE(report.nextMark("    · All tests succeed"), Mark(false));
        QCOMPARE(w->form.test_result_status->text(), QString("FAIL"));
        QCOMPARE(w->form.test_result_status->styleSheet(),
                 QString("* { background-color: rgb(200,150,150) }"));

        // Another device: back on "Select", and nothing of this one is left.
        QTest::mouseClick(w->form.pushButton_2, Qt::LeftButton);
        QCOMPARE(w->form.tabWidget->currentIndex(), 1);
        // Qt does not let the checked button of an exclusive group be unchecked, so clearing the
        // marks means lifting that rule for a moment. A group left that way would accept pass and
        // fail together.
        for (QRadioButton* mark : w->operatorMarks())
        {
            QVERIFY2(!mark->isChecked(), qPrintable(mark->objectName()));
            // The groups are exclusive again: a new mark still replaces its partner.
            if (mark->group() != nullptr)
                QVERIFY(mark->group()->exclusive());
        }
        w->form.RB_X_F->click();
        w->form.RB_X_P->click();
        QVERIFY(!w->form.RB_X_F->isChecked());
        // The slot is called directly this time, to show that marks made after a first reset are
        // cleared as well.
        w->onClickTestAnotherDevice();
        QVERIFY(!w->form.RB_X_P->isChecked());
        QVERIFY(!results.calibrationPass);
        for (int a = 0; a < 6; ++a)
        {
            QVERIFY(!encoderMeasured(results, a));
            QVERIFY(!results.encoderRangePass[a] && !results.encoderManualPass[a]);
        }
        for (int s = 0; s < 4; ++s)
            QVERIFY(!results.switchPass[s] && !results.switchManualPass[s]);
        QVERIFY(w->form.summary_text_browser->toPlainText().isEmpty());
        QVERIFY(w->form.test_result_status->text().isEmpty());

        // The Tabrel: the pages copy no mark of the Kestal's operator into its results.
        QVERIFY(Select(*w, kTabrel));
        QVERIFY(ShowTab(*w, "Read Encoder"));
        QVERIFY(WaitFor([&] { return encoderMeasured(results, 0); }));
        // That no mark is copied is not a state one can wait for, so the page gets some time to
        // run its updates before the check.
        QTest::qWait(100);
        for (int a = 0; a < 6; ++a)
            QVERIFY(!results.encoderManualPass[a]);
        for (int s = 0; s < 4; ++s)
            QVERIFY(!results.switchManualPass[s]);

        // Calibration Details shows the Tabrel's raw status beside its index marks.
        QVERIFY(ShowTab(*w, "Calibration Details"));
        QVERIFY(w->calibrationDataTimer->isActive());
        QVERIFY(WaitFor(
            [&] {
                return w->form.calibDetails_textBox2->toPlainText().contains(
                    "Hardware revision: 0x");
            }));
        const QString status = w->form.calibDetails_textBox2->toPlainText();
        QVERIFY2(status.startsWith("X axis home sensor: "), qPrintable(status));
        for (const char* line : {"Timer counter: 0x", "Watchdog counter: 0x", "Misc. in byte: 0x",
                                 "      Overcurrent: ", "Watchdog jumper: "})
            QVERIFY2(status.contains(line), line);
        QVERIFY(w->form.calibDetails_textBox1->toPlainText().startsWith("Counter:"));
        WindowShot(*w, "calibration_details_tabrel");

        QVERIFY(ShowTab(*w, "Summary"));
        const QStringList both = Reports();
        QCOMPARE(both.size(), 2);
        const QString second = both.last();
        QVERIFY2(second.startsWith("Test_Report_" + DeviceSerial(*w) + "_"), qPrintable(second));
        ReportLines tabrel(ReadReport(second));
        QVERIFY(tabrel.has("\tVELGRIN device tested:\t\t\t\tBench Tabrel"));
        QVERIFY(tabrel.has("\tOperator's name:\t\t\t\t\tAda Operator"));
        QCOMPARE(tabrel.nextMark("    · Device can be calibrated successfully"), Mark(false));
        // The Tabrel's own counts, never the Kestal's.
        for (int a = 0; a < 3; ++a)
        {
            // The search covers the whole report, so a count left over from the first device shows
            // up wherever it stands.
            QVERIFY(tabrel.lines().filter(EncoderItem(decided, a)).isEmpty());
            const QString mark = tabrel.nextMark(EncoderItem(results, a));
            // The verdict on the range is left open; the line only has to exist with the Tabrel's
            // counts and end in a mark.
            QVERIFY2(mark == Mark(true) || mark == Mark(false), qPrintable(mark));
        }
        for (int a = 0; a < 6; ++a)
            QCOMPARE(tabrel.nextMark(QString("        · Axis %1:\t").arg(a % 3 + 1)), Mark(false));
        QCOMPARE(tabrel.nextMark("    · All tests succeed"), Mark(false));
        WindowShot(*w, "summary_tabrel");
    }

    void performanceViewsFollowTheArm()
    {
        auto w = OpenWindow("bench-P");
        QVERIFY(w);
        QVERIFY(w->performanceMode);
        QVERIFY(Select(*w, kMover));
        QVERIFY(w->passivityView != nullptr && w->workspaceView != nullptr);
        QVERIFY(!w->passivityView->isRunning());
        QVERIFY(ShowTab(*w, "Performance Testing"));

        struct Page
        {
            const char* title;
            qtVelgrinHapticRenderer* view;
            int mode;
            const char* shot;
        };
        // The order matters for the checks after the loop: choosing the second page must stop the
        // passivity view, and leaving the tab must stop the workspace view.
        for (const Page& page : {Page{"Passivity Test", w->passivityView,
                                      qtVelgrinHapticRenderer::BoxMode, "performance_passivity"},
                                 Page{"Filters Test", w->workspaceView,
                                      qtVelgrinHapticRenderer::FrameMode, "performance_filters"}})
        {
            const auto items = w->form.listWidget->findItems(page.title, Qt::MatchExactly);
            QVERIFY(!items.isEmpty());
            w->form.listWidget->setCurrentItem(items.front());
            QVERIFY2(page.view->isRunning(), page.title);
            QCOMPARE(page.view->device(), w->deviceHandle);
            QCOMPARE(page.view->viewMode(), page.mode);

            // Two frames while the hand moves the arm: the stylus is drawn where it went.
            QVERIFY(WaitFor([&] { return page.view->isVisible(); }));
            QTest::qWait(100);
            const QImage first = page.view->grabFramebuffer();
            // The corner pixel serves as the background colour, so an empty scene counts no drawn
            // pixels at all.
            QVERIFY(views_test::drawnPixels(first, QColor(first.pixel(0, 0))).pixels > 500);
            bool moved = false;
            QImage later;
            // Up to 60 waits of 100 ms give at least six seconds, while the mover script changes
            // direction every two. Each picture is compared with the first, not the previous one,
            // so slow movement adds up.
            for (int i = 0; i < 60 && !moved; ++i)
            {
                QTest::qWait(100);
                later = page.view->grabFramebuffer();
                moved = views_test::differingPixels(first, later) > 100;
            }
            // Saved before the check, so the pictures are there when it fails.
            views_test::saveScreenshot(first, QString(page.shot) + "_0");
            views_test::saveScreenshot(later, QString(page.shot) + "_1");
            QVERIFY2(moved, page.title);
            WindowShot(*w, page.shot);
        }

        // Leaving a page resets and stops its view.
        QVERIFY(!w->passivityView->isRunning());
        QVERIFY(ShowTab(*w, "Select"));
        QVERIFY(!w->workspaceView->isRunning());
        QVERIFY(!w->dispatcher().flags.workspaceTrackActive.load());
    }
};

QTEST_MAIN(SummaryReportTest)
#include "summary_report_gltest.moc"
