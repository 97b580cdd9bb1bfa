/*
 * Builds a zenity command line, runs it as a child process on a thread of its own and turns its
 * standard output into paths. Control goes from a begin or blocking call to a thread function,
 * which calls dialog_args_build, dialog_run and one of the os_dialog_read_* parsers, and leaves
 * the result in a request record. The caller reads that record only after joining the thread, so
 * the record needs no lock. Single and multi-file picks keep separate arenas, threads and
 * requests, so one of each may be open at once. A pick must be polled to its end before the next
 * of its kind can begin.
 */
#include "qv/src/os/desktop/os_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_user_files.h"

// Handed to the child unchanged, since a graphical program finds its display and session through
// the environment.
extern char** environ;

#define PICK_RESULT_BYTES 98302u
// The UNITS limits count UTF-16 units with the terminator: a title of 255 units is passed on, one
// of 256 is left out. PICK_FOLDER_BYTES counts UTF-8 bytes instead.
#define PICK_TITLE_UNITS 256u
#define PICK_FOLDER_BYTES 1024u
#define PICK_FILTER_NAME_UNITS 128u
#define PICK_FILTER_SPEC_UNITS 256u

// Step names reported when a dialog fails; the set is shared with the other platforms' logs.
#define PICK_STEP_SHOW "Show"
#define PICK_STEP_GET_RESULT "GetResult"
#define PICK_STEP_GET_RESULTS "GetResults"
#define PICK_STEP_CONVERT "WideCharToMultiByte (path too long?)"
// The one step the caller tells apart (by its address): a path longer than the buffer.
static const char kPickStepConvert[] = PICK_STEP_CONVERT;

// ---------------------------------------------------------------------------
// Running the dialog program

enum DialogOutcome : u32 {
    // Exit code 0 only; the output may still be empty, which the os_dialog_read_* functions check.
    DIALOG_CHOSE = 0,
    DIALOG_CANCELLED = 1,
    DIALOG_FAILED = 2,
};

// Where the program's standard output goes: a fixed buffer, or the growing last allocation of an arena.
struct DialogSink {
    // Null selects the fixed buffer in data; otherwise data may start null and is allocated on the
    // first append.
    Arena* arena;
    char* data;
    u64 capacity;
    u64 length;
    // Set only for a fixed buffer, once some output did not fit.
    b32 overflow;
};

// Arena sinks double until the bytes fit: with 4096 bytes full, one more byte grows the buffer to
// 8192. Fixed sinks keep what fits and drop the rest.
static void sink_append(DialogSink* sink, const char* bytes, u64 n) {
    if (sink->arena) {
        if (sink->length + n > sink->capacity) {
            u64 grown = sink->capacity ? sink->capacity * 2 : 4096;
            while (grown < sink->length + n) {
                grown *= 2;
            }
            sink->data = (char*)arena_realloc(sink->arena, sink->data, grown, 0);
            sink->capacity = grown;
        }
    } else if (sink->length + n > sink->capacity) {
        // Dropping the excess instead of stopping lets dialog_run keep draining the pipe, so the
        // child cannot block on a full one and never exit.
        sink->overflow = 1;
        n = sink->capacity - sink->length;
    }
    memcpy(sink->data + sink->length, bytes, n);
    sink->length += n;
}

