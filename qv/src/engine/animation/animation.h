// The animation runtime: skeletons read from model blobs, joint maps between clips and models,
// sampling of compressed clips, layers that blend clips with cross-fades and inertialization, and
// the skinning matrices the renderer consumes. Everything runs on the CPU on the caller's lane.
//
//   if (!animation_clip_validate(bytes, size, "run.qva")) return;     // once, for a clip from outside
//   AnimationLayer layer; animation_layer_init(&layer, &allocator);
//   animation_layer_play(&layer, clip, ANIMATION_TRANSITION_CROSSFADE, 0.25f, 1.0f, 1, 0.0f);
//   // every frame:
//   animation_layer_ensure_buffers(&layer, pose.joint_count);
//   AnimationLodStep step = animation_layer_advance(&layer, AnimationTick{dt, 0, 0, nullptr});
//   if (step.sample) animation_layer_evaluate(&layer, &pose);
//   animation_poses_to_matrices(&pose, model);                       // pose.palette for the renderer
//
// Model and clip blobs are read in place; a clip that came from a file must pass
// animation_clip_validate (the asset loader of animation_register_asset_loader does it) before it
// is sampled. Scratch memory comes from the calling lane's temporary arena.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/mesh_blob.h"

struct AssetSystem;
struct AssetLoadInfo;

// Exact message texts of the runtime (tag "animation").
#define ANIMATION_MSG_INERTIALIZE_NOT_READY                                                                  \
    "animation_layer: INERTIALIZE requested but history not ready (call animation_layer_ensure_buffers, then " \
    "evaluate at least once); snapping instead"
#define ANIMATION_MSG_PALETTE_TOO_SMALL                                                          \
    "animation_poses_to_matrices: % skinning matrices needed (% joints + % skin binds), pose holds %: " \
    "size them by model_skin_matrix_count"
// Refusals of a clip from outside: the clip's name first, then what is wrong with it.
#define ANIMATION_MSG_CLIP_NOT_A_CLIP "animation clip '%': not a valid AnimationBlobAsset"
#define ANIMATION_MSG_CLIP_BAD_LENGTH "animation clip '%': length % is not a finite number of seconds >= 0"
#define ANIMATION_MSG_CLIP_COUNT "animation clip '%': % holds % entries, % expected"
#define ANIMATION_MSG_CLIP_TRACK_CLASS "animation clip '%': track % has class %, at most 2 allowed"
#define ANIMATION_MSG_CLIP_HEADER_COUNT "animation clip '%': % is %, the tracks give %"
#define ANIMATION_MSG_CLIP_NO_SAMPLES "animation clip '%': % animated tracks but % samples in % segments"
#define ANIMATION_MSG_CLIP_BIT_RATE "animation clip '%': segment % track % has bit-rate code %, at most 24 allowed"
#define ANIMATION_MSG_CLIP_SEGMENT_START \
    "animation clip '%': segment % starts at sample %, not after the previous one and below % samples"
#define ANIMATION_MSG_CLIP_FIRST_SEGMENT "animation clip '%': the first segment starts at sample %, not 0"
#define ANIMATION_MSG_CLIP_STRIDE "animation clip '%': segment % has a row of % bits, its tracks need %"
#define ANIMATION_MSG_CLIP_ROWS_OUTSIDE \
    "animation clip '%': segment % rows end at bit %, past the % bits the stream holds (with its 8 padding bytes)"
#define ANIMATION_MSG_CLIP_LOADED_REFUSED "animation clip '%' refused"

// ---------------------------------------------------------------------------
// Model blob records read by the runtime (written by asset import)

// One joint of a skeleton: 88 bytes, alignment 4.
QV_REFLECT() struct JointBlobAsset {
    mat4 inverse_bind_matrix;  // model space to the joint's space in the bind pose
    i32 parent_index;          // negative (or not below the joint count) for a root
    BlobArray<u32> children;   // not read by the runtime
    f32 bound_radius;          // sphere around the joint bounding what it moves, at scale 1
};

// An extra skinning matrix that follows a joint: 72 bytes, alignment 4.
QV_REFLECT() struct SkinBindBlobAsset {
    mat4 inverse_bind_matrix;
    u32 joint;  // below the joint count
    f32 bound_radius;
};

