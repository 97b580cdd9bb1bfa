// os_file_hash throughput in MB/s on a 64 MB file, beside plain reads of the
// same file in the same 64 KB chunks (the cost of getting the bytes without
// hashing them). Reps alternate the two; the median of the per-rep ratios
// tells what share of the time the hash itself takes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

static const int REPS = 15;
static const u64 FILE_BYTES = QV_MB(64);

static u64 read_all(const char* path) {
    static u8 chunk[65536];
    int fd = open(path, O_RDONLY);
    if (fd < 0) bench_fail("open %s: %s", path, strerror(errno));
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

    const std::string path = bench_temp_file("hash", FILE_BYTES);

    // Warm the page cache so both sides read from memory.
    read_all(path.c_str());

    const double mb = (double)FILE_BYTES / (1024.0 * 1024.0);
    b32 hashed = 1;
    u64 read_bytes = 0;
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            i32 ok = 0;
            bench_consume(os_file_hash(path.c_str(), &ok));
            hashed &= ok != 0;
        },
        [&] { read_bytes += read_all(path.c_str()); });
    unlink(path.c_str());
    BENCH_CHECK(hashed, "os_file_hash failed");
    BENCH_CHECK(read_bytes >= (u64)REPS * FILE_BYTES, "the plain reads came short");

    bench_print("os_file_hash", mb / runs.median(0), "MB/s", 0);
    bench_print("plain_read", mb / runs.median(1), "MB/s", 0);
    bench_print_ratio("os_file_hash_time_vs_plain_read", runs, 0, 1, nullptr);
    return 0;
}
