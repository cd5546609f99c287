/*
 * Checks that the version marks in an About text are replaced by versions read from binary files.
 * FillAboutVersions gets the text, the program's path, and the library's folder and file name; a
 * source that cannot be read leaves its mark in the text and adds one log line. The fixture gives
 * each test its own temporary folder and splits the built library's path into folder and name.
 */
#include "configapp/file_version_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;
using configapp::AboutSources;
using configapp::FileVersionInfo;
using configapp::FillAboutVersions;

namespace
{

// "Version 5.0.x" stands here twice on purpose: the first one is replaced and the second has to
// survive.
const char* const kLabel =
    "<p>Utility Version 5.0.x and Version 5.0.x</p><p>Driver Version 5.0.y</p>";

class AboutPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-about-XXXXXX";
        // mkdtemp writes the final name into tmpl, which is why it is a writable array.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        library = fs::path(VELGRIN_IOLIB_FILE).filename().string();
        libraryFolder = fs::path(VELGRIN_IOLIB_FILE).parent_path().string();
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir, library, libraryFolder;
};

} // namespace

TEST_F(AboutPage, BothVersionsFromBuiltBinaries)
{
    std::vector<std::string> log;
    // The library stands in for the program too: both carry the project version.
    const std::string text =
        FillAboutVersions(kLabel, {VELGRIN_IOLIB_FILE, libraryFolder + "/", library}, log);
    // The utility's version appears without the fourth part ".0"; the driver's keeps it.
    EXPECT_EQ(text, "<p>Utility Version " VELGRIN_PROJECT_VERSION " and Version 5.0.x</p>"
                    "<p>Driver Version " VELGRIN_PROJECT_VERSION ".0</p>");
    EXPECT_TRUE(log.empty()) << log.front();

    const FileVersionInfo info(VELGRIN_IOLIB_FILE);
    EXPECT_EQ(info.Status(), FileVersionInfo::kRead);
    EXPECT_EQ(info.QueryValue("FileVersion"), VELGRIN_PROJECT_VERSION ".0");
    EXPECT_EQ(info.QueryValue("NoSuchValue"), "");
}

TEST_F(AboutPage, UnreadableFilesLeaveTheirMarksAndSayWhy)
{
    // A damaged copy of the library (cut in half) in a folder of its own.
    std::ifstream in(VELGRIN_IOLIB_FILE, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The temporary stream closes at the end of this statement, so the half file is on disk before
    // it is read.
    std::ofstream(dir + "/" + library, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));

    struct Case
    {
        // The second number tells the failures apart: 2 for the missing file, 193 for the cut
        // library, 1813 for the plain ELF file. An empty folder is reported without numbers.
        AboutSources sources;
        std::vector<std::string> log;
    } cases[] = {
        {{dir + "/missing", dir, library},
         {"Failed to retrieve the EXE version information, (status, error) = (3, 2)",
          "Failed to retrieve the JRV version information, (status, error) = (3, 193)"}},
        {{VELGRIN_PLAIN_ELF_FILE, "", library},
         {"Failed to retrieve the EXE version information, (status, error) = (3, 1813)",
          "Failed to retrieve the JRV version information - Windows directory is unknown"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> log;
        EXPECT_EQ(FillAboutVersions(kLabel, c.sources, log), kLabel);
        EXPECT_EQ(log, c.log);
    }
}
