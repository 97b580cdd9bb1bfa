// The Spectacle: its 418 pieces in their groups and places, its sky and sun and their reset by the
// next ground (in a world without a renderer, with an asset system that records the paths asked
// for); and its picture through the game's own frame, started on it by VOVUROV_STAGE.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/lib/json_parser.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/sim_step.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/scoped_env.h"
#include "tests/vovurov/game/ui_picture_support.h"

namespace {

const u32 kPieces = 418;
// Where the groups start, in the order the builder adds them.
const u32 kPlatformsAt = 33, kFloorAt = 45, kStandsAt = 47;

// A game block on stage 4 whose pieces load their assets by path (none is found: only the paths
// are looked at).
struct SpectacleGame {
    VovurovGame* game = (VovurovGame*)calloc(1, sizeof(VovurovGame));
    u64 list[STAGE_MAX_ENTITIES] = {};
    AssetSystem* assets;
    EcsRendererIds ids;
    explicit SpectacleGame(EcsWorld* w) {
        assets = ecs_asset_init(w, nullptr);
        ecs_transform_init(w, nullptr);
        ids = ecs_renderer_ids(w);
        game->world = w;
        game->stage_entities = list;
        sim_reset(&game->match, 1, 4);
    }
    ~SpectacleGame() { free(game); }
    const WorldTransform& at(u32 i) const { return *(const WorldTransform*)ecs_get(game->world, list[i], ids.world); }
    std::string material(u32 i) const {
        const EcsMaterial* m = (const EcsMaterial*)ecs_get(game->world, list[i], ids.material);
        const char* p = m ? asset_get_path(assets, m->material.handle) : nullptr;
        return p ? p : "";
    }
    std::string model(u32 i) const {
        const EcsModelRef* m = (const EcsModelRef*)ecs_get(game->world, list[i], ids.model_ref);
        const char* p = m ? asset_get_path(assets, m->model.handle) : nullptr;
        return p ? p : "";
    }
    b32 shadow(u32 i) const {
        return ((const EcsVisibility*)ecs_get(game->world, list[i], ids.visibility))->casts_shadow;
    }
    const StageSun& sun() const {
        return *(const StageSun*)ecs_resource_get(game->world, ecs_resource_find(game->world, "StageSun"));
    }
    // The game's sky as its 53 fields.
    std::vector<f32> sky() const {
        std::vector<f32> f(53);
        memcpy(f.data(), game->sky_reserved, sizeof(StylizedSkyParams));
        return f;
    }
};

std::string mat(const char* name) { return std::string("cooked/vovurov/materials/") + name + ".qva"; }
std::string prim(const char* shape) { return std::string("cooked/engine/primitives/") + shape + "/" + shape + ".qva"; }

bool has_prefix(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

TEST(StageSpectacle, FourHundredEighteenPiecesInTheirGroupsAndTheLogLine) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        SpectacleGame s(w);
        TestLogCapture log;
        stage_build(s.game);
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", qv_test_msg(STAGE_MSG_BUILT, "The Spectacle", kPieces))) << log.text();
        EXPECT_TRUE(log.has(LOG_INFO, "vovurov", "stage: The Spectacle (418 pieces)"));
        ASSERT_EQ(s.game->stage_entity_count, kPieces);
        EXPECT_EQ(s.game->stage_built, 5u);
        EXPECT_STREQ(((const EntityName*)ecs_get(w, s.list[417], s.ids.entity_name))->name.value, "Stage417");

        // The stage and its platforms cast shadows, nothing of the surroundings does.
        for (u32 i = 0; i < kPieces; i++) EXPECT_EQ(s.shadow(i), i < kFloorAt ? 1 : 0) << i;
        EXPECT_EQ(s.material(0), mat("stage_arena_deck"));
        EXPECT_NEAR(s.at(0).scale.x, 17.55f, 1e-4f);
        EXPECT_EQ(s.material(kPlatformsAt), mat("stage_arena_deck"));
        EXPECT_NEAR(s.at(kPlatformsAt).position.x, -4.0f, 1e-5f);
        EXPECT_NEAR(s.at(kPlatformsAt).position.y, 2.46f, 1e-5f);
        EXPECT_EQ(s.material(kFloorAt), mat("stage_arena_field"));
        EXPECT_EQ(s.model(kFloorAt + 1), prim("cylinder"));

        // The stands: 132 segments, 162 crowd blocks; then 36 banner pieces, 32 of the masts and
        // 9 of the scoreboard.
        u32 segments = 0, crowd = 0, calm = 0, i = kStandsAt;
        for (; i < kPieces && segments + crowd < 294; i++) {
            const std::string m = s.material(i);
            const WorldTransform& t = s.at(i);
            if (has_prefix(m, "cooked/vovurov/materials/stage_arena_crowd")) {
                crowd++;
                continue;
            }
            segments++;
            const f32 a = atan2f(t.position.x, -t.position.z);
            EXPECT_NEAR(t.rotation.y, sinf(-a * 0.5f), 1e-5f) << i << ": faces the centre";
            // A row's segment rises 2.3 above the one below it.
            const i32 row = (i32)lroundf((t.position.y + 28.0f) / 2.3f);
            if (m == mat("stage_arena_stand_calm")) {
                calm++;
                EXPECT_LE(row, 8) << i;
                EXPECT_LT(fabsf(a), 0.62f) << i;
            } else {
                EXPECT_EQ(m, mat(row % 2 ? "stage_arena_stand" : "stage_arena_riser")) << i;
                EXPECT_TRUE(row >= 9 || fabsf(a) >= 0.62f) << i;
            }
        }
        EXPECT_EQ(segments, 132u);
        EXPECT_EQ(crowd, 162u);
        EXPECT_GT(calm, 0u);
        EXPECT_EQ(i, kPieces - 36 - 32 - 9);
        EXPECT_EQ(s.material(i), mat("stage_arena_ribbon"));
        EXPECT_EQ(s.material(kPieces - 9), mat("stage_arena_tower"));
        EXPECT_EQ(s.material(kPieces - 8), mat("stage_arena_screen"));

        // Row 0's first segment and its one block of the first crowd.
        const WorldTransform& first = s.at(kStandsAt);
        EXPECT_NEAR(first.position.x, -42.72f, 0.01f);
        EXPECT_NEAR(first.position.y, -28.0f, 1e-5f);
        EXPECT_NEAR(first.position.z, -21.21f, 0.01f);
        EXPECT_NEAR(first.scale.x, 9.2187f, 1e-3f);
        EXPECT_EQ(s.material(kStandsAt), mat("stage_arena_riser"));
        EXPECT_EQ(s.material(kStandsAt + 1), mat("stage_arena_crowd_a"));
        EXPECT_NEAR(s.at(kStandsAt + 1).scale.x, 7.375f, 1e-3f);
        EXPECT_NEAR(s.at(kStandsAt + 1).position.y, -25.55f, 1e-5f);
        EXPECT_FALSE(has_prefix(s.material(kStandsAt + 2), "cooked/vovurov/materials/stage_arena_crowd"));
    });
    ecs_world_destroy(w);
}

