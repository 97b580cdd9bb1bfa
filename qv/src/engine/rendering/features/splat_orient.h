// Splat scene orientation: the ground plane of a captured scene (a random-sample consensus search
// spread over the lanes, refined by least squares) and a suggested viewpoint from it: a free spot
// at eye height near the dense part of the scene looking towards its densest angular sector.
//
//   splat_orient_sample(&work, positions, count, bmin, bmax, allocator);   // lane 0
//   work.slots[lane] = splat_orient_search(&work, lane_range(SPLAT_ORIENT_ITERATIONS, ...)); // all lanes
//   splat_orient_finish(&work, lanes, positions, count, bmin, bmax, &frame); // lane 0
#pragma once

#include "qv/src/lib/math_types.h"
#include "qv/src/lib/thread_context.h"

#define SPLAT_ORIENT_ITERATIONS 600u
#define SPLAT_ORIENT_MAX_SAMPLES 120000u
#define SPLAT_ORIENT_MIN_SPLATS 64u

// Stored as is in the cache header. All zero: no plane was found.
struct SplatSceneFrame {
    vec3 normal;          // ground-plane normal, towards the side with more splats
    f32 offset;           // normal · p = offset on the plane
    vec3 view_position;   // suggested eye position
    vec3 view_direction;  // unit look direction, parallel to the plane
    f32 radius;           // horizontal spread of the content
    f32 confidence;       // [0, 1]
    b32 has_view;
};
static_assert(sizeof(SplatSceneFrame) == 52, "SplatSceneFrame is 52 bytes");

struct SplatPlaneCandidate {
    f64 score;
    vec3 normal;
    f32 offset;
    f32 inlier_fraction;
    f32 majority_fraction;
    i32 iteration;  // -1 for none
};

struct SplatOrientWork {
    f32* samples;  // 3 × sample_count
    u32 sample_count;
    f32 tolerance;
    SplatPlaneCandidate slots[QV_MAX_LANES];
};

// Takes the samples (none below 64 splats or with empty bounds) and clears the lane slots.
void splat_orient_sample(SplatOrientWork* work, const f32* positions, u32 count, vec3 bounds_min, vec3 bounds_max,
                         Allocator* allocator);
// The best candidate of iterations [first, end).
SplatPlaneCandidate splat_orient_search(const SplatOrientWork* work, u32 first, u32 end);
// Chooses among the lanes' slots, refines the plane and derives the frame (lane 0; scratch from its
// temporary arena).
void splat_orient_finish(SplatOrientWork* work, u32 lanes, const f32* positions, u32 count, vec3 bounds_min,
                         vec3 bounds_max, SplatSceneFrame* out);
