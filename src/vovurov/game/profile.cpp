// The profile's default binds, the tag from VOVUROV_TAG and the tag adopted from the identity.
#include <string.h>

#include "qv/src/os/os_env.h"
#include "src/vovurov/game/game.h"

#define PROFILE_TAG_CHARS 32  // VOVUROV_TAG: at most 31 characters

void key_binds_default(VovurovSettings* settings, i32 player) {
    static const VovurovKeyBinds KEYS[2] = {
        {9, 10, 52, 11, 20, -1, 22, 18, 0, 3, 63, -1, -1, -1, -1},
        {79, 80, 81, 77, 78, -1, 48, 49, 50, 51, 66, -1, -1, -1, -1},
    };
    (player ? settings->keys_p2 : settings->keys_p1) = KEYS[player ? 1 : 0];
}

void pad_binds_default(VovurovSettings* settings, i32 player) {
    static const VovurovPadBinds PAD = {0, 1, 3, 6, 5, 9};
    (player ? settings->pad_p2 : settings->pad_p1) = PAD;
}

void profile_load(VovurovProfile* profile) {
    memset(profile, 0, sizeof *profile);
    for (i32 p = 0; p < 2; p++) {
        key_binds_default(&profile->settings, p);
        pad_binds_default(&profile->settings, p);
    }
    char tag[PROFILE_TAG_CHARS];
    if (os_getenv("VOVUROV_TAG", tag, sizeof tag)) {
        string32_set(&profile->tag, tag, (u32)strlen(tag));
        QV_INFO("vovurov", GAME_MSG_PROFILE_TAG_ENV, profile->tag.value);
    } else if (profile->tag.len) {
        QV_INFO("vovurov", GAME_MSG_PROFILE_TAG, profile->tag.value);
    }
}

void profile_tag_from_seal(VovurovGame* game) {
    const VovurovSealState* seal = &game->seal;
    if (!seal_has_valid_cert(seal)) return;
    const String32Bytes* tag = &seal->seal.tag;
    if (tag->len == game->profile.tag.len && memcmp(tag->value, game->profile.tag.value, tag->len) == 0) return;
    game->profile.tag = *tag;
    QV_INFO("vovurov", GAME_MSG_PROFILE_TAG_SEAL, game->profile.tag.value);
}