// Every piece's name, model and material paths, transform (to a thousandth) and shadow flag.
u64 spectacle_checksum(const SpectacleGame& s) {
    u64 h = fnv1a64_cstr("spectacle");
    for (u32 i = 0; i < s.game->stage_entity_count; i++) {
        const EntityName* n = (const EntityName*)ecs_get(s.game->world, s.list[i], s.ids.entity_name);
        const std::string model = s.model(i), material = s.material(i);
        h = fnv1a64_continue(h, n->name.value, n->name.len);
        h = fnv1a64_continue(h, model.data(), model.size());
        h = fnv1a64_continue(h, material.data(), material.size());
        const WorldTransform& t = s.at(i);
        const f32 v[10] = {t.position.x, t.position.y, t.position.z, t.rotation.x, t.rotation.y,
                           t.rotation.z, t.rotation.w, t.scale.x,    t.scale.y,    t.scale.z};
        for (f32 x : v) {
            const i64 q = (i64)llroundf(x * 1000.0f);
            h = fnv1a64_continue(h, &q, sizeof q);
        }
        const u32 shadow = s.shadow(i);
        h = fnv1a64_continue(h, &shadow, sizeof shadow);
    }
    return h;
}

TEST(StageSpectacle, EveryPieceMatchesTheStoredChecksum) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        SpectacleGame s(w);
        stage_build(s.game);
        ASSERT_EQ(s.game->stage_entity_count, kPieces);
        EXPECT_EQ(spectacle_checksum(s), 0x38a682881a3e2539ull);
    });
    ecs_world_destroy(w);
}

// The game's default sky with the sun direction it had.
std::vector<f32> reset_sky(const VovurovGame* game) {
    StylizedSkyParams p;
    memcpy(&p, game->sky_reserved, sizeof p);
    vovurov_sky_reset(&p);
    std::vector<f32> f(53);
    memcpy(f.data(), &p, sizeof p);
    return f;
}

