// Scatter fields:
// - regenerating an endless field's 5 x 5-cell window of three species against the procedural
//   scatter alone over the same window and species (goal: at most 1.3 times its time);
// - culling 100,000 placed rows through the scatter systems on 16 lanes against a plain loop over
//   the same (x, z) arrays on one lane (goal: at most 2 times its time).
// The machine is shared with other builds: figures are medians of alternated reps.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_lanes.h"
#include "bench/bench_support.h"
#include "gameplay_blocks/src/gameplay/scatter/scatter.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

// Runs entry on the given number of lanes. The entry takes only an index, so its inputs and
// results pass through the globals, which main reads once the run has returned.
static void run_on_lanes(u32 lanes, MCREntryFn entry) {
    const LanePlan plan = bench_lane_plan(lanes, lanes);
    mcr_run(&plan, QV_MB(256), QV_KB(64), entry);
}

// A barrier for the whole lane group: every lane has to reach each call, so the calls in cull_lane
// stand outside the lane 0 branches.
static void sync_lanes() { lane_sync(tctx_get(), __FILE__, __LINE__); }

// ---------------------------------------------------------------------------
// Regeneration

static const u32 REGEN_REPS = 31;
static PgScatterSpecies g_pg[3];
static ScatterSpeciesDesc g_species[3];
static u32 g_pools[3] = {4000, 4000, 4000};
// Seconds per rep, index 0 for the field's regeneration and 1 for the scatter alone; entries at
// the same position come from the same rep.
static std::vector<double> g_regen_s[2];

// Times both variants on lane 0 and leaves their figures in g_regen_s. Both read the same g_pg
// records, the same seed and the same window, so their placement counts must match.
static void regen_lane(u32) {
    ThreadContext* ctx = tctx_get();
    if (ctx->lane != 0) return;
    for (u32 s = 0; s < 3; ++s) {
        g_pg[s] = PgScatterSpecies{};
        // Densities 0.05, 0.10 and 0.15, so the three species differ in how many instances they
        // place.
        g_pg[s].density = 0.05f + 0.05f * (f32)s;
        g_pg[s].min_distance = 1.5f;
        g_pg[s].radius = 0.5f;
    }
    EcsWorld* w = ecs_world_create(nullptr);
    scatter_init(w);
    ScatterFieldDesc d = {};
    d.endless = 1;
    d.species = g_species;
    d.species_count = 3;
    d.cell_size = 16;
    // Two cells to each side of the centre cell give the 5 x 5 window.
    d.radius_cells = 2;
    d.seed = 5;
    d.pg_species = g_pg;
    d.pool_sizes = g_pools;
    ScatterField* f = scatter_field_get(scatter_state_get(w), scatter_field_create(w, nullptr, &d));
    Arena* peer_arena = arena_create_raw(QV_MB(64), QV_MB(1));
    Allocator peer;
    arena_allocator(&peer, peer_arena);
    u32 ours_count = 0, peer_count = 0;
    i32 cell = 0;
    BenchRuns runs = bench_alternate(
        REGEN_REPS,
        [&] {
            scatter_endless_regenerate(f, cell, 3);
            // The start index one past the last species is the total over all three, comparable
            // with the peer's count.
            ours_count = f->endless_state->species_start[3];
        },
        [&] {
            // Drops the previous rep's result, so the peer's arena does not grow from rep to rep;
            // the reset is part of the peer's time.
            arena_reset(peer_arena);
            const f32 cs = 16.f;
            PgScatterDesc pd = {};
            // The window's corner, 2.5 cells from the centre of cell (0, 3): x = 8 - 40 = -32 and
            // z = 56 - 40 = 16. With the maximum at (48, 96) each side is 80, five cells of 16.
            pd.region_min = vec2{((f32)cell + 0.5f) * cs - 2.5f * cs, (3.5f) * cs - 2.5f * cs};
            pd.region_max = vec2{((f32)cell + 3.f) * cs, 6.f * cs};
            pd.seed = 5;
            pd.species = g_pg;
            pd.species_count = 3;
            PgScatterResult r = {};
            pg_scatter(&pd, &peer, &r);
            peer_count = r.count;
        });
    // Equal counts show that both did the same amount of work; the lower bound rejects a run that
    // placed next to nothing.
    BENCH_CHECK(ours_count > 100 && ours_count == peer_count, "regeneration placed %u, the scatter alone %u", ours_count,
                peer_count);
    g_regen_s[0] = runs.figures[0];
    g_regen_s[1] = runs.figures[1];
    arena_destroy(peer_arena);
    ecs_world_destroy(w);
}

