/*
 * Shrinks an RGBA8 image by mapping each target pixel to a block of source pixels with integer
 * arithmetic, then averaging each channel separately. Whole-number footprints mean no source pixel
 * is weighted fractionally.
 */
#include "qv/src/engine/assets/texture_downsample.h"

// The footprint [*lo, *hi) of target index i of n over a source of m.
static void footprint(u32 i, u32 n, u32 m, u32* lo, u32* hi) {
    *lo = (u32)((u64)i * m / n);
    *hi = (u32)((u64)(i + 1) * m / n);
    // When enlarging, the range can come out empty: with n = 4 and m = 2, index 0 gives [0, 0),
    // widened here to [0, 1) so the pixel count is not zero.
    if (*hi <= *lo) *hi = *lo + 1;
    if (*hi > m) *hi = m;
}

void tex_box_downsample_rgba8(const u8* src, u32 sw, u32 sh, u8* dst, u32 dw, u32 dh) {
    QV_ASSERT_MSG(sw && sh && dw && dh, "tex_box_downsample_rgba8: sizes must be > 0");
    for (u32 y = 0; y < dh; ++y) {
        u32 y0, y1;
        footprint(y, dh, sh, &y0, &y1);
        for (u32 x = 0; x < dw; ++x) {
            u32 x0, x1;
            footprint(x, dw, sw, &x0, &x1);
            u64 sum[4] = {0, 0, 0, 0};
            for (u32 sy = y0; sy < y1; ++sy) {
                const u8* row = src + ((u64)sy * sw + x0) * 4u;
                for (u32 sx = x0; sx < x1; ++sx, row += 4) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                    sum[3] += row[3];
                }
            }
            const u64 count = (u64)(y1 - y0) * (x1 - x0);
            u8* out = dst + ((u64)y * dw + x) * 4u;
            for (u32 c = 0; c < 4; ++c) out[c] = (u8)((sum[c] + count / 2) / count);
        }
    }
}