// A model: 248 bytes, alignment 8. The runtime reads the armature transform and the skeleton;
// meshes and nodes belong to the renderer (their element records are not read here). The meshes
// are a typed array so that the blob check walks every mesh, submesh and blendshape target inside
// the bytes before the renderer decodes them.
QV_REFLECT() struct ModelBlobAsset {
    BlobAssetHeader header;
    mat4 armature_transform;  // not read by the runtime
    vec3 armature_translation;
    quat armature_rotation;
    f32 armature_scale;
    BlobArray<MeshBlobAsset> meshes;
    BlobArray<JointBlobAsset> joints;
    BlobArray<StringBlob> joint_names;  // name of joint i at index i; may be shorter than joints
    BlobArray<u32> joint_order;         // every joint once, parents before children
    BlobArray<SkinBindBlobAsset> skin_binds;
    BlobPtr nodes;
};

// A compressed clip: 248 bytes, alignment 8. Three tracks per joint (translation, rotation, scale),
// each absent, constant or animated; animated samples are bit-packed per segment of frames.
QV_REFLECT() struct AnimationBlobAsset {
    BlobAssetHeader header;
    f32 length;       // seconds
    f32 sample_rate;  // samples per second; not read by the sampler
    u32 joint_count;
    u32 num_samples;
    u32 animated_track_count;
    u32 animated_comp_count;  // 3 per animated translation or rotation, 1 per animated scale
    u32 segment_count;
    u32 loop_wrap;                       // non-zero: the last frame interpolates back into frame 0
    BlobArray<u8> track_class;           // 3 per joint: ANIMATION_TRACK_*
    BlobArray<f32> constant_values;      // constant tracks in track order (3, 3 or 1 values)
    BlobArray<f32> clip_ranges;          // per animated component: (minimum, extent)
    BlobArray<u8> segment_bit_rate;      // [segment * animated_track_count + track]: code 0..24
    BlobArray<u32> segment_starts;       // first frame of each segment, ascending from 0
    BlobArray<u32> segment_stride;       // bits per row in each segment
    BlobArray<u32> segment_bit_offset;   // bit position of each segment's first row
    BlobArray<u8> segment_ranges;        // [2 * (segment * animated_comp_count + comp)]: (min, extent) / 255
    BlobArray<u8> sample_bits;           // the rows, most significant bit first, 8 padding bytes after
    BlobArray<StringBlob> joint_names;
};

static_assert(sizeof(JointBlobAsset) == 88 && alignof(JointBlobAsset) == 4, "JointBlobAsset is 88 bytes");
static_assert(sizeof(SkinBindBlobAsset) == 72 && alignof(SkinBindBlobAsset) == 4, "SkinBindBlobAsset is 72 bytes");
static_assert(sizeof(ModelBlobAsset) == 248 && alignof(ModelBlobAsset) == 8, "ModelBlobAsset is 248 bytes");
static_assert(offsetof(ModelBlobAsset, armature_translation) == 120 && offsetof(ModelBlobAsset, armature_rotation) == 132 &&
                  offsetof(ModelBlobAsset, armature_scale) == 148 && offsetof(ModelBlobAsset, joints) == 168 &&
                  offsetof(ModelBlobAsset, joint_names) == 184 && offsetof(ModelBlobAsset, joint_order) == 200 &&
                  offsetof(ModelBlobAsset, skin_binds) == 216 && offsetof(ModelBlobAsset, nodes) == 232,
              "ModelBlobAsset layout");
static_assert(sizeof(AnimationBlobAsset) == 248 && alignof(AnimationBlobAsset) == 8, "AnimationBlobAsset is 248 bytes");
static_assert(offsetof(AnimationBlobAsset, length) == 56 && offsetof(AnimationBlobAsset, loop_wrap) == 84 &&
                  offsetof(AnimationBlobAsset, track_class) == 88 && offsetof(AnimationBlobAsset, segment_ranges) == 200 &&
                  offsetof(AnimationBlobAsset, sample_bits) == 216 && offsetof(AnimationBlobAsset, joint_names) == 232,
              "AnimationBlobAsset layout");

// AnimationBlobAsset.track_class values
#define ANIMATION_TRACK_ABSENT 0
#define ANIMATION_TRACK_CONSTANT 1
#define ANIMATION_TRACK_ANIMATED 2
// Track kinds: the k of track 3j + k
#define ANIMATION_TRACK_TRANSLATION 0
#define ANIMATION_TRACK_ROTATION 1
#define ANIMATION_TRACK_SCALE 2
// The bit-rate code that stores a component's 32 float bits unquantised.
#define ANIMATION_BIT_RATE_RAW 24

// ---------------------------------------------------------------------------
// Poses and joint maps

// A joint's local pose: translation, rotation, one uniform scale. Its matrix is T * R * S.
QV_REFLECT() struct JointPose {
    vec3 translation;
    quat rotation;
    f32 scale;
};
static_assert(sizeof(JointPose) == 32, "JointPose is 32 bytes");

