// The hardware page: the device records, the model, workspace, option and interface
// controls, Add, Delete and Defaults, and the IEEE 1394 device selector.
#include "configapp/model_defaults.h"
#include "configapp/record_collection.h"
#include "dlg_velgrin_config.h"

#include <QIcon>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace
{

// Reasons of showCurrentDevice.
constexpr int kReasonModelChanged = 4;
// The reasons are bits and can be combined. This one keeps editedResetAngles instead of reloading
// the angles from the record, and makes showModelControls take the size from workspaceIndex
// instead of the link length.
constexpr int kReasonKeepAngles = 8;
// Skips the whole refill of the controls in showCurrentDevice; only the angles are loaded and
// shown.
constexpr int kReasonPageEntered = 16;

constexpr int kHardwareRow = 0;

const char* const kNoticeTitle = "VELGRIN Notice";
const char* const kPicturePrefix = ":/DlgVelgrinConfig/Resources/";

// Record texts are in the local 8-bit encoding. Names going back to records.SlotOf are converted
// with toLocal8Bit, so both directions must use the same encoding or a name with non-ASCII letters
// is not found.
QString Local(const char* text)
{
    return QString::fromLocal8Bit(text);
}

} // namespace

// The first four rows are fixed, and showCurrentDevice counts on their order: 0 Vantor, 1 Vantor 6
// DOF, 2 Tabrel, 3 Kestal. The optional models follow at rows that depend on the flags, so they
// are found by their text. With only Zylith enabled, it is row 4; with NULL enabled too, it is row
// 5.
void DlgVelgrinConfig::fillModelCombo()
{
    QComboBox* combo = ui.combo_cfg_Model;
    // The old value is saved and put back instead of being set to false, so that a caller that has
    // already suppressed edits stays suppressed.
    const bool was = suppressEdits;
    suppressEdits = true;
    combo->clear();
    combo->addItems({"Vantor", "Vantor 6 DOF", "Tabrel", "Kestal"});
    if (ModelEnableFlags & configapp::kEnableNullModel)
        combo->addItem("NULL");
    if (ModelEnableFlags & configapp::kEnableZylith)
        combo->addItem("Zylith");
    if (ModelEnableFlags & configapp::kEnableBrantel)
        combo->addItem("Brantel Controller");
    suppressEdits = was;
    ui.combo_cfg_reset->setCurrentIndex(0);
    ui.combo_reset->setCurrentIndex(0);
}

