// The stage as entities: one entity per piece, each a unit engine primitive scaled, turned and
// placed, with a material document of the game; the sun and sky each stage sets; the two ECS
// systems that keep the directional light and the sky's sun in step.
//
//   stage_build(game);          // start-up, then every frame: rebuilds when the match's stage changed
//   stage_sun_systems_queue(w); // inside the ECS scope, after the renderer bridge (main lane)
//   stage_sky_sun_apply(game);  // after the schedule: a changed sun direction reaches the sky
//
// Main lane only.
#pragma once

#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/rendering/features/stylized_sky.h"
#include "qv/src/lib/math_types.h"
#include "src/vovurov/game/game.h"

struct AssetSystem;

#define STAGE_MAX_ENTITIES 1024u
#define STAGE_MSG_BUILT "stage: % (% pieces)"
#define STAGE_MSG_TOO_MANY "stage: more than STAGE_MAX_ENTITIES pieces"
#define STAGE_MSG_SKY_REFUSED "fighter: the sky did not register"

// The sun a stage sets: the first five fields of EcsDirectionalLight, in that order.
struct StageSun {
    f32 color[4];
    f32 intensity;
};
// The direction toward the sun, taken from the directional light, and a changed flag.
struct SkySun {
    vec3 direction;
    u32 changed;
};
static_assert(sizeof(StageSun) == 20 && sizeof(SkySun) == 16, "sun records");

struct StageBuilder {
    EcsWorld* world;
    AssetSystem* assets;
    Allocator* allocator;  // the lane's temporary arena: piece names only
    u32 piece_counter;
    u64* entities;
    u32* entity_count;
};

// A stage's working sky and sun while it is built.
struct StageLook {
    StylizedSkyParams sky;
    StageSun sun;
};

// The game's default sky, keeping the sun direction of sky.
void vovurov_sky_reset(StylizedSkyParams* sky);
// Hands the game's sky to the renderer (the environment's intensity without the brightness scale).
void stage_sky_hand(Renderer* r, const StylizedSkyParams* sky);
// Registers "SkySun" and "StageSun" (zeroed) when the world has none.
void stage_sun_resources_init(EcsWorld* world);
// Rebuilds the stage pieces, the sky and the sun when the match's stage differs from the built one.
// The new pieces are made hidden and the stage on screen, with its sky and sun, stays until
// stage_materials_refresh finds the new one ready (at once without a renderer); a build that was
// never shown is dropped by the next.
void stage_build(VovurovGame* game);
// Once every piece of the built stage has its model instance and its material asset is ready, the
// stage is shown: the one it replaces goes, the pieces' materials are marked changed so that the
// renderer bridge applies them (it applies a material only when the component changes, and the
// assets finish loading frames after the pieces were made) in the same update that shows the
// pieces, and the stage's sky and sun are handed on. Until then the frame keeps the last stage
// drawn (or, at start-up, the default sky alone), never pieces in the bridge's plain default.
void stage_materials_refresh(VovurovGame* game);
// Sets the stage for the next match: the match is reset on it with both picks.
void stage_select(VovurovGame* game, i32 stage);
// An entity with a model and a material, at position and scale, casting shadows.
u64 spawn_model_entity(EcsWorld* world, AssetSystem* assets, const char* name, const char* model,
                       const char* material, vec3 position, vec3 scale);
// A stage piece named "Stage<n>" in the builder's list, hidden until the stage is shown; more than
// STAGE_MAX_ENTITIES is fatal.
u64 stage_add_piece(StageBuilder* b, const char* model, const char* material, vec3 position, vec3 scale,
                    EcsQuat rotation, b32 casts_shadow);

// The placement set every ground builds with, each through stage_add_piece. "Identity" is the
// unturned rotation (0, 0, 0, 1); materials are full paths.
//
//   stage_place_cube(b, MAT("stage_plat"), vec3{c, y - 0.07f, 0.0f}, vec3{w, 0.14f, 1.8f}, 1);
//   const vec3 at = stage_polar_point(a, 64.95f, -14.5f);  // on a circle round the stage
//   stage_place_yaw_cube(b, MAT("stage_arena_ribbon"), at, s, -a);  // facing the centre
//
// The set's turns, for a piece a ground places with stage_add_piece itself: none, a cone point-down
// (half a turn about z), and the left and right flank wedges, whose slopes fall away from the middle.
inline constexpr EcsQuat kStageIdentity = {0.0f, 0.0f, 0.0f, 1.0f};
inline constexpr EcsQuat kStageConeDown = {0.0f, 0.0f, 1.0f, -4.371139e-8f};
inline constexpr EcsQuat kStageFlankLeft = {3.090862e-8f, 0.70710677f, 0.70710677f, -3.090862e-8f};
inline constexpr EcsQuat kStageFlankRight = {-0.70710677f, 0.0f, 0.0f, 0.70710677f};

