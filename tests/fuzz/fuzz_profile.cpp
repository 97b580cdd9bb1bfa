// The player profile ("profile.qvt") over arbitrary bytes, read as the game reads it, then written
// as the game saves it and read back, in memory. Properties besides memory safety: whatever the file
// says, the profile read holds volumes 0 to 10, flags 0 or 1, binds -1 or a code the input state
// knows, settings of the current version and a tag terminated inside its field with no zero byte
// before its length; and saving it then loading it again gives the same profile, its tag as the
// text format writes strings (control characters as spaces; with both quote kinds, '`' as '\''),
// every block of the saved document read whole.
#include <string.h>

#include <string>

#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/profile_text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void check_binds(const i32* binds, u32 count, i32 max) {
    for (u32 i = 0; i < count; i++) FUZZ_CHECK(binds[i] >= -1 && binds[i] <= max);
}

void check_profile(const VovurovProfile* p) {
    const VovurovSettings* s = &p->settings;
    FUZZ_CHECK(s->version == VOVUROV_SETTINGS_VERSION);
    for (i32 v : {s->volume_master, s->volume_sfx, s->volume_ui, s->shake}) FUZZ_CHECK(v >= 0 && v <= VOVUROV_VOLUME_MAX);
    FUZZ_CHECK((s->hit_flash == 0 || s->hit_flash == 1) && (s->fullscreen == 0 || s->fullscreen == 1));
    check_binds(&s->keys_p1.attack, sizeof s->keys_p1 / 4, 82);
    check_binds(&s->keys_p2.attack, sizeof s->keys_p2 / 4, 82);
    check_binds(&s->pad_p1.attack, sizeof s->pad_p1 / 4, 16);
    check_binds(&s->pad_p2.attack, sizeof s->pad_p2 / 4, 16);
    FUZZ_CHECK(p->tag.len < sizeof p->tag.value && p->tag.value[p->tag.len] == 0);
    for (u32 i = 0; i < p->tag.len; i++) FUZZ_CHECK(p->tag.value[i] != 0);
}

// The tag as a document holds it.
std::string as_written(const String32Bytes& tag) {
    std::string t(tag.value, tag.len);
    const bool both = t.find('"') != std::string::npos && t.find('`') != std::string::npos;
    for (char& c : t) {
        const u8 u = (u8)c;
        if ((u < 0x20 && u != '\t') || u == 0x7F) c = ' ';
        else if (both && c == '`') c = '\'';
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size > 64 * 1024) return 0;
    VovurovProfile p;
    u32 unread = 0;
    const b32 parsed = profile_parse_blocks((const char*)data, (u32)size, &p, &unread);
    FUZZ_CHECK((unread & ~(u32)PROFILE_BLOCKS_ALL) == 0);
    FUZZ_CHECK(parsed || unread == PROFILE_BLOCKS_ALL);
    check_profile(&p);
    VovurovProfile back;
    memset(&back, 0xAB, sizeof back);
    Allocator a = fuzz_allocator();
    StringBuilder sb;
    if (profile_write(&p, &sb, &a)) {
        u32 back_unread = 1;
        FUZZ_CHECK(profile_parse_blocks(sb_data(&sb), (u32)sb_len(&sb), &back, &back_unread));
        FUZZ_CHECK(back_unread == 0);
        check_profile(&back);
        FUZZ_CHECK(memcmp(&back.settings, &p.settings, sizeof p.settings) == 0);
        FUZZ_CHECK(std::string(back.tag.value, back.tag.len) == as_written(p.tag));
    }
    fuzz_end_input();
    return 0;
}
