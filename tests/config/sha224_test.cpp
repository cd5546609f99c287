#include "config/sha224.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

std::string Hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < count; ++i)
    {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

std::string Digest(const std::string& message)
{
    uint8_t digest[kSha224DigestSize];
    sha224(message.data(), message.size(), digest);
    return Hex(digest, sizeof digest);
}

std::string OpenSslDigest(const uint8_t* data, size_t length)
{
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EXPECT_EQ(EVP_Digest(data, length, digest, &size, EVP_sha224(), nullptr), 1);
    return Hex(digest, size);
}

// Bytes that differ from block to block, so a block compressed twice or skipped shows.
std::vector<uint8_t> Message(size_t length)
{
    std::vector<uint8_t> m(length);
    uint32_t x = 0x12345678;
    for (auto& b : m)
    {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return m;
}

} // namespace

TEST(Sha224, StandardExamples)
{
    EXPECT_EQ(Digest(""), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
    EXPECT_EQ(Digest("abc"), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
    // 448 bits: the padding no longer fits the first block.
    EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525");
    EXPECT_EQ(Digest(std::string(1'000'000, 'a')),
              "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67");
}

TEST(Sha224, EveryLengthAcrossTheBlockAndPaddingBoundariesMatchesOpenSsl)
{
    // 55 bytes pad in one block, 56 need two; the same again one block later.
    const std::vector<uint8_t> m = Message(300);
    for (size_t length = 0; length <= m.size(); ++length)
    {
        uint8_t digest[kSha224DigestSize];
        sha224(m.data(), length, digest);
        ASSERT_EQ(Hex(digest, sizeof digest), OpenSslDigest(m.data(), length))
            << "length " << length;
    }
}

TEST(Sha224, FeedingInPiecesGivesTheOneShotDigest)
{
    const std::vector<uint8_t> m = Message(1000);
    uint8_t whole[kSha224DigestSize];
    sha224(m.data(), m.size(), whole);

    for (size_t piece = 1; piece <= 200; ++piece)
    {
        Sha224Context context;
        sha224_init(&context);
        for (size_t at = 0; at < m.size(); at += piece)
            sha224_update(&context, m.data() + at, std::min(piece, m.size() - at));
        uint8_t digest[kSha224DigestSize];
        sha224_final(&context, digest);
        ASSERT_EQ(Hex(digest, sizeof digest), Hex(whole, sizeof whole)) << "pieces of " << piece;
    }

    // Empty updates and pieces of changing size that straddle the block edge.
    Sha224Context context;
    sha224_init(&context);
    size_t at = 0;
    for (size_t piece : {0, 63, 0, 1, 64, 65, 1, 127, 128, 129, 0})
    {
        piece = std::min(piece, m.size() - at);
        sha224_update(&context, m.data() + at, piece);
        at += piece;
    }
    sha224_update(&context, m.data() + at, m.size() - at);
    uint8_t digest[kSha224DigestSize];
    sha224_final(&context, digest);
    EXPECT_EQ(Hex(digest, sizeof digest), Hex(whole, sizeof whole));
}

TEST(Sha224, ProcessorExtensionsCompressLikeThePortableCode)
{
    // Where the processor has SHA extensions sha224_transform runs on them; elsewhere both
    // are the portable code and this only checks it against itself.
    const std::vector<uint8_t> m = Message(64 * 9);
    for (int blocks : {1, 2, 3, 8, 9})
    {
        Sha224Context fast, portable;
        sha224_init(&fast);
        sha224_init(&portable);
        // A start from a state other than the initial one, as the keyed HMAC states are.
        sha224_transform(&fast, m.data() + 64 * 8, 1);
        sha224_transform_portable(&portable, m.data() + 64 * 8, 1);
        sha224_transform(&fast, m.data(), blocks);
        sha224_transform_portable(&portable, m.data(), blocks);
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(fast.hash), sizeof fast.hash),
                  Hex(reinterpret_cast<const uint8_t*>(portable.hash), sizeof portable.hash))
            << blocks << " blocks";
    }
}
