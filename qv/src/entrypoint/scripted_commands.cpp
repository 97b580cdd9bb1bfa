/*
 * Turns a text script of timed entries, written time:name:arguments and separated by ';', into
 * input events, gamepad state, result bits and registry command calls. Parsing appends entries to
 * one static store; a run once per frame then goes through that store in its order and fires the
 * entries whose time has come. The screenshot path, size and busy flag live in the same store: a
 * fired screenshot entry only leaves its settings there and sets a result bit for the caller.
 * Registry callbacks may append to or replace the script while the run is in progress, so code
 * that runs after one goes back to the store by index. The public functions create the store on
 * first use, so they can be called in any order.
 */
#include "qv/src/entrypoint/scripted_commands.h"

#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"


#define SCRIPT_INITIAL_CAPACITY 256u
#define SCRIPT_SCRATCH_MIN 16384u
// Used both for the stored name of a registry command and for the part of an unknown key name
// quoted in an error.
#define SCRIPT_NAME_MAX 63u
// The registry commands' arguments live in an arena of their own, emptied with the store: a
// command line's longest argument (128 KiB here) fits many times over.
#define SCRIPT_TEXT_RESERVE QV_MB(64)
#define SCRIPT_TEXT_COMMIT QV_KB(64)
#define SCRIPT_TYPE_MAX 63u
// Limit of a path written in a script entry; the shared path below has a larger one because other
// callers can set it too.
#define SCRIPT_SHOT_PATH_MAX 319u
#define SCRIPT_SHARED_PATH_MAX 511u
// Fifteen decimal digits stay far below the u64 limit, so the size can be summed first and clamped
// to 32 bits afterwards.
#define SCRIPT_SHOT_DIGITS_MAX 15u
// Spreads long text over frames: 20 characters go out as 8, 8 and 4 in three frames, if the event
// list has room.
#define SCRIPT_TYPE_PER_FRAME 8u
#define SCRIPT_STOP_TEXT_MAX 40  // characters of a malformed entry quoted in the warning
// Trigger travel past which the trigger also counts as its pad button.
#define SCRIPT_TRIGGER_BUTTON_THRESHOLD 0.1176f

// The state shared by parsing, running and the screenshot settings. Entries stay in the array
// after they fire, because touches look back at earlier ones; only a replace empties it.
struct ScriptStore {
    Arena* arena;
    Arena* texts;  // the entries' argument texts; reset when a replace empties the store
    Allocator allocator;
    // Moves when the array grows, so a pointer to an entry must not be kept across an append.
    ScriptCommand* entries;
    u32 count;
    u32 capacity;
    // Set by parsing when the store holds entries; firing the last one does not clear it.
    b32 active;
    // Latest time of the stored entries, base time included; the overrun check counts from here.
    f32 end_time;
    // Clock of the latest frame run, which is the base time of an append.
    f32 current_time;
    // While set, screenshot, resize and quit entries wait.
    b32 capture_busy;
    // Empty until a path is set; a screenshot entry without a path leaves it as it was.
    char shot_path[SCRIPT_SHARED_PATH_MAX + 1];
    u32 shot_mode;
    u32 shot_size;
    b32 screen_logged;
    u8* scratch;
    u64 scratch_size;
};

// Zero at start, and the null arena is what marks it as not yet created.
static ScriptStore g_script;

// Action names by ScriptCommandKind; any other name is a registry command.
static const char* const k_action_names[SCRIPT_COMMAND_REGISTRY] = {
    "touch_start", "touch_move", "touch_end", "key_down", "key_up",
    "scroll", "pad_down", "pad_up", "pad_stick", "pad_trigger",
    "type", "text_input_type", "screenshot", "resize", "quit",
};

// A list for the help text only. Parsing does not read it, so a new action has to be added both
// here and in the name table.
static const char* const k_help_synopses[] = {
    "touch_start:<x>,<y>",
    "touch_move:<x>,<y>",
    "touch_end",
    "key_down:<KEY>",
    "key_up:<KEY>",
    "scroll:<dx>,<dy>",
    "type:<text>",
    "text_input_type:<text>",
    "pad_down:<Button>",
    "pad_up:<Button>",
    "pad_stick:<left|right>:<x>,<y>",
    "pad_trigger:<left|right>:<v>",
    "screenshot[:<path>][:full|:<N>]",
    "quit",
    "help",
};

