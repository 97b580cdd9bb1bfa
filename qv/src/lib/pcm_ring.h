// The PCM byte ring behind push-stream audio sources: interleaved signed 16-bit
// little-endian samples, addressed by byte positions taken modulo size, so a
// sample may straddle the end of the storage.
#pragma once

#include "qv/src/lib/base.h"

struct PcmRing {
    u8* data;  // size bytes of storage
    u32 size;  // capacity in bytes
};
