// Command registry: the process-wide table of named console and automation
// commands, run by name from scripts, command lines and hotkeys.
//
//   static void cmd_rperf(QvCommandContext* ctx, void* user) { ... qv_command_reply(ctx, "ok"); }
//   qv_command_register("rperf", cmd_rperf, renderer);      // automation command, no hotkey
//   QvCommandResult r;
//   qv_command_run_line(&r, "rperf: on");                    // r.found, r.ok, r.message
//
// Registration and lookup take one spin lock and are safe from any lane;
// callbacks always run outside the lock, on the calling thread, so a callback
// may register or run further commands. Names are not copied: they must live
// as long as the registration (in practice they are literals).
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;
struct InputFrame;
struct InputState;
// The undo history that undoable commands record into (defined by the undo module).
struct UndoHistory;

// Command flags.
#define QV_CMD_AUTOMATION 1u  // for scripts and tools: never echoed, never fired by a hotkey
#define QV_CMD_UNDOABLE 2u    // every run is wrapped in one group of the command's undo history

// Modifier bits of a hotkey chord.
#define QV_KEY_MOD_SHIFT 1u
#define QV_KEY_MOD_ALT 2u
#define QV_KEY_MOD_CTRL 4u

// Messages of command_registry.cpp (exact texts; tests compare against them).
#define COMMAND_REGISTRY_MSG_REGISTER_NO_ARENA \
    "qv_command_register_desc: the command registry's arena could not be created"
#define COMMAND_REGISTRY_MSG_REGISTER_UNDOABLE_NEEDS_UNDO "qv_command_register_desc: QV_CMD_UNDOABLE needs desc->undo"
#define COMMAND_REGISTRY_MSG_COMMAND_FAILED "% failed: %"
#define COMMAND_REGISTRY_MSG_UNKNOWN_COMMAND "unknown command '%'"
#define COMMAND_REGISTRY_MSG_ECHO "> %"
#define COMMAND_REGISTRY_MSG_ECHO_ARGS "> % %"
#define COMMAND_REGISTRY_MSG_LOG_NEEDS_LEVEL "log needs a level: info, warn or error"

// Room for a result message: at most 127 characters and the terminator.
#define QV_COMMAND_MESSAGE_BYTES 128

// What a command reports through QvCommandContext.status.
#define QV_COMMAND_STATUS_NONE 0       // not reported
#define QV_COMMAND_STATUS_FOUND 1      // its target was found
#define QV_COMMAND_STATUS_NOT_FOUND 2  // its target was not found

// A hotkey: a key code (InputKey) and modifier bits. Key code 0 means "no hotkey".
struct QvKeyChord {
    u16 key;
    u8 mods;  // QV_KEY_MOD_* bits
};

// The chord as one value: key | modifiers << 16.
inline u32 qv_key_chord_value(QvKeyChord chord) { return (u32)chord.key | ((u32)chord.mods << 16); }

// The outcome of one run.
struct QvCommandResult {
    i32 found;       // 1 when a command of that name exists
    i32 ok;          // 1 unless the command reported failure
    i32 undoable;    // 1 when the command carries QV_CMD_UNDOABLE
    i32 undo_entry;  // group this run recorded in the undo history, 0 when none
    UndoHistory* undo;
    u32 message_len;
    char message[QV_COMMAND_MESSAGE_BYTES];  // NUL-terminated
};

// What a callback receives; every field is copied from the call.
struct QvCommandContext {
    InputFrame* input;  // the frame's input being built, or null
    const char* args;   // never null
    f32 time;           // seconds on the scripted-command clock
    u32 width;          // the window's logical size
    u32 height;
    f32 dpr;
    i32* status;  // QV_COMMAND_STATUS_*; may be null
    QvCommandResult* result;
    u64 value;  // opaque value for the callback
};

typedef void (*QvCommandFn)(QvCommandContext* ctx, void* user);

// What a module registers; the table keeps a copy by value.
struct QvCommandDesc {
    const char* name;  // not copied; compared exactly
    QvCommandFn fn;
    void* user;
    const char* help;  // one-line description or null
    void* reserved;    // never read by the registry
    QvKeyChord chord;
    QvKeyChord alt_chord;
    u32 flags;          // QV_CMD_* bits
    UndoHistory* undo;  // required with QV_CMD_UNDOABLE, ignored otherwise
};

// A request to run a command.
struct QvCommandCall {
    const char* name;
    const char* args;  // null means ""
    InputFrame* input;
    f32 time;
    u32 width;
    u32 height;
    f32 dpr;
    i32* status;
    u64 value;
};

// Registers {name, fn, user} as an automation command without help, hotkeys or undo.
void qv_command_register(const char* name, QvCommandFn fn, void* user);
// Registers a copy of desc, replacing the descriptor of the same name in its place. An undoable
// descriptor without an undo history is a fatal assertion.
void qv_command_register_desc(const QvCommandDesc* desc);

// Runs call->name and fills *out (always zeroed first); returns out. An unknown name gives
// found 0 and "unknown command '<name>'" without logging.
QvCommandResult* qv_command_run(QvCommandResult* out, const QvCommandCall* call);
// Splits "name args" (or "name: args") and runs it with every other call field zero.
QvCommandResult* qv_command_run_line(QvCommandResult* out, const char* line);
// The same, handing value to the callback.
QvCommandResult* qv_command_run_line_value(QvCommandResult* out, const char* line, u64 value);

// Number of registered commands (the built-in "log" included once anything is registered).
u32 qv_command_count();
// 1 and a copy of the descriptor at index (registration order); 0 when out of range.
b32 qv_command_get(u32 index, QvCommandDesc* out);
// 1 and a copy of the descriptor with exactly that name; 0 when none.
b32 qv_command_find(const char* name, QvCommandDesc* out);

// Runs the first non-automation command whose chord or alt chord was pressed this frame with
// exactly the held modifiers. 1 when one ran (its result copied to out when given), else 0.
b32 qv_command_dispatch_hotkeys(const InputState* state, QvCommandResult* out);

// Inside a callback: marks the run failed with text as its message (cut to 127 characters).
void qv_command_fail(QvCommandContext* ctx, const char* text);
// Inside a callback: sets the run's message, leaving ok as it is.
void qv_command_reply(QvCommandContext* ctx, const char* text);
// Sets a result's message, cut to 127 characters; null text clears it.
void qv_command_result_set_message(QvCommandResult* result, const char* text);

// 1 when the chord's key (code 1 to 82) was pressed this frame and its modifier bits equal mods.
b32 input_chord_pressed(const InputState* state, QvKeyChord chord, u32 mods);
// "Ctrl+", "Alt+", "Shift+" (each when set) and the key's name, NUL-terminated in allocator
// memory; empty for key code 0 or above 82.
String input_chord_name(QvKeyChord chord, Allocator* allocator);
