/*
 * Looks up system fonts by default, by family, by weight and as monospace, and checks the bytes,
 * hashes and descriptions that come back. The fixture gives each of its tests a fresh arena, and
 * fonts are opened through an allocator on it, so their memory goes with the arena even when a
 * test does not close them. Content hashes tell whether two lookups reached the same face. The
 * death test uses no fixture and expects outline queries to abort.
 */
#include <gtest/gtest.h>

#include <string>

#include "qv/src/lib/memory.h"
#include "qv/src/os/desktop/os_fonts.h"
#include "tests/qv/os/os_test_util.h"

// fontconfig allocates tables at its first lookup that it keeps for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Computes 64-bit FNV-1a apart from the code under test. The xor comes before the multiplication;
// swapping them would give different hashes.
u64 fnv1a(const u8* p, u32 n) {
    u64 h = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < n; i++) {
        h = (h ^ p[i]) * 0x100000001b3ull;
    }
    return h;
}

struct FontTest : ::testing::Test {
    void SetUp() override {
        arena = arena_create_raw(QV_MB(64), 0);
        arena_allocator(&alloc, arena);
    }
    void TearDown() override { arena_destroy(arena); }
    OsFont* open(const char* family, u16 weight = 0, u32 bold = 0, u32 mono = 0) {
        // Filled by position, so the order of the request's fields matters here.
        OsFontRequest r = {family, weight, 0, 0, bold, mono};
        return os_font_open_system(&r, &alloc);
    }
    Arena* arena;
    Allocator alloc;
};

TEST_F(FontTest, UiFontAndMonospaceComeAsHashedBytes) {
    OsFont* ui = os_font_open_system(nullptr, &alloc);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(os_font_source(ui), OS_FONT_SOURCE_BYTES);
    EXPECT_GT(ui->size, 1000u);
    EXPECT_EQ(os_font_hash(ui), fnv1a(ui->data, ui->size));
    EXPECT_EQ(os_font_bytes(ui, nullptr, nullptr), ui->data);
    // The odd start value for face proves that the call writes the 0.
    u32 size = 0, face = 99;
    EXPECT_EQ(os_font_bytes(ui, &size, &face), ui->data);
    EXPECT_EQ(size, ui->size);
    EXPECT_EQ(face, 0u);

    OsFont* mono = open(nullptr, 0, 0, 1);
    ASSERT_NE(mono, nullptr);
    EXPECT_NE(mono->hash, ui->hash);
    os_font_close(ui);
}

TEST_F(FontTest, NamedFamiliesMustBeInstalledAndFitTheFaceName) {
    OsLogCapture log;
    OsFont* regular = open("DejaVu Sans");
    // Family names match regardless of case, and the bold flag has to lead to different font
    // bytes.
    OsFont* bold = open("dejavu sans", 0, 1);
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    EXPECT_NE(regular->hash, bold->hash);
    // An unknown family gives null instead of a substitute font, and that is not logged as an
    // error.
    EXPECT_EQ(open("Qv No Such Family"), nullptr);
    EXPECT_EQ(log.count(), 0u);

    EXPECT_EQ(open("An Extremely Long Family Name Xyz"), nullptr);  // 33 units
    EXPECT_TRUE(log.has(LOG_ERROR, "os", OS_FONTS_MSG_FONT_FAMILY_NAME_CONVERSION));
}

TEST_F(FontTest, WeightNamedFacesAreFoundByTheirSuffix) {
    EXPECT_STREQ(os_font_weight_suffix(600), " Semibold");
    EXPECT_STREQ(os_font_weight_suffix(350), " Semilight");
    EXPECT_EQ(os_font_weight_suffix(400), nullptr);
    EXPECT_EQ(os_font_weight_suffix(700), nullptr);
    EXPECT_EQ(os_font_weight_suffix(450), nullptr);

    OsFont* light_face = open("DejaVu Sans Light");
    if (!light_face) {
        GTEST_SKIP() << "the font \"DejaVu Sans Light\" (fonts-dejavu-extra) is not installed";
    }
    // Asking for weight 300 must reach the same bytes as naming the Light face outright.
    OsFont* by_weight = open("DejaVu Sans", 300);
    ASSERT_NE(by_weight, nullptr);
    EXPECT_EQ(by_weight->hash, light_face->hash);

    OsFontDescription d = {};
    const char* name = "DejaVu Sans";
    for (u32 i = 0; name[i]; i++) d.face_name[i] = (u16)name[i];
    d.weight = 300;
    ASSERT_TRUE(os_font_try_weight_face(&d, 300));
    // The weight falls back to 400 because the name now carries it. "DejaVu Sans" fills units 0 to
    // 10, so the suffix starts at 11.
    EXPECT_EQ(d.weight, 400);
    EXPECT_EQ(d.face_name[11], (u16)' ');
    EXPECT_EQ(d.face_name[12], (u16)'L');
    OsFontDescription none = d;
    EXPECT_FALSE(os_font_try_weight_face(&none, 900));  // "DejaVu Sans Light Black" is no face
}

TEST(OsFontDeathTest, OutlineQueriesAreContractViolations) {
    OsFont font = {};
    EXPECT_DEATH(os_font_metrics(&font, nullptr),
                 "assert triggered: os_font_metrics: OUTLINES-only API; linux always reports OS_FONT_SOURCE_BYTES");
    EXPECT_DEATH(os_font_glyph_outline(&font, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
                 "os_font_glyph_outline: OUTLINES-only API");
    EXPECT_DEATH(
        {
            u32 size = 5;
            os_font_kern_tables(&font, &size);
        },
        "os_font_kern_tables: OUTLINES-only API");
}

}  // namespace
