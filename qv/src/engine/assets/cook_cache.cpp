/*
 * Remembers what each cooked key was made from (inputs, outputs, type hashes) and decides from
 * that whether a cook can be skipped. Opening loads the manifest into an array of stamps with a
 * hash index over the keys, and fills a second table with type layout hashes. Puts, and checks
 * that had to compare content, leave the shared stamps alone and append to the pending list of the
 * calling thread's lane. Saving merges these lists and writes a new manifest, so a put is not seen
 * by lookups until then. Save and close must run while no other thread uses the cache, and close
 * does not save.
 */
#include "qv/src/engine/assets/cook_cache.h"

#include <stdlib.h>
#include <string.h>

#include "qv/src/engine/assets/cook_hash.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"

// A lane's arena keeps the strings and arrays of its stamps until close. Saving does not reset it,
// because the merged stamps still point into it.
#define COOK_LANE_ARENA_RESERVE QV_MB(64)
#define COOK_LANE_ARENA_COMMIT QV_KB(64)

static u32 key_hash(const char* key) { return reflect_type_hash(key); }

// --- Tables

static void stamp_slots_build(CookCache* c, u32 slots) {
    // Replaces the whole index. The slot count must be a power of two, since positions come from
    // masking the hash.
    if (c->stamp_slots && c->allocator->free) c->allocator->free(c->allocator->user, c->stamp_slots);
    // Has to come back zeroed, because 0 marks an empty slot.
    c->stamp_slots = (u32*)c->allocator->alloc(c->allocator->user, (u64)slots * 4, 16, 1);
    c->stamp_slot_count = slots;
    for (u32 i = 0; i < c->stamp_count; i++) {
        u32 pos = key_hash(c->stamps[i].key) & (slots - 1);
        while (c->stamp_slots[pos]) pos = (pos + 1) & (slots - 1);
        // Holds the index plus one, so stamp 0 is stored as 1 and differs from an empty slot. Keys
        // in the array are unique, so no comparison is needed here.
        c->stamp_slots[pos] = i + 1;
    }
}

static i64 stamp_index(const CookCache* c, const char* key) {
    if (!c->stamp_slot_count) return -1;
    const u32 mask = c->stamp_slot_count - 1;
    // The hash gives the starting slot and strcmp decides. The walk ends at an empty slot, which
    // exists because stamp_insert keeps the table at most half full.
    for (u32 pos = key_hash(key) & mask; c->stamp_slots[pos]; pos = (pos + 1) & mask) {
        const u32 i = c->stamp_slots[pos] - 1;
        if (strcmp(c->stamps[i].key, key) == 0) return i;
    }
    return -1;
}

// Replaces the stamp of the same key in place, or appends.
static void stamp_insert(CookCache* c, const CookStamp* s) {
    const i64 at = stamp_index(c, s->key);
    if (at >= 0) {
        // The index stays valid, as the position and the key text do not change. The copy is
        // shallow: the strings and arrays of the stamp must live as long as the cache.
        c->stamps[at] = *s;
        return;
    }
    c->stamps = (CookStamp*)array_grow(c->stamps, &c->stamp_capacity, c->stamp_count + 1, sizeof(CookStamp), 0,
                                       c->allocator, 0);
    c->stamps[c->stamp_count++] = *s;
    // Keeps at least 2 x count + 2 slots: with 1024 slots, 511 stamps fit and the 512th asks for
    // 1026, so the table doubles. The count is already raised, so the rebuild indexes the new
    // stamp too.
    if (c->stamp_slot_count < 2 * c->stamp_count + 2) {
        stamp_slots_build(c, c->stamp_slot_count * 2);
        return;
    }
    const u32 mask = c->stamp_slot_count - 1;
    u32 pos = key_hash(s->key) & mask;
    while (c->stamp_slots[pos]) pos = (pos + 1) & mask;
    c->stamp_slots[pos] = c->stamp_count;
}

