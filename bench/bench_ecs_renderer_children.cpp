// Submesh children of resolved model references: 10,000 entities whose model (8 named submeshes)
// is ready and resolved get their 80,000 child entities (EcsSubMesh, EcsParent, LocalTransform,
// EntityName) and their EcsSubMeshSpawned tag in one flush of the bridge's systems, against the
// same entities made one by one with ecs_new_entity and ecs_set outside any flush. Both run on
// one lane from the same freshly built world each rep; only the making of the children is timed.
// Variants alternate rep by rep with the starting one rotating; the ratio is the median of
// per-rep ratios (the machine is shared with other builds: read the spread).
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_internal.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_plan.h"
#include "qv/src/lib/multicore_runtime.h"
#include "tests/qv/engine/rendering/blob_bytes.h"

static const u32 MODELS = 10000;
static const u32 SUBMESHES = 8;
static const u32 REPS = 21;

static AssetSystem* g_assets;
static AssetHandle g_model;
static EcsWorld* g_world;
static double g_seconds;

static void run_on_one_lane(MCREntryFn entry) {
    bench_run_one_lane(QV_MB(512), entry);
}

// A model of one mesh with SUBMESHES named submeshes (no geometry: only its records are read).
static AssetHandle make_model(AssetSystem* assets) {
    BlobBytes b(sizeof(ModelBlobAsset));
    const u32 mesh = b.append(nullptr, sizeof(MeshBlobAsset));
    b.ptr(offsetof(ModelBlobAsset, meshes), mesh, sizeof(MeshBlobAsset), "MeshBlobAsset", sizeof(MeshBlobAsset));
    const u32 subs = b.append(nullptr, SUBMESHES * (u32)sizeof(SubMeshBlobAsset));
    b.ptr(mesh + offsetof(MeshBlobAsset, submeshes), subs, SUBMESHES * (u32)sizeof(SubMeshBlobAsset), "SubMeshBlobAsset",
          sizeof(SubMeshBlobAsset));
    for (u32 i = 0; i < SUBMESHES; ++i) {
        char name[16];
        snprintf(name, sizeof name, "part%u", i);
        b.str(subs + i * (u32)sizeof(SubMeshBlobAsset) + offsetof(SubMeshBlobAsset, name), name);
    }
    BlobAssetHeader* h = b.at<BlobAssetHeader>(0);
    h->magic = BLOB_ASSET_MAGIC;
    h->version = BLOB_ASSET_VERSION;
    h->asset_type_hash = reflect_type_hash("ModelBlobAsset");
    h->asset_size = b.b.size();
    void* p = asset_try_alloc(assets, b.b.size());
    memcpy(p, b.b.data(), b.b.size());
    return asset_register_blob(assets, "bench/model.qvm", p, (u32)b.b.size(), "ModelBlobAsset");
}

// A world with MODELS resolved model references (EcsModel and EcsModelRef set, ready asset).
static void build_world(u32) {
    EcsWorldInitDesc desc = {};
    desc.arena_reserve = QV_GB(2);
    g_world = ecs_world_create(&desc);
    EcsWorld* w = g_world;
    ecs_resource_set(w, ecs_resource_declare(w, "AssetSystem"), g_assets);
    ecs_resource_declare(w, "RendererState");  // no renderer: the systems that need one pass
    ecs_resource_register(w, sizeof(Allocator), 8, "EcsRendererAlloc");
    const EcsRendererIds ids = ecs_renderer_ids(w);
    std::vector<EcsModelRef> refs(MODELS);
    std::vector<EcsModel> models(MODELS);
    for (u32 i = 0; i < MODELS; ++i) {
        refs[i] = {};
        refs[i].model.handle = g_model;
        models[i].model = 1ull << 32 | 1;
    }
    EcsSpawnColumn cols[2] = {{ids.model_ref, refs.data(), 0, nullptr, nullptr},
                              {ids.model, models.data(), 0, nullptr, nullptr}};
    EcsSpawnBlock block = {0, MODELS, cols, 2};
    ecs_spawn_block(w, &block);
}

