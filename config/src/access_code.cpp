/*
 * Turns access codes into salted PBKDF2-HMAC-SHA-224 hashes, keeps them in a text file of "key =
 * value" lines and checks entered codes against them. HashAccessCode makes one line of text
 * holding scheme, iteration count, salt and hash, which WriteAccessCode puts into the file. On the
 * way back ReadInstallationSettings parses the file into entries, Values picks those of one key,
 * and VerifyAccessCodeAny can take that list. Checking repeats the derivation with the salt and
 * count stored in the entry, so entries with different counts can stand side by side.
 */
#include "config/access_code.h"

#include "config/sha224.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/version_info.h"

#include <cstring>
#include <filesystem>

namespace
{

constexpr std::string_view kScheme = "pbkdf2-sha224";
constexpr size_t kHashSize = kSha224DigestSize;

// HMAC-SHA-224 with the key's inner and outer pads compressed once, so that each PBKDF2
// round costs two compressions.
class Hmac
{
public:
    // Brings the key to one 64-byte block: a longer key becomes its 28-byte digest, and in either
    // case the rest of `k` stays zero, as HMAC requires.
    Hmac(const void* key, size_t length)
    {
        uint8_t k[kSha224BlockSize] = {};
        if (length > kSha224BlockSize)
            sha224(key, length, k);
        else if (length > 0)
            std::memcpy(k, key, length);
        uint8_t pad[kSha224BlockSize];
        for (int i = 0; i < kSha224BlockSize; ++i)
            pad[i] = k[i] ^ 0x36;
        sha224_init(&m_Inner);
        sha224_update(&m_Inner, pad, sizeof pad);
        for (int i = 0; i < kSha224BlockSize; ++i)
            pad[i] = k[i] ^ 0x5c;
        sha224_init(&m_Outer);
        sha224_update(&m_Outer, pad, sizeof pad);
    }
    // The message is `a` followed by `b`. Works on copies of the two prepared states, so one
    // object serves any number of calls. `out` may be the same buffer as `a`, because the input is
    // absorbed before `out` is written; Pbkdf2HmacSha224 relies on this.
    void Mac(const void* a, size_t aLength, const void* b, size_t bLength,
             uint8_t out[kSha224DigestSize]) const
    {
        Sha224Context c = m_Inner;
        sha224_update(&c, a, aLength);
        if (bLength > 0)
            sha224_update(&c, b, bLength);
        uint8_t inner[kSha224DigestSize];
        sha224_final(&c, inner);
        c = m_Outer;
        sha224_update(&c, inner, sizeof inner);
        sha224_final(&c, out);
    }

private:
    Sha224Context m_Inner;
    Sha224Context m_Outer;
};

std::string Hex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Takes digits of either case, high half first: "0a" gives 10. Empty text succeeds with no bytes,
// so the caller has to check for that. After a bad digit `out` keeps the bytes decoded so far.
bool Unhex(std::string_view text, std::vector<uint8_t>& out)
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
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

struct Stored
{
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
};

// Accepts exactly four parts separated by '$': scheme, decimal count, salt and hash in hex. When
// it answers false, `out` may be partly filled and must not be used.
bool ParseStored(std::string_view text, Stored& out)
{
    std::vector<std::string_view> parts;
    for (size_t from = 0;;)
    {
        const size_t at = text.find('$', from);
        // Empty parts are kept, so "a$$b" gives three. The last part is pushed before the loop
        // ends.
        parts.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos)
            break;
        from = at + 1;
    }
    // The limit on the number of digits refuses a long count before the conversion below could
    // wrap it round to a small, acceptable one.
    if (parts.size() != 4 || parts[0] != kScheme || parts[1].empty() ||
        parts[1].size() > std::to_string(kAccessCodeMaxIterations).size())
        return false;
    out.iterations = 0;
    for (char c : parts[1])
    {
        if (c < '0' || c > '9')
            return false;
        out.iterations = out.iterations * 10 + static_cast<uint32_t>(c - '0');
    }
    // A count the tool would not write costs minutes per attempt: such an entry matches nothing.
    return out.iterations > 0 && out.iterations <= kAccessCodeMaxIterations &&
           Unhex(parts[2], out.salt) && !out.salt.empty() && Unhex(parts[3], out.hash) &&
           out.hash.size() == kHashSize;
}

std::string_view Trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::vector<std::string> InstallationSettings::Values(std::string_view key) const
{
    std::vector<std::string> out;
    for (const auto& [k, v] : entries)
        if (k == key)
            out.push_back(v);
    return out;
}

// With several lines of the same key the first one in the file wins; Values returns them all in
// file order.
std::string InstallationSettings::Value(std::string_view key, const std::string& fallback) const
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return fallback;
}

// A non-empty environment variable wins. Otherwise the path is taken from the program's own
// folder: /opt/x/bin/tool gives /opt/x/etc/velgrin/installation.conf. Empty when the program's
// path is unknown.
std::string InstallationSettingsPath()
{
    if (auto v = platform::GetEnv(kInstallationSettingsVariable); v && !v->empty())
        return *v;
    const std::string self = platform::OwnExecutablePath();
    if (self.empty())
        return {};
    const std::filesystem::path folder = std::filesystem::path(self).parent_path();
    return (folder / ".." / "etc" / "velgrin" / "installation.conf").lexically_normal().string();
}

