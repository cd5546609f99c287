/*
 * Tests the thermal model of the motors: saving and restoring temperatures in a text file, cooling
 * while the device was closed, stepping the model from DAC counts, and the queries on top of it.
 * Nearly all tests start from SetTestMotors, which gives the six motors equal parameters, so
 * differences come from the temperatures and commands a test sets. The file tests write real files
 * in a temporary configuration directory and pass the current time in, so the elapsed time is
 * exact. The model tests call the step functions directly on a state, while the queries go through
 * the device data, whose model number decides how many motors count and whether winding or housing
 * is reported.
 */
#include "devices/motor_temperature.h"

#include "base/diagnostic_log.h"
#include "config/device_config.h"
#include "devices/device_data.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Comparisons such as greater-than are false for this value, so a check written as "temperature
// above limit" would let it pass. The tests feed it in to require the refusing answer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 2100-01-01 00:00:00 UTC: past the end of signed 32-bit time.
constexpr int64_t kFarFuture = 4102444800;
// Its low 32 bits as a signed number, as a 32-bit writer stores it.
constexpr int64_t kFarFutureLow32 = kFarFuture - (int64_t{1} << 32);

// One set of motor parameters for the model and the cooling; the expected values of the
// tests were worked out by hand from the formulas of the model with these numbers.
void SetTestMotors(MotorThermalState& st)
{
    // The defaults come first and put all temperatures at the ambient 26. They also supply what is
    // not set below, such as the offset and idle currents that keep heating a motor without a
    // command.
    SetThermalStateDefaults(st);
    for (int i = 0; i < 6; ++i)
    {
        st.WindingMass[i] = 0.01;
        st.HousingMass[i] = 0.1;
        st.WindingResistance[i] = 5.0;
        st.ResWindingHousing[i] = 3.0;
        st.ResHousingAmbient[i] = 12.0;
        // With this factor 10000 counts are 1 A.
        st.AmpsPerCount[i] = 1e-4;
        st.TempLimit[i] = 90.0;
        st.CoolMargin[i] = 6.0;
        st.CoolCoeff1[i] = 0.0008;
        st.CoolCoeff2[i] = 670.0;
        st.CoolCoeff3[i] = 570.0;
        st.CoolCoeff4[i] = 0.09;
        st.CoolCoeff5[i] = 1.3e-6;
        st.CoolCoeff6[i] = 0.09;
        st.CoolCoeff7[i] = 0.0007;
    }
}

// Motor i gets the given values plus i, so a value that ends up at the wrong motor or on the wrong
// line of the file shows.
void SetTemperatures(MotorThermalState& st, double winding, double housing)
{
    for (int i = 0; i < 6; ++i)
    {
        st.WindingTemp[i] = winding + i;
        st.HousingTemp[i] = housing + i;
    }
}

// Sends the temperature and log files of a test to a fresh directory by way of the environment
// variable, and puts the variable and the disk back afterwards.
class TemperatureFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Read before it is overwritten. The optional keeps "was not set" apart from a value, and
        // TearDown needs the difference to choose between setting and unsetting.
        saved = platform::GetEnv("VELGRIN_CONFIG_DIRECTORY");
        // mkdtemp replaces the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/velgrin-thermal-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", dir.c_str());
        SetTestMotors(state);
    }

    void TearDown() override
    {
        if (saved)
        {
            platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", saved->c_str());
        }
        else
        {
            platform::UnsetEnv("VELGRIN_CONFIG_DIRECTORY");
        }
        fs::remove_all(dir);
    }

    // Spells the expected name out instead of asking GetTemperatureFilePath, so that the path test
    // compares two independent results. The other file tests depend on both agreeing.
    std::string FilePath() const { return dir + "/VELGRIN Temperature (Test Arm)"; }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the code under test opens it.
    void WriteRaw(const std::string& text) const { std::ofstream(FilePath()) << text; }

    std::string ReadRaw() const
    {
        std::ifstream in(FilePath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string Body(const char* line3 = "61.00 62.00 63.00")
    {
        return std::string("60.00 61.00 62.00\n40.00 41.00 42.00\n") + line3 +
               "\n43.00 44.00 45.00\n";
    }

    std::optional<std::string> saved;
    std::string dir;
    MotorThermalState state;
};

} // namespace

