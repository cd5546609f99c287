// The device table behind the C interface: handles, one instance per name, the open errors
// and the fixed answers for a bad handle.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/CIOLibAPI.h"
#include "api_fixture.h"
#include "connections/connection_factory.h"
#include "sim/ieee1394_board.h"

namespace
{

using TableTest = ConfigDirTest;

// One entry of the bad-handle table. The wrapper fixes every argument except the handle, so
// functions with quite different signatures can run in one loop. The name is there for the failure
// message, since a lambda cannot tell which function it calls.
struct StatusCall
{
    const char* name;
    std::function<int(int)> call;
};

// Every function that answers a status code for a handle.
std::vector<StatusCall> StatusFunctions()
{
    // These buffers are static because the lambdas capture nothing and are called after this
    // function has returned. All entries share them, for input and output alike:
    // apply_encoders_sign, for example, gets l6 as both source and destination. No entry may rely
    // on what another one left in them.
    static float f3[3], f6[6], f16[16];
    static long l6[6];
    static double j[6][6];
    static int i1;
    static _VELGRIN_INFO_STRUCT info;
    // The arguments beside the handle are ordinary, valid-looking values, such as a maximum
    // velocity of 100, so that an error code can only come from the handle. The first entry is
    // disable_velgrin: run on an open handle, the list would close the device before reaching the
    // rest.
    return {
        {"disable_velgrin", [](int h) { return disable_velgrin(h); }},
        {"enable_velgrin_forces", [](int h) { return enable_velgrin_forces(h); }},
        {"enable_velgrin_forces_no_wait", [](int h) { return enable_velgrin_forces_no_wait(h); }},
        {"disable_velgrin_forces", [](int h) { return disable_velgrin_forces(h); }},
        {"disable_velgrin_forces_no_wait", [](int h) { return disable_velgrin_forces_no_wait(h); }},
        {"is_velgrin_forces_enabled", [](int h) { return is_velgrin_forces_enabled(h); }},
        {"velgrin_check_for_gimbal", [](int h) { return velgrin_check_for_gimbal(h); }},
        {"velgrin_check_for_pinch", [](int h) { return velgrin_check_for_pinch(h); }},
        {"velgrin_which_pinch", [](int h) { return velgrin_which_pinch(h); }},
        {"get_velgrin_info", [](int h) { return get_velgrin_info(h, &info, sizeof info); }},
        {"get_hardware_rev", [](int h) { return get_hardware_rev(h); }},
        {"update_velgrin", [](int h) { return update_velgrin(h); }},
        {"velgrin_status", [](int h) { return velgrin_status(h); }},
        {"unfiltered_device_fault", [](int h) { return unfiltered_device_fault(h); }},
        {"is_velgrin_reset_supported", [](int h) { return is_velgrin_reset_supported(h); }},
        {"velgrin_reset", [](int h) { return velgrin_reset(h); }},
        {"is_calibration_supported", [](int h) { return is_calibration_supported(h); }},
        {"get_calibration_status", [](int h) { return get_calibration_status(h, &i1); }},
        {"update_calibration", [](int h) { return update_calibration(h); }},
        {"set_velgrin_max_velocity", [](int h) { return set_velgrin_max_velocity(h, 100); }},
        {"enable_velgrin_velocity_check",
         [](int h) { return enable_velgrin_velocity_check(h, 1); }},
        {"is_velgrin_velocity_check_enabled",
         [](int h) { return is_velgrin_velocity_check_enabled(h); }},
        {"zero_force_saturation", [](int h) { return zero_force_saturation(h); }},
        {"truncate_force_saturation", [](int h) { return truncate_force_saturation(h); }},
        {"is_force_saturation_enabled", [](int h) { return is_force_saturation_enabled(h); }},
        {"enable_velgrin_force_check", [](int h) { return enable_velgrin_force_check(h, 1); }},
        {"is_velgrin_force_check_enabled", [](int h) { return is_velgrin_force_check_enabled(h); }},
        {"set_velgrin_ramp_forces_rate",
         [](int h) { return set_velgrin_ramp_forces_rate(h, 0.5f); }},
        {"enable_velgrin_ramp_forces", [](int h) { return enable_velgrin_ramp_forces(h, 1); }},
        {"is_velgrin_ramp_forces_enabled", [](int h) { return is_velgrin_ramp_forces_enabled(h); }},
        {"set_velgrin_force_kick_safety",
         [](int h) { return set_velgrin_force_kick_safety(h, 4.0f); }},
        {"enable_velgrin_force_kick_safety",
         [](int h) { return enable_velgrin_force_kick_safety(h, 1); }},
        {"is_velgrin_force_kick_safety_enabled",
         [](int h) { return is_velgrin_force_kick_safety_enabled(h); }},
        {"send_velgrin_force", [](int h) { return send_velgrin_force(h, f3); }},
        {"send_velgrin_force_6dof", [](int h) { return send_velgrin_force_6dof(h, f6); }},
        {"send_velgrin_joint_torques", [](int h) { return send_velgrin_joint_torques(h, f6); }},
        {"write_velgrin_joint_torques", [](int h) { return write_velgrin_joint_torques(h); }},
        {"get_velgrin_pos", [](int h) { return get_velgrin_pos(h, f3); }},
        {"get_velgrin_vel", [](int h) { return get_velgrin_vel(h, f3); }},
        {"get_velgrin_inst_vel", [](int h) { return get_velgrin_inst_vel(h, f3); }},
        {"get_velgrin_vel_6dof", [](int h) { return get_velgrin_vel_6dof(h, f6); }},
        {"get_stylus_switch", [](int h) { return get_stylus_switch(h, 0); }},
        {"get_stylus_presence", [](int h) { return get_stylus_presence(h); }},
        {"get_inkwell_switch", [](int h) { return get_inkwell_switch(h); }},
        {"get_stylus_matrix", [](int h) { return get_stylus_matrix(h, f16); }},
        {"get_velgrin_joint_angles", [](int h) { return get_velgrin_joint_angles(h, f6); }},
        {"get_velgrin_joint_vel", [](int h) { return get_velgrin_joint_vel(h, f6); }},
        {"get_velgrin_jacobian", [](int h) { return get_velgrin_jacobian(h, j); }},
        {"get_velgrin_encoders", [](int h) { return get_velgrin_encoders(h, f3); }},
        {"get_velgrin_encoders_6dof", [](int h) { return get_velgrin_encoders_6dof(h, f6); }},
        {"get_gimbal_encoders", [](int h) { return get_gimbal_encoders(h, f3); }},
        {"get_encoder_values", [](int h) { return get_encoder_values(h, l6); }},
        {"get_last_motor_dac_values", [](int h) { return get_last_motor_dac_values(h, l6); }},
        {"get_velgrin_temp", [](int h) { return get_velgrin_temp(h, f3); }},
        {"get_velgrin_temp_normalized", [](int h) { return get_velgrin_temp_normalized(h, f3); }},
        {"get_velgrin_temp_6dof", [](int h) { return get_velgrin_temp_6dof(h, f6); }},
        {"get_velgrin_temp_normalized_6dof",
         [](int h) { return get_velgrin_temp_normalized_6dof(h, f6); }},
        {"get_velgrin_temp_advance", [](int h) { return get_velgrin_temp_advance(h, 2, f6); }},
        {"set_velgrin_temp_advance", [](int h) { return set_velgrin_temp_advance(h, 2, f6); }},
        {"override_status_light", [](int h) { return override_status_light(h, 1); }},
        {"restore_status_light", [](int h) { return restore_status_light(h); }},
        {"is_status_light_enabled", [](int h) { return is_status_light_enabled(h); }},
        {"get_status_light", [](int h) { return get_status_light(h); }},
        {"set_joint_angle_references", [](int h) { return set_joint_angle_references(h, f3); }},
        {"apply_encoders_sign", [](int h) { return apply_encoders_sign(h, l6, l6); }},
        {"calc_joint_angles_from_enc", [](int h) { return calc_joint_angles_from_enc(h, l6, f6); }},
        {"calc_encoders_from_joint_angles",
         [](int h) { return calc_encoders_from_joint_angles(h, l6, f6); }},
        {"calc_endpoint_from_joint", [](int h) { return calc_endpoint_from_joint(h, f6, f16); }},
        {"command_motor_dac_values", [](int h) { return command_motor_dac_values(h, l6); }},
        {"command_motor_voltages", [](int h) { return command_motor_voltages(h, f6, f6); }},
        {"set_pinch_limits", [](int h) { return set_pinch_limits(h, 0, 1); }},
        {"is_pinch_calibrated", [](int h) { return is_pinch_calibrated(h); }},
    };
}

// The counterpart of StatusCall for functions whose return value is the reading itself. The result
// is widened to double so that float and double getters share one type; -11 is exact in both,
// which lets the caller compare with EXPECT_EQ instead of a tolerance.
struct FloatCall
{
    const char* name;
    std::function<double(int)> call;
};

// These getters have no separate status, so the error code travels in the same channel as the
// value: a bad handle gives -11.0. A new getter of this kind belongs here, one that returns an int
// status in StatusFunctions.
std::vector<FloatCall> ValueFunctions()
{
    return {
        {"get_velgrin_max_velocity", [](int h) { return get_velgrin_max_velocity(h); }},
        {"get_velgrin_ramp_forces_rate", [](int h) { return get_velgrin_ramp_forces_rate(h); }},
        {"get_velgrin_force_kick_safety", [](int h) { return get_velgrin_force_kick_safety(h); }},
        {"get_velgrin_inst_rate", [](int h) { return get_velgrin_inst_rate(h); }},
        {"get_velgrin_rate", [](int h) { return get_velgrin_rate(h); }},
        {"get_velgrin_nominal_max_stiffness",
         [](int h) { return get_velgrin_nominal_max_stiffness(h); }},
        {"get_velgrin_nominal_max_damping",
         [](int h) { return get_velgrin_nominal_max_damping(h); }},
        {"get_velgrin_nominal_max_force", [](int h) { return get_velgrin_nominal_max_force(h); }},
        {"get_velgrin_nominal_max_continuous_force",
         [](int h) { return get_velgrin_nominal_max_continuous_force(h); }},
        {"get_velgrin_nominal_max_torque_stiffness",
         [](int h) { return get_velgrin_nominal_max_torque_stiffness(h); }},
        {"get_velgrin_nominal_max_torque_damping",
         [](int h) { return get_velgrin_nominal_max_torque_damping(h); }},
        {"get_velgrin_nominal_max_torque_force",
         [](int h) { return get_velgrin_nominal_max_torque_force(h); }},
        {"get_velgrin_nominal_max_torque_continuous_force",
         [](int h) { return get_velgrin_nominal_max_torque_continuous_force(h); }},
        {"get_pinch_value", [](int h) { return get_pinch_value(h); }},
    };
}

// The bad handles are built from a table with one open and one closed slot, so that the test
// covers indexes outside the table as well as an index in range whose device is gone.
TEST_F(TableTest, EveryFunctionAnswersABadHandleWithItsFixedResult)
{
    AllowNull();
    WriteNullDevice("First");
    WriteNullDevice("Second");
    // The exact handles 0 and 1 hold only because the table starts empty, which the fixture's
    // TearDown ensures by closing every slot after each test. Slots are given out from the lowest
    // upwards.
    const int first = init_velgrin("First");
    const int second = init_velgrin("Second");
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 1);
    ASSERT_EQ(disable_velgrin(second), 0); // slot 1 is now closed

