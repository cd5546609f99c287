// The LAN page, the hardware page's LAN selector, pairing and the configuration poll.
#include "configapp/lan_pairing.h"
#include "dlg_velgrin_config.h"

#include "config/mdns.h"

#include <QFont>
#include <QTimer>
#include <QTreeWidgetItem>

#include <arpa/inet.h>
#include <cstring>

namespace
{

// The page numbers are passed to enablePageWidgets(), so each pairing route locks and later
// unlocks its own page. Scan times below are in seconds, while the timer intervals are in
// milliseconds.
constexpr int kPageHardware = 0;
constexpr int kPageLan = 3;
constexpr double kScanSeconds = 0.25;
constexpr double kPairingDiscoverySeconds = 0.2;
// Both pairing routes count up to this limit, and their progress bars lose 5 per tick because 100
// / 20 = 5. Changing the count means changing that factor in lanPairingTick() and
// refreshDeviceSelector() too. At 500 ms a tick, a run without an answer lasts nominally 10
// seconds.
constexpr int kPairingTicks = 20;
constexpr int kPairingIntervalMs = 500;
constexpr int kPageIntervalMs = 1000;
const char* const kNotOnLan = "The current device does not use LAN communication.";
const char* const kPairingTitle = "Pairing Status Notice";

// Conversion goes through c_str(), so the text ends at the first NUL byte even if the std::string
// is longer.
QString Text(const std::string& s)
{
    return QString::fromLocal8Bit(s.c_str());
}

// The reverse of Text(), using the same local 8-bit encoding. A host name read back from a combo
// box or the tree thus returns to the byte form in which the devices report it, as far as that
// encoding can hold its characters.
std::string Bytes(const QString& s)
{
    return s.toLocal8Bit().toStdString();
}

// "Response from [host] address:port"
QString ResponseLine(const DiscoveredDevice& d)
{
    // The socket address keeps its port in network byte order, hence ntohs(). Without it, port 80,
    // stored as the bytes 00 50, would print as 20480 on a little-endian machine.
    return QString("Response from [%1] %2:%3")
        .arg(QString::fromLocal8Bit(d.targetHost), Text(configapp::DottedAddress(d.address)))
        .arg(ntohs(d.address.sin_port));
}

} // namespace

// Sockets are closed before WsaCleanup(), since Winsock calls need a started library. The cleanup
// runs only after a startup that succeeded, because the two calls must balance.
DlgLanState::~DlgLanState()
{
    if (pairingSocket != platform::kInvalidSocket)
        platform::CloseSocket(pairingSocket);
    if (firmwareSocket != platform::kInvalidSocket)
        platform::CloseSocket(firmwareSocket);
    if (winsockStarted)
        platform::WsaCleanup();
}

void DlgVelgrinConfig::logLines(const std::vector<std::string>& lines)
{
    for (const std::string& l : lines)
        logStatus(Text(l));
}

