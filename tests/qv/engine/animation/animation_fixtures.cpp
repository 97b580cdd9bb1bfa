/*
 * Builds model and animation clip blobs in memory from plain recipes, so tests can run on small
 * assets with known contents. build_model turns bind poses into inverse bind matrices, and
 * build_clip packs the animated tracks into a bit stream with the tables needed to find and scale
 * each value. Both allocate the root asset first, hang arrays on its fields, write the header and
 * end with finish(), which moves the bytes into a TestBlob and closes the builder. The limb
 * skeleton and the walk clip give ready-made input of any joint count.
 */
#include "tests/qv/engine/animation/animation_fixtures.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"

JointPose test_pose(f32 tx, f32 ty, f32 tz, quat r, f32 s) { return JointPose{{tx, ty, tz}, r, s}; }

// Dividing by the length lets callers pass an axis that is not normalized, but it must not be
// zero. For the axis (0, 0, 2) and a half turn, s is 1 / 2, so z becomes 1 and w about 0.
quat test_axis_angle(f32 x, f32 y, f32 z, f32 radians) {
    const f32 len = sqrtf(x * x + y * y + z * z);
    const f32 s = sinf(radians * 0.5f) / len;
    return {x * s, y * s, z * s, cosf(radians * 0.5f)};
}

ClipRecipe clip_recipe(u32 joints, u32 samples, f32 length, u32 loop_wrap) {
    ClipRecipe c;
    c.joints = joints;
    c.samples = samples;
    c.length = length;
    c.loop_wrap = loop_wrap;
    // Each joint has three tracks: track t belongs to joint t / 3 and has the kind t % 3. All
    // start absent, so a test sets only the ones it needs.
    c.classes.assign(3 * joints, ANIMATION_TRACK_ABSENT);
    c.values.assign(3 * joints, {});
    return c;
}

static TestBlob finish(BlobBuilder* bb) {
    TestBlob out;
    out.size = bb->size;
    // Rounds up to whole eight-byte words, so 13 bytes take 2 words. The exact byte count stays in
    // size.
    out.words.assign((bb->size + 7) / 8, 0);
    blob_builder_finish_into(bb, out.words.data());
    blob_builder_end(bb);
    return out;
}

// The type name must match T, because its hash is stored with the array while the element size
// comes from T. A count of 0 leaves the field untouched and returns null, so callers may write
// only as many elements as they asked for.
template <typename T>
static T* array_of(BlobBuilder* bb, BlobPtr* field, const char* type, u32 count) {
    if (count == 0) return nullptr;
    return (T*)blob_builder_alloc_array(bb, field, sizeof(T), alignof(T), reflect_type_hash(type), count);
}

static void push_names(BlobBuilder* bb, BlobPtr* field, const std::vector<std::string>& names) {
    // The pushes below write into elements of this array while the builder keeps growing, which
    // relies on its earlier allocations staying in place.
    StringBlob* s = array_of<StringBlob>(bb, field, "StringBlob", (u32)names.size());
    for (size_t i = 0; i < names.size(); i++) blob_builder_push_string(bb, &s[i], names[i].c_str(), (u32)names[i].size());
}

// Gives each joint's bind matrix in model space by multiplying its local pose onto its parent's
// result. The order must therefore list parents before children. Without an order the joints go by
// index, so each parent then needs a lower index than its children.
std::vector<mat4> model_bind_matrices(const ModelRecipe& recipe) {
    const size_t n = recipe.parents.size();
    std::vector<mat4> world(n);
    const mat4 armature = animation_pose_matrix(&recipe.armature);
    std::vector<u32> order = recipe.order;
    if (order.empty())
        for (u32 i = 0; i < n; i++) order.push_back(i);
    for (u32 j : order) {
        const mat4 local = animation_pose_matrix(&recipe.bind[j]);
        const i32 p = recipe.parents[j];
        // A parent index of -1, or one past the last joint, makes the joint a root placed directly
        // under the armature.
        world[j] = animation_mat4_mul(p >= 0 && (size_t)p < n ? &world[p] : &armature, &local);
    }
    return world;
}

