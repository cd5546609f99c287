// The haptic view in a real OpenGL context (Mesa under Xvfb): its background, the box and its
// walls turning green as the wall counters reach three (only while walls are checked), the
// stylus following its position, the frame mode, a mode that draws nothing, and resets.
#include "qtVelgrinHapticRenderer.h"
#include "view_images.h"

#include <QtTest>

using namespace views_test;

namespace
{

// The clear colour: CMYK (0, 0.5, 0, 0) darkened to half its brightness.
const QColor kBackground = QColor::fromCmykF(0.0f, 0.5f, 0.0f, 0.0f).darker(200);

// Screen areas of a 350 x 350 view where one wall shows alone: the side walls between the
// front and back planes of the box, the back wall in the middle away from the stylus.
const QRect kLeftWall(70, 160, 14, 30);   // wall 1, x = -40
const QRect kRightWall(266, 160, 14, 30); // wall 0, x = +40
const QRect kBackWall(200, 95, 20, 20);   // wall 5, z = -40

HapticSceneInput counters(std::array<int32_t, kBoxWalls> c)
{
    HapticSceneInput input;
    input.wallCounters = c;
    return input;
}

} // namespace

class HapticViewTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qtVelgrinHapticRenderer> shownView(int mode)
    {
        auto view = std::make_unique<qtVelgrinHapticRenderer>(-1);
        view->setDeviceAndMode(-1, mode);
        view->resize(350, 350);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        return view;
    }

