// Locks (render size, 8 x 8 groups): 1 where the prepared luma stands above all four neighbours
// by more than 5 % (a thin bright feature the resolve must not clamp away), else 0. The pass
// also clears recon-prev-depth, which this frame no longer reads, for the next scatter.
cbuffer _Params : register(b0, space0) {
    uint render_width;
    uint render_height;
    uint2 reserved;
};
RWStructuredBuffer<uint> recon_prev_depth : register(u1, space1);
RWTexture2D<float> new_locks : register(u0, space0);
Texture2D prepared : register(t0, space2);
SamplerState linear_sampler : register(s1, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= render_width || id.y >= render_height) return;
    const int2 p = int2(id.xy);
    const int2 last = int2((int)render_width - 1, (int)render_height - 1);
    const float2 size = float2((float)render_width, (float)render_height);
    const float centre = prepared.SampleLevel(linear_sampler, (float2(p) + 0.5) / size, 0.0).a;
    float around = 0.0;
    const int2 offsets[4] = {int2(1, 0), int2(-1, 0), int2(0, 1), int2(0, -1)};
    for (uint i = 0; i < 4u; ++i) around = max(around, prepared.Load(int3(clamp(p + offsets[i], int2(0, 0), last), 0)).a);
    new_locks[id.xy] = centre > around * 1.05 && centre > 0.0 ? 1.0 : 0.0;
    recon_prev_depth[id.y * render_width + id.x] = 0u;
}
