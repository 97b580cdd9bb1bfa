// The asset registry: entries and the path map, requests, the per-lane load step,
// the commit, release and data replacement, in-memory assets and blob references.
#include <string.h>

#include "qv/src/engine/assets/asset_internal.h"
#include "qv/src/lib/allocator_tlsf.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/formats/zip.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/os/net/os_http.h"
#include "qv/src/os/os_async_read.h"
#include "qv/src/os/os_vmem.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/os/os_sync.h"
#include "qv/src/os/os_thread.h"

// Keeps a table of reference-counted assets found by path, loads their bytes on several lanes in
// parallel and publishes them in one commit. A request takes the lock, finds or creates an entry
// and puts its handle in a shared queue; asset_lane_update takes handles from there, reads from
// disk, memory or HTTP, validates the blob and queues its dependencies. Results stay with the lane
// until asset_commit moves the bytes into the entries, runs type loads and on_ready callbacks, and
// settles entries that wait on dependencies. asset_system_run_frame drives this as tasks, the
// commit depending on the lane updates. The mutex guards the table, path map, queue and system
// heap while lanes run; the commit and the callbacks run without it.
#define ASSET_MAX_LANES 254u
#define ASSET_ENTRY_SLOTS 1024u
#define ASSET_PATH_MAP_SIZE 4096u
// XORed into the path hash of exact entries, so the mapped and the exact entry of one path probe
// from different slots. Matching does not rely on it: map_find also compares the exact flag and
// the path text.
#define ASSET_EXACT_KEY_SALT 0x9e3779b9u
// Caps the file-load budget that asset_loads_per_lane divides among the lanes, however many open
// files the process may have.
#define ASSET_OPEN_FILE_BUDGET_MAX 640u
#define ASSET_WAIT_US 100u

// ---------------------------------------------------------------------------
// Small helpers

u32 asset_path_hash(const char* path) { return reflect_type_hash(path ? path : ""); }

// The table is indexed by the state value, so a new state needs its name at the same position and
// a larger bound in the check below.
const char* asset_state_name(u32 state) {
    static const char* const names[] = {"none", "queued", "loading", "waiting", "ready", "failed"};
    return state < 6 ? names[state] : "?";
}

// The items come back zeroed. The path map depends on that, because a slot with a zero handle
// counts as empty.
void asset_list_init(Allocator* allocator, void** items, u32* capacity, u32 initial, u32 item_size) {
    *items = allocator->alloc(allocator->user, (u64)initial * item_size, 16, 1);
    QV_ASSERT_MSG(*items, "asset system: out of memory for a list of %", initial);
    *capacity = initial;
}

// Makes room for one item and counts it, but does not write it: the caller assigns items[count -
// 1] right after. Where a removal has left old contents behind the slot is not cleared, so the
// whole item has to be assigned. Growing moves the array, which invalidates pointers into it.
void asset_list_push(Allocator* allocator, void** items, u32* count, u32* capacity, u32 item_size) {
    if (*count >= *capacity) {
        // Doubles from the current capacity, or starts at 8 for a list that was never initialised,
        // such as the retired blocks and the warned references.
        u32 cap = *capacity ? *capacity * 2 : 8;
        void* grown = allocator->alloc(allocator->user, (u64)cap * item_size, 16, 1);
        QV_ASSERT_MSG(grown, "asset system: out of memory for a list of %", cap);
        if (*items) {
            memcpy(grown, *items, (u64)*count * item_size);
            allocator->free(allocator->user, *items);
        }
        *items = grown;
        *capacity = cap;
    }
    *count += 1;
}

// Load results, decoded bytes and downloads live in this arena until the commit copies what it
// keeps, so it must not be rewound between a lane update and the commit that takes its results.
Arena* asset_frame_arena() {
    ThreadContext* ctx = tctx_get();
    return ctx && ctx->temp[0] ? ctx->temp[0] : tctx_fallback_arena();
}

static char* heap_dup(AssetSystem* a, const char* s) { return string_dup_n(&a->allocator, s, (u32)strlen(s)); }

static void heap_free(AssetSystem* a, void* p) {
    if (p) a->allocator.free(a->allocator.user, p);
}

// Frees bytes through the heap they came from (0 the system heap, k lane k-1's).
static void free_in_heap(AssetSystem* a, void* p, u8 heap) {
    // The tag 0 means both "no heap" and "system heap", so null has to be sorted out first. A tag
    // of 3, for example, frees through lanes[2].
    if (!p) return;
    if (heap == 0) heap_free(a, p);
    else a->lanes[heap - 1].allocator.free(a->lanes[heap - 1].allocator.user, p);
}

// Growing the entry table moves it; the old block stays readable for unlocked queries on
// other lanes until the next commit frees it.
static void* table_alloc(void* user, u64 size, u64 align, b32 zero) {
    AssetSystem* a = (AssetSystem*)user;
    return a->allocator.alloc(a->allocator.user, size, align, zero);
}
// Allocates, copies and retires instead of resizing in place. If the allocation fails it returns
// null and the old block stays untouched and unretired.
static void* table_realloc(void* user, void* ptr, u64 new_size, b32 zero) {
    AssetSystem* a = (AssetSystem*)user;
    void* grown = a->allocator.alloc(a->allocator.user, new_size, 16, zero);
    if (!grown || !ptr) return grown;
    // The old size is not passed in, so it comes from the heap block, which can be larger than
    // what was asked for; the copy is therefore limited to the smaller of the two sizes.
    const u64 old = tlsf_block_size(ptr);
    memcpy(grown, ptr, old < new_size ? old : new_size);
    asset_list_push(&a->allocator, (void**)&a->retired, &a->retired_count, &a->retired_capacity, sizeof(void*));
    a->retired[a->retired_count - 1] = ptr;
    return grown;
}
static void table_free(void* user, void* ptr) {
    AssetSystem* a = (AssetSystem*)user;
    heap_free(a, ptr);
}

// Empties the list but keeps its array for the next growth. Pointers into an earlier entry table
// die here.
static void free_retired(AssetSystem* a) {
    for (u32 i = 0; i < a->retired_count; i++) heap_free(a, a->retired[i]);
    a->retired_count = 0;
}

// Gives null for a handle whose entry has been removed. Queue, waiting list and lane slots may
// hold such stale handles, and their users test for null instead of being told about a release.
static AssetEntry* entry_of(AssetSystem* a, AssetHandle h) { return handle_array_get_as<AssetEntry>(&a->entries, h); }

static void wake_all(AssetSystem* a) { os_cond_broadcast(a->cond); }

// ---------------------------------------------------------------------------
// Path map

static u32 map_key(u32 path_hash, u32 exact) { return exact ? path_hash ^ ASSET_EXACT_KEY_SALT : path_hash; }

// Linear probing from key & mask to the first empty slot. It ends because map_insert keeps at
// least half of the slots empty. The caller holds the lock while lanes run; 0 means not found.
static AssetHandle map_find(AssetSystem* a, const char* path, u32 path_hash, u32 exact) {
    const u32 key = map_key(path_hash, exact);
    const u32 mask = a->path_map_size - 1;
    for (u32 pos = key & mask; a->path_map[pos].handle >> 32; pos = (pos + 1) & mask) {
        const AssetPathSlot* s = &a->path_map[pos];
        if (s->key != key) continue;
        const AssetEntry* e = entry_of(a, s->handle);
        // Different paths can share a key, so the entry's own flag and path decide, and the probe
        // goes on after a mismatch.
        if (e && e->exact == exact && strcmp(e->path, path) == 0) return s->handle;
    }
    return 0;
}

// Takes the first free slot without looking for a duplicate, so callers look the path up first.
// The size has to be a power of two for the mask to work.
static void map_place(AssetPathSlot* map, u32 size, u32 key, AssetHandle h) {
    u32 pos = key & (size - 1);
    while (map[pos].handle >> 32) pos = (pos + 1) & (size - 1);
    map[pos] = AssetPathSlot{key, h};
}

static void map_insert(AssetSystem* a, u32 key, AssetHandle h) {
    // Keeps the map at most half full: with 4096 slots the 2048th insert still fits (2 * 2047 + 2
    // = 4096), and the 2049th doubles the map to 8192 first.
    if (2 * a->path_map_count + 2 > a->path_map_size) {
        const u32 size = a->path_map_size * 2;
        AssetPathSlot* grown =
            (AssetPathSlot*)a->allocator.alloc(a->allocator.user, (u64)size * sizeof(AssetPathSlot), 16, 1);
        QV_ASSERT_MSG(grown, "asset system: out of memory for a path map of %", size);
        // The stored keys are enough to place the slots again, as the mask has one more bit now;
        // no path is hashed a second time.
        for (u32 i = 0; i < a->path_map_size; i++) {
            if (a->path_map[i].handle >> 32) map_place(grown, size, a->path_map[i].key, a->path_map[i].handle);
        }
        heap_free(a, a->path_map);
        a->path_map = grown;
        a->path_map_size = size;
    }
    map_place(a->path_map, a->path_map_size, key, h);
    a->path_map_count++;
}

// Deletes by moving later slots back instead of leaving a marker, since map_find stops at the
// first empty slot and would otherwise miss entries behind the gap. The key must be the one used
// at insertion. A handle that is not in the map leaves it unchanged.
static void map_remove(AssetSystem* a, AssetHandle h, u32 key) {
    const u32 mask = a->path_map_size - 1;
    u32 pos = key & mask;
    while (a->path_map[pos].handle != h) {
        if (!(a->path_map[pos].handle >> 32)) return;
        pos = (pos + 1) & mask;
    }
    u32 gap = pos;
    // Walks the rest of the cluster. For example, with the gap at 5 and a slot at 7 whose home is
    // 4, the slot moves to 5 and 7 becomes the gap; with home 6 it stays, because its probe never
    // crosses 5.
    for (u32 i = (gap + 1) & mask; a->path_map[i].handle >> 32; i = (i + 1) & mask) {
        const u32 home = a->path_map[i].key & mask;
        // Stays when its home lies cyclically in (gap, i].
        const b32 stays = gap <= i ? (home > gap && home <= i) : (home > gap || home <= i);
        if (stays) continue;
        a->path_map[gap] = a->path_map[i];
        gap = i;
    }
    a->path_map[gap] = AssetPathSlot{0, 0};
    a->path_map_count--;
}

// ---------------------------------------------------------------------------
// Creation

