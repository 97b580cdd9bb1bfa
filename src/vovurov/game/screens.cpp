// The screen and session state machine: the screen number and the calls that change it, the ticks
// of whatever screen is up (the match drivers on match screens, an idle match behind the menus), the
// pause, study-menu and connection-panel gates, the reactions to the online session, and the UI that
// sits over every screen (the dispatch to the screen's own UI, the toast and the screen dip).
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/rendezvous.h"
#include "src/vovurov/online/seal_client.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"

#define SCREEN_DIP_MATCH_SECONDS 0.45f
#define SCREEN_DIP_MENU_SECONDS 0.25f
#define SCREEN_DIP_MATCH_ALPHA 240.0f
#define SCREEN_DIP_MENU_ALPHA 140.0f
#define SCREEN_TOAST_FADE 2.5f  // the toast fades over its last 1 / 2.5 s
// 120 ticks are 2 s at the 60 frames a second that duration_label counts with.
#define SCREEN_END_MENU_TICKS 120
#define SCREEN_STICK_STEP 0.6f

// The common reset for a new screen. A caller that wants another cursor, message or hold has to
// set it after this call. prev_screen remembers one step only, and screen_time at 0 starts the
// dip, which looks at both screens.
void screen_enter_quiet(VovurovGame* game, i32 screen) {
    game->prev_screen = game->screen;
    game->screen = screen;
    game->menu_cursor = 0;
    game->screen_message = nullptr;
    game->screen_time = 0.0f;
    game->menu_anim = 0.0f;
    game->screen_fresh = 1;
    game->input_hold[0] = game->input_hold[1] = 1;
}

void screen_enter(VovurovGame* game, i32 screen) {
    vovurov_sfx_play_centred(&game->sfx, screen == SCREEN_TITLE ? SFX_UI_BACK : SFX_UI_CONFIRM);
    screen_enter_quiet(game, screen);
}

void screen_toast(VovurovGame* game, const char* text) {
    string64_set_cstr(&game->toast, text);
    game->toast_timer = SCREEN_TOAST_SECONDS;
}

// Ends whatever drives the match before the match is reset: the recording first, then the session
// and the net test. Whatever a caller still needs from the session has to be read before this
// call. Only the way to the title also leaves the lab and switches the bot off; a leave to any
// other screen skips both.
void leave_match(VovurovGame* game, i32 screen) {
    if (game->recorder.state == REPLAY_STATE_RECORDING) replay_stop(&game->recorder);
    game->recorded_round = 0;
    if (game->netplay.state != NETPLAY_STATE_OFFLINE) netplay_close(&game->netplay);
    if (game->nettest.mode != NETTEST_OFF) nettest_start(&game->nettest, NETTEST_OFF, game->practice, game->stage);
    screen_enter(game, screen);
    game->title_play_open = 0;
    game->paused = 0;
    game->challenge_open = 0;
    if (screen == SCREEN_TITLE) {
        lab_leave(&game->lab);
        game->bot = 0;
    }
    game->lab.menu_open = 0;
    game->pause_settings_open = 0;
    game->demo_tick = 0;
    game->step_mode = 0;
    sim_reset(&game->match, 1, game->stage);
}

void game_end_on_quit(VovurovGame* game, const char* reason) {
    ReplayRecorder* r = &game->recorder;
    // Both are read before replay_stop ends the recording, because the reason given further down
    // depends on how things stood until then.
    const b32 recording = r->state == REPLAY_STATE_RECORDING;
    const b32 long_enough = r->frame_count > REPLAY_MIN_SAVED_FRAMES;
    const b32 saved = recording && replay_stop(r);
    game->recorded_round = 0;
    if (game->netplay.state != NETPLAY_STATE_OFFLINE) netplay_close(&game->netplay);
    // The recording and the session are ended on each call, but the goodbye is logged once, with
    // the reason that came first.
    if (game->stop_told) return;
    game->stop_told = 1;
    if (saved) {
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        const char* path = replay_file_path(&scratch.allocator, r->info.stamp, "qva");
        QV_INFO("vovurov", GAME_MSG_STOP_KEPT, reason, path ? path : "");
        tctx_temp_end(&scratch.temp);
        return;
    }
    const char* why = !recording ? GAME_STOP_NOT_RECORDING : !long_enough ? GAME_STOP_TOO_SHORT : GAME_STOP_NOT_WRITTEN;
    // A run that played a replay names it: after its verdict ("replay: end ...") the goodbye says
    // which replay that was.
    char played[64];
    // why points into played until the log call, so the buffer is declared outside this block. A
    // playing recorder is not a recording one, so this replaces the not-recording reason.
    if (r->state == REPLAY_STATE_PLAYING) {
        format_to_bufferf(played, sizeof played, r->cursor >= r->frame_count ? GAME_STOP_VERIFIED : GAME_STOP_PLAYING,
                          r->info.stamp);
        why = played;
    }
    QV_INFO("vovurov", GAME_MSG_STOP_NONE, reason, why);
}

