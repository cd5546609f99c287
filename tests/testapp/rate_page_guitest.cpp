// The "Servoloop" page on a simulated Kestal: START samples every tick and each window adds a
// line and a bar; the chart wraps after 29 bars; leaving the tab stops the test.
#include "page_bench.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QRegularExpression>

namespace
{

// The tests drive the rate page and read its results back from the text box, the shared page state
// and the bars in the histogram scene. One runs the servo loop and closes sampling windows by
// hand; the other writes window results straight into pageState, so bar colours and positions
// don't depend on timing. updateHistogram takes its tick count from pageState->lastWindow, which
// must be set before the call.
QList<QGraphicsRectItem*> Bars(const qtVelgrinTest& w)
{
    QList<QGraphicsRectItem*> bars;
    // Ascending stacking order puts later items last among equals, so last() is the newest bar.
    // The cast drops items that aren't rectangles.
    for (QGraphicsItem* item : w.histogramScene->items(Qt::AscendingOrder))
        if (auto* r = qgraphicsitem_cast<QGraphicsRectItem*>(item))
            bars << r;
    return bars;
}

} // namespace

class RatePageTest : public QObject
{
    Q_OBJECT

private slots:
    void eachWindowPrintsItsTicksAndDrawsABar()
    {
        PageBench bench;
        auto w = bench.Open("Bench Kestal");
        QVERIFY(w);
        QVERIFY2(w->servoLoopRunning(), qPrintable(w->form.textBrowser->toPlainText()));
        QVERIFY(PageBench::Enter(*w, "Servoloop"));
        w->form.hapticRate_startButton->click();
        QVERIFY(w->dispatcher().flags.rateSamplingActive.load());
        QCOMPARE(w->rateProgressTimer->interval(), 1000);
        QVERIFY(!w->form.hapticRate_startButton->isEnabled());
        // Windows closed by hand: the servo loop's ticks land in the one that is open.
        w->rateProgressTimer->stop();
        int ticks = 0;
        auto closeWindow = [&]
        {
            w->updateServoLoopRateProgress();
            // Returns the running total, not this window's count: the macro below evaluates its
            // condition once more after success, and that extra window may hold no ticks.
            return ticks += w->pageState->lastWindow.ticks;
        };
        QTRY_VERIFY_WITH_TIMEOUT(closeWindow() > 0, 10000);
        const QString text = w->form.servoLoopUpdate_box->toPlainText();
        // N must start with a non-zero digit, so a line for an empty window doesn't satisfy the
        // pattern.
        QVERIFY2(
            text.contains(QRegularExpression("\nN:  +[1-9][0-9]*  Min:  [0-9.]+  Max:  [0-9.]+  "
                                             "Mean:  [0-9.]+  Var:  [0-9.]+  SD:  [0-9.]+\n")),
            qPrintable(text));
        QVERIFY(!Bars(*w).isEmpty());

        QVERIFY(PageBench::Enter(*w, "Box Test"));
        QVERIFY(!w->dispatcher().flags.rateSamplingActive.load());
        QVERIFY(w->form.hapticRate_startButton->isEnabled());
        QVERIFY(w->form.servoLoopUpdate_box->toPlainText().endsWith("Stop: \n") ||
                w->form.servoLoopUpdate_box->toPlainText().endsWith("Stop: "));
    }

    void theChartWrapsAfterTwentyNineBarsAndColoursByTicks()
    {
        PageBench bench;
        auto w = bench.Open("Null Arm");
        QVERIFY(w);
        w->clearHistogram();
        // In a 1000 ms window the tick count equals the rate in Hz. The cases sit on the colour
        // limits: 950 is still yellow, 949 already red.
        w->rateProgressTimer->setInterval(1000);
        struct Case
        {
            int ticks;
            QColor colour;
        };
        const Case cases[] = {{1000, Qt::green}, {950, Qt::yellow}, {949, Qt::red}, {0, Qt::red}};
        for (const Case& c : cases)
        {
            RateWindow window;
            window.ticks = c.ticks;
            w->pageState->lastWindow = window;
            w->updateHistogram();
            QCOMPARE(Bars(*w).last()->brush().color(), c.colour);
        }
        // The fourth bar starts at 3 x 20 = 60; with 0 ticks it has no height and lies on the base
        // line at y = 151.
        QCOMPARE(Bars(*w).last()->rect(), QRectF(60, 151, 20, 0));
        // Four bars exist already, so 25 more make 29, the last at 28 x 20 = 560.
        for (int i = 4; i < 29; ++i)
            w->updateHistogram();
        QCOMPARE(Bars(*w).size(), 29);
        QCOMPARE(Bars(*w).last()->rect().x(), 560.0);
        // The thirtieth bar clears the others and starts again at x = 0.
        w->updateHistogram();
        QCOMPARE(Bars(*w).size(), 1);
        QCOMPARE(Bars(*w).first()->rect().x(), 0.0);
        w->clearHistogram();
        QVERIFY(Bars(*w).isEmpty());
        QCOMPARE(w->histogramScene->items().size(), 2); // the 1000 Hz line and its caption
    }
};

QTEST_MAIN(RatePageTest)
#include "rate_page_guitest.moc"
