// The fighter select: every kind of duel passes through it. Each player carries a token with an
// on-screen cursor, puts it down on a roster tile, picks a costume colour and proceeds to the
// stage select once every token that must be placed lies on a tile. The tokens and colours are
// written into the idle match every frame, so the fighters behind the menu follow them.
#include <math.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/rng.h"
#include "qv/src/lib/str.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

#define SELECT_BY_LOT 7
#define SELECT_SWATCHES 6
#define SELECT_CURSOR_SPEED 1100.0f     // units per second at full deflection
#define SELECT_POINTER_JUMP 2.0f        // pointer motion (|dx| + |dy|) that takes the cursor along
#define SELECT_PICKUP_RADIUS_SQ 676.0f  // 26 units around the token's centre
#define SELECT_STICK_DEAD_ZONE 0.2f
#define SELECT_LOT_SEED_MIX 0x10751075u
#define SELECT_MSG_LEAVE_TITLE "LEAVE THE STONE?"
#define SELECT_MSG_LEAVE_LINE "The other party will be told. The bond ends here."

static f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }


static void open(const UIElementDecl* d, const char* file, i32 line) {
    Lyt__OpenElement();
    ui_configure(d, file, line);
}

static b32 key_held(const InputState* in, i32 key) {
    return key >= 0 && key < (i32)INPUT_KEY_COUNT && in->keys[key].down;
}
static b32 key_pressed(const InputState* in, i32 key) {
    return key >= 0 && key < (i32)INPUT_KEY_COUNT && in->keys[key].pressed;
}
static b32 button_held(const InputPadState* pad, i32 b) {
    return b >= 0 && b < (i32)INPUT_PAD_BUTTON_COUNT && pad->buttons[b].down;
}
static b32 button_pressed(const InputPadState* pad, i32 b) {
    return b >= 0 && b < (i32)INPUT_PAD_BUTTON_COUNT && pad->buttons[b].pressed;
}

// Start, RB and the like on any connected pad.
static b32 any_pad_pressed(const InputState* in, i32 button) {
    for (const InputPadState& pad : in->pads)
        if (pad.connected && pad.buttons[button].pressed) return 1;
    return 0;
}

u32 select_tile_count(const VovurovGame* game) {
    return game->session_kind == SESSION_KIND_LOCAL && game->bot ? 8u : 7u;
}

void vovurov_select_open(VovurovGame* game) {
    static const f32 CURSOR_X[2] = {360.0f, 880.0f};
    for (u32 p = 0; p < 2; p++) {
        SelectPlayer* sp = &game->select_players[p];
        *sp = SelectPlayer{};
        sp->cursor_x = CURSOR_X[p];
        sp->cursor_y = 470.0f;
        sp->holding = 1;
        sp->pick = -1;
        sp->swatch = game->costume[p];
    }
}