// Unlike leave_match this keeps an online session open and asks it for a new choice, and it leaves
// the lab and the bot as they are.
void select_return(VovurovGame* game) {
    if (game->recorder.state == REPLAY_STATE_RECORDING) replay_stop(&game->recorder);
    if (game->netplay.state == NETPLAY_STATE_ONLINE) netplay_choose_anew(&game->netplay);
    screen_enter(game, SCREEN_SELECT);
    game->paused = 0;
    game->challenge_open = 0;
    sim_reset(&game->match, 1, game->stage);
}

// out must hold NETPLAY_TAG_CHARS + 1 bytes. A longer tag is cut to NETPLAY_TAG_CHARS, and the
// terminator is added here because the copy takes the characters alone.
void session_tag(const VovurovGame* game, char* out) {
    const u32 n = game->profile.tag.len < NETPLAY_TAG_CHARS ? game->profile.tag.len : NETPLAY_TAG_CHARS;
    memcpy(out, game->profile.tag.value, n);
    out[n] = 0;
}

void quickplay_again(VovurovGame* game) {
    // Without a valid certificate nothing changes; when party_left calls this, the player then
    // stays on the select screen.
    if (!seal_has_valid_cert(&game->seal)) return;
    NetplaySession* s = &game->netplay;
    netplay_quick_match(s, "");
    s->identity = &game->seal;
    char tag[NETPLAY_TAG_CHARS + 1];
    session_tag(game, tag);
    // The choice is taken from slot 0, which is why party_left puts the player's own colour back
    // there first.
    netplay_set_choice(s, game->picks[0], game->costume[0], game->stage, tag);
    screen_enter(game, SCREEN_LOBBY);
    game->menu_time = 0.0f;  // the lobby counts the wait from here
    game->online_mode = SCREEN_SELECT;
    string32_set_cstr(&game->lobby_label, "QUICKPLAY");
}

// The remainder of a negative number is not positive in C++, so the count is added before a second
// remainder: with a count of 8, -1 becomes 7 and 8 becomes 0.
static i32 wrap_costume(i32 c) { return ((c % GAME_COSTUME_COUNT) + GAME_COSTUME_COUNT) % GAME_COSTUME_COUNT; }

static void enter_net_match(VovurovGame* game) {
    const NetplaySession* s = &game->netplay;
    screen_enter(game, SCREEN_NET_MATCH);
    const i32 local = s->rollback.local_player ? 1 : 0;
    game->costume[local] = wrap_costume(s->own_colour);
    // Both sides may have chosen the same colour; the peer is then shown in the next one, so the
    // two fighters differ. Both on 3 gives 3 and 4, and a peer on the last colour wraps round to
    // 0.
    game->costume[1 - local] = wrap_costume(s->peer_colour + (s->peer_colour == s->own_colour ? 1 : 0));
    // This runs before pause_asked in the same frame, so a START press made on the screen left
    // behind is dropped here; otherwise it would open the pause overlay on the new duel.
    game->menu_nav.start = 0;
    game->menu_nav.pointer_moved = 0;
    game->paused = 0;
    game->challenge_open = 0;
}

// The other party left a running session: toast, then back to where a duel of this kind begins.
static void party_left(VovurovGame* game) {
    const NetplaySession* s = &game->netplay;
    screen_toast(game, s->peer_left ? SCREEN_MSG_PARTY_LEFT : SCREEN_MSG_PARTY_LOST);
    // leave_match closes the session, so the colour is read first. During the duel it stood in
    // costume[1] if the local player was the second one, with the peer's colour in costume[0].
    const i32 own_colour = s->own_colour;
    leave_match(game, SCREEN_SELECT);
    game->costume[0] = own_colour;
    switch (game->session_kind) {
        case SESSION_KIND_SEEK: quickplay_again(game); break;
        case SESSION_KIND_CALL_OUT:
            screen_enter(game, SCREEN_ONLINE);
            game->seal_mismatch = !seal_is_signed_in(&game->seal, game->profile.tag.value);
            break;
        // A second leave_match, now for the title, because only that target leaves the lab and
        // clears the bot.
        default: leave_match(game, SCREEN_TITLE); break;
    }
}