// Call this before any pairing and only once for a given state, since the handles are assigned
// without closing earlier ones. A failing step does not stop the later ones: the result is kept in
// flags and firmwareSocketState, and the pairing code looks at it when it wants to send.
void DlgVelgrinConfig::initLanSockets()
{
    // Only the socket bits are reset, so the discovery results held in the same word survive.
    lan.flags &= ~DlgLanState::kSocketFlags;
    if (platform::WsaStartup(0x0202) != 0)
        lan.flags |= configapp::kLanSocketStartupFailed;
    else
        lan.winsockStarted = true;
    // Pairing and polling run on the GUI thread, so this socket is made non-blocking to keep a
    // silent device from freezing the dialog in a receive. A failure sets a bit in kSocketFlags,
    // which makes pairWithDevice() refuse to send.
    lan.pairingSocket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (lan.pairingSocket == platform::kInvalidSocket)
        lan.flags |= configapp::kLanSocketCreateFailed;
    else if (platform::SetSocketNonBlocking(lan.pairingSocket, true) != 0)
        lan.flags |= configapp::kLanSocketNonBlockFailed;
    // The firmware socket reports through its own state instead of lan.flags, so trouble here does
    // not block pairing.
    lan.firmwareSocket = platform::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (lan.firmwareSocket == platform::kInvalidSocket)
        lan.firmwareSocketState = DlgLanState::kFirmwareCreateFailed;
    else if (platform::SetSocketNonBlocking(lan.firmwareSocket, true) != 0)
    {
        logStatus("Cannot set firmware loading socket as non-block.");
        lan.firmwareSocketState = DlgLanState::kFirmwareNonBlockFailed;
    }
    else
        lan.firmwareSocketState = DlgLanState::kFirmwareUnconnected;
    // "N/A" doubles as the marker for no host: pairWithDevice() compares chosenHostName with
    // exactly this text and gives up on a match. Both places must keep the same spelling.
    lan.chosenHostName = lan.currentHostName = "N/A";
    std::memset(lan.currentKey, 0, sizeof lan.currentKey);
    showPairingPicture(false);
    // Device texts and host names are shown as they came, never read as markup.
    for (QLabel* l :
         {ui.label_eLAN_Model_2, ui.label_eLAN_Serial_2, ui.label_eLAN_Firmware_2,
          ui.label_eLAN_HostName_2, ui.label_eLAN_IPAddress_2, ui.label_eLAN_CurrenKey_2,
          ui.label_eLAN_MacAddress, ui.label_cfgtext_hostname})
        l->setTextFormat(Qt::PlainText);
}

// Stores the state as well as showing it, because showLanPageItems() later redraws the picture
// from lan.paired. The two labels are given opposite visibility, so they must not be switched
// separately.
void DlgVelgrinConfig::showPairingPicture(bool paired)
{
    lan.paired = paired;
    ui.label_eLAN_paired->setVisible(paired);
    ui.label_eLAN_unpaired->setVisible(!paired);
}

