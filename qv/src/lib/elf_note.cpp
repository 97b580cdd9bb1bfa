/*
 * Steps from note to note using each header's own sizes, and leaves the outputs untouched unless a
 * build id matches.
 */
#include "qv/src/lib/elf_note.h"

static u32 le32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

b32 elf_note_find_build_id(const u8* area, u64 size, u64* out_offset, u32* out_length) {
    if (!area || size < 12) return 0;
    u64 at = 0;
    while (at + 12 <= size) {
        const u64 name_size = le32(area + at);
        const u64 desc_size = le32(area + at + 4);
        const u32 type = le32(area + at + 8);
        const u64 name_at = at + 12;
        // Sizes round up to 4, in 64 bits so that u32 values cannot wrap: name size 4 and
        // descriptor size 20 put the descriptor at 16 and the end at 36.
        const u64 desc_at = name_at + ((name_size + 3) & ~3ull);
        const u64 end = desc_at + ((desc_size + 3) & ~3ull);
        if (end > size || desc_at + desc_size > size) return 0;
        if (type == 3 && name_size == 4 && area[name_at] == 'G' && area[name_at + 1] == 'N' &&
            area[name_at + 2] == 'U' && area[name_at + 3] == 0 && desc_size >= 1 &&
            desc_size <= ELF_BUILD_ID_MAX_BYTES) {
            *out_offset = desc_at;
            *out_length = (u32)desc_size;
            return 1;
        }
        at = end;
    }
    return 0;
}
