/*
 * Converts a device record to key=value text and back, and works out which file on disk holds it.
 * Reading passes characters through ReadTokens, which cuts them into tokens at blanks, and
 * StoreToken, which looks up the field for the key and overwrites it. Writing goes through
 * FormatRecord, whose keys have to match the ones StoreToken knows. A field without a token keeps
 * its value, so a new record shows the constructor's defaults there. DeviceName must be set before
 * a file is read or written, because the path is built from it.
 */
#include "config/device_config.h"

#include "platform/cnumber.h"
#include "platform/env.h"
#include "platform/files.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace
{

constexpr const char* kConfigPattern = "%s.config";
// A token is at most this long; longer runs of non-blank characters become several tokens.
constexpr size_t kMaxToken = 255;
// What of a host name fits one token behind "HostName=".
constexpr size_t kMaxStoredHostName = kMaxToken - (sizeof "HostName=" - 1);

// One table of these serves both directions, WordOf for writing and CodeOf for reading, so a
// single entry keeps the two in agreement.
struct Word
{
    int32_t code;
    const char* word;
};

constexpr Word kModelWords[] = {
    {kModelVantor, "A"},         {kModelTabrel, "P"},      {kModelVantor6DOF, "P6"},
    {kModelKestal, "KESTAL"},    {kModelZylith, "ZYLITH"}, {kModelNull, "NULL"},
    {kModelBrantel2DOF, "2DOF"},
};

constexpr Word kCardWords[] = {
    {kCardEPP, "EPP"},   {kCardDoubleEPP, "DBLEPP"}, {kCard1394, "1394"},
    {kCardNull, "NULL"}, {kCardLAN, "LAN"},
};

// Codes outside the tables are written as a word the reader takes as code 0, which is what
// such a record would read as anyway.
constexpr const char* kUnknownWord = "UNKNOWN";

// Scans the table in order and gives the word of the first entry with this code.
template <size_t N> const char* WordOf(const Word (&table)[N], int32_t code)
{
    for (const Word& w : table)
        if (w.code == code)
            return w.word;
    return kUnknownWord;
}

// The comparison is exact and case-sensitive: "LAN" finds its card code, while "lan" matches
// nothing and gives 0.
template <size_t N> int32_t CodeOf(const Word (&table)[N], const char* word)
{
    for (const Word& w : table)
        if (std::strcmp(w.word, word) == 0)
            return w.code;
    return 0;
}

// White space as the C locale's isspace sees it, whatever locale the process set.
bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file's numbers are decimal; "inf", "nan" and overflow are no numbers to it and read
// as 0 like any other text, so that no non-finite length or limit enters a record.
double ParseFileDouble(const char* text)
{
    const double v = platform::ParseLeadingDouble(text);
    return std::isfinite(v) ? v : 0.0;
}

// Ties a key of the file to a member of the record, so that one lookup serves all fields of the
// same type. T has to be the member's exact type.
template <typename T> struct FieldKey
{
    const char* key;
    T CVELGRINDevice::*field;
};

// Returns the address of the field inside d, valid as long as d is. Null means only that this
// table lacks the key; StoreToken then tries the next one.
template <typename T, size_t N>
T* FindField(CVELGRINDevice& d, const FieldKey<T> (&table)[N], const char* key)
{
    for (const FieldKey<T>& e : table)
        if (std::strcmp(e.key, key) == 0)
            return &(d.*e.field);
    return nullptr;
}

// The spelling must equal the key FormatRecord writes, or the value is skipped on reading. A new
// double field needs an entry here and a line there.
constexpr FieldKey<double> kDoubleKeys[] = {
    {"L1", &CVELGRINDevice::L1},
    {"L2", &CVELGRINDevice::L2},
    {"L3", &CVELGRINDevice::L3},
    {"Reduction1", &CVELGRINDevice::Reduction1},
    {"Reduction2", &CVELGRINDevice::Reduction2},
    {"Reduction3", &CVELGRINDevice::Reduction3},
    {"Reduction4", &CVELGRINDevice::Reduction4},
    {"Reduction5", &CVELGRINDevice::Reduction5},
    {"Reduction6", &CVELGRINDevice::Reduction6},
    {"NominalMaxStiffness", &CVELGRINDevice::NominalMaxStiffness},
    {"NominalMaxDamping", &CVELGRINDevice::NominalMaxDamping},
    {"NominalMaxForce", &CVELGRINDevice::NominalMaxForce},
    {"NominalMaxContinuousForce", &CVELGRINDevice::NominalMaxContinuousForce},
    {"NominalMaxTorqueStiffness", &CVELGRINDevice::NominalMaxTorqueStiffness},
    {"NominalMaxTorqueDamping", &CVELGRINDevice::NominalMaxTorqueDamping},
    {"NominalMaxTorqueForce", &CVELGRINDevice::NominalMaxTorqueForce},
    {"NominalMaxTorqueContinuousForce", &CVELGRINDevice::NominalMaxTorqueContinuousForce},
    {"ResetAngle0", &CVELGRINDevice::ResetAngle0},
    {"ResetAngle1", &CVELGRINDevice::ResetAngle1},
    {"ResetAngle2", &CVELGRINDevice::ResetAngle2},
    {"ResetAngle3", &CVELGRINDevice::ResetAngle3},
    {"ResetAngle4", &CVELGRINDevice::ResetAngle4},
    {"ResetAngle5", &CVELGRINDevice::ResetAngle5},
    {"WorkspaceOffset0", &CVELGRINDevice::WorkspaceOffset0},
    {"WorkspaceOffset1", &CVELGRINDevice::WorkspaceOffset1},
    {"WorkspaceOffset2", &CVELGRINDevice::WorkspaceOffset2},
};

// Only integers that are stored as they stand belong here. EPPDevice is an int32_t too, but it
// needs an offset and so has its own branch in StoreToken.
constexpr FieldKey<int32_t> kIntKeys[] = {
    {"Channel", &CVELGRINDevice::Channel},
    {"Extra6DOFOption", &CVELGRINDevice::Extra6DOFOption},
    {"HighForce", &CVELGRINDevice::HighForce},
    {"Gimbal", &CVELGRINDevice::Gimbal},
    {"ReverseHandle", &CVELGRINDevice::ReverseHandle},
    {"1394SerialNumber", &CVELGRINDevice::SerialNumber1394},
    {"SoftwareInterrupt", &CVELGRINDevice::SoftwareInterrupt},
    {"Zylith3Button", &CVELGRINDevice::Zylith3Button},
};

// Stored also covers tokens that were skipped; only NullModelRefused makes ReadTokens stop.
enum class TokenResult
{
    Stored,
    NullModelRefused
};

// Cuts the token in place at the "=", so the caller's buffer is changed. An unknown key is ignored
// without an error, and a key that occurs twice overwrites the field, so the later value stays.
TokenResult StoreToken(CVELGRINDevice& d, char* token)
{
    // The first "=" separates key and value, so the value may contain more of them: "HostName=a=b"
    // stores "a=b".
    char* eq = std::strchr(token, '=');
    if (eq == nullptr || eq[1] == '\0')
        return TokenResult::Stored; // not a key=value token, or an empty value: skipped
    *eq = '\0';
    const char* key = token;
    const char* value = eq + 1;

    if (double* f = FindField(d, kDoubleKeys, key))
        *f = ParseFileDouble(value);
    else if (int32_t* i = FindField(d, kIntKeys, key))
        *i = platform::ParseLeadingInt32Clamped(value);
    else if (std::strcmp(key, "ConfigOption") == 0)
        d.ConfigOption = platform::ParseLeadingUInt32Clamped(value);
    else if (std::strcmp(key, "FilterGimbalSize") == 0)
        d.FilterGimbalSize = platform::ParseLeadingUInt32Clamped(value);
    else if (std::strcmp(key, "EPPDevice") == 0)
    {
        // The file counts ports from 0, the record from 1.
        const int32_t n = platform::ParseLeadingInt32Clamped(value);
        // "EPPDevice=0" becomes 1 in the record. The largest int32_t is kept as it is, because
        // adding 1 to it would overflow.
        d.EPPDevice = n == std::numeric_limits<int32_t>::max() ? n : n + 1;
    }
    else if (std::strcmp(key, "ModelType") == 0)
    {
        // The code is stored before the refusal is decided, so a refused record is left with
        // kModelNull as its model.
        d.ModelType = CodeOf(kModelWords, value);
        if (d.ModelType == kModelNull && !platform::IsEnvSet("ZQV_ALLOW_NULL_VELGRIN"))
            return TokenResult::NullModelRefused;
    }
    else if (std::strcmp(key, "CardType") == 0)
        d.CardType = CodeOf(kCardWords, value);
    else if (std::strcmp(key, "HostName") == 0)
    {
        // strncpy writes no terminator when the value fills the space it is given, so the last
        // byte is set separately. A longer name is cut to fit.
        std::strncpy(d.HostName, value, sizeof d.HostName - 1);
        d.HostName[sizeof d.HostName - 1] = '\0';
    }
    else if (std::strcmp(key, "SafetyKey") == 0)
    {
        // ParseSafetyKey reads two characters for each key byte without looking for the end of the
        // text, so the length has to be exact. With any other length the key in the record stays
        // unchanged.
        if (std::strlen(value) == 2 * sizeof d.SafetyKey)
            ParseSafetyKey(&d, value);
    }
    return TokenResult::Stored;
}

// Letters of either case give 10 to 15 and digits their distance from '0': 'b' gives 11, '7' gives
// 7.
int HexNibble(char c)
{
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - '0';
}

// A host name as the reader will take it back: the text up to its first blank (the reader
// splits there) and no longer than fits one token. Anything beyond would be read as further
// tokens, so a host name found on the network could otherwise set other keys of the file.
std::string_view StorableHostName(const char* hostName, size_t capacity)
{
    size_t n = 0;
    while (n < capacity && n < kMaxStoredHostName && hostName[n] != '\0' &&
           !IsBlank(static_cast<unsigned char>(hostName[n])))
        ++n;
    // The view points into the caller's buffer and has no terminator, so it must be used by its
    // length. "arm 7" gives the three characters "arm"; an unbroken name is cut at 246, which is
    // 255 less the 9 characters of "HostName=".
    return {hostName, n};
}

// Writes one key=value pair per line. ModelType comes first, so when a reader refuses a null model
// it stops before storing another field of this text.
std::string FormatRecord(const CVELGRINDevice& d)
{
    std::string out;
    out.reserve(1200);
    // The newline is what separates the tokens on reading; without it, neighbouring pairs would
    // run into one.
    auto line = [&out](const char* key, std::string_view value)
    {
        out.append(key);
        out.push_back('=');
        out.append(value);
        out.push_back('\n');
    };
    // "%f" keeps six decimals, so a value may come back slightly rounded: -2.6179938779914944 is
    // written as -2.617994.
    auto real = [&line](const char* key, double v) { line(key, platform::FormatCString("%f", v)); };
    auto integer = [&line](const char* key, int32_t v)
    { line(key, platform::FormatCString("%" PRId32, v)); };
    auto unsignedValue = [&line](const char* key, uint32_t v)
    { line(key, platform::FormatCString("%" PRIu32, v)); };

    line("ModelType", WordOf(kModelWords, d.ModelType));
    real("L1", d.L1);
    real("L2", d.L2);
    real("L3", d.L3);
    // A null model is written with a NULL card, whatever CardType the record holds.
    line("CardType", d.ModelType == kModelNull ? "NULL" : WordOf(kCardWords, d.CardType));
    integer("Channel", d.Channel);
    integer("Extra6DOFOption", d.Extra6DOFOption);
    real("Reduction1", d.Reduction1);
    real("Reduction2", d.Reduction2);
    real("Reduction3", d.Reduction3);
    real("Reduction4", d.Reduction4);
    real("Reduction5", d.Reduction5);
    real("Reduction6", d.Reduction6);
    integer("HighForce", d.HighForce);
    integer("Gimbal", d.Gimbal);
    integer("ReverseHandle", d.ReverseHandle);
    real("NominalMaxStiffness", d.NominalMaxStiffness);
    real("NominalMaxDamping", d.NominalMaxDamping);
    real("NominalMaxForce", d.NominalMaxForce);
    real("NominalMaxContinuousForce", d.NominalMaxContinuousForce);
    real("NominalMaxTorqueStiffness", d.NominalMaxTorqueStiffness);
    real("NominalMaxTorqueDamping", d.NominalMaxTorqueDamping);
    real("NominalMaxTorqueForce", d.NominalMaxTorqueForce);
    real("NominalMaxTorqueContinuousForce", d.NominalMaxTorqueContinuousForce);
    real("ResetAngle0", d.ResetAngle0);
    real("ResetAngle1", d.ResetAngle1);
    real("ResetAngle2", d.ResetAngle2);
    real("ResetAngle3", d.ResetAngle3);
    real("ResetAngle4", d.ResetAngle4);
    real("ResetAngle5", d.ResetAngle5);
    real("WorkspaceOffset0", d.WorkspaceOffset0);
    real("WorkspaceOffset1", d.WorkspaceOffset1);
    real("WorkspaceOffset2", d.WorkspaceOffset2);
    // Kept inside the field's range so that the file always reads back to the same port.
    integer("EPPDevice",
            d.EPPDevice == std::numeric_limits<int32_t>::min() ? d.EPPDevice : d.EPPDevice - 1);
    integer("1394SerialNumber", d.SerialNumber1394);
    integer("SoftwareInterrupt", d.SoftwareInterrupt);
    integer("Zylith3Button", d.Zylith3Button);
    // If nothing of the name can be stored, the line is just "HostName=", which StoreToken skips
    // as an empty value; the reading record then keeps the host name it had.
    line("HostName", StorableHostName(d.HostName, sizeof d.HostName));
    // Two digits per byte and one terminator. Each pair is formatted with room for its own
    // terminator, which the next pair overwrites, so the last one ends the string. The resulting
    // length is the one StoreToken insists on.
    char key[2 * sizeof d.SafetyKey + 1];
    for (size_t i = 0; i < sizeof d.SafetyKey; ++i)
        platform::FormatC(key + 2 * i, 3, "%02x", static_cast<unsigned>(d.SafetyKey[i]));
    line("SafetyKey", key);
    unsignedValue("ConfigOption", d.ConfigOption);
    unsignedValue("FilterGimbalSize", d.FilterGimbalSize);
    return out;
}

// Splits what `next` yields (a character, or EOF at the end) into tokens and stores them;
// the reader's result (see ReadDeviceConfigFile).
template <typename NextChar> int ReadTokens(CVELGRINDevice& d, NextChar next)
{
    // One byte more than the longest token, for the terminator.
    char token[kMaxToken + 1];
    size_t length = 0;
    for (;;)
    {
        // `next` has to give characters as non-negative values, so that none of them can be
        // mistaken for EOF.
        const int c = next();
        const bool end = c == EOF;
        // A full buffer ends a token just as a blank does, but then c is not consumed: it starts
        // the next token below. A run of 300 characters becomes one token of 255 and one of 45.
        if (end || IsBlank(c) || length == kMaxToken)
        {
            if (length > 0)
            {
                token[length] = '\0';
                length = 0;
                // A refusal ends the reading at once. What earlier tokens stored stays in the
                // record.
                if (StoreToken(d, token) == TokenResult::NullModelRefused)
                    return 0;
            }
            // Tested only after the pending token was stored, so a last line without a newline
            // still counts.
            if (end)
                return 1;
            // Blanks never enter a token, and several in a row produce no empty tokens because
            // length is 0 by then.
            if (IsBlank(c))
                continue;
        }
        token[length++] = static_cast<char>(c);
    }
}

} // namespace

