// The engine's process entry, start-up, frame loop and shutdown.
//
// The game module supplies its configuration record and four entry points;
// the engine does the rest:
//
//   extern const QvAppConfig qv_app_config = {"Tollbrand", 0, 0, 0, -1.0f, ...};
//   void vovurov_register_types() { type_table_register(...); }
//   u64  vovurov_state_size() { return sizeof(MyGame); }
//   void vovurov_init(EngineContext* ctx)  { ... }   // every frame lane, between two barriers
//   void vovurov_frame(EngineContext* ctx) { ... }   // every frame lane, every frame
//
//   int main(int argc, char** argv) { return qv_main(argc, argv); }   // never returns normally
//
// qv_main reads the configuration and the command line, runs qv_engine_init,
// applies the remaining options and enters the main loop, which ends the process
// itself (exit code 0 for a normal quit, 1 when the run stopped on a failure).
//
// Lanes: the main thread is lane 0. Lanes 1 .. lanes-1 run vovurov_init once and
// vovurov_frame every frame between the same two all-lane barriers as the main
// thread; the threads past the lane count only serve wide lane scopes.
#pragma once

#include "qv/src/engine/input.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/lane_plan.h"

// Messages of qv_engine.cpp (exact texts; tests compare against them).
#define QV_ENGINE_MSG_SYSTEM_REGISTER_NO_ENGINE "qv_engine_system_register: no engine context"
#define QV_ENGINE_MSG_SYSTEM_REGISTRY_FULL "engine system registry full (% slots)"
#define QV_ENGINE_MSG_INIT_LANE_THREAD_DID "qv_engine_init: lane thread % did not start"
#define QV_ENGINE_MSG_CONTENT_DIR "cooked data from %"
#define QV_ENGINE_MSG_RENDER_DPR_DEVICE_MAX "render dpr capped: device % -> % (max_dpr %, max_pixels %)"
#define QV_ENGINE_MSG_STARTING_LANES_THREADS "Starting with % lanes of % threads"
#define QV_ENGINE_MSG_INIT_COULD_NOT_ALLOCATE "qv_engine_init: could not allocate the game state block (% bytes)"
#define QV_ENGINE_MSG_REPLAY_RESIZING "input replay: resizing % by % -> % by % to match recording"
#define QV_ENGINE_MSG_REPLAY_OTHER_LANE_COUNT \
    "input replay: recorded on % lanes, running on % — work splits differ and the replay may diverge"
#define QV_ENGINE_MSG_REPLAY_ENDED_QUITTING "input replay: stream ended, quitting"
#define QV_ENGINE_MSG_REPLAY_UNREADABLE_QUITTING "input replay: no stream to replay, quitting"
#define QV_ENGINE_MSG_REPLAY_ENDED_LIVE_INPUT "input replay: stream ended, live input resumed"
#define QV_ENGINE_MSG_DEVICE_LOST "gpu device lost — shutting down. see gpu device-lost log above"


struct ThreadContext;

#define QV_ENGINE_MAX_SYSTEMS 64
// The headless frame period once a headless mode is chosen, and the windowed default.
#define QV_HEADLESS_FRAME_MS 100.0f
#define QV_DEFAULT_FRAME_MS 16.667f
// The engine's own title and logical client size, before the configuration is applied.
#define QV_DEFAULT_TITLE "QV"
#define QV_DEFAULT_WIDTH 1280u
#define QV_DEFAULT_HEIGHT 720u
// What the process entry reserves for each of a lane's two temporary arenas.
#define QV_ENTRY_TEMP_ARENA_RESERVE 0x20000000u
// What start-up reserves when neither the configuration nor the init record gives a size.
#define QV_DEFAULT_TEMP_ARENA_RESERVE 0x4000000u
#define QV_TEMP_ARENA_COMMIT 0x10000u

// Headless modes.
#define QV_HEADLESS_OFF 0        // a window and a GPU device
#define QV_HEADLESS_NO_WINDOW 1  // no window, but a GPU device
#define QV_HEADLESS_NO_GPU 2     // neither ("--headless")

// QvAppConfig.app_kind: the engine's studio application; any other value is a game.
#define QV_APP_KIND_STUDIO 1

// The game's compiled-in configuration; the engine only reads it. Zero fields keep the defaults.
struct QvAppConfig {
    const char* title;     // window and crash-report title; null = default "QV"
    i32 width;             // logical client size, used when > 0; 0 = default 1280 x 720
    i32 height;
    i32 vsync;             // 0 = default on; 1 on, other values off
    f32 headless_frame_ms;  // headless frame period when non-zero; not positive = no throttling
    i32 headless;          // a QV_HEADLESS_* mode
    const char* headless_arg;  // a further word that selects QV_HEADLESS_NO_GPU; null for none
    i32 max_textures;      // GPU texture capacity; 0 = default the GPU layer's 512
    i32 max_buffers;       // GPU buffer capacity; 0 = default 2048
    i32 lanes;             // lane count; 0 = default automatic
    u32 temp_arena_reserve;  // bytes per temporary arena; 0 = default the init record's
    i32 max_anisotropy;    // 0 = default 8 (4 on a mobile platform), at most 16
    i32 frames_in_flight;  // 1..3; 0 = default 3, and more than 3 means 3
    i32 frame_pacing;      // 1 = steady pacing after every present of a windowed run
    i32 app_kind;          // QV_APP_KIND_STUDIO, anything else a game
    f32 max_dpr;           // cap on the render pixel ratio; not positive = none
    u32 max_pixels;        // cap on the rendered pixel count; 0 = none
};

