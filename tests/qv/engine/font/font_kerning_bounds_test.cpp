// Hostile kerning through the whole font path: faces made here (a class every glyph of a 65,535-glyph
// face falls in, a repeated-subtable 'GPOS' over such a face, a format-13 map sending 65,504 code
// points to two glyphs) and the reproducers kept in the kerning fuzz target's seeds open through the
// font runtime and through the font cook within 64 MB of memory (the temporary arenas' and the
// runtime arena's high-water marks), with the kerning the face holds, or one warning saying what
// did not fit.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "qv/src/engine/font/font_cook.h"
#include "qv/src/engine/font/font_kerning.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_thread.h"
#include "tests/qv/engine/font/font_test_util.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

#define KERN_SEEDS "tests/fuzz/corpus/fuzz_font_kerning/"
#define MEMORY_BOUND (64ull << 20)

// A face of `glyphs` empty glyphs with the given character map subtable and tables beside it.
std::vector<uint8_t> hostile_face(uint32_t glyphs, const std::vector<uint8_t>& map,
                                  std::vector<std::pair<std::string, std::vector<uint8_t>>> extra) {
    std::vector<uint8_t> head(54, 0);
    head[18] = 1000 >> 8, head[19] = 1000 & 0xFF;
    BeBytes hhea;
    hhea.u32(0x10000).i16(800).i16(-200).i16(0).pad(24).u16(1);
    BeBytes hmtx;
    hmtx.u16(600).i16(0).pad(2 * (glyphs - 1));
    BeBytes cmap;
    cmap.u16(0).u16(1).u16(3).u16(10).u32(12);
    cmap.b.insert(cmap.b.end(), map.begin(), map.end());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables = {
        {"cmap", cmap.b}, {"glyf", std::vector<uint8_t>(4, 0)}, {"head", head}, {"hhea", hhea.b},
        {"hmtx", hmtx.b}, {"loca", std::vector<uint8_t>(2 * (glyphs + 1), 0)}, {"maxp", font_maxp(glyphs)}};
    tables.insert(tables.end(), extra.begin(), extra.end());
    std::sort(tables.begin(), tables.end());
    return font_from_tables(tables);
}

// Format 12 or 13 groups {first code point, last, glyph}.
std::vector<uint8_t> char_map(uint32_t format, const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& groups) {
    BeBytes m;
    m.u16(format).u16(0).u32(16 + 12 * (uint32_t)groups.size()).u32(0).u32((uint32_t)groups.size());
    for (const auto& g : groups) m.u32(std::get<0>(g)).u32(std::get<1>(g)).u32(std::get<2>(g));
    return m.b;
}

// Every glyph below 65,535 mapped: U+10000 + g - 1 to glyph g.
std::vector<uint8_t> every_glyph_map() { return char_map(12, {{0x10000, 0x10000 + 65533, 1}}); }

// A class-pair subtable whose coverage lists every glyph, with one class on each side: every pair kerns.
std::vector<uint8_t> every_pair_class(int32_t value) {
    BeBytes s;
    s.u16(2).u16(18).u16(4).u16(0).u16(28).u16(28).u16(1).u16(1).i16(value);
    s.u16(2).u16(1).u16(0).u16(65534).u16(0);  // coverage: one range over every glyph
    s.u16(2).u16(0);                           // both class definitions: empty (every glyph class 0)
    return s.b;
}

struct Measured {
    u64 bytes = 0;  // high-water of the temporary arenas and the arena the work used
    bool opened = false;
    KernTables kern = {};
    std::vector<uint8_t> blob;  // the runtime's font blob
};

// Runs `work` with fresh temporary arenas that commit 64 KB at a time, so that what they committed
// afterwards is their high-water mark.
template <typename F>
u64 with_measured_lanes(F work) {
    ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, 1ull << 30, 64u << 10);
    ThreadContext* previous = tctx_get();
    tctx_set(&ctx);
    u64 own = work();
    tctx_set(previous);
    const u64 bytes = own + ctx.temp[0]->committed + ctx.temp[1]->committed;
    arena_destroy(ctx.temp[0]);
    arena_destroy(ctx.temp[1]);
    return bytes;
}

Measured through_runtime(const std::vector<uint8_t>& f) {
    Measured m;
    m.bytes = with_measured_lanes([&]() -> u64 {
        FontRuntime* rt = font_runtime_create(f.data(), (u32)f.size(), "hostile.ttf");
        if (!rt) return 0;
        m.opened = true;
        m.blob.assign((const uint8_t*)rt->blob, (const uint8_t*)rt->blob + rt->blob_size);
        const u64 own = rt->arena->committed;
        font_runtime_destroy(rt);
        return own;
    });
    return m;
}

