#pragma once
// Version information of a file: the block that each shipped binary carries in its ELF
// section ".velgrin.version" (written by cmake/VelgrinVersionBlock.cmake), and a reader
// that takes a file name. The reader trusts nothing in the file: every offset and length
// is checked against the file and the block before it is used.
//
// Block layout, little-endian, no padding:
//   0  "VLGNVER1"                magic
//   8  u32 size                  of the whole block
//  12  u16 fileVersion[4]
//  20  u16 productVersion[4]
//  28  u16 translationCount      then translationCount x (u16 language, u16 codePage)
//      u16 stringCount           then stringCount x (u16 keyLength, u16 valueLength,
//                                key bytes, value bytes); the strings belong to the first
//                                translation
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform
{

constexpr const char* kVersionSectionName = ".velgrin.version";
constexpr std::string_view kVersionBlockMagic = "VLGNVER1";

// Windows error codes the reader answers.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotEnoughMemory = 8;
constexpr int kErrorInvalidData = 13;
constexpr int kErrorBadExeFormat = 193;
constexpr int kErrorResourceTypeNotFound = 1813;

struct VersionTranslation
{
    uint16_t language;
    uint16_t codePage;
};

struct VersionInfo
{
    std::array<uint16_t, 4> fileVersion{};
    std::array<uint16_t, 4> productVersion{};
    std::vector<VersionTranslation> translations;
    std::vector<std::pair<std::string, std::string>> strings;

    // The value of `key` (exact), or nullptr.
    const std::string* Find(std::string_view key) const;
};

// The raw block of a file's version section. 0 and the bytes; otherwise a Windows error
// code: 2/5 the file cannot be opened, 193 not an ELF file (or its headers run past its
// end, as in a truncated copy), 1813 an ELF file without the section.
int ReadVersionBlock(const std::string& path, std::vector<uint8_t>& block);

// Parses a raw block; false (and `info` unspecified) when any length runs past the block
// or the magic is wrong.
bool ParseVersionBlock(const uint8_t* data, size_t size, VersionInfo& info);

// "4.2.0.0" from four parts.
std::string VersionText(const std::array<uint16_t, 4>& parts);

// The running program's own file, as the module file name is on Windows; empty when the
// system does not tell.
std::string OwnExecutablePath();

// Compile-time construction of a block; the generated source of each binary uses it.
namespace version_block
{

struct Strings
{
    std::string_view companyName;
    std::string_view fileDescription;
    std::string_view fileVersion;
    std::string_view productName;
    std::string_view productVersion;
    std::string_view originalFilename;
    std::string_view legalCopyright;
};

constexpr std::pair<std::string_view, std::string_view> Entry(const Strings& s, int i)
{
    switch (i)
    {
    case 0:
        return {"CompanyName", s.companyName};
    case 1:
        return {"FileDescription", s.fileDescription};
    case 2:
        return {"FileVersion", s.fileVersion};
    case 3:
        return {"ProductName", s.productName};
    case 4:
        return {"ProductVersion", s.productVersion};
    case 5:
        return {"OriginalFilename", s.originalFilename};
    default:
        return {"LegalCopyright", s.legalCopyright};
    }
}
constexpr int kStringCount = 7;

constexpr size_t Size(const Strings& s)
{
    size_t n = 8 + 4 + 8 + 8 + 2 + 4 + 2;
    for (int i = 0; i < kStringCount; ++i)
        n += 4 + Entry(s, i).first.size() + Entry(s, i).second.size();
    return n;
}

template <size_t N> struct Block
{
    uint8_t bytes[N];
};

template <size_t N>
constexpr Block<N> Make(const std::array<uint16_t, 4>& fileVersion,
                        const std::array<uint16_t, 4>& productVersion,
                        VersionTranslation translation, const Strings& s)
{
    Block<N> b{};
    size_t at = 0;
    auto u16 = [&](uint32_t v)
    {
        b.bytes[at++] = static_cast<uint8_t>(v & 0xff);
        b.bytes[at++] = static_cast<uint8_t>((v >> 8) & 0xff);
    };
    auto text = [&](std::string_view t)
    {
        for (char c : t)
            b.bytes[at++] = static_cast<uint8_t>(c);
    };
    text(kVersionBlockMagic);
    u16(N & 0xffff);
    u16(N >> 16);
    for (auto v : fileVersion)
        u16(v);
    for (auto v : productVersion)
        u16(v);
    u16(1);
    u16(translation.language);
    u16(translation.codePage);
    u16(kStringCount);
    for (int i = 0; i < kStringCount; ++i)
    {
        auto [key, value] = Entry(s, i);
        u16(static_cast<uint32_t>(key.size()));
        u16(static_cast<uint32_t>(value.size()));
        text(key);
        text(value);
    }
    return b;
}

} // namespace version_block

} // namespace platform
