// The debug HUD: a developer overlay read straight from the game block each frame. The simulation
// panels stack at the top right, the control help sits at the top left; every line is plain text.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/nettest.h"
#include "src/vovurov/net/rollback.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"

#define DEBUG_HUD_CHARS 160
#define DEBUG_HUD_EDGE 16.0f
#define DEBUG_HUD_CLOCK_HALF 72.0f  // half the match clock's width at the top centre
#define DEBUG_HUD_FIGHTER_WIDTH 300.0f

static const char* const DEBUG_HUD_HELP[4] = {
    "Gamepad: stick, c-stick strong/aerial, A, B special, X/Y jump, LT/RT shield, RB grab",
    "P1 keys: WASD, LShift tilt, Space jump, L shield, J attack, K special, U grab",
    "P2 keys: arrows, RCtrl tilt, / jump, ; shield, , attack, . special, ' grab",
    "Esc menu  F2 online by IP  F3 debug  F4 P2 dummy  F6 restart  F7 training/match  F8 demo  F9 pause  "
    "F10 step  F11 net test",
};

static Lyt_Color debug_bright() { return menu_rgba(240, 242, 246, 255); }
static Lyt_Color debug_dim() { return menu_rgba(176, 182, 194, 255); }
static Lyt_Color debug_desync() { return menu_rgba(255, 90, 80, 255); }
static Lyt_Color debug_player(u32 p) { return p == 0 ? menu_rgba(255, 120, 110, 255) : menu_rgba(120, 160, 255, 255); }

// Opens a panel: the dark fill with round corners, a top-to-bottom column.
static void debug_panel_open(Lyt_ElementId id, u16 pad_x, u16 pad_y, u16 gap, f32 width) {
    UIElementDecl d = {};
    d.id = id;
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.padding = Lyt_Padding{pad_x, pad_x, pad_y, pad_y};
    d.layout.childGap = gap;
    if (width > 0.0f) d.layout.sizing.width = menu_fixed(width);
    d.background = menu_rgba(16, 18, 24, 170);
    d.corner_radius = Lyt_CornerRadius{6.0f, 6.0f, 6.0f, 6.0f};
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
}

// A column floating on the layout root at point, offset by (x, y).
static void debug_float_open(const char* key, Lyt_FloatingAttachPointType point, f32 x, f32 y, u16 pad_x, u16 pad_y,
                             u16 gap, b32 panel) {
    UIElementDecl d = {};
    d.id = menu_id(key, 0, 0);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.attach_points = Lyt_FloatingAttachPoints{point, point};
    d.floating.offset = Lyt_Vector2{x, y};
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.padding = Lyt_Padding{pad_x, pad_x, pad_y, pad_y};
    d.layout.childGap = gap;
    if (panel) {
        d.background = menu_rgba(16, 18, 24, 170);
        d.corner_radius = Lyt_CornerRadius{6.0f, 6.0f, 6.0f, 6.0f};
    }
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
}

static void debug_sim_panel(const VovurovGame* game) {
    char text[DEBUG_HUD_CHARS];
    format_to_bufferf(text, sizeof text, "frame %   checksum %%%", game->match.frame,
                      fmt_hex(sim_checksum(&game->match)), game->demo_tick != 0 ? "   [demo]" : "",
                      game->step_mode ? "   [paused: F10 step]" : "");
    debug_panel_open(menu_id("HudSim", 0, 0), 12, 6, 0, 0.0f);
    ui_text_plain(text, 14, debug_bright());
    Lyt__CloseElement();
}

// The net test's panel; the match on screen is its first side, so the rollback counters are that side's.
static void debug_net_panel(const VovurovGame* game) {
    const NetTest* t = &game->nettest;
    if (t->mode == NETTEST_OFF) return;
    const RollbackRing* r = &t->side[0];
    char text[DEBUG_HUD_CHARS];
    debug_panel_open(menu_id("HudNet", 0, 0), 12, 6, 0, 0.0f);
    const i32 ahead = rollback_frames_ahead(r);  // below 0 while the peer's inputs run ahead: no lead
    format_to_bufferf(text, sizeof text, "net: %   delay %   lead %   checks %   desyncs %", nettest_mode_name(t->mode),
                      r->input_delay, ahead > 0 ? ahead : 0, t->comparisons, t->desyncs);
    ui_text_plain(text, 14, t->desyncs != 0 ? debug_desync() : debug_bright());
    format_to_bufferf(text, sizeof text, "rollbacks %   last % frames   resimulated %   stalls %   dropped %", r->rollbacks,
                      r->last_depth, r->resimulated, r->stalls, t->lost_records);
    ui_text_plain(text, 13, debug_dim());
    Lyt__CloseElement();
}

// The name of a fighter's current move; empty without one (or for an index past the tables).
static const char* debug_move_name(const VovurovSimState* f) {
    if (f->move < 0 || f->move >= SIM_MOVE_COUNT) return "";
    const VovurovMove* m = sim_move_get(f->character, f->move, f->move_air);
    return m && m->name ? m->name : "";
}

