// The version blocks that CMake builds into binaries, read back from the files.
#include "platform/version_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform;

namespace
{

std::vector<char> Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes on after a failed read, since a function with a result cannot use ASSERT; the parse of the
// empty block then fails as well.
VersionInfo Read(const std::string& path)
{
    std::vector<uint8_t> block;
    EXPECT_EQ(ReadVersionBlock(path, block), 0) << path;
    VersionInfo info;
    EXPECT_TRUE(ParseVersionBlock(block.data(), block.size(), info)) << path;
    return info;
}

class Scratch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-version-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const char* data, size_t size)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(data, static_cast<std::streamsize>(size));
        return path;
    }
    std::string dir;
};

} // namespace

TEST(VersionBlock, ThisProgramCarriesTheVersionItsBuildGave)
{
    const VersionInfo info = Read(OwnExecutablePath());
    EXPECT_EQ(VersionText(info.fileVersion), "7.1.3.9");
    EXPECT_EQ(VersionText(info.productVersion), "7.1.3.9");
    ASSERT_EQ(info.translations.size(), 1u);
    // The Windows numbers for US English and for code page 1200, Unicode.
    EXPECT_EQ(info.translations[0].language, 0x0409);
    EXPECT_EQ(info.translations[0].codePage, 0x04b0);
    // Find answers nullptr for a string the block does not hold, so each one is asserted before it
    // is dereferenced.
    ASSERT_NE(info.Find("FileDescription"), nullptr);
    EXPECT_EQ(*info.Find("FileDescription"), "Version reader test (\"quoted\")");
    ASSERT_NE(info.Find("OriginalFilename"), nullptr);
    EXPECT_EQ(*info.Find("OriginalFilename"), "platform_integration_tests");
    EXPECT_EQ(info.Find("Comments"), nullptr);
}

TEST(VersionBlock, TheShippedLibraryCarriesTheProjectVersion)
{
    const VersionInfo info = Read(VELGRIN_IOLIB_FILE);
    // A version text has four parts, so the project version is compared with .0 added as the last.
    EXPECT_EQ(VersionText(info.productVersion), VELGRIN_PROJECT_VERSION ".0");
    ASSERT_NE(info.Find("ProductVersion"), nullptr);
    EXPECT_EQ(*info.Find("ProductVersion"), VELGRIN_PROJECT_VERSION ".0");
    ASSERT_NE(info.Find("CompanyName"), nullptr);
    EXPECT_EQ(*info.Find("CompanyName"), "Bravik");
    ASSERT_NE(info.Find("FileDescription"), nullptr);
    EXPECT_EQ(*info.Find("FileDescription"), "VELGRIN Device Driver");
}

TEST_F(Scratch, TruncatedCopiesOfTheLibraryAreRefusedNotRead)
{
    const std::vector<char> whole = Bytes(VELGRIN_IOLIB_FILE);
    ASSERT_GT(whole.size(), 4096u);
    // Inside the ELF header, inside the program, and just short of the section table at
    // the end of the file.
    for (size_t size : {size_t{0}, size_t{3}, size_t{40}, size_t{63}, size_t{64}, size_t{4096},
                        whole.size() / 2, whole.size() - 1})
    {
        // A 64-bit ELF header is 64 bytes long: 63 lacks its last byte, while 64 is a whole header
        // with nothing behind the offsets it names.
        const std::string path = Write("truncated.so", whole.data(), size);
        // Filled beforehand so that the empty block afterwards shows the failure cleared it.
        std::vector<uint8_t> block{1, 2, 3};
        EXPECT_EQ(ReadVersionBlock(path, block), kErrorBadExeFormat) << size;
        EXPECT_TRUE(block.empty()) << size;
    }
}

TEST_F(Scratch, EveryDamagedBlockIsRefused)
{
    std::vector<uint8_t> block;
    ASSERT_EQ(ReadVersionBlock(VELGRIN_IOLIB_FILE, block), 0);
    VersionInfo info;
    ASSERT_TRUE(ParseVersionBlock(block.data(), block.size(), info));
    // Bytes 8 and 9 hold the size as a little-endian 16-bit number: 0x34 and 0x03 would be 0x0334
    // = 820. The block itself may be longer than that, so the loop stops at this size and not at
    // the end of the block.
    const size_t declared = block[8] | (block[9] << 8);
    // Every cut short of the declared size.
    for (size_t n = 0; n < declared; ++n)
        EXPECT_FALSE(ParseVersionBlock(block.data(), n, info)) << n;
    // A length that points past the end, a wrong magic, a size beyond the data.
    struct Damage
    {
        // Offset 9 is the high byte of the size, so 0xff there claims at least 0xff00 = 65280
        // bytes.
        size_t at;
        uint8_t value;
    } damages[] = {{0, 'X'}, {8, 0xff}, {9, 0xff}, {28, 0xff}, {29, 0xff}};
    for (const Damage& d : damages)
    {
        // A fresh copy each time, so a row shows one damaged byte on its own.
        std::vector<uint8_t> copy = block;
        copy[d.at] = d.value;
        EXPECT_FALSE(ParseVersionBlock(copy.data(), copy.size(), info)) << d.at;
    }
    EXPECT_FALSE(ParseVersionBlock(nullptr, 0, info));
}

TEST_F(Scratch, ForeignAndMissingFiles)
{
    // More than 64 bytes, so the refusal comes from the content and not from a short file.
    const char text[] = "not a program at all, but long enough to hold an ELF header.........";
    struct Case
    {
        std::string path;
        // Three outcomes are kept apart: no such file, a file that is no program, and a sound
        // program without a version block.
        int error;
    } cases[] = {
        {dir + "/missing.so", kErrorFileNotFound},
        {Write("text.so", text, sizeof text), kErrorBadExeFormat},
        {dir, kErrorBadExeFormat},                            // a directory
        {VELGRIN_PLAIN_ELF_FILE, kErrorResourceTypeNotFound}, // a program without a block
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> block;
        EXPECT_EQ(ReadVersionBlock(c.path, block), c.error) << c.path;
    }
}
