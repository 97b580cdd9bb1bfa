// Blob assets: one contiguous little-endian buffer whose root record starts
// with a BlobAssetHeader; everything the root owns (arrays, strings, asset
// references, nested blobs) lies in the same buffer and is reached through
// offsets relative to the referring field, so a blob is used in place wherever
// it is copied.
//
// Declaring a blob record (the reflection generator recognises these names):
//   QV_REFLECT() struct WeaponDef {     // blob-headed root: header first
//       BlobAssetHeader header;         // -> FIELD_TYPE_BLOB_HEADER
//       StringBlob name;                // -> FIELD_TYPE_STRING, is_blob_string
//       BlobArray<HitBox> boxes;        // -> FIELD_TYPE_ARRAY, is_blob_array, element HitBox
//       AssetRef<MeshAsset> mesh;       // -> FIELD_TYPE_ASSET_REF, element MeshAsset
//       BlobAssetRef any;               // -> FIELD_TYPE_ASSET_REF naming no type
//       Nested* owned;                  // blob-headed Nested: an owned nested blob, its i32
//                                       // offset in the low 4 bytes (blob_builder_alloc_rel)
//   };
// BlobArray<T> is layout-identical to BlobPtr (16 bytes) and converts to it;
// AssetRef<T> is layout-identical to BlobAssetRef (24 bytes) likewise.
//
// Reading (after the blob passed blob_header_valid or blob_validate once):
//   const HitBox* b = (const HitBox*)blob_ptr_get(&def->boxes, "HitBox", hitbox_hash, sizeof(HitBox));
//   u32 n = blob_ptr_count(&def->boxes);
//   const char* s = blob_string_get(&def->name);
//
// Building:
//   BlobBuilder bb = blob_builder_begin(0);
//   WeaponDef* root = (WeaponDef*)blob_builder_alloc(&bb, sizeof(WeaponDef), alignof(WeaponDef));
//   blob_builder_push_string(&bb, &root->name, "sword", 5);
//   HitBox* boxes = (HitBox*)blob_builder_alloc_array(&bb, &root->boxes, sizeof(HitBox), alignof(HitBox), hash, 3);
//   blob_header_init(&bb, &root->header, weapon_def_type);
//   void* data; u32 size; blob_builder_finish(&bb, &allocator, &data, &size);
// Addresses handed out by the builder stay valid until it finishes or ends.
// A builder belongs to the lane that began it (it lives on that lane's scratch arena).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"

// Messages of blob_asset.cpp (exact texts; tests compare against them).
#define BLOB_ASSET_MSG_BLOBPTR_TYPE_MISMATCH_EXPECTED \
    "BlobPtr type mismatch. Expected '%' (hash=%, size=%), Got '%' (hash=%, size=%)"
#define BLOB_ASSET_MSG_BLOBPTR_TYPE_SIZE_MISMATCH "BlobPtr type_size mismatch for '%'. Expected %, Got %"
#define BLOB_ASSET_MSG_BLOBPTR_SIZE_NOT_ALIGNED \
    "BlobPtr size not aligned to type_size. Total %, Type Size %, Remained %"
#define BLOB_ASSET_MSG_BLOBASSETREF_TYPE_MISMATCH_EXPECTED "BlobAssetRef type mismatch. Expected %, Got %"
#define BLOB_ASSET_MSG_VALIDATE_STRING_BYTES_LIES \
    "blob_validate: '%' %.%: string of % bytes at % lies outside the blob of % bytes"
#define BLOB_ASSET_MSG_VALIDATE_STRING_BYTES_DOES "blob_validate: '%' %.%: string of % bytes at % does not end in a NUL"
#define BLOB_ASSET_MSG_VALIDATE_FIXED_STRING_LENGTH \
    "blob_validate: '%' %.%: fixed string of length % does not fit % characters"
#define BLOB_ASSET_MSG_VALIDATE_ELEMENTS_BYTES_DECLARED "blob_validate: '%' %.%: elements of % bytes, declared %"
#define BLOB_ASSET_MSG_VALIDATE_ELEMENT_TYPE_HASH "blob_validate: '%' %.%: element type hash % where % is declared"
#define BLOB_ASSET_MSG_VALIDATE_BYTES_NOT_WHOLE \
    "blob_validate: '%' %.%: % bytes is not a whole number of % byte elements"
