// Splat preprocess: one thread per record of a workgroup-map entry. Decodes the packed record
// against its chunk, projects the 3D covariance R S Sᵀ Rᵀ through the view Jacobian, adds the
// screen-space blur, inverts it to a conic and writes a view record, its sort key (the view
// distance as ordered float bits: nearest first) and its payload (the view record's index).
#include "splat_common.hlsli"

cbuffer _SplatPreprocessParams : register(b0, space0) {
    float4 model_view[4];  // columns
    float4 projection[4];  // columns
    float4 tan_bounds;     // (m02 - 1) / m00, (m02 + 1) / m00, (m12 - 1) / m11, (m12 + 1) / m11
    float2 focal;          // pixels
    float2 size;           // render width, height
    float3 camera;         // in scene space
    float _pad0;
    float alpha_cutoff;    // 1/255
    float min_radius;      // pixels; smaller splats are skipped (0: none)
    float max_radius;      // pixels; wider splats are skipped
    float extent;          // quad half extent in standard deviations
    float blur;            // px² added to the projected covariance
    float scale_factor;    // multiplies every standard deviation
    float opacity_factor;  // multiplies every opacity
    uint has_sh;
    uint antialias;        // 1: keep the splat's integral when the blur widens it
    float focus_distance;
    float blur_scale;      // depth-of-field blur per unit of defocus; 0 = off
    float max_blur;        // pixels
    float near_cull;       // view distance below which splats are skipped (0: the camera plane)
    float far_cull;        // view distance beyond which splats are skipped (0: none)
    float2 _pad1;
};

struct WorkgroupEntry {
    uint record_start;
    uint record_count;
    float weight;
    uint chunk_index;
};

StructuredBuffer<uint> records : register(t0, space1);        // 6 words each
StructuredBuffer<float> chunks : register(t1, space1);        // 12 floats each
StructuredBuffer<uint> sh : register(t2, space1);             // 12 words each
StructuredBuffer<WorkgroupEntry> wg_map : register(t3, space1);
RWStructuredBuffer<uint> views : register(u0, space1);
RWStructuredBuffer<uint> keys : register(u1, space1);
RWStructuredBuffer<uint> payload : register(u2, space1);
RWStructuredBuffer<uint> counters : register(u3, space1);

float4 column_mul(float4 m[4], float4 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3] * v.w; }

float4 unpack_rotation(uint packed) {
    const uint largest = packed & 3u;
    float q[4];
    uint shift = 2;
    float sum = 0.0;
    [unroll] for (uint i = 0; i < 4; ++i) {
        if (i == largest) continue;
        const float c = ((float)((packed >> shift) & 1023u) / 1023.0 - 0.5) / 0.70710677;
        q[i] = c;
        sum += c * c;
        shift += 10;
    }
    q[largest] = sqrt(max(0.0, 1.0 - sum));
    return float4(q[0], q[1], q[2], q[3]);
}

float sh_coeff(uint base, uint i) {
    const uint word = sh[base + (i >> 2)];
    return ((float)((word >> ((i & 3u) * 8u)) & 255u) - 128.0) / 128.0;
}

// View-dependent colour of degrees 1 to 3 in direction d (unit, scene space).
float3 sh_colour(uint splat, float3 d) {
    const uint base = splat * 12u;
    const float x = d.x, y = d.y, z = d.z;
    float basis[15];
    basis[0] = -0.4886025 * y;
    basis[1] = 0.4886025 * z;
    basis[2] = -0.4886025 * x;
    const float xx = x * x, yy = y * y, zz = z * z;
    basis[3] = 1.0925484 * x * y;
    basis[4] = -1.0925484 * y * z;
    basis[5] = 0.3153916 * (2.0 * zz - xx - yy);
    basis[6] = -1.0925484 * x * z;
    basis[7] = 0.5462742 * (xx - yy);
    basis[8] = -0.5900436 * y * (3.0 * xx - yy);
    basis[9] = 2.8906114 * x * y * z;
    basis[10] = -0.4570458 * y * (4.0 * zz - xx - yy);
    basis[11] = 0.3731763 * z * (2.0 * zz - 3.0 * xx - 3.0 * yy);
    basis[12] = -0.4570458 * x * (4.0 * zz - xx - yy);
    basis[13] = 1.4453057 * z * (xx - yy);
    basis[14] = -0.5900436 * x * (xx - 3.0 * yy);
    float3 c = float3(0.0, 0.0, 0.0);
    for (uint k = 0; k < 15; ++k)
        c += basis[k] * float3(sh_coeff(base, k), sh_coeff(base, 15 + k), sh_coeff(base, 30 + k));
    return c;
}

