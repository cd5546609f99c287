// Collecting the hardware page into a record: the per-model table values and factors, the
// interface, the failures that leave the record alone, and the IEEE 1394 identity.
#include "configapp/advance_values.h"
#include "configapp/model_defaults.h"
#include "configapp/record_collection.h"
#include "platform/ieee1394.h"
#include "sim/ieee1394_board.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace configapp;

namespace
{

// Collects made-up hardware pages into device records and compares the records with the model
// tables and with literal figures. Each page comes from a helper that fills in harmless values, so
// a case changes only the fields it is about, and then hands page and record to
// CollectHardwarePage. Tests on the fixture run against an IEEE 1394 bus that starts empty; boards
// must be added to it before the collection that should find them. The last test needs no bus: it
// has MakeFreshRecord build records from a model code, flags and a previous record.
HardwarePageInput Page(const char* model, const char* workspace, bool highForce,
                       const char* interfaceText)
{
    // The option flags, gimbalEncoders and daisyChain among them, keep the values
    // HardwarePageInput starts with. The expected Gimbal of 1 in most cases rests on that start
    // value.
    HardwarePageInput p;
    p.deviceName = "Arm";
    p.modelText = model;
    p.workspaceText = workspace;
    p.highForce = highForce;
    p.interfaceText = interfaceText;
    p.hostName = "evelgrin-7";
    // Every byte differs, running from 0xA0 to 0xAF, so checking byte 15 for 0xAF also shows that
    // the key arrived at full length and unshifted.
    for (int i = 0; i < 16; ++i)
        p.safetyKey[i] = static_cast<uint8_t>(0xA0 + i);
    // Six different texts, so that swapped angles show. They are read as radians: "-3" must arrive
    // in ResetAngle5 as exactly -3.
    const char* angles[] = {"0", "0.5", "-0.5", "1", "2", "-3"};
    for (int i = 0; i < 6; ++i)
        p.resetAngleTexts[i] = angles[i];
    return p;
}

// The name must fit into DeviceName with its terminator, because strcpy checks no length. It also
// matters to the 1394 cases, where "Default VELGRIN" is treated differently from "Arm".
CVELGRINDevice Named(const char* name)
{
    CVELGRINDevice r;
    std::strcpy(r.DeviceName, name);
    return r;
}

// An empty bus, so that no collection finds a device it did not ask for.
class Collection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture and the platform share this one bus, so a board added later through the
        // fixture is there when a collection looks for it.
        bus = std::make_shared<platform::Ieee1394Bus>();
        platform::SetIeee1394Bus(bus);
    }
    // The bus is set for the whole process; without this reset, tests outside the fixture would
    // run with the bus of the last one.
    void TearDown() override { platform::SetIeee1394Bus(nullptr); }
    std::shared_ptr<sim::Simulated1394Board> AddBoard(uint32_t serial, const char* text)
    {
        sim::Simulated1394BoardSettings s;
        s.serial = serial;
        s.text = text;
        auto b = std::make_shared<sim::Simulated1394Board>(s);
        bus->AddNode(b);
        return b;
    }
    std::shared_ptr<platform::Ieee1394Bus> bus;
};

} // namespace

