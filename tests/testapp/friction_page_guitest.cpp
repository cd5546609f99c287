// The Kestal's "Test Friction" and "Test Capstan" pages against the simulated arm: whole runs
// from START to a healthy arm's PASS on every axis, a run stopped by leaving its tab, and
// both pages refused for another model. The runs step on 1 ms timers for some seconds each.
#include "page_bench.h"

namespace
{

// Both runs of the capstan test, from RUN REFERENCE to the result in the test results.
void CapstanRun(PageBench& bench)
{
    auto w = bench.Open("Bench Kestal", "bench-A");
    QVERIFY(w);
    QVERIFY(PageBench::Enter(*w, "Test Capstan"));
    w->form.startCapstanTest_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->form.capstan_textBox->toPlainText().contains("Reference complete."),
                             300000);
    QVERIFY(!w->dispatcher().flags.capstanRefActive.load());
    QVERIFY(w->form.verifyCapstanTest_button->isEnabled());
    w->form.verifyCapstanTest_button->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        w->form.capstan_textBox->toPlainText().contains("Capstan Test complete.."), 300000);
    QVERIFY(!w->dispatcher().flags.capstanRefActive.load());
    QVERIFY(!w->dispatcher().flags.capstanVerifyActive.load());
    QVERIFY(w->testResults->capstanMeasured);
    // A healthy arm settles on its stops at the same counts both times: every axis passes,
    // and its button says so.
    QPushButton* const buttons[3] = {w->form.x_capstan_result, w->form.y_capstan_result,
                                     w->form.z_capstan_result};
    for (int axis = 0; axis < 3; ++axis)
    {
        QVERIFY2(w->testResults->capstanPass[axis],
                 qPrintable(QString("axis %1: the rests differ by %2 counts; %3")
                                .arg(axis)
                                .arg(w->testResults->capstanEncoderChange[axis])
                                .arg(w->form.error_browser->toPlainText())));
        QCOMPARE(buttons[axis]->text(), QString("PASS"));
    }
}

} // namespace

class FrictionPageTest : public QObject
{
    Q_OBJECT

private slots:
    void bothPagesAreRefusedForAnotherModel()
    {
        PageBench bench;
        auto w = bench.Open("Null Arm", "bench-A");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Friction"));
        QVERIFY(!w->form.startFrictionTest_button->isEnabled());
        QVERIFY(w->form.friction_textBox->toPlainText().startsWith(
            "Friction test not available for this model.."));
        QVERIFY(PageBench::Enter(*w, "Test Capstan"));
        QVERIFY(!w->form.startCapstanTest_button->isEnabled());
        QVERIFY(!w->form.verifyCapstanTest_button->isEnabled());
        QVERIFY(w->form.capstan_textBox->toPlainText().startsWith(
            "Capstan test not available for this model.."));
    }

    void leavingTheTabStopsARun()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-A");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Friction"));
        QVERIFY(w->form.startFrictionTest_button->isEnabled());
        w->form.startFrictionTest_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->dispatcher().flags.frictionTestActive.load(), 10000);
        QVERIFY(PageBench::Enter(*w, "Test Capstan"));
        QVERIFY(!w->dispatcher().flags.frictionTestActive.load());
        QVERIFY(!w->frictionTimer->isActive());
        w->form.startCapstanTest_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->dispatcher().flags.capstanRefActive.load(), 10000);
        QVERIFY(PageBench::Enter(*w, "Box Test"));
        QVERIFY(!w->dispatcher().flags.capstanRefActive.load());
        QVERIFY(!w->capstanRefTimer->isActive());
    }

    void aFrictionRunMeasuresEveryAxis()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-A");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Test Friction"));
        w->form.startFrictionTest_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            w->form.friction_textBox->toPlainText().contains("Friction Test Complete.."), 300000);
        QVERIFY(!w->dispatcher().flags.frictionTestActive.load());
        QVERIFY(!w->form.startFrictionTest_button->isEnabled());
        QVERIFY(w->testResults->frictionMeasured);
        for (int axis = 0; axis < 3; ++axis)
        {
            QVERIFY2(w->testResults->frictionPass[axis],
                     qPrintable(QString("axis %1 broke away at %2 V, %3 counts")
                                    .arg(axis)
                                    .arg(double(w->testResults->frictionVoltageChange[axis]))
                                    .arg(w->testResults->frictionEncoderChange[axis])));
        }
        QCOMPARE(w->form.x_friction_result->text(), QString("PASS"));
    }

    void aCapstanRunPassesEveryAxisOfAHealthyArm()
    {
        PageBench bench;
        CapstanRun(bench);
    }
};

QTEST_MAIN(FrictionPageTest)
#include "friction_page_guitest.moc"
