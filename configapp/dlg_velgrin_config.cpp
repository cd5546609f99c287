/*
 * Runs the shell of the configuration dialog: it loads the device records, fills the form,
 * switches pages and writes the records back on Apply or OK. Leaving a page collects its edits and
 * entering one fills its widgets, so the records and a few members carry values from page to page.
 * One timer serves both the hardware and the LAN page and is stopped when either is left. Messages
 * pass through the status log into a text box of the form, so nothing may be logged before the
 * form is set up.
 */
#include "dlg_velgrin_config.h"

#include "configapp/environment_modes.h"
#include "configapp/file_version_info.h"
#include "platform/env.h"
#include "platform/files.h"

#include <QApplication>
#include <QFont>
#include <QSignalMapper>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTimer>

#ifndef VELGRIN_LIBRARY_FILE_NAME
#define VELGRIN_LIBRARY_FILE_NAME "libVelgrinIoLib42.so"
#endif

// Resources compiled into a static library are registered by hand.
static void initDialogResources()
{
    // The macro declares a function and cannot be used inside a namespace, so this helper has to
    // stay at global scope.
    Q_INIT_RESOURCE(DlgVelgrinConfig);
}

void setConfigUtilityFont()
{
    QFont font = QApplication::font();
    // Qt tries the families in this order. Starting from the application's font keeps its size and
    // weight.
    font.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans Condensed"});
    QApplication::setFont(font);
}

namespace
{

const char* const kCancelTitle = "Settings Cancel Notice";
const char* const kCancelText = "The VELGRIN Configuration settings will not be applied.\nAre "
                                "you sure to exit the VELGRIN Configuration?";

// These are the rows of the page list. updatePage hands the row unchanged to the stacked widget,
// so the list, the stack and these values must keep the same order.
enum Page
{
    kPageHardware = 0,
    kPageReset = 1,
    kPageAdvance = 2,
    kPageLan = 3,
    kPageAbout = 4,
};

} // namespace

// m_Prompts may take its pointer from m_OwnPrompts, so m_OwnPrompts must stay declared first in
// the class: members are initialized in declaration order. Prompts passed in by the caller are not
// owned and have to outlive the dialog.
DlgVelgrinConfig::DlgVelgrinConfig(const InstallationSettings& installation, DialogPrompts* prompts,
                                   QWidget* parent)
    : QDialog(parent), settings(installation),
      advanceAccess(configapp::AdvanceAccess::FromSettings(installation)),
      m_OwnPrompts(prompts ? nullptr : new QtDialogPrompts),
      m_Prompts(prompts ? prompts : m_OwnPrompts.get())
{
    for (const std::string& e : platform::EnvironmentEntries())
        environment << QString::fromLocal8Bit(e.c_str());

    // The dialog owns the timer as its parent. It is only connected here; entering the hardware or
    // LAN page starts it.
    dialogTimer = new QTimer(this);
    connect(dialogTimer, &QTimer::timeout, this, &DlgVelgrinConfig::processDlgTimer);

    currentRecord = records.Load();

    initDialogResources();
    ui.setupUi(this);
    troubleUi.setupUi(&troubleWindow);
    troubleWindow.setWindowTitle("eVelgrin TroubleShooting");
    detectMapper = new QSignalMapper(this);
    // A click reaches the mapper, which emits mappedString with "DETECT". The slot takes no
    // argument, so Qt drops the text and just calls it.
    connect(troubleUi.conflictStatusButton, SIGNAL(clicked()), detectMapper, SLOT(map()));
    detectMapper->setMapping(troubleUi.conflictStatusButton, QStringLiteral("DETECT"));
    connect(detectMapper, SIGNAL(mappedString(QString)), this, SLOT(detectIPConflict()));
    initLanSockets();

    // Writes to the status box, so it has to come after setupUi.
    readEnvironmentModes();
    QString directory;
    // A path of 256 characters or more is not taken over, and configDirectoryPath then stays
    // empty.
    if (locateConfigDirectory(directory) && directory.size() < 256)
        configDirectoryPath = directory;

    // Where the rows are taller than the list (a larger font), one column that scrolls keeps
    // every row's caption whole instead of wrapping the last row into a second column behind
    // a horizontal scroll bar.
    ui.listWidget_content->setWrapping(false);
    ui.listWidget_content->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.stackedWidget->setCurrentIndex(ui.listWidget_content->currentRow());
    ui.check_eLAN_Moving_2->setEnabled(false);
    ui.check_hw_pair_down->setEnabled(false);

    extendedShown = false;
    showExtendedItems();
    // The Advance page starts with its widgets hidden; only an accepted password shows them.
    showAdvanceItems(false);
    fillModelCombo();
    fillDeviceNameCombo();
    reportUnreadableRecords(true);
    ui.push_cfg_delete->setEnabled(false);
    ui.push_cfg_more->setAttribute(Qt::WA_AlwaysShowToolTips);

    pageReady = true;
    fillAboutTexts();
    // The flag marks the time in which code, not the user, changes the widgets. updatePage does
    // the same around showing a record.
    suppressEdits = true;
    showCurrentDevice(currentRecord, 0);
    suppressEdits = false;

    listHostAdapters();
    ui.push_cfg_more->hide();

    // The box is only hidden, not switched off: messages still gather in it, and saving the status
    // output includes them.
    ui.textE_status->setVisible(!qEnvironmentVariable("ZQV_JRV_CONFIG_DEBUG").isEmpty());
}

