// The firmware loader of the LAN page and the IP-conflict troubleshooting window.
#include "configapp/firmware_loader.h"
#include "configapp/lan_pairing.h"
#include "dlg_velgrin_config.h"

#include "config/mdns.h"
#include "platform/random.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace
{

// The same page number disables the widgets when a load starts and enables them when it ends.
constexpr int kPageLan = 3;
constexpr double kFirmwareDiscoverySeconds = 0.2;
// This one is in milliseconds, for the timer, while the discovery time above is in seconds.
constexpr int kPageIntervalMs = 1000;
const char* const kNeutralLook = "* { background-color: rgb(240,240,240) }";
const char* const kNoConflictLook = "* { background-color: rgb(100,200,100) }";
const char* const kConflictLook = "* { background-color: rgb(200,150,150) }";

// Names a few Windows error codes for the log. The caller has already logged the number, so an
// unlisted code gives an empty text instead of a second message.
const char* ArpErrorName(int code)
{
    switch (code)
    {
    case 31:
        return " (ERROR_GEN_FAILURE)";
    case 87:
        return " (ERROR_INVALID_PARAMETER)";
    case 111:
        return " (ERROR_BUFFER_OVERFLOW)";
    case 1168:
        return " (ERROR_NOT_FOUND)";
    case 1784:
        return " (ERROR_INVALID_USER_BUFFER)";
    default:
        return "";
    }
}

} // namespace

// The firmware loader.

void DlgVelgrinConfig::updateeLanLoadFirmware()
{
    // The checks run from cheap to costly: device type, pairing, socket, file, discovery,
    // connection, random bytes. The page is not disabled until all of them have passed, so each
    // early return leaves it usable and needs no clean-up.
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
    {
        logStatus("The current device does not use LAN communication.");
        return;
    }
    const QString host = selectedLanDeviceText(2);
    if (host.isEmpty())
        return;
    // The key for the blocks is the one this run's pairing got, so only that device.
    if (ui.label_eLAN_unpaired->isVisibleTo(this) ||
        host.toLocal8Bit().toStdString() != lan.currentHostName)
    {
        logStatus("Please pair the device before loading the firmware again.");
        return;
    }
    if (lan.firmwareSocketState & DlgLanState::kSocketFlags)
    {
        logStatus(QString("The eVelgrin firmware loading socket init failed with error %1")
                      .arg(lan.firmwareSocketState));
        return;
    }
    const QString path =
        m_Prompts->askOpenFileName(this, "QFile Dialog - Get eVelgrin Firmware File Name",
                                   "dspapp.ais", "Config Files (*.ais);;All Files (*.*)");
    if (path.isEmpty())
    {
        logStatus("firmware selection - cancel or no selection.");
        return;
    }
    configapp::FirmwareImage image;
    std::vector<std::string> lines;
    const bool read = configapp::ReadFirmwareImage(path.toLocal8Bit().toStdString(), &image, lines);
    // The lines are logged before the result is tested, so that a refused image still shows its
    // reasons.
    logLines(lines);
    if (!read)
        return;

    // Each load goes to the paired device where discovery finds it now.
    sockaddr_in peer{};
    // A zero port in `peer` stands for "not found yet". The first entry with the paired host name
    // sets the address, and its non-zero port keeps later entries of the same name from replacing
    // it.
    DiscoveredDevice* found = records.deviceList.DiscoverLanDevices(kFirmwareDiscoverySeconds);
    for (const DiscoveredDevice* d = found; d != nullptr; d = d->next)
        if (peer.sin_port == 0 && lan.currentHostName == d->targetHost)
            peer = d->address;
    // The address was copied out by value, so the list can be freed here, before the early return,
    // and is released whether or not the host was found.
    FreeLanDeviceList(found);
    if (peer.sin_port == 0)
    {
        logStatus("Cannot find eVelgrin host by name");
        return;
    }
    // Discovery supplies the device's address, but the port it reported gives way to the firmware
    // port, in network byte order as sockaddr_in requires.
    peer.sin_port = htons(configapp::kFirmwarePort);
    if (platform::ConnectSocket(lan.firmwareSocket, peer) != 0)
    {
        logStatus("Cannot connect eVelgrin firmware loading socket");
        return;
    }
    lan.firmwareSocketState = 0;

    char line[80];
    // Checksum and size are logged here because Start takes the image over by move below. A size
    // of 4096 bytes prints as 0x00001000.
    std::snprintf(line, sizeof line, "Firmware: Checksum = 0x%08x, Size = 0x%08x", image.checksum,
                  static_cast<unsigned>(image.bytes.size()));
    logStatus(line);
    configapp::set_lan_hmac_key(lan.currentKey, configapp::kLanKeySize);
    uint32_t sequence = 0;
    // The load starts from a random sequence number; if the system cannot supply one, the load is
    // refused instead of starting at the 0 set above.
    if (!platform::SystemRandomBytes(&sequence, sizeof sequence))
    {
        logStatus("Firmware: the system's random source failed");
        return;
    }
    lan.firmware.Start(lan.firmwareSocket, std::move(image), sequence);

    // From here the load runs in steps on the timer. An interval of 0 fires whenever the event
    // loop is free, so the window keeps painting. firmwareLoaderStep undoes each of these changes
    // when the load ends.
    enablePageWidgets(kPageLan, false);
    ui.progressBar_eLAN_pair->setValue(0);
    ui.progressBar_eLAN_pair->show();
    setWaitCursor();
    dialogTimer->start(0);
}

