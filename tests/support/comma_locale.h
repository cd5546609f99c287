#pragma once
// Switches the process to a locale with a decimal comma, as a Qt program does for a user
// whose locale has one; inactive when none is installed (scripts/install-deps adds
// de_DE.UTF-8).
#include <clocale>
#include <initializer_list>

class CommaLocale
{
public:
    CommaLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
            if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',')
            {
                active = true;
                return;
            }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    bool active = false;
};
