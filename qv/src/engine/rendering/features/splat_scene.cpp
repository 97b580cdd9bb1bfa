// Packing of splat records, chunk headers, block ranges and spherical-harmonics bytes.
#include "qv/src/engine/rendering/features/splat_scene.h"

#include <math.h>
#include <string.h>

// Turns splats into fixed 24-byte records and back, and works out how much room a packed scene
// needs. Splats are first prepared one at a time, with opacity, rotation and colour encoded
// independently of their neighbours. The chunk packer then gathers 256 of them through the order
// table, measures their bounds and fills in position and scale relative to those bounds. A record
// therefore decodes correctly only against the header of its own chunk. Padding rounds the last
// chunk up to full size, while block ranges count real splats only.
SplatSceneSizes splat_scene_sizes(u32 splat_count, b32 has_sh) {
    SplatSceneSizes s{};
    // Rounds up to whole chunks, in 64 bits so that the addition cannot wrap. 4097 splats give
    // 4352 records, 17 chunks and 2 blocks.
    const u64 records = ((u64)splat_count + SPLAT_CHUNK_SPLATS - 1) / SPLAT_CHUNK_SPLATS * SPLAT_CHUNK_SPLATS;
    s.record_count = (u32)records;
    s.chunk_count = (u32)(records / SPLAT_CHUNK_SPLATS);
    s.block_count = (u32)(((u64)splat_count + SPLAT_BLOCK_SPLATS - 1) / SPLAT_BLOCK_SPLATS);
    // For those 4097 splats without harmonics: 2 × 12 + 17 × 48 + 4352 × 24 = 105288 bytes.
    // Harmonics are stored for padding records too, adding 4352 × 48.
    s.payload_size_wide = (u64)s.block_count * sizeof(SplatLodRange) + (u64)s.chunk_count * sizeof(SplatChunkHeader) +
                          records * sizeof(SplatPackedRecord) + (has_sh ? records * SPLAT_SH_BYTES : 0);
    s.payload_size = (u32)s.payload_size_wide;
    s.ok = s.payload_size_wide < (1ull << 32);
    return s;
}

u16 splat_half_trunc(f32 v) {
    u32 bits;
    memcpy(&bits, &v, 4);
    const u16 sign = (u16)((bits >> 16) & 0x8000u);
    const u32 exponent = (bits >> 23) & 0xFFu;
    // 112 is the difference between the exponent biases, 127 and 15. Anything below 2^-14 would
    // need a subnormal half and is flushed to zero instead. 1.0 has exponent 127, which becomes 15
    // and gives 0x3C00.
    if (exponent <= 112) return sign;
    if (exponent >= 143) return (u16)(sign | 0x7C00u);
    return (u16)(sign | ((exponent - 112) << 10) | ((bits >> 13) & 0x3FFu));
}

