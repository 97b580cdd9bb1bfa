// SHA-512 (FIPS 180-4): one call for a buffer, or init / update / final for data
// that arrives in pieces (uploads are hashed a few MiB per frame).
//
//   Sha512Context c; sha512_init(&c);
//   sha512_update(&c, part_a, len_a); sha512_update(&c, part_b, len_b);
//   u8 digest[SHA512_DIGEST_SIZE]; sha512_final(&c, digest);
//
// Any split of the same bytes gives the same digest. No state is shared, so any
// thread may hash with its own context.
#pragma once

#include "qv/src/lib/base.h"

#define SHA512_DIGEST_SIZE 64
#define SHA512_BLOCK_SIZE 128

struct Sha512Context {
    u64 state[8];
    u64 total_bytes;  // bytes fed so far; the block buffer holds total_bytes % 128 of them
    u8 buffer[SHA512_BLOCK_SIZE];
};

// Starts a digest: the initial hash value and nothing fed.
void sha512_init(Sha512Context* ctx);

// Feeds len bytes (data may be null when len is 0).
void sha512_update(Sha512Context* ctx, const void* data, u64 len);

// Writes the 64-byte digest (the state words big-endian) and wipes the context;
// init it again before reuse.
void sha512_final(Sha512Context* ctx, u8 out[SHA512_DIGEST_SIZE]);

// One-shot digest of len bytes.
void sha512(u8 out[SHA512_DIGEST_SIZE], const void* data, u64 len);
