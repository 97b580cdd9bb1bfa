// The online identity ("seal"): a per-device Ed25519 key pair kept in the seal
// file, the identity service's certificate binding a tag to that key, and the
// proofs that carry the tag into netplay messages.
//
//   seal_load(&game->seal);                        // once at start: key made on first run
//   if (seal_has_valid_cert(&game->seal)) hand_to_netplay(&game->seal);
//   u8 proof[SEAL_PROOF_SIZE];
//   seal_write_proof(&game->seal, proof, msg, 30); // after the 30 signed bytes of a hello
//
// The seal file holds the device's secret seed: it is written readable and
// writable by its owner only, and a file that was not read whole (every field
// whole, the tag a tag, the certificate 128 hexadecimal digits) is moved aside,
// never written over. Main lane only; file access is synchronous.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

struct Allocator;
struct HttpRequest;

#define SEAL_PROOF_SIZE 176
#define SEAL_CERT_MESSAGE_SIZE 63
#define SEAL_PROOF_WINDOW_S 120  // a proof's time may differ from ours by this much, either way
#define SEAL_PROOF_SEEN_MAX 64   // proofs remembered inside the window, so that none is taken twice
#define SEAL_FILE_MODE 0600

// A seal file whose key was read but not every field whole: the path, its aside name, the fields
// kept and those not kept (the certificate's tag, cert and expires go together).
// WARN: an empty seal file (a torn write): the key it held is gone, and a new one is made.
#define SEAL_MSG_EMPTY "seal: % is empty; the key it held is gone"
#define SEAL_MSG_PARTLY_READ "seal: % was not read whole; kept as %; kept: %; not kept: %"
#define SEAL_MSG_PARTLY_READ_NOT_KEPT \
    "seal: % was not read whole and could not be moved aside; kept: %; not kept: %; it is not written over at start"

// Sign-in states (the identity service client drives them).
enum SealSignInState : i32 {
    SEAL_STATE_IDLE = 0,
    SEAL_STATE_BEGINNING = 1,
    SEAL_STATE_WAITING = 2,
    SEAL_STATE_RENAMING = 3,
    SEAL_STATE_RENEWING = 4,
    SEAL_STATE_SEALED = 5,
    SEAL_STATE_REFUSED = 6,
    SEAL_STATE_NAMELESS = 7,
    SEAL_STATE_LAPSED = 8,
    SEAL_STATE_CROWDED = 9,
    SEAL_STATE_FAILED = 10,
    SEAL_STATE_WITHDRAWN = 11,
};

// The seal file's root record (a text document, version 1).
QV_REFLECT() struct VovurovSeal {
    String128Bytes seed;    // 32-byte Ed25519 seed, 64 lowercase hex digits
    String128Bytes pubkey;  // 32-byte public key, 64 lowercase hex digits
    String32Bytes tag;      // certified tag, empty when not sealed
    String256Bytes cert;    // the service's 64-byte signature, 128 lowercase hex digits, or empty
    u64 expires;            // certificate expiry, seconds since 1970 UTC
};

// A reply of the identity service, parsed from its JSON body (strings in the caller's memory).
QV_REFLECT() struct VovurovSealReply {
    const char* state;  // "waiting", "sealed", "refused", ... "unbound"
    const char* code;
    const char* url;
    const char* qr;
    u32 qr_size;
    const char* tag;
    const char* cert;
    u64 expires;
};

// One proof taken inside the window: its time and the first half of its signature (the
// signature's R, which differs for every message and time).
struct SealProofSeen {
    u64 time;
    u8 r[32];
};

// Identity of this device for the run; zero-filled by seal_load.
struct VovurovSealState {
    VovurovSeal seal;
    u8 secret_key[64];  // seed then public key
    u8 public_key[32];
    u8 service_key[32];  // the identity service's key: the build's, or VOVUROV_SEAL_SERVICE_KEY
    i32 state;           // SealSignInState
    i32 request_kind;    // request in flight, 0 none
    HttpRequest* request;
    char code[8];
    char url[128];
    i32 qr_size;
    u8 qr[57 * 57];
    f32 poll_timer;
    u64 code_expires;
    u64 next_renew;
    b32 cancel_after_begin;
    b32 just_sealed;
    u32 proofs_seen_count;
    SealProofSeen proofs_seen[SEAL_PROOF_SEEN_MAX];
};

// The SealProof written after a signed message.
struct SealProof {
    u8 public_key[32];
    u64 expires;
    u8 cert[64];
    u64 time;
    u8 signature[64];
};