f32 splat_half_to_float(u16 h) {
    const u32 sign = (u32)(h & 0x8000u) << 16;
    const u32 exponent = (h >> 10) & 0x1Fu;
    const u32 mantissa = h & 0x3FFu;
    u32 bits;
    // Subnormal halves have no implicit leading one, so the value is mantissa × 2^-24. The sign is
    // merged afterwards, which also keeps negative zero.
    if (exponent == 0) {
        const f32 m = ldexpf((f32)mantissa, -24);
        memcpy(&bits, &m, 4);
        bits |= sign;
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    f32 out;
    memcpy(&out, &bits, 4);
    return out;
}

// Rounds to the nearest step, and the result never exceeds steps, so it fits a bit field whose
// maximum is steps. With 1023 steps, 0.5 becomes 511.5 + 0.5 = 512.
u32 splat_quantize_unit(f32 t, u32 steps) {
    if (!(t > 0.0f)) t = 0.0f;  // NaN counts as 0
    if (t > 1.0f) t = 1.0f;
    return (u32)(t * (f32)steps + 0.5f);
}

u32 splat_pack_rotation(const f32 q_in[4]) {
    u32 largest = 0;
    for (u32 i = 1; i < 4; ++i)
        if (fabsf(q_in[i]) > fabsf(q_in[largest])) largest = i;
    // q and -q are the same rotation, so flipping the whole quaternion to make the largest
    // component non-negative means its sign need not be stored.
    const f32 sign = q_in[largest] < 0.0f ? -1.0f : 1.0f;
    u32 packed = largest;
    u32 shift = 2;
    for (u32 i = 0; i < 4; ++i) {
        if (i == largest) continue;
        // In a unit quaternion the components other than the largest lie within ±0.7071, which
        // this maps to [0, 1]. The identity (0, 0, 0, 1) stores winner 3 and 512 in each field; it
        // decodes to about 0.0007 instead of exactly 0.
        packed |= splat_quantize_unit(sign * q_in[i] * 0.70710677f + 0.5f, 1023) << shift;
        shift += 10;
    }
    return packed;
}

void splat_unpack_rotation(u32 packed, f32 q[4]) {
    const u32 largest = packed & 3u;
    u32 shift = 2;
    f32 sum = 0.0f;
    for (u32 i = 0; i < 4; ++i) {
        if (i == largest) continue;
        const f32 c = ((f32)((packed >> shift) & 1023u) / 1023.0f - 0.5f) / 0.70710677f;
        q[i] = c;
        sum += c * c;
        shift += 10;
    }
    // Quantised fields can sum to more than 1, up to 1.5 when all three are at their limit, so the
    // clamp keeps the square root from returning NaN.
    q[largest] = sqrtf(fmaxf(0.0f, 1.0f - sum));
}

f32 splat_sh_sign(u32 i) {
    if (i >= SPLAT_SH_COEFFS) return 1.0f;
    // The same sign pattern repeats for each run of 15 coefficients.
    switch (i % 15) {
        case 0: case 1: case 3: case 6: case 8: case 10: case 11: case 13: return -1.0f;
        default: return 1.0f;
    }
}

u8 splat_sh_quantize(f32 v) {
    // Zero maps to 128, 0.5 to 192 and -1 to 0. +1 would reach 256 and saturates at 255.
    const f32 q = floorf(v * 128.0f + 128.5f);  // the integer part of a value of at least 0 below
    if (!(q > 0.0f)) return 0;
    return q >= 255.0f ? 255 : (u8)q;
}

SplatPackedRecord splat_prepare_record(f32 opacity, const f32 rotation[4], const f32 colour[3]) {
    SplatPackedRecord r{};
    // The low 16 bits stay clear for z, which depends on chunk bounds not yet known here.
    r.packed_pos_z_alpha = splat_quantize_unit(opacity, 65535) << 16;
    r.packed_rotation = splat_pack_rotation(rotation);
    r.packed_dc_rg = (u32)splat_half_trunc(colour[0]) | (u32)splat_half_trunc(colour[1]) << 16;
    r.packed_dc_b = splat_half_trunc(colour[2]);
    return r;
}

void splat_pack_sh(const f32* f_rest, u32 count, u8 out[SPLAT_SH_BYTES]) {
    // 128 is the byte for a zero coefficient, so missing higher degrees contribute nothing.
    for (u32 i = 0; i < SPLAT_SH_BYTES; ++i) out[i] = i < count ? splat_sh_quantize(f_rest[i] * splat_sh_sign(i)) : 128;
}

static f32 unit_of(f32 p, f32 lo, f32 hi) {
    const f32 extent = hi - lo;
    // A chunk that is flat along an axis has no extent to divide by. Storing 0 decodes to the
    // lower bound, which is the shared value.
    return extent > 0.0f ? (p - lo) / extent : 0.0f;
}

// Works in two passes over the same 256 sources, since no position or scale can be quantised until
// the bounds are final. It writes only to the given outputs, so chunks do not depend on each
// other. splat_count must be at least 1.
void splat_pack_chunk(const SplatPackInput* in, u32 c, SplatChunkHeader* header, SplatPackedRecord* records,
                      u8* sh_out) {
    u32 src[SPLAT_CHUNK_SPLATS];
    for (u32 j = 0; j < SPLAT_CHUNK_SPLATS; ++j) {
        u32 v = c * SPLAT_CHUNK_SPLATS + j;
        // Padding repeats the last entry in order, so it cannot widen the bounds. With 300 splats,
        // chunk 1 holds 44 real entries and 212 repeats.
        if (v >= in->splat_count) v = in->splat_count - 1;
        src[j] = in->order ? in->order[v] : v;
    }
    f32 lo[6], hi[6];
    for (u32 a = 0; a < 3; ++a) {
        lo[a] = hi[a] = in->positions[3 * src[0] + a];
        lo[3 + a] = hi[3 + a] = in->log_scales[3 * src[0] + a];
    }
    for (u32 j = 1; j < SPLAT_CHUNK_SPLATS; ++j) {
        for (u32 a = 0; a < 3; ++a) {
            const f32 p = in->positions[3 * src[j] + a], s = in->log_scales[3 * src[j] + a];
            lo[a] = fminf(lo[a], p);
            hi[a] = fmaxf(hi[a], p);
            lo[3 + a] = fminf(lo[3 + a], s);
            hi[3 + a] = fmaxf(hi[3 + a], s);
        }
    }
    header->pos_min = {lo[0], lo[1], lo[2]};
    header->pos_max = {hi[0], hi[1], hi[2]};
    header->log_scale_min = {lo[3], lo[4], lo[5]};
    header->log_scale_max = {hi[3], hi[4], hi[5]};
    // The 11, 10 and 11 bit fields fill the word exactly; these steps and shifts must match those
    // in splat_decode_record.
    static const u32 kScaleSteps[3] = {2047, 1023, 2047};
    static const u32 kScaleShift[3] = {0, 11, 21};
    for (u32 j = 0; j < SPLAT_CHUNK_SPLATS; ++j) {
        const u32 s = src[j];
        const f32* p = in->positions + 3 * s;
        const f32* ls = in->log_scales + 3 * s;
        u32 q[3], scale = 0;
        for (u32 a = 0; a < 3; ++a) {
            q[a] = splat_quantize_unit(unit_of(p[a], lo[a], hi[a]), 65535);
            scale |= splat_quantize_unit(unit_of(ls[a], lo[3 + a], hi[3 + a]), kScaleSteps[a]) << kScaleShift[a];
        }
        SplatPackedRecord r = in->prepared[s];
        const b32 live = c * SPLAT_CHUNK_SPLATS + j < in->splat_count;
        r.packed_pos_xy = q[0] | q[1] << 16;
        // Replaces whatever the prepared record had in the z half, and keeps its opacity only for
        // real splats, which makes padding fully transparent.
        r.packed_pos_z_alpha = q[2] | (live ? (r.packed_pos_z_alpha & 0xFFFF0000u) : 0u);
        r.packed_scale = scale;
        records[j] = r;
        if (in->has_sh && sh_out) memcpy(sh_out + (u64)j * SPLAT_SH_BYTES, in->sh + (u64)s * SPLAT_SH_BYTES, SPLAT_SH_BYTES);
    }
}

void splat_write_block_ranges(u32 splat_count, SplatLodRange* out) {
    const u32 blocks = (u32)(((u64)splat_count + SPLAT_BLOCK_SPLATS - 1) / SPLAT_BLOCK_SPLATS);
    for (u32 i = 0; i < blocks; ++i) {
        out[i].record_base = SPLAT_BLOCK_SPLATS * i;
        out[i].chunk_base = SPLAT_CHUNKS_PER_BLOCK * i;
        // 10000 splats give counts of 4096, 4096 and 1808; the padding of the last chunk is not
        // included.
        const u32 rest = splat_count - SPLAT_BLOCK_SPLATS * i;
        out[i].count = rest < SPLAT_BLOCK_SPLATS ? rest : SPLAT_BLOCK_SPLATS;
    }
}

SplatDecoded splat_decode_record(const SplatPackedRecord* r, const SplatChunkHeader* ch) {
    SplatDecoded d{};
    const f32 qp[3] = {(f32)(r->packed_pos_xy & 0xFFFFu), (f32)(r->packed_pos_xy >> 16),
                       (f32)(r->packed_pos_z_alpha & 0xFFFFu)};
    const f32 qs[3] = {(f32)(r->packed_scale & 2047u) / 2047.0f, (f32)((r->packed_scale >> 11) & 1023u) / 1023.0f,
                       (f32)(r->packed_scale >> 21) / 2047.0f};
    const f32 pmin[3] = {ch->pos_min.x, ch->pos_min.y, ch->pos_min.z};
    const f32 pmax[3] = {ch->pos_max.x, ch->pos_max.y, ch->pos_max.z};
    const f32 smin[3] = {ch->log_scale_min.x, ch->log_scale_min.y, ch->log_scale_min.z};
    const f32 smax[3] = {ch->log_scale_max.x, ch->log_scale_max.y, ch->log_scale_max.z};
    f32 p[3], s[3];
    for (u32 a = 0; a < 3; ++a) {
        // Undoes the chunk quantisation, with an error of about half a step at most. In a chunk 10
        // units wide a step is 10 / 65535, roughly 0.00015.
        p[a] = pmin[a] + (pmax[a] - pmin[a]) * qp[a] / 65535.0f;
        s[a] = smin[a] + (smax[a] - smin[a]) * qs[a];
    }
    d.position = {p[0], p[1], p[2]};
    d.log_scale = {s[0], s[1], s[2]};
    d.opacity = (f32)(r->packed_pos_z_alpha >> 16) / 65535.0f;
    splat_unpack_rotation(r->packed_rotation, d.rotation);
    d.colour = {splat_half_to_float((u16)(r->packed_dc_rg & 0xFFFFu)), splat_half_to_float((u16)(r->packed_dc_rg >> 16)),
                splat_half_to_float((u16)(r->packed_dc_b & 0xFFFFu))};
    return d;
}
