// The arm view in a real OpenGL context (Mesa under Xvfb): grey without a device, the arm
// posed by the simulated arm and following it as it moves, the stylus colour by its buttons,
// nothing drawn from a closed handle, and a window squeezed to no height.
#include "qtVelgrinDraw.h"
#include "view_images.h"

#include "sim/arm_model.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>

using namespace views_test;

namespace
{

// The tests check the arm view by its pixels and by the state it reports for its last frame.
// readingsOf copies a simulated arm into readings, armViewState turns those into what the view
// draws, and a state source passes that to the view, while closedHandleDrawsNothing goes through a
// real handle instead. After a grab, pixels that differ from the grey background count as drawn.
// Sources capture the test's locals by reference, so those locals are declared before the view and
// outlive it.
const QColor kGrey("grey");

ArmReadings readingsOf(const sim::ArmModel& arm, int button0 = 0, int button1 = -1)
{
    ArmReadings r;
    r.hasGimbal = true;
    r.button0 = button0;
    r.button1 = button1;
    // The model numbers its six angles in one row: 0 to 2 fill joints and 3 to 5 fill gimbal, so i
    // = 2 puts JointAngle(5) into gimbal[2].
    for (int i = 0; i < 3; ++i)
    {
        r.joints[i] = static_cast<float>(arm.JointAngle(i));
        r.gimbal[i] = static_cast<float>(arm.JointAngle(3 + i));
    }
    return r;
}

// The mean colour of what was drawn.
QColor meanDrawnColour(const QImage& image)
{
    // Whole-image sums fit even a 32-bit long at the size used here: 200 x 254 pixels times 255 is
    // about 13 million per channel.
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            // Background pixels stay out of the mean; they cover much of the view and would pull
            // each channel towards grey.
            if (near(p, kGrey))
                continue;
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++n;
        }
    // With nothing drawn there is no mean, and the divisions below would be by zero.
    if (n == 0)
        return kGrey;
    return QColor(int(r / n), int(g / n), int(b / n));
}

} // namespace

// Qt Test runs the private slots in the order they are declared and treats a slot ending in _data
// as the row supplier for its namesake. Helpers such as shownView must therefore stay outside the
// slots section.
class ArmViewTest : public QObject
{
    Q_OBJECT

private:
    // A shown view of the form's placeholder size.
    std::unique_ptr<qtVelgrinDraw> shownView(int handle)
    {
        auto view = std::make_unique<qtVelgrinDraw>(handle);
        view->resize(200, 254);
        view->show();
        // QVERIFY returns without a value, so it can't be used in this function; a window that
        // never appears gives null, which the callers check.
        if (!QTest::qWaitForWindowExposed(view.get()))
            return nullptr;
        return view;
    }

private slots:
    void greyWithoutDevice()
    {
        auto view = shownView(-1);
        QVERIFY(view);
        const QImage image = view->grabFramebuffer();
        saveScreenshot(image, "arm_no_device");
        // A grab is measured in device pixels, so this equality holds at a device pixel ratio of
        // 1.
        QCOMPARE(image.size(), QSize(200, 254));
        QCOMPARE(drawnPixels(image, kGrey).pixels, 0);
        QVERIFY(!view->drawnState().valid);
    }

    void followsTheSimulatedArm()
    {
        sim::ArmModel arm;
        auto view = shownView(-1);
        QVERIFY(view);
        // The lambda reads the arm anew at each call, so stepping the model is enough to change
        // later frames.
        view->setStateSource([&arm] { return armViewState(readingsOf(arm)); });

        const QImage rest = view->grabFramebuffer();
        const Drawn atRest = drawnPixels(rest, kGrey);
        QVERIFY2(atRest.pixels > 2000, qPrintable(QString::number(atRest.pixels)));

        // A hand turns the base and lifts the upper arm; the model moves them as a real arm
        // would, against its inertia, friction and gravity.
        arm.SetExternalTorque(0, 0.2);
        arm.SetExternalTorque(1, 0.5);
        // The torques must be set before this step to act in it. No step follows, so the arm keeps
        // one pose for both the second grab and the expected angles.
        arm.Step(0.4);
        arm.SetExternalTorque(0, 0.0);
        arm.SetExternalTorque(1, 0.0);
        // Checking the model first separates an arm that didn't move from a view that didn't
        // follow it.
        QVERIFY(std::abs(arm.JointAngle(0)) > 0.3);
        QVERIFY(std::abs(arm.JointAngle(1)) > 0.3);

        const QImage moved = view->grabFramebuffer();
        // Both images are saved before the check so that its failure message can name them.
        const QString a = saveScreenshot(rest, "arm_at_rest");
        const QString b = saveScreenshot(moved, "arm_moved");
        const int changed = differingPixels(rest, moved);
        QVERIFY2(changed > 1000,
                 qPrintable(QString("%1 pixels changed; see %2 and %3").arg(changed).arg(a, b)));
        // What was drawn is the model's pose through the drawing's conventions.
        const ArmViewState expected = armViewState(readingsOf(arm));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(view->drawnState().angles[i], expected.angles[i]);
    }

