// Blob readers' failure paths, header validation and the walk that checks
// every offset of a blob that came from outside before anything reads it.
#include "qv/src/lib/blob_asset.h"

#include <string.h>

#include "qv/src/lib/reflect.h"

// ---------------------------------------------------------------------------
// Readers

void blob_ptr_type_mismatch(const BlobPtr* p, const char* expected_name, u32 expected_hash, u32 expected_size) {
    // Naming the stored type is only worth a lookup on the way to the assertion.
    const TypeRecord* found = type_table_get_by_hash(p->typehash);
    const char* found_name = found ? found->name : "<unknown>";
    QV_ASSERT_MSG(p->typehash == expected_hash, BLOB_ASSET_MSG_BLOBPTR_TYPE_MISMATCH_EXPECTED, expected_name,
                  expected_hash, expected_size, found_name, p->typehash, p->type_size);
    QV_ASSERT_MSG(p->type_size == expected_size, BLOB_ASSET_MSG_BLOBPTR_TYPE_SIZE_MISMATCH, expected_name,
                  expected_size, p->type_size);
}

void blob_ptr_count_unaligned(const BlobPtr* p) {
    QV_ASSERT_MSG(false, BLOB_ASSET_MSG_BLOBPTR_SIZE_NOT_ALIGNED, p->size, p->type_size, p->size % p->type_size);
}

void blob_asset_ref_check(const BlobAssetRef* ref, const char* expected_root_name) {
    const u32 expected = reflect_type_hash(expected_root_name);
    if (ref->typehash == expected) return;
    const TypeRecord* found = type_table_get_by_hash(ref->typehash);
    QV_ASSERT_MSG(false, BLOB_ASSET_MSG_BLOBASSETREF_TYPE_MISMATCH_EXPECTED, expected_root_name,
                  found ? found->name : "unknown type");
}

// ---------------------------------------------------------------------------
// Validation