static void layout_put(CookCache* c, u32 key, u64 value) {
    // Checks for room for one more entry before inserting, even if the key turns out to be
    // present.
    if (c->layout_slot_count < 2 * (c->layout_count + 1) + 2) {
        const u32 old = c->layout_slot_count;
        u32* keys = c->layout_keys;
        u64* values = c->layout_values;
        const u32 slots = old ? old * 2 : COOK_LAYOUT_TABLE_SLOTS;
        c->layout_keys = (u32*)c->allocator->alloc(c->allocator->user, (u64)slots * 4, 16, 1);
        c->layout_values = (u64*)c->allocator->alloc(c->allocator->user, (u64)slots * 8, 16, 1);
        c->layout_slot_count = slots;
        // Restarts at zero because the calls below count each old entry again. They do not grow
        // the table a second time, since the doubled one has room.
        c->layout_count = 0;
        for (u32 i = 0; i < old; i++) {
            if (keys[i]) layout_put(c, keys[i], values[i]);
        }
    }
    const u32 mask = c->layout_slot_count - 1;
    u32 pos = key & mask;
    while (c->layout_keys[pos] && c->layout_keys[pos] != key) pos = (pos + 1) & mask;
    // A key seen before gets its new value without being counted twice. Key 0 marks an empty slot
    // and so cannot be stored.
    if (!c->layout_keys[pos]) c->layout_count++;
    c->layout_keys[pos] = key;
    c->layout_values[pos] = value;
}

// Returns 0 for an unknown type, a closed cache and a type hash of 0 alike.
u64 cook_cache_layout_of(const CookCache* c, u32 type_hash) {
    if (!c || !c->open || !c->layout_slot_count || !type_hash) return 0;
    const u32 mask = c->layout_slot_count - 1;
    for (u32 pos = type_hash & mask; c->layout_keys[pos]; pos = (pos + 1) & mask) {
        if (c->layout_keys[pos] == type_hash) return c->layout_values[pos];
    }
    return 0;
}

// --- Manifest

b32 cook_stamp_manifest_valid(const void* data, u64 size) {
    // The size test comes first, so the header copy below stays inside the data.
    if (!data || size < sizeof(CookStampManifest4)) return 0;
    BlobAssetHeader h;
    memcpy(&h, data, sizeof h);
    // The stored size must equal the file's length, so a manifest that was cut short is refused.
    return h.magic == BLOB_ASSET_MAGIC && h.version == BLOB_ASSET_VERSION &&
           h.asset_type_hash == reflect_type_hash("CookStampManifest4") && h.asset_size == size;
}

// The elements of a typed array of the manifest, or null when its type, size or range is off.
static const u8* manifest_array(const u8* base, u64 size, const BlobPtr* p, const char* type, u32 elem_size,
                                u32* count, b32* ok) {
    *count = 0;
    // An empty array is valid: null with a count of 0, and ok is left as it was.
    if (p->size == 0) return nullptr;
    // Offsets count from the BlobPtr itself, not from the start of the file, so the pointer must
    // be used in place and not from a copy.
    const u8* first = (const u8*)p + p->offset;
    // The start is checked before the remaining length is computed, so the subtraction cannot go
    // negative. In a file of 1000 bytes, an array at 900 with five elements of 24 bytes needs 120,
    // has 100, and is refused. ok is cleared and never set here, so one test can cover several
    // calls.
    if (p->type_size != elem_size || p->typehash != reflect_type_hash(type) || p->size % elem_size ||
        first < base || first > base + size || p->size > (u64)(base + size - first)) {
        *ok = 0;
        return nullptr;
    }
    *count = p->size / elem_size;
    return first;
}

static const char* manifest_string(const u8* base, u64 size, const StringBlob* s, b32* ok) {
    if (s->len == 0) return "";
    const char* c = (const char*)s + s->offset;
    // The >= leaves room for the closing zero, which is read last. A string whose text ends
    // exactly at the end of the file is refused.
    if ((const u8*)c < base || (const u8*)c + s->len >= base + size || c[s->len] != 0) {
        *ok = 0;
        return "";
    }
    return c;
}

