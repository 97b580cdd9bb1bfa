/*
 * Hashes input file contents and reflected type layouts, the two things a cook stamp compares.
 * File bytes are hashed in chunks of up to COOK_CHUNK_MAX, folded into one value per file, and
 * those values are then combined into one hash for a list of inputs. Types are walked recursively
 * from record to fields and back, with a caller-supplied stack that stops cycles. The functions
 * keep no state of their own, and the order in which values are mixed is part of the result, so
 * reordering steps changes the hashes.
 */
#include "qv/src/engine/assets/cook_hash.h"

#include <string.h>

#include "qv/src/engine/assets/cook_cache.h"
#include "qv/src/lib/json_parser.h"
#include "qv/src/lib/wyhash.h"
#include "qv/src/os/os_file.h"

// --- Primitives

u64 cook_fold(u64 a, u64 b) {
    // The cast comes before the multiply so that the high half survives. With a and b both 2^32
    // the product is 2^64: low half 0, high half 1, result 1. A zero operand gives 0.
    const unsigned __int128 r = (unsigned __int128)a * b;
    return (u64)r ^ (u64)(r >> 64);
}
u64 cook_mix(u64 x) { return cook_fold(x, COOK_HASH_K); }
u64 cook_hash_mix(u64 h, u64 v) { return cook_mix(h ^ v); }
u64 cook_fnv64(const char* text) { return text ? reflect_name_hash(text) : 0; }
u64 cook_hash_mix_name(u64 h, const char* text) { return cook_hash_mix(h, cook_fnv64(text)); }

// --- Files

u64 cook_chunk_size(u64 file_size) { return file_size < COOK_CHUNK_MAX ? file_size : COOK_CHUNK_MAX; }

u64 cook_chunk_count(u64 file_size) {
    // An empty file has chunk size 0, so the test also guards the division. A file of 10485760
    // bytes gives 3 chunks: two of 4194304 and one of 2097152.
    const u64 c = cook_chunk_size(file_size);
    return c ? (file_size + c - 1) / c : 0;
}

// The buffer must hold cook_chunk_size(file_size) bytes. out_hash is written only on success.
b32 cook_file_chunk_hash(const char* path, u64 file_size, u64 chunk_index, void* buffer, u64* out_hash) {
    const u64 chunk = cook_chunk_size(file_size);
    const u64 offset = chunk_index * chunk;
    if (!chunk || offset >= file_size) return 0;
    const u64 len = file_size - offset < chunk ? file_size - offset : chunk;
    // A short read, as when the file shrank after its size was taken, fails the chunk instead of
    // hashing stale buffer bytes.
    if (os_read_file_range(path, offset, (u32)len, buffer) != len) return 0;
    *out_hash = wyhash(buffer, len, 0);
    return 1;
}

// Expects count to be cook_chunk_count(file_size); a larger count would make the remaining length
// wrap below zero. Each step depends on the one before, so swapped chunks give a different hash.
u64 cook_hash_chunks(u64 file_size, const u64* chunk_hashes, u64 count) {
    const u64 chunk = cook_chunk_size(file_size);
    u64 h = file_size;
    for (u64 i = 0; i < count; i++) {
        const u64 left = file_size - i * chunk;
        h = cook_fold(h ^ chunk_hashes[i], left < chunk ? left : chunk);
    }
    return h;
}

u64 cook_file_hash(const char* path, Allocator* allocator, i32* out_ok) {
    if (out_ok) *out_ok = 0;
    OsFileInfo info;
    os_file_stat(&info, path);
    if (!info.exists) return 0;
    // An empty file also hashes to 0, so only out_ok tells it from a missing or unreadable one.
    if (info.size == 0) {
        if (out_ok) *out_ok = 1;
        return 0;
    }
    const u64 count = cook_chunk_count(info.size);
    u64* hashes = (u64*)allocator->alloc(allocator->user, count * 8, 16, 0);
    void* buffer = allocator->alloc(allocator->user, cook_chunk_size(info.size), 16, 0);
    u64 h = 0;
    b32 ok = hashes && buffer;
    // One buffer serves the chunks in turn, and the first failure ends the loop and leaves the
    // result 0.
    for (u64 i = 0; ok && i < count; i++) ok = cook_file_chunk_hash(path, info.size, i, buffer, &hashes[i]);
    if (ok) h = cook_hash_chunks(info.size, hashes, count);
    if (allocator->free) {
        allocator->free(allocator->user, buffer);
        allocator->free(allocator->user, hashes);
    }
    if (out_ok) *out_ok = ok ? 1 : 0;
    return h;
}

