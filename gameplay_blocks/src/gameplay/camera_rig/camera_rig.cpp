/*
 * Drives follow, orbit and first-person cameras from one shared CameraRigInput and reports the
 * result in one shared CameraRigState. camera_rig_schedule runs a system per behaviour, each
 * system walks its rows through camera_rig_rows, and the behaviour's update advances its own
 * stored values, writes the Camera and publishes the view. camera_rig_init has to create both
 * resources first, since rows without them are skipped. The state is a single record, so the last
 * camera placed in a call is the one it describes. The updates read the input as const: a look,
 * zoom or trauma value left in it counts again on the next frame.
 */
#include "gameplay_blocks/src/gameplay/camera_rig/camera_rig.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/lib/thread_context.h"

static const f32 kPi = 3.14159265358979f;

// ---------------------------------------------------------------------------
// Ids and entry points

u64 camera_follow_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CameraFollow); }
u64 camera_orbit_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CameraOrbit); }
u64 camera_first_person_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CameraFirstPerson); }
static u64 world_transform_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, WorldTransform); }

// Shared by the getters and rig_resource, so an id found or registered through one is reused by
// the other.
static u64 g_input_cache, g_state_cache;

CameraRigInput* camera_rig_input(EcsWorld* w) {
    return (CameraRigInput*)ecs_resource_get(w, ecs_resource_find_cached(w, &g_input_cache, "CameraRigInput"));
}

CameraRigState* camera_rig_state(EcsWorld* w) {
    return (CameraRigState*)ecs_resource_get(w, ecs_resource_find_cached(w, &g_state_cache, "CameraRigState"));
}

// The resource's storage, registered with its size and alignment when absent.
static void* rig_resource(EcsWorld* w, u64* cache, const char* name, u32 size, u32 align) {
    // Id 0 means the name is not registered yet; a second init therefore finds the same resource
    // instead of registering it twice.
    u32 id = ecs_resource_find_cached(w, cache, name);
    if (!id) id = ecs_resource_register(w, size, align, name);
    void* data = ecs_resource_get_or_alloc(w, id);
    QV_ASSERT(data);
    return data;
}

CameraRigState* camera_rig_init(EcsWorld* w) {
    QV_ASSERT_MSG(is_main_thread(), CAMERA_RIG_MSG_MAIN_LANE);
    CameraRigInput* in = (CameraRigInput*)rig_resource(w, &g_input_cache, "CameraRigInput", (u32)sizeof(CameraRigInput),
                                                       (u32)alignof(CameraRigInput));
    CameraRigState* st = (CameraRigState*)rig_resource(w, &g_state_cache, "CameraRigState", (u32)sizeof(CameraRigState),
                                                       (u32)alignof(CameraRigState));
    // Runs on repeated calls too, so calling init again drops pending input and marks the state
    // invalid until a camera is placed.
    memset(in, 0, sizeof(*in));
    memset(st, 0, sizeof(*st));
    // Zeroed memory is not a rotation; readers that look before the first update get the identity.
    st->rotation = quat{0, 0, 0, 1};
    return st;
}

// ---------------------------------------------------------------------------
// Shared helpers

f32 camera_smooth(f32 value, f32 target, f32 rate, f32 dt) {
    // A zero, negative or NaN rate means no smoothing, so the value jumps to the target. With a
    // positive rate the step depends on elapsed time rather than on frame count: rate 10 over 1/60
    // s covers about 15% of the gap, and dt 0 leaves the value alone.
    if (!(rate > 0.0f)) return target;
    return value + (target - value) * (1.0f - expf(-rate * dt));
}

f32 camera_wrap_angle(f32 d) { return character_wrap_angle(d); }

// Steps along the wrapped difference, so a turn across the wrap point takes the short way. The sum
// is not wrapped again, and unlike camera_smooth a rate of 0 holds the current angle.
f32 camera_smooth_angle(f32 current, f32 target, f32 rate, f32 dt) {
    return current + camera_wrap_angle(target - current) * (1.0f - expf(-rate * dt));
}

// Cubic halves that meet at 0.5 with equal slope: 0.25 gives 0.0625 and 0.75 gives 0.9375. The
// input is expected in 0..1; nothing here clamps it.
f32 camera_ease_in_out(f32 t) {
    if (t < 0.5f) return 4.0f * t * t * t;
    const f32 u = 1.0f - t;
    return 1.0f - 4.0f * u * u * u;
}

// Each factor is a rotation about one axis, built from half the angle as quaternions require. The
// product order yaw, pitch, roll matters: changing it would tilt the horizon when yaw and pitch
// combine.
quat camera_euler(f32 yaw, f32 pitch, f32 roll) {
    const quat qy = {0, sinf(yaw * 0.5f), 0, cosf(yaw * 0.5f)};
    const quat qx = {sinf(pitch * 0.5f), 0, 0, cosf(pitch * 0.5f)};
    const quat qz = {0, 0, sinf(roll * 0.5f), cosf(roll * 0.5f)};
    return quat_mul(quat_mul(qy, qx), qz);
}

void camera_rig_look_at(Camera* camera, vec3 point) {
    const vec3 d = pv3_sub(camera->pos, point);
    if (!(pv3_len_sq(d) > 0.0f)) return;  // on the point: no direction, the rotation stays
    camera_look_at(camera, point);
}

// Makes 0 in a tuning field mean "use the default". Such a field can't switch its effect off with
// 0; a tiny positive value comes closest.
static f32 positive_or(f32 v, f32 d) { return v > 0.0f ? v : d; }

// A plane that is not positive keeps what the Camera already holds, so a behaviour can leave
// clipping to whoever set up the camera.
static void camera_planes(Camera* camera, f32 near_plane, f32 far_plane) {
    if (near_plane > 0.0f) camera->near_plane = near_plane;
    if (far_plane > 0.0f) camera->far_plane = far_plane;
}

// ---------------------------------------------------------------------------
// Shake

