// The mip generator: level arithmetic, the CPU step and sRGB tables, and on lavapipe the RGBA8
// chain, the box scale and BC1/3/5/7 blocks (decoded here and compared with the source).
#include <math.h>

#include <algorithm>

#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "tests/qv/engine/assets/cook/cook_test_util.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/lib/formats/ref_decoder.h"
#include "tests/support/box_filter.h"

namespace {

// Decodes a level's blocks with the reference decoder.
refdec::Image decode_level(const TexBcLevel& l, u32 mode) {
    // The mode is a direct index, so this order must match the numbering of the TEX_BC_MODE
    // constants, and a mode above 3 would read past the table.
    static const refdec::BcKind kinds[4] = {refdec::BC1, refdec::BC3, refdec::BC5, refdec::BC7};
    return refdec::decode_bc_image(l.data, (int)l.width, (int)l.height, kinds[mode]);
}

// The reference decoder's texture-like test image; opaque unless alpha is wanted.
std::vector<u8> photo(u32 w, u32 h, bool alpha) {
    std::vector<u8> px = refdec::make_test_image((int)w, (int)h, 12345).rgba;
    if (!alpha)
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

// CPU reference for the box scale. The 4ull makes the byte count 64-bit before the multiplication,
// so a large target does not wrap.
std::vector<u8> cpu_box(const std::vector<u8>& src, u32 sw, u32 sh, u32 tw, u32 th) {
    std::vector<u8> out(4ull * tw * th);
    test_box_downsample_rgba8(src.data(), sw, sh, out.data(), tw, th);
    return out;
}

// Largest difference in one byte over the first n bytes, 0 when n is 0. Both buffers must hold n
// bytes, so callers check the level's size first where it could differ.
i32 max_diff(const u8* a, const u8* b, size_t n) {
    i32 d = 0;
    for (size_t i = 0; i < n; ++i) d = std::max(d, std::abs((i32)a[i] - (i32)b[i]));
    return d;
}

// --- Level arithmetic and the CPU step

struct TexMipCpu : ::testing::Test {
    TestLaneScope lane;
    TestArena heap{QV_MB(64)};
};

TEST_F(TexMipCpu, LevelArithmetic) {
    EXPECT_EQ(tex_mip_count(1, 1), 1u);
    // 4096 is 2 to the 12th: twelve halvings plus level 0 give 13. The longer side decides the
    // count, while the side of 1 stays at 1.
    EXPECT_EQ(tex_mip_count(4096, 1), 13u);
    EXPECT_EQ(tex_mip_count(1024, 512), 11u);
    // The longer side goes 1024, 512, 256, so level 2 is the first that fits. A limit of 0 means
    // no limit and keeps level 0.
    EXPECT_EQ(tex_mip_first_within(1024, 512, 11, 256), 2u);
    EXPECT_EQ(tex_mip_first_within(1024, 512, 11, 0), 0u);
    // A limit of 16 would need level 6, but with 3 levels the answer is clamped to index 2.
    EXPECT_EQ(tex_mip_first_within(1024, 512, 3, 16), 2u) << "never beyond the last level";
    TexBcItem big = {};
    big.width = big.height = 16384;
    // 16 x 16384 x 16384 is exactly 2 to the 32nd, which would become 0 in 32-bit arithmetic. In
    // 64 bits the cost comes to 2773833045 bytes.
    EXPECT_EQ(tex_bc_item_cost(&big), 16ull * 16384 * 16384 / 3 + 5ull * 16384 * 16384);
    EXPECT_GT(tex_bc_item_cost(&big), TEX_BC_GROUP_MAX_BYTES) << "no 32-bit wrap lets it under the group limit";
    EXPECT_EQ(tex_bc_block_bytes(0), 8u);
    EXPECT_EQ(tex_bc_block_bytes(1), 16u);

    TexBcLevelList list = {};
    // The zeroed item has encode mode 0, whose blocks take 8 bytes, and no size limit. Its single
    // pixel still fills a whole 4 x 4 block.
    TexBcItem one = {};
    one.width = one.height = 1;
    one.bc_levels = &list;
    tex_bc_plan(&one, &heap.allocator);
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.levels[0].size, 8u) << "one block";
    TexBcItem wide = {};
    wide.width = 1024;
    wide.height = 512;
    wide.max_size = 256;
    wide.encode_mode = TEX_BC_MODE_BC7;
    // The same list is planned a second time, and the count of 9 below shows that the plan
    // replaces the earlier level instead of adding to it.
    wide.bc_levels = &list;
    tex_bc_plan(&wide, &heap.allocator);
    EXPECT_EQ(wide.first_level, 2u);
    // Of the 11 levels, 0 and 1 are skipped, which leaves 9. The first is 256 x 128, or 64 x 32
    // blocks of 16 bytes; in the last, 512 >> 10 would be 0 and is held at 1.
    ASSERT_EQ(list.count, 9u);
    EXPECT_EQ(list.levels[0].width, 256u);
    EXPECT_EQ(list.levels[0].height, 128u);
    EXPECT_EQ(list.levels[0].size, 64u * 32 * 16);
    EXPECT_EQ(list.levels[8].width, 1u);
    EXPECT_EQ(list.levels[8].height, 1u);
}

TEST_F(TexMipCpu, CpuStepAveragesClampedPairs) {
    std::vector<u8> src(4 * 9);
    // Red and alpha run 0, 10, up to 80 in row order, so the sum of 0, 10, 30 and 40 identifies
    // the top-left four texels. The result is 82 >> 2 = 20, and the third row and column are
    // dropped.
    for (u32 i = 0; i < 9; ++i) src[4 * i] = src[4 * i + 3] = (u8)(i * 10);
    u8 out[4];
    tex_mip_downsample_cpu(src.data(), 3, 3, out, nullptr);
    EXPECT_EQ(out[0], (0 + 10 + 30 + 40 + 2) >> 2) << "3 x 3 gives 1 x 1 from the top-left 2 x 2";
    // With a width of 1 there is no right-hand neighbour, so the column is clamped and each texel
    // counts twice: 46 >> 2 = 11, then 206 >> 2 = 51. The fifth row, 81, is not used.
    std::vector<u8> col(4 * 5);
    for (u32 i = 0; i < 5; ++i) col[4 * i + 1] = (u8)(i * 20 + 1);
    u8 two[8];
    tex_mip_downsample_cpu(col.data(), 1, 5, two, nullptr);
    EXPECT_EQ(two[1], (1 + 1 + 21 + 21 + 2) >> 2);
    EXPECT_EQ(two[5], (41 + 41 + 61 + 61 + 2) >> 2) << "the second row averages rows 2 and 3";

    SrgbTables tables;
    srgb_tables_make(&tables, &heap.allocator);
    EXPECT_EQ(tables.to_linear[0], 0.0f);
    EXPECT_FLOAT_EQ(tables.to_linear[255], 1.0f);
    EXPECT_EQ(tables.to_srgb[0], 0);
    EXPECT_EQ(tables.to_srgb[65535], 255);
    EXPECT_EQ(tables.to_srgb[32768], 188) << "half linear light";
    // Each row holds a black and a white texel. A plain average of the colour would be 128, so 188
    // can only come from averaging in linear light. The alphas 0, 255, 255, 0 do give 128.
    const u8 grey[16] = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 0};
    tex_mip_downsample_cpu(grey, 2, 2, out, &tables);
    EXPECT_EQ(out[0], 188) << "black and white average in linear light";
    EXPECT_EQ(out[3], (0 + 255 + 255 + 0 + 2) >> 2) << "alpha stays linear";
    // Each of the 256 codes must survive the trip to linear and back through the nearest 16-bit
    // index, or flat colours would drift from level to level. Code 1, for example, lands near
    // index 20.
    for (u32 i = 0; i < 256; ++i) EXPECT_EQ(tables.to_srgb[(u32)floor(tables.to_linear[i] * 65535.0 + 0.5)], i) << i;
    const f32 colour[4] = {0.2f, 0.5f, 1.0f, 0.25f};
    f32 enc[4];
    linear_to_srgb_exact(enc, colour);
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(srgb_to_linear(enc[c]), colour[c], 1e-6f) << c;
    EXPECT_EQ(enc[3], 0.25f);
}