static void debug_fighter_panel(const VovurovGame* game, u32 p) {
    const VovurovSimState* f = &game->match.fighters[p];
    const VovurovInput* in = &game->last_inputs.players[p];
    char text[DEBUG_HUD_CHARS];
    debug_panel_open(menu_id("HudVovurov", p, 0), 12, 6, 2, DEBUG_HUD_FIGHTER_WIDTH);
    format_to_bufferf(text, sizeof text, "P%  % % [%]%%", p + 1, sim_action_name(f->action), debug_move_name(f),
                      f->action_frame + 1, f->hitlag != 0 ? "  hitlag" : "", f->stun != 0 ? "  stun" : "");
    ui_text_plain(text, 14, debug_player(p));
    format_to_bufferf(text, sizeof text, "v % , %   jumps %/%   shield %", fmt_float_p((f64)f->vx / 65536.0, 4),
                      fmt_float_p((f64)f->vy / 65536.0, 4), f->jumps_used, sim_physics(f->character)->jumps,
                      f->shield >> 16);
    ui_text_plain(text, 13, debug_dim());
    format_to_bufferf(text, sizeof text, "stick % , %   trig %", (i32)in->stick_x, (i32)in->stick_y, (u32)in->trigger);
    ui_text_plain(text, 13, debug_dim());
    Lyt__CloseElement();
}

void hud_debug_draw(VovurovGame* game) {
    if (!game->ui || !game->debug_hud) return;
    f32 inset[4];
    window_safe_area(inset);  // top, left, bottom, right

    debug_float_open("HudDebugRight", LYT_ATTACH_POINT_RIGHT_TOP, -(inset[3] + DEBUG_HUD_EDGE),
                     inset[0] + DEBUG_HUD_EDGE, 0, 0, 8, 0);
    debug_sim_panel(game);
    debug_net_panel(game);
    debug_fighter_panel(game, 0);
    debug_fighter_panel(game, 1);
    Lyt__CloseElement();

    debug_float_open("HudControls", LYT_ATTACH_POINT_LEFT_TOP, inset[1] + DEBUG_HUD_EDGE, inset[0] + DEBUG_HUD_EDGE, 12,
                     8, 3, 1);
    // The lines keep left of the match clock at the top centre (shown outside training) and of the
    // right-hand block as laid out last frame: the widest sets one smaller size for all when the
    // UI's family is wide.
    UISystem* ui = (UISystem*)game->ui;
    const f32 left = inset[1] + DEBUG_HUD_EDGE + 24.0f;
    f32 room = (f32)ui->width - left;
    Lyt_BoundingBox right;
    if (select_last_box(menu_id("HudDebugRight", 0, 0), &right)) room = right.x - left;
    if (game->match.mode == 0) {
        const f32 clock = 0.5f * (f32)ui->width - DEBUG_HUD_CLOCK_HALF - left;
        room = clock < room ? clock : room;
    }
    f32 widest = 0.0f;
    for (u32 i = 0; i < 4; i++) {
        const f32 w = ui_text_width_plain(ui, 0, DEBUG_HUD_HELP[i], (u32)strlen(DEBUG_HUD_HELP[i]), 13.0f);
        widest = w > widest ? w : widest;
    }
    const f32 least = menu_readable_size(13.0f);
    const f32 fit = widest > room && room > 0.0f ? floorf(13.0f * room / widest) : 13.0f;
    const u16 size = (u16)(fit > least ? fit : least);
    // Past reading at one line each, every line breaks in two at the separator nearest its middle.
    const b32 halves = widest * (f32)size / 13.0f > room && room > 0.0f;
    for (u32 i = 0; i < 4; i++) {
        const Lyt_Color colour = i < 3 ? debug_bright() : debug_dim();
        if (!halves) {
            ui_text_plain(DEBUG_HUD_HELP[i], size, colour);
            continue;
        }
        const char* line = DEBUG_HUD_HELP[i];
        const u32 length = (u32)strlen(line);
        u32 cut = 0;
        for (u32 k = 1; k + 1 < length; k++) {
            const b32 separator = line[k] == ' ' && (line[k - 1] == ',' || line[k + 1] == ' ');
            const i32 from_middle = (i32)k - (i32)length / 2, best = (i32)cut - (i32)length / 2;
            if (separator && (cut == 0 || abs(from_middle) < abs(best))) cut = k;
        }
        char first[DEBUG_HUD_CHARS];
        const u32 n = cut && cut < DEBUG_HUD_CHARS ? cut : 0;
        memcpy(first, line, n);
        first[n] = 0;
        u32 rest = n;
        while (line[rest] == ' ') rest++;
        if (n) ui_text_plain(first, size, colour);
        ui_text_plain(line + rest, size, colour);
    }
    Lyt__CloseElement();
}
