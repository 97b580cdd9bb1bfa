// UI fonts and families, font words and fallback, styled text and line breaking (no GPU: page
// textures stay null handles, which the bookkeeping treats like any other).
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "tests/qv/engine/ui/ui_test_dejavu.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// A UI system with its font state only: no layout, no GPU objects.
class UIFonts : public ::testing::Test {
protected:
    void SetUp() override {
        ui = (UISystem*)arena_push(arena.arena, sizeof(UISystem), 16, 1);
        ui->arena = arena.arena;
        ui_fonts_init(ui, 32);
    }
    void TearDown() override {
        if (ui->fonts.items) ui_shutdown_fonts(ui);
        if (assets) asset_system_destroy(assets);
    }
    void with_assets() {
        AssetSystemDesc d = {};
        d.bare = 1;
        assets = asset_system_create(&d);
        ui->assets = assets;
    }
    u64 add_family(const UIFamily& f) {
        UIFamily r = f;
        r.ui = ui;
        return handle_array_add_as<UIFamily>(&ui->families, &r);
    }
    // A family of one ready style over its own font.
    u64 family_over(u64 font) {
        UIFamily f = {};
        string64_set_cstr(&f.name, "one");
        f.style_count = 1;
        f.styles[0].key = ui_style_key(400, 0, 5);
        f.styles[0].font = font;
        return add_family(f);
    }
    u64 runtime_font() { return ui_load_font_memory(ui, ui_test_dejavu().data(), (u32)ui_test_dejavu().size()); }

    TestLaneScope lane;
    TestArena arena{QV_MB(256)};
    UISystem* ui = nullptr;
    AssetSystem* assets = nullptr;
};

// ---------------------------------------------------------------------------
// Family blobs

std::vector<u8> family_blob(const std::string& name, u32 styles) {
    const u32 entries = 80, names = entries + styles * 28;
    std::vector<u8> b(names + name.size() + 1 + 8, 0);
    UIFontFamilyBlobAsset* root = (UIFontFamilyBlobAsset*)b.data();
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.version = BLOB_ASSET_VERSION;
    root->header.asset_size = b.size();
    root->family_name.offset = (i32)(names - 56);
    root->family_name.len = (u32)name.size();
    memcpy(b.data() + names, name.data(), name.size());
    root->styles.offset = styles ? (i32)(entries - 64) : 0;
    root->styles.size = styles * 28;
    root->styles.type_size = 28;
    root->styles.typehash = reflect_type_hash("FontStyleEntry");
    for (u32 i = 0; i < styles; ++i) {
        FontStyleEntry* e = (FontStyleEntry*)(b.data() + entries + i * 28);
        e->weight = (u16)(100 + 100 * (i % 9));
        e->italic = (u8)(i / 9);
        e->width = (u8)(i % 3);
        e->font.handle = 1000 + i;
    }
    return b;
}

}  // namespace

TEST_F(UIFonts, FamilyBlobKeepsSixteenStylesAndSixtyThreeBytesOfName) {
    UIFamily* fam = ui_family_get(ui, add_family(UIFamily{}));
    const std::vector<u8> b = family_blob(std::string(70, 'n'), 20);
    ASSERT_TRUE(ui_family_take_blob(ui, fam, (const UIFontFamilyBlobAsset*)b.data(), b.size()));
    EXPECT_EQ(fam->style_count, 16u);
    EXPECT_EQ(fam->name.len, 63u);
    EXPECT_EQ(fam->styles[10].key, ui_style_key(200, 1, 1));
    EXPECT_EQ(fam->styles[15].font_asset, 1015u);
    // A damaged blob (the styles array of another type) is a failed load: nothing changes.
    std::vector<u8> bad = family_blob("x", 2);
    ((UIFontFamilyBlobAsset*)bad.data())->styles.typehash ^= 1;
    EXPECT_FALSE(ui_family_take_blob(ui, fam, (const UIFontFamilyBlobAsset*)bad.data(), bad.size()));
    std::vector<u8> wild_name = family_blob("x", 2);
    ((UIFontFamilyBlobAsset*)wild_name.data())->family_name.len = 5000;
    EXPECT_FALSE(ui_family_take_blob(ui, fam, (const UIFontFamilyBlobAsset*)wild_name.data(), wild_name.size()));
    EXPECT_EQ(fam->style_count, 16u);
}

TEST_F(UIFonts, StyleNormalisers) {
    const struct {
        u16 in, out;
    } weights[] = {{0, 400}, {449, 400}, {450, 500}, {20, 100}, {50, 100}, {950, 900}, {1000, 900}, {650, 700}};
    for (const auto& w : weights) EXPECT_EQ(ui_style_weight(w.in), w.out) << w.in;
    EXPECT_EQ(ui_style_stretch(0), 5);
    EXPECT_EQ(ui_style_stretch(12), 9);
    EXPECT_EQ(ui_style_stretch(3), 3);
    const OsFontRequest r = ui_font_os_request("X", ui_style_key(600, 1, 5));
    EXPECT_EQ(r.weight, 600);
    EXPECT_EQ(r.italic, 1u);
    EXPECT_EQ(r.variant, 0);
    EXPECT_TRUE(r.bold);
}

