/*
 * Looks up the fixed data of each device model: encoder resolutions, motor types and limits,
 * thermal parameters and workspace boxes. Model type selects the entry, and for the Vantor models
 * the two link lengths select the size. GetMotorTable fills the motor types and passes the table
 * on to GetMotorTypeConstants; the same types are the key for GetThermalModelParameters. A false
 * result means there is no entry, and outputs may then be partly written. The one piece of shared
 * state is the replaceable device text reader, used when the Kestal DAC budget is chosen.
 */
#include "devices/model_tables.h"
#include "devices/device_data.h"

#include <atomic>
#include <cstring>
#include <numbers>

#include "config/device_config.h"
#include "config/fw1394.h"

namespace
{

// Atomic so that SetDeviceTextReader may replace it while another thread is looking up a motor
// table.
std::atomic<DeviceTextReader> g_TextReader{&Read1394DeviceText};

// Link-length keys of the Vantor sizes. The comparisons are exact: a record written with
// other digits is not one of these arms.
enum class VantorSize
{
    Unknown,
    Size1_0, // 139.7 mm
    Size1_5, // 209.55 mm
    Size3_0, // 457.2 mm
};

// Both lengths must belong to the same size: 139.7 with 209.55 is Unknown. The lookups refuse
// Unknown for the two Vantor models and ignore the lengths for the others.
VantorSize SizeOf(double L1, double L2)
{
    if (L1 == 139.7 && L2 == 139.7)
    {
        return VantorSize::Size1_0;
    }
    if (L1 == 209.55 && L2 == 209.55)
    {
        return VantorSize::Size1_5;
    }
    if (L1 == 457.2 && L2 == 457.2)
    {
        return VantorSize::Size3_0;
    }
    return VantorSize::Unknown;
}

// Takes encoder counts per turn and stores radians per count: 4000 gives 2 pi / 4000, about
// 0.00157. One figure serves the three base axes and one serves axes 3 and 4.
void SetResolutions(double radiansPerCount[6], double base, double gimbal34, double gimbal5)
{
    constexpr double kTurn = 2.0 * std::numbers::pi;
    for (int i = 0; i < 3; ++i)
    {
        radiansPerCount[i] = kTurn / base;
    }
    radiansPerCount[3] = kTurn / gimbal34;
    radiansPerCount[4] = kTurn / gimbal34;
    radiansPerCount[5] = kTurn / gimbal5;
}

// Both ends of the range are included. Axes outside it keep their DACPerTorque, as GetMotorTable
// resets just the types.
void SetMotors(MotorTable& table, int first, int last, int32_t type, double dacPerTorque)
{
    for (int i = first; i <= last; ++i)
    {
        table.MotorType[i] = type;
        table.DACPerTorque[i] = dacPerTorque;
    }
}

// Multipliers from torque to DAC counts, as SaturateForceVector uses them: a torque of 10 on a
// type 20 motor is 1142.9, truncated to 1142 counts.
constexpr double kDACPerTorque20 = 114.2936867806069;
constexpr double kDACPerTorque90 = 41.61015873015873;
constexpr double kDACPerTorque15 = 3193.7621832358677;
// Upper bounds for the summed count magnitudes of the first three motors, 28671 and 45056 in
// decimal.
constexpr int32_t kKestalBasicBudget = 0x6FFF;
constexpr int32_t kKestalBudget = 0xB000;

// Answers false on another card type, a missing reader or a failed read, so in each of these cases
// GetMotorTable settles on the larger budget.
bool IsKestalBasic(const ConnectionConfig& connection)
{
    if (connection.CardType != kCard1394)
    {
        return false;
    }
    // Loaded once, so that the null test and the call see the same pointer even if the reader is
    // replaced in between.
    DeviceTextReader reader = g_TextReader;
    char text[256] = {};
    if (reader == nullptr || !reader(connection.Port, text))
    {
        return false;
    }
    // Ends the text even when the reader filled the whole buffer; strcmp would otherwise run past
    // it.
    text[sizeof text - 1] = '\0';
    return std::strcmp(text, "Kestal_Basic") == 0;
}

// The rows of kThermal are initialised by position, so a field moved or inserted here shifts their
// numbers without a compile error.
struct ThermalParameters
{
    int32_t type;
    double windingMass, housingMass, windingResistance, resWindingHousing, resHousingAmbient;
    double ampsPerCount, tempLimit;
    double cool1, cool2, cool3, cool4, cool5, cool7; // coefficient 6 equals coefficient 4
};

// Holds a row for each motor type other than 0 that GetMotorTypeConstants knows. A new type has to
// be entered in both places, or one of the two lookups returns false.
constexpr ThermalParameters kThermal[] = {
    {7, 0.0105, 0.099, 4.99, 3.2, 13.2, 0.0001318359375, 85, 0.0008227537924794472,
     670.855217566123, 567.1512000000001, 0.08858972165919259, 1.3291591720452e-6,
     0.0007269752298775371},
    {8, 0.0116, 0.249, 9.99, 2.8402, 17.6488, 0.000048828125, 95, 0.0002532436160139962,
     2065.887307114326, 1907.2352208000002, 0.08211643049617504, 1.274783821715843e-8,
     0.00022652208525581345},
    {15, 0.0025, 0.0229, 19.8, 4.5, 31, 0.0000274658203125, 100, 0.00149532, 368.545, 308.097,
     0.25353, 4.41982e-6, 0.0013300965},
    {20, 0.0105, 0.12, 2.34, 3.1, 14, 0.000372314453125, 100, 0.0006451482528765224,
     844.1424115485669, 729.12, 0.08609153222334726, 8.2014068e-7, 0.0005720596852715284},
    {90, 0.0381, 0.244, 2.07, 2, 3.1, 0.000457763671875, 100, 0.0005220847168915482,
     1036.6239783898698, 914.8720000000003, 0.055404698395956714, 5.350610225928368e-7,
     0.0004611846552420589},
};

// Each box is three low, high pairs. The arrays are copied as raw bytes into the info record, so
// element type and order must agree with it.
struct WorkspaceRow
{
    int32_t box1[6], box2[6], box3[6];
    int32_t referenceHeight;
};

constexpr WorkspaceRow kVantor1_0 = {
    {-260, 260, -106, 400, -61, 119}, {-85, 85, -5, 140, -30, 50}, {-40, 40, -5, 75, -30, 50}, -10};
constexpr WorkspaceRow kVantor1_5 = {{-390, 390, -168, 603, -112, 180},
                                     {-140, 140, -20, 440, -78, 78},
                                     {-78, 78, -7, 149, -78, 78},
                                     -80};
// Box 3 and the reference height of the 3.0 arms are stored as they always have been (z
// bounds reversed, a positive height); nothing in the library reads them.
constexpr WorkspaceRow kVantor3_0 = {{-870, 870, -210, 1330, -650, 415},
                                     {-450, 450, 0, 900, -150, 150},
                                     {-150, 150, 210, 510, 150, -210},
                                     210};
constexpr WorkspaceRow kVantor6DOF1_5 = {{-390, 390, -160, 600, -120, 180},
                                         {-130, 130, -20, 440, -50, 70},
                                         {-60, 60, -10, 110, -50, 70},
                                         -31};
constexpr WorkspaceRow kTabrel = {{-210, 210, -100, 165, -115, 130},
                                  {-80, 80, -50, 70, -50, 70},
                                  {-60, 60, -50, 70, -50, 70},
                                  -80};
constexpr WorkspaceRow kKestal = {{-210, 210, -110, 205, -85, 130},
                                  {-80, 80, -60, 60, -35, 35},
                                  {-35, 35, -35, 35, -35, 35},
                                  -90};
constexpr WorkspaceRow kBrantel = {
    {-30, 30, -30, 30, 107, 114}, {-20, 20, -20, 20, 110, 113}, {-15, 15, -15, 15, 95, 125}, -90};

// Returns a pointer into the constant tables above, valid for the whole run and not to be freed,
// or null when there is no entry.
const WorkspaceRow* WorkspaceFor(double L1, double L2, int32_t modelType)
{
    VantorSize size = SizeOf(L1, L2);
    switch (modelType)
    {
    case kModelVantor:
        return size == VantorSize::Size1_0   ? &kVantor1_0
               : size == VantorSize::Size1_5 ? &kVantor1_5
               : size == VantorSize::Size3_0 ? &kVantor3_0
                                             : nullptr;
    // Size 1.0 has no entry as a 6DOF arm; the encoder and motor lookups refuse it as well. Size
    // 3.0 shares its row with the plain Vantor.
    case kModelVantor6DOF:
        return size == VantorSize::Size1_5   ? &kVantor6DOF1_5
               : size == VantorSize::Size3_0 ? &kVantor3_0
                                             : nullptr;
    case kModelTabrel:
    case kModelZylith:
        return &kTabrel;
    case kModelKestal:
        return &kKestal;
    case kModelBrantel2DOF:
        return &kBrantel;
    default:
        return nullptr;
    }
}

} // namespace

