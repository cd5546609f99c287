#pragma once
// Encoder calibration of a device. Applications receive the calibration object of a device
// from get_calibration_data, read its leading members and may call ResetCalibration; this is
// the one declaration both sides use, so the order and types of the public data members and
// the order of the virtual operations are part of the binary interface.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_device_data.h>

class CHapticDevice;

// No offset quality: the offset of this axis does not count.
constexpr int32_t kNoCalibrationVelocity = 2147483647;

class CVELGRINCalibration
{
public:
    explicit CVELGRINCalibration(CHapticDevice* device);
    CVELGRINCalibration(const CVELGRINCalibration&) = delete;
    CVELGRINCalibration& operator=(const CVELGRINCalibration&) = delete;

    virtual ~CVELGRINCalibration();
    // Reads the calibration file of the device; a missing or damaged file leaves the device
    // uncalibrated.
    virtual void ReadCalibration(const char* deviceName);
    // Takes the calculated offsets that are better than the stored ones and writes the file.
    virtual int WriteEncoderOffsets(const char* deviceName);
    virtual void SetReferenceEncoders(const int16_t references[6]);
    // Status bits: 0..2 detected, 3 all detected, 4..6 changed, 7 all changed; 8 for offsets
    // set by the user. Always 1.
    virtual int GetCalibrationStatus(int& status);
    // Applies the calculated offsets and saves them. Always 1.
    virtual int UpdateOffsets();
    // Forgets the detection; the offsets in force stay until new ones are applied.
    virtual void ResetCalibration();
    virtual CVELGRINCalibration* GetCalibrationObject();
    virtual bool IsCalibrationNeeded(bool sample);
    virtual void ProcessSample();
    virtual void ResetDetection();
    // User offsets: the present pose reads as these three joint angles (degrees).
    virtual int SetAngleOffsets(const double degrees[3]);

    // The record shared with applications, in this order.
    CHapticDevice* m_Device;
    double AngleOffset[6]; // radians
    int32_t Velocity[6];   // quality of the offset in force; smaller is better
    int32_t CalculatedOffset[6];
    int32_t NewVelocity[6];
    int32_t ReferenceEncoder[6];
    uint8_t Detected[6];
    uint8_t Changed[6];
    int32_t UserCorrectionsSet;
    uint8_t NotCalibrated;
    char DeviceName[128];
    int32_t CurrentOffset[6];

protected:
    // Calculated offsets better than the ones in force replace them and the file is written;
    // the mask of the axes that changed, or -1 when the user's offsets stay.
    int ApplyBetterOffsets(const char* deviceName);
    // Writes the joint angles of the offsets in force to the calibration file; true when the
    // file was written (NotCalibrated then becomes 0).
    bool WriteCalibrationFile(const char* deviceName);
    // The raw words of the six axes in calibration order (X, Y, Z, gimbal 1..3); false
    // without an input block.
    bool ReadRawWords(uint16_t raw[6]) const;
};

// One stretch of counts inside (flag) or between (gap) index marks.
struct FlagGapRecord
{
    int32_t Start; // the smaller edge count
    int32_t Stop;  // the larger
    int32_t Width;
    int32_t Mid;
    int32_t Speed; // count change at the two edges: the crossing speed
};

struct AxisCandidateRecord
{
    int32_t FlagCount;
    int32_t GapCount;
    FlagGapRecord* Flags[3]; // null when empty
    FlagGapRecord* Gaps[2];
};

// Index-mark windows of one base axis: {minimum width, maximum width, reference count}; a
// window whose limits are both 0 never matches.
struct IndexMarkWindow
{
    int32_t MinWidth;
    int32_t MaxWidth;
    int32_t Reference;
};

struct IndexMarkAxisTable
{
    IndexMarkWindow Flags[3];
    IndexMarkWindow Gaps[2];
};

struct IndexMarkTable
{
    IndexMarkAxisTable Axis[3];
};

// Finds the offsets of the three base axes from their index marks while the arm moves.
class CVELGRINAutoCalibration : public CVELGRINCalibration
{
public:
    explicit CVELGRINAutoCalibration(CHapticDevice* device);
    ~CVELGRINAutoCalibration() override;

    int WriteEncoderOffsets(const char* deviceName) override;
    void SetReferenceEncoders(const int16_t references[6]) override;
    void ProcessSample() override;
    void ResetDetection() override;
    virtual void SelectReferenceTable(const ConnectionInputBlock& input);

    // Shared with applications: the candidates found on each base axis. The records live
    // inside this object, so a pointer read from another thread never dangles.
    AxisCandidateRecord AxisCandidates[3];

    // The tables for boards below revision 9 and from revision 9 on.
    static const IndexMarkTable kTableBeforeRevision9;
    static const IndexMarkTable kTableRevision9;

private:
    void TrackEdges(int axis, uint8_t statusBits, int32_t count);
    void StoreCandidate(FlagGapRecord*& slot, FlagGapRecord& storage, int32_t& slotCount,
                        const FlagGapRecord& candidate);
    void EvaluateAxis(int axis);

    const IndexMarkTable* m_ReferenceTable;
    uint8_t m_InMark[3];
    int32_t m_RiseCount[3];
    int32_t m_FallCount[3];
    int32_t m_RiseStep[3];
    int32_t m_FallStep[3];
    int32_t m_LastCount[3];
    int32_t m_TrackCount;
    int32_t m_EvaluationCount;
    int32_t m_WriteLimitActive;
    int32_t m_WriteLimit;
    FlagGapRecord m_FlagStorage[3][3];
    FlagGapRecord m_GapStorage[3][2];
};

// Takes the offsets when the stylus rests in its inkwell, whose pose is known.
class CVELGRINInkwellCalibration : public CVELGRINCalibration
{
public:
    CVELGRINInkwellCalibration(const int16_t references[6], CHapticDevice* device);
    ~CVELGRINInkwellCalibration() override;

    void SetReferenceEncoders(const int16_t references[6]) override;
    void ProcessSample() override;
    void ResetDetection() override;

    // A change of the inkwell switch counts after this many differing samples in a row.
    static constexpr int32_t kInkwellDebounceSamples = 500;

private:
    int16_t m_References[6];
    uint8_t m_InkwellState;
    int32_t m_SampleCount;
    int32_t m_DifferCount;
};

// The file name pattern of the calibration file.
inline constexpr const char* kCalibrationFilePattern = "VELGRIN Calibration (%s)";
