/*
 * Finds, applies and stores the encoder offsets of a device's six joints. ReadCalibration loads
 * them from a text file of angles and turns them into counts. Sampling then proposes new offsets,
 * either from index marks passed on the first three axes or from the pose of a stylus resting in
 * the inkwell. UpdateOffsets adopts the proposals, and ApplyBetterOffsets also weighs them by
 * speed before the file is written, a slower pass counting as the better one. Offsets corrected by
 * the user hold off the automatic ones while the calibration is valid.
 */
#include <VelgrinIoLib42/velgrin_calibration.h>
#include <VelgrinIoLib42/velgrin_connection.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "base/diagnostic_log.h"
#include "config/device_config.h"
#include "devices/haptic_device.h"
#include "platform/cnumber.h"
#include "platform/env.h"
#include "platform/files.h"

namespace
{

constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
// Offsets closer than this to the ones in force are the same index mark found again.
constexpr int64_t kOffsetTolerance = 224;
// Stands for an edge that has not been seen. Counts come from 16-bit words, so no real count can
// equal it.
constexpr int32_t kNoCount = 2147483647;
constexpr int32_t kEvaluateAlwaysTicks = 5000;
constexpr int32_t kEvaluateEveryTicks = 1000;
// A device may run for weeks between two resets of its detection. Past the first ticks
// only the tick count modulo the evaluation period matters, so it restarts from there
// instead of overflowing.
constexpr int32_t kEvaluationCountWrap = 2000000000;
// The count jumps from 1999999999 to 5000 in place of 2000000000. Both leave remainder 0, so the
// rhythm of evaluations is unbroken, and 5000 is already past the phase that evaluates on every
// tick.
static_assert(kEvaluationCountWrap % kEvaluateEveryTicks == 0 &&
              kEvaluateAlwaysTicks % kEvaluateEveryTicks == 0);
constexpr uint8_t kIndexMarkBit[3] = {0x10, 0x04, 0x08}; // axes X, Y, Z

// Shared by all devices of the process and never reset: the automatic offset updates
// (limited by ZQV_CALIBRATION_ONCE), the detection ticks, and the Kestal inkwell override.
std::atomic<int> g_AutoOffsetUpdates{0};
std::atomic<int> g_DetectionTicks{0};
// Once set, it lifts the protection of user corrections in UpdateOffsets for the rest of the
// process, for each device.
std::atomic<bool> g_InkwellOverrideTaken{false};

int64_t Magnitude(int64_t value)
{
    // The 64-bit type lets callers pass the difference of two 32-bit values, or the lowest 32-bit
    // value, without overflow.
    return value < 0 ? -value : value;
}

bool SameSign(int32_t a, int32_t b)
{
    // Zero has no sign here: a step of 0 never matches, not even another 0.
    return (a < 0 && b < 0) || (a > 0 && b > 0);
}

// The text of the calibration file for angles in degrees.
std::string FormatCalibrationFile(const double degrees[6], const int32_t velocity[6],
                                  int32_t userCorrections)
{
    // The order is six angles, six velocities, then the user flag, and ReadCalibration depends on
    // it because the words are not compared. An angle of 0.5 is written as "Angle1 0.500000".
    std::string text;
    char line[96];
    for (int i = 0; i < 6; ++i)
    {
        char key[16];
        platform::FormatC(key, sizeof(key), "Angle%d", i + 1);
        platform::FormatC(line, sizeof(line), "%s %lf \n", key, degrees[i]);
        text += line;
    }
    for (int i = 0; i < 6; ++i)
    {
        char key[16];
        platform::FormatC(key, sizeof(key), "Velocity%d", i + 1);
        platform::FormatC(line, sizeof(line), "%s %d \n", key, velocity[i]);
        text += line;
    }
    platform::FormatC(line, sizeof(line), "%s %d \n", "UserCorrectionsSet", userCorrections);
    text += line;
    return text;
}

// Reads the file as its writer laid it out: a word and a number per line, the words not
// compared, only their order counting.
class CalibrationFileScanner
{
public:
    // Keeps a pointer into the string's own buffer, so the string must outlive the scanner and
    // stay unchanged.
    explicit CalibrationFileScanner(const std::string& text) : m_Text(text.c_str()) {}

    bool ScanDouble(double& value)
    {
        if (!SkipWord())
        {
            return false;
        }
        const char* end = nullptr;
        double parsed = platform::ParseLeadingDouble(m_Text, &end);
        // A value that is no finite number cannot be an angle.
        if (end == m_Text || !std::isfinite(parsed))
        {
            return false;
        }
        // Stored only after the number has passed, so a failed scan leaves the caller's value as
        // it was.
        value = parsed;
        m_Text = end;
        SkipSpace();
        return true;
    }

