/*
 * Derives camera matrices, frustum planes and per-view records, and converts between world, clip
 * and pixel coordinates. A Camera's rotation, position and lens fields are the inputs;
 * camera_update_matrices turns them into the stored matrices and planes, which stay stale after an
 * input changes until it runs again. Three builders fill a RendererView: from a Camera, from
 * ready-made matrices, or by mirroring another view. The first two also pass the previous
 * view-projection along through a history record that the caller keeps. Projection and pixel
 * conversions ask the GPU layer for the same clip flags, so they have to agree on the direction of
 * y.
 */
#include "qv/src/engine/rendering/camera.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/render_math.h"

#define CAMERA_PI 3.14159265358979323846f
#define CAMERA_TINY_PLANE 1.17549435e-38f  // 2^-126
#define CAMERA_TINY_RIGHT 1.1920929e-7f    // 2^-23

namespace {

struct ClipConventions {
    b32 y_up;
    b32 depth_01;
};

// Unpacks two flags from one 64-bit value: the low 32 bits give y_up, the high 32 bits give
// depth_01. Any nonzero half counts as set.
ClipConventions clip_conventions() {
    const u64 c = gpu_get_clip_conventions();
    return {(b32)((c & 0xFFFFFFFFu) != 0), (b32)((c >> 32) != 0)};
}

inline f32& at(mat4& m, u32 r, u32 c) { return m.m[4 * c + r]; }
inline f32 at(const mat4& m, u32 r, u32 c) { return m.m[4 * c + r]; }

inline vec3 v3(f32 x, f32 y, f32 z) { return {x, y, z}; }
inline vec3 add(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 scale(vec3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline f32 dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline f32 length(vec3 a) { return sqrtf(dot(a, a)); }
inline vec3 normalize_or_zero(vec3 a) {
    const f32 l = length(a);
    return l > 0.f ? scale(a, 1.f / l) : v3(0, 0, 0);
}
inline f32 dot4(vec4 a, vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline vec4 row(const mat4& m, u32 r) { return {at(m, r, 0), at(m, r, 1), at(m, r, 2), at(m, r, 3)}; }
inline vec4 mul(const mat4& m, vec4 v) {
    return {dot4(row(m, 0), v), dot4(row(m, 1), v), dot4(row(m, 2), v), dot4(row(m, 3), v)};
}

// Rotation matrix of the normalised quaternion as three columns; a zero quaternion gives zeros.
void rotation_columns(quat q, vec3* c0, vec3* c1, vec3* c2) {
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated test so that a NaN length also takes the zero path instead of spreading
    // through the axes.
    if (!(len > 0.f)) {
        *c0 = *c1 = *c2 = v3(0, 0, 0);
        return;
    }
    const f32 x = q.x / len, y = q.y / len, z = q.z / len, w = q.w / len;
    *c0 = v3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w));
    *c1 = v3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w));
    *c2 = v3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y));
}

// The trace method over the basis columns (right, up, z).
quat quat_from_basis(vec3 r, vec3 u, vec3 z) {
    // Laid out row by row, which puts the three axes in the columns of the 3x3 matrix.
    const f32 m[9] = {r.x, u.x, z.x, r.y, u.y, z.y, r.z, u.z, z.z};
    return quat_from_mat3(m);
}

// Solves the projection's x and y rows for the tangents that built them, so elements (0, 0) and
// (1, 1) must not be zero. With left -1 and right 3, element (0, 0) is 2/4 = 0.5 and (0, 2) is 2/4
// = 0.5, giving (0.5 - 1)/0.5 = -1 and (0.5 + 1)/0.5 = 3.
void extents_of_projection(const mat4& p, f32 out[4]) {
    out[0] = (at(p, 0, 2) - 1.f) / at(p, 0, 0);
    out[1] = (at(p, 0, 2) + 1.f) / at(p, 0, 0);
    out[2] = (at(p, 1, 2) - 1.f) / at(p, 1, 1);
    out[3] = (at(p, 1, 2) + 1.f) / at(p, 1, 1);
}