DlgVelgrinConfig::~DlgVelgrinConfig()
{
    dialogTimer->stop();
    currentRecord = nullptr;
}

void DlgVelgrinConfig::readEnvironmentModes()
{
    std::vector<std::string> entries;
    for (const QString& e : environment)
        entries.push_back(e.toStdString());
    // The core functions cannot reach the form, so they hand back their messages as lines to be
    // logged here.
    std::vector<std::string> lines;
    UserMode = configapp::ReadUserMode(entries, lines);
    ModelEnableFlags = configapp::ReadModelEnables(entries, lines);
    for (const std::string& l : lines)
        logStatus(QString::fromStdString(l));
}

// Returns 1 with the folder in `out`, or 0 with `out` untouched and the cause logged.
int DlgVelgrinConfig::locateConfigDirectory(QString& out)
{
    // The library's own search, so that both always use the same folder.
    char path[kMaxConfigPath];
    if (GetConfigDirectory(path))
    {
        out = QString::fromLocal8Bit(path);
        return 1;
    }
    // Looked up only to tell two causes apart: no common documents folder at all, or a folder in
    // which the subdirectory could not be made.
    const std::string documents = platform::CommonDocumentsFolder();
    if (documents.empty())
        logStatus("Failed to get CSIDL_COMMON_DOCUMENTS path.");
    else
        logStatus(QString("Failed to create VELGRIN Configuration directory [%1].")
                      .arg(QString::fromLocal8Bit((documents + "/Bravik").c_str())));
    return 0;
}

// `out` is overwritten in either case; 0 means the setting is missing or empty.
int DlgVelgrinConfig::findSystemFolder(QString& out) const
{
    out = QString::fromStdString(settings.Value("system_folder"));
    return out.isEmpty() ? 0 : 1;
}

void DlgVelgrinConfig::fillAboutTexts()
{
    QString folder;
    // The result is not needed: without the setting an empty folder is passed on.
    findSystemFolder(folder);
    std::vector<std::string> lines;
    // The label's present text is the input and the result replaces it, so a second call would
    // start from text that is already filled in.
    const std::string text = configapp::FillAboutVersions(
        ui.label_utility->text().toStdString(),
        {std::string(), folder.toStdString(), VELGRIN_LIBRARY_FILE_NAME}, lines);
    ui.label_utility->setText(QString::fromStdString(text));
    for (const std::string& l : lines)
        logStatus(QString::fromStdString(l));
}

void DlgVelgrinConfig::logStatus(const QString& text, int mode)
{
    // The number of paragraphs depends on the mode: none while gathering, one for a stamped line,
    // and up to two for a flush.
    const auto paragraphs = statusLog.Log(text.toStdString(), mode, platform::GetLocalTime());
    QTextDocument* doc = ui.textE_status->document();
    for (const std::string& p : paragraphs)
    {
        // Inserted as plain text: device texts and host names are never read as markup.
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        // A new document already holds one empty block. The first paragraph goes into it,
        // otherwise the box would begin with a blank line.
        if (!doc->isEmpty() || doc->blockCount() > 1)
            cursor.insertBlock();
        cursor.insertText(QString::fromStdString(p));
    }
}

void DlgVelgrinConfig::setWaitCursor()
{
    setCursor(Qt::WaitCursor);
}

