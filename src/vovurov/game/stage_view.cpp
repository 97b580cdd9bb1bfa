// The stage builder, the Old Stone, the game's default sky and the two sun systems.
#include "src/vovurov/game/stage_view.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/lib/json_parser.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"

// Turns the match's stage number into scene entities and keeps the sky and the sun in step with
// them. stage_build spawns the wanted stage hidden, through a StageBuilder, while the previous
// stage stays on screen; stage_materials_refresh then polls the new pieces until stage_show can
// swap the two. The new stage's sky and sun wait in the StageShowing resource until that swap.
// From there StageSun carries colour and intensity to the lights, while SkySun carries the light's
// direction back to the sky, which stage_sky_sun_apply hands to the renderer.
#define STAGE_UNITS 655360.0f  // raw 16.16 sim units per world unit
#define STAGE_SUN_INTENSITY 117356.296875f
#define STAGE_DOWN_Z (-4.371139e-8f)

#define PRIM(shape) "engine/primitives/" shape "/" shape ".qva"
#define MAT(name) "vovurov/materials/" name ".qvt"

// ---------------------------------------------------------------------------
// Sky and sun

void vovurov_sky_reset(StylizedSkyParams* sky) {
    // The sun direction is kept across the defaults because it follows the light's turn, not the
    // stage. sky_sun_system reports a direction only when it differs from the last one, so a
    // direction lost here would not come back until the light moved.
    f32 sun[3];
    memcpy(sun, sky->sun_direction, sizeof sun);
    stylized_sky_params_defaults(sky);
    memcpy(sky->sun_direction, sun, sizeof sun);
    // Works out at about 39321.6, that is 32768 / 0.8333333. stage_sky_hand later divides the
    // environment light by this same scale.
    sky->intensity = 1.0f / (0.8333333f / powf(2.0f, 15.0f));
    // Ground and haze copy the horizon colour by value, after the defaults have set it. A stage
    // builder that changes the horizon afterwards must set these two as well if they are to match.
    sky->ground_color[0] = sky->horizon_color[0];
    sky->ground_color[1] = sky->horizon_color[1];
    sky->ground_color[2] = sky->horizon_color[2];
    sky->haze_color[0] = sky->horizon_color[0];
    sky->haze_color[1] = sky->horizon_color[1];
    sky->haze_color[2] = sky->horizon_color[2];
    sky->haze_w = 0.6f;
}

void stage_sky_hand(Renderer* r, const StylizedSkyParams* sky) {
    // The sky's environment light reaches lit surfaces without the frame's exposure, while the
    // sky itself is drawn with it: the environment gets the brightness scale divided out, so that
    // the ambient light stays at the sky's colours instead of washing every surface out.
    StylizedSkyParams handed = *sky;
    // The division is done on the copy, so the stored parameters keep their own scale and can be
    // handed over again without being divided twice. With an intensity of 39321.6, an environment
    // intensity of 19660.8 is handed on as 0.5. An intensity of zero leaves the value undivided.
    if (handed.intensity > 0.0f) handed.env_intensity = sky->env_intensity / sky->intensity;
    renderer_set_stylized_sky(r, &handed);
}

void stage_sun_resources_init(EcsWorld* world) {
    // Each resource is cleared only when it is first registered, so later calls keep the current
    // values. A cleared SkySun has a zero direction, which makes the first real direction count as
    // a change.
    if (!ecs_resource_find(world, "SkySun")) {
        memset(ecs_resource_get_or_alloc(world, ecs_resource_register(world, sizeof(SkySun), 4, "SkySun")), 0,
               sizeof(SkySun));
    }
    if (!ecs_resource_find(world, "StageSun")) {
        memset(ecs_resource_get_or_alloc(world, ecs_resource_register(world, sizeof(StageSun), 4, "StageSun")), 0,
               sizeof(StageSun));
    }
}

// The order of the terms is a contract: the columns bound in the system and its written flags use
// the same positions. Resources are numbered apart from them, so StageSun is term 1 but
// resources[0].
static const EcsTerm kStageSunTerms[] = {EcsInOut(EcsDirectionalLight), EcsResIn(StageSun)};
// The light term only selects the entities; the direction comes from the transform in column 1.
static const EcsTerm kSkySunTerms[] = {EcsIn(EcsDirectionalLight), EcsIn(WorldTransform), EcsResInOut(SkySun)};

