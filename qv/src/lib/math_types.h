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

// A rotation quaternion; w is the scalar part.
QV_REFLECT() struct quat {
    f32 x, y, z, w;
};

// An axis-aligned box.
QV_REFLECT() struct aabb {
    vec3 min;
    vec3 max;
};

static_assert(sizeof(vec2) == 8 && sizeof(vec3) == 12, "vec2 and vec3 are packed f32 components");
static_assert(sizeof(quat) == 16 && sizeof(aabb) == 24, "quat and aabb are packed f32 components");