TEST_F(TemperatureFile, PathIsPerDeviceInTheConfigurationDirectory)
{
    char path[kMaxConfigPath];
    ASSERT_TRUE(GetTemperatureFilePath(path, "Test Arm"));
    EXPECT_EQ(std::string(path), FilePath());
    // An empty name and one that would lead out of the configuration directory are refused,
    // because the name becomes part of the path.
    EXPECT_FALSE(GetTemperatureFilePath(path, ""));
    EXPECT_FALSE(GetTemperatureFilePath(path, "../escape"));
}

TEST_F(TemperatureFile, WrittenAndReadBackWithoutTimePassing)
{
    // Two decimals are stored, so 95.004 comes back as 95.00 and 40.006 as 40.01. The expected
    // values below are the rounded ones.
    SetTemperatures(state, 95.004, 40.006); // above the limit: reading back keeps it
    WriteTemperatureFileAt(state, "Test Arm", kFarFuture);
    EXPECT_EQ(ReadRaw(), "95.00 96.00 97.00\n40.01 41.01 42.01\n98.00 99.00 100.00\n"
                         "43.01 44.01 45.01\n4102444800\n");

    // Back to 26 everywhere, so the temperatures checked next can only come from the file.
    SetTestMotors(state);
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ(state.WindingTemp[i], 95.0 + i);
        EXPECT_DOUBLE_EQ(state.HousingTemp[i], 40.01 + i);
    }
    // Replaced atomically: no temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(TemperatureFile, MissingFileLeavesTheTemperatures)
{
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(state.WindingTemp[i], 26.0);
        EXPECT_EQ(state.HousingTemp[i], 26.0);
    }
}

TEST_F(TemperatureFile, DayOldFileHasCooledToAmbient)
{
    // Writing time and reading time are 86400 seconds apart, so the restored 60 and 40 degrees go
    // through the cooling before they reach the state.
    WriteRaw(Body() + std::to_string(kFarFuture - 86400) + "\n");
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(state.WindingTemp[i], 26.0) << i;
        EXPECT_EQ(state.HousingTemp[i], 26.0) << i;
    }
}

TEST_F(TemperatureFile, DamagedLinesGiveAmbientForTheirMotorsOnly)
{
    struct Case
    {
        const char* what;
        const char* line3;
    } cases[] = {{"words", "sixty one"}, {"two numbers", "61.0 62.0"}, {"empty", ""}};
    for (const Case& c : cases)
    {
        SetTestMotors(state);
        WriteRaw(Body(c.line3) + std::to_string(kFarFuture) + "\n");
        ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
        EXPECT_EQ(state.WindingTemp[0], 60.0) << c.what;
        EXPECT_EQ(state.HousingTemp[2], 42.0) << c.what;
        for (int i = 3; i < 6; ++i)
        {
            EXPECT_EQ(state.WindingTemp[i], 26.0) << c.what;
            EXPECT_EQ(state.HousingTemp[i], 40.0 + i) << c.what; // line 4 still read
        }
    }
}

// A file that no motor could have written (a winding model fed with counts beyond the DAC
// once saved 98941384 C) must not lock the forces out on the next open.
TEST_F(TemperatureFile, ValuesThatAreNoTemperatureAreNotRestored)
{
    SetTestMotors(state);
    SetTemperatures(state, 33.0, 31.0);
    WriteRaw("nan inf -inf\n40 98941384 -300\n1e999 62 1000.5\n43 44 1000\n" +
             std::to_string(kFarFuture) + "\n");
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    // SetTemperatures gives motor i 33 + i and 31 + i.
    const double winding[6] = {33, 34, 35, 36, 62, 38};
    const double housing[6] = {40, 32, 33, 43, 44, 1000};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(state.WindingTemp[i], winding[i]) << i;
        EXPECT_EQ(state.HousingTemp[i], housing[i]) << i;
    }
}

