// The clip writer and its bit-width search.
#include "qv/src/engine/import/anim_clip.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/thread_context.h"

// Codes 1 to 23 are bits per component. Code 24 stores the float's own 32 bits, and code 0 stores
// nothing and decodes to the segment's minimum.
#define CODE_RAW 24u
// Larger than any real code, so a missing track compares as already full and does not win a search
// for the lowest code.
#define NOT_ANIMATED 255u
#define INV255 0.003921569f

// Indexed by track % 3. Joint j owns tracks 3j (translation), 3j + 1 (rotation) and 3j + 2
// (scale).
static const f32 k_defaults[3] = {0.0f, 0.0f, 1.0f};

// Scale is uniform and keeps x alone. Rotation keeps x, y and z, and its w is rebuilt on decoding.
static u32 track_comps(u32 track) { return track % 3 == 2 ? 1u : 3u; }

// Samples are stored track by track: with N = 10, sample 3 of track 2 is element 23. N must be the
// current stride, which shrinks when the loop sample is dropped.
static f32 sample_comp(const AnimClipWriter* w, u32 track, u32 s, u32 c) {
    return (&w->samples[(u64)track * w->N + s].x)[c];
}

// Returns the last segment that starts at or before the sample: with starts 0, 20, 40, sample 20
// is in segment 1. The starts must ascend from 0.
static u32 segment_of(const AnimClipWriter* w, u32 sample) {
    u32 g = 0;
    while (g + 1 < w->G && w->seg_starts[g + 1] <= sample) ++g;
    return g;
}

// Cuts N samples into segments of 16 and spreads a short remainder over the others, one sample at
// a time from the front. N = 40 gives 16, 16 and 8 left over, so two segments of 20; N = 33 gives
// 17 and 16. The sizes array needs room for (N + 15) / 16 entries, because the remainder's slot
// may be counted before it is dropped.
u32 anim_clip_segment_sizes(u32 N, u32* sizes) {
    if (N < 32) {
        sizes[0] = N;
        return 1;
    }
    u32 G0 = (N + 15) / 16;
    for (u32 g = 0; g + 1 < G0; ++g) sizes[g] = 16;
    u32 last = N - 16 * (G0 - 1);
    if (last > 15 * (G0 - 1)) {
        sizes[G0 - 1] = last;
        return G0;
    }
    for (u32 i = 0; i < last; ++i) sizes[i % (G0 - 1)] += 1;
    return G0 - 1;
}

// The quantised integer of v in `bits` bits against the component's clip and segment ranges.
static u32 quantize(const AnimClipWriter* w, u32 comp, u32 g, u32 bits, f32 v) {
    // Two normalisations follow: first to the clip's minimum and extent, then to the segment's
    // byte pair (minimum, extent), which is itself a fraction of the clip range. A flat range
    // gives 0 instead of a division by zero, and the clamps keep the result within the bit width.
    f32 m = w->clip_ranges[2 * comp], e = w->clip_ranges[2 * comp + 1];
    const u8* r = &w->seg_ranges[((u64)g * w->C + comp) * 2];
    f32 u = e <= 1e-12f ? 0.0f : fminf(fmaxf((v - m) / e, 0.0f), 1.0f);
    f32 wv = (f32)r[1] * INV255 <= 1e-12f ? 0.0f : fminf(fmaxf((u - (f32)r[0] * INV255) * (254.99998f / (f32)r[1]), 0.0f), 1.0f);
    f32 steps = (f32)((1ull << bits) - 1);
    return (u32)(wv * steps + 0.5f);
}

// Gives the value a reader would get for this code without any stream being written: it quantises
// source_value and decodes it at once. With clip range 0 to 2, segment bytes 51 and 102 and code
// 2, the value 1.0 sits at 0.75 of the segment, becomes step 2 of 3 and decodes to about 0.933.
f32 anim_clip_decode_component(const AnimClipWriter* w, u32 comp, u32 sample, u8 code, f32 source_value) {
    if (code >= CODE_RAW) return source_value;
    u32 g = segment_of(w, sample);
    f32 m = w->clip_ranges[2 * comp], e = w->clip_ranges[2 * comp + 1];
    const u8* r = &w->seg_ranges[((u64)g * w->C + comp) * 2];
    // The reader's own arithmetic (animation_dequantize), so errors measure what it will decode.
    f32 q_term = 0.0f;
    if (code > 0) {
        u32 q = quantize(w, comp, g, code, source_value);
        f32 inv_steps = 1.0f / (f32)((1ull << code) - 1);
        q_term = (f32)r[1] * INV255 * inv_steps * (f32)q;
    }
    return m + e * ((f32)r[0] * INV255 + q_term);
}

// ---------------------------------------------------------------------------
// Transforms of the search

struct Xf {
    vec3 t;
    quat q;
    f32 s;
};

// Normalises the quaternion first, so its length does not affect the result. A zero or NaN length
// gives the zero vector.
static vec3 rotate(quat q, vec3 p) {
    f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(len > 0.0f)) return {0, 0, 0};
    f32 x = q.x / len, y = q.y / len, z = q.z / len, ww = q.w / len;
    // p + 2w (u x p) + 2 u x (u x p)
    f32 cx = y * p.z - z * p.y, cy = z * p.x - x * p.z, cz = x * p.y - y * p.x;
    f32 dx = y * cz - z * cy, dy = z * cx - x * cz, dz = x * cy - y * cx;
    return {p.x + 2 * (ww * cx + dx), p.y + 2 * (ww * cy + dy), p.z + 2 * (ww * cz + dz)};
}

