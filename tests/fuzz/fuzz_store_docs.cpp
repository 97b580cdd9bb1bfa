// The engine store's documents over arbitrary bytes. The first byte picks what the rest is:
//   0..9  a document of one of the store's record types (install manifest, receipts, release
//         manifest, template catalog and info, update policy, staged update, update cache, hub
//         configuration), cooked as the store cooks signed downloads and local files, then walked
//         as the self-update and install code walk them;
//   10    a document and its detached signature (split at the first newline), verified against
//         a fixed key;
//   11    a self-update ".sha512" sidecar beside a staged payload.
// Properties besides memory safety: a cooked document passes the blob check; version comparison is
// antisymmetric; a version that is one path segment names an install folder that is one segment;
// a sidecar is taken only when it holds the digest exactly (case aside).
#include <string.h>

#include <string>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/engine/store/self_update.h"
#include "qv/src/engine/store/store_records.h"
#include "qv/src/lib/crypto/ed25519.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kTypes[] = {"QvSdkManifest",   "QvComponentReceipt", "QvTemplateReceipt", "QvReleasesManifest",
                              "QvTemplateCatalog", "QvTemplateInfo",   "QvUpdatePolicy",    "QvStagedUpdate",
                              "QvCliUpdateCache",  "QvHubConfig"};
const u32 kTypeCount = sizeof kTypes / sizeof kTypes[0];

i32 sign(i32 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

void check_version(const char* version, const char* other, Allocator* a) {
    FUZZ_CHECK(sign(engine_store_version_compare(version, other)) == -sign(engine_store_version_compare(other, version)));
    FUZZ_CHECK(engine_store_version_compare(version, version) == 0);
    if (engine_store_segment_valid(version)) {
        for (b32 source = 0; source < 2; source++) {
            const char* dir = engine_store_version_dir_name(a, version, source);
            FUZZ_CHECK(dir && engine_store_segment_valid(dir));
        }
    }
}

void walk_releases(const QvReleasesManifest* m, Allocator* a) {
    const QvRelease* r =
        (const QvRelease*)blob_ptr_get(&m->releases, "QvRelease", reflect_type_hash("QvRelease"), sizeof(QvRelease));
    const u32 n = blob_ptr_count(&m->releases);
    for (u32 i = 0; i < n; i++) {
        check_version(blob_string_get(&r[i].version), i ? blob_string_get(&r[i - 1].version) : "1.0.0", a);
        const QvReleaseComponent* c = (const QvReleaseComponent*)blob_ptr_get(
            &r[i].components, "QvReleaseComponent", reflect_type_hash("QvReleaseComponent"), sizeof(QvReleaseComponent));
        for (u32 k = 0; k < blob_ptr_count(&r[i].components); k++) {
            FUZZ_CHECK(blob_string_get(&c[k].name) && blob_string_get(&c[k].url) && blob_string_get(&c[k].sha512));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 1 || size > 256 * 1024) return 0;
    const char* text = (const char*)data + 1;
    const u32 len = (u32)(size - 1);
    Allocator a = fuzz_allocator();
    const u32 pick = data[0] % (kTypeCount + 2);
    if (pick < kTypeCount) {
        const TypeRecord* type = type_table_get(kTypes[pick]);
        FUZZ_CHECK(type);
        u32 blob_size = 0;
        void* blob = qvtext_cook_blob(text, len, type, &blob_size, &a);
        if (blob) {
            FUZZ_CHECK(blob_validate(blob, blob_size, type));
            if (pick == 3) walk_releases((const QvReleasesManifest*)blob, &a);
            if (pick == 6) {
                const QvUpdatePolicy* p = (const QvUpdatePolicy*)blob;
                check_version(blob_string_get(&p->min_version), "0.1", &a);
            }
            if (pick == 0) check_version(blob_string_get(&((const QvSdkManifest*)blob)->version), "2", &a);
        }
    } else if (pick == kTypeCount) {
        static const u8 key[32] = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                   0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                   0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
        const char* nl = (const char*)memchr(text, '\n', len);
        const u32 doc_len = nl ? (u32)(nl - text) : len;
        const char* sig = nl ? nl + 1 : text + len;
        ed25519_verify_base64(text, doc_len, sig, (i32)(len - doc_len - (nl ? 1 : 0)), key);
    } else {
        const std::string dir = fuzz_temp_folder();
        static const char digest[] =
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
        FUZZ_CHECK(os_write_file((dir + "/payload").c_str(), "", 0));
        FUZZ_CHECK(os_write_file((dir + "/payload.sha512").c_str(), text, len));
        const b32 staged = self_update_is_staged(dir.c_str(), "payload", digest);
        if (staged) {
            FUZZ_CHECK(len == 128);
            for (u32 i = 0; i < len; i++) FUZZ_CHECK((text[i] | 0x20) == digest[i]);
        }
    }
    fuzz_end_input();
    return 0;
}
