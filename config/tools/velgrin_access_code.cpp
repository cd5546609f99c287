// velgrin-access-code: writes the salted hash of a new access code into an installation
// settings file. The code is read from the standard input (its first line), never from the
// command line, where the process list would show it. scripts/set-access-code asks for it.
#include "config/access_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{

int Usage()
{
    std::fprintf(stderr, "usage: velgrin-access-code [--add] [--iterations N] SETTINGS-FILE KEY\n"
                         "  reads the code from the first line of the standard input;\n"
                         "  replaces every line of KEY (or adds one more with --add)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool add = false;
    unsigned long iterations = kAccessCodeIterations;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i)
    {
        if (std::strcmp(argv[i], "--add") == 0)
            add = true;
        else if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            iterations = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || iterations == 0 || iterations > kAccessCodeMaxIterations)
                return Usage();
        }
        else
            return Usage();
    }
    if (argc - i != 2)
        return Usage();
    std::string code;
    std::getline(std::cin, code);
    if (!code.empty() && code.back() == '\r')
        code.pop_back();
    if (code.empty())
    {
        std::fprintf(stderr, "velgrin-access-code: an empty code is not accepted\n");
        return 1;
    }
    const std::string stored = HashAccessCode(code, static_cast<uint32_t>(iterations));
    if (stored.empty())
    {
        std::fprintf(stderr, "velgrin-access-code: no random bytes for the salt\n");
        return 1;
    }
    std::string error;
    if (!WriteAccessCode(argv[i], argv[i + 1], stored, add, error))
    {
        std::fprintf(stderr, "velgrin-access-code: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
