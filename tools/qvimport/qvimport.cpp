// qvimport <model> [prefix] [root]: imports one glTF or GLB model into the asset tree
// (root, default "assets/", plus prefix plus the model's name); exits 1 on failure.
// The cooked material shaders are read from "cooked/shaders" in the working folder or, as the game
// finds its data, beside the program.
#include <stdio.h>
#include <string.h>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_env.h"

static const char k_usage[] =
    "usage: qvimport <model> [prefix] [root]\n"
    "  Imports one .glb, .gltf or .vrm model: its images, textures, materials, model and\n"
    "  animations go below root (default \"assets/\") plus prefix plus the model's name, the\n"
    "  texture and material documents below \"assets/\" plus prefix plus the model's name.\n"
    "  Materials are built with the cooked shaders of \"cooked/shaders\", taken from the working\n"
    "  folder or, when it has neither \"cooked\" nor \"assets\", from beside this program, as the\n"
    "  game finds its data (paths below \"assets/\" then lie there too).\n"
    "  --help  prints this and exits\n";

// The folder the cooked data is read from, as the game finds it: the working folder when it holds
// "cooked/shaders", else the program's own folder when that does. Without either, says where it
// looked (a model without materials still imports) and returns 0.
static int find_cooked_data() {
    if (os_file_exists("cooked/shaders")) return 1;
    // A working folder with an asset tree of its own keeps it: the import reads and writes there.
    const b32 own_tree = os_file_exists("cooked") || os_file_exists("assets");
    char dir[1024];
    const u32 n = os_exe_path(dir, sizeof dir - 16);
    char* slash = n ? strrchr(dir, '/') : nullptr;
    if (slash && slash != dir) {
        strcpy(slash, "/cooked/shaders");
        const b32 found = os_file_exists(dir);
        *slash = 0;
        if (found && !own_tree && os_set_content_dir(dir)) {
            printf("qvimport: cooked data from %s\n", dir);
            return 1;
        }
    }
    if (slash && slash != dir && own_tree) {
        fprintf(stderr, "qvimport: warning: no cooked shaders in cooked/shaders of the working folder, whose asset "
                "tree is its own, so those in %s/cooked/shaders are not used; models with materials will not "
                "import\n", dir);
    } else {
        fprintf(stderr, "qvimport: warning: no cooked shaders in cooked/shaders of the working folder nor in "
                "%s/cooked/shaders; models with materials will not import; build the game's data (the "
                "vovurov_data target)\n", slash && slash != dir ? dir : "the program's folder");
    }
    return 0;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(k_usage, stdout);
            return 0;
        }
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        fputs(k_usage, stderr);
        return 2;
    }
    os_init();
    // The import's scratch lives in the lane's temporary arenas, sized for large models.
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_GB(4), QV_MB(1));
    tctx_set(&ctx);
    engine_register_types();
    type_table_finalize();
    find_cooked_data();
    const char* prefix = argc > 2 ? argv[2] : "";
    const char* root = argc > 3 ? argv[3] : nullptr;
    return glb_import(argv[1], prefix, nullptr, nullptr, root) ? 0 : 1;
}
