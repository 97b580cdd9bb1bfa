// UI fonts: loading, cooked-font pages (request, load, retire, release), the per-frame font work,
// the family and style stacks and the accessors.
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/os/desktop/os_fonts.h"

// ---------------------------------------------------------------------------
// Records

UIFont* ui_font_get(UISystem* ui, u64 font) {
    if (!ui || !ui->fonts.items) return nullptr;
    // Handle 0 means the current font: word 0 resolves to the top of the family stack, or to font
    // slot 0 when that stack is empty or its family yields no font.
    if (font == 0) {
        UIFontChain chain;
        u32 index = 0;
        ui_resolve_font_word(&chain, ui, 0, &index);
        return chain.slot;
    }
    return handle_array_get_as<UIFont>(&ui->fonts, font);
}

static u64 ui_font_add(UISystem* ui, const UIFont* record) { return handle_array_add_as<UIFont>(&ui->fonts, record); }

// Typed array of a blob, or 0 when the array is not of that type (a damaged blob).
static b32 ui_blob_array(const BlobPtr* p, const char* type, u32 type_size, const void** out, u32* count) {
    *out = nullptr;
    *count = 0;
    if (p->size == 0) return 1;
    // The byte size must be a whole number of elements. The offset counts from the BlobPtr's own
    // address, so the pointer has to lead into the blob itself, not to a copy of the field.
    if (p->typehash != reflect_type_hash(type) || p->type_size != type_size || p->size % type_size) return 0;
    *out = (const u8*)p + p->offset;
    *count = p->size / type_size;
    return 1;
}

void ui_reset_text_measure(UISystem* ui) {
    // Whatever changes a measurement may change what a style word resolves to.
    memset(ui->font_word_memo, 0, sizeof(ui->font_word_memo));
    if (!ui->layout) return;
    // While a measurement is running, the layout's cache is left alone and the reset is only noted
    // as pending. The word memo above is cleared either way.
    if (ui->measuring > 0) {
        ui->measure_reset_pending = 1;
        return;
    }
    ui->measure_reset_pending = 0;
    // The cache reset acts on the current layout context, so the UI's context is made current for
    // the call and the caller's is put back.
    Lyt_Context* previous = Lyt_GetCurrentContext();
    Lyt_SetCurrentContext(ui->layout);
    Lyt_ResetMeasureTextCache();
    Lyt_SetCurrentContext(previous);
}

// ---------------------------------------------------------------------------
// Loading

u64 ui_load_font(UISystem* ui, const char* path) {
    QV_ASSERT_MSG(ui->assets, UI_FONT_MSG_NEED_ASSETS_FONT);
    // One path gives one font: a second load returns the first handle, even if the index is still
    // on its way. Fonts made without a path are passed over.
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        if (f->path && (f->path == path || strcmp(f->path, path) == 0)) return handle_array_handle_at(&ui->fonts, i);
    }
    UIFont record = {};
    record.ui = ui;
    // The pointer is kept, not a copy of the text: later loads compare against it and error
    // messages print it, so the string must outlive the font.
    record.path = path;
    const u64 handle = ui_font_add(ui, &record);
    AssetLoadDesc d = {};
    d.path = path;
    d.on_ready = ui_on_font_index_loaded;
    d.tag = "UIFontBlobAsset";
    // The callback writes through this pointer, so it must be the stored record, which has to keep
    // its address until the load ends; the local one is gone by then.
    d.user_data = handle_array_get_as<UIFont>(&ui->fonts, handle);
    asset_load(ui->assets, &d);
    return handle;
}

// The record borrows the runtime's own blob, so glyph lookups treat it like a cooked font. A set
// runtime pointer is what keeps it out of the page requests and the budget.
static u64 ui_font_add_runtime(UISystem* ui, FontRuntime* rt) {
    UIFont record = {};
    record.ui = ui;
    record.runtime = rt;
    record.blob = font_runtime_blob(rt);
    return ui_font_add(ui, &record);
}

static FontRuntime* ui_runtime_of_bytes(const u8* bytes, u32 size, const char* cache_dir, u64 cache_key) {
    FontRuntime* rt = font_runtime_create_cached(bytes, size, cache_dir, cache_key);
    if (!rt) QV_ERROR("ui", UI_FONT_MSG_RUNTIME_FAILED);
    return rt;
}

