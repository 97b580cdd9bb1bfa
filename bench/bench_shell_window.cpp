// The windowed shell's per-frame costs against their peers, in one process:
// - the message pump over 10,000 key events against a bare SDL_PollEvent loop over the same events
//   (goal: 1.5x or less);
// - a 3840 x 2160 screenshot box-downsampled to 1024 on the GPU, read back and written, against
//   reading it back whole and writing it (goal: 0.5x or less; lavapipe runs the GPU side here);
// - the statistics of a frame with 20 GPU and 8 CPU scopes (lavapipe): its absolute cost per frame
//   (goal: 20 us or less), beside a headless empty engine frame of one lane and the same statistics
//   without the GPU scopes. Each GPU scope records two timestamp writes into the frame's command
//   list; an empty engine frame costs well under a microsecond, so a share of it says little.
// No display is needed: the pump reads the window system's event queue only.
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_log.h"
#include "qv/src/os/os_thread.h"
#include "tests/support/lavapipe.h"

extern const QvAppConfig qv_app_config = {
    "bench", 0, 0, 0, -1.0f, 0, nullptr, 0, 0, 0, 0x1000000u, 0, 1, 1, 0, 0.0f, 0,
};

void vovurov_register_types() {}
u64 vovurov_state_size() { return 64; }
void vovurov_init(EngineContext*) {}
void vovurov_frame(EngineContext*) {}

static const int kReps = 11;

// ---------------------------------------------------------------------------
// Pump

static const int kEvents = 10000;
static const int kChunk = 10;  // events pushed between two pumps, as a frame would see them

static void push_keys(int n) {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    for (int i = 0; i < n; ++i) {
        e.type = (i & 1) ? SDL_KEYUP : SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        SDL_PushEvent(&e);
    }
}

static void bench_pump() {
    BENCH_CHECK(SDL_InitSubSystem(SDL_INIT_EVENTS) == 0, "SDL events: %s", SDL_GetError());
    InputFrame* live = &qv_engine_state()->live_input;
    u64 seen = 0;
    BenchRuns runs = bench_alternate(
        kReps,
        [&] {
            for (int c = 0; c < kEvents / kChunk; ++c) {
                push_keys(kChunk);
                window_pump();
                seen += live->event_count;
                live->event_count = 0;
            }
        },
        [&] {
            SDL_Event e;
            for (int c = 0; c < kEvents / kChunk; ++c) {
                push_keys(kChunk);
                while (SDL_PollEvent(&e)) seen += e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
            }
        });
    BENCH_CHECK(seen == (u64)kEvents * 2 * kReps, "the pump lost events (%llu)", (unsigned long long)seen);
    bench_print("pump_10000_events", runs.median(0) * 1e3, "ms");
    bench_print("sdl_poll_10000_events", runs.median(1) * 1e3, "ms");
    bench_print_goal("pump_vs_sdl_poll", runs.ratio(0, 1), "x", bench_at_most(1.5));
}

// ---------------------------------------------------------------------------
// Screenshot

// The GPU device of bench_statistics is up: the shot's image lives in a texture, as the capture
// of the presented frame does.
static void bench_screenshot() {
    const u32 w = 3840, h = 2160, tw = 1024, th = 576;
    std::vector<u8> pixels((size_t)w * h * 4);
    // A scene-like image: smooth gradients with some detail, so the encoder does real work.
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            u8* p = &pixels[((size_t)y * w + x) * 4];
            p[0] = (u8)(x * 255 / w);
            p[1] = (u8)(y * 255 / h);
            p[2] = (u8)(((x ^ y) & 31) * 8);
            p[3] = 255;
        }
    }
    tex_mipgen_init();
    gpu_begin_frame();
    const GpuTexture capture = gpu_make_texture_rgba8(w, h, pixels.data(), 0);
    gpu_end_frame();
    gpu_wait_idle();
    BENCH_CHECK(capture.generation, "no capture texture");
    Arena* arena = QV_ARENA_CREATE(256ull << 20, 1 << 20);
    BENCH_CHECK(arena, "no arena");
    Allocator a;
    arena_allocator(&a, arena);
    char dir[] = "/tmp/qv_bench_shot_XXXXXX";
    BENCH_CHECK(mkdtemp(dir), "no temporary folder");
    const std::string small_path = std::string(dir) + "/small.png", full_path = std::string(dir) + "/full.png";
    BenchRuns runs = bench_alternate(
        5,
        [&] {
            arena_reset(arena);
            TexMipLevel image = {};
            gpu_begin_frame();
            TexBoxDownsample box = tex_mipgen_record_box_downsample(capture, w, h, tw, th, &image, &a);
            gpu_end_frame();
            gpu_wait_idle();
            BENCH_CHECK(tex_mipgen_box_collect(&box), "downsample not read back");
            const String png = png_encode_rgba8(image.data, tw, th, &a);
            BENCH_CHECK(png.len && os_write_file(small_path.c_str(), png.value, png.len), "small shot not written");
        },
        [&] {
            arena_reset(arena);
            u8* full = (u8*)a.alloc(a.user, (u64)w * h * 4, 16, 0);
            gpu_begin_frame();
            gpu_queue_texture_read(capture, 0, nullptr);
            gpu_end_frame();
            gpu_wait_idle();
            BENCH_CHECK(gpu_get_texture_read(capture, 0, full, w * h * 4), "full shot not read back");
            const String png = png_encode_rgba8(full, w, h, &a);
            BENCH_CHECK(png.len && os_write_file(full_path.c_str(), png.value, png.len), "full shot not written");
        });
    remove(small_path.c_str());
    remove(full_path.c_str());
    remove(dir);
    arena_destroy(arena);
    gpu_destroy_texture(capture);
    bench_print("screenshot_3840x2160_to_1024", runs.median(0) * 1e3, "ms");
    bench_print("screenshot_3840x2160_direct", runs.median(1) * 1e3, "ms");
    bench_print_goal("screenshot_downsampled_vs_direct", runs.ratio(0, 1), "x", bench_at_most(0.5));
}

