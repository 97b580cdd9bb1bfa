// Sampling of compressed clips, and the checks a clip from outside passes before it is sampled.
#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/lib/thread_context.h"

// Turns bit-packed keyframes into weighted joint poses and checks a clip's tables before they are
// used. Sampling maps a time to two neighbouring frames, finds each frame's segment and bit row,
// then walks the tracks joint by joint, decoding both frames and mixing them. The walk has no
// per-track offsets: it relies on running counters that follow the order of track_class. The
// sampling code does no bounds checks of its own on the clip's arrays, so animation_clip_check has
// to accept a clip first; it proves the counts, segment order and row extents that the sampler
// takes for granted.
struct ClipArrays {
    const u8* track_class;
    const f32* constants;
    // Two floats per animated component: the low end, then the extent (not the high end).
    const f32* clip_ranges;
    // One code per animated track in each segment, laid out segment by segment.
    const u8* bit_rate;
    const u32* starts;
    const u32* stride;
    // Bit position in the stream where the segment's first row starts; rows need not begin on a
    // byte.
    const u32* bit_offset;
    // Two bytes per animated component in each segment, low end then extent, as fractions of the
    // clip range in steps of 1/255.
    const u8* segment_ranges;
    const u8* bits;
};

static ClipArrays clip_arrays(const AnimationBlobAsset* c) {
    ClipArrays a;
    a.track_class = (const u8*)animation_blob_array(&c->track_class, "u8", 1);
    a.constants = (const f32*)animation_blob_array(&c->constant_values, "f32", 4);
    a.clip_ranges = (const f32*)animation_blob_array(&c->clip_ranges, "f32", 4);
    a.bit_rate = (const u8*)animation_blob_array(&c->segment_bit_rate, "u8", 1);
    a.starts = (const u32*)animation_blob_array(&c->segment_starts, "u32", 4);
    a.stride = (const u32*)animation_blob_array(&c->segment_stride, "u32", 4);
    a.bit_offset = (const u32*)animation_blob_array(&c->segment_bit_offset, "u32", 4);
    a.segment_ranges = (const u8*)animation_blob_array(&c->segment_ranges, "u8", 1);
    a.bits = (const u8*)animation_blob_array(&c->sample_bits, "u8", 1);
    return a;
}

// Any code other than the raw one is itself the bit count, so code 8 means 8 bits per component.
u32 animation_bit_rate_bits(u8 code) { return code == ANIMATION_BIT_RATE_RAW ? 32u : code; }

b32 animation_bit_rate_is_raw(u8 code) { return code == ANIMATION_BIT_RATE_RAW; }

// Bits are packed from the top of each byte down. For pos 13 and bits 5 the load starts at byte 1
// and shifts left by 5; with bytes 0x07, 0x40 there the top five bits are 11101, giving 29.
u32 animation_read_bits(const u8* stream, u32 pos, u32 bits) {
    // A zero width would shift a u64 by 64, which is undefined, and the early return also avoids
    // touching the stream, whose position is unchecked for rows without bits.
    if (bits == 0) return 0;
    u64 v;
    // Loads eight bytes whatever the width, so the stream needs that much room after the last row.
    // A skip of up to 7 bits plus 32 value bits fits in 64.
    memcpy(&v, stream + (pos >> 3), sizeof v);
    // The swap makes the first byte the most significant one on a little-endian machine.
    v = __builtin_bswap64(v) << (pos & 7u);
    return (u32)(v >> (64u - bits));
}

// Returns the last segment that starts at or before the frame. With starts {0, 16, 32}, frame 20
// gives segment 1. The starts have to ascend, because the scan stops at the first one past the
// frame.
u32 animation_find_segment(const u32* starts, u32 count, u32 frame) {
    u32 s = 0;
    for (u32 i = 1; i < count && frame >= starts[i]; i++) s = i;
    return s;
}

// Scale is uniform and takes one value; a rotation takes three because its w is rebuilt from x, y
// and z.
u32 animation_track_components(u32 track_kind) { return track_kind == ANIMATION_TRACK_SCALE ? 1u : 3u; }

// A track's bit width in one segment and the step of its quantisation, found once per track.
struct TrackCode {
    u8 code;
    u32 bits;
    f32 inv_steps;  // 1 / (2^bits - 1); 0 for 0 bits and raw floats
};

static TrackCode track_code(u8 code) {
    TrackCode t = {code, animation_bit_rate_bits(code), 0.0f};
    // With 8 bits the largest value is 255, so the step is 1/255 and the top value lands exactly
    // on the end of the range. Zero bits would divide by zero here and keep a step of 0.
    if (!animation_bit_rate_is_raw(code) && t.bits > 0) t.inv_steps = 1.0f / (f32)((1ull << t.bits) - 1);
    return t;
}