// Defined by the game module.
extern const QvAppConfig qv_app_config;

// What the process entry hands to qv_engine_init.
struct QvEngineInitDesc {
    void* window;       // null when headless
    void* native_view;  // a second native surface handle; null here
    u32 width;          // logical client size
    u32 height;
    f32 dpr;            // device pixel ratio (1.0 headless)
    f32 safe_area[4];   // safe-area insets
    i32 vsync;          // 1 on, 0 off
    u32 temp_arena_reserve;  // bytes per temporary arena, unless the configuration gives them; 0 = default 64 MiB
    i32 headless;       // QV_HEADLESS_* mode
    i32 max_textures;
    i32 max_buffers;
    void* state_block;  // a game state block the host provides; null = default: start-up allocates one
};

// The init record as start-up uses it: temp_arena_reserve is the configuration's when set
// (qv_app_config), else desc's, else QV_DEFAULT_TEMP_ARENA_RESERVE. Other fields as given.
QvEngineInitDesc qv_engine_init_desc_defaults(const QvEngineInitDesc* desc);

// One slot of the engine system registry: a system's state record found by its type name.
struct EngineSystemSlot {
    u32 type_hash;  // FNV-1a 32 of the type name
    void* system;
};

// The record every frame hands to the game; engine modules reach it through qv_engine_context.
struct EngineContext {
    f32 dt;      // this frame's step in seconds (the recorded one while a replay runs)
    f32 time;    // sum of all frames' dt
    u32 frame;   // frames completed
    u32 width;   // logical client size
    u32 height;
    f32 dpr;     // render pixel ratio, after the cap
    f32 safe_area[4];  // insets of the last resize, stored pairwise swapped
    InputFrame input;  // this frame's input snapshot
    void* state;       // the game's state block
    u64 state_size;
    void* native_view;
    EngineSystemSlot systems[QV_ENGINE_MAX_SYSTEMS];
    u32 system_count;
};

// Engine-wide values, set up by start-up and used by the frame, the main loop and the window,
// gamepad, screenshot and statistics layers. Main thread unless a field says otherwise.
struct QvEngineState {
    i32 running;        // the loop and frames go on while set
    i32 lanes_active = 1;  // copied from running before each frame; 0 skips the frame
    i32 quit_request;   // set by anyone who wants the run to end (atomic access)
    u32 frame_count;    // engine frames finished
    i32 exit_code;      // what the process ends with: 0, or 1 when the run stopped on a failure
    i32 headless;       // 1 for any headless mode
    i32 headless_mode;  // QV_HEADLESS_*
    i32 gpu_present;    // mode is not QV_HEADLESS_NO_GPU
    i32 vsync;
    f32 frame_ms;       // headless frame period; not positive = no throttling
    u32 width;          // configured logical size
    u32 height;
    const char* title;
    f32 device_dpr;     // device pixel ratio
    f32 render_dpr;     // the capped ratio the frame renders at
    f32 max_dpr;
    u32 max_pixels;
    i32 dpr_change_pending;  // set by the max_dpr / max_pixels setters
    f32 window_dpr;     // DPI / 96: cursor and drop coordinates
    u64 start_ns;       // engine start time (os_time_ns)
    LanePlan plan;
    f32 trim_accum;     // seconds of frame time since the last arena trim
    i32 focused;        // the window has focus (always in a headless run)
    i32 prev_focused;
    InputFrame live_input;  // what producers fill during a frame
    i32 capture_started;
    const char* record_path;
    const char* replay_path;
    i32 replay_then_quit;
};

// ---------------------------------------------------------------------------
// Process entry

// What main does: configuration, command line, start-up, options, main loop. Returns only when the
// run cannot start (exit code 1); otherwise the process ends inside the loop's shutdown.
int qv_main(int argc, char** argv);

// Start-up as main makes it, after qv_headless_select: unless headless, the window at the
// configured size, put back where it last was, and the engine started on it at the window's
// logical size and pixel ratio; headless, the engine alone. 0 when the window cannot be opened.
b32 qv_engine_start();

// Headless selection on its own: mode from config, QV_HEADLESS_NO_GPU when an argument from index 1
// is "--headless" (or else config->headless_arg); then the configuration's title, size, vsync and
// frame period over the engine defaults. Fills the engine state's fields of these values.
void qv_headless_select(const QvAppConfig* config, i32 argc, char** argv);