namespace {

// Nested records reached through offsets: bounded so that a blob whose arrays
// point back at themselves cannot recurse without end.
const u32 BLOB_VALIDATE_MAX_DEPTH = 64;
// Record bytes walked per blob byte: a well-formed blob walks each record once,
// so a large multiple only trips on arrays that alias one another in a loop.
const u64 BLOB_VALIDATE_WALK_FACTOR = 16;

// Bytes of the blob that one array, string (its NUL included), owned nested blob or record
// claims. A record's own extent has no field name. Positions are relative to the blob (or
// nested blob) `space` they were found in; extents of different spaces never meet.
struct BlobExtent {
    u64 start;
    u64 end;
    const char* owner;
    const char* field;
    u32 space;
};

// Every extent the walk found. The first few live in place; a blob with more of them gets an
// arena sized for the most a blob of its length can hold without overlaps.
const u32 BLOB_EXTENTS_INLINE = 48;
struct BlobExtents {
    BlobExtent* items;
    u64 count;
    u64 capacity;
    u64 limit;  // more extents than this: some must overlap
    Arena* arena;
    u32 spaces;
    b32 sorted;  // each extent came after the one before it (as a builder lays a blob out)
    BlobExtent inline_items[BLOB_EXTENTS_INLINE];
};

struct BlobCheck {
    const u8* data;         // start of the blob being walked (a nested blob has its own)
    u64 size;               // its asset_size
    const char* root_name;  // for messages
    u64 budget;             // record bytes that may still be walked
    u32 depth;
    b32 quiet;              // refuse without a word (the caller says what the refusal means)
    BlobExtents* extents;
    u32 space;              // this blob's extents space
};

// The ERROR naming what a check refused, unless the caller said it would speak for itself.
#define BLOB_CHECK_REFUSE(c, ...)                        \
    do {                                                 \
        if (!(c)->quiet) QV_ERROR("lib", __VA_ARGS__);   \
    } while (0)

template <typename T>
T read_at(const BlobCheck* c, u64 pos) {
    T v;
    memcpy(&v, c->data + pos, sizeof(T));
    return v;
}

// Bytes of one element of `kind` inside a blob (with `type` its record); 0 when not known.
// Strings, asset refs and arrays take their blob forms here, not their in-memory ones.
u64 element_size_of(u32 kind, const TypeRecord* type) {
    switch (kind) {
        case FIELD_TYPE_STRING:
            return sizeof(StringBlob);
        case FIELD_TYPE_ASSET_REF:
            return sizeof(BlobAssetRef);
        case FIELD_TYPE_ARRAY:
            return sizeof(BlobPtr);
        default: {
            const u64 n = reflect_element_size(kind, type);
            return n ? n : (type ? type->size : 0);
        }
    }
}

// Alignment an array's first element must have, relative to the blob's start. Records
// sit at their own alignment wherever they are written; other elements at least at
// min(natural, 4), which every writer keeps (some place 8-byte scalars at 4).
u64 element_align_of(u32 kind, const TypeRecord* type) {
    if ((kind == FIELD_TYPE_STRUCT || kind == FIELD_TYPE_UNKNOWN) && type) return type->alignment ? type->alignment : 1;
    u64 natural = type ? type->alignment : element_size_of(kind, nullptr);
    if (natural == 0) natural = 1;
    return natural < 4 ? natural : 4;
}

const char* type_name(const TypeRecord* type) { return type ? type->name : "?"; }

b32 check_record(BlobCheck* c, const TypeRecord* type, u64 pos);
b32 check_extents_disjoint(BlobCheck* c);

// Extents ordered by space, then start, then end.
b32 extent_before(const BlobExtent& a, const BlobExtent& b) {
    if (a.space != b.space) return a.space < b.space;
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
}

// Notes the bytes [start, end) as owned by owner.field (a record when field is null). False
// only when a blob holds more extents than it could without overlaps, or the memory for
// them could not be had: both are refused.
b32 claim_extent(BlobCheck* c, u64 start, u64 end, const char* owner, const char* field) {
    BlobExtents* x = c->extents;
    if (x->count == x->limit) {
        // So many only fit a blob whose arrays overlap: name two of them.
        if (check_extents_disjoint(c)) {
            BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAYS_REFER_ONE, c->root_name, owner, field ? field : "record");
        }
        return 0;
    }
    if (x->count == x->capacity) {
        if (!x->arena) {
            x->arena = arena_create_raw(x->limit * sizeof(BlobExtent), QV_MB(1));
            if (!x->arena) return 0;
            BlobExtent* moved = (BlobExtent*)arena_push(x->arena, x->limit * sizeof(BlobExtent), alignof(BlobExtent), 0);
            memcpy(moved, x->items, x->count * sizeof(BlobExtent));
            x->items = moved;
            x->capacity = x->limit;
        }
    }
    const BlobExtent e = {start, end, owner, field, c->space};
    if (x->count && extent_before(e, x->items[x->count - 1])) x->sorted = 0;
    x->items[x->count++] = e;
    return 1;
}

void extents_sift_down(BlobExtent* e, u64 root, u64 n) {
    for (;;) {
        u64 child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && extent_before(e[child], e[child + 1])) child++;
        if (!extent_before(e[root], e[child])) return;
        const BlobExtent t = e[root];
        e[root] = e[child];
        e[child] = t;
        root = child;
    }
}

// In place: the list may be as long as the blob allows, and takes no more memory to sort.
void extents_sort(BlobExtent* e, u64 n) {
    for (u64 i = n / 2; i-- > 0;) extents_sift_down(e, i, n);
    for (u64 end = n; end-- > 1;) {
        const BlobExtent t = e[0];
        e[0] = e[end];
        e[end] = t;
        extents_sift_down(e, 0, end);
    }
}

// Refuses the first extent that starts before an earlier one of its space has ended.
b32 check_extents_disjoint(BlobCheck* c) {
    BlobExtents* x = c->extents;
    if (!x->sorted) extents_sort(x->items, x->count);
    x->sorted = 1;
    const BlobExtent* widest = nullptr;  // of the current space, the extent reaching furthest
    for (u64 i = 0; i < x->count; i++) {
        const BlobExtent* e = &x->items[i];
        if (widest && widest->space == e->space && e->start < widest->end) {
            // The record of a space starts at 0, so it sorts first whenever it is involved.
            const BlobExtent* named = e->field ? e : widest;
            const BlobExtent* other = e->field ? widest : e;
            if (!other->field) {
                BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS_RECORD, c->root_name, named->owner,
                                  named->field, named->end - named->start, named->start, other->owner,
                                  other->end);
            } else {
                BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS, c->root_name, named->owner, named->field,
                                  named->end - named->start, named->start, other->owner, other->field,
                                  other->end - other->start, other->start);
            }
            return 0;
        }
        if (!widest || widest->space != e->space || e->end > widest->end) widest = e;
    }
    return 1;
}