void DlgVelgrinConfig::showLanPageItems(bool show)
{
    // Direct children are enough, as widgets nested deeper appear and vanish with their parent.
    // Walking the whole subtree would also overwrite the visibility that nested widgets were given
    // individually.
    for (QWidget* w : ui.page_evelgrinlan->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        w->setVisible(show);
    // One of the two pictures, the one that tells the pairing state.
    if (show)
        showPairingPicture(lan.paired);
}

// The host adapters.

void DlgVelgrinConfig::listHostAdapters()
{
    std::vector<std::string> lines;
    lan.adapters.List(lines);
    logLines(lines);
    fillAdapterCombo();
}

// Rows are added in the order of lan.adapters.Rows(), and showAdapterDetails() uses the combo's
// row number to find the entry again. Sorting or filtering the combo alone would show the details
// of the wrong adapter.
void DlgVelgrinConfig::fillAdapterCombo()
{
    QComboBox* combo = ui.combo_eLAN_IPConfig;
    combo->clear();
    for (const std::string& row : lan.adapters.Rows())
        combo->addItem(Text(row));
    combo->setCurrentIndex(0);
    // Called directly because setCurrentIndex(0) emits no change signal when row 0 is already
    // current, as it is once the first item has been added to an empty combo.
    showAdapterDetails();
}

void DlgVelgrinConfig::showAdapterDetails()
{
    const configapp::AdapterEntry* e =
        lan.adapters.EntryOfRow(ui.combo_eLAN_IPConfig->currentIndex());
    // A row without an entry gives a null pointer here, and the fields below are then emptied
    // instead of keeping the previous adapter's values.
    const platform::AdapterAddress* a = e ? &e->info.IpAddressList[0] : nullptr;
    ui.lineEdit_eLAN_ConfigIP->setText(a ? QString(a->IpAddress) : QString());
    ui.lineEdit_eLAN_ConfigMask->setText(a ? QString(a->IpMask) : QString());
    ui.lineEdit_eLAN_ConfigGateway->setText(e ? QString(e->info.DhcpServer) : QString());
    for (QLineEdit* edit :
         {ui.lineEdit_eLAN_ConfigIP, ui.lineEdit_eLAN_ConfigMask, ui.lineEdit_eLAN_ConfigGateway})
    {
        edit->setReadOnly(true);
        edit->show();
    }
}

void DlgVelgrinConfig::updateeLANConfigCombo()
{
    showAdapterDetails();
}

// Makes multicast queries on the shared discovery socket leave through the chosen adapter. The
// option stays on the socket until it is set again, so code that changes it for a scan has to call
// this afterwards.
void DlgVelgrinConfig::setMulticastInterface()
{
    const int selected = lan.adapters.selectedAdapter;
    // -1 stands for no chosen adapter, in which case the socket keeps the interface it has.
    if (selected == -1)
        return;
    const std::string address = lan.adapters.AddressOf(selected);
    in_addr interface {
    };
    // When the address does not parse, no socket call is made and the last socket error would
    // belong to something older. The message therefore reports kWsaEInval in that case and the
    // real socket error otherwise.
    const bool parsed = ::inet_pton(AF_INET, address.c_str(), &interface) == 1;
    if (!parsed || platform::SetSocketOption(records.deviceList.DiscoverySocket(), IPPROTO_IP,
                                             IP_MULTICAST_IF, &interface, sizeof interface) != 0)
        logStatus(QString("Set mDNS interface %1 error %2")
                      .arg(Text(address))
                      .arg(parsed ? platform::WsaGetLastError() : platform::kWsaEInval));
}

// The device tree of the LAN page.

QString DlgVelgrinConfig::selectedLanDeviceText(int flags)
{
    const bool tell = (flags & 2) != 0;
    const QList<QTreeWidgetItem*> selected = ui.tree_eLAN_Device->selectedItems();
    if (selected.isEmpty())
    {
        if (tell)
            logStatus("Error: There is no selection from the TreeViewBox.");
        return {};
    }
    const QTreeWidgetItem* item = selected.first();
    if (item->parent() == nullptr)
    {
        if (tell)
            logStatus("Error: The selected item is a TopLevelItem. Please select a child item "
                      "of eVelgrin service.");
        return {};
    }
    // The parent's caption is compared literally, so renaming the top-level item in the form would
    // make every device row count as invalid.
    if (item->parent()->text(0) != "eVelgrin")
    {
        if (tell)
            logStatus("Error: The selected item is not an eVelgrin service.");
        return {};
    }
    const int column = (flags & 4) ? 1 : (flags & 8) ? 2 : 0;
    return item->text(column);
}

void DlgVelgrinConfig::discoverIntoDeviceTree()
{
    updateeLANScaneVelgrin();
}

// Scans once per host adapter by pointing the discovery socket at each in turn, and adds one row
// per answer. A device reachable through two adapters gets two rows that differ in column 2, which
// is what updateeLANSelectAdaptor() reads to choose the adapter. The call blocks for the scan time
// of each adapter, hence the wait cursor.
void DlgVelgrinConfig::updateeLANScaneVelgrin()
{
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        logStatus(kNotOnLan);
        return;
    }
    listHostAdapters();
    setWaitCursor();

    // The tree must already have its top-level item, as the pointer is used unchecked.
    // takeChildren() hands over ownership of the old rows, so they have to be deleted here.
    QTreeWidgetItem* top = ui.tree_eLAN_Device->topLevelItem(0);
    qDeleteAll(top->takeChildren());
    top->setSelected(false);
    // Forgets the address from the last scan. The zero port tells refreshLanInformation() that
    // there is no device to poll until a match below fills it in.
    lan.configuredDevice = sockaddr_in{};
    lan.flags &= ~DlgLanState::kDiscoveryFlags;

    // Held as a std::string so that the comparison with targetHost in the loop compares
    // characters, not pointers.
    const std::string recordHost = currentRecord->HostName;
    const int socket = records.deviceList.DiscoverySocket();
    bool anyFound = false;
    // Walks combo rows, not adapter indexes; the two may differ, so adapter->index is used for the
    // address and for column 2. Rows without an entry are skipped.
    for (int row = 0; row < configapp::kMaxHostAdapters; ++row)
    {
        const configapp::AdapterEntry* adapter = lan.adapters.EntryOfRow(row);
        if (adapter == nullptr)
            continue;
        const std::string address = lan.adapters.AddressOf(adapter->index);
        in_addr interface {
        };
        if (::inet_pton(AF_INET, address.c_str(), &interface) != 1 ||
            platform::SetSocketOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &interface,
                                      sizeof interface) != 0)
        {
            logStatus(QString("Set mDNS interface %1 error %2")
                          .arg(Text(address))
                          .arg(platform::WsaGetLastError()));
            // An adapter that cannot be set is left out, as scanning anyway would query through
            // the previous interface and list its devices under the wrong adapter.
            continue;
        }
        DiscoveredDevice* found = records.deviceList.DiscoverLanDevices(kScanSeconds);
        if (found != nullptr)
        {
            anyFound = true;
            lan.flags |= DlgLanState::kDevicesFound;
        }
        for (const DiscoveredDevice* d = found; d != nullptr; d = d->next)
        {
            auto* item = new QTreeWidgetItem(top);
            item->setText(0, QString::fromLocal8Bit(d->targetHost));
            item->setText(1, Text(configapp::DottedAddress(d->address)));
            item->setText(2, QString::number(adapter->index));
            if (recordHost == d->targetHost)
            {
                lan.flags =
                    (lan.flags | DlgLanState::kConfiguredFound) & ~DlgLanState::kDevicesFound;
                // The address is copied by value, because the list that d points into is freed at
                // the end of this round. If the device answers on several adapters, the last
                // answer stays.
                lan.configuredDevice = d->address;
                QFont font = item->font(0);
                font.setBold(true);
                font.setItalic(true);
                for (int c = 0; c < 3; ++c)
                {
                    item->setFont(c, font);
                    item->setForeground(c, Qt::red);
                }
            }
            logStatus(ResponseLine(*d));
        }
        FreeLanDeviceList(found);
    }
    // Later discoveries (pairing, the selector) leave from the chosen adapter again, not
    // from the one scanned last.
    setMulticastInterface();
    top->setExpanded(true);
    ui.tree_eLAN_Device->resizeColumnToContents(0);
    if (!anyFound)
        lan.flags |= DlgLanState::kNothingFound;
    if (const int error = records.deviceList.DiscoveryError(0); error != 0)
        logStatus(QString("mDNS status error, err = %1").arg(error));
    unsetCursor();
}

