#pragma once
// The Advance page's lock: the accepted passwords are settings of the installation, kept
// only as salted hashes; a password that unlocks the page is not kept, an explicit flag is.
#include "config/access_code.h"

#include <string>
#include <string_view>
#include <vector>

namespace configapp
{

constexpr const char* kAdvancePasswordSetting = "configapp.advance_password";

class AdvanceAccess
{
public:
    AdvanceAccess() = default;
    explicit AdvanceAccess(std::vector<std::string> storedPasswords)
        : m_Stored(std::move(storedPasswords))
    {
    }
    // The accepted passwords of an installation's settings.
    static AdvanceAccess FromSettings(const InstallationSettings& settings);

    // Unlocks when `password` is not empty and matches an accepted one (case counts);
    // otherwise locks. The result is the new state.
    bool TryUnlock(std::string_view password);
    void Lock() { m_Unlocked = false; }
    bool Unlocked() const { return m_Unlocked; }
    bool HasPasswords() const { return !m_Stored.empty(); }

private:
    std::vector<std::string> m_Stored;
    bool m_Unlocked = false;
};

} // namespace configapp
