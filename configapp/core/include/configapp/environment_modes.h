#pragma once
// The user mode and the enabled models, read from the process environment taken once at
// start-up ("NAME=value" entries). A variable is present only when an entry's name is
// exactly its name: a value that merely mentions it changes nothing.
#include <string>
#include <string_view>
#include <vector>

namespace configapp
{

// 0 General, 1 Manufacturing, 2 Administrator; -1 when the mode text is no integer.
constexpr int kUserModeGeneral = 0;
constexpr int kUserModeManufacturing = 1;
constexpr int kUserModeAdministrator = 2;
constexpr int kUserModeUnknown = -1;
constexpr int kAdministratorBit = 0x1000;

// ModelEnableFlags bits.
constexpr int kEnableNullModel = 1;
constexpr int kEnableZylith = 2;
constexpr int kEnableBrantel = 4;

// The entry of `name`, or nullptr; the first one in list order.
const std::string* FindEnvironmentEntry(const std::vector<std::string>& entries,
                                        std::string_view name);

// The value of an entry: the text after its first '=' up to a second one.
std::string EntryValue(const std::string& entry);

// KWX_PROLIFERATING: absent 0; a decimal integer with bit 0x1000 2, any other integer 1;
// anything else -1. The lines for the status box are appended to `log`.
int ReadUserMode(const std::vector<std::string>& entries, std::vector<std::string>& log);

// ZQV_ALLOW_NULL_VELGRIN, ZQV_ENABLE_CORAVEX_DEVICE, ZQV_ENABLE_BRANTEL_DEVICE: presence
// only, whatever the value.
int ReadModelEnables(const std::vector<std::string>& entries, std::vector<std::string>& log);

} // namespace configapp