// The joint map of one clip on one model (from animation_remap_create; owned by its allocator).
struct AnimationRemap {
    i32* joint_map;   // per model joint: the clip joint that drives it, -1 for none
    JointPose* rest;  // per model joint: its local bind pose, used where the clip does not drive it
    u32 joint_count;  // model joints
};

// The elements of a blob array whose element type is type_name (its FNV-1a 32 hash) of element_size
// bytes, null when empty; another type or size is a fatal assertion (blob_ptr_get).
const void* animation_blob_array(const BlobPtr* p, const char* type_name, u32 element_size);

// Counts of a model's skeleton (typed reads; a malformed array is a fatal assertion).
u32 animation_model_joint_count(const ModelBlobAsset* model);
u32 animation_model_joint_name_count(const ModelBlobAsset* model);
u32 animation_model_skin_bind_count(const ModelBlobAsset* model);
const JointBlobAsset* animation_model_joints(const ModelBlobAsset* model);
const u32* animation_model_joint_order(const ModelBlobAsset* model);
const SkinBindBlobAsset* animation_model_skin_binds(const ModelBlobAsset* model);
// Name of model joint i, null when i is past the names.
const char* animation_model_joint_name(const ModelBlobAsset* model, u32 i);

// Local bind pose of joints 0..count-1 (count not above the joint count). Nothing for null inputs.
void animation_bind_pose(const ModelBlobAsset* model, JointPose* out, u32 count);
// The joint map of the clip on the model from the allocator, or null when the clip's joints are
// the model's, index for index. Made outside the per-frame path.
AnimationRemap* animation_remap_create(Allocator* allocator, const AnimationBlobAsset* animation,
                                       const ModelBlobAsset* model);
// 1 when equal byte for byte, or when their parts after the last ':' or '|' are; 0 for null.
b32 animation_joint_names_match(const char* a, const char* b);
// The text after the last ':' or '|', the whole name without either, null for null.
const char* animation_joint_name_base(const char* name);

// Matrix operations (column-major mat4 of math_types.h).
mat4 animation_mat4_mul(const mat4* a, const mat4* b);
// General inverse; the zero matrix when the determinant is zero or not a number.
mat4 animation_mat4_inverse(const mat4* m);
// translation * rotation * uniform scale; a zero quaternion contributes no rotation.
mat4 animation_mat4_compose(vec3 translation, quat rotation, f32 scale);
mat4 animation_pose_matrix(const JointPose* pose);
// Affine matrix to a pose (scale from column 0; a mirrored basis gives a negative scale).
JointPose animation_mat4_decompose(const mat4* m);
// a * b (b applied first).
quat animation_quat_mul(quat a, quat b);
// q / |q|, or (0, 0, 0, 1) when its length is 0.
quat animation_quat_normalize(quat q);
// a (1 - f) + b f, with b negated when the two lie on opposite hemispheres; normalised.
quat animation_quat_mix(quat a, quat b, f32 f);
// Quaternion of an orthonormal 3x3 (the upper left of m), not normalised afterwards.
quat animation_quat_from_matrix(const mat4* m);

// ---------------------------------------------------------------------------
// Clip entries, pose buffers and sampling

// One clip entry of a layer (or a clip played on its own).
QV_REFLECT() struct AnimationState {
    QV_HIDDEN const AnimationBlobAsset* animation;  // null: inert
    f32 time;                                       // seconds, within 0..length
    f32 speed;                                      // multiplies the time step; negative plays backwards
    f32 weight;                                     // 0: neither advanced nor sampled
    b32 loop;                                       // wrap the time, else clamp it
    QV_HIDDEN AnimationRemap* remap;                // null when the clip's joints are the model's
    u16 lod_shift;                                  // frame phase of the LOD schedule
    u8 lod_skipped;                                 // frames skipped since the last sample, up to 255
    b32 lod_primed;                                 // the LOD buffers hold a sample
};

// The pose buffer that evaluation fills and skinning reads.
struct AnimationPose {
    u32 joint_count;       // entries of poses (and joint_matrices, lod_prev, lod_next)
    JointPose* poses;      // output, local joint space
    f32* palette;          // palette_count matrices of 12 f32: rows 0..2 of a 4x4
    u32 palette_count;
    mat4* joint_matrices;  // optional model-space joint matrices
    JointPose* lod_prev;   // optional: with lod_next, evaluation samples into lod_next and outputs lod_prev
    JointPose* lod_next;
    f32* pose_bounds;      // optional: min x, y, z, max x, y, z
};

