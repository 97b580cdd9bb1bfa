// Culls one view's instances (one thread each) against its six frustum planes and, with a Hi-Z
// pyramid, against the nearest-surface depths below the instance's screen rectangle; a survivor
// takes a slot of its draw's counter and, while the draw has room, writes view_bits | payload
// into the draw's visible list. The pyramid holds minimum depths, larger values nearer.
cbuffer _ObjectParams : register(b0, space0) {
    float4 planes[6];
    float4 view_proj[4];  // columns: clip = x c0 + y c1 + z c2 + c3
    uint instance_count;
    uint view_bits;
    uint counter_base;
    uint visible_base;
    uint has_hiz;
    uint hiz_mips;
    uint hiz_src_width;
    uint hiz_src_height;
};
// Per instance two rows: (min.xyz, draw), (max.xyz, payload).
StructuredBuffer<float4> instances : register(t0, space1);
// Per draw eight words: index count, first index, base vertex, first instance, instance count.
StructuredBuffer<uint> draws : register(t1, space1);
RWStructuredBuffer<uint> counters : register(u0, space1);
RWStructuredBuffer<uint> visible : register(u1, space1);
Texture2D<float> hiz : register(t2, space2);
SamplerState hiz_sampler : register(s3, space2);

bool outside_frustum(float3 lo, float3 hi) {
    for (uint k = 0; k < 6; ++k) {
        float4 p = planes[k];
        float3 c = float3(p.x > 0.0 ? hi.x : lo.x, p.y > 0.0 ? hi.y : lo.y, p.z > 0.0 ? hi.z : lo.z);
        precise float s = (p.x * c.x + p.y * c.y) + p.z * c.z;
        if (s < -p.w) return true;
    }
    return false;
}

float hiz_texel(int2 at, uint level) { return hiz.Load(int3(at, (int)level)); }

bool occluded(float3 lo, float3 hi) {
    float2 uv_min = float2(1e30, 1e30);
    float2 uv_max = float2(-1e30, -1e30);
    float z_max = 0.0;
    for (uint i = 0; i < 8; ++i) {
        float3 p = float3((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        float4 clip = p.x * view_proj[0] + p.y * view_proj[1] + p.z * view_proj[2] + view_proj[3];
        if (!(clip.w > 0.00001)) return false;
        float3 ndc = clip.xyz / clip.w;
        float2 uv = float2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
        uv_min = min(uv_min, uv);
        uv_max = max(uv_max, uv);
        z_max = max(z_max, ndc.z);
    }
    float w = (float)hiz_src_width;
    float h = (float)hiz_src_height;
    float x0 = saturate(uv_min.x) * w;
    float y0 = saturate(uv_min.y) * h;
    float x1 = min(saturate(uv_max.x) * w, w - 1.0);
    float y1 = min(saturate(uv_max.y) * h, h - 1.0);
    float size = max(max(x1 - x0, y1 - y0), 1.0);
    int level = clamp((int)ceil(log2(size)) - 1, 0, (int)hiz_mips - 1);
    float s = exp2((float)(level + 1));
    // The level's size from the depth size (mip 0 is half of it, at least 1 texel).
    uint lw = max((hiz_src_width <= 1 ? 1u : hiz_src_width / 2) >> (uint)level, 1u);
    uint lh = max((hiz_src_height <= 1 ? 1u : hiz_src_height / 2) >> (uint)level, 1u);
    int2 hi_texel = int2((int)lw - 1, (int)lh - 1);
    int2 a = clamp(int2(floor(float2(x0, y0) / s)), int2(0, 0), hi_texel);
    int2 b = clamp(int2(floor(float2(x1, y1) / s)), int2(0, 0), hi_texel);
    // Texels are loaded exactly; the sampler serves only a pyramid without a source size.
    if (hiz_src_width == 0 || hiz_src_height == 0)
        return z_max < hiz.SampleLevel(hiz_sampler, float2(0.5, 0.5), (float)level);
    float z_min = min(min(hiz_texel(a, level), hiz_texel(int2(b.x, a.y), level)),
                      min(hiz_texel(int2(a.x, b.y), level), hiz_texel(b, level)));
    return z_max < z_min;
}

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint t = id.x;
    if (t >= instance_count) return;
    float4 r0 = instances[t * 2 + 0];
    float4 r1 = instances[t * 2 + 1];
    uint draw = asuint(r0.w);
    uint payload = asuint(r1.w);
    if (outside_frustum(r0.xyz, r1.xyz)) return;
    if (has_hiz != 0 && occluded(r0.xyz, r1.xyz)) return;
    uint slot;
    InterlockedAdd(counters[counter_base + draw], 1, slot);
    if (slot < draws[draw * 8 + 4]) visible[visible_base + draws[draw * 8 + 3] + slot] = view_bits | payload;
}
