// The game's start-up and frame on the main lane, and the screen updates that
// run the fixed ticks. Steps that draw or need a GPU device (renderer, scene,
// sky, stage pieces, fighter view, materials, UI, font, effects) are left out
// of a run without one; they come with their subsystems.
#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_camera.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/import/model_drop.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_env.h"
#include "src/vovurov/game/dropped_model.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/menu.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/os/os_file.h"
#include "src/vovurov/game/stage_view.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/ecs/ecs_query.h"
#include "src/vovurov/net/env_setting.h"
#include "src/vovurov/online/seal_client.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/sim_step.h"
#include "src/vovurov/view/view.h"
#include "src/vovurov/view/fight_camera.h"
#include "src/vovurov/view/fx.h"

// The build stops here when a member is added or resized until VOVUROV_GAME_SIZE is brought in
// line with the new size.
static_assert(sizeof(VovurovGame) == VOVUROV_GAME_SIZE, "VovurovGame is 201,080 bytes");
// Only the relative order is checked, not exact offsets. There are two separate chains, one from
// world to last_inputs and one from nettest to debug_hud, and nothing here ties last_inputs to
// nettest.
static_assert(offsetof(VovurovGame, world) == 0 && offsetof(VovurovGame, allocator) < offsetof(VovurovGame, clock) &&
                  offsetof(VovurovGame, clock) < offsetof(VovurovGame, match) &&
                  offsetof(VovurovGame, match) < offsetof(VovurovGame, last_inputs) &&
                  offsetof(VovurovGame, nettest) < offsetof(VovurovGame, netplay) &&
                  offsetof(VovurovGame, netplay) < offsetof(VovurovGame, seal) &&
                  offsetof(VovurovGame, seal) < offsetof(VovurovGame, recorder) &&
                  offsetof(VovurovGame, recorder) < offsetof(VovurovGame, screen) &&
                  offsetof(VovurovGame, screen) < offsetof(VovurovGame, picks) &&
                  offsetof(VovurovGame, picks) < offsetof(VovurovGame, profile) &&
                  offsetof(VovurovGame, profile) < offsetof(VovurovGame, cpu) &&
                  offsetof(VovurovGame, cpu) < offsetof(VovurovGame, debug_hud),
              "VovurovGame member order");

// The records come from the generated tables of the game's areas and of the gameplay blocks it links.
extern const TypeRecord reflect_type_CameraFirstPerson, reflect_type_CameraFollow, reflect_type_CameraOrbit,
    reflect_type_CameraShake, reflect_type_CameraShakeTuning, reflect_type_CharacterOneWay,
    reflect_type_CharacterSurface, reflect_type_CharacterTuning, reflect_type_VovurovKeyBinds,
    reflect_type_VovurovPadBinds, reflect_type_VovurovProfile, reflect_type_VovurovRecord,
    reflect_type_VovurovRecordChar, reflect_type_VovurovRecordFoe, reflect_type_VovurovReplayBlob,
    reflect_type_VovurovReplayInfo, reflect_type_VovurovReplayPlayer, reflect_type_VovurovSeal,
    reflect_type_VovurovSealReply, reflect_type_VovurovSettings, reflect_type_VovurovView, reflect_type_SurfaceGui,
    reflect_type_SurfaceGuiText, reflect_type_TestClock, reflect_type_WorldUi, reflect_type_WorldUiLabel,
    reflect_type_WorldUiPrompt;

