// Reflected records of the ECS tests: components whose registered name is a type's name.
#pragma once

#include "qv/src/lib/reflect.h"

QV_REFLECT() struct EcsTestPosition {
    f32 x;
    f32 y;
    f32 z;
};
