// The game's state block and its front end: the module's start-up and frame,
// the local and online match drivers, the replay viewer's start-up run and the
// profile. The engine allocates the block (vovurov_state_size bytes, zeroed)
// and hands it to the game through the application context; nothing of the
// game lives in globals.
//
//   vovurov_game_init(g, ctx);    // once, main lane: arena, recorder, record, picks, replay
//   vovurov_game_frame(g, ctx);   // every frame, main lane: clock ticks, screens, match drivers
//
// Tests may also build a block by hand (zero-filled) and call the drivers:
//   VovurovGame* g = (VovurovGame*)calloc(1, sizeof(VovurovGame));
//   replay_recorder_init(&g->recorder, &allocator);
//   g->stage = 2; g->picks[0] = 3; g->picks[1] = 5; g->bot = 1; g->cpu_level = 2;
//   match_start_local(g, 0);      // a stock match, recorded
//
// Main lane only. In a run without a GPU device ("--headless") every drawing
// step is skipped; the match, the CPU, netplay, replays and the log lines run.
#pragma once

#include "qv/src/engine/fixed_clock.h"
#include "qv/src/engine/input.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/input/settings.h"
#include "src/vovurov/net/netplay_session.h"
#include "src/vovurov/net/nettest.h"
#include "src/vovurov/net/seal.h"
#include "src/vovurov/online/presence.h"
#include "src/vovurov/replay/replay.h"
#include "src/vovurov/sim/cpu_ai.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/view/fx.h"
#include "src/vovurov/game/sfx.h"

struct EngineContext;
struct UITextEdit;
struct EcsWorld;
struct ModelDrop;
struct Camera;
struct RendererFrameDesc;

// Seeds of the two CPU opponents: the clock in nanoseconds XOR this, and that plus 7919.
#define GAME_CPU_SEED_MIX 0x5ec0dd1eu
#define GAME_CPU_SEED_STEP 7919u
#define GAME_CPU_LEVEL_DEFAULT 1

#define VOVUROV_GAME_SIZE 201080u
#define GAME_ARENA_RESERVE (16u << 20)
#define GAME_ARENA_COMMIT (1u << 20)
#define GAME_TICK_RATE 60.0f
#define GAME_MAX_TICKS 4
#define GAME_MAX_FRAME_SECONDS 0.05f   // longer frames count as this much
#define GAME_STAGE_COUNT 6
#define GAME_CHARACTER_COUNT 7
#define GAME_COSTUME_COUNT 6
#define GAME_SUM_LOG_INTERVAL 600      // ticks between "sim: frame % checksum %" lines
#define GAME_DEMO_TICKS 600
#define GAME_DUMMY_MODES 6
#define GAME_REPLAY_SCRUB_TICKS 300    // a scrub step while the replay plays
#define GAME_ENV_WORDS_CHARS 64        // VOVUROV_PICKS, VOVUROV_BOT, VOVUROV_REPLAY: at most 63 characters
#define GAME_ENV_STAGE_CHARS 16        // VOVUROV_STAGE: at most 15 characters
#define GAME_ENV_INSTEAD_CHARS 192     // what a refused start-up setting says stands instead
#define GAME_MAIN_SCENE "vovurov/main.qvt"  // the camera and the sun
#define GAME_FONT_COOKED "cooked/vovurov/fonts/barlow_condensed/barlow_condensed.qva"
#define GAME_UI_GLYPHS 4096u               // the UI's first glyph capacity: the menus are text

// VovurovGame.screen
enum VovurovScreen : i32 {
    SCREEN_TITLE = 0,
    SCREEN_ONLINE = 1,
    SCREEN_LOBBY = 2,
    SCREEN_MATCH = 3,
    SCREEN_NET_MATCH = 4,
    SCREEN_SELECT = 5,
    SCREEN_RECORD = 6,
    SCREEN_REPLAY = 7,
    SCREEN_SETTINGS = 8,
    SCREEN_STAGES = 9,
};

// VovurovGame.dummy_mode: what player 2 does in practice rules.
enum DummyMode : i32 {
    DUMMY_HUMAN = 0,
    DUMMY_STAND = 1,
    DUMMY_SHIELD = 2,
    DUMMY_CROUCH = 3,
    DUMMY_JUMP = 4,
    DUMMY_DI_AWAY = 5,
};

