// The replay viewer: loading a replay into the recorder, re-simulating it tick by tick with the
// checksum comparisons and their log lines, the viewer's controls and its timeline, panel and key
// hints, and the start-up run from VOVUROV_REPLAY. The recorder keeps the viewer's position, speed,
// drift and end flags.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/sim/sim_step.h"

// A recording in progress has to end before the load, because the recording and the loaded replay
// share one recorder. If the load fails the function returns 0 and the screen stays as it was,
// though that recording has already been stopped. The flags of the last viewing are reset here,
// since the recorder keeps them from one replay to the next.
b32 replay_play(VovurovGame* game, u64 stamp) {
    ReplayRecorder* r = &game->recorder;
    if (r->state == REPLAY_STATE_RECORDING) replay_stop(r);
    if (!replay_load(r, stamp)) return 0;
    r->state = REPLAY_STATE_PLAYING;
    r->paused = 0;
    r->speed_step = REPLAY_SPEED_DEFAULT;
    r->drift_frame = -1;
    replay_rewind(game);
    screen_enter(game, SCREEN_REPLAY);
    QV_INFO("vovurov", GAME_MSG_REPLAY_PLAYING, stamp, r->frame_count);
    return 1;
}

void replay_play_tick(VovurovGame* game, b32 effects) {
    ReplayRecorder* r = &game->recorder;
    if (r->cursor >= r->frame_count) return;
    // The effects and sounds compare the match before and after the tick, so the old state is
    // copied before the recorder's own overload steps game->match.
    const MatchState previous = game->match;
    game->last_inputs = r->frames[r->cursor];
    const i32 drift_before = r->drift_frame;
    replay_play_tick(r, &game->match);
    // Scrubbing and the run to the end at start-up play frames without effects.
    if (effects) vovurov_fx_events(&game->fx, &previous, &game->match);
    if (effects) vovurov_sfx_events(&game->sfx, &previous, &game->match);
    const u32 n = r->cursor;
    const b32 end = n == r->frame_count;
    // Between two checkpoints there is nothing to compare, but the last frame is checked even when
    // it is not a multiple of the interval.
    if (!end && n % REPLAY_SUM_INTERVAL != 0) return;
    const u32 c = sim_checksum(&game->match);
    if (n % GAME_SUM_LOG_INTERVAL == 0) QV_INFO("vovurov", GAME_MSG_REPLAY_CHECKSUM, n, fmt_hex(c));
    // sums has no entry for frame 0: after REPLAY_SUM_INTERVAL frames the index is 1 - 1 = 0,
    // after twice as many it is 1. The last frame may fall between two intervals, so it has a
    // checksum of its own.
    const u32 expected = end ? r->info.end_checksum : r->sums[n / REPLAY_SUM_INTERVAL - 1];
    // Logged only by the tick that first sets drift_frame; while it stays set, later mismatches
    // add no further line.
    if (drift_before == -1 && r->drift_frame != -1) {
        QV_ERROR("vovurov", GAME_MSG_REPLAY_DRIFTED, n, fmt_hex(c), fmt_hex(expected));
    }
    if (end) {
        QV_INFO("vovurov", GAME_MSG_REPLAY_END, n, fmt_hex(c), fmt_hex(r->info.end_checksum),
                r->drift_frame == -1 ? "in sync" : "DRIFTED");
    }
}

// Presses of this frame: one key, or one button on any connected pad.
static i32 view_pressed(const InputState* input, u32 key, u32 pad_button) {
    // A null input counts as no press. The result is 0 or 1 however many devices were pressed, so
    // one call minus another gives a direction of -1, 0 or 1, and opposite presses cancel.
    if (!input) return 0;
    i32 n = input->keys[key].pressed ? 1 : 0;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        if (input->pads[p].connected && input->pads[p].buttons[pad_button].pressed) n = 1;
    }
    return n;
}

void record_open(VovurovGame* game) {
    game->replay_count = replay_list_load(game->recorder.list);
    screen_enter(game, SCREEN_RECORD);
}

