// Procedural geometry from outlines and its simplification, against peers doing the bare part
// of the same work:
// - extruding a 256-point bevelled outline (cleaning, tests, offset, ear clipping, caps and three
//   wall bands per contour) against pg_mesh_append of a finished mesh of the same size into an
//   empty one (goal <= 8x);
// - pg_mesh_simplify of a 100k-triangle mesh to 10 % against the bare ms_simplify call on the
//   same arrays with the same options (goal <= 1.3x): the difference is the attribute packing,
//   the refused-result check and the compaction of streams and charts.
// Ratios are time ours / time peer, medians of per-rep ratios.
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/geometry/pg_extrude.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_simplify.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/rendering/simplify/mesh_simplify.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"

static void bench_extrude(Arena* arena) {
    vec2 outline[256];
    pg_outline_blob(outline, 256, {0, 0}, 1.f, 0.15f, 5, 11);
    PgExtrudeDesc d = {};
    d.outline = {outline, 256};
    d.depth = 0.5f;
    d.bevel = 0.02f;
    TempScope keep;
    arena_temp_begin(&keep, arena);
    PgMesh built;
    pg_mesh_init(&built, arena, 0, 0);
    pg_extrude(&built, &d);
    const u32 vertices = built.positions.count, indices = built.indices.count;
    BENCH_CHECK(vertices >= 256 * 4 && indices > 0, "extrusion built %u vertices", vertices);
    // One rep of building a fresh mesh in a scope that is released afterwards; returns seconds.
    auto timed_build = [&](u32* built, auto fill) -> double {
        TempScope t;
        arena_temp_begin(&t, arena);
        const double t0 = bench_seconds();
        PgMesh m;
        pg_mesh_init(&m, arena, 0, 0);
        fill(&m);
        const double dt = bench_seconds() - t0;
        *built = m.positions.count;
        arena_temp_end(&t);
        return dt;
    };
    u32 extruded = 0, appended = 0;
    BenchRuns runs = bench_alternate(
        41, [&]() -> double { return timed_build(&extruded, [&](PgMesh* m) { pg_extrude(m, &d); }); },
        [&]() -> double { return timed_build(&appended, [&](PgMesh* m) { pg_mesh_append(m, &built); }); });
    BENCH_CHECK(extruded == vertices && appended == vertices, "extruded %u, appended %u of %u", extruded, appended,
                vertices);
    arena_temp_end(&keep);
    bench_print("extrude_256_bevel_us", runs.median(0) * 1e6, "us");
    bench_print("extrude_256_bevel_append_us", runs.median(1) * 1e6, "us");
    bench_print_ratio("extrude_256_bevel_vs_append", runs, 0, 1, "peer pg_mesh_append of the finished mesh",
                      bench_at_most(8));
}

static void bench_simplify(Arena* arena) {
    PgMesh src;
    pg_mesh_init(&src, arena, 0, 0);
    PgTorusDesc t = {};
    t.ring_radius = 1.f;
    t.tube_radius = 0.35f;
    t.ring_segments = 250;
    t.tube_segments = 200;
    pg_torus(&src, &t);
    const u32 vertices = src.positions.count, indices = src.indices.count;
    const u32 tris = indices / 3;
    BENCH_CHECK(tris >= 100000, "torus has %u triangles", tris);
    const std::vector<vec3> positions(src.positions.data, src.positions.data + vertices);
    const std::vector<vec3> normals(src.normals.data, src.normals.data + vertices);
    const std::vector<vec2> uvs(src.uvs.data, src.uvs.data + vertices);
    const std::vector<u32> index_copy(src.indices.data, src.indices.data + indices);
    const std::vector<PgChart> charts(src.charts.data, src.charts.data + src.charts.count);
    std::vector<f32> attrs((size_t)vertices * 5);
    for (u32 i = 0; i < vertices; ++i) {
        f32* a = &attrs[(size_t)i * 5];
        a[0] = normals[i].x, a[1] = normals[i].y, a[2] = normals[i].z, a[3] = uvs[i].x, a[4] = uvs[i].y;
    }
    PgSimplifyDesc d = {};
    d.ratio = 0.1f;
    d.max_error_rel = 0.05f;
    d.lock_border = 1;
    const u32 target = (u32)(0.1f * (f32)tris);
    const f32 weights[5] = {0.5f, 0.5f, 0.5f, 0.f, 0.f};
    std::vector<u32> dst(indices);
    u32 ours_tris = 0, peer_tris = 0;
    BenchRuns runs = bench_alternate(
        9,
        [&]() -> double {
            memcpy(src.positions.data, positions.data(), positions.size() * sizeof(vec3));
            memcpy(src.normals.data, normals.data(), normals.size() * sizeof(vec3));
            memcpy(src.uvs.data, uvs.data(), uvs.size() * sizeof(vec2));
            memcpy(src.indices.data, index_copy.data(), index_copy.size() * 4);
            memcpy(src.charts.data, charts.data(), charts.size() * sizeof(PgChart));
            src.positions.count = src.normals.count = src.uvs.count = src.weather.count = vertices;
            src.indices.count = indices;
            src.charts.count = (u32)charts.size();
            PgSimplifyStats st;
            const double t0 = bench_seconds();
            pg_mesh_simplify(&st, &src, &d);
            const double dt = bench_seconds() - t0;
            ours_tris = st.triangles_after;
            return dt;
        },
        [&]() -> double {
            ScratchScope s;
            tctx_scratch_begin(&s, arena);
            f32 err = 0.f;
            const double t0 = bench_seconds();
            const u32 n = ms_simplify(dst.data(), index_copy.data(), indices, &positions[0].x, vertices, 12, attrs.data(),
                                      20, weights, 5, nullptr, target * 3, 0.05f, MS_KEEP_BORDERS, &err, &s.allocator);
            const double dt = bench_seconds() - t0;
            tctx_temp_end(&s.temp);
            peer_tris = n / 3;
            return dt;
        });
    BENCH_CHECK(ours_tris == peer_tris && ours_tris > 0 && ours_tris < tris / 2,
                "simplified to %u triangles, the bare call to %u of %u", ours_tris, peer_tris, tris);
    bench_print("simplify_100k_to_10pct_ms", runs.median(0) * 1e3, "ms");
    bench_print("simplify_100k_to_10pct_bare_ms", runs.median(1) * 1e3, "ms");
    bench_print_goal("simplify_100k_to_10pct_vs_bare", runs.ratio(0, 1), "x", bench_at_most(1.3));
}

int main() {
    log_set_min_level(LOG_WARN);
    tctx_set(test_lane_context());
    Arena* arena = arena_create_raw(QV_MB(1024), 0);
    bench_extrude(arena);
    arena_reset(arena);
    bench_simplify(arena);
    arena_destroy(arena);
    return 0;
}