// Runs the dialog program with argv (argv[0] is looked up along PATH) and collects its standard
// output. A missing program reads as a cancel; *hr gets the reason of a failure.
static DialogOutcome dialog_run(char* const* argv, DialogSink* sink, i32* hr) {
    int fds[2];
    // Close-on-exec keeps both ends out of any other child. A dialog running at the same time
    // would otherwise hold the write end open and delay the end of file awaited below.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *hr = errno;
        return DIALOG_FAILED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate at descriptor 1 does not carry the close-on-exec flag, so it survives into the
    // program while both original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The toolkit's chatter on standard error is not ours to show.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading: while it is open, read would never report
    // end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // These codes mean that no runnable program was found, which callers see as a cancel
        // without a log line.
        if (rc == ENOENT || rc == EACCES || rc == ENOTDIR) {
            return DIALOG_CANCELLED;
        }
        *hr = rc;
        return DIALOG_FAILED;
    }
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            sink_append(sink, chunk, (u64)n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    // Collects the exit status, which also keeps the child from staying behind as a zombie. A
    // signal may interrupt the wait, hence the retry.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *hr = errno;
            return DIALOG_FAILED;
        }
    }
    // Exit code 0 is a choice and 1 a cancel; any other code is a failure reported through *hr. A
    // child ended by a signal gives 128 plus the signal number, so SIGKILL (9) reads as 137.
    if (WIFEXITED(status)) {
        i32 code = WEXITSTATUS(status);
        if (code == 0) {
            return DIALOG_CHOSE;
        }
        if (code == 1) {
            return DIALOG_CANCELLED;
        }
        *hr = code;
        return DIALOG_FAILED;
    }
    *hr = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return DIALOG_FAILED;
}

// Decodes one code point after another and stops at the first that comes back as 0xFFFFFFFF. Empty
// text passes. n must fit in 32 bits, which both callers make sure of first.
static b32 utf8_valid(const char* text, u64 n) {
    u32 pos = 0;
    while (pos < n) {
        u32 cp = 0;
        pos += utf8_decode_at((const u8*)text, (u32)n, pos, &cp);
        if (cp == 0xFFFFFFFFu) {
            return 0;
        }
    }
    return 1;
}

// 1 when text is valid UTF-8 (the toolkit refuses anything else), not empty when strict, and
// fits units UTF-16 units with its terminator.
static b32 dialog_text_fits(const char* text, u32 units, b32 strict) {
    if (!text) {
        return 0;
    }
    u64 n = strlen(text);
    if (n == 0) {
        return !strict;
    }
    if (n > 0xFFFFFFFFull || !utf8_valid(text, n)) {
        return 0;
    }
    // With no output buffer the conversion only counts units. A character outside the basic plane
    // counts as two.
    return utf8_to_utf16((const u8*)text, (u32)n, nullptr, 0) + 1 <= units;
}

// Arguments of one dialog: the vector and the text it points into.
struct DialogArgs {
    // The entries point into text of the same record, so a DialogArgs must not be copied or moved
    // once filled.
    char* argv[12];
    u32 argc;
    char text[4096];
    u32 used;
};

static void args_add(DialogArgs* a, const char* prefix, const char* value, b32 filter_spec) {
    u64 np = strlen(prefix);
    u64 nv = value ? strlen(value) : 0;
    // Keeps one slot for the closing null pointer. The limits in dialog_args_build bound the text
    // to about 3 KB, at three UTF-8 bytes per UTF-16 unit, so only new arguments or larger limits
    // could trip this.
    QV_ASSERT_MSG(a->argc + 1 < 12 && a->used + np + nv + 2 <= sizeof a->text, OS_DIALOG_MSG_NO_ARGUMENT_SPACE);
    char* dst = a->text + a->used;
    memcpy(dst, prefix, np);
    for (u64 i = 0; i < nv; i++) {
        char c = value[i];
        if (filter_spec && c == ';') {
            c = ' ';  // the dialog program separates patterns with blanks
        }
        dst[np + i] = c;
    }
    dst[np + nv] = 0;
    a->argv[a->argc++] = dst;
    // Ending the vector after each addition keeps it valid for posix_spawnp whichever optional
    // arguments follow.
    a->argv[a->argc] = nullptr;
    a->used += (u32)(np + nv + 1);
}

