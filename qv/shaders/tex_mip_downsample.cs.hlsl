// One level of a mip chain: level i averages 2 x 2 texels of level i - 1 (the last row or column
// repeated at odd edges), colour in linear light when srgb is set; level 1 reads the source
// texture itself, so level 0 of the target is never written. Bytes are rounded as the CPU step
// rounds them.
cbuffer TexMipParams : register(b0, space0) {
    uint width;      // of the level written
    uint height;
    uint src_level;  // 0: the source texture; else that level of the target, bound as prev
    uint srgb;
};
Texture2D<float4> src : register(t0, space2);
// The target holds RGBA8 texels packed in 32-bit words (red in the low byte), the bytes a
// read-back of an RGBA8 image gives.
RWTexture2D<uint> prev : register(u0, space0);
RWTexture2D<uint> dst : register(u1, space0);

float srgb_decode(float v) { return v > 0.04045 ? pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }
float srgb_encode(float v) { return v > 0.0031308 ? 1.055 * pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v; }

uint4 bytes_of(float4 v) { return uint4(saturate(v) * 255.0 + 0.5); }
uint4 unpack(uint w) { return uint4(w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24); }
uint pack(uint4 b) { return b.x | (b.y << 8) | (b.z << 16) | (b.w << 24); }

[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    if (id.x >= width || id.y >= height) return;
    uint pw, ph;
    if (src_level == 0) src.GetDimensions(pw, ph);
    else prev.GetDimensions(pw, ph);
    uint x0 = min(2 * id.x, pw - 1), x1 = min(2 * id.x + 1, pw - 1);
    uint y0 = min(2 * id.y, ph - 1), y1 = min(2 * id.y + 1, ph - 1);
    uint4 a, b, c, d;
    if (src_level == 0) {
        a = bytes_of(src.Load(int3(x0, y0, 0)));
        b = bytes_of(src.Load(int3(x1, y0, 0)));
        c = bytes_of(src.Load(int3(x0, y1, 0)));
        d = bytes_of(src.Load(int3(x1, y1, 0)));
    } else {
        a = unpack(prev[uint2(x0, y0)]);
        b = unpack(prev[uint2(x1, y0)]);
        c = unpack(prev[uint2(x0, y1)]);
        d = unpack(prev[uint2(x1, y1)]);
    }
    uint4 o = (a + b + c + d + 2) >> 2;
    if (srgb != 0) {
        [unroll] for (uint k = 0; k < 3; ++k) {
            float4 q = float4(a[k], b[k], c[k], d[k]) / 255.0;
            float m = (srgb_decode(q.x) + srgb_decode(q.y) + srgb_decode(q.z) + srgb_decode(q.w)) * 0.25;
            o[k] = (uint)floor(saturate(srgb_encode(m)) * 255.0 + 0.5);
        }
    }
    dst[id.xy] = pack(o);
}
