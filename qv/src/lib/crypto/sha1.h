// SHA-1 (FIPS 180-4), kept for one job only: the WebSocket opening handshake,
// where the client checks the server's accept value. Nothing else hashes with it.
//
//   char accept[29];
//   websocket_accept_key(key_text, key_len, accept);   // 28 characters and a NUL
#pragma once

#include "qv/src/lib/base.h"

#define SHA1_DIGEST_SIZE 20

struct Sha1Context {
    u32 state[5];
    u32 count[2];  // message length in bits, low word first
    u8 buffer[64];
};

// Sets the initial hash value and a zero count.
void sha1_init(Sha1Context* ctx);

// Feeds len bytes (data may be null when len is 0).
void sha1_update(Sha1Context* ctx, const void* data, u32 len);

// Pads, writes the 20-byte digest (state words big-endian) and zeroes the
// whole context.
void sha1_final(u8 digest[SHA1_DIGEST_SIZE], Sha1Context* ctx);

// One-shot digest of len bytes.
void sha1(u8 digest[SHA1_DIGEST_SIZE], const void* data, u32 len);

// The handshake's accept value for a client key: base64 of the SHA-1 of the key
// text followed by the protocol's fixed GUID. out must hold 29 bytes; writes
// 28 characters and a NUL and returns 28.
u32 websocket_accept_key(const char* key, u32 key_len, char* out);
