// Edge colouring: at every corner the two meeting edges share at most one channel.
#include <math.h>

#include "qv/src/engine/font/msdf.h"

// Gives the edges of a shape their channel sets, so that two edges meeting at a sharp corner
// differ in channels and the median of the field can keep the corner. msdf_color_edges takes the
// contours in turn, finds corners by comparing the tangents of neighbouring edges, and handles
// contours with no corner, one corner or several in separate ways. The running colour and the seed
// carry over from contour to contour, so the order of the draws decides the result. Colours are
// written into the shape's edges, and a contour with too few edges gets split ones instead.
struct MsdfColoringCorner {
    i32 index;  // edge starting at the corner
    // Length of the run of edges that ends at this corner, not of the one that starts here.
    f64 length;
    b32 minor;
    i32 color;
};

i32 msdf_seed_take_bit(u64* seed) {
    const i32 bit = (i32)(*seed & 1);
    *seed >>= 1;
    return bit;
}

i32 msdf_seed_take_three(u64* seed) {
    const i32 r = (i32)(*seed % 3);
    *seed /= 3;
    return r;
}

i32 msdf_color_init(u64* seed) {
    static const i32 colors[3] = {MSDF_COLOR_CYAN, MSDF_COLOR_MAGENTA, MSDF_COLOR_YELLOW};
    return colors[msdf_seed_take_three(seed)];
}

// Rotates the three channel bits left by one or two places, so a two-channel colour always changes
// to another one. CYAN (6) becomes MAGENTA (5) on a 0 bit and YELLOW (3) on a 1 bit; BLACK and
// WHITE stay as they are.
void msdf_color_switch(i32* color, u64* seed) {
    const i32 shifted = *color << (1 + msdf_seed_take_bit(seed));
    *color = (shifted | shifted >> 3) & 7;
}

// When color and banned share exactly one channel, the result is forced to the two other channels,
// which differs from both, and no seed bit is used. YELLOW (3) with CYAN (6) banned shares GREEN
// (2) and gives MAGENTA (5).
void msdf_color_switch_banned(i32* color, u64* seed, i32 banned) {
    const i32 combined = *color & banned;
    if (combined == MSDF_COLOR_RED || combined == MSDF_COLOR_GREEN || combined == MSDF_COLOR_BLUE) {
        *color = combined ^ MSDF_COLOR_WHITE;
        return;
    }
    msdf_color_switch(color, seed);
}

// Expects unit vectors, so the cross product is the sine of the turn. The dot test is needed
// because the sine shrinks again past 90 degrees.
b32 msdf_is_corner(MsdfVec2 a, MsdfVec2 b, f64 cross_threshold) {
    return msdf_dot(a, b) <= 0 || fabs(msdf_cross(a, b)) > cross_threshold;
}

// Maps positions 0 to n - 1 to -1, 0 or 1 in near-equal thirds: for n = 5 the results are -1, -1,
// 0, 1, 1. It divides by n - 1, so n must be at least 2.
i32 msdf_symmetrical_trichotomy(i32 position, i32 n) { return (i32)(2.0625 + 2.875 * position / (n - 1)) - 3; }

