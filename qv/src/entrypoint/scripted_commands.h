// Scripted commands: a short script of timed actions ("0.5:touch_start:200,300;
// 1:type:hello;2:screenshot:out/a.png:full;3:quit") that drives the program
// without a person at the keyboard. Each frame the engine asks the runner for
// the actions due by the script clock (the sum of all frame times so far); their
// input goes into the frame's InputFrame, so it travels the road of live input.
//
//   qv_commands_replace(script);                               // what "--commands" does
//   u32 r = qv_commands_run_frame(&live, time, frame, w, h, dpr);
//   if (r & QV_COMMANDS_SCREENSHOT) ...; if (r & QV_COMMANDS_QUIT) ...;
//
// Main thread only. The store lives from its first use to the end of the
// process; entries stay in it after they fire until a replace empties it. A
// registry command's arguments are kept whole, however long (a drop of many
// files is one entry naming them all); the other texts have the limits below. A
// script whose clock passes its last entry by more than 10 seconds ends the
// process: scripted runs are expected to quit by themselves.
#pragma once

#include "qv/src/lib/base.h"

// Messages of scripted_commands.cpp (exact texts; tests compare against them).
#define SCRIPTED_COMMANDS_MSG_INIT_NO_ARENA "qv_commands_init: the scripted commands' arena could not be created"
#define SCRIPTED_COMMANDS_MSG_ARGS_TOO_LONG \
    "commands: the arguments of '%' at t=% are % characters, over the % a script holds; the entry is skipped"
#define SCRIPTED_COMMANDS_MSG_SCREENSHOT_PATH_OVER_CHARS "screenshot: path over % chars, truncated"
#define SCRIPTED_COMMANDS_MSG_PAD_COMMAND_T_SIDE "pad command at t=%: side must be left or right"
#define SCRIPTED_COMMANDS_MSG_UNKNOWN_GAMEPAD_BUTTON_NAME "unknown gamepad button name at t=%"
#define SCRIPTED_COMMANDS_MSG_UNKNOWN_KEY_NAME "unknown key name: %"
#define SCRIPTED_COMMANDS_MSG_PARSED_COMMANDS "parsed % commands"
#define SCRIPTED_COMMANDS_MSG_PARSING_STOPPED "commands: parsing stopped at character % ('%'); the rest is ignored"
#define SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_T "command: resize to % by % at t=%"
#define SCRIPTED_COMMANDS_MSG_NO_HANDLER_REGISTERED_OWNING \
    "commands: no handler registered for '%' - the owning module may not have initialised yet"
#define SCRIPTED_COMMANDS_MSG_SCRIPTED_RUN_OVERRAN_SCRIPT \
    "scripted run overran its script by % s (last command at % s) -- aborting"
#define SCRIPTED_COMMANDS_MSG_SCREEN_X_DPR "screen: %x% (dpr=%)"
#define SCRIPTED_COMMANDS_MSG_COMMAND_T_SKIPPED_TARGET "command: % at t=% skipped: the target before it was not found"
#define SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_NEEDS_W "command: resize needs w,h > 0 (got % by %)"
#define SCRIPTED_COMMANDS_MSG_COMMAND_QUIT_T_FRAME "command: quit at t=% (frame %)"
#define SCRIPTED_COMMANDS_MSG_BUILT_ACTIONS "commands: built-in actions:"
#define SCRIPTED_COMMANDS_MSG_LIST_ENTRY "commands:   %"
#define SCRIPTED_COMMANDS_MSG_REGISTERED_ENGINE_MODULES_TOTAL "commands: registered by engine modules (% total):"
#define SCRIPTED_COMMANDS_MSG_LIST_COMMAND "commands:   %%%%%%"

struct InputFrame;

enum ScriptCommandKind : u32 {
    SCRIPT_COMMAND_TOUCH_START = 0,
    SCRIPT_COMMAND_TOUCH_MOVE = 1,
    SCRIPT_COMMAND_TOUCH_END = 2,
    SCRIPT_COMMAND_KEY_DOWN = 3,
    SCRIPT_COMMAND_KEY_UP = 4,
    SCRIPT_COMMAND_SCROLL = 5,
    SCRIPT_COMMAND_PAD_DOWN = 6,
    SCRIPT_COMMAND_PAD_UP = 7,
    SCRIPT_COMMAND_PAD_STICK = 8,
    SCRIPT_COMMAND_PAD_TRIGGER = 9,
    SCRIPT_COMMAND_TYPE = 10,
    SCRIPT_COMMAND_TEXT_INPUT_TYPE = 11,
    SCRIPT_COMMAND_SCREENSHOT = 12,
    SCRIPT_COMMAND_RESIZE = 13,
    SCRIPT_COMMAND_QUIT = 14,
    SCRIPT_COMMAND_REGISTRY = 15,  // any other name: a command of the command registry
};

