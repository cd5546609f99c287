/*
 * Derives the user mode and the enabled device models from environment entries of the form
 * NAME=value. Both readers work on a list handed in by the caller and append what they detect to
 * the log. The mode depends on the entry's value, the model flags on the presence of a name alone.
 */
#include "configapp/environment_modes.h"

#include <charconv>

namespace configapp
{

namespace
{

// The size test comes first, so that the index of '=' is valid. Requiring '=' right after the name
// keeps a longer name with the same beginning from matching.
bool NameIs(const std::string& entry, std::string_view name)
{
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           entry.compare(0, name.size(), name) == 0;
}

} // namespace

const std::string* FindEnvironmentEntry(const std::vector<std::string>& entries,
                                        std::string_view name)
{
    for (const std::string& e : entries)
        if (NameIs(e, name))
            return &e;
    return nullptr;
}

// Takes the text between the first and the second '=': "A=1=2" gives "1", and "A=1" gives "1" as
// no second one limits it.
std::string EntryValue(const std::string& entry)
{
    const size_t first = entry.find('=');
    if (first == std::string::npos)
        return {};
    const size_t second = entry.find('=', first + 1);
    return entry.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

int ReadUserMode(const std::vector<std::string>& entries, std::vector<std::string>& log)
{
    const std::string* entry = FindEnvironmentEntry(entries, "KWX_PROLIFERATING");
    if (entry == nullptr)
        return kUserModeGeneral;
    const std::string value = EntryValue(*entry);
    int mode = 0;
    const char* end = value.data() + value.size();
    const char* first = value.data();
    // from_chars accepts a minus sign but no plus sign, so a leading '+' is skipped by hand.
    if (first != end && *first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, end, mode);
    // The number must fill the whole value: "3x", an empty value and one too large for int all
    // give the unknown mode. Any other number without the administrator bit, 0 included, means
    // manufacturing.
    if (value.empty() || ec != std::errc() || ptr != end)
    {
        log.emplace_back("Failed to convert Mode settings to valid integer.");
        return kUserModeUnknown;
    }
    if (mode & kAdministratorBit)
    {
        log.emplace_back("Administrator Mode detected.");
        return kUserModeAdministrator;
    }
    log.emplace_back("Manufacturing Mode detected.");
    return kUserModeManufacturing;
}

int ReadModelEnables(const std::vector<std::string>& entries, std::vector<std::string>& log)
{
    struct Flag
    {
        const char* name;
        int bit;
        const char* message;
    };
    static constexpr Flag kFlags[] = {
        {"ZQV_ALLOW_NULL_VELGRIN", kEnableNullModel, "NULL device detected."},
        {"ZQV_ENABLE_CORAVEX_DEVICE", kEnableZylith, "Zylith device detected."},
        {"ZQV_ENABLE_BRANTEL_DEVICE", kEnableBrantel, "2DOF device detected."},
    };
    // In the order the entries come, as the status box has always shown them.
    int flags = 0;
    // Testing the bit first logs each message once, even when a name occurs twice.
    for (const std::string& e : entries)
        for (const Flag& f : kFlags)
            if (!(flags & f.bit) && NameIs(e, f.name))
            {
                flags |= f.bit;
                log.emplace_back(f.message);
            }
    return flags;
}

} // namespace configapp
