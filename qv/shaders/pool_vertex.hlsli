// The pool vertex layout's position and normal words (qv/src/engine/rendering/vertex_pack.h):
// word 0 x and y, word 1 z (low halves, unorm16 over the position box) and the normal's
// octahedral x (high half, snorm16), word 2 the normal's octahedral y in its low 10 bits.
#ifndef POOL_VERTEX_HLSLI
#define POOL_VERTEX_HLSLI

float snorm16_low(uint w) { return max((float)((int)(w << 16) >> 16) / 32767.0, -1.0); }
float snorm16_high(uint w) { return max((float)((int)w >> 16) / 32767.0, -1.0); }

// Octahedral direction: x, y in [-1, 1] from the folded square back onto the sphere.
float3 octahedral_decode(float x, float y) {
    float3 n = float3(x, y, 1.0 - abs(x) - abs(y));
    if (n.z < 0.0) {
        float2 s = float2(x >= 0.0 ? 1.0 : -1.0, y >= 0.0 ? 1.0 : -1.0);
        n.xy = (1.0 - abs(float2(y, x))) * s;
    }
    return normalize(n);
}

float3 pool_vertex_position(uint v0, uint v1, float3 box_min, float3 box_extent) {
    return box_min + float3(v0 & 0xffffu, v0 >> 16, v1 & 0xffffu) / 65535.0 * box_extent;
}

float3 pool_vertex_normal(uint v1, uint v2) {
    return octahedral_decode(snorm16_high(v1), ((float)(v2 & 0x3ffu) - 512.0) / 511.5);
}

#endif