static FontRuntime* ui_runtime_of_os(OsFont* font, const char* cache_dir, u64 cache_key) {
    FontRuntime* rt = font_runtime_create_os(font, cache_dir, cache_key);
    if (!rt) QV_ERROR("ui", UI_FONT_MSG_RUNTIME_OS_FAILED);
    return rt;
}

u64 ui_load_font_runtime(UISystem* ui, const u8* bytes, u32 size, const char* cache_dir, u64 cache_key) {
    FontRuntime* rt = ui_runtime_of_bytes(bytes, size, cache_dir, cache_key);
    return rt ? ui_font_add_runtime(ui, rt) : 0;
}

u64 ui_load_font_memory(UISystem* ui, const u8* bytes, u32 size) {
    return ui_load_font_runtime(ui, bytes, size, nullptr, 0);
}

// The record gets no os_font_hash or os_file_key, unlike in ui_load_font_os_with, so
// ui_family_has_font can recognise this font by its handle alone.
u64 ui_load_font_runtime_os(UISystem* ui, OsFont* font, const char* cache_dir, u64 cache_key) {
    FontRuntime* rt = ui_runtime_of_os(font, cache_dir, cache_key);
    return rt ? ui_font_add_runtime(ui, rt) : 0;
}

u64 ui_load_font_os(UISystem* ui, OsFont* font, const char* cache_dir) {
    return ui_load_font_os_with(ui, font, cache_dir, UI_FONT_ANY_CODEPOINT, nullptr);
}

// Makes a runtime from an OS font and keeps it only if it maps the code point. A return of 0 has
// two meanings that out_opened separates: 0 when no runtime could be made, 1 when it was made but
// lacks the code point. ui_family_cover_load relies on this to refuse only the first kind of file
// for good. The caller must not use the OS font afterwards.
u64 ui_load_font_os_with(UISystem* ui, OsFont* font, const char* cache_dir, u32 codepoint, b32* out_opened) {
    if (out_opened) *out_opened = 0;
    if (!font) return 0;
    // Both keys are read up front because a bytes font is closed before they are stored in the
    // record.
    const u64 key = os_font_hash(font);
    const u64 file_key = font->file_key;
    FontRuntime* rt = nullptr;
    if (os_font_source(font) == OS_FONT_SOURCE_OUTLINES) {
        rt = ui_runtime_of_os(font, cache_dir, key);
    } else {
        u32 size = 0;
        const u8* bytes = os_font_bytes(font, &size, nullptr);
        rt = ui_runtime_of_bytes(bytes, size, cache_dir, key);
        // Closed after the runtime is made, not before, because the bytes come from this font; it
        // is closed on failure too.
        os_font_close(font);
    }
    if (!rt) return 0;
    if (out_opened) *out_opened = 1;
    // Tested before a record is added: font slots never free, so a font without the wanted code
    // point must not take one.
    if (codepoint != UI_FONT_ANY_CODEPOINT && font_runtime_find_glyph(rt, codepoint) == 0xFFFFFFFFu) {
        font_runtime_destroy(rt);
        return 0;
    }
    const u64 handle = ui_font_add_runtime(ui, rt);
    UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, handle);
    // These keys let ui_family_has_font and ui_family_has_file spot a face or file that a style
    // already holds.
    if (f) {
        f->os_font_hash = key;
        f->os_file_key = file_key;
    }
    return handle;
}

// ---------------------------------------------------------------------------
// Accessors

UIFontBlobAsset* ui_font_blob(UISystem* ui, u64 font) {
    UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, font);
    return f ? f->blob : nullptr;
}

// A runtime font is ready at once, a cooked one when page 0 is resident. Page 0 is pinned, so the
// budget pass cannot make a ready font unready.
b32 ui_font_ready(UISystem* ui, u64 font) {
    UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, font);
    if (!f) return 0;
    if (f->runtime) return 1;
    return f->pages_made && f->page_count > 0 && f->pages[0].state == UI_FONT_PAGE_RESIDENT;
}

