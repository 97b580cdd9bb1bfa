// The rendering code's quaternion, sampling and colour helpers. Pure functions; any thread.
// Matrices of three rows here are row-major: m[3 * row + col].
#pragma once

#include "qv/src/lib/math_types.h"

quat quat_identity();
// (axis / |axis|) sin(angle / 2), w = cos(angle / 2); a zero axis gives (0, 0, 0, cos(angle / 2)).
quat quat_from_axis_angle(vec3 axis, f32 angle);
// qx(x) qy(y) qz(z) of half-angle rotations, radians.
quat quat_from_euler(vec3 euler);
// The trace method; with a negative trace, the largest diagonal element picks the branch.
quat quat_from_mat3(const f32 m[9]);
// The upper 3x3 of a column-major mat4.
quat quat_from_mat4(const mat4* m);
// Z = normalize(forward), X = normalize(up x Z), Y = Z x X (axes shorter than 2^-23 become 0).
quat quat_look_rotation(vec3 forward, vec3 up);
// As quat_look_rotation with Z = normalize(eye - target): -Z looks at the target.
quat quat_look_at(vec3 eye, vec3 target, vec3 up);
quat quat_mul(quat a, quat b);
// A zero quaternion gives the identity.
quat quat_normalize(quat q);
vec3 quat_rotate(quat q, vec3 v);
// Factor 2 / |q|^2: exact for unit quaternions.
void quat_to_mat3(f32 out[9], quat q);

// Bit-reversed x times 2^-32 (Hammersley sampling).
f32 radical_inverse_base2(u32 x);
// Unsigned order of the keys equals the order of the floats (-0.0 before 0.0).
u32 float_sort_key(f32 x);
// trunc(clamp(x, 0, 1) (2^n - 1) + 0.5), n taken modulo 32.
u32 float_to_unorm_bits(f32 x, u32 n);
// G1(a) G1(b) with G1(x) = x / ((1 - k) x + k), k = roughness^2.
f32 smith_ggx_visibility(f32 a, f32 b, f32 roughness);
// White-balance multipliers (daylight locus, LMS) for temperature and tint.
vec3 compute_color_balance(f32 temperature, f32 tint);

struct NameHashValue {
    const char* name;
    u8 value;
};
// The value of the first entry whose FNV-1a 32 name hash is key, else fallback.
u8 lookup_by_name_hash(const NameHashValue* entries, u32 count, u32 key, u8 fallback);
