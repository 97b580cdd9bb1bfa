// The profile: the player's tag and settings in "profile.qvt", read once at start-up and written
// whole (a failed write leaves the old file). What the file says is checked: volumes are kept to
// their range and binds to the codes the input state knows; a file that does not parse is moved
// aside with a warning, never written over.
#include <string.h>

#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/profile_text.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/file_aside.h"
#include "src/vovurov/net/tag_rules.h"

extern const TypeRecord reflect_type_VovurovProfile;

#define PROFILE_DOCUMENT_VERSION 1
#define PROFILE_TEXT_BYTES 1024
#define PROFILE_KEY_MAX 82        // the input state's key codes
#define PROFILE_PAD_MAX 16        // and pad button codes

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

static void settings_default(VovurovSettings* s) {
    memset(s, 0, sizeof *s);
    s->version = VOVUROV_SETTINGS_VERSION;
    s->volume_master = s->volume_sfx = s->volume_ui = s->shake = VOVUROV_VOLUME_MAX;
    s->hit_flash = 1;
    s->fullscreen = 0;
    for (i32 p = 0; p < 2; p++) {
        key_binds_default(s, p);
        pad_binds_default(s, p);
    }
}

static void clamp_volume(i32* v) { *v = *v < 0 ? 0 : *v > VOVUROV_VOLUME_MAX ? VOVUROV_VOLUME_MAX : *v; }

static void binds_unbind_outside(i32* binds, u32 count, i32 max) {
    for (u32 i = 0; i < count; i++) {
        if (binds[i] < -1 || binds[i] > max) binds[i] = -1;
    }
}

// Keeps what the file may have put out of range inside it.
static void settings_sanitize(VovurovSettings* s) {
    clamp_volume(&s->volume_master);
    clamp_volume(&s->volume_sfx);
    clamp_volume(&s->volume_ui);
    clamp_volume(&s->shake);
    s->hit_flash = s->hit_flash != 0;
    s->fullscreen = s->fullscreen != 0;
    binds_unbind_outside(&s->keys_p1.attack, sizeof s->keys_p1 / sizeof(i32), PROFILE_KEY_MAX);
    binds_unbind_outside(&s->keys_p2.attack, sizeof s->keys_p2 / sizeof(i32), PROFILE_KEY_MAX);
    binds_unbind_outside(&s->pad_p1.attack, sizeof s->pad_p1 / sizeof(i32), PROFILE_PAD_MAX);
    binds_unbind_outside(&s->pad_p2.attack, sizeof s->pad_p2 / sizeof(i32), PROFILE_PAD_MAX);
}

// A tag that is not NUL-terminated within its bytes, or holds a NUL before its length, is dropped.
static void tag_sanitize(String32Bytes* tag) {
    const u32 cap = sizeof tag->value - 1;
    b32 ok = tag->len <= cap && tag->value[tag->len] == 0;
    for (u32 i = 0; ok && i < tag->len; i++) ok = tag->value[i] != 0;
    if (!ok) memset(tag, 0, sizeof *tag);
}

b32 profile_parse(const char* text, u32 length, VovurovProfile* profile) {
    memset(profile, 0, sizeof *profile);
    b32 ok = length > 0 && qvtext_parse(text, length, &reflect_type_VovurovProfile, profile, nullptr, nullptr);
    if (!ok) memset(profile, 0, sizeof *profile);
    tag_sanitize(&profile->tag);
    if (profile->settings.version != VOVUROV_SETTINGS_VERSION) settings_default(&profile->settings);
    settings_sanitize(&profile->settings);
    return ok;
}

// A folder where the file goes reads as no file. It is said once: by the load that finds it, or
// else by the first save it refuses; later saves to it are skipped quietly.
static b32 profile_path_is_folder(const char* path) {
    const u32 attributes = path ? os_path_attributes(path) : OS_INVALID_FILE_ATTRIBUTES;
    return attributes != OS_INVALID_FILE_ATTRIBUTES && (attributes & OS_FILE_ATTRIBUTE_DIRECTORY);
}

// The path whose folder was last said (its hash; 0 = none).
static u64 g_profile_folder_said;

static b32 profile_folder_said(const char* path) {
    const u64 h = wyhash(path, strlen(path), 0);
    const b32 said = g_profile_folder_said == h;
    g_profile_folder_said = h;
    return said;
}

