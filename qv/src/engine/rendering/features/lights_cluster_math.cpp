// The CPU side of the clustered lights that needs no GPU: spot words, slice math, cone tests,
// sRGB decoding, light falloff and the reference of the assignment pass. The shaders
// (qv/shaders/cluster_common.hlsli and its users) evaluate the same expressions in the same order.
#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/lights_clusters.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/thread_context.h"

namespace {

// m is stored column by column: element (row r, column c) at m[4 c + r].
vec3 transform_point(const mat4* m, const f32 p[3]) {
    // The translation sits in e[12] to e[14]. The fourth row is not read, so the matrix must be
    // affine, as a view matrix is.
    const f32* e = m->m;
    return vec3{e[0] * p[0] + e[4] * p[1] + e[8] * p[2] + e[12], e[1] * p[0] + e[5] * p[1] + e[9] * p[2] + e[13],
                e[2] * p[0] + e[6] * p[1] + e[10] * p[2] + e[14]};
}

// Leaves out the translation, since a direction has no position. The length survives only if the
// matrix has no scale; cluster_light_view_sphere relies on this to get a unit axis.
vec3 transform_dir(const mat4* m, const f32 d[3]) {
    const f32* e = m->m;
    return vec3{e[0] * d[0] + e[4] * d[1] + e[8] * d[2], e[1] * d[0] + e[5] * d[1] + e[9] * d[2],
                e[2] * d[0] + e[6] * d[1] + e[10] * d[2]};
}

f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Squared distance from c to the box [lo, hi] along one axis.
f32 axis_gap(f32 c, f32 lo, f32 hi) {
    // With c = 5 and the box from 1 to 3 the gap is 2 and the result 4; inside the box it is 0.
    const f32 g = c < lo ? lo - c : c > hi ? c - hi : 0.0f;
    return g * g;
}

}  // namespace

// Packs the cone so that shading needs one dot product: the spot factor is dot(direction,
// spot_axis) + 1 - spot_offset, clamped to 0..1. With cosines 0.9 and 0.8, d is 0.1 and the offset
// 9; a direction at cosine 0.85 gives 8.5 + 1 - 9 = 0.5. A non-negative cos_outer makes the offset
// at least 1, which sets a spot apart from a point light's 0.
void cluster_light_set_spot(ClusterLight* light, const f32 axis[3], f32 cos_inner, f32 cos_outer) {
    f32 d = cos_inner - cos_outer;
    // Equal cosines would otherwise divide by zero.
    if (!(d > 0.0001f)) d = 0.0001f;
    for (u32 i = 0; i < 3; ++i) light->spot_axis[i] = axis[i] / d;
    light->spot_offset = cos_outer / d + 1.0f;
}

// Slices grow exponentially with depth: slice = log2(z) * scale + bias. For n = 8, near 1 and far
// 256 the scale is 1 and the bias 0, so depth 16 falls in slice 4.
void cluster_z_slice_params(u32 n, f32 near_plane, f32 zfar, f32* scale, f32* bias) {
    const f32 near_p = near_plane > 0.000001f ? near_plane : 0.000001f;
    // A far plane at least twice the near one keeps the logarithm at 1 or more, so the scale stays
    // finite and positive.
    const f32 far_p = zfar > 2.0f * near_p ? zfar : 2.0f * near_p;
    *scale = (f32)n / log2f(far_p / near_p);
    *bias = -log2f(near_p) * *scale;
}

u32 cluster_z_slice_of_depth(f32 z, f32 near_plane, u32 n, f32 scale, f32 bias) {
    const f32 s = log2f(z > near_plane ? z : near_plane) * scale + bias;
    // Negative values are raised to 0 first, because converting a negative float to unsigned is
    // undefined in C++.
    const u32 i = (u32)(s > 0.0f ? s : 0.0f);
    return i >= n ? n - 1 : i;
}

// Inverse of the slice formula. With scale 2 and bias -2, slice 4 starts at 2^3 = 8. Passing i = n
// gives the end of the last slice.
f32 cluster_z_slice_start(u32 i, f32 scale, f32 bias) { return exp2f(((f32)i - bias) / scale); }

