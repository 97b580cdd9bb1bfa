// What the depth pre-pass and shadow vertex stages hand to their fragment stages, and the alpha
// test of the standard material words. The bindless forms read the albedo texture by its index
// (material word 10) in the texture table; the per-binding forms (devices without bindless
// tables) read the texture bound at t0.
#ifndef GEOMETRY_SURFACE_HLSLI
#define GEOMETRY_SURFACE_HLSLI

// GEOMETRY_NORMAL adds the view-space normal, GEOMETRY_NO_FLAGS leaves out the draw's flags
// (stages without them keep every output consumed).
struct GeometryVsOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    nointerpolation uint material : TEXCOORD1;
#ifndef GEOMETRY_NO_FLAGS
    nointerpolation uint flags : TEXCOORD2;
#endif
#ifdef GEOMETRY_NORMAL
    float3 view_normal : TEXCOORD3;  // view space, not normalized
#endif
};

#ifdef GEOMETRY_FRAGMENT
StructuredBuffer<float> _MaterialDataFS : register(t3, space1);
SamplerState linear_sampler : register(s0, space2);
#ifdef GEOMETRY_PER_BINDING
Texture2D albedo : register(t0, space2);
#else
Texture2D _Textures[512] : register(t0, space2);
#endif

// Discards the fragment when the albedo alpha times the base colour alpha (material word 3) is
// below the cutoff (word 9; 0 = off).
void geometry_alpha_cut(GeometryVsOut i) {
    float cutoff = _MaterialDataFS[i.material + 9];
    if (cutoff <= 0.0) return;
#ifdef GEOMETRY_PER_BINDING
    float alpha = albedo.Sample(linear_sampler, i.uv).a;
#else
    float alpha = _Textures[asuint(_MaterialDataFS[i.material + 10])].Sample(linear_sampler, i.uv).a;
#endif
    if (alpha * _MaterialDataFS[i.material + 3] < cutoff) discard;
}

#ifndef GEOMETRY_NO_FLAGS
// The same for draws marked alpha tested.
void geometry_alpha_test(GeometryVsOut i) {
    if ((i.flags & 1u) != 0) geometry_alpha_cut(i);
}
#endif
#endif

#endif