void DlgVelgrinConfig::fillDeviceNameCombo()
{
    const bool was = suppressEdits;
    suppressEdits = true;
    ui.combo_cfg_Name->clear();
    // Only the slots that hold a record: the others are empty, not default devices.
    for (int i = 0; i < kMaxDeviceRecords; ++i)
    {
        const CVELGRINDevice* r = records.records[i];
        // Complete is tested first so that the record pointer of an empty slot is not followed.
        // Null-model records are listed only while that model is enabled.
        if (records.Complete(i) &&
            (r->ModelType != kModelNull || (ModelEnableFlags & configapp::kEnableNullModel)))
            ui.combo_cfg_Name->addItem(Local(r->DeviceName));
    }
    suppressEdits = was;
    // The first slot may hold a record that is not listed (the null model): the page starts
    // with the first listed one.
    if (currentRecord && ui.combo_cfg_Name->findText(Local(currentRecord->DeviceName),
                                                     Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
    {
        // The combo's rows skip empty and unlisted slots, so a row number is no slot number; the
        // slot is looked up by name. If none is found, currentRecord stays as it is.
        const int slot = records.SlotOf(ui.combo_cfg_Name->itemText(0).toLocal8Bit().constData());
        if (slot >= 0)
            currentRecord = records.records[slot];
    }
}

void DlgVelgrinConfig::fillParallelPortCombo()
{
    QComboBox* combo = ui.combo_cfg_Adapter;
    combo->clear();
    combo->addItems({"LPT 1", "LPT 2", "LPT 3", "LPT 4"});
    // EPPDevice counts from 1 and the rows from 0: a value of 2 selects row 1, "LPT 2". Without a
    // record the first port is shown.
    combo->setCurrentIndex(currentRecord ? currentRecord->EPPDevice - 1 : 0);
}

void DlgVelgrinConfig::setModelPicture(const QString& file)
{
    ui.listWidget_content->item(kHardwareRow)->setIcon(QIcon(kPicturePrefix + file));
}

// Shows the controls that fit the model and picks the workspace size and the picture. It reads
// currentRecord, which must not be null. `sixDofList` matters only together with `withWorkspace`.
void DlgVelgrinConfig::showModelControls(bool withWorkspace, bool sixDofList, int reasons)
{
    if (!withWorkspace)
    {
        for (QWidget* w : {static_cast<QWidget*>(ui.combo_cfg_Workspace),
                           static_cast<QWidget*>(ui.label_cfgtext_workspace),
                           static_cast<QWidget*>(ui.check_cfg_gimbalencs),
                           static_cast<QWidget*>(ui.check_cfg_reversehandle),
                           static_cast<QWidget*>(ui.check_cfg_highforce),
                           static_cast<QWidget*>(ui.groupbox_6dof)})
            w->hide();
        ui.check_cfg_Zylith->show();
    }
    else
    {
        ui.combo_cfg_Workspace->show();
        ui.label_cfgtext_workspace->show();
        ui.combo_cfg_Workspace->clear();
        // A size chosen on this page wins over the record's link length. With kReasonKeepAngles it
        // is used even when workspaceIndex is -1, which then gives "3.0".
        const bool known = workspaceIndex >= 0 || (reasons & kReasonKeepAngles);
        QString size;
        if (sixDofList)
        {
            // The six-DOF list has no "1.0", so a workspaceIndex of 0 falls to "3.0" here, while 1
            // still means "1.5".
            ui.combo_cfg_Workspace->addItems({"1.5", "3.0"});
            ui.groupbox_6dof->show();
            ui.check_cfg_Pinch->show();
            ui.check_cfg_gimbalencs->hide();
            ui.check_cfg_Zylith->hide();
            ui.check_cfg_reversehandle->setVisible(UserMode > 0);
            if (known)
                size = workspaceIndex == 1 ? "1.5" : "3.0";
            else
                size = currentRecord->L1 == 209.55 ? "1.5" : "3.0";
        }
        else
        {
            // Without a chosen size the link length decides by exact comparison: 209.55 gives
            // "1.5", 139.7 gives "1.0", and any other length, even 209.56, gives "3.0".
            ui.combo_cfg_Workspace->addItems({"1.0", "1.5", "3.0"});
            ui.check_cfg_gimbalencs->show();
            ui.check_cfg_Zylith->show();
            ui.check_cfg_reversehandle->hide();
            ui.groupbox_6dof->hide();
            if (known)
                size = workspaceIndex == 1 ? "1.5" : workspaceIndex == 0 ? "1.0" : "3.0";
            else
                size = currentRecord->L1 == 209.55  ? "1.5"
                       : currentRecord->L1 == 139.7 ? "1.0"
                                                    : "3.0";
        }
        // Each size set above is in the list just filled, so findText finds a row. The row itself
        // differs between the lists: "1.5" is row 0 for six DOF and row 1 otherwise.
        ui.combo_cfg_Workspace->setCurrentIndex(ui.combo_cfg_Workspace->findText(size));
        ui.check_cfg_highforce->setVisible(size == "1.5");
    }

    // For models without a workspace the hidden combo still holds the text of an earlier record.
    // The Tabrel and Kestal pictures therefore do not depend on it, and a new model's case must
    // not either unless its workspace is shown.
    const QString workspace = ui.combo_cfg_Workspace->currentText();
    switch (currentRecord->ModelType)
    {
    case kModelVantor:
        setModelPicture(workspace == "1.0"   ? "Vantor_1_0Resize.bmp"
                        : workspace == "1.5" ? "Vantor_1_5Resize.bmp"
                                             : "Vantor_3_0Resize.bmp");
        break;
    case kModelTabrel:
        setModelPicture("TabrelResize.bmp");
        break;
    case kModelVantor6DOF:
        setModelPicture(workspace == "1.5" ? "Vantor_1_5_6DOFResize.bmp"
                                           : "Vantor_3_0_6dofResize.bmp");
        break;
    case kModelKestal:
        setModelPicture("KestalResize.bmp");
        break;
    // The remaining models leave the picture of the device shown before.
    default:
        break;
    }
}

// Fills the interface combo with the ports the model can use, selects the record's own, and then
// sets up the adapter controls for it. It may change the record: after a model change, a card type
// the new model cannot use is replaced by the preferred one.
void DlgVelgrinConfig::showInterfaceControls(int reasons)
{
    // Every call starts from the same state, with the interface and adapter controls shown and the
    // LAN-only ones hidden. The branches below then need to change only what their card type
    // differs in.
    for (QWidget* w : {static_cast<QWidget*>(ui.combo_cfg_Interface),
                       static_cast<QWidget*>(ui.label_cfgtext_interface),
                       static_cast<QWidget*>(ui.label_cfg_interface),
                       static_cast<QWidget*>(ui.combo_cfg_Adapter),
                       static_cast<QWidget*>(ui.label_cfgtext_adapter)})
        w->show();
    ui.label_cfgtext_hostname->hide();
    ui.troubleShootButton->hide();
    ui.push_cfg_pair->hide();
    ui.combo_cfg_Interface->clear();
    ui.label_cfg_interface->clear();

    CVELGRINDevice& r = *currentRecord;
    // Gives the entry to select when the card type does not fit the model. Only after a model
    // change does it write the preferred card to the record. Otherwise it logs the mismatch and
    // returns an empty entry, which leaves the record untouched and ends the method below.
    const auto preferred = [&](int32_t card, const char* entry)
    {
        if (reasons & kReasonModelChanged)
        {
            r.CardType = card;
            logStatus("Manually change Mode - set to preferred interface");
            return QString(entry);
        }
        logStatus("Invalid card type detected in current VELGRIN device.");
        return QString();
    };
    QString entry;
    switch (r.ModelType)
    {
    case kModelKestal:
    case kModelBrantel2DOF:
        ui.combo_cfg_Interface->addItems({"1394 port", "LAN port"});
        if (r.CardType == kCard1394)
            entry = "1394 port";
        else if (r.CardType == kCardLAN)
            entry = "LAN port";
        else
            entry = preferred(kCard1394, "1394 port");
        break;
    case kModelNull:
        ui.combo_cfg_Interface->addItem("NULL port");
        entry = r.CardType == kCardNull ? "NULL port" : preferred(kCardNull, "NULL port");
        break;
    case kModelVantor:
    case kModelTabrel:
    case kModelVantor6DOF:
    case kModelZylith:
        ui.combo_cfg_Interface->addItems({"Parallel port", "1394 port", "LAN port"});
        // Single and double EPP share one entry, so the combo does not show which of the two the
        // record has. Choosing "Parallel port" by hand stores kCardEPP.
        if (r.CardType == kCardEPP || r.CardType == kCardDoubleEPP)
            entry = "Parallel port";
        else if (r.CardType == kCard1394)
            entry = "1394 port";
        else if (r.CardType == kCardLAN)
            entry = "LAN port";
        else
            entry = preferred(kCardEPP, "Parallel port");
        break;
    default:
        logStatus("Invalid model detected in current VELGRIN device.");
        return;
    }
    // With no valid entry the card-specific controls are not set up; they would be working from a
    // card type the model does not support.
    if (entry.isEmpty())
        return;
    ui.combo_cfg_Interface->setCurrentIndex(ui.combo_cfg_Interface->findText(entry));
    ui.label_cfgtext_adapter->setText(entry == "Parallel port" ? "Port Number:"
                                      : entry == "1394 port"   ? "Serial Number:"
                                                               : "Adapter Number:");

    // From here the card type in the record decides, not the combo. It is read after `preferred`
    // may have replaced it, so a Kestal that had a parallel card is set up as a 1394 device.
    if (r.CardType == kCardLAN)
    {
        ui.troubleShootButton->show();
        ui.label_cfgtext_adapter->setText("Host Name:");
        ui.combo_cfg_Adapter->show();
        ui.label_cfgtext_hostname->show();
        // Host name and key are copied together because they belong to one pairing.
        // collectHardwarePage writes them back to the record, and the firmware loader uses them,
        // so they must follow the record shown.
        lan.currentHostName = r.HostName;
        std::memcpy(lan.currentKey, r.SafetyKey, sizeof lan.currentKey);
        refreshHostNameLabel();
        ui.push_cfg_pair->show();
    }

    if (r.CardType == kCard1394)
    {
        ui.troubleShootButton->hide();
        // refresh1394Selector passes this flag to the selector. It is set because the adapter
        // combo may still hold ports or host names from another interface.
        interfaceChanged = true;
        refresh1394Selector();
    }
    if (r.CardType == kCardEPP || r.CardType == kCardDoubleEPP)
    {
        ui.troubleShootButton->hide();
        fillParallelPortCombo();
        ui.check_cfg_swinterrupt->show();
    }
    else
        ui.check_cfg_swinterrupt->hide();
    // Daisy chaining is offered for the Tabrel alone, whatever its interface.
    ui.check_cfg_daisychain->setVisible(r.ModelType == kModelTabrel);
    if (r.CardType == kCardLAN)
    {
        // The adapter combo lists host names from here on: the LAN selector rebuilds it at
        // once instead of waiting for the names to change.
        ui.combo_cfg_Adapter->clear();
        refreshDeviceSelector(2);
    }
}

// Brings the whole hardware page into line with the record. The helpers it calls read
// currentRecord, so `record` must be that same object, as it is in showRecordFromSlot. Setting the
// controls can trigger their edit slots, so suppressEdits should be on during the call. An invalid
// name, model or attachment option ends it early and leaves the rest of the page, angles included,
// as it was.
void DlgVelgrinConfig::showCurrentDevice(CVELGRINDevice* record, int reasons)
{
    if (record == nullptr)
        return;
    if (!(reasons & kReasonPageEntered))
    {
        const int nameRow = ui.combo_cfg_Name->findText(Local(record->DeviceName),
                                                        Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (nameRow < 0)
        {
            logStatus("Failed to show the current VELGRIN device.");
            return;
        }
        ui.combo_cfg_Name->setCurrentIndex(nameRow);

        int modelRow = -1;
        switch (record->ModelType)
        {
        case kModelVantor:
            modelRow = 0;
            break;
        case kModelVantor6DOF:
            modelRow = 1;
            break;
        case kModelTabrel:
            modelRow = 2;
            break;
        case kModelKestal:
            modelRow = 3;
            break;
        case kModelZylith:
        case kModelNull:
        case kModelBrantel2DOF:
            // These models have no fixed row. The lookup by name gives -1 when the model is not
            // enabled in the combo, and the range check below then reports it.
            handleUpdateModelType(record->ModelType, &modelRow, 1);
            break;
        default:
            break;
        }
        if (modelRow < 0 || modelRow >= ui.combo_cfg_Model->count())
        {
            logStatus("Invalid model detected in current VELGRIN device.");
            return;
        }
        ui.combo_cfg_Model->setCurrentIndex(modelRow);

        // The workspace controls belong to the two Vantor models; only the second of them gets the
        // six-DOF list.
        const int model = record->ModelType;
        showModelControls(model == kModelVantor || model == kModelVantor6DOF,
                          model == kModelVantor6DOF, reasons);

        ui.check_cfg_highforce->setChecked(record->HighForce != 0);
        ui.check_cfg_reversehandle->setChecked(record->ReverseHandle != 0);
        ui.check_cfg_Zylith->setChecked(record->Zylith3Button != 0);
        ui.check_cfg_gimbalencs->setChecked(record->Gimbal != 0);

        switch (record->Extra6DOFOption)
        {
        case 0:
        case 1:
        case 2:
        {
            ui.check_cfg_Pinch->setChecked(true);
            for (QWidget* w :
                 {ui.check_cfg_no_attachments, ui.check_cfg_thumb, ui.check_cfg_scissors})
                w->show();
            // The option is used as the index, so the order must stay: 0 no attachments, 1 thumb,
            // 2 scissors. The attachment slots near the end of the file store the same numbers.
            QRadioButton* choice[] = {ui.check_cfg_no_attachments, ui.check_cfg_thumb,
                                      ui.check_cfg_scissors};
            choice[record->Extra6DOFOption]->setChecked(true);
            break;
        }
        case 3:
            // 3 is the unchecked box: a box left checked by the record shown before would
            // turn it into an attachment at the next collection.
            ui.check_cfg_Pinch->setChecked(false);
            for (QWidget* w :
                 {ui.check_cfg_no_attachments, ui.check_cfg_thumb, ui.check_cfg_scissors})
                w->hide();
            break;
        default:
            logStatus("Invalid Extra6DOFOption detected in current VELGRIN device.");
            return;
        }

        showInterfaceControls(reasons);

        ui.check_cfg_swinterrupt->setChecked(record->SoftwareInterrupt != 0);
        ui.check_cfg_daisychain->setChecked(record->Channel == 1);

        if (reasons & kReasonModelChanged)
        {
            // The default angles go into the record before the reload below. After a plain model
            // change, editedResetAngles therefore picks them up at once. If kReasonKeepAngles is
            // set as well, the record gets the defaults but the page goes on showing the edited
            // angles.
            logStatus("Manually change Mode - reset to default Reset Angles");
            configapp::SetDefaultResetAngles(*currentRecord, 0x1);
        }
    }
    if (!(reasons & kReasonKeepAngles))
        configapp::ResetAnglesOf(*record, editedResetAngles);
    showHardwareAngles();
}

// Shows currentRecord with the edit slots silenced; otherwise each control set from the record
// would write back to it and show it again. It leaves suppressEdits false whatever it was before,
// so code that needs edits suppressed afterwards has to set it again.
void DlgVelgrinConfig::showRecordFromSlot(int reasons)
{
    suppressEdits = true;
    showCurrentDevice(currentRecord, reasons);
    suppressEdits = false;
}

void DlgVelgrinConfig::showExtendedItems()
{
    ui.push_cfg_more->setText(extendedShown ? "Hide <<<" : "Show >>>");
    QList<QWidget*> items = {ui.combo_cfg_reset, ui.label_cfgtext_extformat};
    items << ui.label_cfgtext_rang0 << ui.label_cfgtext_rang1 << ui.label_cfgtext_rang2
          << ui.label_cfgtext_rang3 << ui.label_cfgtext_rang4 << ui.label_cfgtext_rang5;
    items << ui.lineE_cfg_rang_0 << ui.lineE_cfg_rang_1 << ui.lineE_cfg_rang_2
          << ui.lineE_cfg_rang_3 << ui.lineE_cfg_rang_4 << ui.lineE_cfg_rang_5;
    for (QWidget* w : items)
        w->setVisible(extendedShown);
}

void DlgVelgrinConfig::selectDeviceByName()
{
    // The lookup is by name, because rows and slots need not agree when some records are not
    // listed. If the name is unknown, currentRecord does not change.
    const int slot = records.SlotOf(ui.combo_cfg_Name->currentText().toLocal8Bit().constData());
    if (slot < 0)
    {
        logStatus("Cannot find the selected VELGRIN Configuration file.");
        return;
    }
    currentRecord = records.records[slot];
    // The workspace chosen for the previous device is no choice for this one: its size
    // comes from its own link lengths.
    workspaceIndex = -1;
    showRecordFromSlot(0);
}

// Translates between model codes and the model combo. Direction 1 turns `modelType` into a row,
// direction 0 turns the selected text into a code, and the result goes to `comboIndex`. In
// direction 1 a known model that is not in the combo still returns 0, with row -1, so the caller
// must check the row too.
int DlgVelgrinConfig::handleUpdateModelType(int modelType, int* comboIndex, int direction)
{
    int ignored = 0;
    int* out = comboIndex ? comboIndex : &ignored;
    switch (direction)
    {
    case 1:
    {
        const std::string name = configapp::ModelName(modelType);
        if (name.empty())
        {
            logStatus("The model type is invalid.");
            *out = -1;
            return -1;
        }
        *out = ui.combo_cfg_Model->findText(QString::fromStdString(name),
                                            Qt::MatchExactly | Qt::MatchCaseSensitive);
        return 0;
    }
    case 0:
    {
        const int code =
            configapp::ModelCodeOfName(ui.combo_cfg_Model->currentText().toStdString());
        // Code 0 leaves the output untouched and still returns 0. For this reason callers put the
        // record's current model in the variable before the call, and it then stays the model.
        if (code == 0)
            return 0;
        if (code < 0)
        {
            logStatus("The selected model is invalid.");
            *out = -1;
            return -1;
        }
        *out = code;
        return 0;
    }
    default:
        logStatus("Invalid option in Model Type and invalid Combo Box update.");
        *out = -1;
        return -1;
    }
}

// Gathers the page's controls into plain values and lets CollectHardwarePage store them in
// currentRecord. It has to run before currentRecord moves to another device, or the edits would go
// to the wrong record. Returns -1 without a record, otherwise the result of the collection.
int DlgVelgrinConfig::collectHardwarePage()
{
    if (currentRecord == nullptr)
        return -1;
    configapp::HardwarePageInput page;
    page.deviceName = ui.combo_cfg_Name->currentText().toStdString();
    page.modelText = ui.combo_cfg_Model->currentText().toStdString();
    page.workspaceText = ui.combo_cfg_Workspace->currentText().toStdString();
    page.gimbalEncoders = ui.check_cfg_gimbalencs->checkState() != Qt::Unchecked;
    page.highForce = ui.check_cfg_highforce->isChecked();
    page.attachmentCapable = ui.check_cfg_Pinch->isChecked();
    page.thumbPad = ui.check_cfg_thumb->isChecked();
    page.scissors = ui.check_cfg_scissors->isChecked();
    page.noAttachments = ui.check_cfg_no_attachments->isChecked();
    page.reverseHandle = ui.check_cfg_reversehandle->isChecked();
    page.zylith3Buttons = ui.check_cfg_Zylith->isChecked();
    page.softwareInterrupt = ui.check_cfg_swinterrupt->isChecked();
    page.daisyChain = ui.check_cfg_daisychain->isChecked();
    page.interfaceText = ui.combo_cfg_Interface->currentText().toStdString();
    page.adapterRow = ui.combo_cfg_Adapter->currentIndex();
    // Only 1394 entries are added with a serial as item data. For "LPT 2" there is no data, the
    // conversion fails, and adapterSerial stays unset; the row alone then identifies the port.
    const QVariant serial = ui.combo_cfg_Adapter->currentData();
    bool ok = false;
    const uint value = serial.toUInt(&ok);
    if (serial.isValid() && ok)
        page.adapterSerial = value;
    page.hostName = lan.currentHostName;
    std::memcpy(page.safetyKey, lan.currentKey, sizeof page.safetyKey);
    QLineEdit* edits[] = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3,
                          ui.lineE_Ang4, ui.lineE_Ang5, ui.lineE_Ang6};
    for (int i = 0; i < 6; ++i)
        page.resetAngleTexts[i] = edits[i]->text().toStdString();
    page.resetAngleFormat = ui.combo_cfg_reset->currentIndex();

    std::vector<std::string> lines;
    const int result = configapp::CollectHardwarePage(page, *currentRecord, editedResetAngles,
                                                      &advanceEdits, lines);
    for (const std::string& l : lines)
        logStatus(QString::fromStdString(l));
    // The delete button is updated unless the collection ended with -1 or 1, and is disabled while
    // the default device is selected.
    if (result != -1 && result != 1)
        ui.push_cfg_delete->setEnabled(ui.combo_cfg_Name->currentText() !=
                                       configapp::kDefaultDeviceName);
    return result;
}

// Replaces the current record by a fresh one with default values, in the same slot and under the
// same name. With kFreshKeepModel the model comes from the combo, otherwise from the flags. Each
// failure returns before the old record is touched. On success the old object is deleted, so
// pointers to it kept elsewhere must not be used any more.
void DlgVelgrinConfig::createTemporaryDevice(int flags)
{
    if (currentRecord == nullptr)
        return;
    int model = currentRecord->ModelType;
    int reasons = kReasonKeepAngles | kReasonModelChanged;
    if (flags & configapp::kFreshKeepModel)
    {
        if (handleUpdateModelType(0, &model, 0) != 0)
        {
            logStatus("Invalid model detected in current VELGRIN device.");
            return;
        }
        // Without kReasonModelChanged the display does not substitute a card type or reset the
        // record's angles to the defaults, because the model was kept.
        reasons = kReasonKeepAngles;
    }
    else
        model = configapp::ModelChosenByFlags(flags);

    // The defaults are those of the model the record gets, not of the one it had.
    CVELGRINDevice fresh;
    // Allocation and defaults are settled before anything is replaced. If either fails, the old
    // record stays in use and `made`, which may be null, is deleted.
    auto* made = new (std::nothrow) CVELGRINDevice();
    if (made == nullptr ||
        !configapp::MakeFreshRecord(model, flags, *currentRecord, currentRecord->DeviceName, fresh))
    {
        delete made;
        logStatus("Failed to create a temporary VELGRIN device.");
        return;
    }
    const int slot = currentRecord->DeviceIndex;
    // The slot must really hold this record. Otherwise the delete below would free another device,
    // or leave this one in its slot and freed nowhere.
    if (slot < 0 || slot >= kMaxDeviceRecords || records.records[slot] != currentRecord)
    {
        delete made;
        logStatus("Failed to create a temporary VELGRIN device.");
        return;
    }
    *made = fresh;
    // Index 1 shows the fresh record as "1.5" when its model has a workspace.
    workspaceIndex = 1;
    // The order matters: the edits are forgotten while the old pointer is still valid, then the
    // object is deleted, and slot and currentRecord both move to the new one. Nothing may read
    // currentRecord between the delete and its new value.
    advanceEdits.Forget(currentRecord);
    delete records.records[slot];
    records.records[slot] = made;
    currentRecord = made;
    if (!(flags & configapp::kFreshNoShow))
        showRecordFromSlot(reasons);
}

void DlgVelgrinConfig::updateDefaultSettings()
{
    if (!pageReady || suppressEdits)
        return;
    createTemporaryDevice(ui.check_cfg_currentmodel->isChecked() ? configapp::kFreshKeepModel
                                                                 : 0x01);
}

void DlgVelgrinConfig::updateSelectedVelgrin(int)
{
    if (!pageReady || suppressEdits)
        return;
    // Collection comes first because currentRecord is still the device shown before;
    // selectDeviceByName then moves on to the chosen one.
    collectHardwarePage();
    selectDeviceByName();
    updateResetAngle();
}

void DlgVelgrinConfig::updateSelectedModel(int)
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    // Starts with the record's model so that a text with code 0 counts as no change.
    int model = currentRecord->ModelType;
    if (handleUpdateModelType(0, &model, 0) != 0)
        return;
    // Typed Advance values belong to the old model and are dropped, but only when the model really
    // changes. Choosing the same model again keeps them.
    if (model != currentRecord->ModelType)
        advanceEdits.Forget(currentRecord);
    currentRecord->ModelType = model;
    // The new model must be in the record first, as the display reads it from there. The reason
    // also lets the display replace an unsuitable card type and load default angles.
    showRecordFromSlot(kReasonModelChanged);
    updateResetAngle();
}

void DlgVelgrinConfig::updateSelectedWorkspace(int)
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    const QString text = ui.combo_cfg_Workspace->currentText();
    advanceEdits.Forget(currentRecord);
    if (text == "1.0" || text == "1.5" || text == "3.0")
    {
        // The index is a size number, not a combo row: 0 is "1.0", 1 is "1.5", 2 is "3.0". In the
        // six-DOF list "1.5" is row 0 but still gives 1 here.
        workspaceIndex = text == "1.0" ? 0 : text == "1.5" ? 1 : 2;
        showRecordFromSlot(kReasonKeepAngles);
    }
    else
        workspaceIndex = -1;
    // The zeros come after the display, which shows the old angles because of kReasonKeepAngles;
    // updateResetAngle then puts the zeros in the boxes of both pages.
    std::fill(std::begin(editedResetAngles), std::end(editedResetAngles), 0.0);
    updateResetAngle();
}