// Unlike ui_font_page_texture, this does not test the page state; a retired page gives the empty
// texture that retiring left in it.
GpuTexture ui_font_record_page_texture(const UIFont* f, u32 page) {
    if (f->runtime) return font_runtime_page_texture(f->runtime, page);
    if (!f->pages_made || page >= f->page_count) return GpuTexture{};
    return f->pages[page].texture;
}

GpuTexture ui_font_page_texture(UISystem* ui, u64 font, u32 page) {
    UIFont* f = handle_array_get_as<UIFont>(&ui->fonts, font);
    if (!f) return GpuTexture{};
    if (f->runtime) return font_runtime_page_texture(f->runtime, page);
    if (!f->pages_made || page >= f->page_count || f->pages[page].state != UI_FONT_PAGE_RESIDENT) return GpuTexture{};
    return f->pages[page].texture;
}

// Four bytes per atlas pixel, so a 1024 by 1024 atlas gives 4194304. The same figure is added when
// a page arrives and subtracted when it is retired, which keeps resident_page_bytes balanced.
u32 ui_font_page_bytes(const UIFontBlobAsset* blob) {
    if (!blob) return 0;
    return (u32)(blob->atlas.width * blob->atlas.height) * 4u;
}

// Marks the page as used this frame, which shields it from the budget pass. Only an absent page
// becomes requested; a loading or damaged one keeps its state. The load itself starts in
// ui_fonts_frame_update.
void ui_font_touch_page(UISystem* ui, UIFont* f, u32 page) {
    if (!f->pages_made || page >= f->page_count) return;
    f->pages[page].last_use = ui->frame;
    if (f->pages[page].state == UI_FONT_PAGE_ABSENT) f->pages[page].state = UI_FONT_PAGE_REQUESTED;
}

u32 ui_font_generation(UISystem* ui) { return ui ? ui->font_generation : 0; }

