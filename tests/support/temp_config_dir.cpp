/*
 * Gives each test a scratch tree under /tmp and points the configuration variables into it. SetUp
 * records the old values before it changes any; TearDown removes the tree and then restores them
 * by destroying the record. The file helpers use binary mode, so line endings pass through
 * unchanged.
 */
#include "support/temp_config_dir.h"

#include "platform/env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

SavedEnvironment::SavedEnvironment(std::vector<const char*> names)
{
    for (const char* n : names)
        saved_.emplace_back(n, platform::GetEnv(n));
}

SavedEnvironment::~SavedEnvironment()
{
    for (const auto& [name, value] : saved_)
    {
        // A variable that did not exist before is removed again, which differs from setting it
        // empty.
        if (value)
            platform::SetEnv(name.c_str(), value->c_str());
        else
            platform::UnsetEnv(name.c_str());
    }
}

void TempConfigDir::SetUp()
{
    env_.emplace(std::vector<const char*>{"VELGRIN_CONFIG_DIRECTORY", "XDG_DOCUMENTS_DIR", "HOME",
                                          "ZQV_ALLOW_NULL_VELGRIN"});
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/velgrin-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root + "/config";
    fs::create_directory(dir);
    ASSERT_TRUE(platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", dir.c_str()));
    // Never fall back to the real documents folder of whoever runs the tests.
    ASSERT_TRUE(platform::SetEnv("XDG_DOCUMENTS_DIR", (root + "/Documents").c_str()));
    platform::UnsetEnv("ZQV_ALLOW_NULL_VELGRIN");
}

void TempConfigDir::TearDown()
{
    std::error_code ec;
    // Without owner access to root, remove_all could not empty it. The error code keeps a failure
    // here from throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
    env_.reset();
}

void TempConfigDir::WriteText(const std::string& name, const std::string& text) const
{
    std::ofstream(Path(name), std::ios::binary) << text;
}

std::string TempConfigDir::ReadText(const std::string& name) const
{
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempConfigDir::ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(VELGRIN_TEST_DATA_DIR) + "/config/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