// The table is static, so the returned pointer stays valid for the whole run and the caller must
// not free it. A new record needs both its extern declaration above and an entry here; the count
// follows from the array's size.
const TypeRecord* const* vovurov_type_records(u32* count) {
    static const TypeRecord* const types[] = {
        &reflect_type_CameraFirstPerson,
        &reflect_type_CameraFollow,
        &reflect_type_CameraOrbit,
        &reflect_type_CameraShake,
        &reflect_type_CameraShakeTuning,
        &reflect_type_CharacterOneWay,
        &reflect_type_CharacterSurface,
        &reflect_type_CharacterTuning,
        &reflect_type_VovurovKeyBinds,
        &reflect_type_VovurovPadBinds,
        &reflect_type_VovurovProfile,
        &reflect_type_VovurovRecord,
        &reflect_type_VovurovRecordChar,
        &reflect_type_VovurovRecordFoe,
        &reflect_type_VovurovReplayBlob,
        &reflect_type_VovurovReplayInfo,
        &reflect_type_VovurovReplayPlayer,
        &reflect_type_VovurovSeal,
        &reflect_type_VovurovSealReply,
        &reflect_type_VovurovSettings,
        &reflect_type_VovurovView,
        &reflect_type_SurfaceGui,
        &reflect_type_SurfaceGuiText,
        &reflect_type_TestClock,
        &reflect_type_WorldUi,
        &reflect_type_WorldUiLabel,
        &reflect_type_WorldUiPrompt,
    };
    *count = (u32)(sizeof types / sizeof types[0]);
    return types;
}

#define GAME_HUD_FLASH_SECONDS 0.3f

// Reads a leading decimal stage number and returns it, or -1 for null, for text without a leading
// digit and for a number outside the stages. " 3 " gives 3 with trailing 0, "2x" gives 2 with
// trailing 1, and "-1" gives -1 because a sign is not a digit. A caller that does not care about
// the rest passes null for trailing.
i32 game_stage_parse(const char* text, b32* trailing) {
    if (trailing) *trailing = 0;
    if (!text) return -1;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') text++;
    if (*text < '0' || *text > '9') return -1;
    u32 v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = v * 10u + (u32)(*text - '0');
        // Checked after each digit rather than after the loop, so v stays small and a very long
        // number is refused before it can wrap round in 32 bits. Leading zeros do no harm: "002"
        // is 2.
        if (v >= GAME_STAGE_COUNT) return -1;
    }
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') text++;
    // White space after the number has been skipped by now, so only other text counts as trailing.
    if (trailing) *trailing = *text != 0;
    return (i32)v;
}

// Returns -1 both when no setting is read and when its text is refused, so the caller has one test
// for "keep the stage as it is".
i32 game_env_stage() {
    char text[GAME_ENV_STAGE_CHARS];
    if (!env_setting_read("VOVUROV_STAGE", text, sizeof text)) return -1;
    b32 trailing = 0;
    const i32 stage = game_stage_parse(text, &trailing);
    // On this path vovurov_game_init leaves game->stage untouched. The "stage 0" told to the user
    // therefore relies on that member being zero beforehand.
    if (stage < 0) {
        env_setting_refused("VOVUROV_STAGE", text, "a stage 0-5", "stage 0");
    } else if (trailing) {
        // The leading digits are the stage ("2x" plays stage 2); what follows them is said, not read.
        char instead[16];
        format_to_bufferf(instead, sizeof instead, "stage %", stage);
        env_setting_refused("VOVUROV_STAGE", text, "a stage 0-5", instead);
    }
    return stage;
}

// The query and its terms are static, so the returned pointer outlives the call. There is one
// query for the whole process: a second call sets up the same object again, for the world it is
// given.
void* game_camera_query(EcsWorld* w) {
    static EcsQuery query;
    static const EcsTerm terms[] = {EcsIn(Camera)};
    ecs_camera_component(w);
    ecs_query_init(&query, w, terms, 1);
    ecs_query_register(&query);
    return &query;
}

// vovurov_game_init makes the query only with a GPU device, so callers must check game->gpu first
// or the assert fires.
const Camera* game_camera(const VovurovGame* game) {
    EcsQuery* q = (EcsQuery*)game->camera_query;
    QV_ASSERT_MSG(q, "ecs_query_get_singleton: NULL query");
    // Anything but exactly one camera gives null. That is the normal state in the first frames,
    // before the main scene has spawned, so callers must be ready to skip their work.
    if (ecs_query_count(q) != 1) return nullptr;
    return (const Camera*)ecs_query_get_singleton(q, ecs_camera_component(game->world));
}

// A text edit in the game's arena holding at most capacity - 1 bytes, as a text buffer of capacity
// bytes with its terminator would. A run without a UI makes them too: no screen meets a null edit.
static UITextEdit* game_text_edit(VovurovGame* game, u32 capacity) {
    UITextEdit* edit = (UITextEdit*)game->allocator.alloc(game->allocator.user, sizeof(UITextEdit), 16, 1);
    QV_ASSERT_MSG(edit, "vovurov_game_init: no memory for a text edit");
    ui_text_edit_init(edit, &game->allocator, capacity);
    edit->text.max_capacity = capacity - 1;
    return edit;
}

