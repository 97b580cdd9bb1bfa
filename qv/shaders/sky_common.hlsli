// The sky atmosphere's media, parameterisations and ray march, shared by its passes and the sky
// material. Distances in km; the constants are SkyAtmosphereConstants
// (qv/src/engine/rendering/sky_atmosphere.h), declared by the includer as `_SkyParams` or
// `_QvAtmosphere` through SKY_CONSTANTS_NAME / SKY_CONSTANTS_REGISTER.
//
// Media at altitude h above the ground: Rayleigh scattering x exp(-h / 8 km), Mie scattering and
// absorption x exp(-h / 1.2 km), ozone absorption x a tent of half width w around its centre;
// extinction is their sum (the CPU loop sky_atmosphere_extinction_at is the same).
// Transmittance LUT (256 x 64): x = the distance to the top boundary between its least and most
// for the radius, y = sqrt((r^2 - bottom^2) / (top^2 - bottom^2)); 40 steps.
// Multiple scattering (32 x 32; x = sun cosine, y = altitude): second-order isotropic scattering,
// 64 directions per texel (one thread each): L2 = single scattering towards the texel, f = the
// fraction scattered back; psi = L2 / (1 - f) (the geometric series of all orders).
// Sky view (p0..p1 steps by distance): x = azimuth from the sun, y = view zenith angle with the
// horizon at v = 0.5 and rows squeezed towards it (v - 0.5 squared), so the horizon is denser.
#ifndef SKY_COMMON_HLSLI
#define SKY_COMMON_HLSLI

#ifndef SKY_CONSTANTS_NAME
#define SKY_CONSTANTS_NAME _SkyParams
#define SKY_CONSTANTS_REGISTER b0
#endif

#include "sky_constants.hlsli"

#ifndef SKY_NO_CONSTANT_BLOCK
cbuffer SKY_CONSTANTS_NAME : register(SKY_CONSTANTS_REGISTER, space0) { SKY_CONSTANT_FIELDS };
#endif

static const float SKY_PI = 3.14159265;

struct SkyMedium {
    float3 scattering;  // Rayleigh + Mie
    float3 rayleigh;
    float3 mie;
    float3 extinction;
};

SkyMedium sky_medium(float3 p) {
    float h = max(length(p) - bottom_radius, 0.0);
    float dr = exp(rayleigh_density_exp_scale * h);
    float dm = exp(mie_density_exp_scale * h);
    float dz = saturate(h < absorption_center ? absorption_linear0 * h + absorption_constant0
                                              : absorption_linear1 * h + absorption_constant1);
    SkyMedium m;
    m.rayleigh = rayleigh_scattering * dr;
    m.mie = mie_scattering * dm;
    m.scattering = m.rayleigh + m.mie;
    m.extinction = m.rayleigh + mie_extinction * dm + absorption_extinction * dz;
    return m;
}

// Nearest non-negative hit of the ray with a sphere about the origin, -1 when none.
float sky_ray_sphere(float3 o, float3 d, float radius) {
    float b = dot(o, d);
    float c = dot(o, o) - radius * radius;
    float disc = b * b - c;
    if (disc < 0.0) return -1.0;
    float s = sqrt(disc);
    float t0 = -b - s, t1 = -b + s;
    if (t0 >= 0.0) return t0;
    if (t1 >= 0.0) return t1;
    return -1.0;
}

float sky_rayleigh_phase(float c) { return 3.0 / (16.0 * SKY_PI) * (1.0 + c * c); }

float sky_mie_phase(float c) {
    float g = mie_phase_g;
    float k = 3.0 / (8.0 * SKY_PI) * (1.0 - g * g) / (2.0 + g * g);
    return k * (1.0 + c * c) / pow(max(1.0 + g * g - 2.0 * g * c, 1e-4), 1.5);
}

float2 sky_transmittance_uv(float r, float mu) {
    float H = sqrt(max(top_radius * top_radius - bottom_radius * bottom_radius, 0.0));
    float rho = sqrt(max(r * r - bottom_radius * bottom_radius, 0.0));
    float disc = r * r * (mu * mu - 1.0) + top_radius * top_radius;
    float d = max(-r * mu + sqrt(max(disc, 0.0)), 0.0);
    float d_min = top_radius - r, d_max = rho + H;
    float x = (d - d_min) / max(d_max - d_min, 1e-6);
    return float2(x, rho / max(H, 1e-6));
}

void sky_transmittance_r_mu(float2 uv, out float r, out float mu) {
    float H = sqrt(max(top_radius * top_radius - bottom_radius * bottom_radius, 0.0));
    float rho = H * uv.y;
    r = sqrt(rho * rho + bottom_radius * bottom_radius);
    float d_min = top_radius - r, d_max = rho + H;
    float d = d_min + uv.x * (d_max - d_min);
    mu = d == 0.0 ? 1.0 : (H * H - rho * rho - d * d) / (2.0 * r * d);
    mu = clamp(mu, -1.0, 1.0);
}

// 1 when a ray from radius r with cosine mu meets the ground.
bool sky_hits_ground(float r, float mu) { return mu < 0.0 && r * r * (mu * mu - 1.0) + bottom_radius * bottom_radius >= 0.0; }

#ifdef SKY_TRANSMITTANCE_TEXTURE
float3 sky_transmittance(float r, float mu) {
    return SKY_TRANSMITTANCE_TEXTURE.SampleLevel(SKY_SAMPLER, sky_transmittance_uv(r, mu), 0.0).rgb;
}
#endif

#ifdef SKY_MULTI_TEXTURE
float3 sky_multi_scattering(float r, float mu_sun) {
    float2 uv = float2(mu_sun * 0.5 + 0.5, saturate((r - bottom_radius) / (top_radius - bottom_radius)));
    return SKY_MULTI_TEXTURE.SampleLevel(SKY_SAMPLER, uv, 0.0).rgb * multi_scattering_factor;
}
#endif

// The view zenith angle's row and the azimuth's column of the sky-view LUT for a viewer at r.
float2 sky_view_uv(float r, float view_zenith_cos, float light_view_cos) {
    float v_horizon = sqrt(max(r * r - bottom_radius * bottom_radius, 0.0));
    float beta = acos(clamp(v_horizon / r, -1.0, 1.0));
    float zenith_horizon = SKY_PI - beta;
    float zenith = acos(clamp(view_zenith_cos, -1.0, 1.0));
    float v;
    if (zenith < zenith_horizon) {
        float coord = 1.0 - sqrt(max(1.0 - zenith / zenith_horizon, 0.0));
        v = coord * 0.5;
    } else {
        float coord = sqrt(max((zenith - zenith_horizon) / max(beta, 1e-5), 0.0));
        v = coord * 0.5 + 0.5;
    }
    float u = sqrt(saturate(-light_view_cos * 0.5 + 0.5));
    return float2(u, v);
}

void sky_view_direction(float2 uv, float r, out float view_zenith_cos, out float light_view_cos) {
    float v_horizon = sqrt(max(r * r - bottom_radius * bottom_radius, 0.0));
    float beta = acos(clamp(v_horizon / r, -1.0, 1.0));
    float zenith_horizon = SKY_PI - beta;
    float zenith;
    if (uv.y < 0.5) {
        float coord = 1.0 - 2.0 * uv.y;
        coord = 1.0 - coord * coord;
        zenith = zenith_horizon * coord;
    } else {
        float coord = uv.y * 2.0 - 1.0;
        zenith = zenith_horizon + beta * coord * coord;
    }
    view_zenith_cos = cos(zenith);
    float u = uv.x * uv.x;
    light_view_cos = -(u * 2.0 - 1.0);
}

#endif
