// The hardware, Reset Angle and Advance pages of the real dialog over a temporary
// configuration folder: Add, edit and Delete of every model, read back by the library's
// reader, and the IEEE 1394 selector on a simulated bus.
#include "configapp/model_defaults.h"
#include "dlg_velgrin_config.h"
#include "platform/ieee1394.h"
#include "scripted_prompts.h"
#include "sim/ieee1394_board.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cstring>

namespace
{

// Finds a widget at any depth by its object name. A missing one aborts the whole run, so callers
// use the result without a null check.
template <typename T> T* child(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// The status lines without what precedes their first ": ". Later colons stay, so "x: a: b" gives
// "a: b"; a line with no ": " gives an empty string.
QStringList statusTexts(DlgVelgrinConfig& d)
{
    QStringList out;
    for (const QString& l :
         child<QTextEdit>(d, "textE_status")->toPlainText().split('\n', Qt::SkipEmptyParts))
        out << l.section(": ", 1);
    return out;
}

// Reads a device's file through the library, so the tests check what a later start would load.
// ModelType is preset to -99, which shows whether the reader filled it in; if not, a warning is
// printed and the caller's comparisons fail on the returned device.
CVELGRINDevice readBack(const char* name)
{
    CVELGRINDevice d;
    std::strcpy(d.DeviceName, name);
    d.ModelType = -99;
    if (d.ReadDeviceConfigFile() != 1 || d.ModelType == -99)
        qWarning("no file for %s", name);
    return d;
}

// Goes through a real mouse event, so a disabled button does nothing here, unlike a slot called by
// name.
void click(DlgVelgrinConfig& d, const char* button)
{
    QTest::mouseClick(child<QPushButton>(d, button), Qt::LeftButton);
}

// Selects by the text the user sees. Choosing the entry that is already current emits no change
// signal, so the dialog's handlers would not run.
void choose(DlgVelgrinConfig& d, const char* combo, const QString& text)
{
    auto* c = child<QComboBox>(d, combo);
    const int row = c->findText(text);
    if (row < 0)
        qFatal("%s has no entry %s", combo, qPrintable(text));
    c->setCurrentIndex(row);
}

} // namespace

// Each test writes device files, builds the dialog over them, drives its widgets and reads the
// files back. The tests share one folder, the process environment and the installed 1394 bus;
// init() resets all three before every test function and data row. ScriptedPrompts takes the place
// of the message and input boxes: answers are queued before the click that asks for them, and what
// was told or asked is kept for checking.
class HardwarePageTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configDir;
    QDir dir() const { return QDir(configDir.path()); }

    // Fields without a parameter keep the values of a newly constructed device. QVERIFY leaves
    // just this helper: after a failed write the test is marked failed, but its caller runs on.
    void writeDevice(const char* name, int model, int card, double angle3 = 0.25)
    {
        CVELGRINDevice d;
        std::strcpy(d.DeviceName, name);
        d.ModelType = model;
        d.CardType = card;
        d.ResetAngle3 = angle3;
        QVERIFY(d.WriteDeviceConfigFile());
    }

private slots:
    // Runs once, before any device is read or written, so that files go to the temporary folder
    // and not to the user's configuration.
    void initTestCase()
    {
        QVERIFY(configDir.isValid());
        qputenv("VELGRIN_CONFIG_DIRECTORY", configDir.path().toLocal8Bit());
    }
    // QtTest calls this before each data row too. Without it, a model enabled by one row or a file
    // left by another would change what the next dialog shows.
    void init()
    {
        for (const QString& f : dir().entryList(QDir::Files))
            dir().remove(f);
        for (const char* v : {"ZQV_ALLOW_NULL_VELGRIN", "ZQV_ENABLE_CORAVEX_DEVICE",
                              "ZQV_ENABLE_BRANTEL_DEVICE", "KWX_PROLIFERATING"})
            qunsetenv(v);
        // An empty bus, so that no test depends on the adapters of the machine it runs on. Tests
        // that need boards install their own bus before building the dialog.
        platform::SetIeee1394Bus(std::make_shared<platform::Ieee1394Bus>());
    }
    void cleanup() { platform::SetIeee1394Bus(nullptr); }