// The edits are made first, since the setting read below is put straight into callout_edit. The
// allocator must already be set up.
void game_text_edits_init(VovurovGame* game) {
    game->code_edit = game_text_edit(game, GAME_CODE_EDIT_BYTES);
    game->join_edit = game_text_edit(game, GAME_JOIN_EDIT_BYTES);
    game->callout_edit = game_text_edit(game, GAME_CALLOUT_EDIT_BYTES);
    // Read past what the field takes, so that a longer value is told, and shown with its cut mark.
    char wanted[OS_SETTING_PRINTABLE_BYTES];
    u32 n = os_getenv_head("VOVUROV_CALLOUT", wanted, sizeof wanted);
    if (n && os_setting_has_control(wanted)) {
        // A line feed or an escape in a one-line field: the field starts empty rather than hold it.
        env_setting_refused("VOVUROV_CALLOUT", wanted, GAME_CALLOUT_ENV_TEXT, GAME_CALLOUT_ENV_INSTEAD);
        // With n at 0 both later tests fail: nothing is reported as cut, and no text is set.
        n = 0;
    }
    // The first 31 characters, as many as the field's 31 bytes hold whole.
    u32 cut = os_setting_char_cut(wanted, GAME_ENV_CALLOUT_CHARS);
    // Two limits apply, characters first and then bytes. Thirty-one two-byte characters pass the
    // first but take 62 bytes, so the byte limit of 31 cuts them to 30 bytes, which is 15 whole
    // characters.
    const b32 in_bytes = cut > GAME_CALLOUT_EDIT_BYTES - 1;
    if (in_bytes) cut = os_setting_byte_cut(wanted, GAME_CALLOUT_EDIT_BYTES - 1);
    if (n > cut) {
        char taken[48];
        // A terminated copy of just the part that is kept, so that the message can count its
        // characters; cut itself is a number of bytes.
        char kept[OS_SETTING_PRINTABLE_BYTES];
        memcpy(kept, wanted, cut);
        kept[cut] = 0;
        format_to_bufferf(taken, sizeof taken, "its first % characters", os_setting_chars(kept));
        // The text and the number in it are both chosen by in_bytes and must change together, or
        // the message would name one limit with the other's unit.
        char most[32];
        format_to_bufferf(most, sizeof most, in_bytes ? OS_SETTING_TOO_LONG_BYTES_TEXT : ENV_SETTING_TOO_LONG_TEXT,
                          in_bytes ? GAME_CALLOUT_EDIT_BYTES - 1 : GAME_ENV_CALLOUT_CHARS);
        env_setting_refused("VOVUROV_CALLOUT", wanted, most, taken);
        n = cut;
    }
    if (n) ui_text_edit_set_text(game->callout_edit, (const u8*)wanted, n);
    game->mark_edit = game_text_edit(game, GAME_MARK_EDIT_BYTES);
}

// The UI system over the renderer, its resource "UISystem" and the game's font family (the UI's default family when its cooked data is missing).
static void game_ui_init(VovurovGame* game, AssetSystem* assets, u64 output_target) {
    UIInitDesc d = {};
    d.render_target = GpuRenderTarget{output_target};
    d.initial_glyphs = GAME_UI_GLYPHS;
    UISystem* ui = ui_create(&d, assets);
    game->ui = ui;
    ecs_resource_set(game->world, ecs_resource_declare(game->world, "UISystem"), ui);
    // The renderer must exist by now, which holds because vovurov_game_init starts it in its first
    // GPU step, well before the UI.
    ui_system_attach_to_renderer(ui, &ecs_renderer_get(game->world)->features);
    if (os_file_exists(GAME_FONT_COOKED)) {
        game->font = ui_load_family(ui, MENU_FONT_FAMILY);
    } else {
        game->font = 0;
        QV_WARN("vovurov", GAME_MSG_FONT_MISSING, GAME_FONT_COOKED);
    }
}