// --- On the GPU

class TexMipgenGpu : public GpuDeviceTest {
protected:
    TestArena heap{QV_MB(256)};
    void SetUp() override {
        // The base fixture sets up first, and the generator is initialised after it for each test.
        GpuDeviceTest::SetUp();
        tex_mipgen_init();
    }
};

TEST_F(TexMipgenGpu, Rgba8ChainMatchesTheCpuStep) {
    // The sizes run 37 x 20, 18 x 10, 9 x 5, 4 x 2, 2 x 1, 1 x 1, which covers odd sides on both
    // axes and a height that reaches 1 before the width.
    const u32 w = 37, h = 20;
    const std::vector<u8> src = photo(w, h, true);
    TexMipLevelList gpu = {};
    ASSERT_TRUE(tex_mipgen_build_rgba8(src.data(), w, h, &gpu, &heap.allocator));
    ASSERT_EQ(gpu.count, tex_mip_count(w, h));
    std::vector<u8> level = src;
    u32 lw = w, lh = h;
    for (u32 i = 1; i < gpu.count; ++i) {
        std::vector<u8> next(4ull * std::max(lw >> 1, 1u) * std::max(lh >> 1, 1u));
        // The CPU step reads the previous CPU level, not the GPU one, and needs that level's size,
        // so lw and lh are halved afterwards. An exact match at the last level therefore means no
        // rounding difference crept in on the way.
        tex_mip_downsample_cpu(level.data(), lw, lh, next.data(), nullptr);
        lw = std::max(lw >> 1, 1u);
        lh = std::max(lh >> 1, 1u);
        // The sizes are asserted before the bytes are compared, because max_diff reads next.size()
        // bytes from the GPU level.
        ASSERT_EQ(gpu.levels[i].width, lw);
        ASSERT_EQ(gpu.levels[i].height, lh);
        EXPECT_EQ(max_diff(gpu.levels[i].data, next.data(), next.size()), 0) << "level " << i;
        level = next;
    }
    TexMipLevelList single = {};
    const u8 px[4] = {1, 2, 3, 4};
    // Recorded outside a frame: with one level there is nothing to compute, and level 0 must still
    // hold the pixel.
    TexMipReadback r = tex_mipgen_record(px, 1, 1, &single, &heap.allocator);
    EXPECT_TRUE(tex_mipgen_collect(&r)) << "a 1 x 1 image has nothing to wait for";
    EXPECT_EQ(single.levels[0].data[3], 4);
}