    bool ScanInt(int32_t& value)
    {
        if (!SkipWord())
        {
            return false;
        }
        const char* end = nullptr;
        int64_t parsed = platform::ParseLeadingInt64(m_Text, &end);
        if (end == m_Text)
        {
            return false;
        }
        // An oversized number stops at the limit instead of wrapping: 3000000000 becomes
        // 2147483647, not a negative value.
        value = static_cast<int32_t>(std::clamp<int64_t>(
            parsed, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        m_Text = end;
        SkipSpace();
        return true;
    }

private:
    void SkipSpace()
    {
        while (*m_Text != '\0' && std::isspace(static_cast<unsigned char>(*m_Text)))
        {
            ++m_Text;
        }
    }

    bool SkipWord()
    {
        SkipSpace();
        int length = 0;
        // A word longer than 255 characters is cut there, and its remainder is then read as the
        // number.
        while (*m_Text != '\0' && !std::isspace(static_cast<unsigned char>(*m_Text)) &&
               length < 255)
        {
            ++m_Text;
            ++length;
        }
        if (length == 0)
        {
            return false;
        }
        SkipSpace();
        return true;
    }

    const char* m_Text;
};

// The whole of a small text file; false when it cannot be opened.
bool ReadSmallFile(const char* path, std::string& text)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
    {
        return false;
    }
    // An empty file still counts as read; the scan then fails on its first word.
    text.clear();
    char buffer[1024];
    size_t got;
    // The file is a few hundred bytes; anything past 64 KiB is not a calibration file.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() < 65536)
    {
        text.append(buffer, got);
    }
    std::fclose(file);
    return true;
}

bool CalibrationFilePath(const char* deviceName, char path[kMaxConfigPath])
{
    return deviceName != nullptr && GetDeviceFilePath(deviceName, kCalibrationFilePattern, path);
}

} // namespace

// --- Base -------------------------------------------------------------------------------

CVELGRINCalibration::CVELGRINCalibration(CHapticDevice* device)
    : m_Device(device), AngleOffset{}, Velocity{}, CalculatedOffset{}, NewVelocity{},
      ReferenceEncoder{}, Detected{}, Changed{}, UserCorrectionsSet(0),
      NotCalibrated(1), DeviceName{}, CurrentOffset{}
{
    // Sets the velocities to kNoCalibrationVelocity, since the zeros from the initialiser list
    // would rank as the best possible quality.
    CVELGRINCalibration::ResetCalibration();
    UserCorrectionsSet = 0;
    NotCalibrated = 1;
}

CVELGRINCalibration::~CVELGRINCalibration() = default;

void CVELGRINCalibration::ReadCalibration(const char* deviceName)
{
    size_t length = deviceName ? std::strlen(deviceName) : 0;
    // Strictly less, because the copy includes the terminating zero. A name that does not fit
    // leaves DeviceName empty, and UpdateOffsets then writes no file.
    if (length < sizeof(DeviceName))
    {
        std::memcpy(DeviceName, deviceName ? deviceName : "", length + 1);
    }
    else
    {
        DeviceName[0] = '\0';
    }

    char path[kMaxConfigPath];
    if (!CalibrationFilePath(deviceName, path))
    {
        return;
    }
    std::string text;
    if (!ReadSmallFile(path, text))
    {
        // Without a file the device runs on zero offsets, and the velocity marks each axis as
        // still to be calibrated.
        std::fill(std::begin(CurrentOffset), std::end(CurrentOffset), 0);
        std::fill(std::begin(Velocity), std::end(Velocity), kNoCalibrationVelocity);
        NotCalibrated = 1;
        return;
    }

    CalibrationFileScanner scanner(text);
    bool scanned = true;
    for (int i = 0; i < 6 && scanned; ++i)
    {
        scanned = scanner.ScanDouble(AngleOffset[i]);
    }
    for (int i = 0; i < 6 && scanned; ++i)
    {
        scanned = scanner.ScanInt(Velocity[i]);
    }
    if (scanned)
    {
        scanned = scanner.ScanInt(UserCorrectionsSet);
    }

    // One missing or bad entry discards all the angles, since values scanned before the failure
    // may belong to a damaged file.
    if (!scanned)
    {
        std::fill(std::begin(AngleOffset), std::end(AngleOffset), 0.0);
        std::fill(std::begin(CurrentOffset), std::end(CurrentOffset), 0);
        std::fill(std::begin(Velocity), std::end(Velocity), kNoCalibrationVelocity);
        NotCalibrated = 1;
    }
    else
    {
        for (int i = 0; i < 3; ++i)
        {
            // One of the first three axes with an angle or a real velocity is enough. All angles
            // zero with a velocity of 40 on one axis is a calibration; all zero with no velocity
            // is not.
            if (AngleOffset[i] != 0.0 || Velocity[i] != kNoCalibrationVelocity)
            {
                NotCalibrated = 0;
            }
        }
        for (double& angle : AngleOffset)
        {
            // The file holds degrees, while the device's joint calculations take radians.
            angle *= kDegreesToRadians;
        }
        int32_t counts[6] = {};
        m_Device->CalculateEncoders(AngleOffset, counts);
        m_Device->ApplyEncoderSigns(counts, CurrentOffset);
    }

    if (NotCalibrated)
    {
        for (int i = 0; i < 3; ++i)
        {
            // Only the first three axes are dropped; the other three keep the offsets from the
            // file. Clearing the user flag below leaves the way open for automatic calibration.
            CurrentOffset[i] = 0;
            Velocity[i] = kNoCalibrationVelocity;
        }
        UserCorrectionsSet = 0;
    }
}

int CVELGRINCalibration::ApplyBetterOffsets(const char* deviceName)
{
    // Both flags count: user corrections are protected only while the calibration is valid. The -1
    // tells callers that nothing was compared or written, as opposed to 0 for no better offset.
    if (UserCorrectionsSet && !NotCalibrated)
    {
        // The user's offsets stay.
        return -1;
    }
    const int32_t* c = CurrentOffset;
    const int32_t* n = CalculatedOffset;
    WriteToLogFile("Current encoder offsets:    %6d %6d %6d %6d %6d %6d\n", c[0], c[1], c[2], c[3],
                   c[4], c[5]);
    WriteToLogFile("Calculated encoder offsets: %6d %6d %6d %6d %6d %6d\n", n[0], n[1], n[2], n[3],
                   n[4], n[5]);
    int mask = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (!Detected[i])
        {
            continue;
        }
        // With 1000 in force and 1300 calculated, the distance of 300 exceeds 224 and the stored
        // speed is forgotten. With 1100 calculated it is the same mark, and only a slower pass
        // replaces the offset.
        if (Magnitude(int64_t{CurrentOffset[i]} - CalculatedOffset[i]) > kOffsetTolerance)
        {
            // Another mark than the stored offset came from: its quality no longer counts.
            Velocity[i] = kNoCalibrationVelocity;
        }
        // The sign of a velocity is only the direction of travel, so magnitudes are compared. An
        // equal speed keeps the offset in force.
        if (Magnitude(NewVelocity[i]) < Magnitude(Velocity[i]))
        {
            CurrentOffset[i] = CalculatedOffset[i];
            Velocity[i] = NewVelocity[i];
            // One bit per axis: updates on axes 0 and 2 give 5.
            mask |= 1 << i;
        }
    }
    if (mask != 0)
    {
        WriteToLogFile("TID(%X, %d) CVELGRINCalibration::WriteEncoderOffsets updated offsets %d\n",
                       LogThreadId(), 0, mask);
    }
    // Written even when the mask is 0, which also stores offsets that UpdateOffsets has already
    // copied.
    WriteCalibrationFile(deviceName);
    return mask;
}

