// The height fog's model, one for the froxel pass (fog_froxel.cs.hlsl) and the lit shaders' fog
// (qv_fog_read.hlsli), so that the volume of the higher qualities and the per-pixel integral of
// the lower ones give the same fog, only in more or less detail (the CPU forms are in
// qv/src/engine/rendering/features/fog.h):
//   density at height y     density x exp(-falloff x max(y - base_height, 0))
//   optical depth           its integral along a ray segment, in closed form
//   light scattered in      per unit of extinction, toward the eye along a ray:
//                           albedo x (sun x phase(g, cos(ray, toward the sun)) x sun visibility
//                                     + ambient light)
// with the sun's illuminance and the ambient light pre-exposed, as the lit colour.
#ifndef FOG_MODEL_HLSLI
#define FOG_MODEL_HLSLI

// The phase function (height_fog_phase):
// p(cos) = 3 (1 - g^2) (1 + cos^2) / (8 pi (2 + g^2) (1 + g^2 - 2 g cos)^1.5), the last base at
// least 1e-6; cos between the view ray and the direction toward the light.
float qv_fog_phase(float g, float cos_theta) {
    float g2 = g * g;
    float base = max(1.0 + g2 - 2.0 * g * cos_theta, 1e-6);
    return 3.0 * (1.0 - g2) * (1.0 + cos_theta * cos_theta) / (8.0 * 3.14159265 * (2.0 + g2) * base * sqrt(base));
}

// The density's three parameters.
struct QvFogMedium {
    float density;
    float base_height;
    float falloff;
};

float qv_fog_density_at(QvFogMedium m, float y) { return m.density * exp(-m.falloff * max(y - m.base_height, 0.0)); }

// Optical depth from height y0 along direction y component u over length s
// (height_fog_optical_depth).
float qv_fog_optical_depth(QvFogMedium m, float y0, float u, float s) {
    float y1 = y0 + u * s;
    float y_low = min(y0, y1);
    float au = abs(u);
    float below = 0.0;
    if (m.base_height > y_low) below = au >= 1e-6 ? min(max((m.base_height - y_low) / au, 0.0), s) : s;
    float above = s - below;
    float k = exp(-m.falloff * max(y_low - m.base_height, 0.0));
    float o = m.falloff * au * above;
    float g = o >= 0.001 ? (1.0 - exp(-o)) / o : 1.0 - (0.5 - o / 6.0) * o;
    return m.density * (below + k * above * g);
}

// The light scattered toward the eye per unit of extinction: `sun` the sun's illuminance x albedo,
// `ambient` the ambient light x albedo, g the anisotropy, cos_to_sun the cosine between the ray
// toward the eye's far side and the direction toward the sun, `visibility` the sun's share that
// reaches the point (its shadow).
float3 qv_fog_scattered(float3 sun, float3 ambient, float g, float cos_to_sun, float visibility) {
    return sun * (qv_fog_phase(g, cos_to_sun) * visibility) + ambient;
}

#endif
