#include "qv/src/os/desktop/os_fonts.h"

#include <fontconfig/fontconfig.h>
#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_file.h"

// Desktop aliases that stand for the UI font and the monospace font. They always resolve to some
// installed family, so a match under them is never checked against the name asked for.
static const char* const FONT_UI_FAMILY = "sans-serif";
static const char* const FONT_MONOSPACE_FAMILY = "monospace";

struct WeightSuffix {
    u16 weight;
    const char* suffix;
};

static const WeightSuffix FONT_WEIGHT_SUFFIXES[] = {
    {100, " Thin"},   {200, " Extralight"}, {300, " Light"},     {350, " Semilight"},
    {500, " Medium"}, {600, " Semibold"},   {800, " Extrabold"}, {900, " Black"},
};

const char* os_font_weight_suffix(u16 weight) {
    for (const WeightSuffix& s : FONT_WEIGHT_SUFFIXES) {
        if (s.weight == weight) {
            return s.suffix;
        }
    }
    return nullptr;
}

static u64 fnv1a64(const u8* data, u64 size) {
    u64 h = 0xcbf29ce484222325ull;
    for (u64 i = 0; i < size; i++) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

static u32 wide_length(const u16* text, u32 capacity) {
    u32 n = 0;
    while (n < capacity && text[n]) {
        n++;
    }
    return n;
}

static u16 fold_unit(u16 c) { return (c >= 'a' && c <= 'z') ? (u16)(c - 'a' + 'A') : c; }

// The face name as UTF-8 for the font configuration.
static void face_to_utf8(const u16* face, char* out, u32 capacity) {
    u32 n = wide_length(face, OS_FONT_FACE_UNITS);
    u32 len = utf16_to_utf8(face, n, (u8*)out, capacity - 1);
    out[len < capacity - 1 ? len : capacity - 1] = 0;
}

b32 os_font_face_matches(void* matched, const u16* face) {
    if (!matched || !face) {
        return 0;
    }
    u32 n = wide_length(face, OS_FONT_FACE_UNITS);
    FcChar8* family = nullptr;
    for (int i = 0; FcPatternGetString((FcPattern*)matched, FC_FAMILY, i, &family) == FcResultMatch; i++) {
        u16 wide[OS_FONT_FACE_UNITS + 1];
        u32 len = (u32)strlen((const char*)family);
        u32 units = utf8_to_utf16(family, len, wide, OS_FONT_FACE_UNITS + 1);
        if (units != n) {
            continue;
        }
        b32 same = 1;
        for (u32 k = 0; k < n && same; k++) {
            same = fold_unit(wide[k]) == fold_unit(face[k]);
        }
        if (same) {
            return 1;
        }
    }
    return 0;
}

// The installed font that best fits the description under family (a name or an alias); null when
// the configuration gives none. The caller destroys the result.
static FcPattern* font_pattern(const char* family, i32 weight, u8 italic);

// The installed font that best fits the description under family (a name or an alias); null when
// the configuration gives none. The caller destroys the result.
static FcPattern* font_match(const char* family, i32 weight, u8 italic) {
    FcPattern* pattern = font_pattern(family, weight, italic);
    if (!pattern) {
        return nullptr;
    }
    FcResult result = FcResultNoMatch;
    FcPattern* matched = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    return matched;
}

b32 os_font_try_weight_face(OsFontDescription* description, u16 weight) {
    const char* suffix = os_font_weight_suffix(weight);
    u32 n = wide_length(description->face_name, OS_FONT_FACE_UNITS);
    if (!suffix || n == 0) {
        return 0;
    }
    u32 suffix_len = (u32)strlen(suffix);
    u16 face[OS_FONT_FACE_UNITS];
    if (n + suffix_len > OS_FONT_FACE_UNITS - 1) {
        return 0;
    }
    memcpy(face, description->face_name, n * sizeof(u16));
    for (u32 i = 0; i < suffix_len; i++) {
        face[n + i] = (u16)suffix[i];
    }
    face[n + suffix_len] = 0;
    char family[OS_FONT_FACE_UNITS * 3 + 1];
    face_to_utf8(face, family, sizeof family);
    FcPattern* matched = font_match(family, 400, description->italic);
    b32 found = matched && os_font_face_matches(matched, face);
    if (matched) {
        FcPatternDestroy(matched);
    }
    if (found) {
        memcpy(description->face_name, face, sizeof face);
        description->weight = 400;
    }
    return found;
}

// The pattern a request is matched or sorted under: the family (a name or an alias), the weight and
// slant, outline formats only (the runtime rasterises from the file's outlines), with the
// configuration's substitutions. Null when it cannot be made; the caller destroys it.
static FcPattern* font_pattern(const char* family, i32 weight, u8 italic) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) {
        return nullptr;
    }
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)family);
    if (weight > 0) {
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    }
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    return pattern;
}

