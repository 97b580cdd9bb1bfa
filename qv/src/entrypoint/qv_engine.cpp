#include "qv/src/entrypoint/qv_engine.h"

#include <string.h>

#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/frame_pacer.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline_cache.h"
#include "qv/src/engine/input_recording.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/entrypoint/drop_target.h"
#include "qv/src/entrypoint/gamepad.h"
#include "qv/src/entrypoint/online_services.h"
#include "qv/src/entrypoint/screenshot.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/build_info.h"
#include "qv/src/lib/crash_env.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/lane_scope.h"
#include "qv/src/lib/mem_audit.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/progress_channel.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_app.h"
#include "qv/src/os/os_cpu_topology.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/crash_handler.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

#define ENGINE_TRIM_SECONDS 2.0f
#define ENGINE_REPLAY_ARENA_RESERVE 0x1000000u
#define ENGINE_REPLAY_ARENA_COMMIT 0x10000u
#define ENGINE_WATCHDOG_SECONDS 10u
#define ENGINE_MAX_ANISOTROPY 16u
#define ENGINE_DEFAULT_ANISOTROPY 8u

// The default lanes' barrier, with the host's frames-begun word right after it. After start-up the
// game's frame runs on slot 0 alone, in a scope of one lane meeting at frame_barrier; the other
// lanes wait as idle job lanes until a lane job (or a wide scope) asks for them.
struct EngineLanes {
    LaneBarrier barrier;
    u32 host_frame;
    LaneBarrier frame_barrier;
    b32 parked;  // the default lanes wait as job lanes; lane_wide_stop releases them
    LaneShared shared;
    ThreadContext contexts[QV_MAX_LANES];
    OsHandle* threads[QV_MAX_LANES];
    char labels[QV_MAX_LANES][2][24];
};

static QvEngineState g_engine;
// The parent's progress channel (QV_PROGRESS), open from the end of start-up to shutdown.
static ProgressChannel g_progress;
static EngineContext g_context_storage;
static EngineLanes g_lanes;

static InputRecorder g_recorder;
static InputReplay g_replay;
static Arena* g_replay_arena;

static i32 g_argc;
static char** g_argv;

QvEngineState* qv_engine_state() { return &g_engine; }

// ---------------------------------------------------------------------------
// Quit and running state

void qv_request_quit() { qv_request_quit_because(QV_QUIT_ASKED); }
void qv_request_quit_because(i32 reason) {
    i32 none = QV_QUIT_NONE;
    atomic_cas(&g_engine.quit_request, &none, reason);
}
const char* qv_quit_reason_text(i32 reason) {
    switch (reason) {
        case QV_QUIT_TERMINATED: return "terminated (SIGTERM)";
        case QV_QUIT_INTERRUPTED: return "interrupted (Ctrl+C)";
        case QV_QUIT_WINDOW_CLOSED: return "the window was closed";
        case QV_QUIT_HUNG_UP: return "hung up (SIGHUP)";
        default: return "asked to quit";
    }
}
b32 qv_quit_from_outside(i32 reason) {
    return reason == QV_QUIT_TERMINATED || reason == QV_QUIT_INTERRUPTED || reason == QV_QUIT_WINDOW_CLOSED ||
           reason == QV_QUIT_HUNG_UP;
}
i32 qv_quit_requested() { return atomic_load_acquire(&g_engine.quit_request); }
void qv_cancel_quit() { atomic_store_release(&g_engine.quit_request, 0); }
void qv_quit_and_post() { qv_request_quit(); }
i32 qv_running() { return atomic_load_acquire(&g_engine.running); }

void qv_lane_barrier() { lane_sync_current(); }

// ---------------------------------------------------------------------------
// Command line

void qv_set_args(i32 count, char** strings) {
    g_argc = count;
    g_argv = strings;
}

i32 qv_arg_count() { return g_argc < 0 ? 0 : g_argc; }

const char* qv_arg(i32 index) {
    if (index < 0 || index >= qv_arg_count() || !g_argv) return nullptr;
    return g_argv[index];
}

b32 qv_arg_present(const char* name) {
    if (!name) return 0;
    for (i32 i = 1; i < qv_arg_count(); ++i) {
        const char* a = qv_arg(i);
        if (a && strcmp(a, name) == 0) return 1;
    }
    return 0;
}

