#pragma once
// The simulated arm of each device model, as the library's model tables and the test pages
// expect it: counts per motor turn and drum reductions of the model, encoders that count the
// way the model's signs undo, stops a little beyond the encoder ranges the manufacturing
// tests ask for, the index-mark pattern of the board revision, buttons, the inkwell and the
// pinch word.
//
// Counts here are those of a joint's own frame: what a calibrated library reads. Base joints
// read 0 wherever the arm rests at power-up, so the calibration has a real offset to find.
#include "sim/arm_model.h"

#include <cstdint>

namespace sim
{

// Model codes as the device records give them.
enum : int
{
    kArmModelVantor = 1,
    kArmModelTabrel = 3,
    kArmModelVantor6Dof = 4,
    kArmModelKestal = 5,
    kArmModelZylith = 6,
    kArmModelBrantel = 8,
};

// The arm of `model` on a board of revision `revision`. A board shows only the low nibble of
// its revision (in the speed-error byte), and that nibble is what the library picks its
// index-mark table by, so the marks follow it: a Tabrel whose nibble is below 9 has three
// flags and two gaps on X and Y (revision 200, 0xC8, among them), from 9 on one flag per
// axis. `revision` of the parameters is that nibble. An unknown model gets
// DefaultArmParameters with the revision set.
ArmParameters ArmParametersFor(int model, int revision);

// The angle of a joint at a count of its frame (the inverse of ArmModel::FrameCount, to the
// middle of that count).
double AngleOfCount(const ArmJointParameters& joint, double count);

// The Kestal's gimbal reaches the LAN link as raw values of 3500..4125 that the library maps
// back onto the 4125..0 of its filtered analog channels; this is the raw value of an analog
// reading.
uint16_t KestalLanGimbalValue(uint16_t analog);

} // namespace sim
