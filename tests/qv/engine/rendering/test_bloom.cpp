// Bloom: chain sizes and levels, the threshold, scatter and tint rules, the switches, and one bright
// pixel through the renderer's own frame against a CPU evaluation of the documented chain.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/bloom.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/json_parser.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"
#include "tests/qv/engine/rendering/small_float.h"

// Checks the bloom feature from two sides: the sizing and parameter rules by direct calls without
// a device, and the finished glow by running the renderer. For the second, an image is filtered on
// the CPU in the same steps as the GPU chain: prefilter, blurred halvings, then tent upsampling
// back to the base, with rounding after each pass. The tests through the renderer start it, set
// the post parameters, run frames, and then read the feature's state, its uniform block or its
// texture. Filter weights, sample offsets and rounding must agree on both sides, so a change to
// the chain has to be repeated here.
TEST(Bloom, ChainSizes) {
    struct Case {
        u32 width, height, mip_count;
        b32 quarter;
        u32 base_width, base_height, levels, last_width, last_height;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 960, 540, 6, 30, 16},  // the default six levels
        {1920, 1080, 12, 0, 960, 540, 8, 7, 4},   // above 8 is 8: all eight possible levels
        {1920, 1080, 12, 1, 480, 270, 7, 7, 4},   // a quarter start loses one possible level
        {4, 4, 0, 0, 2, 2, 1, 2, 2},              // prefilter only
        {1, 1, 0, 1, 1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mips " << c.mip_count);
        BloomState s = {};
        s.width = c.width;
        s.height = c.height;
        // The wanted count is prepared here, 0 meaning six and anything above eight meaning eight;
        // bloom_compute_levels then cuts it to what the size allows.
        s.max_levels = c.mip_count ? (c.mip_count > 8 ? 8 : c.mip_count) : 6;
        bloom_compute_levels(&s, c.quarter);
        EXPECT_EQ(s.base_width, c.base_width);
        EXPECT_EQ(s.base_height, c.base_height);
        EXPECT_EQ(s.level_count, c.levels);
        const u32 last = s.level_count - 1;
        // Level n is the base shifted right by n, at least 1 on each side. For 960 × 540 and six
        // levels the shift is 5: 30 × 16, with 16.875 rounded down.
        EXPECT_EQ(s.base_width >> last ? s.base_width >> last : 1, c.last_width);
        EXPECT_EQ(s.base_height >> last ? s.base_height >> last : 1, c.last_height);
    }
}

TEST(Bloom, ThresholdScatterTint) {
    EXPECT_FLOAT_EQ(bloom_linear_threshold(1.0f), 1.0f);
    // Thresholds up to 1 are decoded from sRGB: 0.5 gives about 0.214, and 0.04 falls in the
    // straight part near black, a division by 12.92. Above 1 a plain power of 2.2 takes over, so 2
    // gives about 4.59.
    EXPECT_NEAR(bloom_linear_threshold(0.5f), 0.214f, 0.001f);
    EXPECT_FLOAT_EQ(bloom_linear_threshold(0.04f), 0.04f / 12.92f);
    EXPECT_FLOAT_EQ(bloom_linear_threshold(2.0f), powf(2.0f, 2.2f));
    // The factor stays between 0.05 and 0.95, so neither the finer nor the coarser level is ever
    // dropped completely from the mix.
    EXPECT_FLOAT_EQ(bloom_scatter_factor(2.0f), 0.95f);
    EXPECT_FLOAT_EQ(bloom_scatter_factor(-1.0f), 0.05f);
    EXPECT_FLOAT_EQ(bloom_scatter_factor(0.5f), 0.5f);
    f32 t[3];
    const f32 black[3] = {0, 0, 0}, grey[3] = {2, 2, 2};
    // Black has no brightness to divide by and falls back to white. A grey of 2 comes out as 1, so
    // a tint changes the hue without making the glow stronger.
    bloom_tint_normalize(t, black);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[2], 1.0f);
    bloom_tint_normalize(t, grey);
    EXPECT_NEAR(t[1], 1.0f, 1e-5f);
}

// ---------------------------------------------------------------------------
// The documented chain on the CPU