// Names a file and a face of it: FNV-1a 64 of the path, continued over the face index.
static u64 font_file_key(const char* path, u32 face_index) {
    u64 h = fnv1a64((const u8*)path, strlen(path));
    for (u32 i = 0; i < 4; i++) {
        h ^= (face_index >> (8 * i)) & 0xFFu;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The low 16 bits of a pattern's index select the face of a collection; the rest names a
// variable-font instance.
static u32 font_pattern_face(FcPattern* pattern) {
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    return (u32)index & 0xFFFFu;
}

// The whole file of a matched or sorted font as an OsFont; null (logged) when it cannot be read.
static OsFont* font_from_pattern(FcPattern* matched, Allocator* allocator) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(matched, FC_FILE, 0, &file) != FcResultMatch) {
        QV_ERROR("os", OS_FONTS_MSG_FONT_GETFONTDATA_FAILED, fmt_hex(0xFFFFFFFFu));
        return nullptr;
    }
    OsFileData data = {};
    os_read_file(&data, (const char*)file, allocator);
    if (!data.ok || data.size == 0) {
        QV_ERROR("os", OS_FONTS_MSG_FONT_GETFONTDATA_FAILED, fmt_hex(data.ok ? 0u : 0xFFFFFFFFu));
        return nullptr;
    }
    OsFont* font = (OsFont*)allocator->alloc(allocator->user, sizeof(OsFont), 16, 1);
    if (!font) {
        return nullptr;
    }
    font->source = OS_FONT_SOURCE_BYTES;
    font->data = data.data;
    font->size = (u32)data.size;
    font->face_index = font_pattern_face(matched);
    font->hash = fnv1a64(data.data, data.size);
    font->file_key = font_file_key((const char*)file, font->face_index);
    return font;
}

b32 os_font_cover_begin(OsFontCover* cover, const OsFontRequest* request) {
    *cover = {};
    const char* family = FONT_UI_FAMILY;
    if (request && request->family) {
        family = request->family;
    } else if (request && request->monospace) {
        family = FONT_MONOSPACE_FAMILY;
    }
    const i32 weight = request ? (request->weight ? request->weight : (request->bold ? 700 : 400)) : 400;
    FcPattern* pattern = font_pattern(family, weight, request && request->italic ? 1 : 0);
    if (!pattern) {
        return 0;
    }
    // Untrimmed: a font that adds nothing to the ones before it may still be the one the caller
    // has not opened yet.
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) {
        return 0;
    }
    cover->sorted = sorted;
    cover->count = sorted->nfont > 0 ? (u32)sorted->nfont : 0;
    return 1;
}

// Whether the pattern's file is a TrueType or OpenType one, the form whose bytes a caller reads
// faces from; a pattern that does not say is taken to be.
static b32 font_pattern_sfnt(FcPattern* pattern) {
    FcChar8* format = nullptr;
    if (FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return 1;
    }
    return strcmp((const char*)format, "TrueType") == 0 || strcmp((const char*)format, "CFF") == 0;
}

b32 os_font_cover_next(OsFontCover* cover, u32 code_point, OsFontCandidate* out) {
    *out = {};
    const FcFontSet* sorted = (const FcFontSet*)cover->sorted;
    while (sorted && cover->next < cover->count) {
        const u32 i = cover->next++;
        FcPattern* candidate = sorted->fonts[i];
        FcCharSet* charset = nullptr;
        FcBool outline = FcFalse;
        FcChar8* file = nullptr;
        if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &charset) != FcResultMatch ||
            !FcCharSetHasChar(charset, code_point)) {
            continue;
        }
        if (FcPatternGetBool(candidate, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) {
            continue;
        }
        if (!font_pattern_sfnt(candidate) || FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch) {
            continue;
        }
        out->face_index = font_pattern_face(candidate);
        out->file_key = font_file_key((const char*)file, out->face_index);
        out->size = os_file_size((const char*)file);
        out->position = i;
        return 1;
    }
    return 0;
}

OsFont* os_font_cover_open(const OsFontCover* cover, const OsFontCandidate* candidate, Allocator* allocator) {
    const FcFontSet* sorted = (const FcFontSet*)cover->sorted;
    if (!sorted || candidate->position >= cover->count) {
        return nullptr;
    }
    return font_from_pattern(sorted->fonts[candidate->position], allocator);
}