u32 asset_loads_per_lane(u32 wanted, u32 lanes, u32 open_file_limit) {
    // Takes half of the process limit, which leaves the other half for files opened elsewhere.
    u32 budget = open_file_limit / 2;
    if (budget > ASSET_OPEN_FILE_BUDGET_MAX) budget = ASSET_OPEN_FILE_BUDGET_MAX;
    if (lanes == 0) lanes = 1;
    u32 per = wanted ? wanted : 64;
    // Shrinks the per-lane count to fit the budget. With 16 lanes, 64 wanted and a limit of 1024,
    // the budget is 512 and 64 * 16 is too much, so a lane gets 32. With a limit of 4096 the cap
    // of 640 applies and a lane gets 40.
    if ((u64)budget < (u64)per * lanes) per = budget / lanes;
    // A budget smaller than the lane count divides to 0, and a lane without slots could never take
    // a request, so one is the minimum.
    return per ? per : 1;
}

// A zero field means "use the default", so a caller cannot ask for a literal 0 in these sizes. The
// result is a copy; the caller's description is not changed.
AssetSystemDesc asset_system_desc_defaults(const AssetSystemDesc* desc) {
    AssetSystemDesc d = desc ? *desc : AssetSystemDesc{};
    if (!d.system_heap_size) d.system_heap_size = QV_MB(64);
    if (!d.lane_heap_size) d.lane_heap_size = QV_MB(256);
    if (!d.commit_chunk) d.commit_chunk = QV_MB(4);
    if (!d.reserved_capacity) d.reserved_capacity = 256;
    if (!d.loads_per_lane) d.loads_per_lane = 64;
    if (d.root_url && !d.root_url[0]) d.root_url = nullptr;
    // Without a root URL there is no server to load from, so http_only is dropped and loads go to
    // the disk.
    if (!d.root_url) d.http_only = 0;
    return d;
}

static void lane_task(void* user) {
    AssetFrameTask* t = (AssetFrameTask*)user;
    asset_lane_update(t->assets, t->lane);
}

static void commit_task(void* user) {
    AssetSystem* a = (AssetSystem*)user;
    asset_commit(a, a->lane_count);
}

// A thread without a context counts as a single lane. The number is fixed into the system at
// creation, so creation has to happen on a thread that already belongs to its lane group.
static u32 calling_lane_count() {
    ThreadContext* ctx = tctx_get();
    return ctx ? ctx->lane_count : 1;
}

static u64 heap_bytes_for(const AssetSystemDesc* desc, u32 lanes) {
    return tlsf_footprint(desc->system_heap_size) + (u64)lanes * tlsf_footprint(desc->lane_heap_size);
}

// The size a caller must provide when it passes its own heap_memory. It depends on the calling
// thread's lane count, so ask with the same description and from the same lane context as
// asset_system_create.
u64 asset_system_heap_bytes(const AssetSystemDesc* desc_in) {
    const AssetSystemDesc desc = asset_system_desc_defaults(desc_in);
    return heap_bytes_for(&desc, calling_lane_count());
}

// Builds the system inside its own heap: the heap comes first, then the AssetSystem is allocated
// from it, then the tables and lanes. Running out of memory, address space or OS objects is an
// assertion, not a null return.
AssetSystem* asset_system_create(const AssetSystemDesc* desc_in) {
    const AssetSystemDesc desc = asset_system_desc_defaults(desc_in);
    const u32 lanes = calling_lane_count();
    // Lane numbers are kept in bytes: lane_count is a u8, and a payload's heap tag is the lane
    // plus 1. With at most 254 lanes the tags run from 1 to 254 and 0 stays free for the system
    // heap.
    QV_ASSERT_MSG(lanes <= ASSET_MAX_LANES, ASSET_MSG_TOO_MANY_LANES, lanes);
    // The system heap and the lane heaps share one reservation: one mapping made and released.
    const u64 system_bytes = tlsf_footprint(desc.system_heap_size);
    const u64 lane_bytes = tlsf_footprint(desc.lane_heap_size);
    const u64 heap_bytes = heap_bytes_for(&desc, lanes);
    // Memory handed in by the caller stays the caller's: destroy releases only a reservation made
    // here.
    u8* heap_memory = desc.heap_memory ? (u8*)desc.heap_memory : (u8*)os_mem_reserve(heap_bytes);
    QV_ASSERT_MSG(heap_memory, "asset system: no address space for the heaps (% bytes)", heap_bytes);
    TlsfHeap* heap = QV_TLSF_CREATE_AT(heap_memory, desc.system_heap_size, desc.commit_chunk);
    Allocator al;
    tlsf_allocator(&al, heap);
    // Zeroed, so the counters, the catalog handle and the lists that are not initialised below
    // start out empty.
    AssetSystem* a = (AssetSystem*)al.alloc(al.user, sizeof(AssetSystem), 16, 1);
    QV_ASSERT_MSG(a, "asset system: out of memory for the system (% bytes)", (u64)sizeof(AssetSystem));
    a->heap = heap;
    a->heap_memory = heap_memory;
    a->heap_memory_size = heap_bytes;
    a->allocator = al;
    a->desc = desc;
    a->lock = os_mutex_create();
    QV_ASSERT_MSG(a->lock, "asset system: no lock left");
    // The entry table gets its own allocator with the system as user pointer, so that growing it
    // goes through table_realloc and retires the old block instead of freeing it.
    a->table_allocator = Allocator{table_alloc, table_realloc, nullptr, nullptr, table_free, nullptr,
                                   nullptr,     nullptr,       a};
    Allocator* sys = &a->allocator;

    handle_array_init_as<AssetEntry>(&a->entries, ASSET_ENTRY_SLOTS, 0, &a->table_allocator);
    asset_list_init(sys, (void**)&a->types, &a->type_capacity, 16, sizeof(AssetTypeEntry));
    asset_list_init(sys, (void**)&a->hooks, &a->hook_capacity, 8, sizeof(AssetTypeHook));
    asset_list_init(sys, (void**)&a->listeners, &a->listener_capacity, 8, sizeof(AssetListener));
    asset_list_init(sys, (void**)&a->mappers, &a->mapper_capacity, 32, sizeof(AssetExtMapper));
    asset_list_init(sys, (void**)&a->statics, &a->static_capacity, 64, sizeof(AssetStaticMemory));
    asset_list_init(sys, (void**)&a->pending, &a->pending_capacity, 16, sizeof(AssetPendingMemory));
    asset_list_init(sys, (void**)&a->queue, &a->queue_capacity, 256, sizeof(AssetHandle));
    asset_list_init(sys, (void**)&a->reserved, &a->reserved_capacity, desc.reserved_capacity, sizeof(AssetHandle));
    asset_list_init(sys, (void**)&a->waiting, &a->waiting_capacity, 256, sizeof(AssetHandle));
    asset_list_init(sys, (void**)&a->runtime_catalog, &a->runtime_catalog_capacity, 8,
                    sizeof(AssetCatalogRuntimeEntry));
    // The capacity field doubles as the map size and is used as a mask, so the initial size has to
    // be a power of two.
    asset_list_init(sys, (void**)&a->path_map, &a->path_map_size, ASSET_PATH_MAP_SIZE, sizeof(AssetPathSlot));

    if (desc.root_url) {
        a->root_url = heap_dup(a, desc.root_url);
        a->http_only = desc.http_only ? 1 : 0;
    }

    a->lane_count = (u8)lanes;
    a->loads_per_lane = asset_loads_per_lane(desc.loads_per_lane, lanes, os_max_open_files());
    a->lanes = (AssetLaneState*)sys->alloc(sys->user, (u64)lanes * sizeof(AssetLaneState), 16, 1);
    a->frame_tasks = (AssetFrameTask*)sys->alloc(sys->user, (u64)lanes * sizeof(AssetFrameTask), 16, 1);
    QV_ASSERT(a->lanes && a->frame_tasks);
    for (u32 i = 0; i < lanes; i++) {
        AssetLaneState* l = &a->lanes[i];
        // The lane heaps follow the system heap in the same memory: lane i starts at system_bytes
        // + i * lane_bytes, the layout heap_bytes_for adds up.
        l->heap = QV_TLSF_CREATE_AT(heap_memory + system_bytes + (u64)i * lane_bytes, desc.lane_heap_size,
                                    desc.commit_chunk);
        tlsf_allocator(&l->allocator, l->heap);
        // The slots come from the system heap and have a fixed count; a lane never grows its slot
        // array.
        l->slots = (AssetLoadSlot*)sys->alloc(sys->user, (u64)a->loads_per_lane * sizeof(AssetLoadSlot), 16, 1);
        QV_ASSERT(l->slots);
        a->frame_tasks[i] = AssetFrameTask{a, i};
    }
    a->cond = os_cond_create();
    // Room for one update task per lane plus the commit task, which is what asset_system_run_frame
    // adds.
    mcr_queue_create(&a->tasks, sys, lanes + 1);
    QV_ASSERT_MSG(a->cond, "asset system: no condition variable left");
    if (!desc.bare) asset_register_builtin_types(a);
    if (!desc.no_mappers) asset_register_builtin_mappers(a);
    // The catalog goes through the normal request path, so the types and mappers have to be
    // registered before it. Its handle is remembered, and load failures for that handle are not
    // reported per file.
    if (!desc.bare) {
        AssetLoadDesc d = {};
        d.path = "catalog.qva";
        d.tag = "AssetCatalogBlob";
        a->catalog = asset_request(a, &d, 0);
    }
    return a;
}

// No lane may be using the system any more. The entries, paths and payloads are not freed one by
// one; they go with the heaps. Type hooks are not called. Null is accepted.
void asset_system_destroy(AssetSystem* a) {
    if (!a) return;
    for (u32 i = 0; i < a->lane_count; i++) {
        AssetLaneState* l = &a->lanes[i];
        // Reads and downloads still held in slots belong to the OS layer, so they are released
        // before the lane heaps their buffers may come from disappear.
        for (u32 s = 0; s < l->slots_used; s++) {
            if (l->slots[s].read) os_read_file_release(l->slots[s].read);
            if (l->slots[s].http) os_http_request_release(l->slots[s].http);
        }
    }
    os_mutex_destroy(a->lock);
    os_cond_destroy(a->cond);
    u8* heap_memory = a->heap_memory;  // a itself lives there
    const u64 heap_bytes = a->heap_memory_size;
    const b32 placed = a->desc.heap_memory != nullptr;
    // The lanes array lies in the system heap, so the lane heaps are destroyed first and the
    // system heap last.
    for (u32 i = 0; i < a->lane_count; i++) tlsf_destroy(a->lanes[i].heap);
    tlsf_destroy(a->heap);
    if (!placed) os_mem_release(heap_memory, heap_bytes);
}