// Messages of the game module (exact texts; tests compare against them).
#define GAME_MSG_INITIALIZED "vovurov initialized"
#define GAME_MSG_MATCH_START "match: % start"
#define GAME_MSG_STOP_KEPT "stop: %; the replay so far is kept in %"
#define GAME_MSG_STOP_NONE "stop: %; no replay kept: %"
#define GAME_STOP_NOT_RECORDING "no match was being recorded"
// In place of GAME_STOP_NOT_RECORDING while a replay is open: the one run to its verdict, or one
// still being watched.
#define GAME_STOP_VERIFIED "replay % was verified, not recorded"
#define GAME_STOP_PLAYING "replay % was being played, not recorded"
#define GAME_STOP_TOO_SHORT "the match had run no more than 120 ticks"
#define GAME_STOP_NOT_WRITTEN "it could not be written"
#define GAME_MSG_DEMO_START "demo: start, % scripted ticks"
#define GAME_MSG_DEMO_DONE "demo: done frame % checksum %"
#define GAME_MSG_DUMMY "dummy: P2 %"
#define GAME_MSG_NET_TEST_LINK "net test: link latency % +-% loss %"
#define GAME_MSG_FELL "second: P% fell at %% in %% frame %, % falls left"
#define GAME_MSG_SIM_CHECKSUM "sim: frame % checksum %"
#define GAME_MSG_REPLAY_PLAYING "replay: playing % (% frames)"
#define GAME_MSG_REPLAY_CHECKSUM "replay: frame % checksum %"
#define GAME_MSG_REPLAY_DRIFTED "replay: drifted at frame %: checksum % expected %"
#define GAME_MSG_REPLAY_END "replay: end frame % checksum % expected % %"
#define GAME_MSG_REPLAY_NO_REPLAY "replay: % names no replay"
#define GAME_MSG_REPLAY_NONE_NEWEST "replay: VOVUROV_REPLAY asks for the newest replay, and there is none"
// What VOVUROV_PICKS and VOVUROV_BOT must hold.
#define GAME_PICKS_ENV_TEXT "up to three words: player 1's fighter 0-6, player 2's fighter 0-6, a word beginning with 't' or 'l'"
#define GAME_PICKS_ENV_KEPT "player % keeps fighter %, its pick so far"
#define GAME_BOT_ALONE_ENV_TEXT "read without VOVUROV_PICKS"
#define GAME_BOT_ALONE_ENV_INSTEAD "no CPU player"
#define GAME_BOT_ENV_TEXT "a level 0-2, then 'b' or nothing"
// VOVUROV_PICKS's practice word beside VOVUROV_BOT.
#define GAME_PICKS_BOT_ENV_TEXT "a word beginning with 't' while VOVUROV_BOT is set (a CPU plays four-stock matches)"
#define GAME_PICKS_BOT_ENV_INSTEAD "a four-stock match"
// What VOVUROV_REPLAY must hold (its refusal names it).
#define GAME_REPLAY_ENV_TEXT "'l' or a replay's stamp, then 'c' or nothing"
#define GAME_REPLAY_STAMP_ENV_TEXT "a replay's stamp of at most 20 digits, below 18446744073709551616"
#define GAME_MSG_PROFILE_TAG_ENV "profile: tag % from VOVUROV_TAG"
#define GAME_MSG_PROFILE_TAG "profile: tag %"
#define GAME_MSG_PROFILE_NOT_SAVED "profile: not saved, VOVUROV_TAG is set"
#define GAME_MSG_PROFILE_SAVED "profile: saved to %"
#define GAME_MSG_PROFILE_SAVE_FAILED "profile: could not save %"
#define GAME_MSG_PROFILE_TAG_SEAL "profile: tag % from the seal"
#define GAME_MSG_PROFILE_DAMAGED "profile: % is damaged; kept as %; the profile starts from the defaults"
#define GAME_MSG_PROFILE_EMPTY "profile: % is empty; the profile starts from the defaults"
#define GAME_MSG_PROFILE_DAMAGED_NOT_KEPT \
    "profile: % is damaged and could not be moved aside; the profile starts from the defaults"