#define BLOB_ASSET_MSG_VALIDATE_ARRAY_BYTES_LIES \
    "blob_validate: '%' %.%: array of % bytes at % lies outside the blob of % bytes"
#define BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS \
    "blob_validate: '%' %.%: % bytes at % overlap %.% (% bytes at %)"
#define BLOB_ASSET_MSG_VALIDATE_ARRAY_OVERLAPS_RECORD \
    "blob_validate: '%' %.%: % bytes at % overlap the '%' record (% bytes at 0)"
#define BLOB_ASSET_MSG_VALIDATE_ARRAY_NOT_ALIGNED "blob_validate: '%' %.%: array at % is not aligned to %"
#define BLOB_ASSET_MSG_VALIDATE_ARRAYS_NEST_DEEPER "blob_validate: '%' %.%: arrays nest deeper than %"
#define BLOB_ASSET_MSG_VALIDATE_ARRAYS_REFER_ONE "blob_validate: '%' %.%: arrays refer to one another in a loop"
#define BLOB_ASSET_MSG_VALIDATE_ASSET_REFERENCE_CARRIES "blob_validate: '%' %.%: asset reference carries a handle (%)"
#define BLOB_ASSET_MSG_VALIDATE_ASSET_REFERENCE_TYPE \
    "blob_validate: '%' %.%: asset reference of type hash % where '%' is declared"
#define BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_DOES \
    "blob_validate: '%' %.%: nested blob at % does not fit the blob of % bytes"
#define BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_HAS \
    "blob_validate: '%' %.%: nested '%' blob at % has a bad header (size %, version %)"
#define BLOB_ASSET_MSG_VALIDATE_NESTED_BLOB_LIES "blob_validate: '%' %.%: nested blob at % lies outside the blob"
#define BLOB_ASSET_MSG_VALIDATE_NESTED_BLOBS_GO "blob_validate: '%' %.%: nested blobs go deeper than %"
#define BLOB_ASSET_MSG_VALIDATE_NESTED_BLOBS_REFER "blob_validate: '%' %.%: nested blobs refer to one another in a loop"
#define BLOB_ASSET_MSG_VALIDATE_ELEMENTS_USE_CAPACITY "blob_validate: '%' %.%: % elements in use of a capacity of %"
#define BLOB_ASSET_MSG_VALIDATE_BLOB_BYTES_SHORTER \
    "blob_validate: '%' blob of % bytes is shorter than its root record (% bytes)"
#define BLOB_ASSET_MSG_VALIDATE_MAGIC_MISMATCH "blob_validate: '%' magic mismatch"
#define BLOB_ASSET_MSG_VALIDATE_VERSION_EXPECTED "blob_validate: '%' version % (expected %)"
#define BLOB_ASSET_MSG_VALIDATE_TYPE_HASH_NOT "blob_validate: '%' type hash % is not the root's"
#define BLOB_ASSET_MSG_VALIDATE_ASSET_SIZE_DIFFERS "blob_validate: '%' asset_size % differs from the length %"

// Messages of blob_builder.cpp (exact texts; tests compare against them).
#define BLOB_BUILDER_MSG_BLOB_CANNOT_EXCEED_GB "blob builder: a blob of % cannot exceed 4 GB"
#define BLOB_BUILDER_MSG_OUT_MEMORY_BLOCK "blob builder: out of memory for a % block"
#define BLOB_BUILDER_MSG_ALIGNMENT_EXCEEDS_BLOCK_ALIGNMENT "blob builder: alignment % exceeds the block alignment %"
#define BLOB_BUILDER_MSG_ALLOCATING_AFTER_BLOB_FINISHED "blob builder: allocating after the blob was finished"
#define BLOB_BUILDER_MSG_ARRAY_ELEMENTS_BYTES_CANNOT "blob builder: array of % elements of % bytes cannot exceed 4 GB"
#define BLOB_BUILDER_MSG_STRING_CANNOT_EXCEED_GB "blob builder: a string of % cannot exceed 4 GB"
#define BLOB_BUILDER_MSG_POINTER_DOES_NOT_BELONG "blob builder: pointer does not belong to this blob"
#define BLOB_BUILDER_MSG_LOGICAL_OFFSET_NOT_INSIDE "blob builder: logical offset % is not inside this blob"
#define BLOB_BUILDER_MSG_NO_MEMORY_FINISHED_BLOB "blob builder: no memory for the finished blob of %"
#define BLOB_BUILDER_MSG_OUT_MEMORY_LINEARIZING "blob builder: out of memory linearizing %"