// ---------------------------------------------------------------------------
// Statistics

static const char* const kGpuScopes[20] = {"g.0", "g.1", "g.2", "g.3", "g.4", "g.5", "g.6", "g.7", "g.8", "g.9",
                                           "g.10", "g.11", "g.12", "g.13", "g.14", "g.15", "g.16", "g.17", "g.18", "g.19"};
static const char* const kCpuScopes[8] = {"c.0", "c.1", "c.2", "c.3", "c.4", "c.5", "c.6", "c.7"};

static void bench_statistics() {
    const char* words[] = {"bench_shell_window", "--headless", "--lanes", "1"};
    qv_set_args(4, (char**)words);
    qv_headless_select(&qv_app_config, 4, (char**)words);
    const QvEngineState* e = qv_engine_state();
    QvEngineInitDesc desc = {};
    desc.width = e->width;
    desc.height = e->height;
    desc.dpr = 1.0f;
    desc.vsync = e->vsync;
    desc.temp_arena_reserve = QV_ENTRY_TEMP_ARENA_RESERVE;
    desc.headless = e->headless_mode;
    qv_engine_init(&desc);
    test_use_lavapipe();
    GpuInitDesc gd = {};
    BENCH_CHECK(gpu_init(&gd), "no GPU device");

    perf_stats_reset();
    // Level 1 through the command, as a person would switch it on.
    perf_frame_begin();
    QvCommandResult r;
    qv_command_run_line(&r, "gpu_profile 1");
    BENCH_CHECK(perf_gpu_profile_level() == 1, "profile level not set");

    const int frames = 200;
    for (int i = 0; i < 20; ++i) qv_engine_frame(1.0f / 60.0f);
    BenchRuns runs = bench_alternate(
        kReps,
        [&]() -> double {
            double spent = 0.0;
            for (int f = 0; f < frames; ++f) {
                gpu_begin_frame();
                const double t0 = bench_seconds();
                perf_frame_begin();
                for (const char* c : kCpuScopes) perf_cpu_scope_begin(c);
                for (const char* g : kGpuScopes) {
                    perf_gpu_scope_begin(g);
                    perf_gpu_scope_end();
                }
                for (int c = 0; c < 8; ++c) perf_cpu_scope_end();
                perf_frame_end();
                perf_sample(16.0f, 1.0f, 1.0f);
                spent += bench_seconds() - t0;
                gpu_end_frame();
            }
            return spent / frames;
        },
        [&]() -> double {
            const double t0 = bench_seconds();
            for (int f = 0; f < frames; ++f) qv_engine_frame(1.0f / 60.0f);
            return (bench_seconds() - t0) / frames;
        },
        [&]() -> double {
            // The module's own bookkeeping: the same frame without the GPU layer's timestamp writes.
            double spent = 0.0;
            for (int f = 0; f < frames; ++f) {
                const double t0 = bench_seconds();
                perf_frame_begin();
                for (const char* c : kCpuScopes) perf_cpu_scope_begin(c);
                for (int c = 0; c < 8; ++c) perf_cpu_scope_end();
                perf_frame_end();
                perf_sample(16.0f, 1.0f, 1.0f);
                spent += bench_seconds() - t0;
            }
            return spent / frames;
        });
    BENCH_CHECK(perf_gpu_scope_count() == 20, "scopes not registered (%u)", perf_gpu_scope_count());
    bench_print_goal("statistics_20_gpu_8_cpu_scopes", runs.median(0) * 1e6, "us/frame", bench_at_most(20));
    bench_print("headless_empty_frame", runs.median(1) * 1e6, "us/frame");
    bench_print("statistics_vs_empty_frame", runs.ratio(0, 1) * 100.0, "%");
    bench_print("statistics_cpu_scopes_only", runs.median(2) * 1e6, "us/frame");
    bench_print("statistics_cpu_scopes_only_vs_empty_frame", runs.ratio(2, 1) * 100.0, "%");
}

int main() {
    log_set_min_level(LOG_WARN);
    bench_pump();
    bench_statistics();
    bench_screenshot();
    fflush(stdout);
    qv_engine_shutdown();
    bench_goals_close();
    _exit(0);
}
