// The study's measurements (frame advantage, combo, land-cancel rate, the actionable flash) and
// the info panel that shows them.
#include <string.h>

#include "gameplay_blocks/src/gameplay/vfx/vfx.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/view/fx.h"

// Card and panel texts are short; the toast and the drill message hold at most 63 bytes.
#define LAB_TEXT_CHARS 64
#define LAB_CARD_WIDTH 300.0f  // the info panel's cards; a card grows to its parent's width

// A hit shows as hitlag rising from 0: 0 to 5 counts, 5 to 4 does not. One that lands while hitlag
// is still running is not seen as a new start.
static b32 lab_hitlag_began(const VovurovSimState* before, const VovurovSimState* now) {
    return before->hitlag == 0 && now->hitlag > 0;
}

// A hit or a shield hit that starts a frame-advantage measurement on the struck fighter.
static b32 lab_struck(const VovurovSimState* before, const VovurovSimState* now) {
    return lab_hitlag_began(before, now) &&
           (now->action == ACTION_GUARD_SET_OFF || now->action == ACTION_DAMAGE || now->action == ACTION_DAMAGE_FLY);
}

// Replaces whatever measurement was there, finished or not. -1 in the two ready fields means not
// yet actionable; adv_frames keeps its old number, which the card hides until adv_done is set
// again.
static void lab_advantage_start(LabState* lab, i32 attacker, const VovurovSimState* struck) {
    lab->adv_attacker = attacker;
    lab->adv_on_shield = struck->action == ACTION_GUARD_SET_OFF;
    lab->adv_attacker_ready = -1;
    lab->adv_defender_ready = -1;
    lab->adv_done = 0;
}

// Notes the first frame on which each fighter can act and, once both are known, stores the
// difference. With no valid attacker, or a finished measurement, it does nothing.
static void lab_advantage_count(LabState* lab, const MatchState* now) {
    if (lab->adv_attacker < 0 || lab->adv_attacker > 1 || lab->adv_done) return;
    const i32 frame = (i32)now->frame;
    // The test for a negative value keeps the first frame: a fighter who acts again while the
    // other is still stuck does not move it.
    if (lab->adv_attacker_ready < 0 && vovurov_is_actionable(&now->fighters[lab->adv_attacker])) {
        lab->adv_attacker_ready = frame;
    }
    if (lab->adv_defender_ready < 0 && vovurov_is_actionable(&now->fighters[1 - lab->adv_attacker])) {
        lab->adv_defender_ready = frame;
    }
    if (lab->adv_attacker_ready >= 0 && lab->adv_defender_ready >= 0) {
        lab->adv_done = 1;
        // Positive when the attacker is free first: attacker at frame 120 and defender at 126
        // gives 6, defender at 117 gives -3.
        lab->adv_frames = lab->adv_defender_ready - lab->adv_attacker_ready;
    }
}

// Follows the hits taken by the fighter passed in. A combo goes on until that fighter can act, and
// its totals then stay for the card until the next first hit overwrites them. A hit that adds no
// damage is not counted.
static void lab_combo_count(LabState* lab, const VovurovSimState* before, const VovurovSimState* now) {
    if (lab_hitlag_began(before, now) && now->damage > before->damage) {
        lab->dummy_hits += 1;
        // Damage is 16.16 fixed point, and the shift drops the fraction of each hit: two hits of
        // 5.5 add 5 and 5, so the combo shows 10.
        const i32 dealt = (now->damage - before->damage) >> 16;
        if (lab->combo_live) {
            lab->combo_hits += 1;
            lab->combo_damage += dealt;
        } else {
            // The first hit sets the totals instead of adding to them, which clears the combo
            // before.
            lab->combo_hits = 1;
            lab->combo_damage = dealt;
        }
        lab->combo_live = 1;
    } else if (lab->combo_live && vovurov_is_actionable(now)) {
        lab->combo_live = 0;
    }
}