static vec3 apply(const Xf& x, vec3 p) {
    vec3 r = rotate(x.q, p);
    return {r.x * x.s + x.t.x, r.y * x.s + x.t.y, r.z * x.s + x.t.z};
}

// Applying the result equals applying c and then p, so c is the child. The quaternion product is
// not normalised here because rotate does that.
static Xf compose(const Xf& p, const Xf& c) {
    vec3 r = rotate(p.q, c.t);
    Xf o;
    o.t = {p.t.x + r.x * p.s, p.t.y + r.y * p.s, p.t.z + r.z * p.s};
    o.q = animation_quat_mul(p.q, c.q);
    o.s = p.s * c.s;
    return o;
}

// Returns the largest distance between the images of three points, one on each axis at distance d.
// One point would not do: a rotation about its own axis leaves it in place.
static f32 point_error(const Xf& a, const Xf& b, f32 d) {
    f32 worst = 0.0f;
    vec3 pts[3] = {{d, 0, 0}, {0, d, 0}, {0, 0, d}};
    for (const vec3& p : pts) {
        vec3 x = apply(a, p), y = apply(b, p);
        f32 dx = x.x - y.x, dy = x.y - y.y, dz = x.z - y.z;
        worst = fmaxf(worst, sqrtf(dx * dx + dy * dy + dz * dz));
    }
    return worst;
}

// The raw local transform of joint j at sample s, with the animated tracks of `decode` decoded by
// codes (decode: bit k for kind k; codes null means nothing decoded).
static Xf local_xf(const AnimClipWriter* w, u32 j, u32 s, const u8* codes, u32 decode) {
    Xf x;
    vec4 t = w->samples[(u64)(3 * j) * w->N + s];
    vec4 q = w->samples[(u64)(3 * j + 1) * w->N + s];
    vec4 sc = w->samples[(u64)(3 * j + 2) * w->N + s];
    x.t = {t.x, t.y, t.z};
    x.q = {q.x, q.y, q.z, q.w};
    x.s = sc.x;
    if (!codes) return x;
    for (u32 k = 0; k < 3; ++k) {
        u32 track = 3 * j + k;
        i32 a = w->track_anim[track];
        // Absent and constant tracks have no code and keep their raw value, as do the kinds the
        // mask leaves out.
        if (a < 0 || !(decode & (1u << k))) continue;
        u8 code = codes[a];
        u32 c0 = w->track_comp[track];
        if (k == 0) {
            x.t.x = anim_clip_decode_component(w, c0, s, code, t.x);
            x.t.y = anim_clip_decode_component(w, c0 + 1, s, code, t.y);
            x.t.z = anim_clip_decode_component(w, c0 + 2, s, code, t.z);
        } else if (k == 1) {
            f32 qx = anim_clip_decode_component(w, c0, s, code, q.x);
            f32 qy = anim_clip_decode_component(w, c0 + 1, s, code, q.y);
            f32 qz = anim_clip_decode_component(w, c0 + 2, s, code, q.z);
            // w is rebuilt from the decoded x, y and z as for a reader, so the measured error
            // includes that step even at the raw code.
            x.q = animation_quat_from_xyz(qx, qy, qz);
        } else {
            x.s = anim_clip_decode_component(w, c0, s, code, sc.x);
        }
    }
    return x;
}

// Chain of j from its root down into w->chain; returns its length.
static u32 chain_of(const AnimClipWriter* w, u32 j, u32* out) {
    // The buffer must hold J entries. The length limit also ends the walk when the parents form a
    // loop.
    u32 tmp_len = 0;
    u32 n = j;
    // Walk up at most J joints, then reverse into root-first order.
    while (tmp_len < w->J) {
        out[tmp_len++] = n;
        i32 p = w->parents[n];
        // A parent index outside the joint range marks a root, just as a negative one does.
        if (p < 0 || (u32)p >= w->J) break;
        n = (u32)p;
    }
    for (u32 i = 0; i < tmp_len / 2; ++i) {
        u32 t = out[i];
        out[i] = out[tmp_len - 1 - i];
        out[tmp_len - 1 - i] = t;
    }
    return tmp_len;
}

// Composes the local transforms root first; L must be at least 1. Passing L - 1 gives the
// transform of the last joint's parent.
static Xf model_xf(const AnimClipWriter* w, const u32* chain, u32 L, u32 s, const u8* codes) {
    Xf m = local_xf(w, chain[0], s, codes, 7);
    for (u32 i = 1; i < L; ++i) m = compose(m, local_xf(w, chain[i], s, codes, 7));
    return m;
}

// The error functions measure the segment in w->seg, so it must be set first, and the codes passed
// to them must belong to that same segment.
static void seg_range(const AnimClipWriter* w, u32* first, u32* end) {
    *first = w->seg_starts[w->seg];
    *end = w->seg_starts[w->seg + 1];
}

// Decodes this one track and leaves the joint's others raw, so the error is the track's own, in
// the joint's local space, at its worst sample of the segment.
static f32 track_error(const AnimClipWriter* w, u32 track, const u8* codes) {
    u32 j = track / 3, a, b;
    seg_range(w, &a, &b);
    f32 worst = 0.0f;
    for (u32 s = a; s < b; ++s) {
        Xf raw = local_xf(w, j, s, nullptr, 0);
        Xf dec = local_xf(w, j, s, codes, 1u << (track % 3));
        worst = fmaxf(worst, point_error(raw, dec, w->D[j]));
    }
    return worst;
}