void DlgVelgrinConfig::updateSelectedInterface(int)
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    const QString text = ui.combo_cfg_Interface->currentText();
    const int32_t card = text == "Parallel port" ? kCardEPP
                         : text == "1394 port"   ? kCard1394
                         : text == "NULL port"   ? kCardNull
                         : text == "LAN port"    ? kCardLAN
                                                 : 0;
    interfaceChanged = true;
    // A text that matches no interface, such as that of an empty combo, leaves the card type
    // alone.
    if (card == 0)
        return;
    // Stored before the display, because showInterfaceControls selects the entry from the record
    // and would otherwise switch the combo back.
    currentRecord->CardType = card;
    showRecordFromSlot(0);
}

void DlgVelgrinConfig::updateSelectedAdapter(int index)
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    // Entries without item data, such as the parallel ports, pass no serial, and ApplyAdapterEntry
    // then has only the row to go by.
    std::optional<uint32_t> serial;
    bool ok = false;
    const uint value = ui.combo_cfg_Adapter->itemData(index).toUInt(&ok);
    if (ok)
        serial = value;
    configapp::ApplyAdapterEntry(index, serial, *currentRecord);
}

namespace
{

// Takes the common base class, so the macros below work for check boxes and radio buttons alike.
bool Checked(const QAbstractButton* box)
{
    return box->isChecked();
}

} // namespace

