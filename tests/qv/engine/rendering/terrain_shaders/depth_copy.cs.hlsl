// Test: the scene depth copied texel for texel into an R32F storage texture, to be read back (the
// layout of the Hi-Z depth pass: u0 destination, t1 depth, s2 sampler).
RWTexture2D<float> dst : register(u0, space0);
Texture2D<float> depth : register(t1, space2);
SamplerState depth_sampler : register(s2, space2);

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint w, h;
    dst.GetDimensions(w, h);
    if (id.x >= w || id.y >= h) return;
    dst[id.xy] = depth.Load(int3(id.xy, 0));
}
