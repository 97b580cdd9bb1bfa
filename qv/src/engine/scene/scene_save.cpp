// Saving a scene: the entity chunk of every tagged entity and the scene document that points at
// it, under the project's asset folder, and optionally their cooked blobs with cook stamps.
#include <string.h>

#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"

#define SCENE_SAVE_CHUNK_TEXT_BYTES 0x10000u  // 64 KiB
#define SCENE_SAVE_SCENE_TEXT_BYTES 0x1000u   // 4 KiB
#define SCENE_SAVE_ROOT "assets"
#define SCENE_SAVE_INPUTS 64u

#define SCENE_SAVE_MSG_NOT_COOKED "scene save: % did not cook"
#define SCENE_SAVE_MSG_NOT_WRITTEN "scene save: could not write %"

// Reuses the first slot not in use, or else appends one. With slots 0 and 2 in use and 1 free it
// returns 1; with 0 to 2 all in use it grows the array and returns 3. SCENE_IDX_NONE comes back
// once SCENE_MAX_SLOTS slots are taken.
static SceneIdx take_slot(SceneSystem* s) {
    u32 index = 0;
    while (index < s->slots.length && s->slots.items[index].in_use) index++;
    if (index >= SCENE_MAX_SLOTS) return SCENE_IDX_NONE;
    if (index == s->slots.length) {
        s->slots.items = (SceneSlot*)array_grow(s->slots.items, &s->slots.capacity, s->slots.length + 1, sizeof(SceneSlot),
                                                s->slots.max_capacity, s->slots.allocator, 1);
        s->slots.length++;
    }
    // The reset drops whatever an earlier scene left in a reused slot. It has to come before
    // in_use is set, because it clears that flag too.
    s->slots.items[index] = SceneSlot{};
    s->slots.items[index].in_use = 1;
    return (SceneIdx)index;
}

// Lengths are passed in, so x and y may be slices of a longer string. With an empty y and
// separator it serves as a plain terminated copy.
static char* join(Allocator* a, const char* x, u32 xn, const char* y, u32 yn, const char* between) {
    const u32 bn = (u32)strlen(between);
    char* out = (char*)a->alloc(a->user, (u64)xn + bn + yn + 1, 1, 0);
    memcpy(out, x, xn);
    memcpy(out + xn, between, bn);
    memcpy(out + xn + bn, y, yn);
    out[xn + bn + yn] = 0;
    return out;
}

static b32 write_text(const char* path, const StringBuilder* sb) {
    qvtext_make_parent_dir(path);
    return os_write_file(path, sb_data(sb), sb_len(sb));
}

// The output root: "assets", or the catalog's source path of P without its "/P" tail.
static const char* output_root(AssetSystem* assets, const char* p, Allocator* a) {
    char* source = assets ? asset_catalog_resolve(assets, p, a) : nullptr;
    const u32 n = (u32)strlen(p);
    const u32 sn = source ? (u32)strlen(source) : 0;
    // The length test keeps the subtractions from wrapping and demands at least one character of
    // root before the slash. For P "maps/a.scene" (12) and source "game/data/maps/a.scene" (22),
    // source[9] is the slash; cutting there in place leaves "game/data".
    if (sn > n + 1 && source[sn - n - 1] == '/' && strcmp(source + sn - n, p) == 0) {
        source[sn - n - 1] = 0;
        return source;
    }
    return SCENE_SAVE_ROOT;
}

// For "assets/maps/town.v2.qvt" the scene path is "maps/town.v2.qvt", the folder "maps/town.v2",
// the chunk path "maps/town.v2/chunk_0.qvt", and the two files are the scene and chunk paths with
// "assets/" in front. The out strings live as long as the allocator's memory.
void scene_save_paths(const char* path, Allocator* a, SceneSavePaths* out) {
    const char* p = strncmp(path, "assets/", 7) == 0 ? path + 7 : path;
    const u32 n = (u32)strlen(p);
    i32 slash = -1, dot = -1;
    for (u32 i = 0; i < n; ++i) {
        // A slash forgets earlier dots, so a dot in a directory name is not taken for the
        // extension: "v1.2/town" keeps the name "town".
        if (p[i] == '/') slash = (i32)i, dot = -1;
        if (p[i] == '.') dot = (i32)i;
    }
    const u32 name_start = (u32)(slash + 1);
    // A dot that opens the name does not start an extension, so ".town" stays whole instead of
    // giving an empty folder name.
    const u32 name_end = dot > (i32)name_start ? (u32)dot : n;
    out->scene_path = join(a, p, n, "", 0, "");
    out->folder = slash >= 0 ? join(a, p, (u32)slash, p + name_start, name_end - name_start, "/")
                             : join(a, p + name_start, name_end - name_start, "", 0, "");
    out->chunk_path = join(a, out->folder, (u32)strlen(out->folder), "chunk_0.qvt", 11, "/");
    out->chunk_file = join(a, SCENE_SAVE_ROOT, 6, out->chunk_path, (u32)strlen(out->chunk_path), "/");
    out->scene_file = join(a, SCENE_SAVE_ROOT, 6, p, n, "/");
}

