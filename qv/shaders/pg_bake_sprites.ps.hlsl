// A square atlas of cols x cols procedural sprites: each tile holds one lobed blob in a colour
// of its own, chosen by hashing the tile number with the seed; the gutter (a fraction of the
// tile on every side) stays transparent so mips do not bleed between tiles.
cbuffer _Params : register(b0, space0) {
    uint params_cols;
    float params_gutter;
    uint params_seed;
    uint params_pad;
};

uint hash_u32(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

float4 main(float4 position : SV_Position, float2 uv : TEXCOORD0) : SV_Target0 {
    uint cols = max(params_cols, 1u);
    float2 grid = uv * (float)cols;
    uint2 cell = min((uint2)grid, uint2(cols - 1u, cols - 1u));
    float2 local = grid - (float2)cell;
    uint h = hash_u32((cell.x + cell.y * cols) ^ (params_seed * 0x9e3779b1u));
    float inner = max(0.5 - params_gutter, 1e-3);
    float2 p = (local - 0.5) / inner;
    float d = length(p);
    float lobes = 3.0 + (float)(h & 3u);
    float phase = (float)((h >> 2) & 255u) * (6.2831853 / 255.0);
    float r = 0.72 + 0.18 * sin(lobes * atan2(p.y, p.x) + phase);
    float edge = max(fwidth(d), 1e-3);
    float alpha = saturate((r - d) / edge) * step(abs(p.x), 1.0) * step(abs(p.y), 1.0);
    float hue = (float)((h >> 10) & 1023u) / 1023.0;
    float3 colour = 0.5 + 0.5 * cos(6.2831853 * (hue + float3(0.0, 0.33, 0.67)));
    colour *= 0.7 + 0.3 * saturate(1.0 - d / max(r, 1e-3));
    return float4(colour, alpha);
}
