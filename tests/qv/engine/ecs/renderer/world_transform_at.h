// A unit-scaled world transform at a point, unrotated unless a rotation is given.
#pragma once

#include "qv/src/engine/ecs/transform/ecs_transform.h"

inline WorldTransform world_at(vec3 p, EcsQuat q = {0, 0, 0, 1}) { return WorldTransform{p, q, {1, 1, 1}}; }
