// Grass ring selection: grass_system_select_tiles on a field of three rings (about 5000 tiles)
// against a plain loop over the same tiles doing the same band, frustum and blade-count tests and
// writing the same records in tile order (no buckets), alternating rep by rep.
#include <math.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/rendering/features/grass.h"
#include "qv/src/lib/thread_context.h"

int main() {
    ThreadContext ctx = {};
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(64), 0);
    tctx_set(&ctx);
    Arena* arena = arena_create_raw(QV_MB(64), 0);
    Allocator allocator;
    arena_allocator(&allocator, arena);
    const GrassSystemDesc sd = {0, 8192, 1.0f};
    GrassSystem* g = grass_system_create(&allocator, &sd);
    GrassFieldDesc fd = {};
    fd.ring_count = 3;
    // The bands meet at 40 and 120, and the tile size doubles with each ring outwards.
    fd.rings[0] = GrassRingDesc{4, 0, 40, 1024, 256, 2};
    fd.rings[1] = GrassRingDesc{8, 40, 120, 1024, 128, 2};
    fd.rings[2] = GrassRingDesc{16, 120, 400, 512, 32, 2};
    const u32 field = grass_field_create(g, &fd);
    // A camera looking along +x with a 90° horizontal field of view.
    const f32 planes[6][4] = {{0.7071f, 0, 0.7071f, 0}, {0.7071f, 0, -0.7071f, 0}, {0, 1, 0, 1e4f},
                              {0, -1, 0, 1e4f},          {1, 0, 0, 1e4f},           {-1, 0, 0, 1e4f}};
    // The plain loop stores by index with no bounds check, so this size must cover every tile that
    // can pass the tests.
    std::vector<GrassTileRecord> plain(8192);
    vec3 cam = {0.3f, 0, 0.2f};
    u32 plain_count = 0;
    auto ours = [&] {
        // Only this side moves the camera, so each selection starts from a new position; the plain
        // loop reads whatever position the last call left.
        cam.x += 0.37f;
        grass_system_select_tiles(g, cam, planes);
    };
    auto peer = [&] {
        const GrassField* f = grass_get_field(g, field);
        plain_count = 0;
        for (u32 r = 0; r < f->desc.ring_count; ++r) {
            const GrassRingDesc* rd = &f->desc.rings[r];
            const GrassRing* ring = &f->rings[r];
            // h is half the diagonal of a square tile (2.83 for a size of 4), and span is held to
            // at least 1 so the division below never meets zero.
            const f32 t = rd->tile_size, span = fmaxf(rd->outer - rd->inner, 1.0f), h = t * 0.7071f;
            const u32 c = grass_ring_cells_per_tile(g, rd);
            for (u32 i = 0; i < ring->tile_count; ++i) {
                // The origin is a tile's minimum corner on the ground plane: its y holds world z.
                const vec2 o = ring->world_origins[i];
                const f32 dx = o.x + t * 0.5f - cam.x, dz = o.y + t * 0.5f - cam.z, d = sqrtf(dx * dx + dz * dz);
                // A tile straddling a border passes in both rings: at d = 41 the first ring keeps
                // it (41 - 2.83 < 40) and so does the second (41 + 5.66 >= 40).
                if (d + h < rd->inner || d - h >= rd->outer) continue;
                b32 outside = 0;
                for (u32 k = 0; k < 6 && !outside; ++k) {
                    const f32* p = planes[k];
                    // Tests only the box corner farthest along the plane's normal: if that one is
                    // behind the plane, the whole tile is.
                    outside = p[0] * (p[0] > 0 ? o.x + t : o.x) + p[1] * (p[1] > 0 ? f->desc.cull_max_y : f->desc.cull_min_y) +
                                  p[2] * (p[2] > 0 ? o.y + t : o.y) <
                              -p[3];
                }
                if (outside) continue;
                // In the first ring at d = 20, fall is 0.5 squared = 0.25, giving 1024 - 0.25 *
                // 768 = 832 blades.
                const f32 fall = powf(fminf(fmaxf((d - rd->inner) / span, 0.0f), 1.0f), rd->density_falloff_exp);
                const u32 n = (u32)ceilf(fall * ((f32)rd->min_blades_per_tile - (f32)rd->max_blades_per_tile) +
                                         (f32)rd->max_blades_per_tile);
                // Rounds down to equal cells, with at least one blade in each: 100 blades at c = 4
                // become 6 * 16 = 96.
                const u32 per = n / (c * c);
                plain[plain_count++] = GrassTileRecord{{o.x, o.y}, (per ? per : 1u) * c * c, 0, t, rd->inner, rd->outer, 0};
            }
        }
    };
    const BenchRuns runs = bench_alternate(201, [&] { ours(); }, [&] { peer(); });
    ours();  // one more pair on the same camera for the check
    peer();
    const GrassField* f = grass_get_field(g, field);
    // Compares counts, not the records; the floor of 1000 stops two near-empty selections from
    // passing as equal.
    BENCH_CHECK(f->visible_count > 1000 && f->visible_count == plain_count,
                "the selection kept %u tiles, the plain loop %u", f->visible_count, plain_count);
    bench_print("grass_select_tiles", runs.median(0) * 1e6, "us");
    bench_print("grass_plain_loop", runs.median(1) * 1e6, "us");
    bench_print_ratio("grass_select_time_vs_plain_loop", runs, 0, 1, bench_at_most(2));
    bench_consume(plain_count);
    // The system's allocator draws on the arena, so the system goes first.
    grass_system_destroy(g);
    arena_destroy(arena);
    return 0;
}
