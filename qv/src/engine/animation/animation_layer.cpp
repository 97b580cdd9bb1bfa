// Animation layers: a stack of clip entries advanced, cross-faded, pruned and blended into one pose,
// with inertialized transitions and frame-skipping LOD; single-entry playback beside it.
#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/lib/thread_context.h"

// Keeps a stack of playing clips and turns it into one pose per tick. animation_layer_play adds or
// replaces entries, animation_layer_advance moves fade weights and clip times and drops faded
// entries, and animation_layer_evaluate samples what is left and normalises the sum. Advance has
// to come before evaluate, because evaluation uses the weights and time steps it sets.
// Inertialization additionally needs the buffers from animation_layer_ensure_buffers and one
// earlier evaluation as history. With frame skipping, evaluation keeps two poses between which the
// skipped frames can be interpolated.
static void* layer_alloc(Allocator* a, u64 bytes) { return a->alloc(a->user, bytes, 16, 1); }

static void layer_free(Allocator* a, void* p) {
    if (a && p && a->free) a->free(a->user, p);
}

void animation_layer_init(AnimationLayer* layer, Allocator* allocator) {
    *layer = {};
    layer->allocator = allocator;
    layer->clip_allocator = allocator;
    layer->clips = (AnimationState*)layer_alloc(allocator, 16 * sizeof(AnimationState));
    // If the allocation failed, a capacity of 0 makes animation_layer_play try again later.
    layer->clip_capacity = layer->clips ? 16 : 0;
}

void animation_layer_release_buffers(AnimationLayer* layer) {
    layer_free(layer->allocator, layer->history_prev);
    layer_free(layer->allocator, layer->history_prev2);
    layer_free(layer->allocator, layer->inertial_joints);
    layer->history_prev = nullptr;
    layer->history_prev2 = nullptr;
    layer->inertial_joints = nullptr;
    // A count of 0 also switches off the history step, which runs only when the count matches the
    // pose.
    layer->history_joint_count = 0;
}

void animation_layer_destroy(AnimationLayer* layer) {
    animation_layer_release_buffers(layer);
    layer_free(layer->allocator, layer->clips);
    *layer = {};
}

void animation_layer_ensure_buffers(AnimationLayer* layer, u32 joint_count) {
    // The same count keeps buffers and history, so repeated calls are cheap and do not disturb a
    // running transition.
    if (joint_count == layer->history_joint_count) return;
    animation_layer_release_buffers(layer);
    if (joint_count > 0) {
        layer->history_prev = (JointPose*)layer_alloc(layer->allocator, (u64)joint_count * sizeof(JointPose));
        layer->history_prev2 = (JointPose*)layer_alloc(layer->allocator, (u64)joint_count * sizeof(JointPose));
        layer->inertial_joints =
            (InertializationJoint*)layer_alloc(layer->allocator, (u64)joint_count * sizeof(InertializationJoint));
        // All three buffers exist or none does; the nonzero count is the sign that they can be
        // used.
        if (layer->history_prev && layer->history_prev2 && layer->inertial_joints)
            layer->history_joint_count = joint_count;
        else
            animation_layer_release_buffers(layer);
    }
    // New buffers hold no earlier poses, so any transition that depended on them is dropped.
    layer->history_ready = 0;
    layer->inertializing = 0;
    layer->inertialize_pending = 0;
}

static AnimationState new_entry(const AnimationBlobAsset* animation, f32 start, f32 speed, f32 weight, b32 loop) {
    AnimationState s = {};
    s.animation = animation;
    s.time = start;
    s.speed = speed;
    s.weight = weight;
    s.loop = loop;
    return s;
}

// Room for one more entry behind n; 0 when the stack is full at clip_max (or memory ran out).
static b32 grow_for(AnimationLayer* layer, u32 n) {
    // An entry at index n fits while n is below the capacity.
    if (n < layer->clip_capacity) return 1;
    u32 cap = layer->clip_capacity ? layer->clip_capacity * 2 : 8;
    while (cap < n + 1) cap *= 2;
    // With a capacity of 16 and a clip_max of 20, growth stops at 20 instead of 32; once 20
    // entries are in use the next request fails.
    if (layer->clip_max && cap > layer->clip_max) cap = layer->clip_max;
    if (cap < n + 1) return 0;
    Allocator* a = layer->clip_allocator;
    AnimationState* grown = (AnimationState*)(layer->clips ? a->realloc(a->user, layer->clips, (u64)cap * sizeof(AnimationState), 1)
                                                           : layer_alloc(a, (u64)cap * sizeof(AnimationState)));
    if (!grown) return 0;
    // Growing may move the array, so pointers into it from before the call must not be kept.
    layer->clips = grown;
    layer->clip_capacity = cap;
    return 1;
}