// ---------------------------------------------------------------------------
// Queries

AssetEntry* asset_get_entry(AssetSystem* a, AssetHandle h) { return a ? entry_of(a, h) : nullptr; }

// A null system and a stale handle both read as 0, the "none" state.
u32 asset_get_state(AssetSystem* a, AssetHandle h) {
    const AssetEntry* e = asset_get_entry(a, h);
    return e ? e->state : 0;
}

b32 asset_is_ready(AssetSystem* a, AssetHandle h) { return asset_get_state(a, h) == ASSET_STATE_READY; }

// Gives data only in the ready state; a waiting entry already has a payload but no data a caller
// may use. The pointer stays valid until the asset is released or its data is replaced.
void* asset_get_data(AssetSystem* a, AssetHandle h) {
    const AssetEntry* e = asset_get_entry(a, h);
    return e && e->state == ASSET_STATE_READY ? e->data : nullptr;
}

const char* asset_get_path(AssetSystem* a, AssetHandle h) {
    const AssetEntry* e = asset_get_entry(a, h);
    return e ? e->path : nullptr;
}

// The version goes up with every asset_replace_data and asset_bump_version, so a caller that
// caches something derived from an asset can compare it to notice a change.
u32 asset_get_version(AssetSystem* a, AssetHandle h) {
    const AssetEntry* e = asset_get_entry(a, h);
    return e ? e->version : 0;
}

void asset_bump_version(AssetSystem* a, AssetHandle h) {
    AssetEntry* e = asset_get_entry(a, h);
    if (e) e->version++;
}

u32 asset_count_ready(AssetSystem* a, const AssetHandle* handles, u32 count) {
    u32 n = 0;
    for (u32 i = 0; i < count; i++) n += asset_is_ready(a, handles[i]) ? 1 : 0;
    return n;
}

// The ready entry under path (mapped, then exact), trying the unchecked form first.
static AssetHandle find_ready_by_path(AssetSystem* a, const char* path) {
    if (!a || !path) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    AssetHandle found = 0;
    // The first pass asks the normaliser to report what it left unchecked. The second, fully
    // checked pass runs only if the first reported that and found no entry. An entry that exists
    // but is not ready ends the search with 0.
    for (int pass = 0; pass < 2 && !found; pass++) {
        u32 unchecked = 0;
        char* norm = asset_normalize_path(path, a->root_url != nullptr, pass == 0 ? &unchecked : nullptr, &s.allocator);
        char* mapped = asset_apply_ext_mapper(a, norm, &s.allocator);
        const u32 hash = asset_path_hash(mapped);
        // The path work is done before the lock is taken, so the lock covers just the lookups and
        // the state test.
        os_mutex_lock(a->lock);
        AssetHandle h = map_find(a, mapped, hash, 0);
        if (!h) h = map_find(a, mapped, hash, 1);
        if (h && asset_get_state(a, h) == ASSET_STATE_READY) found = h;
        os_mutex_unlock(a->lock);
        if (h || (pass == 0 && !unchecked)) break;
    }
    tctx_temp_end(&s.temp);
    return found;
}

// Takes no reference, and warns on each miss, including for an asset that is still loading.
// asset_find_entry_by_path does the same lookup silently.
AssetHandle asset_get_handle_by_path(AssetSystem* a, const char* path) {
    const AssetHandle h = find_ready_by_path(a, path);
    if (!h) QV_WARN("assets", ASSET_MSG_NOT_FOUND, path ? path : "");
    return h;
}

AssetEntry* asset_find_entry_by_path(AssetSystem* a, const char* path) {
    return asset_get_entry(a, find_ready_by_path(a, path));
}

void* asset_get_data_by_path(AssetSystem* a, const char* path) {
    const AssetEntry* e = asset_find_entry_by_path(a, path);
    return e ? e->data : nullptr;
}

// The payload is the whole loaded block, whereas the data of asset_get_data_by_path may point at a
// root inside it. A miss gives null and a size of 0.
void* asset_get_payload_by_path(AssetSystem* a, const char* path, u32* out_size) {
    const AssetEntry* e = asset_find_entry_by_path(a, path);
    if (out_size) *out_size = e ? e->payload_size : 0;
    return e ? e->payload : nullptr;
}

// ---------------------------------------------------------------------------
// Requests

static const AssetStaticMemory* find_static(AssetSystem* a, const char* path, u32 hash) {
    // The paths are compared as registered. When a path was registered twice, the first
    // registration wins.
    for (u32 i = 0; i < a->static_count; i++) {
        if (a->statics[i].path_hash == hash && strcmp(a->statics[i].path, path) == 0) return &a->statics[i];
    }
    return nullptr;
}

// Under the lock: the entry of key with one more reference, or a new queued entry.
static AssetHandle find_or_create(AssetSystem* a, const AssetRequestKey* key, AssetReadyFn on_ready, void* user,
                                  b32* created) {
    AssetHandle h = map_find(a, key->path, key->path_hash, key->exact);
    if (h) {
        // Joining an entry only adds a reference. The callback, user data and type key stay those
        // of the request that created it.
        entry_of(a, h)->ref_count++;
        return h;
    }
    AssetEntry e = {};
    e.state = ASSET_STATE_QUEUED;
    // The entry owns its copy of the path; the caller's string usually sits in scratch memory that
    // is rewound after the request.
    e.path = heap_dup(a, key->path);
    e.path_hash = key->path_hash;
    e.type_key = key->type_key;
    e.on_ready = on_ready;
    e.user_data = user;
    e.exact = key->exact;
    e.compressed = key->compressed;
    e.ref_count = 1;
    // Static memory goes before pending memory, and both go before disk and server, as a lane does
    // not open a file for an entry with a memory source. Static bytes stay with whoever registered
    // them.
    const AssetStaticMemory* st = find_static(a, key->path, key->path_hash);
    if (st) {
        e.memory_source = st->bytes;
        e.memory_source_size = st->size;
    } else {
        for (u32 i = 0; i < a->pending_count; i++) {
            AssetPendingMemory* p = &a->pending[i];
            if (p->path_hash != key->path_hash || strcmp(p->path, key->path) != 0) continue;
            e.memory_source = p->bytes;
            e.memory_source_size = p->size;
            // The entry takes over the pending bytes, and the registration is removed from the
            // list. From here asset_unregister_memory no longer finds them; they are freed with
            // the entry or its payload.
            e.memory_source_owned = 1;
            heap_free(a, p->path);
            a->pending[i] = a->pending[--a->pending_count];
            break;
        }
    }
    h = handle_array_add_as<AssetEntry>(&a->entries, &e);
    map_insert(a, map_key(key->path_hash, key->exact), h);
    // The table and map are filled before the handle enters the queue, so a lane that takes it
    // under the lock finds a complete entry.
    asset_list_push(&a->allocator, (void**)&a->queue, &a->queue_count, &a->queue_capacity, sizeof(AssetHandle));
    a->queue[a->queue_count - 1] = h;
    *created = 1;
    return h;
}

static AssetRequestKey make_key(const char* path, u32 exact, u64 type_key, u32 unchecked) {
    AssetRequestKey k = {};
    k.path = path;
    k.path_hash = asset_path_hash(path);
    k.exact = exact;
    k.type_key = type_key;
    k.unchecked = unchecked;
    return k;
}

// Returns at once with a handle that holds one reference, which the caller gives back through
// asset_release; loading happens in later lane updates. With exact set, the extension mapping is
// skipped and the file's raw bytes are delivered without blob checks. Returns 0 only when the
// system, description or path is null.
AssetHandle asset_request(AssetSystem* a, const AssetLoadDesc* desc, b32 exact) {
    if (!a || !desc || !desc->path) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    char* path = asset_normalize_path(desc->path, a->root_url != nullptr, nullptr, &s.allocator);
    if (!exact) path = asset_apply_ext_mapper(a, path, &s.allocator);
    const AssetRequestKey key = make_key(path, exact ? 1 : 0, desc->tag ? reflect_type_hash(desc->tag) : 0, 0);
    b32 created = 0;
    os_mutex_lock(a->lock);
    const AssetHandle h = find_or_create(a, &key, desc->on_ready, desc->user_data, &created);
    // Lanes that ran out of work sleep on the condition variable, and the new handle may be for
    // them. Joining an existing entry adds no work.
    if (created && a->sleepers) wake_all(a);
    AssetReadyInfo info = {};
    b32 call = 0;
    // The entry stores just its creator's callback, so a later request for an asset that is
    // already ready has its own called from here.
    if (!created && desc->on_ready) {
        const AssetEntry* e = entry_of(a, h);
        if (e->state == ASSET_STATE_READY) {
            info = AssetReadyInfo{h, e->data, e->payload_size, desc->user_data};
            call = 1;
        }
    }
    os_mutex_unlock(a->lock);
    tctx_temp_end(&s.temp);
    // Called after unlocking, from a copy of the values, so the callback may request or release
    // assets itself without meeting a lock held by this thread.
    if (call) desc->on_ready(a, &info);
    return h;
}

AssetHandle asset_load(AssetSystem* a, const AssetLoadDesc* desc) { return asset_request(a, desc, 0); }
AssetHandle asset_load_exact(AssetSystem* a, const AssetLoadDesc* desc) { return asset_request(a, desc, 1); }

// Idle means nothing queued and no file load or download in flight. Entries waiting on
// dependencies do not count, which lets commit_waiting recognise a cycle.
b32 asset_system_is_idle(AssetSystem* a) {
    return a->queue_cursor >= a->queue_count && atomic_load_acquire(&a->file_loads_in_flight) == 0 &&
           atomic_load_acquire(&a->http_in_flight) == 0;
}

char* asset_cooked_sibling_path(const char* path, Allocator* allocator) {
    if (strncmp(path, "assets/", 7) == 0) return string_formatf(allocator, "cooked/%.zst", path + 7).value;
    return string_formatf(allocator, "%.zst", path).value;
}

// ---------------------------------------------------------------------------
// Loading on a lane

// The catalog's failure is said once by the catalog's own report, which names where the cooked
// data was looked for: the per-file line before it would only say the same thing barer.
static b32 asset_slot_reports(const AssetSystem* a, const AssetLoadSlot* s) { return s->handle != a->catalog; }