// Needs a unit axis. e is the distance along the axis and d the distance from it, so d * cos_a - e
// * sin_a is how far c lies outside the cone's side. With cos_a = 0.8, d = 3 and e = 1 that is
// 1.8, which excludes a sphere of radius 1. The other two tests drop spheres past the range or
// behind the apex.
b32 cluster_cone_excludes_sphere(vec3 apex, vec3 axis, f32 range, f32 cos_a, vec3 c, f32 r) {
    const vec3 v = {c.x - apex.x, c.y - apex.y, c.z - apex.z};
    const f32 vv = v.x * v.x + v.y * v.y + v.z * v.z;
    const f32 e = v.x * axis.x + v.y * axis.y + v.z * axis.z;
    // Rounding can push the difference just below 0 when c lies on the axis.
    const f32 d = sqrtf(fmaxf(vv - e * e, 0.0f));
    const f32 sin_a = sqrtf(fmaxf(1.0f - cos_a * cos_a, 0.0f));
    return d * cos_a - e * sin_a > r || e > r + range || e < -r;
}

void cluster_cone_bounding_sphere(vec3 apex, vec3 axis, f32 range, f32 cos_a, vec3* centre, f32* radius) {
    // Up to 45 degrees the sphere passes through the apex and the rim. Range 10 and cosine 0.8
    // give radius 6.25, centred 6.25 along the axis. Near 90 degrees this formula would grow
    // without bound, hence the other branch.
    if (cos_a >= 0.70710677f) {
        *radius = range * 0.5f / cos_a;
        *centre = vec3{apex.x + axis.x * *radius, apex.y + axis.y * *radius, apex.z + axis.z * *radius};
    } else {
        // For wide cones the rim is the sphere's equator: range 10 and cosine 0.6 put the centre 6
        // along the axis with radius 8. Both branches agree at 45 degrees.
        const f32 t = range * cos_a;
        *centre = vec3{apex.x + axis.x * t, apex.y + axis.y * t, apex.z + axis.z * t};
        *radius = range * sqrtf(fmaxf(1.0f - cos_a * cos_a, 0.0f));
    }
}

void color_srgb_to_linear(const f32 in[4], f32 out[4]) {
    for (u32 i = 0; i < 3; ++i) out[i] = renderer_srgb_to_linear(in[i]);
    out[3] = in[3];
}

vec4 cluster_light_view_sphere(const ClusterLight* light, const mat4* view) {
    // A radius of -1 marks a light that meets nothing; sphere_meets_box rejects it.
    if (!(light->radius > 0.0f)) return vec4{0.0f, 0.0f, 0.0f, -1.0f};
    const vec3 p = transform_point(view, light->position);
    if (!(light->spot_offset > 0.5f)) return vec4{p.x, p.y, p.z, light->radius};
    const f32* s = light->spot_axis;
    const f32 len = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (!(len > 0.0f)) return vec4{p.x, p.y, p.z, light->radius};
    // The stored axis is a unit vector divided by d, so its inverse length is d again, and
    // (spot_offset - 1) * d recovers the outer cosine. Length 10 and offset 9 give d = 0.1 and
    // cosine 0.8.
    const f32 d = 1.0f / len;
    const f32 unit[3] = {s[0] * d, s[1] * d, s[2] * d};
    const vec3 axis = transform_dir(view, unit);
    vec3 c;
    f32 r;
    cluster_cone_bounding_sphere(p, axis, light->radius, (light->spot_offset - 1.0f) * d, &c, &r);
    return vec4{c.x, c.y, c.z, r};
}

f32 cluster_light_falloff(const ClusterLight* light, const f32 p[3], f32 to_light[3]) {
    const f32 l[3] = {light->position[0] - p[0], light->position[1] - p[1], light->position[2] - p[2]};
    const f32 d2 = l[0] * l[0] + l[1] * l[1] + l[2] * l[2];
    const f32 r2 = light->radius * light->radius;
    // to_light is left unwritten on this return, so callers must not use it when the result is 0.
    // Excluding a zero distance also protects the division below.
    if (!(light->radius > 0.0f) || !(d2 < r2) || !(d2 > 0.0f)) return 0.0f;
    const f32 inv = 1.0f / sqrtf(d2);
    for (u32 i = 0; i < 3; ++i) to_light[i] = l[i] * inv;
    // The window brings the inverse square smoothly to 0 at the radius. With radius 10 and
    // distance 5, x is 0.25, the squared window about 0.879 and the factor about 0.035.
    const f32 x = d2 / r2;
    f32 window = clamp01(1.0f - x * x);
    window *= window;
    f32 factor = window / fmaxf(d2, 0.0001f);
    if (light->spot_offset > 0.5f) {
        const f32* a = light->spot_axis;
        // Negated because to_light points to the light while the spot axis points away from it.
        const f32 cd = -(to_light[0] * a[0] + to_light[1] * a[1] + to_light[2] * a[2]);
        const f32 s = clamp01(cd + 1.0f - light->spot_offset);
        factor *= s * s;
    }
    return factor;
}

