// Glyph lookup, kerning and text measurement; text runs: glyph emission with fallback fonts,
// kerning, page readiness and the replacement glyph, grouping by page and layered drawing.
#include <math.h>
#include <string.h>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_text_batch.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"

#define UI_GLYPH_VERTICES 6u

// ---------------------------------------------------------------------------
// Lookup, kerning, metrics

static const MsdfGlyph* ui_blob_glyphs(const UIFontBlobAsset* blob) {
    return (const MsdfGlyph*)((const u8*)&blob->glyphs + blob->glyphs.offset);
}

f32 ui_font_kerning(const UIFontBlobAsset* blob, const MsdfGlyph* left, const MsdfGlyph* right) {
    if (!blob || !left || !right) return 0;
    const MsdfGlyph* g = ui_blob_glyphs(blob);
    return font_blob_kerning(blob, (u32)(left - g), (u32)(right - g));
}

// Nearest integer, halves away from zero, with the sign of x (roundf's result), without the call:
// labels of mixed sizes round their line metrics for every measurement.
static inline f32 ui_round(f32 x) {
    if (!(fabsf(x) < 8388608.0f)) return x;  // whole already, or not a number
    f32 t = (f32)(i32)x;
    if (fabsf(x - t) >= 0.5f) t += x < 0.0f ? -1.0f : 1.0f;
    return copysignf(t, x);
}

// The rounded parts of a line at a size: the gap, the ascent and the descent below the baseline.
struct UILineParts {
    f32 gap, ascent, descent;
};

static inline UILineParts ui_line_parts(f32 line_height, f32 ascender, f32 descender, f32 size) {
    const f32 gap = (line_height - (ascender - descender)) * size;
    return UILineParts{ui_round(gap), ui_round(ascender * size), ui_round(-descender * size)};
}

static inline f32 ui_parts_line_height(const UILineParts& p) { return p.gap + p.descent + p.ascent; }
static inline f32 ui_parts_baseline(const UILineParts& p) { return p.gap * 0.5f + p.ascent; }

f32 ui_metrics_line_height(const f32& line_height, const f32& ascender, const f32& descender, f32 size) {
    return ui_parts_line_height(ui_line_parts(line_height, ascender, descender, size));
}

f32 ui_metrics_baseline(const f32& line_height, const f32& ascender, const f32& descender, f32 size) {
    return ui_parts_baseline(ui_line_parts(line_height, ascender, descender, size));
}

f32 ui_font_line_metrics(const UIFontBlobAsset* blob, f32 size, f32* baseline, f32* below) {
    if (!blob) {
        if (baseline) *baseline = 0;
        if (below) *below = 0;
        return 0;
    }
    const MsdfFontMetrics& m = blob->metrics;
    const UILineParts parts = ui_line_parts(m.line_height, m.ascender, m.descender, size);
    const f32 height = ui_parts_line_height(parts);
    const f32 base = ui_parts_baseline(parts);
    if (baseline) *baseline = base;
    if (below) *below = height - base;
    return height;
}

UIFontMetrics ui_font_metrics(UISystem* ui, u64 font, f32 size) {
    const UIFont* f = ui ? ui_font_get(ui, font) : nullptr;
    if (!f || !f->blob) return UIFontMetrics{0, 0, 0};
    const MsdfFontMetrics& m = f->blob->metrics;
    return UIFontMetrics{m.line_height * size, m.ascender * size, m.descender * size};
}

f32 ui_blob_text_width(const UIFontBlobAsset* blob, const char* text, u32 length, f32 size, f32 spacing) {
    if (!blob || !text) return 0;
    const u8* bytes = (const u8*)text;
    f32 width = 0;
    const MsdfGlyph* previous = nullptr;
    for (u32 pos = 0; pos < length;) {
        u32 cp = 0;
        const u32 n = utf8_decode_at(bytes, length, pos, &cp);
        pos += n ? n : 1;
        const MsdfGlyph* g = ui_font_find_glyph(blob, cp);
        if (!g) {
            previous = nullptr;  // no kerning across the gap
            continue;
        }
        if (previous) width += ui_font_kerning(blob, previous, g) * size;
        width += size * g->advance + spacing;
        previous = g;
    }
    return width;
}

static const UIFont* ui_width_font(UISystem* ui, u64 font) {
    if (font) return ui_font_get(ui, font);
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, 0, nullptr);
    return chain.slot;
}

f32 ui_text_width(UISystem* ui, u64 font, const char* text, u32 length, f32 size, f32 spacing) {
    const UIFont* f = ui ? ui_width_font(ui, font) : nullptr;
    return f ? ui_blob_text_width(f->blob, text, length, size, spacing) : 0;
}

f32 ui_text_width_plain(UISystem* ui, u64 font, const char* text, u32 length, f32 size) {
    return ui_text_width(ui, font, text, length, size, 0);
}

#define UI_KERN_FIRST 32u
#define UI_KERN_SPAN 96u

// The printable ASCII step table of the font's current blob, made anew: for a left and a right
// glyph, their kerning plus the right one's advance (em), so that measuring adds one term a glyph.
// Null when there is no room for it.
[[gnu::noinline, gnu::cold]] static const f32* ui_font_make_ascii_kerning(UISystem* ui, UIFont* f) {
    if (!f->blob) return nullptr;
    // The system arena never frees: a table is made only while the arena has ample room left
    // (else measuring takes the general walk).
    const u64 bytes = UI_KERN_SPAN * UI_KERN_SPAN * sizeof(f32);
    if (!f->ascii_kern && ui->arena && arena_remaining_clamped(ui->arena) >= 64 * bytes)
        f->ascii_kern = (f32*)arena_push(ui->arena, bytes, 16, 0);
    if (!f->ascii_kern) return nullptr;
    ui_font_find_glyph(f, 0u);  // fills the ASCII glyph table for this blob
    for (u32 l = 0; l < UI_KERN_SPAN; ++l) {
        const MsdfGlyph* left = f->ascii[UI_KERN_FIRST + l];
        for (u32 r = 0; r < UI_KERN_SPAN; ++r) {
            const MsdfGlyph* right = f->ascii[UI_KERN_FIRST + r];
            f->ascii_kern[l * UI_KERN_SPAN + r] = right ? ui_font_kerning(f->blob, left, right) + right->advance : 0.0f;
        }
    }
    f->kern_of = f->blob;
    return f->ascii_kern;
}

// The printable ASCII step table of the font's current blob (with its glyph and advance tables);
// null when there is no room for it.
[[gnu::always_inline]] static inline const f32* ui_font_ascii_kerning(UISystem* ui, UIFont* f) {
    if (f->blob && f->kern_of == f->blob && f->ascii_kern && f->ascii_of == f->blob) return f->ascii_kern;
    return ui_font_make_ascii_kerning(ui, f);
}

// The measuring walk's state between glyphs.
struct UIMeasureState {
    f32 width;
    const UIFont* previous_font;
    const MsdfGlyph* previous;
    u32 previous_cp;
};