// A cross-fade appends an entry and keeps the old ones. Otherwise the stack is cut to a single
// entry at full weight, and inertialization, if asked for, hides the jump later in evaluation. A
// null animation changes nothing.
void animation_layer_play(AnimationLayer* layer, const AnimationBlobAsset* animation, i32 transition, f32 duration,
                          f32 speed, b32 loop, f32 start_time) {
    if (!animation) return;
    f32 start = 0.0f;
    if (animation->length > 0.0f) start = start_time < 0.0f ? 0.0f : (start_time > animation->length ? animation->length : start_time);
    const u32 n = layer->clip_count;
    // A cross-fade onto a stack that is full at clip_max falls back to a snap.
    if (n > 0 && duration > 0.0f && transition == ANIMATION_TRANSITION_CROSSFADE && grow_for(layer, n)) {
        // Starts at weight 0, so the pose does not change until the next advance raises it.
        layer->clips[n] = new_entry(animation, start, speed, 0.0f, loop);
        layer->clip_count = n + 1;
        // If a fade was already running, its target stays in the stack as neither current nor
        // target and decays in animation_layer_advance.
        layer->fade_target = n;
        layer->fade_duration = duration;
        layer->fade_time = 0.0f;
        layer->fading = 1;
        layer->transition = ANIMATION_TRANSITION_CROSSFADE;
        // A cross-fade and an offset curve are not run together.
        layer->inertialize_pending = 0;
        layer->inertializing = 0;
        return;
    }
    // n still holds the old count, which is needed below to tell whether something was playing
    // before.
    layer->clip_count = 0;
    if (layer->clip_capacity == 0) {
        // Honours a small clip_max: 3 gives three slots, while 0 (no limit) or 20 gives eight.
        const u32 cap = layer->clip_max >= 1 && layer->clip_max < 8 ? layer->clip_max : 8;
        layer->clips = (AnimationState*)layer_alloc(layer->clip_allocator, (u64)cap * sizeof(AnimationState));
        if (!layer->clips) return;
        layer->clip_capacity = cap;
    }
    layer->clips[0] = new_entry(animation, start, speed, 1.0f, loop);
    layer->clip_count = 1;
    layer->fading = 0;
    layer->current = 0;
    layer->transition = transition;
    // With nothing playing before or no duration there is no jump to smooth, and the change is a
    // plain snap.
    if (transition == ANIMATION_TRANSITION_INERTIALIZE && n > 0 && duration > 0.0f) {
        if (layer->history_ready) {
            // A running inertialization keeps running until the next evaluation refits it.
            layer->inertialize_duration = duration;
            layer->inertialize_pending = 1;
            return;
        }
        QV_WARN("animation", ANIMATION_MSG_INERTIALIZE_NOT_READY);
    }
    layer->inertialize_pending = 0;
    layer->inertialize_duration = 0.0f;
    layer->inertializing = 0;
}

void animation_layer_inertialize(AnimationLayer* layer, const AnimationBlobAsset* animation, f32 duration, f32 speed,
                                 b32 loop) {
    animation_layer_play(layer, animation, ANIMATION_TRANSITION_INERTIALIZE, duration, speed, loop, 0.0f);
}

void animation_state_advance(AnimationState* state, f32 dt) {
    // An entry without weight stands still, so its time does not run while it is inaudible in the
    // blend.
    if (!state->animation || state->weight == 0.0f) return;
    const f32 length = state->animation->length;
    f32 t = state->time + dt * state->speed;
    if (state->loop && length > 0.0f) {
        // fmodf keeps the sign, so playing backwards can leave a negative rest: at length 2, a
        // time of -0.2 becomes 1.8.
        t = fmodf(t, length);
        if (t < 0.0f) t += length;
    } else {
        // A clip that does not loop holds its first or last moment; a length of zero also ends up
        // here, at time 0.
        t = t < 0.0f ? 0.0f : (t > length ? length : t);
    }
    state->time = t;
}

