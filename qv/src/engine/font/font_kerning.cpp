#include "qv/src/engine/font/font_kerning.h"

#include <string.h>

#include "qv/src/engine/font/ttf_reader.h"

static void kern_exception_put(MsdfKernException* e, u32 pair, i32 value) {
    e->pair = pair;
    e->value = clamp_i16(value);
    e->reserved = 0;
}

KernTables* ttf_kern_build(KernTables* out, const u8* data, u32 length, const u32* glyph_indices, u32 count,
                           Allocator* temp) {
    memset(out, 0, sizeof(*out));
    TtfBytes b = {data, length};
    const u32 face = ttf_collection_first_offset(b);
    // The basis's own pairs stay in its matrix: the reader hands over only the pairs other tables
    // touch, so neither the matrix nor a class every glyph falls in is ever expanded to pairs.
    TtfPairs pairs;
    ttf_kern_pairs(&pairs, b, face, glyph_indices, count, temp, TTF_PAIRS_BASIS_APART);
    out->pairs_cut = pairs.cut;
    const u32 slots = count ? count : 1;
    out->class1 = (u16*)temp->alloc(temp->user, (u64)slots * 2, 16, 1);
    out->class2 = (u16*)temp->alloc(temp->user, (u64)slots * 2, 16, 1);

    const u32 basis = pairs.class_basis;
    if (basis) {
        const u32 c1 = pairs.basis_c1, c2 = pairs.basis_c2;
        for (u32 i = 0; i < count; ++i) {
            const u32 g = glyph_indices[i];
            if (g >= pairs.num_glyphs) continue;
            out->class1[i] = pairs.basis_class1[g];
            out->class2[i] = pairs.basis_class2[g];
        }
        out->class1_count = (u16)(c1 + 1);
        out->class2_count = (u16)(c2 + 1);
        out->row_offset = (u32*)temp->alloc(temp->user, (u64)(c1 + 2) * 4, 16, 1);
        // The basis passed the reader's bounds check, so every record lies inside the bytes.
        const u32 size1 = ttf_value_record_size(pairs.basis_vf1);
        const u32 stride = size1 + ttf_value_record_size(pairs.basis_vf2);
        auto value = [&](u32 r, u32 k) -> i32 {
            const u32 rec = (u32)(basis + 16 + ((u64)r * c2 + k) * stride);
            return (i32)ttf_value_x_advance(b, rec, pairs.basis_vf1) +
                   (i32)ttf_value_x_advance(b, rec + size1, pairs.basis_vf2);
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
    } else {
        out->row_offset = (u32*)temp->alloc(temp->user, 4, 16, 1);
    }

    // Exceptions: the pairs of listed glyphs whose true value is not what the matrix gives them.
    // Listed indices past 16 bits cannot be keyed; they are left out. A pair of glyphs that several
    // code points map to is one exception per pair of those code points: the list is sized first
    // and holds at most KERN_EXCEPTION_LIMIT, taken in the order of the glyph pairs and, within one,
    // of the code points (the first code points are the most used); the rest is counted as left out.
    const u32 keyed = count < 65536 ? count : 65536;
    const u32 glyph_slots = pairs.num_glyphs ? pairs.num_glyphs : 1;
    u32* copies = (u32*)temp->alloc(temp->user, (u64)glyph_slots * 4, 16, 1);
    i32* first_listed = (i32*)temp->alloc(temp->user, (u64)glyph_slots * 4, 16, 0);
    i32* next_listed = (i32*)temp->alloc(temp->user, (u64)slots * 4, 16, 0);
    for (u32 g = 0; g < glyph_slots; ++g) first_listed[g] = -1;
    for (u32 i = keyed; i-- > 0;) {
        const u32 g = glyph_indices[i];
        if (g >= pairs.num_glyphs) continue;
        copies[g] += 1;
        next_listed[i] = first_listed[g];
        first_listed[g] = (i32)i;
    }
    u64 wanted = 0;
    for (u32 p = 0; p < pairs.pair_count; ++p) {
        const u32 first = pairs.pairs[p].key >> 16, second = pairs.pairs[p].key & 0xFFFF;
        if (clamp_i16(pairs.pairs[p].value) == clamp_i16(ttf_basis_value(b, &pairs, first, second))) continue;
        wanted += (u64)copies[first] * copies[second];
    }
    const u64 room = wanted < KERN_EXCEPTION_LIMIT ? wanted : KERN_EXCEPTION_LIMIT;
    out->left_out = wanted - room;
    out->exceptions = (MsdfKernException*)temp->alloc(temp->user, (room ? room : 1) * sizeof(MsdfKernException), 16, 0);
    for (u32 p = 0; p < pairs.pair_count && out->exception_count < room; ++p) {
        const u32 first = pairs.pairs[p].key >> 16, second = pairs.pairs[p].key & 0xFFFF;
        const i32 v = pairs.pairs[p].value;
        if (clamp_i16(v) == clamp_i16(ttf_basis_value(b, &pairs, first, second))) continue;
        for (i32 a = first_listed[first]; a >= 0 && out->exception_count < room; a = next_listed[a])
            for (i32 c = first_listed[second]; c >= 0 && out->exception_count < room; c = next_listed[c])
                kern_exception_put(&out->exceptions[out->exception_count++], ((u32)a << 16) | (u32)c, v);
    }
    // Keys are unique (a listed glyph has one glyph index); a stable sort puts them in order.
    radix_sort_keys32(out->exceptions, out->exception_count, temp);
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