// Rows 0 and 1 and the negated row 2 of the view's rotation are the eye's world axes.
void axes_of_view(RendererView* v) {
    v->right = v3(at(v->view, 0, 0), at(v->view, 0, 1), at(v->view, 0, 2));
    v->up = v3(at(v->view, 1, 0), at(v->view, 1, 1), at(v->view, 1, 2));
    v->forward = v3(-at(v->view, 2, 0), -at(v->view, 2, 1), -at(v->view, 2, 2));
}

// Inverts the projection times the view's rotation alone. With the translation gone, unprojected
// points come out relative to the eye, so the result does not depend on where the view stands.
// Reads view and proj, which must be filled in first.
void inverse_rotation_only(RendererView* v) {
    mat4 rot = v->view;
    at(rot, 0, 3) = at(rot, 1, 3) = at(rot, 2, 3) = 0.f;
    at(rot, 3, 3) = 1.f;
    const mat4 pr = mat4_mul(&v->proj, &rot);
    mat4_inverse(&v->inv_view_proj_rotation, &pr);
}

// Fills the previous-frame fields, then overwrites the history with this view. It needs origin,
// position and view_proj already set. Running it twice in a frame on one history would make the
// second view see the first as its past. A null history is allowed and counts as a reset.
void update_history(RendererView* v, b32 reset_history, RendererViewHistory* history) {
    if (history && history->valid && !reset_history) {
        // Origins are subtracted as integers before the conversion to float, so large cell
        // coordinates do not lose the small difference between them.
        const f32 dx = (f32)(v->origin[0] - history->origin[0]);
        const f32 dy = (f32)(v->origin[1] - history->origin[1]);
        const f32 dz = (f32)(v->origin[2] - history->origin[2]);
        v->prev_view_proj = history->view_proj;
        for (u32 r = 0; r < 4; ++r) {
            const mat4& h = history->view_proj;
            // A point relative to the new origin is d short of its old relative value, so the old
            // matrix must act on p + d. Only the translation column changes: it becomes the old
            // matrix applied to (d, 1).
            at(v->prev_view_proj, r, 3) = at(h, r, 0) * dx + at(h, r, 1) * dy + at(h, r, 2) * dz + at(h, r, 3);
        }
        // The position shifts the opposite way. If the origin moves from 0 to 100 on x, an old
        // position of 101 becomes 1.
        v->prev_position = sub(history->position, v3(dx, dy, dz));
        v->history_reset = 0;
    } else {
        // Without usable history the previous values equal the current ones, so motion computed
        // from them is zero.
        v->prev_view_proj = v->view_proj;
        v->prev_position = v->position;
        v->history_reset = 1;
    }
    if (history) {
        history->valid = 1;
        memcpy(history->origin, v->origin, sizeof(history->origin));
        history->view_proj = v->view_proj;
        history->position = v->position;
    }
}

// Distances are measured along fwd, not along the corner rays: the extents are tangents, so
// multiplying them by the distance gives the sideways offsets at that depth.
void corners(vec3 pos, vec3 right, vec3 up, vec3 fwd, const f32 e[4], f32 d0, f32 d1, vec3 out[8]) {
    const f32 us[4] = {e[1], e[0], e[0], e[1]};
    const f32 vs[4] = {e[3], e[3], e[2], e[2]};
    const f32 ds[2] = {d0, d1};
    for (u32 k = 0; k < 2; ++k)
        for (u32 i = 0; i < 4; ++i)
            out[k * 4 + i] = add(add(add(pos, scale(fwd, ds[k])), scale(right, us[i] * ds[k])), scale(up, vs[i] * ds[k]));
}

}  // namespace