void qv_commands_init() {
    // The arena pointer is the guard, which makes repeated calls cheap and lets the other
    // functions call this first.
    if (g_script.arena) return;
    Arena* arena = QV_ARENA_CREATE(QV_MB(64), QV_KB(64));
    QV_ASSERT_MSG(arena, SCRIPTED_COMMANDS_MSG_INIT_NO_ARENA);
    arena->name = "qv: scripted commands";
    arena_audit_register(arena);
    g_script.arena = arena;
    arena_allocator(&g_script.allocator, arena);
    g_script.entries = (ScriptCommand*)g_script.allocator.alloc(
        g_script.allocator.user, SCRIPT_INITIAL_CAPACITY * sizeof(ScriptCommand), 16, 1);
    g_script.capacity = SCRIPT_INITIAL_CAPACITY;
    Arena* texts = QV_ARENA_CREATE(SCRIPT_TEXT_RESERVE, SCRIPT_TEXT_COMMIT);
    QV_ASSERT_MSG(texts, SCRIPTED_COMMANDS_MSG_INIT_NO_ARENA);
    texts->name = "qv: scripted commands' arguments";
    arena_audit_register(texts);
    g_script.texts = texts;
}

// ---------------------------------------------------------------------------
// Parsing

static u32 clamp_len(u64 length, u32 max) { return length > max ? max : (u32)length; }

// The index found is the kind itself, so the name table must keep the order of the enum. The whole
// name has to match: "key_downs" is not key_down and becomes a registry command.
static u32 match_action(const char* name, u32 length) {
    for (u32 k = 0; k < SCRIPT_COMMAND_REGISTRY; k++) {
        if (string_equal_len(name, length, k_action_names[k], (u32)cstr_length(k_action_names[k]))) return k;
    }
    return SCRIPT_COMMAND_REGISTRY;
}

// Finds c in [p, end); null when absent.
static const char* find_in(const char* p, const char* end, char c) {
    for (; p < end; p++) {
        if (*p == c) return p;
    }
    return nullptr;
}

// x from the text at p, and y after the first ',' before end; missing values stay 0.
static void parse_xy(ScriptCommand* c, const char* p, const char* end) {
    cstr_parse_f32(p, &c->x);
    // The search stops at the end of this entry, so in "scroll:5;2:scroll:1,9" the first entry
    // does not take its y from the second.
    const char* comma = find_in(p, end, ',');
    if (comma) cstr_parse_f32(comma + 1, &c->y);
}

// Splits the arguments from the right, because the path itself may contain colons. "a.png:full"
// gives the full mode and "a.png"; "a.png:1280" gives a limit of 1280 and "a.png"; "a.png" alone
// keeps the default mode.
static void parse_screenshot(ScriptCommand* c, const char* args, const char* end) {
    u32 length = (u32)(end - args);
    const char* path_end = end;
    c->shot_mode = SCRIPT_SHOT_DEFAULT;
    if (length >= 5 && memcmp(end - 5, ":full", 5) == 0) {
        c->shot_mode = SCRIPT_SHOT_FULL;
        path_end = end - 5;
    } else {
        const char* colon = nullptr;
        // q stays one past the character tested, so the scan can reach the first character without
        // stepping before args.
        for (const char* q = end; q > args; q--) {
            if (q[-1] == ':') {
                colon = q - 1;
                break;
            }
        }
        // A size needs at least one digit after the last colon and nothing but digits. "a:b.png"
        // and "a.png:" fail this and are kept whole as paths.
        b32 digits = colon && colon + 1 < end;
        for (const char* q = colon ? colon + 1 : end; q < end && digits; q++) digits = char_is_digit(*q);
        if (digits) {
            u64 size = 0;
            u32 read = 0;
            for (const char* q = colon + 1; q < end && read < SCRIPT_SHOT_DIGITS_MAX; q++, read++) {
                size = size * 10 + (u64)(*q - '0');
            }
            c->shot_mode = SCRIPT_SHOT_LIMITED;
            // Saturates instead of wrapping: 5000000000 becomes 0xFFFFFFFF, not a small limit.
            c->shot_size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
            path_end = colon;
        }
    }
    u64 path_len = (u64)(path_end - args);
    if (path_len > SCRIPT_SHOT_PATH_MAX) {
        QV_WARN("entrypoint", SCRIPTED_COMMANDS_MSG_SCREENSHOT_PATH_OVER_CHARS, SCRIPT_SHOT_PATH_MAX);
    }
    string_copy_n(c->text, sizeof(c->text), args, clamp_len(path_len, SCRIPT_SHOT_PATH_MAX));
}