// A slot's failure message (QV_ERROR or QV_WARN, tag "assets"), unless the catalog speaks for it.
#define ASSET_SLOT_SAY(level, a, s, ...)                                     \
    do {                                                                     \
        if (asset_slot_reports((a), (s))) QV_##level("assets", __VA_ARGS__); \
    } while (0)

// Decides whether a downloaded asset may be stored under its own path. Empty and absolute paths
// are refused, as are those with a colon, such as a drive or a URL scheme.
static b32 path_is_safe_to_write(const char* path) {
    if (!path[0] || path[0] == '/' || path[0] == '\\' || strchr(path, ':')) return 0;
    const char* seg = path;
    for (const char* p = path;; p++) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            // Refuses a segment that is exactly two dots, with either slash as separator: a/../b
            // is refused, while a..b/c passes because the segment is longer.
            if (p - seg == 2 && seg[0] == '.' && seg[1] == '.') return 0;
            if (!*p) break;
            seg = p + 1;
        }
    }
    return 1;
}

static void start_load(AssetSystem* a, u32 lane, AssetLoadSlot* s, b32* started_http) {
    *started_http = 0;
    // Memory sources need nothing started; complete_slot picks the bytes up on the next pass.
    if (s->memory_source) return;
    ScratchScope tmp;
    tctx_scratch_begin(&tmp, asset_frame_arena());
    const char* file = s->compressed ? asset_cooked_sibling_path(s->path, &tmp.allocator) : s->path;
    // Without a server the disk is the only source, even if the file is missing. With one, an
    // existing local file is preferred unless http_only is set. The read allocates from this
    // lane's heap, so complete_slot later tags the bytes with lane + 1.
    if (!a->root_url || (!a->http_only && os_file_exists(file))) {
        s->read = os_start_read_file_v2(file, &a->lanes[lane].allocator);
    } else {
        // The formatter replaces a single % with an argument, so this pattern joins the root URL
        // and the file directly; a separator has to be part of the root.
        const char* url = string_formatf(&tmp.allocator, "%%", a->root_url, file).value;
        s->http = url ? os_http_get(url) : nullptr;
        *started_http = s->http != nullptr;
    }
    if (!s->read && !s->http) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_START_FAILED, s->path);
        // The slot stays occupied and is turned into a failed result on the next pass, so the
        // entry reaches the commit and the load counters balance.
        s->failed_to_start = 1;
    }
    tctx_temp_end(&tmp.temp);
}

// Header, contents and type checks, then the type's dependency list or its load on this lane.
static void validate_blob(AssetSystem* a, const AssetLoadSlot* s, AssetLoadResult* r, Allocator* frame) {
    void* bytes = r->bytes;
    const u32 n = r->byte_count;
    // Exact loads are raw files, so no header is expected. The result's type_key stays 0, and the
    // commit writes that over the key of the request.
    if (s->exact) {
        r->data = bytes;
        r->ok = 1;
        return;
    }
    if (n < sizeof(BlobAssetHeader)) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_SHORT, s->path, n, (u32)sizeof(BlobAssetHeader));
        return;
    }
    BlobAssetHeader h;
    memcpy(&h, bytes, sizeof h);
    if (h.magic != BLOB_ASSET_MAGIC) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_MAGIC, s->path, h.magic, BLOB_ASSET_MAGIC);
        return;
    }
    if (h.version != BLOB_ASSET_VERSION) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_VERSION, s->path, h.version, BLOB_ASSET_VERSION);
        return;
    }
    // The header must state exactly the number of bytes received, which catches both a truncated
    // file and trailing bytes.
    if (h.asset_size != n) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_SIZE, s->path, h.asset_size, n);
        return;
    }
    r->type_key = h.asset_type_hash;
    // A request without a tag has key 0 and accepts any type. Dependencies are requested that way
    // too.
    if (s->type_key && s->type_key != h.asset_type_hash) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_TYPE_MISMATCH, s->path, asset_type_name(h.asset_type_hash),
                       asset_type_name(s->type_key));
        return;
    }
    // The type callbacks follow the blob's offsets: a registered root is checked in full first.
    const TypeRecord* root =
        type_table_is_finalized() && h.asset_type_hash <= 0xFFFFFFFFull ? type_table_get_by_hash((u32)h.asset_type_hash)
                                                                         : nullptr;
    const b32 sound =
        !root || (asset_slot_reports(a, s) ? blob_validate(bytes, n, root) : blob_validate_quiet(bytes, n, root));
    if (!sound) {
        ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_CONTENTS, s->path, root->name);
        return;
    }
    const b32 remote_or_memory = a->root_url != nullptr || s->memory_source != nullptr;
    AssetTypeEntry* t = asset_find_type(a, h.asset_type_hash);
    AssetDepList deps = {};
    // The type lists its dependencies into frame memory. The list is kept with the result, because
    // a path that needs a disk check is resolved from it later in the pass.
    if (t && t->deps) t->deps(&deps, bytes, n, remote_or_memory, frame);
    if (deps.count == 0) {
        void* data = bytes;
        // Without dependencies the type's load runs right here on the lane, in parallel with
        // others, so it must not rely on the commit's exclusive access. With dependencies it is
        // left to finish_entry.
        if (t && t->load) {
            AssetLoadInfo info = {bytes, n, bytes, s->path, s->path_hash, h.asset_type_hash, nullptr, 0, a, frame};
            data = t->load(&info);
        }
        // The returned root has to lie inside the blob, since the commit may copy the bytes and
        // then finds the root again by its offset from the start.
        if (data && ((u8*)data < (u8*)bytes || (u8*)data >= (u8*)bytes + n)) {
            ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_ROOT_OUTSIDE, s->path);
            data = nullptr;
        }
        r->data = data;
        r->ok = data != nullptr;
        return;
    }
    r->deps = deps;
    r->dep_count = deps.count;
    // Keys and handles are parallel arrays in list order, and finish_entry passes the handles to
    // the type's load in that same order.
    r->dep_keys = (AssetRequestKey*)frame->alloc(frame->user, (u64)deps.count * sizeof(AssetRequestKey), 16, 1);
    r->dep_handles = (AssetHandle*)frame->alloc(frame->user, (u64)deps.count * sizeof(AssetHandle), 16, 1);
    for (u32 i = 0; i < deps.count; i++) {
        u32 unchecked = 0;
        char* p = asset_normalize_path(deps.items[i].path, a->root_url != nullptr, &unchecked, frame);
        if (!deps.items[i].exact) p = asset_apply_ext_mapper(a, p, frame);
        r->dep_keys[i] = make_key(p, deps.items[i].exact ? 1 : 0, 0, unchecked);
    }
    // The data is provisional here: the commit ignores it for a result with dependencies and takes
    // what the type's load returns.
    r->data = bytes;
    r->ok = 1;
    r->has_deps = 1;
}

// Turns a finished slot into a result and gives up the slot's read or download on the way. A
// failure leaves ok at 0, from which the commit marks the entry failed. Bytes in the frame arena
// are marked copy_needed; bytes without that mark are owned by the result and must be adopted or
// freed by the commit.
static void complete_slot(AssetSystem* a, u32 lane, AssetLoadSlot* s, AssetLoadResult* r, Allocator* frame) {
    // push_result hands out memory that is not zeroed, and the early returns below count on ok,
    // bytes and heap being 0.
    memset(r, 0, sizeof(*r));
    r->handle = s->handle;
    b32 write_back = 0;
    void* body = nullptr;
    u32 body_size = 0;
    if (s->failed_to_start) return;
    if (s->http) {
        HttpBody b = {};
        // Only a finished request with status 200 counts. An empty body is accepted even with a
        // null pointer; a null pointer with a length is a failure.
        const b32 got = os_http_request_poll(s->http) == HTTP_STATE_DONE && os_http_request_status_code(s->http) == 200 &&
                        os_http_request_take_body(s->http, &b, frame) && (b.data || b.length == 0);
        if (!got) {
            os_http_request_release(s->http);
            s->http = nullptr;
            ASSET_SLOT_SAY(WARN, a, s, ASSET_MSG_HTTP_FAILED, s->path);
            return;
        }
        s->http = nullptr;  // released by taking the body
        body = b.data;
        body_size = b.length;
        r->bytes = b.data;
        r->byte_count = b.length;
        r->copy_needed = 1;
        // With http_only the disk is never consulted, so nothing is stored there either.
        write_back = !a->http_only && path_is_safe_to_write(s->path);
        if (s->compressed) {
            u32 size = 0;
            // Only the result gets the decoded bytes. The body keeps the downloaded form, which is
            // what is written under the .zst name, so a later start reads it like any cooked file.
            r->bytes = zstd_decompress_buffer(body, body_size, frame, &size);
            r->byte_count = size;
            if (!r->bytes) {
                ASSET_SLOT_SAY(WARN, a, s, ASSET_MSG_HTTP_FAILED, s->path);
                return;
            }
        }
    } else if (s->memory_source) {
        // Owned bytes already come from the system heap, so they move into the result without a
        // copy, and heap 0 is the right tag.
        if (s->memory_source_owned) {
            r->bytes = (void*)s->memory_source;
            r->byte_count = s->memory_source_size;
        } else {
            // Static bytes stay untouched: the type's load gets a private copy it may change. At
            // least one byte is requested so that an empty source still has a pointer.
            r->bytes = frame->alloc(frame->user, s->memory_source_size ? s->memory_source_size : 1, 16, 0);
            memcpy(r->bytes, s->memory_source, s->memory_source_size);
            r->byte_count = s->memory_source_size;
            r->copy_needed = 1;
        }
    } else {
        const u32 state = os_read_file_poll(s->read);
        OsFileData f = {};
        if (state == OS_FILE_READ_DONE && os_read_file_finish_nocopy(s->read, &f)) {
            s->read = nullptr;
            r->bytes = f.data;
            r->byte_count = (u32)f.size;
            // The read allocated through this lane's heap, and the payload keeps that block
            // without a copy. The tag lets asset_release find the heap again much later.
            r->heap = (u8)(lane + 1);
        } else {
            ASSET_SLOT_SAY(WARN, a, s, state == OS_FILE_READ_DONE ? ASSET_MSG_NO_FILE_DATA : ASSET_MSG_READ_ERROR,
                           s->path);
            os_read_file_release(s->read);
            s->read = nullptr;
            return;
        }
        if (s->compressed) {
            u32 size = 0;
            void* decoded = zstd_decompress_buffer(r->bytes, r->byte_count, frame, &size);
            // The compressed bytes are done with, whether decoding worked or not. The decoded ones
            // are in frame memory, so the tag goes back to 0 and the commit has to copy them.
            free_in_heap(a, r->bytes, r->heap);
            r->bytes = decoded;
            r->byte_count = size;
            r->heap = 0;
            r->copy_needed = 1;
            if (!decoded) {
                ASSET_SLOT_SAY(ERROR, a, s, ASSET_MSG_ZSTD_FAILED, s->path);
                return;
            }
        }
    }
    validate_blob(a, s, r, frame);
    // Only bytes that passed validation reach the disk, through a temporary file and a
    // rename, so a bad download never shadows the server.
    if (r->ok && write_back) {
        ScratchScope tmp;
        tctx_scratch_begin(&tmp, asset_frame_arena());
        const char* file = s->compressed ? asset_cooked_sibling_path(s->path, &tmp.allocator) : s->path;
        asset_ensure_parent_dir(file, &tmp.allocator);
        // Stores the body exactly as it arrived. The result of the write is not looked at, since
        // the asset is already loaded; a later start would simply download it again.
        os_write_file(file, body, body_size);
        tctx_temp_end(&tmp.temp);
    }
}

