// The font runtime's creation and the font cook over the hostile faces of the kerning fuzz target's
// seeds (a class every glyph of a 65,535-glyph face falls in, 65,504 code points on two glyphs kerned
// by class and by a pair, the reader's hostile tables placed in faces whose character map lists every
// glyph, and the cook's own reproducers): each catalogues every code point the face maps and builds
// its kerning over them, the cook then renders its character set. Variants alternate rep by rep;
// figures are medians. Goals: the kerning build's work is bounded by the face's size and a fixed
// number of exceptions, so a face opens within the second a player may wait for a font, through the
// runtime and through the cook alike. DejaVu Sans, opened the same way, is printed beside them as
// the scale of a real face.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/font/font_cook.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_log.h"

#define REPS 5u

// Glyphs the runtime catalogued (0 when the face was refused).
static u32 open_runtime(const std::vector<u8>& f) {
    FontRuntime* rt = font_runtime_create(f.data(), (u32)f.size(), "bench.ttf");
    if (!rt) return 0;
    const u32 n = rt->glyph_count;
    font_runtime_destroy(rt);
    return n;
}

// 1 + the glyphs the cook kept, 0 when it failed (a face that maps none of its character set cooks
// an empty font).
static u32 cook(const std::vector<u8>& f) {
    Arena* a = arena_create_raw(QV_GB(1), 0);
    Allocator alloc;
    arena_allocator(&alloc, a);
    FontCookResult r;
    const u32 n = font_cook(f.data(), (u32)f.size(), "cooked/bench", &r, &alloc, "bench.ttf") ? 1 + r.glyph_count : 0;
    arena_destroy(a);
    return n;
}

int main() {
    static ThreadContext ctx;
    tctx_create(&ctx, 0, 1, nullptr, nullptr, QV_MB(256), QV_KB(64));
    tctx_set(&ctx);
    log_set_min_level(LOG_ERROR);  // the runtime's INFO lines, and the one warning of the cut face
    const std::string corpus = QV_FONT_KERNING_CORPUS;
    const char* names[] = {"every_glyph_one_class", "gpos_repeated_subtable_every_glyph", "two_glyph_map_class_kerned",
                           "two_glyph_map_pair_kerned", "coverage_walk_per_pair_set_in_face",
                           "class_pair_shared_coverage_in_face", "kern_zero_length_subtable_in_face",
                           "font_cook_kern_every_pair_expanded", "font_cook_cmap_repeated_runs_sort"};
    const u32 count = sizeof(names) / sizeof(names[0]);
    std::vector<std::vector<u8>> fonts;
    for (const char* n : names) {
        fonts.push_back(bench_read_file((corpus + "/" + n).c_str()));
        BENCH_CHECK(!fonts.back().empty(), "seed %s is missing", n);
    }
    fonts.push_back(bench_read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    BENCH_CHECK(!fonts.back().empty(), "DejaVu Sans is missing");
    std::vector<u32> opened(2 * fonts.size());
    std::vector<BenchVariant> variants;
    for (u32 i = 0; i < fonts.size(); ++i) {
        variants.push_back(bench_variant([&, i] { opened[2 * i] = open_runtime(fonts[i]); }));
        variants.push_back(bench_variant([&, i] { opened[2 * i + 1] = cook(fonts[i]); }));
    }
    const BenchRuns r = bench_alternate_list(REPS, variants);
    for (u32 i = 0; i < fonts.size(); ++i)
        BENCH_CHECK(opened[2 * i] > 0 && opened[2 * i + 1] > 0, "font %u did not open (runtime %u glyphs, cook %u)", i,
                    opened[2 * i], opened[2 * i + 1]);
    for (u32 i = 0; i < count; ++i) {
        bench_print_goal((std::string("font_runtime_create_") + names[i]).c_str(), r.median(2 * i) * 1e3, "ms",
                         bench_at_most(1000), 3);
        bench_print_goal((std::string("font_cook_") + names[i]).c_str(), r.median(2 * i + 1) * 1e3, "ms",
                         bench_at_most(1000), 3);
    }
    bench_print("font_runtime_create_dejavu_sans", r.median(2 * count) * 1e3, "ms", 3);
    bench_print("font_cook_dejavu_sans", r.median(2 * count + 1) * 1e3, "ms", 3);
    return 0;
}
