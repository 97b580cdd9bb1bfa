// Blob builder: blocks on the lane's scratch arena that never move, and a list
// of fix-ups between logical positions that finishing applies, so a blob can
// grow without knowing its final size.
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// A null blocks pointer means the table still sits in inline_blocks. Going through this function
// instead of storing a pointer to the inline table keeps the builder copyable, which
// blob_builder_begin relies on when it returns one by value.
static BlobBuilderBlock* bb_blocks(BlobBuilder* b) { return b->blocks ? b->blocks : b->inline_blocks; }
static const BlobBuilderBlock* bb_blocks(const BlobBuilder* b) { return b->blocks ? b->blocks : b->inline_blocks; }

// Memory distance from field to target, as the i32 a relative offset holds
// until relocation corrects offsets that cross blocks.
static i32 bb_distance(const void* field, const void* target) {
    // The unsigned casts keep the low 32 bits, so a target 16 bytes before the field gives -16.
    // Within one block this already equals the final offset, because memory and logical distances
    // agree there.
    return (i32)(u32)(u64)((const u8*)target - (const u8*)field);
}

// Allocates no block; the first allocation adds it. The memset has to precede arena_temp_begin, or
// it would wipe the scope just opened.
BlobBuilder* blob_builder_begin_with(BlobBuilder* b, u32 first_block_size, Arena* conflict) {
    memset(b, 0, sizeof(*b));
    arena_temp_begin(&b->scope, tctx_scratch(conflict));
    b->first_block_size = first_block_size;
    b->scope_open = 1;
    return b;
}

BlobBuilder blob_builder_begin(u32 first_block_size) {
    BlobBuilder b;
    blob_builder_begin_with(&b, first_block_size, nullptr);
    return b;
}

void blob_builder_add_block(BlobBuilder* b, u32 min_bytes) {
    u64 wanted;
    if (b->block_count == 0) {
        wanted = b->first_block_size > min_bytes ? b->first_block_size : min_bytes;
    } else {
        // Each block at least as large as everything before it: O(log n) blocks.
        wanted = b->size > min_bytes ? b->size : min_bytes;
    }
    const u64 capacity = align_up_unchecked(wanted > BLOB_BUILDER_MIN_BLOCK ? wanted : BLOB_BUILDER_MIN_BLOCK,
                                            BLOB_BUILDER_BLOCK_ALIGN);
    // Bases are multiples of the block alignment, like the block memory itself, so an offset
    // aligned within a block is aligned in the finished blob too. Positions skipped by the
    // rounding belong to no block.
    const u64 base = align_up_unchecked(b->size, BLOB_BUILDER_BLOCK_ALIGN);
    QV_ASSERT_MSG(base + capacity <= 0xFFFFFFFFull, BLOB_BUILDER_MSG_BLOB_CANNOT_EXCEED_GB, fmt_bytes(base + capacity));

    Arena* arena = b->scope.arena;
    const u32 current_capacity = b->blocks ? b->block_capacity : BLOB_BUILDER_INLINE_BLOCKS;
    // Only the table of descriptors is copied when it fills up, first to 16 entries and then
    // doubling. Block data stays put, so pointers already handed out remain valid.
    if (b->block_count == current_capacity) {
        const u32 grown = b->blocks ? b->block_capacity * 2 : 16;
        BlobBuilderBlock* moved = (BlobBuilderBlock*)arena_push(arena, (u64)grown * sizeof(BlobBuilderBlock), 16, 0);
        memcpy(moved, bb_blocks(b), (u64)b->block_count * sizeof(BlobBuilderBlock));
        b->blocks = moved;
        b->block_capacity = grown;
    }

    u8* data = (u8*)arena_push(arena, capacity, BLOB_BUILDER_BLOCK_ALIGN, 0);
    QV_ASSERT_MSG(data != nullptr, BLOB_BUILDER_MSG_OUT_MEMORY_BLOCK, fmt_bytes(capacity));

    // The table is looked up again because the growth above may have replaced it.
    BlobBuilderBlock* block = &bb_blocks(b)[b->block_count++];
    block->data = data;
    block->base = (u32)base;
    block->used = 0;
    block->capacity = (u32)capacity;
    b->size = (u32)base;
}

