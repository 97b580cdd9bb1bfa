// The local match driver: both players' inputs per tick (keyboard, pads, CPU, dummy or the demo),
// the match step, the recorder, the fall and checksum lines, and the debug keys.
#include <string.h>

#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/input/input_mapping.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_demo.h"
#include "src/vovurov/sim/sim_step.h"

// Runs a match on this machine, one simulation step per tick. The start functions end in
// match_start_local, which resets game->match, seeds the CPUs and begins a recording for
// four-stock rules. Each frame match_tick_local passes an online session on to match_tick_online;
// otherwise it polls the session, lets debug_keys restart the match or change the tick count, and
// calls local_tick for each tick. local_tick gathers one pair of inputs, steps the match, and
// gives the states before and after to effects, sounds, logs and the recorder. The flags bot, lab,
// practice and demo_tick decide where the inputs come from.
#define LOCAL_MATCH_MSG_CPU_NAME "second, %"

// Indexed by dummy_mode, so the order must follow the DUMMY_ values. A new mode needs its name
// here, or its entry is null.
static const char* const DUMMY_NAMES[GAME_DUMMY_MODES] = {"human", "stand", "shield", "crouch", "jump", "DI away"};

const char* dummy_mode_name(i32 mode) { return mode >= 0 && mode < GAME_DUMMY_MODES ? DUMMY_NAMES[mode] : "?"; }

void local_cpu_name(char* out, u32 capacity, i32 level) {
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    sb_formatf(&sb, LOCAL_MATCH_MSG_CPU_NAME, cpu_level_name(level));
}

// The inverse of local_cpu_name: it builds the name of each level and compares the whole text, so
// a change of wording needs no second edit here. Returns -1 for a name no CPU level has, such as a
// player's tag.
i32 local_cpu_level_of(const char* name) {
    for (i32 level = 0; level < CPU_LEVEL_COUNT; level++) {
        char cpu[48];
        local_cpu_name(cpu, sizeof cpu, level);
        if (cstr_equal(name, cpu)) return level;
    }
    return -1;
}

// Starts from the picks, stage, bot and cpu_level already set in game. Mode 0 is the four-stock
// match and the only one recorded; any other mode returns before the recorder begins. The old
// recording is stopped first, while game->match still holds the match it belongs to.
void match_start_local(VovurovGame* game, i32 mode) {
    replay_stop(&game->recorder);
    sim_reset(&game->match, mode, game->stage);
    // Written after sim_reset so that the reset cannot overwrite the picks.
    game->match.fighters[0].character = game->picks[0];
    game->match.fighters[1].character = game->picks[1];

    // Levels 0 to 2 are taken as they are; anything else falls back to the default instead of
    // reaching cpu_ai_init.
    const i32 level = game->cpu_level >= 0 && game->cpu_level <= 2 ? game->cpu_level : GAME_CPU_LEVEL_DEFAULT;
    if (game->bot) {
        // The clock makes the seed differ from match to match. The second CPU's seed is offset by
        // a fixed step, so the two do not share one. Both are prepared even when a person plays
        // side one.
        const u32 seed = (u32)os_time_ns() ^ GAME_CPU_SEED_MIX;
        cpu_ai_init(&game->cpu[0], 0, level, seed);
        cpu_ai_init(&game->cpu[1], 1, level, seed + GAME_CPU_SEED_STEP);
    }
    if (mode != 0) return;

    char cpu_name[48];
    local_cpu_name(cpu_name, sizeof cpu_name, level);
    const char* p1 = game->profile.tag.len ? game->profile.tag.value : "P1";
    const char* p2 = "P2";
    // The recorded names tell who played: side two is always the CPU in a bot match, and with
    // bot_both the CPU's name also replaces the player's tag on side one.
    if (game->bot) {
        p2 = cpu_name;
        if (game->bot_both) p1 = cpu_name;
    }
    replay_recorder_begin(&game->recorder, game->match.stage, game->picks, game->costume, p1, p2, -1);
}

void replay_rewind(VovurovGame* game) { replay_rewind_match(&game->recorder, &game->match, game->costume); }

