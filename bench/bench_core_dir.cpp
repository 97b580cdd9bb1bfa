// Listing a folder of 10,000 files: os_read_dir (raw entries) and
// os_list_files (the "dir/name" paths callers get) against
// std::filesystem::directory_iterator collecting the same paths. Reps
// alternate the three so they see the same machine state; the median of the
// per-rep ratios is the figure to compare.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"

static const int REPS = 31;
static const int FILES = 10000;

int main() {
    // Listings take their buffers from the lane's scratch arenas.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);

    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-dir-XXXXXX";
    if (!mkdtemp(dir.data())) bench_fail("mkdtemp: %s", strerror(errno));
    for (int i = 0; i < FILES; i++) {
        std::string p = dir + "/asset_" + std::to_string(i) + ".qva";
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) bench_fail("open %s: %s", p.c_str(), strerror(errno));
        close(fd);
    }

    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    arena->name = "bench: dir listing";
    Allocator al;
    arena_allocator(&al, arena);
    static u8 buffer[65536];

    // Each side counts what it listed; every listing must see all the files.
    u64 counts[3] = {};
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            OsDirEntryList entries = {};
            entries.allocator = &al;
            os_read_dir(dir.c_str(), buffer, sizeof buffer, &al, &entries);
            counts[0] += entries.count;
            arena_reset(arena);
        },
        [&] {
            OsPathList paths;
            os_list_files(&paths, dir.c_str(), nullptr, &al);
            counts[1] += paths.count;
            arena_reset(arena);
        },
        [&] {
            std::vector<std::string> std_paths;
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                if (!e.is_directory()) {
                    std_paths.push_back(e.path().string());
                }
            }
            counts[2] += std_paths.size();
        });
    std::filesystem::remove_all(dir);
    for (u64 c : counts) {
        BENCH_CHECK(c == (u64)REPS * FILES, "listings disagree: %llu entries of %llu", (unsigned long long)c,
                    (unsigned long long)REPS * FILES);
    }

    bench_print("os_read_dir_10k", runs.median(0) * 1e3, "ms", 3);
    bench_print("os_list_files_10k", runs.median(1) * 1e3, "ms", 3);
    bench_print("std_directory_iterator_10k", runs.median(2) * 1e3, "ms", 3);
    bench_print_ratio("os_read_dir_speedup_vs_std", runs, 2, 0, nullptr);
    bench_print_ratio("os_list_files_speedup_vs_std", runs, 2, 1, nullptr);
    return 0;
}
