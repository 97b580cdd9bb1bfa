// cook_file_hash throughput in MB/s on a 64 MB file (wyhash over 4 MiB chunks) beside
// the file layer's FNV-1a 64 hash of the same file (os_file_hash), both from the page
// cache. Reps alternate the two; the ratio is the median of per-rep rate ratios.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/assets/cook_hash.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

static const int REPS = 15;
static const u64 FILE_BYTES = QV_MB(64);

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);
    Arena* arena = arena_create_raw(QV_MB(64), 0);
    Allocator al;
    arena_allocator(&al, arena);

    const std::string path = bench_temp_file("stamp", FILE_BYTES);

    i32 ok = 0;
    const u64 expected = cook_file_hash(path.c_str(), &al, &ok);  // also warms the page cache
    BENCH_CHECK(ok && expected, "cook_file_hash failed");
    b32 same = 1, fnv_ok = 1;
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            i32 k = 0;
            same &= cook_file_hash(path.c_str(), &al, &k) == expected && k;
            arena_reset(arena);
        },
        [&] {
            i32 k = 0;
            bench_consume(os_file_hash(path.c_str(), &k));
            fnv_ok &= k != 0;
        });
    unlink(path.c_str());
    BENCH_CHECK(same, "cook_file_hash changed between reps");
    BENCH_CHECK(fnv_ok, "os_file_hash failed");

    const double mb = (double)FILE_BYTES / (1024.0 * 1024.0);
    bench_print("cook_file_hash", mb / runs.median(0), "MB/s", 0);
    bench_print("fnv1a64_file_hash", mb / runs.median(1), "MB/s", 0);
    bench_print_ratio("cook_file_hash_speedup_vs_fnv1a64", runs, 1, 0, bench_at_least(4));
    arena_destroy(arena);
    return 0;
}
