// Texture encoders: speed (megapixels per second) and quality (PSNR) of the
// ETC2 RGB, ETC2 RGBA and EAC RG11 encoders against stb_dxt's BC1, BC3 and BC5
// at the same bit rates on the same images, and of the ASTC 4x4 entry at its
// settings. Encoders and peers alternate rep by rep; the ratios printed are
// medians of the per-rep ratios. Goal: ETC2 RGB and RGBA at least BC1's and BC3's
// PSNR on every image, judged per image: the formats spend the same 4 bits a pixel,
// so an encoder that searches its modes well should not lose to a BC1 encoder whose
// blocks have one mode. The EAC row's PSNR difference is left out for an image
// BC5 holds losslessly (two smooth channels exact in its 8-bit endpoints), where
// any 11-bit encoder reads as a loss.
#include <astcenc.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/formats/ktx_cook.h"
#include "qv/src/lib/formats/texenc.h"
#include "tests/qv/lib/formats/ref_decoder.h"

namespace {

// Value noise over six octaves (down to 4-pixel cells) plus grain: something
// like a photograph's mix of broad shapes and fine detail.
double lattice_value(uint32_t c, int i, int j, uint32_t seed) {
    uint32_t h = (uint32_t)i * 73856093u ^ (uint32_t)j * 19349663u ^ (c + 1) * 83492791u ^ seed;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (double)(h % 1000) / 1000.0;
}

double value_noise(uint32_t c, double x, double y, uint32_t seed) {
    const int xi = (int)floor(x), yi = (int)floor(y);
    const double fx = x - xi, fy = y - yi;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice_value(c, xi, yi, seed) * (1 - sx) + lattice_value(c, xi + 1, yi, seed) * sx;
    const double b = lattice_value(c, xi, yi + 1, seed) * (1 - sx) + lattice_value(c, xi + 1, yi + 1, seed) * sx;
    return a * (1 - sy) + b * sy;
}

refdec::Image make_detail_image(int w, int h, uint32_t seed) {
    refdec::Image img;
    img.w = w;
    img.h = h;
    img.rgba.resize((size_t)w * h * 4);
    uint32_t s = seed;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = img.at(x, y);
            for (uint32_t c = 0; c < 4; c++) {
                double v = 0, amp = 0.5, scale = 4.0 / w;
                for (int o = 0; o < 6; o++) {
                    v += amp * value_noise(c, x * scale, y * scale, seed);
                    amp *= 0.55;
                    scale *= 2;
                }
                const int grain = c < 3 ? (int)(refdec::lcg(&s) % 7) - 3 : 0;
                p[c] = (uint8_t)refdec::clamp255((int)(v * 260.0) + grain);
            }
        }
    }
    return img;
}

refdec::Image make_smooth_image(int w, int h) {
    refdec::Image img;
    img.w = w;
    img.h = h;
    img.rgba.resize((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = img.at(x, y);
            p[0] = (uint8_t)(128 + 100 * sin(x / 60.0));
            p[1] = (uint8_t)(128 + 90 * cos(y / 45.0));
            p[2] = (uint8_t)((x + y) * 255 / (w + h));
            p[3] = (uint8_t)(255 * x / w);
        }
    }
    return img;
}

struct Pair {
    const char* name;
    const char* peer;
    int channels;  // PSNR channel mask
    int block_bytes;
};

// The decoded image equals the source on the masked channels.
bool se_is_zero(const refdec::Image& a, const refdec::Image& b, int channel_mask) {
    for (size_t i = 0; i < a.rgba.size(); i++) {
        if ((channel_mask & (1 << (i & 3))) && a.rgba[i] != b.rgba[i]) return false;
    }
    return true;
}

