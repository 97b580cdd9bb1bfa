/*
 * Reads and checks the text of settings. Most functions pass straight to the engine's own setting
 * helpers, adding this game's tag where a refusal is reported. The rest split a value into words,
 * accept a strict 0 or 1, and build up the list that tells what is used instead of a refused
 * value.
 */
#include "src/vovurov/net/env_setting.h"

#include <string.h>

#include "qv/src/lib/number.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_env.h"

u32 env_setting_printable(const char* value, char* out, u32 capacity) {
    return os_setting_printable(value, out, capacity);
}

void env_setting_refused(const char* name, const char* value, const char* wanted, const char* instead) {
    os_setting_refused(ENV_SETTING_TAG, name, value, wanted, instead);
}

void env_setting_refused_once(u32* said, const char* name, const char* value, const char* wanted,
                              const char* instead) {
    os_setting_refused_once(said, ENV_SETTING_TAG, name, value, wanted, instead);
}

u32 env_setting_read(const char* name, char* out, u32 capacity) {
    return os_setting_read(ENV_SETTING_TAG, name, out, capacity, ENV_SETTING_TOO_LONG_INSTEAD);
}

// The tokenizer is rebuilt on each call and resumes from *at, so the caller must keep that
// position between calls. It moves on even past a word that is too long, which leaves out empty
// rather than cut short.
i32 env_setting_word(const char* text, u32* at, char* out, u32 capacity) {
    StringTokenizer tk;
    string_tokenizer_init(&tk, String{(char*)text, (u32)strlen(text)}, " ");
    tk.pos = *at;
    String word = {};
    const b32 found = string_tokenizer_next(&tk, &word);
    *at = tk.pos;
    // Strictly less, to leave room for the terminator: a capacity of 4 takes "abc" but not "abcd".
    const b32 fits = word.len < capacity;
    if (capacity) {
        const u32 n = fits ? word.len : 0;
        if (n) memcpy(out, word.value, n);
        out[n] = 0;
    }
    if (!found) return ENV_SETTING_NO_WORD;
    return fits ? ENV_SETTING_WORD : ENV_SETTING_WORD_TOO_LONG;
}

b32 env_setting_number(const char* word, u32 max, u32* out) {
    // The whole word, not its leading digits, and no space around it.
    return word && !strchr(word, ' ') && os_setting_number(word, max, out);
}

b32 env_setting_one_number(const char* text, u32 max, u32* out) { return os_setting_number(text, max, out); }

b32 env_setting_switch(const char* text, u32* on) {
    // The order matters: an empty text fails on its first character, before text[1] is looked at.
    // "10" is refused, and a refusal leaves *on untouched.
    if (!text || (text[0] != '0' && text[0] != '1') || text[1]) return 0;
    *on = (u32)(text[0] - '0');
    return 1;
}

void env_setting_instead_add(char* instead, u32 capacity, const char* part) {
    if (!instead || capacity == 0) return;
    // Bounding the scan by capacity - 1 leaves the builder at least one byte, even when the list
    // is already full.
    const u32 n = (u32)strnlen(instead, capacity - 1);
    StringBuilder sb;
    sb_init(&sb, instead + n, capacity - n);
    if (n) sb_push_str(&sb, ", ", 2);
    sb_push_cstr(&sb, part);
}

void env_setting_instead_words(char* instead, u32 capacity, u32 taken) {
    char part[32];
    format_to_bufferf(part, sizeof part, "the first % words", taken);
    env_setting_instead_add(instead, capacity, part);
}