// Printable ASCII in the chain's own font, advances and kerning from its tables: the common case,
// kept free of calls so that the running width stays in a register. Returns where it stopped.
[[gnu::always_inline]] static inline u32 ui_measure_ascii(UIMeasureState* st, const UIFont* base, const f32* kern,
                                                          const u8* bytes, u32 pos, u32 length, f32 size_x,
                                                          f32 spacing) {
    f32 width = st->width;
    const u32 start = pos;
    // The step row of the glyph before; a glyph of this font outside the table is kerned by the
    // blob's own lookup, in the general walk.
    const f32* row = nullptr;
    if (st->previous && st->previous_font == base) {
        if (st->previous_cp - UI_KERN_FIRST >= UI_KERN_SPAN) return pos;
        row = kern + (st->previous_cp - UI_KERN_FIRST) * UI_KERN_SPAN;
    }
    u32 cp = 0;
    if (!row && pos < length) {
        cp = bytes[pos];
        const f32 advance = base->ascii_advance[cp];
        if (advance < 0.0f) return pos;
        width += size_x * advance + spacing;
        row = kern + (cp - UI_KERN_FIRST) * UI_KERN_SPAN;
        ++pos;
    }
    // One check a byte: the advance table says -1 for every byte outside the step table. The step
    // of a pair is at (left - first) * span + right - first: the row is kept as left * span, so
    // that both offsets fold into one constant.
    if (pos < length) {
        const size_t first = UI_KERN_FIRST * UI_KERN_SPAN + UI_KERN_FIRST;
        size_t row_at = (size_t)(row - kern) + UI_KERN_FIRST * UI_KERN_SPAN;
        const u8* p = bytes + pos;
        const u8* const end = bytes + length;
#pragma GCC unroll 4
        for (; p != end; ++p) {
            const size_t c = *p;
            if (base->ascii_advance[c] < 0.0f) break;
            width += kern[row_at + c - first] * size_x + spacing;
            row_at = c * UI_KERN_SPAN;
        }
        pos = (u32)(p - bytes);
    }
    if (pos != start) {
        cp = bytes[pos - 1];
        *st = UIMeasureState{width, base, base->ascii[cp], cp};
    }
    return pos;
}

// Decodes the code point at *pos of text (length bytes) into *cp, steps *pos past it (one byte for
// an invalid one) and finds its glyph along the chain, else the replacement box; null where not
// even that is found.
static const MsdfGlyph* ui_next_chain_glyph(UISystem* ui, const UIFontChain* chain, const u8* bytes, u32 length,
                                            u32* pos, u32* cp, UIFont** font) {
    *cp = 0;
    const u32 n = utf8_decode_at(bytes, length, *pos, cp);
    *pos += n ? n : 1;
    *font = nullptr;
    if (*cp == 0xFFFFFFFFu) return nullptr;
    const MsdfGlyph* g = ui_glyph_with_fallback(ui, chain, *cp, font);
    return g ? g : ui_font_missing_glyph(ui, chain, *cp, font);
}

f32 ui_measure_run(UISystem* ui, const UIFontChain* chain, const char* text, u32 length, f32 size_x, f32 spacing,
                   f32* baseline_out, f32* below_out) {
    if (!chain->slot || !text) return 0;
    const u8* bytes = (const u8*)text;
    UIFont* base = chain->slot;
    const UIFont* metrics_font = chain->slot;
    const f32* kern = ui_font_ascii_kerning(ui, base);
    UIMeasureState st = {0, nullptr, nullptr, 0};
    for (u32 pos = 0; pos < length;) {
        if (kern && metrics_font == base) {  // else the next base glyph takes the metrics step below
            pos = ui_measure_ascii(&st, base, kern, bytes, pos, length, size_x, spacing);
            if (pos >= length) break;
        }
        u32 cp = 0;
        UIFont* font = nullptr;
        const MsdfGlyph* g = ui_next_chain_glyph(ui, chain, bytes, length, &pos, &cp, &font);
        if (!g || !font) {
            st.previous = nullptr;
            continue;
        }
        if (st.previous && font == st.previous_font) st.width += ui_font_kerning(font->blob, st.previous, g) * size_x;
        st.width += size_x * g->advance + spacing;
        st.previous = g;
        st.previous_font = font;
        st.previous_cp = cp;
        if (baseline_out && below_out && font != metrics_font) {
            f32 b = 0, below = 0;
            ui_font_line_metrics(font->blob, size_x, &b, &below);
            if (b > *baseline_out) *baseline_out = b;
            if (below > *below_out) *below_out = below;
            metrics_font = font;
        }
    }
    return st.width;
}

// Every place of the font's size table for its current blob, at size 0.
[[gnu::noinline, gnu::cold]] static void ui_font_reset_size_metrics(UIFont* f) {
    for (UIFontSizeMetrics& m : f->metrics) {
        m.size_bits = 0;
        ui_font_line_metrics(f->blob, 0.0f, &m.baseline, &m.below);
    }
    f->metrics_of = f->blob;
}

// The rounded line metrics of the font at a size, from its size table.
static inline const UIFontSizeMetrics* ui_font_size_metrics(UIFont* f, f32 size) {
    if (f->metrics_of != f->blob) ui_font_reset_size_metrics(f);
    u32 bits;
    memcpy(&bits, &size, sizeof bits);
    // By the low exponent bits and the top four mantissa bits: each sixteenth of an octave has a
    // place of its own within the octave, so the whole sizes from 16 to 31 never share one.
    static_assert(UI_FONT_SIZE_METRICS == 16u, "the place takes four bits");
    const u32 place = ((bits >> 19) ^ (bits >> 23)) % UI_FONT_SIZE_METRICS;
    UIFontSizeMetrics* m = &f->metrics[place];
    if (m->size_bits != bits) {
        ui_font_line_metrics(f->blob, size, &m->baseline, &m->below);
        m->size_bits = bits;
    }
    return m;
}

static inline Lyt_TextMeasurement ui_text_measurement(f32 width, f32 baseline, f32 below,
                                                      const Lyt_TextElementConfig* config) {
    const f32 p = (f32)config->strokeWidth;
    return Lyt_TextMeasurement{width + 2 * p, baseline + below + 2 * p, baseline + p};
}

// The general walk of a label: a style word's family, fallback fonts, code points past ASCII and
// the line metrics those raise. Fallback fonts it opens may become ready while it measures.
[[gnu::noinline]] static Lyt_TextMeasurement ui_measure_text_general(Lyt_StringSlice text,
                                                                    Lyt_TextElementConfig* config, UISystem* ui,
                                                                    const UIFontChain& chain) {
    if (!chain.slot || !chain.slot->blob) return Lyt_TextMeasurement{0, 0, 0};
    const UIFontSizeMetrics* m = ui_font_size_metrics(chain.slot, config->fontSize);
    f32 baseline = m->baseline, below = m->below;
    const b32 raise = config->lineHeight == 0.0f;
    const u32 length = text.length > 0 ? (u32)text.length : 0;
    ui->measuring++;
    const f32 w = ui_measure_run(ui, &chain, text.chars, length, config->fontSize, config->letterSpacing,
                                 raise ? &baseline : nullptr, raise ? &below : nullptr);
    ui->measuring--;
    return ui_text_measurement(w, baseline, below, config);
}