SelectInput vovurov_select_input(VovurovGame* game, const InputState* input, u32 device, b32 arrows) {
    const VovurovSettings* settings = &game->profile.settings;
    const VovurovKeyBinds* keys = device == 0 ? &settings->keys_p1 : &settings->keys_p2;
    const VovurovPadBinds* binds = device == 0 ? &settings->pad_p1 : &settings->pad_p2;
    SelectInput r = {};
    r.move_x = (f32)((i32)key_held(input, keys->right) - (i32)key_held(input, keys->left));
    r.move_y = (f32)((i32)key_held(input, keys->down) - (i32)key_held(input, keys->up));
    r.confirm = key_pressed(input, keys->attack);
    r.back = key_pressed(input, keys->special);
    // A colour key that is also the attack or special bind stays that bind.
    const i32 prev_key = device == 0 ? INPUT_KEY_Q : INPUT_KEY_N;
    const i32 next_key = device == 0 ? INPUT_KEY_E : INPUT_KEY_M;
    r.colour_prev = key_pressed(input, prev_key) && keys->attack != prev_key && keys->special != prev_key;
    r.colour_next = key_pressed(input, next_key) && keys->attack != next_key && keys->special != next_key;
    if (device == 0) {
        if (arrows) {
            r.move_x += (f32)((i32)key_held(input, INPUT_KEY_RIGHT) - (i32)key_held(input, INPUT_KEY_LEFT));
            r.move_y += (f32)((i32)key_held(input, INPUT_KEY_DOWN) - (i32)key_held(input, INPUT_KEY_UP));
        }
        r.confirm |= key_pressed(input, INPUT_KEY_ENTER) && game->select_players[0].holding;
        r.back |= key_pressed(input, INPUT_KEY_BACKSPACE);
    }
    r.move_x = clampf(r.move_x, -1.0f, 1.0f);
    r.move_y = clampf(r.move_y, -1.0f, 1.0f);

    const InputPadState* pad = &input->pads[device];
    if (pad->connected) {
        if (pad->lx > SELECT_STICK_DEAD_ZONE || pad->lx < -SELECT_STICK_DEAD_ZONE || pad->ly > SELECT_STICK_DEAD_ZONE ||
            pad->ly < -SELECT_STICK_DEAD_ZONE) {
            r.move_x = pad->lx;
            r.move_y = -pad->ly;
        }
        r.move_x += (f32)((i32)button_held(pad, INPUT_PAD_DPAD_RIGHT) - (i32)button_held(pad, INPUT_PAD_DPAD_LEFT));
        r.move_y += (f32)((i32)button_held(pad, INPUT_PAD_DPAD_DOWN) - (i32)button_held(pad, INPUT_PAD_DPAD_UP));
        r.confirm |= button_pressed(pad, INPUT_PAD_A) || button_pressed(pad, binds->attack);
        r.back |= button_pressed(pad, INPUT_PAD_B) || button_pressed(pad, binds->special);
        r.colour_prev |= button_pressed(pad, INPUT_PAD_X);
        r.colour_next |= button_pressed(pad, INPUT_PAD_Y);
    }
    r.any = r.move_x != 0.0f || r.move_y != 0.0f || r.confirm || r.back || r.colour_prev || r.colour_next;
    return r;
}

static void cpu_level_step(VovurovGame* game) {
    game->cpu_level = game->cpu_level >= 0 ? (game->cpu_level + 1) % 3 : 0;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
}

// The next colour in step's direction (1 or 5), jumping over the other player's in a local duel;
// the swatch stays when no free one is found.
static void colour_step(SelectPlayer* p, i32 other, i32 step, b32 local) {
    i32 s = p->swatch >= 0 && p->swatch < SELECT_SWATCHES ? p->swatch : 0;
    s = (s + step) % SELECT_SWATCHES;
    for (i32 tries = 0; local && s == other && tries < SELECT_SWATCHES; tries++) s = (s + step) % SELECT_SWATCHES;
    if (!local || s != other) p->swatch = s;
}

// What a confirm or click of player p does, judged against last frame's boxes. 1 when it asks to
// proceed. keyed: the confirm came from a key or a button, not from the pointer.
static b32 confirm_chain(VovurovGame* game, u32 p, b32 keyed) {
    SelectPlayer* sp = game->select_players;
    SelectPlayer* me = &sp[p];
    const f32 x = me->cursor_x, y = me->cursor_y;
    const b32 local = game->session_kind == SESSION_KIND_LOCAL;
    const b32 second = local && game->bot;
    const i32 tile = select_tile_at(game, x, y);
    i32 swatch = -1;
    for (u32 i = 0; i < SELECT_SWATCHES; i++) {
        if (select_box_contains(menu_id("SelectSwatch", p * 8u + i, MENU_ID_SEED), x, y)) swatch = (i32)i;
    }
    if (swatch >= 0 && !(local && swatch == sp[p ^ 1u].swatch)) {
        me->swatch = swatch;
        return 0;
    }
    if (local && !game->lab.on) {
        if (second) {
            if (select_box_contains(menu_id("SelectLevel", 0, 0), x, y)) {
                cpu_level_step(game);
                return 0;
            }
        } else if (p == 0 && select_box_contains(menu_id("SelectRules", 0, 0), x, y)) {
            game->practice = !game->practice;
            return 0;
        }
    }
    if (select_box_contains(menu_id("SelectReady", 0, 0), x, y)) return 1;
    if (!me->holding) {
        const f32 dx = x - me->token_x, dy = y - me->token_y;
        if (dx * dx + dy * dy < SELECT_PICKUP_RADIUS_SQ) {
            me->holding = 1;
            me->pick = -1;
        }
        return 0;
    }
    if (tile >= 0) {
        me->holding = 0;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        me->pick = tile;
        me->token_x = x;
        me->token_y = y;
        if (second && p == 0 && sp[1].holding) {
            sp[1].cursor_x = x;
            sp[1].cursor_y = y;
        }
    } else if (keyed) {
        // A key pressed with the token in hand over no fighter: the cursor goes to the nearest one,
        // where the next press puts the token down.
        f32 cx, cy;
        if (select_tile_nearest(game, x, y, &cx, &cy) >= 0) {
            me->cursor_x = cx;
            me->cursor_y = cy;
            vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
        }
    }
    return 0;
}

