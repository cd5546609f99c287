#pragma once
// The utility's life around its dialog: shown until the user leaves it, and after OK the
// library's state files deleted and the parallel-port driver service restarted.
#include "platform/service_control.h"

#include <cstdint>
#include <functional>

class DlgVelgrinConfig;

// Shows the dialog until it is accepted, or rejected with the user's confirmation; a
// declined question shows it again with its state. After OK: finishAcceptedDialog.
int runConfigurationUtility(DlgVelgrinConfig& dialog, platform::ServiceControl* manager,
                            const std::function<void(int64_t)>& sleepMs = {});

// 0 after deleting the state files and restarting the service (results not reported to
// the user, as there is nobody left to tell but the terminal); -1 with a notice when there
// is no configuration directory.
int finishAcceptedDialog(DlgVelgrinConfig& dialog, platform::ServiceControl* manager,
                         const std::function<void(int64_t)>& sleepMs = {});
