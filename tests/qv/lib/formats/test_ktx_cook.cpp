// Texture cooking: formats and suffixes per family, level sizes, edge padding,
// what each encoder is handed, failures; and the ASTC entry.
#include <astcenc.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qv/src/lib/formats/ktx.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/formats/texenc.h"
#include "qv/src/os/os_file.h"
#include "tests/qv/lib/formats/formats_test_support.h"
#include "tests/qv/lib/formats/ref_decoder.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"

namespace {

// Tightly packed RGBA whose seed shifts red and green, so images made for different mips differ.
// Alpha varies with x, and values wrap at 256.
std::vector<u8> gradient(u32 w, u32 h, u32 seed) {
    std::vector<u8> px(w * h * 4);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            u8* p = &px[(y * w + x) * 4];
            p[0] = (u8)(x * 37 + seed), p[1] = (u8)(y * 53 + 2 * seed), p[2] = (u8)((x ^ y) * 11), p[3] = (u8)(200 + x);
        }
    }
    return px;
}

// The same image grown to a multiple of 4 by repeating its last column and row.
std::vector<u8> padded_copy(const std::vector<u8>& px, u32 w, u32 h, u32* pw, u32* ph) {
    *pw = (w + 3) & ~3u;
    *ph = (h + 3) & ~3u;
    std::vector<u8> out(*pw * *ph * 4);
    for (u32 y = 0; y < *ph; y++) {
        for (u32 x = 0; x < *pw; x++) {
            // Coordinates past the edge are clamped: growing 5x3 to 8x4 reads column 4 for columns
            // 5 to 7 and row 2 for row 3. Both sides must be at least 1, since h - 1 would wrap at
            // zero.
            memcpy(&out[(y * *pw + x) * 4], &px[((y < h ? y : h - 1) * w + (x < w ? x : w - 1)) * 4], 4);
        }
    }
    return out;
}

// What load found on disk. With exists false the other fields stay empty. The level pointers in
// info lead into the arena's copy of the file, not into bytes, so the arena must outlive this.
struct Cooked {
    bool exists = false;
    std::vector<u8> bytes;
    KtxInfo info = {};
};

Cooked load(const std::string& path, TestArena& arena) {
    Cooked c;
    OsFileData f;
    os_read_file(&f, path.c_str(), &arena.allocator);
    // A missing file is a normal answer and not a test failure; callers assert on exists. A file
    // that is there but does not parse is reported below.
    if (!f.ok) {
        return c;
    }
    c.exists = true;
    c.bytes.assign(f.data, f.data + f.size);
    EXPECT_EQ(ktx_parse(f.data, (u32)f.size, &c.info, &arena.allocator), 1u) << path;
    return c;
}

}  // namespace

TEST(KtxCook, FormatsAndSuffixes) {
    // Kinds 1 and 2 take BC5 whatever alpha and srgb say. For the other kinds alpha chooses BC3
    // over BC1, and srgb then chooses the variant.
    struct FormatCase {
        u32 kind;
        b32 alpha, srgb;
        u32 bc;
    } formats[] = {
        {1, 0, 0, 0x8DBD}, {2, 1, 1, 0x8DBD}, {0, 1, 1, 0x8C4F}, {0, 1, 0, 0x83F3},
        {3, 0, 1, 0x8C4C}, {0, 0, 0, 0x83F0},
    };
    for (const FormatCase& c : formats) {
        EXPECT_EQ(ktx_bc_format(c.kind, c.alpha, c.srgb), c.bc) << c.kind << c.alpha << c.srgb;
    }
    // The family must be exactly one of 1, 2 or 4. A combination such as 3, or an unknown bit, has
    // no single suffix and gives null.
    struct SuffixCase {
        u32 family, kind;
        b32 alpha;
        const char* suffix;
    } suffixes[] = {
        {1, 1, 0, "_bc5.ktx"},  {1, 2, 1, "_bc5.ktx"},  {1, 0, 1, "_bc3.ktx"}, {1, 5, 0, "_bc1.ktx"},
        {2, 2, 0, "_eac.ktx"},  {2, 0, 1, "_etc2.ktx"}, {2, 0, 0, "_etc2.ktx"}, {4, 1, 1, "_astc.ktx"},
        {3, 0, 0, nullptr},     {0, 0, 0, nullptr},     {8, 0, 0, nullptr},
    };
    for (const SuffixCase& c : suffixes) {
        const char* s = ktx_cooked_suffix(c.family, c.kind, c.alpha);
        // EXPECT_STREQ compares text, so the null cases are told apart and checked as pointers.
        if (c.suffix) {
            EXPECT_STREQ(s, c.suffix) << c.family << " " << c.kind;
        } else {
            EXPECT_EQ(s, nullptr) << c.family;
        }
    }
}