// Reads every record into stamps pointing into the file; 0 (nothing kept) when anything is off.
static b32 load_manifest(CookCache* c, const u8* data, u64 size) {
    const TypeRecord* root = type_table_is_finalized() ? type_table_get("CookStampManifest4") : nullptr;
    // Full validation needs a finalized type table that knows the manifest type. Without it the
    // checks in manifest_array and manifest_string stand alone.
    if (root && !blob_validate(data, size, root)) return 0;
    b32 ok = 1;
    u32 n = 0;
    const CookStampRecBlob* recs = (const CookStampRecBlob*)manifest_array(
        data, size, &((const CookStampManifest4*)data)->records, "CookStampRecBlob", sizeof(CookStampRecBlob), &n, &ok);
    Allocator* al = c->allocator;
    // Records are gathered here first and reach the cache after the last one has passed, so a bad
    // record near the end leaves no partial table.
    CookStamp* stamps = n ? (CookStamp*)al->alloc(al->user, (u64)n * sizeof(CookStamp), 16, 1) : nullptr;
    for (u32 i = 0; ok && i < n; i++) {
        const CookStampRecBlob* r = &recs[i];
        CookStamp* s = &stamps[i];
        // Points into the file's bytes without copying, which is why the manifest data has to stay
        // allocated while the cache is in use.
        s->key = manifest_string(data, size, &r->key, &ok);
        s->inputs_hash = r->inputs_hash;
        s->stamp_time = r->stamp_time;
        s->flags = r->flags;
        s->version = r->version;
        s->types_hash = r->types_hash;
        u32 ni = 0, no = 0, nt = 0;
        const CookStampInput* ins =
            (const CookStampInput*)manifest_array(data, size, &r->inputs, "CookStampInput", 24, &ni, &ok);
        const StringBlob* outs = (const StringBlob*)manifest_array(data, size, &r->outputs, "StringBlob", 8, &no, &ok);
        const u32* types = (const u32*)manifest_array(data, size, &r->type_hashes, "u32", 4, &nt, &ok);
        // Leaves before the element loops, since a failed array comes back null.
        if (!ok) break;
        s->input_count = ni;
        s->inputs = ni ? (CookStampFile*)al->alloc(al->user, (u64)ni * sizeof(CookStampFile), 16, 1) : nullptr;
        for (u32 k = 0; k < ni; k++) {
            s->inputs[k] = CookStampFile{manifest_string(data, size, &ins[k].path, &ok), ins[k].mtime, ins[k].size};
        }
        s->output_count = no;
        s->outputs = no ? (const char**)al->alloc(al->user, (u64)no * sizeof(char*), 16, 1) : nullptr;
        for (u32 k = 0; k < no; k++) s->outputs[k] = manifest_string(data, size, &outs[k], &ok);
        s->type_hash_count = nt;
        s->type_hashes = (u32*)types;
    }
    if (!ok) return 0;
    // Goes through stamp_insert, so if a key appears twice the later record wins.
    for (u32 i = 0; i < n; i++) stamp_insert(c, &stamps[i]);
    return 1;
}

void cook_cache_open(CookCache* c, const CookSettings* settings, Allocator* allocator, u32 lane_count) {
    memset(c, 0, sizeof(*c));
    c->allocator = allocator;
    c->manifest_path = string_formatf(allocator, "%/" COOK_MANIFEST_NAME, settings->output_root).value;
    // A lane count of 0 becomes 1 and larger values are capped, so lane 0 exists for calling_lane
    // to fall back on.
    c->lane_count = (u8)(lane_count ? (lane_count > COOK_MAX_LANES ? COOK_MAX_LANES : lane_count) : 1);
    c->lanes = (CookLane*)allocator->alloc(allocator->user, (u64)c->lane_count * sizeof(CookLane), 16, 1);
    for (u32 i = 0; i < c->lane_count; i++) {
        c->lanes[i].arena = QV_ARENA_CREATE(COOK_LANE_ARENA_RESERVE, COOK_LANE_ARENA_COMMIT);
        c->lanes[i].arena->name = "cook cache: lane";
        arena_allocator(&c->lanes[i].allocator, c->lanes[i].arena);
    }
    // Must precede load_manifest: stamp_insert grows the index by doubling, which needs a count
    // above zero.
    stamp_slots_build(c, COOK_STAMP_TABLE_SLOTS);
    c->open = 1;
    // Before the type table is finalized the layouts stay empty, and cook_cache_layout_of returns
    // 0 for every type.
    if (type_table_is_finalized()) {
        u32 count = 0;
        const TypeRecord* const* types = type_table_dense_entries(&count);
        for (u32 i = 0; i < count; i++) layout_put(c, reflect_type_hash(types[i]->name), cook_layout_hash(types[i]));
    }
    OsFileData f = {};
    os_read_file(&f, c->manifest_path, allocator);
    if (f.ok && cook_stamp_manifest_valid(f.data, f.size) && load_manifest(c, f.data, f.size)) {
        c->manifest_data = f.data;
    } else {
        // No manifest, or one that cannot be trusted: start empty.
        c->stamp_count = 0;
        // With the count at 0 this leaves an empty index of the same size.
        stamp_slots_build(c, c->stamp_slot_count);
    }
}