// Draws the lots and opens the stage select.
static void select_proceed(VovurovGame* game) {
    const SelectPlayer* sp = game->select_players;
    u32 lot = (u32)os_time_ns() ^ SELECT_LOT_SEED_MIX;
    i32 p1 = sp[0].pick == SELECT_BY_LOT ? (i32)(rng_mulberry32(&lot) % 7u) : sp[0].pick;
    game->picks[0] = p1 < 0 ? 0 : p1;
    i32 p2 = 0;
    if (game->session_kind == SESSION_KIND_LOCAL && sp[1].active) {
        p2 = sp[1].pick == SELECT_BY_LOT ? (i32)(rng_mulberry32(&lot) % 7u) : sp[1].pick;
        if (p2 < 0) p2 = 0;
    }
    game->picks[1] = p2;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
    screen_enter_quiet(game, SCREEN_STAGES);
    game->menu_cursor = game->stage;
}

const char* session_mode_caption(const VovurovGame* game) {
    if (game->session_kind == SESSION_KIND_LOCAL) {
        return game->lab.on ? "THE STUDY" : game->bot ? "FACE A SECOND" : "DUEL HERE";
    }
    return game->session_kind == SESSION_KIND_CALL_OUT ? "CALL OUT" : "SEEK A DUEL";
}

static void select_rules(VovurovGame* game) {
    const SelectPlayer* p1 = &game->select_players[0];
    const Lyt_ElementId id = menu_id("SelectRules", 0, 0);
    UIElementDecl d = {};
    d.id = id;
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    d.layout.padding = Lyt_Padding{14, 14, 6, 8};
    d.corner_radius = Lyt_CornerRadius{3, 3, 3, 3};
    d.border.color = select_box_contains(id, p1->cursor_x, p1->cursor_y) ? player_colour(0) : menu_warm_white(89);
    d.border.left = d.border.right = d.border.top = d.border.bottom = 1;
    open(&d, __FILE__, __LINE__);
    menu_text(game, "TERMS", 15.0f, menu_dim_white(0.65f, 255), 600, 3.0f);
    menu_text(game, game->practice ? "PRACTICE" : "FOUR FALLS", 28.0f, menu_warm_white(255), 700, 2.0f);
    Lyt__CloseElement();
}

