// The "Box Test" tab's entry: the wall law in the servo tick (TestPageLaws) gets the device
// it pushes for. The force bars and the PASS mark are the force display's
// (qtVelgrinTest_forces.cpp).
#include "qtVelgrinHapticRenderer.h"
#include "qtVelgrinTest.h"
#include "qtVelgrinTest_pagestate.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>

bool qtVelgrinTest::prepareBoxTest()
{
    const CVELGRINDevice* record = selectedRecord();
    BoxDevice device;
    device.modelType = record != nullptr ? record->ModelType : 0;
    device.highForce = record != nullptr && record->HighForce == 1;
    device.manufacturing = manufacturingMode != 0;
    // The nominal figures of an open device do not change while it is open.
    device.nominalMaxStiffness = get_velgrin_nominal_max_stiffness(deviceHandle);
    device.nominalMaxForce = get_velgrin_nominal_max_force(deviceHandle);
    device.nominalMaxContinuousForce = get_velgrin_nominal_max_continuous_force(deviceHandle);
    device.tabrelWallTransitions = tabrelLimits.boxWallTransitions;
    device.mollikWallTransitions = mollikLimits.boxWallTransitions;

    PageState& p = *pageState;
    p.laws.resetBoxWalls();
    // The flag is clear: the law is the GUI's until the tab change sets it.
    if (!p.laws.prepareBox(device))
    {
        form.textBrowser_8->clear();
        appendPlain(form.textBrowser_8,
                    "The box test is not available for this device: it reports no force or "
                    "stiffness to render the walls with.");
        form.boxTest_status->hide();
        return false;
    }
    // The view shows the stylus held on the walls and raises the wall flags from the law's
    // counters; it exists once the window has made its views.
    if (boxView != nullptr)
    {
        boxView->setDeviceAndMode(deviceHandle, qtVelgrinHapticRenderer::BoxMode);
        boxView->setSceneSource(
            [this]
            {
                const BoxState s = pageState->laws.boxState();
                HapticSceneInput input;
                input.stylusPosition = s.position;
                input.wallCounters = s.wallCounters;
                return input;
            });
        boxView->startView(manufacturingMode != 0);
    }
    return true;
}