// P1's aerial landings whose move has more landing lag than a plain landing and whose lag tells
// the cancel apart: cancelled when the lag given is below the move's.
static void lab_landcancel_count(LabState* lab, const VovurovSimState* before, const VovurovSimState* now) {
    // Looks at the one tick where an aerial attack turns into a landing. The move is read from the
    // earlier state, the lag given from the later one.
    if (before->action != ACTION_ATTACK_AIR || now->action != ACTION_LANDING) return;
    // Keeps the lookup below from being asked for a move outside the table.
    if (before->move < 0 || before->move >= SIM_MOVE_COUNT) return;
    const i32 e = sim_move_get(before->character, before->move, before->move_air)->landing_lag;
    const i32 d = sim_physics(before->character)->landing_lag;
    const i32 f = now->lag;
    // Leaves out landings that tell nothing: a move with no more lag than a plain landing, a
    // landing that got the plain lag, or a lag of 1 or less. With a move lag of 20 and a plain lag
    // of 4, a given lag of 10 is a cancel, 20 a miss, and 4 is not counted.
    if (d >= e || f == d || f <= 1) return;
    lab->landcancel_tries += 1;
    if (f < e) lab->landcancel_ok += 1;
    // The sign carries the last result, 1 for cancelled and -1 for missed; lab_landcancel_card
    // takes its colour and its last word from it.
    lab->landcancel_last = f < e ? 1 : -1;
}

// "flash" at the fighter's body centre (world units: 16.16 sim units over ten).
static void lab_flash(VovurovGame* game, const VovurovSimState* f) {
    const i32 h = sim_physics(f->character)->height / 2;
    VfxPlacement p = {};
    // 655360 is 65536 times 10, so an x of 20 sim units, stored as 1310720, lands at 2.0 in the
    // world.
    p.position = vec3{(f32)f->x / 655360.0f, (f32)(f->y + h) / 655360.0f, 0.3f};
    p.scale = 1.3f;
    p.tint = vec4{1.0f, 1.0f, 1.0f, 0.9f};
    vovurov_fx_flash(&game->fx, &p);
}

// idle_ticks counts the ticks on which the fighter cannot act. The first tick on which it can act
// ends the count and may flash.
static void lab_actionable_flash(VovurovGame* game, i32 player) {
    LabState* lab = &game->lab;
    const VovurovSimState* f = &game->match.fighters[player];
    if (!vovurov_is_actionable(f)) {
        lab->idle_ticks[player] += 1;
        return;
    }
    // Four busy ticks flash, three do not. Turning the option off stops just the flash; the count
    // runs on, so it is right when the option comes back.
    if (lab->idle_ticks[player] > 3 && lab->actionable_flash && f->action != ACTION_REBIRTH) lab_flash(game, f);
    lab->idle_ticks[player] = 0;
}

// Compares the match with its state before the step to find hits and landings. It is meant to run
// once for each tick: over a longer gap a short hitlag or the change into a landing could fall
// between the two states, and the tick counts would come out too low.
void lab_drill_score(VovurovGame* game, const MatchState* previous) {
    LabState* lab = &game->lab;
    const MatchState* now = &game->match;
    const VovurovSimState* b1 = &previous->fighters[0];
    const VovurovSimState* b2 = &previous->fighters[1];
    const VovurovSimState* n1 = &now->fighters[0];
    const VovurovSimState* n2 = &now->fighters[1];

    // A struck P1 makes P2, index 1, the attacker.
    if (lab_struck(b1, n1)) lab_advantage_start(lab, 1, n1);
    if (lab_struck(b2, n2)) lab_advantage_start(lab, 0, n2);  // when both were struck, P2's wins
    // Counts after the starts above, so a fighter who can already act on the tick of the hit gets
    // that very frame.
    lab_advantage_count(lab, now);
    lab_combo_count(lab, b2, n2);
    lab_landcancel_count(lab, b1, n1);
    lab_actionable_flash(game, 0);
    lab_actionable_flash(game, 1);

    // Comes last, so the drill is judged with this tick's counters already in place.
    lab_drill_judge(game, previous);
}

// ---------------------------------------------------------------------------
// Info panel

static Lyt_Color lab_green() { return menu_rgba(124, 224, 150, 255); }
static Lyt_Color lab_red() { return menu_rgba(255, 112, 92, 255); }
static Lyt_Color lab_orange(i32 alpha) { return menu_rgba(232, 69, 44, alpha); }