TEST_F(TexMipgenGpu, SrgbChainMatchesTheCpuStepWithTables) {
    const u32 w = 16, h = 16;
    std::vector<u8> src = photo(w, h, false);
    // The width is even, so an even p is an even column: the left half of each 2 x 2 gets full
    // red. Next to a red of 0 the plain average is 128 and the linear one 188.
    for (u32 p = 0; p < w * h; p += 2) src[4ull * p] = 255;  // strong contrast within each 2 x 2
    TexBcLevelList bc = {};
    TexMipLevelList rgba = {};
    TexBcItem item = {};
    item.pixels = src.data();
    item.width = w;
    item.height = h;
    item.encode_mode = TEX_BC_MODE_BC1;
    item.srgb = 1;
    item.bc_levels = &bc;
    item.rgba_levels = &rgba;
    item.allocator = &heap.allocator;
    // The item brings its own allocator, so the batch allocator may be null here.
    ASSERT_TRUE(tex_mipgen_build_bc_batch(&item, 1, nullptr));
    SrgbTables tables;
    srgb_tables_make(&tables, &heap.allocator);
    std::vector<u8> next(4 * 8 * 8);
    tex_mip_downsample_cpu(src.data(), w, h, next.data(), &tables);
    ASSERT_EQ(rgba.count, 5u);
    EXPECT_LE(max_diff(rgba.levels[1].data, next.data(), next.size()), 1) << "linear-light averaging, within rounding";
    std::vector<u8> plain(next.size());
    tex_mip_downsample_cpu(src.data(), w, h, plain.data(), nullptr);
    // Guards the check above: if both averages were nearly equal for this image, a generator that
    // ignored the srgb flag would pass too.
    EXPECT_GT(max_diff(rgba.levels[1].data, plain.data(), plain.size()), 20) << "and not the plain average";
}

