// wyhash, final version 4, with its default secret: a fast 64-bit hash of a byte range.
// The same bytes and seed give the same value on every machine (cook stamps store it).
//
//   u64 h = wyhash(bytes, n, 0);
#pragma once

#include "qv/src/lib/base.h"

u64 wyhash(const void* data, u64 len, u64 seed);