// The product is built in a local and returned by value, so the destination may be one of the
// operands.
mat4 mat4_mul(const mat4* a, const mat4* b) {
    mat4 r;
    for (u32 c = 0; c < 4; ++c)
        for (u32 i = 0; i < 4; ++i) {
            f32 s = 0.f;
            for (u32 k = 0; k < 4; ++k) s += at(*a, i, k) * at(*b, k, c);
            at(r, i, c) = s;
        }
    return r;
}

vec4 mat4_transpose_transform(const mat4* m, vec4 v) {
    vec4 r;
    f32* o = &r.x;
    for (u32 c = 0; c < 4; ++c) o[c] = v.x * at(*m, 0, c) + v.y * at(*m, 1, c) + v.z * at(*m, 2, c) + v.w * at(*m, 3, c);
    return r;
}

// Projects the half extents onto the normal and adds the centre's distance, giving the distance of
// the box's farthest corner along the normal. The plane here is n.p = w, so w has the opposite
// sign to the one in Frustum. A box at the origin with half extents 1 against (1, 0, 0, 3) gives 1
// + 0 - 3 = -2, wholly behind.
f32 box_plane_distance(vec3 c, vec3 e, vec4 p) {
    return fabsf(p.x) * e.x + fabsf(p.y) * e.y + fabsf(p.z) * e.z + (p.x * c.x + p.y * c.y + p.z * c.z) - p.w;
}

// The subtraction runs in double and only the small result is narrowed. 100000000.25 against
// origin 100000000 gives 0.25, which a float could not hold at the full coordinate.
vec3 camera_relative_to_origin(f64 x, f64 y, f64 z, const i32 origin[3]) {
    return v3((f32)(x - origin[0]), (f32)(y - origin[1]), (f32)(z - origin[2]));
}

// Rounds down rather than towards zero, so cells keep their width across zero: a + b = -1 with
// size 4 gives -0.25 and cell -1, not 0. The size must not be zero.
i32 camera_cell_index(f32 a, f32 b, f32 size) { return (i32)floorf((a + b) / size); }

f32 camera_msub(f32 a, f32 b, f32 c) { return c * a - b; }

u32 camera_pick_level(vec3 a, vec3 b, const CameraLevelBand* bands, u32 count) {
    if (count == 0) return 0;
    const vec3 d = sub(a, b);
    const f32 dist_sq = dot(d, d);
    // The last band's threshold is never read, as that band takes everything left over. The test
    // is strict: with a threshold of 25, a distance of exactly 5 already falls to the next band.
    // Bands should be sorted by rising distance, since the first match wins.
    for (u32 i = 0; i + 1 < count; ++i)
        if (bands[i].distance_sq > dist_sq) return i;
    return count - 1;
}

void camera_right(vec3* out, const Camera* cam) {
    vec3 c1, c2;
    rotation_columns(cam->rot, out, &c1, &c2);
}

void camera_up(vec3* out, const Camera* cam) {
    vec3 c0, c2;
    rotation_columns(cam->rot, &c0, out, &c2);
}

// Computed from the rotation, not from the view matrix, so it is current even before the matrices
// are rebuilt. The third column is local +Z and the camera looks the other way, hence the sign.
void camera_forward(vec3* out, const Camera* cam) {
    vec3 c0, c1, c2;
    rotation_columns(cam->rot, &c0, &c1, &c2);
    *out = scale(c2, -1.f);
}