// These values remain for each key that the text lacks or leaves empty. EPPDevice 1 is the
// record's form of the file's port 0, and SerialNumber1394 -1 is the value Find1394DeviceBySerial
// takes as no particular serial.
CVELGRINDevice::CVELGRINDevice()
    : DeviceName{}, DeviceIndex(0), ModelType(kModelKestal), Zylith3Button(0), L1(133.35),
      L2(133.35), L3(0.0), CardType(kCard1394), Channel(0), Extra6DOFOption(0),
      SoftwareInterrupt(0), Reduction1(0.13403), Reduction2(0.132996), Reduction3(0.13282),
      Reduction4(1.0), Reduction5(0.0), Reduction6(0.0), HighForce(0), Gimbal(1), ReverseHandle(0),
      NominalMaxStiffness(0.5), NominalMaxDamping(0.003), NominalMaxForce(3.3),
      NominalMaxContinuousForce(0.88), NominalMaxTorqueStiffness(0.0), NominalMaxTorqueDamping(0.0),
      NominalMaxTorqueForce(0.0), NominalMaxTorqueContinuousForce(0.0), ResetAngle0(0.0),
      ResetAngle1(0.0), ResetAngle2(0.0), ResetAngle3(-2.6179938779914944),
      ResetAngle4(4.1887902047863905), ResetAngle5(-2.6179938779914944), WorkspaceOffset0(0.0),
      WorkspaceOffset1(-110.0), WorkspaceOffset2(-35.0), EPPDevice(1),
      SerialNumber1394(-1), SafetyKey{}, HostName{"N/A"}, ConfigOption(0), FilterGimbalSize(150)
{
}

