// The mixer: per block, fades, distance and panning for every voice, the
// audible-voice limit, Catmull-Rom resampling of the heard voices into five
// buses, the bus hooks and taps, and the soft clip before the device.
#include <math.h>
#include <string.h>
#include <xmmintrin.h>

#include "qv/src/engine/audio/audio_system.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/audio/os_audio.h"
#include "qv/src/os/os_thread.h"

static const f32 AUDIO_MIX_PI = 3.14159265358979f;
static const f32 AUDIO_SAMPLE_SCALE = 1.0f / 32768.0f;
// The tail gain is multiplied by this once per output frame, so it falls from 1 to below
// AUDIO_TAIL_END after 112 frames.
static const f32 AUDIO_TAIL_DECAY = 0.94f;
static const f32 AUDIO_TAIL_END = 0.001f;
static const f32 AUDIO_SPATIAL_FLOOR = 0.2f;
static const f32 AUDIO_SPATIAL_EPSILON = 1e-5f;
static const f32 AUDIO_ROLLOFF = 1.0f;
// The ceiling is the cubic's own value at the knee: 0.87 * 1.65 - 0.1 * 1.65^3 = 0.9862875.
// Changing the knee or the cubic without recomputing the ceiling puts a jump in the output curve.
static const f32 AUDIO_CLIP_KNEE = 1.65f;
static const f32 AUDIO_CLIP_CEILING = 0.9862875f;
static const f32 AUDIO_OUTPUT_SCALE = 0.95f;

// ---------------------------------------------------------------------------
// Gain functions

f32 audio_attenuation(i32 model, f32 distance, f32 min_distance, f32 max_distance) {
    // An empty or inverted distance range switches attenuation off, which also keeps the linear
    // model from dividing by zero.
    if (model == AUDIO_ATTEN_NONE || min_distance >= max_distance) return 1.0f;
    const f32 c = distance < min_distance ? min_distance : (distance > max_distance ? max_distance : distance);
    f32 m;
    if (model == AUDIO_ATTEN_LINEAR) {
        m = 1.0f - AUDIO_ROLLOFF * (c - min_distance) / (max_distance - min_distance);
    } else if (model == AUDIO_ATTEN_EXP) {
        m = powf(c / min_distance, -AUDIO_ROLLOFF);
    } else {
        m = min_distance / (min_distance + AUDIO_ROLLOFF * (c - min_distance));
    }
    // This second factor uses the unclamped distance, so each model reaches zero at max_distance
    // and stays there. It also acts inside min_distance. Linear example with range 1 to 11 at
    // distance 6: m = 0.5, reach = 5/11, gain about 0.227.
    const f32 reach = 1.0f - distance / max_distance;
    return m * (reach > 0.0f ? reach : 0.0f);
}

// The cubic still rises at the knee, so the curve is monotonic and meets the flat ceiling without
// a step. Small signals are scaled by about 0.87.
f32 audio_soft_clip(f32 x) {
    if (x <= -AUDIO_CLIP_KNEE) return -AUDIO_CLIP_CEILING;
    if (x >= AUDIO_CLIP_KNEE) return AUDIO_CLIP_CEILING;
    return 0.87f * x - 0.1f * x * x * x;
}

// Maps x from [-1, 1] to [floor, 1], so the ear facing away from a source is not silenced. With
// floor 0.2, x = -1 gives 0.2, 0 gives 0.6 and 1 gives 1.
f32 audio_spatial_gain(f32 x, f32 floor) { return (x + 1.0f) * 0.5f * (1.0f - floor) + floor; }

// Constant-power pan law: the squares of the left and right gains add up to 1. Pan -1 gives left 1
// and right 0; pan 0 gives about 0.707 on both sides.
f32 audio_pan_gain_left(f32 pan) { return cosf((pan + 1.0f) * AUDIO_MIX_PI / 4.0f); }

f32 audio_pan_gain_right(f32 pan) { return sinf((pan + 1.0f) * AUDIO_MIX_PI / 4.0f); }

// Zero or negative seconds make end equal start, so the next evaluation at or after now returns
// the target at once.
void audio_fade_start(AudioFade* fade, f32 from, f32 to, f32 seconds, f64 now) {
    fade->from = from;
    fade->to = to;
    fade->delta = to - from;
    fade->start = now;
    fade->end = now + (seconds > 0.0f ? (f64)seconds : 0.0);
    fade->active = 1;
}