TestBlob build_model(const ModelRecipe& recipe) {
    reflect_test_types_ready();
    TestLaneScope lane;
    const u32 n = (u32)recipe.parents.size();
    const std::vector<mat4> world = model_bind_matrices(recipe);
    BlobBuilder bb = blob_builder_begin(0);
    // This pointer is used until the header is written, after all the arrays have been allocated.
    ModelBlobAsset* m = (ModelBlobAsset*)blob_builder_alloc(&bb, sizeof(ModelBlobAsset), alignof(ModelBlobAsset));
    m->armature_translation = recipe.armature.translation;
    m->armature_rotation = recipe.armature.rotation;
    m->armature_scale = recipe.armature.scale;
    m->armature_transform = animation_pose_matrix(&recipe.armature);
    JointBlobAsset* joints = array_of<JointBlobAsset>(&bb, &m->joints, "JointBlobAsset", n);
    for (u32 i = 0; i < n; i++) {
        joints[i].inverse_bind_matrix = animation_mat4_inverse(&world[i]);
        joints[i].parent_index = recipe.parents[i];
        joints[i].bound_radius = recipe.radii.empty() ? 0.0f : recipe.radii[i];
    }
    push_names(&bb, &m->joint_names, recipe.names);
    u32* order = array_of<u32>(&bb, &m->joint_order, "u32", n);
    for (u32 i = 0; i < n; i++) order[i] = recipe.order.empty() ? i : recipe.order[i];
    SkinBindBlobAsset* binds =
        array_of<SkinBindBlobAsset>(&bb, &m->skin_binds, "SkinBindBlobAsset", (u32)recipe.skin_binds.size());
    for (size_t b = 0; b < recipe.skin_binds.size(); b++)
        binds[b] = {recipe.skin_binds[b].inverse_bind, recipe.skin_binds[b].joint, recipe.skin_binds[b].radius};
    blob_header_init(&bb, &m->header, type_table_get("ModelBlobAsset"));
    return finish(&bb);
}

// Writes `bits` bits of value at bit position pos, most significant first.
static void put_bits(std::vector<u8>& stream, u64 pos, u32 bits, u32 value) {
    // Only sets bits and never clears them, so the stream must start at zero and each position be
    // written once. The value 5 in 3 bits at position 6 sets bit 0x02 of byte 0, skips position 7
    // and sets bit 0x80 of byte 1.
    for (u32 b = 0; b < bits; b++) {
        const u64 p = pos + b;
        if ((value >> (bits - 1 - b)) & 1u) stream[p / 8] |= (u8)(0x80u >> (p % 8));
    }
}