#define BLOB_ASSET_VERSION 23u
// The bytes 0x00 "QASSET" 0x00 read as a little-endian u64.
#define BLOB_ASSET_MAGIC 0x0054455353415100ull
// Bit 0 of BlobAssetHeader.flags: the blob carries memory-audit pads.
#define BLOB_ASSET_FLAG_AUDIT_PADS 1u

// A typed array inside a blob: `offset` from this record to the first element,
// `size` total bytes, `type_size` bytes per element, `typehash` FNV-1a 32 of
// the element type's name (reflect_type_hash; 0 when it has none). size 0 is the empty array.
QV_REFLECT() struct BlobPtr {
    i32 offset;
    u32 size;
    u32 type_size;
    u32 typehash;
};

// BlobPtr with its element type spelled out for reflection and for readers.
template <typename T>
struct BlobArray : BlobPtr {};

// A string inside a blob: `offset` from this record to the first character,
// `len` bytes without the NUL that follows them. len 0 is the empty string.
QV_REFLECT() struct StringBlob {
    i32 offset;
    u32 len;
};

// A reference from a blob to another asset. `handle` is 0 in a file; the
// asset system fills it when it resolves the reference. 4-byte aligned so that
// arrays of references pack at 24 bytes.
#pragma pack(push, 4)
QV_REFLECT() struct BlobAssetRef {
    StringBlob path;
    u32 type_size;  // size of the referenced root type, 0 when the field names none
    u32 typehash;   // type hash of the referenced root type, 0 when the field names none
    QV_HANDLE u64 handle;  // generation << 32 | slot
};
#pragma pack(pop)

// Always at byte 0 of a blob (and of every nested blob).
QV_REFLECT() struct BlobAssetHeader {
    u64 magic;            // BLOB_ASSET_MAGIC
    u64 asset_size;       // whole blob in bytes, header included
    u64 asset_type_hash;  // FNV-1a 32 of the root type's name, zero-extended
    u32 version;          // BLOB_ASSET_VERSION
    u32 flags;            // written 0
    u32 layout_hash;      // written 0, never checked
    u32 _pad0;
    BlobArray<StringBlob> dependencies;  // paths of the assets this blob depends on
};

// BlobAssetRef with the referenced asset's root type spelled out for reflection.
template <typename T>
struct AssetRef : BlobAssetRef {};

static_assert(sizeof(BlobPtr) == 16 && alignof(BlobPtr) == 4, "BlobPtr is 16 bytes, 4-aligned");
static_assert(sizeof(BlobArray<u32>) == 16 && alignof(BlobArray<u32>) == 4, "BlobArray is laid out as BlobPtr");
static_assert(sizeof(StringBlob) == 8 && alignof(StringBlob) == 4, "StringBlob is 8 bytes, 4-aligned");
static_assert(sizeof(BlobAssetRef) == 24 && alignof(BlobAssetRef) == 4, "BlobAssetRef is 24 bytes, 4-aligned");
static_assert(offsetof(BlobAssetRef, type_size) == 8 && offsetof(BlobAssetRef, typehash) == 12 &&
                  offsetof(BlobAssetRef, handle) == 16,
              "BlobAssetRef layout");
static_assert(sizeof(AssetRef<u32>) == 24 && alignof(AssetRef<u32>) == 4, "AssetRef is laid out as BlobAssetRef");
static_assert(sizeof(BlobAssetHeader) == 56 && alignof(BlobAssetHeader) == 8, "BlobAssetHeader is 56 bytes, 8-aligned");
static_assert(offsetof(BlobAssetHeader, asset_size) == 8 && offsetof(BlobAssetHeader, asset_type_hash) == 16 &&
                  offsetof(BlobAssetHeader, version) == 24 && offsetof(BlobAssetHeader, flags) == 28 &&
                  offsetof(BlobAssetHeader, layout_hash) == 32 && offsetof(BlobAssetHeader, _pad0) == 36 &&
                  offsetof(BlobAssetHeader, dependencies) == 40,
              "BlobAssetHeader layout");