// Switches the widgets of one page together with the buttons and the page list that all pages
// share. Earlier states are not remembered: `on` enables every widget listed, including one that
// was disabled for a reason of its own. An unknown page affects the shared widgets only.
void DlgVelgrinConfig::enablePageWidgets(int page, bool on)
{
    QList<QWidget*> widgets;
    switch (page)
    {
    case kPageHardware:
        widgets = {ui.combo_cfg_Name,         ui.push_cfg_add,         ui.push_cfg_delete,
                   ui.combo_cfg_Model,        ui.combo_cfg_Workspace,  ui.push_cfg_setdefault,
                   ui.check_cfg_currentmodel, ui.check_cfg_gimbalencs, ui.check_cfg_reversehandle,
                   ui.check_cfg_highforce,    ui.check_cfg_Pinch,      ui.check_cfg_thumb,
                   ui.check_cfg_scissors,     ui.check_cfg_Zylith,     ui.check_cfg_swinterrupt,
                   ui.check_cfg_daisychain,   ui.combo_cfg_Interface,  ui.combo_cfg_Adapter,
                   ui.push_cfg_pair,          ui.push_cfg_more,        ui.combo_cfg_reset,
                   ui.lineE_cfg_rang_0,       ui.lineE_cfg_rang_1,     ui.lineE_cfg_rang_2,
                   ui.lineE_cfg_rang_3,       ui.lineE_cfg_rang_4,     ui.lineE_cfg_rang_5};
        break;
    case kPageReset:
        widgets = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3, ui.lineE_Ang4,
                   ui.lineE_Ang5, ui.lineE_Ang6, ui.combo_reset};
        break;
    case kPageAdvance:
        widgets = {ui.lineE_adv_Link_1,   ui.lineE_adv_Link_2,   ui.lineE_adv_Link_3,
                   ui.lineE_adv_Offset_1, ui.lineE_adv_Offset_2, ui.lineE_adv_Offset_3,
                   ui.lineE_adv_Reduct_1, ui.lineE_adv_Reduct_2, ui.lineE_adv_Reduct_3,
                   ui.lineE_adv_Reduct_4, ui.lineE_adv_Reduct_5, ui.lineE_adv_Reduct_6,
                   ui.lineE_adv_Force_1,  ui.lineE_adv_Force_2,  ui.lineE_adv_Force_3,
                   ui.lineE_adv_Force_4,  ui.lineE_adv_Force_5,  ui.lineE_adv_Force_6,
                   ui.lineE_adv_Force_7,  ui.lineE_adv_Force_8};
        break;
    case kPageLan:
        widgets = {ui.push_eLAN_Pairing,        ui.push_eLAN_ScanDevice,
                   ui.push_eLAN_UpdateName,     ui.combo_eLAN_IPConfig,
                   ui.label_eLAN_MacAddress,    ui.push_eLAN_SelectAdaptor,
                   ui.push_eLAN_SetIPConfig,    ui.lineEdit_eLAN_ConfigIP,
                   ui.lineEdit_eLAN_ConfigMask, ui.lineEdit_eLAN_ConfigGateway};
        // Below administrator the load button is hidden whichever way the page is switched, and it
        // stays out of the list.
        if (UserMode < configapp::kUserModeAdministrator)
            ui.push_eLAN_Load->hide();
        else
            widgets << ui.push_eLAN_Load;
        break;
    default:
        break;
    }
    widgets << ui.push_ClearErr << ui.push_OutputFile << ui.push_OK << ui.push_Cancel
            << ui.push_Apply << ui.listWidget_content;
    for (QWidget* w : widgets)
        w->setEnabled(on);
}