// The render pixel ratio for device ratio r: capped by max_dpr (when positive) and by max_pixels
// (when not 0) over a logical width x height.
f32 qv_render_dpr_cap(f32 r, f32 max_dpr, u32 max_pixels, u32 width, u32 height);

// Applies the options from index 1 in argument order ("--commands", "--record", "--replay",
// "--replay-then-quit", "--screenshot", "--screenshot-full"). An option that needs a value and is
// the last argument is ignored. Main thread, before the first frame.
void qv_apply_options(i32 argc, char** argv);

// ---------------------------------------------------------------------------
// Start-up, frame and shutdown

// Engine start-up; main thread only, once.
void qv_engine_init(const QvEngineInitDesc* desc);
// One engine frame; main thread only.
void qv_engine_frame(f32 dt);
// Runs frames until the running flag clears, then shuts down and ends the process.
[[noreturn]] void qv_engine_main_loop();
// Shutdown without ending the process: stops the services, closes the input recording, clears
// the context pointer and tells the idle job lanes to end. Main thread.
void qv_engine_shutdown();
// Thread body of default lanes 1 .. lanes-1 (argument: the lane's ThreadContext*): the game's
// initialisation with the other default lanes, then lane jobs of the frame until shutdown.
void qv_lane_frame_worker(void* ctx_pointer);

// The engine-wide values (never null).
QvEngineState* qv_engine_state();
// The engine context; null before start-up has built it and after shutdown.
EngineContext* qv_engine_context();
// Replaces the context pointer.
void qv_engine_set_context(EngineContext* ctx);

// Publishes a system's state record under its type name (a name already published takes the new
// pointer in its slot); a full registry is a fatal assertion.
// Main thread, before lanes look systems up. Returns the slot index.
u32 qv_engine_system_register(const char* type_name, void* system);
// The system published under that type name, or null; *slot (when given) receives its index for
// later qv_engine_system_at calls.
void* qv_engine_system_find(const char* type_name, u32* slot);
// The system in a slot found before; null for a slot that is not in use.
void* qv_engine_system_at(u32 slot);

// ---------------------------------------------------------------------------
// Quit and running state (any thread)

// Why a run ends: the quit request holds the first reason asked for (0 while none is).
enum QvQuitReason : i32 {
    QV_QUIT_NONE = 0,
    QV_QUIT_ASKED = 1,          // the program itself: its input replay or commands ended, a screenshot, a menu
    QV_QUIT_TERMINATED = 2,     // SIGTERM
    QV_QUIT_INTERRUPTED = 3,    // Ctrl+C
    QV_QUIT_WINDOW_CLOSED = 4,  // the window's close button or Alt+F4
    QV_QUIT_HUNG_UP = 5,        // SIGHUP: the terminal the run was started from closed
};

// Asks the run to end for QV_QUIT_ASKED.
void qv_request_quit();
// Asks the run to end for that reason; a reason asked for before stays.
void qv_request_quit_because(i32 reason);
// The quit request: its QvQuitReason, 0 when none was asked for.
i32 qv_quit_requested();
// Words for a QvQuitReason ("terminated (SIGTERM)"; "asked to quit" for an unknown one).
const char* qv_quit_reason_text(i32 reason);
// 1 for the reasons from outside the program (Ctrl+C, SIGTERM, SIGHUP, the window closed): the person has
// left, so the window goes at once and the run's last frame need show nothing. A quit the program
// asks for itself (a script, a screenshot, the end of a replay) may still want that frame drawn.
b32 qv_quit_from_outside(i32 reason);
void qv_cancel_quit();
// Sets the quit request; there is no thread message queue here, so nothing is posted.
void qv_quit_and_post();
i32 qv_running();
// The calling lane syncs with the lanes of its scope (the frame's scope is lane 0 alone).
void qv_lane_barrier();

// ---------------------------------------------------------------------------
// Input recording and replay from code (main thread; effective before the first frame)

void qv_set_record_path(const char* path);
void qv_set_replay_path(const char* path);
void qv_set_replay_then_quit(i32 flag);
// Writes the current snapshot with dt to the open input recording.
void qv_input_record_frame(f32 dt);
// Closes the input recording.
void qv_input_record_close();

// ---------------------------------------------------------------------------
// Command line (any thread after start)

// The argument count (negative reads as 0).
i32 qv_arg_count();
// The argument, or null when index is not below the count.
const char* qv_arg(i32 index);
// 1 when an argument from index 1 on equals name.
b32 qv_arg_present(const char* name);
// The argument after the first occurrence of name from index 1 on; null when none or last.
const char* qv_arg_value(const char* name);
// Replaces the argument vector (not copied).
void qv_set_args(i32 count, char** strings);

// ---------------------------------------------------------------------------
// The game module's entry points

void vovurov_register_types();
u64 vovurov_state_size();
void vovurov_init(EngineContext* ctx);
void vovurov_frame(EngineContext* ctx);