// Returns the view window's edges as tangents, that is, at distance 1 from the eye. Explicit
// extents win over fov and ignore the aspect; setting all four back to zero returns to fov.
void camera_compute_frustum_extents(const Camera* cam, f32 aspect, f32* left, f32* right, f32* bottom, f32* top) {
    f32 l = cam->tan_left, r = cam->tan_right, b = cam->tan_bottom, t = cam->tan_top;
    if (l == 0.f && r == 0.f && b == 0.f && t == 0.f) {
        const f32 fov = cam->fov > 0.f ? cam->fov : CAMERA_DEFAULT_FOV;
        // Dividing by 360 converts degrees to radians and halves the angle in one step. A fov of
        // 90 gives top = tan(45 degrees) = 1, and with aspect 2 the right edge is 2.
        t = tanf(fov * CAMERA_PI / 360.f);
        b = -t;
        r = t * aspect;
        l = -r;
    }
    // A shift of 1 moves the window by half its width: edges -2 and 2 become 0 and 4. The window's
    // size is unchanged.
    const f32 sx = (r - l) * cam->lens_shift_x * 0.5f;
    const f32 sy = (t - b) * cam->lens_shift_y * 0.5f;
    *left = l + sx;
    *right = r + sx;
    *bottom = b + sy;
    *top = t + sy;
}

// Builds an off-centre perspective matrix, so lens shift and asymmetric extents need no special
// case. Left and right, bottom and top, and near and far must each differ, because their
// differences are divisors.
void camera_perspective_from_extents(mat4* out, f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
    const ClipConventions cc = clip_conventions();
    memset(out, 0, sizeof(*out));
    at(*out, 0, 0) = 2.f / (r - l);
    at(*out, 0, 2) = (r + l) / (r - l);
    at(*out, 1, 1) = 2.f / (t - b);
    at(*out, 1, 2) = (t + b) / (t - b);
    // Makes clip w equal to minus view z, which is positive in front of the camera.
    at(*out, 3, 2) = -1.f;
    if (cc.depth_01) {
        at(*out, 2, 2) = n / (n - f);
        at(*out, 2, 3) = n * f / (f - n);
    } else {
        at(*out, 2, 2) = -(n + f) / (f - n);
        at(*out, 2, 3) = -2.f * f * n / (f - n);
    }
    // With y_up set, the whole y row is negated, so a higher point gets a smaller clip y. The
    // pixel conversions below undo this through the same flag.
    if (cc.y_up) {
        at(*out, 1, 1) = -2.f / (t - b);
        at(*out, 1, 2) = (t + b) / (b - t);
    }
}

void camera_update_frustum(const Camera* cam, Frustum* out) {
    const vec4 r0 = row(cam->view_proj, 0), r1 = row(cam->view_proj, 1), r2 = row(cam->view_proj, 2),
               r3 = row(cam->view_proj, 3);
    const vec4 src[2] = {r0, r1};
    for (u32 i = 0; i < 3; ++i) {
        const vec4 a = i < 2 ? src[i] : r2;
        // A point is inside when -w <= x <= w, and likewise for the other rows. Moving everything
        // to one side turns each bound into a plane: row 3 plus the row, and row 3 minus the row.
        out->planes[2 * i] = {r3.x + a.x, r3.y + a.y, r3.z + a.z, r3.w + a.w};
        out->planes[2 * i + 1] = {r3.x - a.x, r3.y - a.y, r3.z - a.z, r3.w - a.w};
    }
    for (vec4& p : out->planes) {
        const f32 len = sqrtf(p.x * p.x + p.y * p.y + p.z * p.z);
        if (len >= CAMERA_TINY_PLANE) {
            p = {p.x / len, p.y / len, p.z / len, p.w / len};
        } else {
            // A plane without a usable normal, including one with a NaN length, becomes all zeros.
            // Then n.p + d is 0 for every point, so the plane rejects nothing.
            p = {0, 0, 0, 0};
        }
    }
}

