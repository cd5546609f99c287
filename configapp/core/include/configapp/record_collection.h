#pragma once
// Collecting the hardware page into a device record: the model's table values, offsets and
// factors from what the page shows, the interface and its adapter, and the reset angles.
#include "config/device_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace configapp
{

class AdvanceEdits;

// What the hardware page shows, as the collection reads it.
struct HardwarePageInput
{
    std::string deviceName; // the name combo's text
    std::string modelText;
    std::string workspaceText;
    bool gimbalEncoders = true; // a partly checked box counts as checked
    bool highForce = false;
    bool attachmentCapable = false;
    bool thumbPad = false;
    bool scissors = false;
    bool noAttachments = false;
    bool reverseHandle = false;
    bool zylith3Buttons = false;
    bool softwareInterrupt = false;
    bool daisyChain = false;
    std::string interfaceText;
    // The adapter combo's current entry: its row, and the serial number an IEEE 1394 entry
    // carries; none without a current entry.
    int adapterRow = -1;
    std::optional<uint32_t> adapterSerial;
    // The LAN identity the page holds for the record (changed by the LAN selector and
    // pairing).
    std::string hostName;
    uint8_t safetyKey[16] = {};
    // The six reset-angle texts and their format.
    std::string resetAngleTexts[6];
    int resetAngleFormat = 0;
};

// Sets the adapter's value into the record: the parallel port's number, or the serial
// number of an IEEE 1394 entry (an entry without one, or none at all, leaves the serial).
void ApplyAdapterEntry(int row, const std::optional<uint32_t>& serial, CVELGRINDevice& record);

// On IEEE 1394 only: finds the record's device (the first device for "Default VELGRIN" or
// a serial of -1, whose serial is then written back) and, when its text descriptor is
// "Kestal_Basic" on a Kestal, sets NominalMaxForce 3. False when no device was found.
bool Identify1394Device(CVELGRINDevice& record);

// Collects the page into `record`. 0 on success; -1 for a model text that names no model
// (the record untouched); 1 for a model without table values (the null model); otherwise
// the reset-angle failure mask, with the record's angles left as they were. The edits of
// `advance`, when given, are laid over the derived values; `angles` is the dialog's
// edited angles (read into, radians).
int CollectHardwarePage(const HardwarePageInput& page, CVELGRINDevice& record, double angles[6],
                        const AdvanceEdits* advance, std::vector<std::string>& log);

} // namespace configapp