bool CVELGRINCalibration::WriteCalibrationFile(const char* deviceName)
{
    char path[kMaxConfigPath];
    if (!CalibrationFilePath(deviceName, path))
    {
        return false;
    }
    int32_t counts[6];
    double angles[6] = {};
    // Runs the conversion of ReadCalibration backwards, from signed counts to joint angles, so
    // that the next read returns to these offsets.
    m_Device->ApplyEncoderSigns(CurrentOffset, counts);
    m_Device->CalculateJointAngles(counts, angles, false);
    double degrees[6];
    for (int i = 0; i < 6; ++i)
    {
        degrees[i] = angles[i] * kRadiansToDegrees;
    }
    if (!platform::ReplaceFileAtomically(
            path, FormatCalibrationFile(degrees, Velocity, UserCorrectionsSet)))
    {
        return false;
    }
    // Cleared only once the file is in place; a failed write leaves the calibration state as it
    // was.
    NotCalibrated = 0;
    return true;
}

int CVELGRINCalibration::WriteEncoderOffsets(const char* deviceName)
{
    ApplyBetterOffsets(deviceName);
    return 0;
}

void CVELGRINCalibration::SetReferenceEncoders(const int16_t references[6])
{
    for (int i = 0; i < 6; ++i)
    {
        ReferenceEncoder[i] = references[i];
    }
}

