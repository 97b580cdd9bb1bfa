// Font families: creation, style resolution (nearest cooked style, OS faces opened on demand),
// fallback candidates, font words and the per-code-point fallback search.
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "qv/src/os/os_thread.h"

// An installed font searched for a missing character is read into an arena of its own; a file the
// runtime's arena could not take a copy of is not read at all.
#define UI_FONT_COVER_READ_RESERVE FONT_RUNTIME_RESERVE
#define UI_FONT_COVER_READ_COMMIT (64u << 10)
#define UI_FONT_COVER_MAX_BYTES (FONT_RUNTIME_RESERVE - (1u << 20))

#define UI_FAMILY_SYSTEM_NAME "os-system"
#define UI_FAMILY_MONO_NAME "os-mono"
#define UI_FAMILY_SYSTEM_FACE "<system>"

// ---------------------------------------------------------------------------
// Creation

static u64 ui_family_add(UISystem* ui, UIFamily* record) {
    record->ui = ui;
    return handle_array_add_as<UIFamily>(&ui->families, record);
}

u64 ui_load_family(UISystem* ui, const char* path) {
    QV_ASSERT_MSG(ui->assets, UI_FONT_MSG_NEED_ASSETS_FAMILY);
    UIFamily record = {};
    const u64 handle = ui_family_add(ui, &record);
    UIFamily* family = ui_family_get(ui, handle);
    AssetLoadDesc d = {};
    d.path = path;
    d.on_ready = ui_on_family_loaded;
    d.tag = "UIFontFamilyBlobAsset";
    d.user_data = family;
    family->asset = asset_load(ui->assets, &d);
    return handle;
}

u64 ui_family_os(UISystem* ui, const char* name, const char* cache_dir) {
    UIFamily record = {};
    record.os_backed = 1;
    record.os_name = name;
    record.cache_dir = cache_dir;
    string64_set_cstr(&record.name, name ? name : UI_FAMILY_SYSTEM_NAME);
    return ui_family_add(ui, &record);
}

u64 ui_family_os_list(UISystem* ui, const char* const* names, u32 count, const char* cache_dir) {
    if (count == 0 || !names) return ui_family_os(ui, nullptr, cache_dir);
    UIFamily record = {};
    record.os_backed = 1;
    record.cache_dir = cache_dir;
    record.os_name_count = count < UI_FAMILY_OS_NAMES ? count : UI_FAMILY_OS_NAMES;
    for (u32 i = 0; i < record.os_name_count; ++i) {
        const u64 n = strlen(names[i]);
        record.os_names[i] = (char*)arena_push(ui->arena, n + 1, 16, 1);
        memcpy(record.os_names[i], names[i], n);
    }
    record.os_name = record.os_names[0];
    string64_set_cstr(&record.name, record.os_name);
    return ui_family_add(ui, &record);
}

u64 ui_family_os_mono(UISystem* ui, const char* cache_dir) {
    UIFamily record = {};
    record.os_backed = 1;
    record.monospace = 1;
    record.cache_dir = cache_dir;
    string64_set_cstr(&record.name, UI_FAMILY_MONO_NAME);
    return ui_family_add(ui, &record);
}

u64 ui_system_family(UISystem* ui) {
    if (!ui->system_family_made) {
        ui->system_family_made = 1;
        ui->system_family = ui_family_os(ui, nullptr, nullptr);
    }
    return ui->system_family;
}

// ---------------------------------------------------------------------------
// Styles

u16 ui_style_weight(u16 weight) {
    if (weight == 0) return 400;
    u32 w = ((u32)weight + 50) / 100 * 100;
    if (w < 100) w = 100;
    if (w > 900) w = 900;
    return (u16)w;
}

u8 ui_style_stretch(u8 stretch) {
    if (stretch == 0) return 5;
    return stretch > 9 ? 9 : stretch;
}

OsFontRequest ui_font_os_request(const char* family_name, UIFontStyle style) {
    OsFontRequest r = {};
    r.family = family_name;
    r.weight = (u16)ui_style_key_weight(style);
    r.italic = ui_style_key_italic(style);
    const u32 stretch = ui_style_key_stretch(style);
    r.variant = (u8)(stretch == 5 ? 0 : stretch);
    r.bold = r.weight >= 600;
    return r;
}

