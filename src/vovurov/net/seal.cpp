/*
 * Gives the device a lasting Ed25519 key, stores it in a file, and uses it to show a peer that a
 * tag belongs to that key. seal_load comes first: it fills the VovurovSealState the other steps
 * read, with the service key, the key pair and any stored certificate. seal_apply_cert checks a
 * reply against the service key before storing it. seal_write_proof then signs a message together
 * with the time, and seal_proof_accept checks the peer's key, time, certificate and signature in
 * turn, remembering accepted proofs in the state so that a repeat is refused.
 */
#include "src/vovurov/net/seal.h"

#include <string.h>

#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/net/data_folder.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/file_aside.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/net/whole_document.h"

#include <stddef.h>

#define SEAL_MSG_NEW_KEY "seal: a new key for this device"
#define SEAL_MSG_NO_RANDOM "seal: no randomness for a key"
#define SEAL_MSG_STATUS "seal: % until %"
#define SEAL_MSG_SAVE_FAILED "seal: could not save %"
#define SEAL_MSG_BAD_CERT "seal: invalid certificate from the Worker"
#define SEAL_MSG_SEALED "seal: sealed as % until %"
#define SEAL_MSG_KEPT_ASIDE "seal: % holds no usable key; kept as %"
#define SEAL_MSG_NOT_KEPT "seal: % holds no usable key and could not be moved aside; this run's key is not saved"

// The identity service's public key, supplied by the build; empty means no certificate verifies.
// VOVUROV_SEAL_SERVICE_KEY in the environment replaces it for a run (a LAN's own service).
#ifndef VOVUROV_SEAL_SERVICE_KEY
#define VOVUROV_SEAL_SERVICE_KEY ""
#endif
#define SEAL_SERVICE_KEY_ENV "VOVUROV_SEAL_SERVICE_KEY"
// Room for the 64 digits and far more, so that an overlong value is warned about (one past this
// does not fit and counts as unset, as with every setting read from the environment).
#define SEAL_SERVICE_KEY_ENV_CHARS 1024

extern const TypeRecord reflect_type_VovurovSeal;

static u32 seal_cstr_len(const char* s) {
    u32 n = 0;
    while (s && s[n]) n++;
    return n;
}

// Lowest byte first whatever the machine's own order, as these bytes are signed and must come out
// the same on both sides: 0x0102 becomes 02 01 and six zeros.
static void seal_put_u64(u8* out, u64 v) {
    for (u32 i = 0; i < 8; i++) out[i] = (u8)(v >> (8 * i));
}

static u64 seal_get_u64(const u8* in) {
    u64 v = 0;
    for (u32 i = 0; i < 8; i++) v |= (u64)in[i] << (8 * i);
    return v;
}

// Gathers the differences of all n bytes instead of stopping at the first, so the work done does
// not depend on where they differ.
static b32 seal_bytes_equal(const u8* a, const u8* b, u32 n) {
    u8 d = 0;
    for (u32 i = 0; i < n; i++) d |= (u8)(a[i] ^ b[i]);
    return d == 0;
}

// Capitals are refused, so a value has a single spelling; seal_load relies on this when it
// compares the stored public key as text.
static i32 seal_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void seal_hex_encode(const u8* bytes, u32 count, char* out) { hex_encode_lower(bytes, count, out); }

// Reads 2 * count digits. A shorter text ends the loop at its terminator, which is no digit, but
// characters beyond the last pair are not looked at, so callers check the length where it matters.
// On failure the bytes before the bad pair have already been written to out.
b32 seal_hex_decode(const char* text, u8* out, u32 count) {
    if (!text) return 0;
    for (u32 i = 0; i < count; i++) {
        const i32 hi = seal_hex_digit(text[2 * i]);
        if (hi < 0) return 0;
        const i32 lo = seal_hex_digit(text[2 * i + 1]);
        if (lo < 0) return 0;
        out[i] = (u8)(hi << 4 | lo);
    }
    return 1;
}

u64 seal_time_now() { return os_wall_clock_ms() / 1000; }

