// Voice-activity detection and the speech gate.
#include "qv/src/lib/nn/vad.h"

#include <string.h>

#include "qv/src/lib/nn/nn.h"
#include "qv/src/lib/thread_context.h"

// Minimum speech, minimum silence and padding of a clip's segments, in milliseconds.
#define VAD_MIN_SPEECH_MS 250u
#define VAD_MIN_SILENCE_MS 100u
#define VAD_PAD_MS 30u
// Ops per single-lane tick of one frame.
#define VAD_TICK_OPS 64u
// Segments vad_silence_fraction collects (32 KB of lane-temporary memory).
#define VAD_FRACTION_SEGMENTS 4096u

// Only NaN differs from itself, so v != v catches it. A threshold of exactly 0 cannot be chosen,
// while a negative one passes through.
static f32 vad_or(f32 v, f32 fallback) { return (v == 0.0f || v != v) ? fallback : v; }

VadDesc vad_desc_defaults(const VadDesc* desc) {
    VadDesc d = desc ? *desc : VadDesc{};
    if (d.sample_rate == 0) d.sample_rate = 16000;
    d.threshold = vad_or(d.threshold, 0.5f);
    d.neg_threshold = vad_or(d.neg_threshold, 0.35f);
    return d;
}

// The struct must be zeroed before the first call, since initialized is read first. A repeated
// call returns before it touches either the settings or *desc.
void vad_init(Vad* vad, VadDesc* desc) {
    if (vad->initialized) return;
    const VadDesc d = vad_desc_defaults(desc);
    if (desc) *desc = d;
    vad->sample_rate = d.sample_rate;
    vad->threshold = d.threshold;
    vad->neg_threshold = d.neg_threshold;
    vad->arena = QV_ARENA_CREATE(QV_MB(8), QV_KB(256));
    vad->arena->name = "vad: detector";
    arena_allocator(&vad->allocator, vad->arena);
    vad->context = nullptr;
    vad->plan = nullptr;
    vad->frame_size = 0;
    vad->initialized = 1;
}

b32 vad_load_plan(Vad* vad, const void* bytes, u32 size) {
    if (!bytes || size == 0) {
        QV_ERROR("lib", VAD_MSG_NO_PLAN);
        return 0;
    }
    if (!vad->initialized) vad_init(vad, nullptr);
    // The context works on this copy, so the caller may free its bytes after the call.
    vad->plan = (u8*)arena_push(vad->arena, size, 16, 0);
    memcpy(vad->plan, bytes, size);
    // The context validates the copy against its length before reading anything in it.
    const NnContextDesc cd = {(const NnGraphBlobAsset*)vad->plan, size, &vad->allocator};
    vad->context = nn_context_create(&cd);
    if (!vad->context) {
        QV_ERROR("lib", VAD_MSG_PLAN_REJECTED);
        return 0;
    }
    vad->window = (f32*)arena_push(vad->arena, VAD_WINDOW_SAMPLES * 4, 16, 1);
    vad->state = (f32*)arena_push(vad->arena, VAD_STATE_VALUES * 4, 16, 1);
    vad->next_state = (f32*)arena_push(vad->arena, VAD_STATE_VALUES * 4, 16, 1);
    NnContext* ctx = vad->context;
    // The buffers are bound once and reused for each frame, the result landing in vad->probability
    // itself, so the Vad must not move in memory while the context is in use. Sizes are in bytes.
    const b32 bound = nn_bind_input(ctx, "input", vad->window, VAD_WINDOW_SAMPLES * 4) &&
                      nn_bind_input(ctx, "state", vad->state, VAD_STATE_VALUES * 4) &&
                      nn_bind_output(ctx, "output", &vad->probability, 4) &&
                      nn_bind_output(ctx, "stateN", vad->next_state, VAD_STATE_VALUES * 4);
    if (!bound) {
        QV_ERROR("lib", VAD_MSG_PLAN_BINDINGS);
        vad->context = nullptr;
        return 0;
    }
    vad->frame_size = VAD_FRAME_SAMPLES;
    QV_INFO("lib", VAD_MSG_PLAN_LOADED, VAD_FRAME_SAMPLES);
    return 1;
}

u32 vad_frame_size(const Vad* vad) { return vad->frame_size; }

