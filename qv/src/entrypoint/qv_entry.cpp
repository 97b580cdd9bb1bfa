#include <string.h>

#include "qv/src/entrypoint/drop_target.h"
#include "qv/src/entrypoint/gamepad.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/entrypoint/screenshot.h"
#include "qv/src/entrypoint/scripted_commands.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/os/os_app.h"
#include "qv/src/os/os_thread.h"

#define ENTRY_SCREENSHOT_PATH "out/screenshot_commands.png"

static b32 arg_is(const char* arg, const char* name) { return arg && name && strcmp(arg, name) == 0; }

// Ctrl+C (SIGINT) or Ctrl+\ (SIGQUIT) in the terminal: end the run at the next frame, as closing
// the window would.
static void console_quit(u32 event) {
    QV_UNUSED(event);
    qv_request_quit_because(QV_QUIT_INTERRUPTED);
}

void qv_headless_select(const QvAppConfig* config, i32 argc, char** argv) {
    QvEngineState* e = qv_engine_state();
    e->title = QV_DEFAULT_TITLE;
    e->width = QV_DEFAULT_WIDTH;
    e->height = QV_DEFAULT_HEIGHT;
    e->vsync = 1;
    e->frame_ms = QV_DEFAULT_FRAME_MS;

    i32 mode = config->headless;
    b32 found = 0;
    for (i32 i = 1; i < argc && !found; ++i) found = arg_is(argv[i], "--headless");
    if (!found && config->headless_arg) {
        for (i32 i = 1; i < argc && !found; ++i) found = arg_is(argv[i], config->headless_arg);
    }
    if (found) mode = QV_HEADLESS_NO_GPU;
    e->headless_mode = mode;
    e->headless = mode != QV_HEADLESS_OFF;
    if (e->headless) e->frame_ms = QV_HEADLESS_FRAME_MS;

    if (config->title) e->title = config->title;
    if (config->width > 0) e->width = (u32)config->width;
    if (config->height > 0) e->height = (u32)config->height;
    if (config->vsync != 0) e->vsync = config->vsync == 1;
    if (config->headless_frame_ms != 0.0f) e->frame_ms = config->headless_frame_ms;
}

void qv_apply_options(i32 argc, char** argv) {
    for (i32 i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg_is(a, "--commands") || arg_is(a, "--record") || arg_is(a, "--replay") || arg_is(a, "--lanes")) {
            if (!value) continue;
            ++i;
            if (arg_is(a, "--commands")) {
                qv_commands_set_screenshot_path(ENTRY_SCREENSHOT_PATH);
                qv_commands_replace(value);
            } else if (arg_is(a, "--record")) {
                qv_set_record_path(value);
            } else if (arg_is(a, "--replay")) {
                qv_set_replay_path(value);
            }
        } else if (arg_is(a, "--replay-then-quit")) {
            qv_set_replay_then_quit(1);
        } else if (arg_is(a, "--screenshot-full")) {
            qv_commands_set_screenshot_size(SCRIPT_SHOT_FULL, 0);
            screenshot_schedule(ENTRY_SCREENSHOT_PATH, SCREENSHOT_COMMAND_LINE_FRAME);
        } else if (arg_is(a, "--screenshot")) {
            screenshot_schedule(ENTRY_SCREENSHOT_PATH, SCREENSHOT_COMMAND_LINE_FRAME);
        }
    }
}

b32 qv_engine_start() {
    QvEngineState* e = qv_engine_state();
    QvEngineInitDesc desc = {};
    desc.width = e->width;
    desc.height = e->height;
    desc.dpr = 1.0f;
    e->window_dpr = 1.0f;
    if (!e->headless) {
        if (!window_create(e->width, e->height)) return 0;
        window_placement_restore();
        // The window system's units are the logical size already; the pixel ratio is what the
        // drawable holds per unit.
        u32 w = 0, h = 0;
        window_logical_size(&w, &h);
        desc.dpr = e->window_dpr;
        if (w && h) {
            desc.width = w;
            desc.height = h;
        }
        desc.window = window_native();
    }
    desc.vsync = e->vsync;
    desc.temp_arena_reserve = QV_ENTRY_TEMP_ARENA_RESERVE;
    desc.headless = e->headless_mode;
    desc.max_textures = qv_app_config.max_textures;
    desc.max_buffers = qv_app_config.max_buffers;
    qv_engine_init(&desc);
    return 1;
}

int qv_main(int argc, char** argv) {
    qv_set_args(argc, argv);
    qv_headless_select(&qv_app_config, argc, argv);
    QvEngineState* e = qv_engine_state();

    // Windowed too: a windowed run started from a terminal is as often stopped from it, and the
    // default action would end the process on the spot, its match and replay lost.
    os_set_console_ctrl_handler(console_quit);
    // A termination request, or the terminal closing under the run, ends it at the next frame, as
    // closing the window would; Ctrl+C's reason is taken in its handler too. The first reason to be
    // handled is the one the run names: of two signals pending at once, which came first is not
    // known here, and the system hands over the lower-numbered one first.
    os_set_terminate_flag(&e->quit_request, QV_QUIT_TERMINATED, QV_QUIT_HUNG_UP, QV_QUIT_INTERRUPTED);
    // Taken on one thread, two signals sent together are never handled at once on two, where the
    // later could set its reason first.
    os_console_take_stop_signals();

    if (!qv_engine_start()) return 1;

    if (!e->headless) {
        gamepad_init();
        drop_target_start();
    }
    qv_apply_options(argc, argv);
    qv_engine_main_loop();
}
