// Blob defaults and rebuild: reflection-driven edits of blob assets.
//
// Defaults fill a new record or array element inside a builder so that every
// string, array and reference in it is a valid empty blob reference:
//   Weapon* w = (Weapon*)blob_builder_alloc(&bb, sizeof(Weapon), alignof(Weapon));
//   blob_write_defaults(&bb, weapon_type, w, nullptr);
//
// Rebuild makes a new blob from an existing one with one edit applied on the
// way (an array insert, remove, swap or duplicate, or a string replacement):
//   u32 size;
//   void* edited = blob_rebuild_array_edit(root_type, blob, &blob->hits, BLOB_EDIT_OP_INSERT, 2, 0,
//                                          nullptr, &size, &allocator);
// The source is only read: a record whose strings and arrays are in blob form and
// whose owned nested blobs are reached by address. Runs on one lane; the builder
// lives on that lane's scratch arena, which is back where it stood on return.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

enum BlobEditOp : u32 {
    BLOB_EDIT_OP_INSERT = 0,
    BLOB_EDIT_OP_REMOVE = 1,
    BLOB_EDIT_OP_SWAP = 2,
    BLOB_EDIT_OP_DUPLICATE = 3,
};

// Text given to the first string field a defaults walk meets.
struct BlobDefaultText {
    const char* chars;  // null: none
    u32 length;
    u32 used;  // set once a string took the text
};

// The one edit a rebuild applies.
struct BlobEdit {
    const BlobPtr* target_array;  // the source array to edit, or null
    BlobDefaultText* default_text;  // text of an inserted element's first string, or null
    u32 op;  // BlobEditOp; any other value leaves the array as it is
    u32 index;
    u32 index2;
    const StringBlob* target_string;  // the source string whose text is replaced, or null
    const char* new_text;
    u32 new_length;
};

// Zeroes the record (inside the builder) and writes the defaults of its fields.
void blob_write_defaults(BlobBuilder* b, const TypeRecord* type, void* record, BlobDefaultText* text);
// The default of one array element of element_size bytes at `element` (inside the builder).
void blob_write_default_element(BlobBuilder* b, u32 element_kind, const TypeRecord* element_type, u32 element_size,
                                void* element, BlobDefaultText* text);

// A copy of `source` with the array at `target` edited; allocated from `allocator` (16-aligned).
// default_text (may be null) is only taken for an insert. *out_size (may be null) receives the size.
// Null when the allocator shares the builder's scratch arena or has no memory.
void* blob_rebuild_array_edit(const TypeRecord* root, const void* source, const BlobPtr* target, u32 op, u32 index,
                              u32 index2, const BlobDefaultText* default_text, u32* out_size, Allocator* allocator);
// A copy of `source` with the string at `target` holding new_text instead.
void* blob_rebuild_string(const TypeRecord* root, const void* source, const StringBlob* target, const char* new_text,
                          u32 new_length, u32* out_size, Allocator* allocator);

// The field walk of a rebuild: fixes up the destination record's copy of one field (the
// record's bytes were already copied), applying `edit` where it targets this field.
void blob_copy_field(BlobBuilder* b, const TypeRecord* parent, const FieldRecord* field, const void* src_record,
                     void* dst_record, const BlobEdit* edit);
// Steps of the walk.
void blob_copy_array(BlobBuilder* b, const FieldRecord* field, const BlobPtr* src, BlobPtr* dst, const BlobEdit* edit);
void blob_copy_string(BlobBuilder* b, const StringBlob* src, StringBlob* dst, const BlobEdit* edit);
void blob_copy_element(BlobBuilder* b, u32 element_kind, const TypeRecord* element_type, u32 element_size,
                       const void* src, void* dst, const BlobEdit* edit);
void blob_copy_struct(BlobBuilder* b, const TypeRecord* type, const void* src, void* dst, const BlobEdit* edit);
void blob_copy_asset_ref(BlobBuilder* b, const BlobAssetRef* src, BlobAssetRef* dst, const BlobEdit* edit);