void DlgVelgrinConfig::showAdvanceItems(bool on)
{
    // Direct children are enough, since nested widgets disappear and reappear with their parent
    // and keep their own hidden state.
    for (QWidget* w : ui.page_advance->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setVisible(on);
}

// Callers run this only after all six angles were read, so a half-read page never reaches the
// record. Without a current record the angles stay in editedResetAngles only.
void DlgVelgrinConfig::storeEditedResetAngles()
{
    if (currentRecord == nullptr)
        return;
    double* angles[] = {&currentRecord->ResetAngle0, &currentRecord->ResetAngle1,
                        &currentRecord->ResetAngle2, &currentRecord->ResetAngle3,
                        &currentRecord->ResetAngle4, &currentRecord->ResetAngle5};
    for (int i = 0; i < 6; ++i)
        *angles[i] = editedResetAngles[i];
}

void DlgVelgrinConfig::startDialogTimer(int intervalMs)
{
    // Calling start on a running QTimer would restart its countdown, so a running timer is left
    // alone and also keeps its old interval.
    if (!dialogTimer->isActive())
        dialogTimer->start(intervalMs);
}

// Works in three steps whose order matters: collect from the page being left, switch the stack,
// then fill the page being entered. The new page thus shows what the old one has just stored.
// Without a previous item the old row is -1 and nothing is collected.
void DlgVelgrinConfig::updatePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    QListWidget* list = ui.listWidget_content;
    const int newRow = list->row(current ? current : previous);
    const int oldRow = previous ? list->row(previous) : -1;

    switch (oldRow)
    {
    case kPageHardware:
        dialogTimer->stop();
        if (readResetAnglesFromHardwarePage())
            storeEditedResetAngles();
        // Both angle pages share this index: choosing entry 1 here makes the Reset page open on
        // entry 1 as well, and the other way round.
        resetAngleFormatIndex = ui.combo_cfg_reset->currentIndex();
        break;
    case kPageReset:
        if (readResetAnglesFromResetPage())
            storeEditedResetAngles();
        resetAngleFormatIndex = ui.combo_reset->currentIndex();
        break;
    case kPageAdvance:
        // Has to be tested before Lock below, or the edits of an unlocked visit would be lost. On
        // a locked page the fields were never filled, so they are not read.
        if (advanceAccess.Unlocked())
            readAdvancePage();
        // Unlocked for one visit: the next entry asks again.
        advanceAccess.Lock();
        showAdvanceItems(false);
        break;
    case kPageLan:
        // Leaving the page ends a pairing that is still running; coming back does not continue it.
        pairingTicks = 0;
        pairingRunning = false;
        dialogTimer->stop();
        break;
    default:
        break;
    }

    ui.stackedWidget->setCurrentIndex(newRow);

    switch (newRow)
    {
    case kPageHardware:
        setMulticastInterface();
        startDialogTimer(1000);
        ui.combo_cfg_reset->setCurrentIndex(resetAngleFormatIndex);
        ui.progressBar_cfg_pairing->hide();
        suppressEdits = true;
        refreshHostNameLabel();
        showCurrentDevice(currentRecord, 16);
        suppressEdits = false;
        ui.check_hw_pair_down->hide();
        break;
    case kPageReset:
        ui.combo_reset->setCurrentIndex(resetAngleFormatIndex);
        showResetAnglePage();
        break;
    case kPageAdvance:
    {
        bool accepted = false;
        const QString password =
            m_Prompts->askPassword(this, "Advanced Mode", "Password:", &accepted);
        // A dismissed box never reaches TryUnlock. After a refusal the page is still the current
        // one, but its widgets remain hidden from the constructor or from the last time it was
        // left.
        if (accepted && advanceAccess.TryUnlock(password.toStdString()))
        {
            showAdvanceItems(true);
            fillAdvancePage();
        }
        else
            advanceAccess.Lock();
        break;
    }
    case kPageLan:
        showLanPageItems(true);
        // Discovery runs inside this call, so the wait cursor stays until unsetCursor below.
        setWaitCursor();
        setMulticastInterface();
        pairingTicks = 0;
        pairingRunning = false;
        startDialogTimer(1000);
        ui.progressBar_eLAN_pair->hide();
        if (UserMode >= configapp::kUserModeAdministrator)
            ui.push_eLAN_Load->setEnabled(true);
        else
            ui.push_eLAN_Load->hide();
        // A load that leaving the page stopped does not resume on its own.
        lan.firmware.Stop();
        discoverIntoDeviceTree();
        refreshLanInformation();
        unsetCursor();
        break;
    case kPageAbout:
        break;
    default:
        logStatus("Invalid stacked Widget is detected.");
        break;
    }
}

void DlgVelgrinConfig::processDlgTimer()
{
    // A stop can come after a timeout was already queued.
    if (!dialogTimer->isActive())
        return;
    // One tick does the work of the visible page only; on the other pages it does nothing.
    switch (ui.listWidget_content->currentRow())
    {
    case kPageHardware:
        // The interface is recognized by its visible caption, so a change to the combo's texts
        // must be made here too.
        if (ui.combo_cfg_Interface->currentText() == "1394 port")
            refresh1394Selector();
        else if (ui.combo_cfg_Interface->currentText() == "LAN port")
            refreshLanSelector();
        break;
    case kPageLan:
        if (pairingRunning)
            lanPairingTick();
        // Runs on every tick of the LAN page, whether or not a pairing is in progress.
        firmwareLoaderStep();
        break;
    default:
        break;
    }
}