// The option boxes: each writes its field and shows the record again.
#define VELGRIN_OPTION_SLOT(slot, box, field)                                                      \
    void DlgVelgrinConfig::slot()                                                                  \
    {                                                                                              \
        if (!pageReady || suppressEdits || currentRecord == nullptr)                               \
            return;                                                                                \
        currentRecord->field = Checked(ui.box) ? 1 : 0;                                            \
        showRecordFromSlot(0);                                                                     \
    }
// The record is written before the display, which sets the box from the record again. That does
// not loop, because showRecordFromSlot suppresses edits. The daisy chain box uses the Channel
// field: checked stores 1, and showCurrentDevice checks the box only for 1.
VELGRIN_OPTION_SLOT(updateGimbalEnc, check_cfg_gimbalencs, Gimbal)
VELGRIN_OPTION_SLOT(updateReverseHandle, check_cfg_reversehandle, ReverseHandle)
VELGRIN_OPTION_SLOT(updateSWInterrupt, check_cfg_swinterrupt, SoftwareInterrupt)
VELGRIN_OPTION_SLOT(updateDaisyChain, check_cfg_daisychain, Channel)
#undef VELGRIN_OPTION_SLOT

void DlgVelgrinConfig::updateHighForce()
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    currentRecord->HighForce = Checked(ui.check_cfg_highforce) ? 1 : 0;
    // Typed Advance values are dropped when high force changes, as they are for a new model or
    // workspace.
    advanceEdits.Forget(currentRecord);
    showRecordFromSlot(0);
}

