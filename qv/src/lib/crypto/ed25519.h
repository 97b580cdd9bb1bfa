// Ed25519 signatures (RFC 8032, pure Ed25519 with no context) over this
// system's SHA-512, and the check of a signature that travels as base64 text.
//
//   u8 sk[ED25519_SECRET_KEY_SIZE], pk[ED25519_PUBLIC_KEY_SIZE];
//   ed25519_key_from_seed(sk, pk, seed);            // seed is wiped
//   ed25519_sign(sig, sk, msg, len);
//   if (ed25519_verify(sig, pk, msg, len) == 0) { /* valid */ }
//   if (ed25519_verify_base64(msg, len, text, text_len, pk)) { /* valid */ }
//
// Keys, signatures and seeds are plain byte arrays in their RFC 8032 encodings.
// Every function is thread-safe; intermediate secrets are wiped before return.
#pragma once

#include "qv/src/lib/base.h"

#define ED25519_SEED_SIZE 32
#define ED25519_PUBLIC_KEY_SIZE 32
#define ED25519_SECRET_KEY_SIZE 64  // the seed followed by the public key
#define ED25519_SIGNATURE_SIZE 64   // R followed by S

// Derives the key pair of a 32-byte seed and wipes the seed buffer. The seed may
// share memory with the secret key's first half.
void ed25519_key_from_seed(u8 secret_key[ED25519_SECRET_KEY_SIZE], u8 public_key[ED25519_PUBLIC_KEY_SIZE],
                           u8 seed[ED25519_SEED_SIZE]);

// Deterministic signature of len bytes with a secret key made by
// ed25519_key_from_seed.
void ed25519_sign(u8 signature[ED25519_SIGNATURE_SIZE], const u8 secret_key[ED25519_SECRET_KEY_SIZE],
                  const void* message, u64 len);

// 0 when the signature is valid for the message under the key, -1 otherwise
// (S not below the group order, a key or R that is not a valid point, or a
// failed equation).
i32 ed25519_verify(const u8 signature[ED25519_SIGNATURE_SIZE], const u8 public_key[ED25519_PUBLIC_KEY_SIZE],
                   const void* message, u64 len);

// 1 when text (standard base64 of the 64 signature bytes, "=" padding and
// trailing white space allowed) is a valid signature of the message under the
// key, else 0. Never logs.
b32 ed25519_verify_base64(const void* message, u32 message_len, const char* text, i32 text_len,
                          const u8 public_key[ED25519_PUBLIC_KEY_SIZE]);
