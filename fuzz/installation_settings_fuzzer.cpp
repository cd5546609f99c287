// libFuzzer target for the installation settings file and the access-code hashes it holds:
// the file may have been edited by anyone who could write it, so no text may make the
// parser keep a line it should refuse, and no stored form may let a code in that it was
// not made from. A code matches a stored form only when the form's hash is the PBKDF2 of
// that code over its salt, checked here apart from the verifier.
#include "config/access_code.h"
#include "fuzz_support.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using fuzz::Require;

namespace
{

constexpr std::string_view kCode = "KWX_FUZZ_CODE";
// PBKDF2 rounds cost the same under the fuzzer as at a login; forms asking more than this
// are only parsed, not run, so that one input cannot stall the run.
constexpr uint32_t kMaxFuzzIterations = 64;

bool Hex(std::string_view s, std::vector<uint8_t>& out)
{
    auto nibble = [](char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out.clear();
    if (s.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < s.size(); i += 2)
    {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

struct Form
{
    uint64_t iterations = 0;
    std::vector<uint8_t> salt, hash;
};

// The stored form read apart from the verifier: scheme, count, salt and hash.
bool ReadForm(std::string_view s, Form& f)
{
    std::vector<std::string_view> parts;
    for (size_t from = 0;;)
    {
        const size_t at = s.find('$', from);
        parts.push_back(s.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha224" || parts[1].empty() ||
        parts[1].size() > 12)
        return false;
    for (char c : parts[1])
    {
        if (c < '0' || c > '9')
            return false;
        f.iterations = f.iterations * 10 + static_cast<uint64_t>(c - '0');
    }
    return Hex(parts[2], f.salt) && Hex(parts[3], f.hash);
}

// Only forms cheap enough to run: a count the fuzzer can afford, or one it cannot parse.
bool Affordable(std::string_view stored)
{
    Form f;
    return !ReadForm(stored, f) || f.iterations <= kMaxFuzzIterations;
}

void CheckStored(std::string_view stored)
{
    if (!Affordable(stored))
        return;
    Require(!VerifyAccessCode("", stored)); // an empty code never matches
    const bool match = VerifyAccessCode(kCode, stored);
    Form f;
    if (!match)
        return;
    Require(ReadForm(stored, f) && f.iterations > 0 && !f.salt.empty() &&
            f.hash.size() == kSha224DigestSize);
    uint8_t expected[kSha224DigestSize];
    Pbkdf2HmacSha224(kCode.data(), kCode.size(), f.salt.data(), f.salt.size(),
                     static_cast<uint32_t>(f.iterations), expected, sizeof expected);
    Require(std::memcmp(expected, f.hash.data(), sizeof expected) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    InstallationSettings settings;
    settings.entries.emplace_back("left", "over"); // a parse starts from nothing
    std::string error;
    const bool ok = ParseInstallationSettings(text, "fuzz.conf", settings, error);
    if (!ok)
    {
        Require(error.rfind("fuzz.conf:", 0) == 0 && settings.entries.empty());
        return 0;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (const auto& [key, value] : settings.entries)
    {
        Require(!key.empty() && key.front() != '#' && key.find('=') == std::string::npos);
        Require(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
        Require(!blank(key.front()) && !blank(key.back()));
        Require(value.empty() || (!blank(value.front()) && !blank(value.back())));
        const std::vector<std::string> all = settings.Values(key);
        Require(!all.empty() && settings.Value(key) == all.front());
        if (!all.empty() && all.front() == value)
            CheckStored(value);
    }
    if (text.find("left") == std::string_view::npos)
        Require(settings.Values("left").empty());

    // A text taken as a stored form on its own, whatever the file around it.
    CheckStored(text.substr(0, 512));
    std::vector<std::string> many;
    for (const auto& entry : settings.entries)
        if (many.size() < 4 && Affordable(entry.second))
            many.push_back(entry.second);
    bool any = false;
    for (const std::string& s : many)
        any = VerifyAccessCode(kCode, s) || any;
    Require(VerifyAccessCodeAny(kCode, many) == any);
    return 0;
}