static b32 key_went_down(const InputState* input, i32 key) {
    // The key comes from the settings, so it is held against the table's size before it is used as
    // an index; a value out of range counts as not pressed.
    return key >= 0 && key < (i32)INPUT_KEY_COUNT && input->keys[key].pressed;
}

static b32 pad_went_down(const InputState* input, u32 pad, i32 button) {
    return input->pads[pad].connected && button >= 0 && button < (i32)INPUT_PAD_BUTTON_COUNT &&
           input->pads[pad].buttons[button].pressed;
}

static b32 pause_asked(const VovurovGame* game, const InputState* input) {
    // Escape and the menus' start ask for a pause whatever the bindings are. The pads are fixed:
    // player one's button is read on pad 0, player two's on pad 1.
    if (input->keys[INPUT_KEY_ESCAPE].pressed || game->menu_nav.start) return 1;
    const VovurovSettings* st = &game->profile.settings;
    return key_went_down(input, st->keys_p1.pause) || key_went_down(input, st->keys_p2.pause) ||
           pad_went_down(input, 0, st->pad_p1.pause) || pad_went_down(input, 1, st->pad_p2.pause);
}

// The overlay drawn in this same frame must not act on the press that opened it (Escape is also
// the menus' back, which resumes), so the whole navigation of the frame is dropped.
static void open_pause(VovurovGame* game) {
    game->paused = 1;
    game->menu_nav = MenuInput{};
    game->menu_cursor = 0;
}

// A match that stands still (paused, the study menu or the connection panel): only the session,
// when one is open, is polled once per tick.
static void stand_still(VovurovGame* game, i32 ticks) {
    for (i32 t = 0; t < ticks && game->netplay.state != NETPLAY_STATE_OFFLINE; t++) {
        netplay_poll(&game->netplay, VovurovInput{});
    }
}

// Settles the overlays first and ticks the match last, so an overlay opened by this frame's press
// already holds the match still. The study menu has the first claim on the press, then the
// challenge panel, then the pause.
static void local_match_screen(VovurovGame* game, const InputState* input, i32 ticks, b32 pause) {
    const b32 ended = game->match.phase == MATCH_PHASE_ENDED;
    if (game->lab.on && !game->paused && !game->challenge_open && !ended) {
        if (input->keys[INPUT_KEY_TAB].pressed || game->menu_nav.start || (game->lab.menu_open && game->menu_nav.back)) {
            game->lab.menu_open = !game->lab.menu_open;
            vovurov_sfx_play_centred(&game->sfx, game->lab.menu_open ? SFX_UI_CONFIRM : SFX_UI_BACK);
            // A pad's START is also a confirm: the menu drawn this frame must not act on the press.
            game->menu_nav = MenuInput{};
            if (!game->lab.menu_open) game->input_hold[0] = game->input_hold[1] = 1;
            // START is also a pause request, and so is Escape; the study menu has used up the
            // press, so it must not open the pause as well.
            pause = 0;
        }
        if (lab_menu_shown(game)) pause = 0;
    }
    if (input->keys[INPUT_KEY_F2].pressed && !game->paused && seal_is_signed_in(&game->seal, game->profile.tag.value)) {
        game->challenge_open = !game->challenge_open;
    }
    if (pause && !game->challenge_open && !ended) open_pause(game);
    if (!game->challenge_open && !game->paused && !lab_menu_shown(game)) {
        match_tick_local(game, input, ticks);
    } else {
        stand_still(game, ticks);
    }
    // Without a UI nobody answers the end-of-match menu: two CPUs play the next match.
    if (!game->ui && game->bot && game->bot_both && game->nettest.mode == NETTEST_OFF &&
        game->match.phase == MATCH_PHASE_ENDED && game->match.phase_tick >= SCREEN_END_MENU_TICKS &&
        game->recorder.state != REPLAY_STATE_RECORDING) {
        match_begin_local(game);
    }
}

