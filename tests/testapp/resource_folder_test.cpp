// Where the window's pictures are found: the working directory's Resources first, then the
// installed data folder, then the copy beside the program in the build tree.
#include "testapp/resource_folder.h"

#include "support/temp_config_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace
{

namespace fs = std::filesystem;

// The shared fixture's room for other folders holds a working directory and a prefix.
class ResourceFolder : public TempConfigDir
{
protected:
    void SetUp() override
    {
        TempConfigDir::SetUp();
        m_Root = root;
        fs::create_directories(m_Root / "work");
        fs::create_directories(m_Root / "prefix" / "bin");
    }
    std::string Find() const
    {
        return testapp::FindResourceFolder(m_Root / "work", m_Root / "prefix" / "bin",
                                           "../share/velgrin");
    }

    fs::path m_Root;
};

TEST_F(ResourceFolder, TheWorkingDirectoryFirstThenTheInstalledDataThenBesideTheProgram)
{
    const fs::path installed = m_Root / "prefix" / "share" / "velgrin" / "Resources";
    const fs::path beside = m_Root / "prefix" / "bin" / "Resources";

    EXPECT_EQ(Find(), "./Resources") << "nothing anywhere: the working directory's, as ever";

    fs::create_directories(beside);
    EXPECT_EQ(Find(), beside.string()) << "the build tree's copy";

    fs::create_directories(installed);
    EXPECT_EQ(Find(), installed.string()) << "the installed folder wins over a stray copy";

    fs::create_directories(m_Root / "work" / "Resources");
    EXPECT_EQ(Find(), "./Resources") << "the operator's folder wins";
}

TEST_F(ResourceFolder, AFileNamedResourcesIsNoFolder)
{
    const fs::path installed = m_Root / "prefix" / "share" / "velgrin" / "Resources";
    fs::create_directories(installed);
    std::FILE* f = std::fopen((m_Root / "work" / "Resources").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(Find(), installed.string());
}

} // namespace
