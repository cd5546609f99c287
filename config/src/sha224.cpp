/*
 * Computes SHA-224 digests, in one call or piece by piece. A context goes through sha224_init, any
 * number of sha224_update calls and one sha224_final; it carries the chaining state, the bytes of
 * an unfinished block and a count of the bytes already compressed. Full blocks go to a compression
 * routine chosen once per process: one built on the processor's SHA instructions where present,
 * otherwise plain C++. Both read and write the state in the same layout, so their results are
 * interchangeable.
 */
#include "config/sha224.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace
{

// Only these starting values and the shortened output set SHA-224 apart from SHA-256; the rounds
// and their constants are the same.
constexpr uint32_t kInitialHash[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Builds the word byte by byte, so p needs no alignment and the host's byte order does not matter.
// The casts come first because shifting a promoted int by 24 could reach its sign bit.
inline uint32_t LoadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void CompressBlockPortable(uint32_t hash[8], const uint8_t* block)
{
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE32(block + 4 * t);
    // Each further word depends on words 2, 7, 15 and 16 places back, so the schedule must be
    // filled in ascending order. Sums wrap modulo 2^32, as the algorithm requires.
    for (int t = 16; t < 64; ++t)
    {
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
    uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];

    // Eight rounds per pass with the working variables renamed instead of shuffled.
    auto round = [&w](uint32_t a_, uint32_t b_, uint32_t c_, uint32_t& d_, uint32_t e_, uint32_t f_,
                      uint32_t g_, uint32_t& h_, int t)
    {
        const uint32_t t1 = h_ + (Rotr(e_, 6) ^ Rotr(e_, 11) ^ Rotr(e_, 25)) +
                            ((e_ & f_) ^ (~e_ & g_)) + kRoundConstants[t] + w[t];
        const uint32_t t2 =
            (Rotr(a_, 2) ^ Rotr(a_, 13) ^ Rotr(a_, 22)) + ((a_ & b_) ^ (a_ & c_) ^ (b_ & c_));
        // Only two of the eight variables change in a round: d_ becomes the next e, and h_ the
        // next a. The following call therefore passes h first instead of moving all eight values.
        d_ += t1;
        h_ = t1 + t2;
    };
    // After eight rounds each variable is back in its own role, so the next pass can start with
    // the same argument order.
    for (int t = 0; t < 64; t += 8)
    {
        round(a, b, c, d, e, f, g, h, t + 0);
        round(h, a, b, c, d, e, f, g, t + 1);
        round(g, h, a, b, c, d, e, f, t + 2);
        round(f, g, h, a, b, c, d, e, t + 3);
        round(e, f, g, h, a, b, c, d, t + 4);
        round(d, e, f, g, h, a, b, c, t + 5);
        round(c, d, e, f, g, h, a, b, t + 6);
        round(b, c, d, e, f, g, h, a, t + 7);
    }

    // The block's result is added to the state it started from, which chains the blocks; assigning
    // instead would lose everything hashed before.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
    hash[5] += f;
    hash[6] += g;
    hash[7] += h;
}

#if defined(__x86_64__)
// The same compression on the processor's SHA extensions: two rounds per instruction. The
// state is kept as the instructions want it, ABEF and CDGH, while the blocks are compressed.
__attribute__((target("sha,sse4.1,ssse3"))) void
CompressBlocksShaExtensions(uint32_t hash[8], const uint8_t* blocks, size_t count)
{
    // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
    // processor is little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&hash[4]));
    // Vector names list lanes from high to low. Swapping neighbours turns dcba into cdab, and the
    // next line reverses hgfe into efgh under its old name; the align then joins ab with ef, and
    // the blend cd with gh.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    hgfe = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, cdab, 0xF0);

    for (size_t n = 0; n < count; ++n)
    {
        const uint8_t* block = blocks + n * kSha224BlockSize;
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
        __m128i w[4];
        for (int group = 0; group < 16; ++group)
        {
            // A ring of four vectors holds the last 16 schedule words. From group 4 on, the slot
            // being filled still contains the words from 16 places back, which the recurrence
            // needs as its first term.
            __m128i& words = w[group % 4];
            if (group < 4)
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)),
                    byteSwap);
            else
            {
                // w[t] = w[t-16] + s0(w[t-15]) + w[t-7] + s1(w[t-2]), four words at a time.
                words = _mm_sha256msg1_epu32(words, w[(group + 1) % 4]);
                // Shifting the two newest vectors together by one word yields w[t-7] to w[t-4].
                // This sum must come before msg2, which needs it to finish the first two new words
                // and then uses those for the last two.
                words = _mm_add_epi32(words,
                                      _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
                words = _mm_sha256msg2_epu32(words, w[(group + 3) % 4]);
            }
            __m128i message = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                       &kRoundConstants[4 * group])));
            // Two rounds turn the old ABEF into the new CDGH, so the result stored in cdgh is
            // really the new ABEF. The second call swaps the roles back, and after four rounds
            // both names are true again.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            // The instruction takes its two round inputs from the low half, so the upper two words
            // are moved down for the second pair of rounds.
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Undoes the regrouping done on entry, so that hash is again in the order a to h that the
    // portable code and sha224_final use.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&hash[4]), hgfe);
}