void DlgVelgrinConfig::updateeLANSelectAdaptor()
{
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        logStatus(kNotOnLan);
        return;
    }
    // 8 asks for the adapter index column without logging, so a click on the top-level item or on
    // nothing is quietly ignored.
    const QString text = selectedLanDeviceText(8);
    if (text.isEmpty())
        return;
    bool number = false;
    const int index = text.toInt(&number);
    // Column 2 is text, so it must be a number and still name a usable adapter, since the adapter
    // list may have been read again after the row was made.
    if (!number || !lan.adapters.Usable(index))
        return;
    lan.adapters.selectedAdapter = index;
    setMulticastInterface();
}

void DlgVelgrinConfig::updateeLANUserNameIP()
{
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        logStatus(kNotOnLan);
        return;
    }
    setWaitCursor();
    unsetCursor();
}

void DlgVelgrinConfig::updateeLANSetIP() {}

// The hardware page's LAN selector, which also runs its pairing ticks.

void DlgVelgrinConfig::refreshLanSelector()
{
    refreshDeviceSelector(1);
}

// Mode 1 rebuilds the combo only if the set of names has changed, mode 2 rebuilds it regardless,
// and other modes return -1 untouched. The result is otherwise the number of entries, or 0 after a
// discovery error. While a hardware page pairing runs, each call also makes one pairing attempt
// with the devices just found.
int DlgVelgrinConfig::refreshDeviceSelector(int mode)
{
    if (mode != 1 && mode != 2)
        return -1;
    lan.flags &= ~DlgLanState::kDiscoveryFlags;
    QComboBox* combo = ui.combo_cfg_Adapter;
    const QString previous = combo->currentText();
    ui.label_cfg_interface->setText(Text(lan.adapters.AddressOf(lan.adapters.selectedAdapter)));

    DiscoveredDevice* found = records.deviceList.DiscoverLanDevices(kScanSeconds);
    QStringList names;
    for (const DiscoveredDevice* d = found; d != nullptr; d = d->next)
        names << QString::fromLocal8Bit(d->targetHost);

    // Order is ignored: after "evA, evB", an answer of "evB, evA" counts as the same. Leaving the
    // combo alone then keeps the user's choice and avoids repeating the response lines in the log
    // on each refresh.
    bool same = mode == 1 && names.size() == lastBrowseNames.size();
    for (const QString& n : names)
        same = same && lastBrowseNames.contains(n);
    if (!same)
    {
        combo->clear();
        combo->show();
        lan.flags |= DlgLanState::kDevicesFound;
        lastBrowseNames.clear();
        // The currently paired host wins, then the name shown before the rebuild if it starts with
        // "ev", then row 0. With rows evA and evB, previous text evA and paired host evB, choice
        // goes from 0 to 1; matched stops a later row with the previous name from taking it back.
        int choice = 0;
        bool matched = false;
        int i = 0;
        for (const DiscoveredDevice* d = found; d != nullptr; d = d->next, ++i)
        {
            const QString name = QString::fromLocal8Bit(d->targetHost);
            if (lan.currentHostName == d->targetHost)
            {
                choice = i;
                matched = true;
                lan.flags =
                    (lan.flags | DlgLanState::kConfiguredFound) & ~DlgLanState::kDevicesFound;
            }
            else if (!matched && name == previous && previous.startsWith("ev"))
                choice = i;
            lastBrowseNames << name;
            combo->addItem(name);
            logStatus(ResponseLine(*d));
        }
        combo->setCurrentIndex(choice);
    }
    if (names.isEmpty())
    {
        combo->clear();
        combo->hide();
        ui.label_cfgtext_adapter->setText("No devices available");
        lan.flags |= DlgLanState::kNothingFound;
        lastBrowseNames.clear();
    }
    else
        ui.label_cfgtext_adapter->setText("Host Name:");

    if (const int error = records.deviceList.DiscoveryError(0); error != 0)
    {
        logStatus(QString("mDNS status error, err = %1").arg(error));
        FreeLanDeviceList(found);
        return 0;
    }

    if (pairingRunning)
    {
        // The devices found above are still owned here, so they are used for the attempt before
        // being freed at the end.
        if (pairWithDevice(found, false) == 0)
            endPairing(true, false);
        ui.progressBar_cfg_pairing->setValue(100 - 5 * pairingTicks);
        ++pairingTicks;
        // pairingRunning is tested again because a success just above has already ended the run.
        // If the 20th attempt pairs, pairingTicks still becomes 20, and without the test a timeout
        // notice would follow the success.
        if (pairingTicks > kPairingTicks - 1 && pairingRunning)
            endPairing(false, false);
    }
    FreeLanDeviceList(found);
    return combo->count();
}

