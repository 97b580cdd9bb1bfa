// The UI's fonts and font families: cooked fonts paged in through the asset system, font runtimes
// over font bytes or operating-system fonts, families of styles (cooked, or opened from the
// operating system on demand), the 16-bit font word a text names its font with, the per-code-point
// fallback through a family's candidates, and the styled text declaration with its line breaker.
//
//   u64 font = ui_load_font_os(ui, os_font, NULL);              // or ui_load_font(ui, "x.qva")
//   u64 fam = ui_family_os_list(ui, names, 2, NULL);            // "Inter", "sans-serif"
//   ui_font_push(ui, fam, ui_style_key(600, 0, 0)); ... ui_text(text, &style); ... ui_font_pop(ui);
//   every lane, once a frame: ui_fonts_render_lanes(ui);
//
// Everything but ui_fonts_render_lanes runs on the thread that drives the UI. Font and family
// records live as long as the system; their handles are generation << 32 | slot, 0 = none.
#pragma once

#include "qv/src/engine/font/font_cache.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/ui/layout.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/str.h"

struct UISystem;
struct FontRuntime;
struct OsFont;
struct OsFontRequest;
struct AssetSystem;
struct AssetReadyInfo;
struct UIGradient;

// Message texts (tests assert them).
#define UI_FONT_MSG_NEED_ASSETS_FONT "ui_load_font: pass an AssetSystem to ui_create to load cooked fonts"
#define UI_FONT_MSG_NEED_ASSETS_FAMILY "ui_load_family: pass an AssetSystem to ui_create to load families"
#define UI_FONT_MSG_RUNTIME_FAILED "ui_load_font_runtime: failed to parse font"
#define UI_FONT_MSG_RUNTIME_OS_FAILED "ui_load_font_runtime_os: failed to create OS font runtime"
#define UI_FONT_MSG_INDEX_LOADED "Font index loaded. glyphs % pages %"
#define UI_FONT_MSG_DAMAGED "ui: % '%' is damaged; not used"
#define UI_FONT_MSG_STYLE_CACHE_FULL "ui_family_resolve: os-backed family style cache full"
#define UI_FONT_MSG_FAMILY_USING "ui font-family: using %"
#define UI_FONT_MSG_OS_OPEN_FAILED "ui_family_resolve: os_font_open_system failed for family %"
#define UI_FONT_MSG_SET_FALLBACKS_INVALID "ui_family_set_fallbacks: invalid family"
#define UI_FONT_MSG_FALLBACK_LIMIT "ui font fallback: % keeps % fallback fonts at most; the rest of its order is not opened"
#define UI_FONT_MSG_FALLBACK_OPENED "ui font fallback: % opened fallback % (candidate %) for U+% in % ms"
#define UI_FONT_MSG_NO_GLYPH "ui font fallback: no font has U+%; it is drawn as a replacement box"
#define UI_FONT_MSG_NO_GLYPH_LIMIT \
    "ui font fallback: U+% is drawn as a replacement box because % has reached its limit of % fallback fonts, " \
    "not because no installed font has it"

#define UI_FAMILY_STYLES 16u      // styles a family holds
#define UI_FONT_FALLBACKS 8u      // fallback fonts one style opens
#define UI_FONT_STACK_DEPTH 8u    // family and style stack entries
#define UI_FAMILY_OS_NAMES 8u     // names of an OS-backed family
#define UI_FAMILY_FALLBACKS 8u    // explicit fallback families
#define UI_FONT_COVER_TRIES 4u    // installed font files read at most for one missing code point
#define UI_REPLACEMENT_CODEPOINT 0xFFFDu
#define UI_FONT_ANY_CODEPOINT 0xFFFFFFFFu  // ui_load_font_os_with: the font is wanted whatever it maps
#define UI_FONT_PAGE_RELEASE_DELAY 3u  // frames between a page's retirement and its release
#define UI_FONT_WORD_STYLE 0x8000u
#define UI_FONT_WORD_CURRENT_FAMILY 63u
#define UI_FONT_WORD_MEMO 64u     // style words whose resolution is kept
#define UI_FONT_SIZE_METRICS 16u  // sizes whose line metrics a font keeps
#define UI_DEFAULT_COOKED_FONT "engine/fonts/inter/Inter-Regular.qva"
#define UI_TEXT_EXT_TAG 0x58545455u  // the bytes 'U', 'T', 'T', 'X'

