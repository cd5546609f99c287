// The configuration utility against the emulated device over a real network stack: the LAN
// page lists the host adapters and finds the device, pairing from either page stores the
// device's key in the records of its host name, the poll fills the information labels, and
// the device library then opens the paired record by name and drives it with that key.
// Everything runs in network namespaces of the test's own, the dialog on Qt's offscreen
// platform.
#include "configapp/lan_pairing.h"
#include "dlg_velgrin_config.h"
#include "lan_bench.h"
#include "support/child_process.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/servo_loop.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace
{

const uint8_t kDeviceKey[16] = {0x5E, 0xC7, 0x2A, 0x91, 0x04, 0xB3, 0x6D, 0xF8,
                                0x1C, 0x77, 0xE0, 0x39, 0xA2, 0x4B, 0x85, 0xD6};

// Takes the place of the modal dialogs, which would stop the test waiting for a user. Notices are
// recorded for the test to read, questions are answered with no or cancelled, and the open-file
// dialog returns a path set beforehand.
class RecordingPrompts : public DialogPrompts
{
public:
    QStringList informed; // "title: text"
    // Questions get a no, so nothing that needs the user's consent happens in these tests.
    bool askYesNo(QWidget*, const QString&, const QString&) override { return false; }
    void inform(QWidget*, const QString& title, const QString& text) override
    {
        informed << title + ": " + text;
    }
    void warn(QWidget*, const QString& title, const QString& text) override
    {
        informed << title + ": " + text;
    }
    QString askPassword(QWidget*, const QString&, const QString&, bool* accepted) override
    {
        *accepted = false;
        return {};
    }
    QString askText(QWidget*, const QString&, const QString&, bool* accepted) override
    {
        *accepted = false;
        return {};
    }
    QString askSaveFileName(QWidget*, const QString&, const QString&, const QString&,
                            const QString&) override
    {
        // An empty name is what a cancelled save dialog returns.
        return {};
    }
    QString openFile; // what the open-file dialog answers
    QString askOpenFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        return openFile;
    }
};

