// Access-code hashes: PBKDF2-HMAC-SHA-224 against OpenSSL's, and the stored form.
#include "config/access_code.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace
{

TEST(AccessCode, Pbkdf2MatchesAnIndependentImplementation)
{
    struct Case
    {
        std::string password, salt;
        uint32_t iterations;
        size_t length;
    };
    const Case cases[] = {
        {"password", "salt", 1, 28},
        {"password", "salt", 2, 28},
        {"password", "salt", 4096, 20},
        {"", "salt", 3, 28},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 7, 40}, // two blocks, zero bytes
        {std::string(100, 'k'), std::string(70, 's'), 5, 56},            // key longer than a block
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.iterations);
        std::vector<uint8_t> ours(c.length), theirs(c.length);
        Pbkdf2Sha224(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                     c.iterations, ours.data(), ours.size());
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()),
                                    reinterpret_cast<const unsigned char*>(c.salt.data()),
                                    static_cast<int>(c.salt.size()), static_cast<int>(c.iterations),
                                    EVP_sha224(), static_cast<int>(theirs.size()), theirs.data()),
                  1);
        EXPECT_EQ(ours, theirs);
    }
}

TEST(AccessCode, StoredFormVerifiesOnlyItsCode)
{
    const uint8_t salt[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    const std::string stored = HashAccessCode("Bench-Code_1", salt, sizeof salt, 100);
    EXPECT_EQ(stored.rfind("pbkdf2-sha224$100$09080706050403020100000000000000$", 0), 0u);
    EXPECT_TRUE(VerifyAccessCode("Bench-Code_1", stored));
    EXPECT_TRUE(VerifyAccessCode("Bench-Code_1", stored + "\r"));
    for (const char* wrong : {"bench-code_1", "Bench-Code_", "Bench-Code_1 ", ""})
        EXPECT_FALSE(VerifyAccessCode(wrong, stored)) << wrong;
    // Another salt, another hash of the same code.
    const uint8_t other[16] = {1};
    EXPECT_NE(HashAccessCode("Bench-Code_1", other, sizeof other, 100), stored);
}

TEST(AccessCode, MalformedStoredValuesMatchNothing)
{
    const uint8_t salt[4] = {1, 2, 3, 4};
    const std::string good = HashAccessCode("c", salt, sizeof salt, 3);
    const std::string digest = good.substr(good.rfind('$') + 1);
    const std::vector<std::string> bads = {
        "",
        "c",
        "sha1$3$01020304$" + digest,
        "pbkdf2-sha224$0$01020304$" + digest,
        "pbkdf2-sha224$x$01020304$" + digest,
        "pbkdf2-sha224$99999999999$01020304$" + digest,
        "pbkdf2-sha224$3$0102030$" + digest,
        "pbkdf2-sha224$3$01020304$" + digest.substr(2),
        "pbkdf2-sha224$3$01020304$zz" + digest.substr(2),
        "pbkdf2-sha224$3$01020304",
    };
    for (const std::string& bad : bads)
        EXPECT_FALSE(VerifyAccessCode("c", bad)) << bad;
    EXPECT_TRUE(VerifyAccessCode("c", good));
}

} // namespace