void DlgVelgrinConfig::updateZylith3Button()
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    currentRecord->Zylith3Button = Checked(ui.check_cfg_Zylith) ? 1 : 0;
    // Unlike the other options, this one is also passed on to the stored configuration at once, by
    // the record's slot number.
    records.deviceList.SetStoredZylith3Button(static_cast<unsigned>(currentRecord->DeviceIndex),
                                              currentRecord->Zylith3Button);
    // That call reloads the list's count from the folder; Add and Delete rely on it
    // counting the records held here.
    records.deviceList.count = records.recordCount;
    showRecordFromSlot(0);
}

void DlgVelgrinConfig::updatePinch()
{
    if (!pageReady || suppressEdits || currentRecord == nullptr)
        return;
    ui.check_cfg_Pinch->setTristate(false);
    if (Checked(ui.check_cfg_Pinch))
    {
        // The attachment buttons are hidden while the box is off but keep their state, so checking
        // it again brings back the earlier choice: with the thumb button still set, the option
        // goes from 3 to 1.
        if (Checked(ui.check_cfg_thumb))
            currentRecord->Extra6DOFOption = 1;
        if (Checked(ui.check_cfg_scissors))
            currentRecord->Extra6DOFOption = 2;
        if (Checked(ui.check_cfg_no_attachments))
            currentRecord->Extra6DOFOption = 0;
    }
    else
        currentRecord->Extra6DOFOption = 3;
    showRecordFromSlot(0);
}

