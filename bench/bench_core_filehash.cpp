// os_file_hash throughput in MB/s on a 64 MB file, beside plain reads of the
// same file in the same 64 KB chunks (the cost of getting the bytes without
// hashing them). Reps alternate the two; the median of the per-rep ratios
// tells what share of the time the hash itself takes.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

static const int REPS = 15;
static const u64 FILE_BYTES = QV_MB(64);

static double now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static u64 read_all(const char* path) {
    static u8 chunk[65536];
    int fd = open(path, O_RDONLY);
    u64 total = 0;
    for (;;) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r <= 0) {
            break;
        }
        total += (u64)r + chunk[0];
    }
    close(fd);
    return total;
}

int main() {
    // The hash takes its chunk buffer from the lane's scratch arena.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), QV_KB(64));
    tctx_set(&ctx);

    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-hash-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    std::vector<u8> block(QV_MB(1));
    u32 rng = 0x9E3779B9u;
    for (u8& b : block) {
        rng = rng * 1664525u + 1013904223u;
        b = (u8)(rng >> 24);
    }
    for (u64 written = 0; written < FILE_BYTES; written += block.size()) {
        if (write(fd, block.data(), block.size()) != (ssize_t)block.size()) {
            perror("write");
            return 1;
        }
    }
    close(fd);

    // Warm the page cache so both sides read from memory.
    read_all(path.c_str());

    std::vector<double> hash_mbs, read_mbs, share;
    u64 sink = 0;
    const double mb = (double)FILE_BYTES / (1024.0 * 1024.0);
    for (int rep = 0; rep < REPS; rep++) {
        double t0 = now_ns();
        i32 ok = 0;
        sink += os_file_hash(path.c_str(), &ok);
        double t1 = now_ns();
        sink += read_all(path.c_str());
        double t2 = now_ns();
        if (!ok) {
            fprintf(stderr, "os_file_hash failed\n");
            return 1;
        }
        hash_mbs.push_back(mb / ((t1 - t0) * 1e-9));
        read_mbs.push_back(mb / ((t2 - t1) * 1e-9));
        share.push_back((t1 - t0) / (t2 - t1));
    }
    unlink(path.c_str());

    printf("os_file_hash: %.0f MB/s\n", median(hash_mbs));
    printf("plain_read: %.0f MB/s\n", median(read_mbs));
    printf("os_file_hash_time_vs_plain_read: %.2f x\n", median(share));
    return sink == 42 ? 1 : 0;
}