// ---------------------------------------------------------------------------
// Readers. They trust the blob's offsets: run blob_header_valid or
// blob_validate once on every blob that came from outside the process.

void blob_ptr_type_mismatch(const BlobPtr* p, const char* expected_name, u32 expected_hash, u32 expected_size);
void blob_ptr_count_unaligned(const BlobPtr* p);

// First element, or null for an empty array (no checks then). Asserts when the stored
// element hash or size differs from the expected ones.
inline const void* blob_ptr_get(const BlobPtr* p, const char* expected_name, u32 expected_hash, u32 expected_size) {
    if (p->size == 0) return nullptr;
    if (p->typehash != expected_hash || p->type_size != expected_size) [[unlikely]]
        blob_ptr_type_mismatch(p, expected_name, expected_hash, expected_size);
    return (const u8*)p + p->offset;
}
inline void* blob_ptr_get(BlobPtr* p, const char* expected_name, u32 expected_hash, u32 expected_size) {
    return (void*)blob_ptr_get((const BlobPtr*)p, expected_name, expected_hash, expected_size);
}

// Element count: 0 when size or type_size is 0; asserts when size is not a multiple of type_size.
inline u32 blob_ptr_count(const BlobPtr* p) {
    if (p->size == 0 || p->type_size == 0) return 0;
    if (p->size % p->type_size != 0) [[unlikely]]
        blob_ptr_count_unaligned(p);
    return p->size / p->type_size;
}

// The NUL-terminated text; "" for length 0 (the offset is then not followed).
inline const char* blob_string_get(const StringBlob* s) {
    if (s->len == 0) return "";
    return (const char*)s + s->offset;
}

// Asserts when the reference's stored type hash is not that of expected_root_name.
// Resolving the reference is the asset system's business.
void blob_asset_ref_check(const BlobAssetRef* ref, const char* expected_root_name);

// ---------------------------------------------------------------------------
// Validation of blobs from outside (files, downloads, replays)

// Header checks in order: length >= max(expected_root_size, 56), magic, version 23,
// asset_type_hash == the expected type hash, asset_size == length. Header failures are
// silent rejections. When the root type is registered (type tables finalized) the
// blob's contents are then checked as blob_validate does. True when everything passed.
b32 blob_header_valid(const void* bytes, u32 length, const char* expected_root_name, u32 expected_root_size);
b32 blob_header_valid(const void* bytes, u32 length, u32 expected_type_hash, u32 expected_root_size);

// Walks the root type's reflection records over the blob and refuses (logging an ERROR
// with tag "lib" that names the field) any typed array, string, asset reference or owned
// nested blob that lies outside [0, asset_size) (a nested blob's contents: outside the
// nested blob), an array whose size is not a multiple of its element size, whose element
// size or type hash differ from the declared element type's (hash checked when the
// element has a type record, asset references and arrays of arrays excepted) or whose
// start is not aligned (records: their alignment; other elements: min(natural, 4)), a
// string without its NUL, a fixed string or counted fixed array past its capacity, an
// asset reference of another type or carrying a handle, arrays that loop back on
// themselves, and arrays, strings (their NUL included) or owned nested blobs whose bytes
// overlap one another or the record that owns them: every array and string has bytes of its
// own, so a load that writes asset handles into one never changes another or a string's end.
// Checks the header (magic, version, type hash of root, asset_size == length) first.
// Read-only; safe on any bytes.
b32 blob_validate(const void* bytes, u64 length, const TypeRecord* root);
// The same checks without a word, for a caller whose own message says what the refusal means.
b32 blob_validate_quiet(const void* bytes, u64 length, const TypeRecord* root);

// ---------------------------------------------------------------------------
// Builder

struct BlobBuilderBlock {
    u8* data;  // 64-byte aligned
    u32 base;  // logical position of data[0], a multiple of 64
    u32 used;
    u32 capacity;
};

struct BlobBuilderFixup {
    u32 pointer_pos;  // logical position of the i32 offset field
    u32 target_pos;   // logical position it points to
};