// Picks a divisor d from the LOD value and does the full work on one frame in d. The caller's
// counter of skipped frames gives the position between two such frames.
AnimationLodStep animation_lod_step(AnimationTick tick, u16 phase, u8* skipped) {
    const AnimationLodSettings* lod = tick.lod;
    if (!lod) return {1, 0, 0.0f, 1};
    u32 d;
    if (tick.lod_value <= 0.0f) {
        d = lod->hidden_divisor;
    } else {
        d = lod->divisors[3];
        for (u32 i = 0; i < 3; i++) {
            // The first threshold exceeded wins, so they are expected in falling order: with 0.5,
            // 0.25 and 0.1, a value of 0.3 selects divisors[1].
            if (tick.lod_value > lod->thresholds[i]) {
                d = lod->divisors[i];
                break;
            }
        }
    }
    if (d == 0) d = 1;
    // The phase spreads the work of many layers over different frames. With d = 4 and phase 1,
    // frames 3, 7 and 11 are due.
    if (((u64)tick.frame + phase) % d == 0) {
        *skipped = 0;
        return {1, 0, 0.0f, 1};
    }
    // Stops at 255 because the u8 would otherwise wrap to 0.
    if (*skipped < 255) (*skipped)++;
    // At d = 4 the skipped frames get fractions of 0.25, 0.5 and 0.75.
    if (d < lod->interpolate_below) return {0, 1, (f32)*skipped / (f32)d, 1};
    return {0, 0, 0.0f, 0};
}

// Removes entry i by moving the last entry into its place; the indices that named it follow it.
static void remove_entry(AnimationLayer* layer, u32 i) {
    const u32 last = layer->clip_count - 1;
    layer->clips[i] = layer->clips[last];
    // The last entry now answers to index i, so current and fade_target must be redirected or they
    // would point past the end.
    if (layer->current == last) layer->current = i;
    if (layer->fade_target == last) layer->fade_target = i;
    layer->clip_count = last;
}

AnimationLodStep animation_layer_advance(AnimationLayer* layer, AnimationTick tick) {
    if (layer->clip_count == 0) return {};
    const f32 dt = tick.dt;
    if (layer->fading) {
        layer->fade_time += dt;
        f32 w = 1.0f;
        if (layer->fade_duration > 0.0f) {
            w = layer->fade_time / layer->fade_duration;
            w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
        }
        // The target's weight is set before the clips advance below, so a new entry starts moving
        // in its first tick with weight.
        layer->clips[layer->fade_target].weight = w;
        f32 others = 0.0f;
        for (u32 i = 0; i < layer->clip_count; i++)
            if (i != layer->fade_target) others += layer->clips[i].weight;
        for (u32 i = 0; i < layer->clip_count; i++) {
            if (i == layer->fade_target) continue;
            AnimationState* e = &layer->clips[i];
            // Scales the old entries to share what the target leaves. With w = 0.4 and old weights
            // of 0.6 and 0.2, the factor is 0.6 / 0.8 = 0.75, giving 0.45 and 0.15. The stale
            // decay then lowers the sum below 1, which blend_end evens out.
            if (others > 0.0f) e->weight *= (1.0f - w) / others;
            if (i != layer->current) {
                // An interrupted fade's target dies away.
                e->weight *= ANIMATION_STALE_DECAY;
                if (e->weight < ANIMATION_PRUNE_WEIGHT) e->weight = 0.0f;
            }
        }
        // The hand-over comes before pruning, so the clip that was current loses its protection
        // and can be removed in the same tick.
        if (layer->fade_time >= layer->fade_duration) {
            layer->current = layer->fade_target;
            layer->fading = 0;
        }
    }
    // Runs from the end because removal moves the last entry into the gap; that entry has already
    // been looked at.
    for (u32 i = layer->clip_count; i-- > 0;) {
        if (layer->clips[i].weight >= ANIMATION_PRUNE_WEIGHT) continue;
        // A fade target may still be at weight 0, and the current clip must stay even when nearly
        // faded out.
        if (i == layer->current || (layer->fading && i == layer->fade_target)) continue;
        remove_entry(layer, i);
    }
    for (u32 i = 0; i < layer->clip_count; i++) animation_state_advance(&layer->clips[i], dt);
    // Shifts the last step into prev_dt, the time between the two history poses. On the first tick
    // there is none yet and the present step stands in.
    layer->prev_dt = layer->dt > 0.0f ? layer->dt : dt;
    layer->dt = dt;
    return animation_lod_step(tick, layer->lod_shift, &layer->lod_skipped);
}

static void copy_poses(JointPose* dst, const JointPose* src, u32 n) {
    if (n) memcpy(dst, src, (u64)n * sizeof(JointPose));
}