// WARN: a profile that parses but whose parts were not all read whole (cut short, a field name or
// value damaged): its path, where it was kept, the parts read whole and the parts that start from
// the defaults (profile_block_names: "tag", "settings" or its values by name, "keys_p1", "keys_p2",
// "pad_p1", "pad_p2", comma-separated).
#define GAME_MSG_PROFILE_PARTLY_READ "profile: % was not read whole; kept as %; kept: %; from the defaults: %"
#define GAME_MSG_PROFILE_PARTLY_READ_NOT_KEPT \
    "profile: % was not read whole and could not be moved aside; kept: %; from the defaults: %"
// What VOVUROV_TAG must hold (the setting's refusal names it).
// Assertion: the reference of a whole document, made once, could not be had.
#define GAME_MSG_PROFILE_COVERAGE "profile: the whole document's coverage could not be made"
// WARN, once at load: a folder stands where the profile file goes; the run keeps its profile in
// memory only.
#define GAME_MSG_PROFILE_FOLDER "profile: % is a folder, not a file; the profile starts from the defaults and is not saved"
#define GAME_TAG_FORM_TEXT "a tag (1-12 letters A-Z or digits, '#', three digits 100-999)"
#define GAME_MSG_FONT_MISSING "ui: % is missing; the menus use the default font family"

// The match as the presentation reads it (the ECS resource "FightSimView"): the newest state, the
// one a tick before, the pose clocks, the blend between them and the fight camera.
struct FightSimView {
    MatchState current;
    MatchState previous;
    u32 pose_clock[2];       // per player the match frame, held while the fighter stays in hitlag
    u32 pose_clock_prev[2];  // pose_clock as it was for previous
    f32 alpha;               // 0..1 from previous to current
    vec3 camera_position;
    vec3 camera_target;
};
static_assert(sizeof(FightSimView) == 1844, "FightSimView is 1,844 bytes");

// The profile: the player's tag and settings, kept in "profile.qvt".
QV_REFLECT() struct VovurovProfile {
    String32Bytes tag;  // name#digits; empty when the player has none
    VovurovSettings settings;
};

// VovurovGame.session_kind: how the duel now chosen was reached.
enum SessionKind : i32 {
    SESSION_KIND_NONE = 0,
    SESSION_KIND_CALL_OUT = 1,  // a direct challenge by tag
    SESSION_KIND_SEEK = 2,      // a duel sought through quick play or search
    SESSION_KIND_LOCAL = 3,     // at one machine: two players, the second or the study
};

// The frame's menu navigation (VovurovGame.menu_nav), read once per frame by menu_input_read.
struct MenuInput {
    i32 vertical;    // -1 up, +1 down, 0 none
    i32 horizontal;  // -1 left, +1 right, 0 none
    b32 confirm;
    b32 back;
    b32 start;          // a pad's Start went down
    b32 pointer_moved;  // the mouse moved
};

// One player's state on the fighter select.
struct SelectPlayer {
    f32 cursor_x, cursor_y;  // in the menu's layout space
    b32 holding;             // the token travels with the cursor
    f32 token_x, token_y;    // where the token was put down (its centre)
    i32 pick;                // -1 in hand, 0..6 a fighter, 7 "BY LOT"
    i32 swatch;              // costume colour 0..5
    b32 active;              // the player has stepped forward
};

#define LAB_REC_TICKS 1200  // a take holds 20 s a player

