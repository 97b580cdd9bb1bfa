// Text-edit splices and animation lookups against their standard peers.
//
// Edit: a 64 KiB text takes 20,000 single-byte insertions and erasures at random places, through
// ui_text_edit_splice on one side and std::string insert/erase on the other (same positions,
// same order). Animation: 1,000 per-id spring lookups a frame in a 1024-slot table against an
// std::unordered_map<u64, slot> keyed the same way, both running the same spring step.
// Reps alternate; the figures are medians of per-rep ratios.
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/ui/ui_text_edit.h"

static BenchRng g_rng = {2463534242u};
// 24 random bits spread over the word.
static u32 rnd() { return (u32)g_rng.next(0.0f, 16777216.0f) * 2654435761u; }

static void bench_edit() {
    const u32 size = 64u << 10, ops = 20000;
    std::string base(size, 'a');
    std::vector<u32> pos(ops);
    for (u32 i = 0; i < ops; ++i) pos[i] = rnd();
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), 0);
    Allocator al;
    arena_allocator(&al, arena);
    UITextEdit e;
    ui_text_edit_init(&e, &al, size * 2);
    std::string s;
    s.reserve(size * 2);
    u64 check_ours = 0, check_peer = 0;
    const BenchRuns runs = bench_alternate(
        15,
        [&] {
            ui_text_edit_set_text(&e, (const u8*)base.data(), size);
            for (u32 i = 0; i < ops; ++i) {
                const u32 len = e.text.length;
                if (i & 1) ui_text_edit_splice(&e, pos[i] % len, pos[i] % len + 1, nullptr, 0);
                else ui_text_edit_splice(&e, pos[i] % (len + 1), pos[i] % (len + 1), (const u8*)"b", 1);
            }
            check_ours = e.text.length + e.text.items[e.text.length / 2];
            bench_consume(check_ours);
        },
        [&] {
            s.assign(base);
            for (u32 i = 0; i < ops; ++i) {
                const u32 len = (u32)s.size();
                if (i & 1) s.erase(pos[i] % len, 1);
                else s.insert(pos[i] % (len + 1), 1, 'b');
            }
            check_peer = s.size() + (u8)s[s.size() / 2];
            bench_consume(check_peer);
        });
    if (check_ours != check_peer) bench_fail("bench_ui_edit: the splices and the string disagree");
    bench_print("text_edit_splice", runs.median(0) * 1e9 / ops, "ns/op");
    bench_print("std_string_insert_erase", runs.median(1) * 1e9 / ops, "ns/op");
    bench_print_ratio("text_edit_splice_time_vs_std_string", runs, 0, 1, bench_at_most(2));
    ui_text_edit_free(&e);
    arena_destroy(arena);
}

static void bench_anim() {
    const u32 ids = 1000, frames = 200;
    std::vector<u32> keys(ids);
    for (u32 i = 0; i < ids; ++i) keys[i] = ui_anim_key(rnd() | 1u, UI_ANIM_KEY_VALUE);
    Arena* arena = QV_ARENA_CREATE(QV_MB(4), 0);
    Allocator al;
    arena_allocator(&al, arena);
    UIAnimTable table;
    ui_anim_table_init(&table, &al, UI_ANIM_TABLE_SLOTS);
    std::unordered_map<u64, UIAnimSlot> map;
    UIAnimTable one;  // the peer's spring runs on a one-slot table of its own record
    f64 sum_ours = 0, sum_peer = 0;
    const BenchRuns runs = bench_alternate(
        15,
        [&] {
            f64 sum = 0;
            for (u32 f = 0; f < frames; ++f) {
                for (u32 i = 0; i < ids; ++i)
                    sum += ui_anim_table_spring(&table, keys[i], (f & 8) ? 1.0f : 0.0f, 320, 34, 1.0f / 60.0f);
                table.frame++;  // stamps advance as frames do; nothing expires
            }
            sum_ours = sum;
            bench_consume((u64)sum);
        },
        [&] {
            f64 sum = 0;
            for (u32 f = 0; f < frames; ++f) {
                for (u32 i = 0; i < ids; ++i) {
                    UIAnimSlot& s = map[keys[i]];
                    s.key = keys[i];
                    one.slots = &s;
                    one.capacity = 1;
                    one.frame = f;
                    sum += ui_anim_table_spring(&one, keys[i], (f & 8) ? 1.0f : 0.0f, 320, 34, 1.0f / 60.0f);
                }
            }
            sum_peer = sum;
            bench_consume((u64)sum);
        });
    if (sum_ours != sum_peer) bench_fail("bench_ui_edit: the table and the map animate differently");
    bench_print("anim_table_spring", runs.median(0) * 1e9 / (ids * frames), "ns/lookup");
    bench_print("unordered_map_spring", runs.median(1) * 1e9 / (ids * frames), "ns/lookup");
    bench_print_ratio("anim_table_time_vs_unordered_map", runs, 0, 1, bench_at_most(1));
    arena_destroy(arena);
}

int main() {
    bench_edit();
    bench_anim();
    return 0;
}