b32 needs_walk(u32 kind, const TypeRecord* type);
b32 check_element(BlobCheck* c, u32 kind, const TypeRecord* type, u64 pos, const char* owner, const char* field);

// `len` characters and their NUL inside the blob.
b32 check_string(BlobCheck* c, u64 pos, const char* owner, const char* field) {
    const StringBlob s = read_at<StringBlob>(c, pos);
    if (s.len == 0) return 1;
    const i64 start = (i64)pos + s.offset;
    if (start < 0 || (u64)start + s.len + 1 > c->size) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_STRING_BYTES_LIES, c->root_name, owner, field, s.len, start, c->size);
        return 0;
    }
    if (c->data[(u64)start + s.len] != 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_STRING_BYTES_DOES, c->root_name, owner, field, s.len, start);
        return 0;
    }
    // Its bytes are its own: inside a handle field a load would write over its end.
    return claim_extent(c, (u64)start, (u64)start + s.len + 1, owner, field);
}

// Type hash that an array of elements of kind/type must carry; 0 when any will do.
// Asset-reference arrays and arrays of arrays are not tied to one element type name.
u32 expected_element_hash(u32 kind, const TypeRecord* type) {
    if (!type || kind == FIELD_TYPE_ASSET_REF || kind == FIELD_TYPE_ARRAY) return 0;
    return reflect_type_hash(type->name);
}

// A fixed string {u32 len, capacity characters}: its length leaves room for the NUL that ends it.
b32 check_fixed_string(BlobCheck* c, u64 pos, u64 capacity, const char* owner, const char* field) {
    const u32 len = read_at<u32>(c, pos);
    if (len >= capacity || c->data[pos + 4 + len] != 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_FIXED_STRING_LENGTH, c->root_name, owner, field, len, capacity);
        return 0;
    }
    return 1;
}

// A typed array: inside the blob, a whole number of elements of the declared element
// type, each element checked in turn. kind/type describe the element (kind
// FIELD_TYPE_UNKNOWN with no type: only bounds and whole elements are checked);
// a non-zero expected_hash must match the stored type hash.
b32 check_array(BlobCheck* c, u64 pos, u32 kind, const TypeRecord* type, u32 expected_hash, const char* owner,
                const char* field) {
    const BlobPtr p = read_at<BlobPtr>(c, pos);
    if (p.size == 0) return 1;
    const u64 expected_size = element_size_of(kind, type);
    if (expected_size != 0 && p.type_size != expected_size) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ELEMENTS_BYTES_DECLARED, c->root_name, owner, field, p.type_size,
                 expected_size);
        return 0;
    }
    if (expected_hash != 0 && p.typehash != expected_hash) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ELEMENT_TYPE_HASH, c->root_name, owner, field, p.typehash,
                 expected_hash);
        return 0;
    }
    if (p.type_size == 0 || p.size % p.type_size != 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_BYTES_NOT_WHOLE, c->root_name, owner, field, p.size, p.type_size);
        return 0;
    }
    const i64 start = (i64)pos + p.offset;
    if (start < 0 || (u64)start + p.size > c->size) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAY_BYTES_LIES, c->root_name, owner, field, p.size, start, c->size);
        return 0;
    }
    const u64 align = element_align_of(kind, type);
    if ((u64)start % align != 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAY_NOT_ALIGNED, c->root_name, owner, field, start, align);
        return 0;
    }
    if (!claim_extent(c, (u64)start, (u64)start + p.size, owner, field)) return 0;
    if (!needs_walk(kind, type)) return 1;
    if (c->depth >= BLOB_VALIDATE_MAX_DEPTH) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAYS_NEST_DEEPER, c->root_name, owner, field,
                 BLOB_VALIDATE_MAX_DEPTH);
        return 0;
    }
    if (p.size > c->budget) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ARRAYS_REFER_ONE, c->root_name, owner, field);
        return 0;
    }
    c->budget -= p.size;
    c->depth++;
    b32 ok = 1;
    for (u64 at = (u64)start; ok && at < (u64)start + p.size; at += p.type_size) {
        ok = check_element(c, kind == FIELD_TYPE_UNKNOWN ? (u32)FIELD_TYPE_STRUCT : kind, type, at, owner, field);
    }
    c->depth--;
    return ok;
}