// The cursor is placed after record_open because entering a screen sets menu_cursor to 0. A stamp
// that is not in the list leaves the cursor on row 0 and the tab as it was.
void record_open_at(VovurovGame* game, u64 stamp) {
    record_open(game);
    for (u32 i = 0; i < game->replay_count; i++) {
        if (game->recorder.list[i].stamp != stamp) continue;
        game->record_tab = 0;
        game->menu_cursor = (i32)i;
        return;
    }
}

void replay_view_tick(VovurovGame* game, const InputState* input, i32 ticks) {
    ReplayRecorder* r = &game->recorder;
    if (view_pressed(input, INPUT_KEY_ESCAPE, INPUT_PAD_B)) {
        r->state = REPLAY_STATE_IDLE;
        // The record browser has an idle match ticking behind it, so the replay's state gives way
        // to a fresh one. r->info still holds the replay's stamp, which puts the cursor back on
        // its row.
        sim_reset(&game->match, 1, game->stage);
        record_open_at(game, r->info.stamp);
        // The same press must not also leave the record browser this frame.
        game->menu_nav = {};
        return;
    }
    if (view_pressed(input, INPUT_KEY_R, INPUT_PAD_Y)) {
        replay_rewind(game);
        r->paused = 0;
    } else if (view_pressed(input, INPUT_KEY_SPACE, INPUT_PAD_A) || view_pressed(input, INPUT_KEY_ENTER, INPUT_PAD_START)) {
        if (!r->ended) {
            r->paused = !r->paused;
        } else {
            replay_rewind(game);
            r->paused = 0;
        }
    }
    const i32 speed = view_pressed(input, INPUT_KEY_UP, INPUT_PAD_DPAD_UP) - view_pressed(input, INPUT_KEY_DOWN, INPUT_PAD_DPAD_DOWN);
    if (speed) {
        const i32 step = r->speed_step + speed;
        r->speed_step = step < 0 ? 0 : step >= REPLAY_SPEED_STEPS ? REPLAY_SPEED_STEPS - 1 : step;
        r->speed_accum = 0.0f;
    }
    const i32 scrub = view_pressed(input, INPUT_KEY_RIGHT, INPUT_PAD_DPAD_RIGHT) - view_pressed(input, INPUT_KEY_LEFT, INPUT_PAD_DPAD_LEFT);
    if (scrub) {
        // Signed 64-bit arithmetic lets the target fall below 0 before it is clamped: one frame
        // left of frame 0 gives -1, where a u32 would wrap to a huge frame number.
        i64 target = (i64)r->cursor + (i64)scrub * (r->paused ? 1 : GAME_REPLAY_SCRUB_TICKS);
        if (target < 0) target = 0;
        if (target > (i64)r->frame_count) target = r->frame_count;
        // A tick only goes forwards, so going back means rewinding and playing again from the
        // start: from frame 100 to 99, 99 ticks are simulated anew.
        if ((u32)target < r->cursor) replay_rewind(game);
        while (r->cursor < (u32)target) replay_play_tick(game, 0);
        if (r->cursor == r->frame_count) r->ended = 1;
    }
    if (r->paused || r->ended) return;
    // Fractions of a tick are carried over to the next frame. With a factor of 0.5 and one tick a
    // frame, f is 0.5 and then 1.0, so a replay tick is played every second frame. Ticks beyond
    // the end of the replay do nothing, as replay_play_tick returns at once there.
    const f32 f = (f32)ticks * replay_speed_factor(r->speed_step) + r->speed_accum;
    const i32 whole = (i32)f;
    r->speed_accum = f - (f32)whole;
    for (i32 i = 0; i < whole; i++) replay_play_tick(game, 1);
}

