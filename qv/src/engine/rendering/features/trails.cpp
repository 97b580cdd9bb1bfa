// Trails: the trail system, ribbon samples and the "trails" feature (trails.h).
#include "qv/src/engine/rendering/features/trails.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/lib/thread_context.h"

namespace {

inline vec3 add(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 mul(vec3 a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline f32 dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline f32 len(vec3 a) { return sqrtf(dot(a, a)); }
// A zero vector comes back as zero instead of dividing by zero, so callers test the length or the
// dot product wherever a usable direction matters.
inline vec3 norm_or_zero(vec3 a) {
    const f32 l = len(a);
    return l > 0.0f ? mul(a, 1.0f / l) : vec3{0, 0, 0};
}
inline f32 clampf(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The perpendicular of a unit vector: t x (1, 0, 0) when |t.x| < 0.9, else t x (0, 1, 0), normalised.
vec3 perpendicular(vec3 t) {
    // The axis switches at 0.9 so that the cross product is not taken with a nearly parallel axis,
    // where it would shrink towards zero and lose its direction.
    return norm_or_zero(fabsf(t.x) < 0.9f ? cross(t, vec3{1, 0, 0}) : cross(t, vec3{0, 1, 0}));
}

// Centripetal Catmull-Rom (Barry-Goldman) through p1..p2: the knots of one interval, computed
// once for its evaluations.
struct CentripetalSpan {
    vec3 p0, p1, p2, p3;
    f32 t1, t2, t3;           // t0 = 0
    f32 r10, r21, r32, r20, r31;  // reciprocals of the knot differences t1 - t0, t2 - t1, ...
};

// Each knot step is the square root of the distance between neighbours: distances 4, 1 and 9 give
// t1 = 2, t2 = 3, t3 = 6. The floor of 1e-8 under the root keeps every step at 1e-4 or more, so
// the reciprocals stay finite for coincident points, which arise at both ends of a strip where the
// neighbour is a repeat of the end point.
CentripetalSpan centripetal_span(vec3 p0, vec3 p1, vec3 p2, vec3 p3) {
    CentripetalSpan s = {};
    s.p0 = p0, s.p1 = p1, s.p2 = p2, s.p3 = p3;
    s.t1 = sqrtf(fmaxf(len(sub(p1, p0)), 1e-8f));
    s.t2 = s.t1 + sqrtf(fmaxf(len(sub(p2, p1)), 1e-8f));
    s.t3 = s.t2 + sqrtf(fmaxf(len(sub(p3, p2)), 1e-8f));
    s.r10 = 1.0f / s.t1, s.r21 = 1.0f / (s.t2 - s.t1), s.r32 = 1.0f / (s.t3 - s.t2);
    s.r20 = 1.0f / s.t2, s.r31 = 1.0f / (s.t3 - s.t1);
    return s;
}

// Three levels of linear blends between knots, with f in 0..1 mapped to t1..t2. At f = 0 all terms
// reduce to p1 and at f = 1 to p2, so adjacent spans meet exactly at the shared point.
vec3 centripetal(const CentripetalSpan& s, f32 f) {
    const f32 t1 = s.t1, t2 = s.t2, t3 = s.t3;
    const f32 t = t1 + (t2 - t1) * f;
    const vec3 a1 = add(mul(s.p0, (t1 - t) * s.r10), mul(s.p1, t * s.r10));
    const vec3 a2 = add(mul(s.p1, (t2 - t) * s.r21), mul(s.p2, (t - t1) * s.r21));
    const vec3 a3 = add(mul(s.p2, (t3 - t) * s.r32), mul(s.p3, (t - t2) * s.r32));
    const vec3 b1 = add(mul(a1, (t2 - t) * s.r20), mul(a2, t * s.r20));
    const vec3 b2 = add(mul(a2, (t3 - t) * s.r31), mul(a3, (t - t1) * s.r31));
    return add(mul(b1, (t2 - t) * s.r21), mul(b2, (t - t1) * s.r21));
}

// The uniform Catmull-Rom value of four scalars at f.
f32 uniform_cr(f32 p0, f32 p1, f32 p2, f32 p3, f32 f) {
    return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f * f +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * f * f * f);
}

f32 channel(const vec4& c, u32 i) { return i == 0 ? c.x : i == 1 ? c.y : i == 2 ? c.z : c.w; }

f32 srgb_to_linear(f32 c) { return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f); }

}  // namespace

// Builds one strip in passes: a dense spline through the points, its running arc length, evenly
// spaced samples along it, tangents, a normal carried from sample to sample, then side, width,
// colour and u. Point 0 is the tail (u = 0) and point n - 1 the head (u = 1). A count of 0 with an
// invalid end state comes back for fewer than two points, room for fewer than two samples, or a
// strip with practically no extent.
TrailBuildResult trail_strip_samples(const TrailPoint* pts, u32 n, const TrailBuildParams* prm, TrailSample* out,
                                     u32 capacity) {
    TrailBuildResult res = {};
    if (n < 2 || capacity < 2) return res;
    vec3 lo = pts[0].position, hi = pts[0].position;
    for (u32 i = 1; i < n; ++i) {
        const vec3 p = pts[i].position;
        lo = {fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z)};
        hi = {fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z)};
    }
    // Catches strips whose points all coincide, such as a first point followed by a head at the
    // same place, before any scratch memory is taken.
    if (len(sub(hi, lo)) < 1e-5f) return res;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* al = &scratch.allocator;
    // Equals TRAIL_SPLINE_STEPS * (n - 1) + 1, so point i sits at dense index i *
    // TRAIL_SPLINE_STEPS. The width and colour lookup further down relies on that to find a
    // point's arc length.
    const u32 dense_count = TRAIL_SPLINE_STEPS * n - (TRAIL_SPLINE_STEPS - 1);
    vec3* dense = (vec3*)al->alloc(al->user, (u64)dense_count * sizeof(vec3), 16, 0);
    f32* arc = (f32*)al->alloc(al->user, (u64)dense_count * 4, 16, 0);
    // Indices past either end repeat the end point, giving the first and last intervals their
    // missing neighbours.
    auto at = [&](i32 i) { return pts[i < 0 ? 0 : i >= (i32)n ? (i32)n - 1 : i].position; };
    u32 d = 0;
    for (u32 i = 0; i + 1 < n; ++i) {
        const CentripetalSpan span = centripetal_span(at((i32)i - 1), at((i32)i), at((i32)i + 1), at((i32)i + 2));
        for (u32 k = 0; k < TRAIL_SPLINE_STEPS; ++k) dense[d++] = centripetal(span, (f32)k / (f32)TRAIL_SPLINE_STEPS);
    }
    // The spans stop one step short of their end so that shared points are not stored twice; the
    // last point therefore has to be added here.
    dense[d++] = pts[n - 1].position;
    arc[0] = 0.0f;
    for (u32 i = 1; i < dense_count; ++i) arc[i] = arc[i - 1] + len(sub(dense[i], dense[i - 1]));
    const f32 total = arc[dense_count - 1];
    // The sample loop divides by total, so a length near zero must leave here. Every exit after
    // the scratch scope opens has to end it first.
    if (total < 1e-6f) {
        tctx_temp_end(&scratch.temp);
        return res;
    }
    u32 count;
    if (prm->samples_per_segment > 0) {
        // A fixed density: 4 points at 8 samples per segment make 3 * 8 + 1 = 25 samples, still
        // spread evenly by arc length rather than per segment.
        count = (n - 1) * prm->samples_per_segment + 1;
    } else {
        // The step lengths are the arc increments; a zero-length step has the zero direction.
        f32 theta = 0.0f;
        // Sums the angles between successive dense steps, so theta is the total turning of the
        // strip in radians.
        for (u32 i = 1; i + 1 < dense_count; ++i) {
            const f32 la = arc[i] - arc[i - 1], lb = arc[i + 1] - arc[i];
            const f32 c = la > 0.0f && lb > 0.0f
                              ? dot(sub(dense[i], dense[i - 1]), sub(dense[i + 1], dense[i])) / (la * lb)
                              : 0.0f;
            // Rounding can push the cosine slightly outside -1..1, where acosf would return NaN
            // and spoil the whole sum.
            theta += acosf(clampf(c, -1.0f, 1.0f));
        }
        // Averages the camera distance over nine dense points an eighth of the strip apart. With a
        // count divisible by 8 the ninth index equals dense_count, hence the clamp to the last
        // point.
        const u32 q = dense_count >> 3;
        f32 m = 0.0f;
        for (u32 k = 0; k < 9; ++k) m += len(sub(prm->camera_position, dense[k * q < dense_count ? k * q : dense_count - 1]));
        m /= 9.0f;
        // Spacing is 2% of the mean camera distance, held to 0.02..1 world units. At distance 10
        // it is about 0.2, so a strip of length 5.1 asks for 25 samples by length.
        const f32 spacing = clampf(fmaxf(m, 0.5f) * 0.02f, 0.02f, 1.0f);
        // The turning asks for one sample per 0.21 radians or so (1 / 4.7619047). The larger
        // demand wins, so a tight curl gets enough samples even when it is short or far away.
        const u32 by_turn = (u32)floorf(theta * 4.7619047f), by_length = (u32)floorf(total / spacing);
        count = (by_turn > by_length ? by_turn : by_length) + 2;
        // At most 32 samples per point interval plus one: 3 points give 65.
        const u32 cap = 32 * n - 31;
        if (count > cap) count = cap;
    }
    // Running into the capacity lowers the density, not the length, because the samples are spread
    // over the full arc below.
    if (count > capacity) count = capacity;
    if (count < 2) {
        tctx_temp_end(&scratch.temp);
        return res;
    }
    vec3* pos = (vec3*)al->alloc(al->user, (u64)count * sizeof(vec3), 16, 0);
    f32* a_j = (f32*)al->alloc(al->user, (u64)count * 4, 16, 0);
    vec3* tan = (vec3*)al->alloc(al->user, (u64)count * sizeof(vec3), 16, 0);
    vec3* nrm = (vec3*)al->alloc(al->user, (u64)count * sizeof(vec3), 16, 0);
    // The walk index only moves forward, since the sample distances grow with j; this keeps the
    // resampling linear in dense_count + count.
    u32 walk = 0;
    for (u32 j = 0; j < count; ++j) {
        // The first sample lands on the tail and the last on the head: total 6 with 4 samples
        // gives 0, 2, 4, 6. The divisor is at least 1 because count is at least 2.
        const f32 a = (f32)j * total / (f32)(count - 1);
        a_j[j] = a;
        while (walk + 2 < dense_count && arc[walk + 1] < a) ++walk;
        const f32 span = arc[walk + 1] - arc[walk];
        // A dense step without length takes its start point instead of dividing by zero.
        const f32 f = span <= 1e-9f ? 0.0f : clampf((a - arc[walk]) / span, 0.0f, 1.0f);
        pos[j] = add(dense[walk], mul(sub(dense[walk + 1], dense[walk]), f));
    }
    for (u32 j = 0; j < count; ++j) {
        const u32 prev = j ? j - 1 : 0, next = j + 1 < count ? j + 1 : count - 1;
        // Central difference of the neighbouring samples. Where it vanishes, as at a hairpin, the
        // forward and backward differences are tried, then the previous tangent, and +z for the
        // first sample.
        vec3 t = sub(pos[next], pos[prev]);
        if (dot(t, t) < 1e-12f) t = sub(pos[next], pos[j]);
        if (dot(t, t) < 1e-12f) t = sub(pos[j], pos[prev]);
        if (dot(t, t) < 1e-12f) t = j ? tan[j - 1] : vec3{0, 0, 1};
        tan[j] = norm_or_zero(t);
    }
    vec3 r0 = perpendicular(tan[0]);
    // Starts from the normal the previous build ended with, projected square to the first tangent,
    // so that the ribbon's roll carries over instead of restarting from an arbitrary axis. When
    // the old normal is parallel to the tangent the projection vanishes and the perpendicular
    // stays.
    if (prm->previous.valid && dot(prm->previous.normal, prm->previous.normal) > 1e-8f) {
        const vec3 v = sub(prm->previous.normal, mul(tan[0], dot(prm->previous.normal, tan[0])));
        if (len(v) > 1e-6f) r0 = norm_or_zero(v);
    }
    nrm[0] = r0;
    // Carries the normal along by double reflection, which turns it no more about the tangent than
    // the curve requires. The first reflection maps the previous sample onto this one, the second
    // maps the reflected tangent onto this sample's tangent. A per-sample perpendicular would jump
    // where its axis switches.
    for (u32 j = 1; j < count; ++j) {
        vec3 r = nrm[j - 1];
        const vec3 e1 = sub(pos[j], pos[j - 1]);
        const f32 c1 = dot(e1, e1);
        // Coincident samples have no reflection plane, so the previous normal is kept and only
        // projected below.
        if (c1 >= 1e-12f) {
            const vec3 rl = sub(r, mul(e1, 2.0f * dot(e1, r) / c1));
            const vec3 tl = sub(tan[j - 1], mul(e1, 2.0f * dot(e1, tan[j - 1]) / c1));
            const vec3 e2 = sub(tan[j], tl);
            const f32 c2 = dot(e2, e2);
            r = c2 >= 1e-12f ? sub(rl, mul(e2, 2.0f * dot(e2, rl) / c2)) : rl;
        }
        // Removes the part along the tangent that rounding and the skipped reflections leave, so
        // errors do not build up over a long strip.
        r = sub(r, mul(tan[j], dot(r, tan[j])));
        nrm[j] = len(r) <= 1e-8f ? perpendicular(tan[j]) : norm_or_zero(r);
    }
    vec3 prev_side = {0, 0, 0};
    vec3 last_side = {0, 0, 0};
    u32 k = 0;  // the point interval holding the sample
    for (u32 j = 0; j < count; ++j) {
        const vec3 t = tan[j];
        const f32 u = a_j[j] / total;
        // The default side; the two orientation modes below replace it only where their own
        // direction is well defined.
        const vec3 frame = norm_or_zero(cross(t, nrm[j]));
        vec3 side = frame;
        if (prm->orientation == TRAIL_ORIENT_TAGS) {
            // Tags are blended by point index, taking u as evenly divided among the points: with 5
            // points, u = 0.6 gives x = 2.4, so 0.6 of tag 2 and 0.4 of tag 3.
            const f32 x = (f32)(n - 1) * u;
            u32 g0 = (u32)floorf(x);
            if (g0 > n - 1) g0 = n - 1;
            const u32 g1 = g0 + 1 < n ? g0 + 1 : n - 1;
            const f32 f = x - (f32)g0;
            vec3 g = add(mul(pts[g0].tag, 1.0f - f), mul(pts[g1].tag, f));
            // A zero tag, which is what points added without one carry, or a tag parallel to the
            // tangent leaves the frame's side in place.
            if (dot(g, g) > 1e-8f) {
                g = norm_or_zero(g);
                const vec3 c = cross(t, g);
                if (dot(c, c) > 1e-8f) side = norm_or_zero(c);
            }
        } else if (prm->orientation == TRAIL_ORIENT_CAMERA) {
            const vec3 dv = sub(prm->camera_position, pos[j]);
            const f32 dl = len(dv);
            const vec3 c0 = cross(t, dv);
            // len(c0) / dl is the sine of the angle between tangent and view direction. The weight
            // is 0 up to a sine of 0.05, 0.5 at 0.15 and 1 from 0.25, so a ribbon seen nearly end
            // on fades to the frame's side, where the camera-facing one would swing wildly.
            const f32 w = dl <= 1e-8f ? 0.0f : clampf(5.0f * len(c0) / dl - 0.25f, 0.0f, 1.0f);
            if (w > 0.0f) {
                const f32 cl = len(c0);
                vec3 c = mul(c0, 1.0f / (cl <= 1e-8f ? 1.0f : cl));
                // Both signs face the camera equally well; taking the one nearer to the frame's
                // side keeps the blend from cancelling out.
                if (dot(c, frame) < 0.0f) c = mul(c, -1.0f);
                vec3 b = add(mul(c, w), mul(frame, 1.0f - w));
                b = sub(b, mul(t, dot(b, t)));
                if (len(b) > 1e-6f) side = norm_or_zero(b);
            }
        }
        // A sign change between neighbours would cross the ribbon over itself. The comparison uses
        // the sides before twisting, because a twist may legitimately turn the side past 90
        // degrees.
        if (j > 0 && dot(side, prev_side) < 0.0f) side = mul(side, -1.0f);
        prev_side = side;
        if (prm->twist != 0.0f) {
            // Twist counts full turns from tail to head: 0.5 has rotated the side by 180 degrees
            // at u = 1.
            const f32 ang = prm->twist * 6.2831853f * u;
            side = add(mul(side, cosf(ang)), mul(cross(t, side), sinf(ang)));
        }
        // Width and colour: uniform Catmull-Rom of the points around the sample's interval.
        while (k < n - 2 && a_j[j] > arc[(k + 1) * TRAIL_SPLINE_STEPS]) ++k;  // a_j only grows
        // The interval is found by arc length, so width and colour reach a point's own value where
        // the ribbon passes that point, however unevenly the points are spaced.
        const f32 a0 = arc[k * TRAIL_SPLINE_STEPS], a1 = arc[(k + 1) * TRAIL_SPLINE_STEPS];
        const f32 f = a1 - a0 <= 1e-9f ? 0.0f : clampf((a_j[j] - a0) / (a1 - a0), 0.0f, 1.0f);
        const TrailPoint& q0 = pts[k == 0 ? 0 : k - 1];
        const TrailPoint& q1 = pts[k];
        const TrailPoint& q2 = pts[k + 1 < n ? k + 1 : n - 1];
        const TrailPoint& q3 = pts[k + 2 < n ? k + 2 : n - 1];
        const f32 width = uniform_cr(q0.width, q1.width, q2.width, q3.width, f);
        // The side vector stores half the width, since the ribbon extends to both sides of the
        // position. The tail and head scales are blended linearly by u.
        const f32 half = width * (prm->width_scale_tail + (prm->width_scale_head - prm->width_scale_tail) * u) * 0.5f;
        f32 col[4];
        for (u32 c = 0; c < 4; ++c) {
            const f32 v = uniform_cr(channel(q0.color, c), channel(q1.color, c), channel(q2.color, c),
                                     channel(q3.color, c), f);
            // Holding each channel between the values of the interval's two points removes the
            // spline's overshoot, which could otherwise give negative or overbright colours.
            const f32 lo_c = fminf(channel(q1.color, c), channel(q2.color, c));
            const f32 hi_c = fmaxf(channel(q1.color, c), channel(q2.color, c));
            col[c] = clampf(v, lo_c, hi_c);
        }
        col[3] = clampf(col[3], 0.0f, 1.0f);
        TrailSample& s = out[j];
        s.position = pos[j];
        // For a strip of length 6 and uv_length 2, TRAIL_UV_LENGTH runs 0..3 from the tail,
        // TRAIL_UV_FROM_HEAD runs -3..0 so that the head stays at 0, and the remaining mode
        // stretches 0..1 over the strip.
        s.u = prm->uv_mode == TRAIL_UV_LENGTH      ? a_j[j] / prm->uv_length
              : prm->uv_mode == TRAIL_UV_FROM_HEAD ? (a_j[j] - total) / prm->uv_length
                                                   : u;
        s.side = mul(side, half);
        s.zero = 0.0f;
        s.color = vec4{col[0], col[1], col[2], col[3]};
        last_side = side;
    }
    // If the last side opposes the one the previous build ended with, the whole strip is mirrored.
    // Flipping all samples together keeps them consistent with each other while avoiding a visible
    // swap of the ribbon's edges.
    if (prm->previous.valid && dot(norm_or_zero(last_side), prm->previous.side) < 0.0f) {
        for (u32 j = 0; j < count; ++j) out[j].side = mul(out[j].side, -1.0f);
        last_side = mul(last_side, -1.0f);
    }
    res.count = count;
    res.end = TrailEndState{nrm[count - 1], tan[count - 1], norm_or_zero(last_side), 1};
    tctx_temp_end(&scratch.temp);
    return res;
}

