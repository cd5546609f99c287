// The lookups of the per-model tables that can go wrong: link-length keys, unknown models,
// the Kestal descriptor rule and the information-record flags.
#include <gtest/gtest.h>

#include <memory>

#include "sim/ieee1394_board.h"

#include <cstring>
#include <numbers>
#include <string>

#include "config/device_config.h"
#include "devices/device_data.h"
#include "devices/model_tables.h"

namespace
{

// Outcome of one run through the lookups, one flag for each table, so a test can tell which of
// them refused a model or a pair of lengths.
struct Opened
{
    bool resolutions, motors, thermal, workspace;
};

// The four lookups in the order the device configuration runs them, each on its own so
// that one failing does not hide another.
Opened RunTables(int32_t model, double L1, double L2, int32_t card = kCard1394)
{
    _VELGRIN_DEVICE_DATA data;
    // The defaults go in first; the model and the card are then set on top of them and would be
    // lost in the opposite order.
    SetDeviceDataDefaults(data);
    data.ModelType = model;
    data.ConnectionConfig.CardType = card;
    _VELGRIN_INFO_STRUCT info{};
    Opened r{};
    r.resolutions = GetEncoderResolutions(L1, L2, data.RadiansPerCount, model);
    r.motors = GetMotorTable(data.ConnectionConfig, L1, L2, model, data.MotorTable);
    // The thermal lookup reads the motor types that GetMotorTable has just written, so it runs
    // only when that call succeeded. A refused motor table therefore reports thermal as false too,
    // without the thermal lookup having been asked.
    r.thermal =
        r.motors && GetThermalModelParameters(data.MotorThermalState, data.MotorTable.MotorType);
    r.workspace = ConfigureWorkspaceInfo(data.ConnectionConfig, L1, L2, data, info);
    return r;
}

TEST(ModelTables, LinkLengthKeysAreExact)
{
    struct Case
    {
        int32_t model;
        double L1, L2;
        bool known;
    } cases[] = {
        {kModelVantor, 139.7, 139.7, true},
        {kModelVantor, 209.55, 209.55, true},
        {kModelVantor, 457.2, 457.2, true},
        {kModelVantor, 139.70001, 139.7, false},
        {kModelVantor, 139.7, 209.55, false},
        {kModelVantor, 209.55, 457.2, false},
        {kModelVantor, 0.0, 0.0, false},
        {kModelVantor6DOF, 139.7, 139.7, false},
        {kModelVantor6DOF, 209.55, 209.55, true},
        {kModelVantor6DOF, 457.2, 457.2, true},
        {kModelVantor6DOF, 457.2, 457.20000000000005, false},
        // The other models do not look at the lengths.
        {kModelTabrel, 1.0, 2.0, true},
        {kModelKestal, 0.0, 0.0, true},
        {kModelZylith, 139.7, 209.55, true},
        {kModelBrantel2DOF, 5.0, 5.0, true},
    };
    for (const Case& c : cases)
    {
        Opened r = RunTables(c.model, c.L1, c.L2);
        // std::to_string prints six decimals, so the 457.20000000000005 case shows as 457.200000
        // in a failure message and looks like the case before it.
        std::string what =
            std::to_string(c.model) + " " + std::to_string(c.L1) + "/" + std::to_string(c.L2);
        EXPECT_EQ(r.resolutions, c.known) << what;
        EXPECT_EQ(r.motors, c.known) << what;
        EXPECT_EQ(r.thermal, c.known) << what;
        EXPECT_EQ(r.workspace, c.known) << what;
    }
}

// The lengths used are a valid key for kModelVantor, so a refusal here can only come from the
// model number. The thermal flag is not checked, because RunTables makes it false whenever the
// motor table is refused.
TEST(ModelTables, UnknownModelsAreRefused)
{
    // The element type is spelled out so that the list has one type whatever type the model
    // constant has.
    for (int32_t model : std::initializer_list<int32_t>{0, 2, kModelNull, 9, -1})
    {
        Opened r = RunTables(model, 139.7, 139.7);
        EXPECT_FALSE(r.resolutions) << model;
        EXPECT_FALSE(r.motors) << model;
        EXPECT_FALSE(r.workspace) << model;
    }

    MotorTable table{};
    // The other five entries are 0, which stands for an absent motor and is accepted; the refusal
    // comes from the unknown type in the fifth entry.
    table.MotorType[4] = 21;
    EXPECT_FALSE(GetMotorTypeConstants(table));
    MotorThermalState thermal;
    SetThermalStateDefaults(thermal);
    // The known type 7 comes first and the unknown 21 last, so the function has already written
    // motor 0 when it meets the bad entry. A false result thus means a partly filled state, not an
    // untouched one.
    const int32_t types[6] = {7, 0, 0, 0, 0, 21};
    EXPECT_FALSE(GetThermalModelParameters(thermal, types));
    EXPECT_EQ(thermal.TempLimit[0], 85.0) << "motors before the unknown one are set";
}

TEST(ModelTables, MotorCountsFollowTheModel)
{
    struct Case
    {
        int32_t model;
        double L;
        int motors;
    } cases[] = {{kModelVantor, 139.7, 3},    {kModelVantor6DOF, 209.55, 6},
                 {kModelTabrel, 0, 3},        {kModelKestal, 0, 3},
                 {kModelZylith, 0, 3},        {kModelBrantel2DOF, 0, 3},
                 {kModelVantor6DOF, 457.2, 6}};
    for (const Case& c : cases)
    {
        ConnectionConfig connection{};
        MotorTable table;
        // Filling the table with 0x7F makes leftovers visible: an unwritten type would read as
        // nonzero and an unwritten limit as a huge positive double. The checks for absent motors
        // pass only if the lookup writes their zeros itself.
        std::memset(&table, 0x7F, sizeof table);
        ASSERT_TRUE(GetMotorTable(connection, c.L, c.L, c.model, table)) << c.model;
        for (int i = 0; i < 6; ++i)
        {
            bool present = i < c.motors;
            EXPECT_EQ(table.MotorType[i] != 0, present) << c.model << " motor " << i;
            EXPECT_EQ(table.TorqueHardLimit[i] > 0.0, present) << c.model << " motor " << i;
            // Expected to be zero for present and absent motors alike.
            EXPECT_EQ(table.TorqueSaturation[i], 0.0);
        }
    }
}

// The text descriptor a test hands to the Kestal rule, and how often it was asked.
const char* g_Descriptor = nullptr;
int g_DescriptorReads = 0;
// Node index of the latest request, to check which field of the connection the rule passes on.
int g_DescriptorNode = -1;

// Stands in for the reader of the bus. A null g_Descriptor plays a device whose text can't be
// read, and the output is then not written; an empty text is copied but also reported as a
// failure. Calls are counted before either outcome, so failed reads count as well.
bool FakeDescriptor(int node, char* text)
{
    ++g_DescriptorReads;
    g_DescriptorNode = node;
    if (g_Descriptor == nullptr)
    {
        return false;
    }
    std::strcpy(text, g_Descriptor);
    return text[0] != '\0';
}

// Puts the fake reader in place for each test. The reader is a process-wide setting, so it has to
// be taken out again afterwards.
class KestalBudget : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_DescriptorReads = 0;
        SetDeviceTextReader(&FakeDescriptor);
    }
    // The bus test further down relies on this: it expects the lookup to ask the bus, which it
    // would not do with the fake still installed.
    void TearDown() override { SetDeviceTextReader(nullptr); }

    // Runs the motor table lookup for a Kestal device with the given text and card and returns the
    // budget it chose. The port is 4, a value unlike the initial -1 of g_DescriptorNode, so that
    // the node number seen by the reader can be recognised.
    int32_t Budget(const char* descriptor, int32_t card)
    {
        g_Descriptor = descriptor;
        ConnectionConfig connection{};
        connection.CardType = card;
        connection.Port = 4;
        MotorTable table{};
        EXPECT_TRUE(GetMotorTable(connection, 0, 0, kModelKestal, table));
        return table.DACBudget;
    }
};

