// Copying reflected values from the entity text form into a cooked chunk: arrays and owned
// blobs move into the blob being built, asset references become dependency indices and
// entity references chunk locations.
#include <string.h>

#include "qv/src/engine/assets/entity_cook/entity_cook.h"

// Rewrites the parts of a reflected value whose bytes mean nothing at their new place, after the
// caller has copied the raw bytes. cook_copy_field is the hub: it handles one field and goes
// through cook_copy_elements and copy_fields for nested values. Paths and entity references pass
// through the EntityCookContext, whose path table and id maps serve the whole chunk, so the
// chunk's own stable ids must be registered before the first value is copied. asset_foreach_ref is
// a separate walk that hands asset references to a callback in place; the copy uses it for owned
// blobs.
#define COOK_PATHS_FIRST_SLOTS 64u
#define COOK_MAX_DEPTH 32u

// Slots are picked from the low bits alone, so the shifts fold the high bits down and the multiply
// spreads them.
u64 cook_mix64(u64 x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

// FNV-1a over n bytes, so the text needs no terminator; the final mix makes the low bits fit to
// pick a slot.
static u64 path_hash(const char* s, u32 n) {
    u64 h = 0xCBF29CE484222325ull;
    for (u32 i = 0; i < n; ++i) {
        h ^= (u8)s[i];
        h *= 0x100000001B3ull;
    }
    return cook_mix64(h);
}

// Builds a new slot array from the stored hashes without reading the paths again. A slot holds
// index + 1 and 0 marks it empty, so the array has to start zeroed. slot_count must be a power of
// two for the mask to work, and larger than count or the probe would find no empty slot.
static void paths_rehash(CookPathTable* t, u32 slot_count) {
    u32* slots = (u32*)t->allocator->alloc(t->allocator->user, (u64)slot_count * 4, 16, 1);
    for (u32 i = 0; i < t->count; ++i) {
        u32 j = (u32)t->hashes[i] & (slot_count - 1);
        while (slots[j]) j = (j + 1) & (slot_count - 1);
        slots[j] = i + 1;
    }
    t->slots = slots;
    t->slot_count = slot_count;
}

// Returns the index of an equal path or appends a new one, so indices follow first mention and
// never change afterwards. The table keeps s itself, not a copy: the text must stay in place until
// the dependency list has been written.
static i32 paths_intern(CookPathTable* t, const char* s, u32 n) {
    if (!t->slots) paths_rehash(t, COOK_PATHS_FIRST_SLOTS);
    const u64 h = path_hash(s, n);
    u32 j = (u32)h & (t->slot_count - 1);
    for (; t->slots[j]; j = (j + 1) & (t->slot_count - 1)) {
        const u32 k = t->slots[j] - 1;
        if (t->hashes[k] == h && t->lens[k] == n && memcmp(t->chars[k], s, n) == 0) return (i32)k;
    }
    // The three arrays share one capacity. The first two grow through a copy of it, so that the
    // later calls still see the old value and grow as well; the last call stores the new one.
    if (t->count == t->capacity) {
        u32 cap = t->capacity;
        t->chars = (const char**)array_grow(t->chars, &cap, t->count + 1, sizeof(char*), 0, t->allocator, 0);
        cap = t->capacity;
        t->lens = (u32*)array_grow(t->lens, &cap, t->count + 1, 4, 0, t->allocator, 0);
        t->hashes = (u64*)array_grow(t->hashes, &t->capacity, t->count + 1, 8, 0, t->allocator, 0);
    }
    const u32 k = t->count++;
    t->chars[k] = s;
    t->lens[k] = n;
    t->hashes[k] = h;
    // Slots stay at most half full, so a probe always meets an empty one. With 64 slots the 33rd
    // path gives 66 > 64 and the table doubles to 128. The rehash also places the new path, since
    // count already includes it, and j is then out of date.
    if (2 * t->count > t->slot_count) {
        paths_rehash(t, t->slot_count * 2);
    } else {
        t->slots[j] = k + 1;
    }
    return (i32)k;
}

// An empty path gives -1 and adds no dependency.
i32 cook_intern_path(EntityCookContext* ctx, const StringBlob* path) {
    if (!path->len) return -1;
    return paths_intern(&ctx->deps, blob_string_get(path), path->len);
}

// The cooked reference carries no text: its path is emptied and handle becomes the dependency
// index, or 0xFFFFFFFF when there was no path.
void cook_intern_asset_ref(EntityCookContext* ctx, const BlobAssetRef* src, BlobAssetRef* dst) {
    const i32 index = cook_intern_path(ctx, &src->path);  // read before dst (may be src) changes
    dst->path.offset = 0;
    dst->path.len = 0;
    dst->handle = index < 0 ? 0xFFFFFFFFull : (u64)(u32)index;
}

// The value stored beside a known id is its location plus 1, so 0 stays free to mean no entity. An
// id that is not in the chunk becomes an index into the outside ids, marked with
// SCENE_REF_EXTERNAL.
u64 cook_remap_entity(EntityCookContext* ctx, u64 value) {
    if (!value) return 0;
    if (const u64* found = (const u64*)scene_sid_map_find(&ctx->stable_ids, value)) return found[1];
    const u32 index = scene_sid_map_insert(&ctx->externals, &value, nullptr);
    return SCENE_REF_EXTERNAL | index;
}

// Element count and first element of a fixed array field (a counted one stores its count first).
static u32 fixed_count(const FieldRecord* f, const u8* field, u32* elements_offset) {
    u32 n = (u32)f->array_count;
    *elements_offset = f->elements_offset;
    if (f->elements_offset) {
        u32 stored;
        memcpy(&stored, field, 4);
        // The stored count is limited to the field's capacity, so it cannot lead past the field:
        // with array_count 8, a stored 3 gives 3 and a stored 12 gives 8.
        if (stored < n) n = stored;
    }
    return n;
}

static void copy_fields(EntityCookContext* ctx, const TypeRecord* t, const u8* src, u8* dst, u32 depth) {
    if (!t || depth > COOK_MAX_DEPTH) return;
    for (u64 i = 0; i < t->field_count; ++i) cook_copy_field(ctx, t, &t->fields[i], src, dst);
}

// References are written in full, while struct elements are copied whole and then corrected field
// by field. Elements that need neither keep the bytes the caller already put in dst.
void cook_copy_elements(EntityCookContext* ctx, const FieldRecord* f, const u8* src, u8* dst, u32 count) {
    if (f->element_kind == FIELD_TYPE_ASSET_REF) {
        for (u32 i = 0; i < count; ++i)
            cook_intern_asset_ref(ctx, (const BlobAssetRef*)(src + 24ull * i), (BlobAssetRef*)(dst + 24ull * i));
        return;
    }
    if (f->element_kind == FIELD_TYPE_ENTITY_REF) {
        for (u32 i = 0; i < count; ++i) {
            u64 v;
            memcpy(&v, src + 8ull * i, 8);
            v = cook_remap_entity(ctx, v);
            memcpy(dst + 8ull * i, &v, 8);
        }
        return;
    }
    const TypeRecord* t = f->element_type;
    if (!t || !t->field_count || !t->size) return;
    for (u32 i = 0; i < count; ++i) {
        const u8* s = src + (u64)t->size * i;
        u8* d = dst + (u64)t->size * i;
        memcpy(d, s, t->size);
        copy_fields(ctx, t, s, d, 1);
    }
}

static void intern_in_place(BlobAssetRef* ref, void* user) { cook_intern_asset_ref((EntityCookContext*)user, ref, ref); }

// Expects dst_record to hold the raw bytes of src_record already, since plain fields fall through
// to the default case untouched. Both record starts are passed, not just the field, because a
// union finds its tag in a sibling field.
void cook_copy_field(EntityCookContext* ctx, const TypeRecord* record_type, const FieldRecord* f, const u8* src_record,
                     u8* dst_record) {
    const u8* src = src_record + f->offset;
    u8* dst = dst_record + f->offset;
    switch (f->type) {
    case FIELD_TYPE_ARRAY: {
        const BlobPtr* sp = (const BlobPtr*)src;
        BlobPtr* dp = (BlobPtr*)dst;
        const u32 count = blob_ptr_count(sp);
        // After the raw copy dst still holds the source's relative offset, which would point at
        // unrelated bytes of the new blob, so an empty array is zeroed.
        if (!count) {
            memset(dp, 0, sizeof *dp);
            return;
        }
        u32 align = 1;
        if (f->element_kind == FIELD_TYPE_ASSET_REF) align = 4;
        else if (f->element_kind == FIELD_TYPE_ENTITY_REF) align = 8;
        else if (f->element_type) align = f->element_type->alignment;
        const u32 size = sp->size, type_size = sp->type_size, typehash = sp->typehash;
        // The offset counts from the BlobPtr itself, so the elements must be found from the source
        // field and not from its copy.
        const u8* elements = (const u8*)sp + sp->offset;
        u8* out = (u8*)blob_builder_alloc_array(ctx->builder, dp, type_size, align, typehash, count);
        memcpy(out, elements, size);
        cook_copy_elements(ctx, f, elements, out, count);
        return;
    }
    case FIELD_TYPE_FIXED_ARRAY: {
        u32 at = 0;
        const u32 n = fixed_count(f, src, &at);
        cook_copy_elements(ctx, f, src + at, dst + at, n);
        return;
    }
    case FIELD_TYPE_STRUCT: {
        if (f->is_pointer) {
            i32 offset;
            memcpy(&offset, src, 4);
            i32 zero = 0;
            if (!offset || !f->element_type) {
                memcpy(dst, &zero, 4);
                return;
            }
            // The size comes from the owned blob's own header. Copying it in one piece keeps the
            // relative offsets inside it valid, because both ends move together.
            const u8* blob = src + offset;
            const u32 size = (u32)blob_read_asset_size(blob);
            memcpy(dst, &zero, 4);
            u8* copy = (u8*)blob_builder_alloc_rel(ctx->builder, (i32*)dst, size, 16);
            memcpy(copy, blob, size);
            // Only asset references are rewritten, directly in the copy.
            asset_foreach_ref(f->element_type, copy, intern_in_place, ctx);
            return;
        }
        copy_fields(ctx, f->element_type, src, dst, 1);
        return;
    }
    case FIELD_TYPE_ENTITY_REF: {
        u64 v;
        memcpy(&v, src, 8);
        v = cook_remap_entity(ctx, v);
        memcpy(dst, &v, 8);
        return;
    }
    case FIELD_TYPE_HANDLE:
        // A handle's source value does not reach the cooked chunk.
        memset(dst, 0, f->size);
        return;
    case FIELD_TYPE_UNION: {
        if (!f->union_info || f->union_tag_field < 0 || !record_type ||
            (u64)f->union_tag_field >= record_type->field_count)
            return;
        // The tag is read from the source record and selects the one variant whose bytes are
        // meaningful; the others share the same storage.
        i32 tag;
        memcpy(&tag, src_record + record_type->fields[f->union_tag_field].offset, 4);
        const UnionMember* m = &f->union_info->members[reflect_union_variant(f, tag)];
        if (m->kind == FIELD_TYPE_ASSET_REF)
            cook_intern_asset_ref(ctx, (const BlobAssetRef*)src, (BlobAssetRef*)dst);
        else if (m->kind == FIELD_TYPE_STRUCT)
            copy_fields(ctx, m->type, src, dst, 1);
        return;
    }
    case FIELD_TYPE_ASSET_REF:
        cook_intern_asset_ref(ctx, (const BlobAssetRef*)src, (BlobAssetRef*)dst);
        return;
    default:
        return;
    }
}

// The component's type must be known, since t is used without a test; entity_chunk_cook filters
// unknown ones out beforehand. The row is sized by the current type, not by the text.
void cook_copy_override(EntityCookContext* ctx, const PrefabOverrideBlob* src, PrefabOverrideBlob* dst) {
    const TypeRecord* t = type_table_get_by_hash((u32)src->component_hash);
    dst->target_sid = src->target_sid;
    dst->component_hash = src->component_hash;
    dst->data_size = t->size;
    dst->flags = scene_column_flags(t);
    u8* row = (u8*)blob_builder_alloc_array(ctx->builder, &dst->row, 1, 16, reflect_type_hash("u8"), t->size);
    const u32 have = blob_ptr_count(&src->row);
    const u8* src_row = have ? (const u8*)blob_ptr_get(&src->row, "u8", reflect_type_hash("u8"), 1) : nullptr;
    // Takes the shorter of both sizes: 24 stored bytes for a 16-byte type lose the last 8, while
    // 12 stored bytes fill only the first 12.
    if (src_row) memcpy(row, src_row, have < t->size ? have : t->size);
    // A row shorter than the type (a stale text) is read through a zero-padded copy.
    if (dst->flags && src_row && have >= t->size) {
        copy_fields(ctx, t, src_row, row, 0);
    } else if (dst->flags) {
        u8* padded = (u8*)ctx->scratch->alloc(ctx->scratch->user, t->size, 16, 1);
        if (src_row) memcpy(padded, src_row, have < t->size ? have : t->size);
        copy_fields(ctx, t, padded, row, 0);
    }
    const u32 spans = blob_ptr_count(&src->spans);
    if (spans) {
        const void* s = blob_ptr_get(&src->spans, "PrefabFieldSpan", reflect_type_hash("PrefabFieldSpan"),
                                     sizeof(PrefabFieldSpan));
        void* d = blob_builder_alloc_array(ctx->builder, &dst->spans, sizeof(PrefabFieldSpan), 4,
                                           reflect_type_hash("PrefabFieldSpan"), spans);
        memcpy(d, s, sizeof(PrefabFieldSpan) * spans);
    }
}

static void foreach_fields(const TypeRecord* t, u8* value, AssetRefVisitFn fn, void* user, u32 depth);

static void foreach_elements(const FieldRecord* f, u8* elements, u32 count, AssetRefVisitFn fn, void* user, u32 depth) {
    if (f->element_kind == FIELD_TYPE_ASSET_REF) {
        for (u32 i = 0; i < count; ++i) fn((BlobAssetRef*)(elements + 24ull * i), user);
        return;
    }
    // This walk reports asset references alone, so entity references end here.
    if (f->element_kind == FIELD_TYPE_ENTITY_REF) return;
    const TypeRecord* t = f->element_type;
    if (!t || !t->size || !t->field_count) return;
    for (u32 i = 0; i < count; ++i) foreach_fields(t, elements + (u64)t->size * i, fn, user, depth + 1);
}

// Goes down at most COOK_MAX_DEPTH levels, so a type that contains itself through arrays or owned
// blobs cannot recurse without end.
static void foreach_fields(const TypeRecord* t, u8* value, AssetRefVisitFn fn, void* user, u32 depth) {
    if (!t || depth > COOK_MAX_DEPTH) return;
    for (u64 i = 0; i < t->field_count; ++i) {
        const FieldRecord* f = &t->fields[i];
        u8* p = value + f->offset;
        switch (f->type) {
        case FIELD_TYPE_ARRAY: {
            BlobPtr* bp = (BlobPtr*)p;
            const u32 n = blob_ptr_count(bp);
            if (n) foreach_elements(f, (u8*)bp + bp->offset, n, fn, user, depth);
            break;
        }
        case FIELD_TYPE_FIXED_ARRAY: {
            u32 at = 0;
            const u32 n = fixed_count(f, p, &at);
            foreach_elements(f, p + at, n, fn, user, depth);
            break;
        }
        case FIELD_TYPE_STRUCT:
            if (f->is_pointer) {
                i32 offset;
                memcpy(&offset, p, 4);
                // The offset counts from the field and 0 means there is no blob; otherwise a
                // record of element_type starts at the target.
                if (offset) foreach_fields(f->element_type, p + offset, fn, user, depth + 1);
            } else {
                foreach_fields(f->element_type, p, fn, user, depth + 1);
            }
            break;
        case FIELD_TYPE_UNION: {
            if (!f->union_info || f->union_tag_field < 0 || (u64)f->union_tag_field >= t->field_count) break;
            i32 tag;
            memcpy(&tag, value + t->fields[f->union_tag_field].offset, 4);
            const UnionMember* m = &f->union_info->members[reflect_union_variant(f, tag)];
            if (m->kind == FIELD_TYPE_ASSET_REF) fn((BlobAssetRef*)p, user);
            else if (m->kind == FIELD_TYPE_STRUCT) foreach_fields(m->type, p, fn, user, depth + 1);
            break;
        }
        case FIELD_TYPE_ASSET_REF:
            fn((BlobAssetRef*)p, user);
            break;
        default:
            break;
        }
    }
}

// fn gets the reference inside value and may rewrite it, as intern_in_place does. A null type,
// value or callback makes this a no-op.
void asset_foreach_ref(const TypeRecord* type, void* value, AssetRefVisitFn fn, void* user) {
    if (type && value && fn) foreach_fields(type, (u8*)value, fn, user, 0);
}