void replay_timeline_draw(VovurovGame* game) {
    if (!game->ui) return;
    const ReplayRecorder* r = &game->recorder;
    const Lyt_Color accent = menu_rgba(232, 69, 44, 255);

    UIElementDecl line = {};
    line.id = menu_id("ReplayTimeline", 0, 0);
    menu_float_on_root(&line, 6, 0);
    line.layout.sizing = Lyt_Sizing{menu_grow(), menu_fixed(6.0f)};
    line.background = menu_rgba(10, 14, 34, 120);
    Lyt__OpenElement();
    ui_configure(&line, __FILE__, __LINE__);
    {
        // An empty replay would divide by zero, so it shows as 0. Frame 900 of 3600 gives 0.25, a
        // bar a quarter as wide as the line.
        const f32 played = r->frame_count ? (f32)r->cursor / (f32)r->frame_count : 0.0f;
        UIElementDecl bar = {};
        bar.layout.sizing.width = Lyt_SizingAxis{{played < 1.0f ? played : 1.0f}, 0.0f, (Lyt__SizingType)LYT_SIZING_PERCENT};
        bar.layout.sizing.height = menu_grow();
        bar.background = accent;
        Lyt__OpenElement();
        ui_configure(&bar, __FILE__, __LINE__);
        Lyt__CloseElement();
    }
    Lyt__CloseElement();

    UIElementDecl panel = {};
    panel.id = menu_id("ReplayPanel", 0, 0);
    menu_float_on_root(&panel, 6, 0);
    panel.floating.offset = Lyt_Vector2{44.0f, 30.0f};
    panel.layout.layoutDirection = (Lyt_LayoutDirection)LYT_TOP_TO_BOTTOM;
    panel.layout.childGap = 2;
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);
    {
        const Lyt_Color soft = menu_warm_white(216);
        menu_text(game, "THE RECORD", 34.0f, menu_warm_white(255), 900, 4.0f);
        if (r->ended) menu_text(game, "END", 22.0f, accent, 700, 2.0f);
        else if (r->paused) menu_text(game, "PAUSED", 22.0f, accent, 700, 2.0f);
        else menu_text(game, replay_speed_label(r->speed_step), 22.0f, soft, 700, 2.0f);
        // The clock texts live in the lane's temporary arena until the frame ends.
        Arena* scratch = tctx_scratch(nullptr);
        char text[48];
        // duration_label counts 60 frames as a second, so cursor 3900 of 9000 reads 1:05  /  2:30.
        // The buffer is refilled by the lines below, which works because the labels copy their
        // text.
        format_to_bufferf(text, sizeof text, "%  /  %", duration_label(scratch, r->cursor),
                          duration_label(scratch, r->frame_count));
        menu_text(game, text, 22.0f, soft, 600, 2.0f);
        if (r->paused) {
            format_to_bufferf(text, sizeof text, "FRAME %", r->cursor);
            menu_text(game, text, 17.0f, menu_warm_white(178), 500, 2.0f);
        }
        // Drift is told as soon as it is found, but the faithful line waits for the end, since
        // until then there are frames still unchecked. The cast to u32 is reached only with a
        // value other than -1.
        if (r->drift_frame != -1) {
            format_to_bufferf(text, sizeof text, "unfaithful from %", duration_label(scratch, (u32)r->drift_frame));
            const String upper = select_upper(text);
            menu_label(game, upper.value, upper.len, 17.0f, accent, 700, 2.0f);
        } else if (r->ended) {
            menu_text(game, "FAITHFUL TO THE DUEL", 17.0f, soft, 600, 2.0f);
        }
    }
    Lyt__CloseElement();

    UIElementDecl hints = {};
    hints.id = menu_id("ReplayHints", 0, 0);
    menu_float_on_root(&hints, 6, 0);
    hints.floating.attach_points.element = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_RIGHT_TOP;
    hints.floating.attach_points.parent = (Lyt_FloatingAttachPointType)LYT_ATTACH_POINT_RIGHT_TOP;
    hints.floating.offset = Lyt_Vector2{-44.0f, 96.0f};
    hints.layout.childGap = 22;
    Lyt__OpenElement();
    ui_configure(&hints, __FILE__, __LINE__);
    {
        const b32 pad = game->pad_mode != 0;
        const char* play = r->ended ? "AGAIN" : r->paused ? "PLAY" : "PAUSE";
        menu_hint(game, pad ? "A" : "SPACE", play, pad, 1.0f);
        menu_hint(game, "←→", r->paused ? "FRAME" : "5 SEC", 0, 1.0f);
        menu_hint(game, "↑↓", "SPEED", 0, 1.0f);
        menu_hint(game, pad ? "Y" : "R", "RESTART", pad, 1.0f);
        menu_hint(game, pad ? "B" : "ESC", "WITHDRAW", pad, 1.0f);
    }
    Lyt__CloseElement();
}

