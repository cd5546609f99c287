// The "Servoloop" page: the servo tick records the instantaneous rate of every tick
// (TestPageLaws); a timer here closes a measuring window each period, prints its statistics
// and adds its bar to the chart.
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/servo_loop.h>

#include <QGraphicsScene>
#include <QGraphicsTextItem>

namespace
{

QColor BarColour(RateBarColour c)
{
    switch (c)
    {
    case RateBarColour::kGreen:
        return Qt::green;
    case RateBarColour::kYellow:
        return Qt::yellow;
    case RateBarColour::kRed:
        break;
    }
    return Qt::red;
}

// Every item gone, then the 1000 Hz reference line and its caption.
void ClearChart(QGraphicsScene& scene, const QGraphicsView& view)
{
    scene.clear();
    const int h = view.height();
    const int w = view.width();
    scene.addLine(0, h - 100, 740, h - 100, QPen(Qt::green, 1));
    QGraphicsTextItem* label = scene.addText("1000 Hz", QFont("Arial", 16));
    label->setDefaultTextColor(Qt::green);
    label->setPos(w / 2, h - 130);
}

} // namespace

QTextEdit* qtVelgrinTest::rateTextBox() const
{
    return performanceMode ? static_cast<QTextEdit*>(form.servoloopText)
                           : static_cast<QTextEdit*>(form.servoLoopUpdate_box);
}

void qtVelgrinTest::startServoLoopRateTest()
{
    // A window left from an earlier run is not this run's.
    pageState->laws.closeRateWindow();
    m_Dispatcher.flags.rateSamplingActive.store(true);
    rateProgressTimer->start(servoLoopRate > 0 ? servoLoopRate : 1000);
    form.servoLoopUpdate_box->clear();
    form.servoLoopUpdate_box->setPlainText("Start: \n");
    form.hapticRate_startButton->setEnabled(false);
    form.hapticRate_stoptButton->setEnabled(true);
    histogramScene->setSceneRect(0, 0, form.graphicsView->width(), form.graphicsView->height());
}

void qtVelgrinTest::stopServoLoopRateTest()
{
    m_Dispatcher.flags.rateSamplingActive.store(false);
    rateProgressTimer->stop();
    appendPlain(form.servoLoopUpdate_box, "Stop: \n");
    form.hapticRate_startButton->setEnabled(true);
    form.hapticRate_stoptButton->setEnabled(false);
}

void qtVelgrinTest::updateServoLoopRateProgress()
{
    const RateWindow window = pageState->laws.closeRateWindow();
    pageState->lastWindow = window;
    appendPlain(rateTextBox(), QString::fromStdString(rateWindowLine(window)));
    updateHistogram();
}

void qtVelgrinTest::updateHistogram()
{
    drawRateBar(pageState->lastWindow);
}

void qtVelgrinTest::drawRateBar(const RateWindow& window)
{
    // Judged against what the servo clock says it gives, not the button that asked for it.
    const int windowMs = rateProgressTimer->interval();
    const double expected = expectedTicks(getVelgrinTimer().getTimerRate(), windowMs);
    const RateBar bar =
        pageState->histogram.addBar(window.ticks, expected, form.graphicsView->height());
    if (bar.clearFirst)
        ClearChart(*histogramScene, *form.graphicsView);
    QPen pen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    histogramScene->addRect(bar.x, bar.y, bar.width, bar.height, pen,
                            QBrush(BarColour(bar.colour)));
}

void qtVelgrinTest::clearHistogram()
{
    ClearChart(*histogramScene, *form.graphicsView);
    pageState->histogram.clear();
}