// ---------------------------------------------------------------------------
// Culling

static const u32 CULL_N = 100000;
static const u32 CULL_REPS = 21;
static EcsWorld* g_cull_world;
static Renderer* g_renderer;
static std::vector<f32> g_xs, g_zs;
static std::vector<u8> g_plain_visible;
static std::vector<double> g_cull_s[2];
static const ScatterSpeciesDesc g_cull_species = [] {
    ScatterSpeciesDesc s = {};
    s.lod_count = 2;
    // All four quality levels get the same distances, so the choice of quality does not change
    // which rows are visible.
    for (u32 q = 0; q < 4; ++q) s.lod0_distance[q] = 150, s.lod1_distance[q] = 300;
    s.lod_overlap = 5;
    return s;
}();

// Entered by every lane. Lane 0 builds the world and the plain arrays, all lanes then run the reps
// together, and lane 0 alone keeps the times, checks the last result and destroys the world.
static void cull_lane(u32) {
    ThreadContext* ctx = tctx_get();
    if (ctx->lane == 0) {
        EcsWorldInitDesc desc = {};
        desc.arena_reserve = QV_GB(1);
        EcsWorld* w = g_cull_world = ecs_world_create(&desc);
        scatter_init(w);
        ecs_resource_set(w, ecs_resource_declare(w, "RendererState"), g_renderer);
        ScatterFieldDesc d = {};
        d.species = &g_cull_species;
        d.species_count = 1;
        d.quality = 0;
        scatter_field_create(w, nullptr, &d);
        std::vector<ScatterRow> rows(CULL_N);
        // Rows start hidden, so any visible row in the final check was turned on by the systems.
        std::vector<EcsVisibility> vis(CULL_N, EcsVisibility{0, 0, 0});
        BenchRng rng = {12345};
        g_xs.resize(CULL_N);
        g_zs.resize(CULL_N);
        g_plain_visible.assign(CULL_N, 0);
        for (u32 i = 0; i < CULL_N; ++i) {
            g_xs[i] = rng.next(-400, 400);
            g_zs[i] = rng.next(-400, 400);
            // Even rows take level 0 and odd rows level 1; the plain loop relies on this when it
            // derives the level from i.
            rows[i] = ScatterRow{g_xs[i], g_zs[i], 0, 0, i & 1u};
        }
        EcsSpawnColumn cols[2] = {{scatter_row_component(w), rows.data(), 0, nullptr, nullptr},
                                  {ECS_COMPONENT_ID(w, EcsVisibility), vis.data(), 0, nullptr, nullptr}};
        EcsSpawnBlock block = {0, CULL_N, cols, 2};
        ecs_spawn_block(w, &block);
    }
    // The other lanes may read g_cull_world only after lane 0 has set it and spawned the rows.
    sync_lanes();
    EcsWorld* w = g_cull_world;
    ScatterState* s = scatter_state_get(w);
    ScatterField* f = &s->fields[0];
    for (u32 rep = 0; rep < CULL_REPS; ++rep) {
        // The viewer moves each rep, and since 7 and 5 share no factor no position repeats within
        // 35 reps. Rep 20, the last, gives x = 6 * 40 - 120 = 120 and z = 0 - 60 = -60.
        const vec3 viewer = {(f32)(rep % 7) * 40.f - 120.f, 0, (f32)(rep % 5) * 30.f - 60.f};
        for (u32 k = 0; k < 2; ++k) {
            // Even reps start with the systems, odd reps with the plain loop, so neither always
            // runs second.
            const u32 variant = (rep + k) % 2;
            sync_lanes();
            if (ctx->lane == 0) scatter_field_set_viewer(s, 0, viewer);
            // No lane starts before the viewer is set, and the wait for late lanes stays out of
            // the time.
            sync_lanes();
            const double t0 = bench_seconds();
            if (variant == 1) {
                if (ctx->lane == 0) {
                    const f32* near = f->lod_near_sq;
                    const f32* far = f->lod_far_sq;
                    for (u32 i = 0; i < CULL_N; ++i) {
                        const f32 dx = g_xs[i] - viewer.x, dz = g_zs[i] - viewer.z, d2 = dx * dx + dz * dz;
                        const u32 l = i & 1u;
                        // The near bound is inclusive and the far one exclusive, on squared
                        // distances; the check after the reps must use the same rule.
                        g_plain_visible[i] = near[l] <= d2 && d2 < far[l];
                    }
                }
                sync_lanes();
            } else {
                ecs_scope_begin(w);
                if (ctx->lane == 0) f->dirty = 1;  // a refresh every rep
                if (ctx->lane == 0) scatter_schedule(w);
                // Called by all lanes, since this is where they share the culling that lane 0
                // scheduled.
                ecs_flush_frame(w, 1.f / 60.f);
                ecs_scope_end(w);
            }
            if (ctx->lane == 0) g_cull_s[variant].push_back(bench_seconds() - t0);
        }
    }
    // Lane 0 must not read or destroy the world while another lane is still leaving its last
    // scope.
    sync_lanes();
    if (ctx->lane == 0) {
        // The last rep: the rows' visibility equals the plain loop's.
        u32 wrong = 0, shown = 0;
        const u64 vis_id = ECS_COMPONENT_ID(w, EcsVisibility), row_id = scatter_row_component(w);
        // Rows may lie in several tables, so the walk covers each one holding the row component
        // and looks up the visibility column per table.
        for (EcsTableNode* n = ecs_component_tables(w, row_id)->first; n; n = n->newer) {
            const i32 cv = ecs_table_column_index(n->table, vis_id);
            for (i32 r = 0; r < n->table->rows; ++r) {
                const ScatterRow* row = (const ScatterRow*)ecs_table_element(n->table, (u32)r, n->column);
                const EcsVisibility* v = (const EcsVisibility*)ecs_table_element(n->table, (u32)r, cv);
                const vec3 viewer = f->viewer;
                const f32 dx = row->x - viewer.x, dz = row->z - viewer.z, d2 = dx * dx + dz * dz;
                const b32 want = f->lod_near_sq[row->lod] <= d2 && d2 < f->lod_far_sq[row->lod];
                wrong += (v->visible != 0) != (want != 0);
                shown += v->visible != 0;
            }
        }
        // The count of shown rows keeps a run that hid everything from passing.
        BENCH_CHECK(wrong == 0 && shown > 1000, "culling: %u rows wrong, %u shown", wrong, shown);
        ecs_world_destroy(w);
    }
}

int main() {
    run_on_lanes(1, regen_lane);
    BenchRuns regen;
    regen.figures = {g_regen_s[0], g_regen_s[1]};
    bench_print("scatter_regen_5x5_3_species", regen.median(0) * 1e3, "ms");
    bench_print("scatter_regen_5x5_3_species_pg_scatter_alone", regen.median(1) * 1e3, "ms");
    bench_print_ratio("scatter_regen_time_vs_pg_scatter", regen, 0, 1, bench_at_most(1.3));

    // Must exist before cull_lane stores the pointer as a world resource, and be freed only after
    // that run has destroyed the world.
    g_renderer = (Renderer*)calloc(1, sizeof(Renderer));  // the quality the tick reads; no device
    run_on_lanes(WIDE_LANES, cull_lane);
    free(g_renderer);
    BenchRuns cull;
    cull.figures = {g_cull_s[0], g_cull_s[1]};
    bench_print(bench_name("scatter_cull_100k_%u_lanes", WIDE_LANES), cull.median(0) * 1e6, "us");
    bench_print("scatter_cull_100k_plain_loop", cull.median(1) * 1e6, "us");
    bench_print_ratio("scatter_cull_time_vs_plain_loop", cull, 0, 1, bench_at_most(2));
    return 0;
}
