/*
 * Checks how access codes are hashed and compared, and how the settings file that holds them is
 * parsed, rewritten and found. The key derivation is compared byte for byte with OpenSSL's. The
 * code tests take a stored form from HashAccessCode, then vary the code or damage the form before
 * VerifyAccessCode sees it. The settings tests parse plain text first, then let WriteAccessCode
 * change a real file in a temporary folder and look at its text, its permissions and what
 * ReadInstallationSettings makes of it.
 */
#include "config/access_code.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Pbkdf2HmacSha224, MatchesAnIndependentImplementation)
{
    const std::string longKey(150, 'k'); // longer than a block: hashed first
    // One SHA-224 digest is 28 bytes: a length of 20 cuts the first block short, and 70 takes 28 +
    // 28 + 14 bytes from three blocks, so the block counter is checked too.
    struct Case
    {
        std::string password;
        std::string salt;
        uint32_t iterations;
        size_t length;
    } cases[] = {
        {"password", "salt", 1, 28},    {"password", "salt", 2, 28},
        {"password", "salt", 4096, 28}, {"pass\0word", std::string("sa\0lt", 5), 3, 20},
        {longKey, "salt", 5, 28},       {"p", "", 7, 28},
        {"password", "salt", 3, 70}, // three blocks, the last cut
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> ours(c.length), theirs(c.length);
        Pbkdf2HmacSha224(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                         c.iterations, ours.data(), ours.size());
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                    reinterpret_cast<const unsigned char*>(c.salt.data()),
                                    static_cast<int>(c.salt.size()), static_cast<int>(c.iterations),
                                    EVP_sha224(), static_cast<int>(theirs.size()), theirs.data()),
                  1);
        EXPECT_EQ(ours, theirs) << c.password.size() << " " << c.iterations << " " << c.length;
    }
}

TEST(AccessCode, OnlyTheSameCodeVerifies)
{
    const std::string stored = HashAccessCode("Open-Sesame_42", 10);
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
    // The round count stands in the stored text, where VerifyAccessCode, which is not passed one,
    // can find it.
    ASSERT_EQ(stored.rfind("pbkdf2-sha224$10$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Open-Sesame_42"), std::string::npos);
    EXPECT_NE(HashAccessCode("Open-Sesame_42", 10), stored) << "each hash has its own salt";

    EXPECT_TRUE(VerifyAccessCode("Open-Sesame_42", stored));
    for (const char* wrong : {"open-sesame_42", "Open-Sesame_4", "Open-Sesame_42 ", "", "x"})
        EXPECT_FALSE(VerifyAccessCode(wrong, stored)) << wrong;

    EXPECT_TRUE(HashAccessCode("", 10).empty());
    EXPECT_TRUE(HashAccessCode("code", 0).empty());
}

TEST(AccessCode, MalformedStoredFormsMatchNothing)
{
    // The scheme name has 13 characters, so substr(13) starts at the first '$', and find('$', 14)
    // gives the second, at index 15 behind the round count 3. That way a case can swap one field
    // and keep the others valid.
    const std::string good = HashAccessCode("code", 3);
    const size_t lastDollar = good.rfind('$');
    // The "zz" case overwrites two characters of the hash and keeps its length, so only the
    // characters themselves can make it fail. The sum with 1ull is done in unsigned long long, so
    // the limit plus one cannot wrap in a 32-bit type to a small, acceptable count.
    const std::string cases[] = {
        "",
        "code",
        "pbkdf2-sha256" + good.substr(13),
        "pbkdf2-sha224$0" + good.substr(good.find('$', 14)),
        "pbkdf2-sha224$x" + good.substr(good.find('$', 14)),
        "pbkdf2-sha224$3$$" + good.substr(lastDollar + 1), // no salt
        good.substr(0, good.size() - 2),                   // hash too short
        good + "00",                                       // hash too long
        good.substr(0, lastDollar) + "$zz" + good.substr(lastDollar + 3),
        good + "$extra",
        // More rounds than the tool writes: refused before any is computed, or each try
        // would hold the window for minutes.
        "pbkdf2-sha224$" + std::to_string(kAccessCodeMaxIterations + 1ull) +
            good.substr(good.find('$', 14)),
        "pbkdf2-sha224$999999999" + good.substr(good.find('$', 14)),
    };
    // If the undamaged form did not verify, the refusals below would prove nothing.
    ASSERT_TRUE(VerifyAccessCode("code", good));
    for (const std::string& s : cases)
        EXPECT_FALSE(VerifyAccessCode("code", s)) << s;
    EXPECT_TRUE(VerifyAccessCodeAny("code", {"junk", good}));
    EXPECT_FALSE(VerifyAccessCodeAny("code", {}));
}

