// Ground-plane search and suggested viewpoint of a splat scene.
#include "qv/src/engine/rendering/features/splat_orient.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/memory.h"

namespace {

// Finds the ground plane of a point cloud by trying planes through random sample triples, then
// derives a viewpoint standing above it. splat_orient_sample must run first, because it resets the
// slots and fills the shared samples. splat_orient_search then only reads that work, so lanes can
// search separate iteration ranges at the same time, with their results going into the slots. Once
// all slots are written, splat_orient_finish picks the best, refines it over the samples and goes
// back to the full positions for the radius, eye point and view direction.
struct V3 {
    f32 x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
f32 dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 length(V3 a) { return sqrtf(dot(a, a)); }
V3 scale(V3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
V3 at(const f32* p, u64 i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
vec3 to_vec3(V3 a) { return {a.x, a.y, a.z}; }
V3 from_vec3(vec3 a) { return {a.x, a.y, a.z}; }

SplatPlaneCandidate empty_candidate() {
    SplatPlaneCandidate c{};
    // Real scores are 0 or more, so -1 loses to the first plane that is evaluated.
    c.score = -1.0;
    c.normal = {0, 1, 0};
    c.iteration = -1;
    return c;
}

// Element n of x(k+1) = 1664525 x(k) + 1013904223 from x(0) = 0x9E3779B9, by composing the step.
u32 lcg_at(u64 n) {
    // Squares the step once per bit of n, so a draw costs about log2(n) rounds and any element can
    // be reached without the ones before it. Unsigned wrap-around supplies the modulus of 2^32.
    u32 mul = 1, add = 0;              // accumulated map x -> mul x + add
    u32 step_mul = 1664525u, step_add = 1013904223u;
    while (n) {
        if (n & 1) {
            mul = step_mul * mul;
            add = step_mul * add + step_add;
        }
        // Uses the old step_mul, so it has to come before the squaring. Doubling x -> a x + c
        // gives a² x + (a c + c).
        step_add = step_mul * step_add + step_add;
        step_mul = step_mul * step_mul;
        n >>= 1;
    }
    return mul * 0x9E3779B9u + add;
}

// Ties go to the lower iteration, so the winner does not depend on how the iterations were divided
// among the lanes.
b32 better(const SplatPlaneCandidate& a, const SplatPlaneCandidate& b) {
    return a.score > b.score || (a.score == b.score && a.iteration < b.iteration);
}

// The best slot, then least-squares refinement of its plane over the inliers; normal zero when none.
void choose_and_refine(const SplatOrientWork* w, u32 lanes, V3* normal, f32* offset, f32* confidence) {
    *normal = {0, 0, 0};
    *offset = 0.0f;
    *confidence = 0.0f;
    SplatPlaneCandidate best = w->slots[0];
    for (u32 l = 1; l < lanes; ++l)
        if (better(w->slots[l], best)) best = w->slots[l];
    // Also taken when no lane found a plane (score -1); the normal then stays zero, which
    // splat_orient_finish tests by its length.
    if (!(best.score > 0.0)) return;
    V3 n = from_vec3(best.normal);
    f32 d = best.offset;
    f64 sum[3] = {0, 0, 0}, cov[3][3] = {};
    u32 inliers = 0;
    for (u32 i = 0; i < w->sample_count; ++i) {
        const V3 p = at(w->samples, i);
        if (fabsf(dot(n, p) - d) > w->tolerance) continue;
        ++inliers;
        sum[0] += p.x;
        sum[1] += p.y;
        sum[2] += p.z;
    }
    // With 15 inliers or fewer the candidate plane is used as it was found.
    if (inliers > 15) {
        const f64 c[3] = {sum[0] / inliers, sum[1] / inliers, sum[2] / inliers};
        for (u32 i = 0; i < w->sample_count; ++i) {
            const V3 p = at(w->samples, i);
            if (fabsf(dot(n, p) - d) > w->tolerance) continue;
            const f64 q[3] = {p.x - c[0], p.y - c[1], p.z - c[2]};
            for (u32 r = 0; r < 3; ++r)
                for (u32 k = 0; k < 3; ++k) cov[r][k] += q[r] * q[k];
        }
        const f64 trace = cov[0][0] + cov[1][1] + cov[2][2];
        f64 v[3] = {n.x, n.y, n.z};
        b32 keep = 0;
        for (u32 it = 0; it < 64; ++it) {
            f64 nv[3];
            // Power iteration on trace × I - cov, whose largest eigenvalue belongs to the
            // direction in which the inliers spread least, the plane normal. Spreads of 5, 4 and
            // 0.1 become 4.1, 5.1 and 9.0, so the third direction wins.
            for (u32 r = 0; r < 3; ++r) nv[r] = trace * v[r] - (cov[r][0] * v[0] + cov[r][1] * v[1] + cov[r][2] * v[2]);
            const f64 len = sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
            // The product vanishes when the inliers have no spread, for example when they all
            // coincide; the candidate plane is then kept.
            if (len < 1e-20) {
                keep = 1;
                break;
            }
            for (u32 r = 0; r < 3; ++r) v[r] = nv[r] / len;
        }
        if (!keep) {
            V3 r = {(f32)v[0], (f32)v[1], (f32)v[2]};
            // Keeps the normal on the side the search chose, where most samples lie; the heights
            // computed later depend on this sign.
            if (dot(r, n) < 0.0f) r = scale(r, -1.0f);
            n = r;
            // Moves the plane through the centroid of the inliers.
            d = (f32)(n.x * c[0] + n.y * c[1] + n.z * c[2]);
        }
    }
    const f32 len = length(n);
    if (len > 0.0f) n = scale(n, 1.0f / len);
    // The inlier share saturates at 5 %. With 3 % of the samples on the plane and 90 % on its
    // larger side, the confidence is 0.6 × 0.9 = 0.54.
    f32 inl = 20.0f * best.inlier_fraction;
    inl = inl < 0.0f ? 0.0f : inl > 1.0f ? 1.0f : inl;
    *normal = n;
    *offset = d;
    *confidence = inl * best.majority_fraction;
}

}  // namespace

void splat_orient_sample(SplatOrientWork* w, const f32* positions, u32 count, vec3 mn, vec3 mx, Allocator* allocator) {
    w->sample_count = 0;
    w->tolerance = 0.0f;
    // Reset before the early returns, so a scene that is too small or has no extent leaves empty
    // slots and no samples, and the search finds nothing.
    for (SplatPlaneCandidate& s : w->slots) s = empty_candidate();
    const f32 diag = length(sub(from_vec3(mx), from_vec3(mn)));
    if (count < SPLAT_ORIENT_MIN_SPLATS || !(diag > 0.0f)) return;
    const u32 m = count < SPLAT_ORIENT_MAX_SAMPLES ? count : SPLAT_ORIENT_MAX_SAMPLES;
    // Whole-number spacing: 250 positions and 100 samples give a stride of 2, so indices 0 to 198
    // are taken.
    const u32 stride = count / m > 1 ? count / m : 1;
    w->samples = (f32*)allocator->alloc(allocator->user, (u64)m * 12, 16, 0);
    if (!w->samples) return;
    for (u32 i = 0; i < m; ++i) memcpy(w->samples + 3 * (u64)i, positions + 3 * (((u64)stride * i) % count), 12);
    w->sample_count = m;
    w->tolerance = 0.004f * diag;
}

SplatPlaneCandidate splat_orient_search(const SplatOrientWork* w, u32 first, u32 end) {
    SplatPlaneCandidate best = empty_candidate();
    const u32 m = w->sample_count;
    if (m == 0) return best;
    for (u32 a = first; a < end; ++a) {
        // Iteration a owns draws 3a + 1 to 3a + 3, so it tests the same plane whichever lane runs
        // it.
        const V3 p1 = at(w->samples, lcg_at(3ull * a + 1) % m);
        const V3 p2 = at(w->samples, lcg_at(3ull * a + 2) % m);
        const V3 p3 = at(w->samples, lcg_at(3ull * a + 3) % m);
        V3 n = cross(sub(p2, p1), sub(p3, p1));
        const f32 len = length(n);
        // Repeated points or points on one line span no plane, and normalising their cross product
        // would divide by almost zero.
        if (len < 1e-6f) continue;
        n = scale(n, 1.0f / len);
        f32 d = dot(n, p1);
        u32 above = 0, on = 0, below = 0;
        for (u32 i = 0; i < m; ++i) {
            const f32 e = dot(n, at(w->samples, i)) - d;
            if (e > w->tolerance) ++above;
            else if (e > -w->tolerance) ++on;
            else ++below;
        }
        u32 majority = above;
        // Turns the normal towards the side with more samples. This is how up is decided, since a
        // plane alone has two equal sides.
        if (above < below) {
            n = scale(n, -1.0f);
            d = -d;
            majority = below;
        }
        // Favours planes with many points on them and the rest on one side. Of 1000 samples, 700
        // above and 200 on the plane score 140; with 400 on each side, the same 200 score only 80.
        const f64 score = ((f64)majority / (f64)m) * (f64)on;
        if (score > best.score || (score == best.score && (i32)a < best.iteration)) {
            best.score = score;
            best.normal = to_vec3(n);
            best.offset = d;
            best.inlier_fraction = (f32)on / (f32)m;
            best.majority_fraction = (f32)majority / (f32)m;
            best.iteration = (i32)a;
        }
    }
    return best;
}

// Fills the frame in stages: plane and confidence, then radius, then the view. Each early return
// leaves the later fields zero, so has_view has to be checked before the view is used.
void splat_orient_finish(SplatOrientWork* w, u32 lanes, const f32* positions, u32 count, vec3 bmin, vec3 bmax,
                         SplatSceneFrame* out) {
    memset(out, 0, sizeof *out);
    if (count < SPLAT_ORIENT_MIN_SPLATS) return;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* a = &scratch.allocator;
    V3 n;
    f32 offset, confidence;
    choose_and_refine(w, lanes, &n, &offset, &confidence);
    if (length(n) < 0.5f) {  // nothing found: once more on this lane alone over the positions
        SplatOrientWork again{};
        splat_orient_sample(&again, positions, count, bmin, bmax, a);
        // Covers the full iteration range in slot 0, hence the lane count of 1 in the next call.
        again.slots[0] = splat_orient_search(&again, 0, SPLAT_ORIENT_ITERATIONS);
        choose_and_refine(&again, 1, &n, &offset, &confidence);
    }
    if (!(confidence > 0.0f) || length(n) < 0.5f) {
        tctx_temp_end(&scratch.temp);
        return;
    }
    out->normal = to_vec3(n);
    out->offset = offset;
    out->confidence = confidence;

    const u32 s = count < 200000u ? count : 200000u;
    const u32 stride = count / s > 1 ? count / s : 1;
    f32* h = (f32*)a->alloc(a->user, (u64)s * 4, 16, 0);
    u32 positive = 0;
    f32 top = 0.0f;
    for (u32 i = 0; i < s; ++i) {
        // Signed height over the plane, positive on the side where most samples lie.
        h[i] = dot(n, at(positions, (u64)stride * i)) - offset;
        if (h[i] > 0.0f) {
            ++positive;
            top = fmaxf(top, h[i]);
        }
    }
    if (positive <= 63) {
        tctx_temp_end(&scratch.temp);
        return;
    }
    u32 hist[512] = {};
    for (u32 i = 0; i < s; ++i)
        if (h[i] > 0.0f) {
            u32 b = (u32)(h[i] * 511.0f / top);
            ++hist[b < 511 ? b : 511];
        }
    // Finds the height below which 80 % of the raised points lie, so a few stray points far up do
    // not set the scale. For a top of 10, bin 255 stands for 255.5 × 10 / 512, about 4.99.
    const u32 want = positive * 80u / 100u;
    u32 running = 0, bin = 511;
    for (u32 b = 0; b < 512; ++b) {
        running += hist[b];
        if (running >= want) {
            bin = b;
            break;
        }
    }
    const f32 h80 = ((f32)bin + 0.5f) * top / 512.0f;
    if (h80 > 0.0f) top = h80;

    f64 cs[3] = {0, 0, 0};
    u32 band = 0;
    for (u32 i = 0; i < s; ++i) {
        // The same band, from slightly below the plane up to the reduced top, is used for the
        // centre and the radius, so band is the right divisor for both.
        if (h[i] < -0.05f * top || h[i] > top) continue;
        const V3 p = at(positions, (u64)stride * i);
        cs[0] += p.x;
        cs[1] += p.y;
        cs[2] += p.z;
        ++band;
    }
    if (band < 32) {
        tctx_temp_end(&scratch.temp);
        return;
    }
    const V3 c = {(f32)(cs[0] / band), (f32)(cs[1] / band), (f32)(cs[2] / band)};
    f64 sq = 0.0;
    for (u32 i = 0; i < s; ++i) {
        if (h[i] < -0.05f * top || h[i] > top) continue;
        const V3 q = sub(at(positions, (u64)stride * i), c);
        // Removes the part along the normal, so the radius is the root mean square distance across
        // the ground and height does not enlarge it.
        const V3 planar = sub(q, scale(n, dot(q, n)));
        sq += dot(planar, planar);
    }
    const f32 radius = (f32)sqrt(sq / band);
    if (!(radius > 0.0f)) {
        tctx_temp_end(&scratch.temp);
        return;
    }
    out->radius = radius;

    const u32 G = 48, G3 = G * G * G;
    const V3 lo = {c.x - radius, c.y - radius, c.z - radius};
    const f32 edge = 2.0f * radius;
    // Has to start zeroed, as it is only ever incremented; dist and queue are written before they
    // are read.
    u32* counts = (u32*)a->alloc(a->user, (u64)G3 * 4, 16, 1);
    u16* dist = (u16*)a->alloc(a->user, (u64)G3 * 2, 16, 0);
    u32* queue = (u32*)a->alloc(a->user, (u64)G3 * 4, 16, 0);
    u32 occupied = 0;
    for (u32 i = 0; i < s; ++i) {
        const V3 t = scale(sub(at(positions, (u64)stride * i), lo), 1.0f / edge);
        // Tested before the conversion to unsigned: a negative value has no valid cell, and
        // exactly 1.0 would give index 48 in a grid of 48.
        if (t.x < 0.0f || t.y < 0.0f || t.z < 0.0f || t.x >= 1.0f || t.y >= 1.0f || t.z >= 1.0f) continue;
        const u32 v = (u32)(t.x * G) + G * (u32)(t.y * G) + G * G * (u32)(t.z * G);
        if (counts[v]++ == 0) ++occupied;
    }
    // Without both occupied and free voxels there is no free space to measure, so no view is
    // suggested.
    if (occupied == 0 || occupied == G3) {
        tctx_temp_end(&scratch.temp);
        return;
    }
    u32 head = 0, tail = 0;
    for (u32 v = 0; v < G3; ++v) {
        dist[v] = counts[v] ? 0 : 0xFFFF;
        if (counts[v]) queue[tail++] = v;
    }
    // Breadth-first from all occupied voxels at once, so dist becomes the number of face-to-face
    // steps to the nearest one. Each voxel is queued once, which is why G3 entries are enough.
    while (head < tail) {
        const u32 v = queue[head++];
        const u32 x = v % G, y = (v / G) % G, z = v / (G * G);
        const i32 nb[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        for (const auto& o : nb) {
            const i32 X = (i32)x + o[0], Y = (i32)y + o[1], Z = (i32)z + o[2];
            if (X < 0 || Y < 0 || Z < 0 || X >= (i32)G || Y >= (i32)G || Z >= (i32)G) continue;
            const u32 u = (u32)X + G * (u32)Y + G * G * (u32)Z;
            if (dist[u] != 0xFFFF) continue;
            dist[u] = (u16)(dist[v] + 1);
            queue[tail++] = u;
        }
    }
    // One extra layer of zeros at index 0 lets the sums below, and the box queries at the grid
    // edge, do without special cases.
    const u32 S = G + 1;
    u32* sat = (u32*)a->alloc(a->user, (u64)S * S * S * 4, 16, 1);
    for (u32 z = 1; z < S; ++z)
        for (u32 y = 1; y < S; ++y)
            for (u32 x = 1; x < S; ++x) {
                const u32 i = x + S * y + S * S * z;
                sat[i] = counts[(x - 1) + G * (y - 1) + G * G * (z - 1)] + sat[i - 1] + sat[i - S] + sat[i - S * S] -
                         sat[i - 1 - S] - sat[i - 1 - S * S] - sat[i - S - S * S] + sat[i - 1 - S - S * S];
            }
    // Points in the cube of radius r around a voxel, clipped to the grid, from eight table reads.
    // The cost is the same for r = 19 as for r = 2.
    auto box = [&](i32 x, i32 y, i32 z, i32 r) -> i64 {
        const i32 x0 = x - r < 0 ? 0 : x - r, y0 = y - r < 0 ? 0 : y - r, z0 = z - r < 0 ? 0 : z - r;
        const i32 x1 = x + r + 1 > (i32)G ? (i32)G : x + r + 1, y1 = y + r + 1 > (i32)G ? (i32)G : y + r + 1,
                  z1 = z + r + 1 > (i32)G ? (i32)G : z + r + 1;
        auto S3 = [&](i32 X, i32 Y, i32 Z) { return (i64)sat[(u32)X + S * (u32)Y + S * S * (u32)Z]; };
        return S3(x1, y1, z1) - S3(x0, y1, z1) - S3(x1, y0, z1) - S3(x1, y1, z0) + S3(x0, y0, z1) + S3(x0, y1, z0) +
               S3(x1, y0, z0) - S3(x0, y0, z0);
    };
    f32 eye = fminf(0.15f * radius, 0.6f * top);
    if (!(eye > 0.0f)) eye = 0.1f * radius;
    // Fallback when no voxel qualifies: the centre moved along the normal to exactly eye above the
    // plane.
    V3 view = sub(c, scale(n, dot(n, c) - offset - eye));
    i64 best_score = 0;
    b32 found = 0;
    const f32 voxel = edge / (f32)G;
    for (u32 v = 0; v < G3; ++v) {
        // Requires two or more steps to the nearest occupied voxel, so the eye does not stand
        // inside or directly against the points.
        if (dist[v] < 2 || dist[v] == 0xFFFF) continue;
        const u32 x = v % G, y = (v / G) % G, z = v / (G * G);
        const V3 centre = {lo.x + ((f32)x + 0.5f) * voxel, lo.y + ((f32)y + 0.5f) * voxel, lo.z + ((f32)z + 0.5f) * voxel};
        const f32 hc = dot(n, centre) - offset;
        // With an eye height of 1.5 this accepts heights from 0.525 to 3.0.
        if (hc < 0.35f * eye || hc > 2.0f * eye) continue;
        // Rewards many points in the wide surroundings and penalises those close by: a point in
        // the inner cube counts 1 - 6 = -5. Scores can be negative, which is why found is tracked
        // separately.
        const i64 score = box((i32)x, (i32)y, (i32)z, 19) - 6 * box((i32)x, (i32)y, (i32)z, 2);
        if (!found || score > best_score) {
            best_score = score;
            view = centre;
            found = 1;
        }
    }
    // The helper axis switches to z when the normal is nearly parallel to x, where the cross
    // product would be close to zero.
    V3 t1 = sqrtf(n.y * n.y + n.z * n.z) >= 0.1f ? cross(n, V3{1, 0, 0}) : cross(n, V3{0, 0, 1});
    t1 = scale(t1, 1.0f / length(t1));
    V3 t2 = cross(n, t1);
    t2 = scale(t2, 1.0f / length(t2));
    u32 dirs[64] = {};
    const f32 kTau = 6.28318530718f;
    for (u32 i = 0; i < s; ++i) {
        if (h[i] < 0.0f || h[i] > top) continue;
        const V3 o = sub(at(positions, (u64)stride * i), view);
        const V3 planar = sub(o, scale(n, dot(o, n)));
        const f32 dd = length(planar);
        if (dd < 0.05f * radius || dd > 1.5f * radius) continue;
        const f32 theta = atan2f(dot(o, t2), dot(o, t1));
        // Maps angles from -pi to pi onto bins 0 to 63; 0 falls into bin 32, and pi itself would
        // give 64 and is clamped.
        i32 b = (i32)(theta * 64.0f / kTau + 32.0f);
        b = b < 0 ? 0 : b > 63 ? 63 : b;
        ++dirs[b];
    }
    u32 best_bin = 0, best_sum = 0;
    for (u32 b = 0; b < 64; ++b) {
        // Adds both neighbours around the circle, so a cluster split over a bin edge still wins; b
        // + 63 is b - 1 without going below zero.
        const u32 sum = dirs[(b + 63) % 64] + dirs[b] + dirs[(b + 1) % 64];
        if (b == 0 || sum > best_sum) {
            best_sum = sum;
            best_bin = b;
        }
    }
    // Turns the bin index back into the angle of its centre; bin 32 gives about 0.049 radians.
    const f32 angle = ((f32)best_bin + 0.5f) * kTau / 64.0f - 3.14159265359f;
    V3 dir = {cosf(angle) * t1.x + sinf(angle) * t2.x, cosf(angle) * t1.y + sinf(angle) * t2.y,
              cosf(angle) * t1.z + sinf(angle) * t2.z};
    dir = scale(dir, 1.0f / length(dir));
    out->view_position = to_vec3(view);
    out->view_direction = to_vec3(dir);
    out->has_view = 1;
    tctx_temp_end(&scratch.temp);
}
