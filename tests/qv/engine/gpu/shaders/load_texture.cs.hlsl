// buf[y * width + x] = texel (x, y) of mip 0, as RGBA8 with red in the low byte.
Texture2D<float4> tex : register(t0, space2);
RWStructuredBuffer<uint> buf : register(u0, space1);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    tex.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    uint4 b = uint4(saturate(tex.Load(int3(id.xy, 0))) * 255.0 + 0.5);
    buf[id.y * w + id.x] = b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
}