TEST_F(UIFonts, CookedStyleMatch) {
    UIFamily f = {};
    const UIFontStyle keys[] = {ui_style_key(400, 0, 5), ui_style_key(700, 1, 5), ui_style_key(300, 0, 5),
                                ui_style_key(500, 0, 5), ui_style_key(400, 0, 3), ui_style_key(0, 0, 0)};
    f.style_count = 6;
    for (u32 i = 0; i < 6; ++i) f.styles[i].key = keys[i];
    const struct {
        UIFontStyle want;
        u32 index;
    } cases[] = {
        {ui_style_key(400, 1, 5), 1},  // italic beats a closer weight
        {ui_style_key(700, 0, 0), 3},  // unset stretch is 5; 500 is the closest upright weight
        {ui_style_key(400, 0, 2), 4},  // stretch first
        {ui_style_key(0, 0, 5), 0},    // 400 and 0 both read as 400: the first wins
        {ui_style_key(700, 2, 5), 1},  // any italic reads as italic
        {ui_style_key(300, 0, 0), 2},  // the style asked for, stretch unset
        {ui_style_key(500, 0, 3), 4},  // the weight asked for at another stretch loses to the stretch
    };
    for (const auto& c : cases) EXPECT_EQ(ui_family_style_match(&f, c.want), &f.styles[c.index]) << c.want;
    // Equal distance: the lighter wins.
    UIFamily g = {};
    g.style_count = 2;
    g.styles[0].key = ui_style_key(500, 0, 5);
    g.styles[1].key = ui_style_key(300, 0, 5);
    EXPECT_EQ(ui_family_style_match(&g, ui_style_key(400, 0, 5)), &g.styles[1]);
    // A condensed family of five weights (the game's menus), asked for weights at an unset stretch.
    UIFamily condensed = {};
    condensed.style_count = 5;
    for (u32 i = 0; i < 5; ++i) condensed.styles[i].key = ui_style_key(500 + 100 * i, 0, 3);
    const struct {
        UIFontStyle want;
        u32 index;
    } menu[] = {
        {ui_style_key(500, 0, 0), 0}, {ui_style_key(900, 0, 0), 4},   // the weight asked for
        {ui_style_key(650, 0, 0), 1},                                  // halfway: the lighter
        {ui_style_key(700, 1, 0), 2},                                  // no italic: the nearest upright
        {ui_style_key(0, 0, 0), 0},   {ui_style_key(2000, 0, 9), 4},  // 400 reads as 400; far past 900
    };
    for (const auto& c : menu)
        EXPECT_EQ(ui_family_style_match(&condensed, c.want), &condensed.styles[c.index]) << c.want;
    EXPECT_EQ(ui_family_style_match(&condensed, ui_style_key(700, 0, 0)), &condensed.styles[2]) << "asked again";
    condensed.style_count = 0;
    EXPECT_EQ(ui_family_style_match(&condensed, ui_style_key(700, 0, 0)), nullptr);
}

// A style word that names its family and weight resolves as the search does every time it is asked,
// also after its family's styles are replaced or its family slot is given to another family; one
// that takes its weight from the style stack follows the stack.
TEST_F(UIFonts, StyleWordsResolveAgainAfterTheirFamilyChanges) {
    if (ui_test_dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const u64 book = runtime_font(), bold = runtime_font(), other = runtime_font();
    UIFamily record = {};
    record.style_count = 2;
    record.styles[0].key = ui_style_key(500, 0, 3);
    record.styles[0].font = book;
    record.styles[1].key = ui_style_key(700, 0, 3);
    record.styles[1].font = bold;
    const u64 fam = add_family(record);
    const u32 slot = handle_array_resolve(&ui->families, fam);
    const u16 word = ui_font_word(slot, 1, 700, 0, 0);
    auto expect_chain = [&](u64 family, u32 style, u64 font, const char* when) {
        UIFontChain chain;
        u32 index = 99;
        ui_resolve_font_word(&chain, ui, word, &index);
        UIFamily* f = ui_family_get(ui, family);
        ASSERT_NE(f, nullptr) << when;
        EXPECT_EQ(chain.family, f) << when;
        EXPECT_EQ(chain.family_handle, family) << when;
        EXPECT_EQ(chain.style, &f->styles[style]) << when;
        EXPECT_EQ(chain.slot, ui_font_get(ui, font)) << when;
        EXPECT_EQ(index, (u32)font) << when;
    };
    expect_chain(fam, 1, bold, "first");
    expect_chain(fam, 1, bold, "again");
    // The slot goes to another family, whose styles come in the other order.
    ASSERT_TRUE(handle_array_remove_as<UIFamily>(&ui->families, fam));
    std::swap(record.styles[0], record.styles[1]);
    record.styles[0].font = other;
    const u64 next = add_family(record);
    ASSERT_EQ(handle_array_resolve(&ui->families, next), slot);
    expect_chain(next, 0, other, "in the slot's next family");
    expect_chain(next, 0, other, "in the slot's next family, again");
    // New styles arrive with the family's blob: weights 100 to 900, the upright stretch-5 ones 100,
    // 400 and 700 (styles 0, 3 and 6).
    const std::vector<u8> b = family_blob("menu", 9);
    UIFamily* f = ui_family_get(ui, next);
    ASSERT_TRUE(ui_family_take_blob(ui, f, (const UIFontFamilyBlobAsset*)b.data(), b.size()));
    for (u32 i = 0; i < 9; ++i) f->styles[i].font = i == 6 ? bold : book;
    expect_chain(next, 6, bold, "after the blob");
    expect_chain(next, 6, bold, "after the blob, again");
    // Weight 0 takes the style stack's weight, whatever was resolved before.
    const u16 stacked = ui_font_word(slot, 1, 0, 0, 0);
    UIFontChain chain;
    for (const u32 w : {700u, 500u, 700u}) {
        ui_font_push(ui, next, ui_style_key(w, 0, 0));
        ui_resolve_font_word(&chain, ui, stacked, nullptr);
        ui_font_pop(ui);
        EXPECT_EQ(chain.style, &f->styles[w == 700 ? 6 : 3]) << w;  // 500: 400 is nearer than 700
    }
}

TEST_F(UIFonts, SetFallbacksKeepsEightAndDropsOnlyLaterCandidates) {
    const char* names[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};
    const u64 fh = ui_family_os_list(ui, names, 3, nullptr);
    UIFamily* f = ui_family_get(ui, fh);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name.value, "DejaVu Sans");
    EXPECT_NE(f->os_names[1], names[1]) << "names are copied";
    f->name_chosen = 1;
    f->style_count = 1;
    UIFamilyStyle* s = &f->styles[0];
    s->fallback_count = 4;
    for (u8 i = 0; i < 4; ++i) s->fallbacks[i] = UIFallbackFont{100u + i, i};  // 0, 1: OS names; 2: system; 3: explicit
    s->next_candidate = 4;
    u64 fams[10];
    for (u32 i = 0; i < 10; ++i) fams[i] = 500 + i;
    ui_family_set_fallbacks(ui, fh, fams, 10);
    EXPECT_EQ(f->fallback_count, 8u);
    EXPECT_EQ(f->fallbacks[7], 507u);
    // Candidates from the explicit list (3 on) go; the OS names' and the system family's stay.
    EXPECT_EQ(s->fallback_count, 3u);
    EXPECT_EQ(s->next_candidate, 3u);
    EXPECT_EQ(ui_family_fallback_count(f), 2u + 1u + 8u);
    TestLogCapture log;
    ui_family_set_fallbacks(ui, 12345, fams, 1);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", UI_FONT_MSG_SET_FALLBACKS_INVALID));
}