static u32 ui_abs_diff(u32 a, u32 b) { return a > b ? a - b : b - a; }

UIFamilyStyle* ui_family_style_match(UIFamily* family, UIFontStyle style) {
    // The nearest style in one pass: each style's rank packs, from the most significant part down,
    // its stretch distance, whether its italic flag differs, its weight distance and its weight, so
    // the smallest rank is the nearest stretch, then the italic match, then the nearest and lighter
    // weight; on equal ranks the first style stays. Every label of a family's style resolves here.
    const u32 want_w = ui_style_key_weight(style) ? ui_style_key_weight(style) : 400;
    const u32 want_s = ui_style_key_stretch(style) ? ui_style_key_stretch(style) : 5;
    const u32 want_i = ui_style_key_italic(style) != 0;
    UIFamilyStyle* best = nullptr;
    u64 best_rank = ~0ull;
    for (u32 i = 0; i < family->style_count; ++i) {
        const UIFontStyle k = family->styles[i].key;
        const u32 s = ui_style_key_stretch(k) ? ui_style_key_stretch(k) : 5;
        const u32 w = ui_style_key_weight(k) ? ui_style_key_weight(k) : 400;
        const u32 other = (ui_style_key_italic(k) != 0) != want_i;
        const u64 rank = (u64)ui_abs_diff(s, want_s) << 33 | (u64)other << 32 | (u64)ui_abs_diff(w, want_w) << 16 | w;
        if (rank < best_rank) {
            best_rank = rank;
            best = &family->styles[i];
        }
    }
    return best;
}

// The font handle a new OS font becomes, with the family's cache folder (else the system's).
// The family's own cache folder, else the system's; null for none.
static const char* ui_family_cache(UISystem* ui, const UIFamily* family) {
    const char* dir = family->cache_dir ? family->cache_dir : ui_font_cache_dir(ui);
    return dir && dir[0] ? dir : nullptr;
}

static u64 ui_family_load_os_font(UISystem* ui, const UIFamily* family, OsFont* font) {
    return ui_load_font_os(ui, font, ui_family_cache(ui, family));
}

UIFamilyStyle* ui_family_resolve(UISystem* ui, UIFamily* family, UIFontStyle style) {
    const u16 weight = ui_style_weight((u16)ui_style_key_weight(style));
    const u8 stretch = ui_style_stretch((u8)ui_style_key_stretch(style));
    const u32 italic = ui_style_key_italic(style) ? 1 : 0;
    const UIFontStyle key = ui_style_key(weight, italic, stretch);
    for (u32 i = 0; i < family->style_count; ++i)
        if (family->styles[i].key == key) return &family->styles[i];
    if (family->style_count >= UI_FAMILY_STYLES) {
        QV_ERROR("ui", UI_FONT_MSG_STYLE_CACHE_FULL);
        return nullptr;
    }
    Allocator a;
    arena_allocator(&a, ui->arena);
    OsFont* font = nullptr;
    for (;;) {
        OsFontRequest r = ui_font_os_request(family->os_name, key);
        r.monospace = family->monospace;
        font = os_font_open_system(&r, &a);
        if (font || family->name_chosen || family->os_name_count == 0) break;
        // First resolution of a name list: the next name, then the system's default face.
        if (family->os_name_index + 1 < family->os_name_count) {
            family->os_name = family->os_names[++family->os_name_index];
        } else if (family->os_name) {
            family->os_name = nullptr;
            family->os_name_index = family->os_name_count;
        } else {
            break;
        }
    }
    if (family->os_name_count && !family->name_chosen) {
        family->name_chosen = 1;
        QV_INFO("ui", UI_FONT_MSG_FAMILY_USING, family->os_name ? family->os_name : UI_FAMILY_SYSTEM_FACE);
    }
    if (!font) {
        QV_ERROR("ui", UI_FONT_MSG_OS_OPEN_FAILED, family->os_name ? family->os_name : UI_FAMILY_SYSTEM_FACE);
        return nullptr;
    }
    const u64 handle = ui_family_load_os_font(ui, family, font);
    if (!handle_array_is_valid(&ui->fonts, handle)) return nullptr;
    UIFamilyStyle* s = &family->styles[family->style_count++];
    memset(s, 0, sizeof(*s));
    s->key = key;
    s->font = handle;
    return s;
}