// The training lab's block, 22,248 bytes, zero when the study starts.
struct LabState {
    i32 on;              // the study runs
    i32 menu_open;       // the study menu is shown
    i32 menu_tab;
    i32 menu_row;
    i32 menu_stick;
    i32 cpu_behaviour;   // 0 HUMAN, 1 STAND, 2 SHIELD, 3 CROUCH, 4 JUMP
    i32 cpu_di;
    i32 cpu_tech;
    i32 after_hitstun;
    i32 out_of_shield;
    i32 cpu_percent;
    i32 your_percent;
    i32 info_panel;
    i32 actionable_flash;
    i32 has_saved;
    MatchState saved_state;
    i32 pending;
    i32 pending_ticks;
    i32 tech_pressed;
    i32 adv_attacker;    // -1 none
    i32 adv_on_shield;
    i32 adv_attacker_ready;
    i32 adv_defender_ready;
    i32 adv_done;
    i32 adv_frames;
    i32 combo_hits;
    i32 combo_damage;
    i32 combo_live;
    i32 landcancel_ok;
    i32 landcancel_tries;
    i32 landcancel_last;
    i32 idle_ticks[2];
    String64Bytes toast;
    f32 toast_time;
    i32 record_vovurov;  // 0 P1, 1 P2
    i32 loop_playback;
    i32 rec_mode;        // 0 idle, 1 recording, 2 playing
    i32 rec_frame;
    i32 rec_length[2];
    i32 take_ready;      // take_start holds the state every take and playback starts from
    MatchState take_start;
    VovurovInput rec_inputs[2][LAB_REC_TICKS];
    i32 dummy_hits;      // hits landed on P2 since the study began; seeds the RANDOM options
    i32 drill;           // 0 none, 1 LAND-CANCEL, 2 WAVEDASH, 3 LEDGEDASH, 4 TECH CHASE
    i32 drill_tries;
    i32 drill_successes;
    i32 drill_streak;
    i32 drill_best;
    i32 drill_last;      // 1 success, -1 failure, 0 none yet
    String64Bytes drill_message;
    i32 drill_reset;     // ticks until the drill's start state is restored; 0 none pending
    i32 drill_armed;
    i32 drill_count;
    i32 drill_mark;
    i32 drill_mark2;
    i32 drill_x;
    MatchState drill_start;
};
static_assert(sizeof(LabState) == 22248, "LabState is 22,248 bytes");

// Bytes the menu fields took from the reserved tail (menu_nav grew from 32 to 24 + 8 bytes and
// select_players from one word to two records).
#define GAME_MENU_GROWTH (2u * sizeof(SelectPlayer) - 4u)

// Bytes the sound state took from the reserved tail (it held 256 bytes before), and the bytes the
// scene system's record gave back when it moved to the game's arena (its slot held 256 bytes).
#define GAME_SFX_GROWTH (sizeof(VovurovSfx) - 256u)
#define GAME_SCENE_SAVING (256u - sizeof(SceneSystem*))
// The replay list's count, beside the record tab.
#define GAME_RECORD_GROWTH 4u