// Rebuilds everything derived, each step reading the one before: view, extents, projection,
// product, inverse, planes. The height must not be zero, as it divides the width.
void camera_update_matrices(Camera* cam, u32 width, u32 height) {
    vec3 c0, c1, c2;
    rotation_columns(cam->rot, &c0, &c1, &c2);
    memset(&cam->view, 0, sizeof(cam->view));
    const vec3 cols[3] = {c0, c1, c2};
    for (u32 r = 0; r < 3; ++r) {
        // The inverse of a rotation is its transpose, so the camera's axes go into the rows. The
        // last column is then minus the position measured along each axis, which sends the
        // camera's own position to zero.
        at(cam->view, r, 0) = cols[r].x;
        at(cam->view, r, 1) = cols[r].y;
        at(cam->view, r, 2) = cols[r].z;
        at(cam->view, r, 3) = -dot(cols[r], cam->pos);
    }
    at(cam->view, 3, 3) = 1.f;

    cam->aspect = (f32)width / (f32)height;
    if (!(cam->near_plane > 0.f)) cam->near_plane = CAMERA_DEFAULT_NEAR;
    if (!(cam->far_plane > 0.f)) cam->far_plane = CAMERA_DEFAULT_FAR;
    f32 l, r, b, t;
    camera_compute_frustum_extents(cam, cam->aspect, &l, &r, &b, &t);
    camera_perspective_from_extents(&cam->proj, l, r, b, t, cam->near_plane, cam->far_plane);
    cam->view_proj = mat4_mul(&cam->proj, &cam->view);
    mat4_inverse(&cam->inv_view_proj, &cam->view_proj);
    camera_update_frustum(cam, &cam->frustum);
}

// The z axis points from the target back to the camera because the camera looks along -Z. From (0,
// 0, 3) towards the origin, z is (0, 0, 1), right is (1, 0, 0) and up is (0, 1, 0). Looking
// straight up or down zeroes right, and up with it.
void camera_look_at_basis(vec3 pos, vec3 target, vec3* right, vec3* up, vec3* z) {
    *z = normalize_or_zero(sub(pos, target));
    const vec3 r = v3(z->z, 0.f, -z->x);
    const f32 len = length(r);
    *right = len < CAMERA_TINY_RIGHT ? v3(0, 0, 0) : scale(r, 1.f / len);
    *up = cross(*z, *right);
}

// Changes only the rotation; the matrices keep their old values until the next
// camera_update_matrices.
void camera_look_at(Camera* cam, vec3 target) {
    vec3 r, u, z;
    camera_look_at_basis(cam->pos, target, &r, &u, &z);
    cam->rot = quat_from_basis(r, u, z);
}

void camera_init(Camera* cam, const CameraDesc* desc) {
    // Zeroing is meaningful here: zero tangents select fov, and zero near and far planes pick up
    // their defaults in the update below.
    memset(cam, 0, sizeof(*cam));
    const vec3 target = desc ? desc->target : v3(0, 0, 0);
    cam->pos = desc ? desc->position : v3(0, 0, 3);
    if (desc && desc->use_euler) {
        cam->rot = quat_from_euler(desc->euler);
    } else {
        camera_look_at(cam, target);
    }
    cam->fov = desc && desc->fov > 0.f ? desc->fov : CAMERA_DEFAULT_FOV;
    // Only the ratio matters, so 16 by 9 gives the new camera usable matrices until an update with
    // the real size.
    camera_update_matrices(cam, 16, 9);
}

void camera_set_extents(Camera* cam, f32 left, f32 right, f32 bottom, f32 top) {
    cam->tan_left = left;
    cam->tan_right = right;
    cam->tan_bottom = bottom;
    cam->tan_top = top;
}

void camera_set_lens_shift(Camera* cam, f32 x, f32 y) {
    cam->lens_shift_x = x;
    cam->lens_shift_y = y;
}

// Points behind the camera have negative w and still produce a pixel, so the caller has to reject
// them separately. A zero or NaN w gives the screen centre.
void camera_world_to_screen(const mat4* vp, vec3 p, f32 width, f32 height, vec2* out) {
    const vec4 c = mul(*vp, {p.x, p.y, p.z, 1.f});
    if (c.w == 0.f || c.w != c.w) {
        *out = {width * 0.5f, height * 0.5f};
        return;
    }
    const f32 s = clip_conventions().y_up ? 0.5f : -0.5f;
    *out = {(0.5f * c.x / c.w + 0.5f) * width, (s * c.y / c.w + 0.5f) * height};
}