// value holds the text for TAG_ENV_TAG and for TAG_ENV_REFUSED, so a caller can show what was
// refused; when unset or too long it is left empty.
i32 vovurov_tag_env_read(char* value, u32 capacity) {
    if (!value || capacity == 0) return TAG_ENV_UNSET;
    value[0] = 0;
    // One byte more than the longest value taken tells a value too long from one that fits.
    char head[VOVUROV_TAG_ENV_CHARS + 1];
    const u32 n = os_getenv_head("VOVUROV_TAG", head, sizeof head);
    if (n == 0) return TAG_ENV_UNSET;
    if (n >= VOVUROV_TAG_ENV_CHARS || n >= capacity) return TAG_ENV_TOO_LONG;
    for (u32 i = 0; i <= n; i++) value[i] = head[i];
    return tag_form_valid(value, n) ? TAG_ENV_TAG : TAG_ENV_REFUSED;
}

b32 vovurov_tag_env(char* buffer, u32 capacity) {
    if (!buffer || capacity == 0) return 0;
    buffer[0] = 0;
    char value[VOVUROV_TAG_ENV_CHARS];
    if (vovurov_tag_env_read(value, sizeof value) != TAG_ENV_TAG) return 0;
    const u32 n = seal_cstr_len(value);
    // A tag that does not fit with its terminator is dropped, not cut, since a shortened tag would
    // name a different player and file.
    if (n + 1 > capacity) return 0;
    for (u32 i = 0; i <= n; i++) buffer[i] = value[i];
    return 1;
}

// <data folder>/<name>, or the bare name without a data folder.
static char* seal_data_file(Allocator* allocator, const char* name) {
    char dir[1024];
    const u32 dn = os_app_data_dir(nullptr, dir, sizeof dir);
    const u32 nn = seal_cstr_len(name);
    // Separator and terminator are counted here: a 4-character folder and "seal.qvt" need 4 + 1 +
    // 8 + 1 = 14 bytes.
    const u32 total = (dn ? dn + 1 : 0) + nn + 1;
    char* out = (char*)allocator->alloc(allocator->user, total, 16, 0);
    if (!out) return nullptr;
    u32 at = 0;
    if (dn) {
        for (u32 i = 0; i < dn; i++) out[at++] = dir[i];
        out[at++] = '/';
    }
    for (u32 i = 0; i < nn; i++) out[at++] = name[i];
    out[at] = 0;
    return out;
}

// A valid tag in the environment selects its own file, so runs under different tags keep separate
// keys on one machine. It chooses the file name only; the tag inside the seal comes from the
// certificate. The longest tag that fits, 30 characters, makes a name of 39, within the 48 bytes.
// Null when the allocation fails.
char* seal_path(Allocator* allocator) {
    char tag[31];
    char name[48];
    if (vovurov_tag_env(tag, sizeof tag)) {
        StringBuilder sb;
        sb_init(&sb, name, sizeof name);
        sb_formatf(&sb, "seal-%.qvt", (const char*)tag);
    } else {
        StringBuilder sb;
        sb_init(&sb, name, sizeof name);
        sb_push_cstr(&sb, "seal.qvt");
    }
    return seal_data_file(allocator, name);
}

// The name does not depend on the tag, so runs under different tags share one profile.
char* profile_path(Allocator* allocator) { return seal_data_file(allocator, "profile.qvt"); }

// The document contains the seed, from which the secret key is derived, hence the explicit file
// mode. A missing path and a failed write end the same way: logged, 0 returned, and the state in
// memory unchanged.
b32 seal_save(const VovurovSealState* state) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = seal_path(&scratch.allocator);
    StringBuilder sb;
    sb_create(&sb, 1024, &scratch.allocator);
    qvtext_write_header(&sb, &reflect_type_VovurovSeal, &state->seal, 1);
    b32 ok = path && os_write_file_mode(path, sb_data(&sb), sb_len(&sb), SEAL_FILE_MODE);
    if (!ok) QV_ERROR("vovurov", SEAL_MSG_SAVE_FAILED, path ? path : "seal.qvt");
    tctx_temp_end(&scratch.temp);
    return ok;
}