// Pairing.

void DlgVelgrinConfig::updateButtonPairing()
{
    if (!configapp::NewPairingNonce(lan.nonce))
    {
        logStatus("Pairing error: the system's random source failed");
        return;
    }
    pairingRunning = true;
    pairingTicks = 0;
    // The name is fixed at the start, so rebuilding the combo during the run cannot change which
    // device is being paired.
    lan.chosenHostName = Bytes(ui.combo_cfg_Adapter->currentText());
    ui.push_cfg_pair->setEnabled(false);
    setWaitCursor();
    enablePageWidgets(kPageHardware, false);
    logStatus("Start Pairing !!!");
    ui.progressBar_cfg_pairing->setValue(100);
    ui.progressBar_cfg_pairing->show();
    ui.check_hw_pair_down->show();
    dialogTimer->start(kPairingIntervalMs);
}

// Starts a run for the device row selected in the tree, with the attempts made by
// lanPairingTick(). The record, selection and nonce checks come before any change to the page, so
// an early return leaves nothing locked.
void DlgVelgrinConfig::updateLANPairing()
{
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        logStatus(kNotOnLan);
        return;
    }
    const QString host = selectedLanDeviceText(2);
    if (host.isEmpty())
        return;
    if (!configapp::NewPairingNonce(lan.nonce))
    {
        logStatus("Pairing error: the system's random source failed");
        return;
    }
    setWaitCursor();
    lan.chosenHostName = Bytes(host);
    pairingRunning = true;
    pairingTicks = 0;
    enablePageWidgets(kPageLan, false);
    showPairingPicture(false);
    ui.progressBar_eLAN_pair->setValue(100);
    ui.progressBar_eLAN_pair->show();
    logStatus("Start Pairing !!!");
    dialogTimer->start(kPairingIntervalMs);
}

