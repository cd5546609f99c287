#pragma once
// The servo loop as the rest of the library sees it.
#include "VelgrinIoLib42/servo_loop.h"

// The servo clock in use: the VelgrinTimer unless the application installed another. An
// EPP link clears the servo event through it after each transfer.
ServoLoopTimer* CurrentServoLoopTimer();

// Unload: stops a running loop, ends the signaler thread and stops the VelgrinTimer, so
// that no thread of the library outlives its state. The device table calls it before it
// deletes its devices; it runs again, harmlessly, when the servo state itself goes away.
// Called on the signaler thread (a callback exits the process) it stops the loop only.
void ShutdownServoLoop();
