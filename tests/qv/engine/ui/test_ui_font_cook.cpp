// The game's committed font family document, cooked, with fonts from the font cook under the names
// its styles ask for, loads through the asset system into a UI family whose every style is ready
// (no GPU: page textures stay null handles). DejaVu Sans stands in for the fetched fonts.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/engine/font/font_cook.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

// Cooks the family document into a temporary directory, reads the cooked blob back to learn which
// font each style refers to, and cooks a font to each of those places before the family load
// begins. The load is then driven by hand, one frame at a time, until five weights are ready or
// the frame limit is reached. Cooked paths are relative, so the fixture's change of working
// directory decides where they are written and found.
#define FAMILY_DOC "vovurov/fonts/barlow_condensed/barlow_condensed.qvt"
#define FAMILY_COOKED "cooked/vovurov/fonts/barlow_condensed/barlow_condensed.qva"

class UIFontCook : public ::testing::Test {
protected:
    void SetUp() override {
        reflect_test_types_ready();
        char buf[4096];
        // Saved before the chdir below, so that TearDown can return to it.
        previous_ = getcwd(buf, sizeof buf) ? buf : ".";
        ASSERT_EQ(chdir(qv_test_make_temp_dir("ui_font_cook").c_str()), 0);
        ui = (UISystem*)arena_push(arena.arena, sizeof(UISystem), 16, 1);
        ui->arena = arena.arena;
        ui_fonts_init(ui, 32);
    }
    void TearDown() override {
        // Fonts are shut down while the asset system they were loaded through still exists. That
        // system is null when the test skips or stops before creating it.
        if (ui->fonts.items) ui_shutdown_fonts(ui);
        if (assets) asset_system_destroy(assets);
        (void)!chdir(previous_.c_str());
    }

    TestLaneScope lane;
    // Holds the UISystem itself, so it must outlive TearDown. It does, as members are destroyed
    // only afterwards.
    TestArena arena{QV_MB(256)};
    UISystem* ui = nullptr;
    AssetSystem* assets = nullptr;
    std::string previous_;
};

}  // namespace

TEST_F(UIFontCook, CommittedFamilyLoadsWithEveryStyleReady) {
    if (os_file_size("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf") == 0) GTEST_SKIP() << "no DejaVu Sans";
    const TypeRecord* type = type_table_get("UIFontFamilyBlobAsset");
    ASSERT_NE(type, nullptr) << "the family record is not reflected";
    ASSERT_TRUE(qvtext_cook_file(qv_test_source_path("assets/" FAMILY_DOC).c_str(), FAMILY_COOKED, type));

    assets = asset_system_create(nullptr);
    ui->assets = assets;
    // Each style's font is cooked where the ".ttf" mapper resolves its reference.
    TestArena cooked{QV_MB(128)};
    OsFileData doc = {};
    os_read_file(&doc, FAMILY_COOKED, &cooked.allocator);
    ASSERT_TRUE(doc.ok);
    const UIFontFamilyBlobAsset* family_blob = (const UIFontFamilyBlobAsset*)doc.data;
    // The offset counts from the styles field itself, not from the start of the blob.
    const FontStyleEntry* entries =
        (const FontStyleEntry*)((const u8*)&family_blob->styles + family_blob->styles.offset);
    // The blob stores the array's size in bytes, so it is divided by the entry size to get the
    // count.
    const u32 entry_count = family_blob->styles.size / sizeof(FontStyleEntry);
    ASSERT_EQ(entry_count, 5u);
    for (u32 i = 0; i < entry_count; ++i) {
        const std::string source = std::string("assets/") + blob_string_get(&entries[i].font.path);
        CookSettings settings;
        const std::string mapped =
            cook_output_path(cook_settings_default(&settings), source.c_str(), &cooked.allocator);
        // The cook and the loader work out the path separately. If they disagreed, the font would
        // be written where the load never looks.
        EXPECT_EQ(mapped, asset_apply_ext_mapper(assets, source.c_str(), &cooked.allocator));
        FontCookResult r;
        // The last four characters, the extension, are cut off because the font cook adds its own.
        // The check below confirms that the result is the mapped path again.
        ASSERT_TRUE(font_cook_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                   mapped.substr(0, mapped.size() - 4).c_str(), "", &r, &cooked.allocator));
        EXPECT_EQ(std::string(r.blob_path), mapped);
    }

    // The handle comes back before the styles are ready; the loop below brings them in.
    const u64 family = ui_load_family(ui, FAMILY_DOC);
    const u32 weights[] = {500, 600, 700, 800, 900};
    auto all_ready = [&] {
        // The key leaves the stretch unset (0), so readiness is asked for by weight alone.
        for (u32 w : weights)
            if (!ui_family_font_ready(ui, family, ui_style_key(w, 0, 0))) return false;
        return true;
    };
    // The limit of 20 frames turns a load that never completes into a failed assertion instead of
    // a hang.
    for (u32 frame = 0; frame < 20 && !all_ready(); ++frame) {
        // Each round runs the asset work, commits its results, and only then lets the fonts take
        // them up under a new frame number.
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
        ++ui->frame;
        ui_fonts_frame_update(ui);
    }
    ASSERT_TRUE(all_ready());
    const UIFamily* f = ui_family_get(ui, family);
    EXPECT_STREQ(f->name.value, "Barlow Condensed");
    EXPECT_EQ(f->style_count, 5u);
    std::set<u64> fonts;
    for (u32 w : weights) {
        const u64 font = ui_family_font(ui, family, ui_style_key(w, 0, 0));
        // A set drops repeated handles, so two weights sharing one font would leave fewer than
        // five.
        fonts.insert(font);
        const MsdfGlyph* g = ui_font_find_glyph(ui_font_get(ui, font), 'A');
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->resident);
    }
    EXPECT_EQ(fonts.size(), 5u);  // one font per weight
}
