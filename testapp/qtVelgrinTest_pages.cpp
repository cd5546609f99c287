// The pages' slots and entry work. Each test page replaces its part of this file with its
// own source; until then a page's controls do nothing and its tick path commands no force.
#include "qtVelgrinTest.h"

// Gives the window's page slots and test runs empty bodies, so the class links and its signals can
// be connected while nothing acts on the device. The void members return at once, the three
// friction and capstan runs return 0, and the encoder run hands back the pointer it was given. No
// member here reads or changes any state, so they can be called in any order. C++ allows one
// definition of a non-inline member in a program, so a body here has to go when another source
// defines that member.
void qtVelgrinTest::monitorTemperature() {}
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
void qtVelgrinTest::startServoLoopPerformance() {}
void qtVelgrinTest::stopServoLoopPerformance() {}
void qtVelgrinTest::loadMemory() {}
void qtVelgrinTest::releaseMemory() {}
void qtVelgrinTest::loadProcessor() {}
void qtVelgrinTest::releaseProcessor() {}
void qtVelgrinTest::loadCPU() {}
void qtVelgrinTest::clear_dac_value() {}
void qtVelgrinTest::command_motor_dac() {}
void qtVelgrinTest::stopResolutionTest() {}
void qtVelgrinTest::startResolutionTest() {}
void qtVelgrinTest::updatePositionForResolutionTest() {}
void qtVelgrinTest::startWorkspaceRecord() {}
void qtVelgrinTest::recordWorkspace() {}
void qtVelgrinTest::stopWorkspaceRecord() {}
void qtVelgrinTest::startFrictionPerformanceTest() {}
void qtVelgrinTest::stopFrictionPerformanceTest() {}
void qtVelgrinTest::commandForces() {}
void qtVelgrinTest::clearForces() {}
void qtVelgrinTest::startMotorTempTest() {}
void qtVelgrinTest::getMotorTemperature() {}
void qtVelgrinTest::startLinePlot() {}
void qtVelgrinTest::stopLinePlot() {}
void qtVelgrinTest::startAmplifierTest() {}
void qtVelgrinTest::onTestForcesTab() {}
void qtVelgrinTest::initCapstanPage() {}
void qtVelgrinTest::writeTestReport() {}
// Reports 0 without running anything, so a caller can't take the value as a measurement.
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
// Returns the caller's own array untouched: no memory is allocated, ownership stays with the
// caller, and a null pointer comes back as null.
long int* qtVelgrinTest::runEncoderTest(long int* counts)
{
    return counts;
}
// The parameters stay unnamed because the body doesn't use them, which avoids unused-parameter
// warnings.
void qtVelgrinTest::changePage(QListWidgetItem*, QListWidgetItem*) {}
void qtVelgrinTest::onPassivitySliderChange(int) {}