struct Img {
    u32 w = 0, h = 0;
    std::vector<f32> px;  // rgb
    // Starts at zero because the filters add their samples into the texels.
    Img(u32 w_, u32 h_) : w(w_), h(h_), px((size_t)w_ * h_ * 3, 0.0f) {}
    f32* at(u32 x, u32 y) { return &px[((size_t)y * w + x) * 3]; }
    // A bilinear sample with clamped edges at uv.
    void sample(f32 u, f32 v, f32 out[3]) const {
        // Texel centres lie at half steps. With w = 4 and u = 0.5, x is 1.5, so texels 1 and 2 get
        // half the weight each.
        const f32 x = u * (f32)w - 0.5f, y = v * (f32)h - 0.5f;
        const f32 fx = floorf(x), fy = floorf(y);
        const f32 ax = x - fx, ay = y - fy;
        out[0] = out[1] = out[2] = 0.0f;
        for (u32 j = 0; j < 2; ++j)
            for (u32 i = 0; i < 2; ++i) {
                i32 sx = (i32)fx + (i32)i, sy = (i32)fy + (i32)j;
                // At u = 0 the left neighbour is -1; clamping moves it to texel 0, which then gets
                // both weights, so the weights still add up to 1.
                sx = sx < 0 ? 0 : (sx >= (i32)w ? (i32)w - 1 : sx);
                sy = sy < 0 ? 0 : (sy >= (i32)h ? (i32)h - 1 : sy);
                const f32 wgt = (i ? ax : 1.0f - ax) * (j ? ay : 1.0f - ay);
                for (u32 c = 0; c < 3; ++c) out[c] += wgt * px[((size_t)sy * w + (u32)sx) * 3 + c];
            }
    }
    f64 sum() const {
        // Summed in double so that many small values are not lost beside the large ones.
        f64 s = 0;
        for (f32 v : px) s += v;
        return s;
    }
};

// A value stored in a 6-bit-mantissa (red, green) or 5-bit (blue) float channel of the chain's
// R11G11B10F targets, rounded toward zero.
static f32 quantize(f32 v, u32 mantissa_bits) {
    // The format has no sign, so negative values become 0; written this way the test also catches
    // NaN.
    if (!(v > 0.0f)) return 0.0f;
    i32 e;
    const f32 m = frexpf(v, &e);  // v = m 2^e, m in [0.5, 1)
    const f32 scale = (f32)(1u << (mantissa_bits + 1));
    // The leading bit of m counts too, so 6 mantissa bits mean steps of 1/128. For v = 0.3, m is
    // 0.6 and e is -1; 76.8 is cut to 76, giving 76/128 × 0.5 = 0.296875. The exponent is not
    // limited, so inputs must lie in the format's normal range.
    return ldexpf(floorf(m * scale) / scale, e);
}

static void store(Img* img) {
    // Applied after each pass, as writing to a render target would: rounding toward zero loses a
    // little light every time and the loss adds up along the chain.
    for (size_t i = 0; i < img->px.size(); ++i) img->px[i] = quantize(img->px[i], i % 3 == 2 ? 5 : 6);
}

// Centre weight first, then the four to either side, indexed by distance. The centre plus twice
// the others is 1 to within a millionth, so a blur keeps the total brightness.
static const f32 kWeights[5] = {0.227027f, 0.1945946f, 0.1216216f, 0.054054f, 0.016216f};

// The horizontal pass goes from the size of src to w × h and so halves both sides; the vertical
// pass runs on that result at unchanged size. They must be called in that order.
static Img blur(const Img& src, u32 w, u32 h, b32 horizontal) {
    Img out(w, h);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const f32 u = ((f32)x + 0.5f) / (f32)w, v = ((f32)y + 0.5f) / (f32)h;
            f32* o = out.at(x, y);
            for (i32 k = -4; k <= 4; ++k) {
                const f32 d = (f32)k / (horizontal ? (f32)w : (f32)src.h);  // one texel of the level written
                for (i32 half = -1; half <= 1; half += 2) {  // the horizontal pass halves the height too
                    f32 s[3];
                    // Half a source texel up and down, averaged, so that halving the height does
                    // not skip rows. In the vertical pass this is 0 and the two half-weight
                    // samples fall on the same spot.
                    const f32 across = horizontal ? 0.5f * (f32)half / (f32)src.h : 0.0f;
                    src.sample(horizontal ? u + d : u, horizontal ? v + across : v + d, s);
                    for (u32 c = 0; c < 3; ++c) o[c] += 0.5f * s[c] * kWeights[k < 0 ? -k : k];
                }
            }
        }
    store(&out);
    return out;
}