// Builds the game in order of dependence: arena, world, input and assets first, then what draws,
// then the match, and last the profile, session and first screen. The memory must come in zeroed,
// since a run without a GPU device does not set ui here, yet game_ui_frame tests it for null. app
// may be null; time and size are then 0.
void vovurov_game_init(VovurovGame* game, EngineContext* app, b32 gpu, u64 output_target) {
    game->gpu = gpu;
    const f32 elapsed = app ? app->time : 0.0f;
    Arena* arena = QV_ARENA_CREATE(GAME_ARENA_RESERVE, GAME_ARENA_COMMIT);
    arena->name = "game";
    arena_allocator(&game->allocator, arena);
    game->world = ecs_world_create(nullptr);
    ecs_resource_set(game->world, ecs_resource_declare(game->world, "AppMemory"), app);
    game->input = ecs_input_init(game->world);
    AssetSystemDesc asset_desc = {};
    dropped_model_asset_desc(&asset_desc);  // room for the textures of a dropped model
    AssetSystem* assets = ecs_asset_init(game->world, &asset_desc);
    // The asset system must come before the renderer, which is handed it in its description.
    if (gpu) {
        RendererInitDesc rd = {};
        rd.output_target = output_target;
        rd.output_width = app ? app->width : 0;
        rd.output_height = app ? app->height : 0;
        rd.assets = assets;
        // The stage is lit by a sun of daylight strength: auto exposure brings it to the screen.
        rd.exposure_enabled = 1;
        rd.bloom_enabled = 1;
        ecs_renderer_init(game->world, &rd);
    }
    // Models dropped on the window are imported, and with a GPU device spawned on the stage.
    dropped_model_init(game, assets, gpu ? ecs_renderer_get(game->world) : nullptr);
    ecs_transform_init(game->world, nullptr);
    fixed_clock_init(&game->clock, GAME_TICK_RATE, GAME_MAX_TICKS);
    if (gpu) {
        // The camera and the sun come with the main scene, spawned once its assets are ready.
        game->scene = (SceneSystem*)game->allocator.alloc(game->allocator.user, sizeof(SceneSystem), 16, 1);
        scene_init(game->scene, game->world, assets, &game->allocator);
        game->scene_slot = (u8)scene_load(game->scene, GAME_MAIN_SCENE);
        game->camera_query = game_camera_query(game->world);
        // sky_reserved is plain storage inside the game, used as a StylizedSkyParams, so it must
        // be large enough and aligned for that type.
        StylizedSkyParams* sky = (StylizedSkyParams*)game->sky_reserved;
        stylized_sky_params_defaults(sky);
        vovurov_sky_reset(sky);
        // Only the copy given to the renderer has env_intensity divided by intensity; the game's
        // own parameters keep the undivided value. An env_intensity of 0.6 with an intensity of 2
        // is handed over as 0.3. The intensity must not be zero here.
        StylizedSkyParams handed = *sky;
        handed.env_intensity = sky->env_intensity / sky->intensity;
        const RendererFeatureHandle h = renderer_stylized_sky_add(ecs_renderer_get(game->world), &game->allocator, &handed);
        QV_ASSERT_MSG(h != 0, STAGE_MSG_SKY_REFUSED);
        stage_sun_resources_init(game->world);
    }

    // The recorder, its buffers, the replay list and the duel record, named member by member.
    memset(&game->recorder, 0, sizeof game->recorder);
    game->recorded_round = 0;
    game->record_tab = 0;
    replay_recorder_init(&game->recorder, &game->allocator);

    game->practice = 1;
    const i32 stage = game_env_stage();
    if (stage >= 0) game->stage = stage;
    // Both practice and stage must be settled before this reset, as it takes them as arguments.
    sim_reset(&game->match, game->practice, game->stage);
    // game->camera holds two sets of six floats, each a position followed by a target. Both start
    // at (0, 3, 18) looking at (0, 2, 0). The view reads the second set, with the position at 6 to
    // 8 and the target at 9 to 11.
    const f32 camera[6] = {0.0f, 3.0f, 18.0f, 0.0f, 2.0f, 0.0f};
    memcpy(game->camera, camera, sizeof camera);
    memcpy(game->camera + 6, camera, sizeof camera);
    game->time = elapsed;
    game->costume[0] = 0;
    game->costume[1] = 1;
    const u32 view_id = ecs_resource_register(game->world, (u32)sizeof(FightSimView), 16, "FightSimView");
    FightSimView* view = (FightSimView*)ecs_resource_get_or_alloc(game->world, view_id);
    memset(view, 0, sizeof *view);
    // Seeding current with the reset match gives the first fight_sim_view_update a real frame
    // number to compare against.
    view->current = game->match;
    view->camera_position = vec3{game->camera[6], game->camera[7], game->camera[8]};
    view->camera_target = vec3{game->camera[9], game->camera[10], game->camera[11]};
    if (gpu) {
        // The entity array must be there before stage_build, which runs here for the first time
        // and again in every frame with a GPU device.
        game->stage_entities = game->allocator.alloc(game->allocator.user, STAGE_MAX_ENTITIES * sizeof(u64), 16, 1);
        stage_build(game);
        vovurov_view_init(game->world, assets, 0);
        vovurov_view_init(game->world, assets, 1);
        vovurov_fighter_materials_load(game, assets);
    }

    // Comes after the renderer and the asset system, both of which the UI is attached to.
    if (gpu) game_ui_init(game, assets, output_target);
    // Without a renderer the effects create nothing; their events then only set the shake.
    vovurov_fx_init(&game->fx, game->world, &game->allocator);
    vovurov_sfx_init(&game->sfx, gpu);
    netplay_setup(&game->netplay);
    game_text_edits_init(game);
    // The profile and the seal are loaded before their users below: the tag is taken from the
    // seal, the certificate check reads it, and the settings are applied from the profile.
    profile_load(&game->profile);
    seal_load(&game->seal);
    profile_tag_from_seal(game);
    seal_renew_if_due(&game->seal);
    NetplaySession* s = &game->netplay;
    if (s->state != NETPLAY_STATE_OFFLINE) {
        // A session by address needs no identity; one through the rendezvous service does.
        if (seal_has_valid_cert(&game->seal)) {
            s->identity = &game->seal;
        } else if (s->rendezvous_port != 0) {
            netplay_close(s);
        }
    }

    game->cpu_level = GAME_CPU_LEVEL_DEFAULT;
    settings_apply(game);
    settings_apply_fullscreen(&game->profile.settings);  // nothing without a window
    game->screen_fresh = 1;
    // The session's state is read again here rather than remembered, because the identity check
    // above may have closed the session.
    game->screen = s->state != NETPLAY_STATE_OFFLINE ? SCREEN_LOBBY : SCREEN_TITLE;
    // Picks given from outside act in two ways. In a session they are only handed over as this
    // player's choice and the lobby stays up; offline the game skips the title and starts the
    // match at once.
    if (vovurov_picks_read(game)) {
        if (s->state != NETPLAY_STATE_OFFLINE) {
            char tag[NETPLAY_TAG_CHARS + 1];
            session_tag(game, tag);
            netplay_set_choice(s, game->picks[0], game->costume[0], game->stage, tag);
        } else {
            game->screen = SCREEN_MATCH;
            match_start_picked(game);
        }
    }
    // Runs after the first screen and the picks are settled, so whatever it changes stands over
    // them.
    replay_env_play(game);
    QV_INFO("vovurov", GAME_MSG_INITIALIZED);
}