// Takes "left:0.5,-1" apart into the left side, x 0.5 and y -1. A trigger uses the same form with
// one value, which lands in x.
static void parse_pad_side(ScriptCommand* c, f32 parsed_time, const char* args, const char* end) {
    const char* side_end = args;
    while (side_end < end && *side_end != ':') side_end++;
    u32 side_len = (u32)(side_end - args);
    if (string_equal_len(args, side_len, "left", 4)) {
        c->index = SCRIPT_PAD_SIDE_LEFT;
    } else if (string_equal_len(args, side_len, "right", 5)) {
        c->index = SCRIPT_PAD_SIDE_RIGHT;
    } else {
        // The entry is still stored, and the -1 makes it do nothing when it fires.
        c->index = -1;
        QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_PAD_COMMAND_T_SIDE, parsed_time);
    }
    if (side_end < end && *side_end == ':') parse_xy(c, side_end + 1, end);
}

// A registry command's arguments, whole, in the text arena; 0 (said once, naming the entry) when
// they do not fit in what the arena has left.
static b32 keep_arguments(ScriptCommand* c, f32 parsed_time, const char* args, u64 length) {
    const u64 room = arena_remaining_clamped(g_script.texts);
    // The text needs one byte more than its length for the NUL, so equal is already too long: with
    // 100 bytes left, 99 fit. The message gives that usable length, and 0 for a full arena, where
    // room - 1 would wrap.
    if (length >= room) {
        QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_ARGS_TOO_LONG, c->name, parsed_time, length, room ? room - 1 : 0);
        return 0;
    }
    char* kept = (char*)arena_push(g_script.texts, length + 1, 1, 0);
    memcpy(kept, args, length);
    kept[length] = 0;
    // The text belongs to the arena and not to the entry, so it is gone once a replace resets the
    // arena.
    c->args = kept;
    return 1;
}

// 0 when the entry is to be skipped.
static b32 parse_arguments(ScriptCommand* c, f32 parsed_time, const char* args, const char* end) {
    // What follows the name's colon is taken up to the ';', further colons included: "2:type:a:b"
    // types "a:b". An argument therefore cannot contain a ';'. Only a registry command can cause
    // its entry to be skipped; a bad button, side or key name is logged and the entry is kept with
    // index -1.
    u32 length = clamp_len((u64)(end - args), 0xFFFFFFFFu);
    switch (c->kind) {
        case SCRIPT_COMMAND_REGISTRY:
            return keep_arguments(c, parsed_time, args, (u64)(end - args));
        case SCRIPT_COMMAND_SCREENSHOT:
            parse_screenshot(c, args, end);
            break;
        case SCRIPT_COMMAND_TYPE:
        case SCRIPT_COMMAND_TEXT_INPUT_TYPE:
            string_copy_n(c->text, sizeof(c->text), args, clamp_len(length, SCRIPT_TYPE_MAX));
            break;
        case SCRIPT_COMMAND_PAD_DOWN:
        case SCRIPT_COMMAND_PAD_UP:
            c->index = input_pad_button_from_name(args, length);
            if (c->index < 0) QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_UNKNOWN_GAMEPAD_BUTTON_NAME, parsed_time);
            break;
        case SCRIPT_COMMAND_PAD_STICK:
        case SCRIPT_COMMAND_PAD_TRIGGER:
            parse_pad_side(c, parsed_time, args, end);
            break;
        case SCRIPT_COMMAND_KEY_DOWN:
        case SCRIPT_COMMAND_KEY_UP:
            c->index = input_key_from_name(args, length);
            if (c->index < 0) {
                QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_UNKNOWN_KEY_NAME,
                         fmt_str(args, clamp_len(length, SCRIPT_NAME_MAX)));
            }
            break;
        default:
            parse_xy(c, args, end);
            break;
    }
    return 1;
}

