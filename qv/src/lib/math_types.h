// The reflected mathematical records shared by every module that does geometry.
#pragma once

#include "qv/src/lib/base.h"

struct vec2 {
    f32 x, y;
};

struct vec3 {
    f32 x, y, z;
};

static_assert(sizeof(vec2) == 8 && sizeof(vec3) == 12, "vec2 and vec3 are packed f32 components");