UIFamilyStyle* ui_family_style(UISystem* ui, UIFamily* family, UIFontStyle style) {
    if (!family) return nullptr;
    if (family->os_backed) return ui_family_resolve(ui, family, style);
    if (family->style_count == 0) return nullptr;
    UIFamilyStyle* s = ui_family_style_match(family, style);
    if (s && !s->font && ui->assets && s->font_asset) s->font = ui_font_for_asset(ui, s->font_asset);
    return s;
}

u64 ui_family_font(UISystem* ui, u64 family, UIFontStyle style) {
    UIFamilyStyle* s = ui_family_style(ui, ui_family_get(ui, family), style);
    return s ? s->font : 0;
}

b32 ui_family_font_ready(UISystem* ui, u64 family, UIFontStyle style) {
    UIFamily* f = ui_family_get(ui, family);
    if (!f) return 0;
    if (f->os_backed) return 1;
    UIFamilyStyle* s = ui_family_style(ui, f, style);
    return s && s->font && ui_font_ready(ui, s->font);
}

// ---------------------------------------------------------------------------
// Fallback candidates

// The first entry of a sorted key list at or above key.
static u32 ui_keys_lower(const DynArray<u64>* m, u64 key) {
    u32 lo = 0, hi = m->length;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (m->items[mid] < key) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

static b32 ui_keys_has(const DynArray<u64>* m, u64 key) {
    const u32 at = ui_keys_lower(m, key);
    return at < m->length && m->items[at] == key;
}

static void ui_keys_add(DynArray<u64>* m, u64 key) {
    const u32 at = ui_keys_lower(m, key);
    if (at < m->length && m->items[at] == key) return;
    if (!m->allocator) return;  // a system made without its font state
    m->items = (u64*)array_grow(m->items, &m->capacity, m->length + 1, sizeof(u64), 0, m->allocator, 0);
    memmove(m->items + at + 1, m->items + at, (u64)(m->length - at) * sizeof(u64));
    m->items[at] = key;
    m->length += 1;
}


u32 ui_family_os_fallback_count(const UIFamily* f) {
    if (!f->name_chosen || f->os_name_index + 1 >= f->os_name_count) return 0;
    return f->os_name_count - f->os_name_index - 1;
}

u32 ui_family_fallback_count(const UIFamily* f) { return ui_family_os_fallback_count(f) + 1 + f->fallback_count; }

// Whether same holds for the style's own font or one of its fallbacks.
template <typename Same>
static b32 ui_style_holds(const UIFamilyStyle* style, Same same) {
    if (same(style->font)) return 1;
    for (u32 i = 0; i < style->fallback_count; ++i)
        if (same(style->fallbacks[i].font)) return 1;
    return 0;
}

b32 ui_family_has_font(UISystem* ui, const UIFamilyStyle* style, u64 font, u64 os_hash) {
    return ui_style_holds(style, [&](u64 other) {
        if (other == font) return true;
        if (!os_hash) return false;
        const UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, other);
        return f && f->os_font_hash == os_hash;
    });
}

// Whether the style holds a font read from that file and face.
static b32 ui_family_has_file(UISystem* ui, const UIFamilyStyle* style, u64 file_key) {
    return ui_style_holds(style, [&](u64 other) {
        const UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, other);
        return f && f->os_file_key == file_key;
    });
}

