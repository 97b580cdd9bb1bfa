// Temporal anti-aliasing: the new (jittered) frame blended with last frame's result.
//
// For the output pixel p (uv its centre):
//   1. c = current[p]. On a reset frame (reset = 1) the result is c alone.
//   2. The 3 x 3 neighbourhood of p in YCoCg gives the clamp box [min, max], its luminance range
//      widened to at least box_floor x the neighbourhood's mean luminance on each side of c (a
//      share of what the pixels show: next to black pixels the box stays black, and the colour
//      axes keep the neighbourhood's own range, so a removed object leaves neither a ghost nor a
//      tint of its colour), and the nearest surface (largest reversed depth); its velocity is used
//      when it lies nearer than p by more than depth_margin (edges keep their motion).
//   3. The velocity v (uv per frame, current - previous, without the jitter) of that pixel;
//      pixels with no surface (reversed depth 0) have none written and use none.
//   4. h = history sampled at uv - v, times exposure_ratio, clamped to the box in YCoCg.
//      Outside the image the frame is taken alone.
//   5. Blend of the new frame a = max(0.1, 1 / (frames + 1)) (a plain average over the first
//      frames after a reset, then 0.1), raised towards max_blend as the motion nears drop_speed
//      pixels, and by reactive_gain x smoothness (G-buffer target 2, alpha) on surfaces moving
//      faster than reactive_speed pixels, whose reflections lag behind.
//   6. Result max(lerp(h, c, a), 0), rounded to the history's format at random
//      (temporal_common.hlsli).
#include "temporal_common.hlsli"

cbuffer _Params : register(b0, space0) {
    float reset;           // 1: no valid history this frame
    float box_floor;       // 0.03125: the box's least half-width over the neighbourhood's luminance
    float reactive_gain;   // 0.125
    float reactive_speed;  // 1.5 pixels
    float max_blend;       // 1.0
    float drop_speed;      // 64.0 pixels
    float depth_margin;    // 0.005
    float exposure_ratio;  // this frame's exposure over the last one's
    uint jitter_index;     // frame counter mod phases (seeds the rounding with frames)
    uint frames;           // frames blended since the last reset
    uint2 reserved;
};
Texture2D current : register(t0, space2);
Texture2D history : register(t1, space2);
Texture2D velocity : register(t2, space2);
Texture2D<float> depth : register(t3, space2);
Texture2D reactive : register(t4, space2);
SamplerState linear_sampler : register(s5, space2);

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    uint w, h;
    current.GetDimensions(w, h);
    const int2 p = int2(position.xy);
    const int2 last = int2((int)w - 1, (int)h - 1);
    const float3 c = current.Load(int3(p, 0)).rgb;
    if (reset > 0.5) return float4(c, 1.0);

    float3 lo = float3(1e30, 1e30, 1e30), hi = -lo;
    float luma = 0.0;
    const float own_depth = depth.Load(int3(p, 0));
    float near_depth = own_depth;
    int2 near_pixel = p;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int2 q = clamp(p + int2(dx, dy), int2(0, 0), last);
            const float3 s = temporal_to_ycocg(current.Load(int3(q, 0)).rgb);
            lo = min(lo, s);
            hi = max(hi, s);
            luma += s.x;
            const float d = depth.Load(int3(q, 0));
            if (d > near_depth) {
                near_depth = d;
                near_pixel = q;
            }
        }
    if (near_depth - own_depth <= depth_margin) near_pixel = p;
    temporal_widen_box(lo, hi, temporal_to_ycocg(c), luma / 9.0, box_floor);

    const float2 size = float2((float)w, (float)h);
    float2 v = float2(0.0, 0.0);
    if (near_depth > 0.0) v = velocity.Load(int3(near_pixel, 0)).xy;
    const float2 prev_uv = uv - v;
    if (any(prev_uv < float2(0.0, 0.0)) || any(prev_uv > float2(1.0, 1.0))) return float4(c, 1.0);

    float3 hist = history.SampleLevel(linear_sampler, prev_uv, 0.0).rgb * exposure_ratio;
    hist = temporal_from_ycocg(clamp(temporal_to_ycocg(hist), lo, hi));

    const float speed = length(v * size);
    float a = max(0.1, 1.0 / (float)(frames + 1u));
    a = lerp(a, max_blend, saturate(speed / drop_speed));
    if (speed > reactive_speed) a += reactive_gain * reactive.Load(int3(p, 0)).a;
    return float4(temporal_to_history_format(max(lerp(hist, c, saturate(a)), 0.0), p, frames * 256u + jitter_index), 1.0);
}
