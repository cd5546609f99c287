/*
 * Checks where the configuration folder is looked for and how the path of a device's file is built
 * inside it. The tests change environment variables or the folders under the fixture's temporary
 * root and then ask again, first through a helper around GetConfigDirectory, later with
 * GetDeviceFilePath. Both write into a buffer of kMaxConfigPath characters, so paths that just fit
 * and paths that are too long are part of the tests.
 */
#include "config/device_config.h"

#include "platform/env.h"
#include "support/temp_config_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

std::string CurrentConfigDirectory(int* result = nullptr)
{
    char path[kMaxConfigPath];
    // Without this fill, a zero left on the stack could pass for the terminator that memchr looks
    // for below.
    std::memset(path, 'x', sizeof path);
    const int r = GetConfigDirectory(path);
    if (result)
        *result = r;
    EXPECT_NE(std::memchr(path, '\0', sizeof path), nullptr);
    return path;
}

} // namespace

using ConfigDirectory = TempConfigDir;

TEST_F(ConfigDirectory, VariableIsTakenOnlyWhenItNamesAUsableFolder)
{
    std::ofstream(root + "/plain-file") << "x";
    // A folder whose path is too long for the path buffers.
    std::string deep = root;
    // Each pass adds 41 characters, until the path alone is as long as the buffer and leaves no
    // room for the terminator. The folder is then really created, so that its length is the only
    // thing against it.
    while (deep.size() < static_cast<size_t>(kMaxConfigPath))
        deep += "/" + std::string(40, 'd');
    fs::create_directories(deep);
    fs::create_directory(root + "/Documents");
    const std::string fallback = root + "/Documents/Bravik";

    struct Case
    {
        const char* what;
        std::string value;
        std::string expected;
    } cases[] = {
        {"a good folder", dir, dir},
        {"a good folder, copied unchanged", dir + "/", dir + "/"},
        {"a file", root + "/plain-file", fallback},
        {"a missing folder", root + "/missing", fallback},
        {"an empty value", "", fallback},
        {"a folder too long for the buffer", deep, fallback},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The folder made for the case before must go, or the last check could not tell whether
        // this call created it. That check also shows that a good folder in the variable leaves
        // the fallback uncreated.
        fs::remove(fallback);
        ASSERT_TRUE(platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", c.value.c_str()));
        int result = -1;
        EXPECT_EQ(CurrentConfigDirectory(&result), c.expected);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(fs::is_directory(fallback), c.expected == fallback);
    }
}

TEST_F(ConfigDirectory, FolderWithoutWriteAccessIsIgnored)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: every folder is writable, so a read-only folder "
                        "cannot be told apart (the file and missing-folder cases cover the "
                        "fallback)";
    fs::create_directory(root + "/Documents");
    fs::permissions(dir, fs::perms(0500));
    EXPECT_EQ(CurrentConfigDirectory(), root + "/Documents/Bravik");
    fs::permissions(dir, fs::perms(0700));
}

TEST_F(ConfigDirectory, DocumentsFallback)
{
    platform::UnsetEnv("VELGRIN_CONFIG_DIRECTORY");
    int result = -1;

    // Only "Bravik" is created, never the folders above it.
    EXPECT_EQ(CurrentConfigDirectory(&result), "");
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(fs::exists(root + "/Documents"));

    fs::create_directory(root + "/Documents");
    EXPECT_EQ(CurrentConfigDirectory(&result), root + "/Documents/Bravik");
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(fs::is_directory(root + "/Documents/Bravik"));
    EXPECT_EQ(CurrentConfigDirectory(&result), root + "/Documents/Bravik"); // exists now
    EXPECT_EQ(result, 1);

    // A file in the way of the folder.
    fs::remove(root + "/Documents/Bravik");
    // A plain file now has the folder's name, so the folder neither exists nor can be created, and
    // the result is 0 although Documents is there.
    std::ofstream(root + "/Documents/Bravik") << "x";
    EXPECT_EQ(CurrentConfigDirectory(&result), "");
    EXPECT_EQ(result, 0);

    // Without any documents folder there is no configuration directory.
    platform::UnsetEnv("XDG_DOCUMENTS_DIR");
    platform::UnsetEnv("HOME");
    EXPECT_EQ(CurrentConfigDirectory(&result), "");
    EXPECT_EQ(result, 0);
}