// A cube, sphere, hemisphere or cylinder, unturned.
void stage_place_cube(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow);
void stage_place_sphere(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow);
void stage_place_hemisphere(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow);
void stage_place_cylinder(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow);
// The turn of three angles in radians, x applied first: qz(ez) * qy(ey) * qx(ex).
EcsQuat stage_euler_turn(vec3 angles);
// A sphere with the turn of stage_euler_turn.
void stage_place_sphere_euler(StageBuilder* b, const char* material, vec3 position, vec3 scale, vec3 angles,
                              b32 casts_shadow);
// An unturned cube from x0 to x1 and y0 to y1, depth deep, centred on z.
void stage_place_box(StageBuilder* b, const char* material, f32 x0, f32 x1, f32 y0, f32 y1, f32 z, f32 depth,
                     b32 casts_shadow);
// A cube turned by yaw radians about +y; it casts no shadow.
void stage_place_yaw_cube(StageBuilder* b, const char* material, vec3 position, vec3 scale, f32 yaw);
// A cube with the turn of stage_euler_turn; it casts a shadow.
void stage_place_cube_euler(StageBuilder* b, const char* material, vec3 position, vec3 scale, vec3 angles);
// A turn of angle radians about z (+x toward +y).
EcsQuat stage_turn_z(f32 angle);
// A turn of angle radians about y (+z toward +x): (0, sin(angle/2), 0, cos(angle/2)).
EcsQuat stage_turn_y(f32 angle);
// A cone point-down (half a turn about z) whose base lies at top, scale.y high.
void stage_place_cone_down(StageBuilder* b, const char* material, f32 x, f32 top, f32 z, vec3 scale,
                           b32 casts_shadow);
// A flank wedge on the side of x (-1 left, +1 right): width wide outward from x, depth deep and
// height high below top, on z 0; it casts a shadow.
void stage_place_flank_wedge(StageBuilder* b, const char* material, f32 side, f32 x, f32 top, f32 width, f32 depth,
                             f32 height);
// A background island of size s: a hemisphere over a point-down cone d deep, tilted by t radians
// about z; neither casts a shadow.
void stage_place_far_island(StageBuilder* b, f32 x, f32 y, f32 z, f32 s, f32 d, f32 t);
// The point at angle a (radians) on the circle of radius r round the origin, at height y: angle 0
// lies straight behind the stage (negative z).
vec3 stage_polar_point(f32 a, f32 r, f32 y);

// The Old Stone's pieces from its stage record.
void stage_build_old_stone(StageBuilder* b, i32 stage, StageLook* look);
// The other grounds' pieces, each with its sky and sun written into look.
void stage_build_high_stone(StageBuilder* b, i32 stage, StageLook* look);
void stage_build_lawns_of_esk(StageBuilder* b, i32 stage, StageLook* look);
f32 stage_hash01(u32 i, u32 salt);  // the Lawns of Esk's scatter: a fixed hash of i and salt to [0, 1)
void stage_build_tidestone(StageBuilder* b, i32 stage, StageLook* look);
void stage_build_spectacle(StageBuilder* b, i32 stage, StageLook* look);
void stage_build_lantern_quay(StageBuilder* b, i32 stage, StageLook* look);

// Queues "stage_sun_system" and "sky_sun_system" (main lane).
void stage_sun_systems_queue(EcsWorld* world);
// A changed "SkySun" direction becomes the sky's sun and reaches the renderer; the flag clears.
void stage_sky_sun_apply(VovurovGame* game);
// The light's direction toward the sun from its rotation: -(q applied to +z), zero for a zero q.
vec3 stage_sun_direction(EcsQuat rotation);

void stage_sun_system(EcsIter* it);
void sky_sun_system(EcsIter* it);
