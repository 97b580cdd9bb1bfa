// CRC-32 (the reflected 0xEDB88320 polynomial of gzip and zip): a checksum of a byte range.
// Pass the previous result as `crc` to continue over more bytes; start with 0.
//
//   u32 c = crc32(bytes, n, 0);                 // "123456789" gives 0xCBF43926
//   c = crc32(more, m, c);                      // the same as one call over both ranges
#pragma once

#include "qv/src/lib/base.h"

u32 crc32(const void* data, u64 size, u32 crc);