// Hands out the next result in a growing frame array. Growing moves the earlier results, so a
// result pointer is good only until the next push. The old array is left to the arena.
static AssetLoadResult* push_result(AssetLaneState* l, u32* capacity, Allocator* frame) {
    if (l->result_count >= *capacity) {
        const u32 cap = *capacity ? *capacity * 2 : 64;
        AssetLoadResult* grown =
            (AssetLoadResult*)frame->alloc(frame->user, (u64)cap * sizeof(AssetLoadResult), 16, 0);
        if (l->result_count) memcpy(grown, l->results, (u64)l->result_count * sizeof(AssetLoadResult));
        l->results = grown;
        *capacity = cap;
    }
    return &l->results[l->result_count++];
}

// Called under the lock. Taken handles are skipped by the cursor rather than removed one at a
// time, and the space is recovered here.
static void compact_queue(AssetSystem* a) {
    if (a->queue_cursor >= a->queue_count) {
        a->queue_cursor = a->queue_count = 0;
    } else if (a->queue_cursor >= 1024 && a->queue_cursor * 2 >= a->queue_count) {
        const u32 left = a->queue_count - a->queue_cursor;
        memmove(a->queue, a->queue + a->queue_cursor, (u64)left * sizeof(AssetHandle));
        a->queue_count = left;
        a->queue_cursor = 0;
    }
}

// Waits up to 100 us on the first file read of the lane, or sleeps that long.
static void wait_on_read(AssetLaneState* l) {
    for (u32 i = 0; i < l->slots_used; i++) {
        if (l->slots[i].read && !l->slots[i].http) {
            os_read_file_wait(l->slots[i].read, ASSET_WAIT_US);
            return;
        }
    }
    os_sleep_us(ASSET_WAIT_US);
}

// Runs one lane's loading until no file load is left on any lane, new dependencies included, so a
// parent and its dependencies reach the same commit when they come from files. Downloads do not
// hold it up: their slots stay occupied between calls and are polled again by the next one. At
// most one thread may run a given lane at a time.
void asset_lane_update(AssetSystem* a, u32 lane) {
    if (!a) return;
    if (lane >= a->lane_count) {
        QV_ERROR("assets", ASSET_MSG_BAD_LANE, lane, (u32)a->lane_count);
        return;
    }
    AssetLaneState* l = &a->lanes[lane];
    Allocator frame;
    arena_allocator(&frame, asset_frame_arena());
    // Results of an earlier call that no commit has taken yet stay: the array is full as far as
    // this call knows, so the first new result moves them into a grown one.
    u32 result_capacity = l->results ? l->result_count : 0;
    if (!l->results) l->result_count = 0;
    u32 http_started = 0;  // by the previous pass
    const u32 max_slots = a->loads_per_lane;

    for (;;) {
        // 1. Downloads of released entries are cancelled.
        if (l->http_slots) {
            os_mutex_lock(a->lock);
            for (u32 i = 0; i < l->slots_used;) {
                AssetLoadSlot* s = &l->slots[i];
                // A released entry is gone from the table, so its handle no longer resolves. File
                // reads are not cancelled this way; the commit drops their bytes.
                if (s->http && !entry_of(a, s->handle)) {
                    os_http_request_release(s->http);
                    l->http_slots--;
                    a->http_in_flight--;
                    *s = l->slots[--l->slots_used];
                    // The last slot was moved into position i, so i is looked at again instead of
                    // advancing.
                    continue;
                }
                i++;
            }
            os_mutex_unlock(a->lock);
        }
        // 2. Poll; finished slots become results.
        const u32 pass_first = l->result_count;
        u32 finished_http = 0, finished_other = 0;
        for (u32 i = 0; i < l->slots_used;) {
            AssetLoadSlot* s = &l->slots[i];
            // Slots that failed to start and memory sources have nothing to poll and complete at
            // once.
            if (!s->failed_to_start && !s->memory_source) {
                const u32 st = s->http ? os_http_request_poll(s->http) : os_read_file_poll(s->read);
                if (st == 1) {
                    i++;
                    continue;
                }
            }
            // complete_slot clears the slot's request pointer, so its kind has to be noted before.
            const b32 was_http = s->http != nullptr;
            complete_slot(a, lane, s, push_result(l, &result_capacity, &frame), &frame);
            if (was_http) finished_http++;
            else finished_other++;
            *s = l->slots[--l->slots_used];
        }
        l->http_slots -= finished_http;
        const u32 finished = finished_http + finished_other;
        // 3. Everything in flight and nothing done: wait on a read.
        if (!finished && !http_started && l->slots_used == max_slots && l->slots_used > l->http_slots) {
            wait_on_read(l);
            continue;
        }
        // 4. Dependencies of this pass's results.
        os_mutex_lock(a->lock);
        b32 created = 0, missing = 0;
        // Only this pass's results are visited; earlier ones already hold references on their
        // dependencies and would be counted twice.
        for (u32 i = pass_first; i < l->result_count; i++) {
            AssetLoadResult* r = &l->results[i];
            if (!r->has_deps) continue;
            for (u32 k = 0; k < r->dep_count; k++) {
                const AssetRequestKey* key = &r->dep_keys[k];
                // A path that needed no disk check can be requested directly. An unchecked one is
                // merely looked up, because the right path is not certain until the disk has been
                // asked, which should not happen under the lock.
                if (!key->unchecked) {
                    r->dep_handles[k] = find_or_create(a, key, nullptr, nullptr, &created);
                } else {
                    const AssetHandle h = map_find(a, key->path, key->path_hash, key->exact);
                    if (h) entry_of(a, h)->ref_count++;
                    else missing = 1;
                    r->dep_handles[k] = h;
                }
            }
        }
        // 5. Counters; finished file loads count down only once their dependencies exist.
        if (!missing) a->file_loads_in_flight -= finished_other;
        // Every taken load is first counted as a file load. Those that turned out to be downloads
        // in the previous pass are moved over here: with 5 taken and 2 of them downloads, the file
        // count drops by 2 and the download count rises by 2.
        a->file_loads_in_flight -= http_started;
        a->http_in_flight += http_started - finished_http;
        http_started = 0;
        // 6. Take requests.
        const u32 first_taken = l->slots_used;
        while (l->slots_used < max_slots && a->queue_cursor < a->queue_count) {
            const AssetHandle h = a->queue[a->queue_cursor++];
            AssetEntry* e = entry_of(a, h);
            // The asset may have been released while its handle was still queued; such a handle is
            // just skipped.
            if (!e || e->state != ASSET_STATE_QUEUED) continue;
            AssetLoadSlot* s = &l->slots[l->slots_used++];
            // Slots are reused, and stale read or http pointers would be polled again.
            memset(s, 0, sizeof(*s));
            s->handle = h;
            s->path = string_dup_n(&frame, e->path, (u32)strlen(e->path));
            s->path_hash = e->path_hash;
            s->memory_source = e->memory_source;
            // The lane works from this copy, because the entry table may move or the entry be
            // released while the load runs without the lock.
            s->memory_source_size = e->memory_source_size;
            s->memory_source_owned = e->memory_source_owned;
            s->exact = e->exact;
            s->compressed = e->compressed;
            s->type_key = e->type_key;
            // Handed-over bytes travel with the load from here on (a release while loading
            // must not free them under the lane).
            if (e->memory_source_owned) e->memory_source = nullptr;
            e->state = ASSET_STATE_LOADING;
            // Counted in the same locked section that advances the cursor, so no other lane sees
            // an empty queue and a zero count while this load is pending.
            a->file_loads_in_flight++;
        }
        const u32 taken = l->slots_used - first_taken;
        compact_queue(a);
        // 7. Busy or finished?
        const b32 busy = missing || l->slots_used > l->http_slots;
        const b32 drained = a->queue_cursor >= a->queue_count;
        // Done when nothing is left anywhere, or when downloads fill all slots and the remaining
        // requests must wait for a later call. For example, 64 slots of downloads with 10 handles
        // queued ends the update. A slot taken in this pass is not yet in http_slots, so it makes
        // the lane busy and cannot be left behind unstarted.
        const b32 done = !busy && ((drained && a->file_loads_in_flight == 0) || (!drained && l->slots_used == max_slots));
        // 8. Wake sleepers when there is new work or nothing left in flight.
        if (a->sleepers && (created || a->file_loads_in_flight == 0)) wake_all(a);
        // 9. Nothing of our own: sleep until woken.
        if (!done && !busy) {
            // Another lane still has file loads, and one of them may add dependencies to the
            // queue, so this lane stays available instead of returning. The count tells the others
            // whether a wake is needed.
            a->sleepers++;
            // Waiting gives up the lock while asleep. Whatever woke the lane, the loop judges the
            // shared state afresh.
            os_cond_wait(a->cond, a->lock, 0);
            a->sleepers--;
            os_mutex_unlock(a->lock);
            continue;
        }
        os_mutex_unlock(a->lock);
        // 10. Results go to the commit.
        if (done) return;
        // 11. Dependencies that the unchecked form did not find: look on disk and request them.
        if (missing) {
            // Runs without the lock, as this form of the normaliser may look at the disk. Results
            // and keys belong to this lane alone.
            for (u32 i = pass_first; i < l->result_count; i++) {
                AssetLoadResult* r = &l->results[i];
                for (u32 k = 0; r->has_deps && k < r->dep_count; k++) {
                    if (r->dep_handles[k]) continue;
                    char* p = asset_normalize_path(r->deps.items[k].path, a->root_url != nullptr, nullptr, &frame);
                    if (!r->deps.items[k].exact) p = asset_apply_ext_mapper(a, p, &frame);
                    r->dep_keys[k] = make_key(p, r->dep_keys[k].exact, 0, 0);
                }
            }
            os_mutex_lock(a->lock);
            b32 created_late = 0;
            for (u32 i = pass_first; i < l->result_count; i++) {
                AssetLoadResult* r = &l->results[i];
                for (u32 k = 0; r->has_deps && k < r->dep_count; k++) {
                    // Handles found in step 4 already carry a reference and are left alone; a
                    // second lookup would add another one that nobody gives back.
                    if (!r->dep_handles[k]) {
                        r->dep_handles[k] = find_or_create(a, &r->dep_keys[k], nullptr, nullptr, &created_late);
                    }
                }
            }
            // The count that step 5 held back. Until now it kept the other lanes from returning
            // before these late dependencies were in the queue.
            a->file_loads_in_flight -= finished_other;
            if (a->sleepers && (created_late || a->file_loads_in_flight == 0)) wake_all(a);
            os_mutex_unlock(a->lock);
        }
        // 12. Start the new loads.
        for (u32 i = first_taken; i < first_taken + taken; i++) {
            b32 started_http = 0;
            start_load(a, lane, &l->slots[i], &started_http);
            // Only the lane's own count changes here. The shared counters follow in the next pass,
            // when the lock is taken anyway.
            if (started_http) {
                l->http_slots++;
                http_started++;
            }
        }
        // 13. Nothing moved: wait a little on a read.
        if (!finished && !taken) wait_on_read(l);
    }
}