// The whole game, VOVUROV_GAME_SIZE bytes, zero at start. Members in the game's fixed order; the
// storage of subsystems that this build does not run yet (the rest of the training lab, the
// text edits) is kept as reserved bytes at their places so that the order and the size stay
// fixed.
struct VovurovGame {
    EcsWorld* world;               // the ECS world (the input and asset modules, transforms)
    Allocator allocator;           // over the game's own arena; long-lived buffers come from it
    SceneSystem* scene;            // the scene system of the game's scenes (a GPU run's only; in the arena)
    u8 scene_slot;                 // the slot of "vovurov/main.qvt"
    void* ui;                      // the UI system; null without a GPU device
    u64 font;
    void* camera_query;
    FixedClock clock;              // 60 ticks per second, at most 4 a frame
    u8 sky_reserved[212];          // the stylized sky's parameters
    MatchState match;              // the live match
    VovurovInputFrame last_inputs; // both players' inputs of the last tick the local driver stepped
    f32 camera[12];                // the fight camera: eye, target, then both with the shake
    f32 time;                      // elapsed seconds
    u32 demo_tick;                 // 0 no demo, else the 1-based tick of the demo
    b32 step_mode;                 // frame-stepping debug mode
    b32 practice;                  // practice rules (no countdown, no timer, stocks refill)
    VovurovFx fx;                  // hit effects, trails and the camera shake
    VovurovSfx sfx;                // synthesized sounds
    NetTest nettest;               // the network test; its first word is the mode
    NetplaySession netplay;        // the online session
    NameCheck namecheck;           // checks a tag with the rendezvous service
    NameCheck challenge_check;     // checks the tag the other party announced
    PresenceClient presence;
    VovurovSealState seal;         // the online identity
    ReplayRecorder recorder;       // recording, the loaded replay and its viewer, the duel record
    u32 recorded_round;            // the netplay round the running recording belongs to
    u32 replay_count;              // rows of recorder.list that the record browser shows
    i32 record_tab;                // the record browser's open tab: 0 DUELS, 1 THOSE MET, 2 THE VOVUROVS
    i32 screen;                    // VovurovScreen
    i32 prev_screen;
    i32 online_mode;
    f32 menu_time;
    String32Bytes lobby_label;
    String64Bytes toast;
    f32 toast_timer;
    i32 menu_cursor;
    i32 pad_mode;                  // 1 when the last menu input came from a pad
    f32 screen_time;               // seconds on the current screen
    MenuInput menu_nav;            // this frame's menu navigation
    i32 nav_stick_last[2];         // the last vertical and horizontal stick steps (edge detection)
    b32 title_play_open;           // the title shows its play list (the duel sub-menu)
    f32 menu_anim;                 // start time of the current list's entry animation
    b32 screen_fresh;
    SelectPlayer select_players[2];
    i32 session_kind;              // SESSION_KIND_*
    i32 picks[2];                  // each player's character, 0..6
    i32 stage;                     // 0..5
    u32 stage_built;
    void* stage_entities;
    u32 stage_entity_count;
    i32 costume[2];                // each player's costume, 0..5
    i32 costume_applied[2];
    u64 vovurov_materials[6];
    i32 proj_character_applied[2];
    b32 paused;
    b32 input_hold[2];             // per player: ignore buttons until all are released
    b32 seal_mismatch;
    const char* screen_message;
    VovurovProfile profile;
    // The text edits live in the game's arena (made at start-up); their 256 bytes of the block
    // keep the pointers.
    UITextEdit* callout_edit;      // the wanted tag of a direct challenge, preset from VOVUROV_CALLOUT
    UITextEdit* mark_edit;         // the mark typed at sign-in or rename
    b32 duel_pending;              // a duel kind waits for the sign-in (session_kind)
    b32 mark_form_open;            // SCREEN_ONLINE shows the mark form instead of the call-out
    b32 mark_required;             // the mark form was opened by a session start without a seal
    u8 edit_reserved[96 - 2 * sizeof(UITextEdit*) - 3 * sizeof(b32)];
    b32 challenge_open;            // the connection panel is open over a local match
    UITextEdit* code_edit;         // the connection panel's match code
    UITextEdit* join_edit;         // the connection panel's host address
    u8 panel_edit_reserved[160 - 2 * sizeof(UITextEdit*)];
    i32 dummy_mode;                // DummyMode
    LabState lab;                  // the training lab
    b32 bot;                       // a CPU plays player 2
    i32 cpu_level;                 // 0..2; anything else plays as 1
    b32 bot_both;                  // the CPU plays player 1 as well
    CpuOpponent cpu[2];            // one per player index
    b32 pause_settings_open;       // the settings are open over the pause overlay
    i32 settings_cursor;           // the settings' row
    i32 bind_tab;                  // the binding editor's tab
    i32 rebind_slot;               // the slot waiting for a key, -1 none
    b32 rebind_armed;
    b32 settings_dirty;            // the settings changed since the profile was written
    u32 settings_reserved[3];
    i32 hud_damage[2];
    f32 hud_flash[2];
    b32 debug_hud;
    InputState* input;             // the input state the game reads: the world's "InputSystem"
    b32 gpu;                       // a GPU device is present: the drawing steps run
    b32 stage_materials_pending;   // the stage's materials wait for their assets and instances
    b32 stop_told;                 // the run's stop was logged
    u8 reserved_tail[VOVUROV_GAME_SIZE - 198952u + GAME_SCENE_SAVING - GAME_MENU_GROWTH - GAME_SFX_GROWTH -
                     GAME_RECORD_GROWTH - sizeof(b32)];
};

// ---------------------------------------------------------------------------
// Module