void stage_sun_system(EcsIter* it) {
    const StageSun* sun = (const StageSun*)it->resources[0];
    if (!it->count || !sun) return;
    void* col[2];
    ecs_iter_bind_columns(it, kStageSunTerms, 2, col);
    EcsDirectionalLight* lights = (EcsDirectionalLight*)col[0];
    b32 wrote = 0;
    for (u32 i = 0; i < it->count; ++i) {
        EcsDirectionalLight* l = &lights[i];
        // Exact comparison is enough because the values are copied, not computed: after one write
        // they compare equal, and later runs leave the lights alone.
        if (l->intensity != sun->intensity || l->color.r != sun->color[0] || l->color.g != sun->color[1] ||
            l->color.b != sun->color[2]) {
            l->color.r = sun->color[0];
            l->color.g = sun->color[1];
            l->color.b = sun->color[2];
            l->color.a = sun->color[3];
            l->intensity = sun->intensity;
            wrote = 1;
        }
    }
    // Lights are marked as written only if one really changed, so an unchanged sun does not look
    // like new light data on each run. The flags follow kStageSunTerms: the light column yes, the
    // resource no.
    if (wrote) {
        const int written[2] = {1, 0};
        ecs_iter_mark_written(it, kStageSunTerms, 2, written);
    }
}

vec3 stage_sun_direction(EcsQuat r) {
    const f32 n = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
    // The negated test also catches a NaN, which a plain comparison with zero would let through.
    // The zero vector returned is the sign for "no direction" that sky_sun_system checks.
    if (!(n > 0.0f)) return vec3{0.0f, 0.0f, 0.0f};
    const f32 s = 1.0f / sqrtf(n);
    const f32 x = r.x * s, y = r.y * s, z = r.z * s, w = r.w * s;
    // This is the local +Z axis turned by the quaternion; the result is its opposite. The identity
    // gives (0, 0, 1) and so a direction of (0, 0, -1); a quarter turn about x gives (0, -1, 0)
    // and so (0, 1, 0), straight up.
    const vec3 v = {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), w * w - x * x - y * y + z * z};
    const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(len > 0.0f)) return vec3{0.0f, 0.0f, 0.0f};
    return vec3{-v.x / len, -v.y / len, -v.z / len};
}

void sky_sun_system(EcsIter* it) {
    SkySun* sky = (SkySun*)it->resources[0];
    if (!it->count || !sky) return;
    void* col[3];
    ecs_iter_bind_columns(it, kSkySunTerms, 3, col);
    const WorldTransform* t = (const WorldTransform*)col[1];
    // Only the first row handed over by the iterator is read, since the sky has room for one sun.
    const vec3 d = stage_sun_direction(t[0].rotation);
    // A light without a turn has no direction: the sky keeps the one it has rather than a zero
    // vector that it would normalise into nothing.
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return;
    // The flag stays set until stage_sky_sun_apply clears it, so a turn is not lost if several
    // runs pass before the sky is handed on.
    if (d.x != sky->direction.x || d.y != sky->direction.y || d.z != sky->direction.z) {
        sky->direction = d;
        sky->changed = 1;
    }
}

void stage_sun_systems_queue(EcsWorld* world) {
    // The counts 2 and 3 must match the term arrays and the columns each system binds. The order
    // of the two does not matter: one writes the light, the other reads the transform.
    static const EcsModuleSystem systems[2] = {
        {stage_sun_system, kStageSunTerms, 2, ECS_LANES_SINGLE, "stage_sun_system"},
        {sky_sun_system, kSkySunTerms, 3, ECS_LANES_SINGLE, "sky_sun_system"},
    };
    static u64 cache[2];
    ecs_module_run(world, &systems[0], &cache[0]);
    ecs_module_run(world, &systems[1], &cache[1]);
}

void stage_sky_sun_apply(VovurovGame* game) {
    if (!game->world) return;
    SkySun* sun = (SkySun*)ecs_resource_get(game->world, ecs_resource_find(game->world, "SkySun"));
    if (!sun || !sun->changed) return;
    // sky_reserved is the storage for the sky in use. stage_show overwrites it with a new stage's
    // look but first carries this direction over.
    StylizedSkyParams* sky = (StylizedSkyParams*)game->sky_reserved;
    sky->sun_direction[0] = sun->direction.x;
    sky->sun_direction[1] = sun->direction.y;
    sky->sun_direction[2] = sun->direction.z;
    Renderer* r = ecs_renderer_get(game->world);
    if (r) stage_sky_hand(r, sky);
    // Cleared even without a renderer, because the direction is by then stored in the sky
    // parameters and goes along with the next hand-over.
    sun->changed = 0;
}

// ---------------------------------------------------------------------------
// Pieces

