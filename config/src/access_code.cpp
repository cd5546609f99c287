#include "config/access_code.h"

#include "config/sha224.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <vector>

namespace
{

struct HmacKey
{
    Sha224Context inner;
    Sha224Context outer;
};

void HmacInit(const void* key, size_t length, HmacKey* hmac)
{
    uint8_t block[kSha224BlockSize] = {};
    if (length > static_cast<size_t>(kSha224BlockSize))
        sha224(key, length, block);
    else if (length > 0)
        std::memcpy(block, key, length);
    uint8_t pad[kSha224BlockSize];
    for (int i = 0; i < kSha224BlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    sha224_init(&hmac->inner);
    sha224_update(&hmac->inner, pad, sizeof pad);
    for (int i = 0; i < kSha224BlockSize; ++i)
        pad[i] = block[i] ^ 0x5c;
    sha224_init(&hmac->outer);
    sha224_update(&hmac->outer, pad, sizeof pad);
}

void Hmac(const HmacKey& key, const void* data, size_t length, uint8_t out[kSha224DigestSize])
{
    Sha224Context c = key.inner;
    sha224_update(&c, data, length);
    uint8_t inner[kSha224DigestSize];
    sha224_final(&c, inner);
    c = key.outer;
    sha224_update(&c, inner, sizeof inner);
    sha224_final(&c, out);
}

std::string Hex(const uint8_t* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i)
    {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

bool Unhex(std::string_view text, std::vector<uint8_t>* out)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(text.data() + i, text.data() + i + 2, v, 16);
        if (ec != std::errc() || p != text.data() + i + 2)
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

constexpr std::string_view kScheme = "pbkdf2-sha224";
// A stored value asking for more would stall the program that checks it.
constexpr uint32_t kMaxIterations = 10'000'000;

} // namespace

void Pbkdf2Sha224(const void* password, size_t passwordLength, const void* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t length)
{
    HmacKey key;
    HmacInit(password, passwordLength, &key);
    if (iterations < 1)
        iterations = 1;
    std::vector<uint8_t> first(saltLength + 4);
    if (saltLength > 0)
        std::memcpy(first.data(), salt, saltLength);
    for (uint32_t block = 1; length > 0; ++block)
    {
        first[saltLength] = static_cast<uint8_t>(block >> 24);
        first[saltLength + 1] = static_cast<uint8_t>(block >> 16);
        first[saltLength + 2] = static_cast<uint8_t>(block >> 8);
        first[saltLength + 3] = static_cast<uint8_t>(block);
        uint8_t u[kSha224DigestSize];
        uint8_t t[kSha224DigestSize];
        Hmac(key, first.data(), first.size(), u);
        std::memcpy(t, u, sizeof t);
        for (uint32_t i = 1; i < iterations; ++i)
        {
            Hmac(key, u, sizeof u, u);
            for (int j = 0; j < kSha224DigestSize; ++j)
                t[j] ^= u[j];
        }
        const size_t n = length < sizeof t ? length : sizeof t;
        std::memcpy(out, t, n);
        out += n;
        length -= n;
    }
}

std::string HashAccessCode(std::string_view code, const uint8_t* salt, size_t saltLength,
                           uint32_t iterations)
{
    if (iterations < 1)
        iterations = 1;
    uint8_t digest[kAccessCodeDigestSize];
    Pbkdf2Sha224(code.data(), code.size(), salt, saltLength, iterations, digest, sizeof digest);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, saltLength) +
           "$" + Hex(digest, sizeof digest);
}

bool VerifyAccessCode(std::string_view code, std::string_view stored)
{
    stored = Trim(stored);
    std::string_view parts[4];
    for (int i = 0; i < 4; ++i)
    {
        const size_t end = i < 3 ? stored.find('$') : stored.size();
        if (end == std::string_view::npos)
            return false;
        parts[i] = stored.substr(0, end);
        stored.remove_prefix(i < 3 ? end + 1 : end);
    }
    if (parts[0] != kScheme)
        return false;
    uint32_t iterations = 0;
    auto [p, ec] =
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations, 10);
    if (ec != std::errc() || p != parts[1].data() + parts[1].size() || iterations < 1 ||
        iterations > kMaxIterations)
        return false;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> expected;
    if (!Unhex(parts[2], &salt) || !Unhex(parts[3], &expected) ||
        expected.size() != static_cast<size_t>(kAccessCodeDigestSize))
        return false;
    uint8_t digest[kAccessCodeDigestSize];
    Pbkdf2Sha224(code.data(), code.size(), salt.data(), salt.size(), iterations, digest,
                 sizeof digest);
    uint8_t difference = 0;
    for (int i = 0; i < kAccessCodeDigestSize; ++i)
        difference |= static_cast<uint8_t>(digest[i] ^ expected[i]);
    return difference == 0;
}

std::optional<std::string> ReadSettingValue(const std::string& path, std::string_view key)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    while (std::getline(in, line))
    {
        std::string_view l = Trim(line);
        if (l.empty() || l.front() == '#')
            continue;
        const size_t eq = l.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (Trim(l.substr(0, eq)) == key)
            return std::string(Trim(l.substr(eq + 1)));
    }
    return std::nullopt;
}
