// Reflection clone: saves a reflected value, with every string, dynamic array
// and owned blob it holds, into one flat snapshot buffer and restores it later.
//
//   u64 n = reflect_clone_snapshot_size(type, &value);
//   u8* buf = (u8*)al->alloc(al->user, n, 16, 0);
//   reflect_clone_snapshot(type, &value, buf);
//   ... edit value ...
//   reflect_clone_restore(type, &value, buf, &string_allocator);
//
// The three walks visit the value the same way, so a snapshot is read back with
// exactly the bytes it was written with. Snapshots hold no pointers into the
// live value except `const char*` strings, whose pointer itself is saved.
// One lane at a time per value; no shared state.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

// Messages of reflect_clone.cpp (exact texts; tests compare against them).
#define REFLECT_CLONE_MSG_CANNOT_RESTORE_BLOB_SIZE \
    "reflect: cannot restore blob '%' — size changed (% snapshot, % live); left as-is"
#define REFLECT_CLONE_MSG_STRING_RESTORE_NEEDS_FALLBACK "reflect_clone: STRING restore needs fallback allocator"
#define REFLECT_CLONE_MSG_NO_MEMORY_STRING_BYTES "reflect_clone: no memory for a string of % bytes"
#define REFLECT_CLONE_MSG_DYNARRAY_RESTORE_NEEDS_GROW \
    "reflect_clone: DynArray restore needs to grow but field has no allocator"
#define REFLECT_CLONE_MSG_DYNARRAY_RESTORE_COULD_NOT "reflect_clone: DynArray restore could not grow to % elements"
#define REFLECT_CLONE_MSG_ARRAY_RESTORE_NON_ZERO \
    "reflect_clone: Array restore with non-zero len but items=NULL (no allocator on Array; snapshot " \
    "pre-dates the buffer)"
#define REFLECT_CLONE_MSG_CANNOT_RESTORE_OWNED_BLOB \
    "reflect: cannot restore owned blob field '%' — size changed (% snapshot, % live); left as-is"

// 1 when a value of type needs a field-by-field copy (it owns strings, arrays or pointers); 0 for null.
b32 reflect_type_needs_deep_copy(const TypeRecord* type);

// Bytes the snapshot of the value at `value` takes.
u64 reflect_clone_snapshot_size(const TypeRecord* type, const void* value);
// Writes the snapshot into `out` (at least reflect_clone_snapshot_size bytes); returns the bytes written.
u64 reflect_clone_snapshot(const TypeRecord* type, const void* value, u8* out);
// Restores the value from a snapshot of the same type; returns the bytes consumed. Strings are
// allocated from `fallback` (null: asserts when one is needed); the replaced characters are the
// caller's to free. Dynamic arrays grow through their own allocator.
u64 reflect_clone_restore(const TypeRecord* type, void* value, const u8* snapshot, Allocator* fallback);

// The per-field steps of the walks above; `record` is the address of the record holding the field.
u64 reflect_clone_field_size(const FieldRecord* field, const void* record);
u64 reflect_clone_snapshot_field(const FieldRecord* field, const void* record, u8* out);
u64 reflect_clone_restore_field(const FieldRecord* field, void* record, const u8* in, Allocator* fallback);
