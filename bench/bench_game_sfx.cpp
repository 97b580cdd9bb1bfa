// Mixing the match's sounds: a burst of VOICES simultaneous voices of the game's own synthesized
// sources (match sounds on the effects bus at their pans, pitches and gains, menu sounds on the
// menu bus), rendered offline by the engine mixer into the bus taps in frame-sized blocks, as the
// game's recording does, against a plain gained sum of the same 16-bit samples of the same voices
// into one stereo buffer (per voice its left and right gain, one loop over its frames), for the
// same frame count. The plain sum reads each voice at the mixer's pace for it (its pitch times its
// source's rate over the mixer's, in 32.32 fixed point): a voice at its own pace is a gained copy,
// a pitched one (the match sounds) is resampled by four-point Catmull-Rom interpolation, as the
// mixer does; in its first block a voice's gains rise from zero to their level, as the mixer starts
// a voice without a click. Each rep restarts the burst and renders BLOCKS blocks; variants
// alternate rep by rep. Goal: the mixer takes at most three times the plain sum. A silent mix fails
// the run, and so does a plain sum whose energy is not the mix's (both buses' taps added) within
// 0.1 %.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bench/bench_audio.h"
#include "bench/bench_support.h"
#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/os/audio/os_audio.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/game/sfx.h"

