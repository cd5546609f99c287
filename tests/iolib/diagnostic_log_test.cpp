// The diagnostic log and the force log on real files in a temporary configuration
// directory.
#include <gtest/gtest.h>

#include <VelgrinIoLib42/servo_loop.h>
#include <VelgrinIoLib42/velgrin_timer.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/servo_log.h"
#include "devices/device_data.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "support/captured_log.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kDevice = "Bench Arm";

// Reads in binary so that line breaks are compared exactly as written. A file that can't be opened
// gives an empty string.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Splits at line breaks and drops them. A final line without a break is kept, and a break at the
// end adds no empty line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// Gives each test an empty configuration directory of its own and switches logging on at level 1.
// Both logs are closed before the directory is deleted, because they are shared by the process and
// would otherwise stay open into the next test.
class LogTest : public ::testing::Test
{
protected:
    fs::path dir;

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "velgrin-log-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, which then
        // holds the real path.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", dir.c_str());
        platform::SetEnv("ZQV_VKJ_JRV_DEBUG", "1");
        // The level is taken from the environment only when asked, so this call has to follow the
        // setting of the variable.
        SetDebugLevelFromEnvironment();
    }

    void TearDown() override
    {
        CloseLogFile();
        CloseForceLog();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal can't break the
        // teardown.
        fs::remove_all(dir, ec);
    }

    // Rebuilds the log's file name, device name in brackets followed by the current date, with the
    // library's own date formatter.
    fs::path LogPath(const char* device = kDevice) const
    {
        char date[16];
        FormatLogTime(platform::GetLocalTime(), 3, date, sizeof date);
        return dir / (std::string("VELGRIN Log (") + device + ") " + date);
    }

    static void MakeFile(const fs::path& path, size_t size)
    {
        std::ofstream out(path, std::ios::binary);
        std::string block(size, 'x');
        out << block;
    }
};

TEST_F(LogTest, DebugLevelSwitchesLogging)
{
    struct Case
    {
        const char* value;
        // Leading digits count and the rest is ignored, so "12xyz" gives 12. Negative, non-numeric
        // and unset values give 0, which is off.
        int level;
    } cases[] = {{"3", 3}, {"0", 0}, {"-2", 0}, {"abc", 0}, {"12xyz", 12}, {nullptr, 0}};
    for (const Case& c : cases)
    {
        if (c.value)
        {
            platform::SetEnv("ZQV_VKJ_JRV_DEBUG", c.value);
        }
        else
        {
            platform::UnsetEnv("ZQV_VKJ_JRV_DEBUG");
        }
        SetDebugLevelFromEnvironment();
        EXPECT_EQ(IsLoggingOn(), c.level > 0) << (c.value ? c.value : "unset");
        if (c.level > 0)
        {
            EXPECT_EQ(GetDebugLevel(), c.level);
        }
    }
    // Relies on the last case of the table, the unset variable, having left logging off.
    EXPECT_FALSE(OpenLogFile(kDevice)) << "no log while logging is off";
    EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(LogTest, LinesAreTimeStampedAndFramed)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    WriteToLogFile("TID(%X, %d) CIOConnection AllocateConnection\n", 0xABCu, 0);
    // Outside text goes in as an argument and stays literal.
    WriteToLogFile("name %s\n", "%s%n%d");
    CloseLogFile();

    std::vector<std::string> lines = Lines(ReadAll(LogPath()));
    // The start line, two messages and the stop line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(Start time \d+,\d+ \d+, \d+:\d+ \d+\.\d+)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(R"(<<\d+:\d+ \d+\.\d+>>TID\(ABC, 0\) CIOConnection AllocateConnection)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(<<[^>]*>>name %s%n%d)"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(Stop time .*)"))) << lines[3];
}

TEST_F(LogTest, BackToBackRepeatsAreCountedNotWritten)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    // The first of the 1000 writes goes to the file and the other 999 are only counted. The count
    // is written when a different line arrives.
    for (int i = 0; i < 1000; ++i)
    {
        WriteToLogFile("Velocity Error\n");
    }
    WriteToLogFile("Recovered\n");
    WriteToLogFile("Velocity Error\n");
    WriteToLogFile("Velocity Error\n");
    CloseLogFile();

    std::vector<std::string> lines = Lines(ReadAll(LogPath()));
    // Start, error, "999 more", recovered, error, "1 more" and stop. The error after "Recovered"
    // is written in full again, because only neighbouring lines are compared.
    ASSERT_EQ(lines.size(), 7u) << ReadAll(LogPath());
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(<<[^>]*>>Velocity Error)")));
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex(R"(<<[^>]*>>\(last line repeated 999 more times\))")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(<<[^>]*>>Recovered)")));
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(<<[^>]*>>Velocity Error)")));
    // The count still pending when the log closes is not lost.
    EXPECT_TRUE(
        std::regex_match(lines[5], std::regex(R"(<<[^>]*>>\(last line repeated 1 more times\))")))
        << lines[5];
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(Stop time .*)")));
}