// Builds the game in a zeroed block (main lane): arena, ECS world with its input, asset and
// transform modules ("AppMemory" := app), clock, recorder, duel record, stage, match, netplay,
// profile, identity, picks, the replay named by VOVUROV_REPLAY; logs "vovurov initialized".
// gpu: a GPU device is present; the renderer draws into the swap chain, or into output_target (a
// GpuRenderTarget id of the application context's size) when one is given.
void vovurov_game_init(VovurovGame* game, EngineContext* app, b32 gpu, u64 output_target = 0);
// The game's reflected records as one table, in the game's order (the gameplay blocks' camera,
// character, surface, test-clock and world-UI records among the game's own); sets *count (27).
const TypeRecord* const* vovurov_type_records(u32* count);
// Publishes the match to the presentation after a frame that ran ticks ticks: previous follows
// current (or the reset state when the match restarted on the same frame), pose clocks hold through
// hitlag, a throw keeps its move, and the camera's current eye and target (camera[6..11]) are copied.
void fight_sim_view_update(FightSimView* view, const MatchState* match, i32 ticks, f32 alpha, const f32 camera[12]);
// Damage flashes: a rise of the whole damage percent starts a 0.3 s flash; flashes count down by dt.
void hud_flash_update(i32 hud_damage[2], f32 hud_flash[2], const MatchState* match, f32 dt);
// The frame's ECS schedule, on every lane together: asset and transform systems, one flush; then
// the running import of a dropped model.
void vovurov_game_ecs(VovurovGame* game, f32 dt);
// One frame on the main lane: input, fixed ticks, screens and match drivers, damage flashes, and a
// model dropped on the window begins its import. Returns the ticks run.
i32 vovurov_game_frame(VovurovGame* game, const InputFrame* input, f32 dt, f32 elapsed);
// The frame's UI on the main lane: begins the UI frame, the HUD on the match screens, the screen's
// own UI with the toast and the dip, and lays it out for the renderer. Only the screen time runs
// without a UI system.
void game_ui_frame(VovurovGame* game, f32 dt);
// The frame the game draws: through camera, over the sky-blue clear colour, at the elapsed time.
RendererFrameDesc vovurov_frame_desc(const Camera* camera, f32 elapsed);
// Every lane: updates and draws the renderer with the world's camera, the sky-blue clear colour
// and the elapsed time; nothing without a GPU device or a camera. 1 when it drew.
b32 vovurov_game_draw(VovurovGame* game, f32 elapsed);
// Ends the match on a quit: stops the recording (kept when over 120 ticks) and leaves an online
// session (the other player is told). Nothing when no match runs. The first call logs why the run
// stops (reason: the engine's words for it) and the replay kept, or why none was.
void game_end_on_quit(VovurovGame* game, const char* reason);
// The drop handler in the world ("ModelDrop"); null without a world.
ModelDrop* game_model_drop(const VovurovGame* game);
// VOVUROV_STAGE as a stage index, or -1 when unset or not taken (refused in one warning).
i32 game_env_stage();
// A stage index from text: the digits after leading white space, below 6 ("2x" is 2); -1 for
// anything else ("x", "6", "-1"). *trailing (may be null) says whether anything but white space
// followed the digits.
i32 game_stage_parse(const char* text, b32* trailing);
// The static query over Camera (one term, read), built for world.
void* game_camera_query(EcsWorld* world);
// The world's single camera, or null when there is none (the frame then draws nothing). A missing
// camera_query is fatal.
const Camera* game_camera(const VovurovGame* game);

// ---------------------------------------------------------------------------
// Local match driver

// Starts a local match in mode (0 a recorded stock match, else endless and unrecorded): stops a
// running recording (saved when longer than 120 ticks), resets the match on the stage pick with both
// character picks, resets both CPU opponents when one is enabled, and begins the recording.
void match_start_local(VovurovGame* game, i32 mode);
// Resets the live match to the start of the loaded replay and applies its costumes.
void replay_rewind(VovurovGame* game);
// Runs ticks (0..4) of the local match with the debug keys, or hands them to the online driver.
void match_tick_local(VovurovGame* game, const InputState* input, i32 ticks);
// Starts a local match from the menus.
void match_begin_local(VovurovGame* game);
// Starts the match the picks chose (the menus' or the start-up's) and logs "match: % start" with its kind.
void match_start_picked(VovurovGame* game);
// Reads VOVUROV_PICKS and VOVUROV_BOT; 1 when VOVUROV_PICKS was set and not empty.
b32 vovurov_picks_read(VovurovGame* game);
// "human", "stand", "shield", "crouch", "jump", "DI away"; "?" beyond.
const char* dummy_mode_name(i32 mode);
// The name a local match records for a CPU side, "second, " and the level's name, into out.
void local_cpu_name(char* out, u32 capacity, i32 level);
// The CPU level (0..2) a recorded name gives its side, -1 when the name is no CPU's: a player's tag
// never holds a comma, so a local replay tells its seconds from its players by name alone.
i32 local_cpu_level_of(const char* name);

// ---------------------------------------------------------------------------
// Online match driver