// Chain error of joint j with the segment codes `codes`; chain buffer given by the caller.
static f32 chain_error(const AnimClipWriter* w, u32 j, const u8* codes, u32* chain) {
    // The chain buffer is overwritten on every call. Callers that are walking a chain must
    // therefore pass a different buffer, which is why Search carries two.
    u32 L = chain_of(w, j, chain), a, b;
    seg_range(w, &a, &b);
    f32 worst = 0.0f;
    for (u32 s = a; s < b; ++s) {
        Xf raw = model_xf(w, chain, L, s, nullptr);
        Xf dec = model_xf(w, chain, L, s, codes);
        worst = fmaxf(worst, point_error(raw, dec, w->D[j]));
    }
    return worst;
}

// ---------------------------------------------------------------------------
// The search

struct Search {
    AnimClipWriter* w;
    f32 T;
    u32 A;
    u32* chain;    // of the joint being searched (root first)
    u32 L;
    // Holds 2 * J entries: chain_error overwrites the first J, and budget_cycles keeps its budget
    // vector in the second J.
    u32* scratch_chain;
    u8* work;      // permutation work copy
    u8* best;      // best codes of a search
};

static u8 code_of(const AnimClipWriter* w, const u8* codes, u32 track) {
    i32 a = w->track_anim[track];
    return a < 0 ? (u8)NOT_ANIMATED : codes[a];
}

// Joint increment search on `codes` (changed in place when a split wins).
static void joint_increment(Search* S, u32 k, u32 budget, f32 E, u8* codes) {
    // Tries the ways to split exactly `budget` code steps between rotation, translation and scale.
    // A budget of 1 gives at most three trials, fewer when a kind is not animated or would pass
    // the raw code. Trials are scored on joint k's own chain, while E comes from the joint being
    // searched.
    AnimClipWriter* w = S->w;
    i32 at = w->track_anim[3 * k], ar = w->track_anim[3 * k + 1], as = w->track_anim[3 * k + 2];
    u32 t0 = at >= 0 ? codes[at] : 0, r0 = ar >= 0 ? codes[ar] : 0, s0 = as >= 0 ? codes[as] : 0;
    f32 best = E;
    i32 bt = -1, br = -1, bs = -1;
    for (u32 dr = 0; dr <= budget; ++dr) {
        if (dr > 0 && (ar < 0 || r0 + dr > CODE_RAW)) break;
        for (u32 dt = 0; dr + dt <= budget; ++dt) {
            if (dt > 0 && (at < 0 || t0 + dt > CODE_RAW)) break;
            u32 ds = budget - dr - dt;
            // This skips rather than stops, because a larger dt leaves fewer steps for scale and
            // may fit. The two breaks above can stop, since their counts only grow.
            if (ds > 0 && (as < 0 || s0 + ds > CODE_RAW)) continue;
            if (at >= 0) codes[at] = (u8)(t0 + dt);
            if (ar >= 0) codes[ar] = (u8)(r0 + dr);
            if (as >= 0) codes[as] = (u8)(s0 + ds);
            f32 e = chain_error(w, k, codes, S->scratch_chain);
            // The codes go back to their start values so that the next trial is measured from the
            // same base.
            if (at >= 0) codes[at] = (u8)t0;
            if (ar >= 0) codes[ar] = (u8)r0;
            if (as >= 0) codes[as] = (u8)s0;
            if (e < best) {
                best = e;
                bt = (i32)(t0 + dt);
                br = (i32)(r0 + dr);
                bs = (i32)(s0 + ds);
            }
        }
    }
    // No split beat E, so the codes stay as they came. A winning split sets bt to zero or more
    // even when translation is not animated.
    if (bt < 0) return;
    if (at >= 0) codes[at] = (u8)bt;
    if (ar >= 0) codes[ar] = (u8)br;
    if (as >= 0) codes[as] = (u8)bs;
}

// Steps v to the next arrangement in ascending order, or returns 0 and leaves it alone when it is
// the last. Equal values are not swapped with each other, so {0, 0, 1} goes to {0, 1, 0}, then {1,
// 0, 0}, then ends.
static b32 next_permutation(u32* v, u32 n) {
    if (n < 2) return 0;
    u32 i = n - 1;
    while (i > 0 && v[i - 1] >= v[i]) --i;
    if (i == 0) return 0;
    u32 j = n - 1;
    while (v[j] <= v[i - 1]) --j;
    u32 t = v[i - 1];
    v[i - 1] = v[j];
    v[j] = t;
    for (u32 a = i, b = n - 1; a < b; ++a, --b) {
        t = v[a];
        v[a] = v[b];
        v[b] = t;
    }
    return 1;
}

// Returns the best error; *found and S->best hold the codes when it is below E.
static f32 permutation_search(Search* S, u32 j, u32* budget, f32 E, const u8* cur, b32* found) {
    AnimClipWriter* w = S->w;
    f32 best = E;
    *found = 0;
    do {
        // Each arrangement starts again from cur. Within one arrangement the joints are handled
        // root first, and later joints see the codes raised for earlier ones.
        memcpy(S->work, cur, S->A);
        for (u32 i = 0; i < S->L; ++i)
            if (budget[i] > 0) joint_increment(S, S->chain[i], budget[i], E, S->work);
        // In this do loop, continue still evaluates the condition, so the next arrangement is
        // drawn. Unchanged codes need no second measurement.
        if (memcmp(S->work, cur, S->A) == 0) continue;
        f32 e = chain_error(w, j, S->work, S->scratch_chain);
        if (e < best) {
            best = e;
            memcpy(S->best, S->work, S->A);
            *found = 1;
            if (e < S->T) return e;
        }
    } while (next_permutation(budget, S->L));
    return best;
}