static Lyt_TextMeasurement ui_measure_text_now(Lyt_StringSlice text, Lyt_TextElementConfig* config, UISystem* ui) {
    const u16 word = config->fontId;
    // A direct word names its slot: nothing more to resolve; a style word (a family's label) is
    // resolved once here (from its memo when it names its family and weight). A label of printable
    // ASCII in that font's own glyphs is then measured right here: the general walk would take the
    // same steps and change neither metric.
    UIFontChain chain;
    UIFont* f = nullptr;
    u32 index = 0;
    if (!(word & UI_FONT_WORD_STYLE) && (word != 0 || ui->family_stack_count == 0)) {
        f = ui_font_slot_at(ui, word);
        chain = UIFontChain{};
        chain.slot = f;
    } else if (ui_font_word_memoable(word) && ui_font_word_memo_get(&chain, ui, word, &index)) {
        f = chain.slot;
    } else {
        ui->measuring++;  // a style's font may be loaded, and become ready, here
        ui_resolve_font_word(&chain, ui, word, nullptr);
        ui->measuring--;
        f = chain.slot;
    }
    if (!f) return Lyt_TextMeasurement{0, 0, 0};
    if (!text.chars) return ui_measure_text_general(text, config, ui, chain);
    const f32* kern = ui_font_ascii_kerning(ui, f);
    const u32 length = text.length > 0 ? (u32)text.length : 0;
    UIMeasureState st = {0, nullptr, nullptr, 0};
    if (!kern || ui_measure_ascii(&st, f, kern, (const u8*)text.chars, 0, length, config->fontSize,
                                  config->letterSpacing) != length)
        return ui_measure_text_general(text, config, ui, chain);
    const UIFontSizeMetrics* m = ui_font_size_metrics(f, config->fontSize);
    return ui_text_measurement(st.width, m->baseline, m->below, config);
}

Lyt_TextMeasurement ui_measure_text(Lyt_StringSlice text, Lyt_TextElementConfig* config, void* user) {
    UISystem* ui = (UISystem*)user;
    if (!config || !ui) return Lyt_TextMeasurement{0, 0, 0};
    return ui_measure_text_now(text, config, ui);
}

// ---------------------------------------------------------------------------
// Pipelines

b32 ui_text_pipelines(UISystem* ui) {
    if (ui->pipe_text.generation) return 1;
    const u32 format = ui->offscreen_format;
    const b32 to_target = ui->draws_to_target;
    ui->pipe_text = ui_make_pipeline(ui_text_desc(), "ui_text", format, to_target);
    const GpuPipelineDesc plain = ui_text_plain_desc();
    ui->pipe_text_plain = ui_make_pipeline(&plain, "ui_text_plain", format, to_target);
    ui->pipe_text_shadow = ui_make_pipeline(ui_text_shadow_desc(), "ui_text_shadow", format, to_target);
    // The same two without the clip-path test, for draws without a clip path.
    const GpuPipelineDesc plain_unclipped = ui_text_unclipped_desc(0);
    ui->pipe_text_plain_unclipped = ui_make_pipeline(&plain_unclipped, "ui_text_plain_unclipped", format, to_target);
    const GpuPipelineDesc shadow_unclipped = ui_text_unclipped_desc(1);
    ui->pipe_text_shadow_unclipped =
        ui_make_pipeline(&shadow_unclipped, "ui_text_shadow_unclipped", format, to_target);
    return ui->pipe_text.generation != 0;
}

// ---------------------------------------------------------------------------
// Draw parameters

void ui_text_draw_params(UITextDrawParams* out, UISystem* ui, const Lyt_RenderCommand* cmd, i32 command_index,
                         const UIFont* font, const f32 target_size[2]) {
    memset(out, 0, sizeof(*out));
    const Lyt_TextRenderData& td = cmd->renderData.text;
    const f32 r = ui->pixel_ratio;
    out->command_index = command_index;
    out->opacity = cmd->opacity;
    out->color[0] = td.textColor.r / 255.0f;
    out->color[1] = td.textColor.g / 255.0f;
    out->color[2] = td.textColor.b / 255.0f;
    out->color[3] = td.textColor.a / 255.0f * cmd->opacity;
    out->stroke_color[0] = td.strokeColor.r / 255.0f;
    out->stroke_color[1] = td.strokeColor.g / 255.0f;
    out->stroke_color[2] = td.strokeColor.b / 255.0f;
    out->stroke_color[3] = td.strokeColor.a / 255.0f * cmd->opacity;
    out->stroke_width = (f32)td.strokeWidth * r;
    out->clip_index = ui->clip_index;
    UICmdTransform t = ui_cmd_transform(cmd);
    if (!t.valid) t.scale_x = t.scale_y = 1;
    out->scale_x = t.scale_x * r;
    out->scale[0] = t.scale_x * r;
    out->scale[1] = t.scale_y * r;
    const UIFontBlobAsset* blob = font ? font->blob : nullptr;
    const f32 range = blob ? blob->atlas.distance_range : 0.0f;
    const f32 em = blob ? blob->atlas.em_size : 1.0f;
    out->px_range = range * 0.5f * (td.fontSize * t.scale_x * r) / (em > 1.0f ? em : 1.0f);
    const UITextExt* payload = (const UITextExt*)cmd->userData;
    out->payload = payload && payload->magic == UI_TEXT_EXT_TAG ? payload : nullptr;
    Lyt_BoundingBox box = td.elementBox;
    const b32 identity = t.scale_x == 1.0f && t.scale_y == 1.0f && t.offset_x == 0.0f && t.offset_y == 0.0f;
    if (!identity) {
        box.x = box.x * t.scale_x + t.offset_x;
        box.y = box.y * t.scale_y + t.offset_y;
        box.width *= t.scale_x;
        box.height *= t.scale_y;
    }
    out->rect[0] = box.x * r;
    out->rect[1] = box.y * r;
    out->rect[2] = box.width * r;
    out->rect[3] = box.height * r;
    out->target_size[0] = target_size[0];
    out->target_size[1] = target_size[1];
}

// ---------------------------------------------------------------------------
// Emission

// The staged record of a glyph at a pen position (kept inline for the emission loop).
[[gnu::always_inline]] static inline void ui_fill_glyph_record(UISystem* ui, const UIFont* font, const MsdfGlyph* g,
                                                               f32 pen_x, f32 baseline_y, f32 size_x, f32 size_y,
                                                               u32 index) {
    const f32 r = ui->pixel_ratio;
    const MsdfAtlasInfo& a = font->blob->atlas;
    const f32 w = a.width > 0 ? a.width : 1.0f, h = a.height > 0 ? a.height : 1.0f;
    UIGlyphInstance* q = &ui->glyph_staging[index];
    q->rect[0] = (g->plane_left * size_x + pen_x) * r;
    q->rect[1] = (baseline_y - g->plane_top * size_y) * r;
    q->rect[2] = (g->plane_right - g->plane_left) * size_x * r;
    q->rect[3] = (g->plane_top - g->plane_bottom) * size_y * r;
    q->uv[0] = g->atlas_left / w;
    q->uv[1] = g->atlas_top / h;
    q->uv[2] = g->atlas_right / w;
    q->uv[3] = g->atlas_bottom / h;
    q->distance_range = a.distance_range;
    q->atlas_width = a.width;
    q->atlas_height = a.height;
    q->style = 0.0f;
    memcpy(q->axes, ui->axes, sizeof q->axes);
}

void ui_fill_glyph_instance(UISystem* ui, const UIFont* font, const MsdfGlyph* g, f32 pen_x, f32 baseline_y, f32 size_x,
                            f32 size_y, u32 index) {
    ui_fill_glyph_record(ui, font, g, pen_x, baseline_y, size_x, size_y, index);
}

