/*
 * Reports which kinds of interface a set of device records uses, deletes state files from a
 * folder, and stops, starts or restarts a driver service through a manager the caller supplies.
 * The restart chains the stop and the start with a timed wait between them and records the outcome
 * of each step separately. Service results are error numbers, with 0 for success, and nothing is
 * kept between calls.
 */
#include "configapp/shutdown.h"

#include "platform/files.h"

namespace configapp
{

// Each kind is one bit, so repeated cards do not add up: two EPP cards and a LAN card give 1 | 4 =
// 5. Null slots and other card types add nothing.
int UsedInterfaceKinds(const CVELGRINDevice* const* records, int slots)
{
    int kinds = 0;
    for (int i = 0; i < slots; ++i)
    {
        if (records[i] == nullptr)
            continue;
        switch (records[i]->CardType)
        {
        case kCardEPP:
        case kCardDoubleEPP:
            kinds |= 1;
            break;
        case kCard1394:
            kinds |= 2;
            break;
        case kCardLAN:
            kinds |= 4;
            break;
        default:
            break;
        }
    }
    return kinds;
}

std::vector<std::string> DeleteStateFiles(const std::string& directory)
{
    std::vector<std::string> deleted;
    std::string folder = directory;
    // An empty directory gets no slash, which would turn each name into a path at the root.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    for (const char* pattern : kStateFilePatterns)
    {
        std::vector<std::string> names;
        // A pattern whose search fails is skipped, and the remaining patterns are still tried.
        if (platform::FindFiles(directory, pattern, names) != platform::FindResult::Ok)
            continue;
        // The result holds bare names, and only of files whose removal succeeded.
        for (const std::string& n : names)
            if (platform::RemoveFile(folder + n))
                deleted.push_back(n);
    }
    return deleted;
}

namespace
{

int OpenedResult(int error)
{
    return error == platform::kErrorServiceDoesNotExist ? platform::kErrorOpenFailed : error;
}

} // namespace

int StopDriverService(platform::ServiceControl* manager, const std::string& name)
{
    if (manager == nullptr)
        return platform::kErrorInvalidHandle;
    return OpenedResult(manager->Stop(name));
}

int StartDriverService(platform::ServiceControl* manager, const std::string& name)
{
    if (manager == nullptr)
        return platform::kErrorInvalidHandle;
    const int error = manager->Start(name);
    // A service that already runs is what the caller wanted, so it counts as success.
    return error == platform::kErrorServiceAlreadyRunning ? 0 : OpenedResult(error);
}

RestartResult RestartDriverService(platform::ServiceControl* manager, const std::string& name,
                                   bool start, int stopTimeoutMs,
                                   const std::function<void(int64_t)>& sleepMs)
{
    RestartResult r;
    r.stop = StopDriverService(manager, name);
    if (!start)
        return r;
    if (r.stop == platform::kErrorInvalidHandle || r.stop == platform::kErrorOpenFailed)
    {
        // No manager or no such service: nothing can start it either.
        r.start = r.stop;
        return r;
    }
    // A service that was not running (1062) is stopped already; the wait says so at once.
    r.wait = OpenedResult(platform::WaitForServiceState(*manager, name, platform::kServiceStopped,
                                                        stopTimeoutMs, 100, sleepMs));
    // A start is attempted only after the stopped state was confirmed; startTried is set past this
    // point.
    if (r.wait != 0)
        return r;
    r.startTried = true;
    r.start = StartDriverService(manager, name);
    return r;
}

} // namespace configapp
