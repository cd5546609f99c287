// The "Cycle Amps" page on a simulated Kestal: the switches go through the tick and count
// only when the device followed, a fault-free device passes after four switches each way,
// leaving the tab cancels what a step scheduled; and the device status text.
#include "page_bench.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

namespace
{

bool NoSwitchWaiting(qtVelgrinTest& w)
{
    return w.pageState->pendingSwitch == qtVelgrinTest::PageState::PendingSwitch::kNone;
}

} // namespace

class AmplifierPageTest : public QObject
{
    Q_OBJECT

private slots:
    void aHealthyDevicePassesAfterFourSwitchesEachWay()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-A");
        QVERIFY(w);
        // The board's status reads healthy only once a packet of it has arrived.
        QVERIFY(PageBench::Ticked(*w));
        QVERIFY(PageBench::Enter(*w, "Cycle Amps"));
        QCOMPARE(w->form.amp_status_button->text(), QString("NULL"));
        QVERIFY(w->cycleAmpsTimer->isActive());
        // The test drives the two-second timeline itself, one step at a time.
        w->cycleAmpsTimer->stop();
        qtVelgrinTest::PageState& p = *w->pageState;
        for (int step = 1; step <= 5; ++step)
        {
            w->onCycleAmpsTab();
            p.amplifierOffTimer->stop();
            p.amplifierOnTimer->stop();
            QCOMPARE(w->form.device_fault_button->text(), QString("NO"));
            QVERIFY(!w->testResults->amplifierPass);
            w->disableAmplifiers();
            QTRY_VERIFY_WITH_TIMEOUT(NoSwitchWaiting(*w), 10000);
            if (step > 1)
                QCOMPARE(w->form.amp_status_button->text(), QString("OFF"));
            w->enableAmplifiers();
            QTRY_VERIFY_WITH_TIMEOUT(NoSwitchWaiting(*w), 10000);
            QCOMPARE(w->form.amp_status_button->text(), QString("ON"));
        }
        QCOMPARE(p.amplifier.amplifierOnCount, 5);
        QCOMPARE(p.amplifier.amplifierOffCount, 4);
        w->onCycleAmpsTab();
        QCOMPARE(w->form.cycleAmps_textBox->toPlainText(),
                 QString("The device amplifiers are OK\nPASS"));
        QVERIFY(w->testResults->amplifierPass);
    }

    void leavingTheTabCancelsTheScheduledSwitches()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal", "bench-A");
        QVERIFY(w);
        QVERIFY(PageBench::Enter(*w, "Cycle Amps"));
        w->onCycleAmpsTab();
        QVERIFY(w->pageState->amplifierOffTimer->isActive());
        QVERIFY(w->pageState->amplifierOnTimer->isActive());
        QVERIFY(PageBench::Enter(*w, "Test Forces"));
        QVERIFY(!w->cycleAmpsTimer->isActive());
        QVERIFY(!w->pageState->amplifierOffTimer->isActive());
        QVERIFY(!w->pageState->amplifierOnTimer->isActive());
    }

    void theStatusTextReadsTheConnectionOnlyWhenThereIsOne()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal");
        QVERIFY(w);
        w->connectionData = nullptr;
        w->showDeviceStatus();
        QVERIFY(w->form.calibDetails_textBox2->toPlainText().isEmpty());
        w->connectionData = get_connection_data(w->deviceHandle);
        QVERIFY(w->connectionData != nullptr);
        w->showDeviceStatus();
        const QStringList lines = w->form.calibDetails_textBox2->toPlainText().split('\n');
        QCOMPARE(lines.size(), 17); // 16 lines, each ending in a line break
        QVERIFY(lines[0].startsWith("X axis home sensor: "));
        QVERIFY(lines[15].startsWith("Hardware revision: 0x"));
    }
};

QTEST_MAIN(AmplifierPageTest)
#include "amplifier_page_guitest.moc"
