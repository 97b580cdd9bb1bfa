// A prop's own albedo and ORM from its mesh maps and a tiling material: wear on convex edges
// and where the wear mask asks, grime in occluded creases and low down, dust on faces turned up.
// params_debug 1..6 shows wear, grime, dust, occlusion, curvature or thickness as grey.
cbuffer _Params : register(b0, space0) {
    float4 params_wear_color;
    float4 params_grime_color;
    float4 params_dust_color;
    float params_wear_amt;
    float params_grime_amt;
    float params_dust_amt;
    float params_wear_rough;
    float params_wear_metal;
    float params_tile_uv_per_metre;
    uint params_seed;
    uint params_debug;
};
Texture2D mapsTexture : register(t0, space2);
SamplerState mapsSampler : register(s1, space2);
Texture2D posTexture : register(t2, space2);
SamplerState posSampler : register(s3, space2);
Texture2D uvTexture : register(t4, space2);
SamplerState uvSampler : register(s5, space2);
Texture2D nrmTexture : register(t6, space2);
SamplerState nrmSampler : register(s7, space2);
Texture2D maskTexture : register(t8, space2);
SamplerState maskSampler : register(s9, space2);
Texture2D tileAlbedoTexture : register(t10, space2);
SamplerState tileAlbedoSampler : register(s11, space2);
Texture2D tileOrmTexture : register(t12, space2);
SamplerState tileOrmSampler : register(s13, space2);

struct PsOut {
    float4 albedo : SV_Target0;
    float4 orm : SV_Target1;
};

float hash3(float3 p) {
    p = frac(p * 0.3183099 + float3(0.71, 0.113, 0.419));
    p *= 17.0;
    return frac(p.x * p.y * p.z * (p.x + p.y + p.z));
}

// Value noise in 0..1.
float noise3(float3 p) {
    float3 i = floor(p);
    float3 f = frac(p);
    float3 u = f * f * (3.0 - 2.0 * f);
    return lerp(lerp(lerp(hash3(i), hash3(i + float3(1, 0, 0)), u.x),
                     lerp(hash3(i + float3(0, 1, 0)), hash3(i + float3(1, 1, 0)), u.x), u.y),
                lerp(lerp(hash3(i + float3(0, 0, 1)), hash3(i + float3(1, 0, 1)), u.x),
                     lerp(hash3(i + float3(0, 1, 1)), hash3(i + float3(1, 1, 1)), u.x), u.y),
                u.z);
}

PsOut main(float4 position : SV_Position, float2 uv : TEXCOORD0) {
    float4 maps = mapsTexture.SampleLevel(mapsSampler, uv, 0.0);
    float4 pos = posTexture.SampleLevel(posSampler, uv, 0.0);
    float2 surface_uv = uvTexture.SampleLevel(uvSampler, uv, 0.0).xy;
    float3 n = nrmTexture.SampleLevel(nrmSampler, uv, 0.0).xyz * 2.0 - 1.0;
    float4 mask = maskTexture.SampleLevel(maskSampler, uv, 0.0);
    float2 tile_uv = surface_uv * params_tile_uv_per_metre;
    float4 base = tileAlbedoTexture.SampleLevel(tileAlbedoSampler, tile_uv, 0.0);
    float4 tile_orm = tileOrmTexture.SampleLevel(tileOrmSampler, tile_uv, 0.0);

    float ao = maps.r, curvature = maps.g, thickness = maps.a;
    float3 seed_offset = float3((float)(params_seed & 1023u), (float)((params_seed >> 10) & 1023u), 0.0) * 0.37;
    float grain = noise3(pos.xyz * 23.0 + seed_offset);
    float blotch = noise3(pos.xyz * 4.0 + seed_offset.yxz);
    float convex = saturate((0.5 - curvature) * 2.0);
    float concave = saturate((curvature - 0.5) * 2.0);

    float wear = saturate((mask.x + convex * 1.5) * params_wear_amt * (0.5 + grain));
    float grime = saturate((mask.y + (1.0 - ao) + concave) * params_grime_amt * (0.6 + 0.8 * blotch));
    float dust = saturate((mask.z + max(n.y, 0.0) * ao) * params_dust_amt * (0.7 + 0.6 * grain));

    float3 albedo = base.rgb;
    albedo = lerp(albedo, params_wear_color.rgb, wear * params_wear_color.a);
    albedo = lerp(albedo, params_grime_color.rgb, grime * params_grime_color.a);
    albedo = lerp(albedo, params_dust_color.rgb, dust * params_dust_color.a);
    float occlusion = tile_orm.r * ao;
    float rough = lerp(tile_orm.g, params_wear_rough, wear);
    rough = lerp(rough, 1.0, max(grime, dust) * 0.5);
    float metal = lerp(tile_orm.b, params_wear_metal, wear) * (1.0 - dust);

    if (pos.w < 0.5) {
        albedo = base.rgb;
        occlusion = tile_orm.r;
        rough = tile_orm.g;
        metal = tile_orm.b;
    }
    if (params_debug != 0u) {
        float v = params_debug == 1u ? wear
                : params_debug == 2u ? grime
                : params_debug == 3u ? dust
                : params_debug == 4u ? ao
                : params_debug == 5u ? curvature
                : thickness;
        albedo = float3(v, v, v);
    }
    PsOut o;
    o.albedo = float4(albedo, 1.0);
    o.orm = float4(occlusion, rough, metal, tile_orm.a);
    return o;
}