void cook_cache_close(CookCache* c) {
    // Merged stamps may point into these arenas, so none may be used afterwards; clearing open
    // makes cook_cache_find return null. Pending stamps that were not saved are lost.
    for (u32 i = 0; i < c->lane_count; i++) arena_destroy(c->lanes[i].arena);
    c->lane_count = 0;
    c->open = 0;
}

// The pointer is good until the next save, which can move or overwrite the stamps.
const CookStamp* cook_cache_find(const CookCache* c, const char* key) {
    if (!c || !c->open || !key) return nullptr;
    const i64 i = stamp_index(c, key);
    return i >= 0 ? &c->stamps[i] : nullptr;
}

// 0 can mean an unknown key as well as a stamp without inputs.
u32 cook_cache_input_count(const CookCache* c, const char* key) {
    const CookStamp* s = cook_cache_find(c, key);
    return s ? s->input_count : 0;
}

void cook_stamp_touch_outputs(const CookStamp* s, const char* path) {
    if (!s || !path) return;
    OsFileInfo t;
    os_file_stat(&t, path);
    if (!t.exists) return;
    for (u32 i = 0; i < s->output_count; i++) {
        OsFileInfo o;
        os_file_stat(&o, s->outputs[i]);
        // Times are raised, never lowered: with path at 200, outputs at 150 and 300 end at 200 and
        // 300. Missing outputs are skipped.
        if (o.exists && o.mtime < t.mtime) os_file_set_mtime(s->outputs[i], t.mtime);
    }
}

void cook_cache_touch_outputs(CookCache* c, const char* key, const char* path) {
    cook_stamp_touch_outputs(cook_cache_find(c, key), path);
}

// --- Put

static int cmp_u32(const void* a, const void* b) {
    const u32 x = *(const u32*)a, y = *(const u32*)b;
    // Compares instead of subtracting, because the difference of two u32 values may not fit an
    // int.
    return x < y ? -1 : x > y;
}

static char* lane_dup(Allocator* al, const char* s) { return string_dup_n(al, s ? s : "", s ? (u32)strlen(s) : 0); }

// A thread without a context, or with a lane number out of range, uses lane 0. Lanes have no lock,
// so two threads must not share one while putting or checking.
static CookLane* calling_lane(CookCache* c) {
    ThreadContext* ctx = tctx_get();
    return &c->lanes[ctx && ctx->lane < c->lane_count ? ctx->lane : 0];
}

static void append_pending(CookLane* lane, const CookStamp* s) {
    lane->pending = (CookStamp*)array_grow(lane->pending, &lane->pending_capacity, lane->pending_count + 1,
                                           sizeof(CookStamp), 0, &lane->allocator, 0);
    lane->pending[lane->pending_count++] = *s;
}

