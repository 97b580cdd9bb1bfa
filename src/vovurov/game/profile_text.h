// The player profile's document ("profile.qvt") as text, for what reads or writes it without the file.
#pragma once

#include "qv/src/lib/memory.h"

struct StringBuilder;
struct VovurovProfile;

// The profile's document as profile_save writes it, into out (made from allocator). 0 without memory.
b32 profile_write(const VovurovProfile* profile, StringBuilder* out, Allocator* allocator);

// The profile's parts, each read whole or taken from the defaults: the tag, each of the settings'
// own values, and each player's key binds and pad binds as one set (binds taken one by one could
// put two actions on one key).
enum ProfileBlock : u32 {
    PROFILE_BLOCK_TAG = 1u << 0,
    PROFILE_BLOCK_VERSION = 1u << 1,
    PROFILE_BLOCK_VOLUME_MASTER = 1u << 2,
    PROFILE_BLOCK_VOLUME_SFX = 1u << 3,
    PROFILE_BLOCK_VOLUME_UI = 1u << 4,
    PROFILE_BLOCK_SHAKE = 1u << 5,
    PROFILE_BLOCK_HIT_FLASH = 1u << 6,
    PROFILE_BLOCK_FULLSCREEN = 1u << 7,
    PROFILE_BLOCK_KEYS_P1 = 1u << 8,
    PROFILE_BLOCK_KEYS_P2 = 1u << 9,
    PROFILE_BLOCK_PAD_P1 = 1u << 10,
    PROFILE_BLOCK_PAD_P2 = 1u << 11,
    PROFILE_BLOCK_SETTINGS = ((1u << 8) - 1) & ~1u,  // the settings' own values: version to fullscreen
    PROFILE_BLOCKS_ALL = (1u << 12) - 1,
};
#define PROFILE_BLOCK_COUNT 12

// profile_parse, also telling which parts the document did not hold whole (*unread, a mask of
// ProfileBlock): a part whose line was missing, or whose value was not written as the profile
// writes it (a stray character, a string cut before its closing quote), starts from its defaults.
// A document that does not parse gives 0 with every part unread.
b32 profile_parse_blocks(const char* text, u32 length, VovurovProfile* profile, u32* unread);
// The names of the parts in mask, comma-separated ("settings" for all of the settings' own values,
// "nothing" for none), into out; its length.
u32 profile_block_names(u32 mask, char* out, u32 capacity);