// The time of writing in both of its forms, and clocks that disagree with it.
TEST_F(TemperatureFile, TimeOfWriting)
{
    // The expected result for an hour of cooling is taken from the cooling function itself. The
    // file cases then check only that the reader works out 3600 seconds and applies them.
    MotorThermalState hourCooled;
    SetTestMotors(hourCooled);
    hourCooled.WindingTemp[0] = 60;
    hourCooled.HousingTemp[0] = 40;
    CoolMotorTemperatures(hourCooled, 3600);
    // Without a real drop here, the "an hour later" cases could not be told from "no time passed".
    ASSERT_LT(hourCooled.WindingTemp[0], 59.0);

    // A 32-bit writer stores 4102444800 as 4102444800 - 4294967296 = -192522496, and the reader
    // has to recognise that as the same moment. A missing time, one in the future and one too long
    // for 64 bits all count as no time passed. The smallest 64-bit number counts as long ago and
    // gives ambient; a plain subtraction from the current time would overflow with it.
    struct Case
    {
        const char* what;
        std::string line5;
        int64_t now;
        double winding0; // expected
    } cases[] = {
        {"64-bit, no time passed", std::to_string(kFarFuture), kFarFuture, 60.0},
        {"32-bit before 2038", "1700000000", 1700000000, 60.0},
        {"32-bit after 2038, no time passed", std::to_string(kFarFutureLow32), kFarFuture, 60.0},
        {"32-bit after 2038, an hour later", std::to_string(kFarFutureLow32), kFarFuture + 3600,
         hourCooled.WindingTemp[0]},
        {"64-bit, an hour later", std::to_string(kFarFuture), kFarFuture + 3600,
         hourCooled.WindingTemp[0]},
        {"no time: written now", "", kFarFuture, 60.0},
        {"clock set back a day", std::to_string(kFarFuture + 86400), kFarFuture, 60.0},
        {"time far out of range", "-9223372036854775808", kFarFuture, 26.0},
        {"time beyond 64 bits", "99999999999999999999999", kFarFuture, 60.0},
    };
    for (const Case& c : cases)
    {
        SetTestMotors(state);
        WriteRaw(Body() + c.line5 + "\n");
        ReadTemperatureFileAt(state, "Test Arm", c.now);
        EXPECT_NEAR(state.WindingTemp[0], c.winding0, 1e-9) << c.what;
        // Looks at all six motors, since a wrong elapsed time could spoil the others while motor 0
        // still matches.
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_TRUE(std::isfinite(state.WindingTemp[i])) << c.what;
            EXPECT_TRUE(std::isfinite(state.HousingTemp[i])) << c.what;
        }
    }
}

// With the housing warmer than the winding, a negative elapsed time would run the
// exponentials backwards to minus infinity, which the clamp to ambient turns into "cool".
TEST_F(TemperatureFile, ClockSetBackDoesNotCool)
{
    // Seconds by which the time in the file lies ahead of the current time. The smallest ones
    // matter too, because a short negative time could shift the values only slightly.
    for (int64_t back : {5, 60, 86400})
    {
        SetTestMotors(state);
        // Motors 0 and 3 have a winding of 30 and a housing of 80, the order that goes wrong with
        // negative time. All values have to come back exactly as written.
        WriteRaw("30.00 61.00 62.00\n80.00 41.00 42.00\n30.00 31.00 32.00\n80.00 81.00 82.00\n" +
                 std::to_string(kFarFuture + back) + "\n");
        ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
        EXPECT_EQ(state.WindingTemp[0], 30.0) << back;
        EXPECT_EQ(state.HousingTemp[0], 80.0) << back;
        EXPECT_EQ(state.WindingTemp[3], 30.0) << back;
        EXPECT_EQ(state.HousingTemp[5], 82.0) << back;
    }
}

// The update type decides what is saved. With kThermalMeasured it is the measured arrays, though
// the model's own temperatures still stand at 26, and reading puts them into the ordinary winding
// and housing fields.
TEST_F(TemperatureFile, MeasuredAndUnknownUpdateTypes)
{
    for (int i = 0; i < 6; ++i)
    {
        state.MeasuredWindingTemp[i] = 50.0 + i;
        state.MeasuredHousingTemp[i] = 30.0 + i;
    }
    state.UpdateType = kThermalMeasured;
    WriteTemperatureFileAt(state, "Test Arm", kFarFuture);
    EXPECT_EQ(ReadRaw(), "50.00 51.00 52.00\n30.00 31.00 32.00\n53.00 54.00 55.00\n"
                         "33.00 34.00 35.00\n4102444800\n");
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    EXPECT_EQ(state.WindingTemp[5], 55.0);
    EXPECT_EQ(state.HousingTemp[4], 34.0);

    // No source of temperatures is known for this type, so the file gets the limit of 90 for
    // winding and housing alike. A later open then starts from hot motors instead of cool ones.
    state.UpdateType = 7;
    WriteTemperatureFileAt(state, "Test Arm", kFarFuture);
    EXPECT_EQ(ReadRaw(), "90.00 90.00 90.00\n90.00 90.00 90.00\n90.00 90.00 90.00\n"
                         "90.00 90.00 90.00\n4102444800\n");
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    EXPECT_EQ(state.WindingTemp[0], 90.0);
    EXPECT_EQ(state.HousingTemp[5], 90.0);
}