// Null is accepted: IsKestalBasic then reports false without reading anything.
void SetDeviceTextReader(DeviceTextReader reader)
{
    g_TextReader = reader;
}

bool GetEncoderResolutions(double L1, double L2, double radiansPerCount[6], int32_t modelType)
{
    // Cleared first, so that a refused model or an axis without an encoder is left at 0, which
    // RoundEncoderCounts turns into a count of 0.
    for (int i = 0; i < 6; ++i)
    {
        radiansPerCount[i] = 0.0;
    }
    VantorSize size = SizeOf(L1, L2);
    switch (modelType)
    {
    case kModelVantor:
        if (size == VantorSize::Size1_0 || size == VantorSize::Size1_5)
        {
            SetResolutions(radiansPerCount, 4000, 2000, 2000);
            return true;
        }
        if (size == VantorSize::Size3_0)
        {
            // The larger arm has finer base encoders, about 0.00063 rad per count against 0.00157,
            // while its gimbal figures are the same.
            SetResolutions(radiansPerCount, 10000, 2000, 2000);
            return true;
        }
        return false;
    case kModelTabrel:
        SetResolutions(radiansPerCount, 4096, 4468, 4468);
        return true;
    case kModelVantor6DOF:
        if (size == VantorSize::Size1_5)
        {
            SetResolutions(radiansPerCount, 4000, 2048, 2048);
            return true;
        }
        if (size == VantorSize::Size3_0)
        {
            SetResolutions(radiansPerCount, 10000, 2048, 2048);
            return true;
        }
        return false;
    case kModelKestal:
        SetResolutions(radiansPerCount, 2048, 4915, 4915);
        return true;
    case kModelZylith:
        SetResolutions(radiansPerCount, 4096, 2000, 5174);
        return true;
    case kModelBrantel2DOF:
        // Axes 0 and 1 are the ones measured; the others keep the 0 from the loop at the top.
        radiansPerCount[0] = 2.0 * std::numbers::pi / 2000;
        radiansPerCount[1] = 2.0 * std::numbers::pi / 2000;
        return true;
    default:
        return false;
    }
}

