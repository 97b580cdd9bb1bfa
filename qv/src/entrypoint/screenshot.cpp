#include "qv/src/entrypoint/screenshot.h"

#include <string.h>

#include "qv/src/engine/assets/cook/tex_mipgen.h"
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
#define SHOT_REQUESTED 1u  // direct: the next presented image is read back
#define SHOT_WAITING 2u
#define SHOT_CAPTURED 3u   // limited: the next presented image is copied into the capture texture
#define SHOT_RECORDED 4u   // the box downsample of the capture and its read-back are recorded
#define SHOT_RECORD_AFTER_FRAMES 2u

struct Screenshot {
    b32 scheduled;
    u32 schedule_frame;
    b32 pending;
    b32 keep_running;
    ScreenshotCompositor compositor;
    void* compositor_user;
    b32 in_progress;
    u32 state;
    u32 start_frame;
    u64 start_ns;
    u32 width, height;                // pixel size of the shot
    u32 target_width, target_height;  // what is written
    b32 direct;
    GpuTexture capture;       // the presented image at pixel size (limited shots)
    TexBoxDownsample box;     // the downsample's read-back; its texture while box_held
    TexMipLevel image;        // the read-back pixels at the target size (screenshot arena)
    b32 box_held;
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

// Ends the shot; a command-line shot ends the run, with exit code 1 when it failed. The GPU
// resources of a limited shot go first, after the GPU has gone idle when wait is set (the shot
// failed while they may still be in use).
static void finish(b32 ok, b32 wait) {
    if (!g_shot.direct) {
        if (wait) gpu_wait_idle();
        if (g_shot.capture.generation) gpu_destroy_texture(g_shot.capture);
        if (g_shot.box_held) gpu_destroy_texture(g_shot.box.target);
        g_shot.capture = GpuTexture{};
        g_shot.box_held = 0;
    }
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
        g_shot.direct = 1;
        finish(0, 0);
        return;
    }
    if (!g_shot.arena) {
        g_shot.arena = QV_ARENA_CREATE(SHOT_ARENA_RESERVE, SHOT_ARENA_COMMIT);
        if (g_shot.arena) g_shot.arena->name = "screenshot";
    } else {
        arena_reset(g_shot.arena);
    }
    // The shot is of the image presented: the swap chain's size where there is one (the window may
    // hold another size than the engine asked for), else the engine's pixel size.
    const EngineContext* ctx = qv_engine_context();
    g_shot.width = ctx ? (u32)((f32)ctx->width * e->render_dpr) : 0;
    g_shot.height = ctx ? (u32)((f32)ctx->height * e->render_dpr) : 0;
    gpu_swapchain_size(&g_shot.width, &g_shot.height);
    g_shot.direct = !screenshot_target_size(g_shot.width, g_shot.height, &g_shot.target_width, &g_shot.target_height);
    if (g_shot.direct) {
        g_shot.state = SHOT_REQUESTED;
        return;
    }
    // Limited: the presented image is kept on the GPU and box-downsampled there two frames later,
    // so only the small image is read back.
    if (g_shot.arena) g_shot.capture = gpu_make_texture_rgba8(g_shot.width, g_shot.height, nullptr, 0);
    if (!g_shot.capture.generation) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_CAPTURE_FAILED, g_shot.width, g_shot.height);
        finish(0, 0);
        return;
    }
    gpu_request_swapchain_copy(g_shot.capture);
    g_shot.start_frame = e->frame_count;
    g_shot.start_ns = os_time_ns();
    g_shot.state = SHOT_CAPTURED;
}

void screenshot_record_downsample() {
    if (!g_shot.in_progress || g_shot.state != SHOT_CAPTURED) return;
    if (qv_engine_state()->frame_count < g_shot.start_frame + SHOT_RECORD_AFTER_FRAMES) return;
    Allocator a;
    arena_allocator(&a, g_shot.arena);
    g_shot.box = tex_mipgen_record_box_downsample(g_shot.capture, g_shot.width, g_shot.height, g_shot.target_width,
                                                  g_shot.target_height, &g_shot.image, &a);
    g_shot.box_held = g_shot.box.owns_target;
    g_shot.state = SHOT_RECORDED;
}

// The capture holds the swap chain's bytes as they were: red and blue swap back where it stores
// B, G, R, A, and the shot is opaque, as a direct one is.
static void capture_to_rgba(u8* pixels, u64 count) {
    const b32 bgra = gpu_swapchain_is_bgra();
    for (u64 i = 0; i < count; ++i, pixels += 4) {
        if (bgra) {
            const u8 r = pixels[2];
            pixels[2] = pixels[0];
            pixels[0] = r;
        }
        pixels[3] = 255;
    }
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
    if (g_shot.state == SHOT_CAPTURED) {
        if (elapsed > SCREENSHOT_TIMEOUT_MS) {
            QV_ERROR("entrypoint", SCREENSHOT_MSG_RECORD_TIMED_OUT, elapsed);
            finish(0, 1);
        }
        return;
    }
    if (g_shot.state == SHOT_RECORDED) {
        if (tex_mipgen_box_collect(&g_shot.box)) {
            g_shot.box_held = g_shot.box.owns_target;
            capture_to_rgba(g_shot.image.data, (u64)g_shot.image.width * g_shot.image.height);
            finish(screenshot_write_png(g_shot.image.data, g_shot.image.width, g_shot.image.height), 0);
        } else if (elapsed > SCREENSHOT_TIMEOUT_MS) {
            QV_ERROR("entrypoint", SCREENSHOT_MSG_READBACK_TIMED_OUT, elapsed);
            finish(0, 1);
        }
        return;
    }
    const u64 bytes = (u64)g_shot.width * g_shot.height * 4u;
    if (!g_shot.arena || bytes == 0) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_READ_TIMED_OUT, elapsed);
        finish(0, 0);
        return;
    }
    TempScope t;
    arena_temp_begin(&t, g_shot.arena);
    u8* pixels = (u8*)arena_push(g_shot.arena, bytes, 16, 0);
    u32 w = 0, h = 0;
    if (gpu_read_swapchain(pixels, bytes, &w, &h)) {
        const b32 ok = screenshot_write_png(pixels, w, h);
        arena_temp_end(&t);
        finish(ok, 0);
        return;
    }
    arena_temp_end(&t);
    if (elapsed > SCREENSHOT_TIMEOUT_MS) {
        QV_ERROR("entrypoint", SCREENSHOT_MSG_READ_TIMED_OUT, elapsed);
        finish(0, 0);
    }
}
