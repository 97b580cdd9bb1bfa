/*
 * Gathers the files of one window drop, with their path text in an arena, and hands them to the
 * user-files queue in a single push. A drag that ends in a drop first stores its point; the begin,
 * file and completion events then fill and send the batch. Window input is ignored until
 * drop_target_start has set the registered state. The scripted commands call the user-files module
 * directly, except drop_files_ole, which comes back through the window's drop events and the same
 * collecting code.
 */
#include "qv/src/entrypoint/drop_target.h"

#include <string.h>

#include "qv/src/engine/command_registry.h"
#include "qv/src/engine/input.h"
#include "qv/src/entrypoint/window.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/desktop/os_window.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_user_files.h"

// A full batch is 256 paths of up to 4096 bytes with the NUL, so 1 MiB of text, well inside the 16
// MiB reserve.
#define DROP_ARENA_RESERVE 0x1000000u
#define DROP_ARENA_COMMIT 0x10000u
#define DROP_STATE_UNKNOWN 0
#define DROP_STATE_REGISTERED 1
#define DROP_STATE_FAILED (-1)

struct DropTarget {
    i32 state;
    b32 status_logged;
    Arena* arena;
    b32 collecting;
    const char* paths[DROP_MAX_FILES];
    i32 dirs[DROP_MAX_FILES];
    u64 sizes[DROP_MAX_FILES];
    u32 count;
    // Where the last drag was dropped, for the files that follow.
    b32 drop_point;
    f32 drop_x, drop_y;
};

static DropTarget g_drop;

// ---------------------------------------------------------------------------
// The window's drops

static void begin_batch() {
    // The reset gives up the previous batch's path text, so its pointers go stale and count must
    // drop to 0 with it.
    if (g_drop.arena) arena_reset(g_drop.arena);
    g_drop.count = 0;
    g_drop.collecting = 1;
}

