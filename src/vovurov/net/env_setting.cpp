#include "src/vovurov/net/env_setting.h"

#include <string.h>

#include "qv/src/lib/atomic.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_log.h"

u32 env_setting_printable(const char* value, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    u32 n = 0;
    while (value && value[n] && n < ENV_SETTING_SHOWN_CHARS) n++;
    const u32 shown = log_escape_controls(value, n, 0, out, capacity);
    if (!value || !value[n]) return shown;
    StringBuilder rest;
    sb_init(&rest, out + shown, capacity - shown);
    sb_push_str(&rest, "...", 3);
    return shown + (u32)sb_len(&rest);
}

void env_setting_refused(const char* name, const char* value, const char* wanted, const char* instead) {
    char shown[ENV_SETTING_PRINTABLE_BYTES];
    env_setting_printable(value, shown, sizeof shown);
    QV_WARN("vovurov", ENV_SETTING_MSG_REFUSED, name, (const char*)shown, wanted, instead);
}

void env_setting_refused_once(u32* said, const char* name, const char* value, const char* wanted,
                              const char* instead) {
    // The name's and the value's hash together; never 0, so the first refusal is always said.
    const u64 named = wyhash(name ? name : "", name ? strlen(name) : 0, 0);
    const u64 both = wyhash(value ? value : "", value ? strlen(value) : 0, named);
    const u32 h = (u32)(both ^ (both >> 32)) | 1u;
    if (atomic_exchange(said, h) == h) return;
    env_setting_refused(name, value, wanted, instead);
}

u32 env_setting_read(const char* name, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    out[0] = 0;
    if (capacity > ENV_SETTING_READ_MAX) capacity = ENV_SETTING_READ_MAX;
    // One byte more than the longest value taken tells a value too long from one that fits.
    char head[ENV_SETTING_READ_MAX + 1];
    const u32 n = os_getenv_head(name, head, capacity + 1);
    if (n == 0) return 0;
    if (n >= capacity) {
        char wanted[48];
        format_to_bufferf(wanted, sizeof wanted, ENV_SETTING_TOO_LONG_TEXT, capacity - 1);
        env_setting_refused(name, head, wanted, ENV_SETTING_TOO_LONG_INSTEAD);
        return 0;
    }
    memcpy(out, head, n + 1);
    return n;
}

i32 env_setting_word(const char* text, u32* at, char* out, u32 capacity) {
    StringTokenizer tk;
    string_tokenizer_init(&tk, String{(char*)text, (u32)strlen(text)}, " ");
    tk.pos = *at;
    String word = {};
    const b32 found = string_tokenizer_next(&tk, &word);
    *at = tk.pos;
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
    if (!word || !word[0]) return 0;
    for (const char* c = word; *c; c++)
        if (!char_is_digit(*c)) return 0;  // the whole word, not its leading digits
    u32 v = 0;
    if (!cstr_parse_uint(word, &v) || v > max) return 0;
    *out = v;
    return 1;
}

b32 env_setting_one_number(const char* text, u32 max, u32* out) {
    if (!text) return 0;
    char word[ENV_SETTING_READ_MAX];
    u32 at = 0;
    u32 v = 0;
    if (env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_WORD || !env_setting_number(word, max, &v)) return 0;
    if (env_setting_word(text, &at, word, sizeof word) != ENV_SETTING_NO_WORD) return 0;
    *out = v;
    return 1;
}

void env_setting_instead_add(char* instead, u32 capacity, const char* part) {
    if (!instead || capacity == 0) return;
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
