// Skinned animation through the bridge: models of 64 joints (a skinned grid), each playing a clip
// with animated translations and rotations on every joint, resolved by the bridge's own systems. A
// frame queues animation_pose_system and animation_skinning_system (advance and evaluate the layer;
// joint matrices, palette and pose bounds; bounds and palette into the model instance) and flushes,
// as the engine frame flushes (lane 0 of a scope of one lane, with the run's other threads idle job
// lanes): 16 threads against 1 (and 4, for the shape of the curve, at the largest size), each with a
// world made in a run of its thread count. The sizes run from work that stays on one lane (4
// models), through the first widths of the job (8 and 16 models), to 100 models. One rep of a side is
// FLUSHES frames in a row after one untimed frame; the sides of a size alternate rep by rep with the
// starting one rotating, and the speedup is the median of per-rep ratios (the machine is shared with
// other builds: read the spread). A frame that leaves a model unposed fails the run.
#include <string.h>

#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_lanes.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/lib/lane.h"
#include "tests/qv/engine/animation/animation_fixtures.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"

// The widest run: 16 lanes, or the processors this process may use when fewer.
static const u32 WIDE_LANES = bench_lanes_up_to(16);

static const u32 JOINTS = 64;
static const u32 SAMPLES = 90;
static const u32 FLUSHES = 10;
static const u32 REPS = 21;
static const f32 DT = 1.0f / 60.0f;

struct Side {
    u32 models_count;
    u32 lanes;
    EcsWorld* w = nullptr;
    GpuRenderTarget output = {};
    std::vector<EcsEntity> models;
    u32 systems[2] = {};
    std::vector<double> seconds;
};

static AssetSystem* g_assets;
static AssetHandle g_model, g_clip;
static Side* g_side;

static void sync_lanes() { lane_sync(tctx_get(), __FILE__, __LINE__); }

// The entry on lane 0 of a scope of one lane, as the engine frame runs, in a run of the side's
// thread count (the others idle job lanes its flush may wake).
static void run_on(Side* s, MCREntryFn entry) {
    g_side = s;
    bench_lanes_run(s->lanes, [entry] { entry(0); });
}

static AssetHandle register_blob(const char* path, const void* data, u32 size, const char* type) {
    void* p = asset_try_alloc(g_assets, size);
    BENCH_CHECK(p, "no room for %s", path);
    memcpy(p, data, size);
    return asset_register_blob(g_assets, path, p, size, type);
}

static void make_assets() {
    AssetSystemDesc ad = {};
    ad.bare = 1;
    g_assets = asset_system_create(&ad);
    // A spine of 16 joints with four limbs of 12 hanging off it.
    SkeletonSpec skeleton;
    for (u32 j = 0; j < JOINTS; ++j) skeleton.parents.push_back(limb_skeleton_parent(j));
    skeleton.radius = 0.1f;
    TestSubmeshBlob grid = make_grid_prim(16, 1, JOINTS).cook();
    const std::vector<u8> model = model_blob({MeshSpec{{SubSpec{&grid, grid.get()->flags}}, 0}}, 0, 0, {}, &skeleton);
    g_model = register_blob("bench/walker.qvm", model.data(), (u32)model.size(), "ModelBlobAsset");
    TestBlob clip = build_clip(walk_clip_recipe(JOINTS, SAMPLES));
    g_clip = register_blob("bench/walk.qva", clip.data(), clip.size, "AnimationBlobAsset");
    BENCH_CHECK(asset_is_ready(g_assets, g_model) && asset_is_ready(g_assets, g_clip), "the assets are not ready");
}

static void create_world(u32) {
    if (tctx_get()->lane != 0) return;
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_GB(1);
    g_side->w = ecs_world_create(&desc);
    ecs_resource_set(g_side->w, ecs_resource_declare(g_side->w, "AssetSystem"), g_assets);
}

// Frames of the bridge's whole module: models resolve, layers start.
static void resolve_frames(u32) {
    EcsWorld* w = g_side->w;
    for (u32 f = 0; f < 6; ++f) {
        ecs_scope_begin(w);
        ecs_renderer_update(w);
        ecs_flush_frame(w, DT);
        ecs_scope_end(w);
    }
}

static void pose_frame(EcsWorld* w) {
    ecs_scope_begin(w);
    if (tctx_get()->lane == 0) {
        ecs_system_run(w, g_side->systems[0]);
        ecs_system_run(w, g_side->systems[1]);
    }
    ecs_flush_frame(w, DT);
    ecs_scope_end(w);
}

static void timed_frames(u32) {
    EcsWorld* w = g_side->w;
    pose_frame(w);  // untimed: the threads and caches warm up, the schedule is cached
    sync_lanes();
    const double t0 = bench_seconds();
    for (u32 f = 0; f < FLUSHES; ++f) pose_frame(w);
    sync_lanes();
    if (tctx_get()->lane == 0) g_side->seconds.push_back(bench_seconds() - t0);
}

