// The fighters on screen: each player is 42 render entities, one per body part,
// built from the engine's four primitive models and the fighter materials. They
// are spawned once at game start and never destroyed; a part a fighter does not
// show is drawn at scale 0. Every frame "vovurov_view_system" poses parts 0-35
// from the "FightSimView" resource's two match states, blended by its alpha,
// and places parts 36-41 on the match's projectiles; vovurov_colors_update
// writes the costume and projectile colours into the fighters' materials.
//
//   vovurov_view_init(world, assets, 0);      // game start, after the first stage build
//   vovurov_view_init(world, assets, 1);
//   vovurov_view_system_queue(world);         // the frame's schedule, main lane
//   vovurov_colors_update(game);              // once per frame, main lane
#pragma once

#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

struct EcsWorld;
struct EcsIter;
struct AssetSystem;
struct VovurovSimState;
struct MatchState;
struct FightSimView;
struct VovurovGame;

#define VOVUROV_PART_COUNT 42u
#define VOVUROV_PROJECTILE_PARTS 6u    // parts 36-41 of each player
#define VOVUROV_SHIELD_ALPHA 0.23f
#define VOVUROV_SHIELD_LIGHTEN 0.35f   // the shield's colour: c + (1 - c) * this
#define VOVUROV_VIEW_SYSTEM "vovurov_view_system"
// A part that moves this far (squared, in world units) in one tick is not blended.
#define VOVUROV_VIEW_SNAP_DISTANCE_SQ 4.0f

// One fighter part's entity: 8 bytes, alignment 4.
QV_REFLECT() struct VovurovView {
    u32 index;  // the player, 0 = P1, 1 = P2
    u32 part;   // 0-41
};
static_assert(sizeof(VovurovView) == 8 && alignof(VovurovView) == 4, "VovurovView is 8 bytes, alignment 4");

// The four channels of a colour as bytes.
struct CostumeRgba8 {
    u8 r, g, b, a;
};

// The part's name ("Body", "EyeFront", ... "Projectile6"); "Unknown" above 41.
const char* vovurov_part_name(u32 part);
// The part's primitive model document ("engine/primitives/cube/cube.qva", ...); null above 41.
const char* vovurov_part_model(u32 part);
// The part's material document for player (0 or 1; "vovurov/materials/p1_mat.qvt", ...); null above 41.
const char* vovurov_part_material(u32 part, u32 player);

// The costume's sRGB colour with alpha 1; a costume of 6 or more (as unsigned) is costume 0.
ColorF32 costume_color(i32 costume);
// The same as bytes: int(255 * channel) & 255 for red, green and blue, 255 for alpha.
CostumeRgba8 costume_color_rgba8(i32 costume);
// The colour of the costume's shield: c + (1 - c) * 0.35 per channel, alpha 0.23.
ColorF32 costume_shield_color(i32 costume);
// The projectile material's "color" and its glow ("emissive") for a fighter's character.
void projectile_colors(i32 character, ColorF32* color, ColorF32* emission);

// 1 when next is in action and prev is not, or next's action frame is below prev's (the action
// restarted); else 0.
b32 action_entered(const VovurovSimState* prev, const VovurovSimState* next, i32 action);

// Spawns player's 42 part entities (hidden, scale 0) and registers VovurovView on first use.
void vovurov_view_init(EcsWorld* world, AssetSystem* assets, u32 player);
// The transform of projectile part (36-41) of player in state: slot player * 6 + part - 36, hidden
// (scale 0) when that slot is outside the table or empty.
WorldTransform vovurov_projectile_pose(const MatchState* state, u32 player, u32 part);
// before blended toward now by alpha: positions and scales linearly, the rotation along the shorter
// arc (normalised; a blend of length zero is the identity); now itself when the two positions lie 2
// units or more apart.
WorldTransform vovurov_transform_blend(const WorldTransform* before, const WorldTransform* now, f32 alpha);
// The transform of part (0-41) of player as drawn from view: projectiles from current; posed parts
// posed in both states and blended by alpha unless they lie 2 units or more apart.
WorldTransform vovurov_part_transform(const FightSimView* view, u32 player, u32 part);
// The body of "vovurov_view_system": every part's transform from the FightSimView resource.
void vovurov_view_system(EcsIter* it);
// Creates "vovurov_view_system" once per world over VovurovView (read), WorldTransform (read and
// write) and the FightSimView resource (read), split across the lanes, and queues it. Main lane.
void vovurov_view_system_queue(EcsWorld* world);
// Loads the six fighter materials (each player's body, shield and projectile material, P1 first)
// as "MaterialBlobAsset" into game->vovurov_materials, which holds them as p1, shield_p1, p2,
// shield_p2, proj_p1, proj_p2.
void vovurov_fighter_materials_load(VovurovGame* game, AssetSystem* assets);
// Writes changed costume colours into the body and shield materials and changed projectile colours
// into the projectile materials; a player whose materials are not uploaded yet is retried next frame.
void vovurov_colors_update(VovurovGame* game);
