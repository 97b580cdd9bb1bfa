// The windowed game's resident memory over 3,000 frames: the program itself (the game module's
// entry points, the engine's window, lavapipe presenting to the X server of the run), CPU against
// CPU at 1280 x 720 on the first stage, as a player starts it with VOVUROV_PICKS="1 4"
// VOVUROV_BOT="1 b". The process's resident memory is read after frame 600 (warm-up: the stage,
// its pipelines and the fonts are in) and after frame 3,000. Goal: it grows by at most 64 MB
// between them; more fails the run, since memory that still grows after warm-up grows without end
// in a long session. The engine's own figures cannot see a driver's heap, so the system's are read.
// A run that drew nothing holds no memory a drawing run would, so the figure counts only when the
// frames were drawn: nearly all 3,000 must reach the window (the swap chain's presents), and the
// window read back after them must show the match, not one colour (the frame's clear colour, or the
// black of a window nothing drew to).
// Needs an X display (scripts/with_x_server build/release/bench/bench_game_window_memory); the game
// keeps its profile and saves in a folder of its own, removed at the end.
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/os/os_process.h"
#include "qv/src/os/os_thread.h"

namespace {

const u32 FRAMES = 3000;
const u32 WARM_FRAMES = 600;
const double GROWTH_LIMIT_MB = 64.0;
// Frames that may go unpresented: the first ones, while the stage loads, draw nothing.
const u32 UNPRESENTED_LIMIT = 30;
// Frames after the last that the window's read-back may take to arrive.
const u32 READ_FRAMES = 30;
// A picture of the match: no colour (within this of another on every channel) covers more than
// this share of the window, so neither a window of the frame's clear colour nor a black one
// passes. The sky's gradient is the widest near-even patch of the match's picture.
const u32 SAME_COLOUR = 2;
const double MAX_ONE_COLOUR_SHARE = 0.5;

double megabytes(u64 bytes) { return (double)bytes / (1024.0 * 1024.0); }

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The game's folders (HOME and the XDG ones) in a fresh folder, so no player's profile is read or written.
std::string own_home() {
    char dir[] = "/tmp/bench_game_window_memory.XXXXXX";
    BENCH_CHECK(mkdtemp(dir) != nullptr, "no folder for the game's home");
    const std::string home = dir;
    setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const std::string sub = home + "/" + name;
        BENCH_CHECK(mkdir(sub.c_str(), 0700) == 0, "no folder %s", sub.c_str());
        setenv(name, sub.c_str(), 1);
    }
    return home;
}

// One engine frame with the time since the previous one.
void engine_frame(u64* prev) {
    const u64 now = os_time_ns();
    u64 ns = os_time_diff_ns(now, *prev);
    if (ns == 0) ns = 1;
    *prev = now;
    window_pump();
    qv_engine_frame((f32)((f64)ns * 1e-9));
}

// The share of the picture's pixels within SAME_COLOUR of rgb on every channel.
double colour_share(const std::vector<u8>& px, const u8* rgb) {
    u64 n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) {
        b32 near = 1;
        for (u32 c = 0; c < 3; ++c) near = near && abs((int)px[i + c] - (int)rgb[c]) <= (int)SAME_COLOUR;
        n += near;
    }
    return (double)n / (double)(px.size() / 4);
}

}  // namespace