// Splits the points at each strip_start and appends the samples of every strip to out. The first
// point opens a strip whether flagged or not, which matters once older points have been dropped.
// Each strip starts from the end state of the one before, and the first from prm->previous; strips
// that yield nothing leave that state alone.
TrailBuildResult trail_build_samples(const TrailPoint* pts, u32 n, const TrailBuildParams* prm, TrailSample* out,
                                     u32 capacity) {
    TrailBuildResult res = {};
    TrailBuildParams p = *prm;
    u32 written = 0;
    u32 strips = 0;
    u32 start = 0;
    while (start < n) {
        u32 end = start + 1;
        while (end < n && !pts[end].strip_start) ++end;
        const u32 count = end - start;
        // written does not exceed capacity, because a strip is given only the room that is left;
        // the unsigned subtraction therefore cannot wrap.
        if (count >= 2 && capacity - written >= 2) {
            const TrailPoint* strip = pts + start;
            u32 strip_count = count;
            ScratchScope scratch;
            tctx_scratch_begin(&scratch, nullptr);
            if (strip[0].loop && count > 2) {
                f32 sum = 0.0f;
                for (u32 i = 1; i < count; ++i) sum += len(sub(strip[i].position, strip[i - 1].position));
                const f32 mean = sum / (f32)(count - 1);
                const f32 gap = len(sub(strip[count - 1].position, strip[0].position));
                // A loop is closed only when its ends are near each other, measured against the
                // strip's mean point spacing. A loop still being drawn, with a wide gap, stays
                // open.
                if (gap <= TRAIL_LOOP_GAP * mean && count + 1 <= TRAIL_LOOP_MAX_POINTS) {
                    TrailPoint* closed = (TrailPoint*)scratch.allocator.alloc(scratch.allocator.user,
                                                                              (u64)(count + 1) * sizeof(TrailPoint), 16, 0);
                    memcpy(closed, strip, count * sizeof(TrailPoint));
                    // Repeating the first point at the end closes the ring. The work is done on a
                    // scratch copy because the input is const, and that copy must live until the
                    // strip is built.
                    closed[count] = strip[0];
                    closed[count].strip_start = 0;
                    strip = closed;
                    strip_count = count + 1;
                }
            }
            const TrailBuildResult r = trail_strip_samples(strip, strip_count, &p, out + written, capacity - written);
            tctx_temp_end(&scratch.temp);
            if (r.count) {
                // The samples are drawn as one continuous run, so a quad also joins the two
                // strips. Zero sides on both of its ends collapse it to a line without area.
                if (strips > 0 && r.count > 1 && written > 0) {
                    out[written - 1].side = vec3{0, 0, 0};
                    out[written].side = vec3{0, 0, 0};
                }
                written += r.count;
                p.previous = r.end;
                res.end = r.end;
                ++strips;
            }
        }
        start = end;
    }
    res.count = written;
    return res;
}

