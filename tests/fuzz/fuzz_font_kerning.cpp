// Font runtime creation over a whole font's bytes: the source's checks, the listing of every code
// point the face maps, and the kerning build over every listed glyph. Properties besides memory
// safety and bounded work: the blob's exceptions are the build's, in strictly ascending order and at
// most KERN_EXCEPTION_LIMIT; and when nothing was cut, the kerning of a sample of listed glyphs is
// the face's, as the reader gives it when it expands every subtable for that sample alone.
#include <map>
#include <vector>

#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_context();
    if (size > QV_MB(1)) return 0;
    FontRuntime* rt = font_runtime_create(data, (u32)size, "fuzz.ttf");
    if (!rt) {
        fuzz_end_input();
        return 0;
    }
    const UIFontBlobAsset* blob = font_runtime_blob(rt);
    FUZZ_CHECK(font_blob_usable(blob, rt->blob_size));
    std::vector<u32> glyphs(rt->glyph_count);
    for (u32 i = 0; i < rt->glyph_count; ++i) glyphs[i] = rt->source.glyph_index(rt->source.user, rt->glyphs[i].codepoint);
    Allocator temp = fuzz_allocator();
    KernTables k;
    ttf_kern_build(&k, data, (u32)size, glyphs.data(), (u32)glyphs.size(), &temp);
    FUZZ_CHECK(blob->kern_exceptions.size / sizeof(MsdfKernException) == k.exception_count);
    FUZZ_CHECK(k.exception_count <= KERN_EXCEPTION_LIMIT);
    for (u32 e = 1; e < k.exception_count; ++e) FUZZ_CHECK(k.exceptions[e - 1].pair < k.exceptions[e].pair);
    // The legacy table counts only when 'GPOS' gives the listed glyphs no pair: a sample of them
    // could read it where the whole list does not.
    const TtfBytes whole = {data, (u32)size};
    const u32 face = ttf_collection_first_offset(whole);
    const b32 both = ttf_table_find(whole, face, TTF_TAG('G', 'P', 'O', 'S')).data &&
                     ttf_table_find(whole, face, TTF_TAG('k', 'e', 'r', 'n')).data;
    if (k.left_out == 0 && !k.pairs_cut && !both) {
        // The first listed glyphs and a spread of the others.
        std::vector<u32> sample;
        const u32 n = (u32)glyphs.size() < 65536 ? (u32)glyphs.size() : 65536;
        for (u32 i = 0; i < 12 && i < n; ++i) sample.push_back(i);
        for (u32 i = 1; i <= 20 && n > 12; ++i) sample.push_back(12 + (u32)((u64)i * (n - 13) / 20));
        std::vector<u32> sub;
        for (u32 i : sample) sub.push_back(glyphs[i]);
        TtfPairs p;
        ttf_kern_pairs(&p, whole, face, sub.data(), (u32)sub.size(), &temp);
        if (!p.cut) {
            std::map<u32, i32> truth;
            for (u32 i = 0; i < p.pair_count; ++i) truth[p.pairs[i].key] = clamp_i16(p.pairs[i].value);
            for (u32 i : sample)
                for (u32 j : sample) {
                    const auto it = truth.find((glyphs[i] << 16) | glyphs[j]);
                    FUZZ_CHECK(kern_tables_lookup(&k, i, j) == (it == truth.end() ? 0 : it->second));
                }
        }
    }
    font_runtime_destroy(rt);
    fuzz_end_input();
    return 0;
}