// Must be true before CompressBlocksShaExtensions is called; on a processor without these
// instructions that function would fault.
bool HasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Evaluated before the second query, which overwrites c. The SHA bit is reported in b of leaf
    // 7.
    const bool ssse3 = (c & bit_SSSE3) != 0, sse41 = (c & bit_SSE4_1) != 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ssse3 && sse41 && (b & bit_SHA) != 0;
}
#endif

void CompressBlocksPortable(uint32_t hash[8], const uint8_t* blocks, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        CompressBlockPortable(hash, blocks + i * kSha224BlockSize);
}

using CompressFunction = void (*)(uint32_t hash[8], const uint8_t* blocks, size_t count);

CompressFunction ChooseCompress()
{
#if defined(__x86_64__)
    if (HasShaExtensions())
        return CompressBlocksShaExtensions;
#endif
    return CompressBlocksPortable;
}

inline void CompressBlocks(uint32_t hash[8], const uint8_t* blocks, size_t count)
{
    // Chosen once, on first use (a hash taken while statics are built finds it too): the
    // processor does not change under a running program.
    static const CompressFunction compress = ChooseCompress();
    compress(hash, blocks, count);
}

} // namespace

// Runs the portable code whatever the processor offers, with the same effect on the state as
// sha224_transform.
void sha224_transform_portable(Sha224Context* context, const uint8_t* blocks, int count)
{
    if (count > 0)
        CompressBlocksPortable(context->hash, blocks, static_cast<size_t>(count));
}

void sha224_init(Sha224Context* context)
{
    std::memcpy(context->hash, kInitialHash, sizeof kInitialHash);
    context->total = 0;
    context->buffered = 0;
}

// Works on whole blocks and touches only the state, not total or buffered. A count of zero or less
// does nothing; without the test a negative count would become a huge size_t.
void sha224_transform(Sha224Context* context, const uint8_t* blocks, int count)
{
    if (count > 0)
        CompressBlocks(context->hash, blocks, static_cast<size_t>(count));
}

// Between calls buffered is always below 64, because a block is compressed as soon as it is full.
// With 60 bytes buffered and 200 added, 4 complete the block, 192 are compressed directly as three
// blocks and 4 remain; total grows by 256.
void sha224_update(Sha224Context* context, const void* data, size_t length)
{
    const auto* in = static_cast<const uint8_t*>(data);
    const size_t room = kSha224BlockSize - context->buffered;
    const size_t first = length < room ? length : room;
    // With length 0 nothing is copied and the function returns below, so data may then be null.
    if (first > 0)
        std::memcpy(context->block + context->buffered, in, first);

    if (context->buffered + length < kSha224BlockSize)
    {
        context->buffered += static_cast<uint32_t>(length);
        return;
    }

    CompressBlocks(context->hash, context->block, 1);
    in += first;
    length -= first;
    const size_t whole = length / kSha224BlockSize;
    // Whole blocks are compressed straight from the caller's memory, without passing through the
    // context's buffer.
    if (whole > 0)
        CompressBlocks(context->hash, in, whole);
    const size_t rest = length % kSha224BlockSize;
    if (rest > 0)
        std::memcpy(context->block, in + whole * kSha224BlockSize, rest);
    context->total += static_cast<uint32_t>((whole + 1) * kSha224BlockSize);
    context->buffered = static_cast<uint32_t>(rest);
}

// Pads and compresses the remaining bytes in the context's own buffer. The state then includes the
// padding, so the context needs sha224_init before it can take another message.
void sha224_final(Sha224Context* context, uint8_t digest[kSha224DigestSize])
{
    const uint32_t buffered = context->buffered;
    // The marker byte and the eight-byte length field need nine bytes: 55 + 9 = 64 just fits,
    // while 56 buffered bytes take a second block. The buffer must therefore have room for two
    // blocks.
    const int blocks = buffered > 55 ? 2 : 1;
    const uint32_t end = static_cast<uint32_t>(blocks * kSha224BlockSize);

    // Clearing comes before the marker is set, as it would otherwise erase it. It also removes old
    // input left in the buffer.
    std::memset(context->block + buffered, 0, end - buffered);
    context->block[buffered] = 0x80;
    // total covers only compressed blocks, so the buffered bytes are added here. For the three
    // bytes "abc" this is (0 + 3) * 8 = 24, and the last byte of the block becomes 0x18.
    const uint32_t bits = (context->total + buffered) * 8u;
    StoreBE32(context->block + end - 4, bits);

    sha224_transform(context, context->block, blocks);
    // Seven of the eight state words make the 28-byte digest; the eighth is left out.
    for (int i = 0; i < 7; ++i)
        StoreBE32(digest + 4 * i, context->hash[i]);
}

void sha224(const void* data, size_t length, uint8_t digest[kSha224DigestSize])
{
    Sha224Context context;
    sha224_init(&context);
    sha224_update(&context, data, length);
    sha224_final(&context, digest);
}
