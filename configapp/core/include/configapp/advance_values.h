#pragma once
// The Advance page's twenty values of a record (link lengths, workspace offsets, reduction
// ratios, nominal limits) and the edits a user made there.
//
// The hardware page's collection derives these values from the model each time; the edits
// made on the Advance page are kept per record and laid over the derived values, so that
// they reach the .config file. They are dropped when what they were made for changes: the
// record's model, its workspace size or its high-force setting, or the record itself.
#include "config/device_config.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace configapp
{

constexpr int kAdvanceValueCount = 20;

struct AdvanceValue
{
    double CVELGRINDevice::*field;
    int failureBit;
    const char* name; // as in "Failed to convert <name> edit box to valid double number"
};

// In the order of the page's edits: L1-L3, the offsets X-Z, reduction ratios 1-6, the eight
// force properties.
extern const std::array<AdvanceValue, kAdvanceValueCount> kAdvanceValues;

class AdvanceEdits
{
public:
    // The texts the page shows for `record` ("%.6f" each). They are remembered, so that a
    // text left as shown is no edit (it holds fewer digits than the value).
    std::array<std::string, kAdvanceValueCount> Show(const CVELGRINDevice& record);

    // Reads the page's texts into `record`: each text that differs from what was shown and
    // reads as a finite decimal number is written at once and kept as an edit; one that
    // does not read logs its message, sets its bit and leaves the field. The failure mask.
    int Read(const std::array<std::string, kAdvanceValueCount>& texts, CVELGRINDevice& record,
             std::vector<std::string>& log);

    // Lays the kept edits of `record` over its fields.
    void ApplyTo(CVELGRINDevice& record) const;
    void Forget(const CVELGRINDevice* record);
    bool HasEdits(const CVELGRINDevice* record) const;

private:
    std::array<std::string, kAdvanceValueCount> m_Shown;
    std::map<const CVELGRINDevice*, std::map<int, double>> m_Edits;
};

} // namespace configapp