// The chain for threshold 0 (the prefilter passes the source through) and clamp above the input.
static Img cpu_bloom(const Img& source, u32 base_w, u32 base_h, u32 levels, f32 scatter) {
    std::vector<Img> down;
    Img level0(base_w, base_h);
    for (u32 y = 0; y < base_h; ++y)
        for (u32 x = 0; x < base_w; ++x)
            for (u32 k = 0; k < 4; ++k) {
                f32 s[3];
                // Bit 0 of k picks left or right and bit 1 up or down: four samples half a source
                // texel from the centre, a quarter each.
                source.sample(((f32)x + 0.5f) / (f32)base_w + (k & 1 ? 0.5f : -0.5f) / (f32)source.w,
                              ((f32)y + 0.5f) / (f32)base_h + (k & 2 ? 0.5f : -0.5f) / (f32)source.h, s);
                for (u32 c = 0; c < 3; ++c) level0.at(x, y)[c] += 0.25f * s[c];
            }
    store(&level0);
    down.push_back(level0);
    for (u32 i = 1; i < levels; ++i) {
        const u32 w = base_w >> i ? base_w >> i : 1, h = base_h >> i ? base_h >> i : 1;
        down.push_back(blur(blur(down[i - 1], w, h, 1), w, h, 0));
    }
    Img low = down[levels - 1];
    // Signed on purpose: with one level i starts at -1, the loop is skipped and the prefiltered
    // level is the result.
    for (i32 i = (i32)levels - 2; i >= 0; --i) {
        const Img& high = down[(u32)i];
        Img up(high.w, high.h);
        for (u32 y = 0; y < high.h; ++y)
            for (u32 x = 0; x < high.w; ++x) {
                const f32 u = ((f32)x + 0.5f) / (f32)high.w, v = ((f32)y + 0.5f) / (f32)high.h;
                f32 tent[3] = {}, s[3];
                for (i32 dy = -1; dy <= 1; ++dy)
                    for (i32 dx = -1; dx <= 1; ++dx) {
                        low.sample(u + (f32)dx / (f32)low.w, v + (f32)dy / (f32)low.h, s);
                        // The weights are 4 in the middle, 2 at the sides and 1 at the corners, 16
                        // together, so the tent neither adds nor removes light.
                        const f32 wgt = (f32)((2 - abs(dx)) * (2 - abs(dy))) / 16.0f;
                        for (u32 c = 0; c < 3; ++c) tent[c] += s[c] * wgt;
                    }
                high.sample(u, v, s);
                // A mix and not a sum: at scatter 0.7 the result is 30% of this level and 70% of
                // the blurred coarser one, which already contains the levels below it.
                for (u32 c = 0; c < 3; ++c) up.at(x, y)[c] = s[c] + (tent[c] - s[c]) * scatter;
            }
        store(&up);
        low = up;
    }
    return low;
}