void DlgVelgrinConfig::updateWriteStatusBox()
{
    // The save dialog runs its own event loop, in which the timer would go on firing. It is paused
    // for that time and restarted with the same interval, but only if it was running before.
    const bool wasRunning = dialogTimer->isActive();
    const int interval = dialogTimer->interval();
    if (wasRunning)
        dialogTimer->stop();

    const QString name = m_Prompts->askSaveFileName(
        this, "Save File Dialog", "ConfigSttsBox.txt",
        "Text files (*.txt);;HTML files (*.html);;Open Document files (*.odf)",
        "Text files (*.txt)");
    QByteArray format;
    // The extension of the chosen name decides the format, not the filter selected in the dialog.
    // An empty `format` stands for an unknown extension, and then nothing is written.
    switch (configapp::StatusBoxFormatOf(name.toStdString()))
    {
    case configapp::StatusBoxFormat::PlainText:
        format = "plaintext";
        break;
    case configapp::StatusBoxFormat::Html:
        format = "HTML";
        break;
    case configapp::StatusBoxFormat::OpenDocument:
        format = "ODF";
        break;
    case configapp::StatusBoxFormat::Unknown:
        break;
    }
    bool written = false;
    if (format.isEmpty())
        logStatus("Error: unknown file extension");
    else
    {
        // The text is copied into a fresh document as plain text, so HTML and ODF files carry none
        // of the box's own formatting.
        QTextDocument document;
        document.setPlainText(ui.textE_status->toPlainText());
        QTextDocumentWriter writer(name, format);
        written = writer.write(&document);
    }
    if (!written)
        logStatus("Failed to save the Status Box output as a file.");

    if (wasRunning)
        dialogTimer->start(interval);
}

void DlgVelgrinConfig::reportUnreadableRecords(bool notice)
{
    // Such a record holds defaults or a part of its file: it is neither listed nor written.
    QStringList lines;
    for (const std::string& path : records.unreadableFiles)
        lines << QString("Cannot read the VELGRIN configuration file [%1]; it is left as it is "
                         "and its device is not shown.")
                     .arg(QString::fromLocal8Bit(path.c_str()));
    // Each file gets its own status line, while the notice gathers them all in a single box. Apply
    // passes false, so the user is not stopped by the same notice again.
    for (const QString& line : lines)
        logStatus(line);
    if (notice && !lines.isEmpty())
        m_Prompts->inform(this, "VELGRIN Notice", lines.join("\n"));
}

// An empty `why` is what counts as success, so every failure path has to add some text to it.
// `whyNot` may be null when the caller does not want the reason.
bool DlgVelgrinConfig::applySettings(QString* whyNot)
{
    setWaitCursor();
    QString why;
    // The page shown is collected first, because WriteAll writes from the records and not from the
    // widgets. If that fails, no file is touched.
    if (collectHardwarePage() != 0)
        why = "The settings of the device shown are not valid; nothing was written.";
    else
    {
        reportUnreadableRecords(false);
        const std::vector<std::string> failed = records.WriteAll();
        // Each failed name adds one line, so two failures give two lines joined by a line break.
        // The status box gets them one by one.
        for (const std::string& name : failed)
        {
            const QString text = QString("Failed to write the configuration file of \"%1\".")
                                     .arg(QString::fromLocal8Bit(name.c_str()));
            logStatus(text);
            why += (why.isEmpty() ? "" : "\n") + text;
        }
    }
    unsetCursor();
    if (whyNot)
        *whyNot = why;
    return why.isEmpty();
}

void DlgVelgrinConfig::updateButtonApply()
{
    applySettings(nullptr);
}

void DlgVelgrinConfig::updateButtonOk()
{
    QString why;
    if (!applySettings(&why))
    {
        // Leaving now would delete the state files and restart the driver for settings
        // that were not saved.
        m_Prompts->warn(this, "Settings Not Applied",
                        why + "\nThe dialog stays open; correct the settings or press Cancel.");
        return;
    }
    // Set only once everything was written, so this bit also tells that the settings were saved.
    DialogExitFlags |= 1;
    accept();
}

void DlgVelgrinConfig::updateButtonCancel()
{
    // Answering No returns to the dialog with nothing changed.
    if (!m_Prompts->askYesNo(this, kCancelTitle, kCancelText))
        return;
    DialogExitFlags |= 2;
    reject();
}

// The record editing of the hardware, Reset Angle and Advance pages is in
// dlg_velgrin_config_hardware.cpp and dlg_velgrin_config_angles.cpp; the LAN page, pairing,
// the poll, the firmware loader and troubleshooting in dlg_velgrin_config_lan.cpp and
// dlg_velgrin_config_firmware.cpp.
