/*
 * Computes SHA-1 digests, in pieces or in one call, and builds the WebSocket accept key from one.
 * Input passes through a 64-byte buffer in the context; each full block is mixed into the five
 * state words, and the rest waits for the next call. The bit count in the context also gives the
 * fill level of the buffer, so the two must change together. A context has to be initialised
 * first, then updated any number of times, then finished once.
 */
#include "qv/src/lib/crypto/sha1.h"

#include <string.h>

#include "qv/src/lib/text_encoding.h"

// n must be 1 to 31, as a shift by 32 is undefined.
static inline u32 sha1_rol(u32 v, u32 n) { return (v << n) | (v >> (32 - n)); }

// Rounds are unrolled with the five working words renamed instead of shifted;
// the schedule lives in a 16-word window.
#define SHA1_W(i) (w[(i) & 15] = sha1_rol(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_F0(b, c, d) (((b) & ((c) ^ (d))) ^ (d))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F2(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Only e and b change; the caller renames the words for the next step. After five steps each name
// is back in its place, so groups of five can repeat the same argument order.
#define SHA1_STEP(a, b, c, d, e, f, k, wi)             \
    do {                                               \
        e += sha1_rol(a, 5) + f(b, c, d) + (k) + (wi); \
        b = sha1_rol(b, 30);                           \
    } while (0)
#define SHA1_FIVE(i, f, k, W)                   \
    SHA1_STEP(a, b, c, d, e, f, k, W((i) + 0)); \
    SHA1_STEP(e, a, b, c, d, f, k, W((i) + 1)); \
    SHA1_STEP(d, e, a, b, c, f, k, W((i) + 2)); \
    SHA1_STEP(c, d, e, a, b, f, k, W((i) + 3)); \
    SHA1_STEP(b, c, d, e, a, f, k, W((i) + 4))
#define SHA1_W_LOADED(i) w[(i)]

static void sha1_transform(u32 state[5], const u8 block[64]) {
    u32 w[16];
    for (u32 i = 0; i < 16; i++) {
        w[i] = ((u32)block[4 * i] << 24) | ((u32)block[4 * i + 1] << 16) | ((u32)block[4 * i + 2] << 8) |
               (u32)block[4 * i + 3];
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    SHA1_FIVE(0, SHA1_F0, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(5, SHA1_F0, 0x5A827999u, SHA1_W_LOADED);
    SHA1_FIVE(10, SHA1_F0, 0x5A827999u, SHA1_W_LOADED);
    SHA1_STEP(a, b, c, d, e, SHA1_F0, 0x5A827999u, w[15]);
    // From here the words are expanded in place: SHA1_W(16) overwrites w[0] with the rotated XOR
    // of w[13], w[8], w[2] and w[0]. Each index must therefore be evaluated once and in rising
    // order.
    SHA1_STEP(e, a, b, c, d, SHA1_F0, 0x5A827999u, SHA1_W(16));
    SHA1_STEP(d, e, a, b, c, SHA1_F0, 0x5A827999u, SHA1_W(17));
    SHA1_STEP(c, d, e, a, b, SHA1_F0, 0x5A827999u, SHA1_W(18));
    SHA1_STEP(b, c, d, e, a, SHA1_F0, 0x5A827999u, SHA1_W(19));
    SHA1_FIVE(20, SHA1_F1, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(25, SHA1_F1, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(30, SHA1_F1, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(35, SHA1_F1, 0x6ED9EBA1u, SHA1_W);
    SHA1_FIVE(40, SHA1_F2, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(45, SHA1_F2, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(50, SHA1_F2, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(55, SHA1_F2, 0x8F1BBCDCu, SHA1_W);
    SHA1_FIVE(60, SHA1_F1, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(65, SHA1_F1, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(70, SHA1_F1, 0xCA62C1D6u, SHA1_W);
    SHA1_FIVE(75, SHA1_F1, 0xCA62C1D6u, SHA1_W);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

void sha1_init(Sha1Context* ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
}

void sha1_update(Sha1Context* ctx, const void* data, u32 len) {
    if (len == 0) {
        return;
    }
    const u8* p = (const u8*)data;
    u32 j = (ctx->count[0] >> 3) & 63;
    u32 bits = len << 3;
    ctx->count[0] += bits;
    // A sum smaller than what was added means the low word wrapped, so one is carried into the
    // high word.
    if (ctx->count[0] < bits) {
        ctx->count[1]++;
    }
    // Adds the three bits that len << 3 lost: a len of 0x20000000 gives bits 0 and adds 1 here.
    ctx->count[1] += len >> 29;

    u32 i = 0;
    // With 60 bytes buffered and 80 new ones, 4 fill the buffer, 64 are compressed directly and 12
    // are left to store.
    if (j + len > 63) {
        i = 64 - j;
        memcpy(ctx->buffer + j, p, i);
        sha1_transform(ctx->state, ctx->buffer);
        // Completed blocks are compressed straight from the caller's data.
        for (; i + 63 < len; i += 64) {
            sha1_transform(ctx->state, p + i);
        }
        j = 0;
    }
    memcpy(ctx->buffer + j, p + i, len - i);
}

void sha1_final(u8 digest[SHA1_DIGEST_SIZE], Sha1Context* ctx) {
    u8 length_be[8];
    // The length is saved before padding, because the padding updates raise the count too.
    for (u32 i = 0; i < 4; i++) {
        length_be[i] = (u8)(ctx->count[1] >> (24 - 8 * i));
        length_be[4 + i] = (u8)(ctx->count[0] >> (24 - 8 * i));
    }
    static const u8 pad_start = 0x80;
    static const u8 zero = 0;
    sha1_update(ctx, &pad_start, 1);
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes that complete the last
    // block. A 3-byte message gets 0x80 and 52 zeros.
    while ((ctx->count[0] & 504) != 448) {
        sha1_update(ctx, &zero, 1);
    }
    sha1_update(ctx, length_be, 8);
    for (u32 i = 0; i < 5; i++) {
        digest[4 * i] = (u8)(ctx->state[i] >> 24);
        digest[4 * i + 1] = (u8)(ctx->state[i] >> 16);
        digest[4 * i + 2] = (u8)(ctx->state[i] >> 8);
        digest[4 * i + 3] = (u8)ctx->state[i];
    }
    memset(ctx, 0, sizeof(*ctx));
}

void sha1(u8 digest[SHA1_DIGEST_SIZE], const void* data, u32 len) {
    Sha1Context ctx;
    sha1_init(&ctx);
    const u8* p = (const u8*)data;
    for (u32 i = 0; i < len; i++) {
        sha1_update(&ctx, p + i, 1);
    }
    sha1_final(digest, &ctx);
}

u32 websocket_accept_key(const char* key, u32 key_len, char* out) {
    static const char guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    Sha1Context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, key, key_len);
    // The terminating NUL is left out, since hashing it would change the key.
    sha1_update(&ctx, guid, (u32)(sizeof(guid) - 1));
    u8 digest[SHA1_DIGEST_SIZE];
    sha1_final(digest, &ctx);
    return base64_encode(digest, SHA1_DIGEST_SIZE, out);
}