// weight (u16, 0 = 400) | italic (u8) << 16 | stretch (u8, 1..9, 0 = 5) << 24.
typedef u32 UIFontStyle;
inline UIFontStyle ui_style_key(u32 weight, u32 italic, u32 stretch) {
    return (weight & 0xFFFFu) | ((italic & 0xFFu) << 16) | ((stretch & 0xFFu) << 24);
}
inline u32 ui_style_key_weight(UIFontStyle k) { return k & 0xFFFFu; }
inline u32 ui_style_key_italic(UIFontStyle k) { return (k >> 16) & 0xFFu; }
inline u32 ui_style_key_stretch(UIFontStyle k) { return k >> 24; }

enum UIFontPageState : u32 {
    UI_FONT_PAGE_ABSENT = 0,
    UI_FONT_PAGE_REQUESTED = 1,
    UI_FONT_PAGE_LOADING = 2,
    UI_FONT_PAGE_RESIDENT = 3,
    UI_FONT_PAGE_DAMAGED = 4,  // its blob did not pass the checks: not asked for again
};

struct UIFontPage {
    GpuTexture texture;
    u64 asset;      // AssetHandle
    u32 state;      // UIFontPageState
    u32 last_use;   // UI frame counter when last needed
    b32 pinned;     // page 0
};

struct UIFontRetire {
    GpuTexture texture;
    u64 asset;  // AssetHandle, 0 = none
    u32 release_frame;
};

// The line metrics of a font at one size (ui_font_line_metrics), by the size's bits.
struct UIFontSizeMetrics {
    u32 size_bits;
    f32 baseline, below;
};

struct UIFont {
    UISystem* ui;            // the owner, for the asset callbacks
    const char* path;        // cooked fonts: the asset path, by reference
    UIFontBlobAsset* blob;   // null until a cooked font's index loaded
    UIFontPage* pages;
    u32 page_count;
    b32 pages_made;
    FontRuntime* runtime;    // runtime fonts
    u64 os_font_hash;        // fonts made from an OS font: FNV-1a 64 of its file
    u64 os_file_key;         // and the file and face it was read from (OsFont::file_key), 0 when unknown
    // ASCII glyphs looked up once per blob: text is mostly ASCII and measured every frame.
    const UIFontBlobAsset* ascii_of;
    const MsdfGlyph* ascii[128];
    f32 ascii_advance[256];  // by byte: the advance of a printable ASCII glyph, else -1
    // The pen's step over the printable ASCII pairs, the pair's kerning plus the right glyph's
    // advance (UI_KERN_SPAN squared, left major), taken from the blob once: measuring looks up every
    // pair of every label each frame, and the blob's lookup searches.
    const UIFontBlobAsset* kern_of;
    f32* ascii_kern;
    // Line metrics of metrics_of by size, at a place its bits give: labels come in a few sizes a
    // font, and the metrics are rounded anew for every other size.
    const UIFontBlobAsset* metrics_of;
    UIFontSizeMetrics metrics[UI_FONT_SIZE_METRICS];
};

struct UIFontPageLoad {
    UISystem* ui;
    UIFont* font;
    u32 page;
};

struct UIFallbackFont {
    u64 font;
    u8 candidate;
};

struct UIFamilyStyle {
    UIFontStyle key;
    u64 font_asset;  // AssetHandle (cooked families)
    u64 font;        // 0 until first used
    u32 fallback_count;
    UIFallbackFont fallbacks[UI_FONT_FALLBACKS];
    u8 next_candidate;
};

struct UIFamily {
    UISystem* ui;  // the owner, for the asset callbacks
    String64Bytes name;
    u32 style_count;
    UIFamilyStyle styles[UI_FAMILY_STYLES];
    u64 asset;  // AssetHandle (cooked families)
    b32 load_failed;  // the family blob was damaged: it never gets styles
    b32 os_backed;
    const char* os_name;  // name in use; null = the system's default face
    b32 monospace;
    const char* cache_dir;  // null = the system's font cache folder
    u32 os_name_count;
    char* os_names[UI_FAMILY_OS_NAMES];
    u32 os_name_index;
    b32 name_chosen;
    u32 fallback_count;
    u64 fallbacks[UI_FAMILY_FALLBACKS];
};

// Cooked family asset (reflected: a ".qvt" family document cooks into it).
QV_REFLECT() struct FontStyleEntry {
    u16 weight;  // 100..900 (0 reads as 400)
    u8 italic;
    u8 width;    // stretch 1..9 (0 reads as 5)
    BlobAssetRef font;  // UIFontBlobAsset
};
static_assert(sizeof(FontStyleEntry) == 28, "FontStyleEntry is 28 bytes");

