/*
 * Supplies the factory values of each device model and turns them into device records.
 * MakeFreshRecord picks a row of kFresh by model, fills a new record from it and lets
 * CopyModelColumn add the mechanical values and limits from kModelDefaultTables. The model names,
 * interface indices and selection flags used elsewhere are translated to codes here, and the reset
 * angles can be read, written or put back to their defaults as a group of six. Lengths and offsets
 * are kept as the tables give them, while angles are written in degrees and stored in radians.
 */
#include "configapp/model_defaults.h"

#include <algorithm>
#include <cstring>

namespace configapp
{

// Each row is one record field and each column one model variant, so column 1 (Vantor 1.5) gives
// L1 = 209.55 and NominalMaxForce = 8.5. The three rows after L3 are Reduction1 to Reduction3.
// Rows must stay in the order of the pointers in ColumnFields, since only the position links the
// two.
const double kModelDefaultTables[kModelTableRows][kModelTableColumns] = {
    // Vantor 1.0, 1.5, 3.0, 6DOF 1.5, 6DOF 3.0, Tabrel, Kestal, Zylith, Brantel
    {139.7, 209.55, 457.2, 209.55, 457.2, 133.35, 133.35, 133.35, 57}, // L1
    {139.7, 209.55, 457.2, 209.55, 457.2, 133.35, 133.35, 133.35, 0},  // L2
    {0, 0, 0, 0, 0, 0, 0, 1615, 0},                                    // L3
    {0.11507, 0.076912, 0.07555, 0.076912, 0.07555, 0.052297, 0.13403, 0.052297, 1.0 / 57},
    {0.13456, 0.090066, 0.0869487, 0.090066, 0.0869487, 0.0671641, 0.132996, 0.0671641, 1.0 / 57},
    {0.13456, 0.090066, 0.0869487, 0.090066, 0.0869487, 0.07399, 0.13282, 0.0834805, 0},
    {1, 1, 1, 0.0131766, 0.0131766, 0.878699, 1, 0.885683, 0},          // Reduction4
    {1, 1, 1, 0.0131766, 0.0131766, 0, 0, 0, 0},                        // Reduction5
    {1, 1, 1, 0.0453854, 0.0453854, 0, 0, 0, 0},                        // Reduction6
    {0.6, 0.6, 0.3, 0.6, 0.3, 1, 0.5, 0.6, 0.5},                        // NominalMaxStiffness
    {0.002, 0.002, 0.0012, 0.0012, 0.0012, 0.005, 0.003, 0.005, 0.003}, // NominalMaxDamping
    {8.5, 8.5, 22, 8.5, 22, 7.9, 3.3, 7.9, 30},                         // NominalMaxForce
    {1.4, 1.4, 3, 1.4, 3, 1.75, 0.88, 1.75, 8.57},                      // NominalMaxContinuousForce
    {0, 0, 0, 5250, 5250, 0, 0, 0, 0},                                  // NominalMaxTorqueStiffness
    {0, 0, 0, 7500, 7500, 0, 0, 0, 0},                                  // NominalMaxTorqueDamping
    {0, 0, 0, 515, 515, 0, 0, 0, 0},                                    // NominalMaxTorqueForce
    {0, 0, 0, 188, 188, 0, 0, 0, 0}, // NominalMaxTorqueContinuousForce
};

namespace
{

// Maps a table row to the record field it fills: row 0 is L1 and row 16
// NominalMaxTorqueContinuousForce. The row is not checked here, so it must be below
// kModelTableRows. A new table row needs its pointer at the same position.
double* ColumnFields(CVELGRINDevice& r, int row)
{
    double* const fields[kModelTableRows] = {&r.L1,
                                             &r.L2,
                                             &r.L3,
                                             &r.Reduction1,
                                             &r.Reduction2,
                                             &r.Reduction3,
                                             &r.Reduction4,
                                             &r.Reduction5,
                                             &r.Reduction6,
                                             &r.NominalMaxStiffness,
                                             &r.NominalMaxDamping,
                                             &r.NominalMaxForce,
                                             &r.NominalMaxContinuousForce,
                                             &r.NominalMaxTorqueStiffness,
                                             &r.NominalMaxTorqueDamping,
                                             &r.NominalMaxTorqueForce,
                                             &r.NominalMaxTorqueContinuousForce};
    return fields[row];
}

struct ModelNameEntry
{
    int code;
    const char* name;
};

// In the order the collection compares them.
constexpr ModelNameEntry kModelNames[] = {
    {kModelVantor, "Vantor"},
    {kModelVantor6DOF, "Vantor 6 DOF"},
    {kModelTabrel, "Tabrel"},
    {kModelKestal, "Kestal"},
    {kModelZylith, "Zylith"},
    {kModelNull, "NULL"},
    {kModelBrantel2DOF, "Brantel Controller"},
};

// Defaults of a fresh record, by model.
struct FreshDefaults
{
    int model;
    int32_t cardType;
    // Go to WorkspaceOffset0, 1 and 2 in this order.
    double offsets[3];
    bool constructedAngles; // angles 3-5 as the constructor makes them
    // Read only when constructedAngles is false; in the other rows they are left zero and have no
    // effect.
    double anglesDegrees[3];
    // Column of kModelDefaultTables. The plain Vantor starts with the 1.5 workspace, and the NULL
    // model borrows the Tabrel column.
    int column;
};

constexpr FreshDefaults kFresh[] = {
    {kModelVantor, kCardEPP, {0, 0, 0}, true, {}, 1},
    {kModelTabrel, kCardEPP, {0, -100, 0}, false, {-165, 165, -165}, kColumnTabrel},
    {kModelVantor6DOF, kCardEPP, {0, 0, 0}, true, {}, kColumnVantor6DOF1_5},
    {kModelKestal, kCard1394, {0, -110, -35}, false, {-150, 240, -150}, kColumnKestal},
    {kModelZylith, kCardEPP, {0, -100, -5}, true, {}, kColumnZylith},
    {kModelNull, kCardNull, {0, 0, 0}, true, {}, kColumnTabrel},
    {kModelBrantel2DOF, kCard1394, {0, 0, 0}, true, {}, kColumnBrantel},
};

} // namespace

// Overwrites all the fields listed in ColumnFields, so adjustments to them, such as the high force
// scaling, have to come after this call. A column outside the table leaves the record as it is.
void CopyModelColumn(int column, CVELGRINDevice& record)
{
    if (column < 0 || column >= kModelTableColumns)
        return;
    for (int row = 0; row < kModelTableRows; ++row)
        *ColumnFields(record, row) = kModelDefaultTables[row][column];
}

// The positions are a contract with CollectHardwarePage, which passes 0 to 4: index 2 is the
// double parallel port card and index 4 the LAN. An index outside that range gives the null card.
int CardTypeByInterfaceIndex(int index)
{
    constexpr int kCards[] = {kCardEPP, kCard1394, kCardDoubleEPP, kCardNull, kCardLAN};
    return index >= 0 && index < 5 ? kCards[index] : kCardNull;
}

std::string ModelName(int code)
{
    for (const ModelNameEntry& e : kModelNames)
        if (e.code == code)
            return e.name;
    return {};
}

// The match is exact, including case and spaces. Empty text gives 0 and an unknown name -1, so a
// caller can tell a blank choice from a wrong one.
int ModelCodeOfName(const std::string& name)
{
    if (name.empty())
        return 0;
    for (const ModelNameEntry& e : kModelNames)
        if (name == e.name)
            return e.code;
    return -1;
}

// The first test that matches wins, so the order of the tests decides when several bits are set:
// 0x03 gives Tabrel because 0x11 is tested before 0x02. With none of the low eight bits set the
// result is the NULL model.
int ModelChosenByFlags(int flags)
{
    if (flags & 0x11)
        return kModelTabrel;
    if (flags & 0x02)
        return kModelVantor;
    if (flags & 0x0C)
        return kModelVantor6DOF;
    if (flags & 0x20)
        return kModelKestal;
    if (flags & 0x40)
        return kModelBrantel2DOF;
    if (flags & 0x80)
        return kModelZylith;
    return kModelNull;
}

bool MakeFreshRecord(int model, int flags, const CVELGRINDevice& previous, const std::string& name,
                     CVELGRINDevice& record)
{
    const FreshDefaults* row = nullptr;
    for (const FreshDefaults& f : kFresh)
        if (f.model == model)
            row = &f;
    // Nothing has been written yet, so an unknown model leaves the caller's record untouched.
    if (row == nullptr)
        return false;

    // Built in a local and copied out at the end, so previous and record may be the same object.
    // Fields not set below keep what the constructor gave them.
    CVELGRINDevice r;
    // A name that does not fit is cut, leaving one byte for the terminator.
    const size_t n = std::min(name.size(), sizeof r.DeviceName - 1);
    std::memcpy(r.DeviceName, name.data(), n);
    r.DeviceName[n] = '\0';
    r.DeviceIndex = previous.DeviceIndex;
    r.EPPDevice = previous.EPPDevice;
    r.SerialNumber1394 = previous.SerialNumber1394;
    r.ModelType = model;
    r.Gimbal = 1;
    r.WorkspaceOffset0 = r.WorkspaceOffset1 = r.WorkspaceOffset2 = 0;
    r.Extra6DOFOption = 0;
    r.HighForce = 0;
    r.ReverseHandle = 0;

    r.CardType = row->cardType;
    r.WorkspaceOffset0 = row->offsets[0];
    r.WorkspaceOffset1 = row->offsets[1];
    r.WorkspaceOffset2 = row->offsets[2];
    // These two models start from the constructor's angles and replace only some of them: Zylith
    // just angle 5, the reverse handle angles 3 to 5. The other branch takes all three from the
    // row.
    if (model == kModelZylith)
        r.ResetAngle5 = 180 * kDegreesToRadians;
    else if (model == kModelVantor6DOF && (flags & kFreshReverseHandle))
    {
        r.ResetAngle3 = 90 * kDegreesToRadians;
        r.ResetAngle4 = 0;
        r.ResetAngle5 = 180 * kDegreesToRadians;
    }
    else if (!row->constructedAngles)
    {
        r.ResetAngle3 = row->anglesDegrees[0] * kDegreesToRadians;
        r.ResetAngle4 = row->anglesDegrees[1] * kDegreesToRadians;
        r.ResetAngle5 = row->anglesDegrees[2] * kDegreesToRadians;
    }
    if (model == kModelBrantel2DOF)
        r.Gimbal = 0;
    CopyModelColumn(row->column, r);
    r.Zylith3Button = 0;
    r.SoftwareInterrupt = 0;
    r.Channel = 0;
    record = r;
    return true;
}

// Puts the model's default reset angles into the record when bit 0 of flags is set; otherwise it
// changes nothing. Angles 0 to 2 become zero, as do those of 3 to 5 that the model's case does not
// set. For a Vantor 6DOF the record's own ReverseHandle decides, so it has to be set beforehand.
void SetDefaultResetAngles(CVELGRINDevice& record, int flags)
{
    double a3 = 0, a4 = 0, a5 = 0;
    switch (record.ModelType)
    {
    case kModelVantor:
        break;
    case kModelTabrel:
        a3 = -165 * kDegreesToRadians;
        a4 = 165 * kDegreesToRadians;
        a5 = -165 * kDegreesToRadians;
        break;
    case kModelVantor6DOF:
        if (record.ReverseHandle)
        {
            a3 = 90 * kDegreesToRadians;
            a5 = 180 * kDegreesToRadians;
        }
        break;
    case kModelKestal:
        a3 = -150 * kDegreesToRadians;
        a4 = 240 * kDegreesToRadians;
        a5 = -150 * kDegreesToRadians;
        break;
    case kModelZylith:
        a5 = 180 * kDegreesToRadians;
        break;
    default:
        // The remaining models, such as Brantel, have no defaults here and keep their angles.
        return;
    }
    if (!(flags & 0x1))
        return;
    const double angles[6] = {0, 0, 0, a3, a4, a5};
    SetResetAngles(record, angles);
}

void ResetAnglesOf(const CVELGRINDevice& r, double angles[6])
{
    const double a[6] = {r.ResetAngle0, r.ResetAngle1, r.ResetAngle2,
                         r.ResetAngle3, r.ResetAngle4, r.ResetAngle5};
    std::copy(a, a + 6, angles);
}

void SetResetAngles(CVELGRINDevice& r, const double angles[6])
{
    r.ResetAngle0 = angles[0];
    r.ResetAngle1 = angles[1];
    r.ResetAngle2 = angles[2];
    r.ResetAngle3 = angles[3];
    r.ResetAngle4 = angles[4];
    r.ResetAngle5 = angles[5];
}

} // namespace configapp