// Cuts the text to leave room for a terminator and zeroes the rest of the field, so nothing of a
// longer earlier value remains behind a shorter one.
static void seal_string_set(char* value, u32* len, u32 capacity, const char* text, u32 n) {
    if (n > capacity - 1) n = capacity - 1;
    for (u32 i = 0; i < capacity; i++) value[i] = i < n ? text[i] : 0;
    *len = n;
}

static b32 seal_seed_usable(const VovurovSeal* seal) {
    if (seal->seed.len != 64) return 0;
    for (u32 i = 0; i < 64; i++) {
        if (seal_hex_digit(seal->seed.value[i]) < 0) return 0;
    }
    return 1;
}

// A seal file that yields no key is moved aside, never written over: a torn write or a bad edit
// must not cost the player the identity for good. 1 when the path is free to write.
static b32 seal_keep_aside(const char* path, Allocator* allocator) {
    if (const char* aside = file_keep_aside(path, allocator)) {
        QV_WARN("vovurov", SEAL_MSG_KEPT_ASIDE, path, aside);
        return 1;
    }
    QV_ERROR("vovurov", SEAL_MSG_NOT_KEPT, path);
    return 0;
}

// The build's key, or the environment's when it holds exactly 64 lowercase hexadecimal digits; any
// other value is refused whole (a half-read key would verify nothing and look like a server fault).
void seal_service_key_load(u8 out[32]) {
    const char* key_text = VOVUROV_SEAL_SERVICE_KEY;
    // Decodes one pair at a time and stops at the first that is not hexadecimal. Bytes from there
    // on keep what the caller put in them, so out must be initialised beforehand, as seal_load
    // does by zeroing the state.
    for (u32 i = 0; i < 32 && seal_hex_decode(key_text + 2 * i, &out[i], 1); i++) {
    }
    // A secret: a refusal says its length, never a character of it.
    char env[SEAL_SERVICE_KEY_ENV_CHARS];
    const u32 n = os_setting_read_secret(ENV_SETTING_TAG, SEAL_SERVICE_KEY_ENV, env, sizeof env, "the built-in key");
    if (n == 0) return;
    // Decoded apart from out, so that a bad digit halfway leaves the built-in key whole.
    u8 key[32];
    const b32 taken = n == 64 && seal_hex_decode(env, key, 32);
    memset(env, 0, sizeof env);
    if (!taken) {
        os_setting_refused_secret(ENV_SETTING_TAG, SEAL_SERVICE_KEY_ENV, n, "64 lowercase hexadecimal digits",
                                  "the built-in key");
        return;
    }
    memcpy(out, key, 32);
}

// The seal's fields, each read whole or not kept (SealField bits).
enum SealField : u32 {
    SEAL_FIELD_SEED = 1u << 0,
    SEAL_FIELD_PUBKEY = 1u << 1,
    SEAL_FIELD_TAG = 1u << 2,
    SEAL_FIELD_CERT = 1u << 3,
    SEAL_FIELD_EXPIRES = 1u << 4,
    // Five bits, 31. A new field needs its own bit, a larger shift here and a row in
    // k_seal_fields; without the row its bit is never set and each load would count the field as
    // lost.
    SEAL_FIELDS_ALL = (1u << 5) - 1,
    SEAL_FIELDS_CERTIFICATE = SEAL_FIELD_TAG | SEAL_FIELD_CERT | SEAL_FIELD_EXPIRES,
};

// Ties each bit to the byte range the field occupies in VovurovSeal, which is compared with the
// ranges the document reader reports as read whole, and to the name used in the log.
static const struct {
    u32 field;
    u32 offset;
    u32 size;
    const char* name;
} k_seal_fields[] = {
    {SEAL_FIELD_SEED, offsetof(VovurovSeal, seed), sizeof(String128Bytes), "seed"},
    {SEAL_FIELD_PUBKEY, offsetof(VovurovSeal, pubkey), sizeof(String128Bytes), "pubkey"},
    {SEAL_FIELD_TAG, offsetof(VovurovSeal, tag), sizeof(String32Bytes), "tag"},
    {SEAL_FIELD_CERT, offsetof(VovurovSeal, cert), sizeof(String256Bytes), "cert"},
    {SEAL_FIELD_EXPIRES, offsetof(VovurovSeal, expires), sizeof(u64), "expires"},
};