// Choosing one radio button switches another off, and that change may arrive here too. A button
// that is not checked writes nothing, so the one switched off cannot overwrite the new choice.
#define VELGRIN_ATTACHMENT_SLOT(slot, box, option)                                                 \
    void DlgVelgrinConfig::slot()                                                                  \
    {                                                                                              \
        if (!pageReady || suppressEdits || currentRecord == nullptr)                               \
            return;                                                                                \
        if (Checked(ui.box))                                                                       \
            currentRecord->Extra6DOFOption = option;                                               \
        showRecordFromSlot(0);                                                                     \
    }
// The numbers must match the order of `choice` in showCurrentDevice, or the display would check a
// different button from the one clicked.
VELGRIN_ATTACHMENT_SLOT(updateThumb, check_cfg_thumb, 1)
VELGRIN_ATTACHMENT_SLOT(updateScissor, check_cfg_scissors, 2)
VELGRIN_ATTACHMENT_SLOT(updateNoAttachments, check_cfg_no_attachments, 0)
#undef VELGRIN_ATTACHMENT_SLOT

void DlgVelgrinConfig::updateExtendItems()
{
    extendedShown = !extendedShown;
    showExtendedItems();
}

void DlgVelgrinConfig::updateButtonAdd()
{
    // The limit is tested before the page is collected or a name is asked for, so a full list
    // changes nothing.
    if (records.recordCount >= kMaxDeviceRecords)
    {
        const QString text = "VELGRIN device count has exceeded. Cannot add any more VELGRINS !";
        logStatus(text);
        m_Prompts->inform(this, kNoticeTitle, text);
        return;
    }
    // Stores the edits of the device on show while currentRecord still points to it; a successful
    // Add moves on to the new one.
    collectHardwarePage();

    bool accepted = false;
    const QString name = m_Prompts->askText(this, "Add New VELGRIN", "Name:", &accepted);
    const QByteArray name8 = name.toLocal8Bit();
    // The length is measured in bytes after conversion, and a name must stay below kMaxDeviceName.
    // A letter can take several bytes, so counting characters would let names through that are too
    // long.
    if (!accepted || name8.isEmpty() || name8.size() >= kMaxDeviceName)
    {
        logStatus("Failed to retrieve the newly added VELGRIN name");
        return;
    }
    // Blanks and control characters beyond ASCII are Qt's to tell: the test application
    // trims the names it opens with Qt's rule.
    std::string why;
    if (name != name.trimmed())
        why = configapp::kNameBlankAtEnds;
    else if (std::any_of(name.begin(), name.end(),
                         [](QChar c) { return c.category() == QChar::Other_Control; }))
        why = configapp::kNameControlCharacter;
    CVELGRINDevice* added = nullptr;
    QString refusal;
    // A reason already found skips Add and goes straight to BadName, so both kinds of bad name
    // share one message. Add fills in `why` itself when it refuses a name.
    switch (why.empty() ? records.Add(name8.toStdString(), &added, &why)
                        : configapp::DeviceRecords::AddResult::BadName)
    {
    case configapp::DeviceRecords::AddResult::Added:
        break;
    case configapp::DeviceRecords::AddResult::BadName:
        refusal = QString("The name [%1] cannot name a VELGRIN: %2.").arg(name, Local(why.c_str()));
        break;
    case configapp::DeviceRecords::AddResult::Duplicate:
        refusal = QString("A VELGRIN named [%1] already exists.").arg(name);
        break;
    default:
        logStatus("VELGRIN Manager failed to add a new VELGRIN");
        return;
    }
    if (!refusal.isEmpty())
    {
        logStatus(refusal);
        m_Prompts->inform(this, kNoticeTitle, refusal);
        return;
    }

    // Selecting the new row would otherwise run updateSelectedVelgrin, which would collect the
    // page while it still shows the old device.
    suppressEdits = true;
    ui.combo_cfg_Name->addItem(name);
    ui.combo_cfg_Name->setCurrentIndex(ui.combo_cfg_Name->count() - 1);
    suppressEdits = false;
    currentRecord = added;
    // A new device shows its own default angles, not those of the device shown before.
    createTemporaryDevice(0x01 | configapp::kFreshNoShow);
    // The step above replaced the record in its slot, so `added` is no longer valid and
    // currentRecord is the one to use. This display leaves out kReasonKeepAngles, so the angles
    // are loaded from the new record.
    showRecordFromSlot(kReasonModelChanged);
}