u32 ui_family_fallback_open(UISystem* ui, const UIFontChain* chain, u32 candidate, u64* out_font) {
    *out_font = 0;
    const UIFamily* family = chain->family;
    const UIFamilyStyle* style = chain->style;
    if (!family || !style) return UI_FALLBACK_NOTHING;
    const u32 os_count = ui_family_os_fallback_count(family);
    if (candidate < os_count) {
        Allocator a;
        arena_allocator(&a, ui->arena);
        const OsFontRequest r = ui_font_os_request(family->os_names[family->os_name_index + 1 + candidate], style->key);
        OsFont* font = os_font_open_system(&r, &a);
        if (!font) return UI_FALLBACK_NOTHING;
        if (ui_family_has_font(ui, style, 0, os_font_hash(font))) {
            os_font_close(font);
            return UI_FALLBACK_NOTHING;
        }
        const u64 handle = ui_family_load_os_font(ui, family, font);
        if (!handle) return UI_FALLBACK_NOTHING;
        *out_font = handle;
        return UI_FALLBACK_OPENED;
    }
    u64 fam_handle = 0;
    if (candidate == os_count) fam_handle = ui_system_family(ui);
    else if (candidate - os_count - 1 < family->fallback_count) fam_handle = family->fallbacks[candidate - os_count - 1];
    if (fam_handle == chain->family_handle) return UI_FALLBACK_NOTHING;
    UIFamily* other = ui_family_get(ui, fam_handle);
    if (!other) return UI_FALLBACK_NOTHING;
    if (!other->os_backed && other->style_count == 0) {
        // Only a family still on its way is waited for; a failed, damaged or empty one gives nothing.
        const u32 state = ui->assets ? asset_get_state(ui->assets, other->asset) : ASSET_STATE_FAILED;
        const b32 loading = state != ASSET_STATE_FAILED && state != ASSET_STATE_READY && state != ASSET_STATE_NONE;
        return loading && !other->load_failed ? UI_FALLBACK_NOT_READY : UI_FALLBACK_NOTHING;
    }
    UIFamilyStyle* s = ui_family_style(ui, other, style->key);
    if (!s || !s->font) return UI_FALLBACK_NOTHING;
    *out_font = s->font;
    return UI_FALLBACK_OPENED;
}

// Reads an installed font into an arena of its own, which is gone again when the try ends (the
// runtime copies the bytes it keeps), and makes the font when it maps the code point; 0 otherwise.
static u64 ui_family_cover_load(UISystem* ui, const UIFontChain* chain, const OsFontCover* cover,
                                const OsFontCandidate* candidate, u32 codepoint) {
    Arena* read = QV_ARENA_CREATE(UI_FONT_COVER_READ_RESERVE, UI_FONT_COVER_READ_COMMIT);
    read->name = "ui: installed font read";
    Allocator a;
    arena_allocator(&a, read);
    u64 handle = 0;
    OsFont* font = os_font_cover_open(cover, candidate, &a);
    // Only a bytes font leaves nothing in the read arena once its runtime is made.
    if (font && os_font_source(font) == OS_FONT_SOURCE_BYTES &&
        !ui_family_has_font(ui, chain->style, 0, os_font_hash(font))) {
        b32 opened = 0;
        handle = ui_load_font_os_with(ui, font, ui_family_cache(ui, chain->family), codepoint, &opened);
        // Refused (the runtime said why): the file is not read again for another code point.
        if (!opened) ui_keys_add(&ui->font_refused, candidate->file_key);
    }
    arena_destroy(read);
    return handle;
}