u32 trail_build_samples_count(const TrailPoint* pts, u32 n, const TrailBuildParams* prm, TrailSample* out, u32 capacity) {
    return trail_build_samples(pts, n, prm, out, capacity).count;
}

// ---- The trail system

namespace {

// Handle 0 yields null; the functions taking a trail handle treat a null result as nothing to do.
Trail* trail_of(TrailSystem* s, u64 h) { return h ? (Trail*)handle_array_get(&s->trails, sizeof(Trail), h) : nullptr; }

void main_thread(const char* what) { QV_ASSERT_MSG(is_main_thread(), "%: main thread only", what); }

// The newest position is kept as the head even when it is too close to the last stored point to be
// stored itself, so the ribbon reaches it without filling the array with tiny steps.
void add_point(TrailSystem* s, u64 handle, const vec3* p, f32 w, const vec4* c, const vec3* tag) {
    Trail* t = trail_of(s, handle);
    if (!t) return;
    t->head = TrailPoint{*p, w, *c, tag ? *tag : vec3{0, 0, 0}, 0, 0};
    t->head_valid = 1;
    TrailPoint point = t->head;
    if (!t->cut_pending) {
        // The distance test is skipped after a cut: the first point of a new strip must be stored,
        // or its strip_start mark would be lost.
        if (t->point_count && len(sub(*p, t->points[t->point_count - 1].position)) < t->desc.min_distance) return;
    } else {
        point.strip_start = 1;
        point.loop = t->cut_looped ? 1u : 0u;
        t->cut_pending = 0;
    }
    // A full trail drops its oldest point. Points and ages are parallel arrays and have to be
    // shifted together.
    if (t->point_count == t->desc.max_points) {
        memmove(t->points, t->points + 1, (t->point_count - 1) * sizeof(TrailPoint));
        memmove(t->ages, t->ages + 1, (t->point_count - 1) * sizeof(f32));
        --t->point_count;
    }
    t->points[t->point_count] = point;
    t->ages[t->point_count] = 0.0f;
    ++t->point_count;
}

}  // namespace