// The whole text has to match, including case: one character more, lower case or only the first
// word all give 45056. A text that can't be read gives the same larger budget, so 28671 needs a
// positive match.
TEST_F(KestalBudget, OnlyTheWholeBasicTextSelectsTheSmallBudget)
{
    EXPECT_EQ(Budget("Kestal_Basic", kCard1394), 28671);
    EXPECT_EQ(g_DescriptorNode, 4) << "the node index of the connection";
    EXPECT_EQ(Budget("Kestal_Basic2", kCard1394), 45056);
    EXPECT_EQ(Budget("kestal_basic", kCard1394), 45056);
    EXPECT_EQ(Budget("Kestal", kCard1394), 45056);
    EXPECT_EQ(Budget(nullptr, kCard1394), 45056);
}

// The text offered is the one that would give 28671 on a 1394 card. The read count of zero shows
// that the card type is tested before the reader is called, not that the answer is thrown away.
TEST_F(KestalBudget, ADeviceOffTheBusIsNotAskedForItsText)
{
    EXPECT_EQ(Budget("Kestal_Basic", kCardLAN), 45056);
    EXPECT_EQ(Budget("Kestal_Basic", kCardEPP), 45056);
    EXPECT_EQ(g_DescriptorReads, 0);
}

TEST_F(KestalBudget, WithoutAReaderTheTextCountsAsUnreadable)
{
    SetDeviceTextReader(nullptr);
    EXPECT_EQ(Budget("Kestal_Basic", kCard1394), 45056);
}