// Finds a widget by its object name, at any depth below the parent. The name goes into the failure
// message because callers use the pointer straight away.
template <typename T> T* Child(QObject& parent, const char* name)
{
    T* w = parent.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

QString StatusText(DlgVelgrinConfig& d)
{
    return Child<QTextEdit>(d, "textE_status")->toPlainText();
}

// Writes a record that has a host name and no key set by the test. The file goes to the directory
// named in VELGRIN_CONFIG_DIRECTORY, so Utility::Start must have run. An ASSERT leaves only this
// helper, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void WriteRecord(const char* name, const std::string& host)
{
    CVELGRINDevice r;
    std::snprintf(r.DeviceName, sizeof r.DeviceName, "%s", name);
    r.CardType = kCardLAN;
    std::snprintf(r.HostName, sizeof r.HostName, "%s", host.c_str());
    ASSERT_TRUE(r.WriteDeviceConfigFile());
}

// Reads the record back from disk, so a test sees what was saved and not what the dialog holds in
// memory. The device name selects the file, as "Bench LAN Arm" does for Bench LAN Arm.config.
CVELGRINDevice ReadRecord(const char* name)
{
    CVELGRINDevice r;
    std::snprintf(r.DeviceName, sizeof r.DeviceName, "%s", name);
    r.ReadDeviceConfigFile();
    return r;
}

// Screenshots for the developer's eye, when VELGRIN_SCREENSHOT_DIR names a folder.
void Screenshot(QWidget& w, const char* name)
{
    const QByteArray dir = qgetenv("VELGRIN_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/" + name);
}

// Shared between the servo loop's tick and the test; the counters are atomic because the test
// reads them while the loop is running.
struct Servo
{
    int handle = -1;
    std::atomic<int> ticks{0};
    std::atomic<int> good{0};
};

// Each tick makes one update and counts it as good when it returned 0. The tick itself returns 0
// either way, so a failed update shows as a gap between `ticks` and `good`.
int ServoTick(void* user)
{
    auto* s = static_cast<Servo*>(user);
    ++s->ticks;
    if (update_velgrin(s->handle) == 0)
        ++s->good;
    return 0;
}

// qWaitFor runs the Qt event loop between its checks. The dialog's timers and pairing ticks depend
// on that; a plain sleep would stop them and the condition would not come true.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// What both tests stand on: the device on the bench, a configuration directory of their own
// (the servo loop's lock file goes there too) and the offscreen application.
struct Utility
{
    // Empty when it stands, else why not.
    std::string Start()
    {
        // The bench comes first because it is the part the machine may not allow; its reason is
        // returned as text and the tests turn it into a skip.
        if (std::string why = bench.Start(kDeviceKey); !why.empty())
            return why;
        if (!configDir.isValid())
            return "no temporary directory";
        // The variables are set before the application is built, because Qt picks its platform
        // plugin in that constructor and the records and the lock file must not land in the user's
        // own directories.
        qputenv("VELGRIN_CONFIG_DIRECTORY", configDir.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", configDir.path().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        setConfigUtilityFont();
        return {};
    }

    lanbench::Bench bench;
    QTemporaryDir configDir;
    // QApplication keeps references to argc and argv for as long as it lives, so they are members
    // and not locals of Start.
    int argc = 1;
    // Eighteen characters and the terminator.
    char name[19] = "lan_utility_nstest";
    char* argv[2] = {name, nullptr};
    // Declared last and so destroyed first, while argv, the configuration directory and the bench
    // still exist.
    std::unique_ptr<QApplication> app;
};

// One run through the whole path: discovery, a poll without a key, pairing, Apply, a poll with the
// stored key, a refused pairing, pairing from the hardware page, and last the device library on
// the saved record. Later steps rely on what earlier ones left in the dialog and on disk.
TEST(LanUtilityEndToEnd, DiscoversPairsPollsAndTheLibraryDrivesThePairedRecord)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            Utility utility;
            // GTEST_SKIP returns from the lambda, so nothing below runs without the bench.
            if (std::string why = utility.Start(); !why.empty())
                GTEST_SKIP() << why;
            sim::LanDeviceEmulator& device = *utility.bench.device;
            const std::string host = lanbench::Bench::TargetHost();
            const QTemporaryDir& configDir = utility.configDir;
            // Two records share the device's host name and the third has another, which lets the
            // check after Apply show both that every matching record gets the key and that a
            // foreign one does not.
            ASSERT_NO_FATAL_FAILURE(WriteRecord("Bench LAN Arm", host));
            ASSERT_NO_FATAL_FAILURE(WriteRecord("Spare LAN Arm", host));
            ASSERT_NO_FATAL_FAILURE(WriteRecord("Other LAN Arm", "evelgrin-0099.local"));
            {
                // The prompts are declared before the dialog because it keeps a pointer to them.
                // The enclosing block ends the dialog before the library opens the same record.
                RecordingPrompts prompts;
                DlgVelgrinConfig d({}, &prompts);
                d.show();
                auto* list = Child<QListWidget>(d, "listWidget_content");

                // Entering the LAN page lists both kinds of adapter and finds the device,
                // marked as the current record's.
                list->setCurrentRow(3);
                auto* adapters = Child<QComboBox>(d, "combo_eLAN_IPConfig");
                QStringList rows;
                for (int i = 0; i < adapters->count(); ++i)
                    rows << adapters->itemText(i);
                // Two rows are expected, one for each address of the namespace's link. Their order
                // is left open, so the rows are looked up by text below.
                EXPECT_EQ(rows.size(), 2) << rows.join(", ").toStdString();
                EXPECT_TRUE(rows.contains("DHCP 1")) << rows.join(", ").toStdString();
                EXPECT_TRUE(rows.contains("LLA 1")) << rows.join(", ").toStdString();
                // Choosing an adapter has to put its own address into the fields, so both are
                // chosen in turn and compared.
                adapters->setCurrentIndex(rows.indexOf("DHCP 1"));
                EXPECT_EQ(Child<QLineEdit>(d, "lineEdit_eLAN_ConfigIP")->text(),
                          lanbench::kLocalAddress);
                EXPECT_EQ(Child<QLineEdit>(d, "lineEdit_eLAN_ConfigMask")->text(), "255.255.255.0");
                adapters->setCurrentIndex(rows.indexOf("LLA 1"));
                EXPECT_EQ(Child<QLineEdit>(d, "lineEdit_eLAN_ConfigIP")->text(),
                          lanbench::kLinkLocalAddress);

                auto* tree = Child<QTreeWidget>(d, "tree_eLAN_Device");
                QTreeWidgetItem* top = tree->topLevelItem(0);
                // Devices hang below the first top-level item. This has to be an ASSERT, as
                // child(0) is null when nothing was found and the next lines use it.
                ASSERT_EQ(top->childCount(), 1) << StatusText(d).toStdString();
                QTreeWidgetItem* found = top->child(0);
                EXPECT_EQ(found->text(0).toStdString(), host);
                EXPECT_EQ(found->text(1), lanbench::kDeviceAddress);
                EXPECT_TRUE(found->font(0).bold() && found->font(0).italic());
                EXPECT_EQ(found->foreground(2).color(), QColor(Qt::red));
                EXPECT_TRUE(StatusText(d).contains(QString("Response from [%1] %2:%3")
                                                       .arg(QString::fromStdString(host))
                                                       .arg(lanbench::kDeviceAddress)
                                                       .arg(lanbench::kServoPort)));
                // The record holds no key yet: the device does not answer its poll.
                EXPECT_TRUE(StatusText(d).contains(
                    "Failed to receive configuration poll response from the eVelgrin - 10035"));
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_CurrenKey_2")->text(), "none");

                // Pairing from the LAN page: the button is pressed a few ticks in.
                auto* pairing = Child<QPushButton>(d, "push_eLAN_Pairing");
                // With nothing selected, and then with the heading instead of a device, the click
                // must end in an error line; neither names a host to pair with.
                pairing->click();
                EXPECT_TRUE(StatusText(d).contains("Error: There is no selection from the "
                                                   "TreeViewBox."));
                tree->setCurrentItem(top);
                pairing->click();
                EXPECT_TRUE(StatusText(d).contains("Error: The selected item is a TopLevelItem."));
                // The device's adapter is chosen for the discoveries that pairing makes.
                tree->setCurrentItem(found);
                Child<QPushButton>(d, "push_eLAN_SelectAdaptor")->click();
                pairing->click();
                // The button is disabled for as long as pairing runs, so a second run cannot be
                // started on top of the first.
                EXPECT_FALSE(pairing->isEnabled());
                auto* pressDown = Child<QCheckBox>(d, "check_eLAN_Moving_2");
                // Two requests with the button up show that pairing asks again on its ticks and
                // does not give up at the first "not pressed". The check box must still be clear
                // at that point.
                ASSERT_TRUE(
                    WaitFor([&] { return device.ConfigStats().pairingRequests >= 2; }, 5000));
                EXPECT_FALSE(pressDown->isChecked());
                EXPECT_TRUE(prompts.informed.isEmpty());
                device.PressPairingButton(true);
                ASSERT_TRUE(WaitFor([&] { return !prompts.informed.isEmpty(); }, 12000));
                // takeFirst also empties the list, and the later waits for "not empty" rely on
                // that: a notice left behind would end the next wait at once.
                EXPECT_EQ(prompts.informed.takeFirst(),
                          "Pairing Status Notice: End Pairing - got paired");
                EXPECT_TRUE(pressDown->isChecked());
                EXPECT_TRUE(pairing->isEnabled());
                // isVisibleTo asks whether the label would show whenever the dialog does, so the
                // check does not depend on the state of the window itself.
                EXPECT_FALSE(Child<QLabel>(d, "label_eLAN_unpaired")->isVisibleTo(&d));
                const QString keyHex = QString::fromStdString(configapp::HexDigits(kDeviceKey, 16));
                // The label shows the fingerprint, by which two keys can be told apart without the
                // key appearing on the screen.
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_CurrenKey_2")->text().toStdString(),
                          configapp::KeyFingerprint(kDeviceKey));
                // The search ignores case, so the digits would be found however they were written.
                EXPECT_FALSE(StatusText(d).contains(keyHex, Qt::CaseInsensitive))
                    << "the key is never logged";
                EXPECT_TRUE(StatusText(d).contains(
                    QString("eVELGRIN Host Name: %1").arg(QString::fromStdString(host))));

                // Apply writes the key into the records of that host name only.
                Child<QPushButton>(d, "push_Apply")->click();
                for (const char* r : {"Bench LAN Arm", "Spare LAN Arm"})
                    EXPECT_EQ(0, std::memcmp(ReadRecord(r).SafetyKey, kDeviceKey, 16)) << r;
                const uint8_t zero[16] = {};
                // This record names evelgrin-0099.local and must come through Apply with the key
                // field it had before.
                EXPECT_EQ(0, std::memcmp(ReadRecord("Other LAN Arm").SafetyKey, zero, 16));
                // The word `struct` is needed because `stat` is also the name of a function; the
                // empty braces set the fields to zero.
                struct stat st
                {
                };
                ASSERT_EQ(::stat((configDir.path() + "/Bench LAN Arm.config").toLocal8Bit(), &st),
                          0);
                // The file holds the key, so its owner alone may read and write it. The mask 0777
                // drops the file type bits from the mode.
                EXPECT_EQ(st.st_mode & 0777, 0600u);

                // Back on the page, the poll with the stored key fills the labels.
                list->setCurrentRow(4);
                list->setCurrentRow(3);
                // The label named for the model shows the first serial number and the one named
                // for the serial shows the second.
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_Model_2")->text(), "EV-0042");
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_Serial_2")->text(), "BRD-1042");
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_Firmware_2")->text(),
                          "eVelgrin firmware 2.4.1");
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_MacAddress")->text(),
                          lanbench::kDeviceHardware);
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_IPAddress_2")->text(),
                          lanbench::kDeviceAddress);
                EXPECT_EQ(Child<QLabel>(d, "label_eLAN_HostName_2")->text().toStdString(), host);
                EXPECT_TRUE(Child<QLabel>(d, "label_eLAN_paired")->isVisibleTo(&d));
                EXPECT_FALSE(Child<QLabel>(d, "label_eLAN_unpaired")->isVisibleTo(&d));
                Screenshot(d, "issue-23-lan-page.png");

                // A device that refuses: twenty ticks, then the time-out.
                sim::LanConfigFaults refuse;
                refuse.refusePairing = true;
                device.SetConfigFaults(refuse);
                // The item is fetched again instead of using `found`, because entering the page
                // has run the discovery anew and may have replaced the tree's items.
                tree->setCurrentItem(tree->topLevelItem(0)->child(0));
                pairing->click();
                ASSERT_TRUE(WaitFor([&] { return !prompts.informed.isEmpty(); }, 15000));
                EXPECT_EQ(prompts.informed.takeFirst(),
                          "Pairing Status Notice: End Pairing - timeout");
                // A failed pairing has to bring the unpaired label back, although the records
                // still hold a key from the first one.
                EXPECT_TRUE(Child<QLabel>(d, "label_eLAN_unpaired")->isVisibleTo(&d));
                device.SetConfigFaults({});

                // Pairing from the hardware page, on its LAN selector, with a device that
                // answers as older ones do: shorter, unsigned.
                sim::LanConfigFaults older;
                older.shortUnsignedReply = 65;
                device.SetConfigFaults(older);
                // The key it hands over is the only one the records will hold.
                for (CVELGRINDevice* r : d.deviceRecords().records)
                    if (r != nullptr)
                        std::memset(r->SafetyKey, 0, sizeof r->SafetyKey);
                auto* interfaces = Child<QComboBox>(d, "combo_cfg_Interface");
                // setCurrentText on a list that cannot be edited selects an existing entry and
                // does nothing for an unknown one, so the entry is added where it is missing.
                if (interfaces->findText("LAN port") < 0)
                    interfaces->addItem("LAN port");
                interfaces->setCurrentText("LAN port");
                list->setCurrentRow(0);
                auto* selector = Child<QComboBox>(d, "combo_cfg_Adapter");
                // The selector is filled by discovery, which may take a moment; choosing the host
                // before it is listed would leave the selection unchanged.
                ASSERT_TRUE(WaitFor(
                    [&] { return selector->findText(QString::fromStdString(host)) >= 0; }, 5000));
                selector->setCurrentText(QString::fromStdString(host));
                Child<QPushButton>(d, "push_cfg_pair")->click();
                ASSERT_TRUE(WaitFor([&] { return !prompts.informed.isEmpty(); }, 15000));
                EXPECT_EQ(prompts.informed.takeFirst(),
                          "Pairing Status Notice: End Pairing - got paired");
                // The hardware page has widgets of its own for the host name and the button, so
                // they are checked apart from the LAN page's.
                EXPECT_EQ(Child<QLabel>(d, "label_cfgtext_hostname")->text().toStdString(),
                          "eVELGRIN name: " + host);
                EXPECT_TRUE(Child<QCheckBox>(d, "check_hw_pair_down")->isChecked());
                Screenshot(d, "config-hardware-lan.png");
                device.SetConfigFaults({});
                // Its key reaches the records, and the library drives it below.
                Child<QPushButton>(d, "push_Apply")->click();
                EXPECT_EQ(0, std::memcmp(ReadRecord("Bench LAN Arm").SafetyKey, kDeviceKey, 16));
            }

            // The library opens the paired record by name; every command it signs with the
            // stored key is taken, and every status it checks with that key is good.
            const uint64_t rejectedBefore = device.Stats().rejected;
            Servo servo;
            // The library gets nothing but the record's name; host and key have to come from the
            // file that Apply wrote.
            servo.handle = init_velgrin("Bench LAN Arm");
            ASSERT_GE(servo.handle, 0);
            ASSERT_EQ(createServoLoop(), 0);
            ASSERT_EQ(startServoLoop(ServoTick, &servo), 0);
            // The device must have accepted 200 commands and the library must have had 100 good
            // updates, so both directions are shown to work. The result is kept in a variable so
            // that the loop is stopped before it is judged.
            const bool driven =
                WaitFor([&] { return device.Stats().commands >= 200 && servo.good >= 100; }, 10000);
            // The loop holds a pointer to `servo`, so it is stopped and destroyed before the
            // handle is released and the object leaves its scope.
            stopServoLoop();
            destroyServoLoop();
            EXPECT_TRUE(driven) << device.Stats().commands << " commands, " << servo.good
                                << " good updates of " << servo.ticks;
            EXPECT_EQ(device.Stats().rejected, rejectedBefore);
            EXPECT_EQ(disable_velgrin(servo.handle), 0);
        });
}