QV_REFLECT() struct UIFontFamilyBlobAsset {
    BlobAssetHeader header;
    StringBlob family_name;
    BlobArray<FontStyleEntry> styles;
};
static_assert(sizeof(UIFontFamilyBlobAsset) == 80, "UIFontFamilyBlobAsset is 80 bytes");

// What a font word resolves to: the font slot and, for a family style, the family and its entry.
struct UIFontChain {
    UIFont* slot;  // null: no font
    UIFamily* family;
    u64 family_handle;
    UIFamilyStyle* style;
};

// A style word that names its family and weight, resolved before: its family slot's generation
// then and the index of the style it resolved to, kept until the fonts or families change.
struct UIFontWordMemo {
    u16 word;  // 0: empty (a style word has its top bit set)
    u16 style;
    u32 family_generation;
};

// A style request of ui_style_font.
struct UIStyleRequest {
    u64 font;
    u64 family;
    u16 weight;
    u32 italic;
    u8 stretch;
};

// ---------------------------------------------------------------------------
// Fonts (UI thread)

// Asserts without an asset system. The same path (pointer or text) gives the same handle.
u64 ui_load_font(UISystem* ui, const char* path);
u64 ui_load_font_runtime(UISystem* ui, const u8* bytes, u32 size, const char* cache_dir, u64 cache_key);
u64 ui_load_font_memory(UISystem* ui, const u8* bytes, u32 size);
// Takes the OsFont over (a failed runtime closes it).
u64 ui_load_font_runtime_os(UISystem* ui, OsFont* font, const char* cache_dir, u64 cache_key);
// Keyed by the font file's hash; a bytes font is copied into a runtime and closed.
u64 ui_load_font_os(UISystem* ui, OsFont* font, const char* cache_dir);
// ui_load_font_os for a font wanted for one code point (or UI_FONT_ANY_CODEPOINT): when its
// catalogue lacks it, the runtime is destroyed again, no slot is taken, and 0 is returned.
// *out_opened (when given) tells whether a runtime could be made at all.
u64 ui_load_font_os_with(UISystem* ui, OsFont* font, const char* cache_dir, u32 codepoint, b32* out_opened);

UIFont* ui_font_get(UISystem* ui, u64 font);
UIFontBlobAsset* ui_font_blob(UISystem* ui, u64 font);
b32 ui_font_ready(UISystem* ui, u64 font);
GpuTexture ui_font_page_texture(UISystem* ui, u64 font, u32 page);
GpuTexture ui_font_record_page_texture(const UIFont* font, u32 page);
u32 ui_font_page_bytes(const UIFontBlobAsset* blob);
void ui_font_touch_page(UISystem* ui, UIFont* font, u32 page);
u32 ui_font_generation(UISystem* ui);
void ui_font_pages_init(UISystem* ui, UIFont* font);
// Glyph record of a code point in the font's blob (binary search), or null.
const MsdfGlyph* ui_font_find_glyph(const UIFont* font, u32 codepoint);
const MsdfGlyph* ui_font_find_glyph(const UIFontBlobAsset* blob, u32 codepoint);

// Asset callbacks.
void ui_on_family_loaded(AssetSystem* assets, const AssetReadyInfo* info);
void ui_on_font_index_loaded(AssetSystem* assets, const AssetReadyInfo* info);
void ui_on_font_page_loaded(AssetSystem* assets, const AssetReadyInfo* info);
// The same work on a blob in hand; 0 when the blob is damaged (nothing is stored).
b32 ui_family_take_blob(UISystem* ui, UIFamily* family, const UIFontFamilyBlobAsset* blob, u64 size);
b32 ui_font_take_index(UISystem* ui, UIFont* font, UIFontBlobAsset* blob);
// A page blob of size bytes (its asset's payload); 0 when it is damaged (the page is not asked for again).
b32 ui_font_take_page(UISystem* ui, UIFont* font, u32 page, const UIFontPageBlobAsset* blob, u64 size);

// Empties the text measurement cache of the system's layout context (widths may have changed).
void ui_reset_text_measure(UISystem* ui);
// Destroys the texture (and releases the asset) at the first frame update at or after release_frame.
void ui_font_retire(UISystem* ui, UIFontRetire entry);
// Per frame: releases, runtime uploads, page requests, retirement under the budget.
void ui_fonts_frame_update(UISystem* ui);
// Every lane, once per frame: the render step of every runtime font.
void ui_fonts_render_lanes(UISystem* ui);
// Main lane, once the frame's layout is done and before it is drawn: every glyph of the frame's
// texts that a runtime font does not yet hold is rendered and placed, so a text shows all its
// letters on the first frame it appears.
void ui_fonts_render_frame_glyphs(UISystem* ui);
// Destroys every font runtime and marks the system not ready.
void ui_shutdown_fonts(UISystem* ui);