// Only contents, tag and order count: renaming an input without changing its bytes keeps the hash.
// When input_hashes is given, no file is read and out_ok reports 1.
u64 cook_inputs_hash(const char* const* paths, u32 count, u64 tag, const u64* input_hashes, Allocator* allocator,
                     i32* out_ok) {
    u64* words = (u64*)allocator->alloc(allocator->user, ((u64)count + 2) * 8, 16, 0);
    words[0] = tag;
    words[1] = 23;
    i32 all_ok = 1;
    for (u32 i = 0; i < count; i++) {
        i32 ok = 1;
        words[2 + i] = input_hashes ? input_hashes[i] : cook_file_hash(paths[i], allocator, &ok);
        if (!ok) all_ok = 0;
    }
    const u64 h = fnv1a64_bytes(words, ((u64)count + 2) * 8);
    if (allocator->free) allocator->free(allocator->user, words);
    if (out_ok) *out_ok = all_ok;
    return h;
}

// --- Reflected layouts

u64 cook_type_layout_hash(u64 seed, const TypeRecord* type, const TypeRecord** stack, u32 depth) {
    if (!type) return cook_mix(seed);
    u64 h = cook_hash_mix_name(seed, type->name);
    h = cook_mix(h ^ (((u64)type->size << 32) | type->alignment));
    if (depth > 31) return h;
    for (u32 i = 0; i < depth; i++) {
        // A type already on the path from the root adds just its name, size and alignment, which
        // ends self-referencing types. Siblings reuse the slot at their depth, so a type used by
        // two fields is expanded both times.
        if (stack[i] == type || stack[i]->name_hash == type->name_hash) return h;
    }
    stack[depth] = type;
    h = cook_mix(h ^ type->field_count);
    for (u64 i = 0; i < type->field_count; i++) h = cook_field_layout_hash(h, &type->fields[i], stack, depth + 1);
    return h;
}

u64 cook_field_layout_hash(u64 seed, const FieldRecord* f, const TypeRecord** stack, u32 depth) {
    u64 h = cook_hash_mix_name(seed, f->name) ^ (((u64)f->type << 32) | f->element_kind);
    h = cook_mix(h) ^ (((u64)f->offset << 32) | (u32)f->size);
    h = cook_mix(h) ^ (((u64)f->array_count << 32) | f->elements_offset);
    // The four booleans take bits 32 to 35, clear of the tag field index in the low 32 bits.
    const u64 flags = ((u64)(f->is_blob_string != 0) << 35) | ((u64)(f->is_dyn_array != 0) << 34) |
                      ((u64)(f->is_blob_array != 0) << 33) | ((u64)(f->is_pointer != 0) << 32) |
                      (u32)f->union_tag_field;
    h = cook_mix(h) ^ flags;
    h = cook_type_layout_hash(cook_mix(h), f->element_type, stack, depth);
    if (f->enum_type) {
        h = cook_mix(cook_hash_mix_name(h, f->enum_type->name) ^ f->enum_type->count);
        for (u64 i = 0; i < f->enum_type->count; i++) {
            const EnumEntry* e = &f->enum_type->entries[i];
            h = cook_mix(cook_hash_mix_name(h, e->name) ^ (u64)e->value);
        }
    }
    if (f->union_info) {
        const UnionDesc* u = f->union_info;
        h = cook_mix(h ^ ((u->member_count << 32) | u->size));
        for (u64 i = 0; i < u->member_count; i++) {
            const UnionMember* m = &u->members[i];
            const u64 v = cook_mix(cook_mix(cook_hash_mix_name(h, m->name) ^ (((u64)m->kind << 32) | m->size)) ^
                                   (u64)m->tag);
            h = cook_type_layout_hash(v, m->type, stack, depth);
        }
    }
    return h;
}

u64 cook_layout_hash(const TypeRecord* type) {
    const TypeRecord* stack[COOK_TYPE_STACK] = {};
    const u64 h = cook_type_layout_hash(COOK_LAYOUT_SEED, type, stack, 0);
    // Zero is remapped so that a layout hash is never 0.
    return h ? h : 1;
}

u64 cook_types_hash(const CookCache* cache, const u32* type_hashes, u32 count) {
    u64 h = cook_mix(COOK_TYPES_SEED ^ count);
    for (u32 i = 0; i < count; i++) {
        // Mixes the type hash as well as its layout. The chain depends on order, so the same set
        // must arrive sorted to hash the same.
        h = cook_mix(cook_hash_mix(h, type_hashes[i]) ^ cook_cache_layout_of(cache, type_hashes[i]));
    }
    return h;
}