// Only the newest block is tried; space left at the end of older blocks is not used again. The
// result has two names: the returned address for writing now, and out_pos, its logical position in
// the finished blob.
void* blob_builder_alloc_pos(BlobBuilder* b, u32 size, u32 align, u32* out_pos) {
    QV_ASSERT_MSG(align <= BLOB_BUILDER_BLOCK_ALIGN, BLOB_BUILDER_MSG_ALIGNMENT_EXCEEDS_BLOCK_ALIGNMENT, align,
                  BLOB_BUILDER_BLOCK_ALIGN);
    QV_ASSERT_MSG(!b->finished, BLOB_BUILDER_MSG_ALLOCATING_AFTER_BLOB_FINISHED);
    if (align == 0) align = 1;
    QV_ASSERT(is_power_of_two(align));

    // An empty allocation still demands one free byte, so its address lies inside a block and
    // blob_builder_position_of can resolve it. With used and capacity both 64, a size of 0
    // therefore opens a new block.
    const u64 needed = size > 0 ? size : 1;
    BlobBuilderBlock* block = b->block_count ? &bb_blocks(b)[b->block_count - 1] : nullptr;
    u64 start = 0;
    if (block) start = align_up_unchecked(block->used, align);
    if (!block || start + needed > block->capacity) {
        blob_builder_add_block(b, (u32)needed);
        block = &bb_blocks(b)[b->block_count - 1];
        start = 0;
    }
    QV_ASSERT_MSG((u64)block->base + start + size <= 0xFFFFFFFFull, BLOB_BUILDER_MSG_BLOB_CANNOT_EXCEED_GB,
                  fmt_bytes((u64)block->base + start + size));

    // Blocks come unzeroed from the arena; alignment gaps must be zero in the blob.
    memset(block->data + block->used, 0, (size_t)(start + size - block->used));
    // With used 5, align 4 and size 8, start is 8, bytes 5 to 15 were cleared and used becomes 16.
    block->used = (u32)(start + size);
    b->size = block->base + block->used;
    if (out_pos) *out_pos = block->base + (u32)start;
    return block->data + start;
}

void* blob_builder_alloc(BlobBuilder* b, u32 size, u32 align) { return blob_builder_alloc_pos(b, size, align, nullptr); }

// Records that the i32 at `field` must end up pointing at target_pos; returns the field's position.
static u32 bb_record_fixup(BlobBuilder* b, const void* field, u32 target_pos) {
    if (b->fixup_count == b->fixup_capacity) {
        const u32 grown = b->fixup_capacity ? b->fixup_capacity * 2 : 64;
        BlobBuilderFixup* moved =
            (BlobBuilderFixup*)arena_push(b->scope.arena, (u64)grown * sizeof(BlobBuilderFixup), 16, 0);
        if (b->fixup_count) memcpy(moved, b->fixups, (u64)b->fixup_count * sizeof(BlobBuilderFixup));
        b->fixups = moved;
        b->fixup_capacity = grown;
    }
    // The field must lie in memory handed out by this builder; a BlobPtr or StringBlob on the
    // stack has no position and trips the assertion there.
    const u32 field_pos = blob_builder_position_of(b, field);
    b->fixups[b->fixup_count++] = BlobBuilderFixup{field_pos, target_pos};
    return field_pos;
}

void* blob_builder_alloc_array(BlobBuilder* b, BlobPtr* out, u32 element_size, u32 align, u32 element_typehash,
                               u32 count) {
    // Multiplied in 64 bits so the limit check sees the true size: 65536 elements of 65536 bytes
    // give 4 GB and fail, where a 32-bit product would wrap to 0.
    const u64 total = (u64)element_size * count;
    QV_ASSERT_MSG(total <= 0xFFFFFFFFull, BLOB_BUILDER_MSG_ARRAY_ELEMENTS_BYTES_CANNOT, count, element_size);
    u32 pos = 0;
    void* elements = blob_builder_alloc_pos(b, (u32)total, align, &pos);
    // out is still valid after the allocation because blocks do not move. The distance makes the
    // pointer usable while building; the fix-up recorded next replaces it with the logical one. An
    // empty array also gets an offset, with size 0.
    out->offset = bb_distance(out, elements);
    bb_record_fixup(b, out, pos);
    out->size = (u32)total;
    out->type_size = element_size;
    out->typehash = element_typehash;
    return elements;
}