u32 ui_family_cover_open(UISystem* ui, const UIFontChain* chain, u32 codepoint, u64* out_font) {
    *out_font = 0;
    const UIFamily* family = chain->family;
    const UIFamilyStyle* style = chain->style;
    if (!family || !style) return UI_FALLBACK_NOTHING;
    // The family's own name orders the installed fonts: the name in use of an OS-backed family (none:
    // the desktop's UI font), a cooked family's name.
    const char* name = family->os_backed ? family->os_name : (family->name.len ? family->name.value : nullptr);
    OsFontRequest r = ui_font_os_request(name, style->key);
    r.monospace = family->monospace;
    OsFontCover cover;
    if (!os_font_cover_begin(&cover, &r)) return UI_FALLBACK_NOTHING;
    u64 read[UI_FONT_COVER_TRIES];
    u32 reads = 0;
    OsFontCandidate c;
    while (reads < UI_FONT_COVER_TRIES && os_font_cover_next(&cover, codepoint, &c)) {
        // Font slots never free: a full array takes no more.
        if (ui->fonts.free_head == HANDLE_ARRAY_NO_SLOT && ui->fonts.slot_count >= ui->fonts.capacity) break;
        // The runtime reads a file's first face alone, and copies the whole file into its arena.
        if (c.face_index != 0 || c.size == 0 || c.size > UI_FONT_COVER_MAX_BYTES) continue;
        if (ui_family_has_file(ui, style, c.file_key) || ui_keys_has(&ui->font_refused, c.file_key)) continue;
        b32 again = 0;
        for (u32 i = 0; i < reads && !again; ++i) again = read[i] == c.file_key;
        if (again) continue;  // another instance of a variable font already read
        read[reads++] = c.file_key;
        const u64 handle = ui_family_cover_load(ui, chain, &cover, &c, codepoint);
        if (handle) {
            os_font_cover_end(&cover);
            *out_font = handle;
            return UI_FALLBACK_OPENED;
        }
    }
    os_font_cover_end(&cover);
    return UI_FALLBACK_NOTHING;
}

void ui_family_set_fallbacks(UISystem* ui, u64 family, const u64* fallbacks, u32 count) {
    UIFamily* f = ui_family_get(ui, family);
    if (!f) {
        QV_ERROR("ui", UI_FONT_MSG_SET_FALLBACKS_INVALID);
        return;
    }
    f->fallback_count = count < UI_FAMILY_FALLBACKS ? count : UI_FAMILY_FALLBACKS;
    for (u32 i = 0; i < f->fallback_count; ++i) f->fallbacks[i] = fallbacks[i];
    const u32 k = ui_family_os_fallback_count(f) ? f->os_name_count - f->os_name_index : 1;
    for (u32 i = 0; i < f->style_count; ++i) {
        UIFamilyStyle* s = &f->styles[i];
        u32 kept = 0;
        for (u32 j = 0; j < s->fallback_count; ++j)
            if (s->fallbacks[j].candidate < k) s->fallbacks[kept++] = s->fallbacks[j];
        s->fallback_count = kept;
        if (s->next_candidate > k) s->next_candidate = (u8)k;
    }
    ui_font_missing_forget_searches(ui);
    ui_reset_text_measure(ui);
}

// ---------------------------------------------------------------------------
// Font words

u16 ui_font_word(u32 family_slot, b32 has_family, u16 weight, b32 italic, u8 stretch) {
    const u32 family = has_family ? (family_slot & 63u) : UI_FONT_WORD_CURRENT_FAMILY;
    const u32 w = weight ? (((u32)weight + 50) / 100) & 15u : 0;
    return (u16)(UI_FONT_WORD_STYLE | family << 9 | ((u32)stretch & 15u) << 5 | (italic ? 1u : 0u) << 4 | w);
}

// Weight part of the top of the style stack, else 400.
static u32 ui_current_weight(UISystem* ui) {
    if (ui->style_stack_count) {
        const u32 w = ui_style_key_weight(ui->style_stack[ui->style_stack_count - 1]);
        if (w) return w;
    }
    return 400;
}

// Inlined into the resolution, which every measured label of a family takes.
static inline b32 ui_font_style_decode_inline(UISystem* ui, u16 word, u64* family, UIFontStyle* style) {
    const u32 slot = (word >> 9) & 63u;
    if (slot == UI_FONT_WORD_CURRENT_FAMILY) {
        *family = ui->family_stack_count ? ui->family_stack[ui->family_stack_count - 1] : ui_system_family(ui);
        if (!*family) return 0;
    } else {
        if (slot >= ui->families.capacity) return 0;
        *family = handle_array_handle_at_slot(&ui->families, slot);
    }
    const u32 weight = (word & 15u) ? (word & 15u) * 100u : ui_current_weight(ui);
    *style = ui_style_key(weight, (word >> 4) & 1u, (word >> 5) & 15u);
    return 1;
}

b32 ui_font_style_decode(UISystem* ui, u16 word, u64* family, UIFontStyle* style) {
    return ui_font_style_decode_inline(ui, word, family, style);
}

