// Decal binning, pass 2: one thread per binned decal per tile row. The decal's box corners are
// projected with view_proj; the tiles its screen rectangle covers whose depth range (tile_meta)
// overlaps the corners' depth range get bit (i % 32) of word i / 32 of their mask, at
// tile * words + i / 32. A box reaching behind the camera covers every tile at every depth.
// Pixel rows run down the screen: y = (0.5 - 0.5 ndc.y) * height.
struct DecalRecord {
    float4 row_x;
    float4 row_y;
    float4 row_z;
    uint4 packed;
};

cbuffer _DecalScatterParams : register(b0, space0) {
    float4 view[4];           // columns
    float4 view_proj[4];      // columns
    float4 inv_view_proj[4];  // columns
    uint tiles_x;
    uint tiles_y;
    uint words;
    uint decal_count;
    uint render_w;
    uint render_h;
    float near_plane;
    float far_plane;
};
StructuredBuffer<DecalRecord> _DecalRecords : register(t0, space1);
StructuredBuffer<uint4> tile_meta : register(t1, space1);
RWStructuredBuffer<uint> bitmask : register(u2, space1);
RWStructuredBuffer<uint> tile_debug : register(u3, space1);

static const float TILE = 32.0;

[numthreads(64, 1, 1)]
void main(uint3 id : SV_DispatchThreadID) {
    uint i = id.x;
    uint row = id.y;
    if (i >= decal_count || row >= tiles_y) return;
    DecalRecord rec = _DecalRecords[i];
    float4 rows[3] = {rec.row_x, rec.row_y, rec.row_z};
    // Each row is (axis / h, -dot(axis / h, centre)): the half-extent vector is row / |row|^2
    // and the centre the sum of -d row / |row|^2.
    float3 centre = float3(0.0, 0.0, 0.0);
    float3 ext[3];
    for (uint a = 0; a < 3; ++a) {
        float l2 = dot(rows[a].xyz, rows[a].xyz);
        if (l2 < 1e-20) return;  // a zero rotation never covers a point
        ext[a] = rows[a].xyz / l2;
        centre -= rows[a].w * ext[a];
    }
    float2 lo = float2(1e30, 1e30), hi = float2(-1e30, -1e30);
    float zlo = 1e30, zhi = -1e30;
    bool behind = false;
    for (uint c = 0; c < 8; ++c) {
        float3 p = centre + ((c & 1) ? ext[0] : -ext[0]) + ((c & 2) ? ext[1] : -ext[1]) + ((c & 4) ? ext[2] : -ext[2]);
        float4 clip = view_proj[0] * p.x + view_proj[1] * p.y + view_proj[2] * p.z + view_proj[3];
        if (clip.w <= 1e-6) {
            behind = true;
            continue;
        }
        float3 ndc = clip.xyz / clip.w;
        float2 px = float2((0.5 * ndc.x + 0.5) * (float)render_w, (0.5 - 0.5 * ndc.y) * (float)render_h);
        lo = min(lo, px);
        hi = max(hi, px);
        zlo = min(zlo, ndc.z);
        zhi = max(zhi, ndc.z);
    }
    if (behind) {
        lo = float2(0.0, 0.0);
        hi = float2((float)render_w, (float)render_h);
        zlo = -1e30;
        zhi = 1e30;
    }
    if (hi.x < 0.0 || hi.y < 0.0 || lo.x >= (float)render_w || lo.y >= (float)render_h) return;
    int y0 = (int)floor(max(lo.y, 0.0) / TILE), y1 = min((int)floor(hi.y / TILE), (int)tiles_y - 1);
    if ((int)row < y0 || (int)row > y1) return;
    int x0 = (int)floor(max(lo.x, 0.0) / TILE), x1 = min((int)floor(hi.x / TILE), (int)tiles_x - 1);
    uint bit = 1u << (i & 31u);
    for (int x = x0; x <= x1; ++x) {
        uint tile = row * tiles_x + (uint)x;
        uint4 meta = tile_meta[tile];
        if (zhi < asfloat(meta.x) || zlo > asfloat(meta.y)) continue;
        InterlockedOr(bitmask[tile * words + (i >> 5)], bit);
        InterlockedAdd(tile_debug[tile], 1u);
    }
}
