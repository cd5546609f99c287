/*
 * Shows the dialog modally in a loop and, once it is accepted, does the work that lies outside it:
 * state files first, then the driver service. The value returned here becomes the process exit
 * code in main, so a confirmed cancel ends with 0, just as a completed OK does.
 */
#include "run_utility.h"

#include "configapp/shutdown.h"
#include "dlg_velgrin_config.h"

#include <cstdio>

int finishAcceptedDialog(DlgVelgrinConfig& dialog, platform::ServiceControl* manager,
                         const std::function<void(int64_t)>& sleepMs)
{
    // Checked before anything is touched, so on -1 no file has been deleted and the service has
    // not been asked to restart.
    if (dialog.configDirectoryPath.isEmpty())
    {
        dialog.prompts().inform(&dialog, "Error Information",
                                "Invalid Velgrin Configuration directory detected.\nTemperature "
                                "and Calibration files are NOT deleted successfully.");
        return -1;
    }
    configapp::DeleteStateFiles(dialog.configDirectoryPath.toLocal8Bit().toStdString());
    const int kinds = dialog.deviceRecords().UsedInterfaceKinds();
    // Only bit 0 of the mask counts here: kinds of 6 passes false, 7 passes true. A failed restart
    // changes the messages below, not the return value.
    const auto r = configapp::RestartDriverService(manager, configapp::kDriverServiceName,
                                                   (kinds & 1) != 0, 10000, sleepMs);
    // Without a service of that name there is nothing to restart, which is the usual case
    // on a machine without the driver; anything else the terminal hears of.
    if (r.wait != 0 && r.wait != platform::kErrorOpenFailed)
        std::fprintf(stderr,
                     "QtVelgrinConfig: %s did not stop (error %d); it was not started again\n",
                     configapp::kDriverServiceName, r.wait);
    else if (r.startTried && r.start != 0)
        std::fprintf(stderr, "QtVelgrinConfig: %s could not be started (error %d)\n",
                     configapp::kDriverServiceName, r.start);
    return 0;
}

int runConfigurationUtility(DlgVelgrinConfig& dialog, platform::ServiceControl* manager,
                            const std::function<void(int64_t)>& sleepMs)
{
    for (;;)
    {
        const int result = dialog.exec();
        // The trouble-shooting window is closed before the question below; declining brings back
        // the dialog without it.
        if (result == QDialog::Rejected && dialog.troubleShootWindow().isVisible())
            dialog.troubleShootWindow().close();
        // Ends the loop even when the result is -1.
        if (result == QDialog::Accepted)
            return finishAcceptedDialog(dialog, manager, sleepMs);
        // Bit 1 set (2 or 3, for example) leaves without asking for confirmation.
        if (dialog.DialogExitFlags & 2)
            return 0;
        if (dialog.prompts().askYesNo(&dialog, "Settings Cancel Notice",
                                      "The VELGRIN Configuration settings will not be "
                                      "applied.\nAre you sure to exit the VELGRIN Configuration?"))
            return 0;
    }
}