// Provokes the four failures one after another and looks for their messages in the log, which is
// written to the same temporary directory.
TEST_F(TemperatureFile, FailuresAreLogged)
{
    SetDebugLevel(1);
    ASSERT_TRUE(OpenLogFile("Test Arm"));
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture); // no file yet
    // From here on the type is unknown, so the read fails for that reason and no longer for the
    // missing file.
    state.UpdateType = 3;
    ReadTemperatureFileAt(state, "Test Arm", kFarFuture);
    WriteTemperatureFileAt(state, "Test Arm", kFarFuture);
    const int32_t dac[6] = {};
    EXPECT_EQ(UpdateTemperatureModel(dac, 1000, state), -1);
    // Closed before it is read, so that buffered text has reached the disk. The debug level is
    // process-wide and goes back to 0 for the tests that follow.
    CloseLogFile();
    SetDebugLevel(0);

    std::string log;
    for (const auto& entry : fs::directory_iterator(dir))
    {
        // rfind with position 0 tests for a prefix, which allows for whatever follows in the name.
        // It also passes over the temperature file that the failed write left in the directory.
        if (entry.path().filename().string().rfind("VELGRIN Log (Test Arm)", 0) == 0)
        {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            log = text.str();
        }
    }
    EXPECT_NE(log.find("Read Temperature File failed " + FilePath() + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Read Temperature File failed: unknown model update type 3\n"),
              std::string::npos);
    EXPECT_NE(log.find("Write Temperature File failed: unknown model update type 3\n"),
              std::string::npos);
    EXPECT_NE(log.find("Update Temperature model failed: unknown model update type 3\n"),
              std::string::npos);
}

TEST(MotorCooling, AnalyticCoolingOverTime)
{
    MotorThermalState st;
    SetTestMotors(st);
    struct Case
    {
        int64_t seconds;
        double winding, housing;
    } cases[] = {
        {1, 68.3820292200705, 50.0}, // the housing would warm: it keeps its value
        {100, 49.6925566112479, 49.2455349377658},
        {600, 42.694245597861, 42.3809154757961},
        {3600, 28.0443176882921, 28.00594840068},
        {86400, 26.0, 26.0}, // never below ambient
    };
    for (const Case& c : cases)
    {
        SetTemperatures(st, 70.0, 50.0);
        st.WindingTemp[0] = 70.0;
        st.HousingTemp[0] = 50.0;
        CoolMotorTemperatures(st, c.seconds);
        EXPECT_NEAR(st.WindingTemp[0], c.winding, 1e-9) << c.seconds;
        EXPECT_NEAR(st.HousingTemp[0], c.housing, 1e-9) << c.seconds;
    }
}

// Holds a state with the test motors. The tests with several cases call SetUp again for each one,
// so it has to rebuild the state completely and must not depend on being called once.
class ThermalModel : public ::testing::Test
{
protected:
    void SetUp() override { SetTestMotors(st); }
    MotorThermalState st;
};

