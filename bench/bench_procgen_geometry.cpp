// Procedural geometry against plain peers doing comparable work on the same data:
// - welding 100k vertices (a grid of unshared quads, every inner corner four times) against
//   std::sort of the same positions (goal: at most 2x the sort's time);
// - building a 256 x 128 sphere against memcpy of its finished output streams (goal <= 10x);
// - splitting 69,999 vertices into 16-bit parts (extraction, tangents and index narrowing,
//   handed to a sink that keeps nothing) against a plain copy of the same vertex bytes
//   (goal <= 4x); the count-only pass is printed beside it.
// Ratios are time ours / time peer, medians of per-rep ratios.
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_normals.h"
#include "qv/src/engine/procgen/geometry/pg_mesh_upload.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/os/os_log.h"
#include "tests/support/lane_context.h"

static u64 sink_create(void* user, const SubMeshDesc* d) {
    *(u64*)user += d->vertex_count;
    return 1;
}

static void bench_weld(Arena* arena) {
    // 158 x 158 cells of four vertices each: 99,856 vertices.
    const u32 cells = 158;
    PgMesh src;
    pg_mesh_init(&src, arena, cells * cells * 4, cells * cells * 6);
    for (u32 y = 0; y < cells; ++y)
        for (u32 x = 0; x < cells; ++x) {
            const f32 fx = (f32)x * 0.1f, fy = (f32)y * 0.1f;
            const u32 a = pg_mesh_add_vertex(&src, {fx, fy, 0}, {0, 0, 1}, {fx, fy});
            pg_mesh_add_vertex(&src, {fx + 0.1f, fy, 0}, {0, 0, 1}, {fx, fy});
            pg_mesh_add_vertex(&src, {fx + 0.1f, fy + 0.1f, 0}, {0, 0, 1}, {fx, fy});
            pg_mesh_add_vertex(&src, {fx, fy + 0.1f, 0}, {0, 0, 1}, {fx, fy});
            pg_mesh_add_triangle(&src, a, a + 1, a + 2);
            pg_mesh_add_triangle(&src, a, a + 2, a + 3);
        }
    const u32 n = src.positions.count, idx = src.indices.count;
    std::vector<u32> indices(src.indices.data, src.indices.data + idx);
    std::vector<vec3> positions(src.positions.data, src.positions.data + n);
    std::vector<vec3> sorted(n);
    u32 merged = 0;
    BenchRuns runs = bench_alternate(
        15,
        [&]() -> double {
            memcpy(src.indices.data, indices.data(), (u64)idx * 4);
            src.indices.count = idx;
            const double t0 = bench_seconds();
            merged = pg_mesh_weld(&src, 0.f, 0.f, 0);
            return bench_seconds() - t0;
        },
        [&]() -> double {
            sorted = positions;
            const double t0 = bench_seconds();
            std::sort(sorted.begin(), sorted.end(), [](const vec3& a, const vec3& b) {
                return a.x != b.x ? a.x < b.x : (a.y != b.y ? a.y < b.y : a.z < b.z);
            });
            return bench_seconds() - t0;
        });
    // Every corner shared by k cells merges k - 1 times: n minus the distinct grid points.
    BENCH_CHECK(merged == n - (cells + 1) * (cells + 1), "weld merged %u of %u vertices", merged, n);
    bench_consume((u64)sorted[n / 2].x);
    bench_print("weld_100k_ms", runs.median(0) * 1e3, "ms");
    bench_print("weld_100k_std_sort_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("weld_100k_vs_std_sort", runs, 0, 1, "peer std::sort of the positions", bench_at_most(2));
}

static void bench_sphere(Arena* arena) {
    PgSphereDesc d = {};
    d.radius = 1, d.segments = 256, d.rings = 128;
    PgMesh m;
    const u32 vertices = 257 * 129, indices = 256 * 128 * 6;
    std::vector<u8> out((u64)vertices * (12 + 12 + 8 + 16) + (u64)indices * 4);
    u32 built = 0;
    BenchRuns runs = bench_alternate(
        15,
        [&]() {
            arena_reset(arena);
            pg_mesh_init(&m, arena, vertices, indices);
            pg_sphere(&m, &d);
            built = m.positions.count;
        },
        [&]() {
            u8* o = out.data();
            memcpy(o, m.positions.data, (u64)vertices * 12), o += (u64)vertices * 12;
            memcpy(o, m.normals.data, (u64)vertices * 12), o += (u64)vertices * 12;
            memcpy(o, m.uvs.data, (u64)vertices * 8), o += (u64)vertices * 8;
            memcpy(o, m.weather.data, (u64)vertices * 16), o += (u64)vertices * 16;
            memcpy(o, m.indices.data, (u64)m.indices.count * 4);
        });
    BENCH_CHECK(built == vertices && m.indices.count <= indices, "sphere built %u vertices", built);
    bench_consume(out[out.size() / 3]);
    bench_print("sphere_256x128_ms", runs.median(0) * 1e3, "ms");
    bench_print("sphere_256x128_memcpy_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("sphere_256x128_vs_memcpy", runs, 0, 1, "peer memcpy of the output streams", bench_at_most(10));
}

static void bench_split(Arena* arena) {
    arena_reset(arena);
    const u32 triangles = 23333;
    PgMesh m;
    pg_mesh_init(&m, arena, triangles * 3, triangles * 3);
    for (u32 t = 0; t < triangles; ++t) {
        const f32 x = (f32)t * 0.01f;
        const u32 a = pg_mesh_add_vertex(&m, {x, 0, 0}, {0, 0, 1}, {x, 0});
        pg_mesh_add_vertex(&m, {x + 0.005f, 0, 0}, {0, 0, 1}, {x + 0.005f, 0});
        pg_mesh_add_vertex(&m, {x, 0.005f, 0}, {0, 0, 1}, {x, 0.005f});
        pg_mesh_add_triangle(&m, a, a + 1, a + 2);
    }
    const u32 n = m.positions.count;
    const u64 vertex_bytes = (u64)n * (12 + 12 + 8 + 16);
    std::vector<u8> copy(vertex_bytes);
    u64 sunk = 0;
    u32 parts = 0, counted = 0;
    PgSubmeshSink sink = {sink_create, &sunk};
    BenchRuns runs = bench_alternate(
        15,
        [&]() {
            TempScope scope;
            arena_temp_begin(&scope, arena);  // the extracted parts live in the mesh's arena
            u64 handles[4];
            parts = pg_mesh_split_u16(&m, &sink, 1.f, nullptr, handles, 4);
            arena_temp_end(&scope);
        },
        [&]() {
            u8* o = copy.data();
            memcpy(o, m.positions.data, (u64)n * 12), o += (u64)n * 12;
            memcpy(o, m.normals.data, (u64)n * 12), o += (u64)n * 12;
            memcpy(o, m.uvs.data, (u64)n * 8), o += (u64)n * 8;
            memcpy(o, m.weather.data, (u64)n * 16);
        },
        [&]() { counted = pg_mesh_split_u16(&m, nullptr, 1.f, nullptr, nullptr, 0); });
    BENCH_CHECK(parts == 2 && counted == 2 && sunk % n == 0, "split gave %u parts (%u counted)", parts, counted);
    bench_consume(copy[copy.size() / 2]);
    bench_print("split_69999_ms", runs.median(0) * 1e3, "ms");
    bench_print("split_69999_count_only_ms", runs.median(2) * 1e3, "ms");
    bench_print("split_69999_copy_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("split_69999_vs_copy", runs, 0, 1, "peer a copy of the vertex bytes", bench_at_most(4));
}

int main() {
    log_set_min_level(LOG_WARN);  // each uploaded part logs a summary line
    tctx_set(test_lane_context());
    Arena* arena = arena_create_raw(QV_MB(1024), 0);
    bench_weld(arena);
    arena_reset(arena);
    bench_sphere(arena);
    bench_split(arena);
    arena_destroy(arena);
    return 0;
}
