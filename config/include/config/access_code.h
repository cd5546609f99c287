#pragma once
// Access codes kept as salted hashes: PBKDF2 with HMAC-SHA-224, written as
// "pbkdf2-sha224$<iterations>$<salt hex>$<digest hex>". A plain code is never stored; it is
// checked by hashing it with the stored salt and comparing digests in constant time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr int kAccessCodeDigestSize = 28;
constexpr int kAccessCodeDefaultIterations = 60000;

// PBKDF2-HMAC-SHA-224 (RFC 8018) of `password` and `salt`, `length` bytes into `out`.
void Pbkdf2Sha224(const void* password, size_t passwordLength, const void* salt, size_t saltLength,
                  uint32_t iterations, uint8_t* out, size_t length);

// The stored form of `code` with the given salt; iterations below 1 count as 1.
std::string HashAccessCode(std::string_view code, const uint8_t* salt, size_t saltLength,
                           uint32_t iterations = kAccessCodeDefaultIterations);

// True when `code` hashes to `stored`. A malformed stored value matches nothing. The
// digests are compared in constant time.
bool VerifyAccessCode(std::string_view code, std::string_view stored);

// The value of `key` in a settings file of "key = value" lines ('#' starts a comment line;
// keys compared exactly); nothing when the file or the key is missing.
std::optional<std::string> ReadSettingValue(const std::string& path, std::string_view key);
