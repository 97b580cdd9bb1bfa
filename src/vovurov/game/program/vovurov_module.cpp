// The program vovurov: the game's configuration record and the four entry points the engine calls.
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/perf_stats.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_text_field.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"

extern const QvAppConfig qv_app_config = {
    "Vovurov", 1280, 720, 0, 16.667f, QV_HEADLESS_OFF, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0,
};

void vovurov_register_types() {
    u32 count = 0;
    const TypeRecord* const* types = vovurov_type_records(&count);
    type_table_register(types, count);
}

u64 vovurov_state_size() { return VOVUROV_GAME_SIZE; }

// The window's text input, as the UI's text fields ask for it.
static void window_text_begin(void*, const UITextInputClient*) { os_text_input_begin(nullptr); }
static void window_text_end(void*) { os_text_input_end(); }
static b32 window_text_active(void*) { return os_text_input_active(); }
static void window_text_changed(void*) { os_text_input_update(); }
static b32 window_text_native(void*) { return os_text_input_native(); }
static b32 window_text_submitted(void*) { return 0; }

// The UI lays out at the window's logical size and draws at its pixel ratio.
static UIWindowInfo window_for_ui(void*) {
    const WindowInfo w = window_info();
    return UIWindowInfo{w.width, w.height, w.dpr};
}

void vovurov_init(EngineContext* ctx) {
    if (tctx_get()->lane != 0) return;
    const b32 gpu = qv_engine_state()->gpu_present;
    if (gpu) {
        static const UITextInputPlatform window_text = {window_text_begin,   window_text_end,    window_text_active,
                                                        window_text_changed, window_text_native, window_text_submitted,
                                                        nullptr};
        ui_set_text_input(&window_text);
        ui_set_window_info_source(window_for_ui, nullptr);
    }
    VovurovGame* game = (VovurovGame*)ctx->state;
    vovurov_game_init(game, ctx, gpu);
    // The profile's display mode, once it is loaded.
    const b32 fullscreen = game->profile.settings.fullscreen ? 1 : 0;
    if (gpu && window_is_fullscreen() != fullscreen) window_set_fullscreen(fullscreen);
}

// The run's last frame after a stop from outside (the window closed, Ctrl+C, SIGTERM): lane 0
// decides before the frame's first lane sync, every lane reads it after, so all of them skip the
// draw alike.
static b32 g_last_frame_unseen;

void vovurov_frame(EngineContext* ctx) {
    ThreadContext* t = tctx_get();
    // The frame's performance statistics (their console commands are registered by the first one).
    const b32 stats = ((VovurovGame*)ctx->state)->gpu && t->lane == 0;
    if (stats) perf_frame_begin();
    if (t->lane == 0) {
        // A replayed input recording carries its own frame times: no reason to wait for the clock,
        // unless a netplay session is open (the other side runs on wall-clock time).
        VovurovGame* game = (VovurovGame*)ctx->state;
        QvEngineState* e = qv_engine_state();
        if (e->replay_path) e->frame_ms = game->netplay.state == NETPLAY_STATE_OFFLINE ? 0.0f : qv_app_config.headless_frame_ms;
        vovurov_game_frame(game, &ctx->input, ctx->dt, ctx->time);
        // The engine runs one more frame once a quit is asked for (Ctrl+C, SIGTERM, the window
        // closed): the match ends here as leaving it does, so the other player hears of it and
        // the recording so far is kept.
        const i32 quit = qv_quit_requested();
        if (quit) game_end_on_quit(game, qv_quit_reason_text(quit));
        g_last_frame_unseen = qv_quit_from_outside(quit);
    }
    lane_sync(t, __FILE__, __LINE__);
    VovurovGame* game = (VovurovGame*)ctx->state;
    vovurov_game_ecs(game, ctx->dt);
    // The sound recording keeps what this last frame mixed too.
    if (t->lane == 0 && qv_quit_requested()) vovurov_sfx_capture_save(&game->sfx);
    lane_sync(t, __FILE__, __LINE__);
    // Every lane draws the frame when the world has a camera. Nobody would see the last frame of a
    // run stopped from outside (its window is taken off the screen), and drawing it would only hold
    // the stop up by a frame's GPU work.
    if (!g_last_frame_unseen) vovurov_game_draw(game, ctx->time);
    if (stats) perf_frame_end();
}