ModelDrop* game_model_drop(const VovurovGame* game) {
    if (!game->world) return nullptr;
    return (ModelDrop*)ecs_resource_get(game->world, ecs_resource_find(game->world, "ModelDrop"));
}

// Draws between ui_begin_frame and ui_finish_layout: the HUD first, then the current screen, then
// the challenge panel. The screen and the panel are called without a UI too, so they must cope
// with a null game->ui.
void game_ui_frame(VovurovGame* game, f32 dt) {
    UISystem* ui = (UISystem*)game->ui;
    if (ui) {
        ui_begin_frame(ui, game->input, dt);
        if (game->screen == SCREEN_MATCH || game->screen == SCREEN_NET_MATCH || game->screen == SCREEN_REPLAY) {
            hud_draw(game, game->time);
        }
    }
    screen_draw(game, game->input, dt);
    if (game->challenge_open && game->screen == SCREEN_MATCH) online_panel(game, game->input, dt);
    if (ui) ui_finish_layout(ui);
}

// Runs on every lane. The shared steps are called by all of them, while steps guarded by
// is_main_thread run on one, so a new step that touches game state needs that guard. Trails,
// sounds and UI read what vovurov_game_frame left behind, so that must run first.
void vovurov_game_ecs(VovurovGame* game, f32 dt) {
    EcsWorld* w = game->world;
    if (!w) return;
    if (game->ui) ui_fonts_render_lanes((UISystem*)game->ui);
    // The world and the effects get the capped time, so a long stall does not make them leap.
    // Sounds and UI below get the real dt.
    const f32 dt_c = dt < GAME_MAX_FRAME_SECONDS ? dt : GAME_MAX_FRAME_SECONDS;
    ecs_scope_begin(w);
    ecs_asset_update(w);
    // These systems are queued before ecs_flush_frame and by the main lane alone, so that each is
    // entered once per frame.
    if (game->gpu && is_main_thread()) vovurov_view_system_queue(w);
    if (is_main_thread()) fight_camera_system_queue(w);
    ecs_transform_update(w);
    // Cameras follow the game's own placement, not an entity's transform.
    const i32 no_camera_sync = 1;
    ecs_camera_update(w, &no_camera_sync);
    if (game->gpu) {
        ecs_renderer_update(w);
        if (is_main_thread()) stage_sun_systems_queue(w);
    }
    ecs_flush_frame(w, dt_c);
    ecs_scope_end(w);
    // Placed after the flush and the end of the scope, so that it follows the sun systems queued
    // above.
    if (game->gpu && is_main_thread()) stage_sky_sun_apply(game);
    if (is_main_thread()) {
        const FightSimView* view = (const FightSimView*)ecs_resource_get(w, ecs_resource_find(w, "FightSimView"));
        // Needs no GPU device. The previous and current states and alpha are those last written by
        // fight_sim_view_update.
        if (view) vovurov_trails_update(&game->fx, &view->previous, &view->current, view->alpha);
    }
    if (game->gpu && is_main_thread()) {
        const Camera* camera = game_camera(game);
        // Effects wait until the scene's camera is there, since they are updated for its view.
        if (camera) vovurov_fx_update(&game->fx, w, camera, dt_c);
    }
    if (is_main_thread()) vovurov_sfx_update(&game->sfx, dt);
    if (game->gpu && is_main_thread()) vovurov_colors_update(game);
    if (is_main_thread()) game_ui_frame(game, dt);
    // Every lane advances a dropped model's import; the main lane began it in the game frame.
    model_drop_tick(game_model_drop(game));
}