void ui_resolve_font_word(UIFontChain* out, UISystem* ui, u16 word, u32* font_index) {
    u32 index = 0;
    const b32 memoable = ui_font_word_memoable(word);
    if (memoable && ui_font_word_memo_get(out, ui, word, &index)) {
        if (font_index) *font_index = index;
        return;
    }
    memset(out, 0, sizeof(*out));
    u64 family = 0;
    UIFontStyle style = 0;
    b32 with_family = 0;
    if (word & UI_FONT_WORD_STYLE) {
        with_family = ui_font_style_decode_inline(ui, word, &family, &style);
    } else if (word == 0 && ui->family_stack_count) {
        family = ui->family_stack[ui->family_stack_count - 1];
        style = ui->style_stack_count ? ui->style_stack[ui->style_stack_count - 1] : 0;
        with_family = 1;
    } else {
        index = word;
    }
    if (with_family) {
        UIFamily* f = ui_family_get(ui, family);
        UIFamilyStyle* s = f ? ui_family_style(ui, f, style) : nullptr;
        if (s && handle_array_is_valid(&ui->fonts, s->font)) {
            index = (u32)s->font;
            out->family = f;
            out->family_handle = family;
            out->style = s;
            if (memoable)
                ui->font_word_memo[ui_font_word_memo_at(word)] =
                    UIFontWordMemo{word, (u16)(s - f->styles), (u32)(family >> 32)};
        }
    }
    out->slot = ui_font_slot_at(ui, index);
    if (font_index) *font_index = index;
}

u32 ui_font_index(UISystem* ui, u16 word) {
    UIFontChain chain;
    u32 index = 0;
    ui_resolve_font_word(&chain, ui, word, &index);
    return index;
}

void ui_cmd_font_chain(UIFontChain* out, UISystem* ui, const Lyt_RenderCommand* cmd) {
    ui_resolve_font_word(out, ui, cmd->renderData.text.fontId, nullptr);
}

u64 ui_style_font(UISystem* ui, const UIStyleRequest* r) {
    u64 family = r->family;
    if (!family && (r->weight || r->italic || r->stretch || !r->font)) family = ui_system_family(ui);
    if (!family) return r->font;
    return ui_family_font(ui, family, ui_style_key(r->weight ? r->weight : 400, r->italic ? 1 : 0,
                                                   r->stretch ? r->stretch : 5));
}

// ---------------------------------------------------------------------------
// Code points no font has

static u64 ui_missing_key(u32 codepoint, u32 who) { return (u64)codepoint << 32 | who; }

// A style's identity in the keys: 1 + its family's slot << 4 | its index in the family.
static u32 ui_missing_style(const UIFontChain* chain) {
    return 1u + (((u32)chain->family_handle & 0x0FFFFFFFu) << 4 | (u32)(chain->style - chain->family->styles));
}

static b32 ui_missing_has(const UISystem* ui, u64 key) { return ui_keys_has(&ui->font_missing, key); }
static void ui_missing_add(UISystem* ui, u64 key) { ui_keys_add(&ui->font_missing, key); }

// A style's own notes among its searches (forgotten with them when its fallback list changes): the
// fallback limit was logged for it, under a code point no text decodes to; a code point was drawn as
// a box because of the limit, under the code point with its top bit set.
static u64 ui_limit_key(const UIFontChain* chain) {
    return ui_missing_key(FONT_BOX_CODEPOINT, ui_missing_style(chain));
}
static u64 ui_limited_box_key(const UIFontChain* chain, u32 codepoint) {
    return ui_missing_key(codepoint | 0x80000000u, ui_missing_style(chain));
}

// The style keeps UI_FONT_FALLBACKS fonts and a miss is searched no further: logged once per style.
static void ui_fallback_limit_reached(UISystem* ui, const UIFontChain* chain) {
    const u64 key = ui_limit_key(chain);
    if (ui_missing_has(ui, key)) return;
    QV_WARN("ui", UI_FONT_MSG_FALLBACK_LIMIT, chain->family->name.value, UI_FONT_FALLBACKS);
    ui_missing_add(ui, key);
}