    // With 20 slots the valid indexes are 0 to 19, so 20 is the first one past the end and -1 the
    // last one before the start. The closed slot passes a pure range check and is caught only if
    // the slot itself is examined. 1000 and -20 lie far outside.
    for (const int handle : {20, -1, second, 1000, -20})
    {
        for (const StatusCall& f : StatusFunctions())
            EXPECT_EQ(f.call(handle), -11) << f.name << "(" << handle << ")";
        for (const FloatCall& f : ValueFunctions())
            EXPECT_EQ(f.call(handle), -11.0) << f.name << "(" << handle << ")";
        // Functions that return a pointer have no room for -11, so a null pointer is their error
        // answer. Callers must test it before they read through it.
        EXPECT_EQ(get_hardware_serial_number(handle), nullptr) << handle;
        EXPECT_EQ(get_velgrin_model_type(handle), nullptr) << handle;
        EXPECT_EQ(get_member_data(handle), nullptr) << handle;
        EXPECT_EQ(get_connection_data(handle), nullptr) << handle;
        EXPECT_EQ(get_calibration_data(handle), nullptr) << handle;
    }
    // The open device is untouched by all of that.
    EXPECT_EQ(update_velgrin(first), 0);
    EXPECT_STREQ(get_velgrin_model_type(first), "Null VELGRIN");
}

