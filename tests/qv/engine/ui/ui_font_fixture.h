// Small font blobs with chosen metrics, advances and kerning, held by a UI system's font table
// (no GPU: a cooked font's page 0 stays without texture unless a test gives it one).
#pragma once

#include <vector>

#include "qv/src/engine/font/font_cache.h"
#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/ui/ui.h"
#include "tests/support/lane_context.h"
#include "tests/support/test_arena.h"

struct TestGlyph {
    u32 codepoint;
    f32 advance;  // em
    u16 class1, class2;
};

struct TestKern {
    std::vector<u32> row_offset;  // class1_count + 1 entries
    std::vector<MsdfKernMatrixEntry> matrix;
    std::vector<MsdfKernException> exceptions;  // sorted by pair
};

// A blob over `glyphs` (ascending code points) with 100 units per em.
inline UIFontBlobAsset* test_font_blob(Allocator* a, const std::vector<TestGlyph>& glyphs, i32 ascent, i32 descent,
                                       i32 line_gap, const TestKern& kern = {}) {
    std::vector<u32> cps;
    std::vector<f32> adv;
    std::vector<u16> c1, c2;
    for (const TestGlyph& g : glyphs) {
        cps.push_back(g.codepoint);
        adv.push_back(g.advance);
        c1.push_back(g.class1);
        c2.push_back(g.class2);
    }
    std::vector<u32> rows = kern.row_offset.empty() ? std::vector<u32>{0} : kern.row_offset;
    std::vector<MsdfKernMatrixEntry> matrix = kern.matrix;
    std::vector<MsdfKernException> ex = kern.exceptions;
    KernTables k = {};
    k.class1 = c1.data();
    k.class2 = c2.data();
    k.class1_count = (u16)(rows.size() - 1);
    k.class2_count = 4;
    k.row_offset = rows.data();
    k.matrix = matrix.data();
    k.matrix_count = (u32)matrix.size();
    k.exceptions = ex.data();
    k.exception_count = (u32)ex.size();
    FontBlobContent c = {100, ascent, descent, line_gap, cps.data(), adv.data(), (u32)cps.size(), &k};
    u32 size = 0;
    return font_blob_build(&c, a, &size);
}

// Places every glyph of the blob as resident on page 0 with a 64-pixel cell each.
inline void test_font_make_resident(UIFontBlobAsset* blob) {
    MsdfGlyph* g = (MsdfGlyph*)((u8*)&blob->glyphs + blob->glyphs.offset);
    const u32 n = blob->glyphs.size / sizeof(MsdfGlyph);
    for (u32 i = 0; i < n; ++i) {
        g[i].resident = 1;
        g[i].page = 0;
        g[i].plane_left = 0;
        g[i].plane_bottom = -0.2f;
        g[i].plane_right = g[i].advance;
        g[i].plane_top = 0.8f;
        g[i].atlas_left = (f32)(i % 16) * 64;
        g[i].atlas_right = g[i].atlas_left + 64;
        g[i].atlas_bottom = (f32)(i / 16) * 64 + 64;
        g[i].atlas_top = g[i].atlas_bottom - 64;
    }
}

// A UI system with its font state only: no layout, no GPU objects.
class UIFontTable : public ::testing::Test {
protected:
    void SetUp() override {
        ui = (UISystem*)arena_push(arena.arena, sizeof(UISystem), 16, 1);
        ui->arena = arena.arena;
        ui->pixel_ratio = 1;
        ui_fonts_init(ui, 32);
        arena_allocator(&alloc, arena.arena);
    }
    u64 add(UIFontBlobAsset* blob) { return ui_add_font_with_pages(ui, blob, nullptr, 0); }
    UIFont* font(u64 h) { return ui_font_get(ui, h); }

    TestLaneScope lane;
    TestArena arena{QV_MB(64)};
    Allocator alloc;
    UISystem* ui = nullptr;
};
