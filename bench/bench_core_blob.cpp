// Building and checking a blob of 50,000 records, each with a name string and
// an array of 8 u32: the blob builder (blocks that never move, fix-ups applied
// at finish) against one std::vector<u8> grown by doubling with the same
// relative offsets written by hand. Reps alternate the two; the median of the
// per-rep ratios is the figure to compare. Then the validation walk that every
// blob from outside goes through, in MB/s, and the builder's block count.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

namespace {

// Writes the same records into a relocatable blob in two ways and times both, with names formatted
// beforehand so that neither side pays for it. One path asks the blob builder for blocks and fills
// them through ordinary pointers; the other appends to a byte vector and works out each relative
// offset itself. Both results must pass blob_validate against k_root_type, so the structs, the
// field records and the hand-written layout have to change together. The builder's output lives in
// an arena that is emptied after each rep, once it has been validated.
const int REPS = 21;
const u32 ITEMS = 50000;
const u32 VALUES = 8;

// Takes 28 bytes: id at 0, name at 4 (8 bytes) and values at 12 (16 bytes). The name and values
// fields hold offsets relative to their own position, so an item can't be copied elsewhere on its
// own.
struct BenchItem {
    u32 id;
    StringBlob name;
    BlobArray<u32> values;
};

struct BenchRoot {
    BlobAssetHeader header;
    BlobArray<BenchItem> items;
};

// Hand-made reflection records: the generator does not read this folder.
const FieldRecord k_item_fields[] = {
    {"id", FIELD_TYPE_U32, offsetof(BenchItem, id), 4, &reflect_type_u32, nullptr, 0, nullptr, FIELD_TYPE_UNKNOWN, 0, 0,
     -1, 0, 0, 0, 0},
    {"name", FIELD_TYPE_STRING, offsetof(BenchItem, name), 8, nullptr, nullptr, 0, nullptr, FIELD_TYPE_UNKNOWN, 0, 0,
     -1, 0, 0, 1, 0},
    {"values", FIELD_TYPE_ARRAY, offsetof(BenchItem, values), 16, &reflect_type_u32, nullptr, 0, nullptr,
     FIELD_TYPE_U32, 0, 0, -1, 0, 1, 0, 0},
};
// The 3 is the number of entries in k_item_fields and has to follow any field added or removed
// there.
const TypeRecord k_item_type = {"BenchItem", sizeof(BenchItem), alignof(BenchItem), 3, k_item_fields,
                                reflect_name_hash("BenchItem")};
// The header record gives its size as a literal 56, so items starts at byte 56 and the root takes
// 72 bytes.
const FieldRecord k_root_fields[] = {
    {"header", FIELD_TYPE_BLOB_HEADER, 0, 56, nullptr, nullptr, 0, nullptr, FIELD_TYPE_UNKNOWN, 0, 0, -1, 0, 0, 0, 0},
    {"items", FIELD_TYPE_ARRAY, offsetof(BenchRoot, items), 16, &k_item_type, nullptr, 0, nullptr, FIELD_TYPE_STRUCT, 0,
     0, -1, 0, 1, 0, 0},
};
const TypeRecord k_root_type = {"BenchRoot", sizeof(BenchRoot), alignof(BenchRoot), 2, k_root_fields,
                                reflect_name_hash("BenchRoot")};

// The longest name, "item_49999", needs 10 characters and a terminator, so 16 bytes hold any index
// below ITEMS.
char g_names[ITEMS][16];
u32 g_name_len[ITEMS];

// Allocates the root first, then the item array, then each item's string and values. The root and
// items pointers are kept across all the later allocations, which works only because the builder's
// blocks stay where they are. The finished blob comes from out, and its size is the return value.
u32 build_with_builder(Allocator* out, void** data, u32* block_count) {
    BlobBuilder b = blob_builder_begin(0);
    BenchRoot* root = (BenchRoot*)blob_builder_alloc(&b, sizeof(BenchRoot), alignof(BenchRoot));
    BenchItem* items = (BenchItem*)blob_builder_alloc_array(&b, &root->items, sizeof(BenchItem), 4,
                                                            reflect_type_hash("BenchItem"), ITEMS);
    const u32 u32_hash = reflect_type_hash("u32");
    for (u32 i = 0; i < ITEMS; i++) {
        items[i].id = i;
        blob_builder_push_string(&b, &items[i].name, g_names[i], g_name_len[i]);
        u32* v = (u32*)blob_builder_alloc_array(&b, &items[i].values, 4, 4, u32_hash, VALUES);
        for (u32 k = 0; k < VALUES; k++) v[k] = i + k;
    }
    blob_header_init(&b, &root->header, &k_root_type);
    *block_count = b.block_count;
    u32 size = 0;
    blob_builder_finish(&b, out, data, &size);
    return size;
}

// The peer: one growing buffer, positions instead of pointers, offsets computed by hand.
u32 build_with_vector(std::vector<u8>& buf) {
    // clear() keeps the capacity, so reps after the first refill storage that has already grown.
    buf.clear();
    // Rounds the end of the buffer up to align, which must be a power of two, and returns a
    // position rather than a pointer because resize may move the storage. With 72 bytes used and
    // align 4 the result is 72; with 73 it would be 76. New bytes are zero.
    auto alloc = [&](u32 size, u32 align) {
        const u32 pos = (u32)((buf.size() + align - 1) & ~(size_t)(align - 1));
        buf.resize(pos + size);
        return pos;
    };
    // The pointer holds only until the next alloc, so it is fetched afresh for each write.
    auto at = [&](u32 pos) { return buf.data() + pos; };
    const u32 root = alloc(sizeof(BenchRoot), 8);
    const u32 items = alloc(ITEMS * sizeof(BenchItem), 4);
    const u32 items_field = root + offsetof(BenchRoot, items);
    // The offset counts from the field itself, not from the start of the blob: items at 72 minus
    // the field at 56 stores 16.
    const BlobPtr items_ptr = {(i32)(items - items_field), ITEMS * (u32)sizeof(BenchItem), sizeof(BenchItem),
                               reflect_type_hash("BenchItem")};
    memcpy(at(items_field), &items_ptr, sizeof(items_ptr));
    const u32 u32_hash = reflect_type_hash("u32");
    for (u32 i = 0; i < ITEMS; i++) {
        const u32 item = items + i * (u32)sizeof(BenchItem);
        // Leaves room for a terminator and rounds to 4 bytes: 6 characters take 8 bytes, and 8
        // characters take 12. The terminator is never written, since resize has already zeroed it.
        const u32 chars = alloc((g_name_len[i] + 4) & ~3u, 4);
        memcpy(at(chars), g_names[i], g_name_len[i]);
        // For item 0 the characters start at 72 + 50000 * 28 = 1400072 and the name field sits at
        // 76, so the stored offset is 1399996.
        const StringBlob name = {(i32)(chars - (item + offsetof(BenchItem, name))), g_name_len[i]};
        const u32 values = alloc(VALUES * 4, 4);
        for (u32 k = 0; k < VALUES; k++) {
            const u32 v = i + k;
            memcpy(at(values + 4 * k), &v, 4);
        }
        const BlobPtr vp = {(i32)(values - (item + offsetof(BenchItem, values))), VALUES * 4, 4, u32_hash};
        memcpy(at(item), &i, 4);
        memcpy(at(item + offsetof(BenchItem, name)), &name, sizeof(name));
        memcpy(at(item + offsetof(BenchItem, values)), &vp, sizeof(vp));
    }
    // Filled in last because asset_size is the final length of the buffer.
    BlobAssetHeader h{};
    h.magic = BLOB_ASSET_MAGIC;
    h.version = BLOB_ASSET_VERSION;
    h.asset_type_hash = reflect_type_hash("BenchRoot");
    h.asset_size = buf.size();
    memcpy(at(root), &h, sizeof(h));
    return (u32)buf.size();
}

}  // namespace

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(512), QV_KB(64));
    tctx_set(&ctx);
    for (u32 i = 0; i < ITEMS; i++) g_name_len[i] = (u32)snprintf(g_names[i], sizeof(g_names[i]), "item_%u", i);

    Arena* arena = QV_ARENA_CREATE(QV_MB(256), 0);
    arena->name = "bench: finished blobs";
    Allocator out;
    arena_allocator(&out, arena);

    std::vector<double> validate_s;
    std::vector<u8> peer;
    u32 size = 0, blocks = 0;
    // Each build is checked by the validation walk outside its timing; the builder's walk is timed beside.
    const BenchRuns runs = bench_alternate(
        REPS,
        [&] {
            const double t0 = bench_seconds();
            void* data = nullptr;
            size = build_with_builder(&out, &data, &blocks);
            const double t = bench_seconds() - t0;
            const double t1 = bench_seconds();
            const b32 valid = data && blob_validate(data, size, &k_root_type);
            validate_s.push_back(bench_seconds() - t1);
            BENCH_CHECK(valid, "the builder's blob does not validate");
            // The blob's memory comes from this arena, so it may be emptied only after validation.
            arena_reset(arena);
            tctx_reset_arenas();
            return t;
        },
        [&] {
            const double t0 = bench_seconds();
            build_with_vector(peer);
            const double t = bench_seconds() - t0;
            BENCH_CHECK(blob_validate(peer.data(), peer.size(), &k_root_type), "the vector's blob does not validate");
            return t;
        });
    // Both build rates and the validation rate use the size of the builder's blob; the vector's
    // own size isn't used.
    const double mb = (double)size / 1e6;
    bench_print("blob_size", mb, "MB");
    bench_print("builder_blocks", blocks, "blocks", 0);
    bench_print("builder_build_finish", mb / runs.median(0), "MB/s", 1);
    bench_print("vector_build", mb / runs.median(1), "MB/s", 1);
    bench_print_ratio("builder_vs_vector_time_ratio_median", runs, 0, 1, nullptr);
    bench_print("validate", mb / bench_median(validate_s), "MB/s", 1);
    arena_destroy(arena);
    return 0;
}