// One step of each model form against values worked out by hand from the model's formulas.
TEST_F(ThermalModel, OneStepOfEachForm)
{
    using Step = int (*)(const int32_t*, double, MotorThermalState&);
    // The first two rows differ only in the command, as all motors have equal parameters. 10000
    // counts add 1 A to the offset of 0.075 A, and the resistance is up by 0.00392 per degree
    // above 26, a factor of 1.13328 at 60. The command thus adds 5 * 1.13328 * (1.075^2 - 0.075^2)
    // / 3850 = 0.00169256 degrees, the difference of the two expected windings. The row at rest
    // shows the offset and idle currents alone, about 0.000095 degrees.
    struct Case
    {
        const char* what;
        Step step;
        int motor;
        double winding, housing;
        int32_t dac;
        double expectedWinding, expectedHousing;
    } cases[] = {
        {"three motors", UpdateTemperatureModel, 0, 60, 40, 10000, 59.9971001840144,
         40.0004163880839},
        {"three motors, no command", UpdateTemperatureModel, 1, 60, 40, 0, 59.9954076229754,
         40.0004163880839},
        {"three motors, negative", UpdateTemperatureModel, 2, 30, 28, -500, 30.0001050790302,
         28.0000004154568},
        {"three motors at rest", UpdateTemperatureModel, 0, 26, 26, 0,
         26.0 + 5.0 * (0.075 * 0.075 + 0.26 * 0.26) / (1000 * 385 * 0.01), 26.0},
        {"six motors", UpdateTemperatureModel6DOF, 4, 60, 40, 10000, 59.9997401904762,
         40.0001267281106},
        {"six motors, negative", UpdateTemperatureModel6DOF, 5, 45, 30, -4000, 44.9989245672727,
         30.0001075268817},
        {"two motors", UpdateTemperatureModel2DOF, 1, 60, 40, 10000, 59.9995670995671,
         40.0001267281106},
        {"two motors, negative", UpdateTemperatureModel2DOF, 0, 45, 30, -4000, 44.9989090909091,
         30.0001075268817},
        {"Kestal, current limited", UpdateTemperatureModelKestal, 0, 50, 45, 20000, 50.002658094781,
         45.0000019201229},
        {"Kestal", UpdateTemperatureModelKestal, 1, 50, 45, 1000, 49.9995800865801,
         45.0000019201229},
        {"Kestal, negative", UpdateTemperatureModelKestal, 2, 40, 30, -3000, 39.9992510822511,
         30.000069124424},
    };
    for (const Case& c : cases)
    {
        SetUp();
        st.WindingTemp[c.motor] = c.winding;
        st.HousingTemp[c.motor] = c.housing;
        int32_t dac[6] = {0, 0, 0, 0, 0, 0};
        // Only the motor under test gets a command; the others stay at ambient and well below the
        // limit, so the return value is 0.
        dac[c.motor] = c.dac;
        EXPECT_EQ(c.step(dac, 1000.0, st), 0) << c.what;
        // The tolerance is this tight because one step moves little: in one row the housing rises
        // by just 0.0000004.
        EXPECT_NEAR(st.WindingTemp[c.motor], c.expectedWinding, 1e-10) << c.what;
        EXPECT_NEAR(st.HousingTemp[c.motor], c.expectedHousing, 1e-10) << c.what;
    }
}

// All six motors get a command and a winding 10 degrees above the housing, whichever model is
// stepped. A motor that belongs to the model must move, and the rest must keep their starting
// value to the last bit.
TEST_F(ThermalModel, MotorsStepped)
{
    struct Case
    {
        int (*step)(const int32_t*, double, MotorThermalState&);
        int motors;
    } cases[] = {{UpdateTemperatureModel, 3},
                 {UpdateTemperatureModel2DOF, 2},
                 {UpdateTemperatureModel6DOF, 6},
                 {UpdateTemperatureModelKestal, 3}};
    for (const Case& c : cases)
    {
        SetUp();
        SetTemperatures(st, 50, 40);
        const int32_t dac[6] = {3000, 3000, 3000, 3000, 3000, 3000};
        c.step(dac, 1000, st);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(st.WindingTemp[i] != 50.0 + i, i < c.motors) << c.motors << " " << i;
        }
    }
}

// The step length is the inverse of the rate, so a rate of zero would divide by zero and a
// negative one would run time backwards. Anything under 100 has to give the very result of 100 Hz,
// a step of 10 ms.
TEST_F(ThermalModel, SlowRatesCountAsOneHundredHertz)
{
    const int32_t dac[6] = {20000, 0, 0, 0, 0, 0};
    MotorThermalState at100 = st;
    UpdateTemperatureModel(dac, 100, at100);
    // The value that is not a number has to be caught too, which a simple "less than 100" test
    // would miss.
    for (double rate : {50.0, 0.0, -10.0, kNaN})
    {
        // A step changes the state it is given, so each rate starts from a copy.
        MotorThermalState s = st;
        UpdateTemperatureModel(dac, rate, s);
        EXPECT_EQ(s.WindingTemp[0], at100.WindingTemp[0]) << rate;
    }
}

