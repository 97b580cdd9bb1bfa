/*
 * Hashes a byte range by folding words of it, XORed with the seed and fixed secrets, through
 * 128-bit products. Up to 16 bytes load straight into two words; longer input first runs through
 * the seed in rounds of 48 and 16 bytes, and all lengths share the same closing mixes.
 */
#include "qv/src/lib/wyhash.h"

#include <string.h>

static const u64 k_wy_secret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
                                   0x589965cc75374cc3ull};

static void wy_mum(u64* a, u64* b) {
    const unsigned __int128 r = (unsigned __int128)*a * *b;
    *a = (u64)r;
    *b = (u64)(r >> 64);
}
static u64 wy_mix(u64 a, u64 b) {
    wy_mum(&a, &b);
    return a ^ b;
}
static u64 wy_r8(const u8* p) {
    u64 v;
    memcpy(&v, p, 8);
    return v;
}
static u64 wy_r4(const u8* p) {
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
static u64 wy_r3(const u8* p, u64 k) { return ((u64)p[0] << 16) | ((u64)p[k >> 1] << 8) | p[k - 1]; }

u64 wyhash(const void* data, u64 len, u64 seed) {
    const u8* p = (const u8*)data;
    const u64* s = k_wy_secret;
    seed ^= wy_mix(seed ^ s[0], s[1]);
    u64 a, b;
    if (len <= 16) {
        if (len >= 4) {
            // The four loads overlap to cover 4 to 16 bytes: for 8 bytes, a reads offsets 0 and 4
            // and b reads 4 and 0.
            a = (wy_r4(p) << 32) | wy_r4(p + ((len >> 3) << 2));
            b = (wy_r4(p + len - 4) << 32) | wy_r4(p + len - 4 - ((len >> 3) << 2));
        } else if (len > 0) {
            a = wy_r3(p, len);
            b = 0;
        } else {
            a = b = 0;
        }
    } else {
        u64 i = len;
        if (i >= 48) {
            u64 see1 = seed, see2 = seed;
            do {
                seed = wy_mix(wy_r8(p) ^ s[1], wy_r8(p + 8) ^ seed);
                see1 = wy_mix(wy_r8(p + 16) ^ s[2], wy_r8(p + 24) ^ see1);
                see2 = wy_mix(wy_r8(p + 32) ^ s[3], wy_r8(p + 40) ^ see2);
                p += 48;
                i -= 48;
            } while (i >= 48);
            seed ^= see1 ^ see2;
        }
        while (i > 16) {
            seed = wy_mix(wy_r8(p) ^ s[1], wy_r8(p + 8) ^ seed);
            i -= 16;
            p += 16;
        }
        // These are the input's last 16 bytes, even if some were hashed already: 20 bytes leave i
        // = 4, and the loads start at bytes 4 and 12.
        a = wy_r8(p + i - 16);
        b = wy_r8(p + i - 8);
    }
    a ^= s[1];
    b ^= seed;
    wy_mum(&a, &b);
    return wy_mix(a ^ s[0] ^ len, b ^ s[1]);
}
