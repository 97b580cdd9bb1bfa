#include "qv/src/engine/font/font_kerning.h"

#include <string.h>

#include "qv/src/engine/font/ttf_reader.h"

// Listed-glyph pair lists, doubling in the temporary allocator.
struct KernPairList {
    TtfPair* items;
    u32 count;
    u32 capacity;
};

static void kern_list_append(KernPairList* l, Allocator* temp, u32 key, i32 value) {
    if (l->count == l->capacity) {
        const u32 cap = l->capacity ? l->capacity * 2 : 1024;
        l->items = (TtfPair*)temp->realloc(temp->user, l->items, (u64)cap * sizeof(TtfPair), 0);
        l->capacity = cap;
    }
    l->items[l->count].key = key;
    l->items[l->count].value = value;
    ++l->count;
}

static void kern_exception_append(KernTables* out, u32* capacity, Allocator* temp, u32 pair, i32 value) {
    if (out->exception_count == *capacity) {
        *capacity *= 2;
        out->exceptions = (MsdfKernException*)temp->realloc(temp->user, out->exceptions,
                                                            (u64)*capacity * sizeof(MsdfKernException), 0);
    }
    MsdfKernException* e = &out->exceptions[out->exception_count++];
    e->pair = pair;
    e->value = clamp_i16(value);
    e->reserved = 0;
}

