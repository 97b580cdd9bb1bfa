// Nine spherical-harmonic coefficients (rgb in xyz) of a probe's radiance into its 144-byte entry
// (`slot` x 9 vec4 of _QvProbeSh): 64 threads share the 6 x face_size^2 texels of mip `mip` of the
// scratch cube, each texel weighted by its exact solid angle (the sum over its corners of
// atan2(xy, sqrt(x^2 + y^2 + 1)) with alternating signs), summed in group memory (sh9.hlsli gives
// the basis, the sky's harmonics use the same).
#include "env_cube.hlsli"

cbuffer _ProbeShParams : register(b0, space0) {
    uint face_size;
    uint mip;
    uint slot;
    uint zero;
};
RWStructuredBuffer<float4> _Sh : register(u0, space1);
TextureCube<float4> src : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

#include "sh9_group.hlsli"

float corner_area(float x, float y) { return atan2(x * y, sqrt(x * x + y * y + 1.0)); }

[numthreads(64, 1, 1)]
void main(uint3 thread : SV_GroupThreadID) {
    uint k = thread.x;
    float3 acc[9];
    for (uint c = 0; c < 9; ++c) acc[c] = float3(0.0, 0.0, 0.0);
    uint per_face = face_size * face_size;
    float inv = 1.0 / (float)face_size;
    for (uint t = k; t < 6 * per_face; t += 64) {
        uint f = t / per_face, i = t % per_face;
        float2 texel = float2(i % face_size, i / face_size);
        float u = (2.0 * texel.x + 1.0) * inv - 1.0, v = 1.0 - (2.0 * texel.y + 1.0) * inv;
        float w = abs(corner_area(u - inv, v - inv) - corner_area(u - inv, v + inv) - corner_area(u + inv, v - inv) +
                      corner_area(u + inv, v + inv));
        float3 d = normalize(env_cube_direction(f, texel, (float)face_size));
        float3 L = src.SampleLevel(linear_sampler, d, (float)mip).rgb * w;
        float b[9];
        sh9_basis(d, b);
        for (uint c = 0; c < 9; ++c) acc[c] += L * b[c];
    }
    sh9_group_sum(k, acc);
    if (k < 9) _Sh[slot * 9 + k] = float4(sh9_shared[0][k], 0.0);
}
