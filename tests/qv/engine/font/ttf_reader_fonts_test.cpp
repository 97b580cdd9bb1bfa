// Installed fonts and the game's own read exactly as they did when these figures were taken: per
// font, the code points the character map lists and the kerning pairs of every listed glyph, each
// as a count and a hash of the whole output. A change to the reader that moves one pair, one value
// or one code point of a real font shows here.
#include <gtest/gtest.h>

#include <stb/stb_truetype.h>

#include <string>
#include <vector>

#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/msdf.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

// The 64-bit FNV-1a hash: each byte is XORed in before the multiply, and the product wraps modulo
// 2^64. The state carries over from one add to the next, so order counts: the same numbers fed in
// another sequence give another hash. The start value, the multiplier and the byte order are all
// baked into the hashes of kFonts, so changing one of them invalidates every row.
struct Fnv {
    u64 h = 0xcbf29ce484222325ull;
    // Feeds v as four bytes, lowest first, whatever the byte order of the machine. For 0x0141 the
    // bytes are 0x41, 0x01, 0, 0. A zero byte leaves h unchanged by the XOR but still goes through
    // the multiply, so a zero value also moves the hash.
    void add(u32 v) {
        for (u32 i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    }
};

// What one font is reduced to, both as measured by read_font and as stored in kFonts. The counts
// stand beside the hashes so that a failure tells entries gained or lost from entries that merely
// changed: equal counts with unequal hashes mean the latter.
struct FontReading {
    u32 code_points;
    // Covers the code points in the order the reader lists them, so a reordering shows even when
    // the set is the same. Glyph indices are not part of it.
    u64 code_point_hash;
    u32 pairs;
    u64 pair_hash;  // the pairs in order, then the class basis
};

// What the font runtime reads of a face: its code points as the catalogue takes them, their glyph
// indices, and the kerning pairs of those glyphs.
bool read_font(const std::vector<uint8_t>& f, FontReading* out) {
    // info keeps pointing into the bytes of f after stbtt_InitFont, so f has to outlive each use
    // of it below.
    stbtt_fontinfo info = {};
    const TtfBytes b = {f.data(), (u32)f.size()};
    // The offset of the face within the file. stb_truetype and the kerning reader are both given
    // this one value, so the code points and the pairs come from the same face.
    const u32 face = ttf_collection_first_offset(b);
    // On failure *out is left untouched, so the caller must test the result before looking at the
    // figures.
    if (!stbtt_InitFont(&info, f.data(), (int)face)) return false;
    std::vector<u32> cps(FONT_RUNTIME_MAX_GLYPHS);
    // The vector's length is passed as the capacity, so the list is bounded by
    // FONT_RUNTIME_MAX_GLYPHS. Changing that constant could change the figures of a font that has
    // more code points than fit.
    const u32 n = ttf_list_code_points(&info, (u32)f.size(), cps.data(), (u32)cps.size());
    Fnv c;
    // At least one element, because data() of an empty vector may be null; with n at 0 the kerning
    // reader still gets a real pointer and a count of 0.
    std::vector<u32> glyphs(n ? n : 1);
    for (u32 i = 0; i < n; ++i) {
        c.add(cps[i]);
        // glyphs[i] stays parallel to cps[i]. The index itself is not hashed, so a wrong glyph
        // lookup can show only through the kerning pairs read from this array.
        glyphs[i] = msdf_ttf_glyph_index(&info, cps[i]);
    }
    // Holds what the kerning reader allocates. The pairs are hashed before the function returns,
    // and only plain numbers leave through *out, so nothing refers to the arena afterwards.
    TestArena arena(QV_MB(512));
    TtfPairs p;
    ttf_kern_pairs(&p, b, face, glyphs.data(), n, &arena.allocator);
    Fnv k;
    // Key and then value, in the reader's own order. Emitting the same pairs in a different order
    // therefore fails the comparison just as a changed value does.
    for (u32 i = 0; i < p.pair_count; ++i) {
        k.add(p.pairs[i].key);
        k.add((u32)p.pairs[i].value);
    }
    // Fed even when there are no pairs, so pair_hash is never the bare start value of Fnv. With no
    // pairs and a class_basis of 0 the input is four zero bytes, which give 0x4d25767f9dce13f5,
    // the hash seen in every row of kFonts with a pair count of 0.
    k.add(p.class_basis);
    *out = FontReading{n, c.h, p.pair_count, k.h};
    return true;
}

struct FontRow {
    const char* path;  // absolute, or from the source tree
    // Compared before anything is read: a file of a different size is not measured against these
    // figures. A file of the same size with other contents is still measured, and fails if its
    // code points or pairs differ.
    u32 size;          // the file these figures were taken from
    // Decides what a missing file or a different size means: a failed test when true, a printed
    // skip when false.
    bool always_installed;  // by scripts/setup, or part of the game
    FontReading expect;
};

// These prefixes join with the file name by string literal concatenation, so DEJAVU
// "DejaVuSans.ttf" is one absolute path. BARLOW has no leading slash, which is what sends its rows
// through qv_test_source_path in the test.
#define DEJAVU "/usr/share/fonts/truetype/dejavu/"
#define LIBERATION "/usr/share/fonts/truetype/liberation2/"
#define NOTO "/usr/share/fonts/truetype/noto/"
#define BARLOW "assets/vovurov/fonts/barlow_condensed/"

// Size and expected figures belong together: when a font file is replaced, its size and all four
// figures have to be taken again from the new file. Different files can share figures, as
// DejaVuSans.ttf and DejaVuSansCondensed.ttf do, since neither glyph shapes nor advances are
// hashed.
const FontRow kFonts[] = {
    {DEJAVU "DejaVuMathTeXGyre.ttf", 577192u, false, {2112u, 0x8057cb67584aa69dull, 0u, 0x4d25767f9dce13f5ull}},
    {DEJAVU "DejaVuSans-Bold.ttf", 708920u, true, {5898u, 0x34eb8c3658eaddf0ull, 1538u, 0x27278566f8c74551ull}},
    {DEJAVU "DejaVuSans-BoldOblique.ttf", 645600u, false, {5341u, 0x6529157e242e4ff5ull, 1921u, 0x9b391411e57b1f17ull}},
    {DEJAVU "DejaVuSans-ExtraLight.ttf", 355824u, false, {1986u, 0x8d49667b4079d5eeull, 31914u, 0xa5ff0b1a467ed116ull}},
    {DEJAVU "DejaVuSans-Oblique.ttf", 637648u, false, {5283u, 0x3253d8a3dec57471ull, 1029u, 0xba461a398f602dedull}},
    {DEJAVU "DejaVuSans.ttf", 759720u, true, {5918u, 0x30b22307d9860596ull, 2727u, 0x189bd2e1eba8da5dull}},
    {DEJAVU "DejaVuSansCondensed-Bold.ttf", 667844u, false, {5898u, 0x34eb8c3658eaddf0ull, 1538u, 0x27278566f8c74551ull}},
    {DEJAVU "DejaVuSansCondensed-BoldOblique.ttf", 614068u, false, {5341u, 0x6529157e242e4ff5ull, 1921u, 0x9b391411e57b1f17ull}},
    {DEJAVU "DejaVuSansCondensed-Oblique.ttf", 601448u, false, {5283u, 0x3253d8a3dec57471ull, 1029u, 0xba461a398f602dedull}},
    {DEJAVU "DejaVuSansCondensed.ttf", 682828u, false, {5918u, 0x30b22307d9860596ull, 2727u, 0x189bd2e1eba8da5dull}},
    {DEJAVU "DejaVuSansMono-Bold.ttf", 334268u, true, {3261u, 0xc1ebe7fa67670296ull, 0u, 0x4d25767f9dce13f5ull}},
    {DEJAVU "DejaVuSansMono-BoldOblique.ttf", 254960u, false, {2683u, 0x4fa700a1bf4a0839ull, 0u, 0x4d25767f9dce13f5ull}},
    {DEJAVU "DejaVuSansMono-Oblique.ttf", 253448u, false, {2683u, 0xed2d417eedc41326ull, 0u, 0x4d25767f9dce13f5ull}},
    {DEJAVU "DejaVuSansMono.ttf", 343140u, true, {3322u, 0x02792b892205d955ull, 0u, 0x4d25767f9dce13f5ull}},
    {DEJAVU "DejaVuSerif-Bold.ttf", 356668u, true, {3443u, 0xaf8d2de8541d1aa1ull, 1408u, 0x7378c761f420ceafull}},
    {DEJAVU "DejaVuSerif-BoldItalic.ttf", 348020u, false, {3435u, 0xe12000dfc333b8f8ull, 1153u, 0x95eb53aab99e9f55ull}},
    {DEJAVU "DejaVuSerif-Italic.ttf", 346544u, false, {3436u, 0x10356981d2d6b13dull, 1103u, 0x5cacad141997a01dull}},
    {DEJAVU "DejaVuSerif.ttf", 380660u, true, {3447u, 0x4ec02d4f14454065ull, 1367u, 0xab6aae7a6a67c459ull}},
    {DEJAVU "DejaVuSerifCondensed-Bold.ttf", 331820u, false, {3443u, 0xaf8d2de8541d1aa1ull, 1408u, 0x7378c761f420ceafull}},
    {DEJAVU "DejaVuSerifCondensed-BoldItalic.ttf", 347076u, false, {3435u, 0xe12000dfc333b8f8ull, 1153u, 0x95eb53aab99e9f55ull}},
    {DEJAVU "DejaVuSerifCondensed-Italic.ttf", 345868u, false, {3436u, 0x10356981d2d6b13dull, 1103u, 0x5cacad141997a01dull}},
    {DEJAVU "DejaVuSerifCondensed.ttf", 347208u, false, {3447u, 0x4ec02d4f14454065ull, 1367u, 0xab6aae7a6a67c459ull}},
    {LIBERATION "LiberationMono-Bold.ttf", 307996u, false, {2305u, 0xcadc18e8ebaf4751ull, 0u, 0x4d25767f9dce13f5ull}},
    {LIBERATION "LiberationMono-BoldItalic.ttf", 284068u, false, {2305u, 0xcadc18e8ebaf4751ull, 0u, 0x4d25767f9dce13f5ull}},
    {LIBERATION "LiberationMono-Italic.ttf", 281536u, false, {2305u, 0xcadc18e8ebaf4751ull, 0u, 0x4d25767f9dce13f5ull}},
    {LIBERATION "LiberationMono-Regular.ttf", 319508u, false, {2305u, 0xcadc18e8ebaf4751ull, 0u, 0x4d25767f9dce13f5ull}},
    {LIBERATION "LiberationSans-Bold.ttf", 414456u, false, {2327u, 0x1d973c425ae39ab4ull, 1704u, 0x206df97e3d765426ull}},
    {LIBERATION "LiberationSans-BoldItalic.ttf", 408996u, false, {2327u, 0x1d973c425ae39ab4ull, 1616u, 0xc8144617418193bfull}},
    {LIBERATION "LiberationSans-Italic.ttf", 415816u, false, {2327u, 0x1d973c425ae39ab4ull, 1653u, 0xa1c784bb786a8ab8ull}},
    {LIBERATION "LiberationSans-Regular.ttf", 410712u, false, {2327u, 0x1d973c425ae39ab4ull, 1704u, 0x6433d01775dd16f1ull}},
    {LIBERATION "LiberationSerif-Bold.ttf", 370096u, false, {2321u, 0x5fe5ecfb2312ee7full, 865u, 0x979c30022f1a85c2ull}},
    {LIBERATION "LiberationSerif-BoldItalic.ttf", 376772u, false, {2322u, 0xcb302efedcc5dd52ull, 845u, 0xa0e8cc758409f67eull}},
    {LIBERATION "LiberationSerif-Italic.ttf", 375632u, false, {2329u, 0x2194cf1d1f032de7ull, 821u, 0x3b546cb762f34cb9ull}},
    {LIBERATION "LiberationSerif-Regular.ttf", 393576u, false, {2321u, 0x5fe5ecfb2312ee7full, 867u, 0x9f9ef10e37fcabe8ull}},
    {NOTO "NotoSans-Regular.ttf", 512672u, false, {2840u, 0x512324075351ba48ull, 26401u, 0xa0a149de8bafe94bull}},
    {NOTO "NotoSans-Bold.ttf", 515752u, false, {2840u, 0x512324075351ba48ull, 26403u, 0x09d847be3113279cull}},
    {NOTO "NotoSans-Italic.ttf", 530120u, false, {2840u, 0x512324075351ba48ull, 29130u, 0x236b08b8f817b66aull}},
    {NOTO "NotoSerif-Regular.ttf", 588876u, false, {2840u, 0x512324075351ba48ull, 51456u, 0x3e7d78c753a5025cull}},
    {NOTO "NotoSerif-BoldItalic.ttf", 656716u, false, {2840u, 0x512324075351ba48ull, 57942u, 0x3d8667bc632de16full}},
    {NOTO "NotoSansDisplay-Regular.ttf", 508388u, false, {2840u, 0x512324075351ba48ull, 26284u, 0x1d1e3c60e860e712ull}},
    {NOTO "NotoSerifDisplay-Italic.ttf", 591052u, false, {2840u, 0x512324075351ba48ull, 40894u, 0x1407fd2fa8162858ull}},
    {NOTO "NotoSansArabic-Regular.ttf", 244072u, false, {1161u, 0xa2e56f441a36e6faull, 51u, 0x632a819dd53d4a20ull}},
    {NOTO "NotoNaskhArabic-Bold.ttf", 181192u, false, {1122u, 0x1bd80ecabbbd204aull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoKufiArabic-Regular.ttf", 176740u, false, {301u, 0xd154ab620b7361a3ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoNastaliqUrdu-Regular.ttf", 570552u, false, {281u, 0xc02860e54f20bea9ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansDevanagari-Regular.ttf", 229336u, false, {272u, 0xdc93a90f457bf928ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSerifDevanagari-Bold.ttf", 279792u, false, {272u, 0xdc93a90f457bf928ull, 33u, 0x700df001134edfe6ull}},
    {NOTO "NotoSansBengali-Regular.ttf", 201964u, false, {173u, 0xb131d10c2f23ce36ull, 167u, 0x7f1fb11332860a45ull}},
    {NOTO "NotoSansTamil-Regular.ttf", 72608u, false, {147u, 0xc66708841ea38dacull, 328u, 0x03adff2a9aada53full}},
    {NOTO "NotoSansThai-Regular.ttf", 37744u, false, {101u, 0x43abee70b2a1a88full, 194u, 0x9f95951786d683f6ull}},
    {NOTO "NotoSansKhmer-Regular.ttf", 113376u, false, {175u, 0x2f4fad94f87dbef4ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansMyanmar-Regular.ttf", 196608u, false, {239u, 0xc6dedbcdad71027full, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSerifTibetan-Regular.ttf", 595476u, false, {223u, 0xb8618753d579421cull, 12u, 0xaeff88f39803f4b4ull}},
    {NOTO "NotoSansHebrew-Regular.ttf", 26892u, false, {145u, 0x27fd61a79e189de6ull, 130u, 0xccc8c82543131fd8ull}},
    {NOTO "NotoSansArmenian-Regular.ttf", 30892u, false, {104u, 0x08b02081bdd1bf62ull, 674u, 0xff0bf65605476ce5ull}},
    {NOTO "NotoSansGeorgian-Regular.ttf", 53072u, false, {186u, 0x019df1ad8099cc9dull, 1770u, 0xad1010eb15fef1e2ull}},
    {NOTO "NotoSansEthiopic-Regular.ttf", 343168u, false, {505u, 0x8b19bfd8b0388afaull, 82796u, 0xb494afe0f4b695f5ull}},
    {NOTO "NotoSansMath-Regular.ttf", 590896u, false, {2472u, 0x8db503063250b594ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansSymbols-Regular.ttf", 258148u, false, {840u, 0x2e6d126bd0bcccfaull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansSymbols2-Regular.ttf", 656852u, false, {2655u, 0xd1a369dbc8ad7ef3ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoMusic-Regular.ttf", 80984u, false, {559u, 0x371fe3142a12f3f4ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansCuneiform-Regular.ttf", 820248u, false, {1238u, 0x48728fb631fab35eull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansEgyptianHieroglyphs-Regular.ttf", 585400u, false, {1078u, 0xd24ad44cad2bba94ull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSerifTangut-Regular.ttf", 3419020u, false, {6896u, 0x269b7f068a580bdcull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansMongolian-Regular.ttf", 242252u, false, {224u, 0x6ad777ebe1f7502dull, 0u, 0x4d25767f9dce13f5ull}},
    {NOTO "NotoSansCherokee-Regular.ttf", 94592u, false, {186u, 0xce693eb74ac1a936ull, 4978u, 0xcd67dbd075fea739ull}},
    {BARLOW "BarlowCondensed_500Medium.ttf", 97960u, true, {525u, 0x2c20cb9a6590408cull, 20438u, 0xd8ea02cca12ff07dull}},
    {BARLOW "BarlowCondensed_600SemiBold.ttf", 103856u, true, {525u, 0x2c20cb9a6590408cull, 21013u, 0xff1d3b4ec12a8cbbull}},
    {BARLOW "BarlowCondensed_700Bold.ttf", 104316u, true, {525u, 0x2c20cb9a6590408cull, 21013u, 0x82ce68bc1e8bfc0cull}},
    {BARLOW "BarlowCondensed_800ExtraBold.ttf", 104812u, true, {525u, 0x2c20cb9a6590408cull, 20885u, 0xe2f48897c023904full}},
    {BARLOW "BarlowCondensed_900Black.ttf", 105348u, true, {525u, 0x2c20cb9a6590408cull, 15231u, 0xac67adeb4da310c5ull}},
};

}  // namespace

// Runs read_font over each row whose file is present at the recorded size, and skips optional
// fonts that are absent or differ in size, so the number of fonts compared depends on the machine.
TEST(TtfReaderFonts, RealFontsReadAsBefore) {
    u32 read = 0;
    for (const FontRow& row : kFonts) {
        // Lasts for one pass of the loop and adds the font's path to a failure reported within it;
        // the checks below don't name the font themselves.
        SCOPED_TRACE(row.path);
        const std::string path = row.path[0] == '/' ? std::string(row.path) : qv_test_source_path(row.path);
        const std::vector<uint8_t> f = font_system_file(path.c_str());
        if (f.empty() || f.size() != row.size) {
            // A failed ASSERT returns from the test at once, so the rows after a missing required
            // font are not looked at.
            ASSERT_FALSE(row.always_installed) << (f.empty() ? "missing" : "another version") << "; scripts/setup installs this font";
            printf("skipping %s: %s on this machine\n", row.path, f.empty() ? "not installed" : "another version");
            continue;
        }
        FontReading got = {};
        ASSERT_TRUE(read_font(f, &got));
        // EXPECT rather than ASSERT, so all four figures are reported for a font and the loop goes
        // on to the next. Read the code point results first: the kerning reader is given the
        // glyphs of those code points, so a change there can alter the pairs as well.
        EXPECT_EQ(got.code_points, row.expect.code_points);
        EXPECT_EQ(got.code_point_hash, row.expect.code_point_hash);
        EXPECT_EQ(got.pairs, row.expect.pairs);
        EXPECT_EQ(got.pair_hash, row.expect.pair_hash);
        // Counts fonts that were read, including those whose figures did not match.
        ++read;
    }
    // Eleven is the number of rows marked always_installed: six DejaVu and five Barlow Condensed.
    // Since a missing one ends the test earlier, this guards the table itself, against rows or
    // flags being dropped until almost everything could be skipped. Adjust it along with those
    // rows.
    EXPECT_GE(read, 11u) << "the game's own fonts and the core DejaVu faces";
}