// A stamp in the lane's arena with the inputs' current times and sizes.
static CookStamp stamp_in_lane(CookLane* lane, const char* key, const char* const* inputs, u32 input_count,
                               const char* const* outputs, u32 output_count) {
    Allocator* al = &lane->allocator;
    CookStamp s = {};
    s.key = lane_dup(al, key);
    s.version = COOK_STAMP_VERSION;
    // Milliseconds times 1000 gives microseconds, the scale cook_cache_check compares with file
    // times. It is taken before the inputs are examined, so a file written after this point does
    // not look older than the stamp.
    s.stamp_time = os_wall_clock_ms() * 1000;
    s.input_count = input_count;
    // The extra byte keeps the request above zero when there are no inputs.
    s.inputs = (CookStampFile*)al->alloc(al->user, (u64)input_count * sizeof(CookStampFile) + 1, 16, 1);
    for (u32 i = 0; i < input_count; i++) {
        OsFileInfo info;
        os_file_stat(&info, inputs[i]);
        // Paths are copied because the caller's strings need not outlive the call.
        s.inputs[i] = CookStampFile{lane_dup(al, inputs[i]), info.mtime, info.size};
    }
    s.output_count = output_count;
    s.outputs = (const char**)al->alloc(al->user, (u64)output_count * sizeof(char*) + 1, 16, 1);
    for (u32 i = 0; i < output_count; i++) s.outputs[i] = lane_dup(al, outputs[i]);
    return s;
}

void cook_cache_put(CookCache* c, const char* key, const CookStampDesc* d, Allocator* allocator) {
    if (!c || !c->open || !key || !d) return;
    CookLane* lane = calling_lane(c);
    CookStamp s = stamp_in_lane(lane, key, d->inputs, d->input_count, d->outputs, d->output_count);
    s.flags = d->flags;
    u32* types = (u32*)lane->allocator.alloc(lane->allocator.user, (u64)d->type_hash_count * 4 + 4, 16, 0);
    u32 nt = 0;
    if (d->type_hash_count) {
        memcpy(types, d->type_hashes, (u64)d->type_hash_count * 4);
        // Sorting and dropping repeats makes the hash independent of the caller's order: 7, 3, 7
        // becomes 3, 7 with a count of 2. The in-place write is sound since nt never passes i.
        qsort(types, d->type_hash_count, 4, cmp_u32);
        for (u32 i = 0; i < d->type_hash_count; i++) {
            if (nt == 0 || types[nt - 1] != types[i]) types[nt++] = types[i];
        }
    }
    s.type_hashes = types;
    s.type_hash_count = nt;
    // cook_cache_check recomputes this from the stored list, so the list must be kept exactly as
    // it was hashed here.
    s.types_hash = cook_types_hash(c, types, nt);
    s.inputs_hash = cook_inputs_hash(d->inputs, d->input_count, COOK_STAMP_VERSION, d->input_hashes, allocator, nullptr);
    append_pending(lane, &s);
}

void cook_cache_put_files(CookCache* c, const char* key, const char* const* inputs, u32 input_count,
                          const char* const* outputs, u32 output_count, Allocator* allocator) {
    // The zeroed fields leave no flags and no types, so a check of this stamp skips both of those
    // tests.
    CookStampDesc d = {};
    d.inputs = inputs;
    d.input_count = input_count;
    d.outputs = outputs;
    d.output_count = output_count;
    cook_cache_put(c, key, &d, allocator);
}

// --- Check

