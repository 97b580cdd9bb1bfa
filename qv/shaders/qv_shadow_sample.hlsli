// The shadow read of qv_shadow_read.hlsli (which includes it for the per-binding forms). Forms with
// the texture table define QV_SHADOW_FROM_TABLE and include it after declaring _Textures.
#ifndef QV_SHADOW_SAMPLE_HLSLI
#define QV_SHADOW_SAMPLE_HLSLI

#ifndef QV_SHADOW_FROM_TABLE
Texture2D qv_shadow : register(t3, space2);
#endif

float qv_shadow_texel(int2 texel) {
#ifdef QV_SHADOW_FROM_TABLE
    return _Textures[_QvLighting.shadow.shadow_map_idx].Load(int3(texel, 0)).r;
#else
    return qv_shadow.Load(int3(texel, 0)).r;
#endif
}

// 1 where depth z is not below the stored depth (the point sees the light).
float qv_shadow_tap(int2 texel, float z) { return z >= qv_shadow_texel(texel) ? 1.0 : 0.0; }

// Bilinear weights of the four compares around atlas texel coordinate t (texel centres at +0.5).
float qv_shadow_bilinear(float2 t, float z) {
    float2 b = t - 0.5;
    int2 i = int2(floor(b));
    float2 f = b - floor(b);
    float a = qv_shadow_tap(i, z), c = qv_shadow_tap(i + int2(1, 0), z);
    float d = qv_shadow_tap(i + int2(0, 1), z), e = qv_shadow_tap(i + int2(1, 1), z);
    return lerp(lerp(a, c, f.x), lerp(d, e, f.x), f.y);
}

float qv_shadow_visibility(float3 world_position, float3 world_normal, uint light_index) {
    if (!QV_LIT_ON(QV_LIT_SHADOW)) return 1.0;
    QvShadowInput s = _QvLighting.shadow;
    if (s.cascade_count == 0 || light_index != s.shadow_light_index) return 1.0;
    float view_depth = -mul(float4(world_position, 1.0), _SceneParams.view).z;
    if (view_depth > s.cascade_splits[min(s.cascade_count, 4u) - 1u]) return 1.0;
    float3 n = normalize(world_normal);
    for (uint j = 0; j < min(s.cascade_count, 4u); ++j) {
        float4x4 m = s.shadow_view_proj[j];
        float4 rect = s.cascade_atlas_mulAdd[j];
        float resolution = rect.x / s.shadow_atlas_resolution_rcp.x;
        float texel_world = 2.0 / (length(float3(m[0][0], m[1][0], m[2][0])) * resolution);
        // The receiver moves off its surface by a texel scaled by the bias scale.
        float3 p = world_position + n * texel_world * s.shadow_bias_scale;
        float3 c = mul(float4(p, 1.0), m).xyz;
        float edge = 1.0 - 2.0 * 6.0 / resolution;  // the widest filter stays inside the tile
        if (any(abs(c.xy) > edge) || c.z < 0.0 || c.z > 1.0) continue;
        float2 uv = float2(c.x * 0.5 + 0.5, 0.5 - c.y * 0.5) * rect.xy + rect.zw;
        float2 t = uv / s.shadow_atlas_resolution_rcp;
        float z = c.z;
        float lit;
        if (s.shadow_filter == 0u) {
            lit = qv_shadow_tap(int2(floor(t)), z);
        } else if (s.shadow_filter == 1u) {
            lit = 0.0;
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) lit += qv_shadow_bilinear(t + float2(x, y), z);
            lit *= 1.0 / 9.0;
        } else {
            // Blockers within 4 texels: their mean depth gives the penumbra's width.
            float blockers = 0.0, sum = 0.0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    float d = qv_shadow_texel(int2(floor(t + float2(x, y) * 2.0 - 3.0)));
                    if (d > z) {
                        blockers += 1.0;
                        sum += d;
                    }
                }
            if (blockers == 0.0) return 1.0;
            // World distance from depth: the depth row's scale is 1 / (8 radii).
            float depth_span = 1.0 / length(float3(m[0][2], m[1][2], m[2][2]));
            float distance = (sum / blockers - z) * depth_span;
            float width = clamp(1.0 + distance * s.shadow_light_angle / texel_world, 1.0, 8.0);
            lit = 0.0;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    lit += qv_shadow_bilinear(t + (float2(x, y) - 1.5) * (width / 1.5), z);
            lit *= 1.0 / 16.0;
        }
        return lit;
    }
    return 1.0;
}

float3 qv_shadow_tint(float3 world_position, float3 world_normal, uint light_index) {
    if (!QV_LIT_ON(QV_LIT_SHADOW)) return float3(1.0, 1.0, 1.0);
    float v = qv_shadow_visibility(world_position, world_normal, light_index);
    QvShadowInput s = _QvLighting.shadow;
    v = 1.0 - s.shadow_strength * (1.0 - v);
    return lerp(s.shadow_color, float3(1.0, 1.0, 1.0), v);
}

#endif