void vovurov_update_screens(VovurovGame* game, const InputState* input, i32 ticks, f32 dt_c) {
    static const InputState none = {};
    // A zeroed state stands in for a missing input, so everything below can read keys and pads
    // without a null test.
    if (!input) input = &none;
    menu_input_read(&game->menu_nav, game, input);
    game->toast_timer = game->toast_timer - dt_c > 0.0f ? game->toast_timer - dt_c : 0.0f;
    namecheck_poll(&game->namecheck, dt_c);
    namecheck_poll(&game->challenge_check, dt_c);
    // The order matters: the seal is polled, the profile's tag is brought up to date from it, and
    // only then is the sign-in tested against that tag.
    seal_poll(&game->seal, dt_c);
    profile_tag_from_seal(game);
    if (!seal_is_signed_in(&game->seal, game->profile.tag.value)) game->challenge_open = 0;
    NetplaySession* s = &game->netplay;
    presence_poll(&game->presence, game->profile.tag.value,
                  presence_status_for_session(s, game->screen == SCREEN_MATCH), &game->seal, dt_c);
    // The other party's announced tag is checked with the rendezvous service once per tag.
    if (s->peer_tag[0] && s->rendezvous_port && strcmp(game->challenge_check.name, s->peer_tag) != 0) {
        namecheck_start(&game->challenge_check, s->peer_tag);
    }
    // Only a session that had begun a round counts as a party leaving. This comes before the
    // switch, so the switch already works with the screen that party_left chose.
    if (s->state == NETPLAY_STATE_DISCONNECTED && s->round > 0) party_left(game);
    if (s->state == NETPLAY_STATE_ONLINE && game->screen != SCREEN_NET_MATCH) enter_net_match(game);
    const b32 pause = pause_asked(game, input) && !game->paused;
    switch (game->screen) {
        case SCREEN_MATCH: local_match_screen(game, input, ticks, pause); break;
        case SCREEN_NET_MATCH:
            // Pausing an online duel only raises an overlay: the line below goes on ticking the
            // match while the session is online.
            if (pause && s->state == NETPLAY_STATE_ONLINE && s->rollback.live.phase != MATCH_PHASE_ENDED) open_pause(game);
            if (s->state == NETPLAY_STATE_ONLINE) match_tick_local(game, input, ticks);
            break;
        case SCREEN_REPLAY: replay_view_tick(game, input, ticks); break;
        default:
            // The other screens keep an open session polled and the idle match moving, both once
            // per tick. menu_time grows only here, so it stands still on match and replay screens.
            for (i32 t = 0; t < ticks; t++) {
                if (s->state != NETPLAY_STATE_OFFLINE) netplay_poll(s, VovurovInput{});
                const VovurovInputFrame idle = {};
                sim_step(&game->match, &idle);
            }
            game->menu_time += dt_c;
            break;
    }
}

i32 menu_step_x(i32* held, const InputState* input) {
    i32 a = (input->keys[INPUT_KEY_D].pressed || input->keys[INPUT_KEY_RIGHT].pressed) -
            (input->keys[INPUT_KEY_A].pressed || input->keys[INPUT_KEY_LEFT].pressed);
    i32 stick = 0;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        const InputPadState* pad = &input->pads[p];
        if (!pad->connected) continue;
        a += pad->buttons[INPUT_PAD_DPAD_RIGHT].pressed - pad->buttons[INPUT_PAD_DPAD_LEFT].pressed;
        if (pad->lx > SCREEN_STICK_STEP) stick = 1;
        else if (pad->lx < -SCREEN_STICK_STEP) stick = -1;
    }
    // The stick steps once per push: at 0.7 it gives 1 while held is 0, then nothing more until it
    // has come back or gone to the other side. A fresh push overrides the keys.
    if (stick != 0 && stick != *held) a = stick;
    *held = stick;
    // Reduced to its sign, so two devices pressed together still move one step.
    return (a > 0) - (a < 0);
}

i32 menu_step_tab(const InputState* input) {
    i32 a = input->keys[INPUT_KEY_E].pressed - input->keys[INPUT_KEY_Q].pressed;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        const InputPadState* pad = &input->pads[p];
        if (!pad->connected) continue;
        a += pad->buttons[INPUT_PAD_RB].pressed - pad->buttons[INPUT_PAD_LB].pressed;
    }
    return (a > 0) - (a < 0);
}

// ---------------------------------------------------------------------------
// Screen-level UI

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

static void screen_toast_draw(VovurovGame* game) {
    if (game->toast_timer <= 0.0f || game->toast.len == 0) return;
    // With 0.2 s left, k is 2.5 * 0.2 = 0.5 and the background gets 0.92 * 0.5 = 0.46; down to 0.4
    // s left, k stays at 1.
    const f32 k = clamp01(SCREEN_TOAST_FADE * game->toast_timer);
    UIElementDecl d = {};
    d.id = menu_id("ScreenToast", 0, 0);
    menu_float_on_root(&d, 31, 0);
    d.floating.attach_points.element = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_TOP;
    d.floating.attach_points.parent = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_CENTER_TOP;
    d.floating.offset = Lyt_Vector2{0.0f, 28.0f};
    d.layout.padding = Lyt_Padding{22, 22, 8, 10};
    d.background = menu_rgba(232, 69, 44, menu_alpha(0.92f * k));
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    menu_label(game, game->toast.value, game->toast.len, 26.0f, menu_warm_white(menu_alpha(k)), 700, 3.0f);
    Lyt__CloseElement();
}