// One frame through the model; the caller has checked that a context exists.
static f32 vad_run_frame(Vad* vad, const f32* frame) {
    // The last 64 samples of the old window (512 to 575) become the context in front of the new
    // frame, so frames must arrive in stream order and without gaps.
    memmove(vad->window, vad->window + VAD_FRAME_SAMPLES, VAD_CONTEXT_SAMPLES * 4);
    memcpy(vad->window + VAD_CONTEXT_SAMPLES, frame, VAD_FRAME_SAMPLES * 4);
    if (!nn_run_begin(vad->context)) return 0.0f;
    u32 r = 0;
    while ((r = nn_run_tick(vad->context, VAD_TICK_OPS)) == 0) {
    }
    if (r != 1) return 0.0f;
    // The model reads state and writes next_state, so the result is carried over only after a
    // completed run. A failed frame returns 0 and keeps the earlier state, though the window has
    // already moved on.
    memcpy(vad->state, vad->next_state, VAD_STATE_VALUES * 4);
    return vad->probability;
}

f32 vad_process_frame(Vad* vad, const f32* samples, u32 count) {
    if (!vad->context || !samples || count != VAD_FRAME_SAMPLES) return 0.0f;
    return vad_run_frame(vad, samples);
}

void vad_reset(Vad* vad) {
    // Without a context the buffers may never have been allocated. A VadGate fed from this
    // detector keeps its own runs and needs vad_gate_clear.
    if (!vad->context) return;
    memset(vad->state, 0, VAD_STATE_VALUES * 4);
    memset(vad->window, 0, VAD_WINDOW_SAMPLES * 4);
}

u32 vad_segments(Vad* vad, const f32* samples, u32 count, VadSegment* out, u32 capacity) {
    if (vad->frame_size == 0 || count < vad->frame_size || capacity == 0 || !samples) return 0;
    // This discards the history of any live stream running on the same detector.
    vad_reset(vad);
    const u64 rate = vad->sample_rate;
    // At 16 kHz these come to 4000, 1600 and 480 samples.
    const u64 min_speech = rate * VAD_MIN_SPEECH_MS / 1000;
    const u64 min_silence = rate * VAD_MIN_SILENCE_MS / 1000;
    const u64 pad = rate * VAD_PAD_MS / 1000;
    u32 n = 0;
    b32 triggered = 0;
    u64 start = 0, pending_end = 0;
    // A partial frame at the end is not scored: 1300 samples give 2 frames and leave 276 over.
    const u32 frames = count / VAD_FRAME_SAMPLES;
    for (u32 j = 0; j < frames; j++) {
        const u64 s = (u64)j * VAD_FRAME_SAMPLES;
        const f32 p = vad->context ? vad_run_frame(vad, samples + s) : 0.0f;
        // Two thresholds give hysteresis: a probability between them neither cancels a pending end
        // nor closes the segment.
        if (p >= vad->threshold) {
            pending_end = 0;
            if (!triggered) {
                triggered = 1;
                start = s;
            }
        } else if (triggered && p < vad->neg_threshold) {
            // 0 can mean "none" because speech starts at an earlier frame, so s is at least 512
            // here. The segment will end at this first quiet frame, not where the silence is
            // confirmed: at 16 kHz unbroken silence closes it on the fifth quiet frame (2048 >=
            // 1600).
            if (pending_end == 0) pending_end = s;
            if (s - pending_end >= min_silence) {
                // At 16 kHz 7 frames (3584 samples) are dropped and 8 (4096) are kept. Once out is
                // full, later segments are lost without notice.
                if (pending_end - start > min_speech && n < capacity) out[n++] = VadSegment{(u32)start, (u32)pending_end};
                triggered = 0;
                pending_end = 0;
            }
        }
    }
    // Speech still open at the end runs to the last sample, unscored tail included, even if a
    // pending end was noted.
    if (triggered && count - start > min_speech && n < capacity) out[n++] = VadSegment{(u32)start, count};
    // Padding comes last so that the length test sees unpadded speech. Neighbours cannot overlap,
    // as the silence between them exceeds twice the padding.
    for (u32 i = 0; i < n; i++) {
        out[i].start = out[i].start > pad ? (u32)(out[i].start - pad) : 0;
        out[i].end = (u64)out[i].end + pad < count ? (u32)(out[i].end + pad) : count;
    }
    return n;
}