TrailSystem* trail_system_create(const TrailSystemDesc* desc) {
    QV_ASSERT(desc && desc->alloc && desc->renderer);
    Allocator* al = desc->alloc;
    TrailSystem* s = (TrailSystem*)al->alloc(al->user, sizeof(TrailSystem), 16, 1);
    s->alloc = al;
    s->renderer = desc->renderer;
    s->max_trails = desc->max_trails ? desc->max_trails : 32;
    s->default_max_points = desc->default_max_points ? desc->default_max_points : 64;
    s->max_samples_total = desc->max_samples_total ? desc->max_samples_total : 8192;
    // Every trail gets an equal, fixed slice of the shared sample array: the defaults give 8192 /
    // 32 = 256 samples each.
    s->budget = s->max_samples_total / s->max_trails;
    QV_ASSERT_MSG(s->budget >= 8, TRAILS_MSG_BUDGET);
    handle_array_init(&s->trails, sizeof(Trail), s->max_trails, s->max_trails, al);
    GpuBufferDesc bd = {};
    bd.kind = 3;
    bd.usage = GPU_BUFFER_CPU_WRITE;
    bd.size = s->max_samples_total * (u32)sizeof(TrailSample);
    bd.stride = sizeof(TrailSample);
    bd.label = "trail samples";
    s->samples_buffer = gpu_make_buffer(&bd);
    // The CPU copy mirrors the GPU buffer's layout; trail_system_prepare builds into it and
    // uploads from it.
    s->samples = (TrailSample*)al->alloc(al->user, (u64)s->max_samples_total * sizeof(TrailSample), 16, 1);
    return s;
}