// Copies the entry into the array, doubling it when full (256, then 512). Entries keep the order
// of the script and need not be sorted by time, which is why the end time is a running maximum.
static void store_append(const ScriptCommand* c) {
    if (g_script.count == g_script.capacity) {
        u32 capacity = g_script.capacity * 2;
        g_script.entries = (ScriptCommand*)g_script.allocator.realloc(
            g_script.allocator.user, g_script.entries, (u64)capacity * sizeof(ScriptCommand), 0);
        g_script.capacity = capacity;
    }
    g_script.entries[g_script.count++] = *c;
    if (c->time > g_script.end_time) g_script.end_time = c->time;
}

// Appends the script's entries with base_time added to their times. In
// "1.5:touch_start:100,200;2:quit" the first pass reads 1.5, the name up to the second colon and
// the arguments up to the ';', and the next pass starts at the 2. A null script counts as an empty
// one.
void qv_commands_parse(const char* script, f32 base_time) {
    qv_commands_init();
    u32 added = 0;
    const char* p = script ? script : "";
    while (*p) {
        const char* colon = strchr(p, ':');
        f32 parsed_time = 0;
        // Entries read before the malformed one stay in the store and will run. A ';' at the very
        // end is no error, since the loop then finds the NUL.
        if (!colon || !cstr_parse_f32(p, &parsed_time)) {
            // The rest of the script is not read: say where, so that a run whose later "quit"
            // was never parsed is told from one that ran its whole script.
            const char* end = p;
            while (*end && *end != ';' && end - p < SCRIPT_STOP_TEXT_MAX) end++;
            // The position is counted from 1. A null script does not get here, as its loop ends at
            // once, so the subtraction stays within one string.
            QV_WARN("entrypoint", SCRIPTED_COMMANDS_MSG_PARSING_STOPPED, (u64)(p - script) + 1,
                    fmt_str(p, (u32)(end - p)));
            break;
        }

        const char* name = colon + 1;
        const char* name_end = name;
        while (*name_end && *name_end != ':' && *name_end != ';') name_end++;
        const char* entry_end = name_end;
        while (*entry_end && *entry_end != ';') entry_end++;

        ScriptCommand c;
        memset(&c, 0, sizeof(c));
        // 0 can be a real key, button or side, so "none" has to be -1. It stays so for a command
        // written without arguments.
        c.index = -1;
        // Never null, so that the length can be taken when a registry command without arguments
        // runs.
        c.args = "";
        c.kind = match_action(name, (u32)(name_end - name));
        if (c.kind == SCRIPT_COMMAND_REGISTRY) {
            string_copy_n(c.name, sizeof(c.name), name, clamp_len((u64)(name_end - name), SCRIPT_NAME_MAX));
        }
        const b32 kept = *name_end != ':' || parse_arguments(&c, parsed_time, name_end + 1, entry_end);
        // Moves on before the skip below; otherwise a skipped entry would be parsed again without
        // end.
        p = *entry_end ? entry_end + 1 : entry_end;
        if (!kept) continue;
        c.time = parsed_time + base_time;
        store_append(&c);
        added++;
    }
    // Looks at the whole store and not at the number just added, so appending an empty script does
    // not stop the one in progress.
    g_script.active = g_script.count > 0;
    QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_PARSED_COMMANDS, added);
}

void qv_commands_replace(const char* script) {
    qv_commands_init();
    // The entries have to go together with the text arena, because their args point into it.
    // Capacity is kept for the new script.
    g_script.count = 0;
    g_script.end_time = 0;
    arena_reset(g_script.texts);
    qv_commands_parse(script, 0.0f);
}

void qv_commands_append(const char* script) {
    qv_commands_init();
    // Times in appended text count from the last frame's clock: "1.5:quit" appended at 4.0 is due
    // at 5.5.
    qv_commands_parse(script, g_script.current_time);
}

// ---------------------------------------------------------------------------
// Running

static InputEvent* push_event(InputFrame* frame, u32 type) {
    // Returns null when the frame's event list is full; the callers then go without the event.
    if (frame->event_count >= INPUT_MAX_EVENTS) return nullptr;
    InputEvent* ev = &frame->events[frame->event_count++];
    memset(ev, 0, sizeof(*ev));
    ev->type = type;
    return ev;
}

static void push_key(InputFrame* frame, u32 type, u32 key) {
    InputEvent* ev = push_event(frame, type);
    if (ev) ev->key = key;
}

static void push_touch(InputFrame* frame, u32 type, f32 x, f32 y) {
    InputEvent* ev = push_event(frame, type);
    if (!ev) return;
    // One fixed id, so begin, move and end belong to the same touch.
    ev->touch_id = 1;
    ev->x = x;
    ev->y = y;
}

