// QtVelgrinConfig: the device configuration utility.
#include "dlg_velgrin_config.h"
#include "run_utility.h"
#include "sim/simulated_hardware.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    // The utility lists IEEE 1394 devices without loading the library: it carries the same
    // simulated backend, which VELGRIN_SIMULATED_HARDWARE selects.
    sim::InstallSimulatedHardware();
    InstallationSettings settings;
    std::string settingsError;
    const std::string settingsPath = InstallationSettingsPath();
    const bool settingsRead = ReadInstallationSettings(settingsPath, settings, settingsError);

    int result = 0;
    {
        QApplication application(argc, argv);
        setConfigUtilityFont();
        DlgVelgrinConfig dialog(settings);
        if (!settingsRead)
        {
            std::fprintf(stderr, "QtVelgrinConfig: %s\n", settingsError.c_str());
            dialog.logStatus(QString::fromStdString(settingsError));
        }
        dialog.troubleShootWindow().setParent(&dialog, Qt::Window);
        result = runConfigurationUtility(dialog, &platform::SystemServiceControl());
        // The dialog goes before the application object.
    }
    return result;
}