// Reports finished only on the call that ends the fade; later calls return the target with
// finished at 0. The end returns the stored target itself, so no rounding from the interpolation
// is left behind.
f32 audio_fade_eval(AudioFade* fade, f64 now, b32* finished) {
    if (finished) *finished = 0;
    if (!fade->active) return fade->to;
    if (now >= fade->end) {
        fade->active = 0;
        if (finished) *finished = 1;
        return fade->to;
    }
    const f64 span = fade->end - fade->start;
    const f64 u = span > 0.0 ? (now - fade->start) / span : 1.0;
    return fade->from + fade->delta * (f32)u;
}

static inline i32 audio_frame_index(i32 k, i32 frames, b32 loop) {
    if (frames <= 0) return 0;
    if (loop) {
        // The remainder keeps the sign of k, so the neighbour before the first frame needs the
        // correction: k = -1 with 100 frames gives -1, then 99. Without a loop the edge frame is
        // repeated instead.
        i32 m = k % frames;
        return m < 0 ? m + frames : m;
    }
    return k < 0 ? 0 : (k > frames - 1 ? frames - 1 : k);
}

// The curve passes through p1 at t = 0 and p2 at t = 1; p0 and p3 only shape the slopes. The plain
// copy in audio_mix_voice relies on the t = 0 case.
static inline f32 audio_catmull_rom(f32 p0, f32 p1, f32 p2, f32 p3, f32 t) {
    return (((1.5f * (p1 - p2) + 0.5f * (p3 - p0)) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t +
            0.5f * (p2 - p0)) *
               t +
           p1;
}

f32 audio_pcm_sample_cubic(const i16* samples, u32 channels, i32 frames, i32 frame, f32 fraction, u32 channel,
                           b32 loop) {
    f32 p[4];
    for (i32 j = 0; j < 4; ++j) {
        const i32 k = audio_frame_index(frame - 1 + j, frames, loop);
        p[j] = frames > 0 ? (f32)samples[(i64)k * channels + channel] * AUDIO_SAMPLE_SCALE : 0.0f;
    }
    return audio_catmull_rom(p[0], p[1], p[2], p[3], fraction);
}

// The pair of frame i + t: inside the data the four frames are read directly; at the edges the index
// rule of audio_pcm_sample_cubic applies.
static inline void audio_pcm_pair(const i16* samples, u32 channels, i32 frames, i32 i, f32 t, b32 loop, b32 stereo,
                                  f32* l, f32* r) {
    if (i >= 1 && i + 2 < frames) {
        const i16* p = samples + (i64)(i - 1) * channels;
        const u32 c2 = 2 * channels, c3 = 3 * channels;
        *l = audio_catmull_rom(p[0] * AUDIO_SAMPLE_SCALE, p[channels] * AUDIO_SAMPLE_SCALE, p[c2] * AUDIO_SAMPLE_SCALE,
                               p[c3] * AUDIO_SAMPLE_SCALE, t);
        *r = stereo ? audio_catmull_rom(p[1] * AUDIO_SAMPLE_SCALE, p[channels + 1] * AUDIO_SAMPLE_SCALE,
                                        p[c2 + 1] * AUDIO_SAMPLE_SCALE, p[c3 + 1] * AUDIO_SAMPLE_SCALE, t)
                    : *l;
        return;
    }
    *l = audio_pcm_sample_cubic(samples, channels, frames, i, t, 0, loop);
    *r = stereo ? audio_pcm_sample_cubic(samples, channels, frames, i, t, 1, loop) : *l;
}

// ---------------------------------------------------------------------------
// Configuration

void audio_set_listener(AudioSystem* sys, const vec3* position, const vec3* forward, const vec3* up) {
    if (!sys) return;
    if (position) sys->listener_position = *position;
    if (forward) sys->listener_forward = *forward;
    if (up) sys->listener_up = *up;
}

static b32 audio_bus_valid(i32 bus) { return bus >= 0 && bus < AUDIO_BUS_COUNT; }

// Cancels a running fade, since audio_mix copies bus_volumes into bus_gains only for buses with no
// active fade.
void audio_set_bus_volume(AudioSystem* sys, i32 bus, f32 volume) {
    if (!sys || !audio_bus_valid(bus)) return;
    sys->bus_volumes[bus] = volume;
    sys->bus_fades[bus].active = 0;
}

void audio_bus_fade(AudioSystem* sys, i32 bus, f32 volume, f32 seconds) {
    if (!sys || !audio_bus_valid(bus)) return;
    // Starts from the gain now in effect, so replacing a fade halfway does not jump. bus_volumes
    // takes the target immediately, and audio_mix goes on using it once the fade is over.
    audio_fade_start(&sys->bus_fades[bus], sys->bus_gains[bus], volume, seconds, sys->clock);
    sys->bus_volumes[bus] = volume;
}

void audio_set_bus_callback(AudioSystem* sys, i32 bus, AudioBusCallback callback, void* user) {
    if (!sys || !audio_bus_valid(bus)) return;
    sys->bus_callbacks[bus] = callback;
    sys->bus_users[bus] = user;
}

void audio_set_send_callback(AudioSystem* sys, AudioBusCallback callback, void* user) {
    if (!sys) return;
    sys->send_callback = callback;
    sys->send_user = user;
}

void audio_bus_tap_enable(AudioSystem* sys, i32 bus, b32 enabled) {
    if (!sys || !audio_bus_valid(bus)) return;
    sys->tap_enabled[bus] = enabled ? 1 : 0;
    if (!enabled) sys->tap_frames[bus] = 0;
}

// The samples stay owned by the system: the next audio_mix overwrites them while the tap is
// enabled, and may move the buffer when a block is larger.
const f32* audio_bus_tap_get(AudioSystem* sys, i32 bus, u32* out_frames) {
    if (out_frames) *out_frames = 0;
    if (!sys || !audio_bus_valid(bus) || !sys->tap_enabled[bus]) return nullptr;
    if (out_frames) *out_frames = sys->tap_frames[bus];
    return sys->taps[bus];
}

// Grows buffer to hold n floats (never shrinks); new memory is zeroed.
static f32* audio_buffer_hold(AudioSystem* sys, f32* buffer, u32* capacity, u32 n) {
    if (buffer && *capacity >= n) return buffer;
    Allocator* al = sys->allocator;
    // Growing may move the memory, so the caller must store the returned pointer over its old one.
    f32* grown = buffer ? (f32*)al->realloc(al->user, buffer, (u64)n * 4, 1) : (f32*)al->alloc(al->user, (u64)n * 4, 16, 1);
    QV_ASSERT(grown);
    *capacity = n;
    return grown;
}

// ---------------------------------------------------------------------------
// Voice selection

u32 audio_select_voices(AudioSystem* sys, u32 frames) {
    (void)frames;
    if (sys->selected_capacity < sys->voices.capacity) {
        Allocator* al = sys->allocator;
        sys->selected = (u32*)al->alloc(al->user, (u64)sys->voices.capacity * 4, 16, 1);
        sys->selected_capacity = sys->voices.capacity;
    }
    u32* candidates = sys->selected;
    u32 count = 0;
    for (u32 i = 0; i < sys->voices.count; ++i) {
        // Paused voices are left out completely: they are not mixed, and the virtual modes below
        // do not touch them either.
        if (handle_array_at_as<AudioVoice>(&sys->voices, i)->state != AUDIO_VOICE_PAUSED) candidates[count++] = i;
    }
    const u32 n = sys->max_active_voices < count ? sys->max_active_voices : count;
    // A partial selection sort puts just the n loudest voices in front. Audibilities {0.2, 0.9,
    // 0.5} with a limit of 2 give the order 1, 2, 0. Equal audibility goes to the lower serial, so
    // the choice does not depend on array positions.
    for (u32 j = 0; j < n; ++j) {
        u32 best = j;
        for (u32 k = j + 1; k < count; ++k) {
            const AudioVoice* a = handle_array_at_as<AudioVoice>(&sys->voices, candidates[k]);
            const AudioVoice* b = handle_array_at_as<AudioVoice>(&sys->voices, candidates[best]);
            if (a->audibility > b->audibility || (a->audibility == b->audibility && a->serial < b->serial)) best = k;
        }
        const u32 t = candidates[j];
        candidates[j] = candidates[best];
        candidates[best] = t;
    }
    for (u32 k = n; k < count; ++k) {
        AudioVoice* v = handle_array_at_as<AudioVoice>(&sys->voices, candidates[k]);
        // A voice over the limit is stopped, moved on silently, or, in other modes, left with its
        // cursor where it is. The zero-length fade for a stop has already expired when the next
        // audio_mix looks at it, and that call queues the voice for freeing.
        if (v->virtual_mode == AUDIO_VIRTUAL_STOP) {
            v->state = AUDIO_VOICE_STOPPING;
            audio_fade_start(&v->state_fade, 1.0f, 0.0f, 0.0f, sys->clock);
        } else if (v->virtual_mode == AUDIO_VIRTUAL_ADVANCE) {
            const AudioSource* s = audio_source_get(sys, v->source);
            if (s && s->ready && s->frames > 0) {
                // Cursor and step are 32.32 fixed point, so this skips the source frames the block
                // would have played: 512 frames at step 1.5 move it by 768. A voice without loop
                // may pass the end, and then gets the tail if it is heard again.
                v->cursor += (u64)frames * v->step;
                const u64 span = (u64)s->frames << 32;
                if (v->loop) v->cursor %= span;
            }
        }
    }
    // The first n entries of sys->selected are now the dense indices to mix. They hold only while
    // the voice array keeps its order.
    return n;
}

// ---------------------------------------------------------------------------
// Mixing

struct AudioStopList {
    AudioHandle* items;
    u32 count;
    u32 capacity;
};

static void audio_stop_list_add(AudioStopList* list, AudioHandle h) {
    if (list->count < list->capacity) list->items[list->count++] = h;
}

// The next pair of the decay of the last sample; stops the voice once it has died away.
static void audio_tail(AudioVoice* v, AudioHandle handle, AudioStopList* stops, f32* l, f32* r) {
    // The first tail frame repeats the last sample at full gain, so the sound decays from where it
    // stopped instead of clicking to zero.
    if (!v->tail_active) {
        v->tail_active = 1;
        v->tail_gain = 1.0f;
    }
    *l = v->last_left * v->tail_gain;
    *r = v->last_right * v->tail_gain;
    v->tail_gain *= AUDIO_TAIL_DECAY;
    // The state test keeps a voice from being listed twice. The room test comes before the state
    // change, so a voice that finds the list full can try again later.
    if (v->tail_gain < AUDIO_TAIL_END && v->state != AUDIO_VOICE_STOPPING && stops->count < stops->capacity) {
        v->state = AUDIO_VOICE_STOPPING;
        audio_stop_list_add(stops, handle);
    }
}

// Adds one voice to its bus, and to the send when in use. Each turn of the loop takes the longest
// run a fast path allows, or one frame by the general path, so a block may switch paths at the end
// of the data or at a loop point.
static void audio_mix_voice(AudioSystem* sys, AudioVoice* v, AudioHandle handle, u32 frames, AudioStopList* stops) {
    AudioSource* s = audio_source_get(sys, v->source);
    if (!s || !s->ready || (s->kind != AUDIO_SOURCE_STREAM && s->frames == 0)) {
        // With nothing to play the gains jump to their targets and the cursor waits, so a source
        // that becomes ready later starts without a ramp from stale gains.
        v->gain_left = v->target_left;
        v->gain_right = v->target_right;
        return;
    }
    f32* bus = sys->bus_buffers[v->bus];
    f32* send = sys->send_callback && v->send > 0.0f ? sys->send : nullptr;
    // Gains move linearly across the block to avoid steps at block borders. Going from 0 to 1 over
    // 4 frames uses 0.25, 0.5, 0.75 and 1. audio_mix returns early for fewer than one frame, so
    // the divisor is at least 1.
    const f32 dl = (v->target_left - v->gain_left) / (f32)frames;
    const f32 dr = (v->target_right - v->gain_right) / (f32)frames;
    const u32 channels = s->channels ? s->channels : 1;
    // Offset of the right channel. It is 0 for mono, so both sides read the same sample; channels
    // past the second are ignored.
    const u32 second = channels >= 2 ? 1 : 0;
    const u64 span = (u64)s->frames << 32;
    const f32 gl0 = v->gain_left, gr0 = v->gain_right;
    const b32 whole_steps = s->kind == AUDIO_SOURCE_PCM && v->step == (1ull << 32);
    for (u32 j = 0; j < frames;) {
        // PCM at its own pace on whole frames: the interpolation gives the frames themselves, so a run
        // up to the end of the data is a plain gained copy.
        if (whole_steps && (v->cursor & 0xFFFFFFFFull) == 0 && (v->cursor >> 32) < s->frames) {
            const u64 i = v->cursor >> 32;
            // The run stops at the end of the data or of the block. With 1000 source frames, the
            // cursor at 900 and 512 frames wanted, it copies 100; the remaining 412 start at frame
            // 0 if looping, or become the tail.
            const u32 run = (u32)(s->frames - i < (u64)(frames - j) ? s->frames - i : (u64)(frames - j));
            const i16* src = s->samples + i * channels;
            const u32 right = second;
            for (u32 k = 0; k < run; ++k) {
                const f32 gl = gl0 + dl * (f32)(j + k + 1), gr = gr0 + dr * (f32)(j + k + 1);
                const f32 l = src[(u64)k * channels] * AUDIO_SAMPLE_SCALE;
                const f32 r = src[(u64)k * channels + right] * AUDIO_SAMPLE_SCALE;
                bus[2 * (j + k)] += l * gl;
                bus[2 * (j + k) + 1] += r * gr;
            }
            if (send) {
                for (u32 k = 0; k < run; ++k) {
                    const f32 gl = gl0 + dl * (f32)(j + k + 1), gr = gr0 + dr * (f32)(j + k + 1);
                    send[2 * (j + k)] += src[(u64)k * channels] * AUDIO_SAMPLE_SCALE * gl * v->send;
                    send[2 * (j + k) + 1] += src[(u64)k * channels + right] * AUDIO_SAMPLE_SCALE * gr * v->send;
                }
            }
            // Kept for audio_tail, which fades out from this pair. run is at least 1 here, so the
            // index is valid.
            v->last_left = src[(u64)(run - 1) * channels] * AUDIO_SAMPLE_SCALE;
            v->last_right = src[(u64)(run - 1) * channels + right] * AUDIO_SAMPLE_SCALE;
            v->cursor += (u64)run << 32;
            if (v->loop && v->cursor >= span) v->cursor %= span;
            j += run;
            continue;
        }
        // PCM at another pace while all four neighbours of every frame lie inside the data: the
        // run needs none of the edge, tail or stream tests of the frame-by-frame path below.
        if (s->kind == AUDIO_SOURCE_PCM && v->step > 0 && s->frames >= 4 && (v->cursor >> 32) >= 1 &&
            (v->cursor >> 32) + 2 < s->frames) {
            const u64 last = ((u64)(s->frames - 3) << 32) | 0xFFFFFFFFull;  // the last cursor with i + 2 < frames
            // Counts the steps whose four neighbours all exist. With 10 frames, the cursor at 5.0
            // and step 1.5, room is 2, for 5.0 and 6.5; 8.0 would need frame 10.
            const u64 room = (last - v->cursor) / v->step + 1;
            const u32 run = (u32)(room < (u64)(frames - j) ? room : (u64)(frames - j));
            const u32 c2 = 2 * channels, c3 = 3 * channels;
            u64 cursor = v->cursor;
            f32 l = 0.0f, r = 0.0f;
            for (u32 k = 0; k < run; ++k) {
                const i16* p = s->samples + (i64)((cursor >> 32) - 1) * channels;
                // The low 32 bits are the fraction. Values close to the top can round to exactly 1
                // in f32, where the interpolation simply gives the next frame.
                const f32 t = (f32)(cursor & 0xFFFFFFFFull) * (1.0f / 4294967296.0f);
                l = audio_catmull_rom(p[0] * AUDIO_SAMPLE_SCALE, p[channels] * AUDIO_SAMPLE_SCALE,
                                      p[c2] * AUDIO_SAMPLE_SCALE, p[c3] * AUDIO_SAMPLE_SCALE, t);
                r = second ? audio_catmull_rom(p[1] * AUDIO_SAMPLE_SCALE, p[channels + 1] * AUDIO_SAMPLE_SCALE,
                                               p[c2 + 1] * AUDIO_SAMPLE_SCALE, p[c3 + 1] * AUDIO_SAMPLE_SCALE, t)
                           : l;
                const f32 gl = gl0 + dl * (f32)(j + k + 1), gr = gr0 + dr * (f32)(j + k + 1);
                bus[2 * (j + k)] += l * gl;
                bus[2 * (j + k) + 1] += r * gr;
                if (send) {
                    send[2 * (j + k)] += l * gl * v->send;
                    send[2 * (j + k) + 1] += r * gr * v->send;
                }
                cursor += v->step;
            }
            v->last_left = l;
            v->last_right = r;
            v->cursor = cursor;
            if (v->loop && v->cursor >= span) v->cursor %= span;
            j += run;
            continue;
        }
        // General path, one frame at a time: streams, QOA data, tails, and PCM close enough to an
        // edge to need wrapped or repeated neighbours.
        const u64 i = v->cursor >> 32;
        const f32 t = (f32)(v->cursor & 0xFFFFFFFFull) * (1.0f / 4294967296.0f);
        f32 l = 0.0f, r = 0.0f;
        if (s->kind == AUDIO_SOURCE_STREAM) {
            // Stream positions count from the ring's read point. If the ring cannot supply the
            // frame and the stream has not ended, the cursor stays put, so playback resumes there
            // once data arrives.
            if (pcm_ring_sample_at(&s->ring, channels, (f32)i + t, &l, &r)) {
                v->last_left = l;
                v->last_right = r;
                v->cursor += v->step;
                v->tail_active = 0;
            } else if (s->ended) {
                audio_tail(v, handle, stops, &l, &r);
            }
        } else if (!v->loop && i >= s->frames) {
            audio_tail(v, handle, stops, &l, &r);
        } else if (s->kind == AUDIO_SOURCE_QOA && !v->decoder) {
            // Without a decoder the voice is silent but keeps its timing. Clearing the last pair
            // makes a later tail silent too.
            v->last_left = v->last_right = 0.0f;
            v->cursor += v->step;
        } else {
            const i32 frame = (i32)i;
            if (s->kind == AUDIO_SOURCE_QOA) {
                l = audio_qoa_voice_sample_cubic(v->decoder, channels, (i32)s->frames, frame, t, 0, v->loop);
                r = second ? audio_qoa_voice_sample_cubic(v->decoder, channels, (i32)s->frames, frame, t, 1, v->loop) : l;
            } else {
                audio_pcm_pair(s->samples, channels, (i32)s->frames, frame, t, v->loop, second, &l, &r);
            }
            v->last_left = l;
            v->last_right = r;
            v->cursor += v->step;
            if (v->loop && v->cursor >= span) v->cursor %= span;
        }
        const f32 gl = gl0 + dl * (f32)(j + 1), gr = gr0 + dr * (f32)(j + 1);
        bus[2 * j] += l * gl;
        bus[2 * j + 1] += r * gr;
        if (send) {
            send[2 * j] += l * gl * v->send;
            send[2 * j + 1] += r * gr * v->send;
        }
        ++j;
    }
    // Stores the exact target, so the next block's ramp starts free of accumulated rounding.
    v->gain_left = v->target_left;
    v->gain_right = v->target_right;
    if (s->kind == AUDIO_SOURCE_STREAM) {
        const u32 fb = s->ring.frame_bytes ? s->ring.frame_bytes : channels * 2;
        const u64 k = v->cursor >> 32;
        if (k > 0 && s->ring.size) {
            // Releases the whole frames played and keeps only the fraction in the cursor. A cursor
            // of 512.25 with 4-byte frames moves read by 2048 bytes and leaves 0.25.
            s->ring.read = (u32)(((u64)s->ring.read + k * fb) % s->ring.size);
            v->cursor &= 0xFFFFFFFFull;
        }
        const u32 held = pcm_ring_count(&s->ring) / fb;
        if (s->max_queued_frames > 0 && held > s->max_queued_frames) {
            // Limits latency by discarding the oldest queued frames: 5000 held with a limit of
            // 4096 drops 904.
            const u32 excess = held - s->max_queued_frames;
            s->ring.read = (u32)(((u64)s->ring.read + (u64)excess * fb) % s->ring.size);
            s->dropped_frames += excess;
        }
    }
}

static void audio_voice_targets(AudioSystem* sys, AudioVoice* v) {
    f32 h = 1.0f;
    if (v->state == AUDIO_VOICE_PAUSING || v->state == AUDIO_VOICE_STOPPING) {
        b32 finished = 0;
        h = audio_fade_eval(&v->state_fade, sys->clock, &finished);
        (void)finished;
    }
    // The faded value is written back to the voice, so its volume stays at the target after the
    // fade.
    if (v->volume_fade.active) v->volume = audio_fade_eval(&v->volume_fade, sys->clock, nullptr);
    f32 g = 1.0f;
    f32 d = 0.0f;
    vec3 to = {};
    if (v->spatial) {
        to = vec3{v->position.x - sys->listener_position.x, v->position.y - sys->listener_position.y,
                  v->position.z - sys->listener_position.z};
        d = sqrtf(to.x * to.x + to.y * to.y + to.z * to.z);
        g = audio_attenuation(v->atten, d, v->min_distance, v->max_distance);
    }
    v->distance_gain = g;
    // The bus gain counts for ranking but is left out of the output gain below, because audio_mix
    // applies it when it sums the buses. The value used is from the previous block, as bus gains
    // are updated after the voices.
    v->audibility = sys->bus_gains[v->bus] * v->volume * h * g;
    const f32 o = v->volume * h * g;
    if (v->spatial) {
        // Too close to the listener there is no usable direction, and dividing by d would blow up,
        // so both sides get the same gain.
        if (d > AUDIO_SPATIAL_EPSILON) {
            const vec3 f = sys->listener_forward, u = sys->listener_up;
            // Right is forward cross up: forward (0, 0, -1) and up (0, 1, 0) give (1, 0, 0). If
            // the two are parallel it stays zero, and the voice is centred at 0.6 per side.
            vec3 right = {f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
            const f32 len = sqrtf(right.x * right.x + right.y * right.y + right.z * right.z);
            if (len > 0.0f) right = vec3{right.x / len, right.y / len, right.z / len};
            const f32 p = (right.x * to.x + right.y * to.y + right.z * to.z) / d;
            v->target_left = o * audio_spatial_gain(-p, AUDIO_SPATIAL_FLOOR);
            v->target_right = o * audio_spatial_gain(p, AUDIO_SPATIAL_FLOOR);
        } else {
            v->target_left = o;
            v->target_right = o;
        }
    } else {
        const f32 a = (v->pan + 1.0f) * AUDIO_MIX_PI / 4.0f;
        v->target_left = o * cosf(a);
        v->target_right = o * sinf(a);
    }
}

// Runs one block in a fixed order: clock, voice states and targets, bus gains, selection, voice
// mixing, taps, hooks, master sum, clip, device, and finally the freeing of stopped voices.
void audio_mix(AudioSystem* sys, f32 dt, i32 frames) {
    if (!sys) return;
    if (!sys->denormals_set) {
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero and denormals-are-zero
        sys->denormals_set = 1;
    }
    if (frames < 1) {
        // Clears the tap counts so a reader does not take the previous block for a new one. The
        // clock does not advance on this path.
        for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) sys->tap_frames[b] = 0;
        return;
    }
    const u32 n_frames = (u32)frames;
    // Advancing first means fades are evaluated for the end of the block, the value the per-frame
    // gain ramps arrive at on the last frame.
    sys->clock += dt;
    ScratchScope scope;
    tctx_scratch_begin(&scope, allocator_get_arena(sys->allocator));
    AudioStopList stops = {};
    stops.capacity = sys->voices.capacity;
    stops.items = (AudioHandle*)scope.allocator.alloc(scope.allocator.user, (u64)stops.capacity * 8 + 8, 16, 0);
    if (!stops.items) stops.capacity = 0;

    for (u32 i = 0; i < sys->voices.count; ++i) {
        AudioVoice* v = handle_array_at_as<AudioVoice>(&sys->voices, i);
        if (v->state == AUDIO_VOICE_PAUSING || v->state == AUDIO_VOICE_STOPPING) {
            if (v->state_fade.active && sys->clock >= v->state_fade.end) {
                v->state_fade.active = 0;
                if (v->state == AUDIO_VOICE_PAUSING) {
                    v->state = AUDIO_VOICE_PAUSED;
                } else {
                    // Only queued here: the voice can still be mixed in this block, ramping down
                    // to its fade's end value, before it is freed at the bottom.
                    audio_stop_list_add(&stops, handle_array_handle_at(&sys->voices, i));
                }
            }
        }
        audio_voice_targets(sys, v);
    }
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        if (sys->bus_fades[b].active) {
            sys->bus_gains[b] = audio_fade_eval(&sys->bus_fades[b], sys->clock, nullptr);
        } else {
            sys->bus_gains[b] = sys->bus_volumes[b];
        }
    }
    // Must follow the voice loop, which sets the audibility used for ranking and marks the voices
    // that have just paused.
    const u32 n = audio_select_voices(sys, n_frames);
    const u32 values = 2 * n_frames;
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        // Each bus compares against a copy of the old capacity. Raising the shared value inside
        // the loop would make the later buses look large enough and stay small.
        u32 capacity = sys->bus_capacity;
        sys->bus_buffers[b] = audio_buffer_hold(sys, sys->bus_buffers[b], &capacity, values);
        memset(sys->bus_buffers[b], 0, (u64)values * 4);
    }
    if (sys->bus_capacity < values) sys->bus_capacity = values;
    sys->output = audio_buffer_hold(sys, sys->output, &sys->output_capacity, values);
    if (sys->send_callback) {
        sys->send = audio_buffer_hold(sys, sys->send, &sys->send_capacity, values);
        memset(sys->send, 0, (u64)values * 4);
    }
    // Hooks can produce sound with no voice playing, so they also force a push. Otherwise a silent
    // block still moves the clock and counters but sends nothing to the device.
    b32 submit = n > 0 || sys->send_callback != nullptr;
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) submit = submit || sys->bus_callbacks[b] != nullptr;

    for (u32 j = 0; j < n; ++j) {
        const u32 dense = sys->selected[j];
        AudioVoice* v = handle_array_at_as<AudioVoice>(&sys->voices, dense);
        audio_mix_voice(sys, v, handle_array_handle_at(&sys->voices, dense), n_frames, &stops);
    }
    for (u32 b = 0; b < AUDIO_BUS_COUNT; ++b) {
        // Taps are copied before the hooks and the bus gain, so they hold the plain sum of voices.
        // The master tap has just the voices routed directly to master, as the other buses are not
        // added yet.
        if (!sys->tap_enabled[b]) continue;
        sys->taps[b] = audio_buffer_hold(sys, sys->taps[b], &sys->tap_capacity[b], values);
        memcpy(sys->taps[b], sys->bus_buffers[b], (u64)values * 4);
        sys->tap_frames[b] = n_frames;
    }
    for (u32 b = 1; b < AUDIO_BUS_COUNT; ++b) {
        if (sys->bus_callbacks[b]) sys->bus_callbacks[b](sys->bus_users[b], sys->bus_buffers[b], n_frames, sys->sample_rate);
    }
    f32* master = sys->bus_buffers[AUDIO_BUS_MASTER];
    for (u32 b = 1; b < AUDIO_BUS_COUNT; ++b) {
        const f32* src = sys->bus_buffers[b];
        const f32 gain = sys->bus_gains[b];
        for (u32 k = 0; k < values; ++k) master[k] += src[k] * gain;
    }
    if (sys->send_callback) {
        sys->send_callback(sys->send_user, sys->send, n_frames, sys->sample_rate);
        // The send was taken before the bus gains, so lowering a bus does not lower its share
        // here; only the master gain still scales it.
        for (u32 k = 0; k < values; ++k) master[k] += sys->send[k];
    }
    if (sys->bus_callbacks[AUDIO_BUS_MASTER]) {
        sys->bus_callbacks[AUDIO_BUS_MASTER](sys->bus_users[AUDIO_BUS_MASTER], master, n_frames, sys->sample_rate);
    }
    const f32 master_gain = sys->bus_gains[AUDIO_BUS_MASTER];
    // The clip comes after the master gain, so the output peaks at 0.9862875 * 0.95, about 0.937,
    // however loud the sum is.
    for (u32 k = 0; k < values; ++k) sys->output[k] = audio_soft_clip(master_gain * master[k]) * AUDIO_OUTPUT_SCALE;
    if (submit) {
        os_audio_push(sys->output, frames);
        sys->last_submit_ns = os_time_ns();
        sys->last_submit_frames = n_frames;
        sys->in_flight_at_submit = os_audio_frames_buffered();
        sys->frames_submitted += n_frames;
    }
    sys->frames_mixed += n_frames;
    // Freeing waits until here because the mixing loop addresses voices by dense index, and
    // removing one earlier could make those indices wrong.
    for (u32 k = stops.count; k > 0; --k) audio_voice_free(sys, stops.items[k - 1]);
    tctx_temp_end(&scope.temp);
}

void audio_update(AudioSystem* sys, f32 dt) {
    if (!sys) return;
    for (u32 i = 0; i < sys->sources.count; ++i) {
        AudioSource* s = handle_array_at_as<AudioSource>(&sys->sources, i);
        // Streams are polled even when the device has no room and no block is mixed.
        if (s->qoa_stream) qoa_stream_poll(s->qoa_stream);
    }
    const u32 writable = os_audio_frames_writable();
    // The block length comes from the free room in the device, while dt moves the clock that
    // drives the fades.
    if (writable > 0) audio_mix(sys, dt, (i32)writable);
}