TEST_F(ThermalModel, OverTheLimit)
{
    const int32_t dac[6] = {30000, 0, 0, 0, 0, 0};
    struct Case
    {
        const char* what;
        int (*step)(const int32_t*, double, MotorThermalState&);
        double winding, housing, limit;
        int result;
    } cases[] = {
        {"three motors, winding crosses", UpdateTemperatureModel, 89.999, 85, 90, -1},
        {"three motors, well below", UpdateTemperatureModel, 60, 50, 90, 0},
        {"Kestal checks the housing", UpdateTemperatureModelKestal, 95, 60, 90, 0},
        {"Kestal, housing over", UpdateTemperatureModelKestal, 60, 90.5, 90, -1},
        {"two motors", UpdateTemperatureModel2DOF, 91, 60, 90, -1},
        {"six motors", UpdateTemperatureModel6DOF, 91, 60, 90, -1},
        {"winding not a number", UpdateTemperatureModel, kNaN, 60, 90, -1},
        {"housing not a number", UpdateTemperatureModelKestal, 60, kNaN, 90, -1},
        {"limit not a number", UpdateTemperatureModel6DOF, 60, 50, kNaN, -1},
    };
    for (const Case& c : cases)
    {
        SetUp();
        st.WindingTemp[0] = c.winding;
        st.HousingTemp[0] = c.housing;
        st.TempLimit[0] = c.limit;
        EXPECT_EQ(c.step(dac, 1000, st), c.result) << c.what;
    }
}

// With measured temperatures the step does not compute anything from the counts; it takes over the
// measured values of its three motors and compares them with the limit. The fourth motor stays at
// 26 although a measurement is present for it.
TEST_F(ThermalModel, MeasuredTemperaturesInTheThreeMotorModel)
{
    st.UpdateType = kThermalMeasured;
    for (int i = 0; i < 6; ++i)
    {
        st.MeasuredWindingTemp[i] = 70;
        st.MeasuredHousingTemp[i] = 50;
    }
    const int32_t dac[6] = {};
    EXPECT_EQ(UpdateTemperatureModel(dac, 1000, st), 0);
    EXPECT_EQ(st.WindingTemp[2], 70.0);
    EXPECT_EQ(st.HousingTemp[2], 50.0);
    EXPECT_EQ(st.WindingTemp[3], 26.0);
    // One motor above 90 is enough for the result -1.
    st.MeasuredWindingTemp[1] = 91;
    EXPECT_EQ(UpdateTemperatureModel(dac, 1000, st), -1);

    st.UpdateType = 2;
    EXPECT_EQ(UpdateTemperatureModel(dac, 1000, st), -1);
}

// A divisor of zero (set directly or through a heat-flow base of zero) or a tiny one must
// not send the model to infinity: the flows are bounded by what meets the two sides.
TEST_F(ThermalModel, DegenerateDivisorsStayFinite)
{
    // The kinds are those of SetVelgrinTempAdvance: 6 sets the divisor between winding and
    // housing, 7 the one between housing and ambient, and 8 the heat-flow base from which both are
    // computed.
    struct Case
    {
        const char* what;
        int kind;
        double value;
    } cases[] = {{"heat-flow base 0", 8, 0.0},
                 {"winding divisor 0", 6, 0.0},
                 {"housing divisor 0", 7, 0.0},
                 {"tiny divisors", 8, 1e-300},
                 {"negative divisor", 6, -1e-3}};
    for (const Case& c : cases)
    {
        _VELGRIN_DEVICE_DATA data;
        SetDeviceDataDefaults(data);
        data.ModelType = kModelTabrel;
        // Must come before the setter below, since it resets the whole thermal state.
        SetTestMotors(data.MotorThermalState);
        const double v[6] = {c.value, c.value, c.value, c.value, c.value, c.value};
        SetVelgrinTempAdvance(data, c.kind, v);
        MotorThermalState& s = data.MotorThermalState;
        s.WindingTemp[0] = 80;
        s.HousingTemp[0] = 30;
        const int32_t dac[6] = {20000, -20000, 0, 0, 0, 0};
        // 5000 steps at 1000 Hz are five seconds, enough for a growing oscillation to show. The
        // second motor gets a negative command, as heating must not depend on the sign.
        for (int tick = 0; tick < 5000; ++tick)
        {
            UpdateTemperatureModel(dac, 1000, s);
        }
        for (int i = 0; i < 3; ++i)
        {
            ASSERT_TRUE(std::isfinite(s.WindingTemp[i])) << c.what << " motor " << i;
            ASSERT_TRUE(std::isfinite(s.HousingTemp[i])) << c.what << " motor " << i;
            // Heat may flow out only down to ambient; the small allowance is for rounding.
            EXPECT_GE(s.HousingTemp[i], s.AmbientTemp - 1e-9) << c.what;
            EXPECT_LT(s.WindingTemp[i], 200.0) << c.what;
        }
    }
}

