// The pages' slots and entry work. Each test page replaces its part of this file with its
// own source; until then a page's controls do nothing and its tick path commands no force.
#include "qtVelgrinTest.h"

void qtVelgrinTest::writeTestReport() {}
