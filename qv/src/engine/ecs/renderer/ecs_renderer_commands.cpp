// Picking and camera console commands: synthesised clicks and key presses, a click on an
// entity's screen position, the active camera printed, and camera overrides that frame the
// player and a target or a named entity. They act on the last flushed world.
#include <math.h>
#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_console.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_commands.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/lib/number.h"

// ---------------------------------------------------------------------------
// Shared steps

// Appends a press and a release of the key (the caller checked the room).
static void push_press_release(InputFrame* input, u32 key) {
    // Runs from the down type to the up type, so the press is queued before its release and takes
    // a lower index in the event array.
    for (u32 type = INPUT_EVENT_KEY_DOWN; type <= INPUT_EVENT_KEY_UP; ++type) {
        InputEvent ev = {};
        ev.type = type;
        ev.key = key;
        input->events[input->event_count++] = ev;
    }
}

b32 ecs_input_push_click(InputFrame* input, f32 x, f32 y) {
    // The deltas are measured against the old pointer position, so they must be added before it is
    // overwritten. They accumulate on motion already in the frame: a pointer at x 100 clicked at
    // 640 adds 540 to delta_x.
    input->delta_x += x - input->pointer_x;
    input->delta_y += y - input->pointer_y;
    input->pointer_x = x;
    input->pointer_y = y;
    // Room for both events is required before either is written, so a press is never queued
    // without its release. With one free slot neither goes in.
    if (input->event_count + 2 > INPUT_MAX_EVENTS) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_CLICK_FULL);
        return 0;
    }
    push_press_release(input, INPUT_KEY_MOUSE_LEFT);
    return 1;
}

b32 ecs_screen_position(const Camera* camera, vec3 p, u32 width, u32 height, vec2* out) {
    // The matrix is stored by columns, so elements 3, 7, 11 and 15 form its fourth row, which
    // yields clip w.
    const f32* m = camera->view_proj.m;
    const f32 w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // The position is written before the tests below, so a caller that gets 0 back can still
    // report it, as cmd_click_at does.
    camera_world_to_screen(&camera->view_proj, p, (f32)width, (f32)height, out);
    // A point behind the camera (or in its plane) would come out mirrored onto the screen.
    if (!(w > 0.0f)) return 0;
    // The edges count as inside: x equal to width passes. The isnan tests are needed because every
    // comparison with a NaN is false and would let it through.
    return !(out->x < 0.0f || out->y < 0.0f || isnan(out->x) || isnan(out->y) || out->x > (f32)width ||
             out->y > (f32)height);
}

// Aims midway between the two, raised by 0.9 of their height difference, from a point on the
// player's side. With the player at 0,0,0, the target at 6,2,8 and a fov of 60: dy is 2, the aim
// 3,2.8,4, the distance 10 and the standoff 0.75 / 0.577 * 10, about 13. The camera lands near
// -4.2,6.7,-5.6, behind the player and above both.
EcsFrameShot ecs_frame_shot(vec3 player, vec3 target, f32 fov_degrees) {
    EcsFrameShot s = {};
    const f32 dy = fabsf(target.y - player.y);
    s.aim = vec3{(player.x + target.x) * 0.5f, dy * 0.9f + (player.y + target.y) * 0.5f, (player.z + target.z) * 0.5f};
    const f32 dx = target.x - player.x, dz = target.z - player.z;
    s.distance = sqrtf(dx * dx + dz * dz);
    // When the two stand within 0.01 of each other horizontally there is no usable direction, so
    // +X stands in and the division by a near-zero distance is avoided.
    const vec3 u = s.distance > 0.01f ? vec3{dx / s.distance, 0, dz / s.distance} : vec3{1, 0, 0};
    const f32 t = tanf(fov_degrees * 0.5f * ECS_FRAME_DEG_TO_RAD);
    // A height difference weighs 3.5 times as much as horizontal distance, so a target far above
    // or below also pushes the camera back. The floor of 0.1 under the tangent keeps a very narrow
    // fov from sending the standoff towards infinity.
    s.standoff = fmaxf(0.75f / fmaxf(t, 0.1f) * fmaxf(dy * 3.5f, s.distance), ECS_FRAME_MIN_STANDOFF);
    s.position = vec3{s.aim.x - 0.92f * s.standoff * u.x, s.aim.y + 0.3f * s.standoff, s.aim.z - 0.92f * s.standoff * u.z};
    return s;
}

static EcsWorld* flushed_world(const char* command) { return ecs_console_world(command, "renderer"); }

static b32 empty(const char* s) {
    while (*s == ' ') ++s;
    return *s == 0;
}

// Puts a copy of the active camera at pos, facing target, as the override.
static void override_camera(Renderer* r, vec3 pos, vec3 target, u32 width, u32 height) {
    // Starting from the active camera keeps its fov and clip planes. The position is set before
    // the look-at, and the matrices are rebuilt last so that the override carries ones matching
    // the new pose.
    Camera cam;
    renderer_get_camera(&cam, &r->camera_block);
    cam.pos = pos;
    camera_look_at(&cam, target);
    camera_update_matrices(&cam, width, height);
    renderer_set_camera_override(&r->camera_block, &cam);
}

