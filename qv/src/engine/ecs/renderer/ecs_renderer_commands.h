// Picking and camera console commands of the renderer bridge, registered by ecs_renderer_init:
//
//   "click" 0.5 0.5        left click at that fraction of the viewport
//   "click_at" Door        left click on the screen position of the nearest pickable Door
//   "key" space            press and release a key (names as the input table spells them, any case)
//   "dump_camera"          log the active camera
//   "frame" Enemy          override the camera to frame the player and the nearest Enemy; no argument clears it
//   "frame_entity" hero    override the camera to look at the entity named hero; no argument clears it
//
// They act on the last flushed world; clicks and keys go into the call's InputFrame. Messages
// carry the tag "renderer". Main lane, between flushes.
#pragma once

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/renderer.h"

struct InputFrame;

#define ECS_FRAME_DEG_TO_RAD 0.017453294f  // the f32 just above pi / 180
#define ECS_FRAME_MIN_STANDOFF 11.0f

#define ECS_COMMANDS_MSG_CLICK_FULL "click: input event queue is full, click dropped"
#define ECS_COMMANDS_MSG_CLICK "click: % % (normalised) -> % % px"
#define ECS_COMMANDS_MSG_CLICK_AT_OUTSIDE                                                                        \
    "click_at: '%' projects to screen % % which is OUTSIDE the % x % viewport, so nothing was clicked -- its " \
    "origin is above or behind the camera. Use `goto:% <standoff>` then `click:0.5 0.5` to aim the crosshair at it instead."
#define ECS_COMMANDS_MSG_CLICK_AT "click_at: % -> entity % at % % % (screen % %)"
#define ECS_COMMANDS_MSG_KEY_EMPTY "key: expected a button name, e.g. `key:E`"
#define ECS_COMMANDS_MSG_KEY_UNKNOWN "key: no button named '%'"
#define ECS_COMMANDS_MSG_KEY_FULL "key: input event queue is full, press dropped"
#define ECS_COMMANDS_MSG_KEY "key: % pressed and released"
#define ECS_COMMANDS_MSG_DUMP_CAMERA "camera: pos % % %  forward % % %  fov %  near %  far %  %"
#define ECS_COMMANDS_MSG_FRAME_CLEARED "frame: override cleared, back to the game camera"
#define ECS_COMMANDS_MSG_FRAME_NO_PLAYER "frame: no CharacterController in the world"
#define ECS_COMMANDS_MSG_FRAME_PULLED "frame: % m of standoff runs through geometry, pulled in to % m so the shot is not a wall"
#define ECS_COMMANDS_MSG_FRAME "frame: player % % % and % at % % %, %m apart, camera %m back"
#define ECS_COMMANDS_MSG_FRAME_ENTITY_CLEARED "frame_entity: override cleared"
#define ECS_COMMANDS_MSG_FRAME_ENTITY_NONE "frame_entity: no entity named '%'"
#define ECS_COMMANDS_MSG_FRAME_ENTITY_NO_TRANSFORM "frame_entity: '%' has no WorldTransform"
#define ECS_COMMANDS_MSG_FRAME_ENTITY "frame_entity: % at % % % (camera override ON)"

// Moves the pointer to (x, y) pixels, then appends a left press and release; 0 (with a warning,
// the pointer moved) when the frame has no room for both events.
b32 ecs_input_push_click(InputFrame* input, f32 x, f32 y);
// The point's pixel position for the camera; 0 when it is behind the camera (clip w not above
// 0), left of or above the viewport, beyond its width or height, or not a number.
b32 ecs_screen_position(const Camera* camera, vec3 point, u32 width, u32 height, vec2* out);

// Where "frame" puts the camera for a player and a target.
struct EcsFrameShot {
    vec3 aim;       // the point looked at
    vec3 position;  // before any pull-in
    f32 distance;   // horizontal distance between the two
    f32 standoff;   // at least 11 m
};
EcsFrameShot ecs_frame_shot(vec3 player, vec3 target, f32 fov_degrees);

// Registers the six commands with the renderer as their user pointer, and the world's commands.
void ecs_renderer_commands_register(Renderer* renderer);
