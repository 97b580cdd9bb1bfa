/*
 * Builds, combines and applies rotations held as x, y, z, w quaternions, and adds sampling,
 * bit-packing, shading and white-balance arithmetic. The matrix-based builders meet in
 * quat_from_mat3: the look functions assemble an axis matrix and the mat4 variant extracts one, so
 * they share its branches. Degenerate directions become zero vectors or fixed results instead of
 * divisions by zero. Nothing here keeps state, so calls may come in any order.
 */
#include "qv/src/engine/rendering/render_math.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/json_parser.h"

#define RENDER_MATH_TINY_AXIS 1.1920929e-7f  // 2^-23

quat quat_identity() { return quat{0, 0, 0, 1}; }

quat quat_from_axis_angle(vec3 axis, f32 angle) {
    const f32 len = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const f32 s = sinf(angle * 0.5f), c = cosf(angle * 0.5f);
    // Written as a negated comparison so a NaN length takes this path too, not just a zero one.
    if (!(len > 0.0f)) return quat{0, 0, 0, c};
    return quat{axis.x / len * s, axis.y / len * s, axis.z / len * s, c};
}

// Hamilton product: rotating by the result applies b first, then a.
quat quat_mul(quat a, quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

quat quat_from_euler(vec3 e) {
    const quat qx = {sinf(e.x * 0.5f), 0, 0, cosf(e.x * 0.5f)};
    const quat qy = {0, sinf(e.y * 0.5f), 0, cosf(e.y * 0.5f)};
    const quat qz = {0, 0, sinf(e.z * 0.5f), cosf(e.z * 0.5f)};
    // With this product order the z rotation acts on a vector first and the x rotation last.
    return quat_mul(quat_mul(qx, qy), qz);
}

quat quat_from_mat3(const f32 m[9]) {
    const f32 m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5], m20 = m[6], m21 = m[7],
              m22 = m[8];
    const f32 trace = m00 + m11 + m22;
    quat q;
    // Here w is at least 0.5, so the division by it below is well conditioned. A half turn about
    // x, diagonal (1, -1, -1), has trace -1 and goes to the next branch: x = 0.5 * sqrt(4) = 1 and
    // w = 0.
    if (trace >= 0.f) {
        q.w = 0.5f * sqrtf(trace + 1.f);
        const f32 k = 0.25f / q.w;
        q.x = (m21 - m12) * k;
        q.y = (m02 - m20) * k;
        q.z = (m10 - m01) * k;
    } else if (m00 >= m11 && m00 >= m22) {
        q.x = 0.5f * sqrtf(1.f + m00 - m11 - m22);
        const f32 k = 0.25f / q.x;
        q.w = (m21 - m12) * k;
        q.y = (m01 + m10) * k;
        q.z = (m02 + m20) * k;
    } else if (m11 >= m22) {
        q.y = 0.5f * sqrtf(1.f + m11 - m00 - m22);
        const f32 k = 0.25f / q.y;
        q.w = (m02 - m20) * k;
        q.x = (m01 + m10) * k;
        q.z = (m12 + m21) * k;
    } else {
        q.z = 0.5f * sqrtf(1.f + m22 - m00 - m11);
        const f32 k = 0.25f / q.z;
        q.w = (m10 - m01) * k;
        q.x = (m02 + m20) * k;
        q.y = (m12 + m21) * k;
    }
    return q;
}

quat quat_from_mat4(const mat4* m) {
    // Transposes while extracting: the source is column-major, quat_from_mat3 expects rows.
    const f32 r[9] = {m->m[0], m->m[4], m->m[8], m->m[1], m->m[5], m->m[9], m->m[2], m->m[6], m->m[10]};
    return quat_from_mat3(r);
}

static vec3 axis_or_zero(vec3 a) {
    const f32 l = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
    if (!(l >= RENDER_MATH_TINY_AXIS)) return vec3{0, 0, 0};
    return vec3{a.x / l, a.y / l, a.z / l};
}

static vec3 cross3(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

quat quat_look_rotation(vec3 forward, vec3 up) {
    const vec3 z = axis_or_zero(forward);
    // When up is parallel to forward this is zero, and y with it, so the matrix keeps just its z
    // column and the result is not of unit length.
    const vec3 x = axis_or_zero(cross3(up, z));
    const vec3 y = cross3(z, x);
    const f32 m[9] = {x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z};  // the axes as columns
    return quat_from_mat3(m);
}

quat quat_look_at(vec3 eye, vec3 target, vec3 up) {
    // Equal eye and target leave all three axes zero; the zero matrix then yields (0, 0, 0, 0.5),
    // which quat_rotate treats as the identity.
    return quat_look_rotation(vec3{eye.x - target.x, eye.y - target.y, eye.z - target.z}, up);
}

quat quat_normalize(quat q) {
    const f32 l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(l > 0.0f)) return quat_identity();
    return quat{q.x / l, q.y / l, q.z / l, q.w / l};
}