KernTables* ttf_kern_build(KernTables* out, const u8* data, u32 length, const u32* glyph_indices, u32 count,
                           Allocator* temp) {
    memset(out, 0, sizeof(*out));
    TtfBytes b = {data, length};
    const u32 face = ttf_collection_first_offset(b);
    TtfPairs pairs;
    ttf_kern_pairs(&pairs, b, face, glyph_indices, count, temp);
    const u32 slots = count ? count : 1;
    out->class1 = (u16*)temp->alloc(temp->user, (u64)slots * 2, 16, 1);
    out->class2 = (u16*)temp->alloc(temp->user, (u64)slots * 2, 16, 1);

    const u32 basis = pairs.class_basis;
    u32 c1 = 0, c2 = 0;
    if (basis) {
        const u64 st = basis;
        const u32 coverage = (u32)(st + ttf_read_u16(b, basis + 2));
        const u8 vf1 = (u8)ttf_read_u16(b, basis + 4), vf2 = (u8)ttf_read_u16(b, basis + 6);
        const u32 cd1 = (u32)(st + ttf_read_u16(b, basis + 8)), cd2 = (u32)(st + ttf_read_u16(b, basis + 10));
        c1 = ttf_read_u16(b, basis + 12);
        c2 = ttf_read_u16(b, basis + 14);
        // Class numbers are 16-bit with 0 reserved: a definition of 65,535 classes has no room.
        if (c1 >= 0xFFFF || c2 >= 0xFFFF) c1 = c2 = 0;
        const u32 size1 = ttf_value_record_size(vf1);
        const u32 stride = size1 + ttf_value_record_size(vf2);
        const u16* class1 = c1 ? ttf_classdef_table(b, cd1, pairs.num_glyphs, temp) : nullptr;
        const u16* class2 = c1 ? ttf_classdef_table(b, cd2, pairs.num_glyphs, temp) : nullptr;
        for (u32 i = 0; i < count && c1; ++i) {
            const u32 g = glyph_indices[i];
            if (g >= pairs.num_glyphs) continue;
            if (ttf_coverage_index(b, coverage, g) != 0xFFFFFFFFu) out->class1[i] = (u16)(class1[g] + 1);
            out->class2[i] = (u16)(class2[g] + 1);
        }
        if (c1) {
            out->class1_count = (u16)(c1 + 1);
            out->class2_count = (u16)(c2 + 1);
            out->row_offset = (u32*)temp->alloc(temp->user, (u64)(c1 + 2) * 4, 16, 1);
            // The basis passed the reader's bounds check, so every record lies inside the bytes.
            auto value = [&](u32 r, u32 k) -> i32 {
                const u32 rec = (u32)(st + 16 + ((u64)r * c2 + k) * stride);
                return (i32)ttf_value_x_advance(b, rec, vf1) + (i32)ttf_value_x_advance(b, rec + size1, vf2);
            };
            for (u32 r = 0; r < c1; ++r)
                for (u32 k = 0; k < c2; ++k)
                    if (value(r, k) != 0) ++out->row_offset[r + 2];
            for (u32 q = 1; q <= c1 + 1; ++q) out->row_offset[q] += out->row_offset[q - 1];
            out->matrix_count = out->row_offset[c1 + 1];
            out->matrix = (MsdfKernMatrixEntry*)temp->alloc(
                temp->user, (u64)(out->matrix_count ? out->matrix_count : 1) * sizeof(MsdfKernMatrixEntry), 16, 0);
            u32 at = 0;
            for (u32 r = 0; r < c1; ++r)
                for (u32 k = 0; k < c2; ++k) {
                    const i32 v = value(r, k);
                    if (v == 0) continue;
                    out->matrix[at].class2 = (u16)(k + 1);
                    out->matrix[at].value = clamp_i16(v);
                    ++at;
                }
        }
    }
    if (!out->row_offset) {
        out->row_offset = (u32*)temp->alloc(temp->user, 4, 16, 1);
        for (u32 i = 0; i < slots; ++i) out->class1[i] = out->class2[i] = 0;
    }

    // Listed indices past 16 bits cannot be keyed; they are left out.
    const u32 keyed = count < 65536 ? count : 65536;
    KernPairList truth = {}, matrix = {};
    truth.items = (TtfPair*)temp->alloc(temp->user, 1024 * sizeof(TtfPair), 16, 0);
    truth.capacity = 1024;
    for (u32 p = 0; p < pairs.pair_count; ++p) {
        const u32 first = pairs.pairs[p].key >> 16, second = pairs.pairs[p].key & 0xFFFF;
        for (i32 a = pairs.glyph_first[first]; a >= 0; a = pairs.glyph_next[a]) {
            if ((u32)a >= keyed) continue;
            for (i32 c = pairs.glyph_first[second]; c >= 0; c = pairs.glyph_next[c])
                if ((u32)c < keyed) kern_list_append(&truth, temp, ((u32)a << 16) | (u32)c, pairs.pairs[p].value);
        }
    }
    if (out->matrix_count) {
        matrix.items = (TtfPair*)temp->alloc(temp->user, 1024 * sizeof(TtfPair), 16, 0);
        matrix.capacity = 1024;
        // Listed glyphs chained per class, so the expansion costs one step per produced pair.
        i32* head1 = (i32*)temp->alloc(temp->user, (u64)out->class1_count * 4, 16, 0);
        i32* head2 = (i32*)temp->alloc(temp->user, (u64)out->class2_count * 4, 16, 0);
        i32* next1 = (i32*)temp->alloc(temp->user, (u64)slots * 4, 16, 0);
        i32* next2 = (i32*)temp->alloc(temp->user, (u64)slots * 4, 16, 0);
        for (u32 q = 0; q < out->class1_count; ++q) head1[q] = -1;
        for (u32 q = 0; q < out->class2_count; ++q) head2[q] = -1;
        // A class value the file gives beyond its own class count takes part in no matrix pair.
        for (u32 a = keyed; a-- > 0;) {
            if (out->class1[a] < out->class1_count) {
                next1[a] = head1[out->class1[a]];
                head1[out->class1[a]] = (i32)a;
            }
            if (out->class2[a] < out->class2_count) {
                next2[a] = head2[out->class2[a]];
                head2[out->class2[a]] = (i32)a;
            }
        }
        for (u32 q = 1; q < out->class1_count; ++q)
            for (u32 e = out->row_offset[q]; e < out->row_offset[q + 1]; ++e)
                for (i32 a = head1[q]; a >= 0; a = next1[a])
                    for (i32 c = head2[out->matrix[e].class2]; c >= 0; c = next2[c])
                        kern_list_append(&matrix, temp, ((u32)a << 16) | (u32)c, out->matrix[e].value);
    }
    radix_sort_keys32(truth.items, truth.count, temp);
    radix_sort_keys32(matrix.items, matrix.count, temp);

    u32 capacity = truth.count + matrix.count;
    if (capacity == 0) capacity = 1;
    out->exceptions = (MsdfKernException*)temp->alloc(temp->user, (u64)capacity * sizeof(MsdfKernException), 16, 0);
    u32 i = 0, j = 0;
    while (i < truth.count || j < matrix.count) {
        if (j >= matrix.count || (i < truth.count && truth.items[i].key < matrix.items[j].key)) {
            kern_exception_append(out, &capacity, temp, truth.items[i].key, truth.items[i].value);
            ++i;
        } else if (i >= truth.count || matrix.items[j].key < truth.items[i].key) {
            kern_exception_append(out, &capacity, temp, matrix.items[j].key, 0);
            ++j;
        } else {
            if (clamp_i16(truth.items[i].value) != matrix.items[j].value)
                kern_exception_append(out, &capacity, temp, truth.items[i].key, truth.items[i].value);
            ++i;
            ++j;
        }
    }
    return out;
}

i32 kern_tables_lookup(const KernTables* k, u32 left, u32 right) {
    const u32 pair = (left << 16) | right;
    u32 lo = 0, hi = k->exception_count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (k->exceptions[mid].pair < pair) lo = mid + 1;
        else hi = mid;
    }
    if (lo < k->exception_count && k->exceptions[lo].pair == pair) return k->exceptions[lo].value;
    const u32 c1 = k->class1[left], c2 = k->class2[right];
    if (c1 == 0 || c1 >= k->class1_count || c2 == 0) return 0;
    for (u32 e = k->row_offset[c1]; e < k->row_offset[c1 + 1]; ++e)
        if (k->matrix[e].class2 == c2) return k->matrix[e].value;
    return 0;
}