static b32 match_screen(i32 s) { return s == SCREEN_MATCH || s == SCREEN_NET_MATCH || s == SCREEN_REPLAY; }

static void screen_dip_draw(VovurovGame* game) {
    // Leaving a match gets the long, dark dip as well as entering one, and the replay viewer
    // counts as a match here.
    const b32 around_match = match_screen(game->screen) || match_screen(game->prev_screen);
    const f32 span = around_match ? SCREEN_DIP_MATCH_SECONDS : SCREEN_DIP_MENU_SECONDS;
    const f32 r = clamp01(game->screen_time / span);
    if (r >= 1.0f) return;
    const f32 peak = around_match ? SCREEN_DIP_MATCH_ALPHA : SCREEN_DIP_MENU_ALPHA;
    UIElementDecl d = {};
    d.id = menu_id("ScreenDip", 0, 0);
    menu_float_on_root(&d, 30, 1);
    // The dip starts at its peak and fades with the square of the share of time left: around a
    // match, half way through at 0.225 s, it is 0.5 * 0.5 * 240 = 60.
    d.background = menu_rgba(10, 14, 34, (i32)((1.0f - r) * (1.0f - r) * peak));
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

static void net_match_overlays(VovurovGame* game, const InputState* input) {
    const NetplaySession* s = &game->netplay;
    const MatchState* m = &s->rollback.live;
    if (m->phase == MATCH_PHASE_ENDED && m->phase_tick >= SCREEN_END_MENU_TICKS) {
        // An online duel can end while the pause overlay is up, because it goes on ticking; the
        // end form then takes that overlay's place.
        game->paused = 0;
        const char* line = nullptr;
        // The session stays online on this side while the other party chooses anew.
        if (s->peer_choice_seen) line = "The other party chooses anew.";
        else if (s->peer_rematch && !s->own_rematch) line = "The other party demands another.";
        match_overlay(game, input, nullptr, line, OVERLAY_FORM_END);
    } else if (game->paused) {
        match_overlay(game, input, "WITHDRAW?", "The duel continues while you consider it.", OVERLAY_FORM_PAUSE);
    }
}

static void local_match_overlays(VovurovGame* game, const InputState* input, f32 dt) {
    if (game->lab.on) {
        if (lab_menu_shown(game)) {
            lab_menu(game, input);
        } else if (!game->paused) {
            lab_info_panel(game, dt);
        }
    }
    if (game->paused) {
        // The settings take the place of the recess overlay while paused stays set, so the match
        // is still held when they close.
        if (game->pause_settings_open) {
            settings_screen(game, input);
        } else {
            match_overlay(game, input, "RECESS", "The duel is stayed. The tollbrand is not.", OVERLAY_FORM_PAUSE);
        }
    } else if (game->match.phase == MATCH_PHASE_ENDED && game->match.phase_tick >= SCREEN_END_MENU_TICKS) {
        match_overlay(game, input, nullptr, nullptr, OVERLAY_FORM_END);
    }
}

void screen_draw(VovurovGame* game, const InputState* input, f32 dt) {
    game->screen_time += dt;
    if (!game->ui) return;
    switch (game->screen) {
        case SCREEN_TITLE: title_menu(game, input); break;
        case SCREEN_ONLINE: direct_menu(game, input, dt); break;
        case SCREEN_LOBBY: lobby_screen(game, input); break;
        case SCREEN_MATCH: local_match_overlays(game, input, dt); break;
        case SCREEN_NET_MATCH: net_match_overlays(game, input); break;
        case SCREEN_SELECT: vovurov_select_screen(game, input, dt); break;
        case SCREEN_RECORD: record_screen(game, input); break;
        case SCREEN_REPLAY: replay_timeline_draw(game); break;  // its controls act in its tick
        case SCREEN_SETTINGS: settings_screen(game, input); break;
        case SCREEN_STAGES: stage_menu_screen(game, input); break;
        default: break;
    }
    screen_toast_draw(game);
    screen_dip_draw(game);
}