// The cook's own memory (its allocator's arena and the temporary arenas); the runtime it opens
// inside is the one through_runtime measures.
Measured through_cook(const std::vector<uint8_t>& f) {
    Measured m;
    m.bytes = with_measured_lanes([&]() -> u64 {
        Arena* a = QV_ARENA_CREATE(1ull << 30, 64u << 10);
        Allocator alloc;
        arena_allocator(&alloc, a);
        FontCookResult r;
        m.opened = font_cook(f.data(), (u32)f.size(), "cooked/hostile", &r, &alloc, "hostile.ttf");
        const u64 own = a->committed;
        arena_destroy(a);
        return own;
    });
    return m;
}

// The font's kerning for a sample of listed glyphs, read by the reader expanding every subtable
// (a sample small enough for that), against the bounded build over every listed glyph.
void expect_sample_exact(const std::vector<uint8_t>& f, const std::vector<u32>& glyphs, const KernTables& k,
                         const std::vector<u32>& sample) {
    TestArena arena;
    std::vector<u32> sub;
    for (u32 i : sample) sub.push_back(glyphs[i]);
    TtfPairs p;
    TtfBytes b = {f.data(), (u32)f.size()};
    ttf_kern_pairs(&p, b, ttf_collection_first_offset(b), sub.data(), (u32)sub.size(), &arena.allocator);
    ASSERT_FALSE(p.cut);
    std::map<u32, i32> truth;
    for (u32 i = 0; i < p.pair_count; ++i) truth[p.pairs[i].key] = clamp_i16(p.pairs[i].value);
    for (u32 i : sample)
        for (u32 j : sample) {
            const auto it = truth.find((glyphs[i] << 16) | glyphs[j]);
            ASSERT_EQ(kern_tables_lookup(&k, i, j), it == truth.end() ? 0 : it->second) << i << " " << j;
        }
}

// Listed glyph indices of a face as the runtime lists them (its code points, then the box).
std::vector<u32> listed_glyphs(const std::vector<uint8_t>& blob_bytes, const std::vector<uint8_t>& f) {
    const UIFontBlobAsset* blob = (const UIFontBlobAsset*)blob_bytes.data();
    const MsdfGlyph* g = (const MsdfGlyph*)((const u8*)&blob->glyphs + blob->glyphs.offset);
    const u32 n = (u32)(blob->glyphs.size / sizeof(MsdfGlyph));
    std::vector<u32> out;
    FontRuntime* rt = font_runtime_create(f.data(), (u32)f.size());
    for (u32 i = 0; i < n; ++i) out.push_back(rt->source.glyph_index(rt->source.user, g[i].codepoint));
    font_runtime_destroy(rt);
    return out;
}

std::vector<uint8_t> seed(const char* name) {
    return font_system_file(qv_test_source_path((std::string(KERN_SEEDS) + name).c_str()).c_str());
}

// A reader seed's kerning tables ('GPOS', 'kern') placed in a face of its glyph count ('maxp') whose
// character map lists every glyph but the first: where a player's font would carry them.
std::vector<uint8_t> in_face(const char* name) {
    const std::vector<uint8_t> f = seed(name);
    const TtfBytes b = {f.data(), (u32)f.size()};
    const TtfBytes maxp = ttf_table_find(b, 0, TTF_TAG('m', 'a', 'x', 'p'));
    const u32 glyphs = ttf_read_u16(maxp, 4);
    if (glyphs < 2) return {};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> kerning;
    for (const char* tag : {"GPOS", "kern"}) {
        const TtfBytes t = ttf_table_find(b, 0, TTF_TAG(tag[0], tag[1], tag[2], tag[3]));
        if (t.data) kerning.push_back({tag, std::vector<uint8_t>(t.data, t.data + t.length)});
    }
    return hostile_face(glyphs, char_map(12, {{0x10000, 0x10000 + glyphs - 2, 1}}), kerning);
}

}  // namespace

