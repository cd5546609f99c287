#pragma once
// SHA-224 (the SHA-256 compression with its own initial value, digest = the first seven
// words), incremental and one-shot. The LAN datagram tags are HMACs over it.
#include <cstddef>
#include <cstdint>

constexpr int kSha224DigestSize = 28;
constexpr int kSha224BlockSize = 64;

// Lives on the caller's stack; nothing is allocated. The byte count is kept in 32 bits, so
// a message must stay below 2^29 bytes (512 MiB); the callers hash a few kilobytes at most.
struct Sha224Context
{
    uint32_t total;     // bytes already compressed in whole blocks
    uint32_t buffered;  // bytes waiting in `block` (0..63)
    uint8_t block[128]; // the partial block; room for the two blocks the final step may need
    uint32_t hash[8];   // H0..H7
};

void sha224_init(Sha224Context* context);
void sha224_update(Sha224Context* context, const void* data, size_t length);
// Pads, compresses the last one or two blocks and writes H0..H6 big-endian. The context is
// not reset: init it again before reuse.
void sha224_final(Sha224Context* context, uint8_t digest[kSha224DigestSize]);
void sha224(const void* data, size_t length, uint8_t digest[kSha224DigestSize]);

// Compresses `count` consecutive 64-byte blocks into the hash; a count below 1 does nothing.
// Runs on the processor's SHA extensions where it has them.
void sha224_transform(Sha224Context* context, const uint8_t* blocks, int count);
// The same in portable code, whatever the processor: what the extensions are checked against.
void sha224_transform_portable(Sha224Context* context, const uint8_t* blocks, int count);