// `path` must have room for kMaxConfigPath characters and is left empty on failure. Returns 1 on
// success and 0 otherwise.
int GetConfigDirectory(char* path)
{
    if (path == nullptr)
        return 0;
    path[0] = '\0';

    // A variable that is empty, too long or names no accessible directory is passed over, and the
    // default folder below is used instead of failing.
    if (auto v = platform::GetEnv("VELGRIN_CONFIG_DIRECTORY");
        v && !v->empty() && v->size() < static_cast<size_t>(kMaxConfigPath) &&
        platform::IsAccessibleDirectory(*v))
    {
        std::memcpy(path, v->c_str(), v->size() + 1);
        return 1;
    }

    std::string dir = platform::CommonDocumentsFolder();
    if (dir.empty())
        return 0;
    // The separator is added only if missing, so the folder may be given with or without a final
    // slash.
    if (dir.back() != '/')
        dir.push_back('/');
    dir += "Bravik";
    // The length test is `>=` because the terminator needs one of the kMaxConfigPath characters.
    // It comes first, so no directory is made whose path could not be returned.
    if (dir.size() >= static_cast<size_t>(kMaxConfigPath) || !platform::EnsureDirectory(dir))
        return 0;
    std::memcpy(path, dir.c_str(), dir.size() + 1);
    return 1;
}