b32 cook_cache_check(CookCache* c, const char* key, const char* touch_path, b32 touch, Allocator* allocator) {
    const CookStamp* s = cook_cache_find(c, key);
    if (!s) return 0;
    // A stamp without flags suits any requirement. Otherwise each required bit must be present:
    // required 6 against flags 2 lacks bit 4, so the key is stale.
    if (s->flags && (c->required_flags & ~s->flags)) return 0;
    if (s->version != COOK_STAMP_VERSION) return 0;
    if (s->type_hash_count && cook_types_hash(c, s->type_hashes, s->type_hash_count) != s->types_hash) return 0;
    for (u32 i = 0; i < s->output_count; i++) {
        if (!os_file_exists(s->outputs[i])) return 0;
    }
    b32 times_match = 1;
    for (u32 i = 0; i < s->input_count && times_match; i++) {
        OsFileInfo info;
        os_file_stat(&info, s->inputs[i].path);
        // An input whose time is not strictly older than the stamp is not trusted on time and size
        // alone, as it could change again within the same tick. It goes on to the content
        // comparison.
        times_match = info.exists && info.mtime == s->inputs[i].mtime && info.size == s->inputs[i].size &&
                      info.mtime < s->stamp_time;
    }
    if (times_match) {
        if (touch) cook_stamp_touch_outputs(s, touch_path);
        return 1;
    }
    // Times moved: the content decides, and a fresh stamp records the new times.
    const char** paths = (const char**)allocator->alloc(allocator->user, (u64)s->input_count * sizeof(char*) + 1, 16, 0);
    for (u32 i = 0; i < s->input_count; i++) paths[i] = s->inputs[i].path;
    i32 ok = 0;
    const u64 h = cook_inputs_hash(paths, s->input_count, COOK_STAMP_VERSION, nullptr, allocator, &ok);
    // An input that cannot be hashed counts as changed.
    if (!ok || h != s->inputs_hash) return 0;
    if (touch) cook_stamp_touch_outputs(s, touch_path);
    CookLane* lane = calling_lane(c);
    // Records the inputs' present times, so after the next save this key passes on times alone.
    // Until then each check hashes the content again. Reading from s stays valid, because
    // appending to a lane does not move the shared stamps.
    CookStamp fresh = stamp_in_lane(lane, s->key, paths, s->input_count, s->outputs, s->output_count);
    fresh.flags = s->flags;
    // The hashes are carried over, having just been found equal to the current ones.
    fresh.inputs_hash = s->inputs_hash;
    fresh.types_hash = s->types_hash;
    fresh.type_hash_count = s->type_hash_count;
    fresh.type_hashes = (u32*)lane->allocator.alloc(lane->allocator.user, (u64)s->type_hash_count * 4 + 4, 16, 0);
    if (s->type_hash_count) memcpy(fresh.type_hashes, s->type_hashes, (u64)s->type_hash_count * 4);
    append_pending(lane, &fresh);
    return 1;
}

b32 cook_cache_is_fresh(CookCache* c, const char* key, Allocator* allocator) {
    return cook_cache_check(c, key, nullptr, 0, allocator);
}

b32 cook_cache_is_fresh_touch(CookCache* c, const char* key, const char* touch_path, Allocator* allocator) {
    return cook_cache_check(c, key, touch_path, 1, allocator);
}

// --- Save

static void push_text(BlobBuilder* b, StringBlob* out, const char* s) { blob_builder_push_string(b, out, s, (u32)strlen(s)); }

