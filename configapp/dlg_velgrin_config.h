#pragma once
// The configuration utility's one window: the page list, the stacked pages, OK, Cancel and
// Apply, and the status box. The logic that is not drawing lives in configapp/core; this
// class wires it to the form.
//
// Pages that later work fills in reach the shell through the private "page work" functions
// below: each is called where the shell's flow needs it and does nothing yet.
#include "configapp/advance_access.h"
#include "configapp/advance_values.h"
#include "configapp/device_records.h"
#include "configapp/environment_modes.h"
#include "configapp/ieee1394_selector.h"
#include "configapp/status_log.h"
#include "dialog_prompts.h"
#include "dlg_velgrin_config_lan.h"
#include "ui_DlgVelgrinConfig.h"
#include "ui_troubleWidget.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>
#include <memory>

class QListWidgetItem;
class QSignalMapper;
class QTimer;

// The utility's font family, set before the dialog is made. The form's fixed geometry was laid
// out for a narrow sans serif; the Arial-metric family keeps its captions inside their boxes,
// as in the test application.
void setConfigUtilityFont();

class DlgVelgrinConfig : public QDialog
{
    Q_OBJECT

public:
    // `settings` are the installation's (the Advance passwords, the library's folder);
    // `prompts` answers the modal boxes (null: the real ones).
    explicit DlgVelgrinConfig(const InstallationSettings& settings = {},
                              DialogPrompts* prompts = nullptr, QWidget* parent = nullptr);
    ~DlgVelgrinConfig() override;

    // The status logger: 0 a counted, time-stamped line; 1 the same after dropping the
    // gathered text; 2 gather; 3 flush the gathered text, then the text unstamped.
    void logStatus(const QString& text, int mode = 0);
    void setWaitCursor();
    void enablePageWidgets(int page, bool on);

    configapp::DeviceRecords& deviceRecords() { return records; }
    QWidget& troubleShootWindow() { return troubleWindow; }
    DialogPrompts& prompts() { return *m_Prompts; }

    // The utility's state that main and the pages share (one dialog per process).
    int UserMode = configapp::kUserModeUnknown;
    int ModelEnableFlags = 0;
    int DialogExitFlags = 0; // 1 OK pressed, 2 leaving without applying confirmed
    QString configDirectoryPath;
    int resetAngleFormatIndex = 0;

private slots:
    void updatePage(QListWidgetItem* current, QListWidgetItem* previous);
    void updateButtonOk();
    void updateButtonCancel();
    void updateButtonApply();
    void updateButtonAdd();
    void updateButtonDelete();
    void updateExtendItems();
    void processDlgTimer();
    void updateSelectedVelgrin(int index);
    void updateSelectedModel(int index);
    void updateSelectedWorkspace(int index);
    void updateSelectedInterface(int index);
    void updateSelectedAdapter(int index);
    void updateGimbalEnc();
    void updateReverseHandle();
    void updateHighForce();
    void updateZylith3Button();
    void updatePinch();
    void updateThumb();
    void updateScissor();
    void updateNoAttachments();
    void updateSWInterrupt();
    void updateDaisyChain();
    void updateResetAngle();
    void updateDefaultSettings();
    void showResetAnglePage();
    void updateWriteStatusBox();
    void updateButtonPairing();
    int handleUpdateModelType(int modelType, int* comboIndex, int direction);
    void updateLANPairing();
    void updateeLANScaneVelgrin();
    void updateeLANConfigCombo();
    void updateeLANUserNameIP();
    void updateeLanLoadFirmware();
    void updateeLANSetIP();
    void updateeLANSelectAdaptor();
    void updateShowTroubleShootWidget();
    int detectIPConflict();

private:
    // Construction steps.
    void readEnvironmentModes();
    int locateConfigDirectory(QString& out);
    int findSystemFolder(QString& out) const;
    void fillAboutTexts();

