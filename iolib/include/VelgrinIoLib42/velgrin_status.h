#pragma once
// Status codes of the library's device functions: 0 for success, negative for failure.

enum : int
{
    kVelgrinOk = 0,
    kVelgrinMotorsTooWarm = -1,    // temperature gate; also a full device table
    kVelgrinForceLimit = -2,       // torque beyond its hard limit, DAC budget, overcurrent
    kVelgrinNoGimbalEncoders = -3, // also a board index above 1
    kVelgrinDeviceFault = -4,      // watchdog not OK, or not ready within 3 s
    kVelgrinConfigError = -5,      // device record, channel or device not found
    kVelgrinKickSafety = -7,
    kVelgrinNoDeviceModel = -8, // also no memory for the adapter list
    kVelgrinNegativeRampOrKick = -9,
    kVelgrinNotSupported = -10, // also an unrecognised connection result
    kVelgrinBadHandle = -11,
    kVelgrinForcesNotEnabled = -12,
    kVelgrinVelocityLimit = -13,
    kVelgrinServoRateRefused = -14,
    kVelgrinNegativeVelocityLimit = -15,
    kVelgrinResetNeeded = -16,
    kVelgrinAdapterListFailed = -18,
    kVelgrinConnection3 = -19, // translated connection codes -3, -4, -5, -9, -10, -12..-14
    kVelgrinConnection4 = -20,
    kVelgrinConnection5 = -21,
    kVelgrinConfigUnusable = -22, // ModelType or CardType; also not on the two-board EPP link
    kVelgrinExchangeFailed = -23,
    kVelgrinConnection12 = -24,
    kVelgrinConnection9 = -25,
    kVelgrinConnection13 = -26,
    kVelgrinConnection14 = -27,
    kVelgrinCommFailed = -28, // EPP, LAN
    kVelgrinPortTestFailedEPP = -29,
    kVelgrinPortTestFailed = -30, // other links
    kVelgrinCommFailed1394 = -31,
    kVelgrinPortTestFailed1394 = -32,
};
