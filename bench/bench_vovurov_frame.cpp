// A whole frame of the game at its window's size (1280 x 720) on the Old Stone, on lavapipe: the
// game's frame on the main lane (input, fixed ticks, screens, the stage check, the presentation
// copy), its ECS schedule (assets, transforms, cameras, the renderer bridge, the two sun systems)
// and the renderer's update and drawing with the main scene's camera, submitted and waited for;
// against renderer_update alone of the same renderer with the Old Stone's 52 instances, the same
// camera, submitted and waited for. The game draws into an offscreen target of the window's size
// instead of the swap chain, and runs from the build's cooked data. Goal: the game's frame takes at
// most 1.2 times the renderer's alone. A frame whose grass top is not green fails the run. Beside
// the wall-clock figures: the same frames' CPU time over every thread (on the CPU driver, the work
// of drawing them, which a loaded machine stretches far less than their wall time) and what the
// game's frame adds to it, chiefly its overlay. BENCH_VOVUROV_FRAME_PNG=<file> writes the picture of
// one more frame after the timed ones, at a fixed elapsed time, for comparing two builds' pixels.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/os/os_log.h"
#include "src/vovurov/game/game.h"

namespace {

const u32 WIDTH = 1280, HEIGHT = 720;
const u32 REPS = 21;
const f32 DT = 1.0f / 60.0f;

// The steps of the game's frame, each rep's time on the main lane: the game's own frame (input,
// ticks, screens and the UI they declare), its ECS schedule, the renderer's update with the overlay
// recorded, and the submission and the wait for the device.
enum Step : u32 { STEP_GAME, STEP_ECS, STEP_DRAW, STEP_GPU, STEP_COUNT };
const char* const STEP_NAMES[STEP_COUNT] = {"game_frame", "ecs", "renderer_update", "submit_and_wait"};

struct Frame {
    VovurovGame* game;
    EngineContext app;
    GpuRenderTarget output;
    f32 time = 0.0f;
    std::vector<double> steps[STEP_COUNT];

