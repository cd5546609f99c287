// The configuration utility's dialog on the offscreen platform, over a temporary
// configuration directory and installation settings of the test's own.
#include "configapp/shutdown.h"
#include "dlg_velgrin_config.h"
#include "run_utility.h"
#include "scripted_prompts.h"
#include "support/fake_service_control.h"

#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

template <typename T> T* child(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(name);
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// Empty parts are skipped, so a cleared box gives an empty list and not a list with one empty
// string.
QStringList statusLines(DlgVelgrinConfig& d)
{
    return child<QTextEdit>(d, "textE_status")->toPlainText().split('\n', Qt::SkipEmptyParts);
}

// "7 - 14,3,9.045: text" → "text"
QStringList statusTexts(DlgVelgrinConfig& d)
{
    QStringList out;
    // Cuts at the first ": " alone, so a message with a colon of its own stays whole: "3 -
    // 14,3,9.045: Error: unknown file extension" gives "Error: unknown file extension".
    for (const QString& l : statusLines(d))
        out << l.section(": ", 1);
    return out;
}

// Opened without the Text flag, so line ends arrive untranslated and the contents can be compared
// byte for byte.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// Qt Test runs initTestCase once and init before each test function and each data row. A test
// fills the prompts' answers before the action that asks for them, then checks the titles
// collected in asked. The prompts are declared before the dialog that holds their address, so they
// are destroyed after it.
class DialogTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir configDir;
    QTemporaryDir scratch;
    InstallationSettings settings;
    std::string advanceHash;

    void writeDevice(const char* name, int cardType)
    {
        CVELGRINDevice d;
        std::snprintf(d.DeviceName, sizeof d.DeviceName, "%s", name);
        // A model that may sit on every interface, so that Apply keeps the card type.
        d.ModelType = kModelTabrel;
        d.CardType = cardType;
        QVERIFY(d.WriteDeviceConfigFile());
    }
    // Empties the folder but keeps it, as the environment variable set in initTestCase goes on
    // naming it. remove_all takes subfolders as well, such as the Bench.config folder that one
    // test makes.
    void clearDirectory()
    {
        for (const auto& e : fs::directory_iterator(configDir.path().toStdString()))
            fs::remove_all(e.path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(configDir.isValid() && scratch.isValid());
        qputenv("VELGRIN_CONFIG_DIRECTORY", configDir.path().toLocal8Bit());
        advanceHash = HashAccessCode("Sesame-7", 5);
        // system_folder has to stay the first entry: aboutPageWithADamagedLibrary replaces
        // entries[0]. The password setting stands twice under one key, and
        // advancePageUnlocksForOneVisit expects either password to open the page.
        settings.entries = {{"system_folder", VELGRIN_IOLIB_FOLDER},
                            {configapp::kAdvancePasswordSetting, HashAccessCode("other", 5)},
                            {configapp::kAdvancePasswordSetting, advanceHash}};
    }
    // The environment belongs to the process, so a value set by one test or data row would reach
    // the next dialog. Tests can therefore set these variables without putting them back.
    void init()
    {
        clearDirectory();
        for (const char* v :
             {"KWX_PROLIFERATING", "ZQV_ALLOW_NULL_VELGRIN", "ZQV_ENABLE_CORAVEX_DEVICE",
              "ZQV_ENABLE_BRANTEL_DEVICE", "ZQV_JRV_CONFIG_DEBUG"})
            qunsetenv(v);
    }

    void formHasItsPagesAndFixedState()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        QCOMPARE(d.objectName(), QString("DlgVelgrinConfigClass"));
        QCOMPARE(d.windowTitle(), QString("VELGRIN Configuration Dialog"));
        QCOMPARE(d.minimumSize(), QSize(595, 718));
        auto* list = child<QListWidget>(d, "listWidget_content");
        QCOMPARE(list->count(), 5);
        // No row is chosen at the start, yet the stack already shows a page: index 1, page_reset.
        QCOMPARE(list->currentRow(), -1);
        const char* texts[] = {"Hardware", "Reset Angle", "Advance", "eVELGRIN LAN", "About"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(list->item(i)->text(), QString(texts[i]));
        QVERIFY(!(list->item(2)->flags() & Qt::ItemIsEnabled));
        QVERIFY(list->item(0)->flags() & Qt::ItemIsUserCheckable);
        auto* stack = child<QStackedWidget>(d, "stackedWidget");
        QCOMPARE(stack->currentIndex(), 1);
        const char* pages[] = {"page_hardware", "page_reset", "page_advance", "page_evelgrinlan",
                               "page_about"};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(stack->widget(i)->objectName(), QString(pages[i]));
        // The slots in their declared order, as the meta-object numbers them.
        const QMetaObject* mo = d.metaObject();
        // methodOffset skips the inherited methods, so the numbers below count from the class's
        // own first one. Moc puts signals ahead of slots, so updatePage at offset 0 also means
        // that the class declares no signal. With 38 methods, detectIPConflict at offset 37 is the
        // last.
        const int first = mo->methodOffset();
        QCOMPARE(mo->method(first).name(), QByteArray("updatePage"));
        QCOMPARE(mo->method(first + 7).name(), QByteArray("processDlgTimer"));
        QCOMPARE(mo->method(first + 28).name(), QByteArray("handleUpdateModelType"));
        QCOMPARE(mo->method(first + 37).name(), QByteArray("detectIPConflict"));
        QCOMPARE(mo->methodCount() - first, 38);
        QVERIFY(!child<QWidget>(d, "check_eLAN_Moving_2")->isEnabled());
        QVERIFY(!child<QWidget>(d, "push_cfg_delete")->isEnabled());
        // Clicking the disabled Advance row makes nothing current.
        d.show();
        // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to
        // the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(2)).center());
        QCOMPARE(list->currentRow(), -1);
    }

    // A null QByteArray in a row means that the variable stays unset, which isNull tells apart
    // from an empty value. userMode is 2 for administrator, 1 for manufacturing, 0 for no mode and
    // -1 for a value that is not a number.
    void modesFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QByteArray>("nullDevice");
        QTest::addColumn<int>("userMode");
        QTest::addColumn<int>("modelFlags");
        QTest::newRow("none") << QByteArray() << QByteArray() << 0 << 0;
        QTest::newRow("administrator") << QByteArray("4096") << QByteArray() << 2 << 0;
        QTest::newRow("manufacturing") << QByteArray("1") << QByteArray("0") << 1 << 1;
        // Set to 0 is not the same as unset: the value "0" still gives mode 1, while the row
        // "none" gives 0.
        QTest::newRow("zero") << QByteArray("0") << QByteArray() << 1 << 0;
        QTest::newRow("no number") << QByteArray("on") << QByteArray() << -1 << 0;
    }
    void modesFromTheEnvironment()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QByteArray, nullDevice);
        QFETCH(int, userMode);
        QFETCH(int, modelFlags);
        if (!mode.isNull())
            qputenv("KWX_PROLIFERATING", mode);
        if (!nullDevice.isNull())
            qputenv("ZQV_ALLOW_NULL_VELGRIN", nullDevice);
        // A value that merely names the variable changes nothing.
        qputenv("VELGRIN_NOTE", "KWX_PROLIFERATING=4096");
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        // init does not clear this variable, so it is removed here, before a check can fail and
        // leave the function.
        qunsetenv("VELGRIN_NOTE");
        QCOMPARE(d.UserMode, userMode);
        QCOMPARE(d.ModelEnableFlags, modelFlags);
        QCOMPARE(d.configDirectoryPath, configDir.path());
        const QStringList texts = statusTexts(d);
        // Each comparison works both ways: the message has to be there in its own mode and absent
        // in the others. "administrator", for example, must not log the manufacturing line as
        // well.
        QCOMPARE(texts.contains("Administrator Mode detected."), userMode == 2);
        QCOMPARE(texts.contains("Manufacturing Mode detected."), userMode == 1);
        QCOMPARE(texts.contains("Failed to convert Mode settings to valid integer."),
                 userMode == -1);
        QCOMPARE(texts.contains("NULL device detected."), modelFlags == 1);
    }

    void statusBoxShownOnlyWithADebugValue()
    {
        ScriptedPrompts prompts;
        for (const char* value : {"", "1"})
        {
            qputenv("ZQV_JRV_CONFIG_DEBUG", value);
            DlgVelgrinConfig d(settings, &prompts);
            d.show();
            // isVisible is true only when the parents are shown too, hence the show() above. The
            // empty value expects a hidden box and "1" a visible one; the clear button is visible
            // with both.
            QCOMPARE(child<QWidget>(d, "textE_status")->isVisible(), *value != '\0');
            QVERIFY(child<QWidget>(d, "push_ClearErr")->isVisible());
        }
    }

    void clearBoxKeepsTheLineCount()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        const int before = statusLines(d).size();
        d.logStatus("one");
        d.logStatus("<b>two</b> & more");
        QCOMPARE(statusTexts(d).last(), QString("<b>two</b> & more")); // shown as plain text
        QTest::mouseClick(child<QPushButton>(d, "push_ClearErr"), Qt::LeftButton);
        QVERIFY(statusLines(d).isEmpty());
        d.logStatus("three");
        QVERIFY(statusLines(d).first().startsWith(QString("%1 - ").arg(before + 3)));
    }

    void statusBoxSavedByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("starts"); // empty: not written
        // Upper case counts as the same extension.
        QTest::newRow("text") << "box.TXT" << QByteArray("first line\n");
        // The last extension decides: this is written as HTML in spite of the ".txt" before it.
        QTest::newRow("html") << "box.txt.html" << QByteArray("<!DOCTYPE HTML");
        // An ODF document is a ZIP archive, and those begin with the letters PK.
        QTest::newRow("odf") << "box.odf" << QByteArray("PK");
        // A doubled extension is refused like an unknown one, and so is the empty name of a
        // cancelled file dialog in the next row.
        QTest::newRow("txt twice") << "box.txt.txt" << QByteArray();
        QTest::newRow("cancelled") << "" << QByteArray();
    }
    void statusBoxSavedByExtension()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, starts);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        child<QTextEdit>(d, "textE_status")->clear();
        // With 3 as the second argument the text goes in without number and time, which is why the
        // saved text file below can be compared with the bare messages.
        d.logStatus("first line", 3);
        d.logStatus("second & <last>", 3);
        // An empty name is passed on as it is; filePath would turn it into the path of the scratch
        // folder, which no longer means "cancelled".
        prompts.saveName = name.isEmpty() ? name : scratch.filePath(name);
        // The timer runs at its pairing pace; saving must give it back that pace.
        auto* timer = d.findChild<QTimer*>();
        timer->start(500);
        // Called by name through the meta-object, which reaches the slot whatever its access.
        // Within one thread the call is direct, so saving is over when it returns.
        QMetaObject::invokeMethod(&d, "updateWriteStatusBox");
        QCOMPARE(prompts.asked, QStringList{"Save File Dialog"});
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 500);
        if (starts.isEmpty())
        {
            // mid(2) drops the two messages logged above and leaves what the failed save added.
            QCOMPARE(statusTexts(d).mid(2), (QStringList{"Error: unknown file extension",
                                                         "Failed to save the Status Box output "
                                                         "as a file."}));
            if (!name.isEmpty())
                QVERIFY(!QFile::exists(prompts.saveName));
            return;
        }
        // A successful save logs nothing: the box still holds just the two messages.
        QCOMPARE(statusLines(d).size(), 2);
        const QByteArray bytes = fileBytes(prompts.saveName);
        QVERIFY2(bytes.startsWith(starts), bytes.left(40).constData());
        // The comparison is case-sensitive, so this picks the row "box.TXT" alone. The HTML row
        // below needs the escaped form, as the message has to appear as text and not as a tag.
        if (name.endsWith("TXT"))
            QCOMPARE(bytes, QByteArray("first line\nsecond & <last>"));
        if (name.endsWith("html"))
            QVERIFY(bytes.contains("second &amp; &lt;last&gt;"));
    }

    void okWritesEveryRecordAndCloses()
    {
        writeDevice("Arm", kCardEPP);
        writeDevice("Desk", kCardLAN);
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        QCOMPARE(d.deviceRecords().recordCount, 2);
        // Each interface kind in use sets one bit, so a parallel port device and a LAN device
        // together give 1 | 4 = 5.
        QCOMPARE(d.deviceRecords().UsedInterfaceKinds(), 1 | 4);
        // Both records are written again, whether or not they changed.
        fs::remove(configDir.filePath("Arm.config").toStdString());
        fs::remove(configDir.filePath("Desk.config").toStdString());
        d.show();
        QTest::mouseClick(child<QPushButton>(d, "push_OK"), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // 1 stands for an accepted OK. The tests below expect 2 after a confirmed Cancel and 0 as
        // long as the dialog stays open.
        QCOMPARE(d.DialogExitFlags, 1);
        QVERIFY(prompts.asked.isEmpty());
        // Both files were removed after the dialog had loaded them, so they can come back only
        // from the records in memory.
        QVERIFY(QFile::exists(configDir.filePath("Arm.config")));
        QVERIFY(QFile::exists(configDir.filePath("Desk.config")));
    }

    void okWithAFailedWriteStaysOpen()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        d.show();
        // The name is queued before the click, because mouseClick returns only after the slot has
        // run and asked for it.
        prompts.texts = {"Bench"};
        QTest::mouseClick(child<QPushButton>(d, "push_cfg_add"), Qt::LeftButton);
        // Drops what Add asked, so that the comparison below sees the prompts of the OK click
        // alone.
        prompts.asked.clear();
        // A folder where the new record's file would go: the write cannot replace it. (In
        // place of a file that was there at the start, it would be a file that cannot be
        // read, and never written.)
        QVERIFY(QDir(configDir.path()).mkdir("Bench.config"));
        QTest::mouseClick(child<QPushButton>(d, "push_OK"), Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(d.DialogExitFlags, 0);
        QCOMPARE(prompts.asked, QStringList{"Settings Not Applied"});
        QVERIFY(statusTexts(d).contains("Failed to write the configuration file of \"Bench\"."));
    }

    void cancelAsksFirst()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        d.show();
        // One answer for each click: No keeps the dialog open with its exit flag at 0, Yes then
        // closes it. asked is not cleared in between, so it ends with the same title twice.
        prompts.answers = {false};
        QTest::mouseClick(child<QPushButton>(d, "push_Cancel"), Qt::LeftButton);
        QVERIFY(d.isVisible());
        QCOMPARE(d.DialogExitFlags, 0);
        prompts.answers = {true};
        QTest::mouseClick(child<QPushButton>(d, "push_Cancel"), Qt::LeftButton);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(d.DialogExitFlags, 2);
        QCOMPARE(prompts.asked, (QStringList{"Settings Cancel Notice", "Settings Cancel Notice"}));
    }

    void advancePageUnlocksForOneVisit()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        d.show();
        auto* list = child<QListWidget>(d, "listWidget_content");
        auto* edit = child<QWidget>(d, "lineE_adv_Link_1");
        // The row starts disabled, and the test enables it directly on the item to reach the page
        // behind it.
        list->item(2)->setFlags(list->item(2)->flags() | Qt::ItemIsEnabled);
        struct Step
        {
            QString password; // empty: the prompt is dismissed
            // The steps try a password in the wrong case, the right one, a dismissed prompt, and
            // the password of the other settings entry.
            bool shown;
        } steps[] = {{"sesame-7", false}, {"Sesame-7", true}, {"", false}, {"other", true}};
        for (const Step& s : steps)
        {
            if (!s.password.isEmpty())
                prompts.passwords = {s.password};
            list->setCurrentRow(2);
            QCOMPARE(edit->isVisible(), s.shown);
            // Leaving the page has to lock it again. It also makes the next setCurrentRow(2) a
            // real change, as setting the row that is already current emits no signal.
            list->setCurrentRow(4);
            QVERIFY(!edit->isVisible());
        }
        // Four visits give four prompts: the visit after the successful unlock asks again.
        QCOMPARE(prompts.asked, QStringList(4, "Advanced Mode Password:"));
    }

    void aboutPageShowsBothVersions()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        const QString text = child<QLabel>(d, "label_utility")->text();
        // The "<" of the tag that follows closes the number, so "7.1.30" would not pass for
        // "7.1.3".
        QVERIFY2(text.contains("Version 7.1.3<"), qPrintable(text));
        QVERIFY2(text.contains("Version " VELGRIN_PROJECT_VERSION ".0<"), qPrintable(text));
        // "5.0.y" is the text that stays when the library's version cannot be read, as the next
        // test expects.
        QVERIFY(!text.contains("5.0.x") && !text.contains("5.0.y"));
        QVERIFY(text.contains("VELGRIN Device Driver"));
    }

    void aboutPageWithADamagedLibrary()
    {
        QFile::remove(scratch.filePath(VELGRIN_IOLIB_NAME));
        const QByteArray whole = fileBytes(VELGRIN_IOLIB_FOLDER "/" VELGRIN_IOLIB_NAME);
        QFile damaged(scratch.filePath(VELGRIN_IOLIB_NAME));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The copy loses its last 100 bytes: it is found and can be opened, and its beginning is
        // intact, but it is not whole.
        damaged.write(whole.left(whole.size() - 100));
        damaged.close();
        InstallationSettings broken = settings;
        // Changed in a copy, so the tests that follow still get the real library folder from
        // settings. Entry 0 is system_folder.
        broken.entries[0].second = scratch.path().toStdString();
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(broken, &prompts);
        QVERIFY(child<QLabel>(d, "label_utility")->text().contains("Version 5.0.y"));
        QVERIFY(statusTexts(d).contains(
            "Failed to retrieve the JRV version information, (status, error) = (3, 193)"));
    }

    void shutdownAfterOkDeletesStateFilesAndRestartsTheDriver_data()
    {
        QTest::addColumn<int>("card");
        QTest::addColumn<QStringList>("calls");
        // The first row waits for the stop to finish and starts the driver again. With LAN devices
        // alone the driver is stopped and not restarted.
        QTest::newRow("parallel port")
            << int(kCardEPP) << QStringList{"stop", "query", "query", "start"};
        QTest::newRow("LAN only") << int(kCardLAN) << QStringList{"stop"};
    }
    void shutdownAfterOkDeletesStateFilesAndRestartsTheDriver()
    {
        QFETCH(int, card);
        QFETCH(QStringList, calls);
        writeDevice("Arm", card);
        // Two of these belong to the configured device and one to a device without a record; all
        // three state files have to go. The log also names the device but must stay.
        for (const char* f : {"VELGRIN Temperature (Arm)", "VELGRIN Calibration (Gone)",
                              "Pinch Calibration (Arm)", "VELGRIN Log (Arm) 2026"})
            std::ofstream(configDir.filePath(f).toStdString()) << "x";
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        FakeServiceControl service;
        // The first query finds the stop still pending and the second finds it done, which gives
        // the two "query" calls of the parallel port row.
        service.stopPendingQueries = 1;
        // Closed by the window's button first: main asks, the answer No shows it again.
        prompts.answers = {false};
        // runConfigurationUtility does not return until the dialog has ended, so the action is
        // posted beforehand and runs once the event loop turns.
        QTimer::singleShot(0, &d, [&] { d.reject(); });
        // Runs while the question is being asked, when the dialog has not been shown again yet.
        // The click on OK is therefore posted, to arrive after the answer No has brought the
        // dialog back.
        prompts.onQuestion = [&]
        {
            QTimer::singleShot(
                0, &d,
                [&] { QTest::mouseClick(child<QPushButton>(d, "push_OK"), Qt::LeftButton); });
        };
        QCOMPARE(runConfigurationUtility(d, &service, [](int64_t) {}), 0);
        QCOMPARE(prompts.asked, QStringList{"Settings Cancel Notice"});
        QStringList got;
        for (const auto& c : service.calls)
            got << QString::fromStdString(c);
        QCOMPARE(got, calls);
        QStringList left = QDir(configDir.path()).entryList(QDir::Files);
        // entryList sorts by name by default, so the order of the expected names is fixed.
        QCOMPARE(left, (QStringList{"Arm.config", "VELGRIN Log (Arm) 2026"}));
    }

    void shutdownWithoutAConfigurationDirectory()
    {
        std::ofstream(configDir.filePath("VELGRIN Temperature (Arm)").toStdString()) << "x";
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        // Cleared after the constructor has filled it from the environment. The shutdown then has
        // to stop before its first step: one error shown, -1 returned, no service call, and the
        // state file still in place.
        d.configDirectoryPath.clear();
        FakeServiceControl service;
        QCOMPARE(finishAcceptedDialog(d, &service), -1);
        QCOMPARE(prompts.asked, QStringList{"Error Information"});
        QVERIFY(service.calls.empty());
        QVERIFY(QFile::exists(configDir.filePath("VELGRIN Temperature (Arm)")));
    }

    void cancelConfirmedEndsWithoutASecondQuestion()
    {
        ScriptedPrompts prompts;
        DlgVelgrinConfig d(settings, &prompts);
        FakeServiceControl service;
        // A single answer is queued and a single title expected: the question that a close by the
        // window's button brings must not follow a Cancel that was already confirmed.
        prompts.answers = {true};
        QTimer::singleShot(
            0, &d,
            [&] { QTest::mouseClick(child<QPushButton>(d, "push_Cancel"), Qt::LeftButton); });
        QCOMPARE(runConfigurationUtility(d, &service), 0);
        QCOMPARE(prompts.asked, QStringList{"Settings Cancel Notice"});
        QVERIFY(service.calls.empty());
    }
};

// Creates the QApplication that widgets need and runs the private slots above. The class is
// declared in a source file, so its moc output has to be included after it.
QTEST_MAIN(DialogTest)
#include "dialog_guitest.moc"