// Builds "zenity --file-selection ..." for one dialog. Texts that do not pass the checks are left out.
static void dialog_args_build(DialogArgs* a, const char* title, const char* folder, u32 want_file, u32 multi,
                              const char* filter_name, const char* filter_spec, b32 strict_filter) {
    a->argc = 0;
    a->used = 0;
    args_add(a, "zenity", nullptr, 0);
    args_add(a, "--file-selection", nullptr, 0);
    if (!want_file) {
        args_add(a, "--directory", nullptr, 0);
    }
    if (multi) {
        args_add(a, "--multiple", nullptr, 0);
        // One path per line is the form os_dialog_read_paths splits; blanks inside a path then
        // need no quoting.
        args_add(a, "--separator=\n", nullptr, 0);
    }
    if (title && title[0] && dialog_text_fits(title, PICK_TITLE_UNITS, 0)) {
        args_add(a, "--title=", title, 0);
    }
    if (folder && folder[0] && strlen(folder) < PICK_FOLDER_BYTES && utf8_valid(folder, strlen(folder))) {
        // A trailing '/' makes the dialog open inside the folder rather than select it.
        char with_slash[PICK_FOLDER_BYTES + 1];
        u64 n = strlen(folder);
        for (u64 i = 0; i < n; i++) {
            with_slash[i] = folder[i] == '\\' ? '/' : folder[i];
        }
        // At most 1023 bytes get here, so the added '/' and the NUL just fit the 1025-byte array.
        // The folder "levels\maps" ends up as "--filename=levels/maps/".
        if (with_slash[n - 1] != '/') {
            with_slash[n++] = '/';
        }
        with_slash[n] = 0;
        args_add(a, "--filename=", with_slash, 0);
    }
    // The fit checks come first because they reject null; only then may the first characters be
    // read. A filter needs both texts, so one bad text drops the whole filter.
    if (want_file && dialog_text_fits(filter_name, PICK_FILTER_NAME_UNITS, strict_filter) &&
        dialog_text_fits(filter_spec, PICK_FILTER_SPEC_UNITS, strict_filter) && filter_name[0] && filter_spec[0]) {
        // "name | patterns"; a '|' inside the name would end it early.
        char name[PICK_FILTER_NAME_UNITS * 3 + 4];
        u64 n = strlen(filter_name);
        for (u64 i = 0; i < n; i++) {
            name[i] = filter_name[i] == '|' ? ' ' : filter_name[i];
        }
        // Copies the NUL as well, which the n + 4 below carries into arg. The name "Levels" with
        // "*.qvl;*.map" gives "--file-filter=Levels | *.qvl *.map".
        memcpy(name + n, " | ", 4);
        char arg[sizeof name + 16];
        memcpy(arg, "--file-filter=", 14);
        memcpy(arg + 14, name, n + 4);
        args_add(a, arg, filter_spec, 1);
    }
}

static void slashes_forward(char* text, u64 n) {
    for (u64 i = 0; i < n; i++) {
        if (text[i] == '\\') {
            text[i] = '/';
        }
    }
}

// ---------------------------------------------------------------------------
// Reading the dialog program's answer

const char* os_dialog_read_path(char* out, u32 capacity, u64 length, b32 overflow) {
    // An answer cut off at the buffer is too long, whatever its cut-off part ends with.
    if (!overflow && length > 0 && out[length - 1] == '\n') length--;  // the one line end after it
    if (length == 0) return PICK_STEP_GET_RESULT;
    // The NUL needs a byte too. With capacity 8, the answer "/ab.qvl\n" fills the buffer, drops to
    // 7 without its line end and fits; one more character in the name would set overflow.
    if (overflow || length >= capacity) {
        out[0] = 0;
        return kPickStepConvert;
    }
    out[length] = 0;
    slashes_forward(out, length);
    return nullptr;
}

