// Helpers of the screen-space reflection passes (qv/src/engine/rendering/features/ssr.h).
// Device depth is reversed (1 at the near plane, 0 = nothing drawn); uv runs from the top left,
// ndc y up: ndc = (2 u - 1, 1 - 2 v). The pre-pass normals are view-space normals (the view space
// of the camera's view matrix: x right, y up, looking down -z) packed n * 0.5 + 0.5; a pixel no
// pre-pass draw reached holds zero there. Matrices arrive column by column (column-major).
#ifndef SSR_COMMON_HLSLI
#define SSR_COMMON_HLSLI

float4 ssr_mul(float4 cols[4], float4 v) { return cols[0] * v.x + cols[1] * v.y + cols[2] * v.z + cols[3] * v.w; }

float2 ssr_uv_to_ndc(float2 uv) { return float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0); }
float2 ssr_ndc_to_uv(float2 ndc) { return ndc * float2(0.5, -0.5) + 0.5; }

float3 ssr_decode_normal(float3 packed) {
    float3 n = packed * 2.0 - 1.0;
    float l = length(n);
    return l > 1e-4 ? n / l : float3(0.0, 0.0, 1.0);
}

// A pixel with a surface the passes reflect from: something drawn (depth above 0) outside the
// projection override's range (depth not above k).
bool ssr_surface(float device_depth, float k) { return device_depth > 0.0 && device_depth <= k; }

// Depth weight of the upsample: device depth falls as 1 / distance, so the relative difference of
// device depths is the relative difference of distances (10 % tolerance).
float ssr_depth_weight(float d, float other) { return saturate(1.0 - abs(d - other) / (0.1 * max(d, 1e-7))); }

#endif