int CVELGRINCalibration::GetCalibrationStatus(int& status)
{
    // User corrections report 8 alone, which is the bit for all axes detected without the bits of
    // the single axes.
    if (!NotCalibrated && UserCorrectionsSet)
    {
        status = 8;
        return 1;
    }
    status = 0;
    for (int i = 0; i < 3; ++i)
    {
        // Bits 0 to 2 mean detected and bits 4 to 6 changed, with bits 3 and 7 set when all three
        // are. Axes 0 and 1 detected and axis 1 changed give 0x23; all detected and none changed
        // give 0x0F.
        status |= Detected[i] ? 1 << i : 0;
        status |= Changed[i] ? 1 << (4 + i) : 0;
    }
    if ((status & 0x07) == 0x07)
    {
        status |= 0x08;
    }
    if ((status & 0x70) == 0x70)
    {
        status |= 0x80;
    }
    return 1;
}

// Fills the words in joint order, the three encoders before the three gimbal words. Without a
// device or a connection it returns false and leaves raw untouched.
bool CVELGRINCalibration::ReadRawWords(uint16_t raw[6]) const
{
    CIOConnection* io = m_Device ? m_Device->GetIOConnection() : nullptr;
    if (io == nullptr)
    {
        return false;
    }
    const ConnectionInputBlock& in = io->m_Input;
    raw[0] = in.EncoderX;
    raw[1] = in.EncoderY;
    raw[2] = in.EncoderZ;
    raw[3] = in.GimbalWord1;
    raw[4] = in.GimbalWord2;
    raw[5] = in.GimbalWord3;
    return true;
}

int CVELGRINCalibration::UpdateOffsets()
{
    WriteToLogFile("\nUpdating the offsets with new values\n");

    const _VELGRIN_DEVICE_DATA* data = m_Device ? m_Device->GetData() : nullptr;
    uint16_t raw[6];
    if (data && data->InkwellOverride && data->ModelType == 5 && ReadRawWords(raw))
    {
        // The present pose is taken as the inkwell pose. The words already have the offsets
        // in force subtracted, so those are added back.
        for (int i = 0; i < 5; ++i)
        {
            // With a word of 5200, a reference of 5000 and an offset of 150 in force, the
            // unshifted count is 5350 and the new offset 350.
            CalculatedOffset[i] = raw[i] - ReferenceEncoder[i] + CurrentOffset[i];
            // Zero is the lowest speed there is, so no later pass over a mark can beat this offset
            // while it stays within the tolerance.
            NewVelocity[i] = 0;
            Detected[i] = 1;
            Changed[i] = CurrentOffset[i] != CalculatedOffset[i] ? 1 : 0;
        }
        g_InkwellOverrideTaken = true;
    }
    if (!g_InkwellOverrideTaken && !NotCalibrated && UserCorrectionsSet)
    {
        return 1;
    }
    for (int i = 0; i < 6; ++i)
    {
        // Clearing Changed makes a second call without new samples adopt nothing.
        if (Detected[i] && Changed[i])
        {
            WriteToLogFile("Axis %d | Current Offset = %6d | New Offset = %6d\n", i,
                           CurrentOffset[i], CalculatedOffset[i]);
            CurrentOffset[i] = CalculatedOffset[i];
            Velocity[i] = NewVelocity[i];
            Changed[i] = 0;
        }
    }
    if (DeviceName[0] != '\0')
    {
        // For the axes just copied, ApplyBetterOffsets sees neither a distance nor a lower speed,
        // so they add no bit to its mask. A detected axis within the tolerance can still be
        // improved there by a slower pass.
        WriteEncoderOffsets(DeviceName);
    }
    return 1;
}

void CVELGRINCalibration::ResetCalibration()
{
    WriteToLogFile(
        "TID(%X, %d) CVELGRINCalibration::ResetCalibration: Resetting calibration state\n",
        LogThreadId(), 0);
    // CurrentOffset is left alone, so the device goes on with the offsets in force until better
    // ones are found.
    for (int i = 0; i < 6; ++i)
    {
        CalculatedOffset[i] = 0;
        Velocity[i] = kNoCalibrationVelocity;
        NewVelocity[i] = kNoCalibrationVelocity;
        Detected[i] = 0;
        Changed[i] = 0;
    }
    NotCalibrated = 1;
}

