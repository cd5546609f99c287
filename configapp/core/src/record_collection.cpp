/*
 * Turns what the user entered on the hardware page into a device record. CollectHardwarePage
 * settles the model and its table column first, then fills the record in layers: model options,
 * column values, high force scaling, interface and adapter, and corrections for the connected
 * device. Later layers overwrite fields set by earlier ones, so their order matters. The advanced
 * edits and the reset angles come last, and a failure in the angles leaves the rest of the new
 * values in the record.
 */
#include "configapp/record_collection.h"

#include "config/fw1394.h"
#include "configapp/advance_values.h"
#include "configapp/model_defaults.h"
#include "configapp/reset_angles.h"

#include <algorithm>
#include <cstring>

namespace configapp
{

// Stores the chosen adapter in the field that belongs to the card type, so CardType must be set
// first. Parallel port rows count from 0 and devices from 1: row 0 becomes EPPDevice 1, and a
// negative row keeps the old device. A listed 1394 serial number of 0 is stored as -1.
void ApplyAdapterEntry(int row, const std::optional<uint32_t>& serial, CVELGRINDevice& record)
{
    switch (record.CardType)
    {
    case kCardEPP:
    case kCardDoubleEPP:
        if (row >= 0)
            record.EPPDevice = row + 1;
        break;
    case kCard1394:
        // Without a listed device the record keeps the device it names.
        if (serial)
            record.SerialNumber1394 = *serial != 0 ? static_cast<int32_t>(*serial) : -1;
        break;
    default:
        break;
    }
}

bool Identify1394Device(CVELGRINDevice& record)
{
    if (record.CardType != kCard1394)
        return false;
    // The search works on a copy, so the record keeps its serial number when no device is found.
    int32_t serial = record.SerialNumber1394;
    int index = -1;
    const bool allowFirst = std::strcmp(record.DeviceName, kDefaultDeviceName) == 0;
    if (!Find1394DeviceBySerial(&serial, &index, allowFirst))
        return false;
    record.SerialNumber1394 = serial;
    char text[k1394TextBufferSize] = {};
    // A Kestal whose device text marks it as the basic variant gets its own force limit in place
    // of the one from the table.
    if (Read1394DeviceText(index, text) && std::strcmp(text, kKestalBasicText) == 0 &&
        record.ModelType == kModelKestal)
        record.NominalMaxForce = kKestalBasicMaxForce;
    return true;
}

int CollectHardwarePage(const HardwarePageInput& page, CVELGRINDevice& r, double angles[6],
                        const AdvanceEdits* advance, std::vector<std::string>& log)
{
    const int code = ModelCodeOfName(page.modelText);
    if (code < 0)
    {
        log.emplace_back("Invalid model detected in current VELGRIN device.");
        return -1;
    }
    const int workspace = page.workspaceText == "1.0" ? 0 : page.workspaceText == "1.5" ? 1 : 2;

    // Everything the model decides is checked before the record changes, so that a model
    // without values leaves the record as it was.
    int column = -1;
    switch (code)
    {
    case kModelVantor:
        column = workspace;
        break;
    case kModelTabrel:
        column = kColumnTabrel;
        break;
    case kModelVantor6DOF:
        // The 6DOF columns follow the three Vantor ones: "1.5" is workspace 1 and gives column 3,
        // "3.0" is workspace 2 and gives column 4.
        column = workspace + 2;
        break;
    case kModelKestal:
        column = kColumnKestal;
        break;
    case kModelZylith:
        column = kColumnZylith;
        break;
    case kModelBrantel2DOF:
        column = kColumnBrantel;
        break;
    default:
        log.emplace_back("Invalid Model Type in current VELGRIN device.");
        return 1;
    }

    r.ModelType = code;
    r.WorkspaceOffset0 = r.WorkspaceOffset1 = r.WorkspaceOffset2 = 0;
    r.Gimbal = 1;
    r.Extra6DOFOption = 0;
    r.HighForce = 0;
    r.ReverseHandle = 0;
    switch (code)
    {
    case kModelVantor:
        if (!page.gimbalEncoders)
            r.Gimbal = 0;
        if (workspace == 1 && page.highForce)
            r.HighForce = 1;
        break;
    case kModelTabrel:
        r.WorkspaceOffset1 = -100;
        break;
    case kModelVantor6DOF:
        if (!page.attachmentCapable)
            r.Extra6DOFOption = 3;
        else
        {
            // The later tests win when several boxes are set: noAttachments over scissors, and
            // scissors over thumbPad. The value 3 stands for a device that cannot take
            // attachments.
            if (page.thumbPad)
                r.Extra6DOFOption = 1;
            if (page.scissors)
                r.Extra6DOFOption = 2;
            if (page.noAttachments)
                r.Extra6DOFOption = 0;
        }
        if (workspace == 1 && page.highForce)
            r.HighForce = 1;
        if (page.reverseHandle)
            r.ReverseHandle = 1;
        break;
    case kModelKestal:
        r.WorkspaceOffset1 = -110;
        r.WorkspaceOffset2 = -35;
        break;
    case kModelZylith:
        r.WorkspaceOffset1 = -100;
        r.WorkspaceOffset2 = -5;
        break;
    case kModelBrantel2DOF:
        r.Gimbal = 0;
        break;
    }

    CopyModelColumn(column, r);
    // Scaled after the column copy, which would otherwise put the plain values back. As each call
    // starts from the table again, repeated collection does not multiply the factor.
    if (r.HighForce == 1)
    {
        r.Reduction1 /= kHighForceFactor;
        r.Reduction2 /= kHighForceFactor;
        r.Reduction3 /= kHighForceFactor;
        r.NominalMaxDamping *= kHighForceFactor;
        r.NominalMaxForce *= kHighForceFactor;
        r.NominalMaxContinuousForce *= kHighForceFactor;
        r.NominalMaxStiffness = 1;
    }
    r.Zylith3Button = page.zylith3Buttons ? 1 : 0;

    // An interface text that matches none of the three ends as the null card. "Parallel port"
    // means the double card for a 6DOF and the single one for the other models.
    int interfaceIndex = 3;
    if (page.interfaceText == "Parallel port")
        interfaceIndex = code == kModelVantor6DOF ? 2 : 0;
    else if (page.interfaceText == "1394 port")
        interfaceIndex = 1;
    else if (page.interfaceText == "LAN port")
        interfaceIndex = 4;
    r.CardType = CardTypeByInterfaceIndex(interfaceIndex);
    ApplyAdapterEntry(page.adapterRow, page.adapterSerial, r);

    r.SoftwareInterrupt = 0;
    r.Channel = 0;
    if (r.CardType == kCardEPP)
    {
        if (page.softwareInterrupt)
            r.SoftwareInterrupt = 1;
        if (page.daisyChain && code == kModelTabrel)
            r.Channel = 1;
    }
    if (code == kModelTabrel && r.CardType == kCard1394)
        r.NominalMaxStiffness = kTabrel1394Stiffness;
    if (r.CardType == kCardLAN)
    {
        if (code == kModelTabrel)
            r.NominalMaxStiffness = kTabrelLanStiffness;
        const size_t n = std::min(page.hostName.size(), sizeof r.HostName - 1);
        std::memcpy(r.HostName, page.hostName.data(), n);
        r.HostName[n] = '\0';
        std::memcpy(r.SafetyKey, page.safetyKey, sizeof r.SafetyKey);
    }
    // Needs the card type, serial number and model set above, and must follow the column copy
    // because it may replace NominalMaxForce. The result is ignored: without a matching device the
    // record simply stays as collected.
    Identify1394Device(r);
    if (advance)
        advance->ApplyTo(r);

    const int mask = ReadResetAngles(page.resetAngleTexts, page.resetAngleFormat, angles, log);
    if (mask != 0)
    {
        // The record keeps the angles it had: a bad text while switching devices must not
        // put defaults where the user's angles were.
        log.emplace_back("Failed to get the Reset Angles from GUI, keeping the previous values.");
        return mask;
    }
    SetResetAngles(r, angles);
    return 0;
}

} // namespace configapp