// Beta is opened first although Alpha is listed before it. An open that picks the first listed
// record must therefore give a new handle, and cannot pass by returning the device that happens to
// be open already.
TEST_F(TableTest, OneInstancePerNameAndTheEmptyNameOpensTheFirstListed)
{
    AllowNull();
    WriteNullDevice("Alpha");
    WriteNullDevice("Beta");
    const int beta = init_velgrin("Beta");
    ASSERT_GE(beta, 0);
    _VELGRIN_DEVICE_DATA* data = get_member_data(beta);
    // A second open by the same name returns the existing handle and keeps the same data block, so
    // pointers obtained earlier from get_member_data stay usable. The count of 1 shows that it
    // counts instances, not calls to init_velgrin.
    EXPECT_EQ(init_velgrin("Beta"), beta);
    EXPECT_EQ(get_member_data(beta), data);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 1);

    const int first = init_velgrin("");
    ASSERT_GE(first, 0);
    EXPECT_NE(first, beta);
    // Opening Alpha by its name yields the handle obtained above, which proves which record that
    // earlier open had chosen.
    EXPECT_EQ(init_velgrin("Alpha"), first);
    EXPECT_EQ(init_velgrin(""), first);
    EXPECT_EQ(init_velgrin("qmvrsAlpha"), first);
    // Six opens so far, but only two distinct devices, hence two instances.
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 2);

    // One close ends the device for every user of the handle.
    EXPECT_EQ(disable_velgrin(beta), 0);
    EXPECT_EQ(update_velgrin(beta), -11);
    // Beta was opened twice and closed once, and the count still drops from 2 to 1: opens are not
    // reference counted. Code that shares a handle has to agree on who closes it.
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 1);
}