static b32 at_origin(const ScriptCommand* c) { return c->x == 0.0f && c->y == 0.0f; }

// A touch at 0,0 acts where the pointer already is, which only makes sense when whatever moved
// the pointer there found its target. 1 when the nearest earlier position-setter is a registry
// command that reported its target missing.
static b32 touch_target_missing(u32 index) {
    // Walks back from the touch over entries that have fired. Touches at 0,0 are passed over
    // because they did not move the pointer, and so are registry commands that reported no status.
    // If a command reports its target missing, a touch_start:0,0 and the touch_end after it are
    // both skipped: the second passes over the first and reaches the same command.
    for (u32 j = index; j-- > 0;) {
        const ScriptCommand* e = &g_script.entries[j];
        if (!e->fired) continue;
        switch (e->kind) {
            case SCRIPT_COMMAND_TOUCH_START:
            case SCRIPT_COMMAND_TOUCH_END:
                if (at_origin(e)) continue;
                return 0;
            case SCRIPT_COMMAND_TOUCH_MOVE:
                // A move to 0,0 is a real position, unlike a start or end at 0,0, so it settles
                // the question.
                return 0;
            case SCRIPT_COMMAND_REGISTRY:
                if (e->status == QV_COMMAND_STATUS_NONE) continue;
                return e->status == QV_COMMAND_STATUS_NOT_FOUND;
            default:
                continue;
        }
    }
    return 0;
}

static void script_resize(u32 width, u32 height, f32 clock) {
    QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_T, width, height, clock);
    window_request_size(width, height);
}

// Runs a registry command entry; entries may move or vanish while its callback runs (it may
// append to or replace the script), so the entry is found again by index afterwards.
static void run_registry_entry(u32 index, InputFrame* frame, f32 clock, u32 width, u32 height, f32 dpr) {
    ScriptCommand* c = &g_script.entries[index];
    // Handled before the lookup, so help needs no registered handler.
    if (cstr_equal(c->name, "help")) {
        qv_commands_print_help();
        return;
    }
    // The callback may replace the script, which empties the text arena: it reads its own copy.
    char name[sizeof(c->name)];
    memcpy(name, c->name, sizeof(name));
    if (!qv_command_find(name, nullptr)) {
        QV_WARN("entrypoint", SCRIPTED_COMMANDS_MSG_NO_HANDLER_REGISTERED_OWNING, name);
        return;
    }
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    const u64 args_len = cstr_length(c->args);
    char* args = (char*)scratch.allocator.alloc(scratch.allocator.user, args_len + 1, 1, 0);
    // The copied length includes the NUL. The copy lasts until the scratch scope ends, so a
    // callback that wants the text later has to copy it.
    memcpy(args, c->args, args_len + 1);
    // A local and not the entry's own field: a pointer into the array would dangle if the callback
    // made the array grow.
    i32 status = QV_COMMAND_STATUS_NONE;
    QvCommandCall call = {};
    call.name = name;
    call.args = args;
    call.input = frame;
    call.time = clock;
    call.width = width;
    call.height = height;
    call.dpr = dpr;
    call.status = &status;
    QvCommandResult result;
    qv_command_run(&result, &call);
    tctx_temp_end(&scratch.temp);
    // The callback may have left a shorter script, so the index is checked again before the write.
    if (index < g_script.count) g_script.entries[index].status = status;
}