TEST(KtxCook, BcBlocksRepeatTheLastColumnAndRow) {
    const std::vector<u8> px = gradient(5, 3, 1);
    u32 pw, ph;
    const std::vector<u8> padded = padded_copy(px, 5, 3, &pw, &ph);
    ASSERT_EQ(pw, 8u);
    ASSERT_EQ(ph, 4u);
    struct Case {
        u32 block_bytes;
        b32 alpha;
        bool bc5;
    } cases[] = {{8, 0, false}, {16, 1, false}, {16, 0, true}};
    for (const Case& c : cases) {
        // Two blocks cover 5x3. The extra four bytes in a hold 0xEE as a guard against writing
        // past the second block.
        std::vector<u8> a(2 * c.block_bytes + 4, 0xEE), b(2 * c.block_bytes, 0);
        if (c.bc5) {
            bc5_compress_rgba8(px.data(), 5, 3, a.data());
            bc5_compress_rgba8(padded.data(), 8, 4, b.data());
        } else {
            // Takes the unpadded image with its true dimensions. Equal output for the hand-padded
            // 8x4 copy proves that the encoder repeats the edges itself.
            bc_compress_rgba8(px.data(), 5, 3, a.data(), c.block_bytes, c.alpha);
            bc_compress_rgba8(padded.data(), 8, 4, b.data(), c.block_bytes, c.alpha);
        }
        EXPECT_EQ(std::vector<u8>(a.begin(), a.begin() + 2 * c.block_bytes), b) << c.block_bytes << c.bc5;
        EXPECT_EQ(a[2 * c.block_bytes], 0xEE);  // exactly two blocks written
    }
    // The blocks hold the image: decoded BC3 is close to the source.
    std::vector<u8> bc3(32);
    bc_compress_rgba8(padded.data(), 8, 4, bc3.data(), 16, 1);
    refdec::Image src;
    src.w = 8, src.h = 4, src.rgba = padded;
    // The checks above only compare the encoder with itself. Decoding brings in an independent
    // reader, with a floor low enough for lossy blocks of a busy gradient.
    EXPECT_GT(refdec::psnr(src, refdec::decode_bc_image(bc3.data(), 8, 4, refdec::BC3), 15), 20.0);
}