// Works in passes: collect the animated tracks and their ranges, lay out the segments, write the
// bits, then copy the tables into the blob. An animated track holds its values sample by sample,
// with all components of a sample together.
TestBlob build_clip(const ClipRecipe& recipe) {
    reflect_test_types_ready();
    TestLaneScope lane;
    // Animated tracks and their component ranges over the whole clip.
    struct Track {
        u32 index, comps;
    };
    std::vector<Track> animated;
    std::vector<f32> constants, ranges;
    for (u32 t = 0; t < 3 * recipe.joints; t++) {
        const u32 comps = animation_track_components(t % 3);
        if (recipe.classes[t] == ANIMATION_TRACK_CONSTANT)
            constants.insert(constants.end(), recipe.values[t].begin(), recipe.values[t].end());
        if (recipe.classes[t] != ANIMATION_TRACK_ANIMATED) continue;
        animated.push_back({t, comps});
        for (u32 i = 0; i < comps; i++) {
            // Starts from the first sample, so a clip with animated tracks needs at least one.
            f32 lo = recipe.values[t][i], hi = lo;
            for (u32 s = 0; s < recipe.samples; s++) {
                lo = fminf(lo, recipe.values[t][s * comps + i]);
                hi = fmaxf(hi, recipe.values[t][s * comps + i]);
            }
            // Ranges are pairs of minimum and extent, one pair per component: values from -1 to 3
            // are stored as -1 and 4.
            ranges.push_back(lo);
            ranges.push_back(hi - lo);
        }
    }
    const u32 tracks = (u32)animated.size(), comps_total = (u32)ranges.size() / 2;
    // Segments describe animated data only, so a clip of constant or absent tracks has none.
    const u32 segments = tracks ? (u32)recipe.segment_starts.size() : 0;
    std::vector<u8> codes = recipe.codes;
    // Codes are laid out by segment, then by animated track.
    if (codes.empty()) codes.assign((size_t)segments * tracks, ANIMATION_BIT_RATE_RAW);
    std::vector<u32> stride(segments), offset(segments);
    u64 total = 0;
    for (u32 s = 0; s < segments; s++) {
        u32 row = 0;
        // The row is the number of bits that one sample of all animated tracks takes in this
        // segment. With a row of 96 bits and 16 samples, the next segment starts 1536 bits later.
        for (u32 a = 0; a < tracks; a++) row += animation_bit_rate_bits(codes[s * tracks + a]) * animated[a].comps;
        stride[s] = row;
        offset[s] = (u32)total;
        // A segment ends where the next one starts, and the last ends at the sample count, so the
        // starts must ascend.
        const u32 end = s + 1 < segments ? recipe.segment_starts[s + 1] : recipe.samples;
        total += (u64)(end - recipe.segment_starts[s]) * row;
    }
    // The eight zero bytes at the end let an eight-byte read begin at the last used byte and stay
    // inside the array.
    std::vector<u8> stream(tracks ? (total + 7) / 8 + 8 : 0, 0);
    for (u32 s = 0; s < segments; s++) {
        const u32 end = s + 1 < segments ? recipe.segment_starts[s + 1] : recipe.samples;
        for (u32 f = recipe.segment_starts[s]; f < end; f++) {
            u64 pos = offset[s] + (u64)(f - recipe.segment_starts[s]) * stride[s];
            // Counts components across all tracks of a sample to index ranges, so it advances for
            // raw and zero-bit tracks too.
            u32 comp = 0;
            for (u32 a = 0; a < tracks; a++) {
                const u8 code = codes[s * tracks + a];
                const u32 bits = animation_bit_rate_bits(code);
                for (u32 i = 0; i < animated[a].comps; i++, comp++) {
                    const f32 v = recipe.values[animated[a].index][f * animated[a].comps + i];
                    u32 q = 0;
                    if (code == ANIMATION_BIT_RATE_RAW) {
                        // Raw tracks keep the float's own bits and ignore the range.
                        memcpy(&q, &v, 4);
                    } else if (bits > 0) {
                        const f32 lo = ranges[2 * comp], ext = ranges[2 * comp + 1];
                        // A component that never changes has an extent of 0 and is stored as 0,
                        // which avoids a division by zero.
                        const f32 u = ext > 0 ? (v - lo) / ext : 0.0f;
                        // Scales to the largest value the bits can hold and rounds to the nearest:
                        // with a minimum of -1, an extent of 4 and 4 bits, the value 1 gives 0.5 *
                        // 15 + 0.5 = 8.
                        q = (u32)(u * (f32)((1u << bits) - 1) + 0.5f);
                    }
                    put_bits(stream, pos, bits, q);
                    pos += bits;
                }
            }
        }
    }
    BlobBuilder bb = blob_builder_begin(0);
    AnimationBlobAsset* c =
        (AnimationBlobAsset*)blob_builder_alloc(&bb, sizeof(AnimationBlobAsset), alignof(AnimationBlobAsset));
    c->length = recipe.length;
    // Divides by the whole length, so 90 samples over 3 seconds give a rate of 30.
    c->sample_rate = recipe.length > 0 ? (f32)recipe.samples / recipe.length : 0;
    c->joint_count = recipe.joints;
    c->num_samples = recipe.samples;
    c->animated_track_count = tracks;
    c->animated_comp_count = comps_total;
    c->segment_count = segments;
    c->loop_wrap = recipe.loop_wrap;
    // An empty vector leaves its field unset, and the copy is skipped because there is no
    // destination.
    auto copy = [&](BlobPtr* field, const char* type, const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        T* dst = array_of<T>(&bb, field, type, (u32)v.size());
        if (!v.empty()) memcpy(dst, v.data(), v.size() * sizeof(T));
    };
    copy(&c->track_class, "u8", recipe.classes);
    copy(&c->constant_values, "f32", constants);
    copy(&c->clip_ranges, "f32", ranges);
    // Takes just the codes in use, so codes given for a clip without animated tracks are dropped.
    copy(&c->segment_bit_rate, "u8", std::vector<u8>(codes.begin(), codes.begin() + (size_t)segments * tracks));
    copy(&c->segment_starts, "u32", segments ? recipe.segment_starts : std::vector<u32>{});
    copy(&c->segment_stride, "u32", stride);
    copy(&c->segment_bit_offset, "u32", offset);
    // Segment ranges span the whole clip range: minimum 0, extent 255.
    std::vector<u8> seg_ranges;
    for (u32 i = 0; i < segments * comps_total; i++) {
        seg_ranges.push_back(0);
        seg_ranges.push_back(255);
    }
    copy(&c->segment_ranges, "u8", seg_ranges);
    copy(&c->sample_bits, "u8", stream);
    push_names(&bb, &c->joint_names, recipe.names);
    blob_header_init(&bb, &c->header, type_table_get("AnimationBlobAsset"));
    return finish(&bb);
}