// The name becomes part of a file name, so one that could lead out of the configuration directory
// is refused.
bool IsSafeDeviceName(const char* name)
{
    if (name == nullptr)
        return false;
    // strnlen stops at kMaxDeviceName, so a name without a terminator within that range is refused
    // and not read further.
    const size_t n = strnlen(name, kMaxDeviceName);
    if (n == 0 || n >= static_cast<size_t>(kMaxDeviceName))
        return false;
    if (name[0] == '.') // also ".", ".." and hidden files
        return false;
    return std::memchr(name, '/', n) == nullptr && std::memchr(name, '\\', n) == nullptr;
}

// Puts the device name in place of "%s" in the pattern and the configuration directory in front:
// "arm" with "%s.config" gives "arm.config" in that directory. `path` needs room for
// kMaxConfigPath characters; on failure it is left empty.
bool GetDeviceFilePath(const char* deviceName, const char* pattern, char* path)
{
    if (path == nullptr)
        return false;
    path[0] = '\0';
    if (pattern == nullptr || !IsSafeDeviceName(deviceName))
        return false;

    // The pattern must hold exactly one "%s" and no slash. It is expanded by hand and not by
    // printf, so another percent sign in it is copied as plain text.
    const std::string_view p(pattern);
    const size_t at = p.find("%s");
    if (at == std::string_view::npos || p.find("%s", at + 2) != std::string_view::npos ||
        p.find('/') != std::string_view::npos)
        return false;

    char dir[kMaxConfigPath];
    if (!GetConfigDirectory(dir))
        return false;

    std::string full(dir);
    if (!full.empty() && full.back() != '/')
        full.push_back('/');
    full.append(p.substr(0, at));
    full.append(deviceName);
    full.append(p.substr(at + 2));
    if (full.size() >= static_cast<size_t>(kMaxConfigPath))
        return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

// `text` must hold at least two characters for each byte of SafetyKey, since no terminator is
// looked for. The first digit of a pair is the high one: "1f" gives 1 * 16 + 15 = 31.
void ParseSafetyKey(CVELGRINDevice* device, const char* text)
{
    if (device == nullptr || text == nullptr)
        return;
    for (size_t i = 0; i < sizeof device->SafetyKey; ++i)
    {
        const int value = HexNibble(text[2 * i]) * 16 + HexNibble(text[2 * i + 1]);
        device->SafetyKey[i] = static_cast<uint8_t>(value & 0xFF);
    }
}

// Returns 0 only when a null model is refused. A missing or unreadable file gives 1 and leaves the
// record as it was, so a caller that needs to tell these apart must pass `state`.
int CVELGRINDevice::ReadDeviceConfigFile(ConfigFileState* state)
{
    ConfigFileState ignored;
    ConfigFileState& found = state ? *state : ignored;
    // Set before anything can fail: a device name that is refused, or no configuration directory,
    // is also reported as Missing.
    found = ConfigFileState::Missing;
    char path[kMaxConfigPath];
    if (!GetDeviceFilePath(DeviceName, kConfigPattern, path))
        return 1;
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
    {
        // Only a file that is not there is a missing one; a file of another user, say, is not.
        if (errno != ENOENT)
            found = ConfigFileState::Unreadable;
        return 1;
    }
    // Fields are overwritten as their tokens arrive, so a read error halfway leaves the ones
    // already stored in place.
    const int result = ReadTokens(*this, [f] { return std::getc(f); });
    // getc gives EOF for a failed read as for the end: only the stream's error flag tells.
    found = result == 1 && std::ferror(f) ? ConfigFileState::Unreadable : ConfigFileState::Read;
    std::fclose(f);
    return result;
}

// Runs the file's parser over text in memory, with the same result codes. The cast to unsigned
// char keeps a byte of 0xFF apart from EOF.
int CVELGRINDevice::ReadDeviceConfigText(std::string_view text)
{
    size_t next = 0;
    return ReadTokens(
        *this, [&] { return next < text.size() ? static_cast<unsigned char>(text[next++]) : EOF; });
}

bool CVELGRINDevice::WriteDeviceConfigFile()
{
    char path[kMaxConfigPath];
    if (!GetDeviceFilePath(DeviceName, kConfigPattern, path))
        return false;
    // The text is complete before the file is replaced. It contains the safety key, and mode 0600
    // gives access to the file's owner alone.
    return platform::ReplaceFileAtomically(path, FormatRecord(*this), 0600);
}

// Gives the same text WriteDeviceConfigFile stores, so ReadDeviceConfigText can take it back.
std::string CVELGRINDevice::DeviceConfigText() const
{
    return FormatRecord(*this);
}
