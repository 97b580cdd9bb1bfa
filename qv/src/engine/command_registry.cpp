/*
 * Keeps a process-wide table of named commands and runs them by name, by text line or by key
 * chord. Registration fills the table under a spin lock, and lookups hand out copies of entries,
 * so nothing outside holds a pointer into the array. Text lines and hotkeys both end in
 * qv_command_run, which finds the entry, drops the lock, calls the callback and leaves the outcome
 * in a result owned by the caller. Callbacks report back through the fail and reply helpers, which
 * overwrite the message in that same result.
 */
#include "qv/src/engine/command_registry.h"

#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/lib/undo.h"

#define REGISTRY_INITIAL_CAPACITY 64u

struct CommandRegistry {
    Arena* arena;
    Allocator allocator;
    // Null until registry_create has run, which is how callers tell whether creation is still due.
    // Growth can move the array, so use its pointers only under the lock.
    QvCommandDesc* items;
    u32 count;
    u32 capacity;
    u32 lock;
};

static CommandRegistry g_registry;

// Spins until the lock changes from 0 to 1. It isn't recursive: code holding it must not call a
// function here that takes it again, or the thread waits on itself forever.
static void registry_lock() {
    u32 expected = 0;
    while (!atomic_cas_acquire(&g_registry.lock, &expected, 1u)) {
        // A failed exchange can leave the value it saw in expected; without the reset the next try
        // would compare against 1 and could succeed on a held lock.
        expected = 0;
        cpu_pause();
    }
}

static void registry_unlock() { atomic_exchange_release(&g_registry.lock, 0u); }

static void command_set_message(QvCommandResult* result, const char* text, u32 length) {
    // Keeps one byte for the terminator, so longer text is cut to QV_COMMAND_MESSAGE_BYTES - 1
    // bytes.
    if (length > QV_COMMAND_MESSAGE_BYTES - 1) length = QV_COMMAND_MESSAGE_BYTES - 1;
    if (length) memmove(result->message, text, length);  // text may be this very message
    result->message[length] = 0;
    result->message_len = length;
}

// ---------------------------------------------------------------------------
// The built-in "log" command: "<info|warn|error> <tag> <message>"

static void cmd_log(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    // With "warn net link lost" the level is "warn", the tag "net" and the message "link lost".
    // Only the tag needs a copy, because the message already runs to the terminator of the
    // arguments.
    const char* p = ctx->args;
    const char* level_end = p;
    while (*level_end && *level_end != ' ') level_end++;
    u32 level_len = (u32)(level_end - p);
    i32 level = -1;
    if (string_equal_len(p, level_len, "info", 4)) level = LOG_INFO;
    if (string_equal_len(p, level_len, "warn", 4)) level = LOG_WARN;
    if (string_equal_len(p, level_len, "error", 5)) level = LOG_ERROR;
    if (level < 0) {
        qv_command_fail(ctx, COMMAND_REGISTRY_MSG_LOG_NEEDS_LEVEL);
        return;
    }
    p = level_end;
    while (*p == ' ') p++;
    const char* tag = p;
    while (*p && *p != ' ') p++;
    u32 tag_len = (u32)(p - tag);
    while (*p == ' ') p++;

    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    char* tag_text = string_dup_n(&scratch.allocator, tag, tag_len);
    QvFmtArgs args{p};
    // The message goes in as an argument to a lone "%", so percent signs inside it are not read as
    // placeholders.
    log_message(level, tag_text, "%", &args.args, "script", 0);
    tctx_temp_end(&scratch.temp);
}

// ---------------------------------------------------------------------------
// Registration

void qv_command_register(const char* name, QvCommandFn fn, void* user) {
    QvCommandDesc desc = {};
    desc.name = name;
    desc.fn = fn;
    desc.user = user;
    // Commands registered this way are skipped by hotkey dispatch and run without the echo to the
    // log.
    desc.flags = QV_CMD_AUTOMATION;
    qv_command_register_desc(&desc);
}

// Called under the lock.
static void registry_create() {
    Arena* arena = QV_ARENA_CREATE(QV_MB(1), QV_KB(4));
    QV_ASSERT_MSG(arena, COMMAND_REGISTRY_MSG_REGISTER_NO_ARENA);
    arena->name = "qv: command registry";
    arena_audit_register(arena);
    g_registry.arena = arena;
    arena_allocator(&g_registry.allocator, arena);
    g_registry.items = (QvCommandDesc*)g_registry.allocator.alloc(
        g_registry.allocator.user, REGISTRY_INITIAL_CAPACITY * sizeof(QvCommandDesc), 16, 1);
    g_registry.capacity = REGISTRY_INITIAL_CAPACITY;

    QvCommandDesc* log = &g_registry.items[0];
    log->name = "log";
    log->fn = cmd_log;
    log->flags = QV_CMD_AUTOMATION;
    g_registry.count = 1;
}

