// Log lines per second into a session log file, against fprintf + fflush of a
// line of the same shape into a file beside it. log_message also writes its
// console copy, which is pointed at /dev/null while this runs. The two
// alternate rep by rep; the median of the per-rep ratios is printed.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/lib/base.h"
#include "qv/src/os/os_log.h"

static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double run_log(int lines) {
    const double t0 = now_s();
    for (int i = 0; i < lines; ++i) {
        QV_INFO("bench", "frame % took % ms on %", (u64)i, 16.0 + (double)(i & 63) * 0.013, "main");
    }
    return lines / (now_s() - t0);
}

static double run_fprintf(FILE* f, int lines) {
    const double t0 = now_s();
    for (int i = 0; i < lines; ++i) {
        fprintf(f, "[T0: INFO %.1fs] bench_core_log.cpp:%d: frame %llu took %.2f ms on %s\n", now_s() - t0, __LINE__,
                (unsigned long long)i, 16.0 + (double)(i & 63) * 0.013, "main");
        fflush(f);
    }
    return lines / (now_s() - t0);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main() {
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv-bench-log-XXXXXX";
    if (!mkdtemp(dir.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::string session_path = dir + "/session.log";
    const std::string peer_path = dir + "/peer.log";
    const int session_fd = open(session_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FILE* peer = fopen(peer_path.c_str(), "w");
    const int null_fd = open("/dev/null", O_WRONLY);
    if (session_fd < 0 || !peer || null_fd < 0) {
        perror("open");
        return 1;
    }

    log_lock_create();
    log_set_clock(log_counter_now(), 1.0);
    log_set_session_file(session_fd);
    fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    dup2(null_fd, STDOUT_FILENO);

    const int reps = 15;
    const int lines = 20000;
    std::vector<double> ours, theirs, ratio;
    for (int r = 0; r < reps; ++r) {
        double a, b;
        if (r & 1) {
            b = run_fprintf(peer, lines);
            a = run_log(lines);
        } else {
            a = run_log(lines);
            b = run_fprintf(peer, lines);
        }
        ours.push_back(a);
        theirs.push_back(b);
        ratio.push_back(a / b);
    }

    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    log_clear_session_file();
    close(session_fd);
    fclose(peer);
    close(null_fd);
    unlink(session_path.c_str());
    unlink(peer_path.c_str());
    rmdir(dir.c_str());

    printf("log_message_to_session_file: %.0f lines/s\n", median(ours));
    printf("fprintf_fflush: %.0f lines/s\n", median(theirs));
    printf("log_message_vs_fprintf_fflush: %.2f x (median of %d alternating reps)\n", median(ratio), reps);
    return 0;
}