TEST(MotorCoolDown, StillTooWarmUntilTheMarginIsReached)
{
    _VELGRIN_DEVICE_DATA data;
    SetDeviceDataDefaults(data);
    SetTestMotors(data.MotorThermalState);
    MotorThermalState& st = data.MotorThermalState;
    struct Case
    {
        const char* what;
        int model;
        double winding, housing;
        bool warm;
    } cases[] = {
        {"cooled", kModelVantor, 80, 95, false},
        {"exactly at the margin", kModelVantor, 84, 30, false},
        {"within the margin", kModelVantor, 84.5, 30, true},
        {"Kestal compares the housing", kModelKestal, 95, 80, false},
        {"Kestal housing warm", kModelKestal, 30, 85, true},
        {"not a number", kModelVantor, kNaN, 30, true},
    };
    for (const Case& c : cases)
    {
        data.ModelType = c.model;
        st.WindingTemp[2] = c.winding;
        st.HousingTemp[2] = c.housing;
        // The case sits in the third motor: a count of 3 includes it, and a count of 2 must ignore
        // it however warm it is.
        EXPECT_EQ(AreMotorsStillTooWarm(data, 3), c.warm) << c.what;
        EXPECT_FALSE(AreMotorsStillTooWarm(data, 2)) << c.what; // motor 2 not counted
    }
}

// Windings start at 40, housings at 30 and limits at 86, each plus the motor number, so a returned
// number tells which quantity and which motor it came from.
class TemperatureQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDeviceDataDefaults(data);
        MotorThermalState& st = data.MotorThermalState;
        SetTestMotors(st);
        for (int i = 0; i < 6; ++i)
        {
            st.WindingTemp[i] = 40.0 + i;
            st.HousingTemp[i] = 30.0 + i;
            st.TempLimit[i] = 86.0 + i;
        }
    }
    _VELGRIN_DEVICE_DATA data;
};

// The Vantor models report the winding, Kestal and Brantel the housing. In the six-value form the
// entries past the third are set to zero unless the model has six motors.
TEST_F(TemperatureQueries, TemperaturesByModel)
{
    struct Case
    {
        int model;
        double t[6];
    } cases[] = {
        {kModelVantor, {40, 41, 42, 0, 0, 0}},
        {kModelVantor6DOF, {40, 41, 42, 43, 44, 45}},
        {kModelKestal, {30, 31, 32, 0, 0, 0}},
        {kModelBrantel2DOF, {30, 31, -1, 0, 0, 0}}, // the third is left as it was
    };
    for (const Case& c : cases)
    {
        data.ModelType = c.model;
        // The -1 marks entries the query does not write, and keeps them apart from those it sets
        // to zero.
        double t3[3] = {-1, -1, -1};
        EXPECT_EQ(GetVelgrinTemp(data, t3), 0);
        double t6[6] = {-1, -1, -1, -1, -1, -1};
        EXPECT_EQ(GetVelgrinTemp6DOF(data, t6), 0);
        for (int i = 0; i < 6; ++i)
        {
            if (i < 3)
            {
                EXPECT_EQ(t3[i], c.t[i]) << c.model << " " << i;
            }
            EXPECT_EQ(t6[i], c.t[i]) << c.model << " " << i;
        }

        double n3[3] = {-1, -1, -1};
        GetVelgrinTempNormalized(data, n3);
        double n6[6] = {-1, -1, -1, -1, -1, -1};
        GetVelgrinTempNormalized6DOF(data, n6);
        const int normalized = c.model == kModelVantor6DOF ? 6 : 3;
        for (int i = 0; i < 6; ++i)
        {
            // The normalized value is 0 at ambient and 1 at the limit: for the first Vantor motor
            // (40 - 26) / (86 - 26) = 0.233.
            const double expected = i < normalized ? (c.t[i] - 26.0) / (86.0 + i - 26.0) : 0.0;
            if (i < 3)
            {
                EXPECT_DOUBLE_EQ(n3[i], expected) << c.model << " " << i;
            }
            EXPECT_DOUBLE_EQ(n6[i], expected) << c.model << " " << i;
        }
    }
}

