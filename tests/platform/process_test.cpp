// Starting programs on the real system, and the seam the library starts them through.
#include "platform/module.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Gives each test a fresh directory that children report through: the child writes a file there,
// Run waits for its exit, and Lines reads the file back.
class ProcessStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-process-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }

    // Starts `argv` on the system and waits for it; its exit status.
    static int Run(const std::vector<std::string>& argv)
    {
        platform::SystemProcessStarter starter;
        pid_t pid = -1;
        EXPECT_EQ(starter.Start(argv, &pid), 0);
        // After a failed start pid is still -1, and waitpid(-1) would wait for any child of this
        // process.
        if (pid <= 0)
            return -1;
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal gives -1, which no exit status from 0 to 255 can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Lines(const std::string& name) const
    {
        std::ifstream in(m_Dir + "/" + name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string m_Dir;
};

} // namespace

TEST_F(ProcessStart, EveryArgumentArrivesWholeAndUnread)
{
    // The child is a shell only to print what it got; the starter puts none in between.
    const std::string out = m_Dir + "/args";
    // Each of these would change if a shell read it again: the blank would split, $(id) would run,
    // the empty one would vanish and * would become file names.
    const std::vector<std::string> args = {
        "two words", "; touch " + m_Dir + "/pwned", "$(id)", "\"quoted\"", "", "*"};
    // sh -c takes the first word after the script as $0, so out is the target of the redirection
    // and the args start at $1. The quoted "$@" hands them on one by one, unsplit.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "for a in \"$@\"; do echo \"[$a]\"; done > \"$0\"", out};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(Run(argv), 0);

    std::vector<std::string> expected;
    for (const std::string& a : args)
        expected.push_back("[" + a + "]");
    EXPECT_EQ(Lines("args"), expected);
    EXPECT_FALSE(fs::exists(m_Dir + "/pwned"));
}

TEST_F(ProcessStart, ChildGetsTheStandardStreamsOnlyAndAGroupOfItsOwn)
{
    // A descriptor opened without O_CLOEXEC, as careless code in the same process would.
    const int leaked = ::open(m_Dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaked, 3);
    // /proc/$$/fd holds an entry for each open descriptor of the shell itself. The last line
    // appends field 5 of its stat and its own id; cutting at blanks works since the name in field
    // 2 has none.
    const std::string script = "for fd in 0 1 2 " + std::to_string(leaked) +
                               "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else "
                               "echo \"$fd closed\"; fi; done > \"$0\"; "
                               "echo \"$(cut -d' ' -f5 /proc/$$/stat) $$\" >> \"$0\"";
    const int result = Run({"/bin/sh", "-c", script, m_Dir + "/fds"});
    ::close(leaked);
    // Asserted after the close, so that a failure does not leave the descriptor open for later
    // tests.
    ASSERT_EQ(result, 0);

    const std::vector<std::string> lines = Lines("fds");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "0 open");
    EXPECT_EQ(lines[1], "1 open");
    EXPECT_EQ(lines[2], "2 open");
    EXPECT_EQ(lines[3], std::to_string(leaked) + " closed");
    // Field 5 of the child's stat is its process group: its own id.
    const size_t blank = lines[4].find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(lines[4].substr(0, blank), lines[4].substr(blank + 1));
}

TEST_F(ProcessStart, FailuresAnswerTheirErrorAndStartNothing)
{
    struct Case
    {
        std::vector<std::string> argv;
        int error;
    };
    const Case cases[] = {
        {{}, EINVAL},
        {{""}, EINVAL},
        {{m_Dir + "/missing"}, ENOENT},
        {{m_Dir}, EACCES},              // a directory
        {{"sh", "-c", "true"}, ENOENT}, // no search of PATH
    };
    platform::SystemProcessStarter starter;
    for (const Case& c : cases)
    {
        pid_t pid = -1;
        EXPECT_EQ(starter.Start(c.argv, &pid), c.error) << (c.argv.empty() ? "{}" : c.argv[0]);
        EXPECT_EQ(pid, -1);
    }
}

TEST(ProcessStarter, TheSystemsUnlessATestInstalledAnother)
{
    struct Refusing final : platform::ProcessStarter
    {
        int Start(const std::vector<std::string>&, pid_t*) override { return EPERM; }
    } refusing;
    EXPECT_NE(dynamic_cast<platform::SystemProcessStarter*>(&platform::CurrentProcessStarter()),
              nullptr);
    // The starter lives on this test's stack, so the nullptr below has to take it out again before
    // the test returns; a later start would otherwise go through a dead object.
    platform::SetProcessStarter(&refusing);
    EXPECT_EQ(platform::CurrentProcessStarter().Start({"/bin/true"}, nullptr), EPERM);
    platform::SetProcessStarter(nullptr);
    EXPECT_NE(dynamic_cast<platform::SystemProcessStarter*>(&platform::CurrentProcessStarter()),
              nullptr);
}

TEST(ModuleDirectory, IsTheFolderOfTheFileHoldingTheCode)
{
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The function's own address stands for code inside this executable, so the expected folder is
    // that of /proc/self/exe. A null address belongs to no module and gives ".".
    EXPECT_EQ(platform::ModuleDirectory(reinterpret_cast<const void*>(&platform::ModuleDirectory)),
              self.parent_path().string());
    EXPECT_EQ(platform::ModuleDirectory(nullptr), ".");
}