f32 vad_silence_fraction(Vad* vad, const f32* samples, u32 count) {
    if (count == 0) return 0.0f;
    TempScope scope;
    arena_temp_begin(&scope, tctx_scratch(nullptr));
    VadSegment* segments = (VadSegment*)arena_push(scope.arena, VAD_FRACTION_SEGMENTS * sizeof(VadSegment), 16, 0);
    // With no plan loaded nothing is found and the result is 1. Speech beyond the segment limit
    // counts as silence.
    const u32 n = vad_segments(vad, samples, count, segments, VAD_FRACTION_SEGMENTS);
    u64 total = 0;
    for (u32 i = 0; i < n; i++) total += segments[i].end - segments[i].start;
    tctx_temp_end(&scope);
    if (total > count) total = count;
    return 1.0f - (f32)total / (f32)count;
}

void vad_shutdown(Vad* vad) {
    if (!vad->initialized) return;
    // The context lives in the arena, so it must go first.
    nn_context_destroy(vad->context);
    arena_destroy(vad->arena);
    vad->context = nullptr;
    vad->arena = nullptr;
    vad->plan = nullptr;
    vad->initialized = 0;
    vad->frame_size = 0;
}

// ---------------------------------------------------------------------------
// Speech gate

VadGateDesc vad_gate_desc_defaults(const VadGateDesc* desc) {
    VadGateDesc d = desc ? *desc : VadGateDesc{};
    d.on_threshold = vad_or(d.on_threshold, 0.5f);
    d.off_threshold = vad_or(d.off_threshold, 0.35f);
    if (d.min_speech_ms == 0) d.min_speech_ms = 64;
    if (d.min_silence_ms == 0) d.min_silence_ms = 640;
    if (d.frame_ms == 0) d.frame_ms = 32;
    return d;
}

u32 vad_frames_for(u32 duration_ms, u32 frame_ms) {
    const u32 n = frame_ms ? duration_ms / frame_ms : 0;
    // A count of 0 would make vad_gate_update start speech on any frame. 64 ms over 32 ms gives 2,
    // and 20 over 32 gives 1.
    return n ? n : 1;
}

void vad_gate_init(VadGate* gate, VadGateDesc* desc) {
    const VadGateDesc d = vad_gate_desc_defaults(desc);
    if (desc) *desc = d;
    gate->on_threshold = d.on_threshold;
    gate->off_threshold = d.off_threshold;
    gate->min_speech_ms = d.min_speech_ms;
    gate->min_silence_ms = d.min_silence_ms;
    gate->frame_ms = d.frame_ms;
    // Updates use only these frame counts, so changing the millisecond fields later has no effect.
    gate->speech_frames = vad_frames_for(d.min_speech_ms, d.frame_ms);
    gate->silence_frames = vad_frames_for(d.min_silence_ms, d.frame_ms);
    vad_gate_clear(gate);
}

u32 vad_gate_update(VadGate* gate, f32 p) {
    if (!gate->active) {
        // The run must be unbroken: with the defaults, the second frame in a row at 0.5 or more
        // starts speech. NaN fails the comparison and counts as silence in both states.
        gate->speech_run = p >= gate->on_threshold ? gate->speech_run + 1 : 0;
        if (gate->speech_run < gate->speech_frames) return VAD_GATE_NONE;
        // The run that ended the last speech is still at its limit; left there, the first quiet
        // frame would end the new speech at once.
        gate->silence_run = 0;
        gate->active = 1;
        return VAD_GATE_START;
    }
    gate->silence_run = p >= gate->off_threshold ? 0 : gate->silence_run + 1;
    if (gate->silence_run < gate->silence_frames) return VAD_GATE_NONE;
    gate->active = 0;
    gate->speech_run = 0;
    return VAD_GATE_END;
}

// Opens the gate without a start event, so the next event is an end after a full run of silence.
void vad_gate_set_active(VadGate* gate) {
    gate->active = 1;
    gate->speech_run = 0;
    gate->silence_run = 0;
}

void vad_gate_clear(VadGate* gate) {
    gate->active = 0;
    gate->speech_run = 0;
    gate->silence_run = 0;
}