// A mask of seed and tag (1 | 4 = 5) gives "seed, tag".
static void seal_field_names(u32 mask, char* out, u32 capacity) {
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    for (const auto& f : k_seal_fields) {
        if (!(mask & f.field)) continue;
        if (sb_len(&sb)) sb_push_cstr(&sb, ", ");
        sb_push_cstr(&sb, f.name);
    }
    if (!sb_len(&sb)) sb_push_cstr(&sb, "nothing");
}

// Reads the seal document into seal; the fields it holds whole, usable as they are (SealField
// bits). A document that does not parse holds none.
static u32 seal_read_fields(const char* text, u32 length, VovurovSeal* seal) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    FieldSpanList whole = {};
    whole.allocator = &scratch.allocator;
    u32 fields = 0;
    if (document_read_whole(text, length, &reflect_type_VovurovSeal, seal, &whole)) {
        for (const auto& f : k_seal_fields) {
            // Partial cover does not count: expires needs all 8 of its bytes reported.
            if (document_span_cover(&whole, f.offset, f.size) == f.size) fields |= f.field;
        }
    } else {
        // Whatever a failed read left behind is dropped, so the checks below work on empty fields.
        memset(seal, 0, sizeof *seal);
    }
    tctx_temp_end(&scratch.temp);
    if (!seal_seed_usable(seal)) fields &= ~(u32)SEAL_FIELD_SEED;
    // The tag names files and reaches the log and the screen: it has the tag form or is empty.
    if (seal->tag.len && !tag_form_valid(seal->tag.value, seal->tag.len)) fields &= ~(u32)SEAL_FIELD_TAG;
    u8 signature[64];
    // An empty certificate is accepted, as a device that was never sealed has none. Otherwise it
    // must be 128 digits, the 64 bytes of a signature.
    if (seal->cert.len && (seal->cert.len != 128 || !seal_hex_decode(seal->cert.value, signature, 64))) {
        fields &= ~(u32)SEAL_FIELD_CERT;
    }
    // A tag and its certificate are kept together or not at all.
    if ((seal->tag.len == 0) != (seal->cert.len == 0)) fields &= ~(u32)SEAL_FIELD_CERT;
    // Clearing the certificate bit alone is enough after a mismatch: seal_load discards tag,
    // certificate and expiry together when one of their bits is missing.
    return fields;
}

