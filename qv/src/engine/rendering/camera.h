// Cameras and the renderer's per-view records.
//
// Right-handed world, +Y up; a camera looks along its local -Z, +X is its right axis. Matrices
// are column-major (mat4: element (r, c) at m[4c + r]) used with column vectors:
// clip = proj * view * (p, 1). The clip conventions come from the GPU layer: on this back end
// framebuffer y points down and depth runs 0..1, with depth decreasing with distance (compare
// greater); nothing is clipped at the far distance.
//
//   Camera cam; CameraDesc d = {}; d.position = {0, 2, 5}; camera_init(&cam, &d);
//   camera_update_matrices(&cam, 1280, 720);
#pragma once

#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"

#define CAMERA_MSG_CUT_IN_DRAW_FRAME "renderer_camera_cut: must not be called during draw_frame"
#define CAMERA_DEFAULT_FOV 60.0f
#define CAMERA_DEFAULT_NEAR 0.3f
#define CAMERA_DEFAULT_FAR 10000.0f

// Six planes (nx, ny, nz, d), inside where n.p + d >= 0: left, right, bottom, top, then the
// planes from row 3 + row 2 and row 3 - row 2.
QV_REFLECT() struct Frustum {
    vec4 planes[6];
};

QV_REFLECT() struct Camera {
    mat4 view;           // world -> view, rebuilt from rot and pos
    mat4 proj;           // view -> clip
    mat4 view_proj;      // proj * view
    mat4 inv_view_proj;  // all zeros when singular
    Frustum frustum;
    quat rot;
    vec3 pos;
    f32 fov;         // vertical, degrees; not > 0 = 60
    f32 near_plane;  // not > 0 becomes 0.3 (written back on update)
    f32 far_plane;   // not > 0 becomes 10000 (written back on update)
    f32 aspect;      // width / height of the last update
    f32 tan_left, tan_right, tan_bottom, tan_top;  // all four 0 = derived from fov
    f32 lens_shift_x, lens_shift_y;                // in half-widths of the view window
};

struct CameraDesc {
    vec3 position;  // null desc: (0, 0, 3)
    vec3 target;    // null desc: the origin
    vec3 euler;     // radians, used when use_euler
    b32 use_euler;
    f32 fov;        // 0 = default 60
};

struct RendererView {
    i32 origin[3];  // integer world-cell origin; 0 for views built from a Camera
    vec3 position;  // relative to the origin
    vec3 right, up, forward;
    f32 extents[4];  // tangent extents left, right, bottom, top (lens shift applied)
    mat4 view;
    mat4 proj_jittered;
    mat4 view_proj_jittered;
    mat4 proj;
    mat4 view_proj;
    mat4 inv_view_proj_rotation;  // inverse of proj * view without translation
    mat4 prev_view_proj;          // previous unjittered view-projection, relative to this origin
    vec3 prev_position;
    f32 near_plane, far_plane;
    u32 width, height;  // 0 for shadow and feature views
    u32 history_reset;  // 1 when no usable history existed
    vec4 clip_plane;    // the mirror plane of a reflection view, else 0
};

struct RendererViewHistory {
    u32 valid;
    i32 origin[3];
    mat4 view_proj;  // unjittered
    vec3 position;
};

struct RendererViewConstants {
    mat4 view;
    mat4 view_proj_jittered;
    vec3 position;
    f32 near_plane;
    u32 width, height;
    u32 reserved;  // 0
};

// Input of renderer_view_from_matrices.
struct RendererViewSource {
    i32 origin[3];
    vec3 position;
    mat4 view;
    mat4 proj;
    f32 jitter_x, jitter_y;
    f32 near_plane, far_plane;
    u32 width, height;
    b32 reset_history;
};

// The camera block the renderer bridge owns.
struct RendererCameraBlock {
    u32 override_active;
    Camera override_camera;
    Camera app_camera;
};