TEST(KtxCook, AllFamiliesFromOneImage) {
    TestArena arena;
    const std::string dir = qv_test_make_temp_dir("cook");
    // One pixel makes one block, so each size is the block size: alpha doubles BC and ETC from 8
    // to 16 bytes, while ASTC takes 16 in each case. Kind 2 ignores srgb for BC5 and EAC, yet the
    // ASTC format still follows it.
    struct Case {
        u32 kind;
        b32 alpha, srgb;
        const char* bc_suffix;
        u32 bc_format, bc_size;
        const char* etc_suffix;
        u32 etc_format, etc_size;
        u32 astc_format;
    } cases[] = {
        {0, 0, 0, "_bc1.ktx", 0x83F0, 8, "_etc2.ktx", 0x9274, 8, 0x93B0},
        {0, 1, 1, "_bc3.ktx", 0x8C4F, 16, "_etc2.ktx", 0x9279, 16, 0x93D0},
        {0, 0, 1, "_bc1.ktx", 0x8C4C, 8, "_etc2.ktx", 0x9275, 8, 0x93D0},
        {0, 1, 0, "_bc3.ktx", 0x83F3, 16, "_etc2.ktx", 0x9278, 16, 0x93B0},
        {2, 1, 1, "_bc5.ktx", 0x8DBD, 16, "_eac.ktx", 0x9272, 16, 0x93D0},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string base = dir + "/img" + std::to_string(n++);
        const u8 pixel[4] = {10, 200, 30, 128};
        // A family mask of 0 asks for all three, which is why three files are loaded afterwards.
        ASSERT_EQ(ktx_cook_image(pixel, 1, 1, c.kind, c.alpha, c.srgb, base.c_str(), 0, &arena.allocator), 1u);
        const Cooked bc = load(base + c.bc_suffix, arena);
        const Cooked etc = load(base + c.etc_suffix, arena);
        const Cooked astc = load(base + "_astc.ktx", arena);
        ASSERT_TRUE(bc.exists && etc.exists && astc.exists) << base;
        EXPECT_EQ(bc.info.gl_internal_format, c.bc_format);
        EXPECT_EQ(bc.info.levels[0].image_size, c.bc_size);
        EXPECT_EQ(etc.info.gl_internal_format, c.etc_format);
        EXPECT_EQ(etc.info.levels[0].image_size, c.etc_size);
        EXPECT_EQ(astc.info.gl_internal_format, c.astc_format);
        EXPECT_EQ(astc.info.levels[0].image_size, 16u);
        // The file records the true width of 1 and not the 4 that the block covers.
        EXPECT_EQ(bc.info.pixel_width, 1u);
    }
}

