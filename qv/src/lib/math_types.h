// The reflected mathematical records shared by every module that does geometry.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

struct vec2 {
    f32 x, y;
};

struct vec3 {
    f32 x, y, z;
};

struct vec4 {
    f32 x, y, z, w;
};

// A rotation quaternion; w is the scalar part.
QV_REFLECT() struct quat {
    f32 x, y, z, w;
};

// A 4x4 matrix in column-major order: the element of row r and column c is m[4c + r]; column 3 holds
// the translation of an affine matrix.
struct mat4 {
    f32 m[16];
};

// Inverse by cofactors into out; 1 on success. An exactly singular (or NaN) matrix gives the zero
// matrix and 0: no tolerance.
b32 mat4_inverse(mat4* out, const mat4* m);

// An axis-aligned box.
QV_REFLECT() struct aabb {
    vec3 min;
    vec3 max;
};

static_assert(sizeof(vec2) == 8 && sizeof(vec3) == 12 && sizeof(vec4) == 16, "vectors are packed f32 components");
static_assert(sizeof(quat) == 16 && sizeof(aabb) == 24, "quat and aabb are packed f32 components");
static_assert(sizeof(mat4) == 64 && alignof(mat4) == 4, "mat4 is sixteen packed f32");