namespace {

const u32 REPS = 21;
const u32 VOICES = 24;     // 20 match sounds and 4 menu sounds
const u32 MENU_VOICES = 4;
const u32 BLOCKS = 15;     // a quarter of a second in 60 Hz frames
const f32 MATCH_PITCH = 1.01f;

struct Voice {
    u32 id, variant;
    f32 pan;
};

// The burst: the match's hits, swings, landings and jumps spread over the stage, and menu sounds.
std::vector<Voice> burst() {
    static const u32 match_ids[] = {SFX_HIT_HEAVY, SFX_HIT_RING_STRONG, SFX_SWING,      SFX_SWING_HEAVY,
                                    SFX_LAND,      SFX_LAND_HEAVY,      SFX_JUMP,       SFX_JUMP_AERIAL,
                                    SFX_DASH,      SFX_SHIELD_HIT,      SFX_GRAB,       SFX_THROW,
                                    SFX_KO,        SFX_WAVELAND,        SFX_TECH,       SFX_DOWN_BOUND,
                                    SFX_LEDGE_CATCH, SFX_HIT_LIGHT,     SFX_HIT_MEDIUM, SFX_SHIELD_BREAK};
    static const u32 menu_ids[] = {SFX_UI_MOVE, SFX_UI_CONFIRM, SFX_MATCH_READY, SFX_MATCH_GO};
    std::vector<Voice> v;
    for (u32 i = 0; i < VOICES - MENU_VOICES; i++) v.push_back({match_ids[i], i % 4, -0.35f + 0.7f * (f32)i / 19.0f});
    for (u32 i = 0; i < MENU_VOICES; i++) v.push_back({menu_ids[i], 0, 0.0f});
    return v;
}

struct Sums {
    f64 fx, ui;
};

void entry(u32) {
    os_setenv("SDL_AUDIODRIVER", "dummy");
    os_setenv("TAVREL_AUDIO", nullptr);
    os_setenv("VOVUROV_SFX_DUMP", nullptr);
    VovurovSfx* sfx = (VovurovSfx*)calloc(1, sizeof(VovurovSfx));
    BENCH_CHECK(sfx, "no sound state");
    vovurov_sfx_init(sfx, 1);
    BENCH_CHECK(sfx->enabled && sfx->mixer, "the sounds did not start");
    AudioSystem* mixer = sfx->mixer;
    const u32 rate = mixer->sample_rate;
    BENCH_CHECK(rate > 0 && mixer->channels == 2, "the mixer has no stereo rate (%u)", rate);
    const u32 block = rate / 60;
    audio_bus_tap_enable(mixer, AUDIO_BUS_SFX, 1);
    audio_bus_tap_enable(mixer, AUDIO_BUS_UI, 1);
    const std::vector<Voice> voices = burst();
    for (const Voice& v : voices) {
        BENCH_CHECK(audio_source_get(mixer, sfx->sources[v.id][v.variant]), "sound %u has no source", v.id);
    }

    // Ours: the burst started through the mixer, then BLOCKS blocks mixed into the taps.
    Sums ours_sums = {};
    f64 ours_energy = 0.0;  // of both taps added, measured when `measure` is set
    b32 measure = 0;
    auto ours = [&] {
        for (u32 i = 0; i < mixer->voices.count;) {
            const AudioHandle h = audio_voice_handle_at(mixer, i);
            if (!h) break;
            audio_voice_free(mixer, h);
        }
        for (const Voice& v : voices) {
            AudioPlayParams p = {};
            p.volume = sfx_gain(v.id);
            p.pan = v.pan;
            p.pitch = v.id < SFX_MATCH_SOUNDS ? MATCH_PITCH : 1.0f;
            p.bus = sfx_bus(v.id);
            audio_voice_play(mixer, sfx->sources[v.id][v.variant], &p);
        }
        Sums s = {};
        for (u32 b = 0; b < BLOCKS; b++) {
            audio_mix(mixer, 1.0f / 60.0f, (i32)block);
            u32 n1 = 0, n3 = 0;
            const f32* t1 = audio_bus_tap_get(mixer, AUDIO_BUS_SFX, &n1);
            const f32* t3 = audio_bus_tap_get(mixer, AUDIO_BUS_UI, &n3);
            s.fx += t1 ? fabsf(t1[0]) + fabsf(t1[2 * n1 - 1]) : 0.0;
            s.ui += t3 ? fabsf(t3[0]) + fabsf(t3[2 * n3 - 1]) : 0.0;
            if (measure && t1 && t3 && n1 == n3)
                for (u32 k = 0; k < 2 * n1; k++) ours_energy += (f64)(t1[k] + t3[k]) * (f64)(t1[k] + t3[k]);
        }
        ours_sums = s;
    };

    // The peer: the same voices' samples at the same pace, gained left and right, summed into one
    // stereo buffer. Mono sources, as the game's sounds are.
    struct Plain {
        const i16* samples;
        u32 frames;
        f32 left, right;
        u64 step;    // source frames per output frame, 32.32
        u64 cursor;  // where the next output frame reads, 32.32
    };
    std::vector<Plain> plain;
    for (const Voice& v : voices) {
        const AudioSource* s = audio_source_get(mixer, sfx->sources[v.id][v.variant]);
        BENCH_CHECK(s->kind == AUDIO_SOURCE_PCM && s->channels <= 1 && s->frames >= 4,
                    "sound %u is not a mono PCM source", v.id);
        const f32 g = sfx_gain(v.id) / 32768.0f;
        const f64 pitch = v.id < SFX_MATCH_SOUNDS ? MATCH_PITCH : 1.0f;
        const f64 source_rate = s->sample_rate ? (f64)s->sample_rate : (f64)rate;
        const u64 step = (u64)(pitch * source_rate / (f64)rate * 4294967296.0);
        plain.push_back(
            {s->samples, s->frames, g * audio_pan_gain_left(v.pan), g * audio_pan_gain_right(v.pan), step, 0});
    }
    std::vector<f32> out(2 * (size_t)block);
    f64 peer_sum = 0.0, peer_energy = 0.0;
    auto peer = [&] {
        f64 s = 0.0;
        for (Plain& p : plain) p.cursor = 0;
        for (u32 b = 0; b < BLOCKS; b++) {
            memset(out.data(), 0, out.size() * sizeof(f32));
            f32* o = out.data();
            for (Plain& p : plain) {
                const i16* in = p.samples;
                const u64 end = (u64)p.frames << 32;
                if (b == 0) {  // the start: gains rising over the block
                    const f32 up = 1.0f / (f32)block;
                    u64 c = 0;
                    for (u32 k = 0; k < block && c < end; k++, c += p.step) {
                        const f32 x = bench_pcm_at(in, p.frames, c) * (up * (f32)(k + 1));
                        o[2 * k] += x * p.left;
                        o[2 * k + 1] += x * p.right;
                    }
                    p.cursor = c;
                    continue;
                }
                if (p.step == 1ull << 32) {  // at its own pace: a gained copy
                    const u32 at = (u32)(p.cursor >> 32);
                    if (at >= p.frames) continue;
                    const u32 n = p.frames - at < block ? p.frames - at : block;
                    for (u32 k = 0; k < n; k++) {
                        const f32 x = (f32)in[at + k];
                        o[2 * k] += x * p.left;
                        o[2 * k + 1] += x * p.right;
                    }
                    p.cursor += (u64)n << 32;
                    continue;
                }
                u64 c = p.cursor;
                for (u32 k = 0; k < block && c < end; k++, c += p.step) {
                    const f32 x = bench_pcm_at(in, p.frames, c);
                    o[2 * k] += x * p.left;
                    o[2 * k + 1] += x * p.right;
                }
                p.cursor = c;
            }
            s += fabsf(out[0]) + fabsf(out[2 * block - 1]);
            if (measure)
                for (f32 x : out) peer_energy += (f64)x * (f64)x;
        }
        peer_sum = s;
    };

    ours();
    peer();
    BENCH_CHECK(ours_sums.fx > 0.0 && ours_sums.ui > 0.0, "the mix is silent (effects %g, menus %g)", ours_sums.fx,
                ours_sums.ui);
    BENCH_CHECK(peer_sum > 0.0, "the plain sum is silent");
    const BenchRuns runs = bench_alternate(REPS, ours, peer);
    BENCH_CHECK(ours_sums.fx > 0.0 && ours_sums.ui > 0.0, "the mix went silent");
    // The same sound on both sides: one more run of each, measured.
    measure = 1;
    ours();
    peer();
    BENCH_CHECK(fabs(ours_energy - peer_energy) <= 1e-3 * ours_energy,
                "the plain sum's energy %g is not the mix's %g", peer_energy, ours_energy);
    bench_consume((u64)(peer_sum * 1e6));
    const f64 frames = (f64)BLOCKS * block;
    bench_print("sfx_voices", VOICES, "count", 0);
    bench_print("sfx_mix_frames", frames, "frames", 0);
    bench_print("sfx_mix", runs.median(0) * 1e6, "us");
    bench_print("sfx_plain_sum", runs.median(1) * 1e6, "us");
    bench_print("sfx_mix_per_block", runs.median(0) * 1e6 / BLOCKS, "us");
    bench_print_ratio("sfx_mix_vs_plain_sum", runs, 0, 1, bench_at_most(3));
    os_audio_shutdown();
    arena_destroy(allocator_get_arena(&sfx->allocator));
    free(sfx);
}

}  // namespace

int main() {
    bench_run_one_lane(QV_MB(64), entry);
    return 0;
}