void trail_system_destroy(TrailSystem* s) {
    if (!s) return;
    Allocator* al = s->alloc;
    // The live trails lie contiguously in items, and their point arrays must be freed before the
    // handle array's own memory.
    for (u32 i = 0; i < s->trails.count; ++i) {
        Trail* t = (Trail*)s->trails.items + i;
        al->free(al->user, t->points);
        al->free(al->user, t->ages);
    }
    gpu_destroy_buffer(s->samples_buffer);
    al->free(al->user, s->samples);
    al->free(al->user, s->trails.memory);
    al->free(al->user, s);
}

RendererFeatureHandle trail_system_add_feature(TrailSystem* s, Renderer* r) {
    RendererFeatureDesc d = {};
    d.name = "trails";
    d.user_data = s;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = trail_system_record;
    // Registered beside the record callback; it reports work under the same conditions
    // trail_system_record draws by, so the two must change together.
    d.phase_extra[RENDERER_PHASE_HDR_TRANSPARENT] = (void*)trail_system_has_work;
    d.reads = RENDERER_READS_DEPTH;
    d.view_mask = 1;
    s->feature = renderer_add_feature(&r->features, &d);
    return s->feature;
}

void trail_system_remove_feature(TrailSystem* s, Renderer* r) {
    renderer_remove_feature(&r->features, s->feature);
    s->feature = 0;
}

