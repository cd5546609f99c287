/*
 * A range counts as measured once its minimum no longer exceeds its maximum; an index outside 0 to
 * 5 answers false before the arrays are read.
 */
#include "testapp/test_results.h"

bool encoderMeasured(const TestResults& results, int axis)
{
    return axis >= 0 && axis < 6 && results.encoderMin[axis] <= results.encoderMax[axis];
}

bool forceMeasured(const TestResults& results, int motor)
{
    return motor >= 0 && motor < 6 && results.forceMin[motor] <= results.forceMax[motor];
}

void resetTestResults(TestResults& results)
{
    results = TestResults{};
}

const char* passFailMark(bool pass)
{
    return pass ? "    P" : "  * F *";
}
