// vovurov_cook <out> <file>...: cooks the game's data at build time into the tree the game reads
// ("<out>/cooked/..."): engine primitive models (.glb) become engine/primitives/<name>/<name>.qva;
// text documents (.qvt) under an assets/ folder are cooked by the type their header names into
// the same path below cooked/ (assets/vovurov/materials/stage_grass.qvt becomes
// cooked/vovurov/materials/stage_grass.qva), entity chunks by the entity cook (a font family is a
// document too); fonts (.ttf) under an assets/ folder by the font cook into the cooked font the
// ".ttf" mapper names (assets/vovurov/fonts/f/f.ttf becomes cooked/vovurov/fonts/f/f.qva with its
// page cooked/vovurov/fonts/f/f.p000.qva); and the standard material's shader and its compiled
// variants (plain, G-buffer, temporal upscaler; for the game's materials and for every kind the
// import of a dropped model makes) with the cut-out shadow pass of its alpha-tested materials,
// built into the program, are written where material assets look for them; last the catalog of
// everything cooked ("cooked/catalog.qva").
// Exits 1 when anything could not be cooked or written.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/cook_paths.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/engine/font/font_cook.h"
#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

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

// A path as the cook's lines show it: its control bytes escaped, so that a file name cannot start
// a line of its own.
static std::string shown(const char* path) {
    const size_t n = strlen(path);
    std::string out(n * 4 + 1, '\0');  // each byte at most "\xNN"
    out.resize(log_escape_controls(path, n, 0, out.data(), (u32)out.size()));
    return out;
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
        fprintf(stderr, "vovurov_cook: %s has no type line\n", shown(src).c_str());
        return false;
    }
    if (strcmp(type.value, "EntityChunkBlobAsset") != 0) {
        const TypeRecord* record = type_table_get(type.value);
        if (!record) fprintf(stderr, "vovurov_cook: %s: no type %s\n", shown(src).c_str(), shown(type.value).c_str());
        return record && qvtext_cook_file(src, dst.c_str(), record);
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    u32 size = 0;
    void* blob = entity_cook_scene_chunk(src, text.data(), (u32)text.size(), &size, &scratch.allocator);
    const bool ok = blob && write_bytes(dst, blob, size);
    tctx_temp_end(&scratch.temp);
    if (!blob) fprintf(stderr, "vovurov_cook: %s did not cook\n", shown(src).c_str());
    return ok;
}

static bool ends_with(const char* s, const char* suffix) {
    const size_t n = strlen(s), k = strlen(suffix);
    return n >= k && strcmp(s + n - k, suffix) == 0;
}

static bool write_blob(const std::string& path, const void* blob) {
    return blob && write_bytes(path, blob, (u32)((const BlobAssetHeader*)blob)->asset_size);
}

// One cooked file: its path below the output folder ("cooked/...") and its source (may be empty).
struct Cooked {
    std::string path, source;
};