// ---------------------------------------------------------------------------
// Families

u64 ui_load_family(UISystem* ui, const char* path);
u64 ui_family_os(UISystem* ui, const char* name, const char* cache_dir);
u64 ui_family_os_list(UISystem* ui, const char* const* names, u32 count, const char* cache_dir);
u64 ui_family_os_mono(UISystem* ui, const char* cache_dir);

// Pushes a family and a style for text whose font word asks for the current ones; a push onto a
// full stack is refused (and its pop then removes nothing). Popping an empty stack does nothing.
void ui_font_push(UISystem* ui, u64 family, UIFontStyle style);
void ui_font_pop(UISystem* ui);

u16 ui_style_weight(u16 weight);
u8 ui_style_stretch(u8 stretch);
OsFontRequest ui_font_os_request(const char* family_name, UIFontStyle style);
UIFamilyStyle* ui_family_style(UISystem* ui, UIFamily* family, UIFontStyle style);
UIFamilyStyle* ui_family_style_match(UIFamily* family, UIFontStyle style);
UIFamilyStyle* ui_family_resolve(UISystem* ui, UIFamily* family, UIFontStyle style);
u64 ui_family_font(UISystem* ui, u64 family, UIFontStyle style);
b32 ui_family_font_ready(UISystem* ui, u64 family, UIFontStyle style);
void ui_family_set_fallbacks(UISystem* ui, u64 family, const u64* fallbacks, u32 count);
u64 ui_system_family(UISystem* ui);

u32 ui_family_os_fallback_count(const UIFamily* family);
u32 ui_family_fallback_count(const UIFamily* family);
enum UIFallbackOpen : u32 {
    UI_FALLBACK_OPENED = 0,
    UI_FALLBACK_NOTHING = 1,
    UI_FALLBACK_NOT_READY = 2,
};
u32 ui_family_fallback_open(UISystem* ui, const UIFontChain* chain, u32 candidate, u64* out_font);
// The last candidate, after the numbered ones: the installed fonts that map the code point, in the
// order the system's font configuration sorts them for the family's name and the style. Opens the
// first one not yet in the style's list; 0 (and no handle) when there is none. Its fallback entry
// takes the candidate number ui_family_fallback_count. A file is read only for a face the runtime
// reads (a file's first face) that is not one the style holds, into memory returned when the try
// ends; a file the runtime refused is not read again.
u32 ui_family_cover_open(UISystem* ui, const UIFontChain* chain, u32 codepoint, u64* out_font);
b32 ui_family_has_font(UISystem* ui, const UIFamilyStyle* style, u64 font, u64 os_hash);

// ---------------------------------------------------------------------------
// Font words and fallback

u16 ui_font_word(u32 family_slot, b32 has_family, u16 weight, b32 italic, u8 stretch);
void ui_resolve_font_word(UIFontChain* out, UISystem* ui, u16 word, u32* font_index);
u32 ui_font_index(UISystem* ui, u16 word);
void ui_cmd_font_chain(UIFontChain* out, UISystem* ui, const Lyt_RenderCommand* cmd);
b32 ui_font_style_decode(UISystem* ui, u16 word, u64* family, UIFontStyle* style);
u64 ui_style_font(UISystem* ui, const UIStyleRequest* request);
const MsdfGlyph* ui_glyph_with_fallback(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out);
const MsdfGlyph* ui_font_fallback_glyph(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out);
// What a code point that ui_glyph_with_fallback found in no font of the chain is drawn as: the
// missing-glyph box of the chain's fonts or of the system family (else their U+FFFD), with one WARN
// naming the code point for the life of the system. Null while the family's search waits for a
// candidate that is still loading, or when not even a box exists.
const MsdfGlyph* ui_font_missing_glyph(UISystem* ui, const UIFontChain* chain, u32 codepoint, UIFont** font_out);
// Forgets which code points the installed fonts were searched for (a family's order changed).
void ui_font_missing_forget_searches(UISystem* ui);
u64 ui_font_for_asset(UISystem* ui, u64 font_asset);
u64 ui_add_font_with_pages(UISystem* ui, UIFontBlobAsset* blob, const u64* page_assets, u32 count);