// Whether the limit, not the fonts, left the code point without a glyph: the style is full and the
// installed fonts were never searched for it.
static b32 ui_fallback_limited(const UISystem* ui, const UIFontChain* chain, u32 codepoint) {
    return chain->style && chain->family && chain->style->fallback_count >= UI_FONT_FALLBACKS &&
           !ui_missing_has(ui, ui_missing_key(codepoint, ui_missing_style(chain)));
}

void ui_font_missing_forget_searches(UISystem* ui) {
    DynArray<u64>* m = &ui->font_missing;
    u32 kept = 0;
    for (u32 i = 0; i < m->length; ++i)
        if ((u32)m->items[i] == 0) m->items[kept++] = m->items[i];
    m->length = kept;
}

// The box (else U+FFFD) in the first of the fonts that has it.
static const MsdfGlyph* ui_replacement_in(UIFont* const* fonts, u32 count, UIFont** font_out) {
    static const u32 replacements[] = {FONT_BOX_CODEPOINT, UI_REPLACEMENT_CODEPOINT};
    for (u32 r : replacements)
        for (u32 i = 0; i < count; ++i) {
            const MsdfGlyph* g = ui_font_find_glyph(fonts[i], r);
            if (g) {
                *font_out = fonts[i];
                return g;
            }
        }
    return nullptr;
}

const MsdfGlyph* ui_font_missing_glyph(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out) {
    *font_out = chain->slot;
    // A family candidate still loading may have it: nothing is drawn until the search is done.
    if (chain->style && chain->family && chain->style->next_candidate < ui_family_fallback_count(chain->family))
        return nullptr;
    const b32 limited = ui_fallback_limited(ui, chain, codepoint);
    const u64 warned = limited ? ui_limited_box_key(chain, codepoint) : ui_missing_key(codepoint, 0);
    if (!ui_missing_has(ui, warned)) {
        if (limited)
            QV_WARN("ui", UI_FONT_MSG_NO_GLYPH_LIMIT, fmt_hex(codepoint, 4), chain->family->name.value,
                    UI_FONT_FALLBACKS);
        else
            QV_WARN("ui", UI_FONT_MSG_NO_GLYPH, fmt_hex(codepoint, 4));
        ui_missing_add(ui, warned);
    }
    UIFont* fonts[2 + UI_FONT_FALLBACKS];
    u32 n = 0;
    if (chain->slot) fonts[n++] = chain->slot;
    if (chain->style)
        for (u32 i = 0; i < chain->style->fallback_count; ++i) {
            UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, chain->style->fallbacks[i].font);
            if (f) fonts[n++] = f;
        }
    const MsdfGlyph* g = ui_replacement_in(fonts, n, font_out);
    if (g) return g;
    // The chain's fonts are all cooked ones without a box: the system family's font has one.
    const UIFontStyle key = chain->style ? chain->style->key : ui_style_key(400, 0, 5);
    const u64 system = ui_system_family(ui);
    if (system && system != chain->family_handle) {
        UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, ui_family_font(ui, system, key));
        if (f && (g = ui_replacement_in(&f, 1, font_out))) return g;
    }
    *font_out = chain->slot;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Fallback search