    void game_frame() {
        const InputFrame none = {};
        gpu_begin_frame();
        double t = bench_seconds();
        auto lap = [&](Step s) {
            const double now = bench_seconds();
            steps[s].push_back(now - t);
            t = now;
        };
        vovurov_game_frame(game, &none, DT, time);
        lap(STEP_GAME);
        vovurov_game_ecs(game, DT);
        lap(STEP_ECS);
        BENCH_CHECK(vovurov_game_draw(game, time), "the game has no camera");
        lap(STEP_DRAW);
        gpu_end_frame();
        gpu_wait_idle();
        lap(STEP_GPU);
        time += DT;
    }
    void renderer_frame() {
        const Camera* camera = game_camera(game);
        BENCH_CHECK(camera != nullptr, "the game has no camera");
        const RendererFrameDesc f = vovurov_frame_desc(camera, time);
        gpu_begin_frame();
        renderer_update(ecs_renderer_get(game->world), &f);
        gpu_end_frame();
        gpu_wait_idle();
    }
    // The picture of one more game frame.
    std::vector<u8> picture() {
        const InputFrame none = {};
        gpu_begin_frame();
        vovurov_game_frame(game, &none, DT, time);
        vovurov_game_ecs(game, DT);
        vovurov_game_draw(game, time);
        gpu_queue_render_target_read(output, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        time += DT;
        std::vector<u8> px(WIDTH * HEIGHT * 4);
        u32 w = 0, h = 0;
        BENCH_CHECK(gpu_get_render_target_read(output, px.data(), &w, &h) && w == WIDTH && h == HEIGHT,
                    "the game's frame could not be read back");
        return px;
    }
    // The grass top's pixel (just below the middle of the picture) after one more game frame.
    void grass(u8 out[4]) { memcpy(out, &picture()[((size_t)430 * WIDTH + 640) * 4], 4); }
};

// The CPU time of the whole process (every thread: the main lane's and the CPU driver's) in seconds.
double process_cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// A frame's CPU time over all threads, as a variant's own figure.
template <typename F>
double cpu_time_of(F frame) {
    const double c0 = process_cpu_seconds();
    frame();
    return process_cpu_seconds() - c0;
}

BenchRuns g_runs;
// The same frames measured by their CPU time over all threads: on the CPU driver that is the work of
// drawing them, which a loaded machine stretches in wall time far more than in CPU time.
BenchRuns g_cpu_runs;
u32 g_draws[2];  // draw calls of one game frame and of one renderer frame
double g_steps[STEP_COUNT];  // median of each step of the game's frame
// The GPU scopes of each side (profiling level 2: the passes, and the overlay's features apart),
// by name, with their mean times over the perf history.
struct Scope {
    std::string name;
    double ms[2];
};
std::vector<Scope> g_scopes;

// PERF_HISTORY + 4 profiled frames of `frame`, then its scopes' means into side `side` of g_scopes.
template <typename F>
void profile(F frame, u32 side) {
    QvCommandResult result;
    perf_frame_begin();
    qv_command_run_line(&result, "gpu_profile 2");
    perf_frame_end();
    for (u32 i = 0; i < PERF_HISTORY + 4; ++i) {
        perf_frame_begin();
        frame();
        perf_frame_end();
    }
    for (u32 i = 0; i < perf_gpu_scope_count(); ++i) {
        const std::string name = perf_gpu_scope_name(i);
        Scope* at = nullptr;
        for (Scope& sc : g_scopes)
            if (sc.name == name) at = &sc;
        if (!at) {
            g_scopes.push_back(Scope{name, {0.0, 0.0}});
            at = &g_scopes.back();
        }
        at->ms[side] = perf_gpu_scope_mean_ms(i);
    }
    perf_frame_begin();
    qv_command_run_line(&result, "gpu_profile 0");
    perf_frame_end();
}

// The draw calls of the frame `frame` records (the GPU layer counts the previous frame's).
template <typename F>
u32 draws_of(F frame) {
    frame();
    gpu_begin_frame();
    const u32 draws = gpu_get_frame_stats().draws;
    gpu_end_frame();
    gpu_wait_idle();
    return draws;
}

// The game on one lane, as the engine runs it with QV_LANES=1.
void bench_lane(u32) {
    Frame fr;
    fr.output = bench_gpu_output_target(WIDTH, HEIGHT);
    fr.game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    BENCH_CHECK(fr.game != nullptr, "no memory for the game");
    memset(&fr.app, 0, sizeof fr.app);
    fr.app.width = WIDTH;
    fr.app.height = HEIGHT;
    fr.app.dpr = 1.0f;
    fr.app.state = fr.game;
    fr.app.state_size = sizeof(VovurovGame);
    vovurov_game_init(fr.game, &fr.app, 1, fr.output.id);
    BENCH_CHECK(fr.game->stage_entity_count == 52, "the Old Stone has %u pieces", fr.game->stage_entity_count);

    // The scene, the assets, the materials and the pipelines come in over frames.
    u8 px[4] = {};
    const double until = bench_seconds() + 300.0;
    for (fr.grass(px); !(px[1] > px[0] + 20 && px[1] > px[2] + 20) && bench_seconds() < until; fr.grass(px)) {
    }
    BENCH_CHECK(px[1] > px[0] + 20 && px[1] > px[2] + 20, "the grass top is not green (%u, %u, %u)", px[0], px[1],
                px[2]);

    g_runs = bench_alternate(REPS, [&] { fr.game_frame(); }, [&] { fr.renderer_frame(); });
    g_cpu_runs = bench_alternate(
        REPS, [&] { return cpu_time_of([&] { fr.game_frame(); }); },
        [&] { return cpu_time_of([&] { fr.renderer_frame(); }); });
    for (u32 k = 0; k < STEP_COUNT; ++k) g_steps[k] = bench_median(fr.steps[k]);
    profile([&] { fr.game_frame(); }, 0);
    profile([&] { fr.renderer_frame(); }, 1);
    BENCH_CHECK(!g_scopes.empty(), "no GPU scope was timed");
    g_draws[0] = draws_of([&] { fr.game_frame(); });
    g_draws[1] = draws_of([&] { fr.renderer_frame(); });
    BENCH_CHECK(g_draws[0] > g_draws[1] && g_draws[1] > 0, "the game drew %u draws, the renderer %u", g_draws[0],
                g_draws[1]);
    fr.grass(px);
    BENCH_CHECK(px[1] > px[0] + 20 && px[1] > px[2] + 20, "the grass top lost its green");
    // Asked for, the picture of a frame at a fixed elapsed time, to compare two builds' pixels.
    if (const char* path = getenv("BENCH_VOVUROV_FRAME_PNG")) {
        fr.time = 100.0f;
        const std::vector<u8> shot = fr.picture();
        Arena* arena = arena_create_raw(QV_MB(16), QV_MB(1));
        Allocator a;
        arena_allocator(&a, arena);
        const String png = png_encode_rgba8(shot.data(), WIDTH, HEIGHT, &a);
        FILE* f = fopen(path, "wb");
        BENCH_CHECK(f && png.len && fwrite(png.value, 1, png.len, f) == png.len, "could not write %s", path);
        fclose(f);
        arena_destroy(arena);
    }
    gpu_wait_idle();
}

}  // namespace

int main() {
    bench_gpu_start();
    log_set_min_level(LOG_WARN);
    // The scene's blobs are checked against the type table, as the engine registers it.
    engine_register_types();
    type_table_finalize();
    BENCH_CHECK(chdir(VOVUROV_DATA_DIR) == 0, "no game data at %s", VOVUROV_DATA_DIR);
    char data[] = "/tmp/bench_vovurov_frame_XXXXXX";
    BENCH_CHECK(mkdtemp(data) != nullptr, "no data folder");
    setenv("LOCALAPPDATA", data, 1);
    bench_run_one_lane(QV_MB(512), bench_lane);
    bench_print("old_stone_game_frame", g_runs.median(0) * 1e3, "ms");
    bench_print("old_stone_renderer_update_alone", g_runs.median(1) * 1e3, "ms");
    bench_print_ratio("old_stone_frame_vs_renderer_update", g_runs, 0, 1, bench_at_most(1.2));
    // The same two frames by their CPU time over all threads, and what the game's frame adds to the
    // renderer's (the overlay, chiefly): the work the CPU driver does for it.
    bench_print("old_stone_game_frame_cpu_time", g_cpu_runs.median(0) * 1e3, "ms");
    bench_print("old_stone_renderer_update_alone_cpu_time", g_cpu_runs.median(1) * 1e3, "ms");
    bench_print("old_stone_game_frame_cpu_time_added", (g_cpu_runs.median(0) - g_cpu_runs.median(1)) * 1e3, "ms");
    bench_print_ratio("old_stone_frame_vs_renderer_update_cpu_time", g_cpu_runs, 0, 1,
                      "every thread's CPU time; the goal is the wall-clock ratio's");
    // Beside the times: the draws the game's frame adds to the renderer's (its UI overlay's among them).
    bench_print("old_stone_game_frame_draws", g_draws[0], "draws", 0);
    bench_print("old_stone_renderer_update_draws", g_draws[1], "draws", 0);
    // Where the game's frame goes: its steps on the main lane, then each GPU scope of a profiled
    // game frame beside the renderer's alone (a profiled frame pays the timestamps' own cost).
    for (u32 k = 0; k < STEP_COUNT; ++k)
        bench_print(std::string("old_stone_game_frame_step ") + STEP_NAMES[k], g_steps[k] * 1e3, "ms");
    for (const Scope& sc : g_scopes) {
        bench_print("old_stone_game_frame_gpu " + sc.name, sc.ms[0], "ms");
        bench_print("old_stone_renderer_update_gpu " + sc.name, sc.ms[1], "ms");
    }
    return 0;
}
