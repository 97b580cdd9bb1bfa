// The profile: the player's tag and settings in "profile.qvt", read once at start-up and written
// whole (a failed write leaves the old file). What the file says is checked: volumes are kept to
// their range and binds to the codes the input state knows; a file that does not parse, or whose
// parts (the tag, each of the settings' own values, each player's keys and pad) were not all read
// whole, is moved aside with one warning, never written over: what was read whole stands, the rest
// starts from the defaults. An empty file is said in a warning too.
#include <stddef.h>
#include <string.h>

#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/profile_text.h"
#include "src/vovurov/net/data_folder.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/net/file_aside.h"
#include "src/vovurov/net/tag_rules.h"
#include "src/vovurov/net/whole_document.h"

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

// Where each part lies in the profile record.
struct ProfileBlockPlace {
    u32 block;
    u32 offset;
    u32 size;
    const char* name;
};

#define PROFILE_SETTING(field) \
    offsetof(VovurovProfile, settings) + offsetof(VovurovSettings, field), sizeof(VovurovSettings::field), #field

static const ProfileBlockPlace k_profile_blocks[PROFILE_BLOCK_COUNT] = {
    {PROFILE_BLOCK_TAG, offsetof(VovurovProfile, tag), sizeof(String32Bytes), "tag"},
    {PROFILE_BLOCK_VERSION, PROFILE_SETTING(version)},
    {PROFILE_BLOCK_VOLUME_MASTER, PROFILE_SETTING(volume_master)},
    {PROFILE_BLOCK_VOLUME_SFX, PROFILE_SETTING(volume_sfx)},
    {PROFILE_BLOCK_VOLUME_UI, PROFILE_SETTING(volume_ui)},
    {PROFILE_BLOCK_SHAKE, PROFILE_SETTING(shake)},
    {PROFILE_BLOCK_HIT_FLASH, PROFILE_SETTING(hit_flash)},
    {PROFILE_BLOCK_FULLSCREEN, PROFILE_SETTING(fullscreen)},
    {PROFILE_BLOCK_KEYS_P1, PROFILE_SETTING(keys_p1)},
    {PROFILE_BLOCK_KEYS_P2, PROFILE_SETTING(keys_p2)},
    {PROFILE_BLOCK_PAD_P1, PROFILE_SETTING(pad_p1)},
    {PROFILE_BLOCK_PAD_P2, PROFILE_SETTING(pad_p2)},
};

#undef PROFILE_SETTING

u32 profile_block_names(u32 mask, char* out, u32 capacity) {
    StringBuilder sb;
    sb_init(&sb, out, capacity);
    // All of the settings' own values are named as the settings.
    const b32 all_settings = (mask & PROFILE_BLOCK_SETTINGS) == PROFILE_BLOCK_SETTINGS;
    for (const ProfileBlockPlace& b : k_profile_blocks) {
        if (!(mask & b.block)) continue;
        const b32 setting = (b.block & PROFILE_BLOCK_SETTINGS) != 0;
        if (all_settings && setting && b.block != PROFILE_BLOCK_VERSION) continue;
        if (sb_len(&sb)) sb_push_cstr(&sb, ", ");
        sb_push_cstr(&sb, all_settings && setting ? "settings" : b.name);
    }
    if (!sb_len(&sb)) sb_push_cstr(&sb, "nothing");
    return (u32)sb_len(&sb);
}

