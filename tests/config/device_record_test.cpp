/*
 * Checks that a device record survives the trip to its text file and back, and which texts the
 * reader accepts, skips or refuses. A record's DeviceName picks the file, "<name>.config" in the
 * fixture's directory, so a test writes through one record and reads through a second one of the
 * same name. The second starts from the defaults, and a field the file does not set keeps the
 * value it had before the read. Other tests write raw text to feed the reader, or read the raw
 * text back to pin the writer. Environment variables choose the directory and whether a null model
 * may be read, so they must be set before the call they affect.
 */
#include "config/device_config.h"

#include "platform/env.h"
#include "support/comma_locale.h"
#include "support/temp_config_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Clears the whole array before copying at most size - 1 characters, so the name stays
// zero-terminated and a longer one is cut. No bytes of an earlier name remain behind a shorter
// one.
void Name(CVELGRINDevice& d, const char* name)
{
    std::memset(d.DeviceName, 0, sizeof d.DeviceName);
    std::strncpy(d.DeviceName, name, sizeof d.DeviceName - 1);
}

// A default record of the named device.
CVELGRINDevice Named(const char* name)
{
    CVELGRINDevice d;
    Name(d, name);
    return d;
}

// Two lower-case digits per byte, high half first: 0xAB gives "ab", and the 16 bytes of a key give
// 32 characters. The writer uses the same form, so the result can be compared with file text.
std::string KeyHex(const CVELGRINDevice& d)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : d.SafetyKey)
    {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Uses EXPECT rather than ASSERT, so one run reports each field that differs. Doubles are compared
// exactly, which holds only for values that six decimals can carry. A field added to the record
// must be added here too, or its loss in a round trip goes unnoticed. DeviceIndex is compared
// although the file does not hold it, so a caller has to set it alike in both records.
void ExpectSameRecord(const CVELGRINDevice& a, const CVELGRINDevice& b)
{
    EXPECT_STREQ(a.DeviceName, b.DeviceName);
    EXPECT_EQ(a.DeviceIndex, b.DeviceIndex);
    EXPECT_EQ(a.ModelType, b.ModelType);
    EXPECT_EQ(a.Zylith3Button, b.Zylith3Button);
    EXPECT_EQ(a.L1, b.L1);
    EXPECT_EQ(a.L2, b.L2);
    EXPECT_EQ(a.L3, b.L3);
    EXPECT_EQ(a.CardType, b.CardType);
    EXPECT_EQ(a.Channel, b.Channel);
    EXPECT_EQ(a.Extra6DOFOption, b.Extra6DOFOption);
    EXPECT_EQ(a.SoftwareInterrupt, b.SoftwareInterrupt);
    EXPECT_EQ(a.Reduction1, b.Reduction1);
    EXPECT_EQ(a.Reduction2, b.Reduction2);
    EXPECT_EQ(a.Reduction3, b.Reduction3);
    EXPECT_EQ(a.Reduction4, b.Reduction4);
    EXPECT_EQ(a.Reduction5, b.Reduction5);
    EXPECT_EQ(a.Reduction6, b.Reduction6);
    EXPECT_EQ(a.HighForce, b.HighForce);
    EXPECT_EQ(a.Gimbal, b.Gimbal);
    EXPECT_EQ(a.ReverseHandle, b.ReverseHandle);
    EXPECT_EQ(a.NominalMaxStiffness, b.NominalMaxStiffness);
    EXPECT_EQ(a.NominalMaxDamping, b.NominalMaxDamping);
    EXPECT_EQ(a.NominalMaxForce, b.NominalMaxForce);
    EXPECT_EQ(a.NominalMaxContinuousForce, b.NominalMaxContinuousForce);
    EXPECT_EQ(a.NominalMaxTorqueStiffness, b.NominalMaxTorqueStiffness);
    EXPECT_EQ(a.NominalMaxTorqueDamping, b.NominalMaxTorqueDamping);
    EXPECT_EQ(a.NominalMaxTorqueForce, b.NominalMaxTorqueForce);
    EXPECT_EQ(a.NominalMaxTorqueContinuousForce, b.NominalMaxTorqueContinuousForce);
    EXPECT_EQ(a.ResetAngle0, b.ResetAngle0);
    EXPECT_EQ(a.ResetAngle1, b.ResetAngle1);
    EXPECT_EQ(a.ResetAngle2, b.ResetAngle2);
    EXPECT_EQ(a.ResetAngle3, b.ResetAngle3);
    EXPECT_EQ(a.ResetAngle4, b.ResetAngle4);
    EXPECT_EQ(a.ResetAngle5, b.ResetAngle5);
    EXPECT_EQ(a.WorkspaceOffset0, b.WorkspaceOffset0);
    EXPECT_EQ(a.WorkspaceOffset1, b.WorkspaceOffset1);
    EXPECT_EQ(a.WorkspaceOffset2, b.WorkspaceOffset2);
    EXPECT_EQ(a.EPPDevice, b.EPPDevice);
    EXPECT_EQ(a.SerialNumber1394, b.SerialNumber1394);
    EXPECT_EQ(KeyHex(a), KeyHex(b));
    EXPECT_STREQ(a.HostName, b.HostName);
    EXPECT_EQ(a.ConfigOption, b.ConfigOption);
    EXPECT_EQ(a.FilterGimbalSize, b.FilterGimbalSize);
}

// The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
// 0600. The struct starts zeroed, so a failed stat reports a test failure and returns 0 instead of
// stray memory.
unsigned FileMode(const std::string& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

} // namespace

using DeviceRecord = TempConfigDir;

TEST_F(DeviceRecord, DefaultRecordIsWrittenAsTheFortyOneDefaultLines)
{
    CVELGRINDevice d;
    // Looks at the whole array, not just the first character, so leftover bytes behind an empty
    // name would be caught. The name is set only afterwards, because the write needs it to form
    // the file name.
    for (char c : d.DeviceName)
        ASSERT_EQ(c, '\0');
    Name(d, "Default VELGRIN");
    ASSERT_TRUE(d.WriteDeviceConfigFile());
    // A whole-text comparison pins the order of the lines, the spelling of keys and words, the
    // number format and the line ends at once.
    EXPECT_EQ(ReadText("Default VELGRIN.config"), ReadFixture("default.config"));
}

TEST_F(DeviceRecord, NonDefaultRecordRoundTrips)
{
    // The doubles below are sums of powers of two with at most four decimals (3.0625 is 3 + 1/16),
    // so the six-decimal text gives back exactly the same value and EXPECT_EQ may be used on them.
    CVELGRINDevice out = Named("arm-7");
    out.ModelType = kModelZylith;
    out.Zylith3Button = 1;
    out.L1 = 1.5;
    out.L2 = 2.25;
    out.L3 = -3.125;
    out.CardType = kCardLAN;
    out.Channel = 3;
    out.Extra6DOFOption = 2;
    out.SoftwareInterrupt = 1;
    out.Reduction1 = 0.5;
    out.Reduction2 = 0.25;
    out.Reduction3 = 0.125;
    out.Reduction4 = 2;
    out.Reduction5 = 3;
    out.Reduction6 = 4;
    out.HighForce = 1;
    out.Gimbal = 0;
    out.ReverseHandle = 1;
    out.NominalMaxStiffness = 1;
    out.NominalMaxDamping = 2;
    out.NominalMaxForce = 3;
    out.NominalMaxContinuousForce = 4;
    out.NominalMaxTorqueStiffness = 5;
    out.NominalMaxTorqueDamping = 6;
    out.NominalMaxTorqueForce = 7;
    out.NominalMaxTorqueContinuousForce = 8;
    out.ResetAngle0 = 0.5;
    out.ResetAngle1 = -0.75;
    out.ResetAngle2 = 1.125;
    out.ResetAngle3 = -2.5;
    out.ResetAngle4 = 3.0625;
    out.ResetAngle5 = -1;
    out.WorkspaceOffset0 = 10;
    out.WorkspaceOffset1 = -20.5;
    out.WorkspaceOffset2 = 30.75;
    out.EPPDevice = 3;
    out.SerialNumber1394 = 123456789;
    // i * 17 puts i in both halves of the byte, from 0x00 and 0x11 up to 15 * 17 = 255 = 0xff.
    // Each byte is different, so a swapped or missing one shows up in the text.
    for (int i = 0; i < 16; ++i)
        out.SafetyKey[i] = static_cast<uint8_t>(i * 17);
    std::strcpy(out.HostName, "velgrin-7.local");
    out.ConfigOption = 0x80000001u; // above the signed range the reader parses through
    out.FilterGimbalSize = 200;
    out.DeviceIndex = 4;
    ASSERT_TRUE(out.WriteDeviceConfigFile());

    const std::string text = ReadText("arm-7.config");
    // The record counts parallel ports from 1 and the file from 0, so 3 is stored as 2 and becomes
    // 3 again on reading. The line breaks on both sides make the search match a whole line, not
    // part of a longer value.
    EXPECT_NE(text.find("\nEPPDevice=2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nSafetyKey=00112233445566778899aabbccddeeff\n"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);

    CVELGRINDevice in = Named("arm-7");
    in.DeviceIndex = 4; // not stored in the file
    ASSERT_EQ(in.ReadDeviceConfigFile(), 1);
    ExpectSameRecord(in, out);
}

TEST_F(DeviceRecord, DoublesKeepSixDecimals)
{
    CVELGRINDevice out = Named("d");
    // -5 pi / 6 is -2.61799387..., which is stored as -2.617994, and 1/3 as 0.333333. The values
    // read back are therefore the rounded ones, equal to the literals below and not to what was
    // put in.
    out.ResetAngle3 = -5 * 3.14159265358979323846 / 6;
    out.L3 = 1.0 / 3;
    ASSERT_TRUE(out.WriteDeviceConfigFile());
    CVELGRINDevice in = Named("d");
    ASSERT_EQ(in.ReadDeviceConfigFile(), 1);
    EXPECT_EQ(in.ResetAngle3, -2.617994);
    EXPECT_EQ(in.L3, 0.333333);
}

TEST_F(DeviceRecord, EveryModelAndCardWordReadsBackAsItsCode)
{
    // Without this variable the read of the kModelNull row would stop at its model word and return
    // 0, while the loop expects 1 for each row.
    platform::SetEnv("ZQV_ALLOW_NULL_VELGRIN", "1");
    struct Case
    {
        int32_t model, card;
        const char* modelLine;
        const char* cardLine;
        // Given as plain numbers rather than constants, so that renumbering a constant fails here
        // even when writer and reader still agree with each other.
        int32_t modelBack, cardBack;
    } cases[] = {
        {kModelVantor, kCardEPP, "ModelType=A\n", "CardType=EPP\n", 1, 1},
        {kModelTabrel, kCardDoubleEPP, "ModelType=P\n", "CardType=DBLEPP\n", 3, 2},
        {kModelVantor6DOF, kCard1394, "ModelType=P6\n", "CardType=1394\n", 4, 3},
        {kModelKestal, kCardNull, "ModelType=KESTAL\n", "CardType=NULL\n", 5, 4},
        {kModelZylith, kCardLAN, "ModelType=ZYLITH\n", "CardType=LAN\n", 6, 5},
        {kModelBrantel2DOF, kCardLAN, "ModelType=2DOF\n", "CardType=LAN\n", 8, 5},
        // The null model is always written with the null interface.
        {kModelNull, kCardDoubleEPP, "ModelType=NULL\n", "CardType=NULL\n", 7, 4},
        // Codes outside the tables are written so that they read back as 0.
        {2, 0, "ModelType=UNKNOWN\n", "CardType=UNKNOWN\n", 0, 0},
        {-1, 6, "ModelType=UNKNOWN\n", "CardType=UNKNOWN\n", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.modelLine);
        CVELGRINDevice out = Named("w");
        out.ModelType = c.model;
        out.CardType = c.card;
        ASSERT_TRUE(out.WriteDeviceConfigFile());
        const std::string text = ReadText("w.config");
        // rfind with position 0 matches only at the very start, so this demands that the model is
        // the first line. The refusal of a null model relies on that place: reading stops before
        // any other field has been taken.
        EXPECT_EQ(text.rfind(c.modelLine, 0), 0u) << text;
        EXPECT_NE(text.find(std::string("\n") + c.cardLine), std::string::npos) << text;
        CVELGRINDevice in = Named("w");
        EXPECT_EQ(in.ReadDeviceConfigFile(), 1);
        EXPECT_EQ(in.ModelType, c.modelBack);
        EXPECT_EQ(in.CardType, c.cardBack);
    }
}

TEST_F(DeviceRecord, TokenRules)
{
    using Check = std::function<void(const CVELGRINDevice&)>;
    using Prepare = std::function<void(CVELGRINDevice&)>;
    // "HostName=" has 9 characters, and 9 + 246 = 255 fills the longest token exactly. Whatever
    // follows without a blank therefore starts a new token.
    const std::string longHost(246, 'h');
    struct Case
    {
        const char* what;
        std::string text;
        // May be null, which gives an empty std::function; the loop tests for that before the
        // call. It runs before the read and sets values that must survive it.
        Prepare prepare;
        Check check;
    } cases[] = {
        {"blanks around '=' skip all three tokens", "Channel = 3\nL1 =5\nL2= 7\n",
         [](CVELGRINDevice& d) { d.Channel = 2; },
         [](const CVELGRINDevice& d)
         {
             // "Channel = 3" falls into "Channel", "=" and "3", none of which has both a key and a
             // value. Channel was preset to 2, so a token wrongly read as 0 could not pass for a
             // skipped one.
             EXPECT_EQ(d.Channel, 2);
             EXPECT_EQ(d.L1, 133.35);
             EXPECT_EQ(d.L2, 133.35);
         }},
        {"an empty value is skipped", "HostName=\nChannel=\n",
         [](CVELGRINDevice& d) { d.Channel = 2; },
         [](const CVELGRINDevice& d)
         {
             // An empty value leaves the default in place. It is neither stored as an empty host
             // name nor read as the number 0.
             EXPECT_STREQ(d.HostName, "N/A");
             EXPECT_EQ(d.Channel, 2);
         }},
        {"tokens without a key or '=' are skipped", "Channel\n=5\nGimbal=0\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.Channel, 0);
             // Gimbal is 1 by default, so a 0 here proves that the reader went on past the two
             // malformed tokens.
             EXPECT_EQ(d.Gimbal, 0);
         }},
        {"keys are case-sensitive; unknown and unstored keys are ignored",
         "channel=3 DeviceIndex=9 DeviceName=x Bogus=1",
         [](CVELGRINDevice& d) { d.DeviceIndex = 4; },
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.Channel, 0);
             EXPECT_EQ(d.DeviceIndex, 4);
             EXPECT_STREQ(d.DeviceName, "t");
         }},
        {"a key of 8 hex digits is ignored", "SafetyKey=deadbeef\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(KeyHex(d), std::string(32, '0')); }},
        {"a key of 33 characters is ignored", "SafetyKey=00112233445566778899aabbccddeeff0\n",
         nullptr, [](const CVELGRINDevice& d) { EXPECT_EQ(KeyHex(d), std::string(32, '0')); }},
        {"upper-case key digits read like lower-case ones",
         "SafetyKey=00112233445566778899AABBCCDDEEFF\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(KeyHex(d), "00112233445566778899aabbccddeeff"); }},
        {"a model word in another case gives 0", "ModelType=kestal\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(d.ModelType, 0); }},
        {"an unknown model word resets the model to 0", "ModelType=ZYLITH ModelType=Q\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(d.ModelType, 0); }},
        {"the whole CardType value is compared", "CardType=LAN=x\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(d.CardType, 0); }},
        {"a value may hold further '='", "HostName=a=b\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_STREQ(d.HostName, "a=b"); }},
        {"CR LF line ends", "ModelType=ZYLITH\r\nChannel=2\r\nHostName=lan-4\r\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             // The CR has to count as white space: left on the token, it would make the word
             // "ZYLITH\r", which matches no model, and would end up in the host name.
             EXPECT_EQ(d.ModelType, kModelZylith);
             EXPECT_EQ(d.Channel, 2);
             EXPECT_STREQ(d.HostName, "lan-4");
         }},
        {"any white space separates tokens", "\t Channel=2\tGimbal=0\v\fHighForce=1", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.Channel, 2);
             EXPECT_EQ(d.Gimbal, 0);
             EXPECT_EQ(d.HighForce, 1);
         }},
        {"a run longer than 255 characters is split into tokens",
         "HostName=" + longHost + "Channel=3\n", nullptr,
         [longHost](const CVELGRINDevice& d)
         {
             // Had the 255-character limit cut the rest off instead of starting a new token, the
             // host name would still match but Channel would stay at 0.
             EXPECT_EQ(std::string(d.HostName), longHost);
             EXPECT_EQ(d.Channel, 3);
         }},
        {"a key given twice takes its last value", "Channel=1\nChannel=3\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(d.Channel, 3); }},
        {"the file counts parallel ports from 0", "EPPDevice=0\n", nullptr,
         [](const CVELGRINDevice& d) { EXPECT_EQ(d.EPPDevice, 1); }},
        {"integers are clamped to 32 bits",
         "1394SerialNumber=99999999999 Channel=-99999999999 EPPDevice=99999999999\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.SerialNumber1394, std::numeric_limits<int32_t>::max());
             EXPECT_EQ(d.Channel, std::numeric_limits<int32_t>::min());
             // Reading adds 1 to the port number, and this must not push a clamped value past the
             // maximum, where it would wrap to a negative port.
             EXPECT_EQ(d.EPPDevice, std::numeric_limits<int32_t>::max());
         }},
        {"unsigned fields are read as signed numbers",
         "FilterGimbalSize=-1 ConfigOption=4294967296\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.FilterGimbalSize, 0xFFFFFFFFu);
             // -1 takes the bit pattern of all ones, whereas 4294967296, one more than 32 bits can
             // hold, stops at the same largest value instead of wrapping round to 0.
             EXPECT_EQ(d.ConfigOption, 0xFFFFFFFFu);
         }},
        {"the leading number counts; no number reads as 0",
         "L1=12.5mm Gimbal=7abc L2=abc HighForce=x ReverseHandle=1\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.L1, 12.5);
             EXPECT_EQ(d.Gimbal, 7);
             // "abc" is a value without a number, so it overwrites the default 133.35 with 0. An
             // empty value, by contrast, is skipped and leaves the default.
             EXPECT_EQ(d.L2, 0.0);
             EXPECT_EQ(d.HighForce, 0);
             EXPECT_EQ(d.ReverseHandle, 1);
         }},
        {"non-finite numbers read as 0", "L1=nan L2=inf L3=1e999 Reduction1=-INFINITY\n", nullptr,
         [](const CVELGRINDevice& d)
         {
             EXPECT_EQ(d.L1, 0.0);
             EXPECT_EQ(d.L2, 0.0);
             // 1e999 is written as an ordinary number but overflows a double to infinity, so it
             // falls under the same rule as the words "nan" and "inf".
             EXPECT_EQ(d.L3, 0.0);
             EXPECT_EQ(d.Reduction1, 0.0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WriteText("t.config", c.text);
        // A new record for each case keeps values read in one case from hiding a failure in the
        // next; the file is likewise rewritten under the same name.
        CVELGRINDevice d = Named("t");
        if (c.prepare)
            c.prepare(d);
        // The result is 1 even for malformed tokens. It says only that no null model was refused,
        // not that each token was understood.
        EXPECT_EQ(d.ReadDeviceConfigFile(), 1);
        c.check(d);
    }
}

TEST_F(DeviceRecord, WindowsFileReads)
{
    WriteText("lan.config", ReadFixture("lan_6dof_crlf.config"));
    CVELGRINDevice d = Named("lan");
    ASSERT_EQ(d.ReadDeviceConfigFile(), 1);
    EXPECT_EQ(d.ModelType, kModelVantor6DOF);
    EXPECT_EQ(d.CardType, kCardLAN);
    EXPECT_EQ(d.Extra6DOFOption, 2);
    EXPECT_EQ(d.L1, 209.55);
    EXPECT_EQ(d.ResetAngle4, 1.570796);
    EXPECT_EQ(d.EPPDevice, 3);
    EXPECT_STREQ(d.HostName, "velgrin-0042");
    EXPECT_EQ(KeyHex(d), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(d.FilterGimbalSize, 40u);

    // Written back on Linux: the same tokens with LF line ends.
    ASSERT_TRUE(d.WriteDeviceConfigFile());
    std::string expected = ReadFixture("lan_6dof_crlf.config");
    std::erase(expected, '\r');
    // The key's first 20 digits are 0 to 9 and have no case, so only the last 12 characters differ
    // between the file that was read and the one written back.
    expected.replace(expected.find("AABBCCDDEEFF"), 12, "aabbccddeeff"); // written lower-case
    EXPECT_EQ(ReadText("lan.config"), expected);
}

TEST_F(DeviceRecord, NullModelStopsReadingUnlessAllowed)
{
    // The order of these lines is the test: Channel stands before the model word and Gimbal after
    // it, so the two values show exactly where reading stopped.
    WriteText("n.config", "Channel=2\nModelType=NULL\nGimbal=0\n");
    {
        CVELGRINDevice d = Named("n");
        EXPECT_EQ(d.ReadDeviceConfigFile(), 0);
        EXPECT_EQ(d.ModelType, kModelNull);
        EXPECT_EQ(d.Channel, 2); // met before the model word
        EXPECT_EQ(d.Gimbal, 1);  // left unread
    }
    ASSERT_TRUE(platform::SetEnv("ZQV_ALLOW_NULL_VELGRIN", "")); // any value counts
    {
        CVELGRINDevice d = Named("n");
        EXPECT_EQ(d.ReadDeviceConfigFile(), 1);
        EXPECT_EQ(d.ModelType, kModelNull);
        EXPECT_EQ(d.Gimbal, 0);
    }
}

TEST_F(DeviceRecord, WrittenNullRecordReadsAsRefusedWithDefaults)
{
    // The card type and channel set here do reach the file, but behind the model line. A refused
    // read stops at that line, so its record equals a default one except for ModelType.
    CVELGRINDevice out = Named("null");
    out.ModelType = kModelNull;
    out.CardType = kCardLAN;
    out.Channel = 3;
    ASSERT_TRUE(out.WriteDeviceConfigFile());

    CVELGRINDevice refused = Named("null");
    EXPECT_EQ(refused.ReadDeviceConfigFile(), 0);
    CVELGRINDevice expected = Named("null");
    expected.ModelType = kModelNull;
    ExpectSameRecord(refused, expected);

    ASSERT_TRUE(platform::SetEnv("ZQV_ALLOW_NULL_VELGRIN", "1"));
    CVELGRINDevice allowed = Named("null");
    EXPECT_EQ(allowed.ReadDeviceConfigFile(), 1);
    // The writer stored the null card in place of kCardLAN, while the channel was stored as it
    // was. A null model therefore loses only its card type on the way.
    EXPECT_EQ(allowed.CardType, kCardNull);
    EXPECT_EQ(allowed.Channel, 3);
}

TEST_F(DeviceRecord, MissingFileOrDirectoryLeavesTheRecord)
{
    CVELGRINDevice d = Named("absent");
    // Values other than the defaults, so that a read which reset the record before finding no file
    // would fail the comparison with the copy taken below.
    d.Channel = 2;
    d.L1 = 7;
    CVELGRINDevice before = d;
    // A missing file also gives 1, so a caller who needs to know whether anything was read has to
    // ask for the ConfigFileState.
    EXPECT_EQ(d.ReadDeviceConfigFile(), 1);
    ExpectSameRecord(d, before);

    // Neither the variable nor the documents folder gives a directory.
    platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", (root + "/missing").c_str());
    platform::SetEnv("XDG_DOCUMENTS_DIR", (root + "/missing/Documents").c_str());
    EXPECT_EQ(d.ReadDeviceConfigFile(), 1);
    ExpectSameRecord(d, before);
    // The write reports failure instead of creating the directory; the next line checks that
    // nothing appeared on disk.
    EXPECT_FALSE(d.WriteDeviceConfigFile());
    EXPECT_FALSE(fs::exists(root + "/missing"));
}

// A file that is there but cannot be read must not pass for a missing one: the caller would
// take the record's defaults for the file's values and write them over it. A directory in
// its place and a link to a file whose reads fail (the process's own memory at address 0)
// fail for root too; a file without read permission only for a user who cannot bypass it.
TEST_F(DeviceRecord, AFileThatCannotBeReadIsToldFromAMissingOne)
{
    struct Case
    {
        const char* what;
        std::function<bool(const std::string&)> make; // false: this process reads it anyway
        ConfigFileState state;
    } cases[] = {
        {"missing", [](const std::string&) { return true; }, ConfigFileState::Missing},
        {"read whole",
         [](const std::string& path)
         {
             std::ofstream(path) << "L1=7\n";
             return true;
         },
         ConfigFileState::Read},
        {"a directory in its place",
         [](const std::string& path) { return fs::create_directory(path); },
         ConfigFileState::Unreadable},
        {"reads fail after the open",
         [](const std::string& path)
         {
             fs::create_symlink("/proc/self/mem", path);
             return true;
         },
         ConfigFileState::Unreadable},
        {"no read permission",
         [](const std::string& path)
         {
             std::ofstream(path) << "L1=7\n";
             fs::permissions(path, fs::perms::owner_write);
             // The attempt to open the file decides, not the user id: if it succeeds, the
             // permission does not bind this process, the function returns false and the loop
             // skips the case.
             return !std::ifstream(path).is_open();
         },
         ConfigFileState::Unreadable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = Path("dev.config");
        // Clears what an earlier case left under the same path, be it file, directory or link. For
        // a link, remove_all deletes the link itself and not its target.
        fs::remove_all(path);
        if (!c.make(path))
        {
            std::printf("skipped \"%s\": this process reads files without read permission "
                        "(root); the other cases cover it\n",
                        c.what);
            continue;
        }
        CVELGRINDevice d = Named("dev");
        // Starts as Read, so the cases that expect Missing or Unreadable pass only if the call
        // really sets the state.
        ConfigFileState state = ConfigFileState::Read;
        // The return value is 1 in each state, unreadable included, so only the state tells the
        // caller whether the record holds the file's values or its own.
        EXPECT_EQ(d.ReadDeviceConfigFile(&state), 1);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(d.L1, c.state == ConfigFileState::Read ? 7.0 : 133.35);
        fs::remove_all(path);
    }
}

TEST_F(DeviceRecord, FileHoldingTheKeyIsPrivateAndReplacedWhole)
{
    CVELGRINDevice d = Named("k");
    ASSERT_TRUE(d.WriteDeviceConfigFile());
    EXPECT_EQ(FileMode(Path("k.config")), 0600u);

    // An older file, readable by all and longer than the record, is replaced whole.
    WriteText("k.config", ReadFixture("default.config") + std::string(4000, '#'));
    fs::permissions(Path("k.config"), fs::perms(0644));
    d.Channel = 1;
    ASSERT_TRUE(d.WriteDeviceConfigFile());
    // The old file had mode 0644. Keeping it would leave the key readable by other users, so
    // replacing the file must also replace its mode.
    EXPECT_EQ(FileMode(Path("k.config")), 0600u);
    EXPECT_EQ(ReadText("k.config").find('#'), std::string::npos);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"k.config"}); // no temporary file stays
}

TEST_F(DeviceRecord, UnsafeNameIsNeitherWrittenNorRead)
{
    fs::create_directory(root + "/other");
    // A real file where "../other/x" leads from the config directory. If the reader followed that
    // name, Channel would become 3 and not stay 0.
    std::ofstream(root + "/other/x.config") << "Channel=3\n";
    for (const char* name : {"../other/x", "../escape", "", ".hidden"})
    {
        SCOPED_TRACE(name);
        CVELGRINDevice d = Named(name);
        EXPECT_FALSE(d.WriteDeviceConfigFile());
        // A refused name reads like a missing file: the result is 1 and the record keeps its
        // values. Only the write reports failure.
        EXPECT_EQ(d.ReadDeviceConfigFile(), 1);
        EXPECT_EQ(d.Channel, 0);
    }
    EXPECT_FALSE(fs::exists(root + "/escape.config"));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DeviceRecord, HostNameCannotAddTokensToTheFile)
{
    struct Case
    {
        const char* what;
        std::string host;
        std::string stored;
    } cases[] = {
        {"a line break", "evil\nModelType=NULL", "evil"},
        {"a blank", "evil SafetyKey=ffffffffffffffffffffffffffffffff", "evil"},
        {"more than fits one token", std::string(246, 'h') + "Channel=3", std::string(246, 'h')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CVELGRINDevice out = Named("h");
        // memcpy below brings no closing zero, so the array is cleared first. The longest host is
        // 246 + 9 = 255 characters, so HostName needs at least 256 bytes to keep one zero at the
        // end.
        std::memset(out.HostName, 0, sizeof out.HostName);
        std::memcpy(out.HostName, c.host.data(), c.host.size());
        ASSERT_TRUE(out.WriteDeviceConfigFile());
        // The search runs from the line break before HostName to the next key, so it matches only
        // if the value ends right where expected and no other line has slipped in between.
        EXPECT_NE(ReadText("h.config").find("\nHostName=" + c.stored + "\nSafetyKey="),
                  std::string::npos);

        CVELGRINDevice in = Named("h");
        EXPECT_EQ(in.ReadDeviceConfigFile(), 1);
        EXPECT_EQ(std::string(in.HostName), c.stored);
        // The default model, so the "ModelType=NULL" placed behind the line break in the first
        // case has not become a token of its own.
        EXPECT_EQ(in.ModelType, kModelKestal);
        EXPECT_EQ(in.Channel, 0);
        EXPECT_EQ(KeyHex(in), std::string(32, '0'));
    }
}

TEST_F(DeviceRecord, CommaLocaleStillWritesAndReadsDecimalPoints)
{
    // In such a locale the C library prints 1.5 as "1,5", and its parser stops at the point in
    // "1.5" and returns 1. Writer and reader must give the same file and values regardless of it.
    CommaLocale comma;
    if (!comma.active)
        GTEST_SKIP() << "no locale with a decimal comma installed (scripts/install-deps adds "
                        "de_DE.UTF-8)";
    CVELGRINDevice out = Named("Default VELGRIN");
    ASSERT_TRUE(out.WriteDeviceConfigFile());
    EXPECT_EQ(ReadText("Default VELGRIN.config"), ReadFixture("default.config"));

    out.L1 = 1.5;
    out.WorkspaceOffset1 = -110.25;
    ASSERT_TRUE(out.WriteDeviceConfigFile());
    CVELGRINDevice in = Named("Default VELGRIN");
    ASSERT_EQ(in.ReadDeviceConfigFile(), 1);
    EXPECT_EQ(in.L1, 1.5);
    EXPECT_EQ(in.WorkspaceOffset1, -110.25);
}