TEST_F(UIFonts, OsFamilyOpensStylesOnceAndHoldsSixteen) {
    if (ui_test_dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const char* names[] = {"No Such Family QV", "DejaVu Sans"};
    TestLogCapture log;
    const u64 fam = ui_family_os_list(ui, names, 2, nullptr);
    const u64 regular = ui_family_font(ui, fam, ui_style_key(400, 0, 0));
    ASSERT_NE(regular, 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "ui", qv_test_msg(UI_FONT_MSG_FAMILY_USING, "DejaVu Sans")));
    EXPECT_EQ(ui_family_font(ui, fam, ui_style_key(420, 0, 5)), regular) << "rounded to the same style";
    EXPECT_NE(ui_font_get(ui, regular)->os_font_hash, 0u);
    UIFamily* f = ui_family_get(ui, fam);
    for (u32 w = 100; w <= 900 && f->style_count < 16; w += 100)
        for (u32 it = 0; it < 2 && f->style_count < 16; ++it) ASSERT_NE(ui_family_font(ui, fam, ui_style_key(w, it, 5)), 0u);
    EXPECT_EQ(f->style_count, 16u);
    EXPECT_EQ(ui_family_font(ui, fam, ui_style_key(900, 1, 5)), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", UI_FONT_MSG_STYLE_CACHE_FULL));
    EXPECT_TRUE(ui_family_font_ready(ui, fam, ui_style_key(400, 0, 5)));
}

TEST_F(UIFonts, FontStackRefusesANinthPushAndMatchesPops) {
    for (u32 i = 0; i < 9; ++i) ui_font_push(ui, 10 + i, i);
    EXPECT_EQ(ui->family_stack_count, 8u);
    EXPECT_EQ(ui->style_stack_count, 8u);
    ui_font_pop(ui);  // matches the refused push
    EXPECT_EQ(ui->family_stack_count, 8u);
    EXPECT_EQ(ui->family_stack[7], 17u);
    for (u32 i = 0; i < 8; ++i) ui_font_pop(ui);
    EXPECT_EQ(ui->family_stack_count, 0u);
    ui_font_pop(ui);  // empty: nothing happens
    EXPECT_EQ(ui->family_stack_count, 0u);
    EXPECT_EQ(ui->style_stack_count, 0u);
}

TEST_F(UIFonts, FontWords) {
    EXPECT_EQ(ui_font_word(0, 0, 650, 0, 0), 0x8000 | 63 << 9 | 7);
    EXPECT_EQ(ui_font_word(3, 1, 0, 1, 2), 0x8000 | 3 << 9 | 2 << 5 | 1 << 4);
    u64 fam = 0;
    UIFontStyle style = 0;
    // The current family with nothing pushed: the system family at 400.
    ASSERT_TRUE(ui_font_style_decode(ui, 0x8000 | 63 << 9, &fam, &style));
    EXPECT_EQ(fam, ui_system_family(ui));
    EXPECT_EQ(ui_style_key_weight(style), 400u);
    EXPECT_STREQ(ui_family_get(ui, fam)->name.value, "os-system");
    // With a family pushed, weight 0 takes the pushed weight.
    ui_font_push(ui, 77, ui_style_key(700, 0, 0));
    ASSERT_TRUE(ui_font_style_decode(ui, 0x8000 | 63 << 9 | 1 << 4, &fam, &style));
    EXPECT_EQ(fam, 77u);
    EXPECT_EQ(style, ui_style_key(700, 1, 0));
    ui_font_pop(ui);
    EXPECT_FALSE(ui_font_style_decode(ui, 0x8000 | 40 << 9, &fam, &style)) << "slot beyond max_fonts";
    // A text style with family fields builds a word; without them its font word is used.
    UITextStyle ts = {};
    ts.font = 3;
    EXPECT_EQ(ui_text_font_word(&ts), 3);
    ts.weight = 650;
    EXPECT_EQ(ui_text_font_word(&ts), 0x8000 | 63 << 9 | 7);
}

TEST_F(UIFonts, WordsResolveToSlotsAndFamilyStyles) {
    if (ui_test_dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const u64 a = runtime_font();
    const u64 b = runtime_font();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b) << "memory fonts are not deduplicated";
    UIFontChain chain;
    u32 index = 99;
    ui_resolve_font_word(&chain, ui, 1, &index);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(chain.slot, ui_font_get(ui, b));
    EXPECT_EQ(chain.style, nullptr);
    ui_resolve_font_word(&chain, ui, 0, &index);
    EXPECT_EQ(chain.slot, ui_font_get(ui, a));
    const u64 fam = family_over(b);
    ui_font_push(ui, fam, ui_style_key(400, 0, 5));
    ui_resolve_font_word(&chain, ui, 0, &index);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(chain.family_handle, fam);
    ASSERT_NE(chain.style, nullptr);
    ui_font_pop(ui);
    ui_resolve_font_word(&chain, ui, 20, &index);
    EXPECT_EQ(chain.slot, nullptr);
    UIStyleRequest rq = {};
    rq.font = a;
    EXPECT_EQ(ui_style_font(ui, &rq), a) << "a font and no style fields: the font as is";
    rq.family = fam;
    rq.weight = 700;
    EXPECT_EQ(ui_style_font(ui, &rq), b) << "an explicit family wins";
}

TEST_F(UIFonts, FallbackOpensCandidatesLazilyAndWarnsOnceAtEight) {
    if (ui_test_dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    const u64 primary = runtime_font();
    const u64 fam = family_over(primary);
    std::vector<u64> fallbacks;
    for (u32 i = 0; i < 8; ++i) fallbacks.push_back(family_over(runtime_font()));
    ui_family_set_fallbacks(ui, fam, fallbacks.data(), (u32)fallbacks.size());
    // Candidate 0 is the system family, 1 to 8 the explicit ones: nine in all.
    ui->system_family = family_over(runtime_font());
    ui->system_family_made = 1;
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, ui_font_word((u32)fam, 1, 400, 0, 5), nullptr);
    ASSERT_NE(chain.style, nullptr);
    UIFont* out = nullptr;
    // Found in the primary: nothing opened.
    EXPECT_NE(ui_glyph_with_fallback(ui, &chain, 'A', &out), nullptr);
    EXPECT_EQ(out, ui_font_get(ui, primary));
    EXPECT_EQ(chain.style->fallback_count, 0u);
    // Missing everywhere: eight fallbacks open, then the limit is logged once.
    TestLogCapture log;
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFD, &out), nullptr);
    EXPECT_EQ(out, ui_font_get(ui, primary));
    EXPECT_EQ(chain.style->fallback_count, 8u);
    EXPECT_EQ(chain.style->fallbacks[0].candidate, 0u);
    EXPECT_EQ(chain.style->fallbacks[7].candidate, 7u);
    EXPECT_TRUE(log.has(LOG_WARN, "ui", qv_test_msg(UI_FONT_MSG_FALLBACK_LIMIT, "one", 8u)));
    EXPECT_EQ(log.count(LOG_WARN, "fallback fonts at most"), 1);
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFC, &out), nullptr);
    EXPECT_EQ(log.count(LOG_WARN, "fallback fonts at most"), 1) << "the search stops for good";
}

