/*
 * Checks a mutex that is shared by name through a lock file in the runtime folder. Objects opened
 * with one name exclude each other, within a process and between processes, and the lock goes when
 * its holder unlocks, closes or dies. The fixture points XDG_RUNTIME_DIR at a new folder before a
 * mutex is opened, so real lock files are not touched.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Result = platform::NamedMutex::LockResult;

class NamedMutexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-mutex-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

TEST_F(NamedMutexTest, ExcludesEveryOtherHolderUntilReleased)
{
    platform::NamedMutex a, b;
    ASSERT_TRUE(a.Open("ServoLoop"));
    ASSERT_TRUE(b.Open("ServoLoop"));
    EXPECT_EQ(a.Path(), dir + "/ServoLoop.lock");
    EXPECT_EQ(a.Lock(0), Result::Acquired);
    EXPECT_EQ(a.Lock(0), Result::Acquired); // holding it already
    // Two objects in one process exclude each other as well; b waits its 30 ms and gives up.
    EXPECT_EQ(b.Lock(30), Result::TimedOut);
    EXPECT_FALSE(b.Unlock()) << "b never held it";
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(a.Unlock()) << "released twice";
    EXPECT_EQ(b.Lock(0), Result::Acquired);
    b.Close();
    EXPECT_EQ(a.Lock(0), Result::Acquired) << "closing releases";

    platform::NamedMutex closed;
    EXPECT_EQ(closed.Lock(0), Result::Failed);
}

TEST_F(NamedMutexTest, ReleasedWhenItsProcessDies)
{
    // Two pipes set the order: the child reports over ready that it holds the lock, then waits on
    // go until the parent has failed to get it.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        platform::NamedMutex held;
        char ok = held.Open("ServoLoop") && held.Lock(0) == Result::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char wait;
        (void)!::read(go[0], &wait, 1); // until the parent has tried
        // _Exit runs no destructors, so held never unlocks; the lock can be freed only by the end
        // of the process.
        std::_Exit(0);                  // dies holding it
    }
    char ok = 0;
    // Blocks until the child has tried, so the attempt below cannot come before the child's lock.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    platform::NamedMutex mine;
    ASSERT_TRUE(mine.Open("ServoLoop"));
    EXPECT_EQ(mine.Lock(20), Result::TimedOut);
    (void)!::write(go[1], "x", 1);
    int status = 0;
    // Waits until the child is gone; only then must a lock without waiting succeed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(mine.Lock(0), Result::Acquired);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

TEST_F(NamedMutexTest, NeverFollowsALinkNorOpensANonFile)
{
    // The link's target does not exist, so an open that followed the link would create it, which
    // the check below would notice.
    fs::create_symlink(dir + "/elsewhere", dir + "/Linked.lock");
    platform::NamedMutex linked;
    EXPECT_FALSE(linked.Open("Linked"));
    EXPECT_FALSE(fs::exists(dir + "/elsewhere")) << "the link's target was created";

    fs::create_directory(dir + "/Folder.lock");
    platform::NamedMutex folder;
    EXPECT_FALSE(folder.Open("Folder"));
}

TEST_F(NamedMutexTest, FallsBackToTmpWithoutARuntimeFolder)
{
    ::setenv("XDG_RUNTIME_DIR", (dir + "/missing").c_str(), 1);
    // The variable names a folder that does not exist, which is treated like no variable at all.
    EXPECT_EQ(platform::NamedMutex::PathFor("ServoLoop"), "/tmp/ServoLoop.lock");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::NamedMutex::PathFor("ServoLoop"), "/tmp/ServoLoop.lock");
}