u32 os_dialog_read_paths(char* text, u64 length, Arena* arena, char*** paths) {
    *paths = nullptr;
    // Without this the final line end would count as one more, empty line.
    if (length > 0 && text[length - 1] == '\n') length--;
    if (length == 0) return 0;
    // An upper bound for the table: empty lines are counted here but get no entry, so count may
    // end up smaller.
    u32 lines = 1;
    for (u64 i = 0; i < length; i++) {
        lines += text[i] == '\n';
    }
    char** out = (char**)arena_push(arena, sizeof(char*) * lines, 16, 1);
    u32 count = 0;
    u64 start = 0;
    // Runs up to and including length, because the last line has no line end left and is closed by
    // writing text[length]. For "a\nb\n" length drops to 3, the NULs land at 1 and 3, and two
    // paths result.
    for (u64 i = 0; i <= length; i++) {
        if (i == length || text[i] == '\n') {
            text[i] = 0;
            if (i > start) {  // an empty line names no file
                slashes_forward(text + start, i - start);
                out[count++] = text + start;
            }
            start = i + 1;
        }
    }
    *paths = out;
    return count;
}

// ---------------------------------------------------------------------------
// Single pick

struct PickRequest {
    const char* title;
    const char* folder;
    // Receives the raw output directly and is then turned into the path in place; the caller's
    // buffer for blocking picks, arena memory for asynchronous ones.
    char* out;
    u32 out_capacity;
    // Once the thread has ended, exactly one of picked, cancelled and failed_step is set.
    u32 picked;
    u32 cancelled;
    const char* failed_step;
    // An errno value, an exit code or 128 plus a signal number, depending on what failed; 0 when
    // the answer was empty.
    i32 hr;
    u32 want_file;
    const char* filter_name;
    const char* filter_spec;
    b32 strict_filter;
    DialogArgs args;
};

static void pick_thread(void* user) {
    PickRequest* r = (PickRequest*)user;
    dialog_args_build(&r->args, r->title, r->folder, r->want_file, 0, r->filter_name, r->filter_spec,
                      r->strict_filter);
    DialogSink sink = {};
    sink.data = r->out;
    sink.capacity = r->out_capacity;
    i32 hr = 0;
    DialogOutcome outcome = dialog_run(r->args.argv, &sink, &hr);
    if (outcome == DIALOG_CANCELLED) {
        r->cancelled = 1;
        return;
    }
    if (outcome == DIALOG_FAILED) {
        r->failed_step = PICK_STEP_SHOW;
        r->hr = hr;
        return;
    }
    r->failed_step = os_dialog_read_path(r->out, r->out_capacity, sink.length, sink.overflow);
    if (r->failed_step) {
        // Comparing addresses works because os_dialog_read_path returns this very array for a path
        // that is too long.
        if (r->failed_step == kPickStepConvert) r->hr = ERANGE;
        return;
    }
    r->picked = 1;
}

static b32 pick_blocking(const char* who, const char* title, const char* folder, u32 want_file,
                         const char* filter_name, const char* filter_spec, char* out, u32 capacity) {
    if (!out || capacity == 0) {
        return 0;
    }
    out[0] = 0;
    PickRequest r = {};
    r.title = title;
    r.folder = folder;
    r.out = out;
    r.out_capacity = capacity;
    r.want_file = want_file;
    r.filter_name = filter_name;
    r.filter_spec = filter_spec;
    OsHandle* thread = os_thread_create(pick_thread, &r);
    if (!thread) {
        QV_ERROR("os", OS_DIALOG_MSG_FAILED_CREATE_DIALOG_THREAD, who);
        return 0;
    }
    // The thread works on r, which lives in this stack frame, so no return may come before the
    // join.
    os_thread_join(thread, 0);
    if (r.failed_step) {
        QV_ERROR("os", OS_DIALOG_MSG_FAILED_HR, who, r.failed_step, fmt_hex((u32)r.hr));
        // The buffer may hold part of the program's output by now, so it is emptied again.
        out[0] = 0;
        return 0;
    }
    return r.picked;
}

b32 pick_file(const char* title, const char* folder, const char* filter_name, const char* filter_spec, char* out,
              u32 capacity) {
    return pick_blocking("pick_file", title, folder, 1, filter_name, filter_spec, out, capacity);
}

b32 pick_folder(const char* title, const char* folder, char* out, u32 capacity) {
    return pick_blocking("pick_folder", title, folder, 0, nullptr, nullptr, out, capacity);
}

