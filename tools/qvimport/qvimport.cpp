// qvimport <model> [prefix] [root]: imports one glTF or GLB model into the asset tree
// (root, default "assets/", plus prefix plus the model's name); exits 1 on failure.
#include <stdio.h>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: qvimport <model> [prefix] [root]\n");
        return 2;
    }
    // The import's scratch lives in the lane's temporary arenas, sized for large models.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(4), QV_MB(1));
    tctx_set(&ctx);
    engine_register_types();
    type_table_finalize();
    const char* prefix = argc > 2 ? argv[2] : "";
    const char* root = argc > 3 ? argv[3] : nullptr;
    return glb_import(argv[1], prefix, nullptr, nullptr, root) ? 0 : 1;
}
