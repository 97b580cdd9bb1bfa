/*
 * Helpers that the store tests link against: one hashes bytes to hex text, one cooks a list of
 * components into records, and one drives a job to its end. The cooked records go through the real
 * text format and type table, so reflect_test_types_ready must have run first, as the StoreTest
 * fixture does.
 */
#include "tests/qv/engine/store/store_test_util.h"

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_thread.h"

std::string store_sha512_hex(const std::string& bytes) {
    u8 d[SHA512_DIGEST_SIZE];
    sha512(d, bytes.data(), bytes.size());
    // Two digits for each of the 64 digest bytes plus the terminator that the std::string
    // conversion stops at: 64 * 2 + 1 = 129.
    char hex[129];
    engine_store_hex_encode(d, sizeof d, hex);
    return hex;
}

const QvReleaseComponent* store_components(StoreTestArena& arena, const std::vector<StoreTestComponent>& list) {
    std::string doc = "type QvReleasesManifest\nversion 1\n---\nreleases 1\n  version \"1.4\"\n  components " +
                      std::to_string(list.size()) + "\n";
    for (const StoreTestComponent& c : list) {
        doc += "    name " + store_quote(c.name) + "\n    url " + store_quote(c.url) + "\n    sha512 " +
               store_quote(c.sha512) + "\n    size_bytes " + std::to_string(c.size_bytes) + "\n    required " +
               (c.required ? "true" : "false") + "\n";
    }
    u32 size = 0;
    const QvReleasesManifest* m = (const QvReleasesManifest*)qvtext_cook_blob(
        doc.data(), (u32)doc.size(), type_table_get("QvReleasesManifest"), &size, &arena.allocator);
    EXPECT_TRUE(m);
    const QvRelease* r = (const QvRelease*)blob_ptr_get(&m->releases, "QvRelease", reflect_type_hash("QvRelease"), sizeof(QvRelease));
    EXPECT_EQ(blob_ptr_count(&r->components), list.size());
    // Points into the cooked blob, so the arena must outlive every use of the result.
    return (const QvReleaseComponent*)blob_ptr_get(&r->components, "QvReleaseComponent",
                                                   reflect_type_hash("QvReleaseComponent"), sizeof(QvReleaseComponent));
}

u32 store_run_job(StoreJob* job, int timeout_ms) {
    u32 s = engine_store_job_poll(job);
    // Four polls per millisecond match the 250 us sleep: 20000 ms gives 80000 polls. A job still
    // going after that returns STORE_JOB_RUNNING.
    for (int i = 0; s == STORE_JOB_RUNNING && i < timeout_ms * 4; i++) {
        if (engine_store_job_phase(job) == STORE_JOB_PHASE_DOWNLOAD || engine_store_job_phase(job) == STORE_JOB_PHASE_READ) {
            os_sleep_us(250);
        }
        s = engine_store_job_poll(job);
    }
    return s;
}