// Fills in defaults for zero or negative settings, allocates the point arrays, makes a material of
// the trail's own with the blend state it asks for, and binds the material to the trail's slice of
// the sample buffer.
u64 trail_create(TrailSystem* sys, const TrailDesc* desc) {
    main_thread("trail_create");
    QV_ASSERT(sys && desc);
    TrailSystem* s = sys;
    TrailDesc d = *desc;
    if (!d.max_points) d.max_points = s->default_max_points;
    if (d.min_distance <= 0.0f) d.min_distance = 0.01f;
    if (d.width <= 0.0f) d.width = 1.0f;
    // Only an all-zero colour counts as unset; opaque black (0, 0, 0, 1) is kept.
    if (d.color.x == 0.0f && d.color.y == 0.0f && d.color.z == 0.0f && d.color.w == 0.0f) d.color = vec4{1, 1, 1, 1};
    // The description's colour is taken as sRGB and stored linear, alpha unchanged. Colours passed
    // to trail_add_point are stored as given, without this conversion.
    d.color = vec4{srgb_to_linear(d.color.x), srgb_to_linear(d.color.y), srgb_to_linear(d.color.z), d.color.w};
    if (d.uv_length <= 0.0f) d.uv_length = 1.0f;
    if (d.width_scale_head <= 0.0f) d.width_scale_head = 1.0f;
    if (d.width_scale_tail <= 0.0f) d.width_scale_tail = 1.0f;
    // Kept below 1 because trail_system_prepare divides by 1 - fade_start.
    d.fade_start = clampf(d.fade_start, 0.0f, 0.99f);
    // A zero scale in both x and y is read as unset and replaced by scale 1 and offset 0.
    if (d.tex_mul_add.x == 0.0f && d.tex_mul_add.y == 0.0f) d.tex_mul_add = vec4{1, 1, 0, 0};
    if (d.tex_mul_add2.x == 0.0f && d.tex_mul_add2.y == 0.0f) d.tex_mul_add2 = vec4{1, 1, 0, 0};
    Trail t = {};
    t.desc = d;
    Allocator* al = s->alloc;
    t.points = (TrailPoint*)al->alloc(al->user, (u64)d.max_points * sizeof(TrailPoint), 16, 1);
    t.ages = (f32*)al->alloc(al->user, (u64)d.max_points * 4, 16, 1);
    Renderer* r = s->renderer;
    // A working copy of the shared description, so that this trail's blend and depth settings do
    // not leak into other trails.
    MaterialDesc* md = (MaterialDesc*)al->alloc(al->user, sizeof(MaterialDesc), 16, 0);
    *md = *trail_material_desc();
    if (!gpu_bindless_supported()) md->pipeline = *trail_per_binding_desc();
    md->is_gbuffer = renderer_gbuffer_enabled(r);
    md->is_taau = r->temporal_upscaler_active;
    md->pipeline.depth_test = 1;
    // Ribbons are hidden by nearer geometry but write no depth, and with culling off they show
    // from both sides.
    md->pipeline.depth_write = 0;
    md->pipeline.cull_mode = GPU_CULL_NONE;
    md->is_transparent = 1;
    GpuBlendState& b = md->pipeline.blend;
    b.enabled = 1;
    b.op = b.op_alpha = GPU_BLEND_OP_ADD;
    // multiply takes precedence over additive. It scales what is already there by the source
    // colour: 0.5 over 0.8 leaves 0.4. Both of these modes keep the target's alpha.
    if (d.multiply) {
        b.src_factor = GPU_BLEND_ZERO, b.dst_factor = GPU_BLEND_SRC_COLOR;
        b.src_factor_alpha = GPU_BLEND_ZERO, b.dst_factor_alpha = GPU_BLEND_ONE;
    } else if (d.additive) {
        b.src_factor = GPU_BLEND_SRC_ALPHA, b.dst_factor = GPU_BLEND_ONE;
        b.src_factor_alpha = GPU_BLEND_ZERO, b.dst_factor_alpha = GPU_BLEND_ONE;
    } else {
        b.src_factor = GPU_BLEND_SRC_ALPHA, b.dst_factor = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
        b.src_factor_alpha = GPU_BLEND_ONE, b.dst_factor_alpha = GPU_BLEND_ONE_MINUS_SRC_ALPHA;
    }
    t.material = renderer_create_material(r, md);
    al->free(al->user, md);
    const u64 handle = handle_array_add(&s->trails, sizeof(Trail), &t);
    Trail* tr = trail_of(s, handle);
    // The slice follows from the low 32 bits of the handle: 3 with a budget of 256 starts at
    // sample 768. It has to be set on the array's element, since t was only the local value handed
    // to it.
    tr->sample_first = (u32)handle * s->budget;
    tr->sample_budget = s->budget;
    RendererMaterials* m = &r->materials;
    material_set_buffer(m, tr->material, "_TrailSamples", s->samples_buffer.id);
    const vec4 white = {1, 1, 1, 1};
    material_set_vec4(m, tr->material, "tint", &white);
    material_set_float(m, tr->material, "multiply", d.multiply ? 1.0f : 0.0f);
    material_set_vec4(m, tr->material, "tex_mul_add", &d.tex_mul_add);
    material_set_vec4(m, tr->material, "tex_mul_add2", &d.tex_mul_add2);
    material_set_float(m, tr->material, "layer2_weight", 0.0f);
    material_set_float(m, tr->material, "depth_falloff", d.depth_falloff);
    // Must agree with the offset trail_system_prepare builds at, or the trail would read another
    // one's samples.
    material_set_uint(m, tr->material, "sample_base", tr->sample_first);
    if (d.albedo.generation) material_set_texture(m, tr->material, "albedo", d.albedo);
    // The second layer's weight stays at 0 unless a second texture is given.
    if (d.albedo2.generation) {
        material_set_texture(m, tr->material, "albedo2", d.albedo2);
        material_set_float(m, tr->material, "layer2_weight", d.layer2_weight);
    }
    tr->tex_mul_add = d.tex_mul_add;
    tr->tex_mul_add2 = d.tex_mul_add2;
    tr->material_ready = 1;
    return handle;
}