void* blob_builder_alloc_rel(BlobBuilder* b, i32* out, u32 size, u32 align) {
    u32 pos = 0;
    void* p = blob_builder_alloc_pos(b, size, align, &pos);
    *out = bb_distance(out, p);
    bb_record_fixup(b, out, pos);
    return p;
}

// chars needs no terminator and is not read when len is 0. An empty string still takes 4 bytes and
// gets a real offset. Returns the position of the characters, unlike blob_builder_link, which
// returns that of the field.
u32 blob_builder_push_string(BlobBuilder* b, StringBlob* out, const char* chars, u32 len) {
    const u64 reserve = align_up_unchecked((u64)len + 1, 4);
    QV_ASSERT_MSG(reserve <= 0xFFFFFFFFull, BLOB_BUILDER_MSG_STRING_CANNOT_EXCEED_GB, fmt_bytes(len));
    u32 pos = 0;
    char* p = (char*)blob_builder_alloc_pos(b, (u32)reserve, 4, &pos);
    if (len) memcpy(p, chars, len);
    p[len] = 0;
    out->offset = bb_distance(out, p);
    bb_record_fixup(b, out, pos);
    out->len = len;
    return pos;
}

// Points a field at something already allocated, so several fields can share one target. Both
// addresses must belong to this builder.
u32 blob_builder_link(BlobBuilder* b, i32* out, const void* target) {
    const u32 target_pos = blob_builder_position_of(b, target);
    *out = bb_distance(out, target);
    return bb_record_fixup(b, out, target_pos);
}

// Writes nothing to the field until relocation, so it cannot be followed before then. target_pos
// is not looked up, here or in blob_builder_relocate.
u32 blob_builder_link_to(BlobBuilder* b, void* field, u32 target_pos) { return bb_record_fixup(b, field, target_pos); }

u32 blob_builder_position_of(const BlobBuilder* b, const void* address) {
    const BlobBuilderBlock* blocks = bb_blocks(b);
    const u8* p = (const u8*)address;
    // Newest block first: almost every lookup lands there.
    for (u32 i = b->block_count; i-- > 0;) {
        const BlobBuilderBlock* block = &blocks[i];
        // Tests against capacity, not used, so an empty allocation at the end of the written bytes
        // still resolves. bb_block_at is stricter and accepts written bytes only.
        if (p >= block->data && p < block->data + block->capacity) return block->base + (u32)(p - block->data);
    }
    QV_ASSERT_MSG(false, BLOB_BUILDER_MSG_POINTER_DOES_NOT_BELONG);
    return 0;
}

// The block whose used range holds position; null when none does.
static const BlobBuilderBlock* bb_block_at(const BlobBuilder* b, u32 position) {
    const BlobBuilderBlock* blocks = bb_blocks(b);
    for (u32 i = b->block_count; i-- > 0;) {
        const BlobBuilderBlock* block = &blocks[i];
        if (position >= block->base && position - block->base < block->used) return block;
    }
    return nullptr;
}

void* blob_builder_address_of(const BlobBuilder* b, u32 position) {
    const BlobBuilderBlock* block = bb_block_at(b, position);
    QV_ASSERT_MSG(block != nullptr, BLOB_BUILDER_MSG_LOGICAL_OFFSET_NOT_INSIDE, position);
    return block->data + (position - block->base);
}