static u64 asset_ref(AssetSystem* assets, const char* path, const char* type, u32 type_hash, u32 type_size,
                     BlobAssetRef* out) {
    memset(out, 0, sizeof *out);
    out->type_size = type_size;
    out->typehash = type_hash;
    AssetLoadDesc d = {};
    d.path = path;
    d.tag = type;
    // Without an asset system the handle is 0; the piece is still spawned, with a reference that
    // names its type but no asset.
    out->handle = assets ? asset_load(assets, &d) : 0;
    return out->handle;
}

// The ids of a piece's five components, registered on first use and cached per world.
struct PieceIds {
    u64 entity_name, world, model_ref, material, visibility;
};

static PieceIds piece_ids(EcsWorld* w) {
    return PieceIds{ECS_COMPONENT_ID(w, EntityName), ECS_COMPONENT_ID(w, WorldTransform), ECS_COMPONENT_ID(w, EcsModelRef),
                    ECS_COMPONENT_ID(w, EcsMaterial), ECS_COMPONENT_ID(w, EcsVisibility)};
}

// An entity with a model and a material, its rows set once each: name, transform, model and
// material references, visibility.
static u64 spawn_piece(EcsWorld* w, const PieceIds& ids, AssetSystem* assets, const char* name,
                       const char* model, const char* material, const WorldTransform& t, b32 visible,
                       b32 casts_shadow) {
    const u64 e = ecs_new_entity(w);
    EntityName n = {};
    // The length is capped one short of the buffer, and the buffer starts zeroed, so a name that
    // is too long is cut but still ends in a zero.
    const u32 len = (u32)strnlen(name, sizeof n.name.value - 1);
    memcpy(n.name.value, name, len);
    n.name.len = len;
    ecs_set(w, e, ids.entity_name, &n);
    ecs_set(w, e, ids.world, &t);
    EcsModelRef ref = {};
    // The hashed name and the tag passed on the next line are the same type name and must be
    // changed together; the same holds for the material below.
    static constexpr u32 kModelHash = reflect_type_hash("ModelBlobAsset");
    asset_ref(assets, model, "ModelBlobAsset", kModelHash, (u32)sizeof(ModelBlobAsset), &ref.model);
    ecs_set(w, e, ids.model_ref, &ref);
    EcsMaterial mat = {};
    static constexpr u32 kMaterialHash = reflect_type_hash("MaterialBlobAsset");
    asset_ref(assets, material, "MaterialBlobAsset", kMaterialHash, (u32)sizeof(MaterialBlobAsset), &mat.material);
    ecs_set(w, e, ids.material, &mat);
    const EcsVisibility vis = {visible ? 1u : 0u, casts_shadow ? 1u : 0u, 0};
    ecs_set(w, e, ids.visibility, &vis);
    return e;
}

u64 spawn_model_entity(EcsWorld* w, AssetSystem* assets, const char* name, const char* model, const char* material,
                       vec3 position, vec3 scale) {
    // Unlike a stage piece, this entity is visible at once and is not entered in the stage's list,
    // so a stage change does not delete it. The caller keeps the id.
    return spawn_piece(w, piece_ids(w), assets, name, model, material,
                       WorldTransform{position, kStageIdentity, scale}, 1, 1);
}