static u32 ui_font_slot(UISystem* ui, const UIFont* font) {
    return (u32)(font - handle_array_at_as<UIFont>(&ui->fonts, 0));
}

static b32 ui_page_usable(GpuTexture t) { return t.generation != 0 && gpu_texture_is_ready(t); }

// A cooked font's page texture when the page is resident and its upload has finished.
static GpuTexture ui_cooked_page(const UIFont* f, u32 page) {
    if (!f->pages_made || page >= f->page_count || f->pages[page].state != UI_FONT_PAGE_RESIDENT) return GpuTexture{};
    return f->pages[page].texture;
}

namespace {
// What emission knows about the font of the last glyph.
struct UIEmitFont {
    UIFont* font;
    b32 runtime;
    u32 slot;                      // the font's slot, as the glyph keys name it
    const MsdfGlyph* replacement;  // cooked fonts: U+FFFD, when it has a bitmap on a usable page
    u32 page;                      // the last resident glyph's page (~0: none yet) ...
    b32 page_usable;               // ... and whether it had a usable texture
};
}  // namespace

static void ui_emit_font_change(UISystem* ui, UIEmitFont* ef, UIFont* font) {
    ef->font = font;
    ef->runtime = font->runtime != nullptr;
    ef->slot = ui_font_slot(ui, font);
    ef->replacement = nullptr;
    ef->page = 0xFFFFFFFFu;
    ef->page_usable = 0;
    if (ef->runtime) return;
    if (!font->pages_made) ui_font_pages_init(ui, font);
    // The replacement shows from the page its own record names (not necessarily the first).
    const MsdfGlyph* rep = ui_font_find_glyph(font->blob, UI_REPLACEMENT_CODEPOINT);
    if (rep && rep->resident && ui_page_usable(ui_cooked_page(font, rep->page))) ef->replacement = rep;
}

// Whether the resident glyph g of the emitting font shows from a usable page: asked once for each
// run of glyphs on one page (touching a cooked page again within the run changes nothing).
static inline b32 ui_emit_page_usable(UISystem* ui, UIEmitFont* ef, const MsdfGlyph* g) {
    if (g->page == ef->page) return ef->page_usable;
    GpuTexture tex = {};
    if (ef->runtime) {
        tex = font_runtime_page_texture(ef->font->runtime, g->page);
    } else {
        ui_font_touch_page(ui, ef->font, g->page);
        tex = ui_cooked_page(ef->font, g->page);
    }
    ef->page = g->page;
    ef->page_usable = ui_page_usable(tex);
    return ef->page_usable;
}

u32 ui_emit_glyphs(UISystem* ui, const UIFontChain* chain, const char* text, u32 length, f32 pen_x, f32 baseline_y,
                   f32 size_x, f32 size_y, f32 spacing, u32 count, u32* keys, const UITextDrawParams* params) {
    if (!chain->slot || !text) return count;
    const u8* bytes = (const u8*)text;
    UIFont* base = chain->slot;
    // Printable ASCII in the chain's own font takes its glyph from the font's ASCII table (what the
    // chain's lookup finds first) and its kerning from the step table: a pair's step is the right
    // glyph's advance exactly where the pair has no kerning (a font's kerning is a multiple of its
    // unit, far above a float's rounding of an advance), and only the other pairs are looked up.
    const f32* steps = base->blob ? ui_font_ascii_kerning(ui, base) : nullptr;
    const f32* row = nullptr;  // the step row of the glyph before, when it came from the table
    UIEmitFont ef = {};
    const MsdfGlyph* previous = nullptr;
    for (u32 pos = 0; pos < length;) {
        u32 cp = bytes[pos];
        UIFont* font = nullptr;
        const MsdfGlyph* g = nullptr;
        const f32* next_row = nullptr;
        if (steps && base->ascii_advance[cp] >= 0.0f) {
            g = base->ascii[cp];
            font = base;
            ++pos;
            next_row = steps + (cp - UI_KERN_FIRST) * UI_KERN_SPAN;
        } else {
            g = ui_next_chain_glyph(ui, chain, bytes, length, &pos, &cp, &font);
            if (!g || !font || !font->blob) {
                previous = nullptr;
                row = nullptr;
                continue;
            }
        }
        if (previous && font == ef.font) {
            if (!row || !next_row) {
                pen_x += ui_font_kerning(font->blob, previous, g) * size_x;
            } else if (row[cp - UI_KERN_FIRST] != base->ascii_advance[cp]) {
                pen_x += ui_font_kerning(font->blob, previous, g) * size_x;
            }
        }
        if (font != ef.font) ui_emit_font_change(ui, &ef, font);
        previous = g;
        row = next_row;
        if (!g->resident && ef.runtime) {
            const u32 index = (u32)(g - ui_blob_glyphs(font->blob));
            font_runtime_request_glyph(font->runtime, index);
        }
        const MsdfGlyph* drawn = nullptr;
        u32 page = g->page;
        if (g->resident) {
            if (ui_emit_page_usable(ui, &ef, g)) drawn = g;
        } else if (!ef.runtime) {
            ui_font_touch_page(ui, font, g->page);
        }
        if (!drawn && !ef.runtime && ef.replacement) {
            drawn = ef.replacement;
            page = ef.replacement->page;
        }
        if (drawn) {
            if (count >= UI_GLYPH_STAGING) {
                QV_WARN("ui", UI_MSG_GLYPH_STAGING_OVERFLOW);
                ui_flush_glyphs(ui, count, keys, params);
                count = 0;
            }
            ui_fill_glyph_record(ui, font, drawn, pen_x, baseline_y, size_x, size_y, count);
            keys[count++] = ef.slot << 16 | (page & 0xFFFFu);
        }
        pen_x += size_x * g->advance + spacing;
    }
    return count;
}

// Requests from their runtimes the glyphs of text (length bytes) in chain that have no bitmap yet;
// 1 when one was requested.
static b32 ui_request_run_glyphs(UISystem* ui, const UIFontChain* chain, const char* text, u32 length) {
    if (!chain->slot || !text) return 0;
    const u8* bytes = (const u8*)text;
    b32 asked = 0;
    for (u32 pos = 0; pos < length;) {
        u32 cp = 0;
        UIFont* font = nullptr;
        const MsdfGlyph* g = ui_next_chain_glyph(ui, chain, bytes, length, &pos, &cp, &font);
        if (!g || !font || !font->runtime || !font->blob || g->resident) continue;
        font_runtime_request_glyph(font->runtime, (u32)(g - ui_blob_glyphs(font->blob)));
        asked = 1;
    }
    return asked;
}

void ui_fonts_render_frame_glyphs(UISystem* ui) {
    b32 asked = 0;
    for (i32 i = 0; i < ui->command_count; ++i) {
        const Lyt_RenderCommand* c = &ui->commands[i];
        if (c->commandType != LYT_RENDER_COMMAND_TYPE_TEXT) continue;
        const Lyt_TextRenderData& td = c->renderData.text;
        UIFontChain chain;
        ui_cmd_font_chain(&chain, ui, c);
        const i32 length = td.stringContents.length;
        if (length > 0) asked |= ui_request_run_glyphs(ui, &chain, td.stringContents.chars, (u32)length);
        if (td.truncated) asked |= ui_request_run_glyphs(ui, &chain, "\xE2\x80\xA6", 3);
    }
    if (!asked) return;
    for (u32 i = 0; i < ui->fonts.count; ++i) {
        UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
        if (f->runtime && font_runtime_render_queued(f->runtime)) ui->font_generation += 1;
    }
}

