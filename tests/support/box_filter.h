// Test support: the box filter on the CPU, the reference for the GPU box downsample (the mip
// generator's, which screenshots use). Every target pixel is the rounded mean of the source pixels
// its footprint covers: [i * m / n, (i + 1) * m / n) on each axis, at least one pixel wide.
//
//   std::vector<u8> want(1024 * 576 * 4);
//   test_box_downsample_rgba8(src.data(), 3840, 2160, want.data(), 1024, 576);
#pragma once

#include "qv/src/lib/base.h"

inline void test_box_footprint(u32 i, u32 n, u32 m, u32* lo, u32* hi) {
    *lo = (u32)((u64)i * m / n);
    *hi = (u32)((u64)(i + 1) * m / n);
    if (*hi <= *lo) *hi = *lo + 1;
    if (*hi > m) *hi = m;
}

// src: sw x sh pixels; dst: room for dw x dh pixels. Sizes must not be 0.
inline void test_box_downsample_rgba8(const u8* src, u32 sw, u32 sh, u8* dst, u32 dw, u32 dh) {
    for (u32 y = 0; y < dh; ++y) {
        u32 y0, y1;
        test_box_footprint(y, dh, sh, &y0, &y1);
        for (u32 x = 0; x < dw; ++x) {
            u32 x0, x1;
            test_box_footprint(x, dw, sw, &x0, &x1);
            u64 sum[4] = {0, 0, 0, 0};
            for (u32 sy = y0; sy < y1; ++sy) {
                const u8* row = src + ((u64)sy * sw + x0) * 4u;
                for (u32 sx = x0; sx < x1; ++sx, row += 4)
                    for (u32 c = 0; c < 4; ++c) sum[c] += row[c];
            }
            const u64 count = (u64)(y1 - y0) * (x1 - x0);
            u8* out = dst + ((u64)y * dw + x) * 4u;
            for (u32 c = 0; c < 4; ++c) out[c] = (u8)((sum[c] + count / 2) / count);
        }
    }
}
