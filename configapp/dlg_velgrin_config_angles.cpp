// The reset angles in their three formats on the hardware and Reset Angle pages, and the
// Advance page's values.
#include "configapp/model_defaults.h"
#include "configapp/reset_angles.h"
#include "dlg_velgrin_config.h"

#include <algorithm>
#include <array>

namespace
{

// The position is the format number, which is also the row of the format combos: row 1 is
// "Degrees". A format added to the combos needs its name here and a wider clamp in AngleText.
const char* const kFormatNames[] = {"Radians", "Degrees", "Registry Format"};

// The text of angle `i`; empty, with the reason in `problem`, for an angle the format
// cannot hold.
QString AngleText(int i, double radians, int format, QString* problem)
{
    // FormatResetAngle gives an empty optional for an angle it cannot write, and only then is
    // `problem` set. Callers start with an empty `problem` and test it afterwards.
    if (const auto text = configapp::FormatResetAngle(radians, format))
        return QString::fromStdString(*text);
    *problem = QString("Reset Angle %1 cannot be shown in %2.")
                   .arg(i)
                   .arg(kFormatNames[std::clamp(format, 0, 2)]);
    // The clamp keeps the name lookup inside the table even when the combo has no selection:
    // format -1 is reported as "Radians".
    return {};
}

} // namespace

// Writes the same six texts to the hardware page and the Reset Angle page, because readResetAngles
// reads the Reset Angle boxes for both. The values come from editedResetAngles, not from the
// record, so the caller loads that array first. An angle that cannot be shown leaves both of its
// boxes empty and adds a line to the log.
void DlgVelgrinConfig::showHardwareAngles()
{
    QLineEdit* hardware[] = {ui.lineE_cfg_rang_0, ui.lineE_cfg_rang_1, ui.lineE_cfg_rang_2,
                             ui.lineE_cfg_rang_3, ui.lineE_cfg_rang_4, ui.lineE_cfg_rang_5};
    QLineEdit* reset[] = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3,
                          ui.lineE_Ang4, ui.lineE_Ang5, ui.lineE_Ang6};
    const int format = ui.combo_cfg_reset->currentIndex();
    for (int i = 0; i < 6; ++i)
    {
        QString problem;
        const QString shown = AngleText(i, editedResetAngles[i], format, &problem);
        if (!problem.isEmpty())
            logStatus(problem);
        hardware[i]->setText(shown);
        reset[i]->setText(shown);
    }
}

void DlgVelgrinConfig::updateResetAngle()
{
    if (!pageReady || suppressEdits)
        return;
    showHardwareAngles();
}

// Reloads editedResetAngles from the record before showing it, so edits not yet stored in the
// record are replaced. The format comes from this page's own combo, and the hardware page's boxes
// are left as they were.
void DlgVelgrinConfig::showResetAnglePage()
{
    if (currentRecord == nullptr)
        return;
    configapp::ResetAnglesOf(*currentRecord, editedResetAngles);
    QLineEdit* reset[] = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3,
                          ui.lineE_Ang4, ui.lineE_Ang5, ui.lineE_Ang6};
    const int format = ui.combo_reset->currentIndex();
    for (int i = 0; i < 6; ++i)
    {
        QString problem;
        reset[i]->setText(AngleText(i, editedResetAngles[i], format, &problem));
        if (!problem.isEmpty())
            logStatus(problem);
    }
}

// Returns the mask from ReadResetAngles; the two wrappers below treat 0 as success and anything
// else as failure. The format must be the one the boxes were last filled in, as the texts carry no
// format of their own.
int DlgVelgrinConfig::readResetAngles(int format)
{
    // Both pages' readers take the Reset Angle page's edits: the hardware page's six are
    // a hidden mirror of them.
    QLineEdit* reset[] = {ui.lineE_Ang1, ui.lineE_Ang2, ui.lineE_Ang3,
                          ui.lineE_Ang4, ui.lineE_Ang5, ui.lineE_Ang6};
    std::string texts[6];
    for (int i = 0; i < 6; ++i)
        texts[i] = reset[i]->text().toStdString();
    std::vector<std::string> lines;
    const int mask = configapp::ReadResetAngles(texts, format, editedResetAngles, lines);
    for (const std::string& l : lines)
        logStatus(QString::fromStdString(l));
    return mask;
}

