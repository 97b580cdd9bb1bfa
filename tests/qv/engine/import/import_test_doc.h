// Import tests: the type table, a parsed fixture, blob readers and a working folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/src/engine/import/gltf_import.h"
#include "qv/src/engine/rendering/renderer_shader_blob.h"
#include "qv/src/lib/reflect.h"
#include "tests/qv/engine/import/gltf_fixture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/test_files.h"

inline void import_test_types() {
    static const bool done = [] {
        if (!type_table_is_finalized()) {
            engine_register_types();
            type_table_finalize();
        }
        return true;
    }();
    (void)done;
}

struct Parsed {
    TestArena arena;
    GltfImport imp{};
    std::vector<u8> bytes;
    bool ok = false;
    // text: the fixture as glTF JSON rather than GLB (a file whose buffer is not read).
    Parsed(const GltfFixture& f, f32 scale = 1.0f, bool text = false) : bytes(f.glb()) {
        if (text) {
            std::string j = f.json();
            bytes.assign(j.begin(), j.end());
        }
        GltfImportDesc d = {};
        d.path = "models/hero.glb";
        d.bytes = bytes.data();
        d.size = (u32)bytes.size();
        d.scale = scale;
        ok = gltf_import_parse(&d, &imp, &arena.allocator);
    }
};

template <typename T>
inline const T* blob_items(const BlobPtr& p) {
    return (const T*)((const u8*)&p + p.offset);
}

inline std::string blob_str(const StringBlob& s) { return s.len ? std::string((const char*)&s + s.offset, s.len) : ""; }

// Runs in a fresh folder as the working directory.
struct ImportFolder {
    std::string dir, previous;
    ImportFolder() : dir(qv_test_make_temp_dir("import")) {
        char buf[4096];
        previous = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~ImportFolder() { (void)!chdir(previous.c_str()); }
};

// Writes a whole file, its folders first.
inline void write_at(const std::string& path, const std::string& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    test_write_file(path, bytes);
}


// A cooked material shader blob with the properties "color" (colour) and "albedo" (texture), and
// with emission_map its "emission_map" (texture) too.
inline std::vector<u8> import_test_material_shader(bool emission_map = false) {
    BlobBuilder b;
    blob_builder_begin_with(&b, 0, nullptr);
    auto* root = (MaterialShaderBlobAsset*)blob_builder_alloc(&b, sizeof(MaterialShaderBlobAsset), 8);
    auto* p = (MaterialShaderPropertyBlob*)blob_builder_alloc_array(
        &b, &root->properties, sizeof(MaterialShaderPropertyBlob), 4, reflect_type_hash("MaterialShaderPropertyBlob"),
        emission_map ? 3 : 2);
    blob_builder_push_string(&b, &p[0].name, "color", 5);
    p[0].type = MAT_PROP_COLOR4;
    blob_builder_push_string(&b, &p[1].name, "albedo", 6);
    p[1].type = MAT_PROP_TEXTURE;
    if (emission_map) {
        blob_builder_push_string(&b, &p[2].name, "emission_map", 12);
        p[2].type = MAT_PROP_TEXTURE;
    }
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.version = MODEL_BLOB_VERSION;
    root->header.asset_type_hash = reflect_type_hash("MaterialShaderBlobAsset");
    root->header.dependencies.type_size = sizeof(StringBlob);
    root->header.dependencies.typehash = reflect_type_hash("StringBlob");
    root->header.asset_size = b.size;
    TestArena out;
    void* bytes = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, &out.allocator, &bytes, &size);
    return std::vector<u8>((u8*)bytes, (u8*)bytes + size);
}
