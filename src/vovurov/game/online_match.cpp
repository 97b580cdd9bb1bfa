// The online match driver: this machine's one player through the rollback session, one replay
// recording per round fed only with frames both peers confirmed.
#include "qv/src/lib/str.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/input/input_mapping.h"

// Hands the game's state to the overload that chooses the name. An empty checked name goes in as
// null, with its verdict beside it.
const char* replay_player_name(const VovurovGame* game) {
    const NameCheck* check = &game->challenge_check;
    const char* checked = check->name[0] ? check->name : nullptr;
    return replay_player_name(&game->netplay, checked, check->verdict, game->online_mode == SCREEN_ONLINE,
                              game->lobby_label.value);
}

// The peer's name comes from the replay naming; the local player shows their own tag, or YOU when
// it is empty.
const char* online_player_name(const VovurovGame* game, i32 player) {
    if (player != game->netplay.rollback.local_player) return replay_player_name(game);
    return game->profile.tag.len ? game->profile.tag.value : "YOU";
}

static void name_slot(VovurovReplayPlayer* slot, const char* name) {
    string32_set(&slot->name, name, (u32)cstr_length(name));
}

// A paused game sends neutral input while the match runs on. The pad is read only when the keys
// give nothing at all.
static VovurovInput online_local_input(VovurovGame* game, const InputState* input) {
    if (game->paused || !input) return VovurovInput{};
    const VovurovSettings* settings = &game->profile.settings;
    VovurovInput in = vovurov_input_from_keys(input, &settings->keys_p1);
    const b32 none = !in.stick_x && !in.stick_y && !in.cstick_x && !in.cstick_y && !in.trigger && !in.buttons;
    if (none && input->pads[0].connected) in = vovurov_input_from_pad(&input->pads[0], &settings->pad_p1);
    // Buttons and trigger are held back until a tick finds both released, so a press carried over
    // does not reach the match. The sticks pass through.
    if (game->input_hold[0]) {
        if (in.buttons || in.trigger) {
            in.buttons = 0;
            in.trigger = 0;
        } else {
            game->input_hold[0] = 0;
        }
    }
    return in;
}

void match_tick_online(VovurovGame* game, const InputState* input, i32 ticks) {
    NetplaySession* s = &game->netplay;
    const i32 local = s->rollback.local_player;
    if (s->own_rematch && s->peer_rematch) netplay_match_start(s, local);

    ReplayRecorder* r = &game->recorder;
    // A new round number closes the old recording and opens another.
    if ((u32)s->round != game->recorded_round) {
        replay_stop(r);
        const MatchState* m = &s->rollback.live;
        const i32 characters[2] = {m->fighters[0].character, m->fighters[1].character};
        const char* own = online_player_name(game, local);
        const char* other = online_player_name(game, 1 - local);
        // Names go in player order: with local 1, the peer's comes first.
        replay_recorder_begin(r, m->stage, characters, game->costume, local == 0 ? own : other,
                              local == 0 ? other : own, local);
        game->recorded_round = (u32)s->round;
    }

    // The state is tested before each tick, so a session that drops midway skips the rest.
    for (i32 t = 0; t < ticks && s->state == NETPLAY_STATE_ONLINE; t++) {
        const VovurovInput in = online_local_input(game, input);
        // Copied before the poll, because effects and sounds come from comparing the two states.
        const MatchState previous = game->match;
        netplay_poll(s, in);
        game->match = s->rollback.live;
        game->last_inputs.players[local] = in;
        vovurov_fx_events(&game->fx, &previous, &game->match);
        vovurov_sfx_events(&game->sfx, &previous, &game->match);
    }

    // The peer's name is refreshed while recording, as its check may change after the round began.
    if ((u32)s->round == game->recorded_round && r->state == REPLAY_STATE_RECORDING) {
        name_slot(local == 1 ? &r->info.p1 : &r->info.p2, replay_player_name(game));
    }
    // Runs even when the session has just left the online state, so frames confirmed by the last
    // poll are still offered to the recorder.
    if (r->state == REPLAY_STATE_RECORDING && replay_record_confirmed(r, s)) replay_stop(r);
}