// ---------------------------------------------------------------------------
// Drawing

GpuTexture ui_glyph_page_texture(UISystem* ui, u32 key) {
    const u32 slot = key >> 16, page = key & 0xFFFFu;
    if (slot >= ui->fonts.slot_count) return GpuTexture{};
    const UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, slot);
    if (f->runtime) return font_runtime_page_texture(f->runtime, page);
    if (!f->pages_made || page >= f->page_count) return GpuTexture{};
    return f->pages[page].texture;
}

namespace {
struct UITextVS {
    f32 resolution[2];
    u32 first_instance;
    u32 first_style;  // the glyph buffer slot of the draw's style record 0
    f32 offset[2];
    f32 pad1[2];
    f32 position_transform[4];
};
static_assert(sizeof(UITextVS) == 48, "ui_text vertex block");

struct UITextFS {
    f32 color[4];
    f32 stroke_color[4];
    f32 outline_width;
    f32 mode;
    f32 blur;
    f32 clip_index;
    f32 grad_params[36];
};
static_assert(sizeof(UITextFS) == 192, "ui_text fragment block");
}  // namespace

static f32 ui_linear01(f32 c) { return ui_srgb_to_linear(c * 255.0f); }

namespace {
// How one layer of a text command is shaded: what its draw's blocks carry, or its style record.
struct UITextShade {
    f32 color[4];
    f32 stroke_color[4];
    f32 outline_width;
    f32 blur;
    f32 mode;
    f32 clip_index;
    f32 offset[2];
};
}  // namespace

static UITextShade ui_text_shade(const UITextDrawParams* params, u32 mode, const f32 color[4], const f32 offset[2],
                                 f32 blur) {
    UITextShade t = {};
    for (u32 i = 0; i < 3; ++i) {
        t.color[i] = ui_linear01(color[i]);
        t.stroke_color[i] = ui_linear01(params->stroke_color[i]);
    }
    t.color[3] = color[3];
    t.stroke_color[3] = params->stroke_color[3];
    t.outline_width = params->stroke_width;
    t.mode = (f32)mode;
    t.blur = blur;
    t.clip_index = mode == UI_TEXT_MODE_COVERAGE ? 0.0f : params->clip_index;
    t.offset[0] = offset ? offset[0] : 0.0f;
    t.offset[1] = offset ? offset[1] : 0.0f;
    return t;
}

// One glyph draw; its glyphs that name a style record take it from the records at first_style.
// clipped: whether any of its glyphs has a clip path.
static void ui_draw_glyphs(UISystem* ui, const UITextDrawParams* params, GpuTexture page_texture, u32 first_instance,
                           u32 instance_count, u32 mode, const f32 color[4], const f32 offset[2], f32 blur,
                           u32 first_style, b32 clipped) {
    if (!instance_count || !ui_text_pipelines(ui)) return;
    const b32 gradient_fill = mode == UI_TEXT_MODE_FILL && params->payload && params->payload->fill_paint.kind;
    GpuPipeline pipe = ui->pipe_text;
    if (mode == UI_TEXT_MODE_COVERAGE) {
        pipe = ui->pipe_text_coverage;
    } else if (ui->draws_to_target && ui->pipe_text_offscreen.generation) {
        pipe = ui->pipe_text_offscreen;
    } else if (!gradient_fill && !clipped && ui->pipe_text_plain_unclipped.generation) {
        pipe = ui->pipe_text_plain_unclipped;
    } else if (!gradient_fill && ui->pipe_text_plain.generation) {
        pipe = ui->pipe_text_plain;
    }
    if (!pipe.generation) return;
    gpu_apply_pipeline(pipe);
    const UITextShade shade = ui_text_shade(params, mode, color, offset, blur);
    UITextVS vs = {};
    vs.resolution[0] = params->target_size[0];
    vs.resolution[1] = params->target_size[1];
    vs.first_instance = first_instance;
    vs.first_style = first_style;
    memcpy(vs.offset, shade.offset, sizeof vs.offset);
    if (params->position_transform_enabled) {
        memcpy(vs.position_transform, params->position_transform, sizeof vs.position_transform);
    } else {
        vs.position_transform[0] = vs.position_transform[1] = 1;
    }
    gpu_apply_uniform_data(0, &vs, sizeof vs);
    UITextFS fs = {};
    memcpy(fs.color, shade.color, sizeof fs.color);
    memcpy(fs.stroke_color, shade.stroke_color, sizeof fs.stroke_color);
    fs.outline_width = shade.outline_width;
    fs.mode = shade.mode;
    fs.blur = shade.blur;
    fs.clip_index = shade.clip_index;
    if (gradient_fill) {
        memcpy(fs.grad_params, params->rect, 4 * sizeof(f32));
        const UIPaintRecord paint = ui_paint_from_gradient(&params->payload->fill_paint, params->scale_x);
        memcpy(fs.grad_params + 4, paint.g, 128);
        fs.color[3] = params->opacity;
    }
    gpu_apply_uniform_data(1, &fs, sizeof fs);
    GpuBindings bind = {};
    bind.srv_buffer_count = 2;
    bind.srv_buffers[0] = ui->glyphs.buffer;
    bind.srv_buffers[1] = ui->clip_paths.buffer;
    bind.texture_count = 1;
    bind.textures[0] = page_texture;
    gpu_apply_bindings(&bind);
    gpu_draw(UI_GLYPH_VERTICES, instance_count);
}

void ui_draw_glyph_batch(UISystem* ui, const UITextDrawParams* params, GpuTexture page_texture, u32 first_instance,
                         u32 instance_count, u32 mode, const f32 color[4], const f32 offset[2], f32 blur) {
    ui_draw_glyphs(ui, params, page_texture, first_instance, instance_count, mode, color, offset, blur, 0,
                   params->clip_index != 0.0f);
}

