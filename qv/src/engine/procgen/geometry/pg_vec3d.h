// A double-precision point or vector, shared by the curves and the distance-field meshers.
#pragma once

#include "qv/src/lib/base.h"

struct PgVec3d {
    f64 x, y, z;
};