TEST_F(TableTest, TheTwentyFirstDeviceFindsNoSlot)
{
    AllowNull();
    // Numbering from 100 gives each name three digits, so sorting by text and by number agree:
    // Dev100 comes first and Dev120 last. With plain 0 to 20, "Dev10" would sort before "Dev2".
    for (int i = 0; i < 21; ++i)
        WriteNullDevice("Dev" + std::to_string(100 + i));
    // Handle i belongs to Dev(100 + i), and the steps below depend on that: slot 7 holds Dev107.
    // An ASSERT stops the test here, because a gap in the table would make the checks for a full
    // table meaningless.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(init_velgrin(("Dev" + std::to_string(100 + i)).c_str()), i);
    // The device list holds 20 records, so a 21st file is not even listed.
    EXPECT_EQ(init_velgrin("Dev120"), -22);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 20);

    // An instance opened by itself finds the table full: InitVelgrin answers -1.
    CIOLibAPI extra;
    // Dev105 is a listed record, so the lookup is not what fails here; the answer is -1 for the
    // full table, not the -22 of an unlisted name. The cast is needed because InitVelgrin takes a
    // non-const char pointer.
    EXPECT_EQ(extra.InitVelgrin(const_cast<char*>("Dev105")), -1);
    EXPECT_EQ(extra.GetHandle(), -1);
    EXPECT_EQ(CIOLibAPI::AddVelgrin(&extra), -1);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 20);
    // Removing an instance that never got a slot is refused as well and must not lower the count.
    // The 19 expected after the next close confirms this: 20 less the one real removal.
    EXPECT_EQ(CIOLibAPI::RemoveVelgrin(&extra), -1);

    ASSERT_EQ(disable_velgrin(7), 0);
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 19);
    // Slot 7 is the only free one, so the reopened device gets the same number. A handle kept from
    // before a close can thus come to name a later device, and the number alone does not tell the
    // two apart.
    EXPECT_EQ(init_velgrin("Dev107"), 7);
}

