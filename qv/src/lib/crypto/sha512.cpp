/*
 * Computes SHA-512 by folding 128-byte blocks into eight 64-bit state words. A digest goes through
 * init, any number of updates, then final; sha512 runs the three on a stack context. Update
 * compresses whole blocks straight from the caller's memory and keeps only the leftover bytes in
 * the context's buffer, their number following from total_bytes alone. Final appends the padding
 * and the bit count, then wipes the context.
 */
#include "qv/src/lib/crypto/sha512.h"

#include <sodium.h>
#include <string.h>

static const u64 SHA512_K[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// memcpy lets p sit at any alignment, which matters because update hands the caller's own pointer
// to the compressor. The unconditional swap assumes a little-endian host: the bytes 00 00 00 00 00
// 00 01 02 load as 0x102.
static inline u64 sha512_load_be(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

static inline void sha512_store_be(u8* p, u64 v) {
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// x is expanded more than once, so pass a plain value without side effects. n has to stay within 1
// to 63, since shifting a 64-bit value by 64 is undefined.
#define SHA512_ROTR(x, n) (((x) >> (n)) | ((x) << (64 - (n))))
#define SHA512_BSIG0(x) (SHA512_ROTR(x, 28) ^ SHA512_ROTR(x, 34) ^ SHA512_ROTR(x, 39))
#define SHA512_BSIG1(x) (SHA512_ROTR(x, 14) ^ SHA512_ROTR(x, 18) ^ SHA512_ROTR(x, 41))
#define SHA512_SSIG0(x) (SHA512_ROTR(x, 1) ^ SHA512_ROTR(x, 8) ^ ((x) >> 7))
#define SHA512_SSIG1(x) (SHA512_ROTR(x, 19) ^ SHA512_ROTR(x, 61) ^ ((x) >> 6))
// Takes each bit from y where x has a 1 and from z where it has a 0: x=1100, y=1010, z=0110 gives
// 1010.
#define SHA512_CH(x, y, z) (((x) & ((y) ^ (z))) ^ (z))
// Each bit is the majority of the three; the same inputs give 1110.
#define SHA512_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// The schedule lives in a 16-word window: word i of the current 16-round group
// replaces the word that was 16 rounds back.
#define SHA512_SCHED(i) \
    (w[(i) & 15] += SHA512_SSIG1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] + SHA512_SSIG0(w[((i) - 15) & 15]))

// One round with the eight working words renamed instead of shifted.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i, wi)                                  \
    do {                                                                             \
        h += SHA512_BSIG1(e) + SHA512_CH(e, f, g) + SHA512_K[group + (i)] + (wi);    \
        d += h;                                                                      \
        h += SHA512_BSIG0(a) + SHA512_MAJ(a, b, c);                                  \
    } while (0)

// The letters move one place per round and are back where they began after eight, so calls can be
// chained. W is expanded once per round, which SHA512_SCHED depends on because it changes w as it
// is read.
#define SHA512_EIGHT(base, W)                                     \
    SHA512_ROUND(a, b, c, d, e, f, g, h, (base) + 0, W((base) + 0)); \
    SHA512_ROUND(h, a, b, c, d, e, f, g, (base) + 1, W((base) + 1)); \
    SHA512_ROUND(g, h, a, b, c, d, e, f, (base) + 2, W((base) + 2)); \
    SHA512_ROUND(f, g, h, a, b, c, d, e, (base) + 3, W((base) + 3)); \
    SHA512_ROUND(e, f, g, h, a, b, c, d, (base) + 4, W((base) + 4)); \
    SHA512_ROUND(d, e, f, g, h, a, b, c, (base) + 5, W((base) + 5)); \
    SHA512_ROUND(c, d, e, f, g, h, a, b, (base) + 6, W((base) + 6)); \
    SHA512_ROUND(b, c, d, e, f, g, h, a, (base) + 7, W((base) + 7))

#define SHA512_W_LOADED(i) w[(i)]

static void sha512_compress(u64 state[8], const u8* blocks, u64 count) {
    u64 w[16];
    for (; count > 0; count--, blocks += SHA512_BLOCK_SIZE) {
        for (u32 i = 0; i < 16; i++) {
            w[i] = sha512_load_be(blocks + 8 * i);
        }
        u64 a = state[0], b = state[1], c = state[2], d = state[3];
        u64 e = state[4], f = state[5], g = state[6], h = state[7];

        u32 group = 0;
        SHA512_EIGHT(0, SHA512_W_LOADED);
        SHA512_EIGHT(8, SHA512_W_LOADED);
        // i stays within 0 to 15 and group supplies the rest of the constant's index: with group
        // 32, round 5 uses SHA512_K[37] and w[5]. w[0] is renewed from w[14], w[9] and w[1], so
        // the rounds must run in order.
        for (group = 16; group < 80; group += 16) {
            SHA512_EIGHT(0, SHA512_SCHED);
            SHA512_EIGHT(8, SHA512_SCHED);
        }

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    // The schedule words are derived from the message, which may be a secret.
    sodium_memzero(w, sizeof(w));
}

void sha512_init(Sha512Context* ctx) {
    static const u64 iv[8] = {
        0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
        0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
    };
    memcpy(ctx->state, iv, sizeof(iv));
    ctx->total_bytes = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void sha512_update(Sha512Context* ctx, const void* data, u64 len) {
    // Returns before memcpy can see a null data pointer.
    if (len == 0) {
        return;
    }
    const u8* p = (const u8*)data;
    // After 300 bytes two blocks are compressed and 44 bytes wait, so used is 44. It has to be
    // read before total_bytes grows.
    u32 used = (u32)(ctx->total_bytes % SHA512_BLOCK_SIZE);
    ctx->total_bytes += len;

    if (used > 0) {
        u32 room = SHA512_BLOCK_SIZE - used;
        // Strictly less, so input that exactly fills the block is compressed at once and the
        // buffer is never left full. With 100 bytes waiting and 50 arriving, 28 complete the block
        // and 22 go on.
        if (len < room) {
            memcpy(ctx->buffer + used, p, (size_t)len);
            return;
        }
        memcpy(ctx->buffer + used, p, room);
        sha512_compress(ctx->state, ctx->buffer, 1);
        p += room;
        len -= room;
    }
    u64 whole = len / SHA512_BLOCK_SIZE;
    if (whole > 0) {
        // Whole blocks go straight from the caller's memory.
        sha512_compress(ctx->state, p, whole);
        p += whole * SHA512_BLOCK_SIZE;
        len -= whole * SHA512_BLOCK_SIZE;
    }
    if (len > 0) {
        memcpy(ctx->buffer, p, (size_t)len);
    }
}

void sha512_final(Sha512Context* ctx, u8 out[SHA512_DIGEST_SIZE]) {
    u32 used = (u32)(ctx->total_bytes % SHA512_BLOCK_SIZE);
    // used is at most 127 here, so the marker byte has room.
    ctx->buffer[used++] = 0x80;
    // The last 16 bytes belong to the length. With 111 waiting bytes the marker makes used 112 and
    // one block is enough; with 112 it becomes 113, so this block is zero-filled and compressed
    // and the length goes into a second one.
    if (used > SHA512_BLOCK_SIZE - 16) {
        memset(ctx->buffer + used, 0, SHA512_BLOCK_SIZE - used);
        sha512_compress(ctx->state, ctx->buffer, 1);
        used = 0;
    }
    memset(ctx->buffer + used, 0, SHA512_BLOCK_SIZE - 16 - used);
    // The length field is 128 bits of bit count; the byte count's top three bits
    // spill into the high word.
    sha512_store_be(ctx->buffer + SHA512_BLOCK_SIZE - 16, ctx->total_bytes >> 61);
    sha512_store_be(ctx->buffer + SHA512_BLOCK_SIZE - 8, ctx->total_bytes << 3);
    sha512_compress(ctx->state, ctx->buffer, 1);

    for (u32 i = 0; i < 8; i++) {
        sha512_store_be(out + 8 * i, ctx->state[i]);
    }
    sodium_memzero(ctx, sizeof(*ctx));
}

void sha512(u8 out[SHA512_DIGEST_SIZE], const void* data, u64 len) {
    Sha512Context ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, data, len);
    sha512_final(&ctx, out);
}
