// The gather of a blurred tile's half-size pixels (dof_common.hlsli, the model in dof.h): taps on
// rings out to the tile's span radius, shaped by the aperture blades; far taps whose own CoC
// reaches the centre and that lie behind it, near taps whose CoC reaches it. Layers: rgb and
// coverage (far: its taps' share; near: twice its taps' share, each tap counting by
// saturate(CoC - 0.5), saturated).
#include "dof_common.hlsli"

ByteAddressBuffer info : register(t6, space1);
ByteAddressBuffer list : register(t7, space1);
RWTexture2D<float4> near_out : register(u0, space0);
RWTexture2D<float4> far_out : register(u1, space0);
Texture2D color_mips : register(t2, space2);
Texture2D<float2> tiles_dilated : register(t4, space2);
Texture2D<float2> tiles_span : register(t5, space2);
SamplerState point_sampler : register(s3, space2);

float4 dof_half(float2 hp) { return color_mips.SampleLevel(point_sampler, (hp + 0.5) * inv_half_size, 0.0); }

// The polygon's radius at angle a relative to the circle's (1 without blades).
float blade_shape(float a) {
    if (blade_count < 3.0) return 1.0;
    float sector = 6.2831853 / blade_count;
    float phi = fmod(a - blade_rotation + 62.831853, sector) - 0.5 * sector;
    return lerp(1.0, blade_cos / cos(phi), blade_curvature);
}

[numthreads(4, 4, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID) {
    if (group.x >= info.Load(DOF_INFO_BLURRED)) return;
    uint2 tile, hp;
    if (!dof_tile_half_pixel(list.Load(4u * group.x), local.xy, tile, hp)) return;
    float4 centre = dof_half(float2(hp));
    float2 span = tiles_span.Load(int3(tile, 0));
    float2 own = tiles_dilated.Load(int3(tile, 0));
    float radius = max(max(span.x, span.y), max(-own.x, own.y)) * 0.5;  // half-size pixels
    uint rings = uint(quality_factor);
    float3 far_sum = centre.a < 0.0 ? centre.rgb : 0.0, near_sum = centre.a > 0.0 ? centre.rgb : 0.0;
    float far_n = centre.a < 0.0 ? 1.0 : 0.0, near_n = centre.a > 0.0 ? 1.0 : 0.0, taps = 1.0;
    float near_cover = saturate(centre.a - 0.5);
    for (uint ring = 1u; ring <= rings; ++ring) {
        uint count = 8u * ring;
        float ring_radius = radius * float(ring) / float(rings);
        for (uint j = 0u; j < count; ++j) {
            float a = 6.2831853 * (float(j) + 0.5 * float(ring & 1u)) / float(count);
            float r = ring_radius * blade_shape(a);
            float2 at = clamp(float2(hp) + float2(cos(a), sin(a)) * r, 0.0, half_size - 1.0);
            float4 s = dof_half(at);
            float reach = abs(s.a) * 0.5 + 0.5;
            taps += 1.0;
            if (s.a < 0.0 && reach >= r && s.a <= centre.a + 0.5) { far_sum += s.rgb; far_n += 1.0; }
            if (s.a > 0.0 && reach >= r) {
                near_sum += s.rgb;
                near_n += 1.0;
                near_cover += saturate(s.a - 0.5);
            }
        }
    }
    far_out[hp] = float4(far_n > 0.0 ? far_sum / far_n : centre.rgb, far_n / taps);
    near_out[hp] = float4(near_n > 0.0 ? near_sum / near_n : 0.0, saturate(2.0 * near_cover / taps));
}