// Runs the rule without a fake, through simulated boards. Nodes are numbered in the order they are
// added, so port 0 is the Tabrel text and port 1 the Kestal_Basic text.
TEST(KestalBudgetOnTheBus, TheDefaultReaderAsksTheBusNode)
{
    auto bus = std::make_shared<platform::Ieee1394Bus>();
    for (const char* text : {"VELGRIN Tabrel", "Kestal_Basic"})
    {
        sim::Simulated1394BoardSettings settings;
        settings.text = text;
        bus->AddNode(std::make_shared<sim::Simulated1394Board>(settings));
    }
    platform::SetIeee1394Bus(bus);
    ConnectionConfig connection{};
    connection.CardType = kCard1394;
    MotorTable table{};
    connection.Port = 1;
    ASSERT_TRUE(GetMotorTable(connection, 0, 0, kModelKestal, table));
    EXPECT_EQ(table.DACBudget, 28671);
    connection.Port = 0;
    ASSERT_TRUE(GetMotorTable(connection, 0, 0, kModelKestal, table));
    EXPECT_EQ(table.DACBudget, 45056);
    // The bus is process-wide as well; it is removed so that later tests don't find these boards.
    platform::SetIeee1394Bus(nullptr);
}

// The gimbal and pinch flags are expected to repeat the device data, the 1394 flag to be set for
// kCard1394 alone, and the class to be 1 for Tabrel and Zylith. The reference height depends on
// the lengths too: the 6DOF model has -31 at 209.55 and 210 at 457.2.
TEST(ModelTables, InformationRecordFlagsPerModel)
{
    struct Case
    {
        int32_t model;
        double L;
        int32_t card;
        uint8_t gimbalEncoders, gimbalMotors;
        uint32_t pinch;
        int32_t expected[5]; // gimbal encoders, gimbal motors, class, 1394, pinch
        int32_t referenceHeight;
    } cases[] = {
        {kModelVantor, 139.7, kCardEPP, 0, 0, 0, {0, 0, 0, 0, 0}, -10},
        {kModelVantor, 209.55, kCard1394, 1, 0, 0, {1, 0, 0, 1, 0}, -80},
        {kModelTabrel, 0, kCard1394, 1, 0, 2, {1, 0, 1, 1, 2}, -80},
        {kModelVantor6DOF, 209.55, kCardDoubleEPP, 1, 1, 1, {1, 1, 0, 0, 1}, -31},
        {kModelKestal, 0, kCardLAN, 1, 0, 0, {1, 0, 0, 0, 0}, -90},
        {kModelZylith, 0, kCardEPP, 1, 0, 0, {1, 0, 1, 0, 0}, -80},
        {kModelBrantel2DOF, 0, kCard1394, 0, 0, 0, {0, 0, 0, 1, 0}, -90},
        {kModelVantor6DOF, 457.2, kCard1394, 1, 1, 0, {1, 1, 0, 1, 0}, 210},
    };
    for (const Case& c : cases)
    {
        _VELGRIN_DEVICE_DATA data;
        SetDeviceDataDefaults(data);
        data.ModelType = c.model;
        data.HasGimbalEncoders = c.gimbalEncoders;
        data.HasGimbalMotors = c.gimbalMotors;
        data.PinchType = c.pinch;
        data.ConnectionConfig.CardType = c.card;
        _VELGRIN_INFO_STRUCT info;
        // A field the function forgets would keep the 0x55 pattern instead of passing as a zero.
        std::memset(&info, 0x55, sizeof info);
        ASSERT_TRUE(ConfigureWorkspaceInfo(data.ConnectionConfig, c.L, c.L, data, info)) << c.model;
        EXPECT_EQ(info.GimbalEncoders, c.expected[0]) << c.model;
        EXPECT_EQ(info.GimbalMotors, c.expected[1]) << c.model;
        EXPECT_EQ(info.ModelClass, c.expected[2]) << c.model;
        EXPECT_EQ(info.Is1394, c.expected[3]) << c.model;
        EXPECT_EQ(info.PinchOption, c.expected[4]) << c.model;
        EXPECT_EQ(info.ReferenceHeight, c.referenceHeight) << c.model;
    }
}