// ---------------------------------------------------------------------------
// Commit

static void call_ready(AssetSystem* a, AssetHandle h) {
    const AssetEntry* e = entry_of(a, h);
    if (!e || !e->on_ready) return;
    // Copied before the call: the callback may request assets, which can move the entry table.
    const AssetReadyInfo info = {h, e->data, e->payload_size, e->user_data};
    e->on_ready(a, &info);
}

// Runs the type's load with every dependency ready; ready or failed, then on_ready.
static void finish_entry(AssetSystem* a, AssetHandle h) {
    AssetEntry* e = entry_of(a, h);
    AssetTypeEntry* t = asset_find_type(a, e->type_key);
    void* data = e->payload;
    // A type without a load function becomes ready with its payload as data.
    if (t && t->load) {
        AssetLoadInfo info = {e->payload, e->payload_size, e->payload, e->path,     e->path_hash,
                              e->type_key, e->dep_handles, e->dep_count, a,       &a->allocator};
        data = t->load(&info);
        // The load may have grown the table and moved the entry, so the pointer is fetched again
        // before it is written through.
        e = entry_of(a, h);
    }
    e->data = data;
    e->state = data ? ASSET_STATE_READY : ASSET_STATE_FAILED;
    // on_ready is called for success only; a failed asset shows in its state.
    if (data) call_ready(a, h);
}

// Returns the number of ready dependencies, with the index of the first failed and the first
// unready one, or 0xFFFFFFFF where there is none. A failed dependency is also an unready one.
static u32 count_ready_deps(AssetSystem* a, const AssetEntry* e, u32* first_failed, u32* first_unready) {
    u32 ready = 0;
    *first_failed = *first_unready = 0xFFFFFFFFu;
    for (u32 i = 0; i < e->dep_count; i++) {
        const u32 st = asset_get_state(a, e->dep_handles[i]);
        if (st == ASSET_STATE_READY) ready++;
        else if (*first_unready == 0xFFFFFFFFu) *first_unready = i;
        // A dependency whose entry no longer exists reads as "none". Nothing would ever make it
        // ready, so it counts as failed.
        if ((st == ASSET_STATE_FAILED || st == ASSET_STATE_NONE) && *first_failed == 0xFFFFFFFFu) *first_failed = i;
    }
    return ready;
}

// Reports and marks the entry, but leaves it in the waiting list; the caller removes it. The
// dependency may have been released already, hence the fallbacks for its path and type.
static void fail_waiting(AssetSystem* a, AssetEntry* e, const char* message, u32 ready, u32 dep) {
    const AssetHandle d = e->dep_handles[dep];
    const AssetEntry* de = entry_of(a, d);
    QV_ERROR("assets", message, e->path, asset_type_name(e->type_key), ready, e->dep_count, dep,
             de ? de->path : "", de ? asset_type_name(de->type_key) : "<unknown>");
    e->state = ASSET_STATE_FAILED;
}

// Repeats passes over the waiting list until one changes nothing, since an entry that finishes may
// be the last dependency of another. With A waiting for B and B for C, a ready C settles B and
// then A, whatever their order in the list.
static void commit_waiting(AssetSystem* a) {
    for (;;) {
        b32 changed = 0;
        const b32 idle = asset_system_is_idle(a);
        // Goes from the end so that removal can swap in the last item: whatever moves into
        // position i has a higher index and was already visited.
        for (u32 i = a->waiting_count; i-- > 0;) {
            const AssetHandle h = a->waiting[i];
            AssetEntry* e = entry_of(a, h);
            if (!e || e->state != ASSET_STATE_WAITING) {
                a->waiting[i] = a->waiting[--a->waiting_count];
                continue;
            }
            u32 failed, unready;
            const u32 ready = count_ready_deps(a, e, &failed, &unready);
            if (failed != 0xFFFFFFFFu) {
                // While loads are still running, an entry with a failed dependency keeps waiting;
                // it fails once the system is idle, and its message then reports a settled number
                // of ready dependencies.
                if (!idle) continue;
                fail_waiting(a, e, ASSET_MSG_DEP_FAILED, ready, failed);
            } else if (ready == e->dep_count) {
                e->ready_dep_count = ready;
                finish_entry(a, h);
            } else {
                continue;
            }
            a->waiting[i] = a->waiting[--a->waiting_count];
            changed = 1;
        }
        if (changed) continue;
        // Idle and still waiting: the rest wait on each other and would never finish. One of
        // them fails, naming the dependency it waits for; the passes then fail the others.
        if (!idle || !a->waiting_count) return;
        // For A and B waiting on each other, neither has a failed dependency and the last one in
        // the list is failed here; the next pass sees that failure and fails the other one.
        for (u32 i = a->waiting_count; i-- > 0;) {
            AssetEntry* e = entry_of(a, a->waiting[i]);
            u32 failed, unready;
            const u32 ready = count_ready_deps(a, e, &failed, &unready);
            if (failed == 0xFFFFFFFFu && unready != 0xFFFFFFFFu &&
                asset_get_state(a, e->dep_handles[unready]) == ASSET_STATE_WAITING) {
                fail_waiting(a, e, ASSET_MSG_DEP_FAILED, ready, unready);
                a->waiting[i] = a->waiting[--a->waiting_count];
                changed = 1;
                break;
            }
        }
        // Nothing qualified, so another round would find the same state and the loop would not
        // end.
        if (!changed) return;
    }
}

// Publishes the lanes' results and settles waiting entries. It changes entries and the system heap
// without the lock, so no lane update may run at the same time. Not holding the lock also lets the
// type loads and on_ready callbacks call asset_request, which takes it.
void asset_commit(AssetSystem* a, u32 lane_count) {
    if (!a) return;
    if (lane_count > a->lane_count) lane_count = a->lane_count;
    // No unlocked query of a lane is running at this point, so the replaced entry tables can go.
    // An AssetEntry pointer must not be kept across a commit.
    free_retired(a);
    for (u32 lane = 0; lane < lane_count; lane++) {
        AssetLaneState* l = &a->lanes[lane];
        for (u32 ri = 0; ri < l->result_count; ri++) {
            AssetLoadResult* r = &l->results[ri];
            AssetEntry* e = entry_of(a, r->handle);
            // The entry can be gone if it was released during the load. Bytes that would have been
            // copied lie in a frame arena and need no free; the others are owned by the result and
            // would leak.
            if (!e || !r->ok) {
                if (e) e->state = ASSET_STATE_FAILED;
                if (!r->copy_needed) free_in_heap(a, r->bytes, r->heap);
                continue;
            }
            void* payload = r->bytes;
            u8 heap = r->heap;
            if (r->copy_needed) {
                // Frame memory does not outlast the frame, so the bytes move to the system heap.
                // At least one byte is allocated, which gives an empty asset a payload pointer as
                // well.
                payload = a->allocator.alloc(a->allocator.user, r->byte_count ? r->byte_count : 1, 16, 0);
                QV_ASSERT_MSG(payload, "asset system: out of memory for % bytes of %", r->byte_count, e->path);
                memcpy(payload, r->bytes, r->byte_count);
                heap = 0;
            }
            e->payload = payload;
            e->payload_size = r->byte_count;
            e->payload_heap = heap;
            // The type found in the blob replaces the requested one; finish_entry, the hooks and
            // the listeners go by it.
            e->type_key = r->type_key;
            atomic_fetch_add(&a->bytes_loaded, (u64)r->byte_count);
            atomic_fetch_add(&a->bytes_resident, (u64)r->byte_count);
            if (r->has_deps) {
                e->dep_count = r->dep_count;
                // The handles were collected in frame memory. The references taken on them while
                // loading now belong to this entry, and asset_release gives them back.
                e->dep_handles = (AssetHandle*)a->allocator.alloc(a->allocator.user, (u64)r->dep_count * 8, 16, 0);
                memcpy(e->dep_handles, r->dep_handles, (u64)r->dep_count * 8);
                u32 failed, unready;
                e->ready_dep_count = count_ready_deps(a, e, &failed, &unready);
                if (e->ready_dep_count == e->dep_count) {
                    finish_entry(a, r->handle);
                } else {
                    // A dependency may sit later in this very loop, say in the next lane's
                    // results. The entry is therefore parked, and commit_waiting settles it after
                    // every result has been placed.
                    e->state = ASSET_STATE_WAITING;
                    asset_list_push(&a->allocator, (void**)&a->waiting, &a->waiting_count, &a->waiting_capacity,
                                    sizeof(AssetHandle));
                    a->waiting[a->waiting_count - 1] = r->handle;
                }
            } else {
                // Keeps the root at the same offset after a copy: data 32 bytes into the frame
                // block becomes payload + 32. Without a copy this gives the same address.
                e->data = (u8*)payload + ((u8*)r->data - (u8*)r->bytes);
                e->state = ASSET_STATE_READY;
                call_ready(a, r->handle);
            }
        }
        // Tells the lane that its results were taken. The next update then starts a new array
        // instead of adding to frame memory that may have been rewound.
        l->results = nullptr;
        l->result_count = 0;
    }
    commit_waiting(a);
}

