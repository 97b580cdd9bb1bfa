// Scales a texture to the target size with a box filter: every target texel is the mean of the
// source texels its footprint covers (at least one).
cbuffer TexBoxParams : register(b0, space0) {
    uint src_width;
    uint src_height;
    uint dst_width;
    uint dst_height;
};
Texture2D<float4> src : register(t0, space2);
RWTexture2D<uint> dst : register(u0, space0);  // RGBA8 packed in a word, red in the low byte

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= dst_width || id.y >= dst_height) return;
    uint x0 = id.x * src_width / dst_width, x1 = max((id.x + 1) * src_width / dst_width, x0 + 1);
    uint y0 = id.y * src_height / dst_height, y1 = max((id.y + 1) * src_height / dst_height, y0 + 1);
    float4 sum = 0;
    for (uint y = y0; y < y1; ++y)
        for (uint x = x0; x < x1; ++x) sum += src.Load(int3(x, y, 0));
    uint4 b = uint4(saturate(sum / float((x1 - x0) * (y1 - y0))) * 255.0 + 0.5);
    dst[id.xy] = b.x | (b.y << 8) | (b.z << 16) | (b.w << 24);
}
