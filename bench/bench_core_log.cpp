// Log lines per second into a session log file, against fprintf + fflush of a
// line of the same shape into a file beside it. log_message also writes its
// console copy, which is pointed at /dev/null while this runs. The two
// alternate rep by rep; the median of the per-rep ratios is printed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bench/bench_support.h"
#include "qv/src/lib/base.h"
#include "qv/src/os/os_log.h"

static void run_log(int lines) {
    for (int i = 0; i < lines; ++i) {
        QV_INFO("bench", "frame % took % ms on %", (u64)i, 16.0 + (double)(i & 63) * 0.013, "main");
    }
}

// The line carries a time stamp as the log's does, so the clock read is part of both.
static void run_fprintf(FILE* f, int lines) {
    const double t0 = bench_seconds();
    for (int i = 0; i < lines; ++i) {
        fprintf(f, "[T0: INFO %.1fs] bench_core_log.cpp:%d: frame %llu took %.2f ms on %s\n", bench_seconds() - t0,
                __LINE__, (unsigned long long)i, 16.0 + (double)(i & 63) * 0.013, "main");
        fflush(f);
    }
}

int main() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-log-XXXXXX";
    if (!mkdtemp(dir.data())) bench_fail("mkdtemp: %s", strerror(errno));
    const std::string session_path = dir + "/session.log";
    const std::string peer_path = dir + "/peer.log";
    const int session_fd = open(session_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FILE* peer = fopen(peer_path.c_str(), "w");
    const int null_fd = open("/dev/null", O_WRONLY);
    if (session_fd < 0 || !peer || null_fd < 0) bench_fail("open: %s", strerror(errno));

    log_lock_create();
    log_set_clock(log_counter_now(), 1.0);
    log_set_session_file(session_fd);
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(null_fd, STDOUT_FILENO);

    const int reps = 15;
    const int lines = 20000;
    const BenchRuns runs = bench_alternate(reps, [&] { run_log(lines); }, [&] { run_fprintf(peer, lines); });
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    log_clear_session_file();
    close(session_fd);
    fclose(peer);
    close(null_fd);
    unlink(session_path.c_str());
    unlink(peer_path.c_str());
    rmdir(dir.c_str());

    bench_print("log_message_to_session_file", lines / runs.median(0), "lines/s", 0);
    bench_print("fprintf_fflush", lines / runs.median(1), "lines/s", 0);
    bench_print_ratio("log_message_vs_fprintf_fflush", runs, 1, 0, "peer fprintf and fflush");
    return 0;
}
