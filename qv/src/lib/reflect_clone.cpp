// Reflection clone: three walks (size, write, read) that visit a value in the
// same order, so a snapshot is consumed with exactly the bytes it was written with.
#include "qv/src/lib/reflect_clone.h"

#include <string.h>

#include "qv/src/lib/blob_asset.h"

// Tells whether copying type->size bytes would miss or share data held elsewhere. All three walks
// branch on this answer, so changing a case here changes the snapshot format for size, write and
// read together. A null type counts as flat.
b32 reflect_type_needs_deep_copy(const TypeRecord* type) {
    if (!type) return 0;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        switch (f->type) {
            case FIELD_TYPE_STRING:
                // A blob string is a relative offset, copied as its bytes like a blob array.
                if (!f->is_blob_string) return 1;
                break;
            case FIELD_TYPE_ARRAY:
                if (!f->is_blob_array) return 1;
                break;
            case FIELD_TYPE_STRUCT:
                // The pointer test comes first and ends the check, so a struct that points to its
                // own type does not recurse without end.
                if (f->is_pointer || reflect_type_needs_deep_copy(f->element_type)) return 1;
                break;
            case FIELD_TYPE_FIXED_ARRAY:
                if (f->element_kind == FIELD_TYPE_STRUCT && reflect_type_needs_deep_copy(f->element_type)) return 1;
                break;
            default:
                break;
        }
    }
    return 0;
}

// Decides whether elements are walked one at a time or copied as a single block. Size, write and
// read must all ask this same question to agree on the byte count.
static b32 clone_deep_struct_element(u32 kind, const TypeRecord* type) {
    return kind == FIELD_TYPE_STRUCT && reflect_type_needs_deep_copy(type);
}

