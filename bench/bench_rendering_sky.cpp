// The sky's precomputation costs:
// - the split-sum BRDF table of the image-based lighting (32 x 32 entries, 64 samples each) against
//   a plain loop of the same GGX terms written inline (Hammersley by bit reversal, Smith-Schlick
//   with k = alpha, Schlick Fresnel). Goal: ours <= 1.5 x the plain loop.
// - the atmosphere's LUT rebuild at quality 2 (transmittance, multiple scattering, sky view, SH,
//   aerial volume and the 256 px capture) in GPU time on lavapipe against the engine's mip chain
//   of a 1024 x 1024 texture (tex_mip_downsample, ten levels). Goal: ours <= 4 x the chain, for a
//   hardware GPU (on the CPU driver the ratio prices the driver's compute and is not judged). The
//   CPU side of the same frames is judged: the seconds each takes to record. Goal: the rebuild's
//   <= 3x the chain's (its LUTs, harmonics, aerial volume and capture are about as many dispatches
//   as the chain's ten, with more bindings and uniforms).
#include <math.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "qv/src/engine/assets/cook/tex_mipgen.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/ibl_precompute.h"
#include "qv/src/engine/rendering/sky_atmosphere.h"

namespace {

constexpr u32 kSize = 32, kSamples = 64;

void plain_table(f32* table) {
    for (u32 r = 0; r < kSize; ++r) {
        const f32 rough = ((f32)r + 0.5f) / (f32)kSize, a = rough * rough;
        for (u32 c = 0; c < kSize; ++c) {
            const f32 nv = fmaxf(((f32)c + 0.5f) / (f32)kSize, 1e-4f), vx = sqrtf(1.0f - nv * nv);
            f32 scale = 0.0f, bias = 0.0f;
            for (u32 s = 0; s < kSamples; ++s) {
                u32 bits = s;
                bits = (bits << 16) | (bits >> 16);
                bits = ((bits & 0x55555555u) << 1) | ((bits & 0xAAAAAAAAu) >> 1);
                bits = ((bits & 0x33333333u) << 2) | ((bits & 0xCCCCCCCCu) >> 2);
                bits = ((bits & 0x0F0F0F0Fu) << 4) | ((bits & 0xF0F0F0F0u) >> 4);
                bits = ((bits & 0x00FF00FFu) << 8) | ((bits & 0xFF00FF00u) >> 8);
                const f32 u2 = (f32)bits * 2.3283064365386963e-10f;
                const f32 phi = ((f32)s / (f32)kSamples) * 6.28318530718f;
                const f32 cos2 = (1.0f - u2) / ((a * a - 1.0f) * u2 + 1.0f);
                const f32 nh = sqrtf(cos2), sin_t = sqrtf(fmaxf(1.0f - cos2, 0.0f));
                const f32 vh = fmaxf(sin_t * cosf(phi) * vx + nh * nv, 0.0f);
                const f32 nl = 2.0f * vh * nh - nv;
                if (!(nl > 0.0f)) continue;
                const f32 g = nl / (nl * (1.0f - a) + a) * (nv / (nv * (1.0f - a) + a));
                const f32 vis = g * vh / (nh * nv + 1e-5f);
                const f32 f = powf(1.0f - vh, 5.0f);
                scale += (1.0f - f) * vis;
                bias += f * vis;
            }
            table[2 * (r * kSize + c)] = scale / (f32)kSamples;
            table[2 * (r * kSize + c) + 1] = bias / (f32)kSamples;
        }
    }
}

}  // namespace

// GPU milliseconds of the work recorded by `record` in one frame (timer results arrive three
// frames later).
template <typename F>
double gpu_ms(GpuTimer timer, F record, BenchGpuRecordRuns* recorded, u32 variant) {
    recorded->add(variant, bench_gpu_record_frame([&] {
        gpu_timer_begin(timer);
        record();
        gpu_timer_end(timer);
    }));
    for (int i = 0; i < 3; ++i) {
        gpu_begin_frame();
        gpu_end_frame();
    }
    gpu_wait_idle();
    const double ms = gpu_timer_ms(timer);
    BENCH_CHECK(ms > 0.0 && !gpu_is_device_lost(), "the GPU work was not measured");
    return ms;
}