TEST(KtxCook, MipChainLevelsMatchTheEncoders) {
    TestArena arena;
    const std::string base = qv_test_make_temp_dir("cook") + "/tex";
    const u32 dims[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    std::vector<std::vector<u8>> images;
    std::vector<KtxSourceMip> mips;
    for (u32 m = 0; m < 3; m++) {
        images.push_back(gradient(dims[m][0], dims[m][1], m));
    }
    // Filled only after images is complete, because each mip keeps a pointer into one of its
    // buffers.
    for (u32 m = 0; m < 3; m++) {
        mips.push_back({images[m].data(), dims[m][0], dims[m][1]});
    }
    ASSERT_EQ(ktx_cook_texture(mips.data(), 3, 0, 0, 0, base.c_str(), KTX_COOK_BC | KTX_COOK_ETC, &arena.allocator),
              1u);
    struct stat st;
    EXPECT_NE(stat((base + "_astc.ktx").c_str(), &st), 0);  // not requested

    const Cooked bc = load(base + "_bc1.ktx", arena);
    const Cooked etc = load(base + "_etc2.ktx", arena);
    ASSERT_TRUE(bc.exists && etc.exists);
    ASSERT_EQ(bc.info.level_count, 3u);
    ASSERT_EQ(etc.info.level_count, 3u);
    EXPECT_EQ(bc.info.levels[0].image_size, 16u);  // 5x3: 2 x 1 blocks
    for (u32 m = 0; m < 3; m++) {
        EXPECT_EQ(etc.info.levels[m].width, dims[m][0]);
        EXPECT_EQ(etc.info.levels[m].height, dims[m][1]);
        // The ETC level is the encoder's output over the padded little-endian words.
        u32 pw, ph;
        const std::vector<u8> padded = padded_copy(images[m], dims[m][0], dims[m][1], &pw, &ph);
        // The ETC encoder reads pixels as 32-bit words. Copying the bytes unchanged gives words
        // with red in the low byte on a little-endian host.
        std::vector<u32> words(pw * ph);
        memcpy(words.data(), padded.data(), padded.size());
        // One 64-bit word per 4x4 block: 8x4 gives two, while 2x1 and 1x1 pad to 4x4 and give one.
        std::vector<u64> blocks(pw / 4 * ph / 4);
        texenc_etc2_rgb(words.data(), blocks.data(), (u32)blocks.size(), pw);
        ASSERT_EQ(etc.info.levels[m].image_size, blocks.size() * 8);
        EXPECT_EQ(memcmp(etc.info.levels[m].data, blocks.data(), blocks.size() * 8), 0) << m;

        std::vector<u8> bc1(((dims[m][0] + 3) / 4) * ((dims[m][1] + 3) / 4) * 8);
        // Gets the unpadded image, unlike the ETC call above, since this encoder extends the edges
        // on its own.
        bc_compress_rgba8(images[m].data(), dims[m][0], dims[m][1], bc1.data(), 8, 0);
        ASSERT_EQ(bc.info.levels[m].image_size, bc1.size());
        EXPECT_EQ(memcmp(bc.info.levels[m].data, bc1.data(), bc1.size()), 0) << m;
    }

    // Two-channel kinds: BC5 and EAC RG11 of the red and green bytes.
    const std::string base2 = base + "_n";
    // Kind 1 with alpha and srgb both set still ends up in the EAC file; the mask limits the run
    // to ETC.
    ASSERT_EQ(ktx_cook_texture(mips.data(), 1, 1, 1, 1, base2.c_str(), KTX_COOK_ETC, &arena.allocator), 1u);
    const Cooked eac = load(base2 + "_eac.ktx", arena);
    ASSERT_TRUE(eac.exists);
    u32 pw, ph;
    const std::vector<u8> padded = padded_copy(images[0], 5, 3, &pw, &ph);
    std::vector<u32> words(pw * ph);
    memcpy(words.data(), padded.data(), padded.size());
    // Two channels take two 64-bit words a block, so 8x4 needs four. The encoder is given the
    // number of blocks, hence the halved size below.
    std::vector<u64> rg(2 * (pw / 4) * (ph / 4));
    texenc_eac_rg(words.data(), rg.data(), (u32)rg.size() / 2, pw);
    ASSERT_EQ(eac.info.levels[0].image_size, rg.size() * 8);
    EXPECT_EQ(memcmp(eac.info.levels[0].data, rg.data(), rg.size() * 8), 0);
}

TEST(KtxCook, FailuresAndTheirEffects) {
    TestArena arena;
    const std::string dir = qv_test_make_temp_dir("cook");
    const std::vector<u8> px = gradient(8, 8, 3);
    struct stat st;

    // No mips: nothing is written.
    EXPECT_EQ(ktx_cook_texture(nullptr, 0, 0, 0, 0, (dir + "/none").c_str(), 0, &arena.allocator), 0u);
    EXPECT_NE(stat((dir + "/none_bc1.ktx").c_str(), &st), 0);

    // An ASTC failure at mip 3 stops the cook after the BC and ETC files.
    KtxSourceMip mips[4] = {{px.data(), 8, 8}, {px.data(), 4, 4}, {px.data(), 2, 2}, {px.data(), 0, 1}};
    const std::string base = dir + "/astc_fails";
    {
        LogCapture log;
        EXPECT_EQ(ktx_cook_texture(mips, 4, 0, 0, 0, base.c_str(), 0, &arena.allocator), 0u);
        EXPECT_EQ(log.only_error(), qv_test_msg(KTX_COOK_MSG_ASTC_COMPRESSION_FAILED_MIP, "3", base));
    }
    EXPECT_EQ(stat((base + "_bc1.ktx").c_str(), &st), 0);
    EXPECT_EQ(stat((base + "_etc2.ktx").c_str(), &st), 0);
    // The ASTC file is written only after its mips have all encoded, so a failure midway leaves no
    // partial file.
    EXPECT_NE(stat((base + "_astc.ktx").c_str(), &st), 0);

    // A failed write spoils the result but the other families are still written.
    const std::string blocked = dir + "/blocked";
    // A directory that already has the output's name makes opening the BC file for writing fail.
    ASSERT_EQ(mkdir((blocked + "_bc1.ktx").c_str(), 0700), 0);
    {
        LogCapture log;
        // The result is 0 even though two of the three files are written, so a caller cannot take
        // 0 to mean that nothing is on disk.
        EXPECT_EQ(ktx_cook_image(px.data(), 8, 8, 0, 0, 0, blocked.c_str(), 0, &arena.allocator), 0u);
    }
    EXPECT_EQ(stat((blocked + "_etc2.ktx").c_str(), &st), 0);
    EXPECT_EQ(stat((blocked + "_astc.ktx").c_str(), &st), 0);
}

// ---------------------------------------------------------------------------
// ASTC entry

TEST(Astc, CapacityAndLength) {
    const std::vector<u8> px = gradient(5, 3, 0);
    std::vector<u8> out(64, 0);
    // length carries the capacity in and the byte count out. 5x3 needs 2 blocks of 16 bytes, so 31
    // is one short; the call then returns 1 and leaves length alone.
    u32 length = 31;
    EXPECT_EQ(texenc_astc_4x4(px.data(), 5, 3, 0, out.data(), &length), 1);
    EXPECT_EQ(length, 31u);
    // Set again before each call because success overwrites it. Here 0 means success, the reverse
    // of the ktx functions.
    length = 64;
    EXPECT_EQ(texenc_astc_4x4(px.data(), 5, 3, 0, out.data(), &length), 0);
    EXPECT_EQ(length, 32u);
    // An exact fit is accepted: a 1x1 image still fills one whole block.
    length = 16;
    EXPECT_EQ(texenc_astc_4x4(px.data(), 1, 1, 1, out.data(), &length), 0);
    EXPECT_EQ(length, 16u);
}

TEST(Astc, DecodesCloseToTheSourceInBothProfiles) {
    // A smooth 16x12 image; the system's decoder reads the blocks back.
    const u32 w = 16, h = 12;
    std::vector<u8> px(w * h * 4);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            u8* p = &px[(y * w + x) * 4];
            // No channel wraps: red peaks at 240, green at 220, and blue stays between 95 and 188.
            // A wrap would put a hard edge in the image and lower the score.
            p[0] = (u8)(16 * x), p[1] = (u8)(20 * y), p[2] = (u8)(128 + 4 * x - 3 * y), p[3] = 255;
        }
    }
    for (i32 srgb = 0; srgb < 2; srgb++) {
        std::vector<u8> blocks(4 * 3 * 16);
        // Room for exactly 4 * 3 blocks of 16 bytes, 192 in all, so the encoder has nothing to
        // spare.
        u32 length = (u32)blocks.size();
        ASSERT_EQ(texenc_astc_4x4(px.data(), w, h, srgb, blocks.data(), &length), 0);
        ASSERT_EQ(length, blocks.size());

        astcenc_config config;
        // The decoder's profile has to match the one used to encode, since LDR and sRGB blocks
        // decode differently. A decompress-only context is enough here.
        ASSERT_EQ(astcenc_config_init(srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, 4, 4, 1, 60.0f,
                                      ASTCENC_FLG_DECOMPRESS_ONLY, &config),
                  ASTCENC_SUCCESS);
        astcenc_context* ctx = nullptr;
        ASSERT_EQ(astcenc_context_alloc(&config, 1, &ctx), ASTCENC_SUCCESS);
        std::vector<u8> decoded(w * h * 4);
        void* slice = decoded.data();
        // The library expects an array of slice pointers, so a flat image passes the address of a
        // single one.
        astcenc_image image = {w, h, 1, ASTCENC_TYPE_U8, &slice};
        // Identity order, so decoded bytes can be compared with the source channel by channel.
        const astcenc_swizzle swz = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
        EXPECT_EQ(astcenc_decompress_image(ctx, blocks.data(), blocks.size(), &image, &swz, 0), ASTCENC_SUCCESS);
        astcenc_context_free(ctx);

        refdec::Image a, b;
        a.w = b.w = (int)w, a.h = b.h = (int)h, a.rgba = px, b.rgba = decoded;
        // Much stricter than the BC3 floor above, as a smooth image should survive 4x4 blocks
        // almost unchanged.
        EXPECT_GT(refdec::psnr(a, b, 15), 38.0) << "srgb " << srgb;
    }
}