// Asynchronous state: owned by the polling thread; the dialog thread touches only its request.
static Arena* g_pick_arena;
// Non-null from a successful pick_begin until os_pick_poll has joined the thread; this is the test
// for a running pick.
static OsHandle* g_pick_thread;
static PickRequest* g_pick_request;

// Null stays null, so an absent text still reads as absent in dialog_args_build.
static char* arena_copy_text(Arena* a, const char* text) {
    if (!text) {
        return nullptr;
    }
    u64 n = strlen(text);
    char* copy = (char*)arena_push(a, n + 1, 1, 0);
    memcpy(copy, text, n + 1);
    return copy;
}

b32 pick_begin(const char* title, const char* folder, u32 want_file, const char* filter_name,
               const char* filter_spec) {
    // Has to come before the arena reset: a running dialog thread still uses the request, texts
    // and result buffer stored there.
    if (g_pick_thread) {
        return 0;
    }
    if (!g_pick_arena) {
        g_pick_arena = QV_ARENA_CREATE(QV_MB(1), QV_KB(64));
        g_pick_arena->name = "os: pick";
        arena_audit_register(g_pick_arena);
    }
    arena_reset(g_pick_arena);
    // os_pick_poll reads picked and failed_step even if the thread never wrote them, so the record
    // must start zeroed.
    PickRequest* r = (PickRequest*)arena_push(g_pick_arena, sizeof(PickRequest), 16, 1);
    r->title = arena_copy_text(g_pick_arena, title);
    r->folder = arena_copy_text(g_pick_arena, folder);
    r->want_file = want_file;
    r->filter_name = want_file ? arena_copy_text(g_pick_arena, filter_name) : nullptr;
    r->filter_spec = want_file ? arena_copy_text(g_pick_arena, filter_spec) : nullptr;
    r->strict_filter = 1;
    r->out = (char*)arena_push(g_pick_arena, PICK_RESULT_BYTES, 16, 1);
    r->out_capacity = PICK_RESULT_BYTES;
    OsHandle* thread = os_thread_create(pick_thread, r);
    if (!thread) {
        QV_ERROR("os", OS_DIALOG_MSG_PICK_BEGIN_FAILED_CREATE);
        return 0;
    }
    // Published only once the thread exists; after a failed start both globals stay null and the
    // next call may try again.
    g_pick_request = r;
    g_pick_thread = thread;
    return 1;
}

b32 pick_file_begin(const char* title, const char* folder, const char* filter_name, const char* filter_spec) {
    return pick_begin(title, folder, 1, filter_name, filter_spec);
}

b32 pick_folder_begin(const char* title, const char* folder) { return pick_begin(title, folder, 0, nullptr, nullptr); }

u32 os_pick_poll(char* out, u32 capacity) {
    if (!g_pick_thread) {
        return 0;
    }
    if (!os_thread_join(g_pick_thread, 1)) {
        return 1;
    }
    // Cleared before the result is judged, so every ending below allows a new pick. The request
    // itself stays readable until pick_begin resets the arena.
    g_pick_thread = nullptr;
    PickRequest* r = g_pick_request;
    g_pick_request = nullptr;
    if (r->failed_step) {
        QV_ERROR("os", OS_DIALOG_MSG_PICK_POLL_FAILED_HR, r->failed_step, fmt_hex((u32)r->hr));
        return 3;
    }
    if (!r->picked) {
        return 3;
    }
    u64 n = strlen(r->out);
    // The pick is already used up here, so a path that does not fit cannot be fetched by a second
    // poll. A path of 20 bytes needs a capacity of 21.
    if (!out || n + 1 > capacity) {
        QV_ERROR("os", OS_DIALOG_MSG_PICK_POLL_PATH_TOO, n);
        return 3;
    }
    memcpy(out, r->out, n + 1);
    return 2;
}

// ---------------------------------------------------------------------------
// Multi-file pick