// Lowers joint j's chain error by adding small budgets of code steps along its chain. One cycle
// runs trials worth one to three steps, all from the same start codes; the best result becomes the
// start of the next cycle. It stops once the error is below the threshold or a cycle brings no
// gain.
static void budget_cycles(Search* S, u32 j, f32 E, u8* codes, u8* cycle_best, u8* start) {
    f32 E_start = E, best_err = E;
    memcpy(cycle_best, codes, S->A);
    u32 L = S->L;
    u32* vec = S->scratch_chain + S->w->J;  // the budget vector, L entries
    for (;;) {
        f32 R = E;
        memcpy(start, codes, S->A);
        b32 done = 0;
        for (u32 trial = 1; trial <= 6 && !done; ++trial) {
            // Trials that touch two or three joints need a chain that long. L is unsigned, so L -
            // 2 would wrap round for a single joint.
            if ((trial == 3 || trial == 5) && L < 2) continue;
            if (trial == 6 && L < 3) continue;
            memset(vec, 0, (u64)L * 4);
            switch (trial) {
                case 1: vec[L - 1] = 1; break;
                case 2: vec[L - 1] = 2; break;
                case 3: vec[L - 2] = vec[L - 1] = 1; break;
                case 4: vec[L - 1] = 3; break;
                case 5: vec[L - 2] = 2, vec[L - 1] = 1; break;
                default: vec[L - 3] = vec[L - 2] = vec[L - 1] = 1; break;
            }
            b32 found = 0;
            // The search compares with E, the error at the start of the cycle, so what it finds
            // can still be worse than an earlier trial's result. The test against R rejects that.
            f32 e = permutation_search(S, j, vec, E, start, &found);
            if (found && e < R) {
                memcpy(cycle_best, S->best, S->A);
                best_err = e;
                if (e < S->T) done = 1;
                else R = e;
            }
        }
        if (done) break;
        if (R >= E) break;
        E = R;
        memcpy(codes, cycle_best, S->A);
        if (E < S->T) break;
    }
    // Leaving through `done` skips the copy inside the loop, so the winning codes are taken over
    // here. Without any gain the caller's codes stay untouched.
    if (best_err < E_start) memcpy(codes, cycle_best, S->A);
}

// The fallback when budgets were not enough. It goes from joint j up to the root and raises one
// code at a time until the chain error is below the threshold or the joint has nothing left to
// raise.
static void greedy(Search* S, u32 j, u8* codes) {
    AnimClipWriter* w = S->w;
    f32 E = chain_error(w, j, codes, S->scratch_chain);
    while (E >= S->T) {
        b32 all_saturated = 1;
        for (u32 pos = S->L; pos-- > 0;) {
            u32 k = S->chain[pos];
            i32 at = w->track_anim[3 * k], ar = w->track_anim[3 * k + 1], as = w->track_anim[3 * k + 2];
            u8 bt = code_of(w, codes, 3 * k), br = code_of(w, codes, 3 * k + 1), bs = code_of(w, codes, 3 * k + 2);
            f32 bestE = E;
            b32 saturated = 0;
            while (E >= S->T) {
                u32 t = code_of(w, codes, 3 * k), r = code_of(w, codes, 3 * k + 1), s = code_of(w, codes, 3 * k + 2);
                // Picks the lowest code of the joint: rotation wins a tie with translation, and
                // scale must be strictly lower. Codes 3, 5, 4 for translation, rotation and scale
                // pick translation.
                i32 pick = (r <= t && ar >= 0) ? ar : at;
                u32 pc = (r <= t && ar >= 0) ? r : t;
                if (s < pc) {
                    pick = as;
                    pc = s;
                }
                if (pc >= CODE_RAW || pick < 0) {
                    saturated = 1;
                    break;
                }
                // When translation and rotation are level and scale is full or missing,
                // translation takes the step instead of rotation.
                if (t == r && t < CODE_RAW && s >= CODE_RAW && at >= 0)
                    codes[at] += 1;
                else
                    codes[pick] += 1;
                // One more bit can also raise the error, so the best codes seen are remembered
                // separately from the current ones.
                E = chain_error(w, j, codes, S->scratch_chain);
                if (E < bestE) {
                    bestE = E;
                    bt = code_of(w, codes, 3 * k);
                    br = code_of(w, codes, 3 * k + 1);
                    bs = code_of(w, codes, 3 * k + 2);
                }
            }
            // Steps past the joint's best point are undone before the next joint is tried, and E
            // goes back to the matching error.
            if (at >= 0) codes[at] = bt;
            if (ar >= 0) codes[ar] = br;
            if (as >= 0) codes[as] = bs;
            E = bestE;
            if (!saturated) all_saturated = 0;
            if (E < S->T) return;
        }
        if (all_saturated) return;
    }
}