// The lab is tested first and the bot before practice, the same precedence match_start_picked
// uses, so the logged name agrees with the mode that was started.
static const char* match_kind_name(const VovurovGame* game) {
    if (game->lab.on) return "lab";
    if (game->bot) return "second";
    return game->practice ? "training" : "4-stock match";
}

// The lab forces mode 1. Outside it, practice gives mode 1 only without a bot: practice and bot
// both set still give mode 0.
void match_start_picked(VovurovGame* game) {
    // A CPU match always plays and records four stocks; a study match never records.
    match_start_local(game, (game->practice && !game->bot) || game->lab.on);
    QV_INFO("vovurov", GAME_MSG_MATCH_START, match_kind_name(game));
}

void match_begin_local(VovurovGame* game) {
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
    screen_enter_quiet(game, SCREEN_MATCH);
    game->paused = 0;
    // A demo left running would otherwise go on feeding its own inputs into the new match, since
    // local_tick looks at demo_tick before any device.
    game->demo_tick = 0;
    match_start_picked(game);
}

// Fills the match choices from VOVUROV_PICKS (two fighters, then rules) and VOVUROV_BOT (level,
// then who plays). The words 0, 1 and t give fighters 0 and 1 in training. Returns 1 whenever the
// picks setting was read, even if some of its words were refused; each refused word leaves a
// usable value in place, and instead collects what was used so that one message can report it.
b32 vovurov_picks_read(VovurovGame* game) {
    char picks[GAME_ENV_WORDS_CHARS];
    char text[GAME_ENV_WORDS_CHARS];
    char word[GAME_ENV_WORDS_CHARS];
    char instead[GAME_ENV_INSTEAD_CHARS];
    b32 picked = 0;
    if (env_setting_read("VOVUROV_PICKS", picks, sizeof picks)) {
        // text is read over by VOVUROV_BOT further down, while picks must keep the original
        // wording for the last message. The arrays have the same size, so the whole copy fits.
        memcpy(text, picks, sizeof text);
        instead[0] = 0;
        // The rules word is optional: with two words alone the match is a four-stock one and
        // nothing is reported.
        game->practice = 0;
        u32 at = 0;
        for (u32 i = 0; env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_NO_WORD; i++) {
            u32 v = 0;
            if (i < 2) {
                if (env_setting_number(word, GAME_CHARACTER_COUNT - 1, &v)) {
                    game->picks[i] = (i32)v;
                } else {
                    // What the player keeps is the fighter already held: the last select's, else 0.
                    char kept[48];
                    format_to_bufferf(kept, sizeof kept, GAME_PICKS_ENV_KEPT, i + 1, game->picks[i]);
                    env_setting_instead_add(instead, sizeof instead, kept);
                }
            } else if (i == 2) {
                // Only the first letter counts, so "t" and "training" mean the same. Any other
                // word than one in t or l is reported and leaves four-stock rules.
                game->practice = word[0] == 't';
                if (word[0] == 'l') lab_enter(&game->lab);
                if (word[0] != 't' && word[0] != 'l') env_setting_instead_add(instead, sizeof instead, "four-stock rules");
            } else {
                // Reached at the fourth word. The first three stand, the rest is reported
                // together, and reading stops.
                env_setting_instead_words(instead, sizeof instead, 3);
                break;
            }
        }
        if (instead[0]) env_setting_refused("VOVUROV_PICKS", text, GAME_PICKS_ENV_TEXT, instead);
        picked = 1;
    }
    if (env_setting_read("VOVUROV_BOT", text, sizeof text)) {
        // A CPU plays only in the match the picks start: without them it is said, and nothing set.
        if (!picked) {
            env_setting_refused("VOVUROV_BOT", text, GAME_BOT_ALONE_ENV_TEXT, GAME_BOT_ALONE_ENV_INSTEAD);
            return picked;
        }
        instead[0] = 0;
        // Set before the words are read, so a level that cannot be read still gives a CPU match at
        // the default level with a person on side one.
        game->bot = 1;
        game->cpu_level = GAME_CPU_LEVEL_DEFAULT;
        game->bot_both = 0;
        u32 at = 0;
        for (u32 i = 0; env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_NO_WORD; i++) {
            u32 v = 0;
            if (i == 0) {
                if (env_setting_number(word, 2, &v)) {
                    game->cpu_level = (i32)v;
                } else {
                    // The default level is spelt out by hand in this text; a change of
                    // GAME_CPU_LEVEL_DEFAULT has to be made here too.
                    env_setting_instead_add(instead, sizeof instead, "level 1");
                }
            } else if (i == 1) {
                game->bot_both = word[0] == 'b';
                if (!game->bot_both) env_setting_instead_add(instead, sizeof instead, "player 1 plays");
            } else {
                env_setting_instead_words(instead, sizeof instead, 2);
                break;
            }
        }
        if (instead[0]) env_setting_refused("VOVUROV_BOT", text, GAME_BOT_ENV_TEXT, instead);
        // Every CPU match is a four-stock match: the picks' practice word is not taken, and said.
        if (game->practice) env_setting_refused("VOVUROV_PICKS", picks, GAME_PICKS_BOT_ENV_TEXT, GAME_PICKS_BOT_ENV_INSTEAD);
        game->practice = 0;
    }
    return picked;
}