private slots:
    void unknownModeDrawsOnlyTheBackground()
    {
        auto view = shownView(2);
        QVERIFY(view);
        const QImage image = view->grabFramebuffer();
        saveScreenshot(image, "haptic_mode_2");
        QVERIFY2(near(image.pixel(5, 5), kBackground),
                 qPrintable(QColor(image.pixel(5, 5)).name() + " vs " + kBackground.name()));
        QCOMPARE(drawnPixels(image, kBackground).pixels, 0);
    }

    void wallsTurnGreenAtThreeBreakThroughs()
    {
        auto view = shownView(qtVelgrinHapticRenderer::BoxMode);
        QVERIFY(view);
        view->startView(true);
        QVERIFY(view->isRunning());

        view->setSceneInput(counters({2, 2, 2, 2, 2, 2}));
        const QImage open = view->grabFramebuffer();
        saveScreenshot(open, "haptic_box_open");
        QVERIFY(drawnPixels(open, kBackground).pixels > 20000);
        for (QRect wall : {kLeftWall, kRightWall, kBackWall})
            QCOMPARE(greenPixels(open, wall), 0);
        QVERIFY(!view->allWalls());

        view->setSceneInput(counters({0, 3, 0, 0, 0, 0}));
        const QImage left = view->grabFramebuffer();
        saveScreenshot(left, "haptic_box_left_wall");
        QVERIFY(greenPixels(left, kLeftWall) > kLeftWall.width() * kLeftWall.height() / 2);
        QCOMPARE(greenPixels(left, kRightWall), 0);
        QCOMPARE(greenPixels(left, kBackWall), 0);

        // The front wall (4) shows only as its corner sphere but counts like the others.
        view->setSceneInput(counters({3, 0, 3, 3, 3, 2}));
        // Twice with the same counters: a frame that repeats the last one draws the same.
        const QImage once = view->grabFramebuffer();
        QCOMPARE(differingPixels(once, view->grabFramebuffer()), 0);
        QVERIFY(greenPixels(once, kRightWall) > kRightWall.width() * kRightWall.height() / 2);
        QVERIFY(!view->allWalls());
        view->setSceneInput(counters({0, 0, 0, 0, 0, 3}));
        const QImage all = view->grabFramebuffer();
        saveScreenshot(all, "haptic_box_all_walls");
        QVERIFY(view->allWalls());
        for (QRect wall : {kLeftWall, kRightWall, kBackWall})
            QVERIFY(greenPixels(all, wall) > wall.width() * wall.height() / 2);

        view->resetWalls();
        QVERIFY(!view->isRunning());
        QVERIFY(!view->allWalls());
        QCOMPARE(greenPixels(view->grabFramebuffer(), kLeftWall), 0);
    }

    void uncheckedWallsStayOpen()
    {
        auto view = shownView(qtVelgrinHapticRenderer::BoxMode);
        QVERIFY(view);
        view->startView(false);
        view->setSceneSource([] { return counters({5, 5, 5, 5, 5, 5}); });
        const QImage image = view->grabFramebuffer();
        QVERIFY(!view->allWalls());
        QCOMPARE(greenPixels(image, kLeftWall), 0);
    }

    void stylusFollowsItsPosition()
    {
        auto view = shownView(qtVelgrinHapticRenderer::BoxMode);
        QVERIFY(view);
        HapticSceneInput input;
        view->setSceneSource([&input] { return input; });
        const QImage centre = view->grabFramebuffer();
        input.stylusPosition = {25.0f, -20.0f, 10.0f};
        const QImage moved = view->grabFramebuffer();
        saveScreenshot(centre, "haptic_stylus_centre");
        saveScreenshot(moved, "haptic_stylus_moved");
        // The yellow sphere leaves the middle for the lower right.
        auto yellow = [](const QImage& image, QRect area)
        {
            return countPixels(image, area,
                               [](QRgb p)
                               { return qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) < 100; });
        };
        const QRect middle(165, 165, 20, 20);
        const QRect lowerRight(190, 185, 60, 50);
        QVERIFY(yellow(centre, middle) > 10);
        QCOMPARE(yellow(centre, lowerRight), 0);
        QCOMPARE(yellow(moved, middle), 0);
        QVERIFY(yellow(moved, lowerRight) > 10);
    }

    void frameModeDrawsTheFrameWithoutTheBox()
    {
        auto view = shownView(qtVelgrinHapticRenderer::FrameMode);
        QVERIFY(view);
        HapticSceneInput input;
        input.stylusPosition = {-30.0f, 0.0f, 0.0f};
        view->setSceneInput(input);
        const QImage image = view->grabFramebuffer();
        saveScreenshot(image, "haptic_frame_mode");
        const Drawn drawn = drawnPixels(image, kBackground);
        QVERIFY(drawn.pixels > 500);
        // No box: its walls' areas keep the background.
        QCOMPARE(drawnPixels(image.copy(kRightWall), kBackground).pixels, 0);
    }

    void stylusTurnsWithTheDevicesTransform()
    {
        auto view = shownView(qtVelgrinHapticRenderer::BoxMode);
        QVERIFY(view);
        StylusMatrix matrix = identityStylusMatrix();
        view->setMatrixSource(
            [&matrix](StylusMatrix& m)
            {
                m = matrix;
                return true;
            });
        const QImage straight = view->grabFramebuffer();
        // A quarter turn about z: the tripod's red x axis points up instead of right.
        matrix[0] = 0.0f;
        matrix[1] = 1.0f;
        matrix[4] = -1.0f;
        matrix[5] = 0.0f;
        const QImage turned = view->grabFramebuffer();
        saveScreenshot(turned, "haptic_stylus_turned");
        // Lit from behind, the axis shows its red under the ambient light only.
        auto red = [](const QImage& image, QRect area)
        {
            return countPixels(image, area,
                               [](QRgb p)
                               { return qRed(p) > 50 && qGreen(p) < 20 && qBlue(p) < 20; });
        };
        const QRect rightOfCentre(182, 170, 20, 10);
        const QRect aboveCentre(170, 148, 10, 20);
        QVERIFY(red(straight, rightOfCentre) > 0);
        QCOMPARE(red(straight, aboveCentre), 0);
        QCOMPARE(red(turned, rightOfCentre), 0);
        QVERIFY(red(turned, aboveCentre) > 0);
    }

    void squeezedToNoHeight()
    {
        auto view = shownView(qtVelgrinHapticRenderer::BoxMode);
        QVERIFY(view);
        view->resize(350, 0);
        QCoreApplication::processEvents();
        view->grabFramebuffer();
        view->resize(350, 350);
        QCoreApplication::processEvents();
        QVERIFY(drawnPixels(view->grabFramebuffer(), kBackground).pixels > 20000);
    }
};

QTEST_MAIN(HapticViewTest)
#include "qtVelgrinHapticRenderer_gltest.moc"
