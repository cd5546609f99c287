// The watchdog program is started through the platform's process starter, with the device
// name as an argument of its own.
#include "api/CIOLibAPI.h"
#include "api_fixture.h"
#include "support/fake_process_starter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

class WatchdogInstance : public CIOLibAPI
{
public:
    using CIOLibAPI::CreateWatchdogProcess;
};

class WatchdogTest : public ConfigDirTest
{
protected:
    // Records the argument list of a start in started and answers the caller with result. It is a
    // fixture member shared by the cases of a test, so the list has to be emptied before the next
    // case.
    velgrin::test::FakeProcessStarter starter;
};

} // namespace

TEST_F(WatchdogTest, StartsTheProgramBesideTheLibraryWithPidAndNameAsArguments)
{
    // Quotes, spaces and a semicolon in the name show whether it arrives as one untouched
    // argument; a command line that was split or given to a shell would break it apart.
    const std::string name = "Bench \"7\"; rm -f x";
    WriteNullDevice(name);
    AllowNull();
    const std::string library =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();

    struct Case
    {
        std::string opened;
        int startResult;
        // Return value expected from CreateWatchdogProcess: 1 when the starter answers 0, and 0
        // when it answers ENOENT. The prefixed name also gives 1, although nothing is started.
        int result;
        bool started;
    };
    const Case cases[] = {
        {name, 0, 1, true},
        {name, ENOENT, 0, true},
        {"qmvrs" + name, 0, 1, false}, // opened by the watchdog itself: never a second one
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.opened);
        starter.started.clear();
        starter.result = c.startResult;
        WatchdogInstance device;
        // A writable copy, because the case table is const and data() must yield a plain char
        // pointer.
        std::string opened = c.opened;
        ASSERT_GE(device.InitVelgrin(opened.data()), 0);
        EXPECT_EQ(device.CreateWatchdogProcess(), c.result);
        if (!c.started)
        {
            EXPECT_TRUE(starter.started.empty());
            continue;
        }
        ASSERT_EQ(starter.started.size(), 1u);
        EXPECT_EQ(starter.started[0], (std::vector<std::string>{library + "/qmvrs42",
                                                                std::to_string(::getpid()), name}));
    }
}
