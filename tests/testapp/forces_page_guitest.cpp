// The "Test Forces" page and the Box Test tab's force display on a simulated Kestal: slider
// words for the tick, zeroed when the page is left; the display and the per-motor PASS into
// the test results; the box test refused for a device that cannot push.
#include "page_bench.h"

#include <QProgressBar>

namespace
{

// Takes the dispatcher's data lock for the whole copy, so the six words belong to one moment even
// while the servo tick runs. The copy is returned by value and the lock ends here, so a comparison
// in a test never holds up the tick.
std::array<long, 6> SliderWords(qtVelgrinTest& w)
{
    std::lock_guard<std::mutex> guard(w.dispatcher().DataLock());
    std::array<long, 6> words{};
    for (int i = 0; i < 6; ++i)
        words[i] = w.dispatcher().Exchange().sliderDacValues[i];
    return words;
}

} // namespace

class ForcesPageTest : public QObject
{
    Q_OBJECT

private slots:
    void slidersGiveTheTickItsWordsUntilThePageIsLeft()
    {
        // The bench sets the environment and owns the temporary folder that the window reads, so
        // it comes first: locals are destroyed in reverse order, and the window is gone before its
        // folder is removed.
        PageBench bench;
        auto w = bench.Open("Bench Kestal");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Forces"));
        QVERIFY(w->forceDisplayTimer->isActive());
        QVERIFY(!w->forcePassTimer->isActive()); // user mode
        // 6-DOF widgets are the Vantor 6-DOF's only.
        QVERIFY(w->form.slider_TX->isHidden());

        w->form.slider_X->setValue(10);
        w->form.slider_Y->setValue(-3);
        w->form.slider_Z->setValue(100);
        // One slider step is 200 in the word, and X changes sign on the way: 10 gives -2000, -3 on
        // Y gives -600 and 100 on Z gives 20000.
        QCOMPARE(SliderWords(*w), (std::array<long, 6>{-2000, -600, 20000, 0, 0, 0}));
        // Called directly, so the labels are checked without waiting for the display timer.
        w->updateForceDisplay();
        QCOMPARE(w->form.force_x->text(), QString("-2000"));
        QCOMPARE(w->form.force_z->text(), QString("20000"));
        QVERIFY(w->form.force_label->text().startsWith("Force (N):\t"));

        // Entering another tab is what leaves the page. Words and sliders must both return to
        // zero, or a slider would show a force that is no longer commanded.
        QVERIFY(PageBench::Enter(*w, "Box Test"));
        QCOMPARE(SliderWords(*w), (std::array<long, 6>{}));
        QCOMPARE(w->form.slider_X->value(), 0);
        QCOMPARE(w->form.slider_Z->value(), 0);
        QVERIFY(!w->forceDisplayTimer->isActive());
    }

    void resetForcesZeroesEveryWord()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Forces"));
        w->form.slider_Y->setValue(10);
        // Shows that a word was set before the click, so the zeros after it come from the button.
        QCOMPARE(SliderWords(*w)[1], 2000L);
        w->form.pushButton_16->click();
        QCOMPARE(SliderWords(*w), (std::array<long, 6>{}));
    }

    void aMotorDrivenBothWaysPassesIntoTheResults()
    {
        PageBench bench;
        // The access code opens the window in another mode than the user mode above, and there the
        // pass timer runs.
        auto w = bench.Open("Bench Kestal", "bench-A");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Forces"));
        QVERIFY(w->forcePassTimer->isActive());
        // From here the PASS is judged only when the test calls checkForcePass itself.
        w->forcePassTimer->stop();
        struct Drive
        {
            QSlider* slider;
            int value;
        };
        // Motor 1 both ways, motor 2 one way only, motor 3 not at all.
        for (const Drive& d :
             {Drive{w->form.slider_X, 1}, Drive{w->form.slider_X, -1}, Drive{w->form.slider_Y, 5}})
        {
            // Each value is displayed and checked before the next one replaces it. Without that,
            // the -1 on X would overwrite the 1 and motor 1 would be seen in one direction only.
            d.slider->setValue(d.value);
            w->updateForceDisplay();
            w->checkForcePass();
        }
        QCOMPARE(w->testResults->forcePass[0], true);
        QCOMPARE(w->testResults->forcePass[1], false);
        QCOMPARE(w->testResults->forcePass[2], false);
        // X at 1 gives the minimum of -200 and X at -1 the maximum of 200. Y at 5 gives only 1000
        // on one side, so motor 2 stays without a PASS.
        QCOMPARE(w->testResults->forceMin[0], -200.0f);
        QCOMPARE(w->testResults->forceMax[0], 200.0f);
        QCOMPARE(w->testResults->forceMax[1], 1000.0f);
        QCOMPARE(w->form.slider_X->styleSheet(), QString(kGreenStyle));
        QCOMPARE(w->form.slider_Y->styleSheet(), QString(kPinkStyle));
        w->form.RB_FY_P->setChecked(true);
        w->checkForcePass();
        QVERIFY(w->testResults->forceManualPass[1]);
        QVERIFY(!w->testResults->forceManualPass[0]);

        // Another device starts from nothing.
        w->onClickTestAnotherDevice();
        // Motor 1 needs both directions again for a PASS, so a false here shows that the extremes
        // of the previous device are no longer counted.
        w->form.slider_Y->setValue(0);
        w->updateForceDisplay();
        w->checkForcePass();
        QCOMPARE(w->testResults->forcePass[0], false);
    }

    void theBoxTestRunsOnlyForADeviceThatCanPush()
    {
        struct Case
        {
            const char* device;
            bool runs;
        };
        for (const Case& c : {Case{"Bench Kestal", true}, Case{"Null Arm", false}})
        {
            // A bench and a window for each case, so nothing of the first device's run reaches the
            // second.
            PageBench bench;
            auto w = bench.Open(c.device, "bench-A");
            QVERIFY(w);
            QVERIFY(PageBench::Enter(*w, "Box Test"));
            // The flag lets the law run in the tick and the timer drives the page's display. A
            // refused device must have neither.
            QCOMPARE(w->dispatcher().flags.boxTestActive.load(), c.runs);
            QCOMPARE(w->forceProgressTimer->isActive(), c.runs);
            QCOMPARE(w->form.textBrowser_8->toPlainText().contains("not available"), !c.runs);
            if (!c.runs)
                continue;
            QCOMPARE(w->form.textBrowser_8->toPlainText(),
                     QString("Breakout through each wall 3 times to pass the test. including the "
                             "hidden front wall. "));
            QVERIFY(!w->form.boxTest_status->isHidden());
            w->forceProgressUpdate();
            // At rest inside the cube: no force, no wall, no PASS.
            QCOMPARE(w->form.xForceBar->value(), 0);
            QCOMPARE(w->form.x_force->text(), QString("0"));
            QCOMPARE(w->form.boxTest_status->text(), QString());
            QVERIFY(!w->testResults->boxPass);
            // Leaving the tab must clear both again, or the box law would go on pushing behind
            // another page.
            QVERIFY(PageBench::Enter(*w, "Servoloop"));
            QVERIFY(!w->dispatcher().flags.boxTestActive.load());
            QVERIFY(!w->forceProgressTimer->isActive());
        }
    }
};

QTEST_MAIN(ForcesPageTest)
#include "forces_page_guitest.moc"
