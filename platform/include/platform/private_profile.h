#pragma once
// Private-profile (INI) files as the Windows profile calls read them: "[section]" lines,
// "key = value" lines, ";" comment lines. Section and key names are compared without regard
// to ASCII case, blanks (and a carriage return) around names and values do not count, the
// first section of a name and the first key line of a name inside it win. Callers ask by
// section and key; the file is read once when it is loaded, not at every call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

// One key line found by name: its value and where it came from, so that a caller that
// refuses the value can tell the operator which line to mend.
struct ProfileEntry
{
    std::string value; // blanks at both ends removed
    int line = 0;      // 1-based line number in the file
    std::string text;  // the whole line as written, line break removed
};

class ProfileSource
{
public:
    virtual ~ProfileSource() = default;
    // The first key line named `key` in the first section named `section`; nothing when the
    // section or the key is missing.
    virtual std::optional<ProfileEntry> Find(std::string_view section,
                                             std::string_view key) const = 0;
};

// A profile read into memory, from a file or from text.
class ProfileFile final : public ProfileSource
{
public:
    ProfileFile() = default; // empty: every section and key is missing

    static ProfileFile FromText(std::string_view text);
    // Nothing when the file cannot be opened or read; `error` then holds the errno.
    static std::optional<ProfileFile> Load(const std::string& path, int* error = nullptr);

    std::optional<ProfileEntry> Find(std::string_view section, std::string_view key) const override;

private:
    struct Key
    {
        std::string name;
        ProfileEntry entry;
    };
    struct Section
    {
        std::string name;
        std::vector<Key> keys;
    };
    std::vector<Section> sections_;
};

// The leading, optionally signed, decimal integer of a value (leading blanks skipped, the
// rest ignored), clamped to 32 bits; nothing when the value does not begin with one.
std::optional<int32_t> LeadingProfileInt(std::string_view value);

// GetPrivateProfileInt: `defaultValue` when the section or key is missing, 0 when the value
// holds no leading integer, else that integer.
int32_t ProfileInt(const ProfileSource& profile, std::string_view section, std::string_view key,
                   int32_t defaultValue);

// GetPrivateProfileString: the value, or `defaultValue` when the section or key is missing,
// cut to `bufferSize` - 1 characters as the caller's buffer would cut it.
std::string ProfileString(const ProfileSource& profile, std::string_view section,
                          std::string_view key, std::string_view defaultValue, size_t bufferSize);

} // namespace platform