// Folds one weighted sample into the running sum: rotations join the side of the sum's hemisphere.
static void blend_add(AnimationBlend* blend, const JointPose* sample) {
    // Both sides are already scaled by their weights, so plain addition gives a weighted sum.
    for (u32 i = 0; i < blend->count; i++) {
        JointPose* o = &blend->poses[i];
        const JointPose* s = &sample[i];
        o->translation.x += s->translation.x;
        o->translation.y += s->translation.y;
        o->translation.z += s->translation.z;
        o->scale += s->scale;
        const f32 dot = o->rotation.x * s->rotation.x + o->rotation.y * s->rotation.y + o->rotation.z * s->rotation.z +
                        o->rotation.w * s->rotation.w;
        // Opposite signs can describe the same rotation; without the flip two such samples would
        // cancel each other.
        const f32 sign = dot >= 0.0f ? 1.0f : -1.0f;
        o->rotation.x += sign * s->rotation.x;
        o->rotation.y += sign * s->rotation.y;
        o->rotation.z += sign * s->rotation.z;
        o->rotation.w += sign * s->rotation.w;
    }
}

static void blend_end(AnimationBlend* blend) {
    // Weights of 0.45 and 0.35 sum to 0.8, so translation and scale are multiplied by 1.25.
    // Rotations need only be brought back to unit length.
    const f32 f = blend->total_weight > 0.0f ? 1.0f / blend->total_weight : 1.0f;
    for (u32 i = 0; i < blend->count; i++) {
        JointPose* o = &blend->poses[i];
        o->translation = {o->translation.x * f, o->translation.y * f, o->translation.z * f};
        o->scale *= f;
        o->rotation = animation_quat_normalize(o->rotation);
    }
}

// History and inertialization after a blend into `out` (joint counts match the buffers).
static void layer_history(AnimationLayer* layer, JointPose* out, u32 n) {
    // The first pose fills both histories, so the speed measured from them is zero rather than
    // arbitrary.
    if (!layer->history_ready) {
        copy_poses(layer->history_prev, out, n);
        copy_poses(layer->history_prev2, out, n);
        layer->history_ready = 1;
        return;
    }
    const f32 step = layer->dt > 0.0f ? layer->dt : 1.0f / 60.0f;
    if (layer->inertialize_pending) {
        // The spacing of the two stored poses is the previous step, not the one just taken.
        const f32 inv_dt = layer->prev_dt > 0.0f ? 1.0f / layer->prev_dt : 60.0f;
        // Fits against the new clip's pose in out. The curve starts at the previous output, one
        // step ago, so its duration is lengthened by a step and its clock begins at step rather
        // than 0.
        for (u32 i = 0; i < n; i++)
            animation_inertialize_joint(&layer->inertial_joints[i], &out[i], &layer->history_prev[i],
                                        &layer->history_prev2[i], inv_dt, step + layer->inertialize_duration);
        layer->inertializing = 1;
        layer->inertial_time = step;
        layer->inertialize_pending = 0;
    }
    if (layer->inertializing) {
        b32 active = 0;
        for (u32 i = 0; i < n; i++) {
            animation_inertialize_apply(&layer->inertial_joints[i], &out[i], layer->inertial_time);
            if (animation_inertialize_active(&layer->inertial_joints[i], layer->inertial_time)) active = 1;
        }
        if (!active) layer->inertializing = 0;
    }
    // Exchanges the two buffers and overwrites the older one, which saves a copy. What is stored
    // is the pose after the offset, so a transition begun during another continues from what was
    // shown.
    JointPose* older = layer->history_prev2;
    layer->history_prev2 = layer->history_prev;
    layer->history_prev = older;
    copy_poses(layer->history_prev, out, n);
    layer->inertial_time += step;
}

void animation_layer_evaluate(AnimationLayer* layer, AnimationPose* pose) {
    if (!pose || !pose->poses || layer->clip_count == 0) return;
    const u32 n = pose->joint_count;
    // With both LOD buffers present the new pose goes to lod_next, and the caller receives the one
    // before it.
    const b32 lod = pose->lod_prev && pose->lod_next;
    JointPose* target = pose->poses;
    if (lod) {
        target = pose->lod_next;
        // The old pose has to be saved before sampling overwrites lod_next.
        if (layer->lod_primed) copy_poses(pose->lod_prev, pose->lod_next, n);
    }
    AnimationBlend blend = {target, n, 0.0f, 0};
    for (u32 e = 0; e < layer->clip_count; e++) {
        const AnimationState* entry = &layer->clips[e];
        if (!entry->animation || !(entry->weight > 0.0f)) continue;
        if (!blend.has_data) {
            // The first sample is written straight into the target, so no clearing is needed
            // before the sum.
            animation_state_sample(entry, target, n);
            blend.has_data = 1;
        } else {
            // Scratch memory is released after each entry, so it does not add up with the number
            // of clips.
            ScratchScope scratch;
            tctx_scratch_begin(&scratch, nullptr);
            JointPose* sample = (JointPose*)arena_push(scratch.temp.arena, (u64)(n ? n : 1) * sizeof(JointPose), 16, 1);
            animation_state_sample(entry, sample, n);
            blend_add(&blend, sample);
            tctx_temp_end(&scratch.temp);
        }
        blend.total_weight += entry->weight;
    }
    // Without a sample the output pose and the history stay as they were.
    if (!blend.has_data) return;
    blend_end(&blend);
    if (n > 0 && n == layer->history_joint_count) layer_history(layer, target, n);
    if (lod) {
        // On the first evaluation there is no earlier pose, so both buffers start out equal.
        if (!layer->lod_primed) {
            copy_poses(pose->lod_prev, pose->lod_next, n);
            layer->lod_primed = 1;
        }
        copy_poses(pose->poses, pose->lod_prev, n);
    }
}