// Screenshot size modes.
enum ScriptShotMode : u32 {
    SCRIPT_SHOT_DEFAULT = 0,
    SCRIPT_SHOT_FULL = 1,     // ":full"
    SCRIPT_SHOT_LIMITED = 2,  // ":N": longest side limited to N pixels
};

// Bits of qv_commands_run_frame's result (low word: screenshot, high word: quit).
#define QV_COMMANDS_SCREENSHOT 0x00000001u
#define QV_COMMANDS_QUIT 0x00010000u

// Seconds past the last entry after which a scripted run is ended.
#define QV_COMMANDS_OVERRUN_SECONDS 10.0f

// The side a pad_stick or pad_trigger entry names (ScriptCommand.index; -1 when not recognised).
#define SCRIPT_PAD_SIDE_LEFT 0
#define SCRIPT_PAD_SIDE_RIGHT 1

// One parsed entry.
struct ScriptCommand {
    f32 time;   // seconds on the script clock (parsed time plus the parse's base time)
    u32 kind;   // ScriptCommandKind
    u32 fired;  // 0 pending, 1 done
    f32 x;      // position, scroll amounts, stick values, trigger value or size
    f32 y;
    i32 index;       // key code, pad button or SCRIPT_PAD_SIDE_*; -1 when not recognised
    char text[320];  // screenshot path (at most 319) or text to type (at most 63)
    u32 shot_mode;   // ScriptShotMode
    u32 shot_size;   // the limit of SCRIPT_SHOT_LIMITED, in pixels
    char name[64];   // registry command name (at most 63)
    // Its arguments, whole and NUL-terminated, in the store's text arena (never null; "" for none).
    const char* args;
    i32 status;      // what the registry command reported: QV_COMMAND_STATUS_*
    u32 typed;       // characters of text already sent by "type"
};

// Creates the store on first use; every other operation calls it.
void qv_commands_init();
// Parses script and appends its entries with base_time added to their times; logs the count.
// A malformed entry ends parsing and keeps the entries before it.
void qv_commands_parse(const char* script, f32 base_time);
// Empties the store (entries and end time) and parses script at base time 0.
void qv_commands_replace(const char* script);
// Parses script with times counted from the current script time.
void qv_commands_append(const char* script);

// Runs the entries due by clock into frame (the live InputFrame). Returns QV_COMMANDS_SCREENSHOT
// and/or QV_COMMANDS_QUIT. Ends the process when clock overran the script.
u32 qv_commands_run_frame(InputFrame* frame, f32 clock, u32 frame_number, u32 width, u32 height, f32 dpr);

// Logs the listing of built-in actions and registered commands.
void qv_commands_print_help();

// A scratch buffer of at least max(bytes, 16384) bytes, owned by the store; the next call may
// move it.
void* qv_commands_scratch(u64 bytes);

// Whether a screenshot capture is in flight; the engine sets it before every runner call.
void qv_commands_set_capture_busy(b32 busy);
// The shared screenshot path (at most 511 characters kept) read by the screenshot service.
void qv_commands_set_screenshot_path(const char* path);
const char* qv_commands_screenshot_path();
// The screenshot size request (ScriptShotMode and its limit).
void qv_commands_set_screenshot_size(u32 mode, u32 limit);
u32 qv_commands_screenshot_mode();
u32 qv_commands_screenshot_size();

// 1 while the store holds a script: the live pointer and pads are then left to the script.
b32 qv_commands_active();
// The clock of the latest runner call.
f32 qv_commands_time();
// The largest entry time parsed since the store was last emptied.
f32 qv_commands_end_time();
// Entries in the store, and a pointer to one (null when out of range); valid until the next parse.
u32 qv_commands_count();
const ScriptCommand* qv_commands_get(u32 index);