bool DlgVelgrinConfig::readResetAnglesFromHardwarePage()
{
    return readResetAngles(ui.combo_cfg_reset->currentIndex()) == 0;
}

bool DlgVelgrinConfig::readResetAnglesFromResetPage()
{
    return readResetAngles(ui.combo_reset->currentIndex()) == 0;
}

namespace
{

// The order is the index order of the Advance values: 0 to 2 links, 3 to 5 offsets, 6 to 11
// reductions, 12 to 19 forces. Index 12, for instance, is lineE_adv_Force_1. fillAdvancePage and
// readAdvancePage both rely on it, and kAdvanceValueCount must not exceed these 20 entries.
QList<QLineEdit*> AdvanceEditsOf(Ui_DlgVelgrinConfigClass& ui)
{
    return {
        ui.lineE_adv_Link_1,   ui.lineE_adv_Link_2,   ui.lineE_adv_Link_3,   ui.lineE_adv_Offset_1,
        ui.lineE_adv_Offset_2, ui.lineE_adv_Offset_3, ui.lineE_adv_Reduct_1, ui.lineE_adv_Reduct_2,
        ui.lineE_adv_Reduct_3, ui.lineE_adv_Reduct_4, ui.lineE_adv_Reduct_5, ui.lineE_adv_Reduct_6,
        ui.lineE_adv_Force_1,  ui.lineE_adv_Force_2,  ui.lineE_adv_Force_3,  ui.lineE_adv_Force_4,
        ui.lineE_adv_Force_5,  ui.lineE_adv_Force_6,  ui.lineE_adv_Force_7,  ui.lineE_adv_Force_8};
}

} // namespace

void DlgVelgrinConfig::fillAdvancePage()
{
    if (currentRecord == nullptr)
        return;
    const auto texts = advanceEdits.Show(*currentRecord);
    const QList<QLineEdit*> edits = AdvanceEditsOf(ui);
    for (int i = 0; i < configapp::kAdvanceValueCount; ++i)
        edits[i]->setText(QString::fromStdString(texts[i]));
    ui.check_adv_nulldevice->setChecked(ModelEnableFlags & configapp::kEnableNullModel);
    ui.check_adv_zylithdevice->setChecked(ModelEnableFlags & configapp::kEnableZylith);
    ui.check_adv_2dofdevice->setChecked(ModelEnableFlags & configapp::kEnableBrantel);
    // A UserMode outside 0 to 2 selects no row instead of a misleading one.
    ui.combo_adv_mode->setCurrentIndex(UserMode >= 0 && UserMode <= 2 ? UserMode : -1);
    // These four controls only display ModelEnableFlags and UserMode. They are disabled here, and
    // readAdvancePage takes nothing from them.
    for (QWidget* w :
         {static_cast<QWidget*>(ui.check_adv_nulldevice),
          static_cast<QWidget*>(ui.check_adv_zylithdevice),
          static_cast<QWidget*>(ui.check_adv_2dofdevice), static_cast<QWidget*>(ui.combo_adv_mode)})
        w->setEnabled(false);
}

void DlgVelgrinConfig::readAdvancePage()
{
    if (currentRecord == nullptr)
        return;
    std::array<std::string, configapp::kAdvanceValueCount> texts;
    const QList<QLineEdit*> edits = AdvanceEditsOf(ui);
    for (int i = 0; i < configapp::kAdvanceValueCount; ++i)
        texts[i] = edits[i]->text().toStdString();
    std::vector<std::string> lines;
    // Read goes through the same advanceEdits object that supplied the texts in fillAdvancePage,
    // so the record passed must be the one the page was filled from. Its messages go to the log
    // below.
    advanceEdits.Read(texts, *currentRecord, lines);
    for (const std::string& l : lines)
        logStatus(QString::fromStdString(l));
}
