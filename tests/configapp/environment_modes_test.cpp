/*
 * Checks how NAME=value environment entries turn into a user mode and into a set of device-model
 * flags. Both readers take the entries as a list and append their findings to a log, so the tests
 * pass literal lists and compare the result together with the log. The mode depends on the value
 * of its variable, while the model flags depend on the presence of theirs.
 */
#include "configapp/environment_modes.h"

#include <gtest/gtest.h>

using configapp::ReadModelEnables;
using configapp::ReadUserMode;

TEST(UserMode, FromTheVariableMatchedByItsExactName)
{
    struct Case
    {
        std::vector<std::string> entries;
        // 4096, 4097 and -4096 all have bit 0x1000 set and give 2; 0 and 1 lack it and give 1. No
        // entry of the name gives 0, and a value that is no integer or does not fit gives -1.
        int mode;
        const char* line; // nullptr: nothing logged
    } cases[] = {
        {{"HOME=/root"}, 0, nullptr},
        {{"KWX_PROLIFERATING=4096"}, 2, "Administrator Mode detected."},
        {{"KWX_PROLIFERATING=4097"}, 2, "Administrator Mode detected."},
        {{"KWX_PROLIFERATING=1"}, 1, "Manufacturing Mode detected."},
        {{"KWX_PROLIFERATING=0"}, 1, "Manufacturing Mode detected."},
        {{"KWX_PROLIFERATING=-4096"}, 2, "Administrator Mode detected."},
        {{"KWX_PROLIFERATING=4096=x"}, 2, "Administrator Mode detected."}, // up to a second '='
        {{"KWX_PROLIFERATING=yes"}, -1, "Failed to convert Mode settings to valid integer."},
        {{"KWX_PROLIFERATING="}, -1, "Failed to convert Mode settings to valid integer."},
        {{"KWX_PROLIFERATING= 1"}, -1, "Failed to convert Mode settings to valid integer."},
        {{"KWX_PROLIFERATING=99999999999"},
         -1,
         "Failed to convert Mode settings to valid integer."},
        // Only the exact name counts: not in another case, not inside another entry.
        {{"kwx_proliferating=4096"}, 0, nullptr},
        {{"NOTE=set KWX_PROLIFERATING=4096 for admin"}, 0, nullptr},
        {{"KWX_PROLIFERATING_OLD=4096"}, 0, nullptr},
        {{"XKWX_PROLIFERATING=4096"}, 0, nullptr},
        // The first entry of the name wins.
        {{"KWX_PROLIFERATING=1", "KWX_PROLIFERATING=4096"}, 1, "Manufacturing Mode detected."},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> log;
        EXPECT_EQ(ReadUserMode(c.entries, log), c.mode) << c.entries[0];
        if (c.line)
            EXPECT_EQ(log, std::vector<std::string>{c.line}) << c.entries[0];
        else
            EXPECT_TRUE(log.empty()) << c.entries[0];
    }
}

TEST(ModelEnables, PresenceOnlyInTheOrderOfTheEntries)
{
    std::vector<std::string> log;
    // An empty value and "0" enable a model just as "1" does, and the repeated entry adds no
    // second log line.
    EXPECT_EQ(ReadModelEnables({"ZQV_ENABLE_BRANTEL_DEVICE=", "PATH=/bin",
                                "ZQV_ALLOW_NULL_VELGRIN=0", "ZQV_ALLOW_NULL_VELGRIN=1"},
                               log),
              configapp::kEnableBrantel | configapp::kEnableNullModel);
    EXPECT_EQ(log, (std::vector<std::string>{"2DOF device detected.", "NULL device detected."}));

    log.clear();
    EXPECT_EQ(ReadModelEnables({"ZQV_ENABLE_CORAVEX_DEVICE=1"}, log), configapp::kEnableZylith);
    EXPECT_EQ(log, std::vector<std::string>{"Zylith device detected."});

    log.clear();
    // A name in another case, or one inside another entry's value, enables nothing.
    EXPECT_EQ(ReadModelEnables({"zqv_allow_null_velgrin=1", "X=ZQV_ENABLE_CORAVEX_DEVICE=1"}, log),
              0);
    EXPECT_TRUE(log.empty());
}