// Runs ticks (0..4) of the online match through the rollback session; one recording per round.
void match_tick_online(VovurovGame* game, const InputState* input, i32 ticks);
// The other player's name for the replay: the peer's checked or trusted tag, the tag called out
// (online_mode 1, lobby_label), or "A STRANGER".
const char* replay_player_name(const VovurovGame* game);
// A player's name in an online match: the profile's tag (or "YOU") for the local player, else
// replay_player_name.
const char* online_player_name(const VovurovGame* game, i32 player);

// ---------------------------------------------------------------------------
// Replay viewer

// Loads the replay of stamp into the recorder and opens the viewer; 0 when it cannot be loaded.
b32 replay_play(VovurovGame* game, u64 stamp);
// Plays one frame of the loaded replay, logs periodic checksums, the first drift and the end.
void replay_play_tick(VovurovGame* game, b32 effects);
// VOVUROV_REPLAY as read at start-up: which replay, and whether to run it through at once.
enum ReplayEnvKind : i32 {
    REPLAY_ENV_NONE = 0,    // unset, or refused
    REPLAY_ENV_NEWEST = 1,  // "l": the newest replay file there is
    REPLAY_ENV_STAMP = 2,   // the replay of stamp
};
struct ReplayEnvChoice {
    i32 kind;  // ReplayEnvKind
    u64 stamp;
    b32 run_through;  // word 2 'c'
};
// Reads VOVUROV_REPLAY ("l" the newest, else a stamp; word 2 'c': run through) into *choice, each
// value not taken as it stands said once; reads no file and plays nothing. A stamp beyond 64 bits
// names no replay: it is logged and the choice is none.
void replay_env_read(ReplayEnvChoice* choice);
// Plays the replay VOVUROV_REPLAY names (replay_env_read); run through, to the end now, before the
// first frame is drawn, the viewer then showing its end.
void replay_env_play(VovurovGame* game);
// The viewer's per-frame controls and playback on SCREEN_REPLAY: back (Escape, B), restart (R, Y),
// play/pause (Space or Enter, A or Start), scrub (Right/Left, d-pad: 1 tick paused, 5 s playing),
// speed (Up/Down, d-pad); then the ticks at the chosen speed.
void replay_view_tick(VovurovGame* game, const InputState* input, i32 ticks);
// Loads the replay rows and enters SCREEN_RECORD.
void record_open(VovurovGame* game);
// record_open with the mark on the DUELS row of the replay of stamp (the first row when none is).
void record_open_at(VovurovGame* game, u64 stamp);
// The viewer's UI on SCREEN_REPLAY (inside the UI frame; nothing without a UI system): the
// "ReplayTimeline" bar of the played share, the "ReplayPanel" with the state, time, frame and
// faithfulness lines, and the "ReplayHints" key hints.
void replay_timeline_draw(VovurovGame* game);

// ---------------------------------------------------------------------------
// Profile

// Fills the profile from "profile.qvt": defaults for a missing or unparsable file or another
// settings version (an unparsable file is moved aside with a WARN); volumes are kept to 0..10 and
// binds outside the key and pad codes become unbound. VOVUROV_TAG replaces the tag when it holds a
// tag; any other value is refused with a WARN and the profile's tag stands.
void profile_load(VovurovProfile* profile);
// Parses a profile document into profile with the same rules (no environment); 0 when it did not parse.
b32 profile_parse(const char* text, u32 length, VovurovProfile* profile);
// Writes the profile (replacing the file whole); nothing when VOVUROV_TAG holds a tag. 1 when written.
b32 profile_save(const VovurovProfile* profile);
// Adopts the identity's tag when its certificate is valid and the tag differs, and saves the profile.
void profile_tag_from_seal(VovurovGame* game);
// One player's default key or pad binds.
void key_binds_default(VovurovSettings* settings, i32 player);
void pad_binds_default(VovurovSettings* settings, i32 player);

// ---------------------------------------------------------------------------
// Settings applied

// Pushes the profile's settings into the running game: the mixer's master, effects and menu bus
// gains (the master held at 0 while the sounds are muted) and the recording's gains, the effects'
// shake scale and hit flash. At start-up after the profile is loaded, and after every change.
void settings_apply(VovurovGame* game);
// A volume level 0..10 as a gain: level * level / 100 (10 is 1, 5 is 0.25).
f32 volume_gain(i32 level);