TEST_F(ConfigDirectory, DeviceFilePaths)
{
    const std::string longName(kMaxDeviceName - 1, 'n');
    // Fills the whole field, one character more than longName and with no terminator, so the
    // search for the end of the name must stop at kMaxDeviceName.
    char unterminated[kMaxDeviceName];
    std::memset(unterminated, 'n', sizeof unterminated);
    // The pattern must hold exactly one "%s", and only that is replaced. It is not a printf
    // format: "100%% %d %s" with "arm" gives "100%% %d arm", where the "%%" stays two characters.
    struct Case
    {
        const char* what;
        const char* name;
        const char* pattern;
        const char* file; // nullptr: refused
    } cases[] = {
        {"config file", "Default VELGRIN", "%s.config", "Default VELGRIN.config"},
        {"name inside the pattern", "arm", "VELGRIN Temperature (%s)", "VELGRIN Temperature (arm)"},
        {"the name is not a format", "%s%n%x", "%s.config", "%s%n%x.config"},
        {"other '%' of the pattern are plain", "arm", "100%% %d %s", "100%% %d arm"},
        {"longest name", longName.c_str(), "%s", longName.c_str()},
        {"name without terminator in its field", unterminated, "%s", nullptr},
        {"empty name", "", "%s.config", nullptr},
        {"null name", nullptr, "%s.config", nullptr},
        {"dot", ".", "%s", nullptr},
        {"dot dot", "..", "%s", nullptr},
        {"leading dot", ".config", "%s", nullptr},
        {"parent folder", "../x", "%s.config", nullptr},
        {"absolute", "/etc/passwd", "%s", nullptr},
        {"slash inside", "a/b", "%s.config", nullptr},
        {"backslash inside", "a\\b", "%s.config", nullptr},
        {"pattern without %s", "arm", "fixed.config", nullptr},
        {"pattern with two %s", "arm", "VELGRIN Log (%s) %s", nullptr},
        {"pattern leaving the folder", "arm", "../%s.config", nullptr},
        {"null pattern", "arm", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        char path[kMaxConfigPath];
        std::memset(path, 'x', sizeof path);
        const bool ok = GetDeviceFilePath(c.name, c.pattern, path);
        EXPECT_EQ(ok, c.file != nullptr);
        EXPECT_EQ(std::string(path), c.file ? dir + "/" + c.file : "");
        // Whatever refuses a name here refuses it everywhere.
        if (c.file != nullptr)
        {
            EXPECT_TRUE(IsSafeDeviceName(c.name));
        }
        else if (c.name == nullptr || std::strcmp(c.name, "arm") != 0)
        {
            // A row refused with the name "arm" has its fault in the pattern, so it says nothing
            // about the name. The unterminated field can go through strcmp because the comparison
            // ends at the first character, 'n' against 'a'.
            EXPECT_FALSE(IsSafeDeviceName(c.name));
        }
    }
}

TEST_F(ConfigDirectory, DeviceFilePathMustFitTheBuffer)
{
    // A directory path of 200 characters leaves 59 for "/" and the file name.
    std::string longDir = root;
    longDir += "/" + std::string(200 - longDir.size() - 1, 'd');
    ASSERT_EQ(longDir.size(), 200u);
    fs::create_directory(longDir);
    platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", (longDir + "/").c_str());

    char path[kMaxConfigPath];
    // The buffer has 260 characters: 201 for the folder with its slash, 51 for this name and 7 for
    // ".config" make 259, and the terminator takes the last one. One more 'a' is refused, not cut
    // off.
    const std::string fits(kMaxConfigPath - 1 - 201 - 7, 'a'); // 259 characters in all
    ASSERT_TRUE(GetDeviceFilePath(fits.c_str(), "%s.config", path));
    EXPECT_EQ(std::string(path), longDir + "/" + fits + ".config"); // no second '/'
    EXPECT_EQ(std::strlen(path), static_cast<size_t>(kMaxConfigPath - 1));
    const std::string tooLong = fits + "a";
    EXPECT_FALSE(GetDeviceFilePath(tooLong.c_str(), "%s.config", path));
    EXPECT_STREQ(path, "");
}