// All or nothing: one bad line empties `settings` and reports its number, counting blank and
// comment lines too. Repeated keys are kept as separate entries.
bool ParseInstallationSettings(std::string_view text, const std::string& source,
                               InstallationSettings& settings, std::string& error)
{
    settings.entries.clear();
    int lineNumber = 0;
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // Without the npos case, `end + 1` would wrap to 0 and the last line would be read for
        // ever.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        const size_t eq = line.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty())
        {
            error = source + ":" + std::to_string(lineNumber) + ": expected \"key = value\"";
            settings.entries.clear();
            return false;
        }
        // Only the first '=' separates, so "a = b=c" gives the value "b=c". An empty value is
        // accepted.
        settings.entries.emplace_back(std::string(key), std::string(Trim(line.substr(eq + 1))));
    }
    return true;
}

bool ReadInstallationSettings(const std::string& path, InstallationSettings& settings,
                              std::string& error)
{
    std::string text;
    if (platform::ReadWholeFile(path, text) != platform::ReadFileResult::Ok)
    {
        settings.entries.clear();
        error = path + ": cannot be read";
        return false;
    }
    return ParseInstallationSettings(text, path, settings, error);
}

// Each block of 28 bytes is the XOR of a chain of MACs, the first over the salt and the big-endian
// block number, each later one over its predecessor. An `outLength` of 40 takes 28 bytes from
// block 1 and 12 from block 2. A count of 0 works like 1, since the first MAC is always made.
void Pbkdf2HmacSha224(const void* password, size_t passwordLength, const void* salt,
                      size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength)
{
    const Hmac prf(password, passwordLength);
    for (uint32_t block = 1; outLength > 0; ++block)
    {
        const uint8_t index[4] = {static_cast<uint8_t>(block >> 24),
                                  static_cast<uint8_t>(block >> 16),
                                  static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        uint8_t u[kSha224DigestSize];
        uint8_t t[kSha224DigestSize];
        prf.Mac(salt, saltLength, index, sizeof index, u);
        std::memcpy(t, u, sizeof t);
        for (uint32_t i = 1; i < iterations; ++i)
        {
            prf.Mac(u, sizeof u, nullptr, 0, u);
            for (size_t j = 0; j < sizeof t; ++j)
                t[j] ^= u[j];
        }
        const size_t n = outLength < sizeof t ? outLength : sizeof t;
        std::memcpy(out, t, n);
        out += n;
        outLength -= n;
    }
}

// Empty on failure: no code, a zero count or no random bytes. Keep `iterations` within
// kAccessCodeMaxIterations, because ParseStored refuses a larger count.
std::string HashAccessCode(std::string_view code, uint32_t iterations)
{
    uint8_t salt[kAccessCodeSaltSize];
    if (code.empty() || iterations == 0 || !platform::SystemRandomBytes(salt, sizeof salt))
        return {};
    uint8_t hash[kHashSize];
    Pbkdf2HmacSha224(code.data(), code.size(), salt, sizeof salt, iterations, hash, sizeof hash);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt, sizeof salt) +
           "$" + Hex(hash, sizeof hash);
}

bool VerifyAccessCode(std::string_view code, std::string_view stored)
{
    Stored s;
    if (code.empty() || !ParseStored(stored, s))
        return false;
    uint8_t hash[kHashSize];
    Pbkdf2HmacSha224(code.data(), code.size(), s.salt.data(), s.salt.size(), s.iterations, hash,
                     sizeof hash);
    // Differences are gathered over the whole hash instead of stopping at the first, so the time
    // does not tell how many bytes agree; volatile keeps the compiler from shortening the loop.
    // ParseStored has already ensured that `s.hash` holds kHashSize bytes.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < kHashSize; ++i)
        difference = difference | static_cast<uint8_t>(hash[i] ^ s.hash[i]);
    return difference == 0;
}

bool VerifyAccessCodeAny(std::string_view code, const std::vector<std::string>& stored)
{
    bool any = false;
    // The check stands left of `||`, so every entry is computed even after a match.
    for (const std::string& s : stored)
        any = VerifyAccessCode(code, s) || any;
    return any;
}

// Without `add`, the key's first line is replaced and its further lines are dropped: k=1, x=2, k=3
// becomes k = new, x=2. With `add`, existing lines stay and the new one goes to the end.
bool WriteAccessCode(const std::string& path, const std::string& key, const std::string& stored,
                     bool add, std::string& error)
{
    // A line break would start another settings line, and '=' or a leading '#' in the key would
    // make the parser read the line differently.
    if (key.empty() || key.find_first_of("=\n#") != std::string::npos ||
        stored.find('\n') != std::string::npos)
    {
        error = "the key or the value cannot stand on one settings line";
        return false;
    }
    // Every other line is written back, so a file that cannot be read whole is left alone.
    std::string old;
    int readError = 0;
    if (platform::ReadWholeFile(path, old, &readError) == platform::ReadFileResult::Failed)
    {
        error = path + ": cannot be read (" + std::strerror(readError) + ")";
        return false;
    }
    std::string out;
    bool written = false;
    std::string_view rest = old;
    while (!rest.empty())
    {
        const size_t end = rest.find('\n');
        const std::string_view raw = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::string_view line = Trim(raw);
        const size_t eq = line.find('=');
        // Recognises a line of the key just as ParseInstallationSettings does, so both agree on
        // which lines count.
        const bool ours = !line.empty() && line.front() != '#' && eq != std::string_view::npos &&
                          Trim(line.substr(0, eq)) == key;
        if (ours && !add)
        {
            // The first line of the key takes the new value where it stood.
            if (!written)
                out += key + " = " + stored + "\n";
            written = true;
            continue;
        }
        // Written untrimmed, so spacing and comments survive. A last line without a line break
        // gains one, which keeps an appended entry on its own line.
        out += std::string(raw) + "\n";
    }
    if (!written)
        out += key + " = " + stored + "\n";
    if (!platform::ReplaceFileKeepingMode(path, out, 0644))
    {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}