int main() {
    const char* display = getenv("DISPLAY");
    BENCH_CHECK(display && *display, "no X display: run it under scripts/with_x_server");
    const std::string home = own_home();
    setenv("VOVUROV_PICKS", "1 4", 1);
    setenv("VOVUROV_BOT", "1 b", 1);
    // The game reads its cooked data from its working folder.
    BENCH_CHECK(chdir(VOVUROV_DATA_DIR) == 0, "no game data in %s", VOVUROV_DATA_DIR);

    // As the program's entry starts the game, windowed.
    char name[] = "vovurov";
    char* argv[] = {name, nullptr};
    qv_set_args(1, argv);
    qv_headless_select(&qv_app_config, 1, argv);
    QvEngineState* e = qv_engine_state();
    BENCH_CHECK(!e->headless, "the game did not choose a window");
    BENCH_CHECK(qv_engine_start(), "no window on display %s", display);
    BENCH_CHECK(e->gpu_present, "the game has no GPU device");

    u64 warm = 0;
    const double start = bench_seconds();
    double warm_at = start;
    u64 prev = os_time_ns();
    const u64 presented_before = gpu_get_presented_frame_count();
    for (u32 frame = 1; frame <= FRAMES; ++frame) {
        BENCH_CHECK(e->running && !qv_quit_requested(), "the game stopped at frame %u", frame);
        engine_frame(&prev);
        if (frame == WARM_FRAMES) {
            warm = os_process_resident_bytes();
            warm_at = bench_seconds();
            BENCH_CHECK(warm > 0, "the process's resident memory could not be read");
        }
    }
    const u64 last = os_process_resident_bytes();
    const double end = bench_seconds();
    const u64 presented = gpu_get_presented_frame_count() - presented_before;
    BENCH_CHECK(last > 0, "the process's resident memory could not be read");

    // The window as the frames after the last show it.
    gpu_request_swapchain_read();
    std::vector<u8> px((size_t)e->width * e->height * 4 * 4);  // room for a pixel ratio up to 2
    u32 w = 0, h = 0;
    b32 read = 0;
    for (u32 i = 0; i < READ_FRAMES && !read && e->running; ++i) {
        engine_frame(&prev);
        read = gpu_read_swapchain(px.data(), px.size(), &w, &h);
    }
    read = read && w >= 16 && h >= 16;
    // The most common colour, found over a coarse grid of the window.
    double widest = 1.0;
    if (read) {
        px.resize((size_t)w * h * 4);
        widest = 0.0;
        for (u32 y = 0; y < h; y += h / 16)
            for (u32 x = 0; x < w; x += w / 16) {
                const double share = colour_share(px, &px[((size_t)y * w + x) * 4]);
                if (share > widest) widest = share;
            }
    }

    // Every figure first, then the goals: a failed run still shows what it measured.
    const double growth = megabytes(last) - megabytes(warm);
    bench_print_goal("presented_frames", (double)presented, bench_name("frames of %u", FRAMES).c_str(),
                     bench_at_least((double)(FRAMES - UNPRESENTED_LIMIT)), 0);
    if (read) bench_print_goal("window_widest_one_colour_share", widest, "of the window", bench_at_most(0.5));
    bench_print(bench_name("rss_after_frame_%u", WARM_FRAMES), megabytes(warm), "MB");
    bench_print(bench_name("rss_after_frame_%u", FRAMES), megabytes(last), "MB");
    bench_print_goal(bench_name("rss_growth_frames_%u_to_%u", WARM_FRAMES, FRAMES), growth, "MB", bench_at_most(64));
    bench_print("rss_growth_rate", (end - warm_at) > 0.0 ? growth / (end - warm_at) : 0.0, "MB/s");
    bench_print("windowed_frames_per_second", FRAMES / (end - start), "frames/s");
    fflush(stdout);
    BENCH_CHECK(presented + UNPRESENTED_LIMIT >= FRAMES, "only %llu of %u frames reached the window",
                (unsigned long long)presented, FRAMES);
    BENCH_CHECK(read, "the window could not be read back within %u frames", READ_FRAMES);
    BENCH_CHECK(widest <= MAX_ONE_COLOUR_SHARE, "%.0f%% of the window is one colour: the match is not drawn",
                widest * 100.0);
    BENCH_CHECK(growth <= GROWTH_LIMIT_MB, "the resident memory grew by %.1f MB from frame %u to frame %u", growth,
                WARM_FRAMES, FRAMES);
    qv_engine_shutdown();
    nftw(home.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
