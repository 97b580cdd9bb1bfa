// Store tests: documents written as text, install trees, and a lane context with
// the registered types.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv/src/engine/store/engine_store.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_dir.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

// test_write_file after creating the file's folders.
inline void store_write(const std::string& path, const std::string& bytes) {
    os_directory_create(path.substr(0, path.rfind('/')).c_str());
    test_write_file(path, bytes);
}

inline std::string store_quote(const std::string& s) { return "\"" + s + "\""; }

inline std::string store_manifest_doc(const std::string& version, const std::string& mode = "") {
    return "type QvSdkManifest\nversion 1\n---\nversion " + store_quote(version) +
           "\ngit_sha \"abc123\"\nbuilt_at \"2026-01-01\"\nplatform \"linux\"\nmode " + store_quote(mode) + "\n";
}

inline std::string store_list_text(const std::vector<std::string>& items) {
    std::string s = std::to_string(items.size());
    for (const std::string& i : items) s += " " + store_quote(i);
    return s;
}

inline std::string store_receipt_doc(const std::string& name, const std::vector<std::string>& files,
                                     const std::vector<std::string>& prune = {}) {
    return "type QvComponentReceipt\nversion 1\n---\nname " + store_quote(name) +
           "\nversion \"1.4\"\ngit_sha \"def456\"\nbuilt_at \"2026-02-02\"\nfiles " + store_list_text(files) +
           "\nprune_dirs " + store_list_text(prune) + "\n";
}

// <root>/<folder> with a manifest of version and mode.
inline std::string store_make_install(const std::string& root, const std::string& folder, const std::string& version,
                                      const std::string& mode = "") {
    const std::string dir = root + "/" + folder;
    store_write(dir + "/qvsdk.qvt", store_manifest_doc(version, mode));
    return dir;
}

// Every test runs on a lane context with the engine's types registered.
class StoreTest : public testing::Test {
protected:
    void SetUp() override { reflect_test_types_ready(); }
    TestLaneScope lane;
};

// An arena with its allocator for results.
struct StoreTestArena {
    StoreTestArena() : arena(arena_create_raw(1ull << 30, 0)) { arena_allocator(&allocator, arena); }
    ~StoreTestArena() { arena_destroy(arena); }
    Arena* arena;
    Allocator allocator;
};
