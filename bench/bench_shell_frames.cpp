// Headless engine frames per second against the lane count, with an empty game
// frame, so the figure is the shell's own per-frame cost. The frame runs on
// slot 0 in a scope of one lane; the other lanes wait as job lanes and an empty
// frame wakes none of them, so every lane count should cost what one lane does.
// Every measurement runs in a child process of its own (engine start-up happens
// once per process), started as the program's "--lanes N" starts it on N processors (so a
// one-lane run is one thread), with the threads that start gives printed beside each count; the lane counts alternate
// rep by rep, in an order that rotates, and each count's figure is also given as
// a ratio to one lane.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_thread.h"

extern const QvAppConfig qv_app_config = {
    "bench", 0, 0, 0, -1.0f, 0, nullptr, 0, 0, 0, 0x1000000u, 0, 1, 1, 0, 0.0f, 0,
};

void vovurov_register_types() {}
u64 vovurov_state_size() { return 64; }
void vovurov_init(EngineContext*) {}
void vovurov_frame(EngineContext*) {}

static const int kReps = 7;
// A child times batches of frames until at least this long has passed: an empty frame takes well
// under a microsecond, so a few thousand of them are over before the clock's and the scheduler's
// noise has averaged out.
static const int kFramesPerBatch = 4000;
static const double kMinSecondsPerRep = 0.2;

// What a child run reports: its frames per second and the threads the engine started for its lanes.
struct ChildFigures {
    double fps;
    double threads;
};

// One rep in the child: writes its figures to fd and ends the process.
static void run_lanes(u32 lanes, int fd) {
    log_set_min_level(LOG_WARN);
    // On as many processors as lanes, so that the run starts as many threads (one lane is one thread).
    bench_limit_processors(lanes);
    std::string count = std::to_string(lanes);
    std::vector<std::string> words{"bench_shell_frames", "--headless", "--lanes", count};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    qv_set_args((i32)words.size(), argv.data());
    qv_headless_select(&qv_app_config, (i32)words.size(), argv.data());
    const QvEngineState* e = qv_engine_state();
    QvEngineInitDesc desc = {};
    desc.width = e->width;
    desc.height = e->height;
    desc.dpr = 1.0f;
    desc.vsync = e->vsync;
    desc.temp_arena_reserve = QV_ENTRY_TEMP_ARENA_RESERVE;
    desc.headless = e->headless_mode;
    qv_engine_init(&desc);

    const int ok = e->plan.lane_count == lanes && (lanes != 1 || e->plan.thread_count == 1);
    for (int i = 0; i < 200; ++i) qv_engine_frame(1.0f / 60.0f);  // warm-up
    const u64 t0 = os_time_ns();
    double s = 0.0;
    u64 frames = 0;
    while (s < kMinSecondsPerRep) {
        for (int i = 0; i < kFramesPerBatch; ++i) qv_engine_frame(1.0f / 60.0f);
        frames += kFramesPerBatch;
        s = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)) / 1000.0;
    }
    const ChildFigures figures = {ok ? (double)frames / s : 0.0, (double)e->plan.thread_count};
    qv_engine_shutdown();
    const ssize_t n = write(fd, &figures, sizeof figures);
    _exit(n == (ssize_t)sizeof figures && ok ? 0 : 1);
}

// The figures of one child run on that many lanes.
static ChildFigures measure(u32 lanes) {
    int fds[2];
    BENCH_CHECK(pipe(fds) == 0, "no pipe");
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        run_lanes(lanes, fds[1]);
    }
    close(fds[1]);
    ChildFigures figures = {};
    const ssize_t n = read(fds[0], &figures, sizeof figures);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    BENCH_CHECK(pid > 0 && n == (ssize_t)sizeof figures && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    figures.fps > 0.0 && figures.threads >= 1.0,
                "lane count %u: the run failed", lanes);
    return figures;
}

int main() {
    // The counts the lane plan can start on the processors this process may use.
    bench_lanes_print_plan();
    std::vector<u32> counts;
    for (u32 lanes : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        if (!bench_lanes_fit(lanes) && lanes > 1) break;
        counts.push_back(lanes);
    }
    std::vector<std::vector<double>> fps(counts.size()), threads(counts.size());
    for (int rep = 0; rep < kReps; ++rep) {
        for (size_t k = 0; k < counts.size(); ++k) {
            const size_t c = (k + (size_t)rep) % counts.size();
            const ChildFigures f = measure(counts[c]);
            fps[c].push_back(f.fps);
            threads[c].push_back(f.threads);
        }
    }
    for (size_t c = 0; c < counts.size(); ++c) {
        const double median = bench_median(fps[c]);
        bench_print(bench_name("headless_empty_frames_%u_lanes", counts[c]), median, "frames/s", 0);
        if (counts[c] == 16) bench_print_goal("headless_empty_frame_16_lanes", 1e6 / median, "us/frame", bench_at_most(5));
        else bench_print(bench_name("headless_empty_frame_%u_lanes", counts[c]), 1e6 / median, "us/frame");
        bench_print(bench_name("headless_empty_frame_%u_lanes_threads", counts[c]), bench_median(threads[c]),
                    "threads", 0);
        if (c > 0) {
            // Frames per second on this count over those on one lane, rep by rep.
            bench_print_spread(bench_name("headless_empty_frame_%u_lanes_vs_1_lane", counts[c]),
                               bench_ratio_spread(fps[c], fps[0]), "x", 3, nullptr, bench_at_least(0.95));
        }
    }
    if (!bench_lanes_fit(16)) {
        const BenchGoal goal = bench_at_most(5);
        bench_print_not_run("headless_empty_frame_16_lanes", bench_lanes_not_run_why(16).c_str(), &goal);
    }
    return 0;
}