// Binary search, so the blob's glyphs must be sorted by rising code point. With 32, 65 and 97, a
// search for 66 tries 65, then 97, and ends with null.
const MsdfGlyph* ui_font_find_glyph(const UIFontBlobAsset* blob, u32 codepoint) {
    if (!blob || !blob->glyphs.size) return nullptr;
    const MsdfGlyph* g = (const MsdfGlyph*)((const u8*)&blob->glyphs + blob->glyphs.offset);
    const u32 n = blob->glyphs.size / sizeof(MsdfGlyph);
    u32 lo = 0, hi = n;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (g[mid].codepoint == codepoint) return &g[mid];
        if (g[mid].codepoint < codepoint) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

const MsdfGlyph* ui_font_find_glyph(const UIFont* f, u32 codepoint) {
    if (!f || !f->blob) return nullptr;
    if (codepoint >= 128) return ui_font_find_glyph(f->blob, codepoint);
    if (f->ascii_of != f->blob) {
        // The table belongs to the lookup, not to the font's state: filled on first use per blob.
        UIFont* m = (UIFont*)f;
        // The advance table covers every byte value, with -1 where it has nothing to offer: below
        // 32, from 128 up, and where the glyph is missing. Code 10 gets -1 even if the font has a
        // glyph for it.
        for (u32 c = 0; c < 256; ++c) {
            if (c < 128) m->ascii[c] = ui_font_find_glyph(f->blob, c);
            m->ascii_advance[c] = c >= 32 && c < 128 && m->ascii[c] ? m->ascii[c]->advance : -1.0f;
        }
        m->ascii_of = f->blob;
    }
    return f->ascii[codepoint];
}

// ---------------------------------------------------------------------------
// Asset callbacks

b32 ui_family_take_blob(UISystem* ui, UIFamily* family, const UIFontFamilyBlobAsset* blob, u64 size) {
    const void* styles;
    u32 count;
    // The styles and the name are both checked before the family is touched, so a refused blob
    // leaves it as it was.
    if (!blob || !ui_blob_array(&blob->styles, "FontStyleEntry", sizeof(FontStyleEntry), &styles, &count)) return 0;
    const StringBlob* name = &blob->family_name;
    // The name's offset counts from the name field, so the field's own position in the blob is
    // added. A field at 16 with offset 40 and length 8 ends at 64: accepted for a size of 64,
    // refused for 63.
    if (name->len && (name->offset <= 0 || (u64)((const u8*)name - (const u8*)blob) + (u64)name->offset + name->len > size))
        return 0;
    const FontStyleEntry* e = (const FontStyleEntry*)styles;
    // Styles are rebuilt from zero, which also drops their fallbacks and search positions. Entries
    // beyond UI_FAMILY_STYLES are ignored.
    family->style_count = 0;
    for (u32 i = 0; i < count && family->style_count < UI_FAMILY_STYLES; ++i) {
        UIFamilyStyle* s = &family->styles[family->style_count++];
        memset(s, 0, sizeof(*s));
        s->key = ui_style_key(e[i].weight, e[i].italic, e[i].width);
        // Only the asset is noted here; ui_family_style turns it into a font handle when the style
        // is first used and its blob is there.
        s->font_asset = e[i].font.handle;
    }
    char text[64];
    const u32 n = name->len < 63 ? name->len : 63;
    if (n) memcpy(text, (const char*)name + name->offset, n);
    text[n] = 0;
    string64_set_cstr(&family->name, text);
    ui_reset_text_measure(ui);
    return 1;
}

void ui_on_family_loaded(AssetSystem*, const AssetReadyInfo* info) {
    UIFamily* family = (UIFamily*)info->user_data;
    UISystem* ui = family->ui;
    const BlobAssetHeader* h = (const BlobAssetHeader*)info->data;
    if (!ui || !ui_family_take_blob(ui, family, (const UIFontFamilyBlobAsset*)info->data, h ? h->asset_size : 0)) {
        // ui_family_fallback_open reads this flag to stop waiting for the family and move on to
        // the next candidate.
        family->load_failed = 1;
        QV_ERROR("ui", UI_FONT_MSG_DAMAGED, "font family", info->data ? "blob" : "null");
    }
}

b32 ui_font_take_index(UISystem* ui, UIFont* font, UIFontBlobAsset* blob) {
    const void* glyphs;
    const void* paths;
    u32 glyph_count, path_count;
    // Both arrays must pass before the font changes. The record may be one not yet in the font
    // array, as in ui_font_for_asset.
    if (!blob || !ui_blob_array(&blob->glyphs, "MsdfGlyph", sizeof(MsdfGlyph), &glyphs, &glyph_count) ||
        !ui_blob_array(&blob->page_paths, "StringBlob", sizeof(StringBlob), &paths, &path_count))
        return 0;
    QV_INFO("ui", UI_FONT_MSG_INDEX_LOADED, glyph_count, path_count);
    font->blob = blob;
    // The ASCII table holds pointers into the old blob. Clearing its owner forces a refill even if
    // the new blob has the same address.
    font->ascii_of = nullptr;
    ui_reset_text_measure(ui);
    return 1;
}

void ui_on_font_index_loaded(AssetSystem*, const AssetReadyInfo* info) {
    UIFont* font = (UIFont*)info->user_data;
    UISystem* ui = font->ui;
    // After a refusal the blob stays unset, so lookups find no glyph and the frame update skips
    // the font.
    if (!ui || !ui_font_take_index(ui, font, (UIFontBlobAsset*)info->data))
        QV_ERROR("ui", UI_FONT_MSG_DAMAGED, "font", font->path ? font->path : "");
}

b32 ui_font_take_page(UISystem* ui, UIFont* font, u32 page, const UIFontPageBlobAsset* blob, u64 size) {
    if (!font->pages_made || page >= font->page_count) return 0;
    UIFontPage* p = &font->pages[page];
    const u8* pixels;
    u32 count;
    // Page blobs have no reflected record, so the asset system checks only their header: the
    // pixel array is checked against the payload here.
    if (!blob || !font_page_blob_pixels(blob, size, &pixels, &count)) {
        // A damaged page would be damaged again: it is not asked for again.
        p->state = UI_FONT_PAGE_DAMAGED;
        return 0;
    }
    GpuTextureData d = {};
    d.data = pixels;
    d.size = count;
    d.data_type = 1;
    d.width = blob->width;
    d.height = blob->height;
    p->texture = gpu_make_texture(&d);
    p->state = UI_FONT_PAGE_RESIDENT;
    p->last_use = ui->frame;
    // Tells readers of ui_font_generation that atlas content has changed.
    ui->font_generation += 1;
    // Pinned pages can't be retired, so they are not counted against the budget.
    if (!p->pinned) ui->resident_page_bytes += ui_font_page_bytes(font->blob);
    return 1;
}

void ui_on_font_page_loaded(AssetSystem*, const AssetReadyInfo* info) {
    UIFontPageLoad* load = (UIFontPageLoad*)info->user_data;
    if (!ui_font_take_page(load->ui, load->font, load->page, (const UIFontPageBlobAsset*)info->data,
                           info->payload_size))
        QV_ERROR("ui", UI_FONT_MSG_DAMAGED, "font page", load->font->path ? load->font->path : "");
}

// ---------------------------------------------------------------------------
// Pages and the frame

void ui_font_pages_init(UISystem* ui, UIFont* font) {
    if (font->pages_made || !font->blob) return;
    const u32 paths = font->blob->page_paths.size / sizeof(StringBlob);
    // A font without page paths still gets one page, so pages[0] exists wherever pages_made is
    // set.
    font->page_count = paths ? paths : 1;
    font->pages = (UIFontPage*)arena_push(ui->arena, font->page_count * sizeof(UIFontPage), 16, 1);
    font->pages[0].pinned = 1;
    font->pages_made = 1;
}

static void ui_font_page_start(UISystem* ui, UIFont* font, u32 page) {
    const u32 paths = font->blob->page_paths.size / sizeof(StringBlob);
    // Such a page has no file to load, so each frame's update comes back here and leaves again.
    if (page >= paths) return;  // stays requested
    const StringBlob* s = (const StringBlob*)((const u8*)&font->blob->page_paths + font->blob->page_paths.offset) + page;
    UIFontPageLoad* load = (UIFontPageLoad*)arena_push(ui->arena, sizeof(UIFontPageLoad), 16, 1);
    load->ui = ui;
    load->font = font;
    load->page = page;
    // Set before asset_load because the callback may run inside that call; set afterwards, it
    // would overwrite a resident or damaged state.
    font->pages[page].state = UI_FONT_PAGE_LOADING;
    AssetLoadDesc d = {};
    d.path = (const char*)s + s->offset;
    d.on_ready = ui_on_font_page_loaded;
    d.tag = "UIFontPageBlobAsset";
    d.user_data = load;
    const u64 handle = asset_load(ui->assets, &d);
    // If the page already proved damaged during the call, its handle is not kept and the asset is
    // released at once. A handle with a zero upper half counts as none.
    if (font->pages[page].state != UI_FONT_PAGE_DAMAGED) font->pages[page].asset = handle;
    else if (handle >> 32) asset_release(ui->assets, handle);
}

// Only queues the entry: texture and asset stay alive until ui_fonts_frame_update reaches
// release_frame, so draws that still name the texture have a valid one until then.
void ui_font_retire(UISystem* ui, UIFontRetire entry) {
    DynArray<UIFontRetire>* a = &ui->font_retire;
    a->items = (UIFontRetire*)array_grow(a->items, &a->capacity, a->length + 1, sizeof(UIFontRetire), a->max_capacity,
                                         a->allocator, 0);
    a->items[a->length++] = entry;
}

// Each turn retires the least recently used page that may go, until the total fits. The budget is
// soft: when only pinned or recently used pages are left, the total stays above it.
static void ui_fonts_retire_over_budget(UISystem* ui) {
    const u32 budget = ui->font_page_budget ? ui->font_page_budget : UI_DEFAULT_FONT_PAGE_BUDGET;
    const u32 n = ui->frame;
    while (ui->resident_page_bytes > budget) {
        UIFont* best_font = nullptr;
        u32 best_page = 0;
        for (u32 i = 0; i < ui->fonts.count; ++i) {
            UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
            if (!f->pages_made) continue;
            for (u32 p = 0; p < f->page_count; ++p) {
                const UIFontPage* page = &f->pages[p];
                // With a delay of 3, a page last used in frame 10 is kept through frame 13 and may
                // go in frame 14. The sum is 64-bit so that it can't wrap for a large frame
                // number.
                if (page->state != UI_FONT_PAGE_RESIDENT || page->pinned ||
                    (u64)page->last_use + UI_FONT_PAGE_RELEASE_DELAY >= n)
                    continue;
                if (!best_font || page->last_use < best_font->pages[best_page].last_use) {
                    best_font = f;
                    best_page = p;
                }
            }
        }
        if (!best_font) return;
        UIFontPage* page = &best_font->pages[best_page];
        // The queue entry takes over the texture and the asset; the page's own fields are cleared
        // below so that neither is released twice.
        ui_font_retire(ui, UIFontRetire{page->texture, page->asset, n + UI_FONT_PAGE_RELEASE_DELAY});
        const u32 bytes = ui_font_page_bytes(best_font->blob);
        ui->resident_page_bytes = ui->resident_page_bytes > bytes ? ui->resident_page_bytes - bytes : 0;
        // Absent rather than damaged, so the next ui_font_touch_page asks for the page again.
        page->state = UI_FONT_PAGE_ABSENT;
        page->texture = GpuTexture{};
        page->asset = 0;
    }
}

// Runs in a fixed order: due releases, then runtime uploads and page loads, then the budget, which
// thus also counts pages that arrived during this call.
void ui_fonts_frame_update(UISystem* ui) {
    const u32 n = ui->frame;
    DynArray<UIFontRetire>* r = &ui->font_retire;
    u32 kept = 0;
    for (u32 i = 0; i < r->length; ++i) {
        const UIFontRetire e = r->items[i];
        // Entries not yet due are moved down in place; the write position never passes the read
        // position. An entry for frame 14 stays in frame 13 and is released in frame 14.
        if (e.release_frame > n) {
            r->items[kept++] = e;
            continue;
        }
        if (e.texture.generation) gpu_destroy_texture(e.texture);
        if (ui->assets && (e.asset >> 32)) asset_release(ui->assets, e.asset);
    }
    r->length = kept;
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        if (!f->blob) continue;
        if (f->runtime) {
            if (font_runtime_upload(f->runtime)) ui->font_generation += 1;
            continue;
        }
        if (!ui->assets) continue;
        ui_font_pages_init(ui, f);
        // Page 0 counts as used in every frame and is requested without waiting for a glyph, since
        // ui_font_ready depends on it.
        f->pages[0].last_use = n;
        if (f->pages[0].state == UI_FONT_PAGE_ABSENT) f->pages[0].state = UI_FONT_PAGE_REQUESTED;
        for (u32 p = 0; p < f->page_count; ++p)
            if (f->pages[p].state == UI_FONT_PAGE_REQUESTED) ui_font_page_start(ui, f, p);
    }
    ui_fonts_retire_over_budget(ui);
}