static void start_side(Side* s) {
    run_on(s, create_world);
    s->output = bench_gpu_output_target(64, 64);
    RendererInitDesc rd = bench_gpu_renderer_desc(s->output, 64, 64);
    rd.max_submesh_instances = 4 * s->models_count;
    rd.max_submeshes = 16;
    rd.max_bones = 2 * s->models_count * JOINTS;
    rd.assets = g_assets;
    ecs_renderer_init(s->w, &rd);
    const EcsRendererIds ids = ecs_renderer_ids(s->w);
    for (u32 i = 0; i < s->models_count; ++i) {
        const EcsEntity e = ecs_new_entity(s->w);
        WorldTransform t = ecs_transform_identity();
        t.position = vec3{(f32)(i % 10) * 3.0f, 0.0f, (f32)(i / 10) * 3.0f};
        const EcsVisibility vis = {1, 1, 0};
        EcsModelRef ref = {};
        ref.model.handle = g_model;
        EcsAnimationRef anim = {};
        anim.animation.handle = g_clip;
        ecs_set(s->w, e, ids.world, &t);
        ecs_set(s->w, e, ids.visibility, &vis);
        ecs_set(s->w, e, ids.model_ref, &ref);
        ecs_set(s->w, e, ids.animation_ref, &anim);
        s->models.push_back(e);
    }
    run_on(s, resolve_frames);
    for (EcsEntity e : s->models) {
        const EcsSkinnedModel* skin = (const EcsSkinnedModel*)ecs_get(s->w, e, ids.skinned_model);
        BENCH_CHECK(skin && skin->joint_count == JOINTS, "a model did not resolve skinned");
        BENCH_CHECK(ecs_has(s->w, e, ids.model_instance) && ecs_has(s->w, e, ids.animation_layer),
                    "a model has no instance or layer");
    }
    s->systems[0] = ecs_system_find(s->w, animation_pose_system)->index;
    s->systems[1] = ecs_system_find(s->w, animation_skinning_system)->index;
}

// Every model moved on: its layer's time and its palette changed since the last look.
static void check_posed(Side* s, std::vector<f32>* last_palette) {
    const EcsRendererIds ids = ecs_renderer_ids(s->w);
    last_palette->resize(s->models_count);
    for (u32 i = 0; i < s->models_count; ++i) {
        const EcsSkinnedModel* skin = (const EcsSkinnedModel*)ecs_get(s->w, s->models[i], ids.skinned_model);
        const f32 v = skin->palette[12 * (JOINTS - 1) + 3];
        BENCH_CHECK(v != (*last_palette)[i], "%u models, %u lanes: model %u was not posed", s->models_count, s->lanes, i);
        BENCH_CHECK(skin->pose_bounds[3] > skin->pose_bounds[0], "%u models, %u lanes: model %u has no pose bounds",
                    s->models_count, s->lanes, i);
        (*last_palette)[i] = v;
    }
}

// The sides of one size (16 threads, 1 thread, and 4 threads where asked), alternated rep by rep.
static void run_size(u32 models, b32 four_lanes) {
    std::vector<Side> sides(four_lanes ? 3 : 2);
    const u32 lanes[] = {WIDE_LANES, 1, 4};
    for (u32 k = 0; k < sides.size(); ++k) {
        sides[k].models_count = models;
        sides[k].lanes = lanes[k];
        start_side(&sides[k]);
    }
    std::vector<std::vector<f32>> last(sides.size());
    for (u32 rep = 0; rep < REPS; ++rep)
        for (u32 k = 0; k < sides.size(); ++k) {
            const u32 at = (rep + k) % (u32)sides.size();
            run_on(&sides[at], timed_frames);
            check_posed(&sides[at], &last[at]);
        }
    BenchRuns runs;
    for (const Side& s : sides) runs.figures.push_back(s.seconds);
    const double per_model = (double)FLUSHES * models;
    bench_print(bench_name("skin_%ux64_%u_lanes", models, WIDE_LANES), runs.median(0) * 1e6 / per_model, "us/model");
    bench_print(bench_name("skin_%ux64_1_lane", models), runs.median(1) * 1e6 / per_model, "us/model");
    if (four_lanes) bench_print(bench_name("skin_%ux64_4_lanes", models), runs.median(2) * 1e6 / per_model, "us/model");
    bench_print_ratio(bench_name("skin_%ux64_%u_lanes_speedup_vs_1_lane", models, WIDE_LANES), runs, 1, 0,
                      four_lanes ? bench_at_least(6) : bench_at_least(0.95));
    if (four_lanes) bench_print_ratio(bench_name("skin_%ux64_4_lanes_speedup_vs_1_lane", models), runs, 1, 2, bench_at_least(0.95));
    for (Side& s : sides) {
        Renderer* r = ecs_renderer_get(s.w);
        ecs_world_destroy(s.w);
        renderer_destroy(r);
        gpu_destroy_render_target(s.output);
    }
}

int main() {
    bench_gpu_start();
    make_assets();
    run_size(100, 1);
    for (u32 models : {4u, 8u, 16u}) run_size(models, 0);
    asset_system_destroy(g_assets);
    gpu_shutdown();
    return 0;
}