const MsdfGlyph* ui_font_fallback_glyph(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out) {
    UIFamilyStyle* style = chain->style;
    const UIFamily* family = chain->family;
    for (u32 i = 0; i < style->fallback_count; ++i) {
        UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, style->fallbacks[i].font);
        const MsdfGlyph* g = ui_font_find_glyph(f, codepoint);
        if (g) {
            *font_out = f;
            return g;
        }
    }
    const u32 count = ui_family_fallback_count(family);
    while (style->next_candidate < count) {
        if (style->fallback_count >= UI_FONT_FALLBACKS) {
            ui_fallback_limit_reached(ui, chain);
            style->next_candidate = (u8)count;
            break;
        }
        const u64 t0 = os_time_ns();
        const u32 candidate = style->next_candidate;
        u64 font = 0;
        const u32 answer = ui_family_fallback_open(ui, chain, candidate, &font);
        if (answer == UI_FALLBACK_NOT_READY) break;
        style->next_candidate += 1;
        if (answer != UI_FALLBACK_OPENED || !font) continue;
        const UIFont* opened = handle_array_get_as<UIFont>(&ui->fonts, font);
        if (!opened || ui_family_has_font(ui, style, font, opened->os_font_hash)) continue;
        style->fallbacks[style->fallback_count++] = UIFallbackFont{font, (u8)candidate};
        QV_INFO("ui", UI_FONT_MSG_FALLBACK_OPENED, family->name.value, style->fallback_count, candidate,
                fmt_hex(codepoint, 4), os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)));
        UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, font);
        const MsdfGlyph* g = ui_font_find_glyph(f, codepoint);
        if (g) {
            *font_out = f;
            return g;
        }
    }
    // Past the numbered candidates (none waited for, room for one more): the installed fonts that
    // have the code point, searched once per code point and style.
    const u64 searched = ui_missing_key(codepoint, ui_missing_style(chain));
    if (style->next_candidate >= count && style->fallback_count >= UI_FONT_FALLBACKS && !ui_missing_has(ui, searched))
        ui_fallback_limit_reached(ui, chain);  // the installed fonts may have it: the limit keeps them shut
    if (style->next_candidate >= count && style->fallback_count < UI_FONT_FALLBACKS && !ui_missing_has(ui, searched)) {
        const u64 t0 = os_time_ns();
        u64 font = 0;
        if (ui_family_cover_open(ui, chain, codepoint, &font) == UI_FALLBACK_OPENED) {
            const u32 candidate = count < 255 ? count : 255;
            style->fallbacks[style->fallback_count++] = UIFallbackFont{font, (u8)candidate};
            QV_INFO("ui", UI_FONT_MSG_FALLBACK_OPENED, family->name.value, style->fallback_count, candidate,
                    fmt_hex(codepoint, 4), os_ns_to_ms(os_time_diff_ns(os_time_ns(), t0)));
            UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, font);
            *font_out = f;
            return ui_font_find_glyph(f, codepoint);
        }
        ui_missing_add(ui, searched);
    }
    *font_out = chain->slot;
    return nullptr;
}

const MsdfGlyph* ui_glyph_with_fallback(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out) {
    const MsdfGlyph* g = ui_font_find_glyph(chain->slot, codepoint);
    if (g) {
        *font_out = chain->slot;
        return g;
    }
    if (chain->style && chain->family) return ui_font_fallback_glyph(ui, chain, codepoint, font_out);
    *font_out = chain->slot;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Cooked-font slots

u64 ui_font_for_asset(UISystem* ui, u64 font_asset) {
    UIFontBlobAsset* blob = ui->assets ? (UIFontBlobAsset*)asset_get_data(ui->assets, font_asset) : nullptr;
    if (!blob) return 0;
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        if (f->blob == blob && !f->runtime) return handle_array_handle_at(&ui->fonts, i);
    }
    UIFont record = {};
    record.ui = ui;
    if (!ui_font_take_index(ui, &record, blob)) {
        QV_ERROR("ui", UI_FONT_MSG_DAMAGED, "font", "blob");
        return 0;
    }
    return handle_array_add_as<UIFont>(&ui->fonts, &record);
}

u64 ui_add_font_with_pages(UISystem* ui, UIFontBlobAsset* blob, const u64* page_assets, u32 count) {
    UIFont record = {};
    record.ui = ui;
    if (!ui_font_take_index(ui, &record, blob)) return 0;
    const u64 handle = handle_array_add_as<UIFont>(&ui->fonts, &record);
    UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, handle);
    ui_font_pages_init(ui, f);
    for (u32 p = 0; p < count && p < f->page_count; ++p) {
        const AssetEntry* e = ui->assets ? asset_get_entry(ui->assets, page_assets[p]) : nullptr;
        const UIFontPageBlobAsset* page =
            e && e->state == ASSET_STATE_READY ? (const UIFontPageBlobAsset*)e->data : nullptr;
        if (page && ui_font_take_page(ui, f, p, page, e->payload_size)) f->pages[p].asset = page_assets[p];
    }
    return handle;
}
