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

// A String as text ("" for none).
inline std::string store_text(String s) { return std::string(s.value ? s.value : "", s.len); }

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

// ---------------------------------------------------------------------------
// Packs and jobs

struct StorePackEntry {
    std::string name;
    std::string data;
    u32 mode = 0100644;  // Unix mode kept in the high half of the external attributes
};

// A ZIP archive of stored entries.
inline std::string store_zip(const std::vector<StorePackEntry>& entries) {
    std::string zip, cd;
    auto put16 = [](std::string& s, u32 v) { s += (char)(v & 255), s += (char)(v >> 8 & 255); };
    auto put32 = [&](std::string& s, u32 v) { put16(s, v & 0xFFFF), put16(s, v >> 16); };
    for (const StorePackEntry& e : entries) {
        const u32 offset = (u32)zip.size();
        put32(zip, 0x04034b50), put16(zip, 20), put16(zip, 0), put16(zip, 0), put32(zip, 0), put32(zip, 0);
        put32(zip, (u32)e.data.size()), put32(zip, (u32)e.data.size()), put16(zip, (u32)e.name.size()), put16(zip, 0);
        zip += e.name + e.data;
        put32(cd, 0x02014b50), put16(cd, 0x031E), put16(cd, 20), put16(cd, 0), put16(cd, 0), put32(cd, 0), put32(cd, 0);
        put32(cd, (u32)e.data.size()), put32(cd, (u32)e.data.size()), put16(cd, (u32)e.name.size());
        put16(cd, 0), put16(cd, 0), put16(cd, 0), put16(cd, 0), put32(cd, e.mode << 16), put32(cd, offset);
        cd += e.name;
    }
    const u32 cd_offset = (u32)zip.size();
    zip += cd;
    put32(zip, 0x06054b50), put16(zip, 0), put16(zip, 0), put16(zip, (u32)entries.size()), put16(zip, (u32)entries.size());
    put32(zip, (u32)cd.size()), put32(zip, cd_offset), put16(zip, 0);
    return zip;
}

std::string store_sha512_hex(const std::string& bytes);

struct StoreTestComponent {
    std::string name;
    std::string url;
    std::string sha512;
    u64 size_bytes;
    bool required = true;
};

// Components cooked from a release document into the arena.
const QvReleaseComponent* store_components(StoreTestArena& arena, const std::vector<StoreTestComponent>& list);
// A component record for a pack served at url.
inline StoreTestComponent store_component_for(const std::string& name, const std::string& url, const std::string& pack,
                                              bool required = true) {
    return StoreTestComponent{name, url, store_sha512_hex(pack), pack.size(), required};
}
// Polls until the job ends (bounded); its last status.
u32 store_run_job(StoreJob* job, int timeout_ms = 20000);
