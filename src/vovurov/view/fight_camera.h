// The fight camera: one perspective camera on the viewer's side (+Z) that keeps both fighters in
// frame. It centres on them, backs off as they separate or climb, stays inside the stage's
// limits, eases toward its goal, drifts on the menu screens and shakes after strong hits.
//
//   per frame, main lane, before the FightSimView copy:  fight_camera_frame(game, dt_c);
//   ECS schedule, main lane queues:                      fight_camera_system_queue(world);
//
// The state is the game's camera[12]: eye, target, shaken eye, shaken target (world units). The
// shaken pair reaches FightSimView's camera_position and camera_target, which the system writes
// into every Camera entity.
#pragma once

#include "qv/src/lib/base.h"

struct EcsIter;
struct EcsWorld;
struct VovurovGame;

// The camera's smoothing rate (1 / seconds) and distance bounds (world units).
#define FIGHT_CAMERA_RATE 6.0f
#define FIGHT_CAMERA_NEAREST 12.0f
#define FIGHT_CAMERA_FARTHEST 40.0f

// Moves the camera by dt seconds (the frame time, already clamped) toward the framing of the live
// match, then applies the shake: camera[0..5] eye and target, camera[6..11] with the shake.
void fight_camera_frame(VovurovGame* game, f32 dt);
// "fight_camera_system": Camera (read and write), FightSimView (resource, read); every camera takes
// the view's camera_position and looks at its camera_target.
void fight_camera_system(EcsIter* it);
// Queues "fight_camera_system" (created once per world). Main lane.
void fight_camera_system_queue(EcsWorld* world);
