// A colour with alpha as four floats; material properties and the scene components store their
// r, g and b sRGB-encoded.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() struct ColorF32 {
    f32 r, g, b, a;
};
static_assert(sizeof(ColorF32) == 16, "ColorF32 is 16 bytes");