TEST_F(LogTest, ServoLoopLinesReachTheDeviceLog)
{
    platform::SetEnv("XDG_RUNTIME_DIR", dir.c_str());
    ASSERT_TRUE(OpenLogFile(kDevice));
    ASSERT_EQ(createServoLoop(), 0);
    // A second create is no error: it returns 0 and leaves a message. That message is what proves
    // that servo code writes to the open device log.
    ASSERT_EQ(createServoLoop(), 0); // says so in the log
    EXPECT_EQ(destroyServoLoop(), 0);
    CloseLogFile();
    EXPECT_TRUE(std::regex_search(
        ReadAll(LogPath()), std::regex(R"(>>TID\([0-9A-F]+, 0\) Servo loop already created\n)")))
        << ReadAll(LogPath());
}

TEST_F(LogTest, MessagesAreCutTo255Characters)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    // 400 characters and a line break exceed the limit of 255, so the cut removes the break along
    // with the tail.
    std::string longText(400, 'm');
    WriteToLogFile("%s\n", longText.c_str());
    WriteToLogFile("%s\n", std::string(254, 'k').c_str()); // 255 with its line break: whole
    CloseLogFile();

    std::string text = ReadAll(LogPath());
    size_t first = text.find(">>m");
    ASSERT_NE(first, std::string::npos);
    // Skips the two characters that close the time stamp, so the comparison starts at the message
    // itself.
    size_t start = first + 2;
    size_t next = text.find("<<", start);
    ASSERT_NE(next, std::string::npos);
    // No line break is added: the cut message runs straight into the next line's stamp.
    EXPECT_EQ(text.substr(start, next - start), std::string(255, 'm'));
    EXPECT_NE(text.find(">>" + std::string(254, 'k') + "\nStop time"), std::string::npos);
}

TEST_F(LogTest, NothingIsWrittenWhileLoggingIsOff)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    // The size is read while the log is open, so the growth checked at the end also shows that a
    // line reaches the file without waiting for the close.
    auto size = fs::file_size(LogPath());
    SetDebugLevel(0);
    WriteToLogFile("hidden %d\n", 1);
    EXPECT_EQ(fs::file_size(LogPath()), size);
    SetDebugLevel(1);
    WriteToLogFile("shown %d\n", 2);
    EXPECT_GT(fs::file_size(LogPath()), size);
}

TEST_F(LogTest, AnInstalledSinkTakesEveryLineAndTheFileNone)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    const auto size = fs::file_size(LogPath());
    {
        // Takes over the log for the life of this block. After the block, lines go to the file
        // again, which the end of the test checks.
        CapturedLog captured;
        SetDebugLevel(0); // the sink hears lines whatever the level
        WriteToLogFile("library %d\n", 1);
        ServoLog("servo %s\n", "2");
        WriteToLogFile("library %d\n", 1); // repeats are the file's business
        // The sink gets the same cut as the file: 255 characters, with the line break lost.
        WriteToLogFile("%s\n", std::string(300, 'c').c_str());
        SetDebugLevel(1);
        WriteToLogFile("library %d\n", 3);
        const std::vector<std::string> lines = captured.Lines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0], "library 1\n");
        EXPECT_EQ(lines[1], "servo 2\n");
        EXPECT_EQ(lines[2], "library 1\n");
        EXPECT_EQ(lines[3], std::string(255, 'c'));
        EXPECT_EQ(lines[4], "library 3\n");
        EXPECT_EQ(fs::file_size(LogPath()), size);
    }
    WriteToLogFile("back to the file\n");
    CloseLogFile();
    EXPECT_NE(ReadAll(LogPath()).find(">>back to the file\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersKeepTheirLinesWhole)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
    {
        writers.emplace_back(
            [t]
            {
                for (int i = 0; i < kLines; ++i)
                {
                    WriteToLogFile("writer %d line %d %s\n", t, i,
                                   "abcdefghijklmnopqrstuvwxyz0123456789");
                }
            });
    }
    for (std::thread& w : writers)
    {
        w.join();
    }
    CloseLogFile();

    std::vector<std::string> lines = Lines(ReadAll(LogPath()));
    // 8 * 400 messages plus the start and stop lines make 3202. The thread and line numbers make
    // each message unique, so none is folded into a repeat count.
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines + 2});
    // The pattern reads the writer as a single digit, so it fits at most ten threads.
    std::regex whole(
        R"(<<\d+:\d+ \d+\.\d+>>writer (\d) line (\d+) abcdefghijklmnopqrstuvwxyz0123456789)");
    std::vector<int> next(kThreads, 0);
    // Leaves out the start and stop lines at both ends.
    for (size_t i = 1; i + 1 < lines.size(); ++i)
    {
        std::smatch m;
        // A full match fails if another thread's text gets into the line. It is fatal because the
        // numbers below are taken from the match.
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
        int writer = std::stoi(m[1]);
        // Threads may interleave with one another, but the numbers of one writer must run 0, 1, 2
        // and so on without a gap.
        EXPECT_EQ(std::stoi(m[2]), next[writer]++) << "each writer's lines stay in order";
    }
}