void bench_luts() {
    bench_gpu_start();
    tex_mipgen_init();
    SkyAtmosphere sky = {};
    sky_atmosphere_init(&sky, nullptr);
    sky_atmosphere_enable_capture(&sky, 1);
    sky_atmosphere_enable_sky_lut(&sky, 1);
    RendererView view = {};
    for (u32 i = 0; i < 4; ++i) view.inv_view_proj_rotation.m[i * 5] = 1.0f;
    view.forward = vec3{0, 0, -1};
    SkyAtmosphereInputs in = {};
    in.sun_direction[1] = 0.5f;
    in.sun_direction[2] = 0.866f;
    in.altitude_m = 10.0f;
    in.view = &view;
    in.want_sh = 1;
    const u32 side = 1024, levels = 11;
    std::vector<u8> pixels((size_t)side * side * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (u8)(i * 7);
    const GpuTexture source = gpu_make_texture_rgba8(side, side, pixels.data(), 0);
    GpuStorageTextureDesc td = {};
    td.kind = GPU_TEXTURE_KIND_2D;
    td.format = GPU_TEXTURE_FORMAT_R32U;
    td.width = td.height = side;
    td.mip_levels = levels;
    td.name = "bench: chain";
    const GpuTexture chain = gpu_make_storage_texture(&td);
    const GpuComputePipeline mip = tex_mipgen_pipeline(0);
    for (int i = 0; i < 2000 && (!sky_atmosphere_pipelines_ready(&sky) || gpu_compute_pipeline_status(mip) != GPU_PIPELINE_READY ||
                                 !gpu_texture_is_ready(source));
         ++i) {
        gpu_begin_frame();
        gpu_end_frame();
    }
    BENCH_CHECK(sky_atmosphere_pipelines_ready(&sky) && gpu_texture_is_ready(source), "the pipelines were not made");
    GpuTimer ours = gpu_timer_create("sky_luts"), peer = gpu_timer_create("mip_chain");
    // A parameter change at quality 2: every LUT, the SH, the aerial volume and the capture.
    auto rebuild = [&] {
        sky.dirty = 1;
        BENCH_CHECK(sky_atmosphere_update(&sky, &in) && sky_atmosphere_capture(&sky, in.viewer_position),
                    "the sky was not rebuilt");
    };
    auto mips = [&] {
        gpu_texture_transition(source, GPU_RESOURCE_USAGE_READ);
        gpu_apply_compute_pipeline(mip);
        for (u32 i = 1; i < levels; ++i) {
            const u32 s = side >> i;
            const u32 p[4] = {s, s, i - 1, 0};
            gpu_apply_compute_uniforms(0, p, sizeof p);
            GpuComputeBindings b = {};
            b.textures[b.texture_count++] = source;
            b.storage_textures[b.storage_texture_count++] = {chain, i - 1};
            b.storage_textures[b.storage_texture_count++] = {chain, i};
            gpu_apply_compute_bindings(&b);
            gpu_dispatch((s + 7) / 8, (s + 7) / 8, 1);
        }
    };
    BenchGpuRecordRuns recorded(2);
    gpu_ms(ours, rebuild, &recorded, 0);  // warm-up
    gpu_ms(peer, mips, &recorded, 1);
    recorded.on = 1;
    BenchRuns runs = bench_alternate(
        9, [&] { return gpu_ms(ours, rebuild, &recorded, 0); }, [&] { return gpu_ms(peer, mips, &recorded, 1); });
    recorded.on = 0;
    bench_print("sky_lut_rebuild_quality2_ms", runs.median(0), "ms");
    bench_print("mip_chain_1024_ms", runs.median(1), "ms");
    bench_print_ratio("sky_lut_rebuild_vs_mip_chain", runs, 0, 1,
                      "peer: tex_mip_downsample chain of 1024^2", bench_for_hardware_gpu(bench_at_most(4)));
    bench_print("sky_lut_rebuild_quality2_recording", recorded.runs.median(0) * 1e6, "us");
    bench_print("mip_chain_1024_recording", recorded.runs.median(1) * 1e6, "us");
    bench_print_ratio("sky_lut_rebuild_vs_mip_chain_recording", recorded.runs, 0, 1,
                      "CPU side; peer the chain's recording", bench_at_most(3));
    gpu_timer_destroy(ours);
    gpu_timer_destroy(peer);
    sky_atmosphere_destroy(&sky);
    gpu_destroy_texture(source);
    gpu_destroy_texture(chain);
    tex_mipgen_shutdown();
    gpu_shutdown();
}

int main() {
    std::vector<f32> ours(kSize * kSize * 2), peer(kSize * kSize * 2);
    ibl_integrate_brdf_lut(ours.data(), kSize, kSamples);
    plain_table(peer.data());
    for (u32 i = 0; i < kSize * kSize * 2; ++i)
        BENCH_CHECK(fabsf(ours[i] - peer[i]) <= 1e-5f, "the plain loop does not compute the same table");
    BenchRuns runs = bench_alternate(
        41,
        [&] {
            const double t = bench_seconds();
            for (int k = 0; k < 20; ++k) ibl_integrate_brdf_lut(ours.data(), kSize, kSamples);
            bench_consume((u64)(ours[5] * 1e6f));
            return bench_seconds() - t;
        },
        [&] {
            const double t = bench_seconds();
            for (int k = 0; k < 20; ++k) plain_table(peer.data());
            bench_consume((u64)(peer[5] * 1e6f));
            return bench_seconds() - t;
        });
    bench_print("brdf_table_32x32x64_ms", runs.median(0) * 1000.0 / 20.0, "ms", 3);
    bench_print("plain_loop_32x32x64_ms", runs.median(1) * 1000.0 / 20.0, "ms", 3);
    bench_print_ratio("brdf_table_cost_vs_plain_loop", runs, 0, 1, "peer: the same GGX terms inline", bench_at_most(1.5));
    bench_luts();
    return 0;
}