TEST(StageSpectacle, ItsSkyAndSunAndTheNextGroundsReset) {
    EcsWorld* w = run_world(1, [](EcsWorld* w, u32) {
        SpectacleGame s(w);
        StylizedSkyParams* sky = (StylizedSkyParams*)s.game->sky_reserved;
        sky->sun_direction[0] = 0.25f;
        sky->sun_direction[1] = 0.5f;
        sky->sun_direction[2] = -0.75f;
        const std::vector<f32> defaults = reset_sky(s.game);
        stage_build(s.game);

        // Field (from 1), value; a scale multiplies the default instead.
        const struct {
            u32 field;
            f32 value, scale;
        } set[] = {
            {4, 0.5f, 0},    {5, 0.52f, 0},   {6, 0.62f, 0},   {10, 0, 0.3f},   {11, 0.035f, 0}, {12, 0.04f, 0},
            {13, 0.12f, 0},  {14, 0.07f, 0},  {15, 0.075f, 0}, {16, 0.2f, 0},   {17, 0.24f, 0},  {18, 0.14f, 0},
            {19, 0.26f, 0},  {20, 0.05f, 0},  {21, 0.05f, 0},  {22, 0.1f, 0},   {23, 0.4f, 0},   {24, 0.22f, 0},
            {25, 0.35f, 0},  {26, 0, 0.4f},   {27, 0, 0.3f},   {28, 0, 0.3f},   {29, 0.6f, 0},   {30, 0.12f, 0},
            {31, 0.1f, 0},   {32, 0.2f, 0},   {33, 0.04f, 0},  {34, 0.04f, 0},  {35, 0.09f, 0},  {36, 0.0f, 0},
            {41, 0.0f, 0},   {44, 0.0f, 0},   {48, 0.08f, 0},  {49, 0.07f, 0},  {50, 0.16f, 0},  {51, 0.35f, 0},
            {53, 0, 2.2f},
        };
        std::vector<f32> want = defaults;
        for (const auto& c : set) want[c.field - 1] = c.scale != 0 ? defaults[c.field - 1] * c.scale : c.value;
        const std::vector<f32> got = s.sky();
        for (u32 f = 0; f < 53; f++) EXPECT_FLOAT_EQ(got[f], want[f]) << "field " << f + 1;
        EXPECT_NEAR(got[9], 0.54f, 1e-6f);
        EXPECT_NEAR(got[25], 0.18f, 1e-6f);
        EXPECT_NEAR(got[52], 2.2f, 1e-6f);
        EXPECT_EQ(got[0], 0.25f) << "the sun direction stays the light's";
        EXPECT_EQ(got[2], -0.75f);
        const StageSun sun = s.sun();
        EXPECT_EQ(sun.color[0], 0.9f);
        EXPECT_EQ(sun.color[1], 0.93f);
        EXPECT_EQ(sun.color[2], 1.0f);
        EXPECT_EQ(sun.color[3], 1.0f);
        EXPECT_EQ(sun.intensity, 125000.0f);

        // The Old Stone next: every field back to the default, field 53 from 2.2 to 1.0, its sun.
        s.game->match.stage = 0;
        stage_build(s.game);
        ASSERT_EQ(s.game->stage_entity_count, 52u);
        const std::vector<f32> back = s.sky();
        for (u32 f = 0; f < 53; f++) EXPECT_EQ(back[f], defaults[f]) << "field " << f + 1;
        EXPECT_EQ(back[52], 1.0f);
        const StageSun old = s.sun();
        EXPECT_EQ(old.color[0], 1.0f);
        EXPECT_EQ(old.color[1], 0.855f);
        EXPECT_EQ(old.color[2], 0.708f);
        EXPECT_EQ(old.color[3], 1.0f);
        EXPECT_EQ(old.intensity, 117356.296875f);
    });
    ecs_world_destroy(w);
}

// Started with VOVUROV_STAGE=4 the game's first build is the Spectacle. A local match on it, both
// fighters at their start and no input, four seconds after the scene settled, from the fight
// camera's place for two fighters at their start.
TEST(VovurovStagePictures, TheSpectacleUnderItsFloodlights) {
    if (!picture_window_tests_on()) GTEST_SKIP() << "set QV_GAME_WINDOW_TEST=1 (its ctest entry does; no X server)";
    ScopedEnv stage("VOVUROV_STAGE", "4");
    ScopedEnv picks("VOVUROV_PICKS", nullptr);
    ScopedEnv bot("VOVUROV_BOT", nullptr);
    ScopedEnv local("LOCALAPPDATA", qv_test_make_temp_dir("stage_spectacle_data").c_str());
    TestLogCapture log;
    picture_run(
        "stage_spectacle",
        [&](VovurovGame* game, InputFrame*, u32 since) {
            if (since == 0) {
                picture_local_duel_begin(game, 1);
            }
            return since == 240;  // the countdown's banner has gone
        },
        [&](VovurovGame* game, const GameFrameShot& shot) {
            EXPECT_EQ(game->screen, SCREEN_MATCH);
            EXPECT_EQ(game->match.stage, 4);
            EXPECT_EQ(game->stage_built, 5u);
            EXPECT_EQ(game->stage_entity_count, kPieces);
            picture_expect(shot, "stage_spectacle.png", 1);
        });
    std::vector<std::string> built;
    for (const std::string& m : log.messages()) {
        if (has_prefix(m, "stage: ")) built.push_back(m);
    }
    ASSERT_FALSE(built.empty()) << log.text();
    EXPECT_EQ(built[0], "stage: The Spectacle (418 pieces)");
    EXPECT_EQ(built.size(), 1u) << "the match on the same ground builds nothing";
}

}  // namespace