// Ends with a usable key pair except when no seed could be read and the system gives no random
// bytes; then the keys stay zero and nothing is saved. Zeroing the state also empties the list of
// seen proofs.
void seal_load(VovurovSealState* state) {
    memset(state, 0, sizeof *state);
    seal_service_key_load(state->service_key);

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = seal_path(&scratch.allocator);
    // Two games started together on one folder take turns: one's fresh save is never read, nor
    // moved aside, by the other as a damaged file.
    const i32 lock = data_folder_lock_own();
    OsFileData file = {};
    if (path) os_read_file(&file, path, &scratch.allocator);
    const b32 had_content = file.ok && file.size > 0;
    if (file.ok && !had_content) QV_WARN("vovurov", SEAL_MSG_EMPTY, path);
    // A missing, unreadable or empty file yields no fields and so leads to a new key. Only a file
    // with content is moved aside first, since an empty one has nothing to lose.
    const u32 fields = had_content ? seal_read_fields((const char*)file.data, (u32)file.size, &state->seal) : 0;
    b32 may_save = 1;
    u8 seed[32];
    if (fields & SEAL_FIELD_SEED) {
        seal_hex_decode(state->seal.seed.value, seed, 32);
    } else {
        // The other fields go with the lost seed: a certificate is signed for one public key and
        // would not verify for the new one.
        memset(&state->seal, 0, sizeof state->seal);
        if (had_content) may_save = seal_keep_aside(path, &scratch.allocator);
        if (!os_random_bytes(seed, sizeof seed)) {
            QV_ERROR("vovurov", SEAL_MSG_NO_RANDOM);
            // This early return must release the lock and the scratch memory itself.
            data_folder_unlock(lock);
            tctx_temp_end(&scratch.temp);
            return;
        }
        char hex[65];
        seal_hex_encode(seed, 32, hex);
        seal_string_set(state->seal.seed.value, &state->seal.seed.len, sizeof state->seal.seed.value, hex, 64);
        memset(hex, 0, sizeof hex);
        QV_INFO("vovurov", SEAL_MSG_NEW_KEY);
    }
    // Both key halves are derived again at each load, so the seed is the one secret the file has
    // to carry.
    ed25519_key_from_seed(state->secret_key, state->public_key, seed);
    char pub[65];
    seal_hex_encode(state->public_key, 32, pub);
    if (fields & SEAL_FIELD_SEED) {
        u32 kept = fields;
        // A stored key that is not the seed's says one of the two was damaged.
        if (state->seal.pubkey.len != 64 || memcmp(state->seal.pubkey.value, pub, 64) != 0) {
            // The seed wins: the stored text is replaced below by the key derived from it, and the
            // cleared bit makes sure the old file is kept.
            kept &= ~(u32)SEAL_FIELD_PUBKEY;
        }
        // The certificate is its tag, signature and expiry together: a part missing voids it.
        if ((kept & SEAL_FIELDS_CERTIFICATE) != SEAL_FIELDS_CERTIFICATE) {
            kept &= ~(u32)SEAL_FIELDS_CERTIFICATE;
            VovurovSeal* s = &state->seal;
            memset(&s->tag, 0, sizeof s->tag);
            memset(&s->cert, 0, sizeof s->cert);
            s->expires = 0;
        }
        // For example, all fields read but a wrong public key gives 31 - 2 = 29: the file is kept
        // aside, "pubkey" is reported lost, and the seed and certificate live on in the fresh
        // save.
        if (kept != SEAL_FIELDS_ALL) {
            // Kept aside whole, so that what could not be read is not lost to the save below.
            char kept_names[64], lost_names[64];
            seal_field_names(kept, kept_names, sizeof kept_names);
            seal_field_names(SEAL_FIELDS_ALL & ~kept, lost_names, sizeof lost_names);
            if (const char* aside = file_keep_aside(path, &scratch.allocator)) {
                QV_WARN("vovurov", SEAL_MSG_PARTLY_READ, path, aside, (const char*)kept_names, (const char*)lost_names);
            } else {
                QV_ERROR("vovurov", SEAL_MSG_PARTLY_READ_NOT_KEPT, path, (const char*)kept_names,
                         (const char*)lost_names);
                // The damaged file still sits at the path, so this load must not write over it;
                // the run goes on with what was recovered.
                may_save = 0;
            }
        }
    }
    seal_string_set(state->seal.pubkey.value, &state->seal.pubkey.len, sizeof state->seal.pubkey.value, pub, 64);
    if (may_save) seal_save(state);
    data_folder_unlock(lock);
    QV_INFO("vovurov", SEAL_MSG_STATUS, state->seal.tag.len ? (const char*)state->seal.tag.value : "unsealed",
            state->seal.expires);
    tctx_temp_end(&scratch.temp);
}

// Builds the exact bytes the service signs: 7 of prefix without terminator, the tag zero-padded to
// 16, the key at 23 and the expiry at 55, ending at 63. Any change of layout makes existing
// certificates fail.
void seal_cert_message(u8 out[SEAL_CERT_MESSAGE_SIZE], const char* tag, const u8 public_key[32], u64 expires) {
    memset(out, 0, SEAL_CERT_MESSAGE_SIZE);
    memcpy(out, "VXSEAL1", 7);
    const u32 n = seal_cstr_len(tag);
    for (u32 i = 0; i < n && i < 16; i++) out[7 + i] = (u8)tag[i];
    memcpy(out + 23, public_key, 32);
    seal_put_u64(out + 55, expires);
}