// Adds a command or replaces the one with the same name in its existing slot, so indices stay
// stable. The descriptor is copied but its name pointer is kept as is, so the string must live as
// long as the registry.
void qv_command_register_desc(const QvCommandDesc* desc) {
    QV_ASSERT(desc && desc->name);
    // qv_command_run uses the history of an undoable command without checking it for null.
    QV_ASSERT_MSG(!(desc->flags & QV_CMD_UNDOABLE) || desc->undo, COMMAND_REGISTRY_MSG_REGISTER_UNDOABLE_NEEDS_UNDO);
    registry_lock();
    if (!g_registry.items) registry_create();
    for (u32 i = 0; i < g_registry.count; i++) {
        if (cstr_equal(g_registry.items[i].name, desc->name)) {
            g_registry.items[i] = *desc;
            registry_unlock();
            return;
        }
    }
    // Doubles when full: the 65th command takes the capacity from 64 to 128.
    if (g_registry.count == g_registry.capacity) {
        u32 capacity = g_registry.capacity * 2;
        g_registry.items = (QvCommandDesc*)g_registry.allocator.realloc(
            g_registry.allocator.user, g_registry.items, (u64)capacity * sizeof(QvCommandDesc), 0);
        g_registry.capacity = capacity;
    }
    g_registry.items[g_registry.count++] = *desc;
    registry_unlock();
}

// ---------------------------------------------------------------------------
// Lookup

u32 qv_command_count() {
    registry_lock();
    // The built-in commands are part of the registry from the start.
    if (!g_registry.items) registry_create();
    u32 count = g_registry.count;
    registry_unlock();
    return count;
}

// Returns 0 and leaves out untouched when index is past the end; out may be null to test an index
// only.
b32 qv_command_get(u32 index, QvCommandDesc* out) {
    registry_lock();
    b32 found = index < g_registry.count;
    if (found && out) *out = g_registry.items[index];
    registry_unlock();
    return found;
}

b32 qv_command_find(const char* name, QvCommandDesc* out) {
    if (!name) return 0;
    registry_lock();
    b32 found = 0;
    for (u32 i = 0; i < g_registry.count; i++) {
        if (cstr_equal(g_registry.items[i].name, name)) {
            if (out) *out = g_registry.items[i];
            found = 1;
            break;
        }
    }
    registry_unlock();
    return found;
}

// ---------------------------------------------------------------------------
// Running

QvCommandResult* qv_command_run(QvCommandResult* out, const QvCommandCall* call) {
    // Clears found and ok too, so an unknown name returns with both at 0. The call's strings must
    // not point into out, since they are read after this.
    memset(out, 0, sizeof(*out));
    const char* name = call->name ? call->name : "";
    const char* args = call->args ? call->args : "";

    // Only the callback and its settings leave the lock: the callback may re-enter the registry.
    QvCommandDesc desc = {};
    if (!qv_command_find(name, &desc)) {
        out->message_len =
            (u32)format_to_bufferf(out->message, sizeof(out->message), COMMAND_REGISTRY_MSG_UNKNOWN_COMMAND, name);
        return out;
    }

    out->found = 1;
    // Success is assumed; a callback has to call qv_command_fail to change it. The echo written
    // below likewise stays as the message unless the callback replaces it.
    out->ok = 1;
    out->undoable = (desc.flags & QV_CMD_UNDOABLE) ? 1 : 0;
    if (args[0]) {
        out->message_len = (u32)format_to_bufferf(out->message, sizeof(out->message), "% %", name, args);
        if (!(desc.flags & QV_CMD_AUTOMATION)) QV_INFO("engine", COMMAND_REGISTRY_MSG_ECHO_ARGS, name, args);
    } else {
        out->message_len = (u32)format_to_bufferf(out->message, sizeof(out->message), "%", name);
        if (!(desc.flags & QV_CMD_AUTOMATION)) QV_INFO("engine", COMMAND_REGISTRY_MSG_ECHO, name);
    }

    QvCommandContext ctx = {};
    ctx.input = call->input;
    ctx.args = args;
    ctx.time = call->time;
    ctx.width = call->width;
    ctx.height = call->height;
    ctx.dpr = call->dpr;
    ctx.status = call->status;
    ctx.result = out;
    ctx.value = call->value;

    if (out->undoable) {
        UndoHistory* undo = desc.undo;
        // Comparing the current group before and after shows whether the callback left an undo
        // step: if both match, undo_entry is 0.
        u32 before = undo_current_group(undo);
        undo_group_begin(undo);
        desc.fn(&ctx, desc.user);
        undo_group_end(undo);
        u32 after = undo_current_group(undo);
        out->undo = undo;
        out->undo_entry = after != before ? (i32)after : 0;
    } else {
        desc.fn(&ctx, desc.user);
    }

    if (!out->ok) QV_WARN("engine", COMMAND_REGISTRY_MSG_COMMAND_FAILED, name, out->message);
    return out;
}

