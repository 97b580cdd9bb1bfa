#include "qv/src/os/os_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_env.h"
#include "qv/src/os/os_thread.h"
#include "qv/src/os/os_vmem.h"

extern char** environ;

static const i32 PIPE_BYTES = 65536;
static const u32 OUTPUT_READ_BYTES = 4096;
static const u64 OUTPUT_CAPACITY = 16384;
static const u64 SHELL_OPEN_PATH_LIMIT = 1024;
// How long a document handler gets to report a failure before it counts as launched.
static const u64 SHELL_OPEN_WAIT_NS = 2000000000ull;
// Keeps the terminal's shell open after the command, whatever the command did.
static const char TERMINAL_SCRIPT[] = "eval \"$1\"; exec \"${SHELL:-/bin/sh}\"";

static b32 handle_valid(u64 h) { return h != 0 && h != OS_FILE_HANDLE_NONE && h <= 0x7FFFFFFFull; }

// ---------------------------------------------------------------------------
// Working memory

// One block for a call: from the scratch arena when it has room, else committed pages.
struct WorkMemory {
    ScratchScope scratch;
    void* pages;
    u64 page_bytes;
    u8* cursor;
    u8* end;
};

static void work_end(WorkMemory* w) {
    if (w->pages) {
        os_mem_release(w->pages, w->page_bytes);
        w->pages = nullptr;
    }
    tctx_temp_end(&w->scratch.temp);
}

static b32 work_begin(WorkMemory* w, u64 bytes, const Allocator* caller) {
    *w = {};
    tctx_scratch_begin(&w->scratch, allocator_get_arena(caller));
    Arena* a = w->scratch.temp.arena;
    u8* base = nullptr;
    // Room for alignment and the memory audit's redzones besides the block.
    if (arena_remaining_clamped(a) >= bytes + 256) {
        base = (u8*)arena_push(a, bytes, 16, 0);
    } else {
        w->pages = os_mem_alloc(bytes);
        w->page_bytes = bytes;
        base = (u8*)w->pages;
    }
    if (!base) {
        work_end(w);
        return 0;
    }
    w->cursor = base;
    w->end = base + bytes;
    return 1;
}

static void* work_push(WorkMemory* w, u64 bytes, u64 align) {
    u8* p = w->cursor + align_padding((u64)w->cursor, align);
    QV_ASSERT_MSG(p + bytes <= w->end, OS_PROCESS_MSG_WORKING_MEMORY_UNDERSIZED_BYTES, (u64)(p + bytes - w->end));
    w->cursor = p + bytes;
    return p;
}

// ---------------------------------------------------------------------------
// Command lines

static b32 is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes of argument text and argv slots that parse_command_line may need for len bytes of command.
static u64 argv_text_bytes(u64 len) { return len + 2; }
static u64 argv_slot_count(u64 len) { return len / 2 + 3; }

// Splits cmd into a null-terminated argv whose texts go to `text`. The program is taken inside its
// double quotes, or up to the first blank, with '\' turned into '/'; the arguments follow the usual
// quoting rules and are otherwise passed as written. Returns the argument count (0: no program).
static u32 parse_command_line(const char* cmd, char* text, char** argv) {
    const char* p = cmd;
    char* o = text;
    u32 argc = 0;
    while (is_blank(*p)) {
        p++;
    }
    if (!*p) {
        argv[0] = nullptr;
        return 0;
    }
    argv[argc++] = o;
    if (*p == '"') {
        p++;
        for (; *p && *p != '"'; p++) {
            *o++ = *p == '\\' ? '/' : *p;
        }
        if (*p == '"') {
            p++;
        }
    } else {
        for (; *p && !is_blank(*p); p++) {
            *o++ = *p == '\\' ? '/' : *p;
        }
    }
    *o++ = 0;
    for (;;) {
        while (is_blank(*p)) {
            p++;
        }
        if (!*p) {
            break;
        }
        argv[argc++] = o;
        b32 quoted = 0;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                u32 n = 0;
                while (p[n] == '\\') {
                    n++;
                }
                if (p[n] == '"') {
                    for (u32 i = 0; i < n / 2; i++) {
                        *o++ = '\\';
                    }
                    p += n;
                    if (n & 1) {
                        *o++ = '"';
                        p++;
                    }
                } else {
                    for (u32 i = 0; i < n; i++) {
                        *o++ = '\\';
                    }
                    p += n;
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    *o++ = '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    p++;
                }
            } else {
                *o++ = *p++;
            }
        }
        *o++ = 0;
    }
    argv[argc] = nullptr;
    return argc;
}

