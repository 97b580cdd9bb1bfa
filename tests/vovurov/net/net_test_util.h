// Shared fixtures of the netplay tests: a stand-in identity service whose key signs certificates,
// and identities loaded from fresh seal files.
#pragma once

#include <string.h>

#include <string>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/net/seal.h"

// The stand-in service: a fixed key pair.
struct TestService {
    u8 secret[64];
    u8 public_key[32];
    TestService() {
        u8 seed[32];
        for (int i = 0; i < 32; i++) seed[i] = (u8)(0xA0 + i);
        ed25519_key_from_seed(secret, public_key, seed);
    }
    // Certificate signature over (tag, key, expires).
    void sign(const char* tag, const u8 key[32], u64 expires, u8 out[64]) const {
        u8 msg[SEAL_CERT_MESSAGE_SIZE];
        seal_cert_message(msg, tag, key, expires);
        ed25519_sign(out, secret, msg, sizeof msg);
    }
    // Seals state as tag until expires (in memory only), trusting this service.
    void seal(VovurovSealState* state, const char* tag, u64 expires) const {
        memcpy(state->service_key, public_key, 32);
        u8 sig[64];
        sign(tag, state->public_key, expires, sig);
        state->seal.tag.len = (u32)strlen(tag);
        memset(state->seal.tag.value, 0, sizeof state->seal.tag.value);
        memcpy(state->seal.tag.value, tag, strlen(tag));
        seal_hex_encode(sig, 64, state->seal.cert.value);
        state->seal.cert.len = 128;
        state->seal.expires = expires;
    }
};

// The seal file's path under the current environment.
inline std::string test_seal_path() {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    std::string p = seal_path(&s.allocator);
    tctx_temp_end(&s.temp);
    return p;
}