static void select_opponent(VovurovGame* game) {
    const NetplaySession* s = &game->netplay;
    UIElementDecl d = {};
    d.id = menu_id("SelectOpponent", 0, 0);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    open(&d, __FILE__, __LINE__);
    menu_text(game, "THE OTHER PARTY", 18.0f, menu_warm_white(165), 600, 4.0f);
    if (s->state == NETPLAY_STATE_CHOOSING || (s->state == NETPLAY_STATE_ONLINE && s->round > 0)) {
        const NameCheck* check = &game->challenge_check;
        const char* name = replay_player_name(s, check->name[0] ? check->name : nullptr, check->verdict,
                                              game->online_mode == SCREEN_ONLINE, game->lobby_label.value);
        menu_text(game, name, 26.0f, menu_warm_white(255), 600, 2.0f);
        const char* status = s->peer_ready         ? "HAS CHOSEN"
                             : s->peer_choice_seen ? "IS CHOOSING"
                                                   : "STILL AT THE RESULTS";
        menu_text(game, status, 18.0f, menu_warm_white(178), 500, 2.0f);
    } else {
        menu_text(game, "REVEALED ONCE YOU CHOOSE", 26.0f, menu_warm_white(204), 600, 2.0f);
    }
    Lyt__CloseElement();
}

static void select_hints(VovurovGame* game, b32 second) {
    const b32 pad = game->pad_mode;
    const f32 h = menu_ease(game->screen_time, 0.35f);
    UIElementDecl d = {};
    d.id = menu_id("MenuHints", 0, 0);
    d.layout.childGap = 24;
    open(&d, __FILE__, __LINE__);
    menu_hint(game, pad ? "A" : key_name(game->profile.settings.keys_p1.attack), "CHOOSE", pad, h);
    menu_hint(game, pad ? "X  Y" : "Q  E", "COLOURS", pad, h);
    if (second) menu_hint(game, pad ? "RB" : "R", "THE SECOND", pad, h);
    menu_hint(game, pad ? "START" : "ENTER", "PROCEED", pad, h);
    menu_hint(game, pad ? "B" : "ESC", "WITHDRAW", pad, h);
    Lyt__CloseElement();
}

#define SELECT_PAD_TOP 64.0f
#define SELECT_HINTS_MARGIN 16.0f  // the key hints keep this far above the screen's bottom
#define SELECT_MOST_RISE 40.0f

// How far the page rises into its top padding so that its key hints stay on the screen: the
// column is taller than the page in a family of tall lines (a three-line biography and the
// second's own status line under a tall header). From last frame's boxes, taken back to where they
// lie without the rise, so that the rise holds still from frame to frame.
static f32 select_rise(const VovurovGame* game) {
    Lyt_BoundingBox head, hints;
    if (!select_last_box(menu_id("SelectHead", 0, 0), &head) || !select_last_box(menu_id("MenuHints", 0, 0), &hints))
        return 0.0f;
    const f32 bottom = hints.y + hints.height + (SELECT_PAD_TOP - head.y);
    const f32 rise = bottom - ((f32)((const UISystem*)game->ui)->height - SELECT_HINTS_MARGIN);
    return rise <= 0.0f ? 0.0f : (rise < SELECT_MOST_RISE ? rise : SELECT_MOST_RISE);
}

