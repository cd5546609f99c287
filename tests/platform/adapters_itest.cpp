// The adapter list inside a network namespace of the test's own, where the interfaces and
// their addresses are known.
#include "platform/adapters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

bool Run(std::initializer_list<const char*> args)
{
    std::vector<char*> argv;
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs in a child with its own network and mount namespaces; the exit code tells the
// parent what was found (0 as expected, 77 no privilege, other numbers a failed check).
int CheckInNamespace()
{
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return 77;
    // sysfs shows the interfaces of the namespace that mounted it: mount our own.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return 77;
    if (!Run({"ip", "link", "set", "lo", "up"}) ||
        !Run({"ip", "link", "add", "d0", "type", "veth", "peer", "name", "t0"}) ||
        !Run({"ip", "addr", "add", "10.1.0.1/24", "dev", "d0"}) ||
        !Run({"ip", "addr", "add", "10.1.0.2/24", "dev", "d0"}) ||
        !Run({"ip", "addr", "add", "169.254.7.7/16", "dev", "t0"}))
        return 77;

    platform::AdapterInfo list[4] = {};
    size_t count = 4;
    if (platform::GetAdaptersInfo(list, &count) != platform::kAdapterListOk || count != 2)
        return 1;
    const platform::AdapterInfo* d0 = nullptr;
    const platform::AdapterInfo* t0 = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        if (std::strcmp(list[i].AdapterName, "d0") == 0)
            d0 = &list[i];
        if (std::strcmp(list[i].AdapterName, "t0") == 0)
            t0 = &list[i];
    }
    if (d0 == nullptr || t0 == nullptr)
        return 2;
    if (d0->AddressCount != 2 || std::strcmp(d0->IpAddressList[0].IpAddress, "10.1.0.1") != 0 ||
        std::strcmp(d0->IpAddressList[1].IpAddress, "10.1.0.2") != 0 ||
        std::strcmp(d0->IpAddressList[0].IpMask, "255.255.255.0") != 0)
        return 3;
    if (d0->Type != platform::kAdapterTypeEthernet || t0->Type != platform::kAdapterTypeEthernet ||
        t0->AddressCount != 1 || platform::ClassifyAdapter(*t0) != platform::kAdapterClassAssigned)
        return 4;
    if (d0->Index == 0 || d0->Index == t0->Index)
        return 5;
    return 0;
}

TEST(AdapterListInNamespace, OneEntryPerInterfaceWithKindAndAddresses)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(CheckInNamespace());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "needs the privilege to create network namespaces and interfaces";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check number " << WEXITSTATUS(status);
}

} // namespace