TEST_F(LogTest, AnOpenLogIsAppendedUpToTheRollOverSize)
{
    struct Case
    {
        // A log of exactly the limit is still appended to; one byte more moves it aside. The new
        // suffix is one above the highest in use, so 003 and 007 give 008 and the gap is not
        // filled, and 999 wraps round to 000.
        size_t size;
        std::vector<std::string> backups; // existing backup suffixes
        const char* expectedBackup;       // nullptr: appended, no backup
    } cases[] = {
        {static_cast<size_t>(kLogRollOverSize), {}, nullptr},
        {static_cast<size_t>(kLogRollOverSize) + 1, {}, "001"},
        {static_cast<size_t>(kLogRollOverSize) + 1, {"003", "007"}, "008"},
        {static_cast<size_t>(kLogRollOverSize) + 1, {"999"}, "000"},
    };
    for (const Case& c : cases)
    {
        // Empties the directory, since backups left by the previous case would change the next
        // number.
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
        {
            fs::remove(e.path());
        }
        fs::path log = LogPath();
        MakeFile(log, c.size);
        for (const std::string& b : c.backups)
        {
            MakeFile(log.string() + "." + b, 1);
        }

        ASSERT_TRUE(OpenLogFile(kDevice));
        CloseLogFile();

        if (c.expectedBackup == nullptr)
        {
            EXPECT_GT(fs::file_size(log), c.size) << "appended to";
            // The log is the only entry, so no backup was made.
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
        }
        else
        {
            fs::path backup = log.string() + "." + c.expectedBackup;
            ASSERT_TRUE(fs::exists(backup)) << backup;
            // The backup has the full old size, so it is the old log itself, and the file under
            // the original name starts again from its header.
            EXPECT_EQ(fs::file_size(backup), c.size);
            EXPECT_LT(fs::file_size(log), 200u) << "started anew";
            EXPECT_EQ(ReadAll(log).rfind("Start time", 0), 0u);
        }
    }
}

TEST_F(LogTest, BackupNamesFollowTheLastPeriodOfTheFileName)
{
    fs::path sub = dir / "with.dot";
    fs::create_directory(sub);
    char backup[300];

    // With no period in the file name the number is appended, while the one in "with.dot" is left
    // alone.
    ASSERT_TRUE(MakeLogBackupName((sub / "plain").c_str(), backup, sizeof backup));
    EXPECT_EQ(std::string(backup), (sub / "plain.001").string())
        << "a period of the folder does not count";

    MakeFile(sub / "name.log", 1);
    MakeFile(sub / "name.012", 1);
    // A higher number under a different stem must not count: the result is 013, from name.012, and
    // not 501.
    MakeFile(sub / "other.500", 1);
    ASSERT_TRUE(MakeLogBackupName((sub / "name.log").c_str(), backup, sizeof backup));
    EXPECT_EQ(std::string(backup), (sub / "name.013").string());

    std::string tooLong = (dir / std::string(260, 'a')).string();
    EXPECT_FALSE(MakeLogBackupName(tooLong.c_str(), backup, sizeof backup));
    // A failed call empties the buffer, so the name from the previous call can't be used by
    // mistake.
    EXPECT_EQ(backup[0], '\0');
    EXPECT_FALSE(MakeLogBackupName("", backup, sizeof backup));
}

TEST_F(LogTest, ReopeningClosesThePreviousLog)
{
    ASSERT_TRUE(OpenLogFile("First"));
    // Opening the second log finishes the first one with its stop line, and later messages go only
    // to the second.
    ASSERT_TRUE(OpenLogFile("Second"));
    WriteToLogFile("to the second\n");
    CloseLogFile();
    std::string first = ReadAll(LogPath("First"));
    EXPECT_NE(first.find("Stop time"), std::string::npos);
    EXPECT_EQ(first.find("to the second"), std::string::npos);
    EXPECT_NE(ReadAll(LogPath("Second")).find("to the second"), std::string::npos);
    EXPECT_FALSE(OpenLogFile("../escape")) << "the name must not leave the directory";
    EXPECT_FALSE(OpenLogFile(""));
}