// A copy of a path with '\' turned into '/'.
static char* copy_path(WorkMemory* w, const char* path) {
    u64 n = strlen(path);
    char* out = (char*)work_push(w, n + 1, 1);
    for (u64 i = 0; i < n; i++) {
        out[i] = path[i] == '\\' ? '/' : path[i];
    }
    out[n] = 0;
    return out;
}

// ---------------------------------------------------------------------------
// Pipes

// Moves a descriptor to 3 or above (0 stands for "none" in handle fields), close-on-exec.
static i32 lift_fd(i32 fd) {
    if (fd >= 3) {
        return fd;
    }
    i32 moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

static void close_fd(i32* fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// A pipe with both ends close-on-exec, numbered 3 or above, holding 65536 bytes. 0 with errno set.
static b32 make_pipe(i32 fds[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        return 0;
    }
    fds[0] = lift_fd(raw[0]);
    fds[1] = lift_fd(raw[1]);
    if (fds[0] < 0 || fds[1] < 0) {
        int saved = errno;
        close_fd(&fds[0]);
        close_fd(&fds[1]);
        errno = saved;
        return 0;
    }
    // The system default is the same size; a refusal leaves the default.
    fcntl(fds[1], F_SETPIPE_SZ, PIPE_BYTES);
    return 1;
}

b32 os_pipe_create(u64* read_end, u64* write_end, u64* write_end_number) {
    i32 fds[2];
    if (!make_pipe(fds)) {
        QV_ERROR("os", OS_PROCESS_MSG_PIPE_CREATE_CREATEPIPE_FAILED, (i32)errno);
        return 0;
    }
    // The write end is meant for a child: it survives exec.
    int flags = fcntl(fds[1], F_GETFD);
    if (flags < 0 || fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC) != 0) {
        int saved = errno;
        close_fd(&fds[0]);
        close_fd(&fds[1]);
        QV_ERROR("os", OS_PROCESS_MSG_PIPE_CREATE_CREATEPIPE_FAILED, (i32)saved);
        return 0;
    }
    if (read_end) *read_end = (u64)fds[0];
    if (write_end) *write_end = (u64)fds[1];
    if (write_end_number) *write_end_number = (u64)fds[1];
    return 1;
}

u32 os_pipe_read_available(u64 pipe, void* buffer, u32 length) {
    if (!handle_valid(pipe) || !buffer || length == 0) {
        return 0;
    }
    int waiting = 0;
    if (ioctl((int)pipe, FIONREAD, &waiting) != 0 || waiting <= 0) {
        return 0;
    }
    u32 want = (u32)waiting < length ? (u32)waiting : length;
    ssize_t n;
    do {
        n = read((int)pipe, buffer, want);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? (u32)n : 0;
}

u64 os_file_handle_from_u64(u64 value) { return value; }

b32 os_file_handle_is_stream(u64 handle) {
    struct stat st;
    if (!handle_valid(handle) || fstat((int)handle, &st) != 0) return 0;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

b32 os_file_handle_write(u64 handle, const void* data, u32 size) {
    if (!handle_valid(handle) || (!data && size)) {
        return 0;
    }
    ssize_t n;
    do {
        n = write((int)handle, data, size);
    } while (n < 0 && errno == EINTR);
    return n >= 0 && (u64)n == size;
}

void os_file_handle_close(u64* holder) {
    if (!holder) {
        return;
    }
    if (handle_valid(*holder)) {
        close((int)*holder);
    }
    *holder = 0;
}

void os_handle_write_bytes(u64 handle, const void* data, u32 size) {
    if (!handle_valid(handle) || !data || size == 0) {
        return;
    }
    ssize_t n;
    do {
        n = write((int)handle, data, size);
    } while (n < 0 && errno == EINTR);
}

void os_handle_write_text(u64 handle, const char* text) {
    if (!text) {
        return;
    }
    os_handle_write_bytes(handle, text, (u32)strlen(text));
}

b32 os_random_bytes(void* buffer, u32 size) {
    if (!buffer || size == 0) {
        return 0;
    }
    u8* p = (u8*)buffer;
    u32 done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        done += (u32)n;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Children that nobody waits for any more

// Closed records hand their children here; they are reaped whenever a process call comes by, so
// none stays behind as a zombie. A full list leaves the rest to the end of this process.
static pthread_mutex_t g_reap_lock = PTHREAD_MUTEX_INITIALIZER;
static pid_t g_reap_pids[256];
static u32 g_reap_count;

static void reap_locked() {
    u32 i = 0;
    while (i < g_reap_count) {
        int status;
        pid_t r = waitpid(g_reap_pids[i], &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR)) {
            i++;
            continue;
        }
        g_reap_pids[i] = g_reap_pids[--g_reap_count];
    }
}

static void reap_abandoned() {
    pthread_mutex_lock(&g_reap_lock);
    reap_locked();
    pthread_mutex_unlock(&g_reap_lock);
}

static void reap_later(pid_t pid) {
    pthread_mutex_lock(&g_reap_lock);
    reap_locked();
    int status;
    if (waitpid(pid, &status, WNOHANG) == 0 && g_reap_count < QV_ARRAY_COUNT(g_reap_pids)) {
        g_reap_pids[g_reap_count++] = pid;
    }
    pthread_mutex_unlock(&g_reap_lock);
}

static i32 exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Spawning

struct SpawnPlan {
    char* const* argv;
    char* const* envp;        // null: this process's environment
    const char* working_dir;  // null: the parent's
    i32 stdin_fd;             // -1: the parent's
    i32 stdout_fd;
    i32 stderr_fd;
    i32 keep_fd;              // inherited under its own number; -1 none
    b32 close_others;         // nothing but the standard streams (and keep_fd) reaches the child
    b32 own_group;            // the child leads a process group of its own
    b32 new_session;          // ... and a session without a terminal
    b32 null_stdio;           // standard streams that are not redirected read and write /dev/null
};

// Starts the plan; 0 with *pid, or the error number. *setup_failed tells whether the error came
// from preparing the start rather than from starting.
static int spawn_plan(const SpawnPlan* plan, pid_t* pid, b32* setup_failed) {
    *setup_failed = 1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err) {
        return err;
    }
    err = posix_spawnattr_init(&attr);
    if (err) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    const i32 redirect[3] = {plan->stdin_fd, plan->stdout_fd, plan->stderr_fd};
    for (i32 target = 0; target < 3 && !err; target++) {
        if (redirect[target] >= 0) {
            err = posix_spawn_file_actions_adddup2(&actions, redirect[target], target);
        } else if (plan->null_stdio) {
            err = posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (!err && plan->keep_fd >= 0) {
        // Duplicating onto itself clears close-on-exec in the child only.
        err = posix_spawn_file_actions_adddup2(&actions, plan->keep_fd, plan->keep_fd);
    }
    if (!err && plan->close_others) {
        err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    if (!err && plan->working_dir) {
        err = posix_spawn_file_actions_addchdir_np(&actions, plan->working_dir);
    }
    // Signals this process ignores (SIGPIPE) or blocks would otherwise stay so in the child.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (plan->new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (plan->own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!err) err = posix_spawnattr_setflags(&attr, flags);
    if (!err) err = posix_spawnattr_setsigmask(&attr, &none);
    if (!err) err = posix_spawnattr_setsigdefault(&attr, &all);
    if (!err && plan->own_group && !plan->new_session) err = posix_spawnattr_setpgroup(&attr, 0);
    if (!err) {
        *setup_failed = 0;
        // The environment array may be reallocated by os_setenv on another thread.
        if (!plan->envp) os_env_lock();
        err = posix_spawnp(pid, plan->argv[0], &actions, &attr, plan->argv, plan->envp ? plan->envp : environ);
        if (!plan->envp) os_env_unlock();
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

// ---------------------------------------------------------------------------
// Running to completion

OsCmdResult* os_cmd_run(OsCmdResult* out, const char* cmd_line, u32 inherit_output, Allocator* allocator) {
    *out = {0, -1, nullptr, 0};
    reap_abandoned();
    b32 capture = inherit_output == 0;
    i32 fds[2] = {-1, -1};
    if (capture && !make_pipe(fds)) {
        return out;
    }
    const char* cmd = cmd_line ? cmd_line : "";
    u64 len = strlen(cmd);
    WorkMemory work;
    if (!work_begin(&work, argv_text_bytes(len) + argv_slot_count(len) * sizeof(char*) + 32, allocator)) {
        QV_ERROR("os", OS_PROCESS_MSG_CMD_RUN_ATTRIBUTE_LIST, cmd, (i32)ENOMEM);
        close_fd(&fds[0]);
        close_fd(&fds[1]);
        return out;
    }
    char** argv = (char**)work_push(&work, argv_slot_count(len) * sizeof(char*), 16);
    char* text = (char*)work_push(&work, argv_text_bytes(len), 1);
    pid_t pid = 0;
    b32 setup_failed = 0;
    int err = EINVAL;
    if (parse_command_line(cmd, text, argv) > 0) {
        SpawnPlan plan = {};
        plan.argv = argv;
        plan.stdin_fd = -1;
        plan.stdout_fd = capture ? fds[1] : -1;
        plan.stderr_fd = capture ? fds[1] : -1;
        plan.keep_fd = -1;
        plan.close_others = 1;
        err = spawn_plan(&plan, &pid, &setup_failed);
    }
    work_end(&work);
    // Only the child may hold the write end now, so the reads below end when it exits.
    close_fd(&fds[1]);
    if (err) {
        if (setup_failed) {
            QV_ERROR("os", OS_PROCESS_MSG_CMD_RUN_ATTRIBUTE_LIST, cmd, (i32)err);
        } else {
            QV_ERROR("os", OS_PROCESS_MSG_CMD_RUN_CREATEPROCESSA_FAILED, cmd, (i32)err);
        }
        close_fd(&fds[0]);
        return out;
    }
    if (capture) {
        StringBuilder sb = {};
        if (allocator) {
            sb_create(&sb, OUTPUT_CAPACITY, allocator);
        }
        char chunk[OUTPUT_READ_BYTES];
        for (;;) {
            ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            if (allocator) {
                sb_push_str(&sb, chunk, (u32)n);
            }
        }
        close_fd(&fds[0]);
        if (allocator) {
            out->output = sb_data(&sb);
            out->output_len = (u32)sb_len(&sb);
        }
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
        out->exit_code = exit_code_of(status);
        out->ok = out->exit_code == 0;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Long-lived children

// Length of an environment entry's name (up to its '=').
static u64 env_name_len(const char* entry) {
    const char* eq = strchr(entry, '=');
    return eq ? (u64)(eq - entry) : strlen(entry);
}

static b32 env_name_equal(const char* entry, const char* other) {
    u64 a = env_name_len(entry);
    return a == env_name_len(other) && memcmp(entry, other, a) == 0;
}

OsProcessDesc os_process_desc_defaults(const OsProcessDesc* desc) {
    OsProcessDesc d = {};
    if (desc) d = *desc;
    if (!d.cmd_line) d.cmd_line = "";
    if (!d.env) d.env_count = 0;
    return d;
}

OsProcess* os_process_start_ex(OsProcess* out, const OsProcessDesc* in_desc) {
    *out = {};
    reap_abandoned();
    const OsProcessDesc resolved = os_process_desc_defaults(in_desc);
    const OsProcessDesc* desc = &resolved;
    const char* cmd = desc->cmd_line;

    i32 channel[2] = {-1, -1};
    if (desc && desc->channel_env && !make_pipe(channel)) {
        QV_ERROR("os", OS_PROCESS_MSG_PIPE_CREATE_CREATEPIPE_FAILED, (i32)errno);
    }
    i32 in_pipe[2] = {-1, -1};
    i32 out_pipe[2] = {-1, -1};
    if (desc && desc->pipe_stdio) {
        if (!make_pipe(in_pipe) || !make_pipe(out_pipe)) {
            QV_ERROR("os", OS_PROCESS_MSG_START_EX_STDIO_CREATEPIPE, cmd, (i32)errno);
            close_fd(&in_pipe[0]);
            close_fd(&in_pipe[1]);
            close_fd(&out_pipe[0]);
            close_fd(&out_pipe[1]);
        }
    }
    b32 has_channel = channel[0] >= 0;
    b32 piped = in_pipe[0] >= 0;

    // Sizes first, so that one block holds everything.
    u64 len = strlen(cmd);
    u32 pair_count = desc && desc->env ? desc->env_count : 0;
    u32 extra_count = pair_count + (has_channel ? 1u : 0u);
    b32 new_env = extra_count > 0;
    u64 environ_count = 0;
    u64 extra_bytes = 0;
    if (new_env) {
        // Held until the child has started: the entries are copied from environ.
        os_env_lock();
        while (environ && environ[environ_count]) {
            environ_count++;
        }
        if (has_channel) {
            extra_bytes += strlen(desc->channel_env) + 2 + 20;
        }
        for (u32 i = 0; i < pair_count; i++) {
            const OsEnvPair* pair = &desc->env[i];
            extra_bytes += (pair->name ? strlen(pair->name) : 0) + (pair->value ? strlen(pair->value) : 0) + 2;
        }
    }
    u64 dir_bytes = desc && desc->working_dir ? strlen(desc->working_dir) + 1 : 0;
    u64 bytes = argv_text_bytes(len) + argv_slot_count(len) * sizeof(char*) + dir_bytes + extra_bytes +
                (environ_count + extra_count * 2 + 1) * sizeof(char*) + 64;

    pid_t pid = 0;
    int err = EINVAL;
    WorkMemory work;
    if (!work_begin(&work, bytes, nullptr)) {
        err = ENOMEM;
    } else {
        char** argv = (char**)work_push(&work, argv_slot_count(len) * sizeof(char*), 16);
        char* text = (char*)work_push(&work, argv_text_bytes(len), 1);
        char** envp = nullptr;
        if (new_env) {
            // The new entries: the channel's first, then the pairs in order.
            char** extras = (char**)work_push(&work, extra_count * sizeof(char*), 16);
            u32 n = 0;
            if (has_channel) {
                u64 size = strlen(desc->channel_env) + 2 + 20;
                extras[n] = (char*)work_push(&work, size, 1);
                format_to_bufferf(extras[n], size, "%=%", desc->channel_env, (u64)channel[1]);
                n++;
            }
            for (u32 i = 0; i < pair_count; i++) {
                const OsEnvPair* pair = &desc->env[i];
                const char* name = pair->name ? pair->name : "";
                const char* value = pair->value ? pair->value : "";
                u64 size = strlen(name) + strlen(value) + 2;
                extras[n] = (char*)work_push(&work, size, 1);
                format_to_bufferf(extras[n], size, "%=%", name, value);
                n++;
            }
            // The child reads the first entry of a name, so an entry gives way to every later one
            // of the same name: the parent's to the new ones, a new one to a later new one.
            envp = (char**)work_push(&work, (environ_count + extra_count + 1) * sizeof(char*), 16);
            u64 count = 0;
            for (u64 i = 0; i < environ_count; i++) {
                b32 replaced = 0;
                for (u32 j = 0; j < extra_count && !replaced; j++) {
                    replaced = env_name_equal(environ[i], extras[j]);
                }
                if (!replaced) {
                    envp[count++] = environ[i];
                }
            }
            for (u32 i = 0; i < extra_count; i++) {
                b32 replaced = 0;
                for (u32 j = i + 1; j < extra_count && !replaced; j++) {
                    replaced = env_name_equal(extras[i], extras[j]);
                }
                if (!replaced) {
                    envp[count++] = extras[i];
                }
            }
            envp[count] = nullptr;
        }
        if (parse_command_line(cmd, text, argv) > 0) {
            SpawnPlan plan = {};
            plan.argv = argv;
            plan.envp = envp;
            plan.working_dir = dir_bytes ? copy_path(&work, desc->working_dir) : nullptr;
            plan.stdin_fd = piped ? in_pipe[0] : -1;
            plan.stdout_fd = piped ? out_pipe[1] : -1;
            plan.stderr_fd = piped ? out_pipe[1] : -1;
            plan.keep_fd = has_channel ? channel[1] : -1;
            plan.close_others = !has_channel && !piped;
            plan.new_session = desc && desc->detached;
            plan.own_group = 1;
            plan.null_stdio = plan.new_session && !piped;
            b32 setup_failed;
            err = spawn_plan(&plan, &pid, &setup_failed);
        }
        work_end(&work);
    }
    if (new_env) os_env_unlock();

    // The child's ends are the child's alone now.
    close_fd(&channel[1]);
    close_fd(&in_pipe[0]);
    close_fd(&out_pipe[1]);
    if (err) {
        QV_ERROR("os", OS_PROCESS_MSG_START_EX_CREATEPROCESSA_FAILED, cmd, (i32)err);
        close_fd(&channel[0]);
        close_fd(&in_pipe[1]);
        close_fd(&out_pipe[0]);
        return out;
    }
    out->process = (u64)pid;
    out->channel = has_channel ? (u64)channel[0] : 0;
    out->stdout_read = piped ? (u64)out_pipe[0] : 0;
    out->stdin_write = piped ? (u64)in_pipe[1] : 0;
    return out;
}

OsProcess* os_process_start(OsProcess* out, const char* cmd_line, const char* working_dir) {
    OsProcessDesc desc = {};
    desc.cmd_line = cmd_line;
    desc.working_dir = working_dir;
    return os_process_start_ex(out, &desc);
}

u32 os_process_poll(OsProcess* process, i32* exit_code) {
    i32 code = -1;
    u32 running = 0;
    if (process && process->process) {
        if (process->exited) {
            code = process->exit_code;
        } else {
            int status = 0;
            pid_t pid = (pid_t)process->process;
            pid_t r;
            do {
                r = waitpid(pid, &status, WNOHANG);
            } while (r < 0 && errno == EINTR);
            if (r == 0) {
                running = 1;
            } else {
                // Reaped now, or by someone else (then the code is lost).
                process->exited = 1;
                process->exit_code = r == pid ? exit_code_of(status) : -1;
                code = process->exit_code;
            }
        }
    }
    if (!running && exit_code) {
        *exit_code = code;
    }
    return running;
}

u32 os_process_poll2(OsProcess* process, i32* out_pair) {
    i32 code = -1;
    u32 running = os_process_poll(process, &code);
    if (out_pair && !running) {
        out_pair[0] = code;
        out_pair[1] = 0;
    }
    return running;
}

void os_process_close(OsProcess* process) {
    if (!process) {
        return;
    }
    os_file_handle_close(&process->channel);
    os_file_handle_close(&process->stdout_read);
    os_file_handle_close(&process->stdin_write);
    if (process->process && !process->exited) {
        reap_later((pid_t)process->process);
    }
    *process = {};
}

void os_process_kill(OsProcess* process) {
    if (!process) {
        return;
    }
    if (process->process && !process->exited) {
        kill((pid_t)process->process, SIGKILL);
    }
    os_process_close(process);
}

void os_process_kill_tree(OsProcess* process) {
    if (!process) {
        return;
    }
    if (process->process && !process->exited) {
        // The child leads its own group; what it started in that group goes with it.
        pid_t pid = (pid_t)process->process;
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    os_process_close(process);
}

void os_process_close_stdin(OsProcess* process) {
    if (process) {
        os_file_handle_close(&process->stdin_write);
    }
}

u64 os_process_channel(const OsProcess* process) { return process ? process->channel : 0; }

u64 os_process_stdout(const OsProcess* process) { return process ? process->stdout_read : 0; }

u64 os_process_stdin(const OsProcess* process) { return process ? process->stdin_write : 0; }

u32 os_process_id() { return (u32)getpid(); }

u64 os_process_resident_bytes() {
    // statm: the sizes in pages, the resident set second.
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    const char* p = text;
    while (*p && *p != ' ') ++p;
    if (*p != ' ') return 0;
    ++p;
    u64 pages = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) pages = pages * 10 + (u64)(*p - '0');
    return p > digits ? pages * os_page_size() : 0;
}

// ---------------------------------------------------------------------------
// Launching programs and documents

// Starts argv in dir (null: the parent's) as a child of its own group and lets it run. 0 or the error.
static int launch_and_let_go(char* const* argv, const char* dir) {
    WorkMemory work;
    if (!work_begin(&work, (dir ? strlen(dir) + 1 : 0) + 64, nullptr)) {
        return ENOMEM;
    }
    SpawnPlan plan = {};
    plan.argv = argv;
    plan.working_dir = dir ? copy_path(&work, dir) : nullptr;
    plan.stdin_fd = -1;
    plan.stdout_fd = -1;
    plan.stderr_fd = -1;
    plan.keep_fd = -1;
    plan.close_others = 1;
    plan.own_group = 1;
    pid_t pid = 0;
    b32 setup_failed;
    int err = spawn_plan(&plan, &pid, &setup_failed);
    work_end(&work);
    if (!err) {
        reap_later(pid);
    }
    return err;
}

b32 os_open_editor(const char* editor, const char* dir) {
    int err = EINVAL;
    if (editor && dir && editor[0]) {
        WorkMemory work;
        if (!work_begin(&work, strlen(editor) + strlen(dir) + 64, nullptr)) {
            err = ENOMEM;
        } else {
            char* argv[3] = {copy_path(&work, editor), copy_path(&work, dir), nullptr};
            err = launch_and_let_go(argv, argv[1]);
            work_end(&work);
        }
    }
    if (err) {
        QV_ERROR("os", OS_PROCESS_MSG_OPEN_EDITOR_FAILED_LAUNCH, editor, (i32)err);
        return 0;
    }
    return 1;
}

b32 os_open_terminal(const char* dir, const char* command) {
    int err = EINVAL;
    if (dir) {
        b32 run = command && command[0];
        char script[sizeof TERMINAL_SCRIPT];
        memcpy(script, TERMINAL_SCRIPT, sizeof script);
        char dash_e[] = "-e";
        char sh[] = "sh";
        char dash_c[] = "-c";
        char sh_name[] = "sh";
        char xterm[] = "xterm";
        char found[1024];
        char* terminals[2] = {nullptr, xterm};
        if (os_find_executable("x-terminal-emulator", found, (i32)sizeof found)) {
            terminals[0] = found;
        }
        for (u32 i = 0; i < 2; i++) {
            if (!terminals[i]) {
                continue;
            }
            char* with_command[] = {terminals[i], dash_e, sh, dash_c, script, sh_name, (char*)command, nullptr};
            char* bare[] = {terminals[i], nullptr};
            err = launch_and_let_go(run ? with_command : bare, dir);
            if (!err) {
                return 1;
            }
        }
    }
    QV_ERROR("os", OS_PROCESS_MSG_OPEN_TERMINAL_FAILED_OPEN, dir, (i32)err);
    return 0;
}

// Hands target to the desktop's document handler. It counts as opened unless the handler cannot
// start or reports a failure within the wait.
static b32 shell_open(const char* target) {
    char program[] = "xdg-open";
    char* argv[] = {program, (char*)target, nullptr};
    SpawnPlan plan = {};
    plan.argv = argv;
    plan.stdin_fd = -1;
    plan.stdout_fd = -1;
    plan.stderr_fd = -1;
    plan.keep_fd = -1;
    plan.close_others = 1;
    plan.own_group = 1;
    pid_t pid = 0;
    b32 setup_failed;
    if (spawn_plan(&plan, &pid, &setup_failed) != 0) {
        return 0;
    }
    u64 start = os_time_ns();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return exit_code_of(status) == 0;
        }
        if (r < 0 && errno != EINTR) {
            return 1;
        }
        if (os_time_diff_ns(os_time_ns(), start) >= SHELL_OPEN_WAIT_NS) {
            reap_later(pid);
            return 1;
        }
        os_sleep_us(5000);
    }
}

b32 os_shell_open_path(const char* path) {
    if (!path) {
        return 0;
    }
    u64 n = strlen(path);
    if (n >= SHELL_OPEN_PATH_LIMIT) {
        return 0;
    }
    char native[SHELL_OPEN_PATH_LIMIT];
    for (u64 i = 0; i <= n; i++) {
        native[i] = path[i] == '\\' ? '/' : path[i];
    }
    return shell_open(native);
}

b32 os_shell_open(const char* target) {
    if (!target) {
        return 0;
    }
    return shell_open(target);
}
