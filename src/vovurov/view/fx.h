// Hit effects: sparks where a blow lands, rings on struck shields, the knock-out blast, dust under
// landings, dashes and jumps, flashes for techs and some specials, and the camera shake of strong
// hits. Nothing is simulated here: after every tick the match drivers hand the previous and the
// new match state to vovurov_fx_events, which compares them and queues plays in the effects
// world's request buffer; the frame's vovurov_fx_update plays them.
//
//   vovurov_fx_init(&game->fx, game->world, &game->allocator);     // once, main thread
//   per tick:  MatchState prev = game->match; sim_step(&game->match, &in);
//              vovurov_fx_events(&game->fx, &prev, &game->match);
//   per frame: vovurov_fx_update(&game->fx, game->world, camera, dt_c);
//
// Without a renderer (a run with no GPU device) nothing is created and vovurov_fx_events only sets
// the camera shake. Main thread only.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

struct Allocator;
struct Camera;
struct EcsWorld;
struct MatchState;
struct ParticleSystem;
struct TrailSystem;
struct VfxPlacement;
struct VfxWorld;

// The game's effects, defined in this order at start-up (VovurovFx.effects).
enum VovurovFxEffect : u32 {
    FX_HIT_SPARK = 0,
    FX_SHIELD_HIT = 1,
    FX_KO_BLAST = 2,
    FX_DUST = 3,
    FX_DUST_RING = 4,
    FX_JUMP_RING = 5,
    FX_FLASH = 6,
    FX_FLAME = 7,
    FX_ELECTRIC = 8,
    FX_HIT_SPARK_CALM = 9,
    FX_KO_BLAST_CALM = 10,
    FX_EFFECT_COUNT = 11,
};

// Capacities of the particle and trail systems and of the effects world.
#define FX_PARTICLE_CAPACITY 2048u
#define FX_PARTICLE_EMITTERS 20u
#define FX_PARTICLE_MATERIALS 2u
#define FX_PARTICLE_EMITTERS_PER_MATERIAL 20u
#define FX_TRAILS 4u
#define FX_TRAIL_POINTS 96u
#define FX_VFX_LIGHTS 4u
#define FX_VFX_TABLE_PARTICLES 2048u

// Effects sit this far towards the camera from the fight plane (world units).
#define FX_DEPTH 0.3f
// Shake of a knock-out: seconds and amplitude.
#define FX_KO_SHAKE_TIME 0.45f
#define FX_KO_SHAKE_AMPLITUDE 0.3f

// The effects state of the game (VovurovGame.fx), 256 bytes.
struct VovurovFx {
    ParticleSystem* particles;      // the "particles" feature
    TrailSystem* trails;            // the "trails" feature
    VfxWorld* vfx;                  // the effects world of the game's ECS world
    u64 effects[FX_EFFECT_COUNT];   // by VovurovFxEffect
    u32 trail_last_frame[2];        // per fighter: the match frame its trail code last saw
    u64 vovurov_trails[2];          // per fighter: its trail ribbon
    f32 trail_last_time[2];         // per fighter: action time of the last trail point, -1 none
    f32 shake_time;                 // seconds of camera shake left
    f32 shake_amplitude;            // of the latest strong hit or knock-out
    f32 shake_scale;                // the settings' shake level / 10
    b32 calm;                       // hit flash off: calm sparks and blasts, no flashes
    u8 reserved[96];
};
static_assert(sizeof(VovurovFx) == 256, "VovurovFx keeps its 256 bytes in the game block");

// Creates the particle and trail systems (as the renderer's "particles" and "trails" features),
// the two fighter trails and the effects world, and defines the eleven effects. Takes the renderer
// from world's "RendererState"; without one only the trail timers are set. Main thread.
void vovurov_fx_init(VovurovFx* fx, EcsWorld* world, Allocator* allocator);
// Plays the effects of one tick from the difference between prev and next and sets the camera
// shake of strong hits and knock-outs.
void vovurov_fx_events(VovurovFx* fx, const MatchState* prev, const MatchState* next);
// The frame's effects work: the effects world, the trails' scroll, the trail and particle
// preparation for camera. Nothing without an effects world.
void vovurov_fx_update(VovurovFx* fx, EcsWorld* world, const Camera* camera, f32 dt);
// Plays "flash" with params unless calm is set.
void vovurov_fx_flash(VovurovFx* fx, const VfxPlacement* params);

// Fills the definition of one effect as it is defined at start-up (VfxDef, vfx.h).
struct VfxDef;
void vovurov_fx_define(VfxDef* def, VovurovFxEffect effect);

// ---------------------------------------------------------------------------
// Fighter trails: while an attack's hit boxes are live a ribbon streaks behind the blade or the
// striking limb, fed every frame from the path that poses the fighter and cut when the boxes go
// cold; the moves' elemental sparks and the spray of a held, aimed special are played once per
// match tick. Pure presentation: the match states are only read.
//
//   per frame, after FightSimView is refreshed:
//       vovurov_trails_update(&game->fx, &view->previous, &view->current, view->alpha);
//
// Without a trail system no ribbon is fed, without an effects world no spark is played; the
// timers run either way. Main thread only.

struct VovurovAttackStyle;

// Ribbon points of the sword per tick of action time (one every quarter tick).
#define FX_TRAIL_STEPS_PER_TICK 4u

// Both fighters' trails and sparks for the frame shown between previous and current at alpha.
void vovurov_trails_update(VovurovFx* fx, const MatchState* previous, const MatchState* current, f32 alpha);
// The trail and sparks of one fighter without the sword (player 0 or 1).
void vovurov_limb_trail_update(VovurovFx* fx, const MatchState* previous, const MatchState* current, f32 alpha,
                               i32 player);
// vovurov_limb_trail_update with style in place of the move's attack style (its kind and trail
// style); null reads the move's own.
void vovurov_limb_trail_update_styled(VovurovFx* fx, const MatchState* previous, const MatchState* current,
                                      f32 alpha, i32 player, const VovurovAttackStyle* style);