u64 stage_add_piece(StageBuilder* b, const char* model, const char* material, vec3 position, vec3 scale,
                    EcsQuat rotation, b32 casts_shadow) {
    // "Stage" and the piece's number.
    char name[16] = "Stage";
    // Ten digits hold the largest u32, 4294967295. With the five letters and the closing zero that
    // fills the 16 bytes of the name exactly.
    char digits[10];
    // The counter belongs to the builder, so numbering starts again for each stage. While an old
    // stage waits to leave, both stages can hold the same names; tell pieces apart by id.
    u32 n = b->piece_counter++, count = 0;
    // Digits come out lowest first and are reversed below: 12 is stored as '2', '1' and becomes
    // "Stage12". The test at the end of the loop lets piece 0 still get its one digit.
    do {
        digits[count++] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    for (u32 i = 0; i < count; i++) name[5 + i] = digits[count - 1 - i];
    name[5 + count] = 0;
    // The piece is made with its own turn and shadow flag at once: the same rows as a spawned
    // entity whose transform and visibility are then set. It stays hidden until the whole stage
    // can be drawn with its own materials (stage_materials_refresh): the renderer bridge gives a
    // fresh instance the plain default material, which under a dark stage's exposure would flash
    // the ground white for the frames its materials take to arrive.
    const u64 e = spawn_piece(b->world, piece_ids(b->world), b->assets, name, model, material,
                              WorldTransform{position, rotation, scale}, 0, casts_shadow);
    // The bound is checked before the write. StageShowing's list of leaving pieces has the same
    // capacity, so a full stage can be copied there.
    QV_ASSERT_MSG(*b->entity_count < STAGE_MAX_ENTITIES, STAGE_MSG_TOO_MANY);
    b->entities[(*b->entity_count)++] = e;
    return e;
}

// ---------------------------------------------------------------------------
// The placement set

void stage_place_cube(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow) {
    stage_add_piece(b, PRIM("cube"), material, position, scale, kStageIdentity, casts_shadow);
}

void stage_place_sphere(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow) {
    stage_add_piece(b, PRIM("sphere"), material, position, scale, kStageIdentity, casts_shadow);
}

void stage_place_hemisphere(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow) {
    stage_add_piece(b, PRIM("hemisphere"), material, position, scale, kStageIdentity, casts_shadow);
}

void stage_place_cylinder(StageBuilder* b, const char* material, vec3 position, vec3 scale, b32 casts_shadow) {
    stage_add_piece(b, PRIM("cylinder"), material, position, scale, kStageIdentity, casts_shadow);
}

EcsQuat stage_euler_turn(vec3 e) {
    // Angles are in radians and halved as quaternions require. The products turn about x first,
    // then y, then z, around fixed axes; with only z set, the result equals stage_turn_z.
    const f32 sx = sinf(e.x * 0.5f), cx = cosf(e.x * 0.5f);
    const f32 sy = sinf(e.y * 0.5f), cy = cosf(e.y * 0.5f);
    const f32 sz = sinf(e.z * 0.5f), cz = cosf(e.z * 0.5f);
    return EcsQuat{sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
                   cx * cy * cz + sx * sy * sz};
}

void stage_place_sphere_euler(StageBuilder* b, const char* material, vec3 position, vec3 scale, vec3 angles,
                              b32 casts_shadow) {
    stage_add_piece(b, PRIM("sphere"), material, position, scale, stage_euler_turn(angles), casts_shadow);
}

void stage_place_box(StageBuilder* b, const char* material, f32 x0, f32 x1, f32 y0, f32 y1, f32 z, f32 depth,
                     b32 casts_shadow) {
    // Takes edges in x and y but a centre in z. Edges -2 to 4 and 0 to 1 give a centre of (1, 0.5)
    // and a size of 6 by 1. x1 and y1 must be the larger edges, or the scale turns negative.
    stage_place_cube(b, material, vec3{(x0 + x1) * 0.5f, (y0 + y1) * 0.5f, z}, vec3{x1 - x0, y1 - y0, depth},
                     casts_shadow);
}

void stage_place_yaw_cube(StageBuilder* b, const char* material, vec3 position, vec3 scale, f32 yaw) {
    // Yawed cubes cast no shadow, while those of stage_place_cube_euler do; neither leaves the
    // choice to the caller.
    stage_add_piece(b, PRIM("cube"), material, position, scale, stage_turn_y(yaw),
                    0);
}

void stage_place_cube_euler(StageBuilder* b, const char* material, vec3 position, vec3 scale, vec3 angles) {
    stage_add_piece(b, PRIM("cube"), material, position, scale, stage_euler_turn(angles), 1);
}

EcsQuat stage_turn_z(f32 angle) { return EcsQuat{0.0f, 0.0f, sinf(angle * 0.5f), cosf(angle * 0.5f)}; }

EcsQuat stage_turn_y(f32 angle) { return EcsQuat{0.0f, sinf(angle * 0.5f), 0.0f, cosf(angle * 0.5f)}; }

void stage_place_cone_down(StageBuilder* b, const char* material, f32 x, f32 top, f32 z, vec3 scale,
                           b32 casts_shadow) {
    // The caller gives the height of the flat end and the piece is placed by its centre, half a
    // height lower: a top of 1.78 and a height of 0.55 give a centre at 1.505.
    stage_add_piece(b, PRIM("cone"), material, vec3{x, top - scale.y * 0.5f, z}, scale, kStageConeDown, casts_shadow);
}

void stage_place_flank_wedge(StageBuilder* b, const char* material, f32 side, f32 x, f32 top, f32 width, f32 depth,
                             f32 height) {
    // x is the inner edge and side, -1 or 1, the way the wedge reaches outwards from it. The
    // height is the third scale value although the wedge hangs down in y, so the flank turns must
    // stand the local z axis upright.
    stage_add_piece(b, PRIM("wedge"), material, vec3{x + side * width * 0.5f, top - height * 0.5f, 0.0f},
                    vec3{width, depth, height}, side < 0.0f ? kStageFlankLeft : kStageFlankRight, 1);
}

void stage_place_far_island(StageBuilder* b, f32 x, f32 y, f32 z, f32 s, f32 d, f32 t) {
    const EcsQuat tilt = stage_turn_z(t);
    // The z and w of a turn about z are the sine and cosine of half the angle, which the cone's
    // turn below reuses.
    const f32 st = tilt.z, ct = tilt.w;
    stage_add_piece(b, PRIM("hemisphere"), MAT("stage_far"), vec3{x, y, z}, vec3{2.0f * s, 0.5f * s, 1.5f * s}, tilt,
                    0);
    // The cone hangs from the hemisphere's centre height: with y 16 and d 20 its centre is at 6.
    // Its quaternion is the tilt multiplied by a half turn about z (z 1, w nearly zero), so it
    // points down yet leans with the island.
    stage_add_piece(b, PRIM("cone"), MAT("stage_far_dark"), vec3{x, y - d * 0.5f, z}, vec3{1.9f * s, d, 1.4f * s},
                    EcsQuat{0.0f, 0.0f, ct + STAGE_DOWN_Z * st, STAGE_DOWN_Z * ct - st}, 0);
}

// Angle 0 points along -z and a quarter turn along +x; r is measured in the ground plane, and y
// passes through unchanged.
vec3 stage_polar_point(f32 a, f32 r, f32 y) { return vec3{r * sinf(a), y, -r * cosf(a)}; }

// ---------------------------------------------------------------------------
// The Old Stone

static void place_cube(StageBuilder* b, const char* mat, vec3 p, vec3 s) { stage_place_cube(b, mat, p, s, 1); }

static void old_stone_floor(StageBuilder* b, f32 x0, f32 x1) {
    // g is the width of the flank wedges. For a floor from -7 to 7 it is 5.25: the wedges run from
    // 1.7, the edge of the central block, to 6.95, the edge of the stone slab. A floor must be
    // wider than 3.5 for g to stay positive.
    const f32 w = x1 - x0, c = (x0 + x1) * 0.5f, g = w * 0.5f - 1.75f;
    // The layers stack from height 0 downwards: grass to -0.16, trim to -0.5, the slab to -0.95,
    // then wedges and central block to -4.65. Changing one thickness means moving everything under
    // it.
    place_cube(b, MAT("stage_grass"), vec3{c, -0.08f, 0.0f}, vec3{w, 0.16f, 3.0f});
    place_cube(b, MAT("stage_trim"), vec3{c, -0.33f, 0.0f}, vec3{w, 0.34f, 3.12f});
    // The strip reaches from 1.55 to 1.58 in z while the trim ends at 1.56, so it stands slightly
    // proud and its face does not share a plane with the trim.
    place_cube(b, MAT("stage_plat_glow"), vec3{c, -0.19f, 1.565f}, vec3{w - 0.1f, 0.05f, 0.03f});
    place_cube(b, MAT("stage_plat_glow"), vec3{c, -0.19f, -1.565f}, vec3{w - 0.1f, 0.05f, 0.03f});
    place_cube(b, MAT("stage_stone"), vec3{c, -0.725f, 0.0f}, vec3{w - 0.1f, 0.45f, 2.9f});
    stage_place_flank_wedge(b, MAT("stage_stone"), -1.0f, c - 1.7f, -0.95f, g, 2.9f, 3.7f);
    stage_place_flank_wedge(b, MAT("stage_stone"), 1.0f, c + 1.7f, -0.95f, g, 2.9f, 3.7f);
    place_cube(b, MAT("stage_stone"), vec3{c, -2.8f, 0.0f}, vec3{3.4f, 3.7f, 2.9f});
    struct Cone {
        const char* mat;
        f32 dx, y, z, sx, h, sz;
    };
    // Positions are the cones' centres; stage_place_cone_down takes the top.
    static const Cone cones[] = {
        {MAT("stage_rock"), 0.0f, -5.75f, 0.0f, 3.23f, 2.6f, 2.4f},
        {MAT("stage_rock_light"), -1.1f, -5.15f, 1.0f, 0.6f, 1.6f, 0.6f},
        {MAT("stage_rock_light"), -3.0f, -4.25f, 1.25f, 0.9f, 1.5f, 0.9f},
        {MAT("stage_rock_light"), 3.3f, -3.95f, 1.2f, 0.8f, 1.3f, 0.8f},
        {MAT("stage_rock"), -4.6f, -2.95f, 1.2f, 0.7f, 1.1f, 0.7f},
        {MAT("stage_rock"), 4.9f, -2.75f, 1.2f, 0.8f, 1.2f, 0.8f},
    };
    for (const Cone& k : cones) {
        // The x offsets count from the floor's centre and do not grow with its width; heights and
        // depths are used as given. The large middle cone tops out at -4.45, inside the central
        // block, so no gap shows.
        stage_add_piece(b, PRIM("cone"), k.mat, vec3{c + k.dx, k.y, k.z}, vec3{k.sx, k.h, k.sz}, kStageConeDown, 1);
    }
    struct Rock {
        const char* mat;
        vec3 p, s, e;
    };
    static const Rock rocks[] = {
        {MAT("stage_rock_light"), {-5.6f, -1.7f, 1.45f}, {0.9f, 0.7f, 0.7f}, {0.3f, 0.5f, 0.6f}},
        {MAT("stage_rock"), {-3.9f, -2.9f, 1.4f}, {1.0f, 0.8f, 0.8f}, {0.5f, 0.2f, 0.9f}},
        {MAT("stage_rock_light"), {-2.4f, -3.95f, 1.3f}, {0.8f, 0.7f, 0.7f}, {0.2f, 0.7f, 0.3f}},
        {MAT("stage_rock_light"), {5.5f, -1.75f, 1.45f}, {0.9f, 0.7f, 0.7f}, {0.4f, 0.1f, 0.5f}},
        {MAT("stage_rock"), {3.8f, -2.95f, 1.4f}, {1.0f, 0.8f, 0.8f}, {0.2f, 0.6f, 1.0f}},
        {MAT("stage_rock_light"), {2.5f, -3.95f, 1.3f}, {0.8f, 0.7f, 0.7f}, {0.6f, 0.3f, 0.2f}},
        {MAT("stage_rock"), {0.0f, -4.75f, 1.3f}, {1.3f, 0.8f, 0.9f}, {0.3f, 0.4f, 0.4f}},
    };
    for (const Rock& r : rocks) stage_place_cube_euler(b, r.mat, vec3{c + r.p.x, r.p.y, r.p.z}, r.s, r.e);
}

static void old_stone_platform(StageBuilder* b, f32 x0, f32 x1, f32 y) {
    const f32 w = x1 - x0, c = (x0 + x1) * 0.5f;
    // The centre lies half a thickness below y, which puts the top surface exactly at the height
    // of the simulation's row. The parts below hang from it: slab to y - 0.14, support to y -
    // 0.22, where the cone begins.
    place_cube(b, MAT("stage_plat"), vec3{c, y - 0.07f, 0.0f}, vec3{w, 0.14f, 1.8f});
    place_cube(b, MAT("stage_plat_glow"), vec3{c, y - 0.05f, 0.91499996f}, vec3{w, 0.06f, 0.03f});
    place_cube(b, MAT("stage_plat_glow"), vec3{c, y - 0.05f, -0.91499996f}, vec3{w, 0.06f, 0.03f});
    place_cube(b, MAT("stage_support"), vec3{c, y - 0.18f, 0.0f}, vec3{0.55f * w, 0.08f, 0.99f});
    stage_place_cone_down(b, MAT("stage_support"), c, y - 0.22f, 0.0f, vec3{0.5f, 0.55f, 0.5f}, 1);
}

void stage_build_old_stone(StageBuilder* b, i32 stage, StageLook* look) {
    QV_UNUSED(look);  // the Old Stone keeps the default sky and sun
    i32 count = 0;
    const GroundSegment* rows = sim_stage_segments(stage, &count);
    for (i32 i = 0; i < count; i++) {
        // Raw 16.16 values become world units at ten simulation units to one: a left edge of
        // -4587520 is -7.0.
        const f32 x0 = (f32)rows[i].left / STAGE_UNITS, x1 = (f32)rows[i].right / STAGE_UNITS;
        // A solid row becomes the full floor with its top at height 0; a pass-through row becomes
        // a thin platform at its own height. A row with another value adds no pieces.
        if (rows[i].pass_through == 0) old_stone_floor(b, x0, x1);
        else if (rows[i].pass_through == 1) old_stone_platform(b, x0, x1, (f32)rows[i].y / STAGE_UNITS);
    }
    struct Island {
        f32 x, y, z, s, d, t;
    };
    static const Island islands[] = {
        {-58, 16, -58, 14, 20, 0.04f},  {56, 26, -70, 17, 26, -0.05f},   {-14, 40, -80, 11, 16, 0.03f},
        {20, -22, -52, 8, 12, -0.03f},  {100, 4, -65, 12, 16, 0.05f},    {-104, 34, -75, 14, 18, -0.04f},
        {-34, -16, -42, 5, 8, 0.06f},   {42, -20, -44, 6, 9, -0.05f},
    };
    // The islands stand at fixed world positions, independent of the stage's rows, and cast no
    // shadows.
    for (const Island& k : islands) stage_place_far_island(b, k.x, k.y, k.z, k.s, k.d, k.t);
}

// ---------------------------------------------------------------------------
// Build and show

// The stage still shown while a newer build waits for its materials, and the newer one's sky and
// sun: the world's "StageShowing" resource.
struct StageShowing {
    u64 leaving[STAGE_MAX_ENTITIES];
    u32 leaving_count;
    // A full copy, since the look a builder fills is a local of stage_build and is needed again
    // when the stage is shown.
    StageLook look;
};

static StageShowing* stage_showing(EcsWorld* w) {
    return (StageShowing*)ecs_resource_get_or_alloc(
        w, ecs_resource_register(w, (u32)sizeof(StageShowing), (u32)alignof(StageShowing), "StageShowing"));
}

// The built stage takes the place of the one shown: the old pieces go, the new ones are shown with
// their materials, and the new sky (under the sun direction of the moment) and sun are handed on.
static void stage_show(VovurovGame* game) {
    EcsWorld* w = game->world;
    StageShowing* showing = stage_showing(w);
    for (u32 i = 0; i < showing->leaving_count; i++) ecs_delete(w, showing->leaving[i]);
    // Emptied at once so that the next build does not delete the same ids a second time.
    showing->leaving_count = 0;
    // The materials and the pieces' showing reach the renderer in the same bridge update, so the
    // first frame that draws the stage draws it with its own materials.
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const u64* entities = (const u64*)game->stage_entities;
    for (u32 i = 0; i < game->stage_entity_count; i++) {
        // The material row still holds the reference set at the spawn; the mark is what makes it
        // count as changed for the bridge.
        ecs_mark_changed(w, entities[i], ids.material);
        const EcsVisibility* v = (const EcsVisibility*)ecs_get(w, entities[i], ids.visibility);
        if (v && !v->visible) {
            // Working on a copy keeps the piece's shadow flag while only the visible flag changes.
            EcsVisibility shown = *v;
            shown.visible = 1;
            ecs_set(w, entities[i], ids.visibility, &shown);
        }
    }
    StylizedSkyParams* sky = (StylizedSkyParams*)game->sky_reserved;
    StageLook* look = &showing->look;
    // The look was prepared when the build began and the light may have turned since. The current
    // direction goes into the look first, because the whole look then replaces the sky.
    memcpy(look->sky.sun_direction, sky->sun_direction, sizeof sky->sun_direction);
    *sky = look->sky;
    Renderer* r = ecs_renderer_get(w);
    if (r) stage_sky_hand(r, sky);
    // Must come before the next line, which writes through the StageSun pointer without a null
    // check.
    stage_sun_resources_init(w);
    *(StageSun*)ecs_resource_get(w, ecs_resource_find(w, "StageSun")) = look->sun;
    // Ends the wait: stage_materials_refresh returns early from now on, and the next stage_build
    // treats these pieces as the stage on screen.
    game->stage_materials_pending = 0;
}

void stage_build(VovurovGame* game) {
    EcsWorld* w = game->world;
    const i32 wanted = game->match.stage;
    // stage_built holds the stage number plus one, so 0 can mean that nothing has been built while
    // stage 0 is stored as 1. Calls for a stage already built or waiting return here.
    if (!w || !game->stage_entities || game->stage_built == (u32)(wanted + 1)) return;
    u64* entities = (u64*)game->stage_entities;
    StageShowing* showing = stage_showing(w);
    // Say stage A is shown, B is waiting and C is now wanted: B's pieces are deleted, while A
    // stays in the leaving list until C is shown.
    if (game->stage_materials_pending) {
        // A build that was never shown goes at once; the stage on screen stays until this one is ready.
        for (u32 i = 0; i < game->stage_entity_count; i++) ecs_delete(w, entities[i]);
    } else {
        for (u32 i = 0; i < showing->leaving_count; i++) ecs_delete(w, showing->leaving[i]);
        // The ids must be copied before the new build starts, because it fills the same array from
        // the beginning. Pieces already waiting to leave are deleted first, or their ids would be
        // overwritten and the entities left behind.
        memcpy(showing->leaving, entities, (u64)game->stage_entity_count * sizeof(u64));
        showing->leaving_count = game->stage_entity_count;
    }
    game->stage_entity_count = 0;

    StageLook look = {};
    // The sky in use is copied for its sun direction; the reset then puts the defaults around it,
    // so colours set by the previous stage do not carry over.
    memcpy(&look.sky, game->sky_reserved, sizeof look.sky);
    vovurov_sky_reset(&look.sky);
    look.sun = StageSun{{1.0f, 0.855f, 0.708f, 1.0f}, STAGE_SUN_INTENSITY};
    const StageLayout* record = sim_stage(wanted);

    StageBuilder b = {};
    b.world = w;
    b.assets = (AssetSystem*)ecs_resource_get(w, ecs_resource_find(w, "AssetSystem"));
    b.entities = entities;
    // The builder counts straight into the game's own field, so each added piece is listed for
    // deletion and showing without a later copy.
    b.entity_count = &game->stage_entity_count;
    // Each builder adds its pieces and may change the look. Stage 0 and numbers without a case of
    // their own take the Old Stone's pieces, laid out on the rows of the wanted stage.
    switch (wanted) {
        case 1: stage_build_high_stone(&b, wanted, &look); break;
        case 2: stage_build_lawns_of_esk(&b, wanted, &look); break;
        case 3: stage_build_tidestone(&b, wanted, &look); break;
        case 4: stage_build_spectacle(&b, wanted, &look); break;
        case 5: stage_build_lantern_quay(&b, wanted, &look); break;
        default: stage_build_old_stone(&b, wanted, &look); break;
    }

    // The look is only parked here. Applying it now would put the new sky and sun over the old
    // stage, which is still on screen.
    showing->look = look;
    game->stage_built = (u32)(wanted + 1);
    game->stage_materials_pending = 1;
    QV_INFO("vovurov", STAGE_MSG_BUILT, record->name, game->stage_entity_count);
    // Without a renderer nothing is drawn, so nothing waits: the stage stands at once.
    if (!ecs_renderer_get(w)) stage_show(game);
}

void stage_select(VovurovGame* game, i32 stage) {
    game->stage = stage;
    // The reset comes before the picks so that it cannot overwrite them. stage_build reads the
    // stage from the match, so no entity changes until its next call.
    sim_reset(&game->match, 1, stage);
    game->match.fighters[0].character = game->picks[0];
    game->match.fighters[1].character = game->picks[1];
}

void stage_materials_refresh(VovurovGame* game) {
    EcsWorld* w = game->world;
    // With no build waiting this costs nothing, so it can be called each frame. A stage without
    // pieces passes the loop and is shown at once.
    if (!w || !game->stage_materials_pending) return;
    AssetSystem* assets = (AssetSystem*)ecs_resource_get(w, ecs_resource_find(w, "AssetSystem"));
    const EcsRendererIds ids = ecs_renderer_ids(w);
    const u64* entities = (const u64*)game->stage_entities;
    for (u32 i = 0; i < game->stage_entity_count; i++) {
        // A model of one submesh is drawn by a submesh instance, a larger one by a model instance.
        const EcsModelInstance* mi = (const EcsModelInstance*)ecs_get(w, entities[i], ids.model_instance);
        const EcsSubMeshInstance* si = (const EcsSubMeshInstance*)ecs_get(w, entities[i], ids.submesh_instance);
        const EcsModelRef* ref = (const EcsModelRef*)ecs_get(w, entities[i], ids.model_ref);
        const EcsMaterial* m = (const EcsMaterial*)ecs_get(w, entities[i], ids.material);
        // A model that failed to load never gets an instance: nothing to wait for.
        const b32 failed = !assets || !ref || asset_get_state(assets, ref->model.handle) == ASSET_STATE_FAILED;
        // An instance counts as made once the upper 32 bits of its value are not zero; the
        // component alone is not enough.
        const b32 drawn = (mi && (mi->instance >> 32)) || (si && (si->instance >> 32));
        // One piece that is not ready ends the whole check and the next call starts again from the
        // first, so the stage appears complete, not piece by piece.
        if (!failed && !drawn) return;
        // A failed material is let through like a failed model, otherwise one bad asset would keep
        // the old stage on screen for good.
        if (m && assets && !asset_is_ready(assets, m->material.handle) &&
            asset_get_state(assets, m->material.handle) != ASSET_STATE_FAILED)
            return;
    }
    stage_show(game);
}
