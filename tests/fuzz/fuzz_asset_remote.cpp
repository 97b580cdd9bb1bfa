// The asset system over a remote root: the catalog fetch and a cooked asset, each answered by a
// loopback peer (served from the waiting loop) with response bytes from the input, parsed by the
// program's HTTP client and handled by the asset system as a server's answers are (status and
// body checks, the blob checks, the type's dependencies, which go to the peer too, and its load). The first byte picks
// the asset's type; the next two (little-endian) give the length of the catalog's response; the
// rest answers every other path. Besides memory safety: every request settles (the peer always
// closes) as ready or failed, and an indexed catalog contains each path it lists.
//
// The heaps of every input's system sit in one reservation of the process's: mapping, faulting in
// and unmapping fresh address space per input (each unmapping flushes the TLB of every processor
// the network workers ran on) cost more than the input itself. After each input the reservation is
// made fresh again (every page the system wrote zeroed, then the whole range inaccessible), so the
// next system finds it as a new reservation: reading zero, nothing committed.
#include <sched.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"
#include "tests/fuzz/fuzz_http_peer.h"

namespace {

const char* const k_types[] = {"AudioClipBlobAsset", "UIFontFamilyBlobAsset", "VfxBlobAsset",
                               "SceneBlobAsset", "AssetCatalogBlob"};
const u32 k_type_count = sizeof k_types / sizeof k_types[0];

#define ASSET_SYSTEM_FUZZ_HEAPS 2u  // the system heap and the one lane's

b32 settled(AssetSystem* a, AssetHandle h) {
    const u32 s = asset_get_state(a, h);
    return s == ASSET_STATE_READY || s == ASSET_STATE_FAILED;
}

// The heaps' reservation, made on the first call for systems created from d.
u8* heap_reservation(const AssetSystemDesc* d, u64* size) {
    static const u64 bytes = asset_system_heap_bytes(d);
    static u8* memory = (u8*)os_mem_reserve(bytes);
    FUZZ_CHECK(memory != nullptr && asset_system_heap_bytes(d) == bytes);
    *size = bytes;
    return memory;
}

// The ranges the system's heaps have committed: each heap's record and the committed prefix of
// its pool. Taken before destroy, which leaves the heaps' memory as it is.
struct CommittedRanges {
    u8* from[ASSET_SYSTEM_FUZZ_HEAPS];
    u8* to[ASSET_SYSTEM_FUZZ_HEAPS];
    u32 count;
};

CommittedRanges committed_ranges(const AssetSystem* a) {
    CommittedRanges r = {};
    const u64 page = os_page_size();
    FUZZ_CHECK(a->lane_count + 1u <= ASSET_SYSTEM_FUZZ_HEAPS);
    for (u32 i = 0; i <= a->lane_count; i++) {
        const TlsfHeap* heap = i == 0 ? a->heap : a->lanes[i - 1].heap;
        r.from[r.count] = (u8*)heap;
        r.to[r.count] = (u8*)(((uintptr_t)heap->control + heap->committed + page - 1) / page * page);
        r.count++;
    }
    return r;
}

// Back to what os_mem_reserve hands out. Every page written during the input lies in a range the
// system committed during it (the rest was inaccessible): the resident ones there are zeroed (a
// page never written is not resident, or reads zero). Pages resident elsewhere were zeroed after an
// earlier input and have been inaccessible since. Then the range is made inaccessible as a
// reservation is, for the next heaps to commit.
// Not instrumented: its page loop is no code under test, and its branches would count as coverage.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void reset_reservation(u8* memory, u64 size, const CommittedRanges& ranges) {
    const u64 page = os_page_size();
    static std::vector<unsigned char> resident;
    resident.resize(size / page);
    FUZZ_CHECK(mincore(memory, size / page * page, resident.data()) == 0);
    for (u32 r = 0; r < ranges.count; r++) {
        FUZZ_CHECK(ranges.from[r] >= memory && ranges.to[r] <= memory + size);
        for (u8* p = ranges.from[r]; p < ranges.to[r]; p += page) {
            if (resident[(u64)(p - memory) / page] & 1) memset(p, 0, page);
        }
    }
    FUZZ_CHECK(mprotect(memory, size, PROT_NONE) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine_types_ready();
    if (size < 3 || size > QV_KB(256)) return 0;
    FuzzHttpPeer* peer = fuzz_http_peer();
    static const std::string root = fuzz_http_peer_url(peer) + "/";
    const char* type = k_types[data[0] % k_type_count];
    size_t catalog_len = (size_t)data[1] | (size_t)data[2] << 8;
    if (catalog_len > size - 3) catalog_len = size - 3;
    fuzz_http_peer_set(peer, "/catalog.qva", data + 3, catalog_len);
    fuzz_http_peer_set(peer, nullptr, data + 3 + catalog_len, size - 3 - catalog_len);

    AssetSystemDesc d = {};
    d.system_heap_size = QV_MB(8);
    d.lane_heap_size = QV_MB(8);
    d.commit_chunk = QV_KB(64);
    d.root_url = root.c_str();
    d.http_only = 1;  // nothing fetched is written
    u64 heap_bytes = 0;
    d.heap_memory = heap_reservation(&d, &heap_bytes);
    AssetSystem* a = asset_system_create(&d);
    FUZZ_CHECK(a && a->catalog);
    AssetLoadDesc load = {};
    load.path = "cooked/fuzz.qva";
    load.tag = type;
    const AssetHandle h = asset_load(a, &load);
    for (u32 spins = 0;; spins++) {
        FUZZ_CHECK(spins < 200000);
        // One frame of the one lane, as the frame driver runs it.
        asset_lane_update(a, 0);
        asset_commit(a, 1);
        asset_catalog_index(a);
        if (asset_system_is_idle(a) && settled(a, a->catalog) && settled(a, h)) break;
        if (fuzz_http_peer_serve(peer)) continue;
        if (spins > 1000) os_sleep_us(50);
        else sched_yield();
    }
    if (asset_catalog_is_indexed(a)) {
        const AssetCatalogBlob* c = asset_catalog_get(a);
        FUZZ_CHECK(c != nullptr);
        const AssetCatalogEntryBlob* e = (const AssetCatalogEntryBlob*)blob_ptr_get(
            &c->entries, "AssetCatalogEntryBlob", reflect_type_hash("AssetCatalogEntryBlob"), 24);
        for (u32 i = 0; i < blob_ptr_count(&c->entries); i++) FUZZ_CHECK(asset_catalog_contains(a, blob_string_get(&e[i].path)));
    }
    const CommittedRanges written = committed_ranges(a);
    asset_system_destroy(a);
    reset_reservation((u8*)d.heap_memory, heap_bytes, written);
    fuzz_end_input();
    return 0;
}