// Pixel row 0 is the top: it maps to -1 when y_up is set and to 1 otherwise, matching the sign the
// projection gives to upward points.
vec2 camera_pixel_to_ndc(f32 px, f32 py, u32 width, u32 height) {
    const f32 y = 2.f * py / (f32)height;
    return {2.f * px / (f32)width - 1.f, clip_conventions().y_up ? y - 1.f : 1.f - y};
}

f32 camera_ndc_y_to_pixel(f32 ndc, f32 size) {
    const f32 v = clip_conventions().y_up ? ndc : -ndc;
    return (0.5f * v + 0.5f) * size;
}

f32 camera_depth_to_ndc(f32 depth01) {
    return clip_conventions().depth_01 ? 1.f - depth01 : 2.f * depth01 - 1.f;
}

// The returned point is unprojected from the pixel, not the eye itself; the direction runs from
// the eye through it. It relies on the inverse from the last matrix update. If w comes out zero,
// as with an all-zero inverse, the point falls back to the world origin.
void camera_screen_ray(const Camera* cam, f32 px, f32 py, u32 width, u32 height, vec3* out_point, vec3* out_dir) {
    const vec2 ndc = camera_pixel_to_ndc(px, py, width, height);
    const f32 z = clip_conventions().depth_01 ? 1.f : -1.f;
    const vec4 p = mul(cam->inv_view_proj, {ndc.x, ndc.y, z, 1.f});
    *out_point = p.w != 0.f ? v3(p.x / p.w, p.y / p.w, p.z / p.w) : v3(0, 0, 0);
    *out_dir = normalize_or_zero(sub(*out_point, cam->pos));
}

void camera_frustum_corners(const Camera* cam, f32 d0, f32 d1, vec3 out[8]) {
    vec3 r, u, f;
    camera_right(&r, cam);
    camera_up(&u, cam);
    camera_forward(&f, cam);
    f32 e[4];
    camera_compute_frustum_extents(cam, cam->aspect, &e[0], &e[1], &e[2], &e[3]);
    corners(cam->pos, r, u, f, e, d0, d1, out);
}

// Treats the box as a sphere of half its diagonal and divides by the window's half height at that
// distance. A diagonal of 2 at distance 10 with a half-height tangent of 0.5 gives 1 / 5 = 0.2.
// The result is not capped at 1, and the two floors only prevent division by zero.
f32 camera_screen_coverage(const Camera* cam, const aabb* box) {
    const vec3 centre = scale(add(box->min, box->max), 0.5f);
    f32 distance = length(sub(centre, cam->pos));
    if (distance < 1e-4f) distance = 1e-4f;
    const f32 diagonal = length(sub(box->max, box->min));
    f32 l, r, b, t;
    camera_compute_frustum_extents(cam, cam->aspect > 0.f ? cam->aspect : 1.f, &l, &r, &b, &t);
    f32 half = (t - b) * 0.5f;
    if (half < 1e-4f) half = 1e-4f;
    return 0.5f * diagonal / (half * distance);
}

// Copies the camera's stored matrices, so camera_update_matrices must have run for this frame. The
// jittered projection is kept apart: history and the rotation-only inverse use the unjittered one.
void renderer_view_from_camera(RendererView* out, const Camera* cam, const mat4* jittered_proj, u32 width, u32 height,
                               b32 reset_history, RendererViewHistory* history) {
    memset(out, 0, sizeof(*out));
    out->position = cam->pos;
    camera_right(&out->right, cam);
    camera_up(&out->up, cam);
    camera_forward(&out->forward, cam);
    camera_compute_frustum_extents(cam, cam->aspect, &out->extents[0], &out->extents[1], &out->extents[2],
                                   &out->extents[3]);
    out->view = cam->view;
    out->proj_jittered = *jittered_proj;
    out->view_proj_jittered = mat4_mul(jittered_proj, &cam->view);
    out->proj = cam->proj;
    out->view_proj = cam->view_proj;
    inverse_rotation_only(out);
    out->near_plane = cam->near_plane;
    out->far_plane = cam->far_plane;
    out->width = width;
    out->height = height;
    update_history(out, reset_history, history);
}