b32 check_asset_ref(BlobCheck* c, u64 pos, const TypeRecord* referenced, const char* owner, const char* field) {
    const BlobAssetRef ref = read_at<BlobAssetRef>(c, pos);
    if (!check_string(c, pos + offsetof(BlobAssetRef, path), owner, field)) return 0;
    // A handle names a live entry of this process; one from outside would resolve to whatever holds that slot.
    if (ref.handle != 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ASSET_REFERENCE_CARRIES, c->root_name, owner, field,
                 fmt_hex(ref.handle));
        return 0;
    }
    // An unset reference (empty path) is what writers leave for an optional field: nothing to check.
    const b32 unset = ref.path.len == 0;
    if (referenced && !unset && ref.typehash != reflect_type_hash(referenced->name)) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ASSET_REFERENCE_TYPE, c->root_name, owner, field, ref.typehash,
                 referenced->name);
        return 0;
    }
    return 1;
}

// The magic, version and size of a (nested) blob's header at pos, within the enclosing blob.
b32 check_nested_header(BlobCheck* c, u64 pos, const TypeRecord* type, u64* out_size, const char* owner,
                        const char* field) {
    if (pos % 8 != 0 || pos + sizeof(BlobAssetHeader) > c->size) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_DOES, c->root_name, owner, field, pos, c->size);
        return 0;
    }
    const BlobAssetHeader h = read_at<BlobAssetHeader>(c, pos);
    const u64 min_size = type->size > sizeof(BlobAssetHeader) ? type->size : sizeof(BlobAssetHeader);
    // Strictly smaller than the enclosing blob, so nesting always ends.
    if (h.magic != BLOB_ASSET_MAGIC || h.version != BLOB_ASSET_VERSION || h.asset_size < min_size ||
        h.asset_size > c->size - pos || (pos == 0 && h.asset_size >= c->size) ||
        h.asset_type_hash != reflect_type_hash(type->name)) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_HAS, c->root_name, owner, field, type->name, pos,
                 h.asset_size, h.version);
        return 0;
    }
    *out_size = h.asset_size;
    return 1;
}

// An owned nested blob: a low i32 offset from the field to a complete blob of `type`, 0 for none.
b32 check_owned(BlobCheck* c, u64 pos, const TypeRecord* type, const char* owner, const char* field) {
    const i32 offset = read_at<i32>(c, pos);
    if (offset == 0) return 1;
    const i64 start = (i64)pos + offset;
    if (start < 0) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_LIES, c->root_name, owner, field, start);
        return 0;
    }
    u64 nested_size = 0;
    if (!check_nested_header(c, (u64)start, type, &nested_size, owner, field)) return 0;
    if (c->depth >= BLOB_VALIDATE_MAX_DEPTH) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_NESTED_BLOBS_GO, c->root_name, owner, field, BLOB_VALIDATE_MAX_DEPTH);
        return 0;
    }
    if (nested_size > c->budget) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_NESTED_BLOBS_REFER, c->root_name, owner, field);
        return 0;
    }
    c->budget -= nested_size;
    if (!claim_extent(c, (u64)start, (u64)start + nested_size, owner, field)) return 0;
    // Everything a nested blob owns lies inside it: walk it as a blob of its own.
    BlobCheck inner = *c;
    inner.data = c->data + start;
    inner.size = nested_size;
    inner.depth = c->depth + 1;
    inner.space = ++c->extents->spaces;
    if (!claim_extent(&inner, 0, type->size, type->name, nullptr)) return 0;
    const b32 ok = check_record(&inner, type, 0);
    c->budget = inner.budget;
    return ok;
}