vec3 quat_rotate(quat q, vec3 v) {
    // The cross-product form below holds for unit quaternions only. A zero quaternion becomes the
    // identity here and leaves v unchanged.
    q = quat_normalize(q);
    const vec3 u = {q.x, q.y, q.z};
    const vec3 t = cross3(u, v);
    const vec3 t2 = {2 * t.x, 2 * t.y, 2 * t.z};
    const vec3 c = cross3(u, t2);
    return vec3{v.x + q.w * t2.x + c.x, v.y + q.w * t2.y + c.y, v.z + q.w * t2.z + c.z};
}

void quat_to_mat3(f32 m[9], quat q) {
    const f32 n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A zero quaternion gets factor 0, which makes the matrix the identity.
    const f32 s = n > 0.0f ? 2.0f / n : 0.0f;
    const f32 xx = q.x * q.x * s, yy = q.y * q.y * s, zz = q.z * q.z * s;
    const f32 xy = q.x * q.y * s, xz = q.x * q.z * s, yz = q.y * q.z * s;
    const f32 wx = q.w * q.x * s, wy = q.w * q.y * s, wz = q.w * q.z * s;
    m[0] = 1.0f - yy - zz, m[1] = xy - wz, m[2] = xz + wy;
    m[3] = xy + wz, m[4] = 1.0f - xx - zz, m[5] = yz - wx;
    m[6] = xz - wy, m[7] = yz + wx, m[8] = 1.0f - xx - yy;
}

f32 radical_inverse_base2(u32 x) {
    // Swaps halves, then neighbouring bits, pairs, nibbles and bytes. For example 1 becomes
    // 0x80000000 and returns 0.5, and 3 returns 0.75.
    x = (x << 16) | (x >> 16);
    x = ((x & 0x55555555u) << 1) | ((x & 0xAAAAAAAAu) >> 1);
    x = ((x & 0x33333333u) << 2) | ((x & 0xCCCCCCCCu) >> 2);
    x = ((x & 0x0F0F0F0Fu) << 4) | ((x & 0xF0F0F0F0u) >> 4);
    x = ((x & 0x00FF00FFu) << 8) | ((x & 0xFF00FF00u) >> 8);
    return (f32)x * 2.3283064365386963e-10f;
}

u32 float_sort_key(f32 x) {
    u32 b;
    memcpy(&b, &x, 4);
    // Negative floats grow in magnitude as their bits grow, so all bits flip; others just get the
    // top bit. So -1.0 gives 0x407FFFFF, below 0xBF800000 for 1.0.
    return b ^ ((b & 0x80000000u) ? 0xFFFFFFFFu : 0x80000000u);
}

u32 float_to_unorm_bits(f32 x, u32 n) {
    n &= 31u;
    // NaN fails the first comparison and becomes 0. With n = 8, x = 0.5 gives 127.5 + 0.5, hence
    // 128.
    const f32 c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
    const f32 top = (f32)((1ull << n) - 1ull);
    return (u32)(c * top + 0.5f);
}

f32 smith_ggx_visibility(f32 a, f32 b, f32 roughness) {
    const f32 k = roughness * roughness;
    const f32 ga = a / ((1.0f - k) * a + k), gb = b / ((1.0f - k) * b + k);
    return ga * gb;
}

vec3 compute_color_balance(f32 temperature, f32 tint) {
    const f32 t1 = temperature / 65.0f, t2 = tint / 65.0f;
    // Negative temperatures move x twice as far as positive ones: -65 adds 0.1, 65 subtracts 0.05.
    // At zero temperature and tint the three multipliers come out at about 1.
    const f32 x = 0.31271f - t1 * (t1 < 0.0f ? 0.1f : 0.05f);
    const f32 y = 2.87f * x - 3.0f * x * x - 0.27509508f + 0.05f * t2;
    const f32 X = x / y, Y = 1.0f, Z = (1.0f - x - y) / y;
    const f32 L = 0.7328f * X + 0.4296f * Y - 0.1624f * Z;
    const f32 M = -0.7036f * X + 1.6975f * Y + 0.0061f * Z;
    const f32 S = 0.0030f * X + 0.0136f * Y + 0.9834f * Z;
    return vec3{0.949237f / L, 1.03542f / M, 1.08728f / S};
}

u8 lookup_by_name_hash(const NameHashValue* entries, u32 count, u32 key, u8 fallback) {
    for (u32 i = 0; i < count; ++i)
        if (fnv1a32_cstr(entries[i].name) == key) return entries[i].value;
    return fallback;
}