TEST_F(TexMipgenGpu, BoxDownsampleMatchesACpuBoxFilter) {
    const u32 sw = 50, sh = 30;
    const std::vector<u8> src = photo(sw, sh, true);
    gpu_begin_frame();
    GpuTexture t = gpu_make_texture_rgba8(sw, sh, src.data(), 0);
    gpu_end_frame();
    gpu_wait_idle();
    struct Case {
        u32 tw, th;
    };
    // 20 x 12 has footprints of 2.5 pixels on both axes, 7 x 30 scales the width alone, and the
    // last case keeps the size.
    for (const Case c : {Case{20, 12}, Case{7, 30}, Case{sw, sh}}) {
        TexMipLevel image = {};
        gpu_begin_frame();
        TexBoxDownsample s = tex_mipgen_record_box_downsample(t, sw, sh, c.tw, c.th, &image, &heap.allocator);
        gpu_end_frame();
        gpu_wait_idle();
        // One equal side is not enough: 7 x 30 keeps the height and still needs a target.
        // Ownership is checked before the collect, which gives the texture back and clears the
        // flag.
        EXPECT_EQ(s.read_from_source, c.tw == sw && c.th == sh);
        EXPECT_EQ(s.owns_target, !s.read_from_source) << "the same size creates no texture";
        ASSERT_TRUE(tex_mipgen_box_collect(&s));
        const std::vector<u8> want = cpu_box(src, sw, sh, c.tw, c.th);
        EXPECT_LE(max_diff(image.data, want.data(), want.size()), 1) << c.tw << "x" << c.th;
    }
    gpu_destroy_texture(t);
}

TEST_F(TexMipgenGpu, BoxDownsampleOfAFourKShotToItsLimit) {
    // A 3840 x 2160 screenshot limited to 1024: 1024 x 576 from footprints of 3.75 pixels.
    const u32 sw = 3840, sh = 2160, tw = 1024, th = 576;
    const std::vector<u8> src = photo(sw, sh, false);
    gpu_begin_frame();
    GpuTexture t = gpu_make_texture_rgba8(sw, sh, src.data(), 0);
    gpu_end_frame();
    gpu_wait_idle();
    TexMipLevel image = {};
    gpu_begin_frame();
    TexBoxDownsample s = tex_mipgen_record_box_downsample(t, sw, sh, tw, th, &image, &heap.allocator);
    gpu_end_frame();
    gpu_wait_idle();
    ASSERT_TRUE(tex_mipgen_box_collect(&s));
    EXPECT_FALSE(s.owns_target) << "the collect gave its texture back";
    const std::vector<u8> want = cpu_box(src, sw, sh, tw, th);
    EXPECT_LE(max_diff(image.data, want.data(), want.size()), 1);
    gpu_destroy_texture(t);
}