b32 cook_cache_save(CookCache* c) {
    if (!c || !c->open) return 1;
    for (u32 l = 0; l < c->lane_count; l++) {
        CookLane* lane = &c->lanes[l];
        // Lanes are merged in index order, so for a key put more than once the last put of the
        // highest lane wins.
        for (u32 i = 0; i < lane->pending_count; i++) stamp_insert(c, &lane->pending[i]);
        if (lane->pending_count) c->dirty = 1;
        lane->pending_count = 0;
    }
    // Nothing new and no earlier failed write: the manifest on disk is left untouched.
    if (!c->dirty) return 1;
    BlobBuilder b = blob_builder_begin(0);
    u32 root_pos = 0;
    blob_builder_alloc_pos(&b, sizeof(CookStampManifest4), 8, &root_pos);
    CookStampManifest4* root = (CookStampManifest4*)blob_builder_address_of(&b, root_pos);
    CookStampRecBlob* recs = (CookStampRecBlob*)blob_builder_alloc_array(
        &b, &root->records, sizeof(CookStampRecBlob), 8, reflect_type_hash("CookStampRecBlob"), c->stamp_count);
    // Kept as a position, because the address may not survive later pushes. The 0 for an empty
    // table is never used, since the loop does not run.
    const u32 recs_pos = c->stamp_count ? blob_builder_position_of(&b, recs) : 0;
    for (u32 i = 0; i < c->stamp_count; i++) {
        const CookStamp* s = &c->stamps[i];
        // Addresses move when the builder opens a block: reach the record through its position.
        auto rec = [&]() { return (CookStampRecBlob*)blob_builder_address_of(&b, recs_pos + i * (u32)sizeof(CookStampRecBlob)); };
        push_text(&b, &rec()->key, s->key);
        rec()->inputs_hash = s->inputs_hash;
        rec()->stamp_time = s->stamp_time;
        rec()->flags = s->flags;
        rec()->version = s->version;
        rec()->types_hash = s->types_hash;
        CookStampInput* ins = (CookStampInput*)blob_builder_alloc_array(
            &b, &rec()->inputs, sizeof(CookStampInput), 8, reflect_type_hash("CookStampInput"), s->input_count);
        const u32 ins_pos = s->input_count ? blob_builder_position_of(&b, ins) : 0;
        for (u32 k = 0; k < s->input_count; k++) {
            // 24 and, for the outputs below, 8 are the element sizes that load_manifest expects; a
            // change to either struct has to be made in both places.
            CookStampInput* in = (CookStampInput*)blob_builder_address_of(&b, ins_pos + k * 24);
            in->mtime = s->inputs[k].mtime;
            in->size = s->inputs[k].size;
            // Comes after the time and size are stored, since the push can move the blocks and
            // leave the pointer stale.
            push_text(&b, &in->path, s->inputs[k].path);
        }
        StringBlob* outs = (StringBlob*)blob_builder_alloc_array(&b, &rec()->outputs, sizeof(StringBlob), 4,
                                                                 reflect_type_hash("StringBlob"), s->output_count);
        const u32 outs_pos = s->output_count ? blob_builder_position_of(&b, outs) : 0;
        for (u32 k = 0; k < s->output_count; k++) {
            push_text(&b, (StringBlob*)blob_builder_address_of(&b, outs_pos + k * 8), s->outputs[k]);
        }
        u32* types = (u32*)blob_builder_alloc_array(&b, &rec()->type_hashes, 4, 4, reflect_type_hash("u32"),
                                                    s->type_hash_count);
        // Copied at once, before another push could move the array.
        if (s->type_hash_count) memcpy(types, s->type_hashes, (u64)s->type_hash_count * 4);
    }
    // Fetched again because the pushes above may have moved the root.
    root = (CookStampManifest4*)blob_builder_address_of(&b, root_pos);
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.asset_type_hash = reflect_type_hash("CookStampManifest4");
    root->header.version = BLOB_ASSET_VERSION;
    // cook_stamp_manifest_valid compares this with the file's length when the manifest is next
    // opened.
    root->header.asset_size = b.size;
    void* data = nullptr;
    u32 size = 0;
    blob_builder_finish(&b, c->allocator, &data, &size);
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    asset_ensure_parent_dir(c->manifest_path, &s.allocator);
    tctx_temp_end(&s.temp);
    // A failed write keeps the cache dirty, so the next save tries again.
    const b32 written = data && os_write_file(c->manifest_path, data, size);
    if (written) c->dirty = 0;
    // An allocator without free, such as an arena, keeps the block until it is destroyed itself.
    if (data && c->allocator->free) c->allocator->free(c->allocator->user, data);
    return written;
}

// Adds one stamp to the manifest of the default settings by opening a cache of its own, putting,
// saving and closing. A cache already open elsewhere does not see the stamp until it is opened
// again.
void cook_cache_record(const char* source_path, const char* cooked_path, const u32* type_hashes, u32 count) {
    Arena* arena = QV_ARENA_CREATE(QV_MB(256), QV_MB(1));
    arena->name = "cook cache: table";
    Allocator al;
    arena_allocator(&al, arena);
    CookSettings settings;
    cook_settings_default(&settings);
    CookCache cache;
    cook_cache_open(&cache, &settings, &al, 1);
    const char* key = cook_deps_path(&settings, source_path, &al);
    CookStampDesc d = {};
    // The addresses of the parameters serve as arrays of one element, which is enough because the
    // put copies the strings.
    d.inputs = &source_path;
    d.input_count = 1;
    d.outputs = &cooked_path;
    d.output_count = 1;
    d.type_hashes = type_hashes;
    d.type_hash_count = count;
    cook_cache_put(&cache, key, &d, &al);
    // Must come before close, which destroys the lane holding the pending stamp.
    cook_cache_save(&cache);
    cook_cache_close(&cache);
    // Goes last, as the cache's tables, its lane records and the manifest data live in this arena.
    arena_destroy(arena);
}