void os_font_cover_end(OsFontCover* cover) {
    if (cover->sorted) {
        FcFontSetDestroy((FcFontSet*)cover->sorted);
    }
    *cover = {};
}

OsFont* os_font_open_system(const OsFontRequest* request, Allocator* allocator) {
    OsFontDescription description = {};
    const char* family = nullptr;  // the family to match under
    b32 check_family = 0;
    char face_utf8[OS_FONT_FACE_UNITS * 3 + 1];

    if (request && request->family) {
        u32 len = (u32)strlen(request->family);
        u32 units = utf8_to_utf16((const u8*)request->family, len, nullptr, 0);
        if (units + 1 > OS_FONT_FACE_UNITS) {
            QV_ERROR("os", OS_FONTS_MSG_FONT_FAMILY_NAME_CONVERSION);
            return nullptr;
        }
        utf8_to_utf16((const u8*)request->family, len, description.face_name, OS_FONT_FACE_UNITS);
        description.weight = request->weight ? request->weight : (request->bold ? 700 : 400);
        description.italic = request->italic ? 1 : 0;
        check_family = 1;
    } else if (request && request->monospace) {
        family = FONT_MONOSPACE_FAMILY;
        description.weight = request->weight ? request->weight : (request->bold ? 700 : 400);
        description.italic = request->italic ? 1 : 0;
    } else {
        family = FONT_UI_FAMILY;
        if (request) {
            description.weight = request->weight ? request->weight : (request->bold ? 700 : 0);
            description.italic = request->italic ? 1 : 0;
        }
    }

    if (request && check_family && os_font_weight_suffix(request->weight)) {
        os_font_try_weight_face(&description, request->weight);
    }
    if (check_family) {
        face_to_utf8(description.face_name, face_utf8, sizeof face_utf8);
        family = face_utf8;
    }

    FcPattern* matched = font_match(family, description.weight, description.italic);
    if (!matched) {
        if (family == FONT_UI_FAMILY) {
            QV_ERROR("os", OS_FONTS_MSG_FONT_SPI_GETNONCLIENTMETRICS_FAILED, fmt_hex(0u));
        } else {
            QV_ERROR("os", OS_FONTS_MSG_FONT_CREATEFONTINDIRECTW_FAILED);
        }
        return nullptr;
    }
    // The configuration always substitutes something; another family means this one is not installed.
    if (check_family && !os_font_face_matches(matched, description.face_name)) {
        FcPatternDestroy(matched);
        return nullptr;
    }
    OsFont* font = font_from_pattern(matched, allocator);
    FcPatternDestroy(matched);
    return font;
}

u32 os_font_source(const OsFont* font) { return font->source; }

const u8* os_font_bytes(const OsFont* font, u32* out_size, u32* out_face_index) {
    if (!font || font->source != OS_FONT_SOURCE_BYTES) {
        return nullptr;
    }
    if (out_size) {
        *out_size = font->size;
    }
    if (out_face_index) {
        *out_face_index = font->face_index;
    }
    return font->data;
}

u64 os_font_hash(const OsFont* font) { return font->hash; }

void os_font_close(OsFont* font) { (void)font; }

#define FONT_OUTLINES_ONLY(name) \
    QV_FATAL("assert triggered: " name ": OUTLINES-only API; linux always reports OS_FONT_SOURCE_BYTES (fontconfig)")

b32 os_font_metrics(const OsFont*, OsFontMetrics*) {
    FONT_OUTLINES_ONLY("os_font_metrics");
    return 0;
}

u32 os_font_glyph_index(const OsFont*, u32) {
    FONT_OUTLINES_ONLY("os_font_glyph_index");
    return 0;
}

i32 os_font_glyph_advance(const OsFont*, u32) {
    FONT_OUTLINES_ONLY("os_font_glyph_advance");
    return 0;
}

i32 os_font_kern(const OsFont*, u32, u32) {
    FONT_OUTLINES_ONLY("os_font_kern");
    return 0;
}

b32 os_font_glyph_outline(const OsFont*, u32, OsFontMoveFn, OsFontLineFn, OsFontQuadFn, OsFontCubicFn, void*) {
    FONT_OUTLINES_ONLY("os_font_glyph_outline");
    return 0;
}

const u8* os_font_kern_tables(const OsFont*, u32* out_size) {
    if (out_size) {
        *out_size = 0;
    }
    FONT_OUTLINES_ONLY("os_font_kern_tables");
    return nullptr;
}