// Chooses a code for each animated track in each segment. The clip ranges, segment ranges, segment
// starts and initial codes must be in place; the result is left in w->codes. A source threshold of
// zero or less means one is derived from the skeleton's size.
void anim_clip_search_codes(AnimClipWriter* w, f32 source_threshold) {
    u32 J = w->J, N = w->N;
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    Allocator* al = &sc.allocator;
    // The measuring passes read bone, reach and w->D before any explicit first write, so this
    // memory has to arrive zeroed.
    auto alloc = [&](u64 bytes) { return al->alloc(al->user, bytes + 16, 16, 1); };
    f32* bone = (f32*)alloc((u64)J * 4);
    f32* big_scale = (f32*)alloc((u64)J * 4);
    f32* reach = (f32*)alloc((u64)J * 4);
    i32* depth = (i32*)alloc((u64)J * 4);
    u32* order = (u32*)alloc((u64)J * 4);
    u32* chain = (u32*)alloc((u64)J * 4);
    u32* scratch_chain = (u32*)alloc((u64)J * 8);
    w->D = (f32*)alloc((u64)J * 4);

    // 1. measures, from the raw model transforms
    for (u32 j = 0; j < J; ++j) {
        // Starting at 1 means a joint that shrinks does not shorten its measuring distance.
        big_scale[j] = 1.0f;
        u32 L = chain_of(w, j, chain);
        for (u32 s = 0; s < N; ++s) {
            Xf m = model_xf(w, chain, L, s, nullptr);
            vec3 pp = {0, 0, 0};
            // The last joint's parent position comes from the same chain cut by one; a root is
            // measured from the origin.
            if (L > 1) pp = model_xf(w, chain, L - 1, s, nullptr).t;
            f32 dx = m.t.x - pp.x, dy = m.t.y - pp.y, dz = m.t.z - pp.z;
            bone[j] = fmaxf(bone[j], sqrtf(dx * dx + dy * dy + dz * dz));
            big_scale[j] = fmaxf(big_scale[j], fabsf(m.s));
        }
    }
    // Carries bone lengths upwards until reach[p] is the longest path below p: child bones of 2
    // and then 3 give 5 at the top. Passes repeat because a child may be stored after its parent,
    // and the limit of J ends them for looping parents.
    for (u32 pass = 0; pass < J; ++pass) {
        b32 changed = 0;
        for (u32 j = 0; j < J; ++j) {
            i32 p = w->parents[j];
            if (p < 0 || (u32)p >= J) continue;
            f32 v = reach[j] + bone[j];
            if (v > reach[p]) {
                reach[p] = v;
                changed = 1;
            }
        }
        if (!changed) break;
    }
    f32 size = 0.0f;
    for (u32 j = 0; j < J; ++j) size = fmaxf(size, reach[j]);
    size = fmaxf(1.0f, size);
    // Threshold and distance both scale with the skeleton: a size of 1.8 gives a threshold of
    // about 0.0001 and, at scale 1, a distance of 0.03.
    f32 T = source_threshold > 0.0f ? source_threshold : size * 5.555556e-05f;
    for (u32 j = 0; j < J; ++j) w->D[j] = size * 0.016666668f * big_scale[j];
    // Pushes a parent's distance out to at least the child's bone plus the child's own distance,
    // so a small rotation error high in the chain is measured where it moves things furthest.
    for (u32 pass = 0; pass < J; ++pass) {
        b32 changed = 0;
        for (u32 j = 0; j < J; ++j) {
            i32 p = w->parents[j];
            if (p < 0 || (u32)p >= J) continue;
            f32 v = bone[j] + w->D[j];
            if (v > w->D[p]) {
                w->D[p] = v;
                changed = 1;
            }
        }
        if (!changed) break;
    }

    // 2. joint order by depth
    for (u32 j = 0; j < J; ++j) depth[j] = w->parents[j] < 0 || (u32)w->parents[j] >= J ? 0 : -1;
    // Depths spread from the roots, one pass after another, whatever the storage order. Parents
    // then come before children in `order`, so a joint's chain pass starts from codes its
    // ancestors have already raised.
    for (u32 pass = 0; pass < J; ++pass) {
        b32 changed = 0;
        for (u32 j = 0; j < J; ++j)
            if (depth[j] < 0 && depth[w->parents[j]] >= 0) {
                depth[j] = depth[w->parents[j]] + 1;
                changed = 1;
            }
        if (!changed) break;
    }
    u32 n_order = 0;
    for (i32 level = 0; n_order < J && level <= (i32)J; ++level)
        for (u32 j = 0; j < J; ++j)
            if (depth[j] == level) order[n_order++] = j;
    // Joints whose parents form a loop never get a depth; they go last so that they are still
    // searched.
    for (u32 j = 0; j < J; ++j)
        if (depth[j] < 0) order[n_order++] = j;

    Search S = {};
    S.w = w;
    S.T = T;
    S.A = w->A;
    S.chain = chain;
    S.scratch_chain = scratch_chain;
    S.work = (u8*)alloc(w->A);
    S.best = (u8*)alloc(w->A);
    u8* cycle_best = (u8*)alloc(w->A);
    u8* start = (u8*)alloc(w->A);

    for (u32 g = 0; g < w->G && w->A; ++g) {
        // Must precede the first error call of the segment, since the error functions read it.
        w->seg = g;
        u8* codes = w->codes + (u64)g * w->A;
        // 3.1 track pass
        for (u32 a = 0; a < w->A; ++a) {
            // Each track is first raised on its own until its local error is within T or it is
            // raw. Errors still add up along a chain, which the next pass handles.
            u32 track = w->anim_track[a];
            while (codes[a] < CODE_RAW && track_error(w, track, codes) > T) codes[a] += 1;
        }
        // 3.2 chain pass
        for (u32 oi = 0; oi < J; ++oi) {
            u32 j = order[oi];
            S.L = chain_of(w, j, chain);
            f32 E = chain_error(w, j, codes, scratch_chain);
            if (E < T) continue;
            budget_cycles(&S, j, E, codes, cycle_best, start);
            S.L = chain_of(w, j, chain);
            if (chain_error(w, j, codes, scratch_chain) >= T) greedy(&S, j, codes);
        }
        // 3.3 zero-bit pass
        u32 first = w->seg_starts[g], end = w->seg_starts[g + 1];
        for (u32 a = 0; a < w->A; ++a) {
            // Tries to drop the bits of a track that hardly moves in this segment, where the
            // segment minimum alone may do. Raw tracks are left as they are.
            if (codes[a] == 0 || codes[a] == CODE_RAW) continue;
            u32 track = w->anim_track[a];
            b32 flat = 1;
            for (u32 s = first + 1; s < end && flat; ++s)
                for (u32 c = 0; c < track_comps(track); ++c)
                    if (fabsf(sample_comp(w, track, s, c) - sample_comp(w, track, first, c)) > 1e-5f) flat = 0;
            if (!flat) continue;
            u32 j = track / 3;
            f32 E0 = chain_error(w, j, codes, scratch_chain);
            u8 old = codes[a];
            codes[a] = 0;
            f32 E1 = chain_error(w, j, codes, scratch_chain);
            // Zero bits are kept if the chain error is within T or is practically no worse than
            // before; otherwise the old code returns.
            if (E1 > T && E1 > E0 + 1e-9f) codes[a] = old;
        }
    }
    // The distances live in scratch memory, so the pointer is cleared before that memory goes.
    w->D = nullptr;
    tctx_temp_end(&sc.temp);
}