// Both helpers wrap the caller's bytes without copying them, so the buffer has to live as long as
// the String is in use.
static String lab_string(char* text, u64 length) { return String{text, (u32)length}; }
static String lab_cstr(const char* text) { return String{(char*)text, (u32)strlen(text)}; }

// Draws one title, value and detail card. The title also makes the element's id, so cards shown
// together need different titles.
void lab_card(VovurovGame* game, const char* title, String value, Lyt_Color value_colour, String detail) {
    UIElementDecl card = {};
    card.id = menu_id(title, 0, MENU_ID_SEED);
    card.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    card.layout.sizing.width = menu_grow();
    // The 16 on the left and right are the 32 taken off for inner, which leaves 300 - 32 = 268 for
    // the texts; change them together.
    card.layout.padding = Lyt_Padding{16, 16, 8, 10};
    card.layout.childGap = 2;
    card.background = menu_rgba(10, 14, 34, 150);
    card.corner_radius = Lyt_CornerRadius{4.0f, 4.0f, 4.0f, 4.0f};
    Lyt__OpenElement();
    ui_configure(&card, __FILE__, __LINE__);
    // The texts keep inside the card's padding, shrinking in a wide family.
    const f32 inner = LAB_CARD_WIDTH - 32.0f;
    menu_text_fit(game, title, 15.0f, menu_warm_white(178), 600, 4.0f, inner);
    menu_label_fit(game, value.value, value.len, 44.0f, value_colour, 900, 1.0f, inner);
    // An empty detail gets no line, so the card is shorter.
    if (detail.len) menu_label_fit(game, detail.value, detail.len, 18.0f, menu_warm_white(204), 500, 2.0f, inner);
    Lyt__CloseElement();
}

// Draws the recorder's line while it records or plays, and nothing otherwise.
void lab_rec_indicator(VovurovGame* game) {
    const LabState* lab = &game->lab;
    if (lab->rec_mode != LAB_REC_RECORDING && lab->rec_mode != LAB_REC_PLAYING) return;
    char text[LAB_TEXT_CHARS];
    u64 n;
    Lyt_Color colour;
    // The recorder counts 60 ticks to the second: rec_frame 150 shows as 2.50.
    const f64 elapsed = (f64)lab->rec_frame / 60.0;
    if (lab->rec_mode == LAB_REC_RECORDING) {
        // In this formatter a bare % takes the next argument, with no type letter after it. The
        // recorded side is stored from 0, hence the 1 added for the player's number.
        n = format_to_bufferf(text, sizeof text, "● REC P%   % / % S", lab->record_vovurov + 1, fmt_float_p(elapsed, 2),
                              LAB_REC_TICKS / 60);
        // Dimmed through every second half-second of the game's clock.
        const b32 dim = game->time >= 0.0f && ((i64)(game->time * 2.0f) & 1) != 0;
        colour = menu_rgba(255, 70, 60, dim ? 140 : 255);
    } else {
        // The two fighters' takes can differ in length, and the longer one gives the total: 90 and
        // 240 ticks show 4.00.
        const i32 longer = lab->rec_length[0] > lab->rec_length[1] ? lab->rec_length[0] : lab->rec_length[1];
        n = format_to_bufferf(text, sizeof text, "PLAY   % / % S%", fmt_float_p(elapsed, 2),
                              fmt_float_p((f64)longer / 60.0, 2), lab->loop_playback ? "   LOOP" : "");
        colour = lab_green();
    }
    UIElementDecl line = {};
    line.id = menu_id("LabRec", 0, 0);
    Lyt__OpenElement();
    ui_configure(&line, __FILE__, __LINE__);
    menu_label(game, text, (u32)n, 28.0f, colour, 900, 3.0f);
    Lyt__CloseElement();
}