void ui_draw_glyph_runs(UISystem* ui, const UITextDrawParams* params, u32 first_instance, const u32* keys,
                        const u32* starts, const u32* counts, u32 run_count, const f32* ink) {
    GpuTexture* textures = (GpuTexture*)ui_frame_alloc(run_count * sizeof(GpuTexture));
    for (u32 i = 0; i < run_count; ++i) textures[i] = ui_glyph_page_texture(ui, keys[i]);
    if (params->position_transform_enabled) {
        for (u32 i = 0; i < run_count; ++i)
            if (textures[i].generation)
                ui_draw_glyph_batch(ui, params, textures[i], first_instance + starts[i], counts[i],
                                    UI_TEXT_MODE_COVERAGE, params->color, nullptr, 0);
        return;
    }
    const UITextExt* p = params->payload;
    const u32 shadows = p ? (p->shadow_count < UI_MAX_SHADOWS ? p->shadow_count : UI_MAX_SHADOWS) : 0;
    for (u32 s = shadows; s-- > 0;) {
        const UITextShadow* sh = &p->shadows[s];
        const f32 blur_px = sh->blur * 0.5f * params->scale_x;
        if (ui_text_shadow_is_wide(blur_px, params->stroke_width, params->px_range)) {
            ui_draw_wide_text_shadow(ui, params, sh, s, ink);
            continue;
        }
        const f32 color[4] = {sh->color[0] / 255.0f, sh->color[1] / 255.0f, sh->color[2] / 255.0f,
                              sh->color[3] / 255.0f * params->opacity};
        const f32 offset[2] = {sh->offset[0] * params->scale[0], sh->offset[1] * params->scale[1]};
        for (u32 i = 0; i < run_count; ++i)
            if (textures[i].generation)
                ui_draw_glyph_batch(ui, params, textures[i], first_instance + starts[i], counts[i],
                                    UI_TEXT_MODE_SHADOW, color, offset, blur_px);
    }
    if (params->stroke_width > 0)
        for (u32 i = 0; i < run_count; ++i)
            if (textures[i].generation)
                ui_draw_glyph_batch(ui, params, textures[i], first_instance + starts[i], counts[i],
                                    UI_TEXT_MODE_STROKE, params->color, nullptr, 0);
    for (u32 i = 0; i < run_count; ++i)
        if (textures[i].generation)
            ui_draw_glyph_batch(ui, params, textures[i], first_instance + starts[i], counts[i], UI_TEXT_MODE_FILL,
                                params->color, nullptr, 0);
}

// The box of glyph records [0, count) (left, top, right, bottom; empty without glyphs): in target
// pixels, each quad's corners along its axes, or in their command's frame, before the axes.
static void ui_glyph_bounds(const UIGlyphInstance* glyphs, u32 count, f32 out[4], b32 along_axes = 1) {
    f32 left = 3.0e38f, top = 3.0e38f, right = -3.0e38f, bottom = -3.0e38f;
    // Comparisons rather than fminf/fmaxf: the same box (a corner that is not a number is passed
    // over either way), without their checks on every corner.
    auto take = [&](f32 x, f32 y) {
        left = x < left ? x : left;
        top = y < top ? y : top;
        right = x > right ? x : right;
        bottom = y > bottom ? y : bottom;
    };
    for (u32 i = 0; i < count; ++i) {
        const UIGlyphInstance* g = &glyphs[i];
        const f32 x0 = g->rect[0], y0 = g->rect[1], x1 = g->rect[0] + g->rect[2], y1 = g->rect[1] + g->rect[3];
        if (!along_axes) {
            take(x0, y0);
            take(x1, y1);
            continue;
        }
        const f32* a = g->axes;
        take(x0 * a[0] + y0 * a[2], x0 * a[1] + y0 * a[3]);
        take(x1 * a[0] + y0 * a[2], x1 * a[1] + y0 * a[3]);
        take(x0 * a[0] + y1 * a[2], x0 * a[1] + y1 * a[3]);
        take(x1 * a[0] + y1 * a[2], x1 * a[1] + y1 * a[3]);
    }
    out[0] = left;
    out[1] = top;
    out[2] = right;
    out[3] = bottom;
}

static u32 ui_text_shadows(const UITextDrawParams* p) {
    const UITextExt* e = p->payload;
    return e ? (e->shadow_count < UI_MAX_SHADOWS ? e->shadow_count : UI_MAX_SHADOWS) : 0;
}

static b32 ui_text_wide(const UITextDrawParams* p, u32 s) {
    return ui_text_shadow_is_wide(p->payload->shadows[s].blur * 0.5f * p->scale_x, p->stroke_width, p->px_range);
}

// Whether a text command draws a shadow from the shadow atlas (the only use of its glyphs' ink box).
static b32 ui_text_has_wide_shadow(const UITextDrawParams* params) {
    if (params->position_transform_enabled) return 0;
    for (u32 s = 0; s < ui_text_shadows(params); ++s)
        if (ui_text_wide(params, s)) return 1;
    return 0;
}

namespace {
// Staged glyphs uploaded in runs of one page each.
struct UIGlyphRuns {
    u32 first;  // the first run's first instance in the glyph buffer
    const u32* keys;
    const u32* starts;
    const u32* counts;
    u32 count;
};
}  // namespace

// Groups the staged glyphs by page, the groups in the order of their first glyph and each keeping its
// glyphs' order, and appends them to the glyph buffer after `prefix_count` records of `prefix` (the
// buffer holds what one append put there, so a draw's records go in with its glyphs); 0 when the
// buffer cannot take them. out->first counts from the first glyph, `*prefix_first` (when asked)
// gives the slot of the first record.
static b32 ui_upload_glyph_runs(UISystem* ui, u32 count, const u32* keys, Arena* a, const UIGlyphInstance* prefix,
                                u32 prefix_count, UIGlyphRuns* out, u32* prefix_first = nullptr) {
    const u32 size = (u32)sizeof(UIGlyphInstance);
    const u32 bytes = (prefix_count + count) * size;
    b32 same = 1;
    for (u32 i = 1; i < count && same; ++i) same = keys[i] == keys[0];
    if (same && !prefix_count) {
        if (ui_glyph_reserve(ui, bytes)) return 0;
        u32* start = (u32*)arena_push(a, 2 * sizeof(u32), 4, 0);
        start[0] = 0;
        start[1] = count;
        *out = UIGlyphRuns{gpu_append_buffer(ui->glyphs.buffer, ui->glyph_staging, bytes) / size, keys, start, start + 1,
                           1};
        return 1;
    }
    UIGlyphInstance* copy = (UIGlyphInstance*)arena_push(a, bytes, 16, 0);
    memcpy(copy, prefix, prefix_count * size);
    u8* taken = (u8*)arena_push(a, count, 1, 1);
    u32* run_keys = (u32*)arena_push(a, count * sizeof(u32), 4, 0);
    u32* starts = (u32*)arena_push(a, count * sizeof(u32), 4, 0);
    u32* counts = (u32*)arena_push(a, count * sizeof(u32), 4, 0);
    u32 runs = 0, filled = 0;
    for (u32 i = 0; i < count; ++i) {
        if (taken[i]) continue;
        run_keys[runs] = keys[i];
        starts[runs] = filled;
        for (u32 j = i; j < count; ++j) {
            if (taken[j] || keys[j] != keys[i]) continue;
            taken[j] = 1;
            copy[prefix_count + filled++] = ui->glyph_staging[j];
        }
        counts[runs] = filled - starts[runs];
        runs++;
    }
    if (ui_glyph_reserve(ui, bytes)) return 0;
    const u32 at = gpu_append_buffer(ui->glyphs.buffer, copy, bytes) / size;
    if (prefix_first) *prefix_first = at;
    *out = UIGlyphRuns{at + prefix_count, run_keys, starts, counts, runs};
    return 1;
}

void ui_flush_glyphs(UISystem* ui, u32 count, const u32* keys, const UITextDrawParams* params) {
    if (!count) return;
    ui->glyph_flushes++;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    UIGlyphRuns runs;
    f32 ink[4];
    const b32 wide = ui_text_has_wide_shadow(params);
    if (wide) ui_glyph_bounds(ui->glyph_staging, count, ink, 0);
    if (ui_upload_glyph_runs(ui, count, keys, scratch.temp.arena, nullptr, 0, &runs))
        ui_draw_glyph_runs(ui, params, runs.first, runs.keys, runs.starts, runs.counts, runs.count,
                           wide ? ink : nullptr);
    tctx_temp_end(&scratch.temp);
}