b32 seal_cert_verify_at(const char* tag, const u8 public_key[32], u64 expires, const u8 signature[64],
                        const u8 service_key[32], u64 now) {
    // The expiry second itself is already too late: a certificate that expires at 1000 holds at
    // 999 and fails at 1000.
    if (!tag || !tag_form_valid(tag, seal_cstr_len(tag)) || expires <= now) return 0;
    static const u8 zero[32] = {};
    if (seal_bytes_equal(service_key, zero, 32)) return 0;
    u8 message[SEAL_CERT_MESSAGE_SIZE];
    seal_cert_message(message, tag, public_key, expires);
    // ed25519_verify returns 0 for a good signature, hence the comparison.
    return ed25519_verify(signature, service_key, message, sizeof message) == 0;
}

b32 seal_cert_verify(const char* tag, const u8 public_key[32], u64 expires, const u8 signature[64],
                     const u8 service_key[32]) {
    return seal_cert_verify_at(tag, public_key, expires, signature, service_key, seal_time_now());
}

// Checks against the key derived from the seed, not the stored text, and against the clock at each
// call, so a certificate that runs out during a session stops counting.
b32 seal_has_valid_cert(const VovurovSealState* state) {
    const VovurovSeal* s = &state->seal;
    u8 signature[64];
    if (s->tag.len == 0 || s->cert.len != 128 || !seal_hex_decode(s->cert.value, signature, 64)) return 0;
    return seal_cert_verify(s->tag.value, state->public_key, s->expires, signature, state->service_key);
}

// Every check comes before the first write to the seal, so a refused reply changes the state to
// failed but leaves an earlier certificate in place. Verifying with this device's own public key
// also refuses a certificate issued for another key.
void seal_apply_cert(VovurovSealState* state, const VovurovSealReply* reply) {
    if (!reply->tag || !reply->cert || seal_cstr_len(reply->cert) != 128) {
        state->state = SEAL_STATE_FAILED;
        return;
    }
    u8 signature[64];
    if (!seal_hex_decode(reply->cert, signature, 64) ||
        !seal_cert_verify(reply->tag, state->public_key, reply->expires, signature, state->service_key)) {
        state->state = SEAL_STATE_FAILED;
        QV_WARN("vovurov", SEAL_MSG_BAD_CERT);
        return;
    }
    VovurovSeal* s = &state->seal;
    seal_string_set(s->tag.value, &s->tag.len, sizeof s->tag.value, reply->tag, seal_cstr_len(reply->tag));
    seal_string_set(s->cert.value, &s->cert.len, sizeof s->cert.value, reply->cert, 128);
    s->expires = reply->expires;
    // The result is not used: if the write fails, seal_save logs it and the device stays sealed
    // for this run.
    seal_save(state);
    state->state = SEAL_STATE_SEALED;
    state->just_sealed = 1;
    QV_INFO("vovurov", SEAL_MSG_SEALED, (const char*)s->tag.value, s->expires);
}

void seal_sign(const VovurovSealState* state, const void* message, u32 length, u8 out[64]) {
    ed25519_sign(out, state->secret_key, message, length);
}

// message followed by the 8 time bytes, in scratch memory.
static u8* seal_timed_message(Allocator* allocator, const void* message, u32 length, const u8 time[8]) {
    u8* buf = (u8*)allocator->alloc(allocator->user, (u64)length + 8, 16, 0);
    if (!buf) return nullptr;
    // An empty message may come as null, which memcpy must not be given even for zero bytes.
    if (length) memcpy(buf, message, length);
    memcpy(buf + length, time, 8);
    return buf;
}

// Lays out the public key at 0, expiry at 32, certificate at 40, time at 104 and signature at 112,
// 176 bytes in all; seal_proof_read uses the same offsets. The signature covers the message and
// the time, while the key and expiry are covered by the service's signature in the certificate.
void seal_write_proof_at(const VovurovSealState* state, u8 out[SEAL_PROOF_SIZE], const void* message, u32 length,
                         u64 time) {
    memcpy(out, state->public_key, 32);
    seal_put_u64(out + 32, state->seal.expires);
    // Without a stored certificate the decode below stops at the first character, and the field
    // travels as zeros instead of leftover memory.
    memset(out + 40, 0, 64);
    seal_hex_decode(state->seal.cert.value, out + 40, 64);
    seal_put_u64(out + 104, time);
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // Takes the time from out, so the bytes signed are the very bytes sent.
    u8* signed_bytes = seal_timed_message(&scratch.allocator, message, length, out + 104);
    QV_ASSERT(signed_bytes);
    seal_sign(state, signed_bytes, length + 8, out + 112);
    tctx_temp_end(&scratch.temp);
}