// Goes through three states: dashes before a first measurement, dots while a fighter is still
// stuck, then the signed result.
static void lab_advantage_card(VovurovGame* game) {
    const LabState* lab = &game->lab;
    char value[LAB_TEXT_CHARS], detail[LAB_TEXT_CHARS];
    if (lab->adv_attacker < 0 || lab->adv_attacker > 1) {
        lab_card(game, "FRAME ADVANTAGE", lab_cstr("--"), menu_warm_white(255), lab_cstr("LAND A HIT OR HIT A SHIELD"));
        return;
    }
    const String d = lab_string(detail, format_to_bufferf(detail, sizeof detail, "P% %", lab->adv_attacker + 1,
                                                          lab->adv_on_shield ? "ON SHIELD" : "ON HIT"));
    if (!lab->adv_done) {
        lab_card(game, "FRAME ADVANTAGE", lab_cstr("..."), menu_warm_white(255), d);
        return;
    }
    // The two % are two arguments, a sign and a number, and not an escaped percent. The minus
    // comes with the number, so 4 gives "+4", -3 gives "-3" and 0 gives "0", which is coloured
    // green.
    const String v = lab_string(value, format_to_bufferf(value, sizeof value, "%%", lab->adv_frames > 0 ? "+" : "",
                                                         lab->adv_frames));
    lab_card(game, "FRAME ADVANTAGE", v, lab->adv_frames >= 0 ? lab_green() : lab_red(), d);
}

// Shows the combo that is running or, once it has ended, the last one; the colour and the word
// LIVE tell them apart.
static void lab_combo_card(VovurovGame* game) {
    const LabState* lab = &game->lab;
    char value[LAB_TEXT_CHARS], detail[LAB_TEXT_CHARS];
    if (lab->combo_hits <= 0) {
        lab_card(game, "COMBO", lab_cstr("--"), menu_warm_white(255), String{});
        return;
    }
    const String v = lab_string(value, format_to_bufferf(value, sizeof value, "% HIT%", lab->combo_hits,
                                                         lab->combo_hits == 1 ? "" : "S"));
    // Three arguments again: the percent sign is passed as text, since a % in the format would
    // take an argument. 23 in a running combo gives "23%  LIVE".
    const String d = lab_string(detail, format_to_bufferf(detail, sizeof detail, "%%%", lab->combo_damage, "%",
                                                          lab->combo_live ? "  LIVE" : ""));
    lab_card(game, "COMBO", v, lab->combo_live ? lab_orange(255) : menu_warm_white(255), d);
}

static void lab_landcancel_card(VovurovGame* game) {
    const LabState* lab = &game->lab;
    char value[LAB_TEXT_CHARS], detail[LAB_TEXT_CHARS];
    // Also keeps the rate below from dividing by zero.
    if (lab->landcancel_tries <= 0) {
        lab_card(game, "LAND-CANCEL", lab_cstr("--"), menu_warm_white(255), String{});
        return;
    }
    const String v = lab_string(
        value, format_to_bufferf(value, sizeof value, "% / %", lab->landcancel_ok, lab->landcancel_tries));
    // Multiplies before the integer division, which then rounds down: 2 of 3 gives 200 / 3 = 66,
    // where 2 / 3 first would give 0.
    const String d = lab_string(detail, format_to_bufferf(detail, sizeof detail, "%%   LAST %",
                                                          lab->landcancel_ok * 100 / lab->landcancel_tries, "%",
                                                          lab->landcancel_last > 0 ? "OK" : "MISSED"));
    lab_card(game, "LAND-CANCEL", v, lab->landcancel_last < 0 ? lab_red() : menu_warm_white(255), d);
}

static void lab_hints(VovurovGame* game) {
    UIElementDecl row = {};
    row.id = menu_id("LabInfoHints", 0, 0);
    row.layout.childGap = 20;
    row.layout.padding.top = 4;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    const b32 pad = game->pad_mode != 0;
    const f32 fade = 0.9f;
    menu_hint(game, pad ? "←" : "1", "SAVE", pad, fade);
    menu_hint(game, pad ? "→" : "2", "LOAD", pad, fade);
    menu_hint(game, pad ? "↓" : "3", "RECORD", pad, fade);
    menu_hint(game, pad ? "↑" : "4", "PLAY", pad, fade);
    menu_hint(game, pad ? "START" : "TAB", "STUDY MENU", pad, fade);
    Lyt__CloseElement();
}