TEST_F(UIFonts, LoadingCookedCandidateIsTriedAgainLater) {
    if (ui_test_dejavu().empty()) GTEST_SKIP() << "DejaVu Sans is not installed";
    with_assets();
    const u64 primary = runtime_font();
    const u64 fam = family_over(primary);
    const u64 loading = ui_load_family(ui, "fonts/not_yet.qva");  // stays queued: no frame runs
    ui_family_set_fallbacks(ui, fam, &loading, 1);
    ui->system_family_made = 1;
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, ui_font_word((u32)fam, 1, 400, 0, 5), nullptr);
    UIFont* out = nullptr;
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFD, &out), nullptr);
    EXPECT_EQ(chain.style->next_candidate, 1u) << "the cursor waits at the loading family";
    // The family's styles arrive: the next miss opens it.
    UIFamily* f = ui_family_get(ui, loading);
    f->style_count = 1;
    f->styles[0].key = ui_style_key(400, 0, 5);
    f->styles[0].font = runtime_font();
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFD, &out), nullptr);
    EXPECT_EQ(chain.style->fallback_count, 1u);
    EXPECT_EQ(chain.style->fallbacks[0].font, f->styles[0].font);
    EXPECT_EQ(chain.style->next_candidate, 2u);
    // A family whose blob was damaged is never waited for.
    const u64 damaged = ui_load_family(ui, "fonts/damaged.qva");
    ui_family_get(ui, damaged)->load_failed = 1;
    ui_family_set_fallbacks(ui, fam, &damaged, 1);
    EXPECT_EQ(chain.style->next_candidate, 1u);
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFD, &out), nullptr);
    EXPECT_EQ(chain.style->next_candidate, 2u);
}

TEST_F(UIFonts, CookedFontPathOnceAndDamagedIndex) {
    with_assets();
    char other[] = "fonts/a.qva";
    const u64 a = ui_load_font(ui, "fonts/a.qva");
    EXPECT_EQ(ui_load_font(ui, other), a);
    EXPECT_NE(ui_load_font(ui, "fonts/b.qva"), a);
    EXPECT_FALSE(ui_font_ready(ui, a));
    UIFontBlobAsset blob = {};
    blob.glyphs.size = 52;
    blob.glyphs.type_size = 52;
    blob.glyphs.typehash = reflect_type_hash("MsdfGlyph") + 1;
    EXPECT_FALSE(ui_font_take_index(ui, ui_font_get(ui, a), &blob));
    EXPECT_EQ(ui_font_blob(ui, a), nullptr);
    // A damaged page is not asked for again.
    blob.glyphs = {};
    ASSERT_TRUE(ui_font_take_index(ui, ui_font_get(ui, a), &blob));
    UIFont* f = ui_font_get(ui, a);
    ui_font_pages_init(ui, f);
    // Pixels of another size than width x height, and a 1 x 1 page whose pixels lie past the end of
    // its payload (the pixel array is checked against the payload, not trusted).
    struct {
        UIFontPageBlobAsset root;
        u8 pixels[4];
    } page = {};
    page.root.header.magic = BLOB_ASSET_MAGIC;
    page.root.header.version = BLOB_ASSET_VERSION;
    page.root.width = page.root.height = 1024;
    page.root.pixels.offset = (i32)(sizeof(UIFontPageBlobAsset) - offsetof(UIFontPageBlobAsset, pixels));
    page.root.pixels.size = 4;
    page.root.pixels.type_size = 1;
    page.root.pixels.typehash = reflect_type_hash("u8");
    EXPECT_FALSE(ui_font_take_page(ui, f, 0, &page.root, sizeof page));
    EXPECT_EQ(f->pages[0].state, (u32)UI_FONT_PAGE_DAMAGED);
    page.root.width = page.root.height = 1;
    EXPECT_FALSE(ui_font_take_page(ui, f, 0, &page.root, sizeof page.root));
    EXPECT_EQ(f->pages[0].state, (u32)UI_FONT_PAGE_DAMAGED);
    const u8* pixels = nullptr;
    u32 count = 0;
    EXPECT_TRUE(font_page_blob_pixels(&page, sizeof page, &pixels, &count)) << "the same page whole is usable";
    EXPECT_EQ(pixels, page.pixels);
    EXPECT_EQ(count, 4u);
    ui_font_touch_page(ui, f, 0);
    ui_fonts_frame_update(ui);
    EXPECT_EQ(f->pages[0].state, (u32)UI_FONT_PAGE_DAMAGED);
    EXPECT_FALSE(ui_font_ready(ui, a));
}

TEST_F(UIFonts, LoadFontOsClosesABytesFontAndRecordsItsHash) {
    TestArena fa;
    OsFontRequest rq = {"DejaVu Sans", 400, 0, 0, 0, 0};
    OsFont* font = os_font_open_system(&rq, &fa.allocator);
    if (!font) GTEST_SKIP() << "DejaVu Sans is not installed";
    const u64 hash = os_font_hash(font);
    const u64 h = ui_load_font_os(ui, font, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ui_font_get(ui, h)->os_font_hash, hash);
    EXPECT_TRUE(ui_font_ready(ui, h));
    TestLogCapture log;
    EXPECT_EQ(ui_load_font_memory(ui, ui_test_dejavu().data(), 64), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "ui", UI_FONT_MSG_RUNTIME_FAILED));
}

