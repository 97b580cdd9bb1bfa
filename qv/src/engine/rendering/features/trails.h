// Trails: ribbons behind moving things. Each trail keeps a bounded history of points (position,
// width, colour, optional orientation tag), ages and fades it, and every frame rebuilds from it a
// smooth ribbon of samples in one shared GPU buffer ("trail samples"); the "trails" feature draws
// each trail with its own material in HDR_TRANSPARENT, six vertices per segment, no vertex buffer.
//
//   TrailSystemDesc d = {}; d.renderer = r; d.alloc = &allocator;
//   TrailSystem* ts = trail_system_create(&d);  trail_system_add_feature(ts, r);
//   TrailDesc t = {}; t.life = 0.2f; u64 trail = trail_create(ts, &t);
//   each frame: trail_add_point(ts, trail, &p, 0.3f, &colour); trail_system_update_uv_scroll(ts, dt);
//               trail_system_prepare(ts, &camera);
//
// Ribbon samples (trail_build_samples): strips split at cuts, each smoothed by a centripetal
// Catmull-Rom spline (16 evaluations per interval), resampled evenly by arc length, framed by a
// rotation-minimising frame carried over from the previous build, and turned towards the camera,
// along the frame or by the points' tags. Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/handle.h"

struct Renderer;

#define TRAILS_MSG_BUDGET "trail_system_create: max_samples_total too small for max_trails"
#define TRAIL_SPLINE_STEPS 16u
#define TRAIL_LOOP_GAP 1.75f
#define TRAIL_LOOP_MAX_POINTS 512u

#define TRAIL_ORIENT_CAMERA 0u
#define TRAIL_ORIENT_FRAME 1u
#define TRAIL_ORIENT_TAGS 2u
#define TRAIL_UV_NORMALISED 0u
#define TRAIL_UV_LENGTH 1u
#define TRAIL_UV_FROM_HEAD 2u

struct TrailSystemDesc {
    Renderer* renderer;      // required
    u32 max_trails;          // 0 = default 32
    u32 default_max_points;  // 0 = default 64
    u32 max_samples_total;   // 0 = default 8192
    Allocator* alloc;        // required
};

struct TrailDesc {
    u32 max_points;        // 0 = default_max_points
    f32 min_distance;      // <= 0: 0.01
    f32 life;              // 0 keeps points until pushed out
    f32 width;             // <= 0: 1
    vec4 color;            // sRGB with alpha; all zero: (1, 1, 1, 1)
    u32 orientation;       // TRAIL_ORIENT_*
    u32 uv_mode;           // TRAIL_UV_*
    f32 uv_length;         // <= 0: 1
    f32 twist;             // turns over the whole length
    u32 samples_per_segment;  // 0 = adaptive
    f32 width_scale_head;  // <= 0: 1
    f32 width_scale_tail;  // <= 0: 1
    b32 fade_over_age;
    f32 fade_start;        // clamped to 0..0.99
    GpuTexture albedo;
    GpuTexture albedo2;
    f32 layer2_weight;
    f32 depth_falloff;
    vec4 tex_mul_add;      // scale (0, 0): (1, 1, 0, 0)
    vec4 tex_mul_add2;
    vec2 uv_scroll;
    vec2 uv_scroll2;
    b32 looped;
    b32 additive;
    b32 multiply;          // wins over additive
};

struct TrailPoint {
    vec3 position;
    f32 width;
    vec4 color;
    vec3 tag;
    u32 strip_start;
    u32 loop;
};
static_assert(sizeof(TrailPoint) == 52, "trail points are 52 bytes");

struct TrailSample {
    vec3 position;
    f32 u;
    vec3 side;  // side x half width; zero where two strips meet
    f32 zero;
    vec4 color;
};
static_assert(sizeof(TrailSample) == 48, "trail samples are 48 bytes");

struct TrailEndState {
    vec3 normal, tangent, side;
    b32 valid;
};

struct TrailBuildParams {
    vec3 camera_position;
    u32 orientation;
    u32 uv_mode;
    f32 uv_length;
    f32 twist;
    u32 samples_per_segment;
    f32 width_scale_head;
    f32 width_scale_tail;
    TrailEndState previous;
};

struct TrailBuildResult {
    u32 count;
    TrailEndState end;
};

struct Trail {
    TrailDesc desc;  // resolved; colour linear
    TrailPoint* points;
    f32* ages;
    u32 point_count;
    TrailPoint head;
    b32 head_valid;
    u32 sample_first, sample_budget;
    u32 built;
    u64 material;
    b32 material_ready;
    vec4 tex_mul_add, tex_mul_add2;
    TrailEndState end;
    b32 cut_pending, cut_looped;
    vec3 pending_tag;
    b32 tag_pending;
};

struct TrailSystem {
    Allocator* alloc;
    HandleArray trails;  // Trail
    u32 max_trails;
    u32 budget;  // samples per trail
    u32 max_samples_total;
    GpuBuffer samples_buffer;  // "trail samples"
    TrailSample* samples;
    Renderer* renderer;
    u32 default_max_points;
    RendererFeatureHandle feature;
};

TrailSystem* trail_system_create(const TrailSystemDesc* desc);
void trail_system_destroy(TrailSystem* system);
RendererFeatureHandle trail_system_add_feature(TrailSystem* system, Renderer* renderer);
void trail_system_remove_feature(TrailSystem* system, Renderer* renderer);
u64 trail_create(TrailSystem* system, const TrailDesc* desc);
void trail_add_point(TrailSystem* system, u64 trail, const vec3* position, f32 width, const vec4* color);
void trail_add_point_tagged(TrailSystem* system, u64 trail, const vec3* position, const vec3* tag, f32 width,
                            const vec4* color);
void trail_add_point_default_colour(TrailSystem* system, u64 trail, const vec3* position, f32 width);
void trail_add_point_tagged_default_colour(TrailSystem* system, u64 trail, const vec3* position, const vec3* tag,
                                           f32 width);
void trail_cut(TrailSystem* system, u64 trail);
void trail_cut_looped(TrailSystem* system, u64 trail);
void trail_clear(TrailSystem* system, u64 trail);
void trail_destroy(TrailSystem* system, u64 trail);
Trail* trail_get(TrailSystem* system, u64 trail);
void trail_system_update_uv_scroll(TrailSystem* system, f32 dt);
void trail_system_prepare(TrailSystem* system, const Camera* camera);
void trail_system_record(Renderer* renderer, void* phase_context, void* system);
b32 trail_system_has_work(void* system);

TrailBuildResult trail_build_samples(const TrailPoint* points, u32 count, const TrailBuildParams* params,
                                     TrailSample* out, u32 capacity);
u32 trail_build_samples_count(const TrailPoint* points, u32 count, const TrailBuildParams* params, TrailSample* out,
                              u32 capacity);
TrailBuildResult trail_strip_samples(const TrailPoint* points, u32 count, const TrailBuildParams* params,
                                     TrailSample* out, u32 capacity);