static void check_children(const char* who) {
    EcsWorld* w = g_world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    BENCH_CHECK(ecs_component_entity_count(w, ids.submesh) == MODELS * SUBMESHES, "%s made %u children", who,
                ecs_component_entity_count(w, ids.submesh));
    BENCH_CHECK(ecs_component_entity_count(w, ids.entity_name) == MODELS * SUBMESHES, "%s named %u children", who,
                ecs_component_entity_count(w, ids.entity_name));
    BENCH_CHECK(ecs_component_entity_count(w, ids.submesh_spawned) == MODELS, "%s tagged %u models", who,
                ecs_component_entity_count(w, ids.submesh_spawned));
}

static void ours(u32) {
    EcsWorld* w = g_world;
    const double t0 = bench_seconds();
    ecs_scope_begin(w);
    ecs_renderer_update(w);
    ecs_flush_frame(w, 1.0f / 60.0f);
    ecs_scope_end(w);
    g_seconds = bench_seconds() - t0;
}

static void peer(u32) {
    EcsWorld* w = g_world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    // The model entities, as a query would give them (not timed).
    std::vector<EcsEntity> models;
    models.reserve(MODELS);
    for (i32 t = 0; t < w->table_count; ++t) {
        EcsTable* table = ecs_table_get(w, t);
        if (!ecs_table_has(table, ids.model_ref)) continue;
        for (i32 r = 0; r < table->rows; ++r) models.push_back(table->entities[r]);
    }
    const double t0 = bench_seconds();
    EcsModelView view;
    const LocalTransform identity = {{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    const EcsSubMeshSpawned tag = {0};
    for (EcsEntity model : models) {
        const EcsModelRef* ref = (const EcsModelRef*)ecs_get(w, model, ids.model_ref);
        if (!ecs_model_view(g_assets, ref->model.handle, &view)) continue;
        for (u32 slot = 0; slot < view.submesh_count; ++slot) {
            const SubMeshBlobAsset* sub = ecs_model_submesh(&view, slot);
            const char* name = blob_string_get(&sub->name);
            EcsSubMesh s = {};
            s.model = model;
            s.slot = slot;
            string64_set_cstr(&s.name, name);
            const EcsParent parent = {model};
            EntityName n;
            string64_set_cstr(&n.name, name[0] ? name : "submesh");
            const EcsEntity e = ecs_new_entity(w);
            ecs_set(w, e, ids.submesh, &s);
            ecs_set(w, e, ids.parent, &parent);
            ecs_set(w, e, ids.local, &identity);
            ecs_set(w, e, ids.entity_name, &n);
        }
        ecs_set(w, model, ids.submesh_spawned, &tag);
    }
    g_seconds = bench_seconds() - t0;
}

int main() {
    AssetSystemDesc ad = {};
    ad.bare = 1;
    g_assets = asset_system_create(&ad);
    g_model = make_model(g_assets);
    BENCH_CHECK(asset_is_ready(g_assets, g_model), "the model asset is not ready");
    const auto timed = [](MCREntryFn fn, const char* who) {
        return [fn, who]() -> double {
            run_on_one_lane(build_world);
            run_on_one_lane(fn);
            check_children(who);
            ecs_world_destroy(g_world);
            g_world = nullptr;
            return g_seconds;
        };
    };
    const BenchRuns runs = bench_alternate(REPS, timed(ours, "the flush"), timed(peer, "one by one"));
    bench_print("children_one_flush_ms", runs.median(0) * 1e3, "ms");
    bench_print("children_one_by_one_ms", runs.median(1) * 1e3, "ms");
    bench_print_ratio("children_flush_time_vs_one_by_one", runs, 0, 1,
                      "peer ecs_new_entity + ecs_set per child", bench_at_most(0.5));
    asset_system_destroy(g_assets);
    return 0;
}