void ui_fonts_render_lanes(UISystem* ui) {
    // Every lane walks the same fonts in the same order: each runtime's step holds lane barriers.
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        // Fonts must not be added or lose their runtime while lanes are in this loop, or lanes
        // would disagree on the sequence of barriers.
        if (f->runtime) font_runtime_render_lanes(f->runtime);
    }
}

void ui_shutdown_fonts(UISystem* ui) {
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        if (!f->runtime) continue;
        font_runtime_destroy(f->runtime);
        f->runtime = nullptr;
        // The blob belongs to the destroyed runtime. With it cleared, glyph lookups return null
        // instead of reading freed memory.
        f->blob = nullptr;
    }
    ui->ready = 0;
}

// ---------------------------------------------------------------------------
// Stacks

void ui_font_push(UISystem* ui, u64 family, UIFontStyle style) {
    // A push beyond the depth is counted, not stored, so that pops stay paired. At depth 2, after
    // pushing A, B and C, the first pop only lowers the counter and the second removes B.
    if (ui->family_stack_count >= UI_FONT_STACK_DEPTH) {
        ui->font_pushes_refused += 1;
        return;
    }
    ui->family_stack[ui->family_stack_count++] = family;
    ui->style_stack[ui->style_stack_count++] = style;
}

void ui_font_pop(UISystem* ui) {
    // Refused pushes are the innermost ones, so they are undone before any stored entry.
    if (ui->font_pushes_refused) {
        ui->font_pushes_refused -= 1;
        return;
    }
    if (ui->family_stack_count) ui->family_stack_count -= 1;
    if (ui->style_stack_count) ui->style_stack_count -= 1;
}
