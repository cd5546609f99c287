#pragma once
// What the fuzz targets share: a check that stops the run where a promise breaks, and an
// HMAC-SHA-224 written out from its definition (RFC 2104) over the plain SHA-224, so that a
// tag the codec accepts is checked against one it did not compute itself.
#include "config/sha224.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzz
{

inline void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A folder of this process for the files a target writes, removed when the run ends.
inline std::string MakeScratchFolder()
{
    static std::string made;
    if (made.empty())
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velgrin-fuzz-XXXXXX").string();
        Require(mkdtemp(pattern.data()) != nullptr);
        made = pattern;
        std::atexit([] { std::filesystem::remove_all(made); });
    }
    return made;
}

inline bool AllZero(const void* bytes, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// A key of at most 64 bytes (the only kind the tests use).
inline void ReferenceHmac(const uint8_t* key, size_t keyLength, const uint8_t* message,
                          size_t length, uint8_t tag[kSha224DigestSize])
{
    uint8_t block[kSha224BlockSize] = {};
    std::memcpy(block, key, keyLength);
    uint8_t pad[kSha224BlockSize];
    for (int i = 0; i < kSha224BlockSize; ++i)
        pad[i] = block[i] ^ 0x36;
    Sha224Context c;
    sha224_init(&c);
    sha224_update(&c, pad, sizeof pad);
    sha224_update(&c, message, length);
    uint8_t inner[kSha224DigestSize];
    sha224_final(&c, inner);
    for (int i = 0; i < kSha224BlockSize; ++i)
        pad[i] = block[i] ^ 0x5c;
    sha224_init(&c);
    sha224_update(&c, pad, sizeof pad);
    sha224_update(&c, inner, sizeof inner);
    sha224_final(&c, tag);
}

// True when bytes 0-27 of the datagram are the tag of bytes 28 onwards under `key`.
inline bool TagMatches(const uint8_t* key, size_t keyLength, const uint8_t* datagram, size_t length)
{
    if (length < kSha224DigestSize)
        return false;
    uint8_t tag[kSha224DigestSize];
    ReferenceHmac(key, keyLength, datagram + kSha224DigestSize, length - kSha224DigestSize, tag);
    return std::memcmp(tag, datagram, sizeof tag) == 0;
}

// Puts the right tag on a datagram whose body came from the fuzzer, so that the decoder
// behind the check is reached too.
inline void Sign(const uint8_t* key, size_t keyLength, uint8_t* datagram, size_t length)
{
    if (length >= kSha224DigestSize)
        ReferenceHmac(key, keyLength, datagram + kSha224DigestSize, length - kSha224DigestSize,
                      datagram);
}

// Big-endian readers of the datagram layout, for comparing decoded fields with their bytes.
inline uint16_t Be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t Be32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
template <typename T> bool SameBytes(const T& value, const uint8_t* p)
{
    return std::memcmp(&value, p, sizeof value) == 0;
}

} // namespace fuzz