// Snapshot fields are packed without padding, so a count may sit at any address; memcpy avoids a
// misaligned read.
static u32 read_u32(const u8* p) {
    u32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

static void write_u32(u8* p, u32 v) { memcpy(p, &v, sizeof(v)); }

static void* read_ptr(const u8* p) {
    void* v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// Count and items of an Array or DynArray field.
struct CloneArrayView {
    u32 count_offset;
    u32 items_offset;
};

// Offsets are taken from the u8 instantiation and used for every element type, which relies on the
// member layout being the same for every T.
static CloneArrayView clone_array_view(const FieldRecord* f) {
    if (f->is_dyn_array) return CloneArrayView{offsetof(DynArray<u8>, length), offsetof(DynArray<u8>, items)};
    return CloneArrayView{offsetof(Array<u8>, length), offsetof(Array<u8>, items)};
}

// ---------------------------------------------------------------------------
// Size

u64 reflect_clone_snapshot_size(const TypeRecord* type, const void* value) {
    if (!type) return 0;
    // A headed blob carries its own size, so that is used instead of type->size. The check comes
    // first in all three walks.
    if (blob_type_is_headed(type)) return blob_read_asset_size(value);
    // A flat type is one block, padding included. A deep type is the sum of its fields, so padding
    // between fields is not stored, and restoring leaves it as it is.
    if (!reflect_type_needs_deep_copy(type)) return type->size;
    u64 n = 0;
    for (u64 i = 0; i < type->field_count; i++) n += reflect_clone_field_size(&type->fields[i], value);
    return n;
}

// Returns exactly what reflect_clone_snapshot_field writes for the same field. A case changed here
// has to change there and in reflect_clone_restore_field, otherwise the later fields are read from
// the wrong position.
u64 reflect_clone_field_size(const FieldRecord* f, const void* record) {
    const u8* p = (const u8*)record + f->offset;
    switch (f->type) {
        case FIELD_TYPE_STRING: {
            if (f->is_pointer || f->is_blob_string) return f->size;
            const String* s = (const String*)(const void*)p;
            // A 4-byte length followed by the characters without a terminator: a 3-character
            // string takes 7 bytes. A null value counts as length 0 whatever `len` holds.
            return 4 + (s->value ? s->len : 0);
        }
        case FIELD_TYPE_ARRAY: {
            if (f->is_blob_array) return f->size;
            const CloneArrayView v = clone_array_view(f);
            const u32 count = read_u32(p + v.count_offset);
            const u8* items = (const u8*)read_ptr(p + v.items_offset);
            const u64 e = reflect_element_size(f->element_kind, f->element_type);
            if (e == 0 || !items || count == 0) return 4;
            if (!clone_deep_struct_element(f->element_kind, f->element_type)) return 4 + (u64)count * e;
            u64 n = 4;
            for (u32 i = 0; i < count; i++) n += reflect_clone_snapshot_size(f->element_type, items + (u64)i * e);
            return n;
        }
        case FIELD_TYPE_FIXED_ARRAY: {
            // The bytes ahead of the elements are part of the field and are stored too:
            // elements_offset 8 with size 48 gives 56.
            if (!clone_deep_struct_element(f->element_kind, f->element_type)) return f->elements_offset + f->size;
            u64 n = f->elements_offset;
            const u8* elements = p + f->elements_offset;
            for (u64 i = 0; i < f->array_count; i++)
                n += reflect_clone_snapshot_size(f->element_type, elements + i * f->element_type->size);
            return n;
        }
        case FIELD_TYPE_STRUCT: {
            if (f->is_pointer) {
                const void* blob = read_ptr(p);
                // An owned blob is stored as a 4-byte size plus its bytes. A null pointer, or a
                // target type that is not headed, stores just the size word, as 0.
                return 4 + (blob && blob_type_is_headed(f->element_type) ? blob_read_asset_size(blob) : 0);
            }
            if (reflect_type_needs_deep_copy(f->element_type)) return reflect_clone_snapshot_size(f->element_type, p);
            return f->size;
        }
        case FIELD_TYPE_UNION:
            return f->union_info ? f->union_info->size : 0;
        default:
            return f->size;
    }
}

// ---------------------------------------------------------------------------
// Write

u64 reflect_clone_snapshot(const TypeRecord* type, const void* value, u8* out) {
    // `out` must have room for reflect_clone_snapshot_size bytes of the same, unchanged value; no
    // bound is checked while writing. The return value is the number of bytes written.
    if (!type) return 0;
    if (blob_type_is_headed(type)) {
        const u64 n = blob_read_asset_size(value);
        memcpy(out, value, n);
        return n;
    }
    if (!reflect_type_needs_deep_copy(type)) {
        memcpy(out, value, type->size);
        return type->size;
    }
    u64 n = 0;
    // Each field starts where the previous one ended, so field order in the type record is the
    // snapshot's order.
    for (u64 i = 0; i < type->field_count; i++) n += reflect_clone_snapshot_field(&type->fields[i], value, out + n);
    return n;
}

u64 reflect_clone_snapshot_field(const FieldRecord* f, const void* record, u8* out) {
    const u8* p = (const u8*)record + f->offset;
    switch (f->type) {
        case FIELD_TYPE_STRING: {
            if (f->is_pointer || f->is_blob_string) {
                memcpy(out, p, f->size);
                return f->size;
            }
            const String* s = (const String*)(const void*)p;
            const u32 len = s->value ? s->len : 0;
            write_u32(out, len);
            if (len) memcpy(out + 4, s->value, len);
            return 4 + (u64)len;
        }
        case FIELD_TYPE_ARRAY: {
            if (f->is_blob_array) {
                memcpy(out, p, f->size);
                return f->size;
            }
            const CloneArrayView v = clone_array_view(f);
            const u32 count = read_u32(p + v.count_offset);
            const u8* items = (const u8*)read_ptr(p + v.items_offset);
            const u64 e = reflect_element_size(f->element_kind, f->element_type);
            write_u32(out, count);
            if (e == 0 || !items || count == 0) return 4;
            if (!clone_deep_struct_element(f->element_kind, f->element_type)) {
                memcpy(out + 4, items, (u64)count * e);
                return 4 + (u64)count * e;
            }
            u64 n = 4;
            for (u32 i = 0; i < count; i++) n += reflect_clone_snapshot(f->element_type, items + (u64)i * e, out + n);
            return n;
        }
        case FIELD_TYPE_FIXED_ARRAY: {
            if (!clone_deep_struct_element(f->element_kind, f->element_type)) {
                memcpy(out, p, f->elements_offset + f->size);
                return f->elements_offset + f->size;
            }
            // The leading bytes are copied raw, then each element is written by its own walk,
            // because its snapshot length can differ from its size in memory.
            memcpy(out, p, f->elements_offset);
            u64 n = f->elements_offset;
            const u8* elements = p + f->elements_offset;
            for (u64 i = 0; i < f->array_count; i++)
                n += reflect_clone_snapshot(f->element_type, elements + i * f->element_type->size, out + n);
            return n;
        }
        case FIELD_TYPE_STRUCT: {
            if (f->is_pointer) {
                const void* blob = read_ptr(p);
                const u64 n = blob && blob_type_is_headed(f->element_type) ? blob_read_asset_size(blob) : 0;
                write_u32(out, (u32)n);
                if (n) memcpy(out + 4, blob, n);
                return 4 + n;
            }
            if (reflect_type_needs_deep_copy(f->element_type)) return reflect_clone_snapshot(f->element_type, p, out);
            memcpy(out, p, f->size);
            return f->size;
        }
        case FIELD_TYPE_UNION: {
            const u64 n = f->union_info ? f->union_info->size : 0;
            // A union is copied as raw bytes without looking at which member is active. Without
            // union_info it takes no space in any of the walks.
            if (n) memcpy(out, p, n);
            return n;
        }
        default:
            memcpy(out, p, f->size);
            return f->size;
    }
}

// ---------------------------------------------------------------------------
// Read

u64 reflect_clone_restore(const TypeRecord* type, void* value, const u8* snapshot, Allocator* fallback) {
    if (!type) return 0;
    if (blob_type_is_headed(type)) {
        // The size comes from the header inside the snapshot, as the live blob may differ by now.
        // Returning it even on a mismatch steps over the stored bytes, so the next field is still
        // read from the right place.
        const u32 n = read_u32(snapshot + offsetof(BlobAssetHeader, asset_size));
        // The live blob may have been replaced by one of another size: copying over it would
        // write past its end, so it is kept as it is, as an owned blob field would be.
        const u64 live = blob_read_asset_size(value);
        if (live != n) {
            QV_ERROR("lib", REFLECT_CLONE_MSG_CANNOT_RESTORE_BLOB_SIZE, type->name, n, live);
            return n;
        }
        memcpy(value, snapshot, n);
        return n;
    }
    if (!reflect_type_needs_deep_copy(type)) {
        memcpy(value, snapshot, type->size);
        return type->size;
    }
    u64 n = 0;
    for (u64 i = 0; i < type->field_count; i++)
        n += reflect_clone_restore_field(&type->fields[i], value, snapshot + n, fallback);
    return n;
}

// Elements of an Array or DynArray from the snapshot into items.
static u64 clone_restore_elements(const FieldRecord* f, u8* items, u32 count, u64 e, const u8* in,
                                  Allocator* fallback) {
    // Returns the snapshot bytes consumed, without the count word, which the caller adds. `items`
    // must already have room for `count` elements of `e` bytes.
    if (!clone_deep_struct_element(f->element_kind, f->element_type)) {
        memcpy(items, in, (u64)count * e);
        return (u64)count * e;
    }
    u64 n = 0;
    for (u32 i = 0; i < count; i++) n += reflect_clone_restore(f->element_type, items + (u64)i * e, in + n, fallback);
    return n;
}

u64 reflect_clone_restore_field(const FieldRecord* f, void* record, const u8* in, Allocator* fallback) {
    u8* p = (u8*)record + f->offset;
    switch (f->type) {
        case FIELD_TYPE_STRING: {
            if (f->is_pointer || f->is_blob_string) {
                // Only the field's own bytes come back. For a pointer field that is the old
                // address; what it points to was not captured and is not rewound.
                memcpy(p, in, f->size);
                return f->size;
            }
            String* s = (String*)(void*)p;
            const u32 n = read_u32(in);
            // The snapshot does not tell an empty string from a null one, so both come back as
            // null with length 0, and no allocator is needed.
            if (n == 0) {
                s->value = nullptr;
                s->len = 0;
                return 4;
            }
            QV_ASSERT_MSG(fallback != nullptr, REFLECT_CLONE_MSG_STRING_RESTORE_NEEDS_FALLBACK);
            // Takes fresh storage instead of writing through s->value, whose current target may be
            // shorter than n. The bytes belong to the fallback allocator and have no terminator,
            // since String carries its length.
            char* chars = (char*)fallback->alloc(fallback->user, n, 16, 1);
            QV_ASSERT_MSG(chars != nullptr, REFLECT_CLONE_MSG_NO_MEMORY_STRING_BYTES, n);
            memcpy(chars, in + 4, n);
            s->value = chars;
            s->len = n;
            return 4 + (u64)n;
        }
        case FIELD_TYPE_ARRAY: {
            if (f->is_blob_array) {
                memcpy(p, in, f->size);
                return f->size;
            }
            const u32 count = read_u32(in);
            const u64 e = reflect_element_size(f->element_kind, f->element_type);
            // The writer stored just the count for elements without a size, so only that word is
            // consumed and the live array stays as it is.
            if (e == 0) return 4;
            if (f->is_dyn_array) {
                DynArray<u8>* a = (DynArray<u8>*)(void*)p;
                // Storage is reused when it is large enough, so restoring a shorter array keeps
                // its address and capacity and only lowers the length.
                if (a->capacity < count) {
                    QV_ASSERT_MSG(a->allocator != nullptr, REFLECT_CLONE_MSG_DYNARRAY_RESTORE_NEEDS_GROW);
                    // Doubles from the current capacity, or from 8 when there is none: restoring
                    // 20 elements into an empty array goes 8, 16, 32.
                    u64 capacity = a->capacity ? a->capacity : 8;
                    while (capacity < count) capacity *= 2;
                    u8* grown = (u8*)a->allocator->realloc(a->allocator->user, a->items, capacity * e, 1);
                    QV_ASSERT_MSG(grown != nullptr, REFLECT_CLONE_MSG_DYNARRAY_RESTORE_COULD_NOT, capacity);
                    a->items = grown;
                    a->capacity = (u32)capacity;
                }
                a->length = count;
                if (count == 0 || !a->items) return 4;
                return 4 + clone_restore_elements(f, a->items, count, e, in + 4, fallback);
            }
            Array<u8>* a = (Array<u8>*)(void*)p;
            if (count == 0) {
                a->length = 0;
                return 4;
            }
            // A plain Array is never grown here, so the live items must still be present and have
            // room for `count` elements.
            QV_ASSERT_MSG(a->items != nullptr, REFLECT_CLONE_MSG_ARRAY_RESTORE_NON_ZERO);
            a->length = count;
            return 4 + clone_restore_elements(f, a->items, count, e, in + 4, fallback);
        }
        case FIELD_TYPE_FIXED_ARRAY: {
            if (!clone_deep_struct_element(f->element_kind, f->element_type)) {
                memcpy(p, in, f->elements_offset + f->size);
                return f->elements_offset + f->size;
            }
            memcpy(p, in, f->elements_offset);
            u64 n = f->elements_offset;
            u8* elements = p + f->elements_offset;
            for (u64 i = 0; i < f->array_count; i++)
                n += reflect_clone_restore(f->element_type, elements + i * f->element_type->size, in + n, fallback);
            return n;
        }
        case FIELD_TYPE_STRUCT: {
            if (f->is_pointer) {
                const u32 n = read_u32(in);
                // Nothing was captured, so the live pointer is left alone; it is not set to null
                // even if it was null at snapshot time.
                if (n == 0) return 4;
                void* live = read_ptr(p);
                const b32 headed = live && blob_type_is_headed(f->element_type);
                const u64 live_size = headed ? blob_read_asset_size(live) : 0;
                // The contents are written into the existing blob and the pointer never changes,
                // so the sizes must match exactly. A 256-byte snapshot against a 320-byte live
                // blob logs an error, keeps the live data and still consumes 260 bytes.
                if (headed && live_size == n) {
                    memcpy(live, in + 4, n);
                } else {
                    QV_ERROR("lib", REFLECT_CLONE_MSG_CANNOT_RESTORE_OWNED_BLOB, f->name, n, live_size);
                }
                return 4 + (u64)n;
            }
            if (reflect_type_needs_deep_copy(f->element_type))
                return reflect_clone_restore(f->element_type, p, in, fallback);
            memcpy(p, in, f->size);
            return f->size;
        }
        case FIELD_TYPE_UNION: {
            const u64 n = f->union_info ? f->union_info->size : 0;
            if (n) memcpy(p, in, n);
            return n;
        }
        default:
            memcpy(p, in, f->size);
            return f->size;
    }
}
