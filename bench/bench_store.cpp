// SDK store jobs over a 200 MB pack served on 127.0.0.1: the time the job spends
// in its verify polls against one sha512 call over the same bytes, and in its
// extract polls against a plain zip_read_entry and write loop over the same
// archive. Variants alternate rep by rep; ratios are medians of per-rep ratios.
// Beside the extraction's goal, what bounds it on this machine: every file is written and synced,
// so both loops run at the disk's rate, and the same plain loop run a second time in each rep,
// against the first, gives how far that rate alone moves the ratio from rep to rep. The plain loop
// writes into page cache freed a moment before (the last variant's files); the job's extraction
// starts after its download, read and hash, by when a virtual machine that hands free memory back to
// its host (free page reporting, after about 2 s) has given that memory away, and each page the
// writes take costs the host's fault. The same plain loop started 3 s after its memory was freed
// measures that bound; the goal stands retired on it while it is itself past the goal.
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/store/engine_store.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/formats/zip.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/lib/thread_context.h"
#include "tests/support/net/net_test_server.cpp"

namespace {

constexpr u32 k_files = 50;
constexpr u32 k_file_bytes = 4u << 20;  // 50 x 4 MiB = 200 MiB

void put16(std::string& s, u32 v) { s += (char)(v & 255), s += (char)(v >> 8 & 255); }
void put32(std::string& s, u32 v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A stored archive of k_files files under "qv-sdk/" (a manifest among them).
std::string make_pack() {
    std::string zip, cd;
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u32 i = 0; i <= k_files; i++) {
        std::string name = i == k_files ? "qv-sdk/qvsdk.qvt" : "qv-sdk/data/file" + std::to_string(i);
        std::string data;
        if (i == k_files) {
            data = "type QvSdkManifest\nversion 1\n---\nversion \"1.0\"\n";
        } else {
            data.resize(k_file_bytes);
            for (u32 k = 0; k < k_file_bytes; k += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                memcpy(&data[k], &x, 8);
            }
        }
        const u32 offset = (u32)zip.size();
        put32(zip, 0x04034b50), put16(zip, 20), put16(zip, 0), put16(zip, 0), put32(zip, 0), put32(zip, 0);
        put32(zip, (u32)data.size()), put32(zip, (u32)data.size()), put16(zip, (u32)name.size()), put16(zip, 0);
        zip += name + data;
        put32(cd, 0x02014b50), put16(cd, 0x031E), put16(cd, 20), put16(cd, 0), put16(cd, 0), put32(cd, 0), put32(cd, 0);
        put32(cd, (u32)data.size()), put32(cd, (u32)data.size()), put16(cd, (u32)name.size());
        put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, 0100644u << 16), put32(cd, offset);
        cd += name;
    }
    const u32 cd_offset = (u32)zip.size();
    zip += cd;
    put32(zip, 0x06054b50), put16(zip, 0), put16(zip, 0), put16(zip, k_files + 1), put16(zip, k_files + 1);
    put32(zip, (u32)cd.size()), put32(zip, cd_offset), put16(zip, 0);
    return zip;
}

std::string hex_digest(const std::string& bytes) {
    u8 d[SHA512_DIGEST_SIZE];
    sha512(d, bytes.data(), bytes.size());
    char hex[129];
    engine_store_hex_encode(d, sizeof d, hex);
    return hex;
}

}  // namespace