TEST_F(Collection, ModelWorkspaceHighForceAndInterface)
{
    struct Case
    {
        const char* model;
        const char* workspace;
        // What the page asks for. The record grants it only in the 1.5 workspace rows of Vantor
        // and Vantor 6 DOF; the other rows that ask for it expect highForceSet 0.
        bool highForce;
        const char* interfaceText;
        // The column indexes kModelDefaultTables and is not the model code: Vantor is code 1 but
        // uses column 0, 1 or 2 for workspace 1.0, 1.5 or 3.0, and an empty workspace gives column
        // 2 as 3.0 does. The card depends on the model too, as a parallel port means
        // kCardDoubleEPP for the Vantor 6 DOF.
        int code, column, card, highForceSet;
        // Stiffness is written out for each case because the column alone does not settle it: the
        // three Tabrel rows share column 5 and still expect 1, 0.77775 and 0.50001.
        double stiffness, offsetY, offsetZ;
    } cases[] = {
        {"Vantor", "1.0", false, "Parallel port", 1, 0, kCardEPP, 0, 0.6, 0, 0},
        {"Vantor", "1.0", true, "Parallel port", 1, 0, kCardEPP, 0, 0.6, 0, 0},
        {"Vantor", "1.5", true, "1394 port", 1, 1, kCard1394, 1, 1, 0, 0},
        {"Vantor", "3.0", true, "LAN port", 1, 2, kCardLAN, 0, 0.3, 0, 0},
        {"Vantor", "", false, "Parallel port", 1, 2, kCardEPP, 0, 0.3, 0, 0},
        {"Vantor 6 DOF", "1.5", false, "Parallel port", 4, 3, kCardDoubleEPP, 0, 0.6, 0, 0},
        {"Vantor 6 DOF", "1.5", true, "1394 port", 4, 3, kCard1394, 1, 1, 0, 0},
        {"Vantor 6 DOF", "3.0", true, "Parallel port", 4, 4, kCardDoubleEPP, 0, 0.3, 0, 0},
        {"Tabrel", "1.5", true, "Parallel port", 3, 5, kCardEPP, 0, 1, -100, 0},
        {"Tabrel", "1.0", false, "1394 port", 3, 5, kCard1394, 0, 0.77775, -100, 0},
        {"Tabrel", "3.0", false, "LAN port", 3, 5, kCardLAN, 0, 0.50001, -100, 0},
        {"Kestal", "1.5", true, "1394 port", 5, 6, kCard1394, 0, 0.5, -110, -35},
        {"Kestal", "1.0", false, "LAN port", 5, 6, kCardLAN, 0, 0.5, -110, -35},
        {"Zylith", "1.5", true, "Parallel port", 6, 7, kCardEPP, 0, 0.6, -100, -5},
        {"Brantel Controller", "1.5", false, "1394 port", 8, 8, kCard1394, 0, 0.5, 0, 0},
        {"Kestal", "1.5", false, "Null port", 5, 6, kCardNull, 0, 0.5, -110, -35},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.model) + " " + c.workspace + (c.highForce ? " HF " : " ") +
                     c.interfaceText);
        CVELGRINDevice r = Named("Arm");
        double angles[6] = {};
        std::vector<std::string> log;
        // The null pointer means there are no Advance edits, so the table values stand. A failed
        // ASSERT leaves the whole test, and the remaining cases are then not run.
        ASSERT_EQ(CollectHardwarePage(Page(c.model, c.workspace, c.highForce, c.interfaceText), r,
                                      angles, nullptr, log),
                  0);
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(r.ModelType, c.code);
        EXPECT_EQ(r.CardType, c.card);
        EXPECT_EQ(r.HighForce, c.highForceSet);
        // High force divides reductions 1 and 3 by the factor and multiplies damping, force and
        // continuous force by it. Reduction4 and the continuous torque are compared with the bare
        // table value. The comparisons are exact, so the collection has to divide by the factor;
        // multiplying by its reciprocal could differ in the last bit.
        const double factor = c.highForceSet ? kHighForceFactor : 1.0;
        const auto& t = kModelDefaultTables;
        EXPECT_EQ(r.L1, t[0][c.column]);
        EXPECT_EQ(r.L3, t[2][c.column]);
        EXPECT_EQ(r.Reduction1, t[3][c.column] / factor);
        EXPECT_EQ(r.Reduction3, t[5][c.column] / factor);
        EXPECT_EQ(r.Reduction4, t[6][c.column]);
        EXPECT_EQ(r.NominalMaxStiffness, c.stiffness);
        EXPECT_EQ(r.NominalMaxDamping, t[10][c.column] * factor);
        EXPECT_EQ(r.NominalMaxForce, t[11][c.column] * factor);
        EXPECT_EQ(r.NominalMaxContinuousForce, t[12][c.column] * factor);
        EXPECT_EQ(r.NominalMaxTorqueContinuousForce, t[16][c.column]);
        EXPECT_EQ(r.WorkspaceOffset0, 0);
        EXPECT_EQ(r.WorkspaceOffset1, c.offsetY);
        EXPECT_EQ(r.WorkspaceOffset2, c.offsetZ);
        // The 2DOF model has no gimbal, even though its page leaves gimbalEncoders untouched like
        // the other pages here.
        EXPECT_EQ(r.Gimbal, c.code == kModelBrantel2DOF ? 0 : 1);
        EXPECT_EQ(r.ResetAngle5, -3);
        // The LAN identity reaches only records on the LAN.
        EXPECT_EQ(std::string(r.HostName), c.card == kCardLAN ? "evelgrin-7" : "N/A");
        // 0xAF is 0xA0 + 15, the last byte of the key that the page carries; off the LAN the byte
        // stays 0 although the page had a key.
        EXPECT_EQ(r.SafetyKey[15], c.card == kCardLAN ? 0xAF : 0);
    }
    // The figures a high-force Vantor 1.5 is known to carry.
    CVELGRINDevice r = Named("Arm");
    double angles[6] = {};
    std::vector<std::string> log;
    CollectHardwarePage(Page("Vantor", "1.5", true, "Parallel port"), r, angles, nullptr, log);
    // Literal figures, so that a wrong entry in the table or a changed factor is noticed; the loop
    // above reads both from the same constants as its expectations. The force comes to 8.5 * 4.4,
    // about 37.4.
    EXPECT_EQ(r.Reduction1, 0.076912 / 4.4);
    EXPECT_EQ(r.NominalMaxForce, 8.5 * 4.4);
    EXPECT_EQ(kModelDefaultTables[3][kColumnBrantel], 0.017543859649122806);
}

