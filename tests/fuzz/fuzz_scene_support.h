// What the scene fuzz targets share: the filter that keeps cooked chunks to the components a
// scene spawns without other modules' field rules.
#pragma once

#include "qv/src/engine/scene/scene.h"

// 1 when every column of the chunk names the scene and transform components, or a type the table
// does not know (dropped by the spawn). Components that a scene refuses by design (the
// serialisable-field assertions) are kept out this way.
inline b32 fuzz_chunk_known_columns_only(const EntityChunkBlobAsset* chunk) {
    static const char* const allowed[] = {"LocalTransform", "WorldTransform",    "EcsParent",        "EcsStableId",
                                          "SceneEntityTag", "EcsPrefabInstance", "EcsPrefabPart", "EcsPreviousParent",
                                          "ParentToWorldTransform"};
    u32 blocks = 0;
    const SceneChunkBlock* b = scene_chunk_blocks(chunk, &blocks);
    for (u32 i = 0; i < blocks; i++) {
        u32 n = 0;
        const SceneChunkColumn* c = scene_block_columns(&b[i], &n);
        for (u32 k = 0; k < n; k++) {
            if (c[k].stable_type_hash > 0xFFFFFFFFull || !type_table_get_by_hash((u32)c[k].stable_type_hash)) continue;
            b32 ok = 0;
            for (const char* name : allowed) ok |= c[k].stable_type_hash == reflect_type_hash(name);
            if (!ok) return 0;
        }
    }
    return 1;
}
