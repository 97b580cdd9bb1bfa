// GGX prefilter of an environment cube with a full mip chain, shared by the sky's IBL mips
// (env_prefilter_uav.cs.hlsl) and the reflection probes' octahedral tiles
// (probe_oct_prefilter.cs.hlsl). With N = V = R the filtered direction, `samples` half-vectors H
// are drawn from the GGX distribution (alpha = roughness^2) over a Hammersley set: phi = 2 pi i /
// samples, cos^2 theta = (1 - u) / ((alpha^2 - 1) u + 1) with u the bit-reversed i.
// L = 2 (V.H) H - V; samples with N.L > 0 add source(L) x N.L, the sum is divided by the sum of
// N.L. Each sample reads the chain at the mip whose texel solid angle matches the sample's:
// pdf = D(N.H) / 4, sample angle = 1 / (samples pdf), texel angle = 4 pi / (6 size^2),
// mip = 0.5 log2(sample angle / texel angle) - 1, at least 0 (0 for roughness 0): one mip finer
// than the angles match, so broad lobes are not blurred twice over.
// Define ENV_GGX_SOURCE (the cube) and ENV_GGX_SAMPLER before including.
#ifndef ENV_GGX_HLSLI
#define ENV_GGX_HLSLI

static const float ENV_GGX_PI = 3.14159265;

float env_ggx_radical_inverse(uint x) { return (float)reversebits(x) * 2.3283064365386963e-10; }

float3 env_ggx_prefilter(float3 n, float roughness, uint samples) {
    float3 up = abs(n.y) < 0.999 ? float3(0.0, 1.0, 0.0) : float3(1.0, 0.0, 0.0);
    float3 tx = normalize(cross(up, n));
    float3 ty = cross(n, tx);
    float a = roughness * roughness;
    float a2 = a * a;
    uint w, h, levels;
    ENV_GGX_SOURCE.GetDimensions(0, w, h, levels);
    float texel_angle = 4.0 * ENV_GGX_PI / (6.0 * (float)w * (float)w);
    float3 sum = float3(0.0, 0.0, 0.0);
    float weight = 0.0;
    uint count = max(samples, 1u);
    for (uint i = 0; i < count; ++i) {
        float phi = 2.0 * ENV_GGX_PI * (float)i / (float)count;
        float u = env_ggx_radical_inverse(i);
        float cos2 = (1.0 - u) / ((a2 - 1.0) * u + 1.0);
        float cos_t = sqrt(cos2);
        float sin_t = sqrt(max(1.0 - cos2, 0.0));
        float3 hh = tx * (sin_t * cos(phi)) + ty * (sin_t * sin(phi)) + n * cos_t;
        float3 l = 2.0 * dot(n, hh) * hh - n;
        float nl = dot(n, l);
        if (nl <= 0.0) continue;
        float d_den = cos2 * (a2 - 1.0) + 1.0;
        float d = a2 / (ENV_GGX_PI * d_den * d_den);
        float pdf = d * 0.25;
        float mip = 0.0;
        if (roughness > 0.0) {
            float sample_angle = 1.0 / ((float)count * pdf + 1e-6);
            mip = clamp(0.5 * log2(sample_angle / texel_angle) - 1.0, 0.0, (float)(levels - 1));
        }
        sum += ENV_GGX_SOURCE.SampleLevel(ENV_GGX_SAMPLER, l, mip).rgb * nl;
        weight += nl;
    }
    return sum / max(weight, 1e-6);
}

#endif
