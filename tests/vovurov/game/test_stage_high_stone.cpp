// The High Stone's build: its pieces (count, order, a checksum over every piece), its sky and its
// sun, in a world without a renderer; and its picture through the game's own frame.
#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/lib/json_parser.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/sim/stages.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

#define HIGH_STONE 1
#define HIGH_STONE_PIECES 152u
// Pieces in build order: the slab (26), the keel's spikes (6 + 8), the far spires, the shards.
#define FIRST_SPIRE 40u
#define FIRST_SHARD 64u

// One piece as the build left it.
struct Piece {
    std::string name, model, material;
    WorldTransform t;
    u32 casts_shadow;
};

// The High Stone's builder on the record of stage `record`, with a bare asset system so that each
// piece's model and material can be read back by path; the look starts from the game's default.
struct HighStoneBuild {
    std::vector<Piece> pieces;
    StageLook look = {};
    u32 count = 0;
};

HighStoneBuild build_high_stone(i32 record) {
    HighStoneBuild out;
    AssetSystemDesc ad = {};
    ad.bare = 1;
    AssetSystem* assets = asset_system_create(&ad);
    EcsWorld* w = run_world(1, [&](EcsWorld* w, u32) {
        ecs_transform_init(w, nullptr);
        std::vector<u64> list(STAGE_MAX_ENTITIES);
        StageBuilder b = {};
        b.world = w;
        b.assets = assets;
        b.entities = list.data();
        b.entity_count = &out.count;
        stylized_sky_params_defaults(&out.look.sky);
        vovurov_sky_reset(&out.look.sky);
        out.look.sun = StageSun{{1.0f, 0.855f, 0.708f, 1.0f}, 117356.296875f};
        stage_build_high_stone(&b, record, &out.look);
        EXPECT_EQ(b.piece_counter, out.count);
        const EcsRendererIds ids = ecs_renderer_ids(w);
        for (u32 i = 0; i < out.count; i++) {
            Piece p;
            p.name = ((const EntityName*)ecs_get(w, list[i], ids.entity_name))->name.value;
            p.model = asset_get_path(assets, ((const EcsModelRef*)ecs_get(w, list[i], ids.model_ref))->model.handle);
            p.material = asset_get_path(assets, ((const EcsMaterial*)ecs_get(w, list[i], ids.material))->material.handle);
            p.t = *(const WorldTransform*)ecs_get(w, list[i], ids.world);
            p.casts_shadow = ((const EcsVisibility*)ecs_get(w, list[i], ids.visibility))->casts_shadow;
            out.pieces.push_back(p);
        }
    });
    ecs_world_destroy(w);
    asset_system_destroy(assets);
    return out;
}

// FNV-1a over every piece's name, model path, material path and transform (position, rotation,
// scale), in build order.
u64 pieces_checksum(const std::vector<Piece>& pieces) {
    u64 h = fnv1a64_bytes("", 0);
    for (const Piece& p : pieces) {
        h = fnv1a64_continue(h, p.name.c_str(), p.name.size() + 1);
        h = fnv1a64_continue(h, p.model.c_str(), p.model.size() + 1);
        h = fnv1a64_continue(h, p.material.c_str(), p.material.size() + 1);
        const f32 t[10] = {p.t.position.x, p.t.position.y, p.t.position.z, p.t.rotation.x, p.t.rotation.y,
                           p.t.rotation.z, p.t.rotation.w, p.t.scale.x,   p.t.scale.y,   p.t.scale.z};
        h = fnv1a64_continue(h, t, sizeof t);
    }
    return h;
}

vec3 rotate(EcsQuat q, vec3 v) {
    const vec3 c = {q.y * v.z - q.z * v.y, q.z * v.x - q.x * v.z, q.x * v.y - q.y * v.x};
    const vec3 cc = {q.y * c.z - q.z * c.y, q.z * c.x - q.x * c.z, q.x * c.y - q.y * c.x};
    return vec3{v.x + 2.0f * (q.w * c.x + cc.x), v.y + 2.0f * (q.w * c.y + cc.y), v.z + 2.0f * (q.w * c.z + cc.z)};
}

