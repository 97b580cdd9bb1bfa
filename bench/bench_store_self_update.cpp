// Self-updater over a 100 MB payload served on 127.0.0.1: the time the download
// spends in its verify polls (8 MiB slices read back from disk) against one
// sha512 call over the same bytes, and the apply (its re-hash against the
// sidecar and the two renames) against one sha512 call plus two renames.
// Variants alternate rep by rep; ratios are medians of per-rep ratios.
#include <stdlib.h>

#include <string>

#include "bench/bench_support.h"
#include "qv/src/engine/store/self_update.h"
#include "qv/src/lib/crypto/sha512.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/net/net_test_server.cpp"

namespace {

constexpr u64 k_payload_bytes = 100ull << 20;

// The buffer holds two characters for each of the 64 digest bytes and the terminator that the
// return's conversion to std::string stops at: 64 * 2 + 1 = 129.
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
    os_read_queue_init();

    std::string payload(k_payload_bytes, 0);
    u64 x = 0x9E3779B97F4A7C15ull;
    // Each step writes 8 whole bytes, so the payload size must stay a multiple of 8 or the last
    // memcpy runs past the end; 104857600 / 8 gives 13107200 steps. The seed is fixed, so every
    // run hashes the same bytes.
    for (u64 i = 0; i < payload.size(); i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        memcpy(&payload[i], &x, 8);
    }
    const std::string digest = hex_digest(payload);
    // Any request gets the whole payload, whatever its path. The handler holds the payload by
    // reference, so the string is declared before the server and outlives it.
    TestHttpServer server([&](const TestRequest&) {
        TestResponse r;
        r.bytes = test_http_response(200, payload);
        return r;
    });
    char tmp_template[] = "/tmp/bench-self-update-XXXXXX";
    BENCH_CHECK(mkdtemp(tmp_template), "no temporary folder");
    const std::string root = tmp_template;
    const std::string url = server.url("/hub");

    auto sha_once = [&] {
        u8 d[SHA512_DIGEST_SIZE];
        sha512(d, payload.data(), payload.size());
        bench_consume(d[0]);
    };
    auto download_verify = [&]() -> double {
        const std::string staging = root + "/staging";
        SelfUpdateDownloadRequest q = {url.c_str(), staging.c_str(), "hub", digest.c_str(), k_payload_bytes};
        SelfUpdateDownload* d = self_update_download_start(&q);
        BENCH_CHECK(d, "no download");
        double verify_s = 0;
        u32 s = SELF_UPDATE_DOWNLOAD_RUNNING;
        while (s == SELF_UPDATE_DOWNLOAD_RUNNING) {
            // The state is read before the poll because the poll may change it: time goes to the
            // state the poll started in, so the poll that finishes the hash still counts and the
            // one that enters verification does not.
            const b32 verifying = d->state == SELF_UPDATE_DL_VERIFYING;
            const double t0 = bench_seconds();
            s = self_update_download_poll(d);
            if (verifying) verify_s += bench_seconds() - t0;
            // Sleeps only while waiting for bytes; verify polls run back to back.
            if (!verifying) os_sleep_us(100);
        }
        BENCH_CHECK(s == SELF_UPDATE_DOWNLOAD_VERIFIED, "download did not verify");
        self_update_download_destroy(d);
        os_directory_remove_tree(staging.c_str(), 0);  // the next rep downloads again
        return verify_s;
    };
    const BenchRuns verify = bench_alternate(5, download_verify, sha_once);
    bench_print("self_update_verify_ms", verify.median(0) * 1e3, "ms");
    bench_print("sha512_one_call_ms", verify.median(1) * 1e3, "ms");
    // Variant 1 over variant 0 is the single hash's time over the verify time, a speed: 190 ms
    // against 200 ms gives 0.95 and meets the goal.
    bench_print_ratio("self_update_verify_speed_vs_one_sha512", verify, 1, 0, bench_at_least(0.9));

    // Each rep stages the payload with its sidecar (untimed) and swaps it in.
    const std::string target = root + "/app";
    const std::string staged = root + "/app.new";
    // A swap renames the staged file away, so it is written anew for each variant. The "old"
    // target is needed only at the first swap; later ones replace the payload the previous swap
    // left there.
    auto stage = [&] {
        BENCH_CHECK(os_write_file(staged.c_str(), payload.data(), payload.size()), "staging failed");
        BENCH_CHECK(os_write_file((staged + ".sha512").c_str(), digest.data(), digest.size()), "sidecar failed");
        if (!os_file_exists(target.c_str())) BENCH_CHECK(os_write_file(target.c_str(), "old", 3), "target failed");
    };
    auto apply = [&]() -> double {
        stage();
        const double t0 = bench_seconds();
        SelfUpdateApply* a = self_update_apply_start(staged.c_str(), 0, target.c_str());
        const double dt = bench_seconds() - t0;
        // The result is read with no polling in between, so the apply must have finished inside
        // the timed start call.
        BENCH_CHECK(a && self_update_apply_result(a) == SELF_UPDATE_APPLIED, "apply failed");
        self_update_apply_destroy(a);
        return dt;
    };
    auto peer = [&]() -> double {
        stage();
        const double t0 = bench_seconds();
        sha_once();
        // The target moves aside first; the other order would overwrite it and leave nothing to
        // keep as ".old".
        BENCH_CHECK(os_rename_file(target.c_str(), (target + ".old").c_str()), "rename aside failed");
        BENCH_CHECK(os_rename_file(staged.c_str(), target.c_str()), "rename in failed");
        return bench_seconds() - t0;
    };
    const BenchRuns swap = bench_alternate(7, apply, peer);
    bench_print("self_update_apply_ms", swap.median(0) * 1e3, "ms");
    bench_print("sha512_and_two_renames_ms", swap.median(1) * 1e3, "ms");
    // Here the ratio is time over time, so lower is better: 230 ms against 200 ms gives 1.15,
    // within 1.2.
    bench_print_ratio("self_update_apply_time_vs_sha512_and_renames", swap, 0, 1, bench_at_most(1.2));

    os_directory_remove_tree(root.c_str(), 0);
    return 0;
}
