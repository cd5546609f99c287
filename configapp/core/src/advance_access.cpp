/*
 * Checks a typed password against the access codes stored in the settings; a failed or empty
 * attempt locks again.
 */
#include "configapp/advance_access.h"

namespace configapp
{

AdvanceAccess AdvanceAccess::FromSettings(const InstallationSettings& settings)
{
    return AdvanceAccess(settings.Values(kAdvancePasswordSetting));
}

bool AdvanceAccess::TryUnlock(std::string_view password)
{
    m_Unlocked = !password.empty() && VerifyAccessCodeAny(password, m_Stored);
    return m_Unlocked;
}

} // namespace configapp