void camera_init(Camera* cam, const CameraDesc* desc);
void camera_update_matrices(Camera* cam, u32 width, u32 height);
void camera_update_frustum(const Camera* cam, Frustum* out);
void camera_compute_frustum_extents(const Camera* cam, f32 aspect, f32* left, f32* right, f32* bottom, f32* top);
void camera_look_at(Camera* cam, vec3 target);
// The look-at basis: z = normalize(pos - target), right = up x z (0 when looking straight up or
// down), up = z x right.
void camera_look_at_basis(vec3 pos, vec3 target, vec3* right, vec3* up, vec3* z);
void camera_set_extents(Camera* cam, f32 left, f32 right, f32 bottom, f32 top);
void camera_set_lens_shift(Camera* cam, f32 x, f32 y);
void camera_right(vec3* out, const Camera* cam);
void camera_up(vec3* out, const Camera* cam);
void camera_forward(vec3* out, const Camera* cam);
void camera_world_to_screen(const mat4* view_proj, vec3 point, f32 width, f32 height, vec2* out_pixels);
void camera_screen_ray(const Camera* cam, f32 px, f32 py, u32 width, u32 height, vec3* out_point, vec3* out_dir);
vec2 camera_pixel_to_ndc(f32 px, f32 py, u32 width, u32 height);
f32 camera_ndc_y_to_pixel(f32 ndc, f32 size);
f32 camera_depth_to_ndc(f32 depth01);
void camera_perspective_from_extents(mat4* out, f32 left, f32 right, f32 bottom, f32 top, f32 near_plane,
                                     f32 far_plane);
// Corners at d0 then d1: (right, top), (left, top), (left, bottom), (right, bottom).
void camera_frustum_corners(const Camera* cam, f32 d0, f32 d1, vec3 out[8]);
f32 camera_screen_coverage(const Camera* cam, const aabb* box);

mat4 mat4_mul(const mat4* a, const mat4* b);
// result i = dot(v, column i): carries planes through matrices.
vec4 mat4_transpose_transform(const mat4* m, vec4 v);
// Signed distance of a box (centre c, half extents e) to a plane: negative = wholly on the negative side.
f32 box_plane_distance(vec3 centre, vec3 half_extents, vec4 plane);

// World coordinates in doubles to floats relative to an integer origin (each axis: coordinate - origin).
vec3 camera_relative_to_origin(f64 x, f64 y, f64 z, const i32 origin[3]);
// floor((a + b) / size)
i32 camera_cell_index(f32 a, f32 b, f32 size);
// c * a - b
f32 camera_msub(f32 a, f32 b, f32 c);

struct CameraLevelBand {
    u32 payload;
    f32 distance_sq;  // the band ends where the squared distance reaches this
};
// The first band whose threshold exceeds the squared distance between a and b; the last band
// when none does or there is one. 0 for an empty list.
u32 camera_pick_level(vec3 a, vec3 b, const CameraLevelBand* bands, u32 count);

void renderer_view_from_camera(RendererView* out, const Camera* cam, const mat4* jittered_proj, u32 width, u32 height,
                               b32 reset_history, RendererViewHistory* history);
void renderer_view_from_matrices(RendererView* out, const RendererViewSource* src, RendererViewHistory* history);
void renderer_view_reflected(RendererView* out, const RendererView* src, vec4 plane, u32 width, u32 height);
void renderer_view_frustum_corners(const RendererView* view, f32 d0, f32 d1, vec3 out[8]);
void renderer_view_constants(RendererViewConstants* out, const RendererView* view);

void renderer_get_camera(Camera* out, const RendererCameraBlock* block);
void renderer_set_camera_override(RendererCameraBlock* block, const Camera* cam);
void renderer_clear_camera_override(RendererCameraBlock* block);
u32 renderer_camera_override_active(const RendererCameraBlock* block);

// Starts a new temporal history for the main view and calls every feature's camera_cut with
// kind 0, in slot order. Stops the program inside draw_frame.
void renderer_camera_cut(RendererFeatureRegistry* features, RendererViewHistory* main_history);