    void anEmptyFolderShowsTheDefaultDevice()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        auto* names = child<QComboBox>(d, "combo_cfg_Name");
        QCOMPARE(names->count(), 1);
        QCOMPARE(names->currentText(), QString("Default VELGRIN"));
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Model")->currentText(), QString("Kestal"));
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Interface")->currentText(), QString("1394 port"));
        QVERIFY(!child<QPushButton>(d, "push_cfg_delete")->isEnabled());
        click(d, "push_Apply");
        // Delete stays disabled after Apply because this is the last device; with a second one,
        // Apply enables it.
        QVERIFY(!child<QPushButton>(d, "push_cfg_delete")->isEnabled());
        const CVELGRINDevice back = readBack("Default VELGRIN");
        QCOMPARE(back.ModelType, int(kModelKestal));
        QCOMPARE(back.CardType, int(kCard1394));
        QCOMPARE(back.WorkspaceOffset1, -110.0);
        // Deleting the only device is refused with a notice (the button itself is disabled).
        QVERIFY(QMetaObject::invokeMethod(&d, "updateButtonDelete"));
        QCOMPARE(prompts.told, QStringList{"Cannot delete the last added VELGRIN !"});
    }

    // An empty model, workspace or interface means that the test leaves the selector as Add or the
    // model choice set it. The code and card columns hold the raw numbers expected in the file, so
    // a renumbered enum fails here instead of silently changing the meaning of existing files.
    void addEditAndApplyEveryModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("interfaceText");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("card");
        QTest::addColumn<double>("l1");
        QTest::addColumn<double>("angle4Degrees");
        // Nothing is chosen, so this row pins what Add gives a new device: model 3 on card 1.
        QTest::newRow("Tabrel as added") << ""
                                         << ""
                                         << "" << 3 << 1 << 133.35 << 165.0;
        QTest::newRow("Vantor 1.0") << "Vantor"
                                    << "1.0"
                                    << "Parallel port" << 1 << 1 << 139.7 << 0.0;
        // The workspace decides the link length: L1 is 139.7 for the 1.0 of the row above and
        // 457.2 for 3.0.
        QTest::newRow("Vantor 3.0 on 1394") << "Vantor"
                                            << "3.0"
                                            << "1394 port" << 1 << 3 << 457.2 << 0.0;
        // The same interface text gives another card code for this model: "Parallel port" is 2
        // here and 1 for the plain Vantor.
        QTest::newRow("6DOF 3.0") << "Vantor 6 DOF"
                                  << "3.0"
                                  << "Parallel port" << 4 << 2 << 457.2 << 0.0;
        // No interface is chosen, yet the card goes from the 1 that Add gave to 3: choosing the
        // model moved it.
        QTest::newRow("Kestal switched to 1394") << "Kestal"
                                                 << ""
                                                 << "" << 5 << 3 << 133.35 << 240.0;
        QTest::newRow("Kestal on the LAN") << "Kestal"
                                           << ""
                                           << "LAN port" << 5 << 5 << 133.35 << 240.0;
        QTest::newRow("Zylith") << "Zylith"
                                << ""
                                << "" << 6 << 1 << 133.35 << 0.0;
        // No default angles of its own: it keeps those it was added with.
        QTest::newRow("Brantel") << "Brantel Controller"
                                 << ""
                                 << "" << 8 << 3 << 57.0 << 165.0;
    }
    void addEditAndApplyEveryModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, workspace);
        QFETCH(QString, interfaceText);
        QFETCH(int, code);
        QFETCH(int, card);
        QFETCH(double, l1);
        QFETCH(double, angle4Degrees);
        // Set before the dialog is built, because choose() aborts the run if the model is not in
        // the list. The empty value is enough, since presence alone enables a model.
        qputenv("ZQV_ENABLE_CORAVEX_DEVICE", "");
        qputenv("ZQV_ENABLE_BRANTEL_DEVICE", "");
        // A second device with an unusual angle of 1.5, to show that editing the new one does not
        // spill over into it.
        writeDevice("Old", kModelVantor, kCardEPP, 1.5);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        d.show();
        prompts.texts = {"Bench"};
        click(d, "push_cfg_add");
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Name")->currentText(), QString("Bench"));
        QVERIFY(!QFile::exists(dir().filePath("Bench.config"))); // nothing before Apply
        // The order matters: choosing a model can change the interface, so an interface chosen
        // before the model could be lost.
        if (!model.isEmpty())
            choose(d, "combo_cfg_Model", model);
        if (!workspace.isEmpty())
            choose(d, "combo_cfg_Workspace", workspace);
        if (!interfaceText.isEmpty())
            choose(d, "combo_cfg_Interface", interfaceText);
        click(d, "push_Apply");
        QVERIFY(child<QPushButton>(d, "push_cfg_delete")->isEnabled());

        const CVELGRINDevice back = readBack("Bench");
        QCOMPARE(back.ModelType, code);
        QCOMPARE(back.CardType, card);
        QCOMPARE(back.L1, l1);
        // The file keeps six decimals, so a stored angle may be off by up to 0.0000005. For 165
        // degrees the exact value is 2.8797933 and the file holds 2.879793.
        QVERIFY2(qAbs(back.ResetAngle4 - angle4Degrees * configapp::kDegreesToRadians) < 1e-6,
                 qPrintable(QString::number(back.ResetAngle4)));
        // The other device was written as it was loaded.
        const CVELGRINDevice old = readBack("Old");
        QCOMPARE(old.ModelType, int(kModelVantor));
        QCOMPARE(old.ResetAngle3, 1.5);
    }

    void addRefusesBadAndRepeatedNames()
    {
        writeDevice("Arm", kModelTabrel, kCardEPP);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        // One answer for each of the four clicks below, in this order: a name with dots, a name in
        // use, one of 128 characters, and an empty one.
        prompts.texts = {"../../escape", "Arm", QString(128, 'x'), ""};
        for (int i = 0; i < 4; ++i)
            click(d, "push_cfg_add");
        prompts.asked.removeAll("Add New VELGRIN Name:");
        // Two notices for four refusals: the overlong and the empty name bring up none.
        QCOMPARE(prompts.told,
                 (QStringList{"The name [../../escape] cannot name a VELGRIN: a name may not hold "
                              "a dot (the device would come back as the part before it).",
                              "A VELGRIN named [Arm] already exists."}));
        QCOMPARE(statusTexts(d).count("Failed to retrieve the newly added VELGRIN name"), 2);
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Name")->count(), 1);
        // The record count is checked besides the selector, since a refused name could stay out of
        // the list and still leave a record for Apply to write.
        QCOMPARE(d.deviceRecords().recordCount, 1);
        click(d, "push_Apply");
        QCOMPARE(dir().entryList(QDir::Files), QStringList{"Arm.config"});
    }

    // Names the device list would give back as another device, or that the test
    // application (which trims) would never open: each refused at Add with its reason in the
    // notice, nothing added, nothing written.
    void addRefusesNamesThatWouldNotComeBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        const QString dot = "a name may not hold a dot (the device would come back as the part "
                            "before it)";
        const QString blank = "a name may not begin or end with a blank";
        const QString control = "a name may not hold control characters";
        QTest::newRow("dot") << "Kestal.lab2" << dot;
        QTest::newRow("dot at the end") << "Kestal." << dot;
        QTest::newRow("leading blank") << " Kestal" << blank;
        QTest::newRow("trailing blank") << "Kestal " << blank;
        // A tab is both a blank and a control character. At the end of the name the blank reason
        // is given; inside the name, further down, the control reason.
        QTest::newRow("trailing tab") << "Kestal\t" << blank;
        // Blanks beyond ASCII count too. They are built from their code points so that they remain
        // visible in the source.
        QTest::newRow("no-break space") << QString("Kestal") + QChar(0x00A0) << blank;
        QTest::newRow("ideographic space") << QChar(0x3000) + QString("Kestal") << blank;
        QTest::newRow("tab inside") << "Kes\ttal" << control;
        // The hex escape ends before the "t", which is no hex digit, so this is the single
        // character 0x1b followed by "tal".
        QTest::newRow("escape") << "Kes\x1btal" << control;
        QTest::newRow("delete") << "Kes\x7ftal" << control;
        QTest::newRow("C1 control") << QString("Kes") + QChar(0x0085) + "tal" << control;
    }
    void addRefusesNamesThatWouldNotComeBack()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        writeDevice("Arm", kModelTabrel, kCardEPP);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        prompts.texts = {name};
        click(d, "push_cfg_add");
        const QString text = QString("The name [%1] cannot name a VELGRIN: %2.").arg(name, reason);
        QCOMPARE(prompts.told, QStringList{text});
        // The status line has to carry the reason as well, and is matched from behind the name.
        QVERIFY(statusTexts(d).join('\n').contains("cannot name a VELGRIN: " + reason));
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Name")->count(), 1);
        QCOMPARE(d.deviceRecords().recordCount, 1);
        click(d, "push_Apply");
        QCOMPARE(dir().entryList(QDir::Files), QStringList{"Arm.config"});

        // Blanks inside a name are part of it.
        prompts.texts = {"Kestal lab 2"};
        // Added in the same dialog, so this also shows that a refusal leaves Add usable.
        click(d, "push_cfg_add");
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Name")->currentText(), QString("Kestal lab 2"));
    }

    // A .config that is there but cannot be read is named, not shown, and survives OK
    // unchanged. A link to a file whose reads fail (the process's own memory at address 0)
    // fails for root too; a file without read permission only for a user who cannot bypass
    // it.
    void anUnreadableFileSurvivesOk_data()
    {
        QTest::addColumn<bool>("withoutPermission");
        QTest::newRow("reads fail after the open") << false;
        QTest::newRow("no read permission") << true;
    }
    void anUnreadableFileSurvivesOk()
    {
        QFETCH(bool, withoutPermission);
        writeDevice("Arm", kModelTabrel, kCardEPP);
        const QString path = dir().filePath("Locked.config");
        const QByteArray contents = "ModelType=KESTAL\nCardType=LAN\nSafetyKey="
                                    "00112233445566778899aabbccddeeff\n";
        if (withoutPermission)
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
            f.close();
            // Write permission alone: an attempt to overwrite the file would succeed, so its
            // survival depends on the dialog leaving it out.
            QVERIFY(f.setPermissions(QFileDevice::WriteOwner));
            // Opening the file is the test for a user who bypasses permissions. If it works, the
            // dialog could read the file too and this row would prove nothing.
            if (f.open(QIODevice::ReadOnly))
            {
                f.remove();
                QSKIP("this process reads files without read permission (root); the other "
                      "case covers it");
            }
        }
        else
            QVERIFY(QFile::link("/proc/self/mem", path));

        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        const QString line =
            QString("Cannot read the VELGRIN configuration file [%1]; it is left as it is and "
                    "its device is not shown.")
                .arg(path);
        // Checked right after construction: the folder is read in the constructor, so the notice
        // comes before the user has done anything.
        QCOMPARE(prompts.told, QStringList{line});
        QCOMPARE(statusTexts(d).count(line), 1);
        auto* names = child<QComboBox>(d, "combo_cfg_Name");
        QCOMPARE(names->count(), 1);
        QCOMPARE(names->currentText(), QString("Arm"));
        click(d, "push_OK");
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(statusTexts(d).count(line), 2); // said again when the others were written

        const QFileInfo after(path);
        // The contents cannot be compared without read permission, so the unchanged size and the
        // still missing permission stand for them.
        if (withoutPermission)
        {
            QVERIFY(!after.isSymLink());
            QCOMPARE(after.size(), qint64(contents.size()));
            QVERIFY(!(after.permissions() & QFileDevice::ReadOwner));
        }
        else
        {
            // A save that writes a new file and renames it over the old one would have replaced
            // the link by a regular file.
            QVERIFY(after.isSymLink());
            QCOMPARE(after.symLinkTarget(), QString("/proc/self/mem"));
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Removes the link itself, not the file it points to.
        QFile::remove(path);
    }

    void deleteRemovesExactlyThatDevice()
    {
        // The three angles differ so that a record mixed up with its neighbour shows after a
        // delete.
        writeDevice("A", kModelTabrel, kCardEPP, 0.1);
        writeDevice("B", kModelTabrel, kCardEPP, 0.2);
        writeDevice("C", kModelTabrel, kCardEPP, 0.3);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        auto* names = child<QComboBox>(d, "combo_cfg_Name");
        prompts.answers = {false, true};
        QVERIFY(!child<QPushButton>(d, "push_cfg_delete")->isEnabled());
        click(d, "push_Apply");      // a collection enables Delete for a device of its own
        click(d, "push_cfg_delete"); // No
        QCOMPARE(names->count(), 3);
        click(d, "push_cfg_delete"); // Yes: A goes
        QCOMPARE(prompts.asked, (QStringList{"VELGRIN Delete Notice", "VELGRIN Delete Notice"}));
        // The file goes with the confirmed delete, without waiting for Apply.
        QCOMPARE(dir().entryList(QDir::Files), (QStringList{"B.config", "C.config"}));
        const auto& r = d.deviceRecords();
        // The records close up after a delete: B moves from slot 1 to 0, C from 2 to 1 with its
        // DeviceIndex renumbered, and the freed last slot is null. Code that walks the array can
        // therefore rely on recordCount.
        QCOMPARE(r.recordCount, 2);
        QCOMPARE(QString(r.records[0]->DeviceName), QString("B"));
        QCOMPARE(r.records[1]->DeviceIndex, 1);
        QVERIFY(r.records[2] == nullptr);
        QCOMPARE(names->currentText(), QString("B"));
        QVERIFY(statusTexts(d).contains("The selected VELGRIN [A] was deleted."));
        choose(d, "combo_cfg_Name", "C");
        prompts.answers = {true};
        click(d, "push_cfg_delete");
        QCOMPARE(dir().entryList(QDir::Files), QStringList{"B.config"});
        click(d, "push_Apply");
        // B has lost the neighbours on both sides and still writes its own angle.
        QCOMPARE(readBack("B").ResetAngle3, 0.2);
    }

    // Choosing Kestal moves a parallel-port device to the 1394 port, while a device on the LAN
    // keeps its interface under a new model. Neither change is in a file before Apply, which
    // writes both devices, the one not shown included.
    void choosingAModelTakesItsInterfaceAndAngles()
    {
        writeDevice("Arm", kModelTabrel, kCardEPP);
        writeDevice("Net", kModelTabrel, kCardLAN);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        choose(d, "combo_cfg_Model", "Kestal");
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Interface")->currentText(), QString("1394 port"));
        QVERIFY(statusTexts(d).contains("Manually change Mode - set to preferred interface"));
        // The edit boxes count from 1 and the record's angles from 0, so lineE_Ang5 shows
        // ResetAngle4: 240 degrees are 4.188790 radians.
        QCOMPARE(child<QLineEdit>(d, "lineE_Ang5")->text(), QString("4.188790"));
        choose(d, "combo_cfg_Name", "Net");
        choose(d, "combo_cfg_Model", "Vantor");
        QCOMPARE(child<QComboBox>(d, "combo_cfg_Interface")->currentText(), QString("LAN port"));
        click(d, "push_Apply");
        QCOMPARE(readBack("Arm").ModelType, int(kModelKestal));
        QCOMPARE(readBack("Arm").CardType, int(kCard1394));
        QCOMPARE(readBack("Net").CardType, int(kCardLAN));
        QCOMPARE(readBack("Net").ModelType, int(kModelVantor));
    }

    void aBadAngleKeepsTheDevicesAngles()
    {
        writeDevice("A", kModelTabrel, kCardEPP, 0.5);
        writeDevice("B", kModelTabrel, kCardEPP, 0.7);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        child<QLineEdit>(d, "lineE_Ang4")->setText("oops");
        choose(d, "combo_cfg_Name", "B"); // collects A on the way
        // The message counts from 0 like the record, so its "Reset Angle 3" is the box lineE_Ang4.
        QVERIFY(statusTexts(d).contains(
            "Failed to convert Reset Angle 3 edit box to valid double number"));
        // B's own angle replaces the rejected text, which must not be carried over to the next
        // device.
        QCOMPARE(child<QLineEdit>(d, "lineE_Ang4")->text(), QString("0.700000"));
        click(d, "push_Apply");
        QCOMPARE(readBack("A").ResetAngle3, 0.5);
        QCOMPARE(readBack("B").ResetAngle3, 0.7);
        // On the device shown, a bad angle stops Apply.
        child<QLineEdit>(d, "lineE_Ang4")->setText("nan");
        // A valid edit beside the bad one. ResetAngle0 is still 0.0 in the file afterwards, so the
        // angles are taken together or not at all.
        child<QLineEdit>(d, "lineE_Ang1")->setText("1");
        click(d, "push_Apply");
        QCOMPARE(readBack("B").ResetAngle0, 0.0);
    }

    void resetAnglePageInEveryFormat()
    {
        // More decimals than the file keeps, so the value comes back as -2.617994 and the word
        // checked below depends on that rounding.
        writeDevice("Arm", kModelKestal, kCard1394, -2.6179939500000002);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        d.show();
        auto* list = child<QListWidget>(d, "listWidget_content");
        auto* format = child<QComboBox>(d, "combo_reset");
        auto* edit = child<QLineEdit>(d, "lineE_Ang4");
        list->setCurrentRow(1);
        QCOMPARE(edit->text(), QString("-2.617994"));
        format->setCurrentIndex(2);
        // A registry word is the angle times 2^24 in two's complement with the fraction dropped:
        // -2.617994 gives -43922650, which is 0xfd61cb26.
        QCOMPARE(edit->text(), QString("0xfd61cb26")); // the file kept -2.617994
        edit->setText("0x03243f6b");
        list->setCurrentRow(4); // leaving reads the page in its format
        list->setCurrentRow(0); // the hardware page now shows registry words too
        // The two pages share one format: the choice made on the Reset Angle page shows in the
        // hardware page's selector.
        QCOMPARE(child<QComboBox>(d, "combo_cfg_reset")->currentIndex(), 2);
        QCOMPARE(child<QLineEdit>(d, "lineE_cfg_rang_3")->text(), QString("0x03243f6b"));
        click(d, "push_Apply");
        QVERIFY(qAbs(readBack("Arm").ResetAngle3 - 3.1415926814079285) < 1e-6);
        list->setCurrentRow(1);
        format->setCurrentIndex(1);
        // The dialog keeps the angle as entered, not as the file rounded it: 0x03243f6b is
        // 3.14159268, which is 180.000002 degrees, while the file's 3.141593 would show
        // 180.000020.
        QCOMPARE(edit->text(), QString("180.000002"));
    }

    void advanceEditsReachTheFile()
    {
        writeDevice("Arm", kModelTabrel, kCardEPP);
        InstallationSettings settings;
        settings.entries = {{configapp::kAdvancePasswordSetting, HashAccessCode("key", 5)}};
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        d.show();
        auto* list = child<QListWidget>(d, "listWidget_content");
        // The row is enabled by hand, so the test can enter the page whatever the user mode
        // allows.
        list->item(2)->setFlags(list->item(2)->flags() | Qt::ItemIsEnabled);
        // Queued before the row changes, because entering the page is what asks for the password.
        prompts.passwords = {"key"};
        list->setCurrentRow(2);
        auto* l1 = child<QLineEdit>(d, "lineE_adv_Link_1");
        QCOMPARE(l1->text(), QString("133.350000"));
        QVERIFY(!child<QWidget>(d, "combo_adv_mode")->isEnabled());
        l1->setText("140.5");
        child<QLineEdit>(d, "lineE_adv_Force_3")->setText("not a force");
        // Leaving the page reads its boxes one by one: the bad force is reported and stays at 7.9,
        // yet the new link length is taken. This differs from the reset angles, where one bad box
        // holds back the others.
        list->setCurrentRow(0);
        QVERIFY(
            statusTexts(d).contains("Failed to convert Max Force edit box to valid double number"));
        click(d, "push_Apply");
        QCOMPARE(readBack("Arm").L1, 140.5);
        QCOMPARE(readBack("Arm").NominalMaxForce, 7.9);
        // Another model drops the edit: it was made for this one.
        choose(d, "combo_cfg_Model", "Kestal");
        click(d, "push_Apply");
        QCOMPARE(readBack("Arm").L1, 133.35);
    }

    void ieee1394SelectorWithADeviceWhoseSerialCannotBeRead()
    {
        auto bus = std::make_shared<platform::Ieee1394Bus>();
        // Puts a board on the bus and returns it, so that a fault can be set on it afterwards.
        auto board = [&](uint32_t serial)
        {
            sim::Simulated1394BoardSettings s;
            s.serial = serial;
            auto b = std::make_shared<sim::Simulated1394Board>(s);
            bus->AddNode(b);
            return b;
        };
        board(1111);
        // This board is on the bus but the read of its chip ID fails. It stands between two good
        // ones, so a selector that mixes up bus positions and list rows would offer or store the
        // wrong serial.
        board(2222)->SetFault(sim::kChipIdLowAddress, sim::Simulated1394Board::Fault::Fail);
        board(3333);
        platform::SetIeee1394Bus(bus);
        writeDevice("Arm", kModelKestal, kCard1394);
        {
            // writeDevice() has no parameter for the serial, so the file is read, changed and
            // written again.
            CVELGRINDevice d = readBack("Arm");
            d.SerialNumber1394 = 3333;
            QVERIFY(d.WriteDeviceConfigFile());
        }
        writeDevice("Lpt", kModelTabrel, kCardEPP);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d({}, &prompts);
        auto* adapter = child<QComboBox>(d, "combo_cfg_Adapter");
        QCOMPARE(adapter->count(), 2);
        QCOMPARE(adapter->itemText(0), QString("00000001111"));
        QCOMPARE(adapter->itemData(0).toUInt(), 1111u);
        // Row 1 is the third board. The record is matched by its serial and not by its place on
        // the bus, and the serial travels in the item's data, while the text is padded to 11
        // digits.
        QCOMPARE(adapter->itemData(1).toUInt(), 3333u);
        QCOMPARE(adapter->currentText(), QString("00000003333"));
        QCOMPARE(child<QLabel>(d, "label_cfgtext_adapter")->text(), QString("Serial Number:"));
        // The timer's refresh of an unchanged bus keeps the record's device.
        timerTick(d);
        click(d, "push_Apply");
        QCOMPARE(readBack("Arm").SerialNumber1394, 3333);
        // The parallel-port record never takes a serial from the bus.
        choose(d, "combo_cfg_Name", "Lpt");
        QCOMPARE(adapter->currentText(), QString("LPT 1"));
        click(d, "push_Apply");
        // -1 is the serial of a record that has none. The 1394 serials listed for the other device
        // must not reach this one.
        QCOMPARE(readBack("Lpt").SerialNumber1394, -1);
        // Without any device the selector says so and the record keeps its serial.
        choose(d, "combo_cfg_Name", "Arm");
        // Removing the driver empties the selector at the next tick. Apply then has nothing
        // selected to take a serial from and must not overwrite the stored 3333.
        bus->SetDriverInstalled(false);
        timerTick(d);
        QCOMPARE(child<QLabel>(d, "label_cfgtext_adapter")->text(),
                 QString("No devices available"));
        click(d, "push_Apply");
        QCOMPARE(readBack("Arm").SerialNumber1394, 3333);
    }

private:
    // One step of the dialog timer while the hardware page is shown.
    static void timerTick(DlgVelgrinConfig& d)
    {
        child<QListWidget>(d, "listWidget_content")->setCurrentRow(0);
        // Calling the slot directly spares the test the wait for the real timer and fixes the
        // moment of the refresh.
        QVERIFY(QMetaObject::invokeMethod(&d, "processDlgTimer"));
    }
};

// Supplies a main() that creates the QApplication the widgets need. The include after it brings in
// the moc code, which a Q_OBJECT class defined in a .cpp file needs in order to link.
QTEST_MAIN(HardwarePageTest)
#include "hardware_page_guitest.moc"