// Builds player two's input from the match as it stands before the step. Standing has no case of
// its own: it takes the default and returns the empty input.
static VovurovInput dummy_input(const VovurovGame* game) {
    VovurovInput in = {};
    const VovurovSimState* p1 = &game->match.fighters[0];
    const VovurovSimState* p2 = &game->match.fighters[1];
    switch (game->dummy_mode) {
        case DUMMY_SHIELD:
            in.trigger = 140;
            in.buttons = VOVUROV_BUTTON_SHIELD_R;
            break;
        case DUMMY_CROUCH: in.stick_y = -80; break;
        case DUMMY_JUMP:
            // Jump is down for two frames out of every 70 (0 and 1, 70 and 71) and released in
            // between, so each round is a new press.
            if (game->match.frame % 70 <= 1) in.buttons = VOVUROV_BUTTON_JUMP;
            break;
        case DUMMY_DI_AWAY:
            // The stick moves only while player two is in hitlag or stun. With both fighters at
            // the same x, away means to the right.
            if (p2->hitlag > 0 || p2->stun > 0) {
                in.stick_y = 20;
                in.stick_x = p2->x >= p1->x ? 80 : -80;
            }
            break;
        default: break;
    }
    return in;
}

// While a player's hold is set, buttons and shield are dropped; the first input without them ends it.
static VovurovInput apply_hold(b32* hold, VovurovInput in) {
    if (!*hold) return in;
    // The stick still passes. If a button is held for three ticks after the match begins, all
    // three lose it; the fourth, with nothing down, clears the hold, and a press on the fifth
    // counts.
    if (in.buttons || in.trigger) {
        in.buttons = 0;
        in.trigger = 0;
    } else {
        *hold = 0;
    }
    return in;
}

// A null input reads as no key pressed, so callers need no check of their own.
static b32 pressed(const InputState* input, u32 key) { return input && input->keys[key].pressed; }

static void nettest_restart(VovurovGame* game, i32 mode) {
    nettest_start(&game->nettest, mode, game->practice, game->stage);
}

// What the fall lines read of each fighter before a tick: a few words instead of a copy of the state.
struct FallWatch {
    i32 stocks, stun, action, damage;
};

static void watch_falls(const MatchState* m, FallWatch out[2]) {
    for (i32 p = 0; p < 2; p++) {
        const VovurovSimState* f = &m->fighters[p];
        out[p] = FallWatch{f->stocks, f->stun, f->action, f->damage};
    }
}

static void log_falls(const FallWatch before[2], const MatchState* after) {
    for (i32 p = 0; p < 2; p++) {
        const FallWatch* f = &before[p];
        // A fall is a stock count lower than before the tick. Action, damage and stun come from
        // the earlier values, because the later state may already be that of the returning
        // fighter.
        if (after->fighters[p].stocks >= f->stocks) continue;
        const b32 struck = f->stun > 0 || f->action == ACTION_DAMAGE_FLY;
        // Damage is kept with 16 fraction bits, so the shift leaves whole points: 5505024 logs as
        // 84. The percent sign goes in as an argument because the format reads % as a placeholder.
        QV_INFO("vovurov", GAME_MSG_FELL, p + 1, f->damage >> 16, '%', sim_action_name(f->action),
                struck ? " (struck)" : " (self)", after->frame, after->fighters[p].stocks);
    }
}