// The standard material's compiled variants, named as a material asset in each renderer mode a
// game may start (plain, the G-buffer, the temporal upscaler) looks for them (the variant hash of
// its keywords with the renderer's): the game's own materials carry no keywords, while a model
// dropped on the window imports materials with the keywords of the renderer features they take
// part in, skinned or not and by alpha mode. One compiled variant per mode and kind draws them
// all: cut-out and blended surfaces differ by the material's values and render state, not by code.
static bool write_standard_variants(const std::string& root, std::vector<Cooked>* files) {
    struct Mode {
        b32 gbuffer, taau;
        const ShaderVariantBlobAsset* blob[2];  // static, skinned
    };
    const Mode modes[] = {{0, 0, {standard_static_variant_blob(), standard_skinned_variant_blob()}},
                          {1, 0, {standard_static_gbuffer_variant_blob(), standard_skinned_gbuffer_variant_blob()}},
                          {1, 1, {standard_static_taau_variant_blob(), standard_skinned_taau_variant_blob()}}};
    // The keyword sets: none (the game's materials), then each the import gives.
    struct Keywords {
        const char* list[MATERIAL_KEYWORDS_MAX];
        u32 count;
        u32 skinned;
    };
    std::vector<Keywords> sets(1, Keywords{});
    for (u32 skinned = 0; skinned < 2; skinned++) {
        for (u32 alpha : {GLTF_ALPHA_OPAQUE, GLTF_ALPHA_MASK, GLTF_ALPHA_BLEND}) {
            Keywords k = {};
            k.count = gltf_standard_keywords(skinned, alpha, k.list);
            material_keywords_sort(k.list, k.count);
            k.skinned = skinned;
            sets.push_back(k);
        }
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    bool ok = true;
    for (const Mode& m : modes) {
        for (Keywords k : sets) {
            k.count = material_keywords_add_renderer(k.list, k.count, m.gbuffer, m.taau, 0, &scratch.allocator);
            const u64 hash = material_variant_hash(k.list, k.count);
            const char* path = renderer_shader_asset_path("standard", hash, &scratch.allocator);
            ok = write_blob(root + path, m.blob[k.skinned]) && ok;
            files->push_back({path, ""});
        }
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

// The shadow pass the import of a dropped model gives its alpha-tested materials: its material
// shader (the standard material's words, which the pass reads) and its compiled variant. Shadow
// passes take no keywords, so the variant is the one file of that shader, the one its source names.
static bool write_cutout_shadow(const std::string& root, std::vector<Cooked>* files) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const String stem = renderer_shader_name_from_path(GLTF_STANDARD_SHADOW_CUTOUT_SHADER, &scratch.allocator);
    const std::string shader = "cooked/shaders/" + std::string(stem.value, stem.len) + "_material.qva";
    const std::string variant =
        renderer_shader_asset_path(std::string(stem.value, stem.len).c_str(), 0, &scratch.allocator);
    tctx_temp_end(&scratch.temp);
    bool ok = write_blob(root + shader, material_shader_blob_standard());
    ok = write_blob(root + variant, standard_shadow_cutout_variant_blob()) && ok;
    files->push_back({shader, ""});
    files->push_back({variant, ""});
    return ok;
}

// A font cooked beside the name the ".ttf" mapper gives its source: the font and its pages.
static bool cook_font(const char* src, const std::string& source, const std::string& root, std::vector<Cooked>* files) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    CookSettings settings;
    const char* mapped = cook_output_path(cook_settings_default(&settings), source.c_str(), &scratch.allocator);
    const std::string base = mapped ? std::string(mapped, strlen(mapped) - 4) : std::string();  // without ".qva"
    FontCookResult r;
    const bool ok = !base.empty() && font_cook_file(src, base.c_str(), root.c_str(), &r, &scratch.allocator);
    // A font that did not cook has said why in one line of the font cook's (a hostile one is the
    // source's refusal): a second line here would only say less.
    if (ok) {
        files->push_back({r.blob_path, source});
        const StringBlob* pages = (const StringBlob*)((const u8*)&r.blob->page_paths + r.blob->page_paths.offset);
        for (u32 p = 0; p < r.page_count; p++) files->push_back({blob_string_get(&pages[p]), source});
    } else if (base.empty()) {
        fprintf(stderr, "vovurov_cook: %s did not cook\n", shown(src).c_str());
    }
    tctx_temp_end(&scratch.temp);
    return ok;
}

// The catalog of the cooked files ("cooked/catalog.qva"): each one's path, the root type its
// header names and its source.
static bool write_catalog(const std::string& root, const std::vector<Cooked>& files) {
    std::vector<u64> types;
    for (const Cooked& f : files) {
        std::string bytes;
        if (!read_text((root + f.path).c_str(), &bytes) || bytes.size() < sizeof(BlobAssetHeader)) {
            fprintf(stderr, "vovurov_cook: %s was not written\n", shown(f.path.c_str()).c_str());
            return false;
        }
        types.push_back(((const BlobAssetHeader*)bytes.data())->asset_type_hash);
    }
    BlobBuilder bb = blob_builder_begin(0);
    AssetCatalogBlob* catalog = (AssetCatalogBlob*)blob_builder_alloc(&bb, sizeof(AssetCatalogBlob), 8);
    AssetCatalogEntryBlob* entries = (AssetCatalogEntryBlob*)blob_builder_alloc_array(
        &bb, &catalog->entries, sizeof(AssetCatalogEntryBlob), 8, reflect_type_hash("AssetCatalogEntryBlob"),
        (u32)files.size());
    for (size_t i = 0; i < files.size(); i++) {
        blob_builder_push_string(&bb, &entries[i].path, files[i].path.data(), (u32)files[i].path.size());
        entries[i].type_id = types[i];
        blob_builder_push_string(&bb, &entries[i].source_path, files[i].source.data(), (u32)files[i].source.size());
    }
    blob_header_init(&bb, &catalog->header, type_table_get("AssetCatalogBlob"));
    void* blob = blob_builder_linearize(&bb);
    const bool ok = blob && write_blob(root + "cooked/catalog.qva", blob);
    blob_builder_end(&bb);
    return ok;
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
    const std::string root = std::string(argv[1]) + "/";
    const std::string out = root + "cooked/";
    std::vector<Cooked> files;
    bool ok = true;
    for (int i = 2; i < argc; i++) {
        const char* at = strstr(argv[i], "assets/");
        const std::string source = at ? std::string(at) : std::string();
        if (ends_with(argv[i], ".glb")) {
            ok = glb_import(argv[i], "engine/primitives/", nullptr, nullptr, out.c_str()) && ok;
            const char* base = strrchr(argv[i], '/');
            const std::string file = base ? base + 1 : argv[i];
            const std::string name = file.substr(0, file.size() - 4);
            files.push_back({"cooked/engine/primitives/" + name + "/" + name + ".qva", source});
        } else if (ends_with(argv[i], ".ttf") && !source.empty()) {
            ok = cook_font(argv[i], source, root, &files) && ok;
        } else if (ends_with(argv[i], ".qvt") && !cooked_name(argv[i]).empty()) {
            ok = cook_document(argv[i], out + cooked_name(argv[i])) && ok;
            files.push_back({"cooked/" + cooked_name(argv[i]), source});
        } else {
            fprintf(stderr, "vovurov_cook: no cook for %s\n", shown(argv[i]).c_str());
            ok = false;
        }
    }
    ok = write_blob(out + "shaders/standard_material.qva", material_shader_blob_standard()) && ok;
    files.push_back({"cooked/shaders/standard_material.qva", ""});
    ok = write_standard_variants(root, &files) && ok;
    ok = write_cutout_shadow(root, &files) && ok;
    ok = ok && write_catalog(root, files);
    return ok ? 0 : 1;
}