void run_pair(const char* image_name, const refdec::Image& src, const Pair& pair, int reps) {
    int pw, ph;
    const std::vector<u32> words = refdec::padded_words(src, &pw, &ph);
    const u32 blocks = (u32)(pw / 4) * (u32)(ph / 4);
    std::vector<u8> ours(blocks * (size_t)pair.block_bytes), peer(blocks * (size_t)pair.block_bytes);
    const double mpix = (double)src.w * src.h / 1e6;

    auto encode_ours = [&] {
        if (pair.block_bytes == 8) {
            texenc_etc2_rgb(words.data(), (u64*)ours.data(), blocks, (u32)pw);
        } else if (pair.channels == 3) {
            texenc_eac_rg(words.data(), (u64*)ours.data(), blocks, (u32)pw);
        } else {
            texenc_etc2_rgba(words.data(), (u64*)ours.data(), blocks, (u32)pw);
        }
    };
    auto encode_peer = [&] {
        if (pair.channels == 3) {
            bc5_compress_rgba8(src.rgba.data(), (u32)src.w, (u32)src.h, peer.data());
        } else {
            bc_compress_rgba8(src.rgba.data(), (u32)src.w, (u32)src.h, peer.data(), (u32)pair.block_bytes,
                              pair.block_bytes == 16);
        }
    };

    const BenchRuns runs = bench_alternate(reps, encode_ours, encode_peer);

    refdec::Image dec_ours, dec_peer;
    if (pair.channels == 3) {
        dec_ours = refdec::decode_eac_rg_image(ours.data(), src.w, src.h);
        dec_peer = refdec::decode_bc_image(peer.data(), src.w, src.h, refdec::BC5);
    } else {
        dec_ours = refdec::decode_etc2_image(ours.data(), src.w, src.h, pair.block_bytes == 16);
        dec_peer = refdec::decode_bc_image(peer.data(), src.w, src.h, pair.block_bytes == 16 ? refdec::BC3 : refdec::BC1);
    }
    const double p_ours = refdec::psnr(src, dec_ours, pair.channels);
    const double p_peer = refdec::psnr(src, dec_peer, pair.channels);
    bench_print(bench_name("%s_%s_encode", pair.name, image_name), mpix / runs.median(0), "MP/s");
    bench_print(bench_name("%s_%s_encode", pair.peer, image_name), mpix / runs.median(1), "MP/s");
    bench_print_ratio(bench_name("%s_vs_%s_%s_speed_ratio", pair.name, pair.peer, image_name), runs, 1, 0, nullptr);
    bench_print(bench_name("%s_%s_psnr", pair.name, image_name), p_ours, "dB");
    bench_print(bench_name("%s_%s_psnr", pair.peer, image_name), p_peer, "dB");
    const bool peer_lossless = se_is_zero(src, dec_peer, pair.channels);
    if (!(pair.channels == 3 && peer_lossless)) {
        // The ETC2 rows' goal: at least the BC peer's PSNR on every image; the EAC row has none.
        const b32 etc2 = strncmp(pair.name, "etc2", 4) == 0;
        const std::string name = bench_name("%s_vs_%s_%s_psnr_delta", pair.name, pair.peer, image_name);
        if (etc2) bench_print_goal(name, p_ours - p_peer, "dB", bench_at_least(0));
        else bench_print(name, p_ours - p_peer, "dB");
    }
}

void run_astc(const char* image_name, const refdec::Image& src, int reps) {
    const u32 blocks = (u32)((src.w + 3) / 4) * (u32)((src.h + 3) / 4);
    std::vector<u8> out(blocks * 16);
    std::vector<double> seconds;
    for (int r = 0; r < reps; r++) {
        u32 length = (u32)out.size();
        const double t0 = bench_seconds();
        const b32 failed = texenc_astc_4x4(src.rgba.data(), (u32)src.w, (u32)src.h, 0, out.data(), &length) != 0;
        seconds.push_back(bench_seconds() - t0);
        BENCH_CHECK(!failed, "astc4x4_%s_encode: failed", image_name);
    }
    astcenc_config config;
    astcenc_context* ctx = nullptr;
    if (astcenc_config_init(ASTCENC_PRF_LDR, 4, 4, 1, 60.0f, ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS ||
        astcenc_context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS) {
        bench_fail("astcenc: no decoder for the PSNR check");
    }
    refdec::Image dec = src;
    void* slice = dec.rgba.data();
    astcenc_image image = {(unsigned)src.w, (unsigned)src.h, 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle swz = {ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const astcenc_error decoded = astcenc_decompress_image(ctx, out.data(), out.size(), &image, &swz, 0);
    astcenc_context_free(ctx);
    BENCH_CHECK(decoded == ASTCENC_SUCCESS, "astc4x4_%s: the encoded blocks do not decode", image_name);
    bench_print(bench_name("astc4x4_%s_encode", image_name), (double)src.w * src.h / 1e6 / bench_median(seconds),
                "MP/s");
    bench_print(bench_name("astc4x4_%s_psnr_rgba", image_name), refdec::psnr(src, dec, 15), "dB");
}

}  // namespace

int main() {
    const int size = 512;
    struct Named {
        const char* name;
        refdec::Image img;
    } images[] = {
        {"texture", refdec::make_test_image(size, size, 1)},
        {"detail", make_detail_image(size, size, 7)},
        {"smooth", make_smooth_image(size, size)},
    };
    const Pair pairs[] = {
        {"etc2_rgb", "bc1", 7, 8},
        {"etc2_rgba", "bc3", 15, 16},
        {"eac_rg11", "bc5", 3, 16},
    };
    for (const Named& n : images) {
        for (const Pair& p : pairs) {
            run_pair(n.name, n.img, p, 7);
        }
        run_astc(n.name, n.img, 3);
    }
    return 0;
}