#define BLOB_BUILDER_INLINE_BLOCKS 8
#define BLOB_BUILDER_MIN_BLOCK 4096u
#define BLOB_BUILDER_BLOCK_ALIGN 64u

struct BlobBuilder {
    TempScope scope;  // on the lane's scratch arena; blocks and lists come from it
    u32 size;         // logical size so far
    u32 first_block_size;
    BlobBuilderFixup* fixups;
    u32 fixup_count;
    u32 fixup_capacity;
    u32 finished;
    BlobBuilderBlock* blocks;  // external block array; null while inline_blocks is used
    u32 block_capacity;
    u32 block_count;
    u32 linearized;
    u32 scope_open;
    BlobBuilderBlock inline_blocks[BLOB_BUILDER_INLINE_BLOCKS];
};

// Opens a builder on the lane's scratch arena (first temporary arena). first_block_size 0: 4 KB.
BlobBuilder blob_builder_begin(u32 first_block_size);
// Same into the caller's record, on the scratch arena that is not `conflict` (may be null).
BlobBuilder* blob_builder_begin_with(BlobBuilder* b, u32 first_block_size, Arena* conflict);

// `size` zero bytes at a multiple of `align` (a power of two, at most 64). Valid until the builder ends.
void* blob_builder_alloc(BlobBuilder* b, u32 size, u32 align);
// Same, also giving the logical position in the finished blob.
void* blob_builder_alloc_pos(BlobBuilder* b, u32 size, u32 align, u32* out_pos);
// count * element_size zero bytes; fills `out` (inside the blob) and records its fix-up.
void* blob_builder_alloc_array(BlobBuilder* b, BlobPtr* out, u32 element_size, u32 align, u32 element_typehash,
                               u32 count);
// `size` zero bytes; points the i32 at `out` (inside the blob) at them.
void* blob_builder_alloc_rel(BlobBuilder* b, i32* out, u32 size, u32 align);
// Copies `len` characters and a NUL into the blob and fills `out`; returns the characters' position.
u32 blob_builder_push_string(BlobBuilder* b, StringBlob* out, const char* chars, u32 len);
// Points the i32 at `out` at `target` (both inside the blob); returns the field's position.
u32 blob_builder_link(BlobBuilder* b, i32* out, const void* target);
// Points the i32 at `field` (inside the blob) at a known logical position; returns the field's position.
u32 blob_builder_link_to(BlobBuilder* b, void* field, u32 target_pos);
// Logical position of an address inside one of the builder's blocks.
u32 blob_builder_position_of(const BlobBuilder* b, const void* address);
// Address of a logical position inside the data written so far.
void* blob_builder_address_of(const BlobBuilder* b, u32 position);
// Applies the fix-ups once; afterwards nothing more may be allocated.
void blob_builder_relocate(BlobBuilder* b);
// Relocates, copies the blob into one zeroed 16-aligned allocation of `allocator` and ends the builder.
void blob_builder_finish(BlobBuilder* b, Allocator* allocator, void** out_data, u32* out_size);
// Relocates and copies into `dst` (at least b->size bytes, zeroed). The builder stays open.
void blob_builder_finish_into(BlobBuilder* b, void* dst);
// Relocates and merges the blocks in place on the builder's arena; the blob lives until
// the builder ends. Null when nothing was allocated.
void* blob_builder_linearize(BlobBuilder* b);
// Ends the builder's scope: all its memory and addresses become invalid.
void blob_builder_end(BlobBuilder* b);
// Opens a new current block of at least min_bytes (used by every allocation).
void blob_builder_add_block(BlobBuilder* b, u32 min_bytes);

// 1 when type's records are blobs of their own: a BlobAssetHeader as the first field.
b32 blob_type_is_headed(const TypeRecord* type);
// The asset_size a blob's header holds; blob is a whole header, at any alignment.
u64 blob_read_asset_size(const void* blob);

// Fills magic, version, asset_type_hash (of root's name) and asset_size (the builder's
// current size); flags, layout_hash, _pad0 and dependencies stay as allocated.
void blob_header_init(BlobBuilder* b, BlobAssetHeader* header, const TypeRecord* root);