// Parses text into profile, adding up per part the bytes that the document set whole; 0 when it
// does not parse.
static b32 profile_read_spans(const char* text, u32 length, VovurovProfile* profile, u32 covered[PROFILE_BLOCK_COUNT]) {
    memset(profile, 0, sizeof *profile);
    for (u32 i = 0; i < PROFILE_BLOCK_COUNT; i++) covered[i] = 0;
    if (length == 0) return 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    FieldSpanList whole = {};
    whole.allocator = &scratch.allocator;
    const b32 ok = document_read_whole(text, length, &reflect_type_VovurovProfile, profile, &whole);
    for (u32 i = 0; ok && i < PROFILE_BLOCK_COUNT; i++) {
        covered[i] = document_span_cover(&whole, k_profile_blocks[i].offset, k_profile_blocks[i].size);
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

// What a whole document sets in each block: that of the document profile_write makes, so the
// check follows the writer whatever the fields' kinds.
struct ProfileCoverage {
    u32 bytes[PROFILE_BLOCK_COUNT];
};

static ProfileCoverage profile_whole_coverage_make() {
    ProfileCoverage whole = {};
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    VovurovProfile p;
    memset(&p, 0, sizeof p);
    settings_default(&p.settings);
    string32_set(&p.tag, "A#1", 3);
    StringBuilder sb;
    VovurovProfile back;
    const b32 made = profile_write(&p, &sb, &scratch.allocator) &&
                     profile_read_spans(sb_data(&sb), (u32)sb_len(&sb), &back, whole.bytes);
    tctx_temp_end(&scratch.temp);
    // Zeros would pass every document as whole.
    QV_ASSERT_MSG(made, GAME_MSG_PROFILE_COVERAGE);
    return whole;
}

// Made once, by the first parse on any thread (the language's guarded initialisation).
static const ProfileCoverage& profile_whole_coverage() {
    static const ProfileCoverage whole = profile_whole_coverage_make();
    return whole;
}

// The part's bytes as a profile without a file holds them: no tag, the default settings.
static void profile_block_default(VovurovProfile* profile, const ProfileBlockPlace& b) {
    VovurovProfile d;
    memset(&d, 0, sizeof d);
    settings_default(&d.settings);
    memcpy((u8*)profile + b.offset, (const u8*)&d + b.offset, b.size);
}

b32 profile_parse_blocks(const char* text, u32 length, VovurovProfile* profile, u32* unread) {
    u32 covered[PROFILE_BLOCK_COUNT];
    const b32 ok = profile_read_spans(text, length, profile, covered);
    if (!ok) memset(profile, 0, sizeof *profile);
    const ProfileCoverage& whole = profile_whole_coverage();
    *unread = 0;
    // Summed bytes prove a part whole only because the reader refuses a field set twice.
    for (u32 i = 0; ok && i < PROFILE_BLOCK_COUNT; i++) {
        if (covered[i] < whole.bytes[i]) *unread |= k_profile_blocks[i].block;
    }
    if (!ok) *unread = PROFILE_BLOCKS_ALL;
    tag_sanitize(&profile->tag);
    // The version read whole says whose settings these are: of another version, the settings
    // start from the defaults whole, as they always did. A version not read whole leaves the other
    // parts to be judged by themselves.
    const b32 version_unread = (*unread & PROFILE_BLOCK_VERSION) != 0;
    if (!ok || (profile->settings.version != VOVUROV_SETTINGS_VERSION && !version_unread)) {
        settings_default(&profile->settings);
        if (ok) *unread &= PROFILE_BLOCK_TAG;  // another version's settings are not ours to judge
    }
    for (const ProfileBlockPlace& b : k_profile_blocks) {
        if (ok && (*unread & b.block)) profile_block_default(profile, b);
    }
    settings_sanitize(&profile->settings);
    return ok;
}

b32 profile_parse(const char* text, u32 length, VovurovProfile* profile) {
    u32 unread = 0;
    return profile_parse_blocks(text, length, profile, &unread);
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

// Writes the profile's document to path; 0 after logging when it could not be written.
static b32 profile_write_file(const VovurovProfile* profile, const char* path, Allocator* allocator) {
    StringBuilder sb;
    const b32 ok = path && profile_write(profile, &sb, allocator) && os_write_file(path, sb_data(&sb), sb_len(&sb));
    if (!ok) QV_ERROR("vovurov", GAME_MSG_PROFILE_SAVE_FAILED, path ? path : "profile.qvt");
    return ok;
}

void profile_load(VovurovProfile* profile) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* path = profile_path(&scratch.allocator);
    // Read, aside and write-back in one turn of the folder: two games started together never take
    // one's repaired file for the other's damaged one.
    const i32 lock = data_folder_lock_own();
    OsFileData file = {};
    if (profile_path_is_folder(path) && !profile_folder_said(path)) QV_WARN("vovurov", GAME_MSG_PROFILE_FOLDER, (const char*)path);
    if (path) os_read_file(&file, path, &scratch.allocator);
    const b32 had_content = file.ok && file.size > 0;
    u32 unread = 0;
    const b32 parsed = profile_parse_blocks(had_content ? (const char*)file.data : "",
                                            had_content ? (u32)file.size : 0, profile, &unread);
    // The stored tag names files as VOVUROV_TAG does and reaches the log and the screen: it is
    // held to the same form, and one that is not a tag is damage like any other.
    if (profile->tag.len && !tag_form_valid(profile->tag.value, profile->tag.len)) {
        unread |= PROFILE_BLOCK_TAG;
        memset(&profile->tag, 0, sizeof profile->tag);
    }
    if (file.ok && !had_content) {
        // A torn write leaves an empty file: the player's settings are gone, and that is said.
        QV_WARN("vovurov", GAME_MSG_PROFILE_EMPTY, (const char*)path);
    } else if (!parsed && had_content) {
        // Kept aside, so that the next save does not write the defaults over what the player had.
        if (const char* aside = file_keep_aside(path, &scratch.allocator)) {
            QV_WARN("vovurov", GAME_MSG_PROFILE_DAMAGED, (const char*)path, aside);
        } else {
            QV_ERROR("vovurov", GAME_MSG_PROFILE_DAMAGED_NOT_KEPT, (const char*)path);
        }
    } else if (parsed && unread) {
        // Cut short, a field name or value damaged, a tag that is no tag: what was read whole
        // stands, the rest starts from the defaults, and the file is kept aside whole; what was
        // kept is written back at once, so that the next start finds it where it was.
        char kept[160], defaults[160];
        profile_block_names(PROFILE_BLOCKS_ALL & ~unread, kept, sizeof kept);
        profile_block_names(unread, defaults, sizeof defaults);
        if (const char* aside = file_keep_aside(path, &scratch.allocator)) {
            QV_WARN("vovurov", GAME_MSG_PROFILE_PARTLY_READ, (const char*)path, aside, (const char*)kept,
                    (const char*)defaults);
            profile_write_file(profile, path, &scratch.allocator);
        } else {
            QV_ERROR("vovurov", GAME_MSG_PROFILE_PARTLY_READ_NOT_KEPT, (const char*)path, (const char*)kept,
                     (const char*)defaults);
        }
    }
    data_folder_unlock(lock);
    tctx_temp_end(&scratch.temp);

    char tag[VOVUROV_TAG_ENV_CHARS];
    const i32 from_env = vovurov_tag_env_read(tag, sizeof tag);
    if (from_env == TAG_ENV_TAG) {
        string32_set(&profile->tag, tag, (u32)strlen(tag));
        QV_INFO("vovurov", GAME_MSG_PROFILE_TAG_ENV, profile->tag.value);
        return;
    }
    if (from_env == TAG_ENV_REFUSED || from_env == TAG_ENV_TOO_LONG) {
        char too_long[48];
        const char* wanted = GAME_TAG_FORM_TEXT;
        if (from_env == TAG_ENV_TOO_LONG) {
            os_getenv_head("VOVUROV_TAG", tag, sizeof tag);  // as far as the refusal shows it
            format_to_bufferf(too_long, sizeof too_long, ENV_SETTING_TOO_LONG_TEXT, (u32)(VOVUROV_TAG_ENV_CHARS - 1));
            wanted = too_long;
        }
        env_setting_refused("VOVUROV_TAG", tag, wanted,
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
    const b32 ok = profile_write_file(profile, path, &scratch.allocator);
    if (ok) QV_INFO("vovurov", GAME_MSG_PROFILE_SAVED, (const char*)path);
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