// ---------------------------------------------------------------------------
// Commands

static void cmd_click(QvCommandContext* ctx, void*) {
    f32 v[2] = {0, 0};
    const char* p = ctx->args;
    // Spaces and commas both separate, so "0.25,0.5" and "0.25 0.5" read alike. The first token
    // that is no number ends the loop, and a second value not reached stays 0.
    for (u32 n = 0; n < 2;) {
        while (*p == ' ' || *p == ',') ++p;
        if (!cstr_parse_f32(p, &v[n])) break;
        ++n;
        while (*p && *p != ' ' && *p != ',') ++p;
    }
    // Fractions become pixels here: 0.5 0.5 in a 1280 x 720 viewport is 640, 360.
    const f32 x = v[0] * (f32)ctx->width, y = v[1] * (f32)ctx->height;
    if (ctx->input) ecs_input_push_click(ctx->input, x, y);
    QV_INFO("renderer", ECS_COMMANDS_MSG_CLICK, fmt_float_p(v[0], 3), fmt_float_p(v[1], 3), fmt_float_p(x, 3),
            fmt_float_p(y, 3));  // two decimals
}

static void cmd_click_at(QvCommandContext* ctx, void* user) {
    EcsWorld* w = flushed_world("click_at");
    Renderer* r = (Renderer*)user;
    if (!w || !r) return;
    Camera cam;
    renderer_get_camera(&cam, &r->camera_block);
    // "Nearest" is meant from the player, not the camera: ref starts at the camera position and is
    // replaced by the closest HumanoidRoot, with CharacterController tried only when there is
    // none.
    vec3 ref = cam.pos;
    if (!ecs_find_nearest_with(w, "HumanoidRoot", cam.pos, &ref)) ecs_find_nearest_with(w, "CharacterController", cam.pos, &ref);
    vec3 p = {};
    const EcsEntity e = ecs_find_nearest_pickable(w, ctx->args, ref, &p);
    if (!e) {
        ecs_explain_unaddressable(w, "click_at", ctx->args);
        return;
    }
    vec2 s = {};
    if (!ecs_screen_position(&cam, p, ctx->width, ctx->height, &s)) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_CLICK_AT_OUTSIDE, ctx->args, s.x, s.y, ctx->width, ctx->height, ctx->args);
        return;
    }
    if (ctx->input) ecs_input_push_click(ctx->input, s.x, s.y);
    QV_INFO("renderer", ECS_COMMANDS_MSG_CLICK_AT, ctx->args, (u64)e, p.x, p.y, p.z, s.x, s.y);
}

static b32 same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
        if (x != y) return 0;
    }
    // Equal only if both strings ended together, so "spac" does not match "space".
    return *a == *b;
}

static void cmd_key(QvCommandContext* ctx, void*) {
    const char* arg = ctx->args;
    while (*arg == ' ') ++arg;
    if (!*arg) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_KEY_EMPTY);
        return;
    }
    // INPUT_KEY_COUNT is no valid key and doubles as "not found"; the loop stops as soon as code
    // leaves that value, so the first matching name wins.
    u32 code = INPUT_KEY_COUNT;
    for (u32 k = 0; k < INPUT_KEY_COUNT && code == INPUT_KEY_COUNT; ++k)
        if (same_ignoring_case(arg, input_key_name(k))) code = k;
    if (code == INPUT_KEY_COUNT) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_KEY_UNKNOWN, arg);
        return;
    }
    InputFrame* input = ctx->input;
    if (!input || input->event_count + 2 > INPUT_MAX_EVENTS) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_KEY_FULL);
        return;
    }
    push_press_release(input, code);
    QV_INFO("renderer", ECS_COMMANDS_MSG_KEY, input_key_name(code));
}

static void cmd_dump_camera(QvCommandContext*, void* user) {
    Renderer* r = (Renderer*)user;
    if (!r) return;
    Camera cam;
    renderer_get_camera(&cam, &r->camera_block);
    vec3 f = {0, 0, 0};
    const quat q = cam.rot;
    // The formula below holds for unit quaternions only, hence the division by the length. A zero
    // quaternion skips it and logs a forward of 0,0,0.
    const f32 len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0) {
        // The identity gives 0,0,-1; a quarter turn about Y (y and qw both 0.7071) gives -1,0,0.
        const f32 x = q.x / len, y = q.y / len, z = q.z / len, qw = q.w / len;
        // The rotation applied to -Z: minus the third column of its matrix.
        f = vec3{-2 * (x * z + qw * y), -2 * (y * z - qw * x), -(1 - 2 * (x * x + y * y))};
        const f32 fl = sqrtf(f.x * f.x + f.y * f.y + f.z * f.z);
        if (fl > 0) f = vec3{f.x / fl, f.y / fl, f.z / fl};
    }
    QV_INFO("renderer", ECS_COMMANDS_MSG_DUMP_CAMERA, cam.pos.x, cam.pos.y, cam.pos.z, f.x, f.y, f.z, cam.fov,
            cam.near_plane, cam.far_plane,
            renderer_camera_override_active(&r->camera_block) ? "(OVERRIDDEN)" : "(app camera)");
}

