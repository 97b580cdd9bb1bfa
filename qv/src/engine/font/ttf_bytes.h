// A view over a font file's bytes, or one of its tables: what every bounded read of the TrueType
// and CFF readers is given.
#pragma once

#include "qv/src/lib/base.h"

struct TtfBytes {
    const u8* data;
    u32 length;
};
