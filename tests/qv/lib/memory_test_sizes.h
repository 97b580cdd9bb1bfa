// Sizes the memory tests reserve and commit in.
#pragma once

#include "qv/src/lib/base.h"

inline constexpr u64 KB64 = 65536;