TEST_F(Collection, OptionsOfTheModels)
{
    struct Case
    {
        const char* what;
        const char* model;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a fresh page, so no option carries over to the next case.
        void (*set)(HardwarePageInput&);
        // The extra option is 3 for a 6 DOF that takes no attachment, 0 when it does but no button
        // is checked, 1 for the thumb pad and 2 for scissors. Scissors win when both are checked.
        int extra, gimbal, reverse, zylith3, swInterrupt, channel;
    } cases[] = {
        {"6DOF not attachment capable", "Vantor 6 DOF", [](HardwarePageInput&) {}, 3, 1, 0, 0, 0,
         0},
        {"6DOF capable, no button checked", "Vantor 6 DOF",
         [](HardwarePageInput& p) { p.attachmentCapable = true; }, 0, 1, 0, 0, 0, 0},
        {"6DOF thumb pad", "Vantor 6 DOF",
         [](HardwarePageInput& p) { p.attachmentCapable = p.thumbPad = true; }, 1, 1, 0, 0, 0, 0},
        {"6DOF scissors after thumb, reverse handle", "Vantor 6 DOF",
         [](HardwarePageInput& p)
         { p.attachmentCapable = p.thumbPad = p.scissors = p.reverseHandle = true; },
         2, 1, 1, 0, 0, 0},
        {"Vantor without gimbal encoders", "Vantor",
         [](HardwarePageInput& p) { p.gimbalEncoders = false; }, 0, 0, 0, 0, 0, 0},
        {"reverse handle only on 6DOF", "Vantor",
         [](HardwarePageInput& p) { p.reverseHandle = true; }, 0, 1, 0, 0, 0, 0},
        {"Tabrel daisy chain and interrupt on a parallel port", "Tabrel",
         [](HardwarePageInput& p) { p.daisyChain = p.softwareInterrupt = p.zylith3Buttons = true; },
         0, 1, 0, 1, 1, 1},
        {"daisy chain only for the Tabrel", "Zylith",
         [](HardwarePageInput& p) { p.daisyChain = p.softwareInterrupt = true; }, 0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HardwarePageInput p = Page(c.model, "1.5", false, "Parallel port");
        c.set(p);
        CVELGRINDevice r = Named("Arm");
        // Starting from 3 and 1 proves that the collection writes both fields: a case that expects
        // 0 would fail if it merely left them alone.
        r.Channel = 3;
        r.SoftwareInterrupt = 1;
        double angles[6] = {};
        std::vector<std::string> log;
        ASSERT_EQ(CollectHardwarePage(p, r, angles, nullptr, log), 0);
        EXPECT_EQ(r.Extra6DOFOption, c.extra);
        EXPECT_EQ(r.Gimbal, c.gimbal);
        EXPECT_EQ(r.ReverseHandle, c.reverse);
        EXPECT_EQ(r.Zylith3Button, c.zylith3);
        EXPECT_EQ(r.SoftwareInterrupt, c.swInterrupt);
        EXPECT_EQ(r.Channel, c.channel);
    }
    // Not on a parallel port: no interrupt and no board number.
    HardwarePageInput p = Page("Tabrel", "1.5", false, "1394 port");
    // The same two options give interrupt 1 and channel 1 for the Tabrel on a parallel port in the
    // table above, so the interface alone makes the difference here.
    p.daisyChain = p.softwareInterrupt = true;
    CVELGRINDevice r = Named("Arm");
    double angles[6] = {};
    std::vector<std::string> log;
    CollectHardwarePage(p, r, angles, nullptr, log);
    EXPECT_EQ(r.SoftwareInterrupt, 0);
    EXPECT_EQ(r.Channel, 0);
}

TEST_F(Collection, AModelWithoutValuesOrBadAnglesLeaveTheRecord)
{
    struct Case
    {
        const char* what;
        const char* model;
        const char* badAngle; // text of angle 2, null: all good
        // A null or empty model gives 1, an unknown one -1. A bad angle gives its own bit,
        // 0x100000 shifted left by the index: angle 2 makes 0x400000.
        int result;
        const char* message;
    } cases[] = {
        {"the null model", "NULL", nullptr, 1, "Invalid Model Type in current VELGRIN device."},
        {"no model", "", nullptr, 1, "Invalid Model Type in current VELGRIN device."},
        {"an unknown model", "Vantor A", nullptr, -1,
         "Invalid model detected in current VELGRIN device."},
        {"an angle that is no number", "Tabrel", "abc", 0x400000,
         "Failed to get the Reset Angles from GUI, keeping the previous values."},
        {"nan", "Tabrel", "nan", 0x400000,
         "Failed to get the Reset Angles from GUI, keeping the previous values."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CVELGRINDevice r = Named("Arm");
        // Start from a model and an L1 that no good collection here would leave, so that a record
        // left alone can be told from one that was filled.
        r.ModelType = kModelVantor;
        r.L1 = 1;
        const double previous[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        SetResetAngles(r, previous);
        // Taken after the setup above, so the byte comparison below covers the whole record, the
        // reset angles included.
        const CVELGRINDevice before = r;
        HardwarePageInput p = Page(c.model, "1.5", false, "Parallel port");
        if (c.badAngle)
            p.resetAngleTexts[2] = c.badAngle;
        double angles[6] = {9, 9, 9, 9, 9, 9};
        std::vector<std::string> log;
        EXPECT_EQ(CollectHardwarePage(p, r, angles, nullptr, log), c.result);
        // Only the last message is compared, so more detailed ones may come before it.
        EXPECT_EQ(log.back(), c.message);
        double now[6];
        ResetAnglesOf(r, now);
        // One bad text keeps all six angles. The other five read well, yet none of them is stored,
        // so the record never mixes old and new angles.
        EXPECT_TRUE(std::equal(now, now + 6, previous));
        if (!c.badAngle)
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        else
            EXPECT_EQ(r.ModelType, kModelTabrel); // the rest was collected
    }
}

TEST_F(Collection, AdvanceEditsOutliveTheCollection)
{
    CVELGRINDevice r = Named("Arm");
    AdvanceEdits edits;
    // Show has to come before Read, which takes a text as an edit only when it differs from the
    // one shown.
    auto texts = edits.Show(r);
    texts[0] = "150.5"; // L1
    texts[14] = "4.25"; // NominalMaxForce
    std::vector<std::string> log;
    ASSERT_EQ(edits.Read(texts, r, log), 0);
    double angles[6] = {};
    // The edits are passed in this time, so 150.5 and 4.25 must survive although the collection
    // fills in the Kestal's values.
    ASSERT_EQ(
        CollectHardwarePage(Page("Kestal", "1.5", false, "1394 port"), r, angles, &edits, log), 0);
    EXPECT_EQ(r.L1, 150.5);
    EXPECT_EQ(r.NominalMaxForce, 4.25);
    EXPECT_EQ(r.L2, 133.35); // not edited: the model's value
    // After this the same collection puts 133.35 back into L1, which shows that 150.5 was kept by
    // the edits and not by the record.
    edits.Forget(&r);
    CollectHardwarePage(Page("Kestal", "1.5", false, "1394 port"), r, angles, &edits, log);
    EXPECT_EQ(r.L1, 133.35);
}

TEST_F(Collection, Ieee1394IdentityOnlyForRecordsOnIeee1394)
{
    // The basic board is added first and has the lower serial. Its text lowers the Kestal's force
    // from 3.3 to 3, which tells the cases which board was matched.
    AddBoard(5001, "Kestal_Basic");
    AddBoard(5002, "Kestal");
    struct Case
    {
        const char* what;
        const char* name;
        const char* model;
        const char* interfaceText;
        int32_t serial;
        // The serial changes only when the first device is taken, for -1 or for the default
        // record. An absent 777 stays as it was and gets the ordinary Kestal force.
        int32_t serialAfter;
        double maxForce;
    } cases[] = {
        {"a basic Kestal by serial", "Arm", "Kestal", "1394 port", 5001, 5001, 3},
        {"the first device for serial -1", "Arm", "Kestal", "1394 port", -1, 5001, 3},
        {"another Kestal", "Arm", "Kestal", "1394 port", 5002, 5002, 3.3},
        {"an absent device", "Arm", "Kestal", "1394 port", 777, 777, 3.3},
        {"the default record takes the first", "Default VELGRIN", "Kestal", "1394 port", 777, 5001,
         3},
        {"a Zylith on the basic board", "Arm", "Zylith", "1394 port", 5001, 5001, 7.9},
        {"a record on the LAN keeps its serial", "Arm", "Kestal", "LAN port", -1, -1, 3.3},
        {"a record on the parallel port too", "Default VELGRIN", "Tabrel", "Parallel port", -1, -1,
         7.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CVELGRINDevice r = Named(c.name);
        r.SerialNumber1394 = c.serial;
        double angles[6] = {};
        std::vector<std::string> log;
        ASSERT_EQ(CollectHardwarePage(Page(c.model, "1.5", false, c.interfaceText), r, angles,
                                      nullptr, log),
                  0);
        EXPECT_EQ(r.SerialNumber1394, c.serialAfter);
        EXPECT_EQ(r.NominalMaxForce, c.maxForce);
    }
}

TEST(FreshRecord, TheDefaultsOfTheModelItGets)
{
    constexpr double d = kDegreesToRadians;
    // These are -150, 240 and -150 degrees in full precision. The degree constant is rounded, so
    // 240 * d is 4.18879032 and not 4.18879020; the exact comparisons below therefore tell a
    // model's own angles from these.
    const double constructed[3] = {-2.6179938779914944, 4.1887902047863905, -2.6179938779914944};
    struct Case
    {
        int model;
        // With flag 0x08 the Vantor 6 DOF gets 90, 0 and 180 degrees; without it the
        // full-precision angles above stay.
        int flags;
        int card;
        double offsets[3];
        // Reset angles 3, 4 and 5 in this order.
        double angles[3];
        int column;
    } cases[] = {
        {kModelVantor, 0, kCardEPP, {0, 0, 0}, {constructed[0], constructed[1], constructed[2]}, 1},
        {kModelTabrel, 0, kCardEPP, {0, -100, 0}, {-165 * d, 165 * d, -165 * d}, 5},
        {kModelVantor6DOF,
         0,
         kCardEPP,
         {0, 0, 0},
         {constructed[0], constructed[1], constructed[2]},
         3},
        {kModelVantor6DOF, 0x08, kCardEPP, {0, 0, 0}, {90 * d, 0, 180 * d}, 3},
        {kModelKestal, 0, kCard1394, {0, -110, -35}, {-150 * d, 240 * d, -150 * d}, 6},
        {kModelZylith, 0, kCardEPP, {0, -100, -5}, {constructed[0], constructed[1], 180 * d}, 7},
        {kModelNull, 0, kCardNull, {0, 0, 0}, {constructed[0], constructed[1], constructed[2]}, 5},
        {kModelBrantel2DOF,
         0,
         kCard1394,
         {0, 0, 0},
         {constructed[0], constructed[1], constructed[2]},
         8},
    };
    CVELGRINDevice previous = Named("Old");
    previous.ModelType = kModelKestal; // what Add starts from: the defaults must not follow it
    // Index, EPP device and serial must carry over into the new record, while HighForce and
    // Channel are set to 1 here to show that they go back to 0.
    previous.DeviceIndex = 4;
    previous.EPPDevice = 3;
    previous.SerialNumber1394 = 1234;
    previous.HighForce = 1;
    previous.Channel = 1;
    for (const Case& c : cases)
    {
        // Model times 100 plus flags, so the two Vantor 6 DOF rows have different traces.
        SCOPED_TRACE(c.model * 100 + c.flags);
        CVELGRINDevice r;
        ASSERT_TRUE(MakeFreshRecord(c.model, c.flags, previous, "New", r));
        EXPECT_STREQ(r.DeviceName, "New");
        EXPECT_EQ(r.ModelType, c.model);
        EXPECT_EQ(r.CardType, c.card);
        EXPECT_EQ(r.DeviceIndex, 4);
        EXPECT_EQ(r.EPPDevice, 3);
        EXPECT_EQ(r.SerialNumber1394, 1234);
        EXPECT_EQ(r.HighForce, 0);
        EXPECT_EQ(r.Channel, 0);
        EXPECT_EQ(r.Gimbal, c.model == kModelBrantel2DOF ? 0 : 1);
        EXPECT_EQ(r.WorkspaceOffset1, c.offsets[1]);
        EXPECT_EQ(r.WorkspaceOffset2, c.offsets[2]);
        EXPECT_EQ(r.ResetAngle0, 0);
        EXPECT_EQ(r.ResetAngle3, c.angles[0]);
        EXPECT_EQ(r.ResetAngle4, c.angles[1]);
        EXPECT_EQ(r.ResetAngle5, c.angles[2]);
        EXPECT_EQ(r.L1, kModelDefaultTables[0][c.column]);
        EXPECT_EQ(r.NominalMaxForce, kModelDefaultTables[11][c.column]);
    }
    // Pins the rounded constant itself: the table above uses d on the expected side and would
    // follow a change to it.
    EXPECT_EQ(-165 * d, -2.8797933450000004);
    EXPECT_EQ(240 * d, 4.188790320000001);
    CVELGRINDevice untouched = Named("Keep");
    // 2 is not accepted as a model code. The call reports false and the record keeps its name.
    EXPECT_FALSE(MakeFreshRecord(2, 0, previous, "New", untouched));
    EXPECT_STREQ(untouched.DeviceName, "Keep");
    EXPECT_EQ(ModelChosenByFlags(0x01), kModelTabrel);
    // Two bits together, 0x04 and 0x08, still choose a single model; no bits at all choose the
    // null model.
    EXPECT_EQ(ModelChosenByFlags(0x0C), kModelVantor6DOF);
    EXPECT_EQ(ModelChosenByFlags(0x80), kModelZylith);
    EXPECT_EQ(ModelChosenByFlags(0), kModelNull);
}