TEST_F(TexMipgenGpu, BlocksDecodeCloseToTheSource) {
    struct Case {
        u32 mode;
        bool alpha;
        bool flat;
        double min_psnr;
    };
    const Case cases[] = {
        {TEX_BC_MODE_BC1, false, false, 28}, {TEX_BC_MODE_BC3, true, false, 29}, {TEX_BC_MODE_BC5, false, false, 35},
        {TEX_BC_MODE_BC7, true, false, 30},  {TEX_BC_MODE_BC1, false, true, 38}, {TEX_BC_MODE_BC3, true, true, 40},
        {TEX_BC_MODE_BC5, false, true, 45},  {TEX_BC_MODE_BC7, true, true, 45},
    };
    // Level 0 is 16 x 9 whole blocks. Level 1 is 32 x 18, whose height rounds up to 5 blocks,
    // which is where the 8 x 5 in the size check comes from.
    const u32 w = 64, h = 36;
    std::vector<TexBcItem> items(std::size(cases));
    std::vector<TexBcLevelList> lists(std::size(cases));
    std::vector<std::vector<u8>> sources;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<u8> px = photo(w, h, c.alpha);
        if (c.flat)
            for (u32 p = 0; p < w * h; ++p) {
                const u8 v[4] = {200, 90, 30, (u8)(c.alpha ? 160 : 255)};
                memcpy(&px[4ull * p], v, 4);
            }
        sources.push_back(px);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        TexBcItem& it = items[i];
        // The items point into sources and lists, so both must stay alive and unchanged until the
        // batch returns.
        it.pixels = sources[i].data();
        it.width = w;
        it.height = h;
        it.encode_mode = cases[i].mode;
        it.bc_levels = &lists[i];
        it.allocator = &heap.allocator;
    }
    ASSERT_TRUE(tex_mipgen_build_bc_batch(items.data(), (u32)items.size(), &heap.allocator));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(lists[i].count, tex_mip_count(w, h));
        refdec::Image src;
        src.w = (int)w;
        src.h = (int)h;
        src.rgba = sources[i];
        // One bit per channel: BC5 stores red and green (3), BC1 is compared on colour (7), and
        // BC3 and BC7 include alpha (15). Counting channels a format does not store would pull its
        // score down.
        const int channels = c.mode == TEX_BC_MODE_BC5 ? 3 : c.mode == TEX_BC_MODE_BC1 ? 7 : 15;
        const double db = refdec::psnr(src, decode_level(lists[i].levels[0], c.mode), channels);
        EXPECT_GT(db, c.min_psnr) << "mode " << c.mode << (c.flat ? " flat" : " photo");
        if (c.mode != TEX_BC_MODE_BC7 && !c.flat) {
            // Within reach of the CPU encoder's quality on the same pixels.
            std::vector<u8> peer(lists[i].levels[0].size);
            if (c.mode == TEX_BC_MODE_BC5) bc5_compress_rgba8(sources[i].data(), w, h, peer.data());
            else bc_compress_rgba8(sources[i].data(), w, h, peer.data(), c.mode == TEX_BC_MODE_BC1 ? 8 : 16, c.alpha);
            // Copies the level's sizes and swaps in the CPU encoder's blocks, so both results go
            // through the same decoder. The GPU may trail by less than 3 dB.
            TexBcLevel p = lists[i].levels[0];
            p.data = peer.data();
            EXPECT_GT(db, refdec::psnr(src, decode_level(p, c.mode), channels) - 3.0) << "mode " << c.mode;
        }
        EXPECT_EQ(lists[i].levels[1].width, 32u);
        EXPECT_EQ(lists[i].levels[1].size, 8u * 5 * (c.mode == TEX_BC_MODE_BC1 ? 8 : 16));
    }
}

TEST_F(TexMipgenGpu, AnItemBeyondTheDeviceLimitFailsAlone) {
    const std::vector<u8> small = photo(8, 8, false);
    TexBcLevelList a = {}, b = {};
    TexBcItem items[2] = {};
    items[0].pixels = small.data();
    items[0].width = 16385;  // never read: refused before any GPU work
    items[0].height = 1;
    // Neither item sets an allocator, so the one passed to the batch serves them.
    items[0].bc_levels = &a;
    items[1].pixels = small.data();
    items[1].width = items[1].height = 8;
    items[1].bc_levels = &b;
    TestLogCapture log;
    // One refused item makes the whole call return false, so a caller has to read each item's
    // success flag to learn which ones were built. The 8 x 8 neighbour still gets its 4 levels.
    EXPECT_FALSE(tex_mipgen_build_bc_batch(items, 2, &heap.allocator));
    EXPECT_TRUE(log.has(LOG_ERROR, "assets",
                        "tex_mipgen_build_bc_batch: 16385x1 is beyond the device's texture limit of 16384"))
        << log.text();
    EXPECT_FALSE(items[0].success);
    EXPECT_TRUE(items[1].success);
    EXPECT_EQ(b.count, 4u);
    EXPECT_TRUE(tex_mipgen_build_bc_batch(items, 0, &heap.allocator)) << "an empty batch";
}

}  // namespace
