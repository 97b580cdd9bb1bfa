// UI text on lavapipe with a runtime font (DejaVu Sans). (1) Measuring 10,000 words through the
// UI's measure-text function against a plain loop summing the same glyph advances and pair kerning
// from flat tables; goal <= 3x. The words come in the order of a page of labels, drawn from the
// vocabulary by a fixed pseudo-random sequence. The same words in a fixed cycle of 16 are measured
// too, not judged: there the processor learns the word lengths of the cycle for the peer's single
// loop, whose branch history holds the whole cycle, and not for ours, whose call per word takes
// several times the branches; no page of labels repeats itself that way.
// (1b) Measuring 10,000 menu labels styled as the game's menu kit styles them: a family's font word
// with a weight, the kit's sizes and letter spacings in a fixed pseudo-random mix, against the same
// plain sum in the font each weight names; goal <= 3x. The family is set up as the game's is: five
// condensed styles (weights 500 to 900, stretch 3, here a book face for 500 and 600 and a bold one
// above), each with a font of its own, and labels that ask for a weight alone.
// Every label must measure what the peer sums, and every rep the same total, or the run fails.
// (2) Emitting 20,000 glyphs (lookup, kerning, page checks, staging, flushes with their draws)
// inside an open pass, in microseconds per frame, against a memcpy of the same 64-byte glyph
// records; goal <= 10x. Variants alternate rep by rep; ratios are medians of per-rep ratios.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <algorithm>
#include <vector>

#include "bench/bench_gpu.h"
#include "bench/bench_support.h"
#include "qv/src/engine/font/font_runtime.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/ui/ui.h"