// Runs the ip program in the namespace of `pid` (the device's side of the link), or here.
int Ip(const std::vector<std::string>& args, pid_t pid = 0)
{
    // With a pid the command runs through nsenter, where -t names the process and -n enters its
    // network namespace alone: for pid 1234 it reads nsenter -t 1234 -n, then the ip program and
    // its arguments.
    std::vector<std::string> argv;
    if (pid != 0)
        argv = {"nsenter", "-t", std::to_string(pid), "-n"};
    argv.push_back(velgrin::test::IpProgram());
    argv.insert(argv.end(), args.begin(), args.end());
    return velgrin::test::RunProgram(argv);
}

// Covers what needs a paired device but no servo loop: the firmware load with its refusals, then
// the troubleshooting window while the device's side of the link is changed underneath it. The
// three address checks build on each other and must keep their order.
TEST(LanUtilityEndToEnd, LoadsFirmwareIntoThePairedDeviceAndChecksItsAddress)
{
    VELGRIN_IN_NETWORK_NAMESPACE(
        []
        {
            Utility utility;
            if (std::string why = utility.Start(); !why.empty())
                GTEST_SKIP() << why;
            lanbench::Bench& bench = utility.bench;
            sim::LanDeviceEmulator& device = *bench.device;
            // Held from the start, so the first request that reaches the device can pair.
            device.PressPairingButton(true);
            const std::string host = lanbench::Bench::TargetHost();
            const QTemporaryDir& configDir = utility.configDir;
            qputenv("KWX_PROLIFERATING", "4096"); // the loader is the administrator's
            ASSERT_NO_FATAL_FAILURE(WriteRecord("Bench LAN Arm", host));
            // 5000 bytes are no multiple of the 1024 data bytes a block can carry: four full
            // blocks make 4096 and 904 are left, so the load has to send a short last block as
            // well.
            std::vector<char> image(5000);
            for (size_t i = 0; i < image.size(); ++i)
                image[i] = static_cast<char>(i * 13 + 1);
            // 23 characters and the terminator, placed at offset 64; the status line checked after
            // the load has to report that same offset.
            std::memcpy(image.data() + 64, "evelgrin firmware 3.1.4", 24);
            const QString imagePath = configDir.path() + "/dspapp.ais";
            // The stream is a temporary, so it is flushed and closed at the end of the statement
            // and the file is complete before the dialog opens it.
            std::ofstream(imagePath.toStdString(), std::ios::binary)
                .write(image.data(), static_cast<std::streamsize>(image.size()));
            RecordingPrompts prompts;
            prompts.openFile = imagePath;
            DlgVelgrinConfig d({}, &prompts);
            d.show();
            auto* list = Child<QListWidget>(d, "listWidget_content");
            list->setCurrentRow(3);
            auto* tree = Child<QTreeWidget>(d, "tree_eLAN_Device");
            ASSERT_EQ(tree->topLevelItem(0)->childCount(), 1) << StatusText(d).toStdString();
            tree->setCurrentItem(tree->topLevelItem(0)->child(0));
            auto* load = Child<QPushButton>(d, "push_eLAN_Load");
            ASSERT_TRUE(load->isVisibleTo(&d));

            // Not before pairing: the blocks are signed with the key pairing brings.
            load->click();
            EXPECT_TRUE(StatusText(d).contains(
                "Please pair the device before loading the firmware again."));
            Child<QPushButton>(d, "push_eLAN_SelectAdaptor")->click();
            Child<QPushButton>(d, "push_eLAN_Pairing")->click();
            ASSERT_TRUE(WaitFor([&] { return !prompts.informed.isEmpty(); }, 12000));
            ASSERT_EQ(prompts.informed.takeFirst(),
                      "Pairing Status Notice: End Pairing - got paired");

            // Selected again because pairing makes discoveries of its own, which may refill the
            // tree.
            tree->setCurrentItem(tree->topLevelItem(0)->child(0));
            load->click();
            auto* progress = Child<QProgressBar>(d, "progressBar_eLAN_pair");
            // The click returns while the load is still going on, so the locked controls can be
            // checked here, before the event loop runs again.
            EXPECT_FALSE(list->isEnabled()) << "no page change while a load runs";
            EXPECT_FALSE(Child<QPushButton>(d, "push_OK")->isEnabled());
            EXPECT_FALSE(load->isEnabled());
            EXPECT_TRUE(progress->isVisibleTo(&d));
            // The bar is hidden once the load is over, so the highest value is gathered inside the
            // wait, each time the condition is tried.
            int highest = 0;
            ASSERT_TRUE(WaitFor(
                [&]
                {
                    highest = std::max(highest, progress->value());
                    return StatusText(d).contains("Load firmware done - OK");
                },
                20000))
                << StatusText(d).toStdString();
            EXPECT_GE(highest, 60) << "progress is shown while the blocks go out";
            EXPECT_TRUE(list->isEnabled());
            EXPECT_FALSE(progress->isVisibleTo(&d));
            const sim::LanFirmwareReceived got = device.FirmwareReceived();
            // The emulator's reassembled image is compared byte by byte with the file, which would
            // show a lost, doubled or misplaced block and padding taken for data. The trailer is
            // judged separately.
            EXPECT_EQ(got.image, std::vector<uint8_t>(image.begin(), image.end()));
            EXPECT_TRUE(got.trailerMatches);
            EXPECT_TRUE(StatusText(d).contains("Start the firmware installation: 0ffset = 64"));
            EXPECT_TRUE(StatusText(d).contains("Firmware: Checksum = 0x"));

            // A device that refuses ends the load at its first block.
            sim::LanConfigFaults refuse;
            refuse.refuseFirmware = true;
            device.SetConfigFaults(refuse);
            load->click();
            // The log still holds the success line of the first load, so the wait is for the error
            // line, which can come only from this one.
            ASSERT_TRUE(WaitFor(
                [&] { return StatusText(d).contains("Error in firmware send function - 105"); },
                10000));
            // The message may appear a little before the controls are released, hence a wait of
            // its own; the next step changes the page and needs the list enabled.
            ASSERT_TRUE(WaitFor([&] { return list->isEnabled(); }, 2000));
            device.SetConfigFaults({});

            // The troubleshooting window: the owner of the address is the device.
            list->setCurrentRow(0);
            QWidget& trouble = d.troubleShootWindow();
            Child<QPushButton>(d, "troubleShootButton")->click();
            ASSERT_TRUE(trouble.isVisible());
            auto* ip = Child<QLineEdit>(trouble, "trbl_ev_ip_address");
            auto* mac = Child<QLineEdit>(trouble, "trbl_ev_mac_address");
            auto* detected = Child<QLineEdit>(trouble, "trbl_ret_mac_address");
            auto* detect = Child<QPushButton>(trouble, "conflictStatusButton");
            auto* log = Child<QTextBrowser>(trouble, "trbl_logger");
            // Opening the window fills its fields from the device found earlier; the field named
            // for the serial holds the host name.
            EXPECT_EQ(Child<QLineEdit>(trouble, "trbl_ev_serial")->text().toStdString(), host);
            EXPECT_EQ(ip->text(), lanbench::kDeviceAddress);
            EXPECT_EQ(mac->text(), lanbench::kDeviceHardware);
            // Typed in lower case, the address must still match, and the answer is shown in upper
            // case. The comparison therefore cannot depend on how the user wrote it.
            mac->setText(QString(lanbench::kDeviceHardware).toLower());
            detect->click();
            EXPECT_EQ(detected->text(), QString(lanbench::kDeviceHardware).toUpper());
            EXPECT_EQ(detect->text(), "No Conflict! Click to restart test.");
            EXPECT_TRUE(log->toPlainText().contains("No IP conflict detected."));

            // Another host answers for the address.
            ASSERT_EQ(Ip({"link", "set", "dev", "lan-device", "address", "02:00:00:00:79:99"},
                         bench.peer.Pid()),
                      0);
            // Without emptying the neighbour table the system could answer from its cache with the
            // old hardware address, and the change would go unseen.
            ASSERT_EQ(Ip({"neigh", "flush", "dev", "lan-local"}), 0);
            detect->click();
            EXPECT_EQ(detected->text(), "02:00:00:00:79:99");
            EXPECT_EQ(detect->text(), "Conflict Detected! Click to restart test.");
            EXPECT_TRUE(log->toPlainText().contains(
                "IP conflict detected. Please power cycle the Velgrin to reset the IP address."));
            Screenshot(trouble, "issue-24-troubleshooting.png");

            // Nobody answers: no conflict is claimed from the last answer.
            ASSERT_EQ(Ip({"addr", "flush", "dev", "lan-device"}, bench.peer.Pid()), 0);
            ASSERT_EQ(Ip({"neigh", "flush", "dev", "lan-local"}), 0);
            // The log holds the conflict lines of the two runs before, which would make the check
            // for "conflict detected" below fail.
            log->clear();
            EXPECT_EQ(d.troubleShootWindow().isVisible(), true);
            detect->click();
            const QString text = log->toPlainText();
            EXPECT_TRUE(text.contains("Error: SendArp failed with error: 67"))
                << text.toStdString();
            EXPECT_TRUE(text.contains("No answer for this IP address"));
            EXPECT_FALSE(text.contains("conflict detected", Qt::CaseInsensitive));
            // The address found in the run before must be gone from the field, or it would look
            // like a fresh answer.
            EXPECT_TRUE(detected->text().isEmpty());
            EXPECT_EQ(detect->text(), "No Answer! Click to restart test.");

            // An incomplete MAC address asks for none.
            mac->setText("02:00");
            detect->click();
            EXPECT_TRUE(
                log->toPlainText().contains("Please enter valid Mac address for the eVelgrin. "));
        });
}

} // namespace