void profile_load(VovurovProfile* profile) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = profile_path(&scratch.allocator);
    OsFileData file = {};
    if (profile_path_is_folder(path) && !profile_folder_said(path)) QV_WARN("vovurov", GAME_MSG_PROFILE_FOLDER, (const char*)path);
    if (path) os_read_file(&file, path, &scratch.allocator);
    const b32 had_content = file.ok && file.size > 0;
    if (!profile_parse(had_content ? (const char*)file.data : "", had_content ? (u32)file.size : 0, profile) &&
        had_content) {
        // Kept aside, so that the next save does not write the defaults over what the player had.
        if (const char* aside = file_keep_aside(path, &scratch.allocator)) {
            QV_WARN("vovurov", GAME_MSG_PROFILE_DAMAGED, (const char*)path, aside);
        } else {
            QV_ERROR("vovurov", GAME_MSG_PROFILE_DAMAGED_NOT_KEPT, (const char*)path);
        }
    }
    // The stored tag names files as VOVUROV_TAG does and reaches the log and the screen: it is
    // held to the same form.
    if (profile->tag.len && !tag_form_valid(profile->tag.value, profile->tag.len)) {
        char shown[ENV_SETTING_PRINTABLE_BYTES];
        env_setting_printable(profile->tag.value, shown, sizeof shown);
        QV_WARN("vovurov", GAME_MSG_PROFILE_TAG_REFUSED, path ? (const char*)path : "profile.qvt", (const char*)shown);
        memset(&profile->tag, 0, sizeof profile->tag);
    }
    tctx_temp_end(&scratch.temp);

    char tag[VOVUROV_TAG_ENV_CHARS];
    const i32 from_env = vovurov_tag_env_read(tag, sizeof tag);
    if (from_env == TAG_ENV_TOO_LONG) QV_WARN("vovurov", SEAL_MSG_TAG_ENV_TOO_LONG, (u32)(VOVUROV_TAG_ENV_CHARS - 1));
    if (from_env == TAG_ENV_TAG) {
        string32_set(&profile->tag, tag, (u32)strlen(tag));
        QV_INFO("vovurov", GAME_MSG_PROFILE_TAG_ENV, profile->tag.value);
        return;
    }
    if (from_env == TAG_ENV_REFUSED) {
        env_setting_refused("VOVUROV_TAG", tag, GAME_TAG_FORM_TEXT,
                            profile->tag.len ? "the profile's tag" : "no tag (the profile has none)");
    }
    if (profile->tag.len) QV_INFO("vovurov", GAME_MSG_PROFILE_TAG, profile->tag.value);
}

b32 profile_write(const VovurovProfile* profile, StringBuilder* out, Allocator* allocator) {
    if (!sb_create(out, PROFILE_TEXT_BYTES, allocator)) return 0;
    qvtext_write_header(out, &reflect_type_VovurovProfile, profile, PROFILE_DOCUMENT_VERSION);
    return 1;
}

b32 profile_save(const VovurovProfile* profile) {
    char tag[VOVUROV_TAG_ENV_CHARS];
    if (vovurov_tag_env(tag, sizeof tag)) {
        QV_INFO("vovurov", GAME_MSG_PROFILE_NOT_SAVED);
        return 0;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = profile_path(&scratch.allocator);
    if (profile_path_is_folder(path)) {
        if (!profile_folder_said(path)) QV_ERROR("vovurov", GAME_MSG_PROFILE_SAVE_FAILED, (const char*)path);
        tctx_temp_end(&scratch.temp);
        return 0;
    }
    StringBuilder sb;
    b32 ok = path && profile_write(profile, &sb, &scratch.allocator);
    if (ok) ok = os_write_file(path, sb_data(&sb), sb_len(&sb));
    if (ok) {
        QV_INFO("vovurov", GAME_MSG_PROFILE_SAVED, (const char*)path);
    } else {
        QV_ERROR("vovurov", GAME_MSG_PROFILE_SAVE_FAILED, path ? (const char*)path : "profile.qvt");
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

void profile_tag_from_seal(VovurovGame* game) {
    const VovurovSealState* seal = &game->seal;
    if (!seal_has_valid_cert(seal)) return;
    const String32Bytes* tag = &seal->seal.tag;
    if (tag->len == game->profile.tag.len && memcmp(tag->value, game->profile.tag.value, tag->len) == 0) return;
    game->profile.tag = *tag;
    profile_save(&game->profile);
    QV_INFO("vovurov", GAME_MSG_PROFILE_TAG_SEAL, game->profile.tag.value);
}
