// Headless engine frames per second against the lane count. Each frame passes
// the engine frame's two all-lane barriers with an empty game frame, so the
// figure is the shell's own per-frame cost. Every lane count runs in a child
// process of its own: engine start-up happens once per process.
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
static const int kFramesPerRep = 4000;

static void run_lanes(u32 lanes) {
    log_set_min_level(LOG_WARN);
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

    for (int i = 0; i < 200; ++i) qv_engine_frame(1.0f / 60.0f);  // warm-up
    std::vector<double> fps;
    for (int rep = 0; rep < kReps; ++rep) {
        const u64 t0 = os_time_ns();
        for (int i = 0; i < kFramesPerRep; ++i) qv_engine_frame(1.0f / 60.0f);
        const double s = os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)) / 1000.0;
        fps.push_back(kFramesPerRep / s);
    }
    const double median = bench_median(fps);
    bench_print(bench_name("headless_empty_frames_%u_lanes", e->plan.lane_count), median, "frames/s", 0);
    bench_print(bench_name("headless_empty_frame_%u_lanes", e->plan.lane_count), 1e6 / median, "us/frame");
    fflush(stdout);
    qv_engine_shutdown();
    _exit(0);
}

int main() {
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    for (u32 lanes : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        if ((long)lanes > processors && lanes > 1) break;
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) run_lanes(lanes);
        int status = 0;
        waitpid(pid, &status, 0);
        BENCH_CHECK(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "lane count %u: the run failed", lanes);
    }
    return 0;
}
