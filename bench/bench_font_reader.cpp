// The TrueType table reader over the hostile fonts of its seed corpus, each read as the font runtime
// reads a face: the kerning pairs with every glyph of the face listed, or the code points of the
// character map at the runtime's capacity. Variants alternate rep by rep; figures are medians.
// Goals: the reader's work is bounded by the font's size and the listed glyphs (a few million steps
// for these tables of tens of kilobytes, each step a handful of reads), so each file takes at most
// 100 ms, a tenth of the second within which a font must open. DejaVu Sans read the same way is
// printed beside them as the scale of a real face.
#include <stdio.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/font/ttf_reader.h"
#include "qv/src/lib/memory.h"
#include "qv/src/os/os_init.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

#define REPS 9u

// Kerning pairs of every glyph of the face; the pair count.
static u32 kern_every_glyph(const std::vector<u8>& f) {
    const TtfBytes b = {f.data(), (u32)f.size()};
    const u32 face = ttf_collection_first_offset(b);
    const u32 maxp = ttf_table_offset(b, face, TTF_TAG('m', 'a', 'x', 'p'));
    const u32 glyphs = ttf_read_u16(b, maxp + 4);
    std::vector<u32> list(glyphs ? glyphs : 1);
    for (u32 g = 0; g < glyphs; ++g) list[g] = g;
    Arena* arena = arena_create_raw(QV_GB(1), 0);
    Allocator temp;
    arena_allocator(&temp, arena);
    TtfPairs p;
    ttf_kern_pairs(&p, b, face, list.data(), glyphs, &temp);
    const u32 n = p.pair_count;
    arena_destroy(arena);
    return n;
}

// Code points of the character map at the runtime's capacity; their count (0 when the face does not open).
static u32 list_code_points(const std::vector<u8>& f) {
    static std::vector<u32> out(FONT_RUNTIME_MAX_GLYPHS);
    stbtt_fontinfo info = {};
    if (!stbtt_InitFont(&info, f.data(), 0)) return 0;
    return ttf_list_code_points(&info, (u32)f.size(), out.data(), FONT_RUNTIME_MAX_GLYPHS);
}

int main() {
    os_init();
    const std::string corpus = QV_FONT_READER_CORPUS;
    const std::vector<u8> per_pair_set = bench_read_file((corpus + "/coverage_walk_per_pair_set").c_str());
    const std::vector<u8> shared_coverage = bench_read_file((corpus + "/class_pair_shared_coverage").c_str());
    const std::vector<u8> repeated_runs = bench_read_file((corpus + "/cmap_repeated_runs_sort").c_str());
    const std::vector<u8> dejavu = bench_read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    BENCH_CHECK(!per_pair_set.empty() && !shared_coverage.empty() && !repeated_runs.empty() && !dejavu.empty(),
                "a font to read is missing");
    u32 got[5] = {};
    const BenchRuns r = bench_alternate(
        REPS, [&] { got[0] = kern_every_glyph(per_pair_set); }, [&] { got[1] = kern_every_glyph(shared_coverage); },
        [&] { got[2] = list_code_points(repeated_runs); }, [&] { got[3] = kern_every_glyph(dejavu); },
        [&] { got[4] = list_code_points(dejavu); });
    // What each holds: no nonzero pair in either kerning file, the 100 code points the map sends to
    // glyphs, a real face's thousands of both.
    BENCH_CHECK(got[0] == 0 && got[1] == 0, "a hostile kerning file gave pairs (%u, %u)", got[0], got[1]);
    BENCH_CHECK(got[2] == 100, "the repeated-runs map listed %u code points, not 100", got[2]);
    BENCH_CHECK(got[3] > 1000 && got[4] > 1000, "DejaVu Sans gave %u pairs and %u code points", got[3], got[4]);
    bench_print_goal("ttf_kern_pairs_coverage_walk_per_pair_set", r.median(0) * 1e3, "ms", bench_at_most(100), 3);
    bench_print_goal("ttf_kern_pairs_class_pair_shared_coverage", r.median(1) * 1e3, "ms", bench_at_most(100), 3);
    bench_print_goal("ttf_list_code_points_cmap_repeated_runs", r.median(2) * 1e3, "ms", bench_at_most(100), 3);
    bench_print("ttf_kern_pairs_dejavu_sans_every_glyph", r.median(3) * 1e3, "ms", 3);
    bench_print("ttf_list_code_points_dejavu_sans", r.median(4) * 1e3, "ms", 3);
    return 0;
}