// Fires what is due at this clock by changing frame in place, and returns the screenshot and quit
// bits for the caller to act on. An entry that is held back simply stays unfired and is looked at
// again next frame.
u32 qv_commands_run_frame(InputFrame* frame, f32 clock, u32 frame_number, u32 width, u32 height, f32 dpr) {
    qv_commands_init();
    // Set even when no script is active, so that a later append starts from the present and not
    // from an old time.
    g_script.current_time = clock;
    if (!g_script.active) return 0;
    // Ends a run that has gone on too long after its last entry, for example when the script has
    // no quit. The time allowed starts at the latest entry, so an append with a later entry
    // extends it.
    if (clock > g_script.end_time + QV_COMMANDS_OVERRUN_SECONDS) {
        QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_SCRIPTED_RUN_OVERRAN_SCRIPT, QV_COMMANDS_OVERRUN_SECONDS,
                 g_script.end_time);
        os_abort();
    }
    // Logged once for the process; a replaced script does not log it again.
    if (!g_script.screen_logged) {
        g_script.screen_logged = 1;
        QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_SCREEN_X_DPR, width, height, dpr);
    }

    u32 result = 0;
    b32 shot_requested = 0;
    b32 ordered_held = 0;  // a screenshot, resize or quit waits this frame
    u32 pad_buttons_touched = 0;
    // The count is read anew on each pass, so entries appended by a callback are seen in this same
    // frame. One appended with time 0 gets the current clock as its time and is due at once.
    for (u32 i = 0; i < g_script.count; i++) {
        ScriptCommand* c = &g_script.entries[i];
        // Goes on instead of stopping at an entry that is not due, because a later one in the
        // array may have an earlier time.
        if (c->fired || c->time > clock) continue;

        // Hold-backs: the entry stays pending for a later frame.
        if ((c->kind == SCRIPT_COMMAND_PAD_DOWN || c->kind == SCRIPT_COMMAND_PAD_UP) && c->index >= 0) {
            // One edge per button per frame, so a down and up at one time reach two frames.
            u32 bit = 1u << c->index;
            if (pad_buttons_touched & bit) continue;
            pad_buttons_touched |= bit;
        }
        // Screenshots, resizes and quits keep their order: one waits while a shot is taken (a
        // resize too, so that the shot before it is of the size it was asked at), a screenshot
        // after a resize waits for the window to have the new size, and whichever of them waits
        // holds the later ones, which a long frame may have made due with it.
        if (c->kind == SCRIPT_COMMAND_SCREENSHOT || c->kind == SCRIPT_COMMAND_QUIT ||
            c->kind == SCRIPT_COMMAND_RESIZE) {
            // The busy flag comes from outside and does not change when a shot is asked for in
            // this loop, so shot_requested covers the rest of this frame.
            if (ordered_held || shot_requested || g_script.capture_busy ||
                (c->kind == SCRIPT_COMMAND_SCREENSHOT && window_resize_pending())) {
                ordered_held = 1;
                continue;
            }
        }

        // Set before the check below, so a skipped touch counts as done and is not tried again
        // each frame.
        c->fired = 1;
        if ((c->kind == SCRIPT_COMMAND_TOUCH_START || c->kind == SCRIPT_COMMAND_TOUCH_END) && at_origin(c) &&
            touch_target_missing(i)) {
            QV_WARN("entrypoint", SCRIPTED_COMMANDS_MSG_COMMAND_T_SKIPPED_TARGET, k_action_names[c->kind], clock);
            continue;
        }

        InputPadFrame* pad = &frame->pads[0];
        switch (c->kind) {
            case SCRIPT_COMMAND_TOUCH_START:
            case SCRIPT_COMMAND_TOUCH_END: {
                b32 start = c->kind == SCRIPT_COMMAND_TOUCH_START;
                if (!at_origin(c)) {
                    frame->pointer_x = c->x;
                    frame->pointer_y = c->y;
                }
                // A touch is also sent as the left mouse button, so code that listens to either
                // one sees it.
                push_key(frame, start ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP, INPUT_KEY_MOUSE_LEFT);
                push_touch(frame, start ? INPUT_EVENT_TOUCH_BEGIN : INPUT_EVENT_TOUCH_END, frame->pointer_x,
                           frame->pointer_y);
                break;
            }
            case SCRIPT_COMMAND_TOUCH_MOVE:
                // The delta is taken before the pointer moves, and is added up: from x 10, moves
                // to 30 and then 25 in one frame give 20 - 5 = 15.
                frame->delta_x += c->x - frame->pointer_x;
                frame->delta_y += c->y - frame->pointer_y;
                frame->pointer_x = c->x;
                frame->pointer_y = c->y;
                push_touch(frame, INPUT_EVENT_TOUCH_MOVE, c->x, c->y);
                break;
            case SCRIPT_COMMAND_KEY_DOWN:
            case SCRIPT_COMMAND_KEY_UP:
                if (c->index >= 0) {
                    push_key(frame, c->kind == SCRIPT_COMMAND_KEY_DOWN ? INPUT_EVENT_KEY_DOWN : INPUT_EVENT_KEY_UP,
                             (u32)c->index);
                }
                break;
            case SCRIPT_COMMAND_SCROLL: {
                InputEvent* ev = push_event(frame, INPUT_EVENT_SCROLL);
                if (ev) {
                    ev->scroll_x = c->x;
                    ev->x = c->y;
                }
                break;
            }
            case SCRIPT_COMMAND_PAD_DOWN:
            case SCRIPT_COMMAND_PAD_UP:
                if (c->index >= 0) {
                    pad->connected = 1;
                    if (c->kind == SCRIPT_COMMAND_PAD_DOWN) {
                        pad->buttons |= 1u << c->index;
                    } else {
                        pad->buttons &= ~(1u << c->index);
                    }
                }
                break;
            case SCRIPT_COMMAND_PAD_STICK:
                if (c->index >= 0) {
                    pad->connected = 1;
                    if (c->index == SCRIPT_PAD_SIDE_LEFT) {
                        pad->lx = c->x;
                        pad->ly = c->y;
                    } else {
                        pad->rx = c->x;
                        pad->ry = c->y;
                    }
                }
                break;
            case SCRIPT_COMMAND_PAD_TRIGGER:
                if (c->index >= 0) {
                    pad->connected = 1;
                    u32 bit = 1u << (c->index == SCRIPT_PAD_SIDE_LEFT ? INPUT_PAD_LT : INPUT_PAD_RT);
                    if (c->index == SCRIPT_PAD_SIDE_LEFT) {
                        pad->lt = c->x;
                    } else {
                        pad->rt = c->x;
                    }
                    // The analog value and the button bit change together: a travel of 0.5 sets
                    // the bit, while 0.1 clears it again.
                    if (c->x > SCRIPT_TRIGGER_BUTTON_THRESHOLD) {
                        pad->buttons |= bit;
                    } else {
                        pad->buttons &= ~bit;
                    }
                }
                break;
            // typed counts the characters already sent and is kept in the entry, so the next frame
            // goes on where this one stopped. A full event list ends the turn early without losing
            // a character.
            case SCRIPT_COMMAND_TYPE: {
                u32 length = (u32)cstr_length(c->text);
                for (u32 n = 0; n < SCRIPT_TYPE_PER_FRAME && c->typed < length; n++) {
                    InputEvent* ev = push_event(frame, INPUT_EVENT_CHAR);
                    if (!ev) break;
                    // The cast to u8 keeps bytes above 127 from becoming huge values by sign
                    // extension; each byte is sent as an event of its own.
                    ev->codepoint = (u8)c->text[c->typed];
                    c->typed++;
                }
                break;
            }
            case SCRIPT_COMMAND_TEXT_INPUT_TYPE:
                break;
            case SCRIPT_COMMAND_SCREENSHOT:
                if (c->text[0]) qv_commands_set_screenshot_path(c->text);
                // Set with every shot, even a default one, so that the limit of an earlier entry
                // does not carry over.
                qv_commands_set_screenshot_size(c->shot_mode, c->shot_size);
                shot_requested = 1;
                result |= QV_COMMANDS_SCREENSHOT;
                break;
            // Subtracting infinity or NaN from itself gives NaN, which is unequal to 0, so one
            // comparison finds both.
            case SCRIPT_COMMAND_RESIZE: {
                // A size that is not finite is refused as given; any other is clamped into the
                // integer range before it is converted.
                if (c->x - c->x != 0.0f || c->y - c->y != 0.0f) {
                    QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_NEEDS_W, c->x, c->y);
                    break;
                }
                const f32 limit = 2147483520.0f;  // the largest float below 2^31
                // Converting a float outside the i32 range is undefined in C++, hence the clamp.
                // The fraction is cut off, so a width of 0.9 becomes 0 and is refused.
                i32 w = (i32)(c->x < -limit ? -limit : c->x > limit ? limit : c->x);
                i32 h = (i32)(c->y < -limit ? -limit : c->y > limit ? limit : c->y);
                if (w >= 1 && h >= 1) {
                    script_resize((u32)w, (u32)h, clock);
                } else {
                    QV_ERROR("entrypoint", SCRIPTED_COMMANDS_MSG_COMMAND_RESIZE_NEEDS_W, w, h);
                }
                break;
            }
            case SCRIPT_COMMAND_QUIT:
                QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_COMMAND_QUIT_T_FRAME, clock, frame_number);
                // Only sets a bit; the loop goes on, and other input due in this frame is still
                // delivered.
                result |= QV_COMMANDS_QUIT;
                break;
            default:
                run_registry_entry(i, frame, clock, width, height, dpr);
                break;
        }

        // Typing holds the rest of the script until its text is out.
        if (i < g_script.count) {
            // Fetched again because a registry callback may have moved the array, which leaves the
            // old pointer invalid.
            c = &g_script.entries[i];
            if (c->kind == SCRIPT_COMMAND_TYPE && c->typed < (u32)cstr_length(c->text)) {
                // Makes the entry due again next frame. Leaving the loop here keeps a key press
                // written after the text from arriving before its last characters.
                c->fired = 0;
                break;
            }
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Help and shared state

void qv_commands_print_help() {
    QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_BUILT_ACTIONS);
    for (u32 i = 0; i < QV_ARRAY_COUNT(k_help_synopses); i++)
        QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_LIST_ENTRY, k_help_synopses[i]);
    u32 count = qv_command_count();
    QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_REGISTERED_ENGINE_MODULES_TOTAL, count);
    for (u32 i = 0; i < count; i++) {
        QvCommandDesc desc;
        // Stops if the registry no longer has that index.
        if (!qv_command_get(i, &desc)) break;
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        // The chord's name is made in scratch memory, so it must be logged before the scope is
        // ended for this command.
        String chord = input_chord_name(desc.chord, &scratch.allocator);
        QV_INFO("entrypoint", SCRIPTED_COMMANDS_MSG_LIST_COMMAND, desc.name, desc.help ? "  -- " : "",
                desc.help ? desc.help : "", chord.len ? "  " : "", chord,
                (desc.flags & QV_CMD_AUTOMATION) ? "  (automation)" : "");
        tctx_temp_end(&scratch.temp);
    }
}