// Members not named here stay zero. The camera is kept as a pointer, so it must live as long as
// the description is in use.
RendererFrameDesc vovurov_frame_desc(const Camera* camera, f32 elapsed) {
    RendererFrameDesc f = {};
    f.camera = camera;
    f.clear_color[0] = 0.6f;
    f.clear_color[1] = 0.75f;
    f.clear_color[2] = 0.9f;
    f.clear_alpha = 1.0f;
    f.frame_time = elapsed;
    return f;
}

// Returns 1 when a frame was handed to the renderer and 0 when there was nothing to draw with,
// either no GPU device or no single camera yet. Without a device game_camera is not called at all,
// which keeps its assert quiet.
b32 vovurov_game_draw(VovurovGame* game, f32 elapsed) {
    Renderer* r = game->gpu ? ecs_renderer_get(game->world) : nullptr;
    const Camera* camera = r ? game_camera(game) : nullptr;
    if (!camera) return 0;
    const RendererFrameDesc f = vovurov_frame_desc(camera, elapsed);
    renderer_update(r, &f);
    return 1;
}

// One frame on the main lane: input, then the clock, then the screens that run the due ticks, then
// what the view shows of the result. Returns the number of ticks, which may be 0 in a short frame.
i32 vovurov_game_frame(VovurovGame* game, const InputFrame* input, f32 dt, f32 elapsed) {
    const f32 dt_c = dt < GAME_MAX_FRAME_SECONDS ? dt : GAME_MAX_FRAME_SECONDS;
    input_state_apply_events(game->input, input, elapsed);
    // Advanced with the capped time, so a long stall does not pile up ticks to catch up on.
    const i32 ticks = fixed_clock_advance(&game->clock, dt_c);
    vovurov_update_screens(game, game->input, ticks, dt_c);
    if (game->gpu) {
        // After the screens, so that a stage changed by them in this frame is also built in it.
        stage_build(game);
        stage_materials_refresh(game);
    }
    game->time = elapsed;
    // Must come before the view update, which copies the camera out of game->camera.
    fight_camera_frame(game, dt_c);
    if (game->world) {
        FightSimView* view = (FightSimView*)ecs_resource_get(game->world, ecs_resource_find(game->world, "FightSimView"));
        if (view) fight_sim_view_update(view, &game->match, ticks, fixed_clock_alpha(&game->clock), game->camera);
    }
    hud_flash_update(game->hud_damage, game->hud_flash, &game->match, dt);
    // Files dropped on the window: a model among them starts an import (ticked in vovurov_game_ecs);
    // a finished one is spawned.
    dropped_model_frame(game);
    return ticks;
}

