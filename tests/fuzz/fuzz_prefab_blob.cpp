// Cooked prefab blobs from outside, as their own root: registered with the asset system as a
// PrefabBlobAsset (the header stamped so the fuzzer works on the contents), indexed and
// instantiated twice into a fresh world by the run-time instantiation, which checks the chunk
// itself. Chunks naming components other than the scene and transform ones are left out (other
// types' field rules are their own modules' business).
// Besides memory safety: an instantiation either spawns both instances, each root alive, or
// nothing at all.
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "tests/fuzz/fuzz_blob_support.h"
#include "tests/fuzz/fuzz_scene_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AssetSystem* assets = fuzz_bare_assets();
    if (size < sizeof(PrefabBlobAsset) || size > QV_KB(256)) return 0;
    // What the scene code reads the chunk with, first: the instantiation repeats it.
    void* copy = fuzz_blob_copy(data, size, "PrefabBlobAsset");
    if (!copy) return 0;
    PrefabBlobAsset* p = (PrefabBlobAsset*)copy;
    const b32 usable = scene_chunk_validate(copy, size, "PrefabBlobAsset", "fuzz") &&
                       fuzz_chunk_known_columns_only(&p->chunk);
    if (usable) {
        void* bytes = asset_try_alloc(assets, size);
        FUZZ_CHECK(bytes);
        memcpy(bytes, copy, size);
        const AssetHandle h = asset_register_blob(assets, "fuzz/prefab.qva", bytes, (u32)size, "PrefabBlobAsset");
        FUZZ_CHECK(asset_is_ready(assets, h));

        EcsWorld* w = ecs_world_create(nullptr);
        Allocator al = fuzz_allocator();
        SceneSystem scenes;
        scene_init(&scenes, w, assets, &al);
        EcsEntity out[2] = {};
        const u64 sids[2] = {1000, 2000};
        PrefabInstantiateDesc d = {};
        d.prefab = h;
        d.count = 2;
        d.stable_ids = sids;
        d.scene = SCENE_IDX_NONE;
        d.out_entities = out;
        const u32 made = prefab_instantiate(&scenes, &d);
        FUZZ_CHECK(made == 0 || made == 2);
        for (u32 i = 0; i < made; i++) FUZZ_CHECK(ecs_is_alive(w, out[i]));
        scene_shutdown(&scenes);
        for (u32 i = 0; i < scenes.slots.length; ++i) scene_slot_release(&scenes.slots.items[i]);
        scene_slot_release(&scenes.none_slot);
        ecs_world_destroy(w);
        asset_release(assets, h);
        // The registration requested the prefab's dependencies: a frame takes the released
        // requests off the queue, as the game's frames do.
        asset_lane_update(assets, 0);
        asset_commit(assets, 1);
    }
    free(copy);
    fuzz_end_input();
    return 0;
}
