// Import tests: the type table, a parsed fixture, blob readers and a working folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qv/src/engine/import/gltf_import.h"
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