// Seven resident 4 MiB pages pass the 24 MiB budget: the least recently used page that was not
// used in the last 3 frames is retired (never page 0) and released on the third update after.
TEST_F(UIFonts, PagesRetireUnderTheBudget) {
    static UIFontBlobAsset blob = {};
    blob.atlas.width = blob.atlas.height = 1024.0f;
    UIFont rec = {};
    rec.ui = ui;
    rec.blob = &blob;
    const u64 h = handle_array_add_as<UIFont>(&ui->fonts, &rec);
    UIFont* f = ui_font_get(ui, h);
    f->page_count = 8;
    f->pages = (UIFontPage*)arena_push(arena.arena, 8 * sizeof(UIFontPage), 16, 1);
    f->pages_made = 1;
    f->pages[0].pinned = 1;
    ui->frame = 20;
    for (u32 p = 0; p < 8; ++p) {
        f->pages[p].state = UI_FONT_PAGE_RESIDENT;
        f->pages[p].texture = GpuTexture{p, 0};
        f->pages[p].last_use = p == 0 ? 0 : (p == 4 ? 2 : 10 + p);
    }
    ui->resident_page_bytes = 7 * ui_font_page_bytes(&blob);
    ui->frame = 21;
    ui_fonts_frame_update(ui);
    EXPECT_EQ(f->pages[4].state, (u32)UI_FONT_PAGE_ABSENT);
    EXPECT_EQ(f->pages[0].state, (u32)UI_FONT_PAGE_RESIDENT);
    EXPECT_EQ(ui->resident_page_bytes, 6 * ui_font_page_bytes(&blob));
    ASSERT_EQ(ui->font_retire.length, 1u);
    EXPECT_EQ(ui->font_retire.items[0].texture.slot, 4u);
    EXPECT_EQ(ui->font_retire.items[0].release_frame, 24u);
    ++ui->frame;
    ui_fonts_frame_update(ui);
    ++ui->frame;
    ui_fonts_frame_update(ui);
    EXPECT_EQ(ui->font_retire.length, 1u) << "not before the third update";
    ++ui->frame;
    ui_fonts_frame_update(ui);
    EXPECT_EQ(ui->font_retire.length, 0u);
    // Pages used within the last 3 frames are never retired.
    for (u32 p = 1; p < 8; ++p) f->pages[p].last_use = ui->frame - 1;
    ui->resident_page_bytes = 100u << 20;
    ++ui->frame;
    ui_fonts_frame_update(ui);
    EXPECT_EQ(ui->font_retire.length, 0u);
    ui->resident_page_bytes = 0;
}

// ---------------------------------------------------------------------------
// Styled text and lines

TEST(UIText, PayloadCountsLeadingShadows) {
    TestLaneScope lane;
    UITextStyle s = {};
    s.shadows[0].color[3] = 0;
    s.shadows[1].color[3] = 255;
    EXPECT_EQ(ui_text_shadow_count(&s), 0u);
    EXPECT_EQ(ui_text_payload(&s), nullptr);
    s.fill_paint.kind = 1;
    UITextExt* e = ui_text_payload(&s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, UI_TEXT_EXT_TAG);
    EXPECT_EQ(e->shadow_count, 0u);
    s.fill_paint.kind = 0;
    s.shadows[0].color[3] = 10;
    s.shadows[0].blur = 3;
    e = ui_text_payload(&s);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->shadow_count, 2u);
    EXPECT_EQ(e->shadows[0].blur, 3.0f);
}

namespace {

// Ten units a code point.
f32 measure_cp(void*, const char* bytes, u32 count) {
    u32 n = 0;
    for (u32 i = 0; i < count; ++i) n += ((u8)bytes[i] & 0xC0) != 0x80;
    return 10.0f * (f32)n;
}

std::vector<std::string> break_lines(const std::string& text, f32 width, b32 newline = 1) {
    TestArena a;
    DynArray<UITextLine> lines = {};
    lines.allocator = &a.allocator;
    ui_break_lines(text.data(), (u32)text.size(), width, newline, measure_cp, nullptr, &lines);
    std::vector<std::string> out;
    for (u32 i = 0; i < lines.length; ++i) {
        out.push_back(text.substr(lines.items[i].start, lines.items[i].end - lines.items[i].start));
        EXPECT_EQ(lines.items[i].width, measure_cp(nullptr, out.back().data(), (u32)out.back().size()));
    }
    return out;
}

}  // namespace