// A given type selects the generic text cook; a null type means entity chunk text, which goes to
// the scene system's chunk cooker. With neither a type nor a cooker the blob stays null and the
// call reports failure.
b32 scene_write_cooked(SceneSystem* s, const char* text_path, const char* text, u32 length, const TypeRecord* type,
                       Allocator* a) {
    // The cookers get a private copy with a terminating zero, so the caller's text is neither
    // changed nor required to be terminated.
    char* copy = (char*)a->alloc(a->user, (u64)length + 1, 16, 0);
    memcpy(copy, text, length);
    copy[length] = 0;
    u32 size = 0;
    void* blob = nullptr;
    if (type)
        blob = qvtext_cook_blob(copy, length, type, &size, a);
    else if (s && s->cooker.chunk_text)
        blob = s->cooker.chunk_text(text_path, copy, length, &size, a);
    const char* cooked = blob ? asset_cooked_path(text_path, a) : nullptr;
    if (!blob || !cooked) {
        QV_ERROR("scene", SCENE_SAVE_MSG_NOT_COOKED, text_path);
        return 0;
    }
    qvtext_make_parent_dir(cooked);
    if (!os_write_file(cooked, blob, size)) {
        QV_ERROR("scene", SCENE_SAVE_MSG_NOT_WRITTEN, cooked);
        return 0;
    }
    // The stamp's inputs are type hashes: first the asset type itself, then, for chunk text, those
    // entity_cook_component_hashes adds for the text's components.
    DynArray<u32> inputs = {};
    inputs.allocator = a;
    inputs.items = (u32*)array_grow(nullptr, &inputs.capacity, SCENE_SAVE_INPUTS, sizeof(u32), 0, a, 1);
    *scene_array_push(&inputs) = (u32)reflect_type_hash(type ? type->name : "EntityChunkBlobAsset");
    if (!type) entity_cook_component_hashes(copy, length, &inputs);
    // Reached after the cooked file was written, so a failed cook or write records no stamp.
    cook_cache_record(text_path, cooked, inputs.items, inputs.length);
    return 1;
}

SceneIdx scene_save_default(SceneSystem* s, SceneIdx index, const char* path) { return scene_save(s, index, path, 0); }

