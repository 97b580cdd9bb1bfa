/*
 * Screens player names against a word list, checks the shape of a whole tag and turns typed text
 * into a name. The screen searches two upper-cased scratch copies of the name, one as typed and
 * one with digits read as letters, and a hit in either blocks it. The three public functions share
 * nothing and do not call each other, so a name built from typed text is neither screened nor
 * numbered until the caller does it.
 */
#include "src/vovurov/net/tag_rules.h"

#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// Words that contain a blocked entry but are innocent; blanked before the search.
static const char* const k_tag_exempt[] = {
    "SPICE", "SPICY", "RACCOON", "COCOON", "TYCOON", "PAKISTAN", "MAGAZIN", "RETARDANT",
};

// Entries matched anywhere inside the upper-cased name. Grouped: slurs against Black people (9);
// ethnic and racial slurs (17); homophobic and transphobic slurs (5); an ableist slur (1); names,
// slogans and codes of Nazism and white supremacy (25); an antisemitic term for non-Jews (1); a
// political slogan's acronym (1).
static const char* const k_tag_blocked[] = {
    "NIGGER", "NIGGA", "NIGGAH", "NIGGAZ", "NIGGUH", "NIGLET", "NIGNOG", "COON", "JIGABOO",
    "KIKE", "KYKE", "HEEB", "SPIC", "WETBACK", "BEANER", "CHINK", "GOOK", "ZIPPERHEAD", "TOWELHEAD",
    "RAGHEAD", "CAMELJOCKEY", "PAKI", "GYPPO", "ABBO", "REDSKIN", "SQUAW",
    "FAGGOT", "FAGOT", "DYKE", "TRANNY", "SHEMALE",
    "RETARD",
    "HITLER", "SIEGHEIL", "HEILHITLER", "NAZI", "AUSCHWITZ", "DACHAU", "TREBLINKA", "BUCHENWALD",
    "HIMMLER", "GOEBBELS", "MENGELE", "EICHMANN", "HEYDRICH", "KKK", "KUKLUXKLAN", "WHITEPOWER",
    "WHITEPRIDE", "GASTHEJEWS", "RAHOWA", "WPWW", "1488", "14WORDS", "HH88", "88HH", "ZYKLONB",
    "GOYIM",
    "MAGA",
};
// A word added to or taken from either list needs its count changed here too, or the build stops.
static_assert(sizeof k_tag_exempt / sizeof k_tag_exempt[0] == 8, "eight exempt words");
static_assert(sizeof k_tag_blocked / sizeof k_tag_blocked[0] == 59, "59 blocked entries");

static u32 tag_cstr_len(const char* s) {
    u32 n = 0;
    while (s[n]) n++;
    return n;
}

// First position of word in text[0..n), or -1.
static i32 tag_find(const char* text, u32 n, const char* word, u32 wn) {
    // An empty word must count as not found: the blanking loop in tag_copy_blocked would otherwise
    // find it at 0 for ever.
    if (wn == 0 || wn > n) return -1;
    for (u32 i = 0; i + wn <= n; i++) {
        u32 k = 0;
        while (k < wn && text[i + k] == word[k]) k++;
        if (k == wn) return (i32)i;
    }
    return -1;
}

// Changes copy in place. An exempt word is blanked with as many dots, so the letters around it
// cannot join into a new word, and since no entry holds a dot, each pass leaves fewer occurrences
// and the loop ends. TYCOON becomes six dots and passes; TYCOONMAGA still fails on the MAGA left
// over.
static b32 tag_copy_blocked(char* copy, u32 n) {
    for (const char* word : k_tag_exempt) {
        const u32 wn = tag_cstr_len(word);
        for (i32 at = tag_find(copy, n, word, wn); at >= 0; at = tag_find(copy, n, word, wn)) {
            for (u32 k = 0; k < wn; k++) copy[at + k] = '.';
        }
    }
    for (const char* entry : k_tag_blocked) {
        if (tag_find(copy, n, entry, tag_cstr_len(entry)) >= 0) return 1;
    }
    return 0;
}

b32 tag_name_blocked(const char* tag) {
    if (!tag) return 0;
    u32 n = 0;
    while (tag[n] && tag[n] != '#') n++;
    if (n == 0) return 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* a = (char*)scratch.allocator.alloc(scratch.allocator.user, n + 1, 16, 1);
    char* b = (char*)scratch.allocator.alloc(scratch.allocator.user, n + 1, 16, 1);
    b32 blocked = 0;
    if (a && b) {
        for (u32 i = 0; i < n; i++) {
            char c = tag[i];
            a[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
            // M4GA is found only in b, as MAGA, while 1488 is found only in a, because b holds
            // IA88.
            switch (a[i]) {
                case '0': b[i] = 'O'; break;
                case '1': b[i] = 'I'; break;
                case '3': b[i] = 'E'; break;
                case '4': b[i] = 'A'; break;
                case '5': b[i] = 'S'; break;
                case '7': b[i] = 'T'; break;
                default: b[i] = a[i]; break;
            }
        }
        blocked = tag_copy_blocked(a, n) || tag_copy_blocked(b, n);
    }
    tctx_temp_end(&scratch.temp);
    return blocked;
}

static b32 tag_is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

b32 tag_form_valid(const char* text, u32 len) {
    if (!text || len < 5 || len > TAG_MAX) return 0;
    const u32 name = len - 4;
    if (name > TAG_NAME_MAX) return 0;
    for (u32 i = 0; i < name; i++) {
        if (!tag_is_name_char(text[i])) return 0;
    }
    const char* num = text + name;
    return num[0] == '#' && num[1] >= '1' && num[1] <= '9' && num[2] >= '0' && num[2] <= '9' && num[3] >= '0' &&
           num[3] <= '9';
}

// Characters that are neither letters nor digits are skipped without ending the name, so "ann#12"
// gives ANN12. Null text gives an empty name and 0.
u32 tag_name_from_entry(const char* typed, char* out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    u32 n = 0;
    for (u32 i = 0; typed && typed[i] && n < TAG_NAME_MAX && n + 1 < capacity; i++) {
        char c = typed[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
        if (tag_is_name_char(c)) out[n++] = c;
    }
    out[n] = 0;
    return n;
}
