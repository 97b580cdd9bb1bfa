// The replay viewer's playback: loading a replay into the recorder, re-simulating it tick by tick
// with the checksum comparisons and their log lines, and the start-up run from VOVUROV_REPLAY.
// The recorder keeps the viewer's position, speed, drift and end flags.
#include "qv/src/lib/number.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/sim/sim_step.h"

b32 replay_play(VovurovGame* game, u64 stamp) {
    ReplayRecorder* r = &game->recorder;
    if (r->state == REPLAY_STATE_RECORDING) replay_stop(r);
    if (!replay_load(r, stamp)) return 0;
    r->state = REPLAY_STATE_PLAYING;
    r->paused = 0;
    r->speed_step = REPLAY_SPEED_DEFAULT;
    r->drift_frame = -1;
    replay_rewind(game);
    screen_enter_quiet(game, SCREEN_REPLAY);
    QV_INFO("vovurov", GAME_MSG_REPLAY_PLAYING, stamp, r->frame_count);
    return 1;
}

void replay_play_tick(VovurovGame* game, b32 effects) {
    ReplayRecorder* r = &game->recorder;
    if (r->cursor >= r->frame_count) return;
    const MatchState previous = game->match;
    game->last_inputs = r->frames[r->cursor];
    const i32 drift_before = r->drift_frame;
    replay_play_tick(r, &game->match);
    // Scrubbing and the run to the end at start-up play frames without effects.
    if (effects) vovurov_fx_events(&game->fx, &previous, &game->match);
    const u32 n = r->cursor;
    const b32 end = n == r->frame_count;
    if (!end && n % REPLAY_SUM_INTERVAL != 0) return;
    const u32 c = sim_checksum(&game->match);
    if (n % GAME_SUM_LOG_INTERVAL == 0) QV_INFO("vovurov", GAME_MSG_REPLAY_CHECKSUM, n, fmt_hex(c));
    const u32 expected = end ? r->info.end_checksum : r->sums[n / REPLAY_SUM_INTERVAL - 1];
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
    if (!input) return 0;
    i32 n = input->keys[key].pressed ? 1 : 0;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        if (input->pads[p].connected && input->pads[p].buttons[pad_button].pressed) n = 1;
    }
    return n;
}

void record_open(VovurovGame* game) {
    replay_list_load(game->recorder.list);
    screen_enter(game, SCREEN_RECORD);
}

void replay_view_tick(VovurovGame* game, const InputState* input, i32 ticks) {
    ReplayRecorder* r = &game->recorder;
    if (view_pressed(input, INPUT_KEY_ESCAPE, INPUT_PAD_B)) {
        r->state = REPLAY_STATE_IDLE;
        sim_reset(&game->match, 1, game->stage);
        record_open(game);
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
        i64 target = (i64)r->cursor + (i64)scrub * (r->paused ? 1 : GAME_REPLAY_SCRUB_TICKS);
        if (target < 0) target = 0;
        if (target > (i64)r->frame_count) target = r->frame_count;
        if ((u32)target < r->cursor) replay_rewind(game);
        while (r->cursor < (u32)target) replay_play_tick(game, 0);
        if (r->cursor == r->frame_count) r->ended = 1;
    }
    if (r->paused || r->ended) return;
    const f32 f = (f32)ticks * replay_speed_factor(r->speed_step) + r->speed_accum;
    const i32 whole = (i32)f;
    r->speed_accum = f - (f32)whole;
    for (i32 i = 0; i < whole; i++) replay_play_tick(game, 1);
}

void replay_env_play(VovurovGame* game) {
    char text[GAME_ENV_WORDS_CHARS];
    if (!os_getenv("VOVUROV_REPLAY", text, sizeof text)) return;
    u32 at = 0;
    while (text[at] == ' ') at++;
    u64 stamp = 0;
    const u32 rows = replay_list_load(game->recorder.list);
    if (text[at] == 'l') {
        if (rows) stamp = game->recorder.list[0].stamp;
    } else {
        while (char_is_digit(text[at])) stamp = stamp * 10 + (u64)(text[at++] - '0');
    }
    while (text[at] && text[at] != ' ') at++;
    while (text[at] == ' ') at++;
    if (!replay_play(game, stamp)) return;
    if (text[at] != 'c') return;
    if (game->recorder.cursor != 0) replay_rewind(game);
    while (game->recorder.cursor < game->recorder.frame_count) replay_play_tick(game, 0);
}