// The block runs in a child process, because unloading can only be observed by ending a process.
// std::exit runs the static destructors and exit handlers, where the close has to happen;
// std::_Exit skips them and gives code 3, so a failed open is not mistaken for a clean exit. The
// instance is left undeleted on purpose: deleting it would bypass the path under test.
TEST_F(TableTest, UnloadClosesADeviceOpenedThroughTheExportedClass)
{
    AllowNull();
    WriteNullDevice("Direct");
    EXPECT_EXIT(
        {
            auto* instance = new CIOLibAPI;
            if (instance->InitVelgrin(const_cast<char*>("Direct")) < 0)
                std::_Exit(3);
            std::exit(0); // unload with the device open and no init_velgrin ever called
        },
        ::testing::ExitedWithCode(0), "");
    // Changes in the child's memory are lost with it, so the parent looks for the temperature file
    // that the child left in the shared directory.
    EXPECT_TRUE(std::filesystem::exists(Path("VELGRIN Temperature (Direct)")));
}

TEST_F(TableTest, OpenErrors)
{
    // Each record breaks one thing: the null model without permission, channel 4, a real model on
    // the null link, an unknown model letter, an unknown card type. Only the channel has a code of
    // its own, -5; the others end in -22 like a name with no record.
    WriteNullDevice("Nothing");
    WriteConfig("BadChannel", "ModelType=KESTAL\nCardType=1394\nChannel=4\n");
    WriteConfig("NullLink", "ModelType=KESTAL\nCardType=NULL\n");
    WriteConfig("NoModel", "ModelType=Q\nCardType=1394\n");
    WriteConfig("NoLink", "ModelType=KESTAL\nCardType=USB\n");
    // No file is written for this name. It checks that a name of 200 characters is handled as an
    // ordinary unlisted one.
    const std::string longName(200, 'x');
    struct Case
    {
        std::string name;
        bool allowNull;
        int expected;
    } cases[] = {
        {"Unlisted", false, -22},
        {"Nothing", false, -22}, // the null model without
                                 // ZQV_ALLOW_NULL_VELGRIN
        {"BadChannel", false, -5},
        {"NullLink", false, -22},
        {"NoModel", false, -22},
        {"NoLink", false, -22},
        {longName, false, -22},
    };
    for (const Case& c : cases)
    {
        if (c.allowNull)
            AllowNull();
        EXPECT_EQ(init_velgrin(c.name.c_str()), c.expected) << c.name.substr(0, 20);
        // A refused open must give back everything it took. A slot left occupied would show here
        // as a count above 0, at the very case that caused it.
        EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 0) << c.name.substr(0, 20);
    }
    // A null name is answered with an error like an unlisted one, so callers of the C interface
    // need not check for it first.
    EXPECT_EQ(init_velgrin(nullptr), -22);

    // The record that failed with -22 above now opens unchanged, so the environment variable alone
    // made the difference. It also has to be read at each open: a value remembered from the first
    // attempt would still refuse.
    AllowNull();
    const int h = init_velgrin("Nothing");
    EXPECT_GE(h, 0);
    EXPECT_STREQ(get_velgrin_model_type(h), "Null VELGRIN");
}

// What the IEEE 1394 link is handed.
int g_1394MakerCalls = 0;
// Starts at -1 so that a maker that was never called cannot be confused with one that was handed
// port 0.
int32_t g_1394Port = -1;
// Stands in for the real connection maker and notes what it is given. A plain function cannot
// capture, so the notes go into the globals above. Returning null ends the open right there, so no
// link object is needed.
CIOConnection* Record1394Open(_VELGRIN_DEVICE_DATA& data)
{
    ++g_1394MakerCalls;
    g_1394Port = data.ConnectionConfig.Port;
    return nullptr;
}