TEST(UIText, BreakLines) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        f32 width;
        V lines;
    } cases[] = {
        {"hello world", 95, V{"hello", "world"}},  // fits "hello wor", not "hello worl"
        {"abcdef", 35, V{"abc", "def"}},           // one word: breaks before the first that does not fit
        {"abc", 5, V{"a", "b", "c"}},              // every line holds at least one code point
        {"a\n", 0, V{"a", ""}},
        {"", 50, V{""}},
        {"a b", 0, V{"a b"}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 25, V{"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"}},  // never inside a sequence
        {"\xE2\x82\xAC\xE2\x82\xAC", 15, V{"\xE2\x82\xAC", "\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) EXPECT_EQ(break_lines(c.text, c.width), c.lines) << c.text;
    EXPECT_EQ(break_lines("a\nb", 0, 0), V{"a\nb"});
}

// With an asset system, creation loads the operating system's UI font as the default font;
// without one it loads none.
TEST(UIFontsCreate, DefaultFontIsTheSystemUIFont) {
    TestLaneScope lane;
    OsFont* probe = nullptr;
    {
        TestArena a;
        probe = os_font_open_system(nullptr, &a.allocator);
        if (!probe) GTEST_SKIP() << "no system UI font";
    }
    AssetSystemDesc d = {};
    d.bare = 1;
    AssetSystem* assets = asset_system_create(&d);
    UIInitDesc desc = {};
    desc.font_cache_dir = "";
    UISystem* ui = ui_create(&desc, assets);
    const u64 font = ui_default_font(ui);
    ASSERT_NE(font, 0u);
    EXPECT_TRUE(ui_font_ready(ui, font));
    EXPECT_NE(ui_font_get(ui, font)->os_font_hash, 0u);
    EXPECT_EQ(ui_font_get(ui, 0), ui_font_get(ui, font)) << "font word 0 is the default font";
    EXPECT_EQ(ui_font_cache_dir(ui), nullptr);
    ui_shutdown_fonts(ui);
    asset_system_destroy(assets);
    UISystem* bare = ui_create(&desc, nullptr);
    EXPECT_EQ(ui_default_font(bare), 0u);
}

// ---------------------------------------------------------------------------
// Fallback to the installed fonts, under a font configuration of the test's own

namespace {

u64 fnv1a64_of(const std::vector<u8>& bytes) {
    u64 h = 0xcbf29ce484222325ull;
    for (u8 b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

std::vector<u8> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A UI system under a font configuration of the test's own: the fonts of its folder and nothing
// else, while the fixture lives.
class OwnFontConfig : public UIFonts {
protected:
    void SetUp() override {
        UIFonts::SetUp();
        dir = qv_test_make_temp_dir("fontconfig");
        face = file_bytes(qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/barlow_condensed_bold_subset"));
        sans = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        serif = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
        ASSERT_FALSE(face.empty());
        ASSERT_FALSE(sans.empty() || serif.empty()) << "fonts-dejavu-core (scripts/setup) is not installed";
    }
    void TearDown() override {
        UIFonts::TearDown();
        if (!configured) return;
        if (had_file) setenv("FONTCONFIG_FILE", previous_file.c_str(), 1);
        else unsetenv("FONTCONFIG_FILE");
        FcInitReinitialize();
    }
    // Puts the configuration in force, with the given aliases.
    void configure(const std::string& aliases) {
        const std::string conf = dir + "/fonts.conf";
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            << "  <dir>" << dir << "</dir>\n  <cachedir>" << dir << "/cache</cachedir>\n"
                            << aliases << "</fontconfig>\n";
        const char* before = getenv("FONTCONFIG_FILE");
        had_file = before != nullptr;
        if (had_file) previous_file = before;
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        configured = true;
        ASSERT_TRUE(FcInitReinitialize());
    }
    // QvSans, the small face in a file of another hash, made the sans-serif by the alias returned
    // (a strong binding: a preferred family weakly bound ranks below the language's coverage).
    std::string install_sans_serif() {
        std::vector<u8> other_face = face;
        other_face.insert(other_face.end(), 4, 0);
        write_file(dir + "/QvSans.ttf", other_face);
        return "  <alias binding=\"strong\"><family>sans-serif</family>"
               "<prefer><family>QvSans</family></prefer></alias>\n";
    }
    u64 os_family(const char* name) { return ui_family_os_list(ui, &name, 1, nullptr); }
    UIFontChain chain_of(u64 family) {
        UIFontChain chain;
        ui_resolve_font_word(&chain, ui, ui_font_word((u32)family, 1, 400, 0, 5), nullptr);
        return chain;
    }

    std::string dir, previous_file;
    bool had_file = false, configured = false;
    std::vector<u8> face, sans, serif;
};

// Installed fonts: QvPrimary and QvSans (two files of a small face with neither arrows nor a
// sans-serif role of their own: QvSans is made the sans-serif), DejaVu Sans and DejaVu Serif
// (fonts-dejavu-core), which have the arrows. For QvPrimary the configuration ranks DejaVu Serif
// first of the others, for QvOther DejaVu Sans.
class InstalledFonts : public OwnFontConfig {
protected:
    void SetUp() override {
        OwnFontConfig::SetUp();
        if (HasFatalFailure()) return;
        write_file(dir + "/QvPrimary.ttf", face);
        write_file(dir + "/DejaVuSans.ttf", sans);
        write_file(dir + "/DejaVuSerif.ttf", serif);
        configure(install_sans_serif() +
                  "  <alias><family>QvPrimary</family><default><family>DejaVu Serif</family></default></alias>\n"
                  "  <alias><family>QvOther</family><default><family>DejaVu Sans</family></default></alias>\n");
    }
    u64 primary_family() { return os_family("QvPrimary"); }
};

}  // namespace

// An arrow is in neither the family's font nor the sans-serif: the search goes on to the installed
// fonts that have it, in the order the configuration sorts them for the family, opens the first of
// them once, and the next arrow is found in the font already opened.
TEST_F(InstalledFonts, ACodePointMissingFromFamilyAndSansSerifComesFromTheFirstInstalledFontWithIt) {
    const u64 fam = primary_family();
    const UIFontChain chain = chain_of(fam);
    ASSERT_NE(chain.style, nullptr);
    ASSERT_NE(ui_font_find_glyph(chain.slot, 'A'), nullptr);
    ASSERT_EQ(ui_font_find_glyph(chain.slot, 0x2191), nullptr) << "the family's own font has no arrows";
    TestLogCapture log;
    UIFont* out = nullptr;
    const MsdfGlyph* up = ui_glyph_with_fallback(ui, &chain, 0x2191, &out);
    ASSERT_NE(up, nullptr) << log.text();
    EXPECT_EQ(up->codepoint, 0x2191u);
    EXPECT_EQ(out->os_font_hash, fnv1a64_of(serif)) << "DejaVu Serif comes first for QvPrimary";
    // Candidate 0, the system family (QvSans: no arrows), opened on the way; then the installed font.
    const UIFamilyStyle* s = chain.style;
    ASSERT_EQ(s->fallback_count, 2u);
    EXPECT_EQ(s->fallbacks[0].candidate, 0u);
    const UIFont* system = ui_font_get(ui, s->fallbacks[0].font);
    EXPECT_EQ(ui_font_find_glyph(system, 0x2191), nullptr) << "the sans-serif has no arrows";
    EXPECT_NE(system->os_font_hash, ui_font_get(ui, chain.style->font)->os_font_hash);
    EXPECT_EQ(s->fallbacks[1].candidate, ui_family_fallback_count(chain.family));
    EXPECT_NE(log.text().find("QvPrimary opened fallback 2 (candidate 1) for U+2191"), std::string::npos) << log.text();
    // The other arrows come from the font opened for the first, opening nothing more.
    for (u32 cp = 0x2190; cp <= 0x2193; ++cp) {
        const MsdfGlyph* g = ui_glyph_with_fallback(ui, &chain, cp, &out);
        ASSERT_NE(g, nullptr) << cp;
        EXPECT_EQ(out, ui_font_get(ui, s->fallbacks[1].font));
    }
    EXPECT_EQ(s->fallback_count, 2u);
    // Measured and drawn text takes the arrow's width: "↑↓" is as wide as its two glyphs.
    const f32 w = ui_measure_run(ui, &chain, "\xE2\x86\x91\xE2\x86\x93", 6, 20.0f, 0.0f, nullptr, nullptr);
    EXPECT_GT(w, 20.0f * up->advance);

    // Another family of the same font, whose name the configuration orders otherwise: DejaVu Sans.
    UIFamily other = {};
    string64_set_cstr(&other.name, "QvOther");
    other.style_count = 1;
    other.styles[0].key = ui_style_key(400, 0, 5);
    other.styles[0].font = chain.style->font;
    const UIFontChain other_chain = chain_of(add_family(other));
    ASSERT_NE(ui_glyph_with_fallback(ui, &other_chain, 0x2191, &out), nullptr);
    EXPECT_EQ(out->os_font_hash, fnv1a64_of(sans)) << "DejaVu Sans comes first for QvOther";
}

// A code point no installed font has is measured and drawn as the box of the family's fonts, with
// one WARN naming it however often it is asked for; the installed fonts are searched for it once.
TEST_F(InstalledFonts, ACodePointNoInstalledFontHasIsABoxWithOneWarning) {
    const UIFontChain chain = chain_of(primary_family());
    ASSERT_NE(chain.style, nullptr);
    TestLogCapture log;
    UIFont* out = nullptr;
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x10FFFD, &out), nullptr);
    const MsdfGlyph* box = ui_font_missing_glyph(ui, &chain, 0x10FFFD, &out);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->codepoint, FONT_BOX_CODEPOINT);
    EXPECT_GT(box->advance, 0.0f);
    EXPECT_EQ(out, chain.slot) << "the family's own font has its box";
    ASSERT_NE(out->runtime, nullptr);
    std::vector<FontGlyphJob> job(1);
    job[0].glyph = font_runtime_find_glyph(out->runtime, FONT_BOX_CODEPOINT);
    font_runtime_render_glyph(out->runtime, job.data());
    EXPECT_TRUE(job[0].ok) << "the box is drawn with ink";
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_FONT_MSG_NO_GLYPH, "10fffd")), 1) << log.text();
    const char missing[] = "A\xF4\x8F\xBF\xBD";  // A U+10FFFD
    const f32 a = ui_measure_run(ui, &chain, "A", 1, 20.0f, 0.0f, nullptr, nullptr);
    const f32 both = ui_measure_run(ui, &chain, missing, 5, 20.0f, 0.0f, nullptr, nullptr);
    EXPECT_GT(both, a + 20.0f * box->advance * 0.5f) << "the box takes its room";
    for (int i = 0; i < 3; ++i) ui_measure_run(ui, &chain, missing, 5, 20.0f, 0.0f, nullptr, nullptr);
    EXPECT_EQ(log.count(LOG_WARN, "U+10fffd"), 1) << "one warning for the code point";
    EXPECT_EQ(log.count(LOG_INFO, "opened fallback"), 1) << "the sans-serif, and no installed font more";
}