f32 camera_shake_add_trauma(f32* trauma, f32 amount) {
    *trauma = pclampf(*trauma + amount, 0.0f, 1.0f);
    // The clamp makes repeated hits saturate: 0.8 plus 0.5 stays at 1, so the shake amount never
    // exceeds 1 through this path.
    return *trauma;
}

// Raising trauma to a power makes small hits fade out faster than large ones: with exponent 2,
// trauma 0.5 shakes at 0.25 of full strength.
static f32 shake_amount_of(f32 trauma, f32 exponent) {
    if (!(trauma > 0.0f)) return 0.0f;
    return powf(trauma, positive_or(exponent, 2.0f));
}

f32 camera_shake_amount(const CameraShake* shake, const CameraShakeTuning* tuning) {
    return shake_amount_of(shake->trauma, tuning->exponent);
}

// Fills the defaults in place and also returns a copy; resolving twice changes nothing. Pitch and
// yaw get no default, so those two stay off while they are 0.
CameraShakeTuning camera_shake_tuning_resolve(CameraShakeTuning* t) {
    t->decay = positive_or(t->decay, 1.6f);
    t->exponent = positive_or(t->exponent, 2.0f);
    t->frequency = positive_or(t->frequency, 15.0f);
    t->translation = positive_or(t->translation, 0.018f);
    t->roll = positive_or(t->roll, 0.02f);
    return *t;
}