// Runs in two stages: first the normal maker opens the device against the simulated bus, then the
// recording maker shows which port the lookup by serial number produced.
TEST_F(TableTest, AnIeee1394DeviceIsFoundBySerialOnTheSimulatedBus)
{
    auto bus = std::make_shared<platform::Ieee1394Bus>();
    // Nodes are numbered in the order they are added: 111 gets index 0 and 222 index 1. Searching
    // for the second one matters, since a lookup that just left the port at 0 would otherwise
    // pass.
    for (uint32_t serial : {111u, 222u})
    {
        sim::Simulated1394BoardSettings settings;
        settings.serial = serial;
        settings.model = 5; // Kestal
        bus->AddNode(std::make_shared<sim::Simulated1394Board>(settings));
    }
    platform::SetIeee1394Bus(bus);
    WriteConfig("OnTheBus", "ModelType=KESTAL\nCardType=1394\n1394SerialNumber=222\n");
    WriteConfig("OffTheBus", "ModelType=KESTAL\nCardType=1394\n1394SerialNumber=333\n");

    const int handle = init_velgrin("OnTheBus");
    EXPECT_GE(handle, 0) << "the device found by its serial opens";
    // The close is needed for the second stage. While the device is open, another init_velgrin
    // with its name would return the existing handle and never reach the maker.
    EXPECT_EQ(disable_velgrin(handle), 0);
    // The link is handed the bus index that the serial number was found at.
    ConnectionMaker previous = SetConnectionMaker(ConnectionKind::IEEE1394, &Record1394Open);
    EXPECT_EQ(init_velgrin("OnTheBus"), kVelgrinNoDeviceModel);
    EXPECT_EQ(g_1394MakerCalls, 1);
    EXPECT_EQ(g_1394Port, 1) << "the bus index of serial 222";
    // Serial 333 is on no node, so the open fails during the lookup, before a connection is made.
    // The call counter staying at 1 distinguishes this from a failure inside the maker.
    EXPECT_EQ(init_velgrin("OffTheBus"), kVelgrinConfigError);
    EXPECT_EQ(g_1394MakerCalls, 1) << "no connection for a serial the bus does not have";
    EXPECT_EQ(CIOLibAPI::m_NumVelgrins, 0);
    // The maker and the bus are set for the whole process, so both are put back or later tests
    // would open devices against them. The checks above are EXPECTs rather than ASSERTs, so this
    // is reached even when one of them fails.
    SetConnectionMaker(ConnectionKind::IEEE1394, previous);
    platform::SetIeee1394Bus(nullptr);
}

// Each output is filled with known values first, so any write on the error path shows. Callers may
// therefore keep their last good reading when a call fails.
TEST_F(TableTest, OutputsStayUntouchedOnError)
{
    AllowNull();
    WriteNullDevice("Quiet");
    const int h = init_velgrin("Quiet");
    ASSERT_GE(h, 0);

    float gimbal[3] = {7, 8, 9};
    EXPECT_EQ(get_gimbal_encoders(h, gimbal), -3);
    EXPECT_EQ(gimbal[0], 7);
    EXPECT_EQ(gimbal[2], 9);

    const float volts[6] = {1, 1, 1, 0, 0, 0};
    float applied[6] = {5, 5, 5, 5, 5, 5};
    // The voltages are finite and the handle is open, so forces being off is the reason for -12.
    // The applied array is not even zeroed, so it must not be read as the voltages in effect.
    EXPECT_EQ(command_motor_voltages(h, volts, applied), -12); // forces are off
    for (float a : applied)
        EXPECT_EQ(a, 5);

    float pos[3] = {1, 2, 3};
    EXPECT_EQ(get_velgrin_pos(-1, pos), -11);
    EXPECT_EQ(pos[1], 2);
    long counts[6] = {4, 4, 4, 4, 4, 4};
    EXPECT_EQ(get_encoder_values(20, counts), -11);
    EXPECT_EQ(counts[5], 4);
}

// The flags array runs parallel to the list of records: flags[0] selects A1 and flags[1] selects
// B2. Neither device is opened; the answer comes from the records alone.
TEST_F(TableTest, ResetNeededAsksTheListedRecordsOfTheFlaggedPositions)
{
    WriteConfig("A1", "ModelType=P\nCardType=1394\n");
    WriteConfig("B2", "ModelType=A\nCardType=1394\n");
    // Neither 0 nor 1, so the first check proves that the call wrote a result. The return value
    // reports only whether the query worked.
    int result = -5;
    int flags[2] = {1, 0};
    EXPECT_EQ(is_velgrin_reset_needed(flags, 2, &result), 0);
    EXPECT_EQ(result, 0); // the Tabrel calibrates itself
    flags[1] = 1;
    EXPECT_EQ(is_velgrin_reset_needed(flags, 2, &result), 0);
    // With both positions flagged, one device that needs a reset is enough for 1, even though A1
    // alone gave 0.
    EXPECT_EQ(result, 1); // the Vantor needs its reset position
}

