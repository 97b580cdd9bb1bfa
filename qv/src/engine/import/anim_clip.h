// The animation clip writer: a resampled skeletal clip (three tracks per joint) into one
// AnimationBlobAsset, with tracks classified as default, constant or animated, per-segment ranges,
// and per-segment bit widths chosen by a model-space error search.
//
//   AnimClipSource src = {J, N, duration, samples, parents, names, 0.0f};
//   void* blob; u32 size; anim_clip_compress(&src, &allocator, &blob, &size);
//
// Runs on the calling lane; every scratch byte comes from its temporary arenas.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct Allocator;

#define ANIM_CLIP_VERSION 23u
#define ANIM_CLIP_MSG_STREAM_TOO_LONG "animation segment bit stream exceeds u32 offset range"

// The compressor's input. samples[(3j + k) * N + s]: kind k 0 translation (xyz), 1 rotation
// (xyzw, w >= 0), 2 scale (xyz as sampled; the clip keeps x).
struct AnimClipSource {
    u32 joint_count;
    u32 sample_count;
    f32 duration;  // time of the last sample, seconds
    vec4* samples;  // compacted in place by the loop-wrap step
    const i32* parents;
    const char* const* names;  // per joint, null when unnamed
    f32 error_threshold;       // 0 or less: derived from the skeleton's size
};

// The writer state the bit-width search reads; codes are per (segment, animated track).
struct AnimClipWriter {
    vec4* samples;
    const i32* parents;
    u32 J, N, T, A, C;
    u8* track_class;   // per track: 0 default, 1 constant, 2 animated
    i32* track_anim;   // per track: its animated index, -1 when not animated
    u32* track_comp;   // per track: its first component index (animated tracks)
    u32* anim_track;   // per animated track: its track
    f32* clip_ranges;  // per component: minimum, extent
    u32 G;
    u32* seg_starts;   // G + 1 entries, the last N
    u8* seg_ranges;    // per (segment, component): range minimum code, extent code
    u8* codes;         // per (segment, animated track)
    u32 seg;           // the segment being searched
    f32* D;            // per joint: virtual point distance
    u32* chain;        // J joints
};

// Compresses src into one blob allocation from out_allocator; *out_size = its asset_size.
void anim_clip_compress(AnimClipSource* src, Allocator* out_allocator, void** out_blob, u32* out_size);
// What a reader decodes for animated component `comp` at `sample` stored with `code` (code 24
// gives the source value back).
f32 anim_clip_decode_component(const AnimClipWriter* w, u32 comp, u32 sample, u8 code, f32 source_value);
// The per-segment bit-width search over the writer (its codes start at 1).
void anim_clip_search_codes(AnimClipWriter* w, f32 source_threshold);
// Segment sizes for N samples into sizes (room for N / 16 + 1); returns the segment count.
u32 anim_clip_segment_sizes(u32 N, u32* sizes);