// Elements of these kinds hold offsets or lengths that readers follow.
b32 needs_walk(u32 kind, const TypeRecord* type) {
    return kind == FIELD_TYPE_STRING || kind == FIELD_TYPE_ASSET_REF || kind == FIELD_TYPE_ARRAY ||
           (kind == FIELD_TYPE_FIXED_STRING && type) ||
           ((kind == FIELD_TYPE_STRUCT || kind == FIELD_TYPE_UNKNOWN) && type && type->field_count > 0);
}

b32 check_element(BlobCheck* c, u32 kind, const TypeRecord* type, u64 pos, const char* owner, const char* field) {
    switch (kind) {
        case FIELD_TYPE_FIXED_STRING:
            return type && type->size > 4 ? check_fixed_string(c, pos, type->size - 4, owner, field) : 1;
        case FIELD_TYPE_STRING:
            return check_string(c, pos, owner, field);
        case FIELD_TYPE_ASSET_REF:
            return check_asset_ref(c, pos, type, owner, field);
        case FIELD_TYPE_ARRAY:
            // An array of arrays: the generator gives the inner element type only.
            return check_array(c, pos, type && type->field_count ? (u32)FIELD_TYPE_STRUCT : (u32)FIELD_TYPE_UNKNOWN,
                               type, 0, owner, field);
        case FIELD_TYPE_STRUCT:
            return type ? check_record(c, type, pos) : 1;
        default:
            return 1;
    }
}

b32 check_field(BlobCheck* c, const TypeRecord* owner, const FieldRecord* f, u64 record_pos) {
    const u64 pos = record_pos + f->offset;
    const char* oname = owner->name;
    switch (f->type) {
        case FIELD_TYPE_BLOB_HEADER:
            return check_array(c, pos + offsetof(BlobAssetHeader, dependencies), FIELD_TYPE_STRING, nullptr,
                               reflect_type_hash("StringBlob"), oname, "dependencies");
        case FIELD_TYPE_STRING:
            return f->is_blob_string ? check_string(c, pos, oname, f->name) : 1;
        case FIELD_TYPE_ARRAY:
            if (!f->is_blob_array) return 1;
            return check_array(c, pos, f->element_kind, f->element_type,
                               expected_element_hash(f->element_kind, f->element_type), oname, f->name);
        case FIELD_TYPE_ASSET_REF:
            return check_asset_ref(c, pos, f->element_type, oname, f->name);
        case FIELD_TYPE_STRUCT:
            if (f->is_pointer) {
                return blob_type_is_headed(f->element_type) ? check_owned(c, pos, f->element_type, oname, f->name) : 1;
            }
            return f->element_type ? check_record(c, f->element_type, pos) : 1;
        case FIELD_TYPE_FIXED_STRING:
            return check_fixed_string(c, pos, f->array_count, oname, f->name);
        case FIELD_TYPE_FIXED_ARRAY: {
            if (f->array_count == 0) return 1;
            u64 count = f->array_count;
            if (f->elements_offset != 0) {
                count = read_at<u32>(c, pos);
                if (count > f->array_count) {
                    BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ELEMENTS_USE_CAPACITY, c->root_name, oname, f->name, count,
                             f->array_count);
                    return 0;
                }
            }
            const u32 kind = f->element_kind;
            if (kind == FIELD_TYPE_UNKNOWN || !needs_walk(kind, f->element_type)) return 1;
            const u64 stride = f->size / f->array_count;
            for (u64 i = 0; i < count; i++) {
                if (!check_element(c, kind, f->element_type, pos + f->elements_offset + i * stride, oname, f->name))
                    return 0;
            }
            return 1;
        }
        case FIELD_TYPE_UNION: {
            if (f->union_tag_field < 0 || !f->union_info || (u64)f->union_tag_field >= owner->field_count) return 1;
            const FieldRecord* tag_field = &owner->fields[f->union_tag_field];
            const i32 tag = read_at<i32>(c, record_pos + tag_field->offset);
            const UnionMember* m = &f->union_info->members[reflect_union_variant(f, tag)];
            if (m->kind == FIELD_TYPE_STRUCT && m->type) return check_record(c, m->type, pos);
            if (m->kind == FIELD_TYPE_ASSET_REF) return check_asset_ref(c, pos, m->type, oname, f->name);
            return 1;
        }
        default:
            return 1;
    }
}