void trail_add_point(TrailSystem* s, u64 trail, const vec3* p, f32 w, const vec4* c) {
    main_thread("trail_add_point");
    add_point(s, trail, p, w, c, nullptr);
}

void trail_add_point_tagged(TrailSystem* s, u64 trail, const vec3* p, const vec3* tag, f32 w, const vec4* c) {
    main_thread("trail_add_point");
    Trail* t = trail_of(s, trail);
    if (!t) return;
    t->pending_tag = *tag;
    t->tag_pending = 1;
    add_point(s, trail, p, w, c, tag);
    t = trail_of(s, trail);
    t->tag_pending = 0;
}

void trail_add_point_default_colour(TrailSystem* s, u64 trail, const vec3* p, f32 w) {
    Trail* t = trail_of(s, trail);
    // The colour was already made linear by trail_create.
    if (t) trail_add_point(s, trail, p, w, &t->desc.color);
}

void trail_add_point_tagged_default_colour(TrailSystem* s, u64 trail, const vec3* p, const vec3* tag, f32 w) {
    Trail* t = trail_of(s, trail);
    if (t) trail_add_point_tagged(s, trail, p, tag, w, &t->desc.color);
}

// Stores nothing yet: the next point added opens the new strip and takes the loop flag, which thus
// applies to the strip after the cut. Dropping the head keeps the old strip from reaching past its
// last stored point.
static void cut(TrailSystem* s, u64 trail, b32 looped) {
    if (Trail* t = trail_of(s, trail)) {
        t->cut_pending = 1;
        t->cut_looped = looped;
        t->head_valid = 0;
    }
}

void trail_cut(TrailSystem* s, u64 trail) {
    main_thread("trail_cut");
    cut(s, trail, 0);
}

void trail_cut_looped(TrailSystem* s, u64 trail) {
    main_thread("trail_cut_looped");
    cut(s, trail, 1);
}

void trail_clear(TrailSystem* s, u64 trail) {
    main_thread("trail_clear");
    if (Trail* t = trail_of(s, trail)) {
        t->point_count = 0;
        t->head_valid = 0;
        // Forgets the last orientation, so that new points do not inherit the roll of the ribbon
        // that was cleared.
        t->end = TrailEndState{};
    }
}

void trail_destroy(TrailSystem* s, u64 trail) {
    main_thread("trail_destroy");
    Trail* t = trail_of(s, trail);
    if (!t) return;
    // The arrays are freed first, while t still refers to a live element.
    s->alloc->free(s->alloc->user, t->points);
    s->alloc->free(s->alloc->user, t->ages);
    handle_array_remove(&s->trails, sizeof(Trail), trail);
}

Trail* trail_get(TrailSystem* s, u64 trail) { return trail_of(s, trail); }

