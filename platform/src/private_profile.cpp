/*
 * Parses INI-style text into an ordered list of sections and keys, then answers lookups on it.
 * FromText builds the list in one pass, and Load reads a whole file into memory before handing it
 * to FromText. Find scans the list in file order, ignoring ASCII case. ProfileInt and
 * ProfileString sit above any ProfileSource and add the default, number parsing and length limit
 * to what its Find returns.
 */
#include "platform/private_profile.h"

#include <cerrno>
#include <cstdio>
#include <limits>

namespace platform
{

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

} // namespace

ProfileFile ProfileFile::FromText(std::string_view text)
{
    ProfileFile profile;
    // Points into sections_, whose growth may move the elements, so it is taken afresh after each
    // push_back.
    Section* current = nullptr;
    int lineNumber = 0;
    // The second condition gives empty text one pass too, which sees a blank line and adds
    // nothing.
    while (!text.empty() || lineNumber == 0)
    {
        ++lineNumber;
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);

        std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[')
        {
            std::string_view name = line.substr(1);
            // Without a closing bracket, find gives npos and the rest of the line is the name: "[
            // Main ] x" and "[Main" both yield "Main".
            name = Trim(name.substr(0, name.find(']')));
            profile.sections_.push_back(Section{std::string(name), {}});
            current = &profile.sections_.back();
            continue;
        }
        // The first equals sign splits the line, so "a=b=c" is key "a" with value "b=c".
        size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos)
            continue; // a key line needs a section and an equals sign
        current->keys.push_back(Key{
            std::string(Trim(line.substr(0, eq))),
            ProfileEntry{std::string(Trim(line.substr(eq + 1))), lineNumber, std::string(raw)}});
    }
    return profile;
}

std::optional<ProfileFile> ProfileFile::Load(const std::string& path, int* error)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr)
    {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno.
    int readError = errno;
    std::fclose(file);
    if (failed)
    {
        if (error)
            *error = readError;
        return std::nullopt;
    }
    return FromText(text);
}

std::optional<ProfileEntry> ProfileFile::Find(std::string_view section, std::string_view key) const
{
    section = Trim(section);
    key = Trim(key);
    for (const Section& s : sections_)
    {
        if (!SameName(s.name, section))
            continue;
        // Only the first section of the name is searched, as the Windows calls do.
        for (const Key& k : s.keys)
            if (SameName(k.name, key))
                return k.entry;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int32_t> LeadingProfileInt(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i]))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    if (i >= value.size() || value[i] < '0' || value[i] > '9')
        return std::nullopt;
    // Accumulated as a magnitude that saturates one past the 32-bit range.
    constexpr int64_t kCap = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    int64_t magnitude = 0;
    // Digits past the cap are consumed but no longer added. The last multiplication starts below
    // 2^31, so it cannot overflow 64 bits.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        if (magnitude < kCap)
            magnitude = magnitude * 10 + (value[i] - '0');
    if (magnitude > kCap)
        magnitude = kCap;
    // The cap is one past the maximum so that "-2147483648" survives exactly, while "2147483648"
    // is cut to 2147483647 below.
    int64_t v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<int32_t>::max())
        v = std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t ProfileInt(const ProfileSource& profile, std::string_view section, std::string_view key,
                   int32_t defaultValue)
{
    // The default covers a missing key only; a key whose value has no leading number, such as
    // "abc", gives 0.
    std::optional<ProfileEntry> entry = profile.Find(section, key);
    if (!entry)
        return defaultValue;
    return LeadingProfileInt(entry->value).value_or(0);
}

std::string ProfileString(const ProfileSource& profile, std::string_view section,
                          std::string_view key, std::string_view defaultValue, size_t bufferSize)
{
    // The size counts a terminating null, as a C buffer would: 4 turns "abcdef" into "abc", and
    // the default is cut the same way.
    if (bufferSize == 0)
        return {};
    std::optional<ProfileEntry> entry = profile.Find(section, key);
    std::string value = entry ? std::move(entry->value) : std::string(defaultValue);
    if (value.size() > bufferSize - 1)
        value.resize(bufferSize - 1);
    return value;
}

} // namespace platform