// ---------------------------------------------------------------------------
// The writer

static void put_bits(u8* stream, u64 pos, u32 bits, u32 value) {
    // Writes the highest bit first. Bits are only ever set, so the stream must start zeroed. The
    // value 5 in 3 bits at position 6 sets 0x02 in byte 0 and 0x80 in byte 1.
    for (u32 i = 0; i < bits; ++i) {
        u32 bit = (value >> (bits - 1 - i)) & 1u;
        u64 p = pos + i;
        if (bit) stream[p >> 3] |= (u8)(0x80u >> (p & 7));
    }
}

// Allocates the array and records element size and type hash in its pointer. The type string must
// name T, since nothing here checks that they agree.
template <typename T>
static T* array_of(BlobBuilder* b, BlobPtr* ptr, u32 count, const char* type, u32 align) {
    T* out = (T*)blob_builder_alloc_array(b, ptr, sizeof(T), align, reflect_type_hash(type), count);
    ptr->type_size = sizeof(T);
    ptr->typehash = reflect_type_hash(type);
    return out;
}

// Runs the whole compression: drop a repeated last sample, classify tracks, compute ranges, search
// codes, then lay out and fill the blob. Each step reads what earlier ones stored in the writer,
// so the order is fixed. The source's sample array is changed in place when the clip loops.
void anim_clip_compress(AnimClipSource* src, Allocator* out_allocator, void** out_blob, u32* out_size) {
    AnimClipWriter w = {};
    w.samples = src->samples;
    w.parents = src->parents;
    w.J = src->joint_count;
    w.N = src->sample_count;
    w.T = 3 * w.J;
    u32 loop_wrap = 0;

    // 1. loop wrap
    if (w.N >= 3) {
        b32 same = 1;
        for (u32 t = 0; t < w.T && same; ++t) {
            u32 comps = t % 3 == 1 ? 4 : 3;
            const f32* first = &w.samples[(u64)t * w.N].x;
            const f32* last = &w.samples[(u64)t * w.N + w.N - 1].x;
            // The tolerance is relative plus absolute: a first value of 2.0 allows a difference of
            // 0.0003. Written as a negated test, a NaN counts as different.
            for (u32 c = 0; c < comps; ++c)
                if (!(fabsf(last[c] - first[c]) <= fabsf(first[c]) * 1e-4f + 1e-4f)) same = 0;
        }
        if (same) {
            // Dropping a sample shortens the stride, so the tracks are packed again: with N = 5,
            // track 1 moves from element 5 to 4. Going upwards keeps each move off tracks not yet
            // moved, and memmove copes with the overlap.
            for (u32 t = 0; t < w.T; ++t)
                memmove(&w.samples[(u64)t * (w.N - 1)], &w.samples[(u64)t * w.N], (u64)(w.N - 1) * sizeof(vec4));
            w.N -= 1;
            loop_wrap = 1;
        }
    }
    u32 N = w.N;

    ScratchScope sc;
    tctx_scratch_begin(&sc, allocator_get_arena(out_allocator));
    Allocator* al = &sc.allocator;
    auto alloc = [&](u64 bytes) { return al->alloc(al->user, bytes + 16, 16, 1); };

    // 2. classes
    w.track_class = (u8*)alloc(w.T);
    w.track_anim = (i32*)alloc((u64)w.T * 4);
    w.track_comp = (u32*)alloc((u64)w.T * 4);
    w.anim_track = (u32*)alloc((u64)w.T * 4);
    f32* constants = (f32*)alloc((u64)w.T * 12);
    u32 K = 0;
    for (u32 t = 0; t < w.T; ++t) {
        u32 comps = track_comps(t);
        b32 is_default = 1, is_constant = 1;
        for (u32 s = 0; s < N; ++s)
            for (u32 c = 0; c < comps; ++c) {
                f32 v = sample_comp(&w, t, s, c);
                // A NaN fails both tests and makes the track animated. With no samples both flags
                // stay set and the track counts as absent.
                if (!(fabsf(v - k_defaults[t % 3]) <= 1e-6f)) is_default = 0;
                if (!(fabsf(v - sample_comp(&w, t, 0, c)) <= 1e-6f)) is_constant = 0;
            }
        w.track_anim[t] = -1;
        if (is_default) {
            w.track_class[t] = ANIMATION_TRACK_ABSENT;
        } else if (is_constant) {
            w.track_class[t] = ANIMATION_TRACK_CONSTANT;
            // Constants are packed without gaps in track order, so finding one again needs the
            // classes of the tracks before it.
            for (u32 c = 0; c < comps; ++c) constants[K++] = sample_comp(&w, t, 0, c);
        } else {
            w.track_class[t] = ANIMATION_TRACK_ANIMATED;
            // Animated tracks get a dense index for codes and a first component for ranges. A
            // joint with all three kinds animated takes components 0, 3 and 6, leaving C at 7.
            w.track_anim[t] = (i32)w.A;
            w.anim_track[w.A++] = t;
            w.track_comp[t] = w.C;
            w.C += comps;
        }
    }

    // 3. clip ranges
    w.clip_ranges = (f32*)alloc((u64)w.C * 8);
    for (u32 t = 0; t < w.T; ++t) {
        if (w.track_anim[t] < 0) continue;
        for (u32 c = 0; c < track_comps(t); ++c) {
            f32 lo = 1e30f, hi = -1e30f;
            for (u32 s = 0; s < N; ++s) {
                f32 v = sample_comp(&w, t, s, c);
                lo = fminf(lo, v);
                hi = fmaxf(hi, v);
            }
            w.clip_ranges[2 * (w.track_comp[t] + c)] = lo;
            // The second value of the pair is the extent, not the maximum.
            w.clip_ranges[2 * (w.track_comp[t] + c) + 1] = hi - lo;
        }
    }

    // 4. segments
    u32* sizes = (u32*)alloc(((u64)N / 16 + 2) * 4);
    w.G = anim_clip_segment_sizes(N, sizes);
    w.seg_starts = (u32*)alloc(((u64)w.G + 1) * 4);
    // There are G + 1 starts and the last equals N, so seg_starts[g + 1] is a valid end for the
    // last segment too. Sizes 20 and 20 give 0, 20, 40.
    for (u32 g = 0; g < w.G; ++g) w.seg_starts[g + 1] = w.seg_starts[g] + sizes[g];

    // 5. segment ranges
    w.seg_ranges = (u8*)alloc((u64)w.G * w.C * 2);
    for (u32 g = 0; g < w.G; ++g)
        for (u32 t = 0; t < w.T; ++t) {
            if (w.track_anim[t] < 0) continue;
            for (u32 c = 0; c < track_comps(t); ++c) {
                u32 comp = w.track_comp[t] + c;
                f32 m = w.clip_ranges[2 * comp], e = w.clip_ranges[2 * comp + 1];
                f32 inv = e <= 1e-12f ? 0.0f : 1.0f / e;
                f32 lo = 1e30f, hi = -1e30f;
                for (u32 s = w.seg_starts[g]; s < w.seg_starts[g + 1]; ++s) {
                    f32 u = e <= 1e-12f ? 0.0f : fminf(fmaxf((sample_comp(&w, t, s, c) - m) * inv, 0.0f), 1.0f);
                    lo = fminf(lo, u);
                    hi = fmaxf(hi, u);
                }
                // An empty segment, as in a clip without samples, would otherwise keep the huge
                // start values of lo and hi.
                if (w.seg_starts[g] == w.seg_starts[g + 1]) lo = hi = 0.0f;
                // The minimum is rounded down and the extent up so that the bytes enclose the
                // samples. For 0.3 to 0.52 the minimum is 76 and the extent 57, which reaches 133
                // / 255, about 0.522. The corrections after each rounding catch float error in the
                // multiplication.
                f32 r0f = floorf(lo * 255.0f);
                u32 r0 = r0f > 255.0f ? 255u : (u32)fmaxf(r0f, 0.0f);
                if (r0 > 0 && (f32)r0 * INV255 > lo) r0 -= 1;
                // Measured from the rounded minimum rather than from lo; otherwise the two bytes
                // together could end short of hi.
                f32 x = hi - (f32)r0 * INV255;
                f32 r1f = ceilf(x * 255.0f);
                u32 r1 = r1f > 255.0f ? 255u : (u32)fmaxf(r1f, 0.0f);
                if (r1 < 255 && (f32)r1 * INV255 < x) r1 += 1;
                w.seg_ranges[((u64)g * w.C + comp) * 2] = (u8)r0;
                w.seg_ranges[((u64)g * w.C + comp) * 2 + 1] = (u8)r1;
            }
        }

    // 6, 7. codes
    u32 rate_per_seg = w.A ? w.A : 1;
    w.codes = (u8*)alloc((u64)w.G * rate_per_seg);
    // The search starts at one bit and raises from there; zero bits are tried only at its end.
    memset(w.codes, 1, (u64)w.G * rate_per_seg);
    if (w.A && N) anim_clip_search_codes(&w, src->error_threshold);

    // 8. the bit stream
    u32* stride = (u32*)alloc((u64)w.G * 4);
    u32* offsets = (u32*)alloc((u64)w.G * 4);
    u64 total = 0;
    for (u32 g = 0; g < w.G; ++g) {
        // The stride is the bits of one sample across all animated tracks. It must match what the
        // writing loop below emits, 32 bits for a raw component included, or later segments would
        // start at the wrong offset.
        u64 st = 0;
        for (u32 a = 0; a < w.A; ++a)
            st += (u64)track_comps(w.anim_track[a]) * animation_bit_rate_bits(w.codes[(u64)g * w.A + a]);
        QV_ASSERT_MSG(st <= 0xFFFFFFFFull && total <= 0xFFFFFFFFull, ANIM_CLIP_MSG_STREAM_TOO_LONG);
        stride[g] = (u32)st;
        offsets[g] = (u32)total;
        total += (u64)(w.seg_starts[g + 1] - w.seg_starts[g]) * st;
    }
    QV_ASSERT_MSG(total <= 0xFFFFFFFFull, ANIM_CLIP_MSG_STREAM_TOO_LONG);
    // Rounds up to whole bytes and leaves 8 spare ones at the end: 1240 bits take 155 + 8 = 163
    // bytes.
    u32 stream_bytes = (u32)((total + 7) / 8) + 8;

    BlobBuilder b;
    blob_builder_begin_with(&b, 0, allocator_get_arena(out_allocator));
    AnimationBlobAsset* root = (AnimationBlobAsset*)blob_builder_alloc(&b, sizeof(AnimationBlobAsset), 8);
    root->header.dependencies.type_size = sizeof(StringBlob);
    root->header.dependencies.typehash = reflect_type_hash("StringBlob");
    root->length = src->duration;
    // A looping clip has an interval from its last kept sample back to the first. So 31 samples
    // over one second give 30 intervals either way: 30 kept samples when wrapped, 31 - 1 when not.
    u32 intervals = loop_wrap ? N : (N >= 2 ? N - 1 : 0);
    root->sample_rate = src->duration > 0.0f ? (f32)intervals / src->duration : 0.0f;
    root->joint_count = w.J;
    root->num_samples = N;
    root->animated_track_count = w.A;
    root->animated_comp_count = w.C;
    root->segment_count = w.G;
    root->loop_wrap = loop_wrap;
    memcpy(array_of<u8>(&b, &root->track_class, w.T, "u8", 1), w.track_class, w.T);
    // An empty array is still declared so that its pointer carries the element type.
    if (K) memcpy(array_of<f32>(&b, &root->constant_values, K, "f32", 4), constants, (u64)K * 4);
    else array_of<f32>(&b, &root->constant_values, 0, "f32", 4);
    f32* cr = array_of<f32>(&b, &root->clip_ranges, 2 * w.C, "f32", 4);
    if (w.C) memcpy(cr, w.clip_ranges, (u64)w.C * 8);
    memcpy(array_of<u8>(&b, &root->segment_bit_rate, w.G * rate_per_seg, "u8", 1), w.codes, (u64)w.G * rate_per_seg);
    // G starts are stored, without the closing one; the end of the last segment is num_samples.
    memcpy(array_of<u32>(&b, &root->segment_starts, w.G, "u32", 4), w.seg_starts, (u64)w.G * 4);
    memcpy(array_of<u32>(&b, &root->segment_stride, w.G, "u32", 4), stride, (u64)w.G * 4);
    memcpy(array_of<u32>(&b, &root->segment_bit_offset, w.G, "u32", 4), offsets, (u64)w.G * 4);
    u8* sr = array_of<u8>(&b, &root->segment_ranges, 2 * w.C * w.G, "u8", 1);
    if (w.C) memcpy(sr, w.seg_ranges, (u64)w.G * w.C * 2);
    u8* bits = array_of<u8>(&b, &root->sample_bits, stream_bytes, "u8", 1);
    for (u32 g = 0; g < w.G; ++g) {
        // Bits go out by sample, then track, then component, so one sample's data lies together
        // and sample s of a segment starts at its offset plus s strides.
        u64 pos = offsets[g];
        for (u32 s = w.seg_starts[g]; s < w.seg_starts[g + 1]; ++s)
            for (u32 a = 0; a < w.A; ++a) {
                u32 t = w.anim_track[a];
                u8 code = w.codes[(u64)g * w.A + a];
                for (u32 c = 0; c < track_comps(t); ++c) {
                    f32 v = sample_comp(&w, t, s, c);
                    u32 comp = w.track_comp[t] + c;
                    if (code >= CODE_RAW) {
                        u32 raw;
                        // Copies the float's bit pattern, so a raw value survives exactly.
                        memcpy(&raw, &v, 4);
                        put_bits(bits, pos, 32, raw);
                        pos += 32;
                    } else if (code > 0) {
                        // The same function the search measured with, so the stored integers are
                        // the ones whose error was accepted.
                        put_bits(bits, pos, code, quantize(&w, comp, g, code, v));
                        pos += code;
                    }
                }
            }
    }
    StringBlob* names = array_of<StringBlob>(&b, &root->joint_names, w.J, "StringBlob", 4);
    for (u32 j = 0; j < w.J; ++j) {
        const char* n = src->names ? src->names[j] : nullptr;
        if (n && n[0]) blob_builder_push_string(&b, &names[j], n, (u32)strlen(n));
    }
    root->header.magic = BLOB_ASSET_MAGIC;
    root->header.version = ANIM_CLIP_VERSION;
    root->header.asset_type_hash = reflect_type_hash("AnimationBlobAsset");
    // Taken after the last allocation, because the builder's size grows with every array and
    // string.
    root->header.asset_size = b.size;
    blob_builder_finish(&b, out_allocator, out_blob, out_size);
    tctx_temp_end(&sc.temp);
}