static Img decode_r11g11b10(const std::vector<u32>& texels, u32 w, u32 h) {
    Img out(w, h);
    for (u32 i = 0; i < w * h; ++i) {
        // Red is in bits 0 to 10, green in 11 to 21 and blue in the top 10. Blue needs no mask
        // because the unsigned shift leaves nothing above it.
        out.px[i * 3 + 0] = small_float(texels[i] & 0x7FF, 6);
        out.px[i * 3 + 1] = small_float((texels[i] >> 11) & 0x7FF, 6);
        out.px[i * 3 + 2] = small_float(texels[i] >> 22, 5);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Through the renderer

// An odd output, so that its centre pixel is the centre of every level of the chain.
class BloomGpu : public PostInputTest {
protected:
    static constexpr u32 kW = 161, kH = 91;
    BloomGpu() : PostInputTest(kW, kH) {}

    BloomState* state() {
        return (BloomState*)renderer_get_feature_data(&r->features, renderer_find_feature(&r->features, "qv_bloom"));
    }
    // Copies what the last frame left in the uniform block, so a changed setting shows up here
    // only after another frame.
    QvBloomInput input() {
        QvBloomInput in;
        memcpy(&in, renderer_named_uniform_block(r, fnv1a32_cstr("_QvBloomInput"), 32)->data, sizeof in);
        return in;
    }
    void bloom_settings(f32 intensity, f32 threshold, f32 scatter) {
        // Starts from the current parameters so that the other post settings stay as they are.
        PostProcessingParams p = *renderer_get_post_processing(r);
        p.bloom_intensity = intensity;
        p.bloom_threshold = threshold;
        p.bloom_scatter = scatter;
        renderer_set_post_processing(r, &p);
    }
};

TEST_F(BloomGpu, OnePixelGlowsSymmetricallyAsTheChainSays) {
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        RendererInitDesc d = desc();
        d.bloom_enabled = 1;
        d.sample_count = samples;
        start(d);
        BloomState* s = state();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->base_width, kW / 2);
        EXPECT_EQ(s->base_height, kH / 2);
        EXPECT_EQ(s->level_count, 5u);  // 80 x 45 halves six times: five levels

        Img source(kW, kH);
        std::vector<f32> rgba((size_t)kW * kH * 4, 0.0f);
        for (u32 i = 0; i < kW * kH; ++i) rgba[i * 4 + 3] = 1.0f;
        const u32 cx = kW / 2, cy = kH / 2;
        // The same pixel is set in both images, at column 80 and row 45. It is far above 1 so that
        // the glow is still visible after being spread over five levels.
        for (u32 c = 0; c < 3; ++c) rgba[((size_t)cy * kW + cx) * 4 + c] = source.at(cx, cy)[c] = 400.0f;
        inject(rgba);
        const f32 scatter = bloom_scatter_factor(0.7f);
        // Threshold 0 is what cpu_bloom assumes. The renderer gets the raw scatter, the CPU chain
        // the converted factor.
        bloom_settings(1.0f, 0.0f, 0.7f);
        const std::vector<u8> px = settle_read(nullptr);

        const Img want = cpu_bloom(source, s->base_width, s->base_height, s->level_count, scatter);
        std::vector<u32> texels((size_t)s->base_width * s->base_height);
        ASSERT_TRUE(gpu_read_texture(bloom_result_texture(s), 0, 0, texels.data(), (u32)texels.size() * 4));
        const Img got = decode_r11g11b10(texels, s->base_width, s->base_height);
        // Compares the total light within 1%; where the light ends up is covered by the symmetry
        // and output checks that follow.
        EXPECT_NEAR(got.sum() / want.sum(), 1.0, 0.01) << "sums " << got.sum() << " and " << want.sum();
        f32 peak = 0.0f;
        for (f32 v : got.px) peak = fmaxf(peak, v);
        EXPECT_GT(peak, 0.0f);
        u32 asymmetric = 0;
        for (u32 y = 0; y < got.h; ++y)
            for (u32 x = 0; x < got.w; ++x) {
                const f32 a = got.px[((size_t)y * got.w + x) * 3 + 1];
                // The source pixel is centred in the picture, so in the 80 columns of the base its
                // glow has to mirror between columns 39 and 40, and so on outward. Green stands
                // for the three channels, with a tolerance of 2% of the peak.
                const f32 mx = got.px[((size_t)y * got.w + (got.w - 1 - x)) * 3 + 1];
                const f32 my = got.px[((size_t)(got.h - 1 - y) * got.w + x) * 3 + 1];
                if (fabsf(a - mx) > 0.02f * peak || fabsf(a - my) > 0.02f * peak) ++asymmetric;
            }
        EXPECT_EQ(asymmetric, 0u);

        // The output: the scene plus the glow, clamped, the glow read at the output position.
        u32 off = 0, lit = 0;
        for (u32 y = 0; y < kH; ++y)
            for (u32 x = 0; x < kW; ++x) {
                f32 g[3];
                want.sample(((f32)x + 0.5f) / (f32)kW, ((f32)y + 0.5f) / (f32)kH, g);
                const f32 v = fminf(source.at(x, y)[1] + g[1], 1.0f) * 255.0f;
                const u8 o = px[((size_t)y * kW + x) * 4 + 1];
                if (fabsf((f32)o - v) > 3.0f) ++off;
                if (o > 8) ++lit;
            }
        // One pixel in a hundred, 146 of 14651, may differ by more than 3 of 255 steps.
        EXPECT_LE(off, kW * kH / 100) << "pixels off the CPU chain";
        EXPECT_GT(lit, 100u);  // a visible glow, not only the pixel itself
        EXPECT_EQ(px[((size_t)cy * kW + cx) * 4 + 1], 255);
        EXPECT_LT(px[0], 4);  // the corner stays dark

        // Shuts the renderer down so that the next sample count can start a new one.
        finish();
    }
}