static void lab_toast_draw(VovurovGame* game) {
    const LabState* lab = &game->lab;
    // toast_time is run down by lab_info_panel, which calls this after the countdown; a spent or
    // empty toast takes up no space.
    if (lab->toast_time <= 0.0f || lab->toast.len == 0) return;
    // Fades out over its last 0.3 s.
    const Lyt_Color colour = lab_orange(menu_alpha(lab->toast_time / 0.3f));
    UIElementDecl d = {};
    d.id = menu_id("LabToast", 0, 0);
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    menu_label(game, lab->toast.value, lab->toast.len, 24.0f, colour, 700, 3.0f);
    Lyt__CloseElement();
}

// Runs the toast's clock, then lays out the floating panel: the strip for toast and recorder, and
// under it either the running drill or the cards. dt is in seconds.
void lab_info_panel(VovurovGame* game, f32 dt) {
    LabState* lab = &game->lab;
    // Stops at 0 and comes before the UI check, so a toast runs out even while nothing is drawn.
    lab->toast_time = lab->toast_time - dt > 0.0f ? lab->toast_time - dt : 0.0f;
    if (!game->ui) return;

    f32 inset[4];
    window_safe_area(inset);  // top, left, bottom, right
    UIElementDecl panel = {};
    panel.id = menu_id("LabInfo", 0, 0);
    menu_float_on_root(&panel, 4, 0);
    panel.floating.attach_points = Lyt_FloatingAttachPoints{LYT_ATTACH_POINT_LEFT_TOP, LYT_ATTACH_POINT_LEFT_TOP};
    // The insets come as top, left, bottom, right, so x takes inset[1] and y takes inset[0]. With
    // no insets the panel stands at 44, 140.
    panel.floating.offset = Lyt_Vector2{inset[1] + 44.0f, inset[0] + 140.0f};
    // Lets the pointer through to what lies beneath, since the panel has nothing to click.
    panel.floating.pointer_capture_mode = (Lyt_PointerCaptureMode)LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.layout.childGap = 10;
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);

    // The recorder line and the toast come and go: they stand just above the panel, so that the
    // cards never move and never reach the HUD below them.
    UIElementDecl top = {};
    top.id = menu_id("LabInfoTop", 0, 0);
    top.floating.attach_to = (Lyt_FloatingAttachToElement)LYT_ATTACH_TO_PARENT;
    // The strip's bottom left corner sits on the panel's top left corner, so a second line pushes
    // the strip upwards and not into the cards.
    top.floating.attach_points = Lyt_FloatingAttachPoints{LYT_ATTACH_POINT_LEFT_BOTTOM, LYT_ATTACH_POINT_LEFT_TOP};
    top.floating.offset = Lyt_Vector2{0.0f, -10.0f};
    top.floating.pointer_capture_mode = (Lyt_PointerCaptureMode)LYT_POINTER_CAPTURE_MODE_PASSTHROUGH;
    top.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    top.layout.childGap = 6;
    Lyt__OpenElement();
    ui_configure(&top, __FILE__, __LINE__);
    lab_toast_draw(game);
    lab_rec_indicator(game);
    Lyt__CloseElement();

    // A running drill takes the place of the cards and shows even with the info panel switched
    // off. With neither, the strip above is still drawn.
    if (lab->drill != LAB_DRILL_NONE) {
        lab_drill_panel(game, tctx_scratch(nullptr));
    } else if (lab->info_panel) {
        // The cards grow to one width, that of their column.
        UIElementDecl cards = {};
        cards.id = menu_id("LabCards", 0, 0);
        cards.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        cards.layout.sizing.width = menu_fixed(LAB_CARD_WIDTH);
        cards.layout.childGap = 6;
        Lyt__OpenElement();
        ui_configure(&cards, __FILE__, __LINE__);
        lab_advantage_card(game);
        lab_combo_card(game);
        lab_landcancel_card(game);
        Lyt__CloseElement();
        lab_hints(game);
    }
    Lyt__CloseElement();
}