void renderer_view_from_matrices(RendererView* out, const RendererViewSource* src, RendererViewHistory* history) {
    memset(out, 0, sizeof(*out));
    memcpy(out->origin, src->origin, sizeof(out->origin));
    out->position = src->position;
    out->view = src->view;
    out->proj = src->proj;
    out->proj_jittered = src->proj;
    // Clip w is minus view z, so an offset in the z column becomes a constant shift after the
    // divide: every point moves by -jitter_x in normalised coordinates, whatever its depth.
    at(out->proj_jittered, 0, 2) += src->jitter_x;
    at(out->proj_jittered, 1, 2) += src->jitter_y;
    out->view_proj = mat4_mul(&out->proj, &out->view);
    out->view_proj_jittered = mat4_mul(&out->proj_jittered, &out->view);
    inverse_rotation_only(out);
    axes_of_view(out);
    extents_of_projection(out->proj, out->extents);
    out->near_plane = src->near_plane;
    out->far_plane = src->far_plane;
    out->width = src->width;
    out->height = src->height;
    update_history(out, src->reset_history, history);
}

void renderer_view_reflected(RendererView* out, const RendererView* src, vec4 plane, u32 width, u32 height) {
    vec3 n = v3(plane.x, plane.y, plane.z);
    f32 d = plane.w;
    const f32 len = length(n);
    if (len > 0.f) {
        n = scale(n, 1.f / len);
        d /= len;
    } else {
        // A zero normal falls back to a horizontal plane, with d kept as given.
        n = v3(0, 1, 0);
    }
    mat4 mirror = {};
    const f32 nv[3] = {n.x, n.y, n.z};
    for (u32 r = 0; r < 3; ++r) {
        // Reflection about n.p + d = 0 is I - 2nn^T with translation -2dn. For the plane y = 1, n
        // is (0, 1, 0) and d is -1, so y = 3 maps to -3 + 2 = -1.
        for (u32 c = 0; c < 3; ++c) at(mirror, r, c) = (r == c ? 1.f : 0.f) - 2.f * nv[r] * nv[c];
        at(mirror, r, 3) = -2.f * d * nv[r];
    }
    at(mirror, 3, 3) = 1.f;
    mat4 flip = {};
    at(flip, 0, 0) = -1.f;
    at(flip, 1, 1) = at(flip, 2, 2) = at(flip, 3, 3) = 1.f;

    memset(out, 0, sizeof(*out));
    memcpy(out->origin, src->origin, sizeof(out->origin));
    const mat4 view_mirror = mat4_mul(&src->view, &mirror);
    // The mirror alone would make the view left-handed and reverse triangle winding. Negating view
    // x restores both.
    out->view = mat4_mul(&flip, &view_mirror);
    const vec4 pos = mul(mirror, {src->position.x, src->position.y, src->position.z, 1.f});
    out->position = v3(pos.x, pos.y, pos.z);
    axes_of_view(out);

    // Flipping x on both sides keeps the x scale's sign but negates its off-centre term. One flip
    // cancels the view's, and the other remains, so the final image is mirrored left to right.
    const mat4 proj_flip = mat4_mul(&src->proj, &flip);
    mat4 p = mat4_mul(&flip, &proj_flip);
    mat4 inv_view;
    mat4_inverse(&inv_view, &out->view);
    // Planes transform by the inverse transpose, so the world plane reaches view space through the
    // inverse of the new view.
    const vec4 c = mat4_transpose_transform(&inv_view, {n.x, n.y, n.z, d});
    mat4 inv_p;
    mat4_inverse(&inv_p, &p);
    const vec4 q = mul(inv_p, {c.x >= 0.f ? 1.f : -1.f, c.y >= 0.f ? 1.f : -1.f, 1.f, 1.f});
    const f32 den = dot4(c, q);
    if (fabsf(den) > 1e-12f) {
        const vec4 r3 = row(p, 3);
        const f32 s = dot4(r3, q) / den;
        // The depth row is replaced only for a positive, finite scale; a NaN fails the test too.
        // Otherwise the source's depth mapping stays, and clip_plane is still filled in below.
        if (s > 0.f && s < 1e30f) {
            // On the mirror plane the dot product with c is zero, so the new row 2 gives the same
            // value as row 3: clip z equals w there and depth is 1.
            at(p, 2, 0) = r3.x - s * c.x;
            at(p, 2, 1) = r3.y - s * c.y;
            at(p, 2, 2) = r3.z - s * c.z;
            at(p, 2, 3) = r3.w - s * c.w;
        }
    }
    out->proj = out->proj_jittered = p;
    out->view_proj = out->view_proj_jittered = mat4_mul(&p, &out->view);
    inverse_rotation_only(out);
    extents_of_projection(p, out->extents);
    out->near_plane = src->near_plane;
    out->far_plane = src->far_plane;
    // Reflections keep no history: the previous values are set to the current ones and the view is
    // flagged as reset.
    out->prev_view_proj = out->view_proj;
    out->prev_position = out->position;
    out->history_reset = 1;
    out->clip_plane = {n.x, n.y, n.z, d};
    out->width = width;
    out->height = height;
}