static void add_file(const char* path) {
    const u64 len = strlen(path);
    // A cut path would name another file: a path over the limit is left out whole.
    if (len > DROP_PATH_MAX) {
        QV_ERROR("entrypoint", DROP_MSG_PATH_TOO_LONG, len, DROP_PATH_MAX);
        return;
    }
    // Files past the 256th are skipped without a message, as are paths whose attributes cannot be
    // read.
    if (g_drop.count == DROP_MAX_FILES || !g_drop.arena) return;
    OsFileAttributeData a;
    if (!os_file_attributes(path, &a)) return;
    char* copy = (char*)arena_push(g_drop.arena, len + 1, 1, 0);
    memcpy(copy, path, len + 1);
    g_drop.paths[g_drop.count] = copy;
    g_drop.dirs[g_drop.count] = (a.attributes & OS_FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    g_drop.sizes[g_drop.count] = ((u64)a.size_high << 32) | a.size_low;
    ++g_drop.count;
}

void drop_target_event(u32 kind, const char* path) {
    if (g_drop.state != DROP_STATE_REGISTERED) return;
    if (kind == OS_WINDOW_EVENT_DROP_BEGIN) {
        begin_batch();
        return;
    }
    // A file or completion without a begin opens its own batch, so the previous drop's files are
    // not sent again.
    if (!g_drop.collecting) begin_batch();
    if (kind == OS_WINDOW_EVENT_DROP_FILE) {
        if (path) add_file(path);
        return;
    }
    // Any kind other than begin and file counts as the completion, and an empty batch is still
    // pushed with count 0.
    g_drop.collecting = 0;
    f32 x = g_drop.drop_x, y = g_drop.drop_y;
    if (!g_drop.drop_point) window_cursor_pos(&x, &y);
    // The stored point serves one drop; a later one without its own drag end takes the cursor
    // position.
    g_drop.drop_point = 0;
    os_user_files_push(OS_USER_FILES_SOURCE_DROP, x, y, g_drop.paths, g_drop.dirs, g_drop.sizes, g_drop.count);
    os_user_files_set_hover(0, 0.0f, 0.0f, 0);
}

void drop_target_hover(b32 accepting, f32 x, f32 y, i32 count) {
    if (g_drop.state != DROP_STATE_REGISTERED) return;
    os_user_files_set_hover(accepting ? 1 : 0, x, y, accepting ? count : 0);
}

void drop_target_drag_end(b32 dropped, b32 has_point, f32 x, f32 y) {
    if (g_drop.state != DROP_STATE_REGISTERED) return;
    os_user_files_set_hover(0, 0.0f, 0.0f, 0);
    // Must run before the drop's completion event, which reads the point. A drag that merely left
    // clears the flag, so its position is not used for a later drop.
    g_drop.drop_point = dropped && has_point;
    g_drop.drop_x = x;
    g_drop.drop_y = y;
}

// ---------------------------------------------------------------------------
// Commands

// Splits text at '|' into non-empty pieces copied into arena memory; returns the count.
static u32 split_paths(const char* text, Allocator* a, char** out, u32 capacity) {
    u32 n = 0;
    const char* p = text;
    // Empty pieces are skipped and pieces beyond capacity are ignored: "a||b|" gives "a" and "b"
    // and returns 2.
    while (*p && n < capacity) {
        const char* bar = strchr(p, '|');
        const u64 len = bar ? (u64)(bar - p) : strlen(p);
        if (len > 0) {
            char* s = (char*)a->alloc(a->user, len + 1, 1, 0);
            memcpy(s, p, len);
            s[len] = 0;
            out[n++] = s;
        }
        if (!bar) break;
        p = bar + 1;
    }
    return n;
}

static void cmd_drop_files(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    char* paths[DROP_MAX_FILES];
    const u32 n = split_paths(ctx->args, &sc.allocator, paths, DROP_MAX_FILES);
    const f32 x = ctx->input ? ctx->input->pointer_x : 0.0f;
    const f32 y = ctx->input ? ctx->input->pointer_y : 0.0f;
    const b32 queued = n > 0 && os_user_files_drop(OS_USER_FILES_SOURCE_COMMAND, x, y, paths, n);
    QV_INFO("entrypoint", DROP_MSG_DROP_FILES, n, x, y, queued ? "queued" : "refused");
    tctx_temp_end(&sc.temp);
}

static void cmd_drag_files(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    char parts[3][64] = {};
    u32 count_parts = 0;
    u32 len = 0;
    // Comma and colon both separate, so "120,80:3" fills the parts "120", "80" and "3". A part
    // keeps its first 63 characters, leaving room for the NUL, and text after a third separator is
    // ignored.
    for (const char* p = ctx->args;; ++p) {
        if (*p == ',' || *p == ':' || *p == 0) {
            if (count_parts < 3) parts[count_parts][len < 63 ? len : 63] = 0;
            ++count_parts;
            len = 0;
            if (*p == 0 || count_parts == 3) break;
            continue;
        }
        if (len < 63) parts[count_parts][len] = *p;
        ++len;
    }
    f32 x = 0.0f, y = 0.0f;
    u32 count = 1;
    // Absent or unreadable parts fall back to x 0, y 0 and one file, so "120" alone hovers one
    // file at 120,0.
    if (count_parts > 0 && !cstr_parse_f32(parts[0], &x)) x = 0.0f;
    if (count_parts > 1 && !cstr_parse_f32(parts[1], &y)) y = 0.0f;
    if (count_parts > 2 && !cstr_parse_uint(parts[2], &count)) count = 1;
    os_user_files_simulate_hover(1, x, y, (i32)count);
    QV_INFO("entrypoint", DROP_MSG_DRAG_FILES, count, x, y);
}

static void cmd_drag_leave(QvCommandContext* ctx, void* user) {
    QV_UNUSED(ctx);
    QV_UNUSED(user);
    os_user_files_simulate_hover(0, 0.0f, 0.0f, 0);
    QV_INFO("entrypoint", DROP_MSG_DRAG_LEAVE);
}

static void cmd_drop_files_ole(QvCommandContext* ctx, void* user) {
    QV_UNUSED(user);
    if (g_drop.state != DROP_STATE_REGISTERED || !ctx->args) {
        QV_ERROR("entrypoint", DROP_MSG_OLE_NOT_REGISTERED);
        return;
    }
    ScratchScope sc;
    tctx_scratch_begin(&sc, nullptr);
    char* pieces[DROP_MAX_FILES];
    const u32 n = split_paths(ctx->args, &sc.allocator, pieces, DROP_MAX_FILES);
    const char* full[DROP_MAX_FILES];
    u32 kept = 0;
    char cwd[DROP_PATH_MAX + 1];
    const b32 have_cwd = os_current_dir(cwd, sizeof cwd) != nullptr;
    for (u32 i = 0; i < n; ++i) {
        // Only paths that name something become drop data, as a shell item would.
        char* path = pieces[i];
        // Relative names are joined to the working directory, "a.txt" in "/data" becoming
        // "/data/a.txt"; if that directory cannot be read they are skipped.
        if (path[0] != '/') {
            if (!have_cwd) continue;
            path = (char*)string_formatf(&sc.allocator, "%/%", cwd, pieces[i]).value;
        }
        // Joining can push a path over the limit that add_file enforces, so the length is tested
        // afterwards.
        if (strlen(path) > DROP_PATH_MAX || !os_file_exists(path)) continue;
        full[kept++] = path;
    }
    if (kept == 0 || !os_window_push_drop(full, kept)) {
        QV_ERROR("entrypoint", DROP_MSG_OLE_NO_DATA, fmt_hex(DROP_HR_INVALID_ARG));
    } else {
        QV_INFO("entrypoint", DROP_MSG_OLE_QUEUED);
    }
    tctx_temp_end(&sc.temp);
}

void drop_commands_register() {
    qv_command_register("drop_files", cmd_drop_files, nullptr);
    qv_command_register("drag_files", cmd_drag_files, nullptr);
    qv_command_register("drag_leave", cmd_drag_leave, nullptr);
}

// ---------------------------------------------------------------------------
// Start and stop

void drop_target_start() {
    if (!g_drop.arena) {
        g_drop.arena = QV_ARENA_CREATE(DROP_ARENA_RESERVE, DROP_ARENA_COMMIT);
        if (g_drop.arena) g_drop.arena->name = "drop target";
    }
    g_drop.state = g_drop.arena ? DROP_STATE_REGISTERED : DROP_STATE_FAILED;
    // Registered even when the arena failed, so the command can answer with its not-registered
    // error.
    qv_command_register("drop_files_ole", cmd_drop_files_ole, nullptr);
}

void drop_target_stop() { g_drop.state = DROP_STATE_UNKNOWN; }

void drop_target_log_status() {
    // An unknown state returns before the flag is set, so calls made before drop_target_start do
    // not use up the one message.
    if (g_drop.status_logged || g_drop.state == DROP_STATE_UNKNOWN) return;
    g_drop.status_logged = 1;
    if (g_drop.state == DROP_STATE_REGISTERED) {
        QV_INFO("entrypoint", DROP_MSG_REGISTERED);
    } else {
        QV_ERROR("entrypoint", DROP_MSG_REGISTER_FAILED, fmt_hex(DROP_HR_INVALID_ARG));
    }
}
