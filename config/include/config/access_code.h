#pragma once
// Access codes of an installation (the passwords that unlock a program's modes) and the
// installation settings file that holds them, shared by both programs.
//
// The settings file: one "key = value" per line; blank lines and lines whose first
// non-blank character is '#' are skipped; keys and values are trimmed; a key may repeat,
// which makes a list (a mode with two accepted codes has two lines). It is found through
// $VELGRIN_INSTALLATION_SETTINGS, else at <program folder>/../etc/velgrin/installation.conf.
//
// A code is never stored: its line holds "pbkdf2-sha224$<iterations>$<salt>$<hash>" (salt
// and hash in lower-case hexadecimal; PBKDF2 with HMAC over the SHA-224 of sha224.h).
// scripts/set-access-code writes such a line for a new code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr const char* kInstallationSettingsVariable = "VELGRIN_INSTALLATION_SETTINGS";
constexpr uint32_t kAccessCodeIterations = 100000;
// The most iterations the tool writes and the reader accepts: every attempt at a code costs
// that many rounds on the GUI thread.
constexpr uint32_t kAccessCodeMaxIterations = 100000000;
constexpr size_t kAccessCodeSaltSize = 16;

struct InstallationSettings
{
    std::vector<std::pair<std::string, std::string>> entries; // in file order

    // Every value of `key` (exact, case counts), in file order.
    std::vector<std::string> Values(std::string_view key) const;
    // The first value of `key`, or `fallback`.
    std::string Value(std::string_view key, const std::string& fallback = {}) const;
};

// The settings file this program uses (see above); empty when neither the variable nor the
// program's own folder is known.
std::string InstallationSettingsPath();

// False with "<source>:<line>: ..." for a line without '=' or with an empty key; `settings`
// is then empty: nothing of a refused file is used.
bool ParseInstallationSettings(std::string_view text, const std::string& source,
                               InstallationSettings& settings, std::string& error);
bool ReadInstallationSettings(const std::string& path, InstallationSettings& settings,
                              std::string& error);

// The stored form of `code` with a fresh salt from the system's random source; empty when
// the code is empty, the iteration count is 0 or no random bytes could be had.
std::string HashAccessCode(std::string_view code, uint32_t iterations = kAccessCodeIterations);

// True when `code` (not empty) is the one `stored` was made from. The digests are compared
// in constant time; a malformed `stored`, or one of more than kAccessCodeMaxIterations,
// matches nothing.
bool VerifyAccessCode(std::string_view code, std::string_view stored);

// True when `code` matches one of `stored`. Every entry is tried, so the time taken does not
// tell which entry matched.
bool VerifyAccessCodeAny(std::string_view code, const std::vector<std::string>& stored);

// Writes `stored` as the value of `key` in the settings file: replaces every line of that key
// (or, with `add`, appends one more); every other line stays as it was. The file is created
// (0644) when missing and replaced atomically, keeping its permission bits; a file that exists
// but cannot be read whole is not touched.
bool WriteAccessCode(const std::string& path, const std::string& key, const std::string& stored,
                     bool add, std::string& error);

// PBKDF2 (RFC 8018) with HMAC-SHA-224 as its pseudo-random function.
void Pbkdf2HmacSha224(const void* password, size_t passwordLength, const void* salt,
                      size_t saltLength, uint32_t iterations, uint8_t* out, size_t outLength);
