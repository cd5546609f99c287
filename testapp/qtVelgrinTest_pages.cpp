// The pages' slots and entry work. Each test page replaces its part of this file with its
// own source; until then a page's controls do nothing and its tick path commands no force.
#include "qtVelgrinTest.h"

void qtVelgrinTest::onClickCalibrate() {}
void qtVelgrinTest::updateKestalTabrelCalib() {}
void qtVelgrinTest::onClickCalibrateButton() {}
void qtVelgrinTest::updateReadEncoderTab() {}
void qtVelgrinTest::checkEncoderPass() {}
void qtVelgrinTest::checkSwitchPass() {}
void qtVelgrinTest::updateCalibrationData() {}
void qtVelgrinTest::onClickLoseCalibration() {}
void qtVelgrinTest::onClickUpdateCalibration() {}
void qtVelgrinTest::onCalibrationDetailTab() {}
void qtVelgrinTest::setupCalibrationTab() {}
void qtVelgrinTest::showEncoderRanges() {}
void qtVelgrinTest::onReadEncoderTab() {}
void qtVelgrinTest::showFlagGapSummary() {}
void qtVelgrinTest::writeTestReport() {}
int qtVelgrinTest::onClickCalibratePinch()
{
    return 0;
}
