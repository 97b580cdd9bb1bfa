// Voice-activity detection: a small recurrent model (an execution plan handed over as bytes) run
// over 512-sample frames of mono f32 audio, speech segments of a whole clip, and the speech gate
// that turns per-frame probabilities of a live stream into start and end events.
//
//   Vad vad{}; VadDesc d{};                       // 16 kHz, threshold 0.5, neg_threshold 0.35
//   vad_init(&vad, &d);
//   if (vad_load_plan(&vad, plan_bytes, plan_size)) {
//       VadSegment seg[16]; u32 n = vad_segments(&vad, clip, clip_count, seg, 16);
//   }
//   VadGate gate; VadGateDesc g{}; vad_gate_init(&gate, &g);
//   switch (vad_gate_update(&gate, vad_process_frame(&vad, frame, 512))) { ... }   // 1 start, 2 end
//   vad_shutdown(&vad);
//
// The detector does not resample: the rate only turns its time constants into sample counts.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct NnContext;

#define VAD_MSG_NO_PLAN "vad: no plan bytes"
#define VAD_MSG_PLAN_REJECTED "vad: plan rejected by the inference runtime"
#define VAD_MSG_PLAN_BINDINGS "vad: plan does not expose the expected inputs/outputs"
#define VAD_MSG_PLAN_LOADED "vad: plan loaded, frame_size=%"

// Samples the model sees per frame, and the context kept in front of them.
#define VAD_FRAME_SAMPLES 512u
#define VAD_CONTEXT_SAMPLES 64u
#define VAD_WINDOW_SAMPLES (VAD_FRAME_SAMPLES + VAD_CONTEXT_SAMPLES)
#define VAD_STATE_VALUES 256u

struct VadDesc {
    u32 sample_rate;    // samples per second; 0 = default 16000
    f32 threshold;      // probability at or above which a frame is speech; 0 or NaN = default 0.5
    f32 neg_threshold;  // below this a frame is silence while speech is active; 0 or NaN = default 0.35
};

struct Vad {
    u32 initialized;
    Allocator allocator;  // over arena
    Arena* arena;         // everything the detector allocates, plan copy and context included
    u32 sample_rate;
    f32 threshold;
    f32 neg_threshold;
    NnContext* context;  // null while no usable plan is loaded
    u8* plan;            // the detector's copy of the plan bytes
    f32* window;         // VAD_WINDOW_SAMPLES: context, then the current frame
    f32* state;          // VAD_STATE_VALUES
    f32* next_state;     // VAD_STATE_VALUES
    f32 probability;
    u32 frame_size;  // VAD_FRAME_SAMPLES once a plan is loaded, 0 before
};

// Sample indices into a clip, end exclusive.
struct VadSegment {
    u32 start;
    u32 end;
};

struct VadGateDesc {
    f32 on_threshold;     // 0 or NaN = default 0.5
    f32 off_threshold;    // 0 or NaN = default 0.35
    u32 min_speech_ms;    // 0 = default 64
    u32 min_silence_ms;   // 0 = default 640
    u32 frame_ms;         // 0 = default 32
};

struct VadGate {
    f32 on_threshold;
    f32 off_threshold;
    u32 min_speech_ms;
    u32 min_silence_ms;
    u32 frame_ms;
    u32 speech_frames;   // frames at or above on_threshold that start speech
    u32 silence_frames;  // frames below off_threshold that end it
    u32 active;
    u32 speech_run;
    u32 silence_run;
};

// vad_gate_update results.
#define VAD_GATE_NONE 0u
#define VAD_GATE_START 1u
#define VAD_GATE_END 2u

// The settings as the detector uses them (zero and NaN fields take their defaults).
VadDesc vad_desc_defaults(const VadDesc* desc);
VadGateDesc vad_gate_desc_defaults(const VadGateDesc* desc);

// Nothing when already initialised; writes the effective settings back into *desc.
void vad_init(Vad* vad, VadDesc* desc);
// 1 when ready, 0 after logging (tag "lib"). Loading again replaces the context.
b32 vad_load_plan(Vad* vad, const void* bytes, u32 size);
u32 vad_frame_size(const Vad* vad);
// The speech probability of one frame of exactly 512 samples; 0 (and nothing changed) otherwise.
f32 vad_process_frame(Vad* vad, const f32* samples, u32 count);
// Clears the recurrent state and the window: a fresh stream.
void vad_reset(Vad* vad);
// Speech segments of a whole clip (which starts from silence); returns how many were written.
u32 vad_segments(Vad* vad, const f32* samples, u32 count, VadSegment* out, u32 capacity);
// 1 minus the fraction of the clip inside speech segments; 0 for an empty clip. Needs the calling
// lane's temporary memory (32 KB).
f32 vad_silence_fraction(Vad* vad, const f32* samples, u32 count);
void vad_shutdown(Vad* vad);

// Writes the effective settings back into *desc.
void vad_gate_init(VadGate* gate, VadGateDesc* desc);
// VAD_GATE_NONE, VAD_GATE_START or VAD_GATE_END.
u32 vad_gate_update(VadGate* gate, f32 probability);
void vad_gate_set_active(VadGate* gate);
void vad_gate_clear(VadGate* gate);
// duration / frame (integer), at least 1.
u32 vad_frames_for(u32 duration_ms, u32 frame_ms);
