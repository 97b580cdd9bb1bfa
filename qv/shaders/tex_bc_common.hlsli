// Shared by the block encoders: the parameters, the source level and the 16 texels of a block.
cbuffer TexBcParams : register(b0, space0) {
    uint blocks_x;
    uint blocks_y;
    uint src_level;    // 0: the source texture; else that level of the chain, bound as src
    uint encode_mode;  // 0 BC1, 1 BC3, 2 BC5, 3 BC7
    uint level_width;
    uint level_height;
    uint word_offset;  // of the level in the blocks buffer
    uint pad0;
};
Texture2D<float4> src0 : register(t0, space2);  // the uploaded image (level 0)
RWTexture2D<uint> src : register(u0, space0);  // RGBA8 packed in a word, red in the low byte
RWStructuredBuffer<uint> blocks : register(u0, space1);

// Texels of block (bx, by) as bytes, rows from the top; edge texels repeat past the level.
void load_block(uint2 b, out float4 px[16]) {
    [unroll] for (uint i = 0; i < 16; ++i) {
        uint2 p = min(b * 4 + uint2(i & 3, i >> 2), uint2(level_width - 1, level_height - 1));
        if (src_level == 0) {
            px[i] = floor(saturate(src0.Load(int3(p, 0))) * 255.0 + 0.5);
        } else {
            uint w = src[p];
            px[i] = float4(w & 255, (w >> 8) & 255, (w >> 16) & 255, w >> 24);
        }
    }
}