void seal_write_proof(const VovurovSealState* state, u8 out[SEAL_PROOF_SIZE], const void* message, u32 length) {
    seal_write_proof_at(state, out, message, length, seal_time_now());
}

void seal_proof_read(SealProof* out, const u8 bytes[SEAL_PROOF_SIZE]) {
    memcpy(out->public_key, bytes, 32);
    out->expires = seal_get_u64(bytes + 32);
    memcpy(out->cert, bytes + 40, 64);
    out->time = seal_get_u64(bytes + 104);
    memcpy(out->signature, bytes + 112, 64);
}

static b32 seal_proof_in_window(u64 time, u64 now) {
    // The times are unsigned, so the smaller is subtracted from the larger: a proof made at 100
    // and checked at 97 is 3 seconds off, not a huge wrapped number. Both ends of the window are
    // included.
    return time <= now ? now - time <= SEAL_PROOF_WINDOW_S : time - now <= SEAL_PROOF_WINDOW_S;
}

// 1 when the proof was taken before; otherwise remembers it. Entries that left the window free
// their place; with none free the oldest goes.
static b32 seal_proof_seen_before(VovurovSealState* state, const SealProof* p, u64 now) {
    u32 keep = 0;
    for (u32 i = 0; i < state->proofs_seen_count; i++) {
        const SealProofSeen* e = &state->proofs_seen[i];
        // Dropped only once too old. An entry whose time lies too far ahead stays, because the
        // window will reach it as the clock moves on.
        if (!seal_proof_in_window(e->time, now) && e->time < now) continue;
        // Time and the first half of the signature identify a proof. Returning here leaves the
        // count unchanged: entries moved down so far may appear twice, but none still needed is
        // lost.
        if (e->time == p->time && seal_bytes_equal(e->r, p->signature, 32)) return 1;
        state->proofs_seen[keep++] = *e;
    }
    state->proofs_seen_count = keep;
    if (keep == SEAL_PROOF_SEEN_MAX) {
        u32 oldest = 0;
        for (u32 i = 1; i < keep; i++) {
            if (state->proofs_seen[i].time < state->proofs_seen[oldest].time) oldest = i;
        }
        // The last entry fills the gap, which is fine as the list has no order. This also
        // guarantees a free place for the new entry below.
        state->proofs_seen[oldest] = state->proofs_seen[--state->proofs_seen_count];
    }
    SealProofSeen* e = &state->proofs_seen[state->proofs_seen_count++];
    e->time = p->time;
    memcpy(e->r, p->signature, 32);
    return 0;
}

// Compares key and time before the costly signature checks, and records the proof last, so one
// that fails a check takes no place in the list. Accepting is a one-time act: a second call with
// the same proof returns 0 while it is remembered, so call once per received proof and keep the
// result.
b32 seal_proof_accept(VovurovSealState* state, const u8 proof[SEAL_PROOF_SIZE], const void* message, u32 length,
                      const char* expected_tag, const u8 expected_key[32], u64 now) {
    SealProof p;
    seal_proof_read(&p, proof);
    if (!seal_bytes_equal(p.public_key, expected_key, 32)) return 0;
    if (!seal_proof_in_window(p.time, now)) return 0;
    if (!state) return 0;
    // Ties the expected tag to the key in the proof. The expiry comes from the proof too, but an
    // altered one no longer matches what the service signed.
    if (!seal_cert_verify_at(expected_tag, p.public_key, p.expires, p.cert, state->service_key, now)) return 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    // Uses the time bytes as received, so the signature is checked over the same bytes the sender
    // signed.
    u8* signed_bytes = seal_timed_message(&scratch.allocator, message, length, proof + 104);
    const b32 signed_ok = signed_bytes && ed25519_verify(p.signature, p.public_key, signed_bytes, (u64)length + 8) == 0;
    tctx_temp_end(&scratch.temp);
    if (!signed_ok) return 0;
    return !seal_proof_seen_before(state, &p, now);
}