// Returns one shared block, at least 16 KiB and aligned to 16 bytes. A request that fits gets the
// same memory again, so its contents last only until the next user writes. A larger one gets a new
// block without the old contents, and the arena keeps the old block.
void* qv_commands_scratch(u64 bytes) {
    qv_commands_init();
    if (!g_script.scratch || g_script.scratch_size < bytes) {
        u64 size = bytes > SCRIPT_SCRATCH_MIN ? bytes : SCRIPT_SCRATCH_MIN;
        g_script.scratch = (u8*)g_script.allocator.alloc(g_script.allocator.user, size, 16, 0);
        g_script.scratch_size = size;
    }
    return g_script.scratch;
}

// Has to be up to date before the frame's run, which reads it to decide whether screenshots,
// resizes and quits wait.
void qv_commands_set_capture_busy(b32 busy) {
    qv_commands_init();
    g_script.capture_busy = busy ? 1 : 0;
}

void qv_commands_set_screenshot_path(const char* path) {
    qv_commands_init();
    const char* p = path ? path : "";
    // Null clears the path, and a path over 511 bytes is cut to that length.
    string_copy_n(g_script.shot_path, sizeof(g_script.shot_path), p, clamp_len(cstr_length(p), SCRIPT_SHARED_PATH_MAX));
}