u32 animation_layer_clip_count(const AnimationLayer* layer) { return layer->clip_count; }

// The pointer refers into the stack itself and holds only until an entry is added or removed.
AnimationState* animation_layer_get_clip(AnimationLayer* layer, u32 index) {
    return index < layer->clip_count ? &layer->clips[index] : nullptr;
}

const AnimationBlobAsset* animation_layer_current_animation(const AnimationLayer* layer) {
    return layer->current < layer->clip_count ? layer->clips[layer->current].animation : nullptr;
}

// Also finds clips that are still fading in or out.
b32 animation_layer_has_animation(const AnimationLayer* layer, const AnimationBlobAsset* animation) {
    for (u32 i = 0; i < layer->clip_count; i++)
        if (layer->clips[i].animation == animation) return 1;
    return 0;
}

// Affects the current clip, which during a cross-fade is still the one being left.
void animation_layer_set_speed(AnimationLayer* layer, f32 speed) {
    if (layer->clip_count > 0 && layer->current < layer->clip_count) layer->clips[layer->current].speed = speed;
}

// ---------------------------------------------------------------------------
// Single-entry playback and pose helpers

AnimationLodStep animation_state_advance_lod(AnimationState* state, AnimationTick tick) {
    if (!state || !state->animation) return {};
    animation_state_advance(state, tick.dt);
    return animation_lod_step(tick, state->lod_shift, &state->lod_skipped);
}

// Follows the same two-buffer scheme as the layer, but without a sum to normalise, so the pose
// comes out scaled by the state's weight.
void animation_state_evaluate(AnimationState* state, AnimationPose* pose) {
    if (!state || !state->animation || !pose || !pose->poses) return;
    const u32 n = pose->joint_count;
    if (!(pose->lod_prev && pose->lod_next)) {
        animation_state_sample(state, pose->poses, n);
        return;
    }
    // Must happen before the next sample replaces lod_next.
    if (state->lod_primed) copy_poses(pose->lod_prev, pose->lod_next, n);
    animation_state_sample(state, pose->lod_next, n);
    if (!state->lod_primed) {
        copy_poses(pose->lod_prev, pose->lod_next, n);
        state->lod_primed = 1;
    }
    copy_poses(pose->poses, pose->lod_prev, n);
}

JointPose animation_pose_mix(const JointPose* a, const JointPose* b, f32 f) {
    JointPose r;
    r.translation = {a->translation.x + f * (b->translation.x - a->translation.x),
                     a->translation.y + f * (b->translation.y - a->translation.y),
                     a->translation.z + f * (b->translation.z - a->translation.z)};
    r.scale = a->scale + f * (b->scale - a->scale);
    r.rotation = animation_quat_mix(a->rotation, b->rotation, f);
    return r;
}

// A fraction of 0 gives lod_prev, the pose the last evaluation returned, and 1 gives lod_next, so
// skipped frames move from one to the other.
void animation_pose_lod_blend(AnimationPose* pose, f32 fraction) {
    if (!pose->poses || !pose->lod_prev || !pose->lod_next) return;
    for (u32 i = 0; i < pose->joint_count; i++)
        pose->poses[i] = animation_pose_mix(&pose->lod_prev[i], &pose->lod_next[i], fraction);
}

void animation_pose_blend_masked(JointPose* out, const JointPose* a, const JointPose* b, const f32* weights, u32 count) {
    // Each joint has its own weight: 0 keeps a, 1 takes b. The mix is returned by value, so out
    // may be the same array as a or b.
    for (u32 i = 0; i < count; i++) out[i] = animation_pose_mix(&a[i], &b[i], weights[i]);
}