static QvCommandResult* run_line(QvCommandResult* out, const char* line, u64 value) {
    const char* p = line ? line : "";
    while (*p == ' ') p++;
    const char* name = p;
    while (*p && *p != ' ' && *p != ':') p++;
    u32 name_len = (u32)(p - name);
    // A colon counts as separator only right after the name: "save: a b" gives "save" and "a b",
    // while "save : a" gives the arguments ": a".
    if (*p == ':') p++;
    while (*p == ' ') p++;

    // The name needs a terminator of its own; a long one goes to the second temporary arena,
    // leaving the first to the callback.
    char short_name[256];
    ScratchScope scratch = {};
    // A name of 255 bytes still fits with its terminator; 256 or more takes the arena path.
    b32 scoped = name_len >= sizeof(short_name);
    QvCommandCall call = {};
    if (scoped) {
        tctx_scratch_begin(&scratch, tctx_scratch(nullptr));
        call.name = string_dup_n(&scratch.allocator, name, name_len);
    } else {
        memcpy(short_name, name, name_len);
        short_name[name_len] = 0;
        call.name = short_name;
    }
    // Points into the caller's line, which must stay valid until the callback returns.
    call.args = p;
    call.value = value;
    qv_command_run(out, &call);
    if (scoped) tctx_temp_end(&scratch.temp);
    return out;
}

QvCommandResult* qv_command_run_line(QvCommandResult* out, const char* line) { return run_line(out, line, 0); }

QvCommandResult* qv_command_run_line_value(QvCommandResult* out, const char* line, u64 value) {
    return run_line(out, line, value);
}

// ---------------------------------------------------------------------------
// Messages

void qv_command_result_set_message(QvCommandResult* result, const char* text) {
    if (!result) return;
    command_set_message(result, text ? text : "", text ? (u32)cstr_length(text) : 0);
}

void qv_command_fail(QvCommandContext* ctx, const char* text) {
    if (!ctx || !ctx->result) return;
    ctx->result->ok = 0;
    qv_command_result_set_message(ctx->result, text);
}

void qv_command_reply(QvCommandContext* ctx, const char* text) {
    if (!ctx || !ctx->result) return;
    qv_command_result_set_message(ctx->result, text);
}

// ---------------------------------------------------------------------------
// Hotkeys

static b32 chord_key_valid(u32 key) { return key >= 1 && key < INPUT_KEY_COUNT; }

b32 input_chord_pressed(const InputState* state, QvKeyChord chord, u32 mods) {
    if (!state || !chord_key_valid(chord.key)) return 0;
    // Modifiers must match exactly: a Ctrl chord does not fire while Ctrl and Shift are both held.
    return state->keys[chord.key].pressed && (u32)chord.mods == mods;
}

// Gives an empty string for an invalid key. The text stays in the builder's buffer, so it lives as
// long as the allocator's memory.
String input_chord_name(QvKeyChord chord, Allocator* allocator) {
    StringBuilder sb;
    sb_create(&sb, 32, allocator);
    if (chord_key_valid(chord.key)) {
        if (chord.mods & QV_KEY_MOD_CTRL) sb_push_cstr(&sb, "Ctrl+");
        if (chord.mods & QV_KEY_MOD_ALT) sb_push_cstr(&sb, "Alt+");
        if (chord.mods & QV_KEY_MOD_SHIFT) sb_push_cstr(&sb, "Shift+");
        sb_push_cstr(&sb, input_key_name(chord.key));
    }
    String s = {sb_data(&sb), (u32)sb_len(&sb)};
    return s;
}

static u32 held_modifiers(const InputState* state) {
    u32 mods = 0;
    if (state->keys[INPUT_KEY_LEFT_SHIFT].down || state->keys[INPUT_KEY_RIGHT_SHIFT].down) mods |= QV_KEY_MOD_SHIFT;
    if (state->keys[INPUT_KEY_LEFT_ALT].down || state->keys[INPUT_KEY_RIGHT_ALT].down) mods |= QV_KEY_MOD_ALT;
    if (state->keys[INPUT_KEY_LEFT_CONTROL].down || state->keys[INPUT_KEY_RIGHT_CONTROL].down) mods |= QV_KEY_MOD_CTRL;
    return mods;
}

// Runs at most one command per call, the first match in table order, and returns 1 if one ran.
// Without a match, out is left untouched.
b32 qv_command_dispatch_hotkeys(const InputState* state, QvCommandResult* out) {
    if (!state) return 0;
    u32 mods = held_modifiers(state);
    u32 count = qv_command_count();
    for (u32 i = 0; i < count; i++) {
        QvCommandDesc desc;
        // The lock is not held between steps, so the matched callback can register commands
        // itself.
        if (!qv_command_get(i, &desc)) break;
        if (desc.flags & QV_CMD_AUTOMATION) continue;
        if (!input_chord_pressed(state, desc.chord, mods) && !input_chord_pressed(state, desc.alt_chord, mods)) {
            continue;
        }
        // Only the name is set, so a command run by hotkey sees empty arguments and zero for the
        // other call values.
        QvCommandCall call = {};
        call.name = desc.name;
        QvCommandResult result;
        qv_command_run(&result, &call);
        if (out) *out = result;
        return 1;
    }
    return 0;
}