// ---------------------------------------------------------------------------
// Hooks, listeners, release, replacement

void asset_type_hooks_add(AssetSystem* a, u64 type_key, AssetTypeHookFn callback, void* user_data) {
    os_mutex_lock(a->lock);
    asset_list_push(&a->allocator, (void**)&a->hooks, &a->hook_count, &a->hook_capacity, sizeof(AssetTypeHook));
    a->hooks[a->hook_count - 1] = AssetTypeHook{type_key, callback, user_data};
    os_mutex_unlock(a->lock);
}

// Removes every hook with this callback and user data, whatever type it was added for. The last
// hook fills the gap, so the calling order can change, and i stays put to test the moved one.
void asset_type_hooks_remove(AssetSystem* a, AssetTypeHookFn callback, void* user_data) {
    os_mutex_lock(a->lock);
    u32 i = 0;
    while (i < a->hook_count) {
        if (a->hooks[i].callback == callback && a->hooks[i].user_data == user_data)
            a->hooks[i] = a->hooks[--a->hook_count];
        else
            ++i;
    }
    os_mutex_unlock(a->lock);
}

void asset_add_listener(AssetSystem* a, u64 type_key, AssetListenerFn callback, void* user_data) {
    os_mutex_lock(a->lock);
    asset_list_push(&a->allocator, (void**)&a->listeners, &a->listener_count, &a->listener_capacity,
                    sizeof(AssetListener));
    a->listeners[a->listener_count - 1] = AssetListener{type_key, callback, user_data};
    os_mutex_unlock(a->lock);
}

// Removes one match per call, so a listener added for several types needs one removal for each.
void asset_remove_listener(AssetSystem* a, AssetListenerFn callback, void* user_data) {
    os_mutex_lock(a->lock);
    for (u32 i = 0; i < a->listener_count; i++) {
        if (a->listeners[i].callback == callback && a->listeners[i].user_data == user_data) {
            a->listeners[i] = a->listeners[--a->listener_count];
            break;
        }
    }
    os_mutex_unlock(a->lock);
}

// Gives back one reference; the last one tears the entry down and releases its dependencies in
// turn. Stale handles and entries already being torn down are ignored.
void asset_release(AssetSystem* a, AssetHandle h) {
    if (!a) return;
    os_mutex_lock(a->lock);
    AssetEntry* e = entry_of(a, h);
    if (!e || e->ref_count == 0) {
        os_mutex_unlock(a->lock);
        return;
    }
    if (e->ref_count > 1) {
        e->ref_count--;
        os_mutex_unlock(a->lock);
        return;
    }
    // Taken out of the map first, so a request during the teardown creates a new entry instead of
    // reviving this one. The count of 0 makes a nested release of the same handle return early.
    map_remove(a, h, map_key(e->path_hash, e->exact));
    e->ref_count = 0;
    const u64 type_key = e->type_key;
    AssetHandle* deps = e->dep_handles;
    const u32 dep_count = e->dep_count;
    os_mutex_unlock(a->lock);

    // Hooks run without the lock and before anything is freed, so they can still read the asset's
    // data and call into the system.
    for (u32 i = 0; i < a->hook_count; i++) {
        if (a->hooks[i].type_key == type_key) a->hooks[i].callback(a, h, a->hooks[i].user_data);
    }
    // Done outside the lock, because each nested call takes it itself.
    for (u32 i = 0; i < dep_count; i++) asset_release(a, deps[i]);

    os_mutex_lock(a->lock);
    // The hooks and nested releases ran unlocked and may have changed the table, so the old
    // pointer is not reused.
    e = entry_of(a, h);
    heap_free(a, e->dep_handles);
    if (e->payload) {
        free_in_heap(a, e->payload, e->payload_heap);
        atomic_fetch_sub(&a->bytes_resident, (u64)e->payload_size);
    }
    // Still set when an entry with handed-over bytes is released before a lane took it; after that
    // the bytes travel with the load and the field is null.
    if (e->memory_source_owned && e->memory_source && e->memory_source != e->payload) {
        heap_free(a, (void*)e->memory_source);
    }
    heap_free(a, e->path);
    handle_array_remove_as<AssetEntry>(&a->entries, h);
    os_mutex_unlock(a->lock);
}

static void call_listeners(AssetSystem* a, u64 type_key, AssetHandle h, u32 phase) {
    for (u32 i = 0; i < a->listener_count; i++) {
        if (a->listeners[i].type_key == type_key) a->listeners[i].callback(a, h, phase, a->listeners[i].user_data);
    }
}

// Requests what a blob lists through its type (flag 0, temporary memory); 1 when the type has a list.
static b32 request_blob_deps(AssetSystem* a, u64 type_key, const void* blob, u32 size, AssetHandle** out,
                             u32* out_count) {
    *out = nullptr;
    *out_count = 0;
    // Takes no lock itself and must be called without it, since asset_request locks for each item.
    // The handles returned carry references that the caller has to store or release.
    AssetTypeEntry* t = asset_find_type(a, type_key);
    if (!t || !t->deps) return 0;
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    AssetDepList list = {};
    t->deps(&list, blob, size, 0, &s.allocator);
    if (list.count) {
        os_mutex_lock(a->lock);
        *out = (AssetHandle*)a->allocator.alloc(a->allocator.user, (u64)list.count * 8, 16, 1);
        os_mutex_unlock(a->lock);
        for (u32 i = 0; i < list.count; i++) {
            AssetLoadDesc d = {};
            d.path = list.items[i].path;
            (*out)[i] = asset_request(a, &d, list.items[i].exact);
        }
        *out_count = list.count;
    }
    tctx_temp_end(&s.temp);
    // A list with no items also returns 1, so that asset_replace_data can tell "no dependencies
    // any more" from "this type has no list" and drop the old ones.
    return 1;
}

// Swaps the bytes of an asset behind an unchanged handle. The bytes must come from the system
// heap, and this call takes ownership of them in every case; for a stale handle they are freed at
// once. Listeners are called with phase 0 while the old data is still in place and with phase 1
// after the swap.
void asset_replace_data(AssetSystem* a, AssetHandle h, void* bytes, u32 size) {
    os_mutex_lock(a->lock);
    AssetEntry* e = entry_of(a, h);
    if (!e) {
        heap_free(a, bytes);
        os_mutex_unlock(a->lock);
        return;
    }
    const u32 exact = e->exact;
    const u64 type_key = e->type_key;
    os_mutex_unlock(a->lock);

    call_listeners(a, type_key, h, 0);
    AssetHandle* deps = nullptr;
    u32 dep_count = 0;
    // The new dependencies are requested before the old ones are released. One that is in both
    // lists goes from 1 reference to 2 and back to 1, instead of dropping to 0 and being loaded
    // again. Exact assets are raw and have no list.
    const b32 has_list = !exact && request_blob_deps(a, type_key, bytes, size, &deps, &dep_count);

    os_mutex_lock(a->lock);
    e = entry_of(a, h);
    AssetHandle* old_deps = nullptr;
    u32 old_count = 0;
    // The caller may have edited the payload in place and pass the same pointer; the block and its
    // heap tag then stay as they are.
    if (e->payload != bytes) {
        free_in_heap(a, e->payload, e->payload_heap);
        e->payload_heap = 0;
    }
    // payload_size still holds the old size at this point, so the subtraction has to come before
    // the fields are updated.
    if (e->payload) atomic_fetch_sub(&a->bytes_resident, (u64)e->payload_size);
    atomic_fetch_add(&a->bytes_resident, (u64)size);
    e->version++;
    e->payload = bytes;
    e->data = bytes;
    e->payload_size = size;
    if (has_list) {
        old_deps = e->dep_handles;
        old_count = e->dep_count;
        e->dep_handles = deps;
        e->dep_count = dep_count;
        e->ready_dep_count = asset_count_ready(a, deps, dep_count);
    }
    os_mutex_unlock(a->lock);

    call_listeners(a, type_key, h, 1);
    // After phase 1, so listeners had the chance to let go of the old dependencies while these
    // were still loaded.
    for (u32 i = 0; i < old_count; i++) asset_release(a, old_deps[i]);
    if (old_deps) {
        os_mutex_lock(a->lock);
        heap_free(a, old_deps);
        os_mutex_unlock(a->lock);
    }
}

// ---------------------------------------------------------------------------
// In-memory assets

// System-heap copy of the normalised and mapped path.
static char* mapped_heap_path(AssetSystem* a, const char* path) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    char* p = asset_apply_ext_mapper(a, asset_resolve_path(a, path, &s.allocator), &s.allocator);
    // The system heap is shared by the lanes, so allocating from it needs the lock. The path work
    // before it uses scratch memory and does not.
    os_mutex_lock(a->lock);
    char* copy = heap_dup(a, p);
    os_mutex_unlock(a->lock);
    tctx_temp_end(&s.temp);
    return copy;
}

// Offers bytes for a path that has not been requested yet; the first request for it picks them up.
// The bytes must come from the system heap and are owned by the system whatever the result: on 0
// they have been freed.
b32 asset_register_memory(AssetSystem* a, const char* path, void* bytes, u32 size) {
    char* p = mapped_heap_path(a, path);
    const u32 hash = asset_path_hash(p);
    os_mutex_lock(a->lock);
    // A path counts as taken if an entry exists in mapped or exact form or if other bytes are
    // already pending. An existing entry chose its source when it was created and would never look
    // at the new bytes.
    b32 taken = map_find(a, p, hash, 0) || map_find(a, p, hash, 1);
    for (u32 i = 0; i < a->pending_count && !taken; i++) {
        taken = a->pending[i].path_hash == hash && strcmp(a->pending[i].path, p) == 0;
    }
    if (!taken) {
        asset_list_push(&a->allocator, (void**)&a->pending, &a->pending_count, &a->pending_capacity,
                        sizeof(AssetPendingMemory));
        a->pending[a->pending_count - 1] = AssetPendingMemory{hash, p, bytes, size};
    }
    os_mutex_unlock(a->lock);
    if (taken) {
        QV_ERROR("assets", ASSET_MSG_ALREADY_REGISTERED, p);
        os_mutex_lock(a->lock);
        heap_free(a, p);
        heap_free(a, bytes);
        os_mutex_unlock(a->lock);
    }
    return !taken;
}

