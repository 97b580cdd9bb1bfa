// The water surface shared by the water material, its probe and the feature's inputs.
//
// Block `_QvWaterInput` (192 bytes): up to eight waves, per wave (sin, cos) of its direction, so a
// wave with direction d runs along the world vector (x, z) = d.xy, its wavelength L and amplitude A.
//
// Surface: a sum of directional sine waves with a Gerstner crest. For a rest point p (world x, z):
//   k = 2 pi / L, w = sqrt(9.81 k), phase = k (d . p) - w time
//   height     y  = sum A sin(phase)
//   horizontal xz = sum d (Q / k) cos(phase), Q = steepness / wave_count (points gather at crests)
//   normal        = normalize(-sum d.x k A cos, 1 - sum Q A k sin, -sum d.y k A cos)
// Waves of zero amplitude move nothing. `high` (quality 2 and 3) evaluates the wave normal per
// pixel; below that the vertex normal is interpolated.
#ifndef WATER_COMMON_HLSLI
#define WATER_COMMON_HLSLI
// Read after the block's fields (water_fields.hlsli) are declared.

#define WATER_TWO_PI 6.28318530718

struct WaterSurface {
    float3 offset;  // displacement of the rest point
    float3 normal;  // world, unit
};

WaterSurface water_surface(float2 p) {
    WaterSurface s;
    s.offset = float3(0.0, 0.0, 0.0);
    float3 n = float3(0.0, 1.0, 0.0);
    uint count = min(qv_water_wave_count, 8u);
    float q = count > 0u ? qv_water_steepness / (float)count : 0.0;
    for (uint i = 0; i < count; ++i) {
        float4 w = qv_water_waves[i];
        if (w.w <= 0.0) continue;
        float k = WATER_TWO_PI / max(w.z, 0.001);
        float phase = k * dot(w.xy, p) - sqrt(9.81 * k) * qv_water_time;
        float sn = sin(phase), cs = cos(phase);
        s.offset += float3(w.x * (q / k) * cs, w.w * sn, w.y * (q / k) * cs);
        n.x -= w.x * k * w.w * cs;
        n.z -= w.y * k * w.w * cs;
        n.y -= q * k * w.w * sn;
    }
    s.normal = normalize(n);
    return s;
}

#endif