bool GetMotorTable(const ConnectionConfig& connection, double L1, double L2, int32_t modelType,
                   MotorTable& table)
{
    // Type 0 stands for an axis without a motor. Clearing keeps types from an earlier use of the
    // table out of the axes that the chosen model does not set.
    for (int32_t& type : table.MotorType)
    {
        type = 0;
    }
    VantorSize size = SizeOf(L1, L2);
    switch (modelType)
    {
    case kModelVantor:
        if (size == VantorSize::Size1_0 || size == VantorSize::Size1_5)
        {
            SetMotors(table, 0, 2, 20, kDACPerTorque20);
        }
        else if (size == VantorSize::Size3_0)
        {
            SetMotors(table, 0, 2, 90, kDACPerTorque90);
        }
        else
        {
            // At this point the types are all 0, while the budget and the limits still hold what
            // the caller passed in.
            return false;
        }
        table.DACBudget = -1;
        break;
    case kModelTabrel:
    case kModelZylith:
        SetMotors(table, 0, 2, 7, 340.0);
        table.DACBudget = 30340;
        break;
    case kModelVantor6DOF:
        if (size == VantorSize::Size1_5)
        {
            SetMotors(table, 0, 2, 20, kDACPerTorque20);
        }
        else if (size == VantorSize::Size3_0)
        {
            SetMotors(table, 0, 2, 90, kDACPerTorque90);
        }
        else
        {
            return false;
        }
        // The one model here with motors on the gimbal; elsewhere types 3..5 stay 0.
        SetMotors(table, 3, 5, 15, kDACPerTorque15);
        table.DACBudget = -1;
        break;
    case kModelKestal:
        SetMotors(table, 0, 2, 8, 513.708);
        // May read from the device, so the connection has to be usable when a Kestal is looked up.
        // The other models are settled from the arguments alone.
        table.DACBudget = IsKestalBasic(connection) ? kKestalBasicBudget : kKestalBudget;
        break;
    case kModelBrantel2DOF:
        SetMotors(table, 0, 2, 7, 918.3856502242153);
        table.DACBudget = kKestalBudget;
        break;
    default:
        return false;
    }
    // Must come last, since the limits are chosen by the types set above.
    return GetMotorTypeConstants(table);
}

// Fills limits for all six axes from MotorType alone, so it can also serve a table whose types
// were set elsewhere. Type 0 gets a limit of 0: with saturation off, LimitJointTorques refuses any
// torque but zero on such an axis. At an unknown type it stops, with the axes before it already
// filled.
bool GetMotorTypeConstants(MotorTable& table)
{
    for (int i = 0; i < 6; ++i)
    {
        double limit;
        switch (table.MotorType[i])
        {
        case 0:
            limit = 0.0;
            break;
        case 7:
            limit = 66.9;
            break;
        case 8:
            limit = 63.0;
            break;
        case 15:
            limit = 6.75;
            break;
        case 20:
            limit = 241.0;
            break;
        case 90:
            limit = 1070.0;
            break;
        default:
            return false;
        }
        table.TorqueHardLimit[i] = limit;
        table.TorqueSaturation[i] = 0.0; // off until the saturation levels are switched on
    }
    return true;
}