// Keeps two match states for drawing, previous and current, with alpha to blend between them. The
// match itself is not changed; adjustments for display go into the copy.
void fight_sim_view_update(FightSimView* view, const MatchState* match, i32 ticks, f32 alpha, const f32 camera[12]) {
    MatchState next = *match;
    // previous becomes the state shown last, not the one a single tick back: when two ticks run in
    // one frame, from 10 to 12, the blend goes from 10 to 12. With no new frame and no ticks,
    // previous stays and only alpha moves on.
    if (view->current.frame != match->frame) {
        view->previous = view->current;
        // Saved before the loop below moves pose_clock, so that both clocks belong to the same
        // pair of states as previous and current.
        memcpy(view->pose_clock_prev, view->pose_clock, sizeof view->pose_clock);
    } else if (ticks > 0) {
        view->previous = next;  // reset to the same frame: nothing to blend from
        memcpy(view->pose_clock_prev, view->pose_clock, sizeof view->pose_clock);
    }
    view->alpha = alpha;
    for (i32 p = 0; p < 2; p++) {
        // The pose clock stands still while a fighter is in hitlag both in the last state and in
        // this one. If hitlag begins at frame 50 and is over at 56, the clock is set to 50, holds
        // there through 55 and then goes to 56.
        if (!(match->fighters[p].hitlag != 0 && view->current.fighters[p].hitlag != 0)) view->pose_clock[p] = match->frame;
        // A throw whose move turns negative while the action is still ACTION_THROW keeps the move
        // shown before. If current has move 2 and the match now says -1, the view stays at 2.
        if (next.fighters[p].action == ACTION_THROW && next.fighters[p].move < 0 &&
            view->current.fighters[p].action == ACTION_THROW) {
            next.fighters[p].move = view->current.fighters[p].move;
        }
    }
    // Must follow the loop, which still reads current as the state of the last update.
    view->current = next;
    view->camera_position = vec3{camera[6], camera[7], camera[8]};
    view->camera_target = vec3{camera[9], camera[10], camera[11]};
}

void hud_flash_update(i32 hud_damage[2], f32 hud_flash[2], const MatchState* match, f32 dt) {
    for (i32 p = 0; p < 2; p++) {
        // Damage is fixed point with 16 fraction bits, and the shift keeps the whole part: 12.5 is
        // stored as 819200 and gives 12.
        const i32 whole = match->fighters[p].damage >> 16;
        // Only a rise in the whole number starts a flash, so going from 12.5 to 12.9 does not. A
        // fall is stored without a flash, so after a reset to 0 the next hit is measured from 0.
        if (whole > hud_damage[p]) hud_flash[p] = GAME_HUD_FLASH_SECONDS;
        hud_damage[p] = whole;
        // The time is taken off in the same call that starts the flash: with a dt of 0.1 a new
        // flash is left at 0.2. It stops at 0 and does not go negative.
        const f32 flash = hud_flash[p] - dt;
        hud_flash[p] = flash > 0.0f ? flash : 0.0f;
    }
}
