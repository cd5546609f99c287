// The "Encoder Test" page on a simulated Kestal: START hands the controller to the servo
// tick, which walks the arm through its stages in order, STOP and leaving the tab take it
// back, an abort is explained, and a model without a controller cannot start.
#include "page_bench.h"

class EncoderPageTest : public QObject
{
    Q_OBJECT

private slots:
    void startHandsTheControllerToTheTickAndStopTakesItBack()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-B");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Encoder Test"));
        QVERIFY(w->form.runEncoderTest_button->isEnabled());
        QVERIFY(!w->form.stopEncoderTest_button->isEnabled());

        QVERIFY(PageBench::Ticked(*w));
        w->form.runEncoderTest_button->click();
        // The flag rises once the tick has turned forces on.
        QTRY_VERIFY_WITH_TIMEOUT(w->dispatcher().flags.encoderTestActive.load(), 10000);
        QVERIFY(!w->form.runEncoderTest_button->isEnabled());
        QVERIFY(w->form.stopEncoderTest_button->isEnabled());
        // The controller walks the arm through its stages one after the other: the first
        // four here (the whole cycle is the page verdict tests'), with nothing stopping it.
        QTRY_VERIFY_WITH_TIMEOUT(PageBench::MailboxEmpty(*w), 10000);
        QList<int> stages{w->pageState->laws.encoderStage()};
        const bool walked = QTest::qWaitFor(
            [&]
            {
                const int stage = w->pageState->laws.encoderStage();
                if (stage != stages.back())
                    stages << stage;
                return stage >= 4 || !w->pageState->laws.encoderRunning();
            },
            60000);
        QString seen;
        for (int stage : stages)
            seen += QString(" %1").arg(stage);
        // The page shows an abort on its next watch; the state it reached is read here.
        const bool running = w->pageState->laws.encoderRunning();
        const std::string aborted = encoderAbortText(w->pageState->laws.takeEncoderAbort());
        QVERIFY2(walked && running,
                 qPrintable("stages" + seen + "; " + QString::fromStdString(aborted) + "; " +
                            w->form.encoderTest_debug->toPlainText()));
        for (int i = 1; i < stages.size(); ++i)
            QVERIFY2(stages[i] == stages[i - 1] + 1, qPrintable("stages" + seen));
        QVERIFY(w->form.encoderTest_debug->toPlainText().isEmpty());

        w->form.stopEncoderTest_button->click();
        QVERIFY(!w->dispatcher().flags.encoderTestActive.load());
        QVERIFY(!w->pageState->laws.encoderRunning());
        QCOMPARE(w->pageState->laws.encoderStage(), 0);
        QVERIFY(w->form.runEncoderTest_button->isEnabled());
        QVERIFY(!w->form.stopEncoderTest_button->isEnabled());
    }

    void leavingTheTabStopsTheRun()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-B");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Encoder Test"));
        QVERIFY(PageBench::Ticked(*w));
        w->form.runEncoderTest_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->dispatcher().flags.encoderTestActive.load(), 10000);
        QVERIFY(w->pageState->encoderWatchTimer->isActive());
        QVERIFY(PageBench::Enter(*w, "Cycle Amps"));
        QVERIFY(!w->dispatcher().flags.encoderTestActive.load());
        QVERIFY(!w->pageState->laws.encoderRunning());
        QVERIFY(!w->pageState->encoderWatchTimer->isActive());
    }

    void anAbortSendsZerosAndSaysWhy()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-B");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Encoder Test"));
        QVERIFY(PageBench::Ticked(*w));
        w->form.runEncoderTest_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w->dispatcher().flags.encoderTestActive.load(), 10000);
        // The tick gives the controller back; one step by hand, far from the setpoint.
        w->dispatcher().flags.encoderTestActive.store(false);
        w->pageState->laws.stopEncoder();
        QVERIFY(w->pageState->laws.startEncoder({0, 0, 0}));
        long counts[6] = {400, 0, 0, 0, 0, 0};
        long* out = w->runEncoderTest(counts);
        QCOMPARE(out, counts);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(counts[i], 0L);
        QVERIFY(!w->pageState->laws.encoderRunning());
        QTRY_VERIFY(w->form.encoderTest_debug->toPlainText().contains(
            "Encoder test stopped: the X axis was 400 counts from its setpoint."));
    }

    void aModelWithoutAControllerCannotStart()
    {
        PageBench bench;
        auto w = bench.Open("Null Arm", "bench-B");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Encoder Test"));
        QVERIFY(!w->form.runEncoderTest_button->isEnabled());
        QVERIFY(w->form.encoderTest_debug->toPlainText().contains("cannot be started"));
        // Its slot refuses too, and sets no flag.
        w->initEncoderTest();
        QVERIFY(!w->dispatcher().flags.encoderTestActive.load());
    }

    void aCalibrationResetRequestNeedsAConnection()
    {
        PageBench bench;
        auto w = bench.Open("Null Arm");
        QVERIFY(w);
        // The null device and a bad handle have no connection object: no request, no crash.
        w->pageState->device.RequestCalibrationReset(w->deviceHandle);
        w->pageState->device.RequestCalibrationReset(-1);
        w->pageState->device.RequestCalibrationReset(12345);
    }
};

QTEST_MAIN(EncoderPageTest)
#include "encoder_page_guitest.moc"
