/*
 * Starts a local duel from the picks, stage and CPU level held in the game state and, in mode 0
 * only, begins recording it; the rewind works on that same recorder and match.
 */
#include <string.h>

#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_thread.h"
#include "src/vovurov/game/game.h"

#define MATCH_START_MSG_CPU_NAME "second, %"

void match_start_local(VovurovGame* game, i32 mode) {
    replay_stop(&game->recorder);
    sim_reset(&game->match, mode, game->stage);
    game->match.fighters[0].character = game->picks[0];
    game->match.fighters[1].character = game->picks[1];

    // A level outside 0 to 2, such as 3, falls back to the default.
    const i32 level = game->cpu_level >= 0 && game->cpu_level <= 2 ? game->cpu_level : GAME_CPU_LEVEL_DEFAULT;
    if (game->bot) {
        const u32 seed = (u32)os_time_ns() ^ GAME_CPU_SEED_MIX;
        cpu_ai_init(&game->cpu[0], 0, level, seed);
        cpu_ai_init(&game->cpu[1], 1, level, seed + GAME_CPU_SEED_STEP);
    }
    // A nonzero mode, as a practice rematch passes, leaves the recorder stopped.
    if (mode != 0) return;

    char cpu_name[48];
    StringBuilder sb;
    sb_init(&sb, cpu_name, sizeof cpu_name);
    sb_formatf(&sb, MATCH_START_MSG_CPU_NAME, cpu_level_name(level));
    const char* p1 = game->profile_tag.len ? game->profile_tag.value : "P1";
    const char* p2 = "P2";
    if (game->bot) {
        p2 = cpu_name;
        // With both sides on the CPU, the same name replaces the profile's tag too.
        if (game->bot_both) p1 = cpu_name;
    }
    replay_recorder_begin(&game->recorder, game->match.stage, game->picks, game->costume, p1, p2, -1);
}

void replay_rewind(VovurovGame* game) { replay_rewind_match(&game->recorder, &game->match, game->costume); }