// Advances texture scrolling and point ages by dt and marks every trail as not built, so it has to
// run before trail_system_prepare in a frame. Off the main thread it returns without doing
// anything, unlike the functions that assert.
void trail_system_update_uv_scroll(TrailSystem* s, f32 dt) {
    if (!s || !is_main_thread()) return;
    for (u32 i = 0; i < s->trails.count; ++i) {
        Trail* t = (Trail*)s->trails.items + i;
        const TrailDesc& d = t->desc;
        if (t->material_ready && (d.uv_scroll.x != 0.0f || d.uv_scroll.y != 0.0f || d.uv_scroll2.x != 0.0f ||
                                  d.uv_scroll2.y != 0.0f)) {
            const vec4 a = {t->tex_mul_add.x, t->tex_mul_add.y, t->tex_mul_add.z + d.uv_scroll.x * dt,
                            t->tex_mul_add.w + d.uv_scroll.y * dt};
            const vec4 b = {t->tex_mul_add2.x, t->tex_mul_add2.y, t->tex_mul_add2.z + d.uv_scroll2.x * dt,
                            t->tex_mul_add2.w + d.uv_scroll2.y * dt};
            // The material is written only when the offset changed, which skips a layer without
            // scrolling and a dt of 0.
            if (memcmp(&a, &t->tex_mul_add, sizeof a) != 0) {
                t->tex_mul_add = a;
                material_set_vec4(&s->renderer->materials, t->material, "tex_mul_add", &a);
            }
            if (memcmp(&b, &t->tex_mul_add2, sizeof b) != 0) {
                t->tex_mul_add2 = b;
                material_set_vec4(&s->renderer->materials, t->material, "tex_mul_add2", &b);
            }
        }
        // A trail with 0 built samples is not drawn until trail_system_prepare builds it again.
        t->built = 0;
        if (d.life > 0.0f && t->point_count) {
            for (u32 k = 0; k < t->point_count; ++k) t->ages[k] += dt;
            // Points are appended with age 0 and all age by the same dt, so the oldest come first
            // and the expired ones form a prefix. A life of 0 or less disables expiry.
            u32 drop = 0;
            while (drop < t->point_count && t->ages[drop] > d.life) ++drop;
            if (drop) {
                memmove(t->points, t->points + drop, (t->point_count - drop) * sizeof(TrailPoint));
                memmove(t->ages, t->ages + drop, (t->point_count - drop) * sizeof(f32));
                t->point_count -= drop;
            }
        }
    }
}

// Rebuilds every trail's samples for this camera and uploads them; the camera matters for the
// automatic sample count and for TRAIL_ORIENT_CAMERA. Trails with fewer than two points, head
// included, keep built at 0 and are not drawn.
void trail_system_prepare(TrailSystem* s, const Camera* camera) {
    main_thread("trail_system_prepare");
    if (!s || !camera) return;
    u32 high = 0;
    for (u32 i = 0; i < s->trails.count; ++i) {
        Trail* t = (Trail*)s->trails.items + i;
        t->built = 0;
        const u32 n = t->point_count + (t->head_valid ? 1u : 0u);
        if (n < 2) continue;
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        TrailPoint* pts = (TrailPoint*)scratch.allocator.alloc(scratch.allocator.user, (u64)n * sizeof(TrailPoint), 16, 0);
        // The build works on a copy, so the loop flag and the age fade below leave the stored
        // points untouched.
        memcpy(pts, t->points, t->point_count * sizeof(TrailPoint));
        if (t->head_valid) pts[t->point_count] = t->head;
        if (t->desc.looped) pts[0].loop = 1;
        if (t->desc.fade_over_age && t->desc.life > 0.0f) {
            const f32 f = t->desc.fade_start;
            for (u32 k = 0; k < t->point_count; ++k) {
                // With life 2 and fade_start 0.5, a point aged 1.5 gives (0.75 - 0.5) / 0.5 = 0.5
                // and loses half its alpha. The head has no age and keeps its full alpha.
                const f32 x = clampf((t->ages[k] / t->desc.life - f) / (1.0f - f), 0.0f, 1.0f);
                pts[k].color.w *= 1.0f - x;
            }
        }
        TrailBuildParams p = {};
        p.camera_position = camera->pos;
        p.orientation = t->desc.orientation;
        p.uv_mode = t->desc.uv_mode;
        p.uv_length = t->desc.uv_length;
        p.twist = t->desc.twist;
        p.samples_per_segment = t->desc.samples_per_segment;
        p.width_scale_head = t->desc.width_scale_head;
        p.width_scale_tail = t->desc.width_scale_tail;
        p.previous = t->end;
        const TrailBuildResult r = trail_build_samples(pts, n, &p, s->samples + t->sample_first, t->sample_budget);
        tctx_temp_end(&scratch.temp);
        t->built = r.count;
        if (r.count) {
            // The end state is replaced only when samples were made, so a frame without any keeps
            // the orientation for the next build.
            t->end = r.end;
            t->end.valid = 1;
            const u32 end = t->sample_first + t->sample_budget;
            if (end > high) high = end;
        }
    }
    // One upload from the start of the buffer up to the end of the highest slice built, which
    // includes any slices below it that were not rebuilt.
    if (high) gpu_update_buffer(s->samples_buffer, s->samples, high * (u32)sizeof(TrailSample));
}

b32 trail_system_has_work(void* user) {
    TrailSystem* s = (TrailSystem*)user;
    for (u32 i = 0; i < s->trails.count; ++i) {
        const Trail* t = (const Trail*)s->trails.items + i;
        if (t->built > 1 && t->material_ready) return 1;
    }
    return 0;
}

void trail_system_record(Renderer* r, void* phase_context, void* user) {
    (void)phase_context;
    TrailSystem* s = (TrailSystem*)user;
    for (u32 i = 0; i < s->trails.count; ++i) {
        const Trail* t = (const Trail*)s->trails.items + i;
        // A single sample spans no quad, and the vertex count below would be 0.
        if (t->built <= 1 || !t->material_ready) continue;
        GpuBindings b = {};
        if (!renderer_bind_material(r, t->material, &b)) continue;
        const u32 base_instance = 0;
        gpu_set_push_constants(&base_instance, 4);
        // Six vertices, two triangles, per pair of neighbouring samples: 5 samples draw 24
        // vertices.
        gpu_draw(6 * (t->built - 1), 1);
    }
}
