/*
 * Checks the platform helpers that match wildcard names, list a folder, replace a file and find
 * the documents folder. The matcher is tested on plain strings, while the other tests work in a
 * new temporary folder that the fixture makes before each test and deletes after it. Files are put
 * there directly, the helper is called, and the result is compared with what is then on disk. The
 * last test steers its helper through environment variables, which belong to the whole process.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

// Each row is a pattern, a name and the expected answer. The pattern must cover the whole name:
// "*.config" refuses "a.config.bak", and '?' needs exactly one character, so "a?c" refuses "ac".
TEST(WildcardMatch, WindowsRules)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.config", "Default.config", true},
        {"*.config", "default.CONFIG", true}, // no regard to case
        {"*.config", "a.config.bak", false},
        {"*.config", ".config", true},
        {"*.config", "config", false},
        {"*.*", "README", true}, // "*.*" also takes names without a dot
        {"*.*", "a.b", true},
        {"abc.*", "abc", true},
        {"abc.*", "abcd", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b*", "xxbxxaxx", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::WildcardMatch(c.pattern, c.name), c.match)
            << c.pattern << " vs " << c.name;
}

class TempDir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/velgrin-platform-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void Touch(const std::string& name, const std::string& text = "")
    {
        // The stream is a temporary, closed at the end of the statement, so the text has reached
        // the file before the next step looks at it.
        std::ofstream(dir + "/" + name) << text;
    }
    std::string dir;
};

TEST_F(TempDir, FindFilesSortsAndSkipsDirectories)
{
    Touch("b.config");
    Touch("a.config");
    Touch("c.txt");
    // The folder's name fits the pattern, so only its being a directory can keep it out of the
    // result.
    fs::create_directory(dir + "/d.config");
    std::vector<std::string> names;
    ASSERT_EQ(platform::FindFiles(dir, "*.config", names), platform::FindResult::Ok);
    EXPECT_EQ(names, (std::vector<std::string>{"a.config", "b.config"}));

    // names still holds the two files of the call before; a search without a match has to empty
    // it.
    EXPECT_EQ(platform::FindFiles(dir, "*.none", names), platform::FindResult::NoMatch);
    EXPECT_TRUE(names.empty());
    int err = 0;
    EXPECT_EQ(platform::FindFiles(dir + "/missing", "*", names, &err),
              platform::FindResult::Failed);
    EXPECT_NE(err, 0);
}

TEST_F(TempDir, AtomicReplaceLeavesNoTemporaryAndSetsMode)
{
    const std::string path = dir + "/state";
    // The old text is longer than the new one, so an overwrite in place without truncation would
    // leave a tail behind "new".
    Touch("state", "old contents that are longer");
    ASSERT_TRUE(platform::ReplaceFileAtomically(path, "new", 0600));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++entries;
    // Only "state" itself may remain; a left-over temporary file in the same folder would make
    // this 2.
    EXPECT_EQ(entries, 1);

    EXPECT_FALSE(platform::ReplaceFileAtomically(dir + "/missing/state", "x"));
}

TEST_F(TempDir, CommonDocumentsFolderFollowsTheEnvironment)
{
    const char* oldXdg = std::getenv("XDG_DOCUMENTS_DIR");
    // Copied into a string because the setenv calls below may invalidate the pointer that getenv
    // returned.
    std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_DOCUMENTS_DIR", dir.c_str(), 1);
    EXPECT_EQ(platform::CommonDocumentsFolder(), dir);
    ::setenv("XDG_DOCUMENTS_DIR", "", 1);
    ::setenv("HOME", "/home/someone/", 1);
    // An empty variable counts as unset, and the slash at the end of HOME is not doubled.
    EXPECT_EQ(platform::CommonDocumentsFolder(), "/home/someone/Documents");
    if (oldXdg)
        ::setenv("XDG_DOCUMENTS_DIR", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_DOCUMENTS_DIR");
}
