#pragma once
// The servo loop of VelgrinIoLib42: one signaler thread per process that calls the
// application's servo callback once per device tick.
#include "VelgrinIoLib42/export.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

// Servo callback: runs once per tick on the library's thread with the servo lock held;
// a negative result ends the tick loop and stops the servo loop.
typedef int (*ServoCallback)(void* user);
// Pre-servo (once when the loop starts) and post-servo (once when the tick loop ends).
typedef void (*ServoNotifyCallback)(void* user);
// Error callback: -5 when a tick wait failed (the tick still runs), -6 when a tick found no
// servo callback.
typedef void (*ServoErrorCallback)(int code, void* user);

#ifdef __cplusplus
// The servo clock. The library's own is VelgrinTimer (getVelgrinTimer); an application may
// install another with setServoLoopTimer. The library never deletes a timer.
class ServoLoopTimer
{
public:
    virtual int startTimer() = 0; // 0 or a negative code
    virtual int stopTimer() = 0;
    virtual bool isTimerRunning() = 0;
    virtual int waitForTick(int milliseconds) = 0; // 0 when a tick came
    virtual int setTimerRate(int rate) = 0;
    virtual int getTimerRate() = 0; // Hz
    virtual int resetSignal() = 0;  // 0

protected:
    ~ServoLoopTimer() = default;
};

extern "C"
{
#else
typedef struct ServoLoopTimer ServoLoopTimer;
#endif

    // Results: 0 success; -1 create failed; -2 not while started; -3 the "ServoLoop" mutex is
    // kept by another process; -4 not created; -5 no servo event or no first tick; -7 no
    // timing device or no timer; -8 rate change while the timer runs; other negative values
    // come from a device's servo clock.
    VELGRIN_API int createServoLoop(void);
    VELGRIN_API int initOSExtender(void);
    VELGRIN_API int destroyServoLoop(void);
    VELGRIN_API int startServoLoop(ServoCallback callback, void* user);
    VELGRIN_API void stopServoLoop(void);
    VELGRIN_API bool isServoLoopRunning(void);
    VELGRIN_API int setServoLoopRate(int rate);
    // Seconds since the current tick began.
    VELGRIN_API double getServoLoopTimeStamp(void);
    VELGRIN_API void setPreServoCallback(ServoNotifyCallback callback, void* user);
    VELGRIN_API void setPostServoCallback(ServoNotifyCallback callback, void* user);
    VELGRIN_API void setServoErrorCallback(ServoErrorCallback callback, void* user);
    VELGRIN_API int setServoLoopTimer(ServoLoopTimer* timer);

#ifdef __cplusplus
}

// The library's VelgrinTimer.
VELGRIN_API ServoLoopTimer& getVelgrinTimer();
#endif