// The start of "frame" and "frame_entity": the world to work on, or null when there is none or
// the empty argument cleared the override.
static EcsWorld* override_command(QvCommandContext* ctx, Renderer* r, const char* command, const char* cleared) {
    EcsWorld* w = flushed_world(command);
    if (!w || !r) return nullptr;
    // Reached only with a world and a renderer, so clearing the override needs both as well.
    if (!empty(ctx->args)) return w;
    renderer_clear_camera_override(&r->camera_block);
    QV_INFO("renderer", cleared);
    return nullptr;
}

static void cmd_frame(QvCommandContext* ctx, void* user) {
    Renderer* r = (Renderer*)user;
    EcsWorld* w = override_command(ctx, r, "frame", ECS_COMMANDS_MSG_FRAME_CLEARED);
    if (!w) return;
    vec3 player = {}, target = {};
    // With several controllers, the one closest to the world origin is taken as the player; the
    // target is then the match closest to that player.
    if (!ecs_find_nearest_with(w, "CharacterController", vec3{0, 0, 0}, &player)) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_FRAME_NO_PLAYER);
        return;
    }
    if (!ecs_find_nearest_with(w, ctx->args, player, &target)) {
        ecs_explain_unaddressable(w, "frame", ctx->args);
        return;
    }
    Camera cam;
    renderer_get_camera(&cam, &r->camera_block);
    EcsFrameShot shot = ecs_frame_shot(player, target, cam.fov);
    // Keep the shot clear of walls.
    const CollisionLayer* walls = ecs_physics_world(w) ? ecs_physics_static_layer(w) : nullptr;
    if (walls) {
        // The ray starts 1.5 above the player's origin and runs outward to the camera, so a hit
        // means geometry stands between the two.
        const vec3 eye = {player.x, player.y + 1.5f, player.z};
        const vec3 d = {shot.position.x - eye.x, shot.position.y - eye.y, shot.position.z - eye.z};
        const f32 length = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
        PhysicsRayHit hit = {};
        // The length test also keeps the divisions by length below away from zero.
        if (length > 0.5f && collision_layer_raycast(eye, shot.position, walls, 0, &hit, nullptr)) {
            // Stops 0.6 short of the hit, but at least 2.5 from the eye. For a length of 12, a hit
            // at 0.5 gives 5.4, while one at 0.2 gives 1.8 and is raised to 2.5.
            const f32 pulled = fmaxf(length * hit.fraction - 0.6f, 2.5f);
            shot.position = vec3{eye.x + d.x * pulled / length, eye.y + d.y * pulled / length, eye.z + d.z * pulled / length};
            QV_INFO("renderer", ECS_COMMANDS_MSG_FRAME_PULLED, length, pulled);
        }
    }
    // Only the position was pulled in; the aim is unchanged, so the view direction is worked out
    // afresh from the new spot.
    override_camera(r, shot.position, shot.aim, ctx->width, ctx->height);
    QV_INFO("renderer", ECS_COMMANDS_MSG_FRAME, player.x, player.y, player.z, ctx->args, target.x, target.y, target.z,
            shot.distance, shot.standoff);
}

static void cmd_frame_entity(QvCommandContext* ctx, void* user) {
    Renderer* r = (Renderer*)user;
    EcsWorld* w = override_command(ctx, r, "frame_entity", ECS_COMMANDS_MSG_FRAME_ENTITY_CLEARED);
    if (!w) return;
    const EcsEntity e = ecs_find_by_name(w, ctx->args);
    if (!e) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_FRAME_ENTITY_NONE, ctx->args);
        return;
    }
    const WorldTransform* wt = (const WorldTransform*)ecs_get(w, e, ecs_transform_ids(w).world);
    if (!wt) {
        QV_WARN("renderer", ECS_COMMANDS_MSG_FRAME_ENTITY_NO_TRANSFORM, ctx->args);
        return;
    }
    const vec3 p = wt->position;
    // A fixed world-space offset, whatever the entity's rotation or scale: about 5.9 away
    // horizontally on the diagonal and 3 up, looking down at roughly 27 degrees.
    override_camera(r, vec3{p.x + 4.2f, p.y + 3.0f, p.z + 4.2f}, p, ctx->width, ctx->height);
    QV_INFO("renderer", ECS_COMMANDS_MSG_FRAME_ENTITY, ctx->args, p.x, p.y, p.z);
}

void ecs_renderer_commands_register(Renderer* r) {
    ecs_console_register();
    // cmd_click and cmd_key ignore their user pointer, so they get null; the other four cast it
    // back to Renderer and do nothing when it is null.
    qv_command_register("click", cmd_click, nullptr);
    qv_command_register("click_at", cmd_click_at, r);
    qv_command_register("key", cmd_key, nullptr);
    qv_command_register("dump_camera", cmd_dump_camera, r);
    qv_command_register("frame", cmd_frame, r);
    qv_command_register("frame_entity", cmd_frame_entity, r);
}