// The record of `type` at pos; its bytes lie inside the blob (the caller checked).
b32 check_record(BlobCheck* c, const TypeRecord* type, u64 pos) {
    for (u64 i = 0; i < type->field_count; i++) {
        if (!check_field(c, type, &type->fields[i], pos)) return 0;
    }
    return 1;
}

}  // namespace

b32 blob_type_is_headed(const TypeRecord* type) {
    return type && type->field_count > 0 && type->fields[0].type == FIELD_TYPE_BLOB_HEADER;
}

u64 blob_read_asset_size(const void* blob) {
    u64 n;
    memcpy(&n, (const u8*)blob + offsetof(BlobAssetHeader, asset_size), sizeof(n));
    return n;
}

static b32 blob_validate_said(const void* bytes, u64 length, const TypeRecord* root, b32 quiet) {
    const char* name = type_name(root);
    BlobExtents extents;
    extents.items = extents.inline_items;
    extents.count = 0;
    extents.capacity = BLOB_EXTENTS_INLINE;
    // Without overlaps each array, string, nested blob and nested record has an 8-byte or
    // larger field or header of its own in the blob.
    extents.limit = length / 8 + 2;
    extents.arena = nullptr;
    extents.spaces = 0;
    extents.sorted = 1;
    BlobCheck check = {(const u8*)bytes, length, name, length * BLOB_VALIDATE_WALK_FACTOR, 0, quiet, &extents, 0};
    const BlobCheck* c = &check;
    const u64 min_size = root->size > sizeof(BlobAssetHeader) ? root->size : sizeof(BlobAssetHeader);
    if (!bytes || length < min_size) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_BLOB_BYTES_SHORTER, name, length, min_size);
        return 0;
    }
    BlobAssetHeader h;
    memcpy(&h, bytes, sizeof(h));
    if (h.magic != BLOB_ASSET_MAGIC) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_MAGIC_MISMATCH, name);
        return 0;
    }
    if (h.version != BLOB_ASSET_VERSION) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_VERSION_EXPECTED, name, h.version, BLOB_ASSET_VERSION);
        return 0;
    }
    if (h.asset_type_hash != reflect_type_hash(root->name)) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_TYPE_HASH_NOT, name, h.asset_type_hash);
        return 0;
    }
    if (h.asset_size != length) {
        BLOB_CHECK_REFUSE(c, BLOB_ASSET_MSG_VALIDATE_ASSET_SIZE_DIFFERS, name, h.asset_size, length);
        return 0;
    }
    b32 ok = claim_extent(&check, 0, root->size, root->name, nullptr) && check_record(&check, root, 0) &&
             check_extents_disjoint(&check);
    if (extents.arena) arena_destroy(extents.arena);
    return ok;
}

b32 blob_validate(const void* bytes, u64 length, const TypeRecord* root) {
    return blob_validate_said(bytes, length, root, 0);
}

b32 blob_validate_quiet(const void* bytes, u64 length, const TypeRecord* root) {
    return blob_validate_said(bytes, length, root, 1);
}

b32 blob_header_valid(const void* bytes, u32 length, u32 expected_type_hash, u32 expected_root_size) {
    const u32 min_size = expected_root_size > sizeof(BlobAssetHeader) ? expected_root_size : (u32)sizeof(BlobAssetHeader);
    if (!bytes || length < min_size) return 0;
    BlobAssetHeader h;
    memcpy(&h, bytes, sizeof(h));
    if (h.magic != BLOB_ASSET_MAGIC) return 0;
    if (h.version != BLOB_ASSET_VERSION) return 0;
    if (h.asset_type_hash != expected_type_hash) return 0;
    if (h.asset_size != length) return 0;
    const TypeRecord* root = type_table_get_by_hash(expected_type_hash);
    if (!root) return 1;
    return blob_validate(bytes, length, root);
}

b32 blob_header_valid(const void* bytes, u32 length, const char* expected_root_name, u32 expected_root_size) {
    return blob_header_valid(bytes, length, reflect_type_hash(expected_root_name), expected_root_size);
}
