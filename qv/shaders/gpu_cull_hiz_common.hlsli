// The Hi-Z reduction shared by the depth and down passes: each destination texel keeps the
// smallest source value of its 2 x 2 footprint; the last column (row) of an odd-sized source
// takes the third source column (row) too, so that none is skipped.
RWTexture2D<float> dst : register(u0, space0);

uint2 hiz_footprint_end(uint2 at, uint2 dst_size, uint2 src_size) {
    uint2 last = src_size - 1;
    uint2 end = min(at * 2 + 1, last);
    if (at.x == dst_size.x - 1 && (src_size.x & 1) != 0) end.x = last.x;
    if (at.y == dst_size.y - 1 && (src_size.y & 1) != 0) end.y = last.y;
    return end;
}

// Texels are loaded exactly (a sampler may round); the pass's sampler serves only a source
// without texels, which then reads as its border.
void hiz_reduce(Texture2D<float> src, SamplerState smp, uint level, uint2 at) {
    uint dw, dh;
    dst.GetDimensions(dw, dh);
    if (at.x >= dw || at.y >= dh) return;
    uint sw, sh, levels;
    src.GetDimensions(level, sw, sh, levels);
    if (sw == 0 || sh == 0) {
        dst[at] = src.SampleLevel(smp, float2(0.5, 0.5), (float)level);
        return;
    }
    uint2 end = hiz_footprint_end(at, uint2(dw, dh), uint2(sw, sh));
    float m = 1e30;
    for (uint y = at.y * 2; y <= end.y; ++y)
        for (uint x = at.x * 2; x <= end.x; ++x) m = min(m, src.Load(int3((int)x, (int)y, (int)level)));
    dst[at] = m;
}
