// What the temporal upscaler's passes share. Sizes: render (the jittered input) and output.
//
// Velocity (G-buffer target 1) is uv per frame, current - previous, without the jitter.
// Linear depth (target 3) is the view distance, 0 where nothing was drawn.
//
// Dilated texture (scatter): (velocity of the nearest surface in the 3 x 3 neighbourhood, its
// linear depth, 1 when there is one else 0). Recon-prev-depth: per render pixel, the nearest
// surface of this frame that stood there last frame, as asuint(1 / (1 + depth)) (0 = none); the
// lock pass clears it for the next frame. Prepared: (colour, luma x the adapted exposure
// multiplier). Accumulation: how far the history is trusted, 0..1, rising by 0.25 a frame and
// dropped to 0 where the pixel was hidden last frame (its reconstructed previous depth lies nearer
// than its own by more than 1 % of it per unit of the view diagonal).
#ifndef TAAU_COMMON_HLSLI
#define TAAU_COMMON_HLSLI
#include "temporal_common.hlsli"

float taau_luma(float3 c) { return dot(c, float3(0.2126, 0.7152, 0.0722)); }


uint taau_depth_key(float depth) { return asuint(1.0 / (1.0 + depth)); }
float taau_key_depth(uint key) { return key == 0u ? 1e30 : 1.0 / asfloat(key) - 1.0; }

// Depth clip of render pixel p: the prepared colour, the dilated-reactive word and the history trust.
struct TaauClip {
    float4 prepared;
    float4 reactive;  // (reactive, disocclusion, history trust, 1)
    float trust;
};

// The render pixel whose reconstructed previous depth p is compared with (-1 when none).
int2 taau_clip_source(int2 p, uint2 size, Texture2D dilated) {
    const float4 d = dilated.Load(int3(p, 0));
    if (d.w <= 0.0) return int2(-1, -1);
    const int2 q = int2((float2(p) + 0.5) - d.xy * float2(size));
    return all(q >= int2(0, 0)) && all(q < int2(size)) ? q : int2(-1, -1);
}

// before_key: recon-prev-depth at taau_clip_source (0 when there is none).
TaauClip taau_depth_clip(int2 p, uint2 size, float diagonal, float reset, float exposure, float reactive_value,
                         uint before_key, Texture2D current, Texture2D dilated, Texture2D velocity,
                         Texture2D prev_dilated, Texture2D accum_prev, SamplerState smp) {
    TaauClip o;
    const float2 fsize = float2(size);
    const float2 uv = (float2(p) + 0.5) / fsize;
    const float3 c = current.Load(int3(p, 0)).rgb;
    o.prepared = float4(c, taau_luma(c) * exposure);
    const float4 d = dilated.Load(int3(p, 0));
    const float2 v = d.w > 0.0 ? d.xy : float2(0.0, 0.0);
    const float2 prev_uv = uv - v;
    float disoccluded = 0.0;
    if (d.w > 0.0 && taau_key_depth(before_key) < d.z - 0.01 * d.z * diagonal) disoccluded = 1.0;
    // Motion that changed direction since last frame loosens the trust a little.
    const float2 prev_v = prev_dilated.SampleLevel(smp, prev_uv, 0.0).xy;
    const float2 raw_v = velocity.SampleLevel(smp, uv, 0.0).xy;
    const float diverged = saturate(length((prev_v - raw_v) * fsize) - 1.0);
    const bool inside = all(prev_uv >= 0.0) && all(prev_uv <= 1.0);
    const float before_trust = inside ? accum_prev.SampleLevel(smp, prev_uv, 0.0).x : 0.0;
    o.trust = reset > 0.5 ? 0.0 : saturate(before_trust + 0.25) * (1.0 - disoccluded) * (1.0 - 0.5 * diverged);
    o.reactive = float4(reactive_value, disoccluded, o.trust, 1.0);
    return o;
}