// Stages the glyphs of one text command after the `n` staged ones (the ellipsis where the layout cut
// the text); the new staged count.
static u32 ui_stage_text_run(UISystem* ui, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                             const UITextDrawParams* params, u32* keys, u32 n) {
    const Lyt_TextRenderData& td = cmd->renderData.text;
    UICmdTransform t = ui_cmd_transform(cmd);
    if (!t.valid) t.scale_x = t.scale_y = 1;
    f32 x = cmd->boundingBox.x, y = cmd->boundingBox.y;
    if (t.scale_x != 1.0f || t.scale_y != 1.0f || t.offset_x != 0.0f || t.offset_y != 0.0f) {
        x = x * t.scale_x + t.offset_x;
        y = y * t.scale_y + t.offset_y;
    }
    const f32 size_x = td.fontSize * t.scale_x, size_y = td.fontSize * t.scale_y;
    const f32 spacing = td.letterSpacing * t.scale_x;
    const f32 baseline_y = y + td.baseline * t.scale_y;
    f32 pen_x = x + (f32)td.strokeWidth * t.scale_x;
    const char* text = td.stringContents.chars;
    const u32 length = td.stringContents.length > 0 ? (u32)td.stringContents.length : 0;
    static const char ellipsis[] = "\xE2\x80\xA6";
    if (td.truncated && td.truncatedAtStart) {
        n = ui_emit_glyphs(ui, chain, ellipsis, 3, pen_x, baseline_y, size_x, size_y, spacing, n, keys, params);
        pen_x += ui_measure_run(ui, chain, ellipsis, 3, size_x, spacing, nullptr, nullptr);
        n = ui_emit_glyphs(ui, chain, text, length, pen_x, baseline_y, size_x, size_y, spacing, n, keys, params);
    } else if (td.truncated) {
        n = ui_emit_glyphs(ui, chain, text, length, pen_x, baseline_y, size_x, size_y, spacing, n, keys, params);
        const f32 w = ui_measure_run(ui, chain, text, length, size_x, spacing, nullptr, nullptr);
        n = ui_emit_glyphs(ui, chain, ellipsis, 3, pen_x + w, baseline_y, size_x, size_y, spacing, n, keys, params);
    } else {
        n = ui_emit_glyphs(ui, chain, text, length, pen_x, baseline_y, size_x, size_y, spacing, n, keys, params);
    }
    return n;
}

void ui_draw_text_run(UISystem* ui, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                      const UITextDrawParams* params) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32* keys = (u32*)arena_push(scratch.temp.arena, UI_GLYPH_STAGING * sizeof(u32), 4, 0);
    ui_flush_glyphs(ui, ui_stage_text_run(ui, cmd, chain, params, keys, 0), keys, params);
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// Batches across text commands

// Of a command's shadows, those drawn from the shadow atlas (wide ones) when they all come before
// its glyph layers (shadows draw from the last declared to the first): they are drawn before its
// glyphs, the narrow shadows, the stroke and the fill join a batch. *glyph_layers gets those
// layers' count, 0 when the command draws otherwise (a fill paint, the shadow prepass, a wide
// shadow between glyph layers).
static u32 ui_text_wide_shadows(const UITextDrawParams* p, u32* glyph_layers) {
    *glyph_layers = 0;
    if (p->position_transform_enabled || (p->payload && p->payload->fill_paint.kind)) return 0;
    const u32 shadows = ui_text_shadows(p);
    u32 wide = 0;
    while (wide < shadows && ui_text_wide(p, shadows - 1 - wide)) ++wide;
    for (u32 s = 0; s + wide < shadows; ++s)
        if (ui_text_wide(p, s)) return 0;
    *glyph_layers = shadows - wide + (p->stroke_width > 0 ? 1u : 0u) + 1u;
    return wide;
}


// Empties the batch, keeping its keys and scissors.
static void ui_text_batch_reset(UITextBatch* b) {
    b->count = b->members = b->style_count = 0;
    b->many_pages = 0;
    b->bounds[0] = b->bounds[1] = 3.0e38f;
    b->bounds[2] = b->bounds[3] = -3.0e38f;
}

void ui_text_batch_begin(UITextBatch* b, u32* keys, const i32 root_scissor[4]) {
    memset(b, 0, sizeof *b);
    b->keys = keys;
    memcpy(b->root_scissor, root_scissor, sizeof b->root_scissor);
    memcpy(b->scissor, root_scissor, sizeof b->scissor);
    ui_text_batch_reset(b);
}

void ui_text_batch_set_scissor(UITextBatch* b, const i32 scissor[4]) { memcpy(b->scissor, scissor, sizeof b->scissor); }

static b32 ui_text_batch_narrowed(const UITextBatch* b) {
    return memcmp(b->scissor, b->root_scissor, sizeof b->scissor) != 0;
}

// A style record: the layer's shading in a glyph slot, as ui_text.hlsli reads it.
static UIGlyphInstance ui_text_style_record(const UITextShade& t) {
    UIGlyphInstance r = {};
    memcpy(r.rect, t.color, sizeof r.rect);
    memcpy(r.uv, t.stroke_color, sizeof r.uv);
    r.distance_range = t.outline_width;
    r.atlas_width = t.blur;
    r.atlas_height = t.mode;
    r.style = t.clip_index;
    r.axes[0] = t.offset[0];
    r.axes[1] = t.offset[1];
    return r;
}

void ui_text_batch_flush(UISystem* ui, UITextBatch* b) {
    if (b->count) {
        ui->glyph_flushes++;
        const b32 narrowed = ui_text_batch_narrowed(b);
        const i32* root = b->root_scissor;
        if (narrowed) gpu_set_scissor(root[0], root[1], root[2], root[3]);
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        UIGlyphRuns runs;
        u32 first_style = 0;
        b32 clipped = 0;
        for (u32 i = 0; i < b->style_count; ++i) clipped = clipped || b->styles[i].style != 0.0f;
        if (ui_upload_glyph_runs(ui, b->count, b->keys, scratch.temp.arena, b->styles, b->style_count, &runs,
                                 &first_style)) {
            for (u32 i = 0; i < runs.count; ++i) {
                const GpuTexture page = ui_glyph_page_texture(ui, runs.keys[i]);
                if (page.generation)
                    ui_draw_glyphs(ui, &b->params, page, runs.first + runs.starts[i], runs.counts[i], UI_TEXT_MODE_FILL,
                                   b->params.color, nullptr, 0, first_style, clipped);
            }
        }
        if (narrowed) gpu_set_scissor(b->scissor[0], b->scissor[1], b->scissor[2], b->scissor[3]);
        tctx_temp_end(&scratch.temp);
    }
    ui_text_batch_reset(b);
}