static f32 dequantize(const AnimationBlobAsset* clip, const ClipArrays* a, u32 segment, u32 comp, u32 value,
                      const TrackCode* t) {
    // Raw components hold the float's own bit pattern and bypass both ranges.
    if (animation_bit_rate_is_raw(t->code)) {
        f32 f;
        memcpy(&f, &value, sizeof f);
        return f;
    }
    const f32 lo = a->clip_ranges[2 * comp], ext = a->clip_ranges[2 * comp + 1];
    const u8* r = &a->segment_ranges[2 * ((u64)segment * clip->animated_comp_count + comp)];
    const f32 k = 1.0f / 255.0f;
    // The segment range narrows the clip range. With lo -1, ext 2, range bytes 51 and 102 and an
    // 8-bit value of 255, this is -1 + 2 * (0.2 + 0.4 * 1) = 0.2. At zero bits the second term
    // vanishes and the component stays at the segment's low end.
    return lo + ext * ((f32)r[0] * k + (f32)r[1] * k * t->inv_steps * (f32)value);
}

// Rebuilds the array pointers and the track code on each call; the sampler uses the static
// version, which takes them ready made.
f32 animation_dequantize(const AnimationBlobAsset* clip, u32 segment, u32 comp, u32 value, u8 code) {
    const ClipArrays a = clip_arrays(clip);
    const TrackCode t = track_code(code);
    return dequantize(clip, &a, segment, comp, value, &t);
}

// Takes w as non-negative, which loses nothing since q and -q are the same rotation. Rounding can
// push x, y, z slightly past unit length; fabsf then keeps the root from becoming not a number.
quat animation_quat_from_xyz(f32 x, f32 y, f32 z) { return {x, y, z, sqrtf(fabsf(1.0f - x * x - y * y - z * z))}; }

AnimationFrames animation_clip_frames(const AnimationBlobAsset* clip, f32 time) {
    AnimationFrames f = {0, 0, 0.0f};
    const u32 n = clip->num_samples;
    // Zero or one sample, or a length that is zero, negative or not a number, yields frame 0 twice
    // with no fraction.
    if (n <= 1 || !(clip->length > 0.0f)) return f;
    // A wrapping clip has an extra interval from its last sample back to the first. For a length
    // of 1 and 30 samples, time 0.99 gives t = 29.7 when wrapping, so frames 29 and 0 are mixed at
    // 0.7.
    const f32 m = (f32)(clip->loop_wrap ? n : n - 1);
    f32 t = time / clip->length * m;
    if (!(t >= 0.0f)) t = 0.0f;  // also a time that is not a number
    if (t > m) t = m;
    // A sample count near 2^32 rounds m up to 2^32, past what a u32 frame holds.
    if (t > 4294967040.0f) t = 4294967040.0f;
    u32 e = (u32)t;
    f.fraction = t - (f32)e;
    if (clip->loop_wrap) {
        // At the very end of a wrapping clip t equals n, which would be one past the last frame;
        // the modulo turns it into frame 0.
        e %= n;
        f.e = e;
        f.c = (e + 1) % n;
    } else {
        // A sample count past float precision can round m up to n.
        if (e > n - 1) e = n - 1;
        f.e = e;
        f.c = e + 1 >= n ? e : e + 1;
    }
    return f;
}

quat animation_quat_mix(quat a, quat b, f32 f) {
    // Flips b when the two lie in opposite hemispheres, so the mix takes the shorter way round.
    const f32 s = (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w) >= 0.0f ? f : -f;
    const f32 k = 1.0f - f;
    // A linear mix is shorter than unit length between its ends, hence the normalisation.
    return animation_quat_normalize({a.x * k + b.x * s, a.y * k + b.y * s, a.z * k + b.z * s, a.w * k + b.w * s});
}

// One sampled frame's place in the stream.
struct FrameCursor {
    u32 segment;
    u32 row;     // bit position of the frame's row
    u32 cursor;  // bits of the row consumed so far
};

static FrameCursor frame_cursor(const AnimationBlobAsset* clip, const ClipArrays* a, u32 frame) {
    FrameCursor f = {0, 0, 0};
    // Without animated tracks the segment arrays may be empty, so they must not be indexed.
    if (clip->animated_track_count == 0) return f;
    f.segment = animation_find_segment(a->starts, clip->segment_count, frame);
    // With a segment start of 16 and a stride of 45, frame 20 begins 180 bits after the segment's
    // offset.
    f.row = a->bit_offset[f.segment] + (frame - a->starts[f.segment]) * a->stride[f.segment];
    return f;
}

