// Serialised type table: a set of reflected types, with every field, enum, union
// and nested type they reach, in one self-contained relocatable buffer ("QVTT").
// Loading relocates the buffer in place, after which its records are the live
// TypeRecords themselves.
//
//   u32 size;
//   void* buf = type_table_blob(roots, root_count, &size, &allocator);   // write
//   ... store or send it ...
//   const TypeRecord* const* types; u32 n;
//   if (type_table_blob_load(buf, size, &types, &n)) { ... types[0]->name ... }
//
// A buffer is loaded once: afterwards it holds pointers, valid as long as the buffer.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

#define TYPE_TABLE_BLOB_VERSION 1u
#define TYPE_TABLE_BLOB_LAYOUT 0x6e63bc6ae5f8f405ull
#define TYPE_TABLE_BLOB_HEADER_BYTES 88u

// The buffer (zeroed, 16-aligned, from allocator; the collection lists come from it too)
// holding the roots and everything they reach; *out_size receives its size.
void* type_table_blob(const TypeRecord* const* roots, u32 count, u32* out_size, Allocator* allocator);

// Checks the buffer (header and every offset) and relocates it in place; true when accepted.
// A rejected buffer is left untouched. Both outs are cleared first.
b32 type_table_blob_load(void* buffer, u32 length, const TypeRecord* const** out_roots, u32* out_count);