void cluster_assign_params(ClusterAssignParams* out, const ClusterLightsGpu* c, const Camera* camera, u32 light_count,
                           i32 depth_read) {
    memset(out, 0, sizeof *out);
    out->view = camera->view;
    f32 l, r, b, t;
    camera_compute_frustum_extents(camera, camera->aspect, &l, &r, &b, &t);
    const f32 ex[4] = {l, r, l, r}, ey[4] = {b, b, t, t};
    for (u32 plane = 0; plane < 2; ++plane) {
        const f32 d = plane ? camera->far_plane : camera->near_plane;
        for (u32 k = 0; k < 4; ++k) {
            // Corners run bottom left, bottom right, top left, top right, first on the near plane
            // and then on the far one. cluster_assign_reference takes the view's extents from
            // corners 4, 5 and 6, so this order must hold.
            f32* corner = out->corners[plane * 4 + k];
            corner[0] = ex[k] * d;
            corner[1] = ey[k] * d;
            // The camera looks down negative z in view space.
            corner[2] = -d;
            corner[3] = 0.0f;
        }
    }
    out->tiles_x = c->tiles_x;
    out->tiles_y = c->tiles_y;
    out->z_slices = c->z_slices;
    out->light_count = light_count;
    out->near_plane = camera->near_plane;
    out->far_plane = camera->far_plane;
    // One bit per light: 33 lights need 2 words.
    const u32 words = (light_count + 31) / 32;
    const u32 capacity = cluster_lights_gpu_bitmask_capacity(c);
    out->bitmask_words = words < capacity ? words : capacity;
    // Slices reach only this limit, while the corners use the full far plane; the reference
    // divides those by far_plane, so only their directions matter.
    const f32 far_limit = c->max_distance < camera->far_plane ? c->max_distance : camera->far_plane;
    out->clamped_far = far_limit;
    cluster_z_slice_params(c->z_slices, camera->near_plane, far_limit, &out->slice_scale, &out->slice_bias);
    out->depth_read = depth_read;
}

// A cluster holds its light bits, one summary bit per light word and a light count. A capacity of
// 2 words makes 2 + 1 + 1 = 4 words per cluster.
u32 cluster_reference_bitmask_words(u32 cluster_count, u32 capacity) {
    return CLUSTER_GPU_BITMASK_HEADER_WORDS + cluster_count * (capacity + (capacity + 31) / 32 + 1);
}

namespace {

struct SliceBox {
    f32 lo[3], hi[3];
    b32 live;  // inside the depth range
};

// Slice k of the tile whose extents at unit depth are xa..xb and ya..yb, as cluster_assign's slice_box.
SliceBox slice_box(const ClusterAssignParams* p, u32 k, f32 xa, f32 xb, f32 ya, f32 yb, const f32* depth_range) {
    SliceBox b;
    const f32 z0 = cluster_z_slice_start(k, p->slice_scale, p->slice_bias);
    const f32 z1 = cluster_z_slice_start(k + 1, p->slice_scale, p->slice_bias);
    // Which depth gives the extreme depends on the sign of the extent: from depth 1 to 2, an
    // extent of -1 has its minimum at the far side, an extent of 1 at the near side.
    b.lo[0] = fminf(fminf(xa * z0, xb * z0), fminf(xa * z1, xb * z1));
    b.hi[0] = fmaxf(fmaxf(xa * z0, xb * z0), fmaxf(xa * z1, xb * z1));
    b.lo[1] = fminf(fminf(ya * z0, yb * z0), fminf(ya * z1, yb * z1));
    b.hi[1] = fmaxf(fmaxf(ya * z0, yb * z0), fmaxf(ya * z1, yb * z1));
    // View-space z is negative in front of the camera, so the far depth becomes the lower bound.
    b.lo[2] = -z1;
    b.hi[2] = -z0;
    b.live = !depth_range || !(z1 < depth_range[0] || z0 > depth_range[1]);
    return b;
}

b32 sphere_meets_box(vec4 s, const f32 lo[3], const f32 hi[3]) {
    const f32 d2 = axis_gap(s.x, lo[0], hi[0]) + axis_gap(s.y, lo[1], hi[1]) + axis_gap(s.z, lo[2], hi[2]);
    // The sign test is needed because squaring would turn the -1 of a dead light into a valid
    // radius.
    return s.w > 0.0f && d2 <= s.w * s.w;
}

}  // namespace