struct PickFilesRequest {
    const char* title;
    Arena* arena;  // the result paths live here
    u32 multi;
    const char* filter_name;
    const char* filter_spec;
    // Table and texts both live in arena, so they last until the next pick_files_begin resets it.
    char** paths;
    u32 count;
    u32 cancelled;
    const char* failed_step;
    i32 hr;
    DialogArgs args;
};

static void pick_files_thread(void* user) {
    PickFilesRequest* r = (PickFilesRequest*)user;
    dialog_args_build(&r->args, r->title, nullptr, 1, r->multi, r->filter_name, r->filter_spec, 0);
    DialogSink sink = {};
    // The output grows in the arena that also holds the request. This works without a lock because
    // pick_files_begin refuses to touch the arena while the thread runs.
    sink.arena = r->arena;
    i32 hr = 0;
    DialogOutcome outcome = dialog_run(r->args.argv, &sink, &hr);
    if (outcome == DIALOG_CANCELLED) {
        r->cancelled = 1;
        return;
    }
    if (outcome == DIALOG_FAILED) {
        r->failed_step = PICK_STEP_SHOW;
        r->hr = hr;
        return;
    }
    // Adds the writable byte that os_dialog_read_paths needs at text[length], and gives the sink a
    // buffer even if the program printed nothing. The length passed on leaves it out.
    sink_append(&sink, "", 1);
    r->count = os_dialog_read_paths(sink.data, sink.length - 1, r->arena, &r->paths);
    // Null means an empty answer. An answer of blank lines alone gives a table with count 0, which
    // pick_files treats as a cancel without logging.
    if (!r->paths) r->failed_step = PICK_STEP_GET_RESULTS;
}

static Arena* g_files_arena;
static OsHandle* g_files_thread;
static PickFilesRequest* g_files_request;

b32 pick_files_begin(const OsPickFilesRequest* request) {
    if (g_files_thread) {
        return 0;
    }
    if (!g_files_arena) {
        g_files_arena = QV_ARENA_CREATE(QV_MB(64), QV_KB(64));
        g_files_arena->name = "os: files pick";
        arena_audit_register(g_files_arena);
    }
    arena_reset(g_files_arena);
    PickFilesRequest* r = (PickFilesRequest*)arena_push(g_files_arena, sizeof(PickFilesRequest), 16, 1);
    r->arena = g_files_arena;
    // A null request leaves the texts null and multi 0: no title, no filter, one file.
    if (request) {
        r->title = arena_copy_text(g_files_arena, request->title);
        r->filter_name = arena_copy_text(g_files_arena, request->filter_name);
        r->filter_spec = arena_copy_text(g_files_arena, request->filter_spec);
        r->multi = request->multi;
    }
    OsHandle* thread = os_thread_create(pick_files_thread, r);
    if (!thread) {
        QV_ERROR("os", OS_DIALOG_MSG_PICK_FILES_FAILED_CREATE);
        return 0;
    }
    g_files_request = r;
    g_files_thread = thread;
    return 1;
}

u32 pick_files(u32* batch_id) {
    if (batch_id) {
        *batch_id = 0;
    }
    if (!g_files_thread) {
        return 0;
    }
    if (!os_thread_join(g_files_thread, 1)) {
        return 1;
    }
    g_files_thread = nullptr;
    PickFilesRequest* r = g_files_request;
    g_files_request = nullptr;
    if (r->failed_step) {
        QV_ERROR("os", OS_DIALOG_MSG_PICK_FILES_FAILED_HR, r->failed_step, fmt_hex((u32)r->hr));
        return 3;
    }
    if (r->cancelled || r->count == 0) {
        return 3;
    }
    u32 id = os_user_files_push(OS_USER_FILES_SOURCE_DIALOG, 0.0f, 0.0f, r->paths, nullptr, nullptr, r->count);
    // An id of 0 means the batch was not queued; *batch_id then keeps the 0 written at the start.
    if (id == 0) {
        return 3;
    }
    if (batch_id) {
        *batch_id = id;
    }
    return 2;
}
