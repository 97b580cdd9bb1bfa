#include "src/vovurov/view/view.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/pose.h"
#include "src/vovurov/view/sim_view.h"

namespace {

enum PartModel : u8 { MODEL_CAPSULE, MODEL_SPHERE, MODEL_CYLINDER, MODEL_CUBE };

// A part's material: one of the shared documents, or a per-player one.
enum PartMaterial : u8 {
    MAT_BODY,        // p1_mat / p2_mat
    MAT_SHIELD,      // shield_p1_mat / shield_p2_mat
    MAT_PROJECTILE,  // proj_p1_mat / proj_p2_mat
    MAT_EYES,
    MAT_HEADBAND,
    MAT_BLADE,
    MAT_HILT,
    MAT_TRAIL,
    MAT_FLASH,
    MAT_STAR,
    MAT_SHINE,
};

struct PartRow {
    const char* name;
    PartModel model;
    PartMaterial material;
};

const PartRow kParts[VOVUROV_PART_COUNT] = {
    {"Body", MODEL_CAPSULE, MAT_BODY},
    {"EyeFront", MODEL_SPHERE, MAT_EYES},
    {"EyeBack", MODEL_SPHERE, MAT_EYES},
    {"Headband", MODEL_CYLINDER, MAT_HEADBAND},
    {"HeadbandTailTop", MODEL_CUBE, MAT_HEADBAND},
    {"HeadbandTailBottom", MODEL_CUBE, MAT_HEADBAND},
    {"CapeTop", MODEL_CUBE, MAT_BODY},
    {"CapeMiddle", MODEL_CUBE, MAT_BODY},
    {"CapeBottom", MODEL_CUBE, MAT_BODY},
    {"SwordHand", MODEL_SPHERE, MAT_HEADBAND},
    {"FreeHand", MODEL_SPHERE, MAT_HEADBAND},
    {"SwordBlade", MODEL_CUBE, MAT_BLADE},
    {"SwordGuard", MODEL_CUBE, MAT_HEADBAND},
    {"SwordHilt", MODEL_CUBE, MAT_HILT},
    {"RebirthDisc", MODEL_CYLINDER, MAT_BLADE},
    {"BladeTrail1", MODEL_CUBE, MAT_TRAIL},
    {"BladeTrail2", MODEL_CUBE, MAT_TRAIL},
    {"ShieldBubble", MODEL_SPHERE, MAT_SHIELD},
    {"IntangibleFlash", MODEL_SPHERE, MAT_FLASH},
    {"DizzyStar1", MODEL_CUBE, MAT_STAR},
    {"DizzyStar2", MODEL_CUBE, MAT_STAR},
    {"DizzyStar3", MODEL_CUBE, MAT_STAR},
    {"EarFront", MODEL_CUBE, MAT_BODY},
    {"EarBack", MODEL_CUBE, MAT_BODY},
    {"Tail", MODEL_CAPSULE, MAT_BODY},
    {"Snout", MODEL_SPHERE, MAT_BLADE},
    {"Beak", MODEL_CUBE, MAT_HEADBAND},
    {"Helmet", MODEL_SPHERE, MAT_BLADE},
    {"Crown", MODEL_CYLINDER, MAT_HEADBAND},
    {"Skirt", MODEL_CYLINDER, MAT_BODY},
    {"Scarf", MODEL_CUBE, MAT_HEADBAND},
    {"FootFront", MODEL_SPHERE, MAT_BODY},
    {"FootBack", MODEL_SPHERE, MAT_BODY},
    {"Limb", MODEL_CAPSULE, MAT_BODY},
    {"Reflector", MODEL_CYLINDER, MAT_SHINE},
    {"HeldItem", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile1", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile2", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile3", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile4", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile5", MODEL_CUBE, MAT_PROJECTILE},
    {"Projectile6", MODEL_CUBE, MAT_PROJECTILE},
};

const char* const kModels[4] = {
    "engine/primitives/capsule/capsule.qva",
    "engine/primitives/sphere/sphere.qva",
    "engine/primitives/cylinder/cylinder.qva",
    "engine/primitives/cube/cube.qva",
};

// Per-player materials: [material][player].
const char* const kPlayerMaterials[3][2] = {
    {"vovurov/materials/p1_mat.qvt", "vovurov/materials/p2_mat.qvt"},
    {"vovurov/materials/shield_p1_mat.qvt", "vovurov/materials/shield_p2_mat.qvt"},
    {"vovurov/materials/proj_p1_mat.qvt", "vovurov/materials/proj_p2_mat.qvt"},
};

const char* const kSharedMaterials[] = {
    "vovurov/materials/eyes_mat.qvt",  "vovurov/materials/headband_mat.qvt", "vovurov/materials/blade_mat.qvt",
    "vovurov/materials/hilt_mat.qvt",  "vovurov/materials/trail_mat.qvt",    "vovurov/materials/flash_mat.qvt",
    "vovurov/materials/star_mat.qvt",  "vovurov/materials/shine_mat.qvt",
};

// sRGB, by costume.
const f32 kCostumes[6][3] = {
    {0.85f, 0.18f, 0.14f}, {0.14f, 0.36f, 0.90f}, {0.20f, 0.64f, 0.30f},
    {0.96f, 0.72f, 0.18f}, {0.17f, 0.17f, 0.22f}, {0.93f, 0.92f, 0.88f},
};

const f32* costume_row(i32 costume) { return kCostumes[(u32)costume < 6u ? costume : 0]; }

}  // namespace

const char* vovurov_part_name(u32 part) { return part < VOVUROV_PART_COUNT ? kParts[part].name : "Unknown"; }

const char* vovurov_part_model(u32 part) { return part < VOVUROV_PART_COUNT ? kModels[kParts[part].model] : nullptr; }

const char* vovurov_part_material(u32 part, u32 player) {
    if (part >= VOVUROV_PART_COUNT) return nullptr;
    PartMaterial m = kParts[part].material;
    if (m <= MAT_PROJECTILE) return kPlayerMaterials[m][player ? 1 : 0];
    return kSharedMaterials[m - MAT_EYES];
}

ColorF32 costume_color(i32 costume) {
    const f32* c = costume_row(costume);
    return ColorF32{c[0], c[1], c[2], 1.0f};
}

CostumeRgba8 costume_color_rgba8(i32 costume) {
    const f32* c = costume_row(costume);
    return CostumeRgba8{(u8)((i32)(255.0f * c[0]) & 255), (u8)((i32)(255.0f * c[1]) & 255),
                        (u8)((i32)(255.0f * c[2]) & 255), 255};
}

ColorF32 costume_shield_color(i32 costume) {
    const f32* c = costume_row(costume);
    ColorF32 s;
    s.r = c[0] + (1.0f - c[0]) * VOVUROV_SHIELD_LIGHTEN;
    s.g = c[1] + (1.0f - c[1]) * VOVUROV_SHIELD_LIGHTEN;
    s.b = c[2] + (1.0f - c[2]) * VOVUROV_SHIELD_LIGHTEN;
    s.a = VOVUROV_SHIELD_ALPHA;
    return s;
}

void projectile_colors(i32 character, ColorF32* color, ColorF32* emission) {
    switch (character) {
    case 2:
        *color = ColorF32{1.0f, 0.12f, 0.42f, 1.0f};
        *emission = *color;
        break;
    case 4:
        *color = ColorF32{0.86f, 0.90f, 0.97f, 1.0f};
        *emission = ColorF32{0.25f, 0.27f, 0.30f, 1.0f};
        break;
    case 6:
        *color = ColorF32{0.95f, 0.94f, 0.86f, 1.0f};
        *emission = ColorF32{0.0f, 0.0f, 0.0f, 1.0f};
        break;
    default:
        *color = ColorF32{1.0f, 0.22f, 0.18f, 1.0f};
        *emission = *color;
        break;
    }
}

b32 action_entered(const VovurovSimState* prev, const VovurovSimState* next, i32 action) {
    if (next->action != action) return 0;
    return prev->action != action || next->action_frame < prev->action_frame;
}

WorldTransform vovurov_projectile_pose(const MatchState* state, u32 player, u32 part) {
    WorldTransform t = {};
    t.rotation.w = 1.0f;
    if (part < VOVUROV_POSED_PART_COUNT) return t;
    const u64 slot = (u64)player * VOVUROV_PROJECTILE_PARTS + (part - VOVUROV_POSED_PART_COUNT);
    if (slot >= SIM_PROJECTILE_SLOTS) return t;
    const ProjectileSlot* p = &state->projectiles[slot];
    if (p->kind == 0) return t;
    // One world unit is ten simulation units: value / 65536 / 10.
    t.position = vec3{(f32)p->x * 1.525879e-6f, (f32)p->y * 1.525879e-6f, 0.0f};
    f32 half;
    switch (p->kind) {
    case 1:
        half = 0.5f * atan2f((f32)p->vy, (f32)p->vx);
        t.scale = vec3{1.4f, 0.07f, 0.07f};
        break;
    case 2:
        half = 0.5f * atan2f((f32)p->vy, (f32)p->vx);
        t.scale = vec3{1.0f, 0.11f, 0.11f};
        break;
    case 3:
        half = 0.5f * atan2f((f32)p->vy, (f32)p->vx);
        t.scale = vec3{0.5f, 0.045f, 0.045f};
        break;
    case 5:
        half = -0.15f * (f32)p->age;
        t.scale = vec3{0.45f, 0.525f, 0.45f};
        break;
    default:
        half = -0.15f * (f32)p->age;
        t.scale = vec3{0.36f, 0.42f, 0.36f};
        break;
    }
    t.rotation = EcsQuat{0.0f, 0.0f, sinf(half), cosf(half)};
    return t;
}

// ---------------------------------------------------------------------------
// Posing and blending

// The fighter that player's fighter in state holds or is held by; null when its partner field is not
// 0 or 1.
static const VovurovSimState* partner_in(const MatchState* state, u32 player) {
    const i32 partner = state->fighters[player].grab_partner;
    return partner == 0 || partner == 1 ? &state->fighters[partner] : nullptr;
}

static WorldTransform pose_in(const MatchState* state, u32 player, u32 part, u32 pose_clock) {
    const VovurovSimState* f = &state->fighters[player];
    // sim_physics reads character 0 for a character outside the table.
    return vovurov_pose_part(f, partner_in(state, player), sim_physics(f->character), part, pose_clock, state->frame);
}

static b32 transform_hidden(const WorldTransform* t) {
    return t->scale.x == 0.0f && t->scale.y == 0.0f && t->scale.z == 0.0f;
}

WorldTransform vovurov_transform_blend(const WorldTransform* before, const WorldTransform* now, f32 alpha) {
    const f32 dx = now->position.x - before->position.x, dy = now->position.y - before->position.y,
              dz = now->position.z - before->position.z;
    // A jump of two units or more in one tick (a respawn, a warp, a far ledge caught) is shown as it
    // is, every part of the fighter with it: one shown in only one of the two states included.
    if (dx * dx + dy * dy + dz * dz >= VOVUROV_VIEW_SNAP_DISTANCE_SQ) return *now;
    // A part hidden in one of the two states has no pose there: blending toward the hidden one
    // would draw it shrunk on its way to the body's centre (the rebirth disc's flat slice through
    // the fighter as it steps off). It keeps the previous state until the tick is under way, then
    // shows the current one as it is.
    if (transform_hidden(before) != transform_hidden(now)) return alpha > 0.0f ? *now : *before;
    const f32 a = alpha;
    WorldTransform t;
    t.position = vec3{before->position.x + dx * a, before->position.y + dy * a, before->position.z + dz * a};
    t.scale = vec3{before->scale.x + (now->scale.x - before->scale.x) * a,
                   before->scale.y + (now->scale.y - before->scale.y) * a,
                   before->scale.z + (now->scale.z - before->scale.z) * a};
    const f32 qa[4] = {before->rotation.x, before->rotation.y, before->rotation.z, before->rotation.w};
    const f32 qb[4] = {now->rotation.x, now->rotation.y, now->rotation.z, now->rotation.w};
    f32 q[4];
    sim_quat_blend(q, qa, qb, a);
    t.rotation = EcsQuat{q[0], q[1], q[2], q[3]};
    return t;
}

WorldTransform vovurov_part_transform(const FightSimView* view, u32 player, u32 part) {
    if (part >= VOVUROV_POSED_PART_COUNT) return vovurov_projectile_pose(&view->current, player, part);
    const WorldTransform now = pose_in(&view->current, player, part, view->pose_clock[player]);
    const WorldTransform before = pose_in(&view->previous, player, part, view->pose_clock_prev[player]);
    return vovurov_transform_blend(&before, &now, view->alpha);
}

// ---------------------------------------------------------------------------
// The system

static const EcsTerm kViewTerms[] = {EcsIn(VovurovView), EcsInOut(WorldTransform), EcsResIn(FightSimView)};

namespace {

// The posed parts of both fighters in both states of the view, each fighter posed whole (all 36
// parts in one call) the first time one of its parts is asked for: a chunk of part entities poses
// each fighter state once instead of once per part.
struct FighterPoses {
    const FightSimView* view;
    b32 posed[2][2];  // [0 now, 1 before][player]
    WorldTransform parts[2][2][VOVUROV_POSED_PART_COUNT];
};

const WorldTransform* fighter_poses(FighterPoses* c, u32 before, u32 player) {
    WorldTransform* out = c->parts[before][player];
    if (!c->posed[before][player]) {
        const MatchState* state = before ? &c->view->previous : &c->view->current;
        const u32 clock = before ? c->view->pose_clock_prev[player] : c->view->pose_clock[player];
        const VovurovSimState* f = &state->fighters[player];
        vovurov_pose_fighter(f, partner_in(state, player), sim_physics(f->character), clock, state->frame, out);
        c->posed[before][player] = 1;
    }
    return out;
}

}  // namespace

void vovurov_view_system(EcsIter* it) {
    const FightSimView* view = (const FightSimView*)it->resources[0];
    if (!it->count || !view) return;
    void* col[3];
    ecs_iter_bind_columns(it, kViewTerms, 3, col);
    const VovurovView* parts = (const VovurovView*)col[0];
    WorldTransform* transforms = (WorldTransform*)col[1];
    FighterPoses poses;
    poses.view = view;
    memset(poses.posed, 0, sizeof poses.posed);
    for (u32 i = 0; i < it->count; ++i) {
        const u32 player = parts[i].index ? 1u : 0u;
        const u32 part = parts[i].part;
        if (part >= VOVUROV_POSED_PART_COUNT) {
            transforms[i] = vovurov_projectile_pose(&view->current, player, part);
            continue;
        }
        // The same two poses and blend as vovurov_part_transform, from the chunk's fighter poses.
        const WorldTransform* now = &fighter_poses(&poses, 0, player)[part];
        const WorldTransform* before = &fighter_poses(&poses, 1, player)[part];
        transforms[i] = vovurov_transform_blend(before, now, view->alpha);
    }
    const int written[3] = {0, 1, 0};
    ecs_iter_mark_written(it, kViewTerms, 3, written);
}

// One task: the 84 part entities take a few microseconds on one lane, and every further lane would
// pose both fighters again for its own share of the parts.
void vovurov_view_system_queue(EcsWorld* world) {
    static const EcsModuleSystem system = {vovurov_view_system, kViewTerms, 3, ECS_LANES_SINGLE, VOVUROV_VIEW_SYSTEM};
    static u64 cache;
    ecs_module_run(world, &system, &cache);
}

// ---------------------------------------------------------------------------
// Spawning

void vovurov_view_init(EcsWorld* world, AssetSystem* assets, u32 player) {
    const u64 view_id = ECS_COMPONENT_ID(world, VovurovView);
    const u32 number = player + 1;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    for (u32 part = 0; part < VOVUROV_PART_COUNT; part++) {
        const String name = part == 0 ? string_formatf(&scratch.allocator, "P%", number)
                                       : string_formatf(&scratch.allocator, "P%/%", number, kParts[part].name);
        // Hidden (scale 0) until the first pose.
        const u64 e = spawn_model_entity(world, assets, name.value, vovurov_part_model(part),
                                         vovurov_part_material(part, player), vec3{0.0f, 0.0f, 0.0f},
                                         vec3{0.0f, 0.0f, 0.0f});
        const VovurovView v = {player, part};
        ecs_set(world, e, view_id, &v);
    }
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// Colours

void vovurov_fighter_materials_load(VovurovGame* game, AssetSystem* assets) {
    for (u32 p = 0; p < 2; p++) {
        // Slot in vovurov_materials of the player's body, shield and projectile material.
        const u32 slots[3] = {p * 2, p * 2 + 1, 4 + p};
        for (u32 m = 0; m < 3; m++) {
            AssetLoadDesc d = {};
            d.path = kPlayerMaterials[m][p];
            d.tag = "MaterialBlobAsset";
            game->vovurov_materials[slots[m]] = asset_load(assets, &d);
        }
    }
}

// index + 1 as the block keeps it (0 = never written): a costume or character from a replay file can
// be any i32, and INT32_MAX + 1 wraps instead of overflowing.
static i32 applied_mark(i32 index) { return (i32)((u32)index + 1u); }

// The renderer material made for a material asset, 0 while there is none.
static u64 renderer_material_of(Renderer* r, u64 asset) { return asset ? renderer_find_asset_material(r, asset) : 0; }

void vovurov_colors_update(VovurovGame* game) {
    Renderer* r = game->world ? ecs_renderer_get(game->world) : nullptr;
    if (!r) return;
    const FightSimView* view =
        (const FightSimView*)ecs_resource_get(game->world, ecs_resource_find(game->world, "FightSimView"));
    for (u32 p = 0; p < 2; p++) {
        // vovurov_materials: p1, shield_p1, p2, shield_p2, proj_p1, proj_p2.
        const i32 costume_mark = applied_mark(game->costume[p]);
        if (game->costume_applied[p] != costume_mark) {
            const u64 body = renderer_material_of(r, game->vovurov_materials[p * 2]);
            const u64 shield = renderer_material_of(r, game->vovurov_materials[p * 2 + 1]);
            if (body && shield) {
                const ColorF32 c = costume_color(game->costume[p]);
                const ColorF32 s = costume_shield_color(game->costume[p]);
                material_set_color4(&r->materials, body, "color", &c);
                material_set_color4(&r->materials, shield, "color", &s);
                game->costume_applied[p] = costume_mark;
            }
        }
        if (!view) continue;
        const i32 character = view->current.fighters[p].character;
        if (game->proj_character_applied[p] != applied_mark(character)) {
            const u64 proj = renderer_material_of(r, game->vovurov_materials[4 + p]);
            if (proj) {
                ColorF32 color, emission;
                projectile_colors(character, &color, &emission);
                material_set_color4(&r->materials, proj, "color", &color);
                // The glow goes where the standard material draws it from.
                material_set_color3(&r->materials, proj, "emissive", &emission);
                game->proj_character_applied[p] = applied_mark(character);
            }
        }
    }
}