void cluster_assign_reference(const ClusterAssignParams* p, const ClusterLight* lights, u32 capacity,
                              const f32* depth_range, u32* bitmask, u32* stats) {
    const u32 summary_words = (capacity + 31) / 32;
    const u32 stride = capacity + summary_words + 1;
    const u32 tiles = p->tiles_x * p->tiles_y;
    const u32 n = p->z_slices;
    const u32 words = p->bitmask_words;
    bitmask[0] = capacity;
    bitmask[1] = stride;
    // The view-space spheres, as cluster_light_bounds writes them.
    const u32 count = p->light_count < capacity * 32 ? p->light_count : capacity * 32;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    vec4* spheres = (vec4*)scratch.allocator.alloc(scratch.allocator.user, (u64)(count ? count : 1) * sizeof(vec4), 16, 0);
    for (u32 i = 0; i < count; ++i) spheres[i] = cluster_light_view_sphere(&lights[i], &p->view);
    // Extents of the view at unit depth, from the far corners.
    const f32 inv_far = 1.0f / p->far_plane;
    const f32 ex_l = p->corners[4][0] * inv_far, ex_r = p->corners[5][0] * inv_far;
    const f32 ey_b = p->corners[4][1] * inv_far, ey_t = p->corners[6][1] * inv_far;
    for (u32 tile = 0; tile < tiles; ++tile) {
        const u32 tx = tile % p->tiles_x, ty = tile / p->tiles_x;
        const f32 fx0 = (f32)tx / (f32)p->tiles_x, fx1 = (f32)(tx + 1) / (f32)p->tiles_x;
        const f32 fy0 = (f32)ty / (f32)p->tiles_y, fy1 = (f32)(ty + 1) / (f32)p->tiles_y;
        const f32 xa = ex_l + (ex_r - ex_l) * fx0, xb = ex_l + (ex_r - ex_l) * fx1;
        // Rows count from the top of the view, so y starts at the top extent and moves to the
        // bottom one.
        const f32 ya = ey_t + (ey_b - ey_t) * fy0, yb = ey_t + (ey_b - ey_t) * fy1;
        // The tile's statistic: the lights that meet the box around its live slices.
        f32 lo[3] = {3.4e38f, 3.4e38f, 3.4e38f}, hi[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
        // Without a live slice the box stays inverted, so this flag skips the light test and the
        // statistic is 0.
        b32 any = 0;
        for (u32 k = 0; k < n; ++k) {
            const SliceBox b = slice_box(p, k, xa, xb, ya, yb, depth_range);
            if (!b.live) continue;
            for (u32 a = 0; a < 3; ++a) {
                lo[a] = fminf(lo[a], b.lo[a]);
                hi[a] = fmaxf(hi[a], b.hi[a]);
            }
            any = 1;
        }
        u32 near_tile = 0;
        for (u32 i = 0; any && i < count; ++i) near_tile += sphere_meets_box(spheres[i], lo, hi) ? 1u : 0u;
        stats[tile] = near_tile;

        for (u32 k = 0; k < n; ++k) {
            // Tiles vary fastest, then slices: with 100 tiles, tile 3 of slice 2 is cluster 203.
            u32* cluster = bitmask + CLUSTER_GPU_BITMASK_HEADER_WORDS + (tile + k * tiles) * stride;
            const SliceBox b = slice_box(p, k, xa, xb, ya, yb, depth_range);
            u32 in_cluster = 0;
            for (u32 s = 0; s < summary_words; ++s) cluster[capacity + s] = 0;
            // Light words from bitmask_words up to capacity are not written and keep their old
            // content; their summary bits are 0.
            for (u32 w = 0; w < words; ++w) {
                u32 bits = 0;
                for (u32 i = w * 32; b.live && i < count && i < w * 32 + 32; ++i)
                    if (sphere_meets_box(spheres[i], b.lo, b.hi)) bits |= 1u << (i - w * 32);
                cluster[w] = bits;
                // Light 70 sets bit 6 of word 2, and so bit 2 of the first summary word.
                if (bits) cluster[capacity + w / 32] |= 1u << (w % 32);
                in_cluster += (u32)__builtin_popcount(bits);
            }
            cluster[capacity + summary_words] = in_cluster;
        }
    }
    tctx_temp_end(&scratch.temp);
}