// Eight fallbacks open: the system family and seven explicit families over copies of the small
// face, none with arrows. An arrow that DejaVu Serif (installed) has is then not searched for: the
// limit is logged once for the style, and the box's warning names the limit, not the fonts, as why.
// Once the fallback list changes, the installed fonts are searched again and the arrow is found.
TEST_F(InstalledFonts, TheFallbackLimitNotTheFontsIsWhyAnInstalledCodePointIsABox) {
    const u64 fam = primary_family();
    std::vector<u64> explicit_families;
    for (u32 i = 0; i < UI_FONT_FALLBACKS - 1; ++i) {
        const u64 font = ui_load_font_memory(ui, face.data(), (u32)face.size());
        ASSERT_NE(font, 0u);
        explicit_families.push_back(family_over(font));
    }
    ui_family_set_fallbacks(ui, fam, explicit_families.data(), (u32)explicit_families.size());
    const UIFontChain chain = chain_of(fam);
    ASSERT_NE(chain.style, nullptr);
    TestLogCapture log;
    UIFont* out = nullptr;
    for (int round = 0; round < 3; ++round) {
        for (u32 cp : {0x2191u, 0x2193u}) {
            EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, cp, &out), nullptr) << cp;
            const MsdfGlyph* box = ui_font_missing_glyph(ui, &chain, cp, &out);
            ASSERT_NE(box, nullptr) << cp;
            EXPECT_EQ(box->codepoint, FONT_BOX_CODEPOINT);
        }
    }
    ASSERT_EQ(chain.style->fallback_count, UI_FONT_FALLBACKS);
    EXPECT_EQ(chain.style->next_candidate, ui_family_fallback_count(chain.family));
    EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_FONT_MSG_FALLBACK_LIMIT, "QvPrimary", UI_FONT_FALLBACKS)), 1)
        << log.text();
    for (const char* cp : {"2191", "2193"}) {
        EXPECT_EQ(log.count(LOG_WARN, qv_test_msg(UI_FONT_MSG_NO_GLYPH_LIMIT, cp, "QvPrimary", UI_FONT_FALLBACKS)), 1)
            << log.text();
    }
    EXPECT_EQ(log.count(LOG_WARN, "no font has"), 0) << log.text();
    EXPECT_EQ(log.count(LOG_WARN, "ui font fallback"), 3) << "the limit once, each box once: " << log.text();

    // A shorter list frees room: the installed font that has the arrow is opened for it.
    ui_family_set_fallbacks(ui, fam, explicit_families.data(), 2);
    const MsdfGlyph* up = ui_glyph_with_fallback(ui, &chain, 0x2191, &out);
    ASSERT_NE(up, nullptr) << log.text();
    EXPECT_EQ(up->codepoint, 0x2191u);
    EXPECT_EQ(out->os_font_hash, fnv1a64_of(serif));
}

