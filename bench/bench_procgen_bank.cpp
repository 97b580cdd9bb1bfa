// The sound-effect bank: a hit (the 48-slot scan of get-or-render) against a plain scan of 48
// u64 keys, and a miss (render, 16-bit conversion, source creation) against the knock recipe
// rendered alone with the same seeds. Ratios are time ours / time peer. The device is SDL's
// dummy driver.
#include <math.h>
#include <stdlib.h>

#include <vector>

#include "bench/bench_support.h"
#include "qv/src/engine/procgen/audio/pg_sfx_bank.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/audio/os_audio.h"

// Main sets up a thread context and an audio system, builds one bank on them and hands it to both
// measurements. Each measurement empties the bank, runs bank calls in alternation with a bare peer
// loop, checks that the work really happened, then prints a cost per operation and a bounded
// ratio. The hit run needs the bank filled before timing starts; the miss run needs it emptied
// again before each timed pass.
static const u32 kLookups = 200000;
static const u32 kMisses = 40;

static PgSfxKnockParams knock_params() {
    PgSfxKnockParams p = {};
    p.pitch = 0.45f;
    p.intensity = 0.6f;
    return p;
}

static void bench_hit(PgSfxBank* bank) {
    pg_sfx_bank_clear(bank);
    const PgSfxKnockParams kp = knock_params();
    u64 keys[PG_SFX_BANK_SLOTS];
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
        // Setting the low bit keeps a key from ever being zero.
        keys[i] = pg_sfx_fmix64(i + 1) | 1u;
        BENCH_CHECK(pg_sfx_bank_get_or_render(bank, keys[i], pg_sfx_recipe_knock, &kp) != 0, "slot %u not filled", i);
    }
    u64 plain[PG_SFX_BANK_SLOTS];
    // Keys are copied in slot order, so index i in the plain scan also names the slot whose source
    // it adds.
    for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) plain[i] = bank->slots[i].key;
    const u32 rendered = bank->rendered;
    u64 found_ours = 0, found_plain = 0;
    BenchRuns runs = bench_alternate(
        21,
        [&] {
            u64 sum = 0;
            for (u32 n = 0; n < kLookups; ++n) {
                // 7 shares no factor with 48, so the stride reaches each slot before repeating: 0,
                // 7, ... 42, then 49 % 48 = 1.
                sum += pg_sfx_bank_get_or_render(bank, keys[(n * 7u) % PG_SFX_BANK_SLOTS], pg_sfx_recipe_knock, &kp);
            }
            found_ours = sum;
            bench_consume(sum);
        },
        [&] {
            u64 sum = 0;
            for (u32 n = 0; n < kLookups; ++n) {
                const u64 key = keys[(n * 7u) % PG_SFX_BANK_SLOTS];
                for (u32 i = 0; i < PG_SFX_BANK_SLOTS; ++i) {
                    if (plain[i] == key) {
                        sum += bank->slots[i].source;
                        break;
                    }
                }
            }
            found_plain = sum;
            bench_consume(sum);
        });
    // An unchanged render count proves that the timed lookups were all hits.
    BENCH_CHECK(bank->rendered == rendered, "a hit rendered");
    BENCH_CHECK(found_ours == found_plain && found_ours != 0, "hit: lookups differ");
    // Seconds per pass become nanoseconds per lookup: 0.002 s over 200000 lookups is 10 ns.
    bench_print("sfx_bank_hit", runs.median(0) * 1e9 / kLookups, "ns");
    bench_print_ratio("sfx_bank_hit_vs_key_scan", runs, 0, 1, bench_at_most(2));
}

static void bench_miss(PgSfxBank* bank) {
    const PgSfxKnockParams kp = knock_params();
    u32 rep = 0;
    BenchRuns runs = bench_alternate(
        15,
        [&]() -> double {
            // Clearing comes before the clock starts, and the lambda returns its own time, so
            // emptying the bank is not measured.
            pg_sfx_bank_clear(bank);
            const double t0 = bench_seconds();
            for (u32 i = 0; i < kMisses; ++i) {
                // Since i stays below 40, passes draw on separate inputs: pass 2 mixes 2000 to
                // 2039.
                const u64 key = pg_sfx_fmix64(1000u * rep + i) | 1u;
                BENCH_CHECK(pg_sfx_bank_get_or_render(bank, key, pg_sfx_recipe_knock, &kp) != 0, "miss rendered nothing");
            }
            const double t = bench_seconds() - t0;
            ++rep;
            return t;
        },
        [&] {
            u64 samples = 0;
            for (u32 i = 0; i < kMisses; ++i) {
                ScratchScope s;
                tctx_scratch_begin(&s, nullptr);
                Rng rng;
                rng_seed(&rng, (u32)pg_sfx_fmix64((pg_sfx_fmix64(1000u * rep + i) | 1u) ^ bank->seed));
                const PgSfxRenderCtx ctx = {PG_SFX_BANK_RATE, &s.allocator, &rng};
                samples += pg_sfx_recipe_knock(&ctx, &kp).count;
                // Scratch memory is released after each render, once the count has been read, so
                // the renders do not pile up.
                tctx_temp_end(&s.temp);
            }
            BENCH_CHECK(samples > 0, "the recipe rendered nothing");
            bench_consume(samples);
        });
    bench_print("sfx_bank_miss", runs.median(0) * 1e6 / kMisses, "us");
    bench_print_ratio("sfx_bank_miss_vs_render", runs, 0, 1, bench_at_most(1.1));
}

int main() {
    // SDL reads this variable when audio starts, so it must be set before audio_init; the final 1
    // overrides a value already in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ThreadContext* tc = tctx_create((ThreadContext*)calloc(1, sizeof(ThreadContext)), 0, 1, nullptr, nullptr,
                                    QV_MB(256), 0);
    tctx_set(tc);
    Arena* arena = QV_ARENA_CREATE(QV_GB(1), 0);
    Allocator al;
    arena_allocator(&al, arena);
    AudioSystem sys;
    audio_init(&sys, &al, nullptr);
    BENCH_CHECK(os_audio_valid(), "the output device did not open");
    PgSfxBank bank;
    pg_sfx_bank_init(&bank, &sys, &al, 0);
    bench_hit(&bank);
    bench_miss(&bank);
    pg_sfx_bank_clear(&bank);
    os_audio_shutdown();
    arena_destroy(arena);
    return 0;
}
