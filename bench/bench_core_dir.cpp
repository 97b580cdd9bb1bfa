// Listing a folder of 10,000 files: os_read_dir (raw entries) and
// os_list_files (the "dir/name" paths callers get) against
// std::filesystem::directory_iterator collecting the same paths. Reps
// alternate the three so they see the same machine state; the median of the
// per-rep ratios is the figure to compare.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"

static const int REPS = 31;
static const int FILES = 10000;

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main() {
    // Listings take their buffers from the lane's scratch arenas.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);

    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-dir-XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    for (int i = 0; i < FILES; i++) {
        std::string p = dir + "/asset_" + std::to_string(i) + ".qva";
        int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) {
            perror("open");
            return 1;
        }
        close(fd);
    }

    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    arena->name = "bench: dir listing";
    Allocator al;
    arena_allocator(&al, arena);
    static u8 buffer[65536];

    std::vector<double> raw_ms, list_ms, std_ms, raw_ratio, list_ratio;
    u64 sink = 0;
    for (int rep = 0; rep < REPS; rep++) {
        double t0 = now_ns();
        OsDirEntryList entries = {};
        entries.allocator = &al;
        os_read_dir(dir.c_str(), buffer, sizeof buffer, &al, &entries);
        sink += entries.count;
        arena_reset(arena);

        double t1 = now_ns();
        OsPathList paths;
        os_list_files(&paths, dir.c_str(), nullptr, &al);
        sink += paths.count;
        arena_reset(arena);

        double t2 = now_ns();
        std::vector<std::string> std_paths;
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_directory()) {
                std_paths.push_back(e.path().string());
            }
        }
        sink += std_paths.size();
        double t3 = now_ns();

        raw_ms.push_back((t1 - t0) * 1e-6);
        list_ms.push_back((t2 - t1) * 1e-6);
        std_ms.push_back((t3 - t2) * 1e-6);
        raw_ratio.push_back((t3 - t2) / (t1 - t0));
        list_ratio.push_back((t3 - t2) / (t2 - t1));
    }
    if (sink != (u64)REPS * FILES * 3) {
        fprintf(stderr, "listings disagree: %llu entries\n", (unsigned long long)sink);
    }
    std::filesystem::remove_all(dir);

    printf("os_read_dir_10k: %.3f ms\n", median(raw_ms));
    printf("os_list_files_10k: %.3f ms\n", median(list_ms));
    printf("std_directory_iterator_10k: %.3f ms\n", median(std_ms));
    printf("os_read_dir_speedup_vs_std: %.2f x\n", median(raw_ratio));
    printf("os_list_files_speedup_vs_std: %.2f x\n", median(list_ratio));
    return 0;
}