static void select_menu(VovurovGame* game) {
    const b32 local = game->session_kind == SESSION_KIND_LOCAL;
    const b32 second = local && game->bot;
    UIElementDecl d = {};
    d.id = menu_id("SelectMenu", 0, 0);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.z_index = 6;
    d.layout.sizing.width = menu_grow();
    d.layout.sizing.height = menu_grow();
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.padding = Lyt_Padding{96, 64, (u16)(SELECT_PAD_TOP - select_rise(game)), 52};
    open(&d, __FILE__, __LINE__);
    {
        UIElementDecl head = {};
        head.id = menu_id("SelectHead", 0, 0);
        head.layout.sizing.width = menu_grow();
        open(&head, __FILE__, __LINE__);
        menu_header(game, "THE PARTIES", session_mode_caption(game), 80.0f, nullptr);
        menu_spacer();
        if (local && !game->lab.on && !game->bot) select_rules(game);
        Lyt__CloseElement();

        // Slides in from 40 units to the left within 0.32 s after 0.1 s.
        UIElementDecl roster = {};
        roster.id = menu_id("SelectRoster", 0, 0);
        roster.layout.childGap = 10;
        roster.layout.padding.top = 22;
        roster.transform.enabled = 1;
        roster.transform.translate_x = -40.0f * (1.0f - menu_ease(game->screen_time, 0.1f));
        open(&roster, __FILE__, __LINE__);
        const u32 count = select_tile_count(game);
        for (u32 t = 0; t < count; t++) vovurov_select_tile(game, t, local);
        Lyt__CloseElement();

        menu_spacer();

        UIElementDecl panels = {};
        panels.layout.sizing.width = menu_grow();
        open(&panels, __FILE__, __LINE__);
        vovurov_select_panel(game, 0, local);
        menu_spacer();
        if (local) {
            vovurov_select_panel(game, 1, local);
        } else {
            select_opponent(game);
        }
        Lyt__CloseElement();

        UIElementDecl footer = {};
        footer.layout.sizing.width = menu_grow();
        footer.layout.padding.top = 16;
        open(&footer, __FILE__, __LINE__);
        menu_spacer();
        select_hints(game, second);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();
}

// The ready banner sweeping in from the left; the spring is driven every frame so that every new
// ready state springs in afresh.
static void select_banner(VovurovGame* game, b32 shown) {
    const Lyt_ElementId spring = menu_id("SelectReadySpring", 0, 0);
    const f32 s = ui_anim_value((UISystem*)game->ui, &spring, shown ? 1.0f : 0.0f);
    if (!shown) return;
    UIElementDecl d = {};
    d.id = menu_id("SelectReady", 0, 0);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.z_index = 8;
    d.floating.attach_points.element = LYT_ATTACH_POINT_LEFT_CENTER;
    d.floating.attach_points.parent = LYT_ATTACH_POINT_LEFT_CENTER;
    d.floating.offset = Lyt_Vector2{0.0f, 96.0f};
    d.layout.sizing.width = menu_grow();
    d.layout.sizing.height = menu_fixed(64.0f);
    d.layout.padding.left = 96;
    d.layout.childGap = 22;
    d.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    d.background = menu_rgba(232, 69, 44, 234);
    d.transform.enabled = 1;
    d.transform.translate_x = (1.0f - s) * -1400.0f;
    open(&d, __FILE__, __LINE__);
    menu_text(game, "THE PARTIES ARE PRESENT", 46.0f, menu_warm_white(255), 900, 5.0f);
    menu_text(game, game->pad_mode ? "PRESS START" : "PRESS ENTER", 20.0f, menu_warm_white(216), 600, 4.0f);
    Lyt__CloseElement();
}

static void select_tokens(VovurovGame* game) {
    const SelectPlayer* sp = game->select_players;
    const b32 local = game->session_kind == SESSION_KIND_LOCAL;
    if (local && game->bot) {
        const u32 live = sp[0].holding ? 0u : 1u;
        for (u32 p = 0; p < 2; p++) {
            if (p == live) {
                vovurov_select_token(game, p, 1);
            } else if (!sp[p].holding) {
                vovurov_select_token(game, p, 0);
            }
        }
        return;
    }
    const u32 cursors = local ? 2u : 1u;
    for (u32 p = 0; p < cursors; p++) vovurov_select_token(game, p, 1);
}

void vovurov_select_screen(VovurovGame* game, const InputState* input, f32 dt) {
    if (!game->ui) return;
    SelectPlayer* sp = game->select_players;
    const b32 local = game->session_kind == SESSION_KIND_LOCAL;
    const b32 second = local && game->bot;

    // The live cursors; the pointer drives player 1's, or the second's in its turn.
    const b32 second_turn = second && !sp[0].holding;
    u32 first = 0, last = local && !second ? 1u : 0u;
    if (second_turn) first = last = 1;
    const u32 pointer_player = second_turn ? 1u : 0u;

    // The menu's navigation of this frame already took R or RB as the device the level key names.
    if (second && (key_pressed(input, INPUT_KEY_R) || any_pad_pressed(input, INPUT_PAD_RB))) cpu_level_step(game);

    const b32 live_in_hand = sp[pointer_player].holding;
    b32 withdraw = 0, ready_chosen = 0;
    Lyt_BoundingBox menu = {};
    const b32 menu_known = select_last_box(menu_id("SelectMenu", 0, 0), &menu);
    if (!game->paused) {
        for (u32 p = first; p <= last; p++) {
            SelectPlayer* me = &sp[p];
            SelectInput in = vovurov_select_input(game, input, second ? 0u : p, !local || second);
            if (second && p == 1 && me->holding && key_pressed(input, INPUT_KEY_ENTER)) in.confirm = 1;
            me->active |= second || in.any;
            const b32 pointer = p == pointer_player;
            if (pointer && fabsf(input->delta_x) + fabsf(input->delta_y) > SELECT_POINTER_JUMP) {
                me->cursor_x = input->pointer_x;
                me->cursor_y = input->pointer_y;
            }
            me->cursor_x += in.move_x * SELECT_CURSOR_SPEED * dt;
            me->cursor_y += in.move_y * SELECT_CURSOR_SPEED * dt;
            if (menu_known) {
                me->cursor_x = clampf(me->cursor_x, menu.x, menu.x + menu.width);
                me->cursor_y = clampf(me->cursor_y, menu.y, menu.y + menu.height);
            }
            b32 click = 0;
            if (pointer && input->keys[INPUT_KEY_MOUSE_LEFT].released) {
                me->cursor_x = input->pointer_x;
                me->cursor_y = input->pointer_y;
                click = 1;
            }
            if (in.colour_next) {
                colour_step(me, sp[p ^ 1u].swatch, 1, local);
            } else if (in.colour_prev) {
                colour_step(me, sp[p ^ 1u].swatch, SELECT_SWATCHES - 1, local);
            }
            if (in.confirm || click) ready_chosen |= confirm_chain(game, p, !click);
            if (in.back) {
                if (!me->holding) {
                    me->holding = 1;
                    me->pick = -1;
                } else if (second && p == 1) {
                    // The second's turn goes back to player 1, whose token returns to its hand here.
                    sp[0].holding = 1;
                    sp[0].pick = -1;
                    sp[0].cursor_x = me->cursor_x;
                    sp[0].cursor_y = me->cursor_y;
                } else if (p == 0) {
                    withdraw = 1;
                }
            }
        }
    }
    if (key_pressed(input, INPUT_KEY_ESCAPE)) withdraw = 1;

    const b32 ready = !sp[0].holding && (!local || !sp[1].active || !sp[1].holding);
    const b32 proceed_key = key_pressed(input, INPUT_KEY_ENTER) || key_pressed(input, INPUT_KEY_SPACE) ||
                            any_pad_pressed(input, INPUT_PAD_START);
    const b32 proceed = ready && (ready_chosen || (proceed_key && !live_in_hand));

    // The fighters behind the menu follow the tokens; a token in hand or on the lot leaves them.
    const u32 previewed = local ? 2u : 1u;
    for (u32 p = 0; p < previewed; p++) {
        game->costume[p] = sp[p].swatch;
        if (sp[p].pick >= 0 && sp[p].pick < GAME_CHARACTER_COUNT) game->match.fighters[p].character = sp[p].pick;
    }

    menu_shade();
    select_menu(game);
    select_banner(game, ready && !game->paused);
    if (!game->paused) select_tokens(game);

    if (!game->paused) {
        if (withdraw) {
            if (game->netplay.state == NETPLAY_STATE_CHOOSING) {
                // The overlay opens now and must not act on the input that opened it.
                game->paused = 1;
                game->menu_nav.vertical = 0;
                game->menu_nav.confirm = game->menu_nav.back = game->menu_nav.start = 0;
                game->menu_nav.pointer_moved = 0;
                game->menu_cursor = 0;
            } else {
                title_return_to_play(game);
                return;
            }
        } else if (proceed) {
            select_proceed(game);
            return;
        }
    }
    if (game->paused) match_overlay(game, input, SELECT_MSG_LEAVE_TITLE, SELECT_MSG_LEAVE_LINE, OVERLAY_FORM_PART);
}