namespace {

// A font collection of the given files, their tables moved behind the collection's header.
std::vector<u8> collection_of(const std::vector<std::vector<u8>>& faces) {
    const auto be32 = [](u8* p, u32 v) {
        p[0] = (u8)(v >> 24), p[1] = (u8)(v >> 16), p[2] = (u8)(v >> 8), p[3] = (u8)v;
    };
    const auto rd16 = [](const u8* p) { return (u32)p[0] << 8 | p[1]; };
    const auto rd32 = [](const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; };
    std::vector<u8> out(12 + 4 * faces.size(), 0);
    be32(&out[0], 0x74746366);  // 'ttcf'
    be32(&out[4], 0x00010000);
    be32(&out[8], (u32)faces.size());
    for (size_t i = 0; i < faces.size(); ++i) {
        while (out.size() % 4) out.push_back(0);
        const u32 at = (u32)out.size();
        be32(&out[12 + 4 * i], at);
        out.insert(out.end(), faces[i].begin(), faces[i].end());
        const u32 tables = rd16(&out[at + 4]);
        for (u32 t = 0; t < tables; ++t) {
            u8* offset = &out[at + 12 + 16 * t + 8];
            be32(offset, rd32(offset) + at);
        }
    }
    return out;
}

// QvPair is a collection: its first face the small face (named after the file), its second DejaVu
// Sans. The runtime reads a file's first face only. QvSans (the small face again) is the sans-serif;
// DejaVu Serif is installed on its own.
class CollectionFonts : public OwnFontConfig {
protected:
    void SetUp() override {
        OwnFontConfig::SetUp();
        if (HasFatalFailure()) return;
        pair = collection_of({face, sans});
        write_file(dir + "/QvPair.ttc", pair);
        write_file(dir + "/DejaVuSerif.ttf", serif);
        configure(install_sans_serif());
    }
    // What the UI system holds: its arena and the runtimes of its fonts.
    u64 memory(u64* runtimes_out = nullptr) {
        u64 runtimes = 0;
        for (u32 i = 0; i < ui->fonts.count; ++i) {
            const UIFont* f = handle_array_at_as<UIFont>(&ui->fonts, i);
            if (f->runtime) runtimes += f->runtime->arena->pos;
        }
        if (runtimes_out) *runtimes_out = runtimes;
        return ui->arena->pos + runtimes;
    }
    std::vector<u8> pair;
};

// The code points of a face's catalogue.
std::vector<u32> code_points_of(const std::vector<u8>& bytes) {
    FontRuntime* rt = font_runtime_create(bytes.data(), (u32)bytes.size());
    std::vector<u32> cps;
    if (!rt) return cps;
    for (u32 i = 0; i < rt->glyph_count; ++i)
        if (rt->glyphs[i].codepoint != FONT_BOX_CODEPOINT) cps.push_back(rt->glyphs[i].codepoint);
    font_runtime_destroy(rt);
    return cps;
}

}  // namespace

// 500 characters that only the second face of the family's own collection has: the search sorts
// the installed fonts once for each, reads no file it cannot use (that face is one the runtime does
// not read), and the UI system ends within one font file of what the fonts it added take.
TEST_F(CollectionFonts, FiveHundredMissingCharactersKeepNoFileTheyDoNotUse) {
    const UIFontChain chain = chain_of(os_family("QvPair"));
    ASSERT_NE(chain.style, nullptr);
    ASSERT_EQ(ui_font_get(ui, chain.style->font)->os_font_hash, fnv1a64_of(pair)) << "the collection's first face";
    const std::vector<u32> in_sans = code_points_of(sans), in_serif = code_points_of(serif),
                           in_face = code_points_of(face);
    const auto has = [](const std::vector<u32>& v, u32 cp) { return std::binary_search(v.begin(), v.end(), cp); };
    std::vector<u32> sans_only, serif_too;
    for (u32 cp : in_sans) {
        if (cp < 0x100 || has(in_face, cp)) continue;
        if (!has(in_serif, cp)) sans_only.push_back(cp);
        else if (serif_too.size() < 20) serif_too.push_back(cp);
    }
    ASSERT_GE(sans_only.size(), 500u);
    sans_only.resize(500);
    ASSERT_EQ(serif_too.size(), 20u);

    u64 runtimes_before = 0;
    const u64 before = memory(&runtimes_before);
    const u32 fonts_before = ui->fonts.count;
    TestLogCapture log;
    UIFont* out = nullptr;
    // Characters DejaVu Serif has open it once (and the sans-serif on the way).
    for (u32 cp : serif_too) {
        const MsdfGlyph* g = ui_glyph_with_fallback(ui, &chain, cp, &out);
        ASSERT_NE(g, nullptr) << cp;
        EXPECT_EQ(out->os_font_hash, fnv1a64_of(serif)) << cp;
    }
    for (u32 cp : sans_only) EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, cp, &out), nullptr) << cp;
    for (u32 cp : sans_only) ui_glyph_with_fallback(ui, &chain, cp, &out);  // searched once each
    const u64 after = memory();

    const UIFamilyStyle* s = chain.style;
    ASSERT_EQ(s->fallback_count, 2u) << log.text();
    EXPECT_EQ(ui->fonts.count, fonts_before + 2) << "no font is made that is not added";
    EXPECT_EQ(log.count(LOG_INFO, "opened fallback"), 2) << log.text();
    EXPECT_EQ(log.count(LOG_ERROR, ""), 0) << log.text();
    u64 added = 0;
    for (u32 i = 0; i < s->fallback_count; ++i) added += ui_font_get(ui, s->fallbacks[i].font)->runtime->arena->pos;
    const u64 grown = after - before;
    const u64 rest = grown > added ? grown - added : 0;
    printf("500 missing characters: the UI system grew %llu bytes, the fonts added take %llu, the rest %llu "
           "(one font file: %zu bytes)\n",
           (unsigned long long)grown, (unsigned long long)added, (unsigned long long)rest, pair.size());
    EXPECT_LE(rest, (u64)pair.size());
}
// An installed font the runtime refuses (a character map of a format it does not read) is read
// once: the memory of that try is returned, and a search for another character it has does not
// read it again.
TEST_F(OwnFontConfig, AnInstalledFontTheRuntimeRefusesIsReadOnceAndLeavesNothing) {
    std::vector<u8> odd = file_bytes(qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/char_map_format_2"));
    ASSERT_FALSE(odd.empty());
    odd.resize(odd.size() + 65536, 0);  // a file of some size, so that keeping it would show
    write_file(dir + "/QvPrimary.ttf", face);
    write_file(dir + "/QvOdd.otf", odd);
    configure(install_sans_serif());
    const UIFontChain chain = chain_of(os_family("QvPrimary"));
    ASSERT_NE(chain.style, nullptr);
    UIFont* out = nullptr;
    ASSERT_EQ(ui_glyph_with_fallback(ui, &chain, 'A', &out), ui_font_find_glyph(chain.slot, 'A'));
    ui_glyph_with_fallback(ui, &chain, 0x2191, &out);  // opens the sans-serif, which no font follows
    const u64 before = ui->arena->pos;
    const u32 fonts_before = ui->fonts.count;
    TestLogCapture log;
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0xA0, &out), nullptr);
    EXPECT_EQ(ui_glyph_with_fallback(ui, &chain, 0x20, &out), nullptr);
    EXPECT_EQ(log.count(LOG_ERROR, "refused as hostile or damaged"), 1) << log.text();
    EXPECT_EQ(ui->fonts.count, fonts_before);
    const u64 grown = ui->arena->pos - before;
    printf("a refused installed font of %zu bytes: the UI arena grew %llu bytes over two searches\n", odd.size(),
           (unsigned long long)grown);
    EXPECT_LT(grown, (u64)odd.size() / 16);
}