const char* qv_commands_screenshot_path() {
    qv_commands_init();
    // Points into the store, so the text changes under the caller when a new path is set.
    return g_script.shot_path;
}

void qv_commands_set_screenshot_size(u32 mode, u32 limit) {
    qv_commands_init();
    g_script.shot_mode = mode;
    g_script.shot_size = limit;
}

u32 qv_commands_screenshot_mode() {
    qv_commands_init();
    return g_script.shot_mode;
}

u32 qv_commands_screenshot_size() {
    qv_commands_init();
    return g_script.shot_size;
}

// Tells whether the store had entries when last parsed, not whether some are still to fire.
b32 qv_commands_active() {
    qv_commands_init();
    return g_script.active;
}

f32 qv_commands_time() {
    qv_commands_init();
    return g_script.current_time;
}

f32 qv_commands_end_time() {
    qv_commands_init();
    return g_script.end_time;
}

// Includes entries that have already fired.
u32 qv_commands_count() {
    qv_commands_init();
    return g_script.count;
}

// Null when the index is past the end. The pointer holds only until the next append or replace,
// which may move or overwrite the entry.
const ScriptCommand* qv_commands_get(u32 index) {
    qv_commands_init();
    return index < g_script.count ? &g_script.entries[index] : nullptr;
}