const char* qv_arg_value(const char* name) {
    if (!name) return nullptr;
    for (i32 i = 1; i < qv_arg_count(); ++i) {
        const char* a = qv_arg(i);
        if (a && strcmp(a, name) == 0) return qv_arg(i + 1);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Pixel ratio and size

f32 qv_render_dpr_cap(f32 r, f32 max_dpr, u32 max_pixels, u32 width, u32 height) {
    if (max_dpr > 0.0f && max_dpr < r) r = max_dpr;
    const f64 area = (f64)width * (f64)height;
    if (max_pixels != 0 && area > 0.0 && (f64)max_pixels < area * (f64)r * (f64)r) {
        r = (f32)__builtin_sqrt((f64)max_pixels / area);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Lanes

static void label_arenas(ThreadContext* ctx, u32 slot) {
    for (u32 k = 0; k < 2; ++k) {
        Arena* a = ctx->temp[k];
        if (!a) continue;
        char* label = g_lanes.labels[slot][k];
        format_to_bufferf(label, sizeof g_lanes.labels[slot][k], "t% temp[%]", slot, k);
        a->name = label;
        mem_audit_label_arena(a->audit_id, a, label);
    }
}

void qv_lane_frame_worker(void* ctx_pointer) {
    ThreadContext* ctx = (ThreadContext*)ctx_pointer;
    tctx_set(ctx);
    os_thread_set_priority(0);
    lane_place_thread(&g_engine.plan, ctx->slot);
    const u32 lanes = g_engine.plan.lane_count;

    lane_barrier_wait(&g_lanes.barrier, lanes);
    vovurov_init(qv_engine_context());
    tctx_reset_arenas();
    lane_barrier_wait(&g_lanes.barrier, lanes);
    // From here on the frame runs on slot 0; this lane serves lane jobs until the engine stops.
    lane_job_park_default_lanes(&g_lanes.frame_barrier);
}

static void wide_scope_worker(void* ctx_pointer) {
    ThreadContext* ctx = (ThreadContext*)ctx_pointer;
    tctx_set(ctx);
    os_thread_set_priority(0);
    lane_place_thread(&g_engine.plan, ctx->slot);
    lane_worker_wait_wide_scopes();
}

static void start_lane_threads(u64 reserve) {
    const u32 threads = g_engine.plan.thread_count;
    const u32 lanes = g_engine.plan.lane_count;
    for (u32 i = 1; i < threads; ++i) {
        ThreadContext* ctx = &g_lanes.contexts[i];
        const b32 frame_lane = i < lanes;
        tctx_create(ctx, (u8)i, (u8)(frame_lane ? lanes : threads),
                    frame_lane ? &g_lanes.barrier : &g_lanes.shared.wide_barrier, &g_lanes.shared, reserve,
                    QV_TEMP_ARENA_COMMIT);
        ctx->thread_count = (u8)threads;
        label_arenas(ctx, i);
        g_lanes.threads[i] = os_thread_create(frame_lane ? qv_lane_frame_worker : wide_scope_worker, ctx);
        QV_ASSERT_MSG(g_lanes.threads[i], QV_ENGINE_MSG_INIT_LANE_THREAD_DID, i);
        char name[32];
        format_to_bufferf(name, sizeof name, "Thread %", i);
        os_thread_set_name(g_lanes.threads[i], name);
    }
}

// ---------------------------------------------------------------------------
// Start-up

QvEngineInitDesc qv_engine_init_desc_defaults(const QvEngineInitDesc* desc) {
    QvEngineInitDesc d = *desc;
    d.temp_arena_reserve = u32_or_default(qv_app_config.temp_arena_reserve,
                                          u32_or_default(d.temp_arena_reserve, QV_DEFAULT_TEMP_ARENA_RESERVE));
    return d;
}

// A program started from another folder still finds the data cooked beside it: when the working
// folder holds no "cooked" folder and the executable's folder does, relative paths of cooked data
// and asset sources go there; everything else the program writes (screenshots, dumps, logs that
// fall back to the working folder) stays where it was started.
static void engine_find_content() {
    if (os_file_exists("cooked")) return;
    char dir[1024];
    const u32 n = os_exe_path(dir, sizeof dir - 8);
    char* slash = n ? strrchr(dir, '/') : nullptr;
    if (!slash || slash == dir) return;
    strcpy(slash, "/cooked");
    if (!os_file_exists(dir)) return;
    *slash = 0;
    if (os_set_content_dir(dir)) QV_INFO("engine", QV_ENGINE_MSG_CONTENT_DIR, dir);
}

void qv_engine_init(const QvEngineInitDesc* in_desc) {
    const QvAppConfig* config = &qv_app_config;
    const QvEngineInitDesc resolved = qv_engine_init_desc_defaults(in_desc);
    const QvEngineInitDesc* desc = &resolved;

    os_init();
    crash_handler_install();
    g_engine.start_ns = os_time_ns();
    engine_find_content();

    g_engine.headless_mode = desc->headless;
    g_engine.headless = desc->headless != QV_HEADLESS_OFF;
    g_engine.gpu_present = desc->headless != QV_HEADLESS_NO_GPU;
    g_engine.vsync = desc->vsync;

    qv_frame_pacer_init(qv_frame_pacer());

    engine_register_types();
    vovurov_register_types();
    type_table_finalize();

    g_engine.device_dpr = desc->dpr;
    g_engine.max_dpr = config->max_dpr > 0.0f ? config->max_dpr : (os_is_mobile() ? 2.0f : 0.0f);
    g_engine.max_pixels = config->max_pixels;
    g_engine.render_dpr = qv_render_dpr_cap(desc->dpr, g_engine.max_dpr, g_engine.max_pixels, desc->width,
                                            desc->height);
    if (g_engine.render_dpr != g_engine.device_dpr) {
        QV_INFO("engine", QV_ENGINE_MSG_RENDER_DPR_DEVICE_MAX, g_engine.device_dpr, g_engine.render_dpr,
                g_engine.max_dpr, g_engine.max_pixels);
    }

    const char* lanes_arg = nullptr;
    for (i32 i = 1; i + 1 < qv_arg_count(); ++i) {
        if (strcmp(qv_arg(i), "--lanes") == 0) {
            lanes_arg = qv_arg(i + 1);
            break;
        }
    }
    lane_plan_resolve(&g_engine.plan, lanes_arg, config->lanes > 0 ? (u32)config->lanes : 0);
    const u32 lanes = g_engine.plan.lane_count;
    const u32 threads = g_engine.plan.thread_count;

    const u64 reserve = desc->temp_arena_reserve;

    EngineContext ctx = {};
    ctx.width = desc->width;
    ctx.height = desc->height;
    ctx.dpr = g_engine.render_dpr;
    memcpy(ctx.safe_area, desc->safe_area, sizeof ctx.safe_area);
    ctx.native_view = desc->native_view;
    g_context_storage = ctx;
    qv_engine_set_context(&g_context_storage);
    QV_INFO("engine", QV_ENGINE_MSG_STARTING_LANES_THREADS, lanes, threads);

    g_lanes.barrier = LaneBarrier{};
    lane_watchdog_init(ENGINE_WATCHDOG_SECONDS, 1);

    ThreadContext* ctx0 = &g_lanes.contexts[0];
    tctx_create(ctx0, 0, (u8)lanes, &g_lanes.barrier, &g_lanes.shared, reserve, QV_TEMP_ARENA_COMMIT);
    ctx0->thread_count = (u8)threads;
    tctx_set(ctx0);

    // Every crash record carries the environment block; without a crash folder crashes leave
    // only the crash text.
    if (crash_report_prepare_dir()) {
        BuildEnvInfo build = {};
        build.build_kind = 0;
        build.engine_revision = build_engine_sha();
        build.machine_id = telemetry_machine_id();
        AppEnvInfo app = {};
        const b32 studio = config->app_kind == QV_APP_KIND_STUDIO;
        app.app_kind = studio ? 1 : 2;
        app.app_version = "";
        app.engine_version = build_engine_version();
        if (!studio) {
            const char* title = build_game_title();
            app.game_title = title && title[0] ? title : config->title;
        }
        app.bundle_id = build_bundle_id();
        crash_set_env_block(&build, &app);
    }

    os_cpu_topology_log();
    lane_plan_log(&g_engine.plan, os_cpu_info());
    lane_place_thread(&g_engine.plan, 0);
    label_arenas(ctx0, 0);

    drop_commands_register();

    start_lane_threads(reserve);

    if (g_engine.gpu_present) {
        const u32 pw = (u32)((f32)desc->width * g_engine.render_dpr);
        const u32 ph = (u32)((f32)desc->height * g_engine.render_dpr);
        GpuInitDesc gd = {};
        gd.window = desc->window;
        gd.width = pw;
        gd.height = ph;
        gd.vsync = desc->vsync;
        gd.max_textures = desc->max_textures > 0 ? (u32)desc->max_textures : 0;
        gd.max_buffers = desc->max_buffers > 0 ? (u32)desc->max_buffers : 0;
        const i32 aniso = config->max_anisotropy;
        gd.max_anisotropy = aniso <= 0 ? (os_is_mobile() ? 4u : ENGINE_DEFAULT_ANISOTROPY)
                                       : (aniso > (i32)ENGINE_MAX_ANISOTROPY ? ENGINE_MAX_ANISOTROPY : (u32)aniso);
        gd.frame_latency = config->frames_in_flight >= 1 && config->frames_in_flight <= 3 ? (u32)config->frames_in_flight : 3u;
        // A machine without a usable device runs on without one: every gpu_ call is then a no-op.
        if (gpu_init(&gd)) gpu_resize_swapchain(pw, ph);
    }
    // The mip generator serves the GPU device; a run without one never makes it ready.
    if (g_engine.gpu_present) tex_mipgen_init();

    atomic_store_release(&g_engine.running, 1);

    const u64 state_size = vovurov_state_size();
    void* state = desc->state_block;
    if (!state && state_size) {
        state = os_mem_alloc(state_size);
        if (!state) {
            // The game cannot run without its state block; stop before any lane touches it.
            QV_ERROR("engine", QV_ENGINE_MSG_INIT_COULD_NOT_ALLOCATE, state_size);
            os_exit_process(1);
        }
    }
    EngineContext* live = qv_engine_context();
    live->state = state;
    live->state_size = state_size;

    lane_barrier_wait(&g_lanes.barrier, lanes);
    vovurov_init(live);
    tctx_reset_arenas();
    lane_wide_reset_temp_arenas();
    lane_barrier_wait(&g_lanes.barrier, lanes);
    // The game's frame runs on this lane alone: work that is worth more lanes asks for them as a lane
    // job, and small work wakes nobody.
    g_lanes.frame_barrier = LaneBarrier{};
    lane_job_park_default_lanes(&g_lanes.frame_barrier);
    g_lanes.parked = 1;

    online_services_init();
    qv_progress_open(&g_progress);

    g_engine.focused = 1;
    g_engine.prev_focused = 1;
}

// ---------------------------------------------------------------------------
// Frame

static void start_input_capture(EngineContext* ctx) {
    g_engine.capture_started = 1;
    if (!g_engine.replay_path) {
        if (g_engine.record_path) {
            input_recording_open(&g_recorder, g_engine.record_path, ctx->width, ctx->height, ctx->dpr,
                                 g_engine.plan.lane_count);
        }
        return;
    }
    g_replay_arena = arena_create(ENGINE_REPLAY_ARENA_RESERVE, ENGINE_REPLAY_ARENA_COMMIT, __FILE__, (u32)__LINE__);
    b32 opened = 0;
    if (g_replay_arena) {
        g_replay_arena->name = "qv: input replay";
        Allocator allocator;
        arena_allocator(&allocator, g_replay_arena);
        opened = input_replay_open(&g_replay, g_engine.replay_path, &allocator);
    }
    if (!opened) {
        // A run that was to quit at the end of its replay would otherwise wait for live input
        // that a headless run never gets: it ends now, as a failure.
        if (g_engine.replay_then_quit) {
            QV_INFO("engine", QV_ENGINE_MSG_REPLAY_UNREADABLE_QUITTING);
            g_engine.exit_code = 1;
            qv_request_quit();
        }
        return;
    }
    const InputRecordingHeader* h = &g_replay.header;
    if (h->width != ctx->width || h->height != ctx->height) {
        QV_INFO("engine", QV_ENGINE_MSG_REPLAY_RESIZING, ctx->width, ctx->height, h->width, h->height);
        const f32 no_insets[4] = {};
        window_resize(h->width, h->height, g_engine.device_dpr, no_insets);
    }
    const u32 lanes = g_engine.plan.lane_count;
    if (h->lanes != lanes) {
        QV_WARN("engine", QV_ENGINE_MSG_REPLAY_OTHER_LANE_COUNT, h->lanes, lanes);
    }
}

static void trim_lane_arenas() {
    for (u32 i = 0; i < g_engine.plan.thread_count; ++i) {
        ThreadContext* ctx = &g_lanes.contexts[i];
        if (ctx->temp[0]) arena_trim(ctx->temp[0]);
        if (ctx->temp[1]) arena_trim(ctx->temp[1]);
    }
}

static void device_lost() {
    if (!atomic_load_acquire(&g_engine.running)) return;
    QV_ERROR("engine", QV_ENGINE_MSG_DEVICE_LOST);
    atomic_store_release(&g_engine.running, 0);
    g_engine.exit_code = 1;
}

void qv_engine_frame(f32 dt) {
    if (!atomic_load_acquire(&g_engine.lanes_active)) return;
    atomic_store_seq_cst(&g_lanes.host_frame, g_lanes.host_frame + 1);
    EngineContext* ctx = qv_engine_context();

    if (g_engine.dpr_change_pending) {
        g_engine.dpr_change_pending = 0;
        const f32 r = qv_render_dpr_cap(g_engine.device_dpr, g_engine.max_dpr, g_engine.max_pixels, ctx->width,
                                        ctx->height);
        if (r != g_engine.render_dpr) {
            g_engine.render_dpr = r;
            ctx->dpr = r;
            if (gpu_is_initialized()) {
                gpu_resize_swapchain((u32)((f32)ctx->width * r), (u32)((f32)ctx->height * r));
            }
        }
    }

    online_services_frame();

    if (!g_engine.capture_started) start_input_capture(ctx);

    InputFrame replay_frame;
    b32 replayed = 0;
    if (g_replay.open) {
        f32 recorded_dt = 0.0f;
        if (input_replay_next(&g_replay, &replay_frame, &recorded_dt)) {
            dt = recorded_dt;
            replayed = 1;
        } else {
            input_replay_close(&g_replay);
            if (g_engine.replay_then_quit) {
                QV_INFO("engine", QV_ENGINE_MSG_REPLAY_ENDED_QUITTING);
                qv_request_quit();
            } else {
                QV_INFO("engine", QV_ENGINE_MSG_REPLAY_ENDED_LIVE_INPUT);
            }
        }
    }

    ctx->dt = dt;
    qv_commands_set_capture_busy(screenshot_busy());
    const u32 script = qv_commands_run_frame(&g_engine.live_input, ctx->time, g_engine.frame_count, ctx->width,
                                             ctx->height, ctx->dpr);
    if (script & 0xFFFFu) {
        screenshot_composited();
    } else if (screenshot_take_pending()) {
        screenshot_composited();
    }
    if (script >> 16) qv_request_quit();
    if (screenshot_take_due(g_engine.frame_count)) screenshot_request();

    const i32 quit = qv_quit_requested();

    if (replayed) {
        g_engine.live_input = replay_frame;
        ctx->input = g_engine.live_input;
    } else {
        qv_input_cut_between_taps();
        ctx->input = g_engine.live_input;
        ctx->input.focus_lost = (g_engine.prev_focused && !g_engine.focused) ? 1 : 0;
        g_engine.prev_focused = g_engine.focused;
        if (!g_engine.focused) {
            for (u32 p = 0; p < INPUT_MAX_PADS; ++p) {
                InputPadFrame* pad = &ctx->input.pads[p];
                const u32 connected = pad->connected;
                *pad = InputPadFrame{};
                pad->connected = connected;
            }
        }
    }

    input_recording_write_frame(&g_recorder, &ctx->input, dt);

    const b32 gpu = g_engine.gpu_present && gpu_is_initialized();
    // A device found lost here stops the run before the frame runs.
    if (gpu && gpu_is_device_lost()) device_lost();

    atomic_store_release(&g_engine.lanes_active, atomic_load_acquire(&g_engine.running));
    g_engine.live_input.event_count = 0;
    g_engine.live_input.delta_x = 0.0f;
    g_engine.live_input.delta_y = 0.0f;
    qv_input_carry_backlog();

    if (gpu) gpu_begin_frame();
    if (!atomic_load_acquire(&g_engine.lanes_active)) {
        if (gpu) gpu_end_frame();
        return;
    }

    const u64 start = os_time_ns();
    vovurov_frame(ctx);
    const f64 gpu_ms = gpu ? gpu_get_gpu_frame_ms() : 0.0;
    const f64 cpu_ms = os_ns_to_ms(os_time_diff_ns(os_time_ns(), start));
    perf_sample(dt * 1000.0f, (f32)cpu_ms, (f32)gpu_ms);
    // The idle lanes are parked between jobs, so slot 0 empties their arenas with its own.
    tctx_reset_arenas();
    lane_wide_reset_temp_arenas();
    lane_frame_end();
    os_frame_end();

    if (gpu) {
        screenshot_record_downsample();
        gpu_end_frame();
        if (qv_app_config.frame_pacing == 1 && !g_engine.headless) qv_frame_pacer_steady_tick();
        if (gpu_is_device_lost()) device_lost();
        screenshot_service();
    }

    g_engine.trim_accum += dt;
    if (g_engine.trim_accum >= ENGINE_TRIM_SECONDS) {
        g_engine.trim_accum = 0.0f;
        trim_lane_arenas();
    }

    g_engine.frame_count++;
    ctx->frame++;
    if (g_engine.frame_count == 1) {
        const u64 since_start_ms = os_time_diff_ns(os_time_ns(), g_engine.start_ns) / 1000000u;
        qv_progress_send(&g_progress, PROGRESS_KIND_FIRST_FRAME, since_start_ms, 0, 1, 1, "first_frame");
    }
    // Every frame time is finite, but a sum of huge recorded ones need not be: the clock stays finite.
    const f32 time = ctx->time + dt;
    if (time - time == 0.0f) ctx->time = time;

    if (quit) atomic_store_release(&g_engine.running, 0);
}

// ---------------------------------------------------------------------------
// Recording from code

void qv_set_record_path(const char* path) { g_engine.record_path = path; }
void qv_set_replay_path(const char* path) { g_engine.replay_path = path; }
void qv_set_replay_then_quit(i32 flag) { g_engine.replay_then_quit = flag; }

void qv_input_record_frame(f32 dt) {
    const EngineContext* ctx = qv_engine_context();
    if (ctx) input_recording_write_frame(&g_recorder, &ctx->input, dt);
}

void qv_input_record_close() { input_recording_close(&g_recorder); }

// ---------------------------------------------------------------------------
// Main loop and shutdown

void qv_engine_shutdown() {
    atomic_store_release(&g_engine.running, 0);
    if (is_main_thread()) {
        online_services_stop(0);
        qv_progress_close(&g_progress);
        tex_mipgen_shutdown();
        // The device itself is not released: the process ends right after shutdown.
        if (gpu_is_initialized()) gpu_pipeline_cache_save();
        input_recording_close(&g_recorder);
    }
    qv_engine_set_context(nullptr);
    atomic_store_release(&g_engine.lanes_active, 0);
    if (g_lanes.parked && is_main_thread()) {
        g_lanes.parked = 0;
        lane_wide_stop();
    }
}

void qv_engine_main_loop() {
    u64 prev = os_time_ns();
    b32 hidden = 0;
    while (atomic_load_acquire(&g_engine.running)) {
        const u64 now = os_time_ns();
        u64 frame_ns = os_time_diff_ns(now, prev);
        if (frame_ns == 0) frame_ns = 1;
        if (!g_engine.headless) {
            window_pump();
            // Closed, Ctrl+C or SIGTERM: the window leaves the screen now; the stop that follows
            // (one more frame, the saves) goes on without it.
            if (!hidden && qv_quit_from_outside(qv_quit_requested())) {
                window_hide();
                hidden = 1;
            }
            if (g_engine.focused) window_update_cursor();
            gamepad_poll();
            drop_target_log_status();
        }
        if (!atomic_load_acquire(&g_engine.running)) break;
        qv_engine_frame((f32)((f64)frame_ns * 1e-9));
        if (g_engine.headless && g_engine.frame_ms > 0.0f) {
            const u64 elapsed_ms = os_time_diff_ns(os_time_ns(), now) / 1000000u;
            if ((f32)elapsed_ms < g_engine.frame_ms) {
                os_sleep_us((u64)((g_engine.frame_ms - (f32)elapsed_ms) * 1000.0f));
            }
        }
        if (!atomic_load_acquire(&g_engine.running)) break;
        prev = now;
    }
    if (!g_engine.headless) drop_target_stop();
    qv_engine_shutdown();
    if (!g_engine.headless) window_placement_save();
    os_exit_process(g_engine.exit_code);
}