// Resets the thermal state to a cold start and loads the parameters of each motor. AmbientTemp is
// read, not set, so the caller must provide it first.
bool GetThermalModelParameters(MotorThermalState& state, const int32_t motorType[6])
{
    state.UpdateType = 0;
    state.DivisorConstant1 = 80.0;
    state.DivisorConstant2 = 0.024;
    for (int i = 0; i < 6; ++i)
    {
        state.WindingTemp[i] = state.AmbientTemp;
        state.HousingTemp[i] = state.AmbientTemp;
        state.CoolMargin[i] = 6.0;
        // An axis without a motor still gets its temperatures and margin above; its remaining
        // fields are left as they were.
        if (motorType[i] == 0)
        {
            continue;
        }
        const ThermalParameters* p = nullptr;
        for (const ThermalParameters& row : kThermal)
        {
            if (row.type == motorType[i])
            {
                p = &row;
                break;
            }
        }
        if (p == nullptr)
        {
            // An unknown type ends the call midway: axes before this one are complete, this one
            // has just its start temperatures and margin.
            return false;
        }
        state.WindingMass[i] = p->windingMass;
        state.HousingMass[i] = p->housingMass;
        state.WindingResistance[i] = p->windingResistance;
        state.ResWindingHousing[i] = p->resWindingHousing;
        state.ResHousingAmbient[i] = p->resHousingAmbient;
        state.AmpsPerCount[i] = p->ampsPerCount;
        state.TempLimit[i] = p->tempLimit;
        state.CoolCoeff1[i] = p->cool1;
        state.CoolCoeff2[i] = p->cool2;
        state.CoolCoeff3[i] = p->cool3;
        state.CoolCoeff4[i] = p->cool4;
        state.CoolCoeff5[i] = p->cool5;
        // Taken from cool4 on purpose, as the table has no column of its own for it.
        state.CoolCoeff6[i] = p->cool4;
        state.CoolCoeff7[i] = p->cool7;
        // For type 8 these fields are not written at all, so the state must already hold their
        // defaults when it is passed in.
        if (p->type != 8) // the Kestal motor keeps the defaults of these
        {
            state.IdleCurrent[i] = 0.26;
            state.DacOffset[i] = 750.0;
            state.WindingHousingCoeff[i] = 0.00015;
            state.HousingAmbientCoeff[i] = 0.000145;
            state.HeatFlowBase[i] = 0.01;
            // Depends on the divisor constants assigned at the top of this function, so those
            // assignments must stay ahead of the loop.
            state.WindingHousingDivisor[i] = 0.01 / (state.DivisorConstant1 * kThermalFourPi);
            state.HousingAmbientDivisor[i] = 0.01 / (state.DivisorConstant2 * kThermalFourPi);
        }
    }
    return true;
}

bool ConfigureWorkspaceInfo(const ConnectionConfig& connection, double L1, double L2,
                            const _VELGRIN_DEVICE_DATA& data, _VELGRIN_INFO_STRUCT& info)
{
    // The flags are written before the workspace lookup and are therefore valid even when the
    // function returns false for an unknown size or model.
    info.GimbalEncoders = data.HasGimbalEncoders ? 1 : 0;
    info.GimbalMotors = data.HasGimbalMotors ? 1 : 0;
    // The comparison binds tighter than the conditional, so either model gives 1. These two also
    // share their workspace row and base motors.
    info.ModelClass = data.ModelType == kModelTabrel || data.ModelType == kModelZylith ? 1 : 0;
    info.Is1394 = connection.CardType == kCard1394 ? 1 : 0;
    info.PinchOption = static_cast<int32_t>(data.PinchType);
    return GetWorkspaceLimits(L1, L2, data.ModelType, info);
}

bool GetWorkspaceLimits(double L1, double L2, int32_t modelType, _VELGRIN_INFO_STRUCT& info)
{
    const WorkspaceRow* row = WorkspaceFor(L1, L2, modelType);
    // Checked before anything is written, so info keeps its old boxes and height when there is no
    // entry.
    if (row == nullptr)
    {
        return false;
    }
    // The size comes from the destination, so each box in the info record must be exactly as long
    // as the six int32 values of the row; a longer one would read past the row's array.
    std::memcpy(info.Box1, row->box1, sizeof info.Box1);
    std::memcpy(info.Box2, row->box2, sizeof info.Box2);
    std::memcpy(info.Box3, row->box3, sizeof info.Box3);
    info.ReferenceHeight = row->referenceHeight;
    return true;
}