int main() {
    char dir[] = "/tmp/bench_ui_text.XXXXXX";
    BENCH_CHECK(mkdtemp(dir) != nullptr, "no temporary folder");
    setenv("LOCALAPPDATA", dir, 1);
    bench_gpu_start();
    log_set_min_level(LOG_ERROR);  // staging flushes warn every time by design

    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BENCH_CHECK(!bytes.empty(), "DejaVu Sans is not installed");

    GpuRenderTargetDesc td = {};
    td.name = "bench ui text";
    td.width = 1280;
    td.height = 720;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    UIInitDesc d = {};
    d.render_target = rt;
    d.font_cache_dir = "";
    d.initial_glyphs = 32768;
    UISystem* ui = ui_create(&d, nullptr);
    BENCH_CHECK(rt.id && ui->ready, "the target or the UI could not be made");
    const u64 font = ui_load_font_memory(ui, bytes.data(), (u32)bytes.size());
    BENCH_CHECK(font != 0, "the font did not open");
    UIFontChain chain;
    ui_resolve_font_word(&chain, ui, 0, nullptr);
    BENCH_CHECK(chain.slot && chain.slot->blob, "font word 0 names no font");

    // (1) 10,000 words of printable ASCII.
    const char* vocabulary[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "Vovurov", "AVATAR",
                                "kerning", "Typography", "measure", "width", "glyph", "wave"};
    std::vector<std::string> words, cycled;
    u32 rng = 0x9e3779b9u;
    for (u32 i = 0; i < 10000; ++i) {
        rng = rng * 1664525u + 1013904223u;
        words.push_back(vocabulary[rng >> 28]);
        cycled.push_back(vocabulary[(i * 7) % 16]);
    }
    const UIFontBlobAsset* blob = chain.slot->blob;
    // The peer's tables: advances and every pair's kerning of printable ASCII, read from the same font.
    std::vector<f32> advance(128, 0), kerning(128 * 128, 0);
    for (u32 c = 32; c < 128; ++c) {
        const MsdfGlyph* g = ui_font_find_glyph(blob, c);
        advance[c] = g ? g->advance : 0;
        for (u32 r = 32; r < 128; ++r) kerning[c * 128 + r] = ui_font_kerning(blob, g, ui_font_find_glyph(blob, r));
    }
    Lyt_TextElementConfig config = {};
    config.fontSize = 16;
    f32 sink = 0;
    auto measure_words = [&](const std::vector<std::string>& list) {
        // The words as slices kept in memory, each copied into the call. A slice built on the stack
        // just before each call is read back wider than it was written (its length and its pointers
        // are separate stores, the copy into the call one wide load), and that load waits for the
        // stores to land: a cost of how this loop would build its argument, not of measuring.
        std::vector<Lyt_StringSlice> slices;
        for (const std::string& w : list) slices.push_back(Lyt_StringSlice{(i32)w.size(), w.data(), w.data()});
        return bench_alternate(
            21,
            [&]() -> double {
                const double t0 = bench_seconds();
                f32 total = 0;
                for (const Lyt_StringSlice& w : slices) total += ui_measure_text(w, &config, ui).width;
                const double t = bench_seconds() - t0;
                BENCH_CHECK(total > 0, "nothing was measured");
                sink += total;
                return t;
            },
            [&]() -> double {
                const double t0 = bench_seconds();
                f32 total = 0;
                for (const std::string& w : list) {
                    u32 previous = 0;
                    for (char c : w) {
                        const u32 k = (u8)c & 127u;
                        if (previous) total += 16 * kerning[previous * 128 + k];
                        total += 16 * advance[k];
                        previous = k;
                    }
                }
                const double t = bench_seconds() - t0;
                sink += total;
                return t;
            });
    };
    const BenchRuns measure = measure_words(words);
    bench_print("ui_measure_10000_words_us", measure.median(0) * 1e6, "us");
    bench_print("ui_measure_plain_sum_peer_us", measure.median(1) * 1e6, "us");
    bench_print_ratio("ui_measure_vs_plain_sum", measure, 0, 1, "peer sums the same advances and kerning",
                      bench_at_most(3));
    const BenchRuns cycle = measure_words(cycled);
    bench_print_ratio("ui_measure_vs_plain_sum_in_a_cycle_of_16", cycle, 0, 1,
                      "the words in a fixed cycle the processor learns for the peer; not judged");
    bench_consume((u32)sink);

    // (1b) 10,000 menu labels: each names a family and a weight, as the game's menu kit styles
    // them, at the kit's sizes and letter spacings.
    UIFamily menu_family = {};
    menu_family.ui = ui;
    string64_set_cstr(&menu_family.name, "menu");
    const char* faces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
                           "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"};
    std::vector<u8> face_bytes[2];
    for (u32 f = 0; f < 2; ++f) {
        std::ifstream face(faces[f], std::ios::binary);
        face_bytes[f].assign(std::istreambuf_iterator<char>(face), std::istreambuf_iterator<char>());
        BENCH_CHECK(!face_bytes[f].empty(), "%s is not installed", faces[f]);
    }
    // The game's styles: weights 500 to 900 at stretch 3, one font each.
    const u32 menu_weights = 5;
    const UIFontBlobAsset* face_blobs[menu_weights];
    for (u32 i = 0; i < menu_weights; ++i) {
        const u32 weight = 500 + 100 * i;
        const std::vector<u8>& b = face_bytes[weight >= 700 ? 1 : 0];
        const u64 handle = ui_load_font_memory(ui, b.data(), (u32)b.size());
        BENCH_CHECK(handle != 0 && ui_font_blob(ui, handle), "the face of weight %u did not open", weight);
        face_blobs[i] = ui_font_blob(ui, handle);
        UIFamilyStyle& st = menu_family.styles[menu_family.style_count++];
        st.key = ui_style_key(weight, 0, 3);
        st.font = handle;
    }
    const u64 family = handle_array_add_as<UIFamily>(&ui->families, &menu_family);
    const u32 family_slot = handle_array_resolve(&ui->families, family);
    BENCH_CHECK(family_slot != HANDLE_ARRAY_NO_SLOT, "the menu family was not added");
    struct MenuStyle {
        f32 size;
        u16 weight;
        f32 spacing;
    };
    const MenuStyle menu_styles[] = {{20, 700, 3}, {18, 600, 4}, {19, 500, 1}, {84, 900, 5}, {26, 600, 12},
                                     {22, 700, 2}, {15, 600, 4}, {28, 900, 1}, {21, 500, 1}, {30, 800, 1},
                                     {17, 600, 3}, {48, 900, 4}, {24, 700, 3}, {38, 600, 1}, {52, 900, 3},
                                     {16, 500, 2}};
    const char* menu_texts[] = {"LOCAL DUEL", "ONLINE", "THE STUDY", "REHEARSAL", "SETTINGS", "RECORDS",
                                "GAMEPAD CONNECTED", "BACK", "CONFIRM", "LEFT STICK  MOVE", "DRILL",
                                "BACK cancels a rebind.", "THE OTHER PARTY'S TAG", "Vovurov", "AMEND YOUR MARK",
                                "A trigger on SHIELD keeps light shield."};
    struct MenuLabel {
        const char* text;
        u32 length;
        Lyt_TextElementConfig config;
        u32 face;
    };
    std::vector<MenuLabel> labels;
    for (u32 i = 0; i < 10000; ++i) {
        rng = rng * 1664525u + 1013904223u;
        const MenuStyle& st = menu_styles[(rng >> 24) & 15u];
        MenuLabel l = {};
        l.text = menu_texts[rng >> 28];
        l.length = (u32)strlen(l.text);
        l.config.fontSize = st.size;
        l.config.letterSpacing = st.spacing;
        l.config.fontId = ui_font_word(family_slot, 1, st.weight, 0, 0);
        l.face = (st.weight - 500u) / 100u;
        labels.push_back(l);
    }
    // The peer's tables of each face, as for the words.
    std::vector<f32> face_advance[menu_weights], face_kerning[menu_weights];
    for (u32 f = 0; f < menu_weights; ++f) {
        face_advance[f].assign(128, 0);
        face_kerning[f].assign(128 * 128, 0);
        for (u32 c = 32; c < 128; ++c) {
            const MsdfGlyph* g = ui_font_find_glyph(face_blobs[f], c);
            face_advance[f][c] = g ? g->advance : 0;
            for (u32 r = 32; r < 128; ++r)
                face_kerning[f][c * 128 + r] = ui_font_kerning(face_blobs[f], g, ui_font_find_glyph(face_blobs[f], r));
        }
    }
    auto peer_label = [&](const MenuLabel& l) {
        const f32* adv = face_advance[l.face].data();
        const f32* kern = face_kerning[l.face].data();
        const f32 size = l.config.fontSize, spacing = l.config.letterSpacing;
        f32 w = 0;
        u32 previous = 0;
        for (u32 i = 0; i < l.length; ++i) {
            const u32 k = (u8)l.text[i] & 127u;
            if (previous) w += size * kern[previous * 128 + k];
            w += size * adv[k] + spacing;
            previous = k;
        }
        return w;
    };
    // Every label measures what the peer sums, in the font its weight names.
    f32 labels_total = 0;
    for (MenuLabel& l : labels) {
        const f32 ours = ui_measure_text(Lyt_StringSlice{(i32)l.length, l.text, l.text}, &l.config, ui).width;
        const f32 peer = peer_label(l);
        BENCH_CHECK(peer > 0 && fabsf(ours - peer) <= 1e-3f * peer, "\"%s\" at %.0f, weight word %04x: %f, peer %f",
                    l.text, l.config.fontSize, l.config.fontId, ours, peer);
        labels_total += ours;
    }
    BenchRuns menu = bench_alternate(
        21,
        [&]() -> double {
            const double t0 = bench_seconds();
            f32 total = 0;
            for (MenuLabel& l : labels)
                total += ui_measure_text(Lyt_StringSlice{(i32)l.length, l.text, l.text}, &l.config, ui).width;
            const double t = bench_seconds() - t0;
            BENCH_CHECK(total == labels_total, "the labels measured %f, then %f", labels_total, total);
            return t;
        },
        [&]() -> double {
            const double t0 = bench_seconds();
            f32 total = 0;
            for (const MenuLabel& l : labels) total += peer_label(l);
            const double t = bench_seconds() - t0;
            sink += total;
            return t;
        });
    bench_print("ui_measure_10000_menu_labels_us", menu.median(0) * 1e6, "us");
    bench_print("ui_measure_menu_plain_sum_peer_us", menu.median(1) * 1e6, "us");
    bench_print_ratio("ui_measure_menu_labels_vs_plain_sum", menu, 0, 1,
                      "peer sums the same advances and kerning per face", bench_at_most(3));
    bench_consume((u32)sink);

    // (2) 20,000 glyphs: every glyph of the text rendered into the runtime's pages first.
    std::string text;
    while (text.size() < 20000) text += "The quick brown fox jumps over the lazy dog. AVATAR 0123456789 ";
    text.resize(20000);
    FontRuntime* runtime = chain.slot->runtime;
    u32 keys[UI_GLYPH_STAGING];
    UITextDrawParams params = {};
    params.color[0] = params.color[1] = params.color[2] = params.color[3] = 1;
    params.target_size[0] = 1280;
    params.target_size[1] = 720;
    params.scale_x = params.scale[0] = params.scale[1] = 1;
    auto emit = [&]() -> u32 {
        const u32 n = ui_emit_glyphs(ui, &chain, text.data(), (u32)text.size(), 0, 100, 1, 1, 0, 0, keys, &params);
        ui_flush_glyphs(ui, n, keys, &params);
        return n;
    };
    gpu_begin_frame();
    emit();  // requests every glyph
    gpu_end_frame();
    for (u32 guard = 0; runtime->queue_count > 0 && guard < 64; ++guard) {
        font_runtime_render(runtime);
        gpu_begin_frame();
        font_runtime_upload(runtime);
        gpu_end_frame();
        gpu_wait_idle();
    }
    BENCH_CHECK(runtime->queue_count == 0, "the glyphs were not rendered");
    for (u32 i = 0; i < 2; ++i) {  // the page uploads finish
        gpu_begin_frame();
        gpu_end_frame();
        gpu_wait_idle();
    }
    const u32 spaces = (u32)std::count(text.begin(), text.end(), ' ');
    const u32 expected = 20000 - spaces;  // a space has no bitmap and stages nothing
    std::vector<u8> src((size_t)20000 * sizeof(UIGlyphInstance), 1), dst(src.size());
    BenchRuns emitting = bench_alternate(
        15,
        [&]() -> double {
            gpu_begin_frame();
            ui_buffers_frame_check(ui);
            GpuPassDesc pass = {};
            pass.render_target = rt;
            gpu_begin_pass(&pass);
            const u32 before = ui->glyphs_this_frame;
            const double t0 = bench_seconds();
            emit();
            const double t = bench_seconds() - t0;
            BENCH_CHECK(ui->glyphs_this_frame - before == expected, "emitted %u glyphs, expected %u",
                        ui->glyphs_this_frame - before, expected);
            gpu_end_pass();
            gpu_end_frame();
            gpu_wait_idle();
            return t;
        },
        [&]() -> double {
            const double t0 = bench_seconds();
            memcpy(dst.data(), src.data(), src.size());
            const double t = bench_seconds() - t0;
            bench_consume(dst[dst.size() / 2]);
            return t;
        });
    BENCH_CHECK(ui->dropped_glyph_batches == 0, "glyph batches were dropped");
    bench_print("ui_emit_20000_glyphs_us", emitting.median(0) * 1e6, "us");
    bench_print("ui_emit_memcpy_peer_us", emitting.median(1) * 1e6, "us");
    bench_print_ratio("ui_emit_vs_memcpy", emitting, 0, 1, "peer memcpy of the glyph records", bench_at_most(10));
    gpu_wait_idle();
    return 0;
}