static void debug_keys(VovurovGame* game, const InputState* input, i32* ticks) {
    // Flipped before the restart below, which F7 also triggers, so the new match already uses the
    // changed rule.
    if (pressed(input, INPUT_KEY_F7)) game->practice = !game->practice;
    if (pressed(input, INPUT_KEY_F6) || pressed(input, INPUT_KEY_F7)) {
        // A restart within the study stays a study match: endless and unrecorded.
        match_start_local(game, game->practice || game->lab.on);
        QV_INFO("vovurov", GAME_MSG_MATCH_START, game->lab.on ? "lab" : game->practice ? "training" : "4-stock match");
        game->demo_tick = 0;
        if (game->nettest.mode != NETTEST_OFF) nettest_restart(game, game->nettest.mode);
    }
    if (pressed(input, INPUT_KEY_F8)) {
        replay_recorder_drop(&game->recorder);
        sim_reset(&game->match, 1, game->stage);
        QV_INFO("vovurov", GAME_MSG_DEMO_START, GAME_DEMO_TICKS);
        // Zero means no demo, so the count starts at one and local_tick subtracts one to ask for
        // demo input 0 first.
        game->demo_tick = 1;
    }
    if (game->lab.on) {
        lab_hotkeys(game, input);
    } else if (pressed(input, INPUT_KEY_F4)) {
        game->dummy_mode = (game->dummy_mode + 1) % GAME_DUMMY_MODES;
        QV_INFO("vovurov", GAME_MSG_DUMMY, dummy_mode_name(game->dummy_mode));
    }
    if (pressed(input, INPUT_KEY_F11)) {
        const i32 mode = (game->nettest.mode + 1) % 3;
        replay_recorder_drop(&game->recorder);
        nettest_restart(game, mode);
        // nettest_start is given no fighters, so the picks are written into both sides; they have
        // to match for the two simulations to agree.
        for (i32 p = 0; p < 2; p++) {
            game->nettest.side[0].live.fighters[p].character = game->picks[p];
            game->nettest.side[1].live.fighters[p].character = game->picks[p];
        }
        // local_tick copies side 0 into game->match only while the test runs. This last copy lets
        // the local match go on from the test's state.
        if (mode == NETTEST_OFF) game->match = game->nettest.side[0].live;
    }
    if (pressed(input, INPUT_KEY_F12) && game->nettest.mode == NETTEST_LOOPBACK) {
        NetTest* t = &game->nettest;
        // Each press moves on by the current latency: 4 goes to 9, 9 to 1, and anything else back
        // to 4, with jitter and loss set along with it.
        if (t->latency == 4) {
            t->latency = 9, t->jitter = 3, t->loss = 15;
        } else if (t->latency == 9) {
            t->latency = 1, t->jitter = 1, t->loss = 1;
        } else {
            t->latency = 4, t->jitter = 2, t->loss = 5;
        }
        QV_INFO("vovurov", GAME_MSG_NET_TEST_LINK, t->latency, t->jitter, t->loss);
    }
    if (pressed(input, INPUT_KEY_F9)) game->step_mode = !game->step_mode;
    if (pressed(input, INPUT_KEY_F3)) game->debug_hud = !game->debug_hud;
    // Last, so that it replaces the frame's tick count whatever came before: in step mode the
    // match stands still except for one tick per F10.
    if (game->step_mode) *ticks = pressed(input, INPUT_KEY_F10) ? 1 : 0;
}