CVELGRINCalibration* CVELGRINCalibration::GetCalibrationObject()
{
    return this;
}

bool CVELGRINCalibration::IsCalibrationNeeded(bool sample)
{
    for (int i = 0; i < 3; ++i)
    {
        // An axis without a known quality is marked as changed, which keeps the answer true until
        // that axis is detected.
        if (Velocity[i] == kNoCalibrationVelocity)
        {
            Changed[i] = 1;
        }
    }
    // Sampling comes between the marking and the check, so a mark found in this very sample
    // already counts.
    if (sample)
    {
        ProcessSample();
    }
    for (int i = 0; i < 3; ++i)
    {
        if (Changed[i] && !Detected[i])
        {
            return true;
        }
    }
    return false;
}

// The base class has no source of its own to sample; the index-mark and inkwell classes bring
// theirs.
void CVELGRINCalibration::ProcessSample() {}

void CVELGRINCalibration::ResetDetection() {}

int CVELGRINCalibration::SetAngleOffsets(const double degrees[3])
{
    int32_t counts[6];
    double present[6] = {};
    m_Device->ApplyEncoderSigns(CurrentOffset, counts);
    m_Device->CalculateJointAngles(counts, present, false);
    for (int i = 0; i < 3; ++i)
    {
        // The correction is subtracted from the angle that the present offset stands for: at 10
        // degrees, a correction of 2 leaves 8. The last three joints keep the AngleOffset they
        // had.
        AngleOffset[i] = present[i] - degrees[i] * kDegreesToRadians;
    }
    int32_t encoders[6] = {};
    int32_t offsets[6];
    m_Device->CalculateEncoders(AngleOffset, encoders);
    m_Device->ApplyEncoderSigns(encoders, offsets);
    WriteToLogFile("Call CVELGRINCalibration::SetAngleOffsets()\n");
    for (int i = 0; i < 6; ++i)
    {
        WriteToLogFile("Set Angle Offsets - Original:%i, Current:%i\n", CurrentOffset[i],
                       offsets[i]);
        CurrentOffset[i] = offsets[i];
    }
    // The write below clears this again when it succeeds, so the corrections are protected from
    // automatic updates only once they are saved. The user flag has to be set first because it is
    // written to the file.
    NotCalibrated = 1;
    UserCorrectionsSet = 1;
    WriteCalibrationFile(DeviceName);
    return 0;
}

// --- Automatic index-mark calibration ---------------------------------------------------

