// Kinds of material properties (reflected enumeration).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

// The stored number selects the union member of a MaterialPropertyBlob, so renumbering an entry
// would misread material blobs already written.
QV_REFLECT() enum MaterialPropertyType : u32 {
    MAT_PROP_FLOAT = 0,
    MAT_PROP_VEC2 = 1,
    MAT_PROP_VEC3 = 2,
    MAT_PROP_VEC4 = 3,
    MAT_PROP_MAT4 = 4,
    MAT_PROP_TEXTURE = 5,
    MAT_PROP_COLOR3 = 6,
    MAT_PROP_COLOR4 = 7,
    MAT_PROP_RENDER_TARGET = 8,
    MAT_PROP_UINT = 9,
};
