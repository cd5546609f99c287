/*
 * Moves numeric device settings between record fields and edit-box texts, driven by one table of
 * field, failure bit and label. Show has to run before Read, because Read takes a text as edited
 * only when it differs from the one shown last. Accepted edits are also remembered per record, so
 * that ApplyTo can put them back into a record whose fields were loaded anew.
 */
#include "configapp/advance_values.h"

#include "configapp/reset_angles.h"

namespace configapp
{

using D = CVELGRINDevice;

// The bits run from 0x1 to 0x80000, just below ResetAngleFailureBit(0) = 0x100000, so both failure
// masks fit into one int without overlap.
const std::array<AdvanceValue, kAdvanceValueCount> kAdvanceValues = {{
    {&D::L1, 0x1, "Link L1"},
    {&D::L2, 0x2, "Link L2"},
    {&D::L3, 0x4, "Link L3"},
    {&D::WorkspaceOffset0, 0x8, "Workspace OffsetX"},
    {&D::WorkspaceOffset1, 0x10, "Workspace OffsetY"},
    {&D::WorkspaceOffset2, 0x20, "Workspace OffsetZ"},
    {&D::Reduction1, 0x40, "Reduction Ratio 1"},
    {&D::Reduction2, 0x80, "Reduction Ratio 2"},
    {&D::Reduction3, 0x100, "Reduction Ratio 3"},
    {&D::Reduction4, 0x200, "Reduction Ratio 4"},
    {&D::Reduction5, 0x400, "Reduction Ratio 5"},
    {&D::Reduction6, 0x800, "Reduction Ratio 6"},
    {&D::NominalMaxStiffness, 0x1000, "Max Stiffness"},
    {&D::NominalMaxDamping, 0x2000, "Max Damping"},
    {&D::NominalMaxForce, 0x4000, "Max Force"},
    {&D::NominalMaxContinuousForce, 0x8000, "Max Continuous Force"},
    {&D::NominalMaxTorqueStiffness, 0x10000, "Max Torque Stiffness"},
    {&D::NominalMaxTorqueDamping, 0x20000, "Max Torque Damping"},
    {&D::NominalMaxTorqueForce, 0x40000, "Max Torque Force"},
    {&D::NominalMaxTorqueContinuousForce, 0x80000, "Max Torque Continuous Force"},
}};

std::array<std::string, kAdvanceValueCount> AdvanceEdits::Show(const CVELGRINDevice& record)
{
    for (int i = 0; i < kAdvanceValueCount; ++i)
    {
        m_Shown[i] = FormatFixed6(record.*kAdvanceValues[i].field);
    }
    return m_Shown;
}

int AdvanceEdits::Read(const std::array<std::string, kAdvanceValueCount>& texts,
                       CVELGRINDevice& record, std::vector<std::string>& log)
{
    int mask = 0;
    for (int i = 0; i < kAdvanceValueCount; ++i)
    {
        const AdvanceValue& v = kAdvanceValues[i];
        const auto number = ParseDecimal(texts[i]);
        if (!number)
        {
            log.push_back(std::string("Failed to convert ") + v.name +
                          " edit box to valid double number");
            mask |= v.failureBit;
            continue;
        }
        // An untouched text must not be written back, as it holds six decimals only: 0.12345678 is
        // shown as 0.123457 and would be stored so.
        if (texts[i] == m_Shown[i])
            continue;
        record.*v.field = *number;
        m_Edits[&record][i] = *number;
    }
    return mask;
}

void AdvanceEdits::ApplyTo(CVELGRINDevice& record) const
{
    const auto it = m_Edits.find(&record);
    if (it == m_Edits.end())
        return;
    for (const auto& [i, value] : it->second)
        record.*kAdvanceValues[i].field = value;
}

// Edits are keyed by the record's address; left behind after a delete, they would apply to a new
// record at that address.
void AdvanceEdits::Forget(const CVELGRINDevice* record)
{
    m_Edits.erase(record);
}

bool AdvanceEdits::HasEdits(const CVELGRINDevice* record) const
{
    return m_Edits.count(record) != 0;
}

} // namespace configapp