// Bit-stream decoding steps.
u32 animation_bit_rate_bits(u8 code);
b32 animation_bit_rate_is_raw(u8 code);
// The value of `bits` bits (0..32) at bit position pos, most significant first; 0 bits give 0.
// Loads eight bytes at pos / 8: the stream's padding keeps that inside it.
u32 animation_read_bits(const u8* stream, u32 pos, u32 bits);
// Last segment i with frame >= starts[i] (scanning from 1), else 0.
u32 animation_find_segment(const u32* starts, u32 count, u32 frame);
u32 animation_track_components(u32 track_kind);
// Component `comp` of segment `segment` from an n-bit value (or the raw float bits for code 24).
f32 animation_dequantize(const AnimationBlobAsset* clip, u32 segment, u32 comp, u32 value, u8 code);
// Unit quaternion from x, y, z with w = sqrt(|1 - x^2 - y^2 - z^2|).
quat animation_quat_from_xyz(f32 x, f32 y, f32 z);

// Frames and fraction of the clip at a time.
struct AnimationFrames {
    u32 e, c;        // earlier and later frame
    f32 fraction;    // from e to c
};
AnimationFrames animation_clip_frames(const AnimationBlobAsset* clip, f32 time);

// The clip at the state's time times its weight, in clip joint order, into out[0 .. min(count, joints) - 1].
void animation_clip_sample(const AnimationState* state, JointPose* out, u32 count);
// The same in model joint order (through the state's remap when set). Nothing without a clip.
void animation_state_sample(const AnimationState* state, JointPose* out, u32 count);
// animation_state_sample of a copy of the state at weight 1.
void animation_state_sample_full(const AnimationState* state, JointPose* out, u32 count);

// Checks a clip from outside beyond blob_validate: header counts against the arrays, track classes,
// bit-rate codes, segment starts, row strides and that every row lies inside the bit stream. Logs
// (ERROR, "animation") what is wrong, naming the clip, and returns 0. The clip passed blob_validate.
b32 animation_clip_check(const AnimationBlobAsset* clip, const char* name);
// blob_validate (type tables finalized) then animation_clip_check, over any bytes.
b32 animation_clip_validate(const void* bytes, u64 size, const char* name);
// The asset system's load step for AnimationBlobAsset: the payload when the clip passes
// animation_clip_check, else null (the load fails).
void* animation_clip_asset_load(AssetLoadInfo* info);
// Makes the asset system load clips through animation_clip_asset_load. Main lane, at start-up.
void animation_register_asset_loader(AssetSystem* assets);

// ---------------------------------------------------------------------------
// Inertialization

// One joint's fitted offsets: lanes 0 rotation angle, 1 translation distance, 2 unused (0), 3 scale.
struct InertializationJoint {
    f32 coefficients[6][4];  // rows for t^5, t^4, t^3, t^2, t, 1
    f32 durations[4];
    vec3 rotation_axis;
    vec3 translation_direction;  // unit, or zero
};

// One fitted channel; all zero when there is nothing to blend.
struct InertializationCurve {
    f32 c5, c4, c3, c2, c1, c0;
    f32 duration;
};

// Inertialization lanes
#define INERTIALIZE_LANE_ROTATION 0
#define INERTIALIZE_LANE_TRANSLATION 1
#define INERTIALIZE_LANE_SCALE 3

InertializationCurve animation_inertialize_fit(f32 offset, f32 rate, f32 blend_time);
// Fits the three channels from the new target, the last output and the one before it.
void animation_inertialize_joint(InertializationJoint* joint, const JointPose* target, const JointPose* prev,
                                 const JointPose* prev2, f32 inv_dt, f32 blend_time);
// The polynomial (c5..c0 in coefficients[0..5]) at t, 0 at and after the duration.
f32 animation_inertialize_eval(const f32 coefficients[6], f32 duration, f32 t);
// Adds the joint's offsets at t to the pose.
void animation_inertialize_apply(const InertializationJoint* joint, JointPose* pose, f32 t);
// 1 while t is below any of the three durations.
b32 animation_inertialize_active(const InertializationJoint* joint, f32 t);

// ---------------------------------------------------------------------------
// Layers

// AnimationLayer.transition and the transition argument of animation_layer_play: ANIMATION_TRANSITION_*
#define ANIMATION_TRANSITION_SNAP 0
#define ANIMATION_TRANSITION_CROSSFADE 1
#define ANIMATION_TRANSITION_INERTIALIZE 2