// The resolve of output pixel uv: the jittered render samples within one render texel of the
// output pixel's centre, Gaussian-weighted (exp(-2.29 r^2), r in render texels), blended with the
// history reprojected by the dilated velocity and clamped to the samples' 3 x 3 YCoCg box, widened
// as TAA widens its box (temporal_widen_box) and further where a lock holds thin features. The history's weight is its accumulated weight (status.x)
// times the trust, less the reactive share; the accumulated weight is capped at 10, so a still
// image settles to a 0.1 blend of new samples. The colour is rounded to R11G11B10F at random
// (temporal_common.hlsli) with the randomness of the pixel and `seed`.
// The clamp box's least luminance half-width over the neighbourhood's mean luminance: TAA's
// default box floor.
#define TAAU_BOX_FLOOR 0.03125

struct TaauResolve {
    float3 color;
    float weight;
    float lock;
    float luma;
};

// Where output pixel uv was last frame: by the dilated velocity; pixels without a surface stay put.
float2 taau_prev_uv(float2 uv, Texture2D dilated, SamplerState smp) {
    const float4 dv = dilated.SampleLevel(smp, uv, 0.0);
    return dv.w > 0.0 ? uv - dv.xy : uv;
}

// reactive: (reactive, disocclusion, history trust, -); prev_status: (accumulated weight, lock,
// -, -) at prev_uv; prev_luma: last frame's normalised luma at prev_uv; luma_now: this frame's.
TaauResolve taau_resolve(float2 uv, float2 prev_uv, uint seed, float reset, float2 shift, float exposure_ratio, float exposure,
                         Texture2D prepared, Texture2D history, float4 reactive, float4 prev_status,
                         float prev_luma, float lock_now, float luma_now, SamplerState smp) {
    TaauResolve o;
    uint rw, rh;
    prepared.GetDimensions(rw, rh);
    const float2 rsize = float2((float)rw, (float)rh);
    const int2 last = int2((int)rw - 1, (int)rh - 1);
    const float2 q = uv * rsize;
    const int2 base = int2(floor(q));
    float3 sum = float3(0.0, 0.0, 0.0), lo = float3(1e30, 1e30, 1e30), hi = -lo;
    float wsum = 0.0, luma = 0.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int2 t = clamp(base + int2(dx, dy), int2(0, 0), last);
            const float3 c = prepared.Load(int3(t, 0)).rgb;
            const float3 y = temporal_to_ycocg(c);
            lo = min(lo, y);
            hi = max(hi, y);
            luma += y.x;
            const float2 dd = float2(t) + 0.5 - shift - q;
            const float r2 = dot(dd, dd);
            if (r2 < 1.0) {
                const float w = exp(-2.29 * r2);
                sum += c * w;
                wsum += w;
            }
        }
    const bool inside = all(prev_uv >= 0.0) && all(prev_uv <= 1.0);
    float hist_w = reset > 0.5 || !inside ? 0.0 : prev_status.x * reactive.z * (1.0 - reactive.x);
    // A lock holds while the luminance stays where it was; it widens the clamp box.
    const float lock = max(lock_now, prev_status.y > 0.5 && abs(luma_now - prev_luma) < 0.1 ? prev_status.y : 0.0);
    float3 h = history.SampleLevel(smp, prev_uv, 0.0).rgb * exposure_ratio;
    // The box TAA clamps to, about this pixel's new samples (the nearest one where none falls
    // within a texel); a lock widens it further by a share of its own range, never by a constant.
    const float3 now = wsum > 0.0 ? sum / wsum : prepared.SampleLevel(smp, uv, 0.0).rgb;
    temporal_widen_box(lo, hi, temporal_to_ycocg(now), luma / 9.0, TAAU_BOX_FLOOR);
    const float3 pad = (hi - lo) * 0.25 * lock;
    h = temporal_from_ycocg(clamp(temporal_to_ycocg(h), lo - pad, hi + pad));
    const float total = hist_w + wsum;
    if (total > 1e-4) o.color = max((h * hist_w + sum) / total, 0.0);
    else o.color = prepared.SampleLevel(smp, uv, 0.0).rgb;
    uint ow, oh;
    history.GetDimensions(ow, oh);
    o.color = temporal_to_history_format(o.color, int2(uv * float2((float)ow, (float)oh)), seed);
    o.weight = min(total, 10.0);
    o.lock = lock;
    o.luma = saturate(taau_luma(o.color) * exposure / (1.0 + taau_luma(o.color) * exposure));
    return o;
}

#endif
