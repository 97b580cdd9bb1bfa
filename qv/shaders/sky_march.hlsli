// The single-scattering ray march with the multiple-scattering term, for the sky view, the aerial
// volume: from o along d over [0, t_max] in `steps` steps, luminance per unit sun illuminance and
// the transmittance along the way. Each step adds T x (sigma_R P_R + sigma_M P_M) x T_sun x
// visibility + T x sigma_s x psi_ms, integrated over the step analytically (Hillaire's form).
#ifndef SKY_MARCH_HLSLI
#define SKY_MARCH_HLSLI
#include "sky_common.hlsli"

struct SkyMarch {
    float3 luminance;
    float3 transmittance;
};

SkyMarch sky_march(float3 o, float3 d, float3 sun, float t_max, float steps) {
    SkyMarch res;
    res.luminance = float3(0.0, 0.0, 0.0);
    res.transmittance = float3(1.0, 1.0, 1.0);
    float cos_theta = dot(d, sun);
    float pr = sky_rayleigh_phase(cos_theta), pm = sky_mie_phase(cos_theta);
    float dt = t_max / steps;
    for (float i = 0.0; i < steps; i += 1.0) {
        float3 p = o + d * ((i + 0.3) * dt);
        SkyMedium m = sky_medium(p);
        float r = length(p);
        float3 up = p / r;
        float mu_sun = dot(up, sun);
        float3 sun_t = sky_transmittance(r, mu_sun);
        float earth = sky_ray_sphere(p + up * 0.001, sun, bottom_radius) >= 0.0 ? 0.0 : 1.0;
        float3 psi = sky_multi_scattering(r, mu_sun);
        float3 s = earth * sun_t * (m.rayleigh * pr + m.mie * pm) + psi * m.scattering;
        float3 step_t = exp(-m.extinction * dt);
        float3 integ = (s - s * step_t) / max(m.extinction, 1e-6);
        res.luminance += res.transmittance * integ;
        res.transmittance *= step_t;
    }
    return res;
}

// The march length from o along d: to the ground or the top boundary; 0 outside looking away.
float sky_march_length(float3 o, float3 d) {
    float g = sky_ray_sphere(o, d, bottom_radius);
    float t = sky_ray_sphere(o, d, top_radius);
    if (g >= 0.0) return g;
    return max(t, 0.0);
}

#endif
