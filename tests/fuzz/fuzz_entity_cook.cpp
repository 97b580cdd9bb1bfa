// Entity text from outside through the scene chunk and prefab cooks: whatever the text, a chunk
// or prefab the cooks return must pass the scene module's chunk check. Texts that name component
// types other than the scene and transform components are left out (other types' field rules
// are their own modules' business).
#include <string.h>

#include <string>

#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

bool allowed(const std::string& name) {
    static const char* const names[] = {"LocalTransform", "WorldTransform",    "EcsParent",     "EcsStableId",
                                        "SceneEntityTag", "EcsPrefabInstance", "EcsPrefabPart", "EcsPreviousParent"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Every type named after "component" or as the third word of an "override" line is allowed.
bool names_known_types_only(const char* text, size_t size) {
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        std::string words[3];
        u32 n = 0;
        for (size_t i = at; i < end && n < 3;) {
            while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
            size_t j = i;
            while (j < end && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
            if (j > i) words[n++] = std::string(text + i, j - i).substr(0, 63);
            i = j;
        }
        if (n >= 2 && words[0] == "component" && !allowed(words[1])) return false;
        if (n >= 3 && words[0] == "override" && !allowed(words[2])) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size > QV_KB(256) || !names_known_types_only((const char*)data, size)) return 0;
    Allocator al = fuzz_allocator();
    u32 out = 0;
    if (void* chunk = scene_cook_text("fuzz", (const char*)data, (u32)size, &out, &al))
        FUZZ_CHECK(scene_chunk_validate(chunk, out, "EntityChunkBlobAsset", "fuzz"));
    if (void* prefab = prefab_cook_text("fuzz", (const char*)data, (u32)size, &out, &al))
        FUZZ_CHECK(scene_chunk_validate(prefab, out, "PrefabBlobAsset", "fuzz"));
    fuzz_end_input();
    return 0;
}