static void local_tick(VovurovGame* game, const InputState* input, VovurovSettings* settings) {
    VovurovInputFrame in = {};
    const b32 demo = game->demo_tick != 0;
    if (demo) {
        in.players[0] = sim_demo_input(game->demo_tick - 1, 0);
        in.players[1] = sim_demo_input(game->demo_tick - 1, 1);
    } else {
        // A side the CPU plays takes its input below; its devices are not read (bot is fixed for a
        // match). In the study the dummy's tick, not the CPU, edits the pair.
        const b32 cpu = game->bot && !game->lab.on;
        // Counts the sides read from devices, starting with side one: 2 without a CPU, 1 against a
        // CPU, 0 when it plays both.
        const i32 humans = !cpu ? 2 : game->bot_both ? 0 : 1;
        for (i32 p = 0; p < humans; p++) {
            const VovurovInput raw = input ? vovurov_input_for_player(input, settings, p) : VovurovInput{};
            in.players[p] = apply_hold(&game->input_hold[p], raw);
        }
        if (game->lab.on) {
            lab_dummy_tick(game, &in);
        } else if (cpu) {
            // Both CPUs are asked before the step, so neither sees the outcome of the other's
            // input for this tick.
            in.players[1] = cpu_ai_history_push(&game->cpu[1], &game->match);
            if (game->bot_both) in.players[0] = cpu_ai_history_push(&game->cpu[0], &game->match);
        } else if (game->match.mode != 0 && game->dummy_mode != DUMMY_HUMAN) {
            in.players[1] = dummy_input(game);
        }
    }
    game->last_inputs = in;
    // Taken before the step because effects, sounds and the lab's scoring find events by comparing
    // the two states.
    const MatchState before = game->match;
    FallWatch previous[2] = {};
    if (game->bot) watch_falls(&game->match, previous);
    // The demo steps game->match directly even with the net test on. Otherwise the test owns the
    // simulation and its side 0 is copied back, so everything below reads the same place in either
    // case.
    if (game->nettest.mode != NETTEST_OFF && !demo) {
        nettest_tick(&game->nettest, &in);
        game->match = game->nettest.side[0].live;
    } else {
        sim_step(&game->match, &in);
    }
    vovurov_fx_events(&game->fx, &before, &game->match);
    vovurov_sfx_events(&game->sfx, &before, &game->match);
    if (game->bot) log_falls(previous, &game->match);
    if (replay_record_frame(&game->recorder, &in, &game->match) && game->recorder.state == REPLAY_STATE_RECORDING) {
        replay_stop(&game->recorder);
    }
    if (game->lab.on && !demo) lab_drill_score(game, &before);
    if (game->demo_tick) {
        // This before is the demo's tick number and hides the match state of the same name. With
        // the count starting at one, a length of 3 would step at 1, 2 and 3 and finish on the
        // third, so exactly GAME_DEMO_TICKS steps are played.
        const u32 before = game->demo_tick++;
        if (before >= GAME_DEMO_TICKS) {
            QV_INFO("vovurov", GAME_MSG_DEMO_DONE, game->match.frame, fmt_hex(sim_checksum(&game->match)));
            game->demo_tick = 0;
        }
        return;
    }
    // Tied to the match frame and not to the clock, so separate runs log their checksums at the
    // same frames.
    if (game->match.frame % GAME_SUM_LOG_INTERVAL == 0) {
        QV_INFO("vovurov", GAME_MSG_SIM_CHECKSUM, game->match.frame, fmt_hex(sim_checksum(&game->match)));
    }
}

void match_tick_local(VovurovGame* game, const InputState* input, i32 ticks) {
    NetplaySession* s = &game->netplay;
    if (s->state == NETPLAY_STATE_ONLINE) {
        // Of the debug keys only the display toggle works online; the others restart, pause or
        // alter a match the other side is also simulating.
        if (pressed(input, INPUT_KEY_F3)) game->debug_hud = !game->debug_hud;
        match_tick_online(game, input, ticks);
        return;
    }
    // After a lost connection F6 drops the session and starts a fresh local match. The return
    // skips debug_keys, which would otherwise take the same key press as a second restart.
    if (s->state == NETPLAY_STATE_DISCONNECTED && pressed(input, INPUT_KEY_F6)) {
        netplay_close(s);
        match_start_local(game, game->practice);
        return;
    }
    if (s->state != NETPLAY_STATE_OFFLINE) {
        // Hosting or connecting goes on behind the local match, with an empty input since no
        // online match is being played. This runs before debug_keys can change ticks, so step mode
        // does not hold up the session.
        for (i32 t = 0; t < ticks && s->state != NETPLAY_STATE_OFFLINE; t++) netplay_poll(s, VovurovInput{});
    }
    debug_keys(game, input, &ticks);
    for (i32 t = 0; t < ticks; t++) local_tick(game, input, &game->profile.settings);
}