// Does one Advance per call and returns, which leaves the event loop free between steps. While the
// loader is idle it returns before it touches the page or the timer interval.
void DlgVelgrinConfig::firmwareLoaderStep()
{
    if (lan.firmware.step() == configapp::FirmwareLoader::kIdle)
        return;
    std::vector<std::string> lines;
    const bool going = lan.firmware.Advance(lines);
    logLines(lines);
    const int64_t size = lan.firmware.size();
    // Multiplying before dividing keeps the integer percentage from staying at 0: 3000 of 8000
    // bytes gives 300000 / 8000 = 37. A size of 0 shows 100 and avoids the division.
    ui.progressBar_eLAN_pair->setValue(size > 0 ? static_cast<int>(lan.firmware.sent() * 100 / size)
                                                : 100);
    if (going)
        return;
    // Advance returned false, so the load is over, whether it succeeded or failed. The page must
    // come back in both cases, and the timer returns from interval 0 to its normal pace.
    enablePageWidgets(kPageLan, true);
    ui.progressBar_eLAN_pair->hide();
    unsetCursor();
    dialogTimer->start(kPageIntervalMs);
}

// The troubleshooting window.

void DlgVelgrinConfig::updateShowTroubleShootWidget()
{
    if (currentRecord == nullptr || currentRecord->CardType != kCardLAN)
        return;
    troubleWindow.show();
    troubleUi.troubleResolveButton->hide();
    troubleUi.troubleResolveButton->setEnabled(false);
    troubleUi.trbl_logger->clear();
    for (QLineEdit* e : {troubleUi.trbl_ev_serial, troubleUi.trbl_ev_ip_address,
                         troubleUi.trbl_ev_mac_address, troubleUi.trbl_ret_mac_address})
        e->clear();
    troubleUi.conflictStatusButton->setText("DETECT");
    troubleUi.conflictStatusButton->setStyleSheet(kNeutralLook);

    // The scan and the refresh come before the labels are copied below, so that the window opens
    // with the LAN page's latest serial, IP and MAC texts. These texts are the input of
    // detectIPConflict.
    updateeLANScaneVelgrin();
    refreshLanInformation();
    setMulticastInterface();

    troubleUi.trbl_ev_serial->setText(ui.label_eLAN_HostName_2->text());
    troubleUi.trbl_ev_ip_address->setText(ui.label_eLAN_IPAddress_2->text());
    troubleUi.trbl_ev_mac_address->setText(ui.label_eLAN_MacAddress->text());
}