[numthreads(256, 1, 1)]
void main(uint3 group : SV_GroupID, uint3 thread : SV_GroupThreadID) {
    const WorkgroupEntry entry = wg_map[group.x];
    if (thread.x >= entry.record_count) return;
    const uint index = entry.record_start + thread.x;
    const uint b = index * 6u;
    const uint pos_xy = records[b], pos_z_alpha = records[b + 1], rotation = records[b + 2];
    const uint scale = records[b + 3], dc_rg = records[b + 4], dc_b = records[b + 5];
    float opacity = (float)(pos_z_alpha >> 16) / 65535.0 * entry.weight * opacity_factor;
    if (opacity < alpha_cutoff) return;

    const uint c = (index >> 8) * 12u;
    const float3 pmin = float3(chunks[c], chunks[c + 1], chunks[c + 2]);
    const float3 pmax = float3(chunks[c + 3], chunks[c + 4], chunks[c + 5]);
    const float3 smin = float3(chunks[c + 6], chunks[c + 7], chunks[c + 8]);
    const float3 smax = float3(chunks[c + 9], chunks[c + 10], chunks[c + 11]);
    const float3 qp = float3(pos_xy & 0xFFFFu, pos_xy >> 16, pos_z_alpha & 0xFFFFu) / 65535.0;
    const float3 qs = float3((float)(scale & 2047u) / 2047.0, (float)((scale >> 11) & 1023u) / 1023.0,
                             (float)(scale >> 21) / 2047.0);
    const float3 p = pmin + (pmax - pmin) * qp;
    const float3 s = exp(smin + (smax - smin) * qs) * scale_factor;

    const float4 t = column_mul(model_view, float4(p, 1.0));
    const float distance = -t.z;
    if (distance <= max(near_cull, 1e-4) || (far_cull > 0.0 && distance > far_cull)) return;
    const float4 clip = column_mul(projection, t);
    if (clip.w <= 0.0) return;
    const float2 ndc = clip.xy / clip.w;
    // Keep the Jacobian's tangent plane near the view so huge splats at the edge stay sane.
    const float2 limit = float2(1.3, 1.3);
    if (any(abs(ndc) > limit + 2.0 * max_radius / size)) return;
    const float2 centre = (ndc * 0.5 + 0.5) * size;

    // Jacobian of the pixel position with respect to the view-space position.
    const float3 rx = float3(projection[0].x, projection[1].x, projection[2].x);
    const float3 ry = float3(projection[0].y, projection[1].y, projection[2].y);
    const float3 rw = float3(projection[0].w, projection[1].w, projection[2].w);
    const float3 jx = 0.5 * size.x * (rx - ndc.x * rw) / clip.w;
    const float3 jy = 0.5 * size.y * (ry - ndc.y * rw) / clip.w;

    const float4 q = unpack_rotation(rotation);  // x, y, z, w
    const float3x3 r = float3x3(
        1.0 - 2.0 * (q.y * q.y + q.z * q.z), 2.0 * (q.x * q.y - q.w * q.z), 2.0 * (q.x * q.z + q.w * q.y),
        2.0 * (q.x * q.y + q.w * q.z), 1.0 - 2.0 * (q.x * q.x + q.z * q.z), 2.0 * (q.y * q.z - q.w * q.x),
        2.0 * (q.x * q.z - q.w * q.y), 2.0 * (q.y * q.z + q.w * q.x), 1.0 - 2.0 * (q.x * q.x + q.y * q.y));
    const float3x3 w = float3x3(model_view[0].x, model_view[1].x, model_view[2].x,
                                model_view[0].y, model_view[1].y, model_view[2].y,
                                model_view[0].z, model_view[1].z, model_view[2].z);
    // M = W R S: the view-space covariance is M Mᵀ.
    const float3x3 m = mul(w, float3x3(r[0] * s, r[1] * s, r[2] * s));
    const float3 ax = mul(jx, m), ay = mul(jy, m);
    float a = dot(ax, ax), bxy = dot(ax, ay), d = dot(ay, ay);
    const float det_raw = a * d - bxy * bxy;

    float extra = blur;
    if (blur_scale > 0.0) extra += min(abs(distance - focus_distance) / distance * blur_scale, max_blur) * 0.5;
    a += extra;
    d += extra;
    const float det = a * d - bxy * bxy;
    if (det <= 0.0) return;
    if (antialias != 0) opacity *= sqrt(max(det_raw, 0.0) / det);
    if (opacity < alpha_cutoff) return;
    const float mid = 0.5 * (a + d);
    const float radius = extent * sqrt(mid + sqrt(max(0.0, mid * mid - det)));
    if (radius < min_radius || radius > max_radius) return;
    const float3 conic = float3(d, -bxy, a) / det;

    float3 colour = float3(f16tof32(dc_rg), f16tof32(dc_rg >> 16), f16tof32(dc_b));
    if (has_sh != 0) colour += sh_colour(index, normalize(p - camera));
    colour = max(colour, 0.0);

    uint slot;
    InterlockedAdd(counters[0], 1u, slot);
    const uint o = slot * SPLAT_VIEW_WORDS;
    views[o] = asuint(centre.x);
    views[o + 1] = asuint(centre.y);
    views[o + 2] = asuint(clip.z / clip.w);
    views[o + 3] = asuint(conic.x);
    views[o + 4] = asuint(conic.z);
    views[o + 5] = splat_pack_shape(conic.x, conic.y, conic.z, opacity);
    views[o + 6] = splat_pack_rgb9e5(colour);
    keys[slot] = asuint(distance);
    payload[slot] = slot;
}
