// Import tests: an independent reader of the vertex streams (the renderer's side of the format).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/import/mesh_codec.h"
#include "qv/src/lib/entropy16.h"
#include "tests/support/test_arena.h"

// An independent reader: rebuild the corner table and order, decode and undo the prediction.
inline std::vector<i32> import_test_decode_stream(const u8* data, u32 size, u32 n, u32 comps, u32 bits, const u16* idx,
                                      u32 index_count) {
    TestArena arena;
    std::vector<i16> res((size_t)n * comps);
    EXPECT_TRUE(entropy16_decode(data, size, res.data(), (u32)res.size(), &arena.allocator));
    MeshCornerTable t;
    EXPECT_TRUE(mesh_corner_table_build(&t, idx, index_count, n, &arena.allocator));
    std::vector<u32> pos(n), corner(n);
    mesh_traversal_order(&t, n, pos.data(), corner.data(), &arena.allocator);
    i32 d = 1 << bits;
    std::vector<i32> byp((size_t)n * comps);
    for (u32 a = 0; a < n; ++a) {
        // Without indices there are no corners to look up, so -1 sends the vertex to the plain
        // delta from its predecessor.
        i32 k = index_count ? t.opposite[corner[a]] : -1;
        bool para = false;
        if (a > 0 && k >= 0) {
            u32 pk = pos[idx[k]], pn = pos[idx[geometry_corner_next(k)]], pp = pos[idx[geometry_corner_prev(k)]];
            // byp fills in traversal order, so a parallelogram counts only when its three corners
            // all come before a; otherwise it would read zeros not yet decoded.
            if (pk < a && pn < a && pp < a) {
                para = true;
                for (u32 c = 0; c < comps; ++c) {
                    i32 p = byp[pn * comps + c] + byp[pp * comps + c] - byp[pk * comps + c];
                    // Clamped to the value range before the residual is added: with 8 bits, 200 +
                    // 100 - 20 = 280 becomes 255.
                    p = std::min(std::max(p, 0), d - 1);
                    // A C++ remainder keeps the sign, hence the added d: p 3 and residual -5 with
                    // d 256 give -2, then 254.
                    byp[a * comps + c] = ((p + res[a * comps + c]) % d + d) % d;
                }
            }
        }
        if (!para)
            for (u32 c = 0; c < comps; ++c) {
                i32 prev = a ? byp[(a - 1) * comps + c] : 0;
                byp[a * comps + c] = ((prev + res[a * comps + c]) % d + d) % d;
            }
    }
    std::vector<i32> out((size_t)n * comps);
    // pos maps a vertex to its place in the traversal, so this puts the values back in the
    // caller's vertex order.
    for (u32 v = 0; v < n; ++v)
        for (u32 c = 0; c < comps; ++c) out[v * comps + c] = byp[pos[v] * comps + c];
    return out;
}