// Entries below this weight are pruned; entries fading out of an interrupted fade decay by the factor.
#define ANIMATION_PRUNE_WEIGHT 0.01f
#define ANIMATION_STALE_DECAY 0.9f

struct AnimationLayer {
    Allocator* allocator;  // history and inertialization buffers, and freeing the clip stack
    u32 clip_capacity;
    u32 clip_count;
    u32 clip_max;  // growth bound; 0 = none
    AnimationState* clips;
    Allocator* clip_allocator;  // grows the clip stack
    u32 fade_target;
    f32 fade_duration;
    f32 fade_time;
    b32 fading;
    u32 current;     // the dominant entry
    i32 transition;  // ANIMATION_TRANSITION_* of the last play
    JointPose* history_prev;
    JointPose* history_prev2;
    InertializationJoint* inertial_joints;
    u32 history_joint_count;  // 0 = no buffers
    b32 history_ready;
    b32 inertializing;
    f32 inertial_time;
    f32 prev_dt;
    f32 dt;
    b32 inertialize_pending;
    f32 inertialize_duration;
    u16 lod_shift;
    u8 lod_skipped;
    b32 lod_primed;
};

struct AnimationLodSettings {
    f32 thresholds[3];  // falling
    u8 divisors[4];
    u8 hidden_divisor;
    u8 interpolate_below;  // skipped frames interpolate only when the divisor is below this
};

struct AnimationTick {
    f32 dt;        // seconds, before speed
    f32 lod_value; // larger means more detail; not positive means hidden
    u32 frame;
    const AnimationLodSettings* lod;  // null: sample every frame
};

struct AnimationLodStep {
    b32 sample;
    b32 interpolate;
    f32 blend;
    b32 changed;
};

// Weighted accumulator of layer evaluation.
struct AnimationBlend {
    JointPose* poses;
    u32 count;
    f32 total_weight;
    b32 has_data;
};

// An empty layer over the allocator (16 entries of clip stack).
void animation_layer_init(AnimationLayer* layer, Allocator* allocator);
// Frees every buffer through the allocator and zeroes the record.
void animation_layer_destroy(AnimationLayer* layer);
// Frees only the history and inertialization buffers.
void animation_layer_release_buffers(AnimationLayer* layer);
// Remakes the history and inertialization buffers for another joint count (no change for the same).
void animation_layer_ensure_buffers(AnimationLayer* layer, u32 joint_count);
// Starts a clip by snap, cross-fade or inertialization (ANIMATION_TRANSITION_*). Nothing for null.
void animation_layer_play(AnimationLayer* layer, const AnimationBlobAsset* animation, i32 transition, f32 duration,
                          f32 speed, b32 loop, f32 start_time);
void animation_layer_inertialize(AnimationLayer* layer, const AnimationBlobAsset* animation, f32 duration, f32 speed,
                                 b32 loop);
AnimationLodStep animation_layer_advance(AnimationLayer* layer, AnimationTick tick);
void animation_layer_evaluate(AnimationLayer* layer, AnimationPose* pose);
u32 animation_layer_clip_count(const AnimationLayer* layer);
AnimationState* animation_layer_get_clip(AnimationLayer* layer, u32 index);
const AnimationBlobAsset* animation_layer_current_animation(const AnimationLayer* layer);
b32 animation_layer_has_animation(const AnimationLayer* layer, const AnimationBlobAsset* animation);
void animation_layer_set_speed(AnimationLayer* layer, f32 speed);

// Single-entry playback.
void animation_state_advance(AnimationState* state, f32 dt);
AnimationLodStep animation_state_advance_lod(AnimationState* state, AnimationTick tick);
void animation_state_evaluate(AnimationState* state, AnimationPose* pose);
// The LOD step of a tick for a phase and skip counter (counter updated).
AnimationLodStep animation_lod_step(AnimationTick tick, u16 phase, u8* skipped);

// mix(a, b, f): translations and scales linearly, rotations the short way, normalised.
JointPose animation_pose_mix(const JointPose* a, const JointPose* b, f32 f);
void animation_pose_lod_blend(AnimationPose* pose, f32 fraction);
void animation_pose_blend_masked(JointPose* out, const JointPose* a, const JointPose* b, const f32* weights, u32 count);

// ---------------------------------------------------------------------------
// Skinning

// Model matrices, the skinning palette (joints, then skin binds) and, when asked, joint matrices
// and pose bounds from pose->poses. A palette smaller than joints + skin binds is fatal.
void animation_poses_to_matrices(AnimationPose* pose, const ModelBlobAsset* model);
