// velgrin-access-code: reads one access code from standard input (its first line) and prints
// its stored form, a salted PBKDF2-HMAC-SHA-224 hash, for the test application's settings
// file. scripts/set-access-code is the way to call it.
#include "config/access_code.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    std::string code;
    if (!std::getline(std::cin, code) || code.empty())
    {
        std::fprintf(stderr, "velgrin-access-code: no code on standard input\n");
        return 2;
    }
    if (!code.empty() && code.back() == '\r')
        code.pop_back();
    uint8_t salt[16];
    if (getrandom(salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt))
    {
        std::perror("velgrin-access-code: getrandom");
        return 1;
    }
    std::cout << HashAccessCode(code, salt, sizeof salt) << "\n";
    return 0;
}