// Joints 0 to 15 form one chain, and each further 12 joints form a limb that starts at every third
// joint from 4 on: joint 16 hangs on 4, joint 28 on 7 and joint 40 on 10. A parent's index is
// lower than its child's, so index order works for the bind matrices.
i32 limb_skeleton_parent(u32 j) {
    if (j == 0) return -1;
    if (j < 16) return (i32)j - 1;
    return (j - 16) % 12 == 0 ? (i32)(4 + (j - 16) / 12 * 3) : (i32)j - 1;
}

ClipRecipe walk_clip_recipe(u32 joints, u32 samples) {
    ClipRecipe c = clip_recipe(joints, samples, 3.0f, 1);
    for (u32 j = 0; j < joints; j++) {
        std::vector<f32> t, r;
        for (u32 s = 0; s < samples; s++) {
            // One full turn is spread over the samples without repeating the first at the end,
            // which suits a clip with loop_wrap set. The joint's share shifts its phase so that
            // joints differ.
            const f32 phase = 6.2831853f * (f32)s / (f32)samples + 0.1f * (f32)j;
            t.insert(t.end(), {0.01f * sinf(phase), 0.1f + 0.02f * cosf(phase), 0.02f});
            const quat q = test_axis_angle(1, 0.5f, 0.25f, 0.3f * sinf(phase));
            // Only x, y and z are stored, which fixes the rotation only when w is known not to be
            // negative. A quaternion and its negation are the same rotation, so the sign can be
            // flipped.
            const f32 sign = q.w < 0 ? -1.0f : 1.0f;
            r.insert(r.end(), {q.x * sign, q.y * sign, q.z * sign});
        }
        c.animate(j, ANIMATION_TRACK_TRANSLATION, t);
        c.animate(j, ANIMATION_TRACK_ROTATION, r);
        c.constant(j, ANIMATION_TRACK_SCALE, {1.0f});
    }
    c.segment_starts.clear();
    // A segment starts at every 16th sample: 40 samples give the starts 0, 16 and 32, the last
    // with 8 samples.
    for (u32 s = 0; s < samples; s += 16) c.segment_starts.push_back(s);
    // Translation and rotation are animated and scale is constant, hence two codes per joint in
    // each segment.
    c.codes.assign(c.segment_starts.size() * 2 * joints, 12);
    return c;
}