// The tick is counted before the attempt, so ticks 1 to 19 each try to pair while the bar goes
// from 95 down to 5. Tick 20 makes no attempt and ends the run as a timeout.
void DlgVelgrinConfig::lanPairingTick()
{
    DiscoveredDevice* found = records.deviceList.DiscoverLanDevices(kPairingDiscoverySeconds);
    ++pairingTicks;
    if (pairingTicks < kPairingTicks)
    {
        ui.progressBar_eLAN_pair->setValue(100 - 5 * pairingTicks);
        const int paired = pairWithDevice(found, true);
        // pairWithDevice() has copied what it needs by now, so the list is freed before
        // endPairing() puts up its notice.
        FreeLanDeviceList(found);
        if (paired == 0)
            endPairing(true, true);
        return;
    }
    FreeLanDeviceList(found);
    endPairing(false, true);
}

// Makes one attempt and returns 0 only when a key was received and stored; -1 covers both a wrong
// setup and no success yet, so the callers simply try again on the next tick. lanPage selects
// which page's widgets are updated.
int DlgVelgrinConfig::pairWithDevice(const DiscoveredDevice* devices, bool lanPage)
{
    if (lan.chosenHostName == "N/A")
    {
        logStatus("Pairing error: no eVelgrin selected from Host name combo box");
        return -1;
    }
    if (lan.flags & DlgLanState::kSocketFlags)
    {
        logStatus(QString("Pairing socket error: %1").arg(lan.flags & DlgLanState::kSocketFlags));
        return -1;
    }
    if (lanPage)
        ui.label_eLAN_RandomKey->setText(
            "Random Key: " + Text(configapp::HexDigits(lan.nonce, configapp::kLanKeySize)));

    configapp::PairingOutcome outcome;
    std::vector<std::string> lines;
    const int result = configapp::PairWithDevice(lan.pairingSocket, devices, lan.chosenHostName,
                                                 lan.nonce, !lanPage, &outcome, lines);
    logLines(lines);
    // -1 means the button state is unknown, and the check box keeps its last state. This is done
    // before looking at result, so the box can follow the button during attempts that do not pair
    // yet.
    if (outcome.buttonDown != -1)
        (lanPage ? ui.check_eLAN_Moving_2 : ui.check_hw_pair_down)
            ->setChecked(outcome.buttonDown == 1);
    if (result != 0)
        return -1;

    // Host name and key are replaced together and only after success, so a failed attempt leaves
    // the earlier pairing in place. The records get the same pair.
    lan.currentHostName = outcome.hostName;
    std::memcpy(lan.currentKey, outcome.key, sizeof lan.currentKey);
    configapp::StoreKeyInRecords(records.records, kMaxDeviceRecords, outcome.hostName, outcome.key);
    if (lanPage)
    {
        ui.label_eLAN_HostName_2->setText(Text(lan.currentHostName));
        // Shows a fingerprint so that the key itself does not appear on the page.
        ui.label_eLAN_CurrenKey_2->setText(Text(configapp::KeyFingerprint(lan.currentKey)));
    }
    return 0;
}