TEST(InstallationSettings, ParsesListsCommentsAndNamesTheBadLine)
{
    InstallationSettings s;
    std::string error;
    // The first entry has spaces around it and a carriage return before the newline and still
    // yields just "1", while the space inside "two words" stays.
    ASSERT_TRUE(ParseInstallationSettings("# comment\n\n  a = 1 \r\nb=two words\n a = 3\n"
                                          "empty =\n   # indented comment\n",
                                          "test.conf", s, error))
        << error;
    EXPECT_EQ(s.Values("a"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(s.Value("b"), "two words");
    EXPECT_EQ(s.Value("empty", "fallback"), "");
    EXPECT_EQ(s.Value("A", "fallback"), "fallback");

    // Both texts go wrong on their second line, one without a '=' and one without a key. At the
    // first of them s still holds the entries parsed above, so the check for no entries covers
    // leftovers as well.
    for (const char* bad : {"a = 1\nno equals sign\n", "a = 1\n = value\n"})
    {
        EXPECT_FALSE(ParseInstallationSettings(bad, "test.conf", s, error));
        EXPECT_EQ(error.rfind("test.conf:2:", 0), 0u) << error;
        // Nothing of a refused file is used, not even the lines before the bad one.
        EXPECT_TRUE(s.entries.empty()) << bad;
    }
}

class SettingsFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/installation.conf";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Text()
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir, path;
};

TEST_F(SettingsFile, WritingACodeReplacesOnlyItsKey)
{
    std::ofstream(path) << "# header\nsystem_folder = /opt/lib\nk = old1\nother = x\nk = old2\n";
    std::string error;
    // With false, the new code takes the place of the first "k" line and the other "k" lines go:
    // old1 becomes NEW where it stood, old2 disappears. With true, as below, a line is added at
    // the end and the codes already there stay.
    ASSERT_TRUE(WriteAccessCode(path, "k", "NEW", false, error)) << error;
    EXPECT_EQ(Text(), "# header\nsystem_folder = /opt/lib\nk = NEW\nother = x\n");
    ASSERT_TRUE(WriteAccessCode(path, "k", "SECOND", true, error)) << error;
    EXPECT_EQ(Text(), "# header\nsystem_folder = /opt/lib\nk = NEW\nother = x\nk = SECOND\n");

    InstallationSettings s;
    ASSERT_TRUE(ReadInstallationSettings(path, s, error)) << error;
    EXPECT_EQ(s.Values("k"), (std::vector<std::string>{"NEW", "SECOND"}));

    fs::remove(path);
    ASSERT_TRUE(WriteAccessCode(path, "k", "FIRST", false, error)) << error;
    EXPECT_EQ(Text(), "k = FIRST\n");
    // A '=' in the key or a newline in the value could not be read back as the same single entry,
    // so both are refused.
    EXPECT_FALSE(WriteAccessCode(path, "a=b", "v", false, error));
    EXPECT_FALSE(WriteAccessCode(path, "k", "two\nlines", false, error));
    EXPECT_FALSE(ReadInstallationSettings(dir + "/missing.conf", s, error));
}

// Every other line of the file is written back, so a file that cannot be read whole must be
// left as it is, not replaced by what little was read. A directory in its place and a link
// to a file whose reads fail (the process's own memory at address 0) fail for root as well;
// a file without read permission fails only for a user without the privilege to bypass it.
TEST_F(SettingsFile, AFileThatCannotBeReadWholeIsLeftAlone)
{
    struct Case
    {
        const char* what;
        std::function<bool()> make; // false: this process cannot be made to fail on it
    } cases[] = {
        {"a directory in its place", [&] { return fs::create_directory(path); }},
        {"a read that fails after the open",
         [&]
         {
             fs::create_symlink("/proc/self/mem", path);
             return true;
         }},
        {"no read permission",
         [&]
         {
             std::ofstream(path) << "k = old\nother = kept\n";
             fs::permissions(path, fs::perms::none);
             return !std::ifstream(path).is_open();
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        if (!c.make())
        {
            std::printf("skipped \"%s\": this process reads files without read permission "
                        "(root); the other cases cover it\n",
                        c.what);
            continue;
        }
        // The type is that of the link itself. A status that follows the link would not notice if
        // a regular file had been put in its place.
        const auto before = fs::symlink_status(path).type();
        std::string error;
        EXPECT_FALSE(WriteAccessCode(path, "k", "NEW", false, error));
        EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
        EXPECT_EQ(fs::symlink_status(path).type(), before);
        InstallationSettings s;
        EXPECT_FALSE(ReadInstallationSettings(path, s, error));
    }
    fs::remove_all(path);
}

TEST_F(SettingsFile, ReplacingTheFileKeepsItsPermissions)
{
    std::string error;
    ASSERT_TRUE(WriteAccessCode(path, "k", "FIRST", false, error)) << error;
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0644));
    // Once the file is narrowed to 0600, the next write must not widen it to the 0644 of a new
    // file, or other users could read the codes in it.
    fs::permissions(path, static_cast<fs::perms>(0600));
    ASSERT_TRUE(WriteAccessCode(path, "k", "SECOND", false, error)) << error;
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0600));
    EXPECT_EQ(Text(), "k = SECOND\n");
}

TEST_F(SettingsFile, FoundThroughTheVariableFirst)
{
    // The file does not exist at this point: the path is taken from the variable even so.
    ASSERT_EQ(::setenv(kInstallationSettingsVariable, path.c_str(), 1), 0);
    EXPECT_EQ(InstallationSettingsPath(), path);
    ASSERT_EQ(::unsetenv(kInstallationSettingsVariable), 0);
    const std::string beside = InstallationSettingsPath();
    EXPECT_EQ(fs::path(beside).filename(), "installation.conf");
    EXPECT_EQ(fs::path(beside).parent_path().filename(), "velgrin");
}
