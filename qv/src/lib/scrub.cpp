#include "qv/src/lib/scrub.h"

#include <string.h>

#define SCRUB_DRIVE_NAME_MAX 64u

u8 scrub_ascii_lower(u8 c) { return c >= 'A' && c <= 'Z' ? (u8)(c + 32) : c; }

b32 scrub_is_word_char(u8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

static b32 scrub_is_home_char(u8 c) { return scrub_is_word_char(c) || c >= 0x80; }

b32 scrub_is_separator(u8 c) { return c == '/' || c == '\\'; }

b32 scrub_is_name_char(u8 c) {
    if (c < 0x20 || scrub_is_separator(c)) return 0;
    return strchr("\"*+,:;<=>?[]|", c) == nullptr;
}

u32 scrub_separator_length(const char* text, u32 length, u32 position) {
    if (position >= length) return 0;
    if (text[position] == '/') return 1;
    if (text[position] != '\\') return 0;
    return position + 1 < length && text[position + 1] == '\\' ? 2 : 1;
}

b32 scrub_match_nocase(const char* text, u32 length, u32 index, const char* word) {
    for (u32 i = 0; word[i]; i++) {
        if (index + i >= length || scrub_ascii_lower((u8)text[index + i]) != (u8)word[i]) return 0;
    }
    return 1;
}

u32 scrub_match_home(const char* text, u32 end, u32 start) {
    u32 at;
    if (scrub_match_nocase(text, end, start, "/users/")) {
        at = start + 7;
    } else if (scrub_match_nocase(text, end, start, "/home/")) {
        at = start + 6;
    } else {
        return 0;
    }
    const u32 name = at;
    while (at < end && scrub_is_home_char((u8)text[at])) at++;
    return at > name ? at : 0;
}

u32 scrub_match_drive_users(const char* text, u32 length, u32 position) {
    u32 at = position;
    if (at + 1 >= length) return 0;
    const u8 letter = (u8)text[at];
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) || text[at + 1] != ':') return 0;
    at += 2;
    u32 sep = scrub_separator_length(text, length, at);
    if (!sep) return 0;
    at += sep;
    if (!scrub_match_nocase(text, length, at, "users")) return 0;
    at += 5;
    sep = scrub_separator_length(text, length, at);
    if (!sep) return 0;
    at += sep;
    const u32 name = at;
    u32 space = 0;
    b32 has_space = 0;
    while (at < length && at - name < SCRUB_DRIVE_NAME_MAX + 1) {
        const u8 c = (u8)text[at];
        if (!scrub_is_name_char(c)) break;
        if (at - name == SCRUB_DRIVE_NAME_MAX) break;  // the 65th byte of the name
        if (c == ' ' && !has_space) {
            has_space = 1;
            space = at;
        }
        at++;
    }
    if (at == name) return 0;
    if (at < length && scrub_is_separator((u8)text[at])) return at;  // a whole name ends at its separator
    if (has_space) return space > name ? space : 0;
    return at;
}

u32 scrub_user_paths(char* text, u32 length) {
    if (!text) return 0;
    u32 i = 0;
    u32 j = 0;
    while (i < length) {
        const u32 home = scrub_match_home(text, length, i);
        if (home) {
            text[j++] = '~';
            i = home;
            continue;
        }
        // A drive letter must not be the end of a longer word. text[i - 1] is still the input
        // byte: writes only reach it while nothing has been replaced, and then they copy it.
        const u32 drive = (i > 0 && scrub_is_word_char((u8)text[i - 1])) ? 0 : scrub_match_drive_users(text, length, i);
        if (drive) {
            text[j++] = '~';
            i = drive;
            continue;
        }
        text[j++] = text[i++];
    }
    return j;
}

u32 scrub_user_paths_after_first_line(char* text, u32 length) {
    if (!text) return 0;
    const char* eol = (const char*)memchr(text, '\n', length);
    if (!eol) return 0;
    const u32 skip = (u32)(eol - text) + 1;
    memmove(text, text + skip, length - skip);
    return scrub_user_paths(text, length - skip);
}

b32 scrub_parse_decimal(const char* s, u64* out) {
    if (!s || !s[0]) return 0;
    u64 v = 0;
    for (const char* p = s; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        v = v * 10 + (u64)(*p - '0');
    }
    *out = v;
    return 1;
}