TEST(ModelTables, ZylithSharesTheTabrelBoxesAndVantorSizesDiffer)
{
    _VELGRIN_INFO_STRUCT tabrel{}, zylith{}, small{}, large{};
    ASSERT_TRUE(GetWorkspaceLimits(0, 0, kModelTabrel, tabrel));
    ASSERT_TRUE(GetWorkspaceLimits(0, 0, kModelZylith, zylith));
    // Compares three boxes in one go, starting at Box1, which relies on the three lying one after
    // another in the record without gaps.
    EXPECT_EQ(std::memcmp(tabrel.Box1, zylith.Box1, 3 * sizeof tabrel.Box1), 0);
    EXPECT_EQ(tabrel.ReferenceHeight, zylith.ReferenceHeight);

    ASSERT_TRUE(GetWorkspaceLimits(139.7, 139.7, kModelVantor, small));
    ASSERT_TRUE(GetWorkspaceLimits(457.2, 457.2, kModelVantor, large));
    EXPECT_EQ(small.Box1[1], 260);
    EXPECT_EQ(large.Box1[1], 870);
}

TEST(ModelTables, ResolutionsPerJoint)
{
    // One array serves all the lookups in turn, so it holds the values of the previous model
    // whenever the next lookup starts. The zeros expected for Brantel therefore have to be
    // written: entry 5 held 2 pi / 5174 just before.
    double rpc[6];
    ASSERT_TRUE(GetEncoderResolutions(457.2, 457.2, rpc, kModelVantor));
    EXPECT_DOUBLE_EQ(rpc[0], 2 * std::numbers::pi / 10000);
    EXPECT_DOUBLE_EQ(rpc[5], 2 * std::numbers::pi / 2000);
    ASSERT_TRUE(GetEncoderResolutions(0, 0, rpc, kModelZylith));
    EXPECT_DOUBLE_EQ(rpc[4], 2 * std::numbers::pi / 2000);
    EXPECT_DOUBLE_EQ(rpc[5], 2 * std::numbers::pi / 5174);
    ASSERT_TRUE(GetEncoderResolutions(0, 0, rpc, kModelBrantel2DOF));
    EXPECT_DOUBLE_EQ(rpc[1], 2 * std::numbers::pi / 2000);
    EXPECT_EQ(rpc[2], 0.0);
    EXPECT_EQ(rpc[5], 0.0);
    EXPECT_FALSE(GetEncoderResolutions(139.7, 139.7, rpc, kModelVantor6DOF));
    EXPECT_EQ(rpc[0], 0.0) << "a refused lookup leaves no stale resolution";
}

TEST(ModelTables, ThermalParametersOfTheKestalMotorKeepTheModelDefaults)
{
    // Type 8 is the Kestal motor and type 7 an ordinary one. Both start with an idle current of
    // 0.5; only the second is replaced, by 0.26.
    MotorThermalState thermal;
    SetThermalStateDefaults(thermal);
    thermal.AmbientTemp = 21.0;
    thermal.IdleCurrent[0] = 0.5; // a value the Kestal motor must not overwrite
    thermal.IdleCurrent[1] = 0.5;
    const int32_t types[6] = {8, 7, 0, 0, 0, 0};
    ASSERT_TRUE(GetThermalModelParameters(thermal, types));
    EXPECT_EQ(thermal.IdleCurrent[0], 0.5);
    EXPECT_EQ(thermal.IdleCurrent[1], 0.26);
    EXPECT_EQ(thermal.TempLimit[0], 95.0);
    EXPECT_EQ(thermal.CoolCoeff6[1], thermal.CoolCoeff4[1]);
    // Temperatures and margin are set for all six entries, including the four absent motors, and
    // start from the ambient value given above rather than from the default.
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(thermal.WindingTemp[i], 21.0) << i;
        EXPECT_EQ(thermal.HousingTemp[i], 21.0) << i;
        EXPECT_EQ(thermal.CoolMargin[i], 6.0) << i;
    }
    EXPECT_EQ(thermal.WindingMass[2], 0.0) << "absent motors get no parameters";
}

} // namespace