void DlgVelgrinConfig::updateButtonDelete()
{
    if (currentRecord == nullptr)
        return;
    // At least one record remains, so there is still one to select after the removal.
    if (records.recordCount <= 1)
    {
        const QString text = "Cannot delete the last added VELGRIN !";
        logStatus(text);
        m_Prompts->inform(this, kNoticeTitle, text);
        return;
    }
    const QString name = Local(currentRecord->DeviceName);
    if (!m_Prompts->askYesNo(this, "VELGRIN Delete Notice",
                             QString("You are going to delete the selected VELGRIN [%1].\nAre "
                                     "you sure to delete this VELGRIN?")
                                 .arg(name)))
        return;
    const CVELGRINDevice* deleted = currentRecord;
    // A failed removal returns before the page state changes, so the device stays selected with
    // its Advance edits.
    if (!records.Remove(currentRecord->DeviceIndex))
    {
        logStatus("VELGRIN Manager cannot delete the device");
        return;
    }
    advanceEdits.Forget(deleted);
    currentRecord = nullptr;
    logStatus(QString("The selected VELGRIN [%1] was deleted.").arg(name));

    // Removing a row changes the selection by itself. With edits suppressed, no slot reacts until
    // the combo and currentRecord agree again.
    suppressEdits = true;
    ui.combo_cfg_Name->removeItem(
        ui.combo_cfg_Name->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    ui.combo_cfg_Name->setCurrentIndex(0);
    suppressEdits = false;
    // The first slot is only a starting point. selectDeviceByName then takes the record named in
    // the combo's first row, which may be in another slot, and shows it.
    currentRecord = records.records[0];
    selectDeviceByName();
}

void DlgVelgrinConfig::refresh1394Selector()
{
    if (currentRecord == nullptr)
        return;
    QComboBox* combo = ui.combo_cfg_Adapter;
    const bool wasSuppressed = suppressEdits;
    // Clearing and refilling must not reach the record: only the entry chosen below does.
    suppressEdits = true;
    // Only a rebuilt or failed scan touches the combo. An unchanged result keeps the rows, so a
    // refresh does not disturb a list the user has open.
    switch (ieee1394Selector.Refresh(interfaceChanged))
    {
    case configapp::Ieee1394Selector::Outcome::ScanFailed:
        combo->clear();
        break;
    case configapp::Ieee1394Selector::Outcome::Rebuilt:
        combo->clear();
        // The serial goes in as item data; updateSelectedAdapter and collectHardwarePage read it
        // from there and not from the text.
        for (const configapp::Ieee1394Entry& e : ieee1394Selector.Entries())
            combo->addItem(QString::fromStdString(e.text), QVariant(e.serial));
        break;
    case configapp::Ieee1394Selector::Outcome::Unchanged:
        break;
    }
    suppressEdits = wasSuppressed;

    // With nothing to choose the method stops here, and the record keeps its serial number for
    // when the device is connected again.
    if (combo->count() == 0)
    {
        combo->hide();
        ui.label_cfgtext_adapter->setText("No devices available");
        return;
    }
    combo->show();
    ui.label_cfgtext_adapter->setText("Serial Number:");
    // RowOf gives a negative number for a serial that is not listed, and the maximum turns it into
    // row 0. The list is not empty at this point, so row 0 exists.
    const int row = std::max(ieee1394Selector.RowOf(currentRecord->SerialNumber1394), 0);
    combo->setCurrentIndex(row);
    // The entry shown is the record's device; one whose own device is absent takes the
    // first listed device, as choosing that entry would.
    updateSelectedAdapter(row);
}