int main() {
    static ThreadContext lane;
    tctx_create(&lane, 0, 1, nullptr, nullptr, QV_MB(256), QV_KB(64));
    tctx_set(&lane);
    engine_register_types();
    type_table_finalize();

    const std::string pack = make_pack();
    const std::string digest = hex_digest(pack);
    TestHttpServer server([&](const TestRequest&) {
        TestResponse r;
        r.bytes = test_http_response(200, pack);
        return r;
    });
    char tmp_template[] = "/tmp/bench-store-XXXXXX";
    BENCH_CHECK(mkdtemp(tmp_template), "no temporary folder");
    const std::string root = tmp_template;

    // The release's one component, cooked from its document.
    Arena* arena = arena_create_raw(64ull << 20, 0);
    Allocator al;
    arena_allocator(&al, arena);
    const std::string doc = "type QvReleasesManifest\nversion 1\n---\nreleases 1\n  version \"1.0\"\n  components 1\n"
                            "    name \"core\"\n    url \"" + server.url("/pack.zip") + "\"\n    sha512 \"" + digest +
                            "\"\n    size_bytes " + std::to_string(pack.size()) + "\n    required true\n";
    u32 size = 0;
    const QvReleasesManifest* m = (const QvReleasesManifest*)qvtext_cook_blob(
        doc.data(), (u32)doc.size(), type_table_get("QvReleasesManifest"), &size, &al);
    BENCH_CHECK(m, "release document did not cook");
    const QvRelease* rel = (const QvRelease*)blob_ptr_get(&m->releases, "QvRelease", reflect_type_hash("QvRelease"), sizeof(QvRelease));
    const QvReleaseComponent* comps = (const QvReleaseComponent*)blob_ptr_get(
        &rel->components, "QvReleaseComponent", reflect_type_hash("QvReleaseComponent"), sizeof(QvReleaseComponent));

    std::vector<double> extract_ours;
    u32 rep = 0;
    auto job_run = [&]() -> double {
        const std::string folder = "v" + std::to_string(rep++);
        StoreJob* job = engine_store_install_start(root.c_str(), "", comps, 1, folder.c_str());
        double verify_s = 0, extract_s = 0;
        u32 s = STORE_JOB_RUNNING;
        while (s == STORE_JOB_RUNNING) {
            const u32 phase = engine_store_job_phase(job);
            const double t0 = bench_seconds();
            s = engine_store_job_poll(job);
            const double dt = bench_seconds() - t0;
            if (phase == STORE_JOB_PHASE_VERIFY) verify_s += dt;
            if (phase == STORE_JOB_PHASE_EXTRACT) extract_s += dt;
            if (phase == STORE_JOB_PHASE_DOWNLOAD || phase == STORE_JOB_PHASE_READ) os_sleep_us(100);
        }
        BENCH_CHECK(s == STORE_JOB_DONE, "install job failed (error %u)", engine_store_job_error(job));
        engine_store_job_destroy(job);
        os_directory_remove_tree((root + "/" + folder).c_str(), 0);
        extract_ours.push_back(extract_s);
        return verify_s;
    };
    auto sha_once = [&] {
        u8 d[SHA512_DIGEST_SIZE];
        sha512(d, pack.data(), pack.size());
        bench_consume(d[0]);
    };
    Arena* scratch_arena = arena_create_raw(1ull << 30, 0);
    Allocator scratch;
    arena_allocator(&scratch, scratch_arena);
    auto plain_extract = [&]() -> double {
        arena_reset(scratch_arena);
        const std::string out = root + "/plain";
        const double t0 = bench_seconds();
        ZipArchive z;
        BENCH_CHECK(zip_open((const u8*)pack.data(), (u32)pack.size(), &z, &scratch), "zip_open failed");
        u8* buffer = (u8*)scratch.alloc(scratch.user, k_file_bytes, 16, 0);
        for (u32 i = 0; i < z.entry_count; i++) {
            const ZipEntry* e = &z.entries[i];
            const std::string dest = out + "/" + (e->name + 7);
            os_directory_create(dest.substr(0, dest.rfind('/')).c_str());
            BENCH_CHECK(zip_read_entry(&z, e, buffer), "zip_read_entry failed");
            BENCH_CHECK(os_write_file(dest.c_str(), buffer, e->uncompressed_size), "write failed");
        }
        const double dt = bench_seconds() - t0;
        os_directory_remove_tree(out.c_str(), 0);
        return dt;
    };

    // Untimed: the memory the last variant freed is left to the host before the loop starts.
    auto plain_extract_after_pause = [&]() -> double {
        os_sleep_us(3000000);
        return plain_extract();
    };

    const BenchRuns runs = bench_alternate(5, job_run, sha_once, plain_extract, plain_extract, plain_extract_after_pause);
    bench_print("store_verify_ms", runs.median(0) * 1e3, "ms");
    bench_print("sha512_one_call_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("store_verify_speed_vs_one_sha512", runs, 1, 0, bench_at_least(0.9));
    bench_print("store_extract_ms", bench_median(extract_ours) * 1e3, "ms");
    bench_print("plain_extract_ms", runs.median(2) * 1e3, "ms");
    bench_print("plain_extract_again_ms", runs.median(3) * 1e3, "ms");
    bench_print_spread("plain_extract_again_speed_vs_plain_loop", bench_ratio_spread(runs.figures[2], runs.figures[3]),
                       "x", 3, "the same plain loop a second time in each rep: the disk's own spread beside the goal");
    bench_print("plain_extract_after_pause_ms", runs.median(4) * 1e3, "ms");
    const BenchSpread paused = bench_ratio_spread(runs.figures[2], runs.figures[4]);
    bench_print_spread("plain_extract_after_pause_speed_vs_plain_loop", paused, "x", 3,
                       "the same plain loop started 3 s after its memory was freed: page cache the host took back");
    bench_print_spread("store_extract_speed_vs_plain_loop", bench_ratio_spread(runs.figures[2], extract_ours), "x", 3,
                       nullptr,
                       bench_retired(bench_at_least(0.8), paused.median,
                                     "the same plain loop into memory freed 3 s before, as the job's extraction "
                                     "writes after its download, read and hash"));

    os_directory_remove_tree(root.c_str(), 0);
    arena_destroy(scratch_arena);
    arena_destroy(arena);
    return 0;
}
