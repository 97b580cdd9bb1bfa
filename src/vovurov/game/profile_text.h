// The player profile's document ("profile.qvt") as text, for what reads or writes it without the file.
#pragma once

#include "qv/src/lib/memory.h"

struct StringBuilder;
struct VovurovProfile;

// The profile's document as profile_save writes it, into out (made from allocator). 0 without memory.
b32 profile_write(const VovurovProfile* profile, StringBuilder* out, Allocator* allocator);

// The profile's blocks, each read whole or not at all (profile_parse_blocks).
enum ProfileBlock : u32 {
    PROFILE_BLOCK_TAG = 1u << 0,
    PROFILE_BLOCK_SETTINGS = 1u << 1,  // the settings' own values: version, volumes, shake, flags
    PROFILE_BLOCK_KEYS_P1 = 1u << 2,
    PROFILE_BLOCK_KEYS_P2 = 1u << 3,
    PROFILE_BLOCK_PAD_P1 = 1u << 4,
    PROFILE_BLOCK_PAD_P2 = 1u << 5,
    PROFILE_BLOCKS_ALL = (1u << 6) - 1,
};
#define PROFILE_BLOCK_COUNT 6

// profile_parse, also telling which blocks the document did not hold whole (*unread, a mask of
// ProfileBlock): a block that was not read whole, or not at all, starts from its defaults. A
// document that does not parse gives 0 with every block unread.
b32 profile_parse_blocks(const char* text, u32 length, VovurovProfile* profile, u32* unread);
// The names of the blocks in mask, comma-separated ("nothing" for none), into out; its length.
u32 profile_block_names(u32 mask, char* out, u32 capacity);