TEST(FontKerningBounds, HostileFacesOpenWithinMemoryAndKernAsTheyHold) {
    TestLaneScope lane;
    struct Case {
        const char* what;
        const char* seed;  // its name in the kerning fuzz target's seeds
        std::vector<uint8_t> font;
        u32 matrix;  // entries expected in the class matrix
        bool exact;  // the kerning is the face's (else one warning says what was cut)
    } cases[] = {
        {"a class every glyph falls in", "every_glyph_one_class", hostile_face(65535, every_glyph_map(), {{"GPOS", font_gpos({{every_pair_class(-50)}})}}), 1, true},
        {"the repeated-subtable 'GPOS' over every glyph", "gpos_repeated_subtable_every_glyph", in_face("ttf_reader_gpos_repeated_subtable"), ~0u, true},
        {"65,504 code points on two glyphs, kerned by class", "two_glyph_map_class_kerned",
         hostile_face(3, char_map(13, {{0x20, 0x7FFF, 1}, {0x8000, 0xFFFF, 2}}),
                      {{"GPOS", font_gpos({{every_pair_class(-30)}})}}), 1, true},
        {"65,504 code points on two glyphs, kerned by a pair", "two_glyph_map_pair_kerned",
         hostile_face(3, char_map(13, {{0x20, 0x7FFF, 1}, {0x8000, 0xFFFF, 2}}),
                      {{"kern", font_kern_legacy({{1, 2, -40}})}}), 0, false},
        {"every pair expanded", nullptr, seed("font_cook_kern_every_pair_expanded"), ~0u, true},
        {"repeated character map runs", nullptr, seed("font_cook_cmap_repeated_runs_sort"), ~0u, true},
        {"a coverage walked per pair set", "coverage_walk_per_pair_set_in_face", in_face("ttf_reader_coverage_walk_per_pair_set"), ~0u, true},
        {"class pairs sharing a coverage", "class_pair_shared_coverage_in_face", in_face("ttf_reader_class_pair_shared_coverage"), ~0u, true},
        {"a zero-length legacy subtable", "kern_zero_length_subtable_in_face", in_face("ttf_reader_kern_zero_length_subtable"), ~0u, true},
    };
    // QV_WRITE_KERNING_SEEDS=<folder> writes the faces made here, as the fuzz target's seeds were.
    if (const char* dir = getenv("QV_WRITE_KERNING_SEEDS")) {
        for (const Case& c : cases) {
            if (c.seed) {
                ASSERT_TRUE(os_write_file((std::string(dir) + "/" + c.seed).c_str(), c.font.data(), c.font.size()));
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.font.empty());
        TestLogCapture log;
        const u64 t0 = os_time_ns();
        const Measured rt = through_runtime(c.font);
        const u64 t1 = os_time_ns();
        EXPECT_LT(rt.bytes, MEMORY_BOUND);
        const int warnings = log.count(LOG_WARN, "kerning of hostile.ttf cut");
        log.clear();
        const Measured cook = through_cook(c.font);
        const u64 t2 = os_time_ns();
        EXPECT_LT(cook.bytes + rt.bytes, MEMORY_BOUND);
        EXPECT_EQ(log.count(LOG_WARN, "kerning of hostile.ttf cut"), warnings) << log.text();
        // Figures only: the verdicts here are on memory and kerning.
        printf("%s: runtime %.1f MB %.0f ms, cook %.1f MB %.0f ms\n", c.what, rt.bytes / 1048576.0, (t1 - t0) / 1e6,
               cook.bytes / 1048576.0, (t2 - t1) / 1e6);
        if (!rt.opened) continue;  // refused by the source (said there): nothing to kern
        EXPECT_TRUE(cook.opened);
        // The kerning the runtime's blob holds, against the face's for a sample of its glyphs.
        const std::vector<u32> glyphs = listed_glyphs(rt.blob, c.font);
        TestArena arena;
        KernTables k;
        ttf_kern_build(&k, c.font.data(), (u32)c.font.size(), glyphs.data(), (u32)glyphs.size(), &arena.allocator);
        const UIFontBlobAsset* blob = (const UIFontBlobAsset*)rt.blob.data();
        EXPECT_EQ(blob->kern_exceptions.size / sizeof(MsdfKernException), k.exception_count);
        if (c.matrix != ~0u) {
            EXPECT_EQ(k.matrix_count, c.matrix);
        }
        if (c.exact) {
            EXPECT_EQ(warnings, 0) << log.text();
            EXPECT_EQ(k.left_out, 0u);
            std::vector<u32> sample;
            // Sampled indices stay below 65536, the most a pair key holds.
            const u32 n = (u32)std::min<size_t>(glyphs.size(), 65536);
            for (u32 i = 0; i < 24 && i < n; ++i) sample.push_back(i);
            for (u32 i = 1; i <= 40 && n > 24; ++i) sample.push_back(24 + (u32)((u64)i * (n - 25) / 40));
            expect_sample_exact(c.font, glyphs, k, sample);
        } else {
            // One line for the runtime's build; the cook's build of its set is the same face.
            EXPECT_EQ(warnings, 1) << log.text();
            EXPECT_EQ(k.exception_count, KERN_EXCEPTION_LIMIT);
            EXPECT_GT(k.left_out, 0u);
            EXPECT_EQ(kern_tables_lookup(&k, 0, 32752), -40);  // the first pairs of code points kept
        }
    }
}