    // Names the .config files that exist but could not be read, in the status box and, at
    // start, in a notice.
    void reportUnreadableRecords(bool notice);
    // Apply: collect, then write every record. False (and the reason logged and in
    // `whyNot`) when nothing or not everything was written.
    bool applySettings(QString* whyNot);
    void showAdvanceItems(bool on);
    void startDialogTimer(int intervalMs);
    void storeEditedResetAngles();

    // Page work filled in by the record editing of the hardware, reset-angle and advanced
    // pages: collection into `currentRecord` (0 success), showing a record, the six angles
    // of either page (true when all six were read into `editedResetAngles`), the advanced
    // page's values.
    int collectHardwarePage();
    void showCurrentDevice(CVELGRINDevice* record, int reasons);
    bool readResetAnglesFromHardwarePage();
    bool readResetAnglesFromResetPage();
    void fillAdvancePage();
    void readAdvancePage();
    // The rest of the record editing (dlg_velgrin_config_hardware.cpp and
    // dlg_velgrin_config_angles.cpp).
    void fillModelCombo();
    void fillDeviceNameCombo();
    void fillParallelPortCombo();
    void showModelControls(bool withWorkspace, bool sixDofList, int reasons);
    void showInterfaceControls(int reasons);
    void showExtendedItems();
    void selectDeviceByName();
    void showRecordFromSlot(int reasons);
    void setModelPicture(const QString& file);
    void createTemporaryDevice(int flags);
    void showHardwareAngles();
    int readResetAngles(int format);
    // Page work filled in by the device selectors: the IEEE 1394 one of the hardware page,
    // and the LAN one, which also runs the hardware page's pairing tick.
    void refresh1394Selector();
    void refreshLanSelector();
    // Page work filled in by the LAN page, pairing and poll: the host adapters, the
    // discovery socket's multicast interface, a discovery into the device tree, the
    // information labels, the host-name label and one pairing tick per timer step.
    void listHostAdapters();
    void setMulticastInterface();
    void discoverIntoDeviceTree();
    void refreshLanInformation();
    void refreshHostNameLabel();
    void lanPairingTick();
    // The LAN page's own work (dlg_velgrin_config_lan.cpp). refreshDeviceSelector: mode 1
    // the LAN selector each second, 2 rebuilt when a LAN record is shown; the number of
    // entries, 0 after a discovery error.
    void initLanSockets();
    void fillAdapterCombo();
    void showAdapterDetails();
    QString selectedLanDeviceText(int flags);
    int refreshDeviceSelector(int mode);
    int pairWithDevice(const DiscoveredDevice* devices, bool lanPage);
    void endPairing(bool paired, bool lanPage);
    void showHostNameLabel(int flags);
    int pollDeviceConfiguration(configapp::LanDeviceInfo* info);
    void logLines(const std::vector<std::string>& lines);
    // Shows or hides every widget of the LAN page; shown, the pairing picture follows
    // `lan.paired`.
    void showLanPageItems(bool show);
    void showPairingPicture(bool paired);
    // Page work filled in by the firmware loader: one step by its state.
    void firmwareLoaderStep();

    QWidget troubleWindow;
    Ui_DlgVelgrinConfigClass ui;
    Ui_troubleWidget troubleUi;
    bool pageReady = false;
    bool suppressEdits = false;
    bool extendedShown = false;
    bool interfaceChanged = false;
    QTimer* dialogTimer = nullptr;
    configapp::DeviceRecords records;
    CVELGRINDevice* currentRecord = nullptr;
    configapp::StatusLog statusLog;
    double editedResetAngles[6] = {};
    int workspaceIndex = -1;
    bool pairingRunning = false;
    int pairingTicks = 0;
    QStringList lastBrowseNames;
    configapp::Ieee1394Selector ieee1394Selector;
    configapp::AdvanceEdits advanceEdits;
    QStringList environment;
    QSignalMapper* detectMapper = nullptr;
    DlgLanState lan;

    InstallationSettings settings;
    configapp::AdvanceAccess advanceAccess;
    std::unique_ptr<DialogPrompts> m_OwnPrompts;
    DialogPrompts* m_Prompts;
};