// Works only while the bytes are still pending. Once a request has taken them over, this returns 0
// and the asset's own references decide.
b32 asset_unregister_memory(AssetSystem* a, const char* path) {
    char* p = mapped_heap_path(a, path);
    const u32 hash = asset_path_hash(p);
    b32 removed = 0;
    os_mutex_lock(a->lock);
    for (u32 i = 0; i < a->pending_count; i++) {
        AssetPendingMemory* m = &a->pending[i];
        if (m->path_hash != hash || strcmp(m->path, p) != 0) continue;
        heap_free(a, m->path);
        heap_free(a, m->bytes);
        a->pending[i] = a->pending[--a->pending_count];
        removed = 1;
        break;
    }
    heap_free(a, p);
    os_mutex_unlock(a->lock);
    return removed;
}

// The path is stored as given, so it must already have the normalised and mapped form that
// requests are compared in. The bytes are not copied and have to outlive the loads that use them.
void asset_register_static_memory(AssetSystem* a, const char* path, const void* bytes, u32 size) {
    os_mutex_lock(a->lock);
    asset_list_push(&a->allocator, (void**)&a->statics, &a->static_count, &a->static_capacity,
                    sizeof(AssetStaticMemory));
    a->statics[a->static_count - 1] = AssetStaticMemory{asset_path_hash(path), heap_dup(a, path), bytes, size};
    os_mutex_unlock(a->lock);
}

// Publishes a blob that is already in memory as a ready asset, without queue or commit. The blob
// must come from the system heap and becomes the entry's payload. The returned handle holds one
// reference.
AssetHandle asset_register_blob(AssetSystem* a, const char* path, void* blob, u32 size, const char* type_name) {
    char* p = mapped_heap_path(a, path);
    const u32 hash = asset_path_hash(p);
    os_mutex_lock(a->lock);
    AssetHandle h = map_find(a, p, hash, 0);
    // The path exists already, so the caller gets a reference to that entry and its data is
    // replaced. The type name is not used then; the entry keeps its type.
    if (h) {
        entry_of(a, h)->ref_count++;
        heap_free(a, p);
        os_mutex_unlock(a->lock);
        asset_replace_data(a, h, blob, size);
        return h;
    }
    os_mutex_unlock(a->lock);
    const u64 type_key = type_name ? reflect_type_hash(type_name) : 0;
    AssetHandle* deps = nullptr;
    u32 dep_count = 0;
    request_blob_deps(a, type_key, blob, size, &deps, &dep_count);

    os_mutex_lock(a->lock);
    AssetEntry e = {};
    e.state = ASSET_STATE_READY;
    e.path = p;
    e.path_hash = hash;
    e.data = blob;
    e.payload = blob;
    e.payload_size = size;
    e.type_key = type_key;
    e.dep_handles = deps;
    e.dep_count = dep_count;
    // The entry is ready from the start, even if some of the dependencies just requested are still
    // loading; this field records how many were ready.
    e.ready_dep_count = asset_count_ready(a, deps, dep_count);
    e.ref_count = 1;
    // Only resident bytes are counted. bytes_loaded covers what came through a lane.
    atomic_fetch_add(&a->bytes_resident, (u64)size);
    h = handle_array_add_as<AssetEntry>(&a->entries, &e);
    map_insert(a, map_key(hash, 0), h);
    os_mutex_unlock(a->lock);
    return h;
}

// Returns 1 the first time a path hash is seen and 0 afterwards, so a reference that is read every
// frame warns once. Two paths with the same hash share one warning.
b32 asset_first_warning(AssetSystem* a, u32 path_hash) {
    os_mutex_lock(a->lock);
    for (u32 i = 0; i < a->warned_ref_count; i++) {
        if (a->warned_refs[i] == path_hash) {
            os_mutex_unlock(a->lock);
            return 0;
        }
    }
    asset_list_push(&a->allocator, (void**)&a->warned_refs, &a->warned_ref_count, &a->warned_ref_capacity, 4);
    a->warned_refs[a->warned_ref_count - 1] = path_hash;
    os_mutex_unlock(a->lock);
    return 1;
}

// Resolves a reference inside a blob. If a handle has been stored in it, the asset is expected to
// be there and ready, and anything else is an assertion. Without one the path is looked up on
// every call, and a miss gives null.
void* asset_ref_get(AssetSystem* a, const BlobAssetRef* ref) {
    const char* path = blob_string_get(&ref->path);
    if (ref->handle >> 32) {
        const AssetEntry* e = asset_get_entry(a, ref->handle);
        QV_ASSERT_MSG(e, ASSET_MSG_REF_INVALID_ENTRY, path);
        QV_ASSERT_MSG(e->data && e->state == ASSET_STATE_READY, ASSET_MSG_REF_INVALID_DATA, path);
        return e->data;
    }
    // A path that names no ready asset comes from data (or a replacement's new dependency):
    // the caller treats it as missing.
    const AssetEntry* e = asset_find_entry_by_path(a, path);
    if (!e || !e->data) {
        if (asset_first_warning(a, asset_path_hash(path))) QV_WARN("assets", ASSET_MSG_REF_NOT_READY, path);
        return nullptr;
    }
    return e->data;
}

// Gives the whole block instead of the root. With a stored handle only the entry has to exist; its
// state is not tested, so the payload may be null. By path, the asset must be ready.
void* asset_ref_get_payload(AssetSystem* a, const BlobAssetRef* ref, u32* out_size) {
    if (out_size) *out_size = 0;
    if (ref->handle >> 32) {
        const AssetEntry* e = asset_get_entry(a, ref->handle);
        QV_ASSERT_MSG(e, ASSET_MSG_REF_PAYLOAD_INVALID);
        if (out_size) *out_size = e->payload_size;
        return e->payload;
    }
    return asset_get_payload_by_path(a, blob_string_get(&ref->path), out_size);
}

// ---------------------------------------------------------------------------
// Frame driver, status, memory

void asset_system_run_frame(AssetSystem* a) {
    // Every lane of the group calls this once per frame, and lane 0 sets up the work. A thread
    // without a context does everything alone.
    ThreadContext* ctx = tctx_get();
    const b32 main_lane = !ctx || ctx->lane == 0;
    TempScope scope = {};
    if (main_lane) {
        // The commit still reads results that lane updates placed in this arena, so the scope is
        // opened before the tasks are added and closed after the queue has been processed.
        arena_temp_begin(&scope, asset_frame_arena());
        MCRTaskHandle lanes[ASSET_MAX_LANES];
        for (u32 i = 0; i < a->lane_count; i++) {
            lanes[i] = mcr_queue_add(&a->tasks, lane_task, &a->frame_tasks[i], nullptr, 0);
        }
        // The commit names every lane task as a dependency, and that is what gives it the
        // exclusive access it relies on.
        mcr_queue_add(&a->tasks, commit_task, a, lanes, a->lane_count);
    }
    // Lanes meet here, so none starts on the queue before lane 0 has filled it. A lane that
    // skipped the call would leave the others waiting.
    if (ctx) lane_sync(ctx, __FILE__, __LINE__);
    mcr_queue_process(&a->tasks);
    if (main_lane) {
        asset_catalog_index(a);
        arena_temp_end(&scope);
    }
}

AssetSystemStats* asset_system_stats(AssetSystemStats* out, AssetSystem* a) {
    os_mutex_lock(a->lock);
    // Queued handles plus loads in flight. Entries that wait on dependencies are not included, as
    // their own bytes have arrived. The lock keeps the parts consistent, since a load moves from
    // one count to the other.
    out->pending_loads = (a->queue_count - a->queue_cursor) + a->file_loads_in_flight + a->http_in_flight;
    out->bytes_loaded = atomic_load_acquire(&a->bytes_loaded);
    out->bytes_resident = atomic_load_acquire(&a->bytes_resident);
    os_mutex_unlock(a->lock);
    return out;
}

// Walks the table without the lock, so it should run while no lane is loading, for instance
// between frames.
void asset_system_dump(AssetSystem* a) {
    u32 ready = 0;
    for (u32 i = 0; i < a->entries.count; i++) {
        const AssetEntry* e = handle_array_at_as<AssetEntry>(&a->entries, i);
        QV_INFO("assets", "  % — %", e->path, asset_state_name(e->state));
        ready += e->state == ASSET_STATE_READY ? 1 : 0;
    }
    QV_INFO("assets", "assets total: % (% ready)", a->entries.count, ready);
}

u64 asset_system_lane_heap_used(AssetSystem* a) {
    u64 used = 0;
    for (u32 i = 0; i < a->lane_count; i++) used += a->lanes[i].heap->used;
    return used;
}

// Unlike the allocations above, which assert, this returns null when the system heap is too full,
// so a caller with a large optional block can back off. The block is freed with asset_free or
// handed over to the system.
void* asset_try_alloc(AssetSystem* a, u64 size) {
    os_mutex_lock(a->lock);
    const u64 reserved = a->heap->reserve_size;
    const u64 used = a->heap->used;
    void* p = nullptr;
    // Leaves a margin of a sixteenth plus 1 MB beyond the request: 16 MB is tried only if more
    // than 18 MB are left. A heap without a stated reserve is simply asked.
    if (!reserved || (reserved > used && size + size / 16 + QV_MB(1) < reserved - used)) {
        p = a->allocator.alloc(a->allocator.user, size, 16, 0);
    }
    os_mutex_unlock(a->lock);
    return p;
}

// 0 means the heap has no fixed reserve and the remainder is unknown. A full heap therefore
// reports 1, so that it is not mistaken for that case.
u64 asset_memory_remaining(AssetSystem* a) {
    const u64 reserved = a->heap->reserve_size;
    if (!reserved) return 0;
    const u64 used = a->heap->used;
    return reserved > used ? reserved - used : 1;
}

// For system-heap blocks only, such as those from asset_try_alloc. Payloads may lie in a lane heap
// and are freed through asset_release.
void asset_free(AssetSystem* a, void* p) {
    if (!p) return;
    os_mutex_lock(a->lock);
    heap_free(a, p);
    os_mutex_unlock(a->lock);
}
