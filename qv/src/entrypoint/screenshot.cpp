#include "qv/src/entrypoint/screenshot.h"

#include <string.h>

#include "qv/src/engine/assets/texture_downsample.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

#define SHOT_ARENA_RESERVE 0x4000000u
#define SHOT_ARENA_COMMIT 0x10000u
#define SHOT_IDLE 0u
#define SHOT_REQUESTED 1u
#define SHOT_WAITING 2u

struct Screenshot {
    b32 scheduled;
    u32 schedule_frame;
    b32 pending;
    b32 keep_running;
    ScreenshotCompositor compositor;
    void* compositor_user;
    b32 in_progress;
    u32 state;
    u64 start_ns;
    u32 width, height;                // pixel size of the shot
    u32 target_width, target_height;  // what is written
    b32 direct;
    Arena* arena;
};

static Screenshot g_shot;

b32 screenshot_busy() { return g_shot.in_progress || g_shot.pending; }

void screenshot_set_compositor(ScreenshotCompositor fn, void* user) {
    g_shot.compositor = fn;
    g_shot.compositor_user = user;
}

// A path that does not fit the shared buffer would name another file once cut: it is refused.
static b32 path_fits(const char* path) {
    const u64 len = path ? strlen(path) : 0;
    if (len <= SCREENSHOT_PATH_MAX) return 1;
    QV_ERROR("entrypoint", SCREENSHOT_MSG_PATH_TOO_LONG, len, SCREENSHOT_PATH_MAX);
    return 0;
}

b32 screenshot_request_composited(const char* path) {
    if (screenshot_busy() || !path_fits(path)) return 0;
    qv_commands_set_screenshot_path(path);
    g_shot.pending = 1;
    g_shot.keep_running = 1;
    return 1;
}

void screenshot_schedule(const char* path, u32 frame) {
    if (!path_fits(path)) return;
    qv_commands_set_screenshot_path(path);
    g_shot.scheduled = 1;
    g_shot.schedule_frame = frame;
}

b32 screenshot_take_due(u32 frame_count) {
    if (!g_shot.scheduled || frame_count != g_shot.schedule_frame) return 0;
    g_shot.scheduled = 0;
    return 1;
}

b32 screenshot_take_pending() {
    if (!g_shot.pending || g_shot.in_progress) return 0;
    g_shot.pending = 0;
    return 1;
}

b32 screenshot_target_size(u32 width, u32 height, u32* out_width, u32* out_height) {
    *out_width = width;
    *out_height = height;
    const u32 longest = width > height ? width : height;
    const u32 limit = qv_commands_screenshot_size();
    if (qv_commands_screenshot_mode() != SCRIPT_SHOT_LIMITED || limit == 0 || longest == 0) return 0;
    const u32 target = limit < longest ? limit : longest;
    if (target >= longest) return 0;
    const f32 scale = (f32)target / (f32)longest;
    const u32 w = (u32)((f32)width * scale + 0.5f);
    const u32 h = (u32)((f32)height * scale + 0.5f);
    *out_width = w ? w : 1;
    *out_height = h ? h : 1;
    return 1;
}

// Ends the shot; a command-line shot ends the run, with exit code 1 when it failed.
static void finish(b32 ok) {
    g_shot.in_progress = 0;
    g_shot.state = SHOT_IDLE;
    if (qv_commands_active() || g_shot.keep_running) return;
    if (!ok) qv_engine_state()->exit_code = 1;
    qv_request_quit();
}

void screenshot_request() {
    QvEngineState* e = qv_engine_state();
    g_shot.in_progress = 1;
    if (!e->gpu_present || !gpu_is_initialized()) {
        // Nothing is ever presented without a device: the shot fails now instead of never ending.
        QV_ERROR("entrypoint", SCREENSHOT_MSG_NO_GPU);
        finish(0);
        return;
    }
    if (!g_shot.arena) {
        g_shot.arena = QV_ARENA_CREATE(SHOT_ARENA_RESERVE, SHOT_ARENA_COMMIT);
        if (g_shot.arena) g_shot.arena->name = "screenshot";
    } else {
        arena_reset(g_shot.arena);
    }
    const EngineContext* ctx = qv_engine_context();
    g_shot.width = ctx ? (u32)((f32)ctx->width * e->render_dpr) : 0;
    g_shot.height = ctx ? (u32)((f32)ctx->height * e->render_dpr) : 0;
    g_shot.direct = !screenshot_target_size(g_shot.width, g_shot.height, &g_shot.target_width, &g_shot.target_height);
    g_shot.state = SHOT_REQUESTED;
}

void screenshot_composited() {
    if (!qv_engine_state()->gpu_present) {
        QV_WARN("entrypoint", SCREENSHOT_MSG_IGNORED_NO_GPU);
        return;
    }
    if (g_shot.compositor) {
        const char* path = qv_commands_screenshot_path();
        g_shot.compositor(path, g_shot.compositor_user);
        QV_INFO("entrypoint", SCREENSHOT_MSG_COMPOSITED_SAVED, path);
        return;
    }
    screenshot_request();
}

b32 screenshot_write_png(const void* pixels, u32 width, u32 height) {
    const char* path = qv_commands_screenshot_path();
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    const String png = png_encode_rgba8(pixels, width, height, &sc.allocator);
    b32 ok = 0;
    if (!png.value || png.len == 0) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_ENCODE_FAILED);
    } else {
        // The folder of the path is made first: "out/" need not exist yet.
        const char* slash = strrchr(path, '/');
        if (slash && slash != path) {
            String dir = string_formatf(&sc.allocator, "%", fmt_str(path, (u32)(slash - path)));
            os_directory_create(dir.value);
        }
        ok = os_write_file(path, png.value, png.len);
        if (ok) {
            QV_INFO("entrypoint", SCREENSHOT_MSG_SAVED, path, width, height);
        } else {
            QV_ERROR("entrypoint", SCREENSHOT_MSG_WRITE_FAILED, path);
        }
    }
    tctx_temp_end(&sc.temp);
    return ok;
}

void screenshot_service() {
    if (!g_shot.in_progress) return;
    if (g_shot.state == SHOT_REQUESTED) {
        gpu_request_swapchain_read();
        g_shot.start_ns = os_time_ns();
        g_shot.state = SHOT_WAITING;
        return;
    }
    const u64 elapsed = os_time_diff_ns(os_time_ns(), g_shot.start_ns) / 1000000u;
    const u64 bytes = (u64)g_shot.width * g_shot.height * 4u;
    if (!g_shot.arena || bytes == 0) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_READ_TIMED_OUT, elapsed);
        finish(0);
        return;
    }
    TempScope t;
    arena_temp_begin(&t, g_shot.arena);
    u8* pixels = (u8*)arena_push(g_shot.arena, bytes, 16, 0);
    u32 w = 0, h = 0;
    if (gpu_read_swapchain(pixels, bytes, &w, &h)) {
        b32 ok;
        if (g_shot.direct) {
            ok = screenshot_write_png(pixels, w, h);
        } else {
            u32 tw, th;
            screenshot_target_size(w, h, &tw, &th);
            u8* small = (u8*)arena_push(g_shot.arena, (u64)tw * th * 4u, 16, 0);
            tex_box_downsample_rgba8(pixels, w, h, small, tw, th);
            ok = screenshot_write_png(small, tw, th);
        }
        arena_temp_end(&t);
        finish(ok);
        return;
    }
    arena_temp_end(&t);
    if (elapsed > SCREENSHOT_TIMEOUT_MS) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_READ_TIMED_OUT, elapsed);
        finish(0);
    }
}