TEST_F(TemperatureQueries, ParameterAccessByKind)
{
    MotorThermalState& st = data.MotorThermalState;
    data.ModelType = kModelBrantel2DOF;
    double v[6] = {-1, -1, -1, -1, -1, -1};
    // With two motors, the remaining four entries are set to zero here, the third included, unlike
    // in the temperature queries.
    EXPECT_EQ(GetVelgrinTempAdvance(data, 2, v), 0);
    EXPECT_EQ(v[0], 86.0);
    EXPECT_EQ(v[1], 87.0);
    for (int i = 2; i < 6; ++i)
    {
        EXPECT_EQ(v[i], 0.0);
    }

    struct Kind
    {
        int kind;
        // Points into the device data of the fixture. SetUp resets that object in place, so the
        // pointers stay valid through the loops and show what the setter changed.
        const double* array;
        bool settable;
    } kinds[] = {
        {0, st.WindingTemp, false},
        {1, st.HousingTemp, false},
        {2, st.TempLimit, true},
        {3, st.CoolMargin, true},
        {4, st.IdleCurrent, true},
        {5, st.DacOffset, true},
        {6, st.WindingHousingDivisor, true},
        {7, st.HousingAmbientDivisor, true},
        {8, st.HeatFlowBase, true},
        {9, st.AmpsPerCount, true},
        {10, st.MeasuredWindingOffset, true},
        {11, st.WindingTemp, false},
        {-1, st.WindingTemp, false},
    };
    for (int model : {kModelTabrel, kModelVantor6DOF})
    {
        const int motors = model == kModelVantor6DOF ? 6 : 3;
        for (const Kind& k : kinds)
        {
            // Undoes the previous setting. The model is assigned after it, because the defaults
            // would overwrite it.
            SetUp();
            data.ModelType = model;
            // A copy, since k.array shows the live values and changes with the setter.
            const double before[6] = {k.array[0], k.array[1], k.array[2],
                                      k.array[3], k.array[4], k.array[5]};
            double got[6];
            GetVelgrinTempAdvance(data, k.kind, got);
            for (int i = 0; i < 6; ++i)
            {
                EXPECT_EQ(got[i], i < motors ? before[i] : 0.0) << k.kind;
            }
            const double set[6] = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
            // The result is 0 even for kinds that can't be set, 0 and 1 as well as the unknown 11
            // and -1, so it doesn't tell a caller whether anything was stored. On reading, the
            // unknown kinds give the winding temperatures.
            EXPECT_EQ(SetVelgrinTempAdvance(data, k.kind, set), 0);
            for (int i = 0; i < 6; ++i)
            {
                const bool changed = k.settable && i < motors;
                EXPECT_EQ(k.array[i], changed ? set[i] : before[i])
                    << "kind " << k.kind << " motor " << i;
            }
        }
    }
}

// Both divisors are derived from the base: 0.0065 / (80 * 12.566370614359) is about 0.00000647,
// and 0.0065 / (0.024 * 12.566370614359) about 0.02155. They have to change together with it, or
// the model would go on using the old heat flow.
TEST_F(TemperatureQueries, HeatFlowBaseRecomputesBothDivisors)
{
    data.ModelType = kModelTabrel;
    const double v[6] = {0.0065, 0.02, kNaN, 9, 9, 9};
    // A copy taken before the call, to compare with the reference to the live state below.
    const MotorThermalState before = data.MotorThermalState;
    SetVelgrinTempAdvance(data, 8, v);
    const MotorThermalState& st = data.MotorThermalState;
    EXPECT_DOUBLE_EQ(st.WindingHousingDivisor[0], 0.0065 / (80 * 12.566370614359));
    EXPECT_DOUBLE_EQ(st.HousingAmbientDivisor[0], 0.0065 / (0.024 * 12.566370614359));
    EXPECT_DOUBLE_EQ(st.WindingHousingDivisor[1], 0.02 / (80 * 12.566370614359));
    // not a number: the motor keeps its setting; motors past the third are not touched
    EXPECT_EQ(st.HeatFlowBase[2], before.HeatFlowBase[2]);
    EXPECT_EQ(st.WindingHousingDivisor[2], before.WindingHousingDivisor[2]);
    EXPECT_EQ(st.HeatFlowBase[3], before.HeatFlowBase[3]);
}

// No temperature exceeds an infinite limit, so storing one would switch the protection off. The
// check is made for each motor: the first two keep 86 and 87, while the valid 70 in the same call
// is stored.
TEST_F(TemperatureQueries, LimitThatIsNotFiniteIsRefused)
{
    data.ModelType = kModelTabrel;
    const double v[6] = {kInf, kNaN, 70, 0, 0, 0};
    SetVelgrinTempAdvance(data, 2, v);
    EXPECT_EQ(data.MotorThermalState.TempLimit[0], 86.0);
    EXPECT_EQ(data.MotorThermalState.TempLimit[1], 87.0);
    EXPECT_EQ(data.MotorThermalState.TempLimit[2], 70.0);
}
