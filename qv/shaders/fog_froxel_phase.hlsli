// The height fog's phase function (height_fog_phase in qv/src/engine/rendering/features/fog.h):
// p(cos) = 3 (1 - g^2) (1 + cos^2) / (8 pi (2 + g^2) (1 + g^2 - 2 g cos)^1.5), the last base at
// least 1e-6; cos between the view ray and the direction toward the light.
#ifndef FOG_FROXEL_PHASE_HLSLI
#define FOG_FROXEL_PHASE_HLSLI

float qv_fog_phase(float g, float cos_theta) {
    float g2 = g * g;
    float base = max(1.0 + g2 - 2.0 * g * cos_theta, 1e-6);
    return 3.0 * (1.0 - g2) * (1.0 + cos_theta * cos_theta) / (8.0 * 3.14159265 * (2.0 + g2) * base * sqrt(base));
}

#endif
