// vovurov_cook <out> <file>...: cooks the game's data at build time into the tree the game reads
// ("<out>/cooked/..."): engine primitive models (.glb) become engine/primitives/<name>/<name>.qva;
// text documents (.qvt) under an assets/ folder are cooked by the type their header names into
// the same path below cooked/ (assets/vovurov/materials/stage_grass.qvt becomes
// cooked/vovurov/materials/stage_grass.qva), entity chunks by the entity cook; and the standard
// material's shader and its compiled variant, built into the program, are written where material
// assets look for them. Exits 1 when anything could not be cooked or written.
#include <stdio.h>
#include <string.h>

#include <string>

#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// The document's path below the last "assets/" folder, with the extension .qva; empty without one.
static std::string cooked_name(const char* path) {
    const char* root = nullptr;
    for (const char* at = strstr(path, "assets/"); at; at = strstr(at + 1, "assets/")) {
        if (at == path || at[-1] == '/') root = at + 7;
    }
    if (!root) return std::string();
    const std::string rel(root);
    return rel.substr(0, rel.size() - 4) + ".qva";
}

static bool read_text(const char* path, std::string* out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    return fclose(f) == 0;
}

static bool write_bytes(const std::string& path, const void* data, u32 size) {
    if (!qvtext_make_parent_dir(path.c_str())) return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// A text document cooked by the type its header names.
static bool cook_document(const char* src, const std::string& dst) {
    std::string text;
    String64Bytes type = {};
    if (!read_text(src, &text) || !qvtext_read_type_name(text.data(), (u32)text.size(), &type)) {
        fprintf(stderr, "vovurov_cook: %s has no type line\n", src);
        return false;
    }
    if (strcmp(type.value, "EntityChunkBlobAsset") != 0) {
        const TypeRecord* record = type_table_get(type.value);
        if (!record) fprintf(stderr, "vovurov_cook: %s: no type %s\n", src, type.value);
        return record && qvtext_cook_file(src, dst.c_str(), record);
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32 size = 0;
    void* blob = entity_cook_scene_chunk(src, text.data(), (u32)text.size(), &size, &scratch.allocator);
    const bool ok = blob && write_bytes(dst, blob, size);
    tctx_temp_end(&scratch.temp);
    if (!blob) fprintf(stderr, "vovurov_cook: %s did not cook\n", src);
    return ok;
}

static bool ends_with(const char* s, const char* suffix) {
    const size_t n = strlen(s), k = strlen(suffix);
    return n >= k && strcmp(s + n - k, suffix) == 0;
}

static bool write_blob(const std::string& path, const void* blob) {
    return blob && write_bytes(path, blob, (u32)((const BlobAssetHeader*)blob)->asset_size);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: vovurov_cook <out> <file>...\n");
        return 2;
    }
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(512), QV_MB(1));
    tctx_set(&ctx);
    engine_register_types();
    type_table_finalize();
    const std::string out = std::string(argv[1]) + "/cooked/";
    bool ok = true;
    for (int i = 2; i < argc; i++) {
        if (ends_with(argv[i], ".glb")) {
            ok = glb_import(argv[i], "engine/primitives/", nullptr, nullptr, out.c_str()) && ok;
        } else if (ends_with(argv[i], ".qvt") && !cooked_name(argv[i]).empty()) {
            ok = cook_document(argv[i], out + cooked_name(argv[i])) && ok;
        } else {
            fprintf(stderr, "vovurov_cook: no cook for %s\n", argv[i]);
            ok = false;
        }
    }
    const std::string backend = renderer_shader_backend_name();
    ok = write_blob(out + "shaders/standard_material.qva", material_shader_blob_standard()) && ok;
    ok = write_blob(out + "shaders/standard_" + backend + ".qva", standard_static_variant_blob()) && ok;
    return ok ? 0 : 1;
}
