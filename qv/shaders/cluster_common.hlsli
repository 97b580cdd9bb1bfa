// Clustered local lights: the light record, the view-space bounding sphere of a light and the
// light's falloff at a surface point. The CPU forms are in
// qv/src/engine/rendering/features/lights_cluster_math.cpp and evaluate the same expressions in
// the same order (`precise` keeps the compiler from fusing them), so that the assignment on the
// CPU matches the GPU's bit for bit.
#ifndef CLUSTER_COMMON_HLSLI
#define CLUSTER_COMMON_HLSLI

// 48 bytes: position, radius (<= 0: never drawn), linear colour, intensity (pre-scaled), spot
// axis / d and 1 + cos_outer / d with d = max(cos_inner - cos_outer, 0.0001) (zeros for a point).
struct ClusterLight {
    float3 position;
    float radius;
    float3 color;
    float intensity;
    float3 spot_axis;
    float spot_offset;
};

// A point through the affine matrix given as its four columns.
float3 cluster_transform_point(float4 cols[4], float3 p) {
    precise float3 r = cols[0].xyz * p.x + cols[1].xyz * p.y + cols[2].xyz * p.z + cols[3].xyz;
    return r;
}

float3 cluster_transform_dir(float4 cols[4], float3 d) {
    precise float3 r = cols[0].xyz * d.x + cols[1].xyz * d.y + cols[2].xyz * d.z;
    return r;
}

// The view-space bounding sphere (centre, radius) of a light; radius -1 for one never drawn. A spot
// is bounded by its cone's sphere.
float4 cluster_view_sphere(ClusterLight light, float4 view[4]) {
    if (!(light.radius > 0.0)) return float4(0.0, 0.0, 0.0, -1.0);
    float3 p = cluster_transform_point(view, light.position);
    if (!(light.spot_offset > 0.5)) return float4(p, light.radius);
    float3 s = light.spot_axis;
    precise float len = sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
    if (!(len > 0.0)) return float4(p, light.radius);
    precise float d = 1.0 / len;
    precise float3 unit = float3(s.x * d, s.y * d, s.z * d);
    float3 axis = cluster_transform_dir(view, unit);
    precise float cos_a = (light.spot_offset - 1.0) * d;
    if (cos_a >= 0.70710677) {
        precise float radius = light.radius * 0.5 / cos_a;
        precise float3 c = p + axis * radius;
        return float4(c, radius);
    }
    precise float t = light.radius * cos_a;
    precise float3 c = p + axis * t;
    precise float radius = light.radius * sqrt(max(1.0 - cos_a * cos_a, 0.0));
    return float4(c, radius);
}

// The factor (window x inverse square x spot term) by which the light reaches point p, and the
// unit direction toward the light; 0 outside the light's range.
float cluster_light_falloff(ClusterLight light, float3 p, out float3 to_light) {
    to_light = float3(0.0, 0.0, 1.0);
    float3 l = light.position - p;
    float d2 = dot(l, l);
    float r2 = light.radius * light.radius;
    if (!(light.radius > 0.0) || !(d2 < r2) || !(d2 > 0.0)) return 0.0;
    to_light = l * (1.0 / sqrt(d2));
    float x = d2 / r2;
    float window = saturate(1.0 - x * x);
    window *= window;
    float factor = window / max(d2, 0.0001);
    if (light.spot_offset > 0.5) {
        float s = saturate(-dot(to_light, light.spot_axis) + 1.0 - light.spot_offset);
        factor *= s * s;
    }
    return factor;
}

#endif