// The slot of a virtual operation of CIOLibAPI: under the Itanium C++ ABI a pointer to a
// virtual member holds 1 + the byte offset of its slot in the table.
template <typename Member> long SlotOf(Member member)
{
    // Such a pointer consists of two words, the function word and an adjustment of the object
    // pointer. The check guarantees that the copy below fills the array exactly.
    static_assert(sizeof(Member) == 2 * sizeof(uintptr_t));
    uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
    // An odd first word marks a virtual member; a non-virtual one holds its even code address and
    // gives -1, which matches no index. With 8-byte pointers, slot 3 is stored as 1 + 24 = 25, and
    // (25 - 1) / 8 gives 3 again.
    return (words[0] & 1u) != 0 ? static_cast<long>((words[0] - 1) / sizeof(void*)) : -1;
}

// Applications that use the exported class call its operations by slot.
TEST(ExportedClass, VirtualOperationsKeepTheirSlots)
{
    // The order of this array is the contract: entry i must sit in slot i. A virtual function
    // inserted in the middle of the class, or a virtual destructor declared ahead of these, shifts
    // the later slots and fails from that point on. New operations go after the last one, in the
    // class and here.
    const long slots[] = {
        SlotOf(&CIOLibAPI::InitVelgrin),
        SlotOf(&CIOLibAPI::DisableVelgrin),
        SlotOf(&CIOLibAPI::EnableVelgrinForces),
        SlotOf(&CIOLibAPI::DisableVelgrinForces),
        SlotOf(&CIOLibAPI::IsVelgrinForcesEnabled),
        SlotOf(&CIOLibAPI::CheckForGimbal),
        SlotOf(&CIOLibAPI::CheckForPinch),
        SlotOf(&CIOLibAPI::WhichPinch),
        SlotOf(&CIOLibAPI::GetVelgrinInfo),
        SlotOf(&CIOLibAPI::GetHardwareRevNum),
        SlotOf(&CIOLibAPI::GetVelgrinSerialNumber),
        SlotOf(&CIOLibAPI::GetVelgrinModelType),
        SlotOf(&CIOLibAPI::UpdateVelgrin),
        SlotOf(&CIOLibAPI::VelgrinStatus),
        SlotOf(&CIOLibAPI::IsVelgrinResetSupported),
        SlotOf(&CIOLibAPI::ResetVelgrin),
        SlotOf(&CIOLibAPI::IsCalibrationSupported),
        SlotOf(&CIOLibAPI::GetCalibrationStatus),
        SlotOf(&CIOLibAPI::UpdateCalibration),
        SlotOf(&CIOLibAPI::SetVelgrinMaxVelocity),
        SlotOf(&CIOLibAPI::GetVelgrinMaxVelocity),
        SlotOf(&CIOLibAPI::EnableVelgrinVelocityCheck),
        SlotOf(&CIOLibAPI::IsVelgrinVelocityCheckEnabled),
        SlotOf(&CIOLibAPI::ZeroForceSaturation),
        SlotOf(&CIOLibAPI::TruncateForceSaturation),
        SlotOf(&CIOLibAPI::IsVelgrinSaturationEnabled),
        SlotOf(&CIOLibAPI::EnableVelgrinForceCheck),
        SlotOf(&CIOLibAPI::IsVelgrinForceCheckEnabled),
        SlotOf(&CIOLibAPI::SetVelgrinRampForcesRate),
        SlotOf(&CIOLibAPI::GetVelgrinRampForcesRate),
        SlotOf(&CIOLibAPI::EnableVelgrinRampForces),
        SlotOf(&CIOLibAPI::IsVelgrinRampForcesEnabled),
        SlotOf(&CIOLibAPI::SetVelgrinForceKickSafety),
        SlotOf(&CIOLibAPI::GetVelgrinForceKickSafety),
        SlotOf(&CIOLibAPI::EnableVelgrinForceKickSafety),
        SlotOf(&CIOLibAPI::IsVelgrinForceKickSafetyEnabled),
        SlotOf(&CIOLibAPI::SendVelgrinForce),
        SlotOf(&CIOLibAPI::SendVelgrinForce6DOF),
        SlotOf(&CIOLibAPI::SendVelgrinJointTorques),
        SlotOf(&CIOLibAPI::ApplyEncoderSigns),
        SlotOf(&CIOLibAPI::GetVelgrinPos),
        SlotOf(&CIOLibAPI::GetVelgrinVel),
        SlotOf(&CIOLibAPI::GetVelgrinVel6DOF),
        SlotOf(&CIOLibAPI::GetVelgrinInstVel),
        SlotOf(&CIOLibAPI::GetVelgrinInstRate),
        SlotOf(&CIOLibAPI::GetVelgrinRate),
        SlotOf(&CIOLibAPI::GetStylusSwitch),
        SlotOf(&CIOLibAPI::GetStylusPresence),
        SlotOf(&CIOLibAPI::GetInkwellSwitch),
        SlotOf(&CIOLibAPI::GetVelgrinTemp),
        SlotOf(&CIOLibAPI::GetVelgrinTempNormalized),
        SlotOf(&CIOLibAPI::GetVelgrinTemp6DOF),
        SlotOf(&CIOLibAPI::GetVelgrinTempNormalized6DOF),
        SlotOf(&CIOLibAPI::GetVelgrinTempAdvance),
        SlotOf(&CIOLibAPI::SetVelgrinTempAdvance),
        SlotOf(&CIOLibAPI::GetEndpointTransform),
        SlotOf(&CIOLibAPI::GetJointAngles),
        SlotOf(&CIOLibAPI::GetJointVelocity),
        SlotOf(&CIOLibAPI::GetVelgrinJacobian),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxStiffness),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxDamping),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxForce),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxContinuousForce),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxTorqueStiffness),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxTorqueDamping),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxTorqueForce),
        SlotOf(&CIOLibAPI::GetVelgrinNominalMaxTorqueContinuousForce),
        SlotOf(&CIOLibAPI::OverrideStatusLight),
        SlotOf(&CIOLibAPI::RestoreStatusLight),
        SlotOf(&CIOLibAPI::IsStatusLightEnabled),
        SlotOf(&CIOLibAPI::ReadStatusLight),
        SlotOf(&CIOLibAPI::SetAngleOffsets),
        SlotOf(&CIOLibAPI::CalculateJointAngles),
        SlotOf(&CIOLibAPI::CalculateEncoders),
        SlotOf(&CIOLibAPI::CalculateEndpointTransform),
        SlotOf(&CIOLibAPI::EnableServoLoopTimer),
        SlotOf(&CIOLibAPI::SetServoLoopRate),
        SlotOf(&CIOLibAPI::GetServoLoopRate),
        SlotOf(&CIOLibAPI::GetLibraryVersion),
        SlotOf(&CIOLibAPI::GetEncoderValues),
        SlotOf(&CIOLibAPI::GetPinchValue),
        SlotOf(&CIOLibAPI::SetPinchLimits),
        SlotOf(&CIOLibAPI::IsPinchCalibrated),
        SlotOf(&CIOLibAPI::ReadPinchParameters),
        SlotOf(&CIOLibAPI::WritePinchParameters),
        SlotOf(&CIOLibAPI::CommandMotorDACValues),
        SlotOf(&CIOLibAPI::GetLastMotorDACValues),
        SlotOf(&CIOLibAPI::CommandMotorVoltages),
        SlotOf(&CIOLibAPI::GetUnfilteredDeviceFault),
    };
    // The loop checks only the entries that are present, so an operation dropped from the end of
    // the list would go unnoticed without this fixed count.
    static_assert(std::size(slots) == 89);
    for (size_t i = 0; i < std::size(slots); ++i)
        EXPECT_EQ(slots[i], static_cast<long>(i)) << "operation #" << i;
}

// Both texts are available without an open device, so this test needs no fixture and no
// configuration directory.
TEST(LibraryTexts, VendorAndVersion)
{
    EXPECT_STREQ(get_vendor_string(), "Ostrel");
    EXPECT_STREQ(get_library_version(), "5.1.7");
}

} // namespace