void msdf_color_edges(MsdfShape* s, f64 angle_threshold, u64 seed, Allocator* allocator) {
    const f64 cross_threshold = sin(angle_threshold);
    i32 color = msdf_color_init(&seed);
    u32 most = 0;
    for (u32 c = 0; c < s->contour_count; ++c)
        if (s->contours[c].count > most) most = s->contours[c].count;
    MsdfColoringCorner* corners =
        (MsdfColoringCorner*)allocator->alloc(allocator->user, (u64)(most + 1) * sizeof(MsdfColoringCorner), 16, 1);
    for (u32 ci = 0; ci < s->contour_count; ++ci) {
        MsdfContour* contour = &s->contours[ci];
        const u32 m = contour->count;
        if (m == 0) continue;
        u32 n = 0;
        f64 L = 0;
        MsdfVec2 prev = msdf_edge_direction(&contour->edges[m - 1], 1);
        for (u32 i = 0; i < m; ++i) {
            const MsdfEdge* e = &contour->edges[i];
            if (msdf_is_corner(msdf_normalize(prev), msdf_normalize(msdf_edge_direction(e, 0)), cross_threshold)) {
                corners[n].index = (i32)i;
                corners[n].length = L;
                corners[n].minor = 0;
                corners[n].color = 0;
                ++n;
                L = 0;
            }
            L += msdf_edge_length_estimate(e);
            prev = msdf_edge_direction(e, 1);
        }
        if (n == 0) {
            msdf_color_switch(&color, &seed);
            for (u32 i = 0; i < m; ++i) contour->edges[i].color = color;
        } else if (n == 1) {
            i32 colors[3];
            msdf_color_switch(&color, &seed);
            colors[0] = color;
            colors[1] = MSDF_COLOR_WHITE;
            msdf_color_switch(&color, &seed);
            colors[2] = color;
            const i32 corner = corners[0].index;
            if (m >= 3) {
                for (u32 i = 0; i < m; ++i)
                    contour->edges[(corner + i) % m].color = colors[1 + msdf_symmetrical_trichotomy((i32)i, (i32)m)];
            } else {
                MsdfEdge parts[7] = {};
                // The thirds are stored starting from the corner: with the corner at edge 1 of
                // two, edge 0 goes to slots 3 to 5 and edge 1 to slots 0 to 2.
                msdf_edge_split_in_thirds(&contour->edges[0], &parts[3 * corner]);
                if (m >= 2) {
                    msdf_edge_split_in_thirds(&contour->edges[1], &parts[3 - 3 * corner]);
                    parts[0].color = parts[1].color = colors[0];
                    parts[2].color = parts[3].color = colors[1];
                    parts[4].color = parts[5].color = colors[2];
                } else {
                    parts[0].color = colors[0];
                    parts[1].color = colors[1];
                    parts[2].color = colors[2];
                }
                const u32 count = m >= 2 ? 6 : 3;
                if (contour->cap < count) {
                    contour->edges = (MsdfEdge*)allocator->alloc(allocator->user, count * sizeof(MsdfEdge), 16, 1);
                    contour->cap = count;
                }
                for (u32 i = 0; i < count; ++i) contour->edges[i] = parts[i];
                contour->count = count;
            }
        } else {
            u32 majors = n;
            if (n > 3) {
                // The walk began at edge 0, so the run ending at the first corner still lacks the
                // stretch after the last corner.
                corners[0].length += L;
                for (u32 i = 0; i < n; ++i) {
                    const f64 next = corners[(i + 1) % n].length;
                    // A run shorter than both its neighbours is minor. The strict comparisons mean
                    // two runs in a row can't both be minor.
                    if (next < corners[i].length && next < corners[(i + 2) % n].length) {
                        corners[i].minor = 1;
                        --majors;
                    }
                }
            }
            i32 initial = MSDF_COLOR_BLACK;
            for (u32 i = 0; i < n; ++i) {
                if (corners[i].minor) continue;
                --majors;
                // The last major run closes the loop, so it must also differ from the first one.
                msdf_color_switch_banned(&color, &seed, majors == 0 ? initial : MSDF_COLOR_BLACK);
                corners[i].color = color;
                if (initial == MSDF_COLOR_BLACK) initial = color;
            }
            for (u32 i = 0; i < n; ++i) {
                // A minor run takes the channels its neighbours don't share: between CYAN (6) and
                // MAGENTA (5) it becomes YELLOW (3). At i = 0 color still holds the last major
                // colour, which is the run before it.
                if (corners[i].minor) corners[i].color = (color & corners[(i + 1) % n].color) ^ MSDF_COLOR_WHITE;
                else color = corners[i].color;
            }
            u32 spline = 0;
            const u32 start = (u32)corners[0].index;
            i32 current = corners[0].color;
            for (u32 i = 0; i < m; ++i) {
                const u32 index = (start + i) % m;
                if (spline + 1 < n && (u32)corners[spline + 1].index == index) {
                    ++spline;
                    current = corners[spline].color;
                }
                contour->edges[index].color = current;
            }
        }
    }
}