// Common end of both pairing routes, for success and timeout. It undoes what the starting method
// did, so lanPage must match the page that was locked, or that page stays disabled.
void DlgVelgrinConfig::endPairing(bool paired, bool lanPage)
{
    // Cleared first, so that nothing called from here on takes the run as still active.
    pairingRunning = false;
    const QString text = paired ? "End Pairing - got paired" : "End Pairing - timeout";
    if (lanPage)
    {
        pairingTicks = 0;
        enablePageWidgets(kPageLan, true);
        showPairingPicture(paired);
        ui.progressBar_eLAN_pair->setValue(100);
        ui.progressBar_eLAN_pair->hide();
    }
    else
    {
        if (paired)
        {
            showHostNameLabel(3);
            // The LAN page shows it when next entered.
            lan.paired = true;
        }
        ui.push_cfg_pair->setEnabled(true);
        enablePageWidgets(kPageHardware, true);
    }
    logStatus(text);
    unsetCursor();
    // Stopped before the notice so that no tick arrives while it is open; afterwards the timer
    // returns from the 500 ms pairing pace to the 1000 ms page pace.
    dialogTimer->stop();
    m_Prompts->inform(this, kPairingTitle, text);
    dialogTimer->start(kPageIntervalMs);
}

void DlgVelgrinConfig::showHostNameLabel(int flags)
{
    if (flags & 1)
        ui.label_cfgtext_hostname->setText("eVELGRIN name: " + Text(lan.currentHostName));
}

void DlgVelgrinConfig::refreshHostNameLabel()
{
    showHostNameLabel(1);
}

// The configuration poll and the information labels.

int DlgVelgrinConfig::pollDeviceConfiguration(configapp::LanDeviceInfo* info)
{
    std::vector<std::string> lines;
    const int result = configapp::PollDeviceConfiguration(lan.pairingSocket, lan.configuredDevice,
                                                          currentRecord->SafetyKey, info, lines);
    logLines(lines);
    return result;
}

// There are three outcomes: without a LAN record all labels read "N/A"; with one whose device was
// not found or did not answer, the polled labels are blank; otherwise they show the reply. Host
// name and key come from the record, so they appear even when the device is silent.
void DlgVelgrinConfig::refreshLanInformation()
{
    QLabel* polled[] = {ui.label_eLAN_Model_2, ui.label_eLAN_Serial_2, ui.label_eLAN_Firmware_2,
                        ui.label_eLAN_MacAddress, ui.label_eLAN_IPAddress_2};
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        for (QLabel* l : polled)
            l->setText("N/A");
        ui.label_eLAN_HostName_2->setText("N/A");
        ui.label_eLAN_CurrenKey_2->setText("N/A");
        return;
    }
    configapp::LanDeviceInfo info;
    // The port is tested first, so no request is sent to an empty address when the last scan did
    // not find the configured device.
    if (lan.configuredDevice.sin_port != 0 && pollDeviceConfiguration(&info) == 0)
    {
        ui.label_eLAN_Model_2->setText(Text(configapp::DeviceText(info.serialNumber1)));
        ui.label_eLAN_Serial_2->setText(Text(configapp::DeviceText(info.serialNumber2)));
        ui.label_eLAN_Firmware_2->setText(Text(configapp::DeviceText(info.firmwareVersion)));
        ui.label_eLAN_MacAddress->setText(Text(configapp::DeviceText(info.macAddress)));
        ui.label_eLAN_IPAddress_2->setText(Text(configapp::DottedAddress(lan.configuredDevice)));
    }
    else
        for (QLabel* l : polled)
            l->clear();
    ui.label_eLAN_HostName_2->setText(QString::fromLocal8Bit(currentRecord->HostName));
    ui.label_eLAN_CurrenKey_2->setText(Text(configapp::KeyFingerprint(currentRecord->SafetyKey)));
}