static b32 ui_boxes_meet(const f32 a[4], const f32 b[4]) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Stages `n` copies of the member's glyphs (at `glyphs`, keys at `keys`), one per layer, shadows from
// the last to the first, then the stroke, then the fill, as ui_draw_glyph_runs draws them; each
// layer's style record joins the batch. The box of what they cover (box, the glyphs' own, moved by
// each drawn layer's offset) goes to bounds.
static void ui_text_batch_layers(UISystem* ui, UITextBatch* b, const UITextDrawParams* params,
                                 const UIGlyphInstance* glyphs, const u32* keys, u32 n, const f32 box[4],
                                 f32 bounds[4]) {
    const UITextExt* p = params->payload;
    u32 glyph_layers = 0;
    const u32 shadows = ui_text_shadows(params) - ui_text_wide_shadows(params, &glyph_layers);
    bounds[0] = bounds[1] = 3.0e38f;
    bounds[2] = bounds[3] = -3.0e38f;
    auto layer = [&](const UITextShade& shade) {
        // A layer of no opacity leaves the target as it is (the UI blends straight alpha): nothing
        // to draw.
        if ((shade.mode == (f32)UI_TEXT_MODE_STROKE ? shade.stroke_color[3] : shade.color[3]) == 0.0f) return;
        b->styles[b->style_count] = ui_text_style_record(shade);
        const f32 style = (f32)++b->style_count;
        for (u32 i = 0; i < n; ++i) {
            UIGlyphInstance* g = &ui->glyph_staging[b->count];
            *g = glyphs[i];
            g->style = style;
            b->keys[b->count++] = keys[i];
        }
        bounds[0] = fminf(bounds[0], box[0] + shade.offset[0]);
        bounds[1] = fminf(bounds[1], box[1] + shade.offset[1]);
        bounds[2] = fmaxf(bounds[2], box[2] + shade.offset[0]);
        bounds[3] = fmaxf(bounds[3], box[3] + shade.offset[1]);
    };
    for (u32 s = shadows; s-- > 0;) {
        const UITextShadow* sh = &p->shadows[s];
        const f32 color[4] = {sh->color[0] / 255.0f, sh->color[1] / 255.0f, sh->color[2] / 255.0f,
                              sh->color[3] / 255.0f * params->opacity};
        const f32 offset[2] = {sh->offset[0] * params->scale[0], sh->offset[1] * params->scale[1]};
        layer(ui_text_shade(params, UI_TEXT_MODE_SHADOW, color, offset, sh->blur * 0.5f * params->scale_x));
    }
    if (params->stroke_width > 0) layer(ui_text_shade(params, UI_TEXT_MODE_STROKE, params->color, nullptr, 0));
    layer(ui_text_shade(params, UI_TEXT_MODE_FILL, params->color, nullptr, 0));
}

static void ui_box_union(f32 a[4], const f32 b[4]) {
    a[0] = fminf(a[0], b[0]);
    a[1] = fminf(a[1], b[1]);
    a[2] = fmaxf(a[2], b[2]);
    a[3] = fmaxf(a[3], b[3]);
}

b32 ui_text_batch_add(UISystem* ui, UITextBatch* b, const Lyt_RenderCommand* cmd, const UIFontChain* chain,
                      const UITextDrawParams* params) {
    const Lyt_TextRenderData& td = cmd->renderData.text;
    u32 layers = 0;
    const u32 wide = ui_text_wide_shadows(params, &layers);
    // A code point takes a byte at least: the text and its ellipsis bound the glyphs it stages, once
    // as they are emitted and once a layer.
    const u32 most = (td.stringContents.length > 0 ? (u32)td.stringContents.length : 0u) + (td.truncated ? 3u : 0u);
    const u32 room = most * (layers + 1);
    if (!layers || room > UI_GLYPH_STAGING || layers > UI_TEXT_BATCH_STYLES) return 0;
    if (b->count && (b->count + room > UI_GLYPH_STAGING || b->style_count + layers > UI_TEXT_BATCH_STYLES))
        ui_text_batch_flush(ui, b);
    // Emitted past the batch's glyphs, then copied a layer at a time after them.
    const u32 emitted = b->count + most * layers;
    const u32 end = ui_stage_text_run(ui, cmd, chain, params, b->keys, emitted);
    const u32 n = end - emitted;
    b32 many = 0;
    for (u32 i = emitted + 1; i < end && !many; ++i) many = b->keys[i] != b->keys[emitted];
    // Drawn layer by layer over several pages, a batch (page by page) would lay a later layer of
    // one page under an earlier layer of another.
    if (many && layers > 1) return 0;
    const UITextExt* p = params->payload;
    const u32 shadows = ui_text_shadows(params);
    // The box of the member's glyphs along their axes: every layer covers it, moved by its offset.
    f32 box[4];
    ui_glyph_bounds(ui->glyph_staging + emitted, n, box);
    if (n && ui_text_batch_narrowed(b)) {
        // Drawn later under the outermost scissor: only what lies inside its own.
        f32 reach[4];
        memcpy(reach, box, sizeof reach);
        for (u32 s = 0; s + wide < shadows; ++s) {
            const f32 dx = p->shadows[s].offset[0] * params->scale[0], dy = p->shadows[s].offset[1] * params->scale[1];
            const f32 moved[4] = {box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy};
            ui_box_union(reach, moved);
        }
        const i32* c = b->scissor;
        if (reach[0] < (f32)c[0] || reach[1] < (f32)c[1] || reach[2] > (f32)(c[0] + c[2]) ||
            reach[3] > (f32)(c[1] + c[3]))
            return 0;
    }
    if (wide) {
        // The atlas's shadows now, ahead of the command's glyph layers as they come in its order, and
        // ahead of the batch's glyphs where they meet none of them.
        f32 ink[4];
        ui_glyph_bounds(ui->glyph_staging + emitted, n, ink, 0);
        b32 clear = 1;
        for (u32 s = shadows; s-- > shadows - wide && clear;) {
            f32 box[4];
            clear = ui_wide_text_shadow_box(ui, params, &p->shadows[s], s, ink, box) && !ui_boxes_meet(box, b->bounds);
        }
        if (!clear) ui_text_batch_flush(ui, b);  // the glyphs emitted past the batch stay where they are
        for (u32 s = shadows; s-- > shadows - wide;) ui_draw_wide_text_shadow(ui, params, &p->shadows[s], s, ink);
    }
    if (!n) return 1;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    UIGlyphInstance* glyphs = (UIGlyphInstance*)arena_push(scratch.temp.arena, n * sizeof(UIGlyphInstance), 16, 0);
    u32* keys = (u32*)arena_push(scratch.temp.arena, n * sizeof(u32), 4, 0);
    memcpy(glyphs, ui->glyph_staging + emitted, n * sizeof(UIGlyphInstance));
    memcpy(keys, b->keys + emitted, n * sizeof(u32));
    many = many || (b->count && b->keys[0] != keys[0]) || b->many_pages;
    // A batch over several pages may draw a glyph of a later member before one of an earlier
    // member, which only matters where the two meet: then the earlier members are drawn first.
    f32 bounds[4];
    const u32 before = b->count, styles_before = b->style_count;
    ui_text_batch_layers(ui, b, params, glyphs, keys, n, box, bounds);
    if (b->members && many && ui_boxes_meet(bounds, b->bounds)) {
        b->count = before;
        b->style_count = styles_before;
        ui_text_batch_flush(ui, b);
        ui_text_batch_layers(ui, b, params, glyphs, keys, n, box, bounds);
        many = 0;
        for (u32 i = 1; i < n && !many; ++i) many = keys[i] != keys[0];
    }
    tctx_temp_end(&scratch.temp);
    if (!b->members) b->params = *params;
    ui_box_union(b->bounds, bounds);
    b->members += 1;
    b->many_pages = many;
    return 1;
}