// Reads component i of a track in a frame at its segment's width and dequantises it.
static f32 read_component(const AnimationBlobAsset* clip, const ClipArrays* a, const FrameCursor* f,
                          const TrackCode* t, u32 comp, u32 i) {
    const u32 value = animation_read_bits(a->bits, f->row + f->cursor + t->bits * i, t->bits);
    return dequantize(clip, a, f->segment, comp, value, t);
}

// Writes poses already multiplied by the state's weight, rotation included, so that blend_add can
// sum them directly. Joints past the clip's own count are left untouched in out.
void animation_clip_sample(const AnimationState* state, JointPose* out, u32 count) {
    if (!state || !state->animation || !out) return;
    const AnimationBlobAsset* clip = state->animation;
    const ClipArrays a = clip_arrays(clip);
    const AnimationFrames frames = animation_clip_frames(clip, state->time);
    // The two frames can fall in different segments with different bit widths, so each needs its
    // own cursor.
    FrameCursor fe = frame_cursor(clip, &a, frames.e);
    FrameCursor fc = frame_cursor(clip, &a, frames.c);
    const f32 f = frames.fraction, w = state->weight;
    const u32 joints = count < clip->joint_count ? count : clip->joint_count;
    // Running positions in constants, animated tracks and animated components. They must advance
    // for each track passed, in order, or later joints would read another track's data.
    u32 constant = 0, track = 0, comp = 0;
    for (u32 j = 0; j < joints; j++) {
        f32 ve[3][4], vc[3][4];  // per track kind: the values of frames e and c
        for (u32 k = 0; k < 3; k++) {
            const u32 n = animation_track_components(k);
            f32* e = ve[k];
            f32* c = vc[k];
            switch (a.track_class[3 * j + k]) {
                case ANIMATION_TRACK_CONSTANT:
                    // Constant tracks take no bits in the rows, so neither cursor moves.
                    for (u32 i = 0; i < n; i++) e[i] = c[i] = a.constants[constant + i];
                    constant += n;
                    break;
                case ANIMATION_TRACK_ANIMATED: {
                    const TrackCode te = track_code(a.bit_rate[(u64)fe.segment * clip->animated_track_count + track]);
                    const TrackCode tc = track_code(a.bit_rate[(u64)fc.segment * clip->animated_track_count + track]);
                    for (u32 i = 0; i < n; i++) {
                        e[i] = read_component(clip, &a, &fe, &te, comp + i, i);
                        c[i] = read_component(clip, &a, &fc, &tc, comp + i, i);
                    }
                    // Moves past the whole track only after its components are read, since
                    // read_component adds the component's own offset to the cursor.
                    fe.cursor += te.bits * n;
                    fc.cursor += tc.bits * n;
                    track++;
                    comp += n;
                    break;
                }
                default:  // absent: identity
                    e[0] = c[0] = k == ANIMATION_TRACK_SCALE ? 1.0f : 0.0f;
                    e[1] = c[1] = e[2] = c[2] = 0.0f;
                    break;
            }
        }
        JointPose p;
        p.translation = {ve[0][0] + f * (vc[0][0] - ve[0][0]), ve[0][1] + f * (vc[0][1] - ve[0][1]),
                         ve[0][2] + f * (vc[0][2] - ve[0][2])};
        const u8 rot_class = a.track_class[3 * j + ANIMATION_TRACK_ROTATION];
        // Quaternions are rebuilt per frame before mixing; interpolating x, y and z first would
        // lose the hemisphere test.
        const quat qe = rot_class == ANIMATION_TRACK_ABSENT ? quat{0, 0, 0, 1}
                                                            : animation_quat_from_xyz(ve[1][0], ve[1][1], ve[1][2]);
        const quat qc = rot_class == ANIMATION_TRACK_ABSENT ? quat{0, 0, 0, 1}
                                                            : animation_quat_from_xyz(vc[1][0], vc[1][1], vc[1][2]);
        p.rotation = animation_quat_mix(qe, qc, f);
        p.scale = ve[2][0] + f * (vc[2][0] - ve[2][0]);
        out[j].translation = {p.translation.x * w, p.translation.y * w, p.translation.z * w};
        out[j].rotation = {p.rotation.x * w, p.rotation.y * w, p.rotation.z * w, p.rotation.w * w};
        out[j].scale = p.scale * w;
    }
}

