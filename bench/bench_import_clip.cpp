// Clip compression of a 60-joint skeleton moving for 300 samples (a walking body: a spine with
// limbs, every joint swinging with its own phase) on one lane, against zstd level 19 of the raw
// samples as the import holds them: translation, rotation and scale, eight f32 per joint and sample.
#include <math.h>
#include <zstd.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/import/anim_clip.h"
#include "qv/src/lib/thread_context.h"

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(1), QV_MB(1));
    tctx_set(&ctx);

    const u32 J = 60, N = 300;
    std::vector<i32> parents(J);
    for (u32 j = 0; j < J; ++j) parents[j] = j == 0 ? -1 : (j % 10 == 0 ? 0 : (i32)j - 1);
    std::vector<vec4> source((size_t)3 * J * N);
    for (u32 j = 0; j < J; ++j)
        for (u32 s = 0; s < N; ++s) {
            f32 t = (f32)s / 30.0f, phase = (f32)j * 0.37f;
            vec4* tr = &source[((size_t)3 * j) * N + s];
            vec4* rot = &source[((size_t)3 * j + 1) * N + s];
            vec4* sc = &source[((size_t)3 * j + 2) * N + s];
            // the root walks forward and bobs; the others keep their bone offset
            *tr = j == 0 ? vec4{0.02f * sinf(t * 6.0f), 1.0f + 0.03f * sinf(t * 12.0f), 1.4f * t, 0}
                         : vec4{0, 0.12f, 0, 0};
            f32 ax = 0.4f * sinf(t * 6.0f + phase), az = 0.15f * sinf(t * 3.0f + phase * 2.0f);
            f32 cx = cosf(ax * 0.5f), sx = sinf(ax * 0.5f), cz = cosf(az * 0.5f), sz = sinf(az * 0.5f);
            *rot = {sx * cz, -sx * sz, cx * sz, cx * cz};  // rotation about x, then z
            *sc = {1, 1, 1, 0};
        }
    std::vector<f32> raw;
    raw.reserve((size_t)J * N * 8);
    for (u32 j = 0; j < J; ++j)
        for (u32 s = 0; s < N; ++s) {
            const vec4& t = source[((size_t)3 * j) * N + s];
            const vec4& r = source[((size_t)3 * j + 1) * N + s];
            const vec4& c = source[((size_t)3 * j + 2) * N + s];
            f32 v[8] = {t.x, t.y, t.z, r.x, r.y, r.z, r.w, c.x};
            raw.insert(raw.end(), v, v + 8);
        }

    Arena* arena = arena_create_raw(QV_MB(256), 0);
    std::vector<vec4> work(source.size());
    u32 clip_bytes = 0;
    auto ours = [&] {
        arena_reset(arena);
        Allocator a;
        arena_allocator(&a, arena);
        work = source;  // the compressor compacts its input
        AnimClipSource src = {J, N, (f32)(N - 1) / 30.0f, work.data(), parents.data(), nullptr, 0.0f};
        void* blob = nullptr;
        anim_clip_compress(&src, &a, &blob, &clip_bytes);
        BENCH_CHECK(blob && ((const AnimationBlobAsset*)blob)->animated_track_count > 0, "clip: nothing animated");
    };
    std::vector<u8> zout(ZSTD_compressBound(raw.size() * 4));
    size_t z = 0;
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    auto peer = [&] { z = ZSTD_compressCCtx(cctx, zout.data(), zout.size(), raw.data(), raw.size() * 4, 19); };
    BenchRuns runs = bench_alternate(5, ours, peer);
    BENCH_CHECK(!ZSTD_isError(z), "zstd: compression failed");
    ZSTD_freeCCtx(cctx);
    arena_destroy(arena);

    bench_print("clip_compress_60x300", runs.median(0) * 1e3, "ms");
    bench_print("clip_compress_60x300_zstd19", runs.median(1) * 1e3, "ms");
    bench_print("clip_bytes", (double)clip_bytes, "bytes", 0);
    bench_print("clip_bytes_zstd19", (double)z, "bytes", 0);
    bench_print_goal("clip_bytes_vs_zstd19", (double)clip_bytes / (double)z, "x", bench_at_most(0.35));
    return 0;
}