// Runs once; the finished flag turns later calls into no-ops, so linearizing and then finishing
// works. Links have to be recorded before the first call, as later ones are not applied.
void blob_builder_relocate(BlobBuilder* b) {
    if (b->finished) return;
    b->finished = 1;
    for (u32 i = 0; i < b->fixup_count; i++) {
        const BlobBuilderFixup f = b->fixups[i];
        const BlobBuilderBlock* block = bb_block_at(b, f.pointer_pos);
        // The whole i32 must lie in written data, or the finished blob would miss part of it.
        QV_ASSERT_MSG(block != nullptr && f.pointer_pos - block->base + 4 <= block->used,
                      BLOB_BUILDER_MSG_LOGICAL_OFFSET_NOT_INSIDE, f.pointer_pos);
        // Uses logical positions, so it holds wherever the blocks sit in memory. A field at 8 with
        // its target at 64 stores 56; a field at 64 with its target at 16 wraps to -48.
        const i32 offset = (i32)(u32)(f.target_pos - f.pointer_pos);
        memcpy(block->data + (f.pointer_pos - block->base), &offset, sizeof(offset));
    }
}

// Places each block at its base. Alignment gaps between blocks are not written, so those bytes
// keep whatever dst held.
static void bb_copy_blocks(const BlobBuilder* b, u8* dst) {
    const BlobBuilderBlock* blocks = bb_blocks(b);
    for (u32 i = 0; i < b->block_count; i++) {
        if (blocks[i].used) memcpy(dst + blocks[i].base, blocks[i].data, blocks[i].used);
    }
}

// Hands over a buffer from the given allocator and closes the builder's scratch scope. If that
// allocation fails, the outputs are null and 0, and the scope is closed all the same.
void blob_builder_finish(BlobBuilder* b, Allocator* allocator, void** out_data, u32* out_size) {
    b->scope_open = 0;
    u8* buffer = (u8*)allocator->alloc(allocator->user, b->size, 16, 1);
    blob_builder_relocate(b);
    if (buffer) {
        bb_copy_blocks(b, buffer);
    } else {
        QV_ERROR("lib", BLOB_BUILDER_MSG_NO_MEMORY_FINISHED_BLOB, fmt_bytes(b->size));
    }
    *out_data = buffer;
    *out_size = buffer ? b->size : 0;
    // Must come last: the blocks and the fix-up list live in this scope's arena and are read by
    // the steps above.
    tctx_temp_end(&b->scope);
}

// dst must have room for b->size bytes. The scope stays open, so blob_builder_end is still needed
// afterwards.
void blob_builder_finish_into(BlobBuilder* b, void* dst) {
    blob_builder_relocate(b);
    bb_copy_blocks(b, (u8*)dst);
}

// Returns the blob as one contiguous piece in scratch memory, valid until the scope ends. A single
// block is returned as it is, without a copy, and a builder with no blocks gives null.
void* blob_builder_linearize(BlobBuilder* b) {
    blob_builder_relocate(b);
    if (!b->linearized && b->block_count > 1) {
        u8* merged = (u8*)arena_push(b->scope.arena, b->size, BLOB_BUILDER_BLOCK_ALIGN, 1);
        QV_ASSERT_MSG(merged != nullptr, BLOB_BUILDER_MSG_OUT_MEMORY_LINEARIZING, b->size);
        bb_copy_blocks(b, merged);
        BlobBuilderBlock* blocks = bb_blocks(b);
        // Replaces the table only after the copy has read the old blocks. Positions now resolve
        // into the merged memory, while addresses obtained earlier still point at the old blocks
        // and no longer have a position.
        blocks[0] = BlobBuilderBlock{merged, 0, b->size, b->size};
        b->block_count = 1;
    }
    b->linearized = 1;
    return b->block_count ? bb_blocks(b)[0].data : nullptr;
}

void blob_builder_end(BlobBuilder* b) {
    // finish already ended the scope; ending it again would release later scopes' memory.
    if (!b->scope_open) return;
    b->scope_open = 0;
    tctx_temp_end(&b->scope);
}

// Takes b->size as it is now, so call it after the last allocation, and before finishing if the
// header lies in the blob. Only these four fields are set; flags and the rest keep their contents.
void blob_header_init(BlobBuilder* b, BlobAssetHeader* header, const TypeRecord* root) {
    header->magic = BLOB_ASSET_MAGIC;
    header->version = BLOB_ASSET_VERSION;
    header->asset_type_hash = reflect_type_hash(root->name);
    header->asset_size = b->size;
}