// SCENE_IDX_NONE as index asks for a new slot, and the slot used is returned. SCENE_IDX_NONE is
// returned for a null system or path, or when no slot is free.
SceneIdx scene_save(SceneSystem* s, SceneIdx index, const char* path, b32 cook) {
    if (!s || !path) return SCENE_IDX_NONE;
    if (index == SCENE_IDX_NONE) index = take_slot(s);
    if (index == SCENE_IDX_NONE) return index;
    EcsWorld* w = s->world;
    SceneComponentIds ids;
    scene_component_ids(&ids, w);
    ids.scene_idx = ecs_component_register(w, 1, 1, "SceneIdx");
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;

    // Tagged entities without a slot join this one (collected first: setting moves rows).
    const u32 tagged = ecs_query_count(s->tag_query_ref);
    // The query count bounds the list, and the extra element keeps the allocation above zero bytes
    // when nothing is tagged.
    EcsEntity* missing = (EcsEntity*)a->alloc(a->user, sizeof(EcsEntity) * (tagged + 1), 16, 0);
    u32 missing_count = 0;
    EcsIter it;
    ecs_iter_init(&it, s->tag_query_ref);
    while (ecs_iter_next_table(&it)) {
        // Rows of one table share their columns, so a single check settles the whole table.
        // Entities that already carry a SceneIdx keep it.
        if (ecs_table_column_index(it.table, ids.scene_idx) >= 0) continue;
        for (u32 i = 0; i < it.count && missing_count < tagged; ++i) missing[missing_count++] = it.entities[i];
    }
    for (u32 i = 0; i < missing_count; ++i) ecs_set(w, missing[i], ids.scene_idx, &index);

    SceneSavePaths paths;
    scene_save_paths(path, a, &paths);
    const char* root = output_root(s->assets, paths.scene_path, a);
    // Only the two file paths move to the other root. chunk_path stays relative to the root,
    // because it is what the scene document stores.
    if (strcmp(root, SCENE_SAVE_ROOT) != 0) {
        paths.chunk_file = join(a, root, (u32)strlen(root), paths.chunk_path, (u32)strlen(paths.chunk_path), "/");
        paths.scene_file = join(a, root, (u32)strlen(root), paths.scene_path, (u32)strlen(paths.scene_path), "/");
    }
    PrefabPartsMap parts;
    prefab_parts_map_build(s, a, &parts);
    EcsEntity* entities = nullptr;
    u64* sids = nullptr;
    u32 count = 0;
    scene_collect_sorted(w, s->tag_query_ref, &entities, &sids, &count, a);
    u32 kept = 0;
    // The box starts inverted, so the first position found replaces both corners.
    vec3 lo = {3.4e38f, 3.4e38f, 3.4e38f}, hi = {-3.4e38f, -3.4e38f, -3.4e38f};
    b32 any = 0;
    for (u32 i = 0; i < count; ++i) {
        // Live prefab parts are left out of both the chunk and the bounds. The arrays are
        // compacted in place, which works because kept does not run ahead of i.
        if (prefab_is_live_part(w, entities[i])) continue;
        entities[kept] = entities[i];
        sids[kept] = sids[i];
        ++kept;
        const WorldTransform* t = (const WorldTransform*)ecs_get(w, entities[i], ids.world);
        if (!t) continue;
        any = 1;
        lo = {lo.x < t->position.x ? lo.x : t->position.x, lo.y < t->position.y ? lo.y : t->position.y,
              lo.z < t->position.z ? lo.z : t->position.z};
        hi = {hi.x > t->position.x ? hi.x : t->position.x, hi.y > t->position.y ? hi.y : t->position.y,
              hi.z > t->position.z ? hi.z : t->position.z};
    }
    const f32 top_lo = lo.x > lo.y ? (lo.x > lo.z ? lo.x : lo.z) : (lo.y > lo.z ? lo.y : lo.z);
    const f32 low_hi = hi.x < hi.y ? (hi.x < hi.z ? hi.x : hi.z) : (hi.y < hi.z ? hi.y : hi.z);
    vec3 bounds[2] = {lo, hi};
    // Checking the largest minimum and the smallest maximum covers three axes at once. Positions
    // (1,2,3) and (4,0,5) give 3 and 2, so the box stands. The negated comparisons also send a NaN
    // to the zero box.
    if (!any || !(top_lo < 3.4e38f) || !(low_hi > -3.4e38f)) bounds[0] = bounds[1] = vec3{0, 0, 0};

    const SceneRefMap refs = {ids.stable_id, nullptr};
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    scene_write_chunk_text(s, &bb, w, entities, sids, kept, &refs, s->assets, &parts);
    // The buffer is sized from bb.size, so it can be allocated only after the chunk has been
    // written into the builder.
    void* chunk = a->alloc(a->user, bb.size, 16, 1);
    blob_builder_finish_into(&bb, chunk);
    blob_builder_end(&bb);
    StringBuilder sb;
    sb_create(&sb, SCENE_SAVE_CHUNK_TEXT_BYTES, a);
    scene_text_write_chunk(&sb, (const EntityChunkText*)chunk, w, SCENE_TEXT_VERSION, "EntityChunkBlobAsset");
    write_text(paths.chunk_file, &sb);
    if (cook) scene_write_cooked(s, paths.chunk_file, sb_data(&sb), (u32)sb_len(&sb), nullptr, a);

    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    const char* chunk_paths[1] = {paths.chunk_path};
    scene_write_scene_blob(&bb, paths.folder, chunk_paths, bounds, 1);
    void* scene = a->alloc(a->user, bb.size, 16, 1);
    blob_builder_finish_into(&bb, scene);
    blob_builder_end(&bb);
    StringBuilder st;
    sb_create(&st, SCENE_SAVE_SCENE_TEXT_BYTES, a);
    qvtext_write_header(&st, type_table_get("SceneBlobAsset"), scene, SCENE_TEXT_VERSION);
    write_text(paths.scene_file, &st);
    if (cook) scene_write_cooked(s, paths.scene_file, sb_data(&st), (u32)sb_len(&st), type_table_get("SceneBlobAsset"), a);
    // Paths, entity lists, blobs and text live in the scratch memory released here; the log line
    // below uses just kept and the caller's path.
    tctx_temp_end(&scratch.temp);
    QV_INFO("scene", SCENE_MSG_SAVED, kept, path);
    return index;
}
