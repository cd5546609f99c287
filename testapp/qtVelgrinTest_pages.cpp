// The pages' slots and entry work. Each test page replaces its part of this file with its
// own source; until then a page's controls do nothing and its tick path commands no force.
#include "qtVelgrinTest.h"

void qtVelgrinTest::monitorTemperature() {}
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
void qtVelgrinTest::setupPIDGains() {}
void qtVelgrinTest::initEncoderTestPars() {}
void qtVelgrinTest::initEncoderTest() {}
void qtVelgrinTest::stopEncoderTest() {}
void qtVelgrinTest::onCycleAmpsTab() {}
void qtVelgrinTest::enableAmplifiers() {}
void qtVelgrinTest::disableAmplifiers() {}
void qtVelgrinTest::onForceSlidersChange() {}
void qtVelgrinTest::onClickResetForces() {}
void qtVelgrinTest::checkForcePass() {}
void qtVelgrinTest::updateForceDisplay() {}
void qtVelgrinTest::onClickStartFrictionTest() {}
void qtVelgrinTest::initFrictionTest() {}
void qtVelgrinTest::onClickStartCapstanTest() {}
void qtVelgrinTest::onClickVerifyCapstanTest() {}
void qtVelgrinTest::forceProgressUpdate() {}
void qtVelgrinTest::startServoLoopRateTest() {}
void qtVelgrinTest::stopServoLoopRateTest() {}
void qtVelgrinTest::updateServoLoopRateProgress() {}
void qtVelgrinTest::updateHistogram() {}
void qtVelgrinTest::clearHistogram() {}
void qtVelgrinTest::setupCalibrationTab() {}
void qtVelgrinTest::showEncoderRanges() {}
void qtVelgrinTest::onReadEncoderTab() {}
void qtVelgrinTest::showFlagGapSummary() {}
void qtVelgrinTest::startAmplifierTest() {}
void qtVelgrinTest::onTestForcesTab() {}
void qtVelgrinTest::initCapstanPage() {}
void qtVelgrinTest::writeTestReport() {}
int qtVelgrinTest::onClickCalibratePinch()
{
    return 0;
}
int qtVelgrinTest::runFrictionTest()
{
    return 0;
}
int qtVelgrinTest::runCapstanTest_verify()
{
    return 0;
}
int qtVelgrinTest::runCapstanTest_ref()
{
    return 0;
}
long int* qtVelgrinTest::runEncoderTest(long int* counts)
{
    return counts;
}