// The asset system holds a piece's asset under its cooked path: the folder and name are the ones asked for.
bool names(const std::string& path, const char* folder_and_name) {
    return path.find(std::string("/") + folder_and_name + ".") != std::string::npos;
}

TEST(StageHighStone, BuildsItsPiecesInOrderAndTheirChecksumHolds) {
    const HighStoneBuild hs = build_high_stone(HIGH_STONE);
    ASSERT_EQ(hs.count, HIGH_STONE_PIECES);
    ASSERT_EQ(hs.pieces.size(), HIGH_STONE_PIECES);
    for (u32 i = 0; i < HIGH_STONE_PIECES; i++) EXPECT_EQ(hs.pieces[i].name, "Stage" + std::to_string(i));

    // The walkable top spans the floor (x -8.55657..8.55657); the basalt body reaches the floor bottom (-3).
    const Piece& top = hs.pieces[0];
    EXPECT_TRUE(names(top.model, "engine/primitives/cube/cube")) << top.model;
    EXPECT_TRUE(names(top.material, "vovurov/materials/stage_spire_obsidian")) << top.material;
    EXPECT_NEAR(top.t.position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(top.t.scale.x, 17.11314f, 1e-4f);
    EXPECT_EQ(top.casts_shadow, 1u);
    const Piece& body = hs.pieces[1];
    EXPECT_NEAR(body.t.position.y - 0.5f * body.t.scale.y, -3.0f, 1e-5f);
    EXPECT_NEAR(body.t.scale.y, 2.78f, 1e-5f);

    // Shadow casters: the top, the body, the trim, the keel and all fourteen spikes; nothing else.
    for (u32 i = 0; i < HIGH_STONE_PIECES; i++) {
        const bool caster = i <= 1 || (i >= 22 && i < FIRST_SPIRE);
        EXPECT_EQ(hs.pieces[i].casts_shadow, caster ? 1u : 0u) << i;
    }

    // A hanging spike keeps its base at the point it was given, whatever its tilt: half its height
    // from the centre, against its point (the cone's local +y, downward once turned).
    const struct {
        u32 piece;
        f32 x, y;
    } bases[] = {{26, 0.0f, -7.82f}, {27, -1.5f, -7.52f}, {29, -0.7f, -7.92f}, {30, 0.9f, -7.92f}};
    for (const auto& k : bases) {
        const Piece& s = hs.pieces[k.piece];
        EXPECT_TRUE(names(s.model, "engine/primitives/cone/cone")) << k.piece;
        const vec3 axis = rotate(s.t.rotation, vec3{0.0f, 0.5f * s.t.scale.y, 0.0f});
        EXPECT_LT(axis.y, 0.0f) << k.piece;
        EXPECT_NEAR(s.t.position.x - axis.x, k.x, 1e-4f) << k.piece;
        EXPECT_NEAR(s.t.position.y - axis.y, k.y, 1e-4f) << k.piece;
    }

    // The first far spire.
    const Piece& spire = hs.pieces[FIRST_SPIRE];
    EXPECT_TRUE(names(spire.material, "vovurov/materials/stage_spire_far"));
    EXPECT_NEAR(spire.t.position.x, -412.9f, 0.05f);
    EXPECT_NEAR(spire.t.position.y, -212.4f, 0.05f);
    EXPECT_NEAR(spire.t.position.z, -259.6f, 0.05f);
    EXPECT_NEAR(spire.t.scale.x, 24.18f, 0.01f);
    EXPECT_NEAR(spire.t.scale.y, 215.25f, 0.01f);

    // Each shard's base point, back from its upper cone, lies outside the window the fight is
    // seen against; the lower cone hangs from the same point.
    for (u32 i = FIRST_SHARD; i < HIGH_STONE_PIECES; i += 2) {
        const Piece& up = hs.pieces[i];
        const Piece& down = hs.pieces[i + 1];
        EXPECT_TRUE(names(up.material, "vovurov/materials/stage_spire_shard") && names(down.material, "vovurov/materials/stage_spire_shard"));
        const vec3 half = rotate(up.t.rotation, vec3{0.0f, 0.5f * up.t.scale.y, 0.0f});
        const vec3 p = {up.t.position.x - half.x, up.t.position.y - half.y, up.t.position.z - half.z};
        EXPECT_FALSE(fabsf(p.x) < 70.0f && p.y + 80.0f > 56.0f && p.y + 80.0f < 114.0f) << i;
        const vec3 tip = rotate(down.t.rotation, vec3{0.0f, 0.5f * down.t.scale.y, 0.0f});
        EXPECT_NEAR(down.t.position.x - tip.x, p.x, 1e-3f) << i;
        EXPECT_NEAR(down.t.position.y - tip.y, p.y, 1e-3f) << i;
        EXPECT_NEAR(down.t.position.z - tip.z, p.z, 1e-3f) << i;
    }

    // Any change to a piece's name, model, material or transform shows here.
    EXPECT_EQ(pieces_checksum(hs.pieces), 13833458853011658733ull);
}

TEST(StageHighStone, PlatformRowsAddNothing) {
    // Record 0 holds the main floor and three platforms: the same 152 pieces as the High Stone's own.
    i32 rows = 0;
    sim_stage_segments(0, &rows);
    ASSERT_GT(rows, 1);
    EXPECT_EQ(build_high_stone(0).count, HIGH_STONE_PIECES);
}

TEST(StageHighStone, SetsItsDuskSkyAndWarmSun) {
    const HighStoneBuild hs = build_high_stone(HIGH_STONE);
    StylizedSkyParams fresh;
    stylized_sky_params_defaults(&fresh);
    vovurov_sky_reset(&fresh);
    // Field numbers count from 1 in the record's order; every other field keeps the default.
    const struct {
        u32 field;
        f32 value;
    } set[] = {{4, 2.4f},   {5, 1.55f},  {6, 0.95f},  {11, 0.13f}, {12, 0.1f},  {13, 0.25f}, {14, 0.3f},
               {15, 0.21f}, {16, 0.35f}, {17, 0.54f}, {18, 0.37f}, {19, 0.3f},  {20, 0.22f}, {21, 0.16f},
               {22, 0.25f}, {24, 0.62f}, {25, 0.34f}, {30, 0.95f}, {31, 0.66f}, {32, 0.52f}, {33, 0.34f},
               {34, 0.24f}, {35, 0.38f}, {36, 0.0f},  {41, 0.22f}, {44, 0.0f},  {48, 0.42f}, {49, 0.3f},
               {50, 0.36f}, {51, 0.35f}};
    const f32* got = (const f32*)&hs.look.sky;
    const f32* def = (const f32*)&fresh;
    for (u32 f = 1; f <= 53; f++) {
        f32 want = def[f - 1];
        for (const auto& s : set)
            if (s.field == f) want = s.value;
        EXPECT_EQ(got[f - 1], want) << "field " << f;
    }
    EXPECT_EQ(hs.look.sun.color[0], 1.0f);
    EXPECT_EQ(hs.look.sun.color[1], 0.74f);
    EXPECT_EQ(hs.look.sun.color[2], 0.56f);
    EXPECT_EQ(hs.look.sun.color[3], 1.0f);
    EXPECT_EQ(hs.look.sun.intensity, 100000.0f);
}

}  // namespace

// The game started on stage 1 in a local match (no study, no practice) with both fighters at their
// start and no input; the match restarts once the scene has settled and the frame 200 frames later
// is shot, when the countdown and its banner are over and the fight camera holds still over the two
// idle fighters.
TEST(VovurovStagePictures, TheHighStoneBehindAnIdleLocalMatch) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv stage("VOVUROV_STAGE", "1");
    ScopedEnv picks("VOVUROV_PICKS", "1 4");
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv replay("VOVUROV_REPLAY", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("stage_high_stone_data").c_str());
    TestLogCapture log;
    picture_run(
        "stage_high_stone",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                EXPECT_EQ(game->screen, SCREEN_MATCH);
                EXPECT_EQ(game->stage, HIGH_STONE);
                match_start_local(game, 0);
            }
            return since == 200;
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->match.stage, HIGH_STONE);
            EXPECT_EQ(game->stage_built, (u32)HIGH_STONE + 1);
            EXPECT_EQ(game->stage_entity_count, HIGH_STONE_PIECES);
            picture_expect(shot, "stage_high_stone.png", 1);
        });
    EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, "The High Stone", HIGH_STONE_PIECES)))
        << log.text();
}