// Loads (or makes) this device's identity and saves the seal file. Logs what it did.
void seal_load(VovurovSealState* state);
// The key the identity service signs with: the build's, or VOVUROV_SEAL_SERVICE_KEY's when it holds
// exactly 64 lowercase hexadecimal digits (any other value is refused, its length said, never it).
void seal_service_key_load(u8 out[32]);
// Writes the seal file; 1 on success, else logs "seal: could not save %".
b32 seal_save(const VovurovSealState* state);
// "seal.qvt" in the per-user data folder ("seal-<VOVUROV_TAG>.qvt" with the variable holding a tag;
// the bare name without a data folder), in allocator memory.
char* seal_path(Allocator* allocator);
// "<data folder>/profile.qvt", or "profile.qvt" without a data folder, in allocator memory.
char* profile_path(Allocator* allocator);
// VOVUROV_TAG names files (the seal's, the duel record's), so its value is taken only when it has
// the tag form (tag_form_valid): anything else is refused whole and the run goes on as without it.
#define VOVUROV_TAG_ENV_CHARS 256  // longer values are ignored (TAG_ENV_TOO_LONG), refused once by the profile's load
enum TagEnvState : i32 {
    TAG_ENV_UNSET = 0,     // not set, or empty
    TAG_ENV_TAG = 1,       // a tag
    TAG_ENV_REFUSED = 2,   // set to something that is not a tag
    TAG_ENV_TOO_LONG = 3,  // longer than VOVUROV_TAG_ENV_CHARS - 1 (or capacity - 1): as unset
};
// Reads VOVUROV_TAG into value (capacity VOVUROV_TAG_ENV_CHARS holds any value it takes) and says
// which of the four it is; value holds what was read when it is a tag or refused, else is empty.
i32 vovurov_tag_env_read(char* value, u32 capacity);
// 1 with VOVUROV_TAG's value in buffer when it holds a tag that fits (capacity - 1 characters);
// 0 with an empty buffer otherwise.
b32 vovurov_tag_env(char* buffer, u32 capacity);

// 1 when the state holds a certificate that verifies now.
b32 seal_has_valid_cert(const VovurovSealState* state);
// 1 when tag has the tag form, expires is after now and the signature over the certificate
// message verifies under the service key. An all-zero service key verifies nothing.
b32 seal_cert_verify(const char* tag, const u8 public_key[32], u64 expires, const u8 signature[64],
                     const u8 service_key[32]);
// seal_cert_verify at a given time (seconds since 1970).
b32 seal_cert_verify_at(const char* tag, const u8 public_key[32], u64 expires, const u8 signature[64],
                        const u8 service_key[32], u64 now);
// The 63-byte message the service signs.
void seal_cert_message(u8 out[SEAL_CERT_MESSAGE_SIZE], const char* tag, const u8 public_key[32], u64 expires);
// Takes the certificate of a "sealed" reply: state sealed and saved, or state failed.
void seal_apply_cert(VovurovSealState* state, const VovurovSealReply* reply);

// Writes a SealProof (176 bytes) over message; call only while seal_has_valid_cert holds.
void seal_write_proof(const VovurovSealState* state, u8 out[SEAL_PROOF_SIZE], const void* message, u32 length);
// seal_write_proof with a given time.
void seal_write_proof_at(const VovurovSealState* state, u8 out[SEAL_PROOF_SIZE], const void* message, u32 length,
                         u64 time);
// Unpacks the 176 proof bytes.
void seal_proof_read(SealProof* out, const u8 bytes[SEAL_PROOF_SIZE]);
// Checks a received proof over message (the signed bytes) for the tag and key the receiver
// expects, at time now: the key matches, the proof's time is within 120 s of now, the certificate
// verifies under state's service key, the signature verifies over message + time, and this proof
// was not taken before. A proof that passes is remembered (so a replay of it is refused). 1 or 0.
b32 seal_proof_accept(VovurovSealState* state, const u8 proof[SEAL_PROOF_SIZE], const void* message, u32 length,
                      const char* expected_tag, const u8 expected_key[32], u64 now);
// Ed25519 signature with the device key.
void seal_sign(const VovurovSealState* state, const void* message, u32 length, u8 out[64]);

// Lowercase hex of count bytes into out (2 count + 1 bytes).
void seal_hex_encode(const u8* bytes, u32 count, char* out);
// 1 when the first 2 count characters are 0-9 or a-f and were decoded into out.
b32 seal_hex_decode(const char* text, u8* out, u32 count);
// The wall clock in whole seconds since 1970.
u64 seal_time_now();