const IndexMarkTable CVELGRINAutoCalibration::kTableBeforeRevision9 = {{
    {{{950, 1350, -5439}, {1425, 1750, 0}, {1850, 2250, 5439}},
     {{3925, 4275, -2828}, {3450, 3850, 2611}}},
    {{{950, 1250, -10334}, {1325, 1600, -6268}, {1675, 2000, -2202}},
     {{2625, 2950, -8385}, {2250, 2580, -4320}}},
    {{{800, 1400, 1295}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
}};

// A window of zeros matches nothing, since no width is both above 0 and below 0. The used windows
// keep their slots because EvaluateAxis pairs each candidate with the reference in the same slot.
const IndexMarkTable CVELGRINAutoCalibration::kTableRevision9 = {{
    {{{0, 0, 0}, {950, 1750, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
    {{{0, 0, 0}, {900, 1700, -6268}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
    {{{400, 1200, 1295}, {0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}},
}};

CVELGRINAutoCalibration::CVELGRINAutoCalibration(CHapticDevice* device)
    : CVELGRINCalibration(device), AxisCandidates{},
      m_ReferenceTable(&kTableBeforeRevision9), m_InMark{}, m_RiseCount{}, m_FallCount{},
      m_RiseStep{}, m_FallStep{}, m_LastCount{}, m_TrackCount(0), m_EvaluationCount(0),
      m_WriteLimitActive(0), m_WriteLimit(0), m_FlagStorage{}, m_GapStorage{}
{
    ReadCalibration(device ? device->GetDeviceName() : nullptr);
    CVELGRINAutoCalibration::ResetDetection();
    std::optional<std::string> once = platform::GetEnv("ZQV_CALIBRATION_ONCE");
    if (once)
    {
        // The limit is shared by the whole process: with 1, the first update that changes an
        // offset is the last one stored automatically. Zero or a negative number sets no limit.
        int32_t limit = platform::ParseLeadingInt32Clamped(once->c_str());
        if (limit > 0)
        {
            m_WriteLimitActive = 1;
            m_WriteLimit = limit;
        }
    }
}

CVELGRINAutoCalibration::~CVELGRINAutoCalibration()
{
    // Stores improvements found since the last write. The conversion to angles goes through
    // m_Device, so the device must still exist here.
    CVELGRINAutoCalibration::WriteEncoderOffsets(DeviceName);
}

int CVELGRINAutoCalibration::WriteEncoderOffsets(const char* deviceName)
{
    int updates = g_AutoOffsetUpdates.load();
    WriteToLogFile("TID(%X, %d) CVELGRINCalibration::WriteEncoderOffsets called %d\n",
                   LogThreadId(), 0, updates);
    // Tested before any comparison, so at the limit the offsets stay as they are and the file is
    // not written.
    if (m_WriteLimitActive && updates >= m_WriteLimit)
    {
        return 0;
    }
    int mask = ApplyBetterOffsets(deviceName);
    // Neither 0 nor the -1 for user corrections uses up the limit.
    if (mask > 0)
    {
        WriteToLogFile(
            "TID(%X, %d) CVELGRINAutoCalibration::WriteEncoderOffsets updated offsets %d\n",
            LogThreadId(), 0, mask);
        ++g_AutoOffsetUpdates;
    }
    return 0;
}

// The references for index marks come from the tables, so a reference pose has no use here.
void CVELGRINAutoCalibration::SetReferenceEncoders(const int16_t*) {}

void CVELGRINAutoCalibration::SelectReferenceTable(const ConnectionInputBlock& input)
{
    // Looked up for each sample, because the revision arrives in the connection's input block.
    int revision = input.SpeedErrorsRevision & kRevisionMask;
    m_ReferenceTable = revision < 9 ? &kTableBeforeRevision9 : &kTableRevision9;
}

void CVELGRINAutoCalibration::ResetDetection()
{
    for (AxisCandidateRecord& axis : AxisCandidates)
    {
        axis = AxisCandidateRecord{};
    }
    // Makes TrackEdges take its starting values again, so no edge is measured against a count from
    // before the reset. The record storage needs no clearing, as an empty slot is overwritten on
    // first use.
    m_TrackCount = 0;
    m_EvaluationCount = 0;
}

void CVELGRINAutoCalibration::StoreCandidate(FlagGapRecord*& slot, FlagGapRecord& storage,
                                             int32_t& slotCount, const FlagGapRecord& candidate)
{
    if (slot == nullptr)
    {
        // slotCount grows only when an empty slot is filled, so it counts distinct marks and not
        // passes. After that only a slower pass replaces the record.
        storage = candidate;
        slot = &storage;
        ++slotCount;
    }
    else if (Magnitude(candidate.Speed) < Magnitude(slot->Speed))
    {
        *slot = candidate;
    }
}

void CVELGRINAutoCalibration::TrackEdges(int axis, uint8_t statusBits, int32_t count)
{
    const bool mark = (statusBits & kIndexMarkBit[axis]) != 0;
    const int tracked = m_TrackCount;
    // Stops at the maximum, since an overflow could bring the count below 3 and start the set-up
    // again.
    if (m_TrackCount < std::numeric_limits<int32_t>::max())
    {
        ++m_TrackCount;
    }
    // The count is of calls, not samples. ProcessSample calls once per axis, so 0, 1 and 2 are the
    // first sample of X, Y and Z, which only gives each axis its starting values.
    if (tracked < 3)
    {
        m_InMark[axis] = mark ? 1 : 0;
        m_LastCount[axis] = count;
        m_RiseCount[axis] = kNoCount;
        m_FallCount[axis] = kNoCount;
        m_RiseStep[axis] = 0;
        m_FallStep[axis] = 0;
        NewVelocity[axis] = kNoCalibrationVelocity;
        return;
    }

    const IndexMarkAxisTable& windows = m_ReferenceTable->Axis[axis];
    AxisCandidateRecord& candidates = AxisCandidates[axis];
    auto makeRecord = [](int32_t a, int32_t b, int32_t speed)
    {
        FlagGapRecord r;
        // Sorting the edges makes both directions of travel give the same record: 3000 and 1800
        // give a width of 1200 and a middle of 2400. The direction survives only in the sign of
        // Speed.
        r.Start = std::min(a, b);
        r.Stop = std::max(a, b);
        r.Width = r.Stop - r.Start;
        r.Mid = static_cast<int32_t>((int64_t{r.Start} + r.Stop) / 2);
        r.Speed = speed;
        return r;
    };
    // The width tells which mark was passed. Both limits are excluded, and a width between two
    // windows, such as 1400 between 950 to 1350 and 1425 to 1750, matches neither.
    auto fits = [](const IndexMarkWindow& w, int32_t width)
    { return width > w.MinWidth && width < w.MaxWidth; };

    if (mark && !m_InMark[axis])
    {
        m_InMark[axis] = 1;
        m_RiseCount[axis] = count;
        m_RiseStep[axis] = count - m_LastCount[axis];
        // A gap runs from a falling edge to the next rising one and counts only when crossed in
        // one direction. Leaving a mark at +10 and turning back into it at -8 would measure the
        // same edge twice.
        if (m_FallCount[axis] != kNoCount && SameSign(m_RiseStep[axis], m_FallStep[axis]))
        {
            FlagGapRecord gap =
                makeRecord(m_FallCount[axis], count, m_RiseStep[axis] + m_FallStep[axis]);
            for (int j = 0; j < 2; ++j)
            {
                if (fits(windows.Gaps[j], gap.Width))
                {
                    StoreCandidate(candidates.Gaps[j], m_GapStorage[axis][j], candidates.GapCount,
                                   gap);
                    break;
                }
            }
        }
        // The falling edge is used up, so the next gap has to begin with a new one.
        m_FallCount[axis] = kNoCount;
        m_FallStep[axis] = 0;
    }
    else if (!mark && m_InMark[axis])
    {
        m_InMark[axis] = 0;
        m_FallCount[axis] = count;
        m_FallStep[axis] = count - m_LastCount[axis];
        // The mirror case: a flag runs from a rising edge to the next falling one. Its speed is
        // the sum of both steps, so 12 and 15 counts per sample give 27.
        if (m_RiseCount[axis] != kNoCount && SameSign(m_RiseStep[axis], m_FallStep[axis]))
        {
            FlagGapRecord flag =
                makeRecord(m_RiseCount[axis], count, m_RiseStep[axis] + m_FallStep[axis]);
            for (int j = 0; j < 3; ++j)
            {
                if (fits(windows.Flags[j], flag.Width))
                {
                    StoreCandidate(candidates.Flags[j], m_FlagStorage[axis][j],
                                   candidates.FlagCount, flag);
                    break;
                }
            }
        }
        m_RiseCount[axis] = kNoCount;
        m_RiseStep[axis] = 0;
    }
    // Updated last, because the steps above are measured from the previous sample.
    m_LastCount[axis] = count;
}

void CVELGRINAutoCalibration::EvaluateAxis(int axis)
{
    const IndexMarkAxisTable& windows = m_ReferenceTable->Axis[axis];
    const AxisCandidateRecord& candidates = AxisCandidates[axis];
    const FlagGapRecord* best = nullptr;
    int32_t reference = 0;
    auto consider = [&](const FlagGapRecord* candidate, const IndexMarkWindow& window)
    {
        // The slowest pass wins, as its edges are caught within the fewest counts. On a tie the
        // earlier slot stays, and flags are considered before gaps.
        if (candidate && (best == nullptr || Magnitude(candidate->Speed) < Magnitude(best->Speed)))
        {
            best = candidate;
            reference = window.Reference;
        }
    };
    // The tables give axis Z a single flag window and no gaps.
    const int flagSlots = axis < 2 ? 3 : 1;
    const int gapSlots = axis < 2 ? 2 : 0;
    for (int j = 0; j < flagSlots; ++j)
    {
        consider(candidates.Flags[j], windows.Flags[j]);
    }
    for (int j = 0; j < gapSlots; ++j)
    {
        consider(candidates.Gaps[j], windows.Gaps[j]);
    }
    Detected[axis] = best != nullptr ? 1 : 0;
    if (best)
    {
        // The cast wraps the difference as the 16-bit encoder words do: a middle of 30000 and a
        // reference of -6268 differ by 36268, which becomes -29268.
        int32_t offset = static_cast<int16_t>(best->Mid - reference);
        CalculatedOffset[axis] = offset;
        NewVelocity[axis] = static_cast<int16_t>(best->Speed);
        // From 1000, an offset of 1224 is still the same mark, and 1225 is a change.
        Changed[axis] = Magnitude(int64_t{CurrentOffset[axis]} - offset) > kOffsetTolerance ? 1 : 0;
    }
}

void CVELGRINAutoCalibration::ProcessSample()
{
    CIOConnection* io = m_Device ? m_Device->GetIOConnection() : nullptr;
    if (io == nullptr)
    {
        return;
    }
    const ConnectionInputBlock& input = io->m_Input;
    SelectReferenceTable(input);
    // The words are signed counts: 0xFFFF is -1, not 65535.
    const int32_t counts[3] = {static_cast<int16_t>(input.EncoderX),
                               static_cast<int16_t>(input.EncoderY),
                               static_cast<int16_t>(input.EncoderZ)};
    for (int axis = 0; axis < 3; ++axis)
    {
        TrackEdges(axis, input.StatusBits, counts[axis]);
    }
    if (m_EvaluationCount < kEvaluateAlwaysTicks || m_EvaluationCount % kEvaluateEveryTicks == 0)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            EvaluateAxis(axis);
        }
    }
    m_EvaluationCount =
        m_EvaluationCount + 1 < kEvaluationCountWrap ? m_EvaluationCount + 1 : kEvaluateAlwaysTicks;
    ++g_DetectionTicks;
    // Runs after the evaluation to overrule it. Detected without changed makes IsCalibrationNeeded
    // answer false and leaves UpdateOffsets nothing to adopt.
    if (UserCorrectionsSet && !NotCalibrated)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            Detected[axis] = 1;
            Changed[axis] = 0;
        }
    }
}

// --- Inkwell calibration ----------------------------------------------------------------

CVELGRINInkwellCalibration::CVELGRINInkwellCalibration(const int16_t references[6],
                                                       CHapticDevice* device)
    : CVELGRINCalibration(device), m_References{}, m_InkwellState(0), m_SampleCount(0),
      m_DifferCount(0)
{
    // Reading comes first, so the samples that follow are compared with the stored offsets.
    ReadCalibration(device ? device->GetDeviceName() : nullptr);
    CVELGRINInkwellCalibration::ResetDetection();
    std::copy(references, references + 6, m_References);
    CVELGRINCalibration::SetReferenceEncoders(m_References);
}

CVELGRINInkwellCalibration::~CVELGRINInkwellCalibration()
{
    CVELGRINCalibration::WriteEncoderOffsets(DeviceName);
}

void CVELGRINInkwellCalibration::SetReferenceEncoders(const int16_t references[6])
{
    // New references make the next sample count as the first again, so a stylus already resting in
    // the inkwell can be measured against them at once.
    ResetDetection();
    std::copy(references, references + 6, m_References);
    CVELGRINCalibration::SetReferenceEncoders(references);
}

void CVELGRINInkwellCalibration::ResetDetection()
{
    m_SampleCount = 0;
    m_DifferCount = 0;
}

void CVELGRINInkwellCalibration::ProcessSample()
{
    CIOConnection* io = m_Device ? m_Device->GetIOConnection() : nullptr;
    if (io == nullptr)
    {
        return;
    }
    // Nonzero (also a link's error answer) means the stylus is out of the inkwell.
    const uint8_t out = io->ReadInkwell() != 0 ? 1 : 0;
    // Stops at the maximum, so the count cannot come round to 1 and pass for a first sample.
    if (m_SampleCount < std::numeric_limits<int32_t>::max())
    {
        ++m_SampleCount;
    }
    const bool first = m_SampleCount == 1;
    if (first)
    {
        m_InkwellState = out;
    }
    bool changed = false;
    // The state flips only after kInkwellDebounceSamples differing readings in a row; a single
    // agreeing one starts the count over.
    if (out == m_InkwellState)
    {
        m_DifferCount = 0;
    }
    else if (++m_DifferCount >= kInkwellDebounceSamples)
    {
        m_InkwellState = out;
        m_DifferCount = 0;
        changed = true;
    }
    const bool zylith = m_Device && m_Device->GetData()->ModelType == 6;
    // The pose is taken once, when the stylus has just settled in the inkwell or was there at the
    // first sample. Model type 6 does not accept the first sample and needs to see the stylus put
    // in.
    if (m_InkwellState != 0 || !(changed || (first && !zylith)))
    {
        return;
    }
    uint16_t raw[6];
    if (!ReadRawWords(raw))
    {
        return;
    }
    for (int i = 0; i < 5; ++i)
    {
        CalculatedOffset[i] = raw[i] - ReferenceEncoder[i];
        // A resting pose has no speed, which ranks it above a moving pass. Changed below has no
        // tolerance, unlike for index marks: a difference of one count is enough. The sixth joint
        // is left out.
        NewVelocity[i] = 0;
        Detected[i] = 1;
        Changed[i] = CurrentOffset[i] != CalculatedOffset[i] ? 1 : 0;
    }
    // A pose found at the start is adopted and written right away; later ones are only recorded
    // here until UpdateOffsets is called.
    if (first)
    {
        UpdateOffsets();
    }
}
