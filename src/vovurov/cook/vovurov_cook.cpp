// vovurov_cook <out> <file>...: cooks the game's data at build time into the tree the game reads
// ("<out>/cooked/..."): engine primitive models (.glb) become engine/primitives/<name>/<name>.qva,
// material documents (.qvt) vovurov/materials/<name>.qva, and the standard material's shader and
// its compiled variant, built into the program, are written where material assets look for them.
// Exits 1 when anything could not be written.
#include <stdio.h>
#include <string.h>

#include <string>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

static std::string stem_of(const char* path) {
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = strrchr(name, '.');
    return dot ? std::string(name, (size_t)(dot - name)) : std::string(name);
}

static bool ends_with(const char* s, const char* suffix) {
    const size_t n = strlen(s), k = strlen(suffix);
    return n >= k && strcmp(s + n - k, suffix) == 0;
}

static bool write_blob(const std::string& path, const void* blob) {
    if (!blob || !qvtext_make_parent_dir(path.c_str())) return false;
    const BlobAssetHeader* h = (const BlobAssetHeader*)blob;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(blob, 1, (size_t)h->asset_size, f) == (size_t)h->asset_size;
    return fclose(f) == 0 && ok;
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
        } else if (ends_with(argv[i], ".qvt")) {
            const std::string dst = out + "vovurov/materials/" + stem_of(argv[i]) + ".qva";
            ok = qvtext_cook_file(argv[i], dst.c_str(), type_table_get("MaterialBlobAsset")) && ok;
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
