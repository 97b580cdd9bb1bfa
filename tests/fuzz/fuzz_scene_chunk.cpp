// Cooked entity chunks from outside: the chunk check over arbitrary bytes, and every chunk it
// accepts spawned into a fresh world, references remapped. Nothing the check lets through may
// lead the spawn outside the bytes (the sanitizers catch that) or past the entities it reserved.
// Components that a scene refuses by design (the serialisable-field assertions) are kept out by
// spawning only chunks whose columns name the scene and transform components, or nothing known.
#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/scene/scene.h"
#include "tests/fuzz/fuzz_scene_support.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void spawn(const EntityChunkBlobAsset* chunk) {
    EcsWorld* w = ecs_world_create(nullptr);
    Allocator al = fuzz_allocator();
    SceneSystem scenes;
    scene_init(&scenes, w, nullptr, &al);
    EcsEntity out[16];
    FUZZ_CHECK(scene_spawn_chunk_ex(&scenes, chunk, nullptr, 0, 0, 1, 1, out, 16) == chunk->entity_count);
    // Every stored row became one entity with its stable id (nested instances stay plain: no assets).
    const u64 sid = ecs_component_find_by_hash(w, reflect_type_hash("EcsStableId"));
    FUZZ_CHECK(ecs_component_entity_count(w, sid) == chunk->entity_count);
    for (u32 i = 0; i < chunk->entity_count && i < 16; i++) FUZZ_CHECK(ecs_is_alive(w, out[i]));
    scene_shutdown(&scenes);
    scene_slot_release(&scenes.none_slot);
    ecs_world_destroy(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size > QV_MB(1)) return 0;
    // Read in place from 16-aligned memory of the exact size, so reads past the end show.
    void* bytes = nullptr;
    if (posix_memalign(&bytes, 16, size ? size : 1) != 0) return 0;
    if (size) memcpy(bytes, data, size);
    if (scene_chunk_validate(bytes, size, "EntityChunkBlobAsset", "fuzz") &&
        fuzz_chunk_known_columns_only((const EntityChunkBlobAsset*)bytes) && ((const EntityChunkBlobAsset*)bytes)->entity_count) {
        spawn((const EntityChunkBlobAsset*)bytes);
    }
    free(bytes);
    fuzz_end_input();
    return 0;
}
