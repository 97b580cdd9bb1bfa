#include "qv/src/lib/crypto/ed25519.h"

#include <sodium.h>
#include <string.h>

#include "qv/src/lib/crypto/sha512.h"

// Messages (exact texts).
#define ED25519_MSG_CURVE_LIBRARY_FAILED_START "ed25519: the curve library failed to start"

// The curve arithmetic (scalar reduction, fixed-base and variable-base
// multiplication, point subtraction) comes from the library; hashing, key
// layout and the signature equation are ours.

// Encoding of the neutral element (x = 0, y = 1).
static const u8 ED25519_IDENTITY[32] = {1};

// The group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.
static const u8 ED25519_ORDER[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

static void ed25519_library_start() {
    // The library asks to be started once before use; the call is idempotent
    // and thread-safe, and the static keeps it off the hot path.
    static const int started = sodium_init();
    QV_ASSERT_MSG(started >= 0, ED25519_MSG_CURVE_LIBRARY_FAILED_START);
}

static b32 ed25519_scalar_below_order(const u8 s[32]) {
    for (i32 i = 31; i >= 0; i--) {
        if (s[i] != ED25519_ORDER[i]) {
            return s[i] < ED25519_ORDER[i];
        }
    }
    return 0;  // equal to L
}

// Expands a seed into the clamped secret scalar (first half) and the nonce
// prefix (second half).
static void ed25519_expand_seed(u8 az[64], const u8 seed[32]) {
    sha512(az, seed, 32);
    az[0] &= 248;
    az[31] &= 127;
    az[31] |= 64;
}

// The fixed-base product s·B; the library refuses s = 0, whose product is the
// neutral element.
static void ed25519_base_mul(u8 out[32], const u8 s[32]) {
    if (crypto_scalarmult_ed25519_base_noclamp(out, s) != 0) {
        memcpy(out, ED25519_IDENTITY, 32);
    }
}

// SHA-512 of (a, b, message) reduced modulo L: the nonce and the challenge.
static void ed25519_hash_reduce(u8 out[32], const u8* a, u32 a_len, const u8* b, u32 b_len, const void* message,
                                u64 len) {
    Sha512Context ctx;
    u8 wide[64];
    sha512_init(&ctx);
    sha512_update(&ctx, a, a_len);
    if (b_len > 0) {
        sha512_update(&ctx, b, b_len);
    }
    sha512_update(&ctx, message, len);
    sha512_final(&ctx, wide);
    crypto_core_ed25519_scalar_reduce(out, wide);
    sodium_memzero(wide, sizeof(wide));
}

void ed25519_key_from_seed(u8 secret_key[ED25519_SECRET_KEY_SIZE], u8 public_key[ED25519_PUBLIC_KEY_SIZE],
                           u8 seed[ED25519_SEED_SIZE]) {
    ed25519_library_start();
    // Copy first: the seed buffer may be the secret key's own first half.
    u8 seed_copy[32];
    memcpy(seed_copy, seed, 32);
    sodium_memzero(seed, 32);

    u8 az[64];
    ed25519_expand_seed(az, seed_copy);
    u8 a_point[32];
    ed25519_base_mul(a_point, az);

    memcpy(secret_key, seed_copy, 32);
    memcpy(secret_key + 32, a_point, 32);
    memcpy(public_key, a_point, 32);
    sodium_memzero(seed_copy, sizeof(seed_copy));
    sodium_memzero(az, sizeof(az));
}

void ed25519_sign(u8 signature[ED25519_SIGNATURE_SIZE], const u8 secret_key[ED25519_SECRET_KEY_SIZE],
                  const void* message, u64 len) {
    ed25519_library_start();
    const u8* public_key = secret_key + 32;

    u8 az[64];
    ed25519_expand_seed(az, secret_key);

    u8 r[32];
    ed25519_hash_reduce(r, az + 32, 32, nullptr, 0, message, len);
    u8 big_r[32];
    ed25519_base_mul(big_r, r);

    u8 k[32];
    ed25519_hash_reduce(k, big_r, 32, public_key, 32, message, len);

    // S = r + k·a mod L, with a reduced first: the clamped scalar is above L.
    u8 a_wide[64] = {};
    memcpy(a_wide, az, 32);
    u8 a[32];
    crypto_core_ed25519_scalar_reduce(a, a_wide);
    u8 ka[32];
    crypto_core_ed25519_scalar_mul(ka, k, a);
    u8 s[32];
    crypto_core_ed25519_scalar_add(s, r, ka);

    // Written last: the signature may share memory with the message or the key.
    memcpy(signature, big_r, 32);
    memcpy(signature + 32, s, 32);

    sodium_memzero(az, sizeof(az));
    sodium_memzero(r, sizeof(r));
    sodium_memzero(a_wide, sizeof(a_wide));
    sodium_memzero(a, sizeof(a));
    sodium_memzero(ka, sizeof(ka));
}

i32 ed25519_verify(const u8 signature[ED25519_SIGNATURE_SIZE], const u8 public_key[ED25519_PUBLIC_KEY_SIZE],
                   const void* message, u64 len) {
    ed25519_library_start();
    const u8* big_r = signature;
    const u8* s = signature + 32;
    // A non-reduced S would let anyone make a second valid signature.
    if (!ed25519_scalar_below_order(s)) {
        return -1;
    }

    u8 k[32];
    ed25519_hash_reduce(k, big_r, 32, public_key, 32, message, len);

    // k·A; the library rejects a key that is non-canonical, off the curve, of
    // small order or outside the prime-order subgroup. It also refuses k = 0,
    // where the key still has to be checked on its own.
    u8 ka[32];
    if (sodium_is_zero(k, 32)) {
        if (!crypto_core_ed25519_is_valid_point(public_key)) {
            return -1;
        }
        memcpy(ka, ED25519_IDENTITY, 32);
    } else if (crypto_scalarmult_ed25519_noclamp(ka, k, public_key) != 0) {
        return -1;
    }

    u8 sb[32];
    ed25519_base_mul(sb, s);

    // R must equal S·B − k·A exactly. The difference comes out canonically
    // encoded, so an R that is not a valid point's canonical encoding fails here.
    u8 expected_r[32];
    if (crypto_core_ed25519_sub(expected_r, sb, ka) != 0) {
        return -1;
    }
    return memcmp(expected_r, big_r, 32) == 0 ? 0 : -1;
}

static i32 ed25519_base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

b32 ed25519_verify_base64(const void* message, u32 message_len, const char* text, i32 text_len,
                          const u8 public_key[ED25519_PUBLIC_KEY_SIZE]) {
    if (!text || text_len <= 0) {
        return 0;
    }
    i32 n = text_len;
    while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) {
        n--;
    }
    if (n == 0) {
        return 0;
    }

    u8 sig[ED25519_SIGNATURE_SIZE];
    u32 count = 0;
    u32 acc = 0;
    u32 bits = 0;
    for (i32 i = 0; i < n && text[i] != '='; i++) {
        i32 v = ed25519_base64_value(text[i]);
        if (v < 0) {
            return 0;
        }
        acc = (acc << 6) | (u32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (count == ED25519_SIGNATURE_SIZE) {
                return 0;
            }
            sig[count++] = (u8)(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    if (count != ED25519_SIGNATURE_SIZE) {
        return 0;
    }
    return ed25519_verify(sig, public_key, message, message_len) == 0 ? 1 : 0;
}