// Asks the network which MAC address answers for the device's IP and compares it with the device's
// own. Returns -1 for a MAC text of the wrong length, otherwise the ARP result, or the reason no
// adapter could send. A conflict is shown in the window, not in the return value.
int DlgVelgrinConfig::detectIPConflict()
{
    QTextBrowser* log = troubleUi.trbl_logger;
    const QString ip = troubleUi.trbl_ev_ip_address->text();
    // Without its colons a MAC address has 12 digits: "00:11:22:33:44:55" shrinks from 17
    // characters to 12. Only this length is tested.
    const QString mac = troubleUi.trbl_ev_mac_address->text().remove(':');
    log->append("==================================");
    if (mac.size() != 12)
    {
        log->append("Please enter valid Mac address for the eVelgrin. ");
        return -1;
    }
    log->append("Sending ARP request for IP address: " + ip);

    // The adapter on whose network the address lies; with none, the first usable adapter
    // answers why the request cannot be made.
    const std::string target = ip.toLocal8Bit().toStdString();
    uint8_t physical[8] = {};
    // The length goes in as the room for the address and is read back as the number of bytes
    // received.
    uint32_t length = platform::kEthernetAddressLength;
    const platform::AdapterInfo* adapter = nullptr;
    // Starts as "unreachable" and takes the first different code an adapter reports, then keeps
    // it. If adapters report unreachable, 87 and 31 in turn, the result is 87, which says more
    // than the plain unreachable.
    int refusal = platform::kArpNetworkUnreachable;
    for (int i = 0; i < lan.adapters.adapterCount; ++i)
    {
        if (!lan.adapters.Usable(i))
            continue;
        in_addr parsed{};
        const int check = platform::CheckArpRequest(lan.adapters.entries[i].info, target.c_str(),
                                                    physical, &length, &parsed);
        if (check == 0)
        {
            // The search stops at the first adapter that passes. The pointer refers into
            // lan.adapters, so the list must not be rebuilt before SendArp has used it.
            adapter = &lan.adapters.entries[i].info;
            break;
        }
        if (refusal == platform::kArpNetworkUnreachable)
            refusal = check;
    }
    const int result =
        adapter ? lan.arp->SendArp(*adapter, target.c_str(), physical, &length) : refusal;

    QLineEdit* detected = troubleUi.trbl_ret_mac_address;
    QPushButton* button = troubleUi.conflictStatusButton;
    // A successful request that returned no bytes is handled as no answer too. In that case the
    // method still returns kArpOk, so a caller cannot take that value as proof of an address.
    if (result != platform::kArpOk || length == 0)
    {
        if (result != platform::kArpOk)
        {
            log->append(QString("Error: SendArp failed with error: %1").arg(result));
            log->append(ArpErrorName(result));
        }
        else
            log->append("Warning: SendArp completed successfully, but returned length 0");
        // Without an answer nothing is known about the owner: an earlier answer must not
        // stand in for it, and silence is no conflict.
        detected->clear();
        log->append("No answer for this IP address: the check cannot tell whether it is in "
                    "conflict.");
        button->setText("No Answer! Click to restart test.");
        button->setStyleSheet(kNeutralLook);
        return result;
    }

    QString found;
    // Writes two upper-case digits per byte with colons between them and none at the end: the
    // bytes 0x0A, 0x1B become "0A:1B".
    for (uint32_t i = 0; i < length; ++i)
        found += QString::asprintf("%02X", physical[i]) + (i + 1 < length ? ":" : "");
    log->append("SendArp completed successfully and returned a valid Mac Address.");
    log->append("Mac Address of the following ip is : " + found);
    detected->setText(found);

    // The detected text is in upper case, so the device's own address is raised to upper case
    // first; otherwise "0a" and "0A" would count as a conflict.
    if (troubleUi.trbl_ev_mac_address->text().toUpper() == detected->text())
    {
        log->append("No IP conflict detected. ");
        button->setText("No Conflict! Click to restart test.");
        button->setStyleSheet(kNoConflictLook);
    }
    else
    {
        log->append(
            "IP conflict detected. Please power cycle the Velgrin to reset the IP address.");
        button->setText("Conflict Detected! Click to restart test.");
        button->setStyleSheet(kConflictLook);
    }
    return result;
}