// Joints of out are skeleton joints here, while the clip has its own order. With a remap the whole
// clip is decoded into scratch memory first, as the map may pick clip joints in any order.
void animation_state_sample(const AnimationState* state, JointPose* out, u32 count) {
    if (!state || !state->animation || !out) return;
    const AnimationRemap* remap = state->remap;
    if (!remap) {
        animation_clip_sample(state, out, count);
        return;
    }
    const u32 clip_joints = state->animation->joint_count;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    JointPose* decoded = (JointPose*)arena_push(scratch.temp.arena, (u64)(clip_joints ? clip_joints : 1) * sizeof(JointPose), 16, 1);
    animation_clip_sample(state, decoded, clip_joints);
    const u32 n = remap->joint_count < count ? remap->joint_count : count;
    const f32 w = state->weight;
    for (u32 i = 0; i < n; i++) {
        const i32 g = remap->joint_map[i];
        // A negative or too large map entry means the clip has no such joint, and the rest pose
        // stands in.
        if (g >= 0 && (u32)g < clip_joints) {
            out[i] = decoded[g];
        } else {
            const JointPose* r = &remap->rest[i];
            // The rest pose gets the same weight as decoded joints, otherwise it would count too
            // much in a weighted sum.
            out[i].translation = {r->translation.x * w, r->translation.y * w, r->translation.z * w};
            out[i].rotation = {r->rotation.x * w, r->rotation.y * w, r->rotation.z * w, r->rotation.w * w};
            out[i].scale = r->scale * w;
        }
    }
    tctx_temp_end(&scratch.temp);
}

void animation_state_sample_full(const AnimationState* state, JointPose* out, u32 count) {
    if (!state) return;
    // Works on a copy, so the caller's state keeps its blend weight.
    AnimationState full = *state;
    full.weight = 1.0f;
    animation_state_sample(&full, out, count);
}

// ---------------------------------------------------------------------------
// Checks of a clip from outside

static b32 count_is(const char* name, const char* field, const BlobPtr* p, u64 expected) {
    const u64 have = blob_ptr_count(p);
    if (have == expected) return 1;
    QV_ERROR("animation", ANIMATION_MSG_CLIP_COUNT, name, field, have, expected);
    return 0;
}