TEST_F(LogTest, ScopeTimerLogsItsElapsedTime)
{
    ASSERT_TRUE(OpenLogFile(kDevice));
    {
        CScopeTimer timer("tick");
        // The argument is in seconds and the log shows milliseconds: 0.0025 becomes 2.500000.
        timer.PrintTime(0.0025);
    }
    // The timer's block has ended by now, so the line from its destructor is already in the log.
    // Closing earlier would lose it.
    CloseLogFile();
    std::string text = ReadAll(LogPath());
    EXPECT_NE(text.find(">>tick (elapsed time = 2.500000 ms)\n"), std::string::npos) << text;
    // PrintTime's line and the destructor's own measurement.
    std::regex line(R"(>>tick \(elapsed time = \d+\.\d{6} ms\)\n)");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()),
        2)
        << text;
}

// The force log is created in the current directory, so each test runs inside the temporary one.
class ForceLogTest : public LogTest
{
protected:
    fs::path oldCwd;
    void SetUp() override
    {
        // The base setup comes first because it creates the directory that is entered below.
        LogTest::SetUp();
        oldCwd = fs::current_path();
        fs::current_path(dir);
    }
    void TearDown() override
    {
        CloseForceLog();
        // Steps back out before the base teardown deletes the directory, so the process isn't left
        // in a folder that no longer exists.
        fs::current_path(oldCwd);
        LogTest::TearDown();
    }
};

TEST_F(ForceLogTest, RowsOnlyAboveTheContinuousLimitAndAtMostOnePerTenth)
{
    ASSERT_TRUE(OpenForceLog(kDevice));
    _VELGRIN_DEVICE_DATA data;
    SetDeviceDataDefaults(data);
    data.NominalMaxContinuousForce = 1.0;

    // Values of exactly 1.0 and -1.0 are at the limit, not above it, so none of these 50 calls may
    // add a row.
    const double below[6] = {1.0, -1.0, 0.5, 1.0, 0, 0};
    for (int i = 0; i < 50; ++i)
    {
        WriteForceLogRow(data, below);
        platform::SleepMilliseconds(2);
    }
    EXPECT_EQ(Lines(ReadAll(dir / "Forces (Bench Arm).txt")).size(), 1u) << "header only";

    // One component is enough, and its magnitude counts: -1.5 exceeds the limit of 1.0.
    const double above[6] = {0, 0, 0, 0, 0, -1.5};
    double start = platform::MonotonicSeconds();
    for (int i = 0; i < 200; ++i)
    {
        WriteForceLogRow(data, above);
        platform::SleepMilliseconds(2);
    }
    // Measured rather than assumed to be 200 * 2 ms, because sleeps can run long and the row limit
    // below depends on the real time.
    double elapsed = platform::MonotonicSeconds() - start;
    CloseForceLog();

    std::vector<std::string> lines = Lines(ReadAll(dir / "Forces (Bench Arm).txt"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Time\tF[0]", 0), 0u);
    size_t rows = lines.size() - 1;
    // At one row per tenth of a second, 0.4 s allows 4 rows; the extra 2 cover rounding and the
    // row written at the start.
    EXPECT_LE(rows, static_cast<size_t>(elapsed * 10) + 2) << "over " << elapsed << " s";
    // A time of day with milliseconds, then 18 tab-separated numbers with six decimals each.
    std::regex row(R"(\d\d:\d\d:\d\d\.\d{3}(\t-?\d+\.\d{6}){18})");
    for (size_t i = 1; i < lines.size(); ++i)
    {
        EXPECT_TRUE(std::regex_match(lines[i], row)) << lines[i];
    }
    // The last force component is followed directly by the first temperature, which is still at
    // its default of 26.
    EXPECT_NE(lines[1].find("\t-1.500000\t26.000000"), std::string::npos) << lines[1];
}

TEST_F(ForceLogTest, UnsafeNamesAreRefused)
{
    EXPECT_FALSE(OpenForceLog("../Outside"));
    EXPECT_FALSE(OpenForceLog("a/b"));
    // A refused name must not leave a half-opened log behind; the plain name is then accepted.
    EXPECT_FALSE(IsForceLogOpen());
    EXPECT_TRUE(OpenForceLog("Arm"));
    EXPECT_TRUE(fs::exists(dir / "Forces (Arm).txt"));
}

} // namespace