void replay_env_read(ReplayEnvChoice* choice) {
    memset(choice, 0, sizeof *choice);
    char text[GAME_ENV_WORDS_CHARS];
    if (!env_setting_read("VOVUROV_REPLAY", text, sizeof text)) return;
    char word[GAME_ENV_WORDS_CHARS];
    u32 at = 0;
    if (env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_WORD) word[0] = 0;  // no word is none
    char instead[GAME_ENV_INSTEAD_CHARS] = {};
    if (word[0] == 'l') {
        choice->kind = REPLAY_ENV_NEWEST;
    } else if (!char_is_digit(word[0])) {
        env_setting_refused("VOVUROV_REPLAY", text, GAME_REPLAY_ENV_TEXT, "no replay");
        return;
    } else {
        u64 stamp = 0;
        const char* c = word;
        for (; char_is_digit(*c); c++) {
            // The test asks whether stamp * 10 + digit still fits in 64 bits. The largest u64 is
            // 18446744073709551615: with stamp at 1844674407370955161 a digit 5 passes, as the
            // limit is that same number, while a digit 6 lowers the limit by one and is refused.
            const u64 digit = (u64)(*c - '0');
            // A longer stamp would wrap into another replay's name.
            if (stamp > (~0ull - digit) / 10) {
                env_setting_refused("VOVUROV_REPLAY", text, GAME_REPLAY_STAMP_ENV_TEXT, "no replay");
                return;
            }
            stamp = stamp * 10 + digit;
        }
        choice->kind = REPLAY_ENV_STAMP;
        choice->stamp = stamp;
        // The leading digits are the stamp ("12x" names replay 12); what follows them is said.
        if (*c) {
            char named[32];
            format_to_bufferf(named, sizeof named, "the stamp %", stamp);
            env_setting_instead_add(instead, sizeof instead, named);
        }
    }
    if (env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_NO_WORD) {
        // Only the first letter counts. Any other second word still leaves the replay to be shown,
        // with a note that it is not run through.
        choice->run_through = word[0] == 'c';
        if (!choice->run_through) env_setting_instead_add(instead, sizeof instead, "shown, not run through");
        if (env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_NO_WORD) {
            env_setting_instead_words(instead, sizeof instead, 2);
        }
    }
    // A note does not undo the choice: the replay named above is still played, and the message
    // says what was taken instead.
    if (instead[0]) env_setting_refused("VOVUROV_REPLAY", text, GAME_REPLAY_ENV_TEXT, instead);
}

void replay_env_play(VovurovGame* game) {
    ReplayEnvChoice choice;
    replay_env_read(&choice);
    if (choice.kind == REPLAY_ENV_NONE) return;
    u64 stamp = choice.stamp;
    replay_list_load(game->recorder.list);  // the rows, as the record browser would show them
    // The newest replay file there is, whether or not its info document could be listed: a
    // damaged document must not make "l" name a replay that does not exist.
    if (choice.kind == REPLAY_ENV_NEWEST && !replay_newest_file(&stamp)) {
        QV_ERROR("vovurov", GAME_MSG_REPLAY_NONE_NEWEST);
        return;
    }
    if (!replay_play(game, stamp)) return;
    if (!choice.run_through) return;
    // A run-through checks the whole replay, so it has to start at frame 0. The loop returns only
    // after the last frame, so the end verdict is logged within this call.
    if (game->recorder.cursor != 0) replay_rewind(game);
    while (game->recorder.cursor < game->recorder.frame_count) replay_play_tick(game, 0);
}
