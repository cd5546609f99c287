#pragma once
// What a device record takes from its model: the per-model table of link lengths, ratios and
// nominal limits, the offsets and reset angles each model brings, the names of the model
// combo and the interface codes behind the interface combo's rows.
#include "config/device_config.h"

#include <string>

namespace configapp
{

constexpr int kModelTableRows = 17;
constexpr int kModelTableColumns = 9;

// Columns: 0-2 Vantor 1.0, 1.5, 3.0; 3-4 Vantor 6DOF 1.5, 3.0; 5 Tabrel; 6 Kestal;
// 7 Zylith; 8 Brantel. Rows: L1, L2, L3, Reduction1-6, the eight nominal limits.
extern const double kModelDefaultTables[kModelTableRows][kModelTableColumns];

constexpr int kColumnVantor1_0 = 0;
constexpr int kColumnVantor6DOF1_5 = 3;
constexpr int kColumnTabrel = 5;
constexpr int kColumnKestal = 6;
constexpr int kColumnZylith = 7;
constexpr int kColumnBrantel = 8;

constexpr double kHighForceFactor = 4.4;
constexpr double kTabrel1394Stiffness = 0.77775;
constexpr double kTabrelLanStiffness = 0.50001;
constexpr double kKestalBasicMaxForce = 3;
constexpr const char* kKestalBasicText = "Kestal_Basic";
constexpr const char* kDefaultDeviceName = "Default VELGRIN";

// The factors of the degree format and of the default angles; they are not exact
// reciprocals of each other, and the stored values depend on these very digits.
constexpr double kDegreesToRadians = 0.017453293;
constexpr double kRadiansToDegrees = 57.295779513;

// The 17 values of a table column into L1 .. NominalMaxTorqueContinuousForce.
void CopyModelColumn(int column, CVELGRINDevice& record);

// Interface index of the collection (0 parallel port, 1 IEEE 1394, 2 double parallel port,
// 3 null, 4 LAN) to CardType; 4 (null) for an index outside them.
int CardTypeByInterfaceIndex(int index);

// The model combo's names: "Vantor", "Vantor 6 DOF", "Tabrel", "Kestal", "Zylith", "NULL",
// "Brantel Controller"; empty for any other code.
std::string ModelName(int code);
// The code of a name (case counts); 0 for the empty name; -1 for any other text.
int ModelCodeOfName(const std::string& name);

// Flags of a fresh record: the model they choose, first match wins (0x11 Tabrel, 0x02 Vantor,
// 0x0C Vantor 6DOF, 0x20 Kestal, 0x40 Brantel, 0x80 Zylith, else the null device); 0x08 also
// picks the reverse-handle angles of the 6DOF model.
constexpr int kFreshKeepModel = 0x200;
constexpr int kFreshNoShow = 0x400;
constexpr int kFreshReverseHandle = 0x08;
int ModelChosenByFlags(int flags);

// A record with the constructor's values and the defaults of `model` (CardType, offsets,
// reset angles 3-5, Gimbal, the table column of the 1.5 sizes), named `name`, carrying
// DeviceIndex, EPPDevice and the serial of `previous`. False for a model without defaults
// (2, or outside 1-8); `record` is then untouched.
bool MakeFreshRecord(int model, int flags, const CVELGRINDevice& previous, const std::string& name,
                     CVELGRINDevice& record);

// With flags bit 0x1, the default reset angles of the record's model: angles 0-2 zero and
// 3-5 by model (Vantor zeros; Tabrel -165, 165, -165 degrees; Vantor 6DOF zeros or, with
// ReverseHandle, 90, 0, 180; Kestal -150, 240, -150; Zylith 0, 0, 180). Other models and
// other flags change nothing.
void SetDefaultResetAngles(CVELGRINDevice& record, int flags);

// The six reset angles of a record as an array, and back.
void ResetAnglesOf(const CVELGRINDevice& record, double angles[6]);
void SetResetAngles(CVELGRINDevice& record, const double angles[6]);

} // namespace configapp