void renderer_view_frustum_corners(const RendererView* view, f32 d0, f32 d1, vec3 out[8]) {
    corners(view->position, view->right, view->up, view->forward, view->extents, d0, d1, out);
}

void renderer_view_constants(RendererViewConstants* out, const RendererView* view) {
    out->view = view->view;
    out->view_proj_jittered = view->view_proj_jittered;
    out->position = view->position;
    out->near_plane = view->near_plane;
    out->width = view->width;
    out->height = view->height;
    out->reserved = 0;
}

void renderer_get_camera(Camera* out, const RendererCameraBlock* block) {
    *out = block->override_active ? block->override_camera : block->app_camera;
}

// The application's camera is left untouched, so clearing the flag brings it back at once.
void renderer_set_camera_override(RendererCameraBlock* block, const Camera* cam) {
    block->override_camera = *cam;
    block->override_active = 1;
}

void renderer_clear_camera_override(RendererCameraBlock* block) { block->override_active = 0; }

u32 renderer_camera_override_active(const RendererCameraBlock* block) { return block->override_active; }

void renderer_camera_cut(RendererFeatureRegistry* features, RendererViewHistory* main_history) {
    // Checked before anything changes, since a cut in the middle of a frame would leave its views
    // split between old and new history.
    QV_ASSERT_MSG(!features->in_draw_frame, CAMERA_MSG_CUT_IN_DRAW_FRAME);
    // Makes the next update_history on this record take its reset branch.
    if (main_history) main_history->valid = 0;
    renderer_broadcast_camera_cut(features, RENDERER_CAMERA_CUT_CALL);
}

mat4 renderer_jitter_projection(RendererJitter* jitter, const mat4* proj) {
    mat4 out = *proj;
    // Cleared before the callback, so a callback that writes no offset leaves zero rather than the
    // previous frame's value.
    jitter->current[0] = jitter->current[1] = 0.0f;
    if (jitter->fn) jitter->fn(jitter->user_data, &out, jitter->current);
    return out;
}

vec2 renderer_get_jitter(const RendererJitter* jitter) {
    // Without a callback the stored offset may be left over from an earlier one, so it is not
    // reported.
    if (!jitter->fn) return vec2{0.0f, 0.0f};
    return vec2{jitter->current[0], jitter->current[1]};
}