    void stylusColourByButtons_data()
    {
        QTest::addColumn<int>("button0");
        QTest::addColumn<int>("button1");
        // Selects which colour check the row gets; a value other than white or green falls through
        // to the yellow one.
        QTest::addColumn<QString>("hue");
        QTest::newRow("released") << 0 << 0 << "white";
        QTest::newRow("button 0") << 1 << 0 << "green";
        QTest::newRow("button 1") << 0 << 1 << "yellow";
        QTest::newRow("both: button 0 wins") << 1 << 1 << "green";
    }

    void stylusColourByButtons()
    {
        QFETCH(int, button0);
        QFETCH(int, button1);
        QFETCH(QString, hue);
        sim::ArmModel arm;
        auto view = shownView(-1);
        QVERIFY(view);
        view->setStateSource([&] { return armViewState(readingsOf(arm, button0, button1)); });
        const QImage image = view->grabFramebuffer();
        // Row names become file names: "both: button 0 wins" is saved as
        // arm_buttons_both_button_0_wins.
        saveScreenshot(image, "arm_buttons_" +
                                  QString(QTest::currentDataTag()).replace(' ', '_').remove(':'));
        const QColor c = meanDrawnColour(image);
        const QString seen = QString("mean colour %1").arg(c.name());
        // The mean covers the whole arm, so the checks compare channels with each other rather
        // than with an exact colour. A mean of (150, 200, 160) passes as green, (200, 190, 90) as
        // yellow.
        if (hue == "white")
            QVERIFY2(std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12,
                     qPrintable(seen));
        else if (hue == "green")
            QVERIFY2(c.green() > c.red() + 30 && c.green() > c.blue() + 20, qPrintable(seen));
        else
            QVERIFY2(c.red() > c.blue() + 60 && c.green() > c.blue() + 60, qPrintable(seen));
    }

    void closedHandleDrawsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("VELGRIN_CONFIG_DIRECTORY", dir.path().toLocal8Bit());
        qputenv("ZQV_ALLOW_NULL_VELGRIN", "1");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before init_velgrin is called with the matching name.
        std::ofstream((dir.path() + "/Bench Arm.config").toStdString())
            << "ModelType=NULL\nCardType=NULL\nNominalMaxForce=3.300000\n";
        const int h = init_velgrin("Bench Arm");
        QVERIFY(h >= 0);
        QCOMPARE(update_velgrin(h), 0);

        // No state source is set here: the view has only the handle to draw from.
        auto view = shownView(h);
        QVERIFY(view);
        QVERIFY(drawnPixels(view->grabFramebuffer(), kGrey).pixels > 2000);
        QVERIFY(view->drawnState().valid);

        // The window closes the device before it hands the view another handle; the frames
        // in between must not take the closed handle's answers for an arm.
        QCOMPARE(disable_velgrin(h), 0);
        const QImage closed = view->grabFramebuffer();
        saveScreenshot(closed, "arm_closed_handle");
        QCOMPARE(drawnPixels(closed, kGrey).pixels, 0);
        QVERIFY(!view->drawnState().valid);
        qunsetenv("ZQV_ALLOW_NULL_VELGRIN");
        qunsetenv("VELGRIN_CONFIG_DIRECTORY");
    }

    void squeezedToNoHeight()
    {
        sim::ArmModel arm;
        auto view = shownView(-1);
        QVERIFY(view);
        view->setStateSource([&arm] { return armViewState(readingsOf(arm)); });
        view->resize(200, 0);
        // Lets pending resize events reach the view before the grab.
        QCoreApplication::processEvents();
        // The image is not examined; what matters is getting through a frame whose width-to-height
        // ratio has a zero divisor, then drawing the arm again at full size.
        view->grabFramebuffer();
        view->resize(200, 254);
        QCoreApplication::processEvents();
        QVERIFY(drawnPixels(view->grabFramebuffer(), kGrey).pixels > 2000);
    }

    void repaintsOnItsOwn()
    {
        int reads = 0;
        auto view = shownView(-1);
        QVERIFY(view);
        view->setStateSource(
            [&reads]
            {
                ++reads;
                return ArmViewState{};
            });
        // Nothing here asks for a frame, so the reads must come from the view while this macro
        // runs the event loop. Three are required because showing the window could account for an
        // early one.
        QTRY_VERIFY_WITH_TIMEOUT(reads >= 3, 5000);
    }
};

QTEST_MAIN(ArmViewTest)
#include "qtVelgrinDraw_gltest.moc"