TEST_F(BloomGpu, StartUpTakesItsParameters) {
    RendererInitDesc d = desc();
    d.bloom_enabled = 1;
    d.bloom_params.quarter_res = 1;
    d.bloom_params.mip_count = 2;
    d.bloom_params.width = 7;  // replaced by the render size
    start(d);
    EXPECT_EQ(state()->width, kW);
    // A quarter of 161 × 91 rounds down to 40 × 22, and the two levels asked for fit into that.
    EXPECT_EQ(state()->base_width, kW / 4);
    EXPECT_EQ(state()->base_height, kH / 4);
    EXPECT_EQ(state()->level_count, 2u);
    renderer_rperf(&r->view, "scale=50");  // a resize keeps the quarter start
    // The new scale takes effect with a frame, so the sizes are read after it.
    frame(RendererFrameDesc{});
    EXPECT_LT(state()->width, kW);
    EXPECT_EQ(state()->width, r->view.render_width);
    EXPECT_EQ(state()->base_width, state()->width / 4);
}

TEST_F(BloomGpu, SwitchesAndQuality) {
    RendererInitDesc d = desc();
    d.bloom_enabled = 1;
    start(d);
    BloomState* s = state();
    ASSERT_NE(s, nullptr);
    bloom_settings(0.0f, 1.0f, 0.5f);
    settle(nullptr);
    // Index -1 stands for no texture; the pass that reads the block has to test for it before
    // sampling.
    EXPECT_EQ(input().bloom_idx, -1);  // intensity 0: no pass, no glow
    EXPECT_EQ(input().intensity, 0.0f);

    bloom_settings(0.5f, 1.0f, 0.5f);
    frame(RendererFrameDesc{});
    EXPECT_GE(input().bloom_idx, 0);
    EXPECT_FLOAT_EQ(input().intensity, 0.5f);
    EXPECT_NEAR(input().tint[1], 1.0f, 1e-5f);

    renderer_rperf(&r->view, "bloom=0");  // the switch is the state's first word
    EXPECT_EQ(s->enabled, 0);
    frame(RendererFrameDesc{});
    EXPECT_EQ(input().bloom_idx, -1);
    // Switching through the function must lead to the same result as the text command, again
    // visible one frame later.
    renderer_bloom_set_enabled(r, 1);
    frame(RendererFrameDesc{});
    EXPECT_GE(input().bloom_idx, 0);

    // Quality replaces the wanted level count; the output follows the rebuilt chain.
    const u32 levels = s->level_count;
    renderer_set_quality(r, 0);
    EXPECT_EQ(s->max_levels, 4u);
    renderer_set_quality(r, 3);
    EXPECT_EQ(s->max_levels, 7u);
    // The base of 80 × 45 has room for five levels, already fewer than the default six, so asking
    // for seven need not add any; it must only not fall behind.
    EXPECT_GE(s->level_count, levels);
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, s->handle);
    // A rebuilt chain has new textures. The output slot has to follow, or passes that read it
    // would be left with the id of the old one.
    EXPECT_EQ(slot->outputs[0].value, gpu_texture_id(bloom_result_texture(s)));
}