// The tests build on each other: an array's count is confirmed before its elements are read, and
// the track classes are counted before the sizes that depend on them. The array pointers are
// assumed to be valid already.
b32 animation_clip_check(const AnimationBlobAsset* clip, const char* name) {
    if (!name) name = "";
    if (!isfinite(clip->length) || clip->length < 0.0f) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_BAD_LENGTH, name, clip->length);
        return 0;
    }
    const ClipArrays a = clip_arrays(clip);
    // Three tracks per joint, computed in 64 bits so that a huge joint count cannot wrap to a
    // small size.
    const u64 tracks = 3ull * clip->joint_count;
    if (!count_is(name, "track_class", &clip->track_class, tracks)) return 0;
    u64 constants = 0, animated = 0, comps = 0;
    for (u64 t = 0; t < tracks; t++) {
        const u8 cls = a.track_class[t];
        const u32 n = animation_track_components((u32)(t % 3));
        if (cls > ANIMATION_TRACK_ANIMATED) {
            QV_ERROR("animation", ANIMATION_MSG_CLIP_TRACK_CLASS, name, t, cls);
            return 0;
        }
        if (cls == ANIMATION_TRACK_CONSTANT) constants += n;
        if (cls == ANIMATION_TRACK_ANIMATED) {
            animated++;
            comps += n;
        }
    }
    // The sampler uses the header's counts as row lengths for bit_rate and segment_ranges, so they
    // have to agree with the classes.
    if (animated != clip->animated_track_count) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_HEADER_COUNT, name, "animated_track_count", clip->animated_track_count,
                 animated);
        return 0;
    }
    if (comps != clip->animated_comp_count) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_HEADER_COUNT, name, "animated_comp_count", clip->animated_comp_count,
                 comps);
        return 0;
    }
    const u64 segments = clip->segment_count;
    // The writer keeps one code (1) per segment when no track is animated; older clips hold none.
    const u64 bit_rate_count =
        animated ? segments * animated : (blob_ptr_count(&clip->segment_bit_rate) == segments ? segments : 0);
    if (!count_is(name, "constant_values", &clip->constant_values, constants) ||
        !count_is(name, "clip_ranges", &clip->clip_ranges, 2 * comps) ||
        !count_is(name, "segment_bit_rate", &clip->segment_bit_rate, bit_rate_count) ||
        !count_is(name, "segment_starts", &clip->segment_starts, segments) ||
        !count_is(name, "segment_stride", &clip->segment_stride, segments) ||
        !count_is(name, "segment_bit_offset", &clip->segment_bit_offset, segments) ||
        !count_is(name, "segment_ranges", &clip->segment_ranges, 2 * segments * comps))
        return 0;
    if (animated == 0) return 1;  // nothing is read from the segments or the stream
    if (clip->num_samples == 0 || segments == 0) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_NO_SAMPLES, name, animated, clip->num_samples, clip->segment_count);
        return 0;
    }
    // Frame 0 must belong to segment 0, or the subtraction in frame_cursor would wrap.
    if (a.starts[0] != 0) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_FIRST_SEGMENT, name, a.starts[0]);
        return 0;
    }
    const u64 stream_bytes = blob_ptr_count(&clip->sample_bits);
    // Holds back the eight bytes that animation_read_bits may load past a position. A stream of
    // 108 bytes therefore offers 800 usable bits.
    u64 stream_bits = stream_bytes >= 8 ? (stream_bytes - 8) * 8 : 0;
    // Row positions are u32 in the sampler.
    if (stream_bits > 0xFFFFFFFFull) stream_bits = 0xFFFFFFFFull;
    for (u32 s = 0; s < segments; s++) {
        // Starts rise strictly and stay below the sample count, which gives each segment at least
        // one frame.
        if (s > 0 && (a.starts[s] <= a.starts[s - 1] || a.starts[s] >= clip->num_samples)) {
            QV_ERROR("animation", ANIMATION_MSG_CLIP_SEGMENT_START, name, s, a.starts[s], clip->num_samples);
            return 0;
        }
        u64 row_bits = 0;
        u32 track = 0;
        for (u64 t = 0; t < tracks; t++) {
            if (a.track_class[t] != ANIMATION_TRACK_ANIMATED) continue;
            const u8 code = a.bit_rate[(u64)s * animated + track];
            if (code > ANIMATION_BIT_RATE_RAW) {
                QV_ERROR("animation", ANIMATION_MSG_CLIP_BIT_RATE, name, s, track, code);
                return 0;
            }
            row_bits += (u64)animation_bit_rate_bits(code) * animation_track_components((u32)(t % 3));
            track++;
        }
        // The stride must equal the sum of the track widths, since the sampler walks a row by
        // those widths but jumps between rows by the stride.
        if (a.stride[s] != row_bits) {
            QV_ERROR("animation", ANIMATION_MSG_CLIP_STRIDE, name, s, a.stride[s], row_bits);
            return 0;
        }
        if (row_bits == 0) continue;  // every track stores no bits here
        const u64 next = s + 1 < segments ? a.starts[s + 1] : clip->num_samples;
        // End of the segment's last row: offset 1000 with 16 frames of 45 bits ends at bit 1720.
        const u64 end = (u64)a.bit_offset[s] + (next - a.starts[s]) * row_bits;
        if (end > stream_bits) {
            QV_ERROR("animation", ANIMATION_MSG_CLIP_ROWS_OUTSIDE, name, s, end, stream_bits);
            return 0;
        }
    }
    return 1;
}

b32 animation_clip_validate(const void* bytes, u64 size, const char* name) {
    if (!name) name = "";
    const TypeRecord* root = type_table_is_finalized() ? type_table_get("AnimationBlobAsset") : nullptr;
    // The order matters: the size is tested before blob_validate, and animation_clip_check follows
    // arrays inside the blob, so it runs last.
    if (!bytes || !root || size < sizeof(AnimationBlobAsset) || !blob_validate(bytes, size, root)) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_NOT_A_CLIP, name);
        return 0;
    }
    return animation_clip_check((const AnimationBlobAsset*)bytes, name);
}

void* animation_clip_asset_load(AssetLoadInfo* info) {
    // The asset system ran blob_validate on the bytes; what remains is the clip's own consistency.
    if (info->payload_size < sizeof(AnimationBlobAsset) ||
        !animation_clip_check((const AnimationBlobAsset*)info->payload, info->path)) {
        QV_ERROR("animation", ANIMATION_MSG_CLIP_LOADED_REFUSED, info->path);
        return nullptr;
    }
    // The payload itself becomes the asset; nothing is copied, so its memory has to live as long
    // as the clip is in use.
    return info->payload;
}

void animation_register_asset_loader(AssetSystem* assets) {
    const u64 key = reflect_type_hash("AnimationBlobAsset");
    // If the type already has an entry, just its load function is replaced, which keeps the call
    // repeatable.
    AssetTypeEntry* t = asset_find_type(assets, key);
    if (t)
        t->load = animation_clip_asset_load;
    else
        asset_register_type(assets, key, animation_clip_asset_load, nullptr);
}