// Only the low 12 bits of k count, so the noise repeats after 4096 steps. camera_shake_sample
// wraps its phase at the same 4096, and the two must change together or the shake would jump at
// the wrap. Adding 1 to the channel keeps channel 0 from dropping out of the mix.
static u32 noise_hash(u32 seed, u32 channel, u32 k) {
    u32 h = ((channel + 1u) * 0x85EBCA77u) ^ ((k & 0xFFFu) * 0x9E3779B1u) ^ (seed * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Maps the low 24 bits of the hash to -1 up to just under 1. An f32 holds 24-bit integers exactly,
// so the conversion loses nothing: 0 gives -1 and 0x800000 gives 0.
static f32 noise_gradient(u32 seed, u32 channel, u32 k) {
    return (f32)(noise_hash(seed, channel, k) & 0xFFFFFFu) * (1.0f / 8388608.0f) - 1.0f;
}

// One-dimensional gradient noise: a slope at each whole number, blended between neighbours. The
// result is 0 at whole t and depends on nothing but seed, channel and t, so a shake can be
// replayed.
f32 camera_noise(u32 seed, u32 channel, f32 t) {
    const f32 fl = floorf(t);
    // Going through i32 keeps negative t defined; -1 becomes a large unsigned value whose low 12
    // bits are 4095, the lattice point before 0.
    const u32 i = (u32)(i32)fl;
    const f32 f = t - fl;
    const f32 g0 = noise_gradient(seed, channel, i), g1 = noise_gradient(seed, channel, i + 1u);
    // This fade curve has zero first and second derivatives at both ends, which hides the joints
    // between lattice cells.
    const f32 w = f * f * f * (f * (f * 6.0f - 15.0f) + 10.0f);
    // Halfway between points the blend comes to half of g0 - g1, so slopes 1 and -1 reach 1 and
    // 0.6 and -0.2 give 0.4. The factor 2 is what stretches the noise to that range.
    return pclampf(2.0f * (g0 * f + w * (g1 * (f - 1.0f) - g0 * f)), -1.0f, 1.0f);
}

CameraShakeOffset camera_shake_sample(CameraShake* shake, const CameraShakeTuning* tuning, f32 dt, f32 distance) {
    // The caller's tuning is const, so defaults are resolved in a copy on each sample.
    CameraShakeTuning t = *tuning;
    camera_shake_tuning_resolve(&t);
    // Decay comes before the amount is taken, so the returned offset belongs to the end of the
    // step. At the default decay of 1.6 per second, full trauma is gone after 0.625 s. With dt 0
    // the shake freezes and repeats the same offset.
    if (dt > 0.0f) {
        shake->trauma = fmaxf(shake->trauma - t.decay * dt, 0.0f);
        shake->phase += t.frequency * dt;
        // Keeps the phase in 0..4096, where an f32 still has fine steps; the noise has the same
        // period, so the wrap can't be seen.
        shake->phase -= 4096.0f * floorf(shake->phase / 4096.0f);
    }
    CameraShakeOffset o = {};
    const f32 a = shake_amount_of(shake->trauma, t.exponent);
    if (!(a > 0.0f)) return o;
    const f32 s = shake->phase;
    // Translation grows with the viewing distance so that it moves the picture about equally near
    // and far. At distance 0 the x and y offsets vanish and the angles remain.
    const f32 reach = t.translation * a * fmaxf(distance, 0.0f);
    // Each output uses its own noise channel; sharing one would make the axes move in step.
    o.x = camera_noise(shake->seed, 0, s) * reach;
    o.y = camera_noise(shake->seed, 1, s) * reach;
    o.roll = camera_noise(shake->seed, 2, s) * a * t.roll;
    o.pitch = camera_noise(shake->seed, 3, s) * a * t.pitch;
    o.yaw = camera_noise(shake->seed, 4, s) * a * t.yaw;
    return o;
}

void camera_shake_apply(Camera* camera, const CameraShakeOffset* o) {
    // Both axes are read before the position or rotation changes, so the shift follows the
    // unshaken view.
    vec3 right, up;
    camera_right(&right, camera);
    camera_up(&up, camera);
    camera->pos = pv3_madd(pv3_madd(camera->pos, right, o->x), up, o->y);
    // Multiplying on the right turns about the camera's own axes; normalizing stops rounding from
    // accumulating in the quaternion.
    camera->rot = quat_normalize(quat_mul(camera->rot, camera_euler(o->yaw, o->pitch, o->roll)));
}

// The follow and orbit shake: trauma, the state's amount (before this frame's
// decay), then the sample applied to the camera.
static void shake_camera(const CameraRigInput* in, Camera* camera, CameraShake* shake,
                         const CameraShakeTuning* tuning, CameraRigState* state, f32 dt, f32 distance) {
    // The input is added for each camera updated this way, so two enabled cameras both receive the
    // same hit.
    camera_shake_add_trauma(&shake->trauma, in->trauma);
    state->shake = camera_shake_amount(shake, tuning);
    const CameraShakeOffset o = camera_shake_sample(shake, tuning, dt, distance);
    camera_shake_apply(camera, &o);
}

// The state of a follow or orbit camera but its position and shake: the first-person values are 0.
static void publish_view(CameraRigState* state, const Camera* camera, vec3 target, f32 yaw, f32 pitch, f32 distance) {
    // Called after the shake, so the published rotation includes it, while the callers store the
    // position before the shake.
    state->rotation = camera->rot;
    state->target = target;
    state->yaw = yaw;
    state->pitch = pitch;
    state->fov = camera->fov;
    state->distance = distance;
    state->zoom = state->bob_phase = state->move_amount = 0.0f;
    state->valid = 1;
}

// ---------------------------------------------------------------------------
// Follow camera

u64 camera_filter_from_mask(u32 mask) { return mask ? (1ull | ((u64)mask << 32)) : 0ull; }

b32 camera_ground_height(const CollisionLayer* layer, f32 x, f32 z, f32 y, u32 mask, f32* out_height) {
    // Without a layer, or without a hit, out_height stays untouched and the caller must use the
    // return value.
    if (!layer) return 0;
    PhysicsRayHit hit;
    // The ray starts 300 above y rather than at it, so ground that rises above the camera is still
    // found; surfaces more than 300 away in height are missed.
    if (!collision_layer_raycast(vec3{x, y + 300.0f, z}, vec3{x, y - 300.0f, z}, layer, camera_filter_from_mask(mask),
                                 &hit, nullptr))
        return 0;
    *out_height = hit.point.y;
    return 1;
}

// x and z share one rate so that a horizontal move keeps its direction while height can lag or
// lead.
static vec3 horizontal_smooth(vec3 v, vec3 target, f32 rate_xz, f32 rate_y, f32 dt) {
    return vec3{camera_smooth(v.x, target.x, rate_xz, dt), camera_smooth(v.y, target.y, rate_y, dt),
                camera_smooth(v.z, target.z, rate_xz, dt)};
}

// Order matters here: target, distance, angles, focus, boom, position, then aim and shake, each
// step using the one before. The stored values hold the unshaken camera, so smoothing never feeds
// on the shake. A null layer switches off both the boom cast and the ground ray.
void camera_follow_update(EcsWorld* w, const CollisionLayer* layer, const CameraRigInput* in, Camera* camera,
                          CameraFollow* f, CameraRigState* state, f32 dt) {
    // The target.
    vec3 p, v = {0, 0, 0};
    quat q = {0, 0, 0, 1};
    b32 has_rotation = 0, grounded = 1;
    // A target entity without a WorldTransform is treated like no entity at all, and the target
    // given in the input takes over.
    const WorldTransform* t =
        f->target ? (const WorldTransform*)ecs_get(w, f->target, world_transform_component(w)) : nullptr;
    if (t) {
        p = t->position;
        q = quat{t->rotation.x, t->rotation.y, t->rotation.z, t->rotation.w};
        has_rotation = 1;
        const Character* c = (const Character*)ecs_get(w, f->target, character_component(w));
        if (c) {
            // Platform motion is added so that look-ahead and speed effects follow the motion
            // through the world, not just the walk on the platform.
            v = pv3_add(c->velocity, c->platform_velocity);
            grounded = c->ground_state == 0;
        } else if (dt > 0.0f && f->placed && !f->snap) {
            // Entities without a Character get a velocity from their change in position, smoothed
            // because that difference is noisy. It is skipped on the first frame and on a snap: a
            // teleport of 50 units in 1/60 s would read as 3000 units per second.
            const vec3 seen = pv3_scale(pv3_sub(p, f->prev_target), 1.0f / dt);
            v = pv3_add(f->target_velocity, pv3_scale(pv3_sub(seen, f->target_velocity), 1.0f - expf(-12.0f * dt)));
        }
    } else {
        // Leaves before placed and snap are touched, so a requested snap still happens once a
        // target appears.
        if (!in->has_target) return;
        p = in->target_position;
        v = in->target_velocity;
        q = in->target_rotation;
        has_rotation = in->target_has_rotation != 0;
    }
    f->prev_target = p;
    f->target_velocity = v;
    // On the first placement or a requested snap, the steps below take their wanted values
    // directly instead of sweeping in from stale ones.
    const b32 snapping = !f->placed || f->snap;
    // Distance.
    if (!(f->distance > 0.0f)) f->distance = 6.0f;
    // Zoom is exponential, so equal inputs change the distance by equal ratios: 0.1 takes 6 to
    // about 6.63 and -0.1 brings it back.
    const f32 wanted_distance = in->zoom != 0.0f ? f->distance * expf(in->zoom) : f->distance;
    // The minimum is applied first, so a smaller positive maximum wins. A maximum of 0 means no
    // upper limit.
    f->distance = fmaxf(f->min_distance, wanted_distance);
    if (f->max_distance > 0.0f) f->distance = fminf(f->max_distance, f->distance);
    // Yaw and pitch.
    if (f->yaw_mode == CAMERA_FOLLOW_YAW_FREE || !has_rotation) {
        // Look input is used in this branch alone. In the heading modes yaw follows the target and
        // pitch keeps its stored value; a target without a rotation falls back to free look.
        f->yaw -= in->look_x;
        f->pitch -= in->look_y;
    } else {
        const vec3 fwd = quat_rotate(quat_normalize(q), vec3{0, 0, 1});
        const f32 heading = atan2f(fwd.x, fwd.z);
        // Yaw points from the pivot towards the eye, hence the half turn to stand behind the
        // target. Facing +Z gives heading 0 and yaw pi, which puts the eye on the -Z side.
        f32 wanted = heading + kPi;
        const f32 speed = sqrtf(v.x * v.x + v.z * v.z);
        // Below the minimum speed the direction of travel is too unsteady to steer by, and the dot
        // product keeps a target that backs up from swinging the camera round. With heading 0,
        // travel at 0.4 rad and velocity_align 0.5, wanted becomes pi + 0.2.
        if (f->yaw_mode == CAMERA_FOLLOW_YAW_VELOCITY && speed > positive_or(f->velocity_min_speed, 3.0f) &&
            pv3_dot(v, fwd) > 0.0f)
            wanted = heading + kPi + camera_wrap_angle(atan2f(v.x, v.z) - heading) * f->velocity_align;
        // The wrapped difference keeps yaw from unwinding through a full turn; yaw_lambda 0 locks
        // the camera to the heading.
        if (!snapping && f->yaw_lambda > 0.0f)
            f->yaw += (1.0f - expf(-f->yaw_lambda * dt)) * camera_wrap_angle(wanted - f->yaw);
        else
            f->yaw = wanted;
    }
    f->pitch = fminf(fmaxf(f->min_pitch, f->pitch), positive_or(f->max_pitch, 1.4f));
    // Focus.
    const vec3 wanted_focus = pv3_add(pv3_add(p, vec3{0, f->focus_height, 0}), pv3_scale(v, f->look_ahead));
    if (snapping) {
        f->focus = wanted_focus;
    } else {
        // Vertical rates fall back in a chain: air uses up, and up uses focus_lambda. A separate
        // air rate lets the focus lag in a jump without slowing it on slopes.
        const f32 up = positive_or(f->focus_lambda_up, f->focus_lambda);
        const f32 air = positive_or(f->focus_lambda_air, up);
        f->focus = horizontal_smooth(f->focus, wanted_focus, f->focus_lambda, grounded ? up : air, dt);
    }
    // Pivot and boom direction.
    const f32 sy = sinf(f->yaw), cy = cosf(f->yaw), sp = sinf(f->pitch), cp = cosf(f->pitch);
    // The shoulder offset is at right angles to the horizontal boom; at yaw 0 the boom runs along
    // +Z and a positive shoulder moves the pivot towards +X.
    const vec3 pivot = pv3_add(f->focus, pv3_scale(vec3{cy, 0, -sy}, f->shoulder));
    // Has length 1, so boom lengths and cast distances can be used along it directly.
    const vec3 d = {cp * sy, sp, cp * cy};
    // Speed pull.
    f32 k = 0.0f;
    // A smoothstep of horizontal speed, reused below for the fov kick. Between 4 and 8, a speed of
    // 5 gives s 0.25 and k about 0.16. If speed_hi is not above speed_lo, k stays 0, which also
    // avoids a division by zero.
    if (f->speed_hi > f->speed_lo) {
        const f32 s = pclampf((sqrtf(v.x * v.x + v.z * v.z) - f->speed_lo) / (f->speed_hi - f->speed_lo), 0.0f, 1.0f);
        k = s * s * (3.0f - 2.0f * s);
    }
    // The stored distance is left alone, so pull and collision shorten or lengthen the boom for as
    // long as they last and the user's zoom survives.
    f32 wanted_boom = (1.0f + k * f->speed_pull) * f->distance;
    // Boom collision.
    if (layer && f->boom_radius > 0.0f) {
        Collider sphere = {};
        sphere.type = ColliderType_Sphere;
        sphere.sphere = SphereCollider{vec3{0, 0, 0}, f->boom_radius};
        PhysicsCastHit hit;
        i32 index = 0;
        // Sweeps a sphere from the pivot to the wanted eye. A hit at 3.0 shortens the boom to
        // 2.95, leaving a small gap to the surface; half of min_distance is the floor, so with a
        // minimum of 2 a hit at 0.5 still gives 1.
        if (collision_layer_shape_cast(&sphere, pivot, quat{0, 0, 0, 1}, 1.0f, pv3_madd(pivot, d, wanted_boom), layer,
                                       camera_filter_from_mask(f->boom_mask), &hit, &index))
            wanted_boom = fmaxf(0.5f * f->min_distance, hit.distance - 0.05f);
    }
    // Moving in and moving out have separate rates, so the boom can retreat from a wall quickly
    // and extend slowly. A rate of 0 jumps.
    if (snapping)
        f->boom = wanted_boom;
    else
        f->boom = camera_smooth(f->boom, wanted_boom, f->boom > wanted_boom ? f->boom_in_lambda : f->boom_out_lambda, dt);
    // Position.
    const vec3 eye = pv3_madd(pivot, d, f->boom);
    vec3 pos = eye;
    // Optional second smoothing, on the eye itself, with height following at 0.8 of the rate. Its
    // result need not lie on the boom, so the aim below is computed afresh.
    if (f->position_lambda > 0.0f && !snapping)
        pos = horizontal_smooth(f->position, eye, f->position_lambda, 0.8f * f->position_lambda, dt);
    // Ground rule.
    if (f->ground_clearance > 0.0f) {
        // Minus infinity stands for "no ground known" and is filtered by isfinite. Otherwise the
        // higher of floor and ray hit counts: floor 0, hit 2 and clearance 0.3 hold the camera at
        // 2.3 or above.
        f32 ground = f->floor_enabled ? f->floor_y : -INFINITY;
        f32 hit_y = 0.0f;
        if (camera_ground_height(layer, pos.x, pos.z, pos.y, f->ground_mask, &hit_y)) ground = fmaxf(hit_y, ground);
        if (isfinite(ground)) pos.y = fmaxf(ground + f->ground_clearance, pos.y);
    }
    // Place and aim.
    f->position = pos;
    camera->pos = pos;
    // look_forward pushes the aim point past the pivot, away from the eye and level with the
    // pivot, which flattens the view.
    camera_rig_look_at(camera, vec3{pivot.x - f->look_forward * sy, pivot.y, pivot.z - f->look_forward * cy});
    // Planes and fov.
    camera_planes(camera, f->near_plane, f->far_plane);
    // A fov of 0 leaves the Camera's own value alone.
    if (f->fov > 0.0f) {
        if (snapping) camera->fov = f->fov;
        f->fov_boost = camera_smooth(f->fov_boost, k * f->fov_kick, positive_or(f->fov_lambda, 3.0f), dt);
        const f32 wanted_fov = f->fov + f->fov_boost;
        // Differences up to 0.01 are not written, so the end of the smoothing doesn't keep
        // changing the projection. The snap above sets the base exactly, because this test would
        // let a small mismatch stand.
        if (fabsf(camera->fov - wanted_fov) > 0.01f) camera->fov = wanted_fov;
    }
    // Shake.
    state->position = f->position;
    shake_camera(in, camera, &f->shake, &f->shake_tuning, state, dt, f->boom);
    // Set after a completed placement, so an update that returned early doesn't use up the snap.
    f->placed = 1;
    f->snap = 0;
    publish_view(state, camera, f->focus, f->yaw, f->pitch, f->boom);
}

// ---------------------------------------------------------------------------
// Orbit camera

void camera_orbit_place(CameraOrbit* o, vec3 eye, vec3 target) {
    // Converts to spherical form: azimuth about Y measured from +Z, polar measured down from +Y.
    // An eye at (0, 0, 5) from the target gives azimuth 0, polar pi/2 and distance 5. An eye on
    // the target gives polar 0 instead of dividing by zero.
    const vec3 d = pv3_sub(eye, target);
    o->target = target;
    o->distance = pv3_len(d);
    o->azimuth = atan2f(d.x, d.z);
    // The clamp guards acosf, since rounding can push the ratio just past 1 and yield NaN.
    o->polar = o->distance > 0.0f ? acosf(pclampf(d.y / o->distance, -1.0f, 1.0f)) : 0.0f;
}

// The inverse of camera_orbit_place, up to rounding; a flight relies on this to start from the
// present view.
vec3 camera_orbit_eye(const CameraOrbit* o) {
    const f32 sp = sinf(o->polar);
    return pv3_madd(o->target, vec3{sinf(o->azimuth) * sp, cosf(o->polar), cosf(o->azimuth) * sp}, o->distance);
}

static vec3 lerp3(vec3 a, vec3 b, f32 t) { return pv3_madd(a, pv3_sub(b, a), t); }

void camera_orbit_update(const CameraRigInput* in, Camera* camera, CameraOrbit* o, CameraRigState* state, f32 dt) {
    // An orbit with no distance has not been set up; a goto request is allowed through because it
    // supplies both eye and target.
    if (!(o->distance > 0.0f) && !o->goto_request) return;
    o->placed = 1;
    if (o->goto_request) {
        o->goto_request = 0;
        if (o->goto_duration > 0.0f) {
            // The start is taken from the current orbit, so a new request during a flight departs
            // from where the camera is.
            o->flying = 1;
            o->from_position = camera_orbit_eye(o);
            o->from_target = o->target;
            o->to_position = o->goto_position;
            o->to_target = o->goto_target;
            o->fly_duration = o->goto_duration;
            o->fly_t = 0.0f;
        } else {
            o->flying = 0;
            camera_orbit_place(o, o->goto_position, o->goto_target);
            // Leftover damped motion would otherwise turn the camera away from the place just
            // requested.
            o->delta_azimuth = o->delta_polar = 0.0f;
        }
    }
    // Tested after the request, so it also cancels a flight begun this frame. The camera stays at
    // the point it had reached.
    if (in->interrupt) o->flying = 0;
    if (o->flying) {
        // Flying is set just for a positive duration, so the division is defined. Capping at 1
        // makes a long last frame end on the destination.
        o->fly_t = fminf(o->fly_t + dt / o->fly_duration, 1.0f);
        const f32 u = camera_ease_in_out(o->fly_t);
        // Eye and target move in straight lines and are turned back into angles, so look input,
        // limits and damping below apply during a flight too.
        camera_orbit_place(o, lerp3(o->from_position, o->to_position, u), lerp3(o->from_target, o->to_target, u));
        if (o->fly_t >= 1.0f) o->flying = 0;
    }
    o->delta_azimuth -= in->look_x;
    o->delta_polar += in->look_y;
    o->azimuth += dt * o->auto_rotate;
    if (in->zoom != 0.0f) o->distance *= expf(in->zoom);
    // Damping is the share of pending motion applied per 1/60 s, converted to the real step: 0.1
    // gives 0.1 at 60 frames per second and 0.19 at 30. Damping 0 applies the input at once.
    const f32 k = o->damping > 0.0f ? 1.0f - powf(1.0f - o->damping, 60.0f * dt) : 1.0f;
    o->azimuth += k * o->delta_azimuth;
    const f32 polar = o->polar + k * o->delta_polar;
    // What was not applied stays pending, so the whole input arrives in the end, spread over
    // frames.
    o->delta_azimuth *= 1.0f - k;
    o->delta_polar *= 1.0f - k;
    // Ends the decay, which would otherwise creep on in ever smaller steps.
    if (fabsf(o->delta_azimuth) < 0.000001f) o->delta_azimuth = 0.0f;
    if (fabsf(o->delta_polar) < 0.000001f) o->delta_polar = 0.0f;
    o->polar = fminf(fmaxf(o->min_polar, polar), positive_or(o->max_polar, kPi));
    // Keeps the eye off the poles, where the view runs parallel to the vertical axis and azimuth
    // no longer moves the eye.
    o->polar = pclampf(o->polar, 0.000001f, 3.1415918f);
    o->distance = fmaxf(o->min_distance, o->distance);
    if (o->max_distance > 0.0f) o->distance = fminf(o->max_distance, o->distance);
    const vec3 eye = camera_orbit_eye(o);
    camera->pos = eye;
    camera_rig_look_at(camera, o->target);
    camera_planes(camera, o->near_plane, o->far_plane);
    if (o->fov > 0.0f) camera->fov = o->fov;
    shake_camera(in, camera, &o->shake, &o->shake_tuning, state, dt, o->distance);
    state->position = eye;
    // A level view has polar pi/2 and is published as pitch 0; an eye above the target gives a
    // positive pitch.
    publish_view(state, camera, o->target, o->azimuth + kPi, 0.5f * kPi - o->polar, o->distance);
}

// ---------------------------------------------------------------------------
// First-person camera

void camera_spring_step(f32* x, f32* v, f32 k, f32 c, f32 dt) {
    // Evaluates the exact motion of a damped spring with rest point 0, stiffness k and damping c,
    // so a long frame can't make it blow up. The branch depends on the damping ratio z: k 160 and
    // c 14 give w about 12.6 and z about 0.55, which overshoots before settling.
    if (!(dt > 0.0f)) return;
    const f32 w = sqrtf(k);
    if (!(w > 0.0f)) return;  // no stiffness: no spring to step
    f32 z = c / (2.0f * w);
    // Damping of 0 or less is taken as critical, not as an endless swing.
    if (!(z > 0.0f)) z = 1.0f;
    const f32 x0 = *x, v0 = *v;
    // Overdamped: a sum of two decays, with a and b chosen to match the starting position and
    // velocity.
    if (z > 1.0001f) {
        const f32 r = sqrtf(z * z - 1.0f);
        const f32 r1 = -w * (z + r), r2 = -w * (z - r);
        const f32 b = (v0 - r2 * x0) / (r1 - r2), a = x0 - b;
        const f32 e1 = expf(r1 * dt), e2 = expf(r2 * dt);
        *x = b * e1 + a * e2;
        *v = b * r1 * e1 + a * r2 * e2;
    } else if (z >= 0.9999f) {
        // Critical damping has its own formula because the other two divide by a term that goes to
        // 0 here; the narrow band around 1 keeps them away from it.
        const f32 e = expf(-w * dt);
        const f32 m = (v0 + w * x0) * dt;
        *x = (x0 + m) * e;
        *v = (v0 - w * m) * e;
    } else {
        // Underdamped: a decaying swing at the reduced frequency wd.
        const f32 wd = w * sqrtf(1.0f - z * z);
        const f32 e = expf(-z * w * dt), cs = cosf(wd * dt), sn = sinf(wd * dt);
        *x = e * (x0 * cs + (v0 + z * w * x0) / wd * sn);
        *v = e * (v0 * cs - (w * w * x0 + z * w * v0) / wd * sn);
    }
}

void camera_spring_toward(CameraSpringState* s, f32 target, CameraSpringParams params, f32 dt) {
    if (!s || !(dt > 0.0f)) return;
    // Frequency is in cycles per second, so 2 pi turns it into w; stiffness w * w and damping 2 *
    // z * w follow from it.
    const f32 w = 2.0f * kPi * positive_or(params.frequency, 1.0f);
    const f32 z = positive_or(params.damping_ratio, 1.0f);
    // The step pulls towards 0, so it works on the offset from the target. The velocity carries
    // over when the target moves, which keeps the motion smooth.
    f32 x = s->value - target;
    camera_spring_step(&x, &s->velocity, w * w, 2.0f * z * w, dt);
    s->value = x + target;
}

void camera_first_person_update(EcsWorld* w, const CameraRigInput* in, Camera* camera, CameraFirstPerson* fp,
                                CameraRigState* state, f32 dt) {
    // The target.
    const WorldTransform* t =
        fp->target ? (const WorldTransform*)ecs_get(w, fp->target, world_transform_component(w)) : nullptr;
    // Nothing is written without a transform, so a pending snap waits and the state keeps its last
    // view.
    if (!t) return;
    const Character* c = (const Character*)ecs_get(w, fp->target, character_component(w));
    const CharacterInput* ci = (const CharacterInput*)ecs_get(w, fp->target, character_input_component(w));
    const CharacterTuning* ct = (const CharacterTuning*)ecs_get(w, fp->target, character_tuning_component(w));
    const CharacterTuning none = {};
    // A missing CharacterTuning is resolved from zeros, so eye height and run speed below come
    // from the same function either way.
    const CharacterTuning tuning = character_tuning_resolve(ct ? ct : &none);
    // Reset.
    if (!fp->placed || fp->snap) {
        // Clears the transient motion but keeps yaw and pitch, so a respawn or teleport can set
        // the view direction together with snap.
        fp->zoom = fp->bob_phase = fp->move_amount = fp->roll = fp->fov_kick = 0.0f;
        fp->recoil_pitch = fp->recoil_yaw = fp->dip = fp->dip_velocity = 0.0f;
        fp->punch = fp->punch_velocity = fp->death_time = 0.0f;
        fp->shake.trauma = 0.0f;
        // Starts from the present count; otherwise landings from before the reset would cause a
        // dip.
        fp->landings_seen = c ? (u32)c->landing_count : 0u;
        fp->placed = 1;
        fp->snap = 0;
    }
    // Look.
    const f32 limit = positive_or(fp->pitch_limit, 1.52f);
    fp->yaw -= in->look_x;
    fp->pitch = pclampf(fp->pitch + in->look_y, -limit, limit);
    // Kicks.
    fp->recoil_yaw -= in->recoil_yaw;
    fp->recoil_pitch += in->recoil_pitch;
    fp->punch_velocity += in->punch;
    fp->fov_kick += in->fov_kick;
    camera_shake_add_trauma(&fp->shake.trauma, in->trauma);
    // The character.
    const b32 grounded = !c || c->ground_state == 0;
    const f32 speed = c ? character_horizontal_speed(c) : 0.0f;
    // Comparing counts catches a landing even if the character left the ground again before this
    // update; several landings in one frame give a single dip.
    if (c && (u32)c->landing_count != fp->landings_seen) {
        // The impulse is the capped landing speed times the scale: by default a landing at 10 adds
        // -1.2 and the cap of 18 limits it to -2.16. Softer landings are still marked as seen
        // below.
        if (c->landing_speed > positive_or(fp->dip_min_speed, 3.0f))
            fp->dip_velocity -= fminf(positive_or(fp->dip_max_speed, 18.0f), c->landing_speed) *
                                positive_or(fp->dip_scale, 0.12f);
        fp->landings_seen = (u32)c->landing_count;
    }
    // Recoil, springs, zoom.
    const f32 recoil_rate = positive_or(fp->recoil_lambda, 7.0f);
    fp->recoil_pitch = camera_smooth(fp->recoil_pitch, 0.0f, recoil_rate, dt);
    fp->recoil_yaw = camera_smooth(fp->recoil_yaw, 0.0f, recoil_rate, dt);
    // Both springs rest at 0 and get their motion from the velocities added above, so they must
    // step after the kicks.
    camera_spring_step(&fp->dip, &fp->dip_velocity, positive_or(fp->dip_stiffness, 160.0f),
                       positive_or(fp->dip_damping, 14.0f), dt);
    camera_spring_step(&fp->punch, &fp->punch_velocity, positive_or(fp->punch_stiffness, 220.0f),
                       positive_or(fp->punch_damping, 18.0f), dt);
    fp->zoom = camera_smooth(fp->zoom, fp->zoom_target, positive_or(fp->zoom_lambda, 14.0f), dt);
    // Bob.
    if (grounded) {
        const f32 ref = positive_or(fp->bob_speed_ref, tuning.run_speed);
        fp->move_amount = camera_smooth(fp->move_amount, fminf(speed / ref, 1.0f), 10.0f, dt);
        // The phase advances with distance walked, not time: at 1.35 per unit a full sway takes
        // about 4.65 units. In the air it holds while the amount fades, so the stride resumes
        // without a jump.
        fp->bob_phase += positive_or(fp->bob_rate, 1.35f) * speed * dt;
    } else {
        fp->move_amount = camera_smooth(fp->move_amount, 0.0f, 10.0f, dt);
    }
    // Roll.
    const f32 strafe = ci ? ci->move.x : 0.0f;
    const f32 air = grounded ? 1.0f : positive_or(fp->roll_air_scale, 0.4f);
    fp->roll = camera_smooth(fp->roll, -positive_or(fp->roll_strafe, 0.012f) * strafe * air,
                             positive_or(fp->roll_lambda, 8.0f), dt);
    // Fov kick.
    const f32 wanted_kick = c && c->sprinting && !(fp->zoom_target > 0.0f) ? positive_or(fp->run_fov_kick, 6.0f) : 0.0f;
    fp->fov_kick = camera_smooth(fp->fov_kick, wanted_kick, positive_or(fp->fov_kick_lambda, 5.0f), dt);
    // Death.
    f32 slump_t = 0.0f;
    if (in->dead) {
        fp->death_time += dt;
        // Runs from 0 to 1 over slump_time and drops back to 0 in the first frame that is not
        // dead.
        slump_t = fminf(fp->death_time / positive_or(fp->slump_time, 0.9f), 1.0f);
    } else {
        fp->death_time = 0.0f;
    }
    const f32 slump = slump_t * slump_t * (3.0f - 2.0f * slump_t);
    // Shake (angles only) and bob amount.
    const CameraShakeOffset shake = camera_shake_sample(&fp->shake, &fp->shake_tuning, dt, 0.0f);
    // Zoom steadies the bob: at full zoom the default damping leaves 0.2 of it.
    const f32 b = (1.0f - positive_or(fp->bob_zoom_damp, 0.8f) * fp->zoom) * fp->move_amount;
    // Eye.
    const vec3 p = t->position;
    const f32 sway = cosf(fp->bob_phase) * positive_or(fp->bob_sway, 0.025f) * b;
    vec3 eye = pv3_madd(pv3_add(p, vec3{0, tuning.eye_height, 0}), vec3{cosf(fp->yaw), 0, -sinf(fp->yaw)}, sway);
    // The absolute sine lifts the eye twice per sway cycle, once for each step. A negative dip
    // lowers the eye, as does the slump.
    eye.y += fabsf(sinf(fp->bob_phase)) * positive_or(fp->bob_height, 0.045f) * b + fp->dip -
             positive_or(fp->slump_drop, 1.25f) * slump;
    camera->pos = eye;
    // Rotation.
    const f32 pitch = fp->pitch + shake.pitch + fp->recoil_pitch + positive_or(fp->punch_pitch, 0.02f) * fp->punch -
                      positive_or(fp->slump_pitch, 0.35f) * slump;
    // Recoil, shake, punch and slump enter the final angles only, so the pitch limit applies to
    // the look and these may briefly pass it.
    const f32 yaw = fp->yaw + fp->recoil_yaw + shake.yaw;
    const f32 roll = fp->roll + shake.roll + positive_or(fp->slump_roll, 0.6f) * slump;
    camera->rot = camera_euler(yaw, pitch, roll);
    // Planes and fov.
    camera_planes(camera, fp->near_plane, fp->far_plane);
    if (fp->fov > 0.0f) {
        // Blends towards zoom_fov while the kick fades out: fov 75, zoom_fov 40, zoom 0.5 and kick
        // 6 give 75 - 17.5 + 3 = 60.5. Without a zoom_fov, the fov stays at its base.
        const f32 wanted = fp->fov + (positive_or(fp->zoom_fov, fp->fov) - fp->fov) * fp->zoom +
                           (1.0f - fp->zoom) * fp->fov_kick;
        if (fabsf(camera->fov - wanted) > 0.01f) camera->fov = wanted;
    }
    // State.
    state->position = eye;
    state->rotation = camera->rot;
    state->target = p;
    // Yaw and pitch are published without recoil or shake, for use as the aim; rotation carries
    // what the camera really shows.
    state->yaw = fp->yaw;
    state->pitch = fp->pitch;
    state->fov = camera->fov;
    state->distance = 0.0f;
    state->zoom = fp->zoom;
    state->bob_phase = fp->bob_phase;
    state->move_amount = fp->move_amount;
    // Taken after this frame's decay, unlike the follow and orbit cameras, which report the amount
    // before it.
    state->shake = camera_shake_amount(&fp->shake, &fp->shake_tuning);
    state->valid = 1;
}

// ---------------------------------------------------------------------------
// Systems

static const EcsTerm kFollowPhysicsTerms[] = {
    EcsInOut(Camera),        EcsInOut(CameraFollow), EcsResIn(CameraRigInput), EcsResInOut(CameraRigState),
    EcsResIn(EcsPhysicsWorld), EcsExternIn(WorldTransform), EcsExternIn(Character)};
// Term order is a contract with camera_rig_rows: Camera, behaviour, input, state in the first four
// places. The extern terms declare what the update reads from the target entity, and the counts
// passed with these arrays must match their length.
static const EcsTerm kFollowTerms[] = {EcsInOut(Camera),           EcsInOut(CameraFollow),
                                       EcsResIn(CameraRigInput),   EcsResInOut(CameraRigState),
                                       EcsExternIn(WorldTransform), EcsExternIn(Character)};
static const EcsTerm kOrbitTerms[] = {EcsInOut(Camera), EcsInOut(CameraOrbit), EcsResIn(CameraRigInput),
                                      EcsResInOut(CameraRigState)};
static const EcsTerm kFirstPersonTerms[] = {
    EcsInOut(Camera),           EcsInOut(CameraFirstPerson), EcsResIn(CameraRigInput),  EcsResInOut(CameraRigState),
    EcsExternIn(WorldTransform), EcsExternIn(Character),      EcsExternIn(CharacterInput), EcsExternIn(CharacterTuning)};

// Sizes the column array in camera_rig_rows; the first-person terms already use all 8.
#define CAMERA_RIG_MAX_TERMS 8

// The rows of one table: the behaviour's update for every enabled camera, then Camera and the
// behaviour marked written when any was updated.
template <class T, class F>
static void camera_rig_rows(EcsIter* it, const EcsTerm* terms, u32 count, F&& update) {
    void* col[CAMERA_RIG_MAX_TERMS];
    ecs_iter_bind_columns(it, terms, count, col);
    Camera* cams = (Camera*)col[0];
    T* behaviours = (T*)col[1];
    const CameraRigInput* in = (const CameraRigInput*)col[2];
    CameraRigState* state = (CameraRigState*)col[3];
    if (!in || !state) return;
    b32 any = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (behaviours[i].disabled) continue;
        update(in, &cams[i], &behaviours[i], state);
        any = 1;
    }
    if (!any) return;
    // Flags the first two terms, Camera and the behaviour; the rest of the array is zero. Tables
    // where each camera is disabled return earlier and stay unmarked.
    int written[CAMERA_RIG_MAX_TERMS] = {1, 1};
    ecs_iter_mark_written(it, terms, count, written);
}

void camera_follow_physics_system(EcsIter* it) {
    const CollisionLayer* layer = ecs_physics_static_layer(it->world);
    camera_rig_rows<CameraFollow>(it, kFollowPhysicsTerms, 7,
                                  [&](const CameraRigInput* in, Camera* c, CameraFollow* f, CameraRigState* s) {
                                      camera_follow_update(it->world, layer, in, c, f, s, it->dt);
                                  });
}

void camera_follow_system(EcsIter* it) {
    camera_rig_rows<CameraFollow>(it, kFollowTerms, 6,
                                  [&](const CameraRigInput* in, Camera* c, CameraFollow* f, CameraRigState* s) {
                                      // The null layer leaves boom collision and the ground ray
                                      // out; a floor set on the behaviour still applies.
                                      camera_follow_update(it->world, nullptr, in, c, f, s, it->dt);
                                  });
}

void camera_orbit_system(EcsIter* it) {
    camera_rig_rows<CameraOrbit>(it, kOrbitTerms, 4,
                                 [&](const CameraRigInput* in, Camera* c, CameraOrbit* o, CameraRigState* s) {
                                     camera_orbit_update(in, c, o, s, it->dt);
                                 });
}

void camera_first_person_system(EcsIter* it) {
    camera_rig_rows<CameraFirstPerson>(
        it, kFirstPersonTerms, 8, [&](const CameraRigInput* in, Camera* c, CameraFirstPerson* f, CameraRigState* s) {
            camera_first_person_update(it->world, in, c, f, s, it->dt);
        });
}

void camera_rig_schedule(EcsWorld* w) {
    if (!is_main_thread()) return;
    // The systems run on a single lane because they write the one shared CameraRigState.
    static const EcsModuleSystem physics = {camera_follow_physics_system, kFollowPhysicsTerms, 7, ECS_LANES_SINGLE,
                                            "camera_follow_physics_system"};
    static const EcsModuleSystem plain = {camera_follow_system, kFollowTerms, 6, ECS_LANES_SINGLE,
                                          "camera_follow_system"};
    static const EcsModuleSystem orbit = {camera_orbit_system, kOrbitTerms, 4, ECS_LANES_SINGLE, "camera_orbit_system"};
    static const EcsModuleSystem first = {camera_first_person_system, kFirstPersonTerms, 8, ECS_LANES_SINGLE,
                                          "camera_first_person_system"};
    static u64 physics_cache, plain_cache, orbit_cache, first_cache;
    static u64 physics_world_cache;
    const u32 physics_world = ecs_resource_find_cached(w, &physics_world_cache, "EcsPhysicsWorld");
    // Just one of the two follow systems may run per call: both match the same cameras and would
    // apply input and smoothing twice.
    if (physics_world && ecs_resource_get(w, physics_world))
        ecs_module_run(w, &physics, &physics_cache);
    else
        ecs_module_run(w, &plain, &plain_cache);
    ecs_module_run(w, &orbit, &orbit_cache);
    // Runs last, so an enabled first-person camera with a valid target overrides the state left by
    // the others.
    ecs_module_run(w, &first, &first_cache);
}
